/*
 * Builds panels whose real work sits in callbacks that run later, when a row is chosen, a name is
 * committed or a deletion is confirmed. The preset and folder menus only route: a choice answers
 * with Reply::replace, so the next panel takes the menu's place. In the callbacks that edit, the
 * store goes first, and the loaded preset's name or place follows only if the store reports
 * success. Outcomes reach the browser as a message, a dirty flag and, after a move or a followed
 * rename, a place to select. Callbacks hold copies, because the Context reference may be gone when
 * they run.
 */
#include "warpline/browser_menus.h"

#include "warpline/dialog.h"
#include "warpline/list.h"
#include "warpline/textfield.h"

#include <algorithm>

namespace warpline::browser {
namespace {

using warpline_model::AppVersion;

constexpr float CONFIRM_W = 260;
constexpr float CONFIRM_H = 74;

// The 6 is added once, whatever the row count: with rows of 18, two rows give 42 and three give
// 60. Both placement calculations below use this height, so they agree with the panel that is
// drawn.
float menu_height(std::size_t rows) {
    return static_cast<float>(rows) * list::ROW + 6;
}

Rect confirm_rect(const Context& c) {
    return dialog::centred_over(c.browser, CONFIRM_W, CONFIRM_H, c.bounds_w, c.bounds_h);
}

std::unique_ptr<Panel> menu(const Rect& rect, std::vector<std::string> items, list::List::OnChoose choose) {
    return std::make_unique<list::List>(rect, std::move(items), std::move(choose));
}

std::unique_ptr<Panel> rename_field(const Rect& row, const std::string& initial, const char* title,
                                    textfield::TextField::OnCommit commit) {
    auto field = std::make_unique<textfield::TextField>(row, initial, std::move(commit));
    field->set_title(title);
    return field;
}

// The question says what goes with the folder: nothing extra for 0, "its preset" for 1, and the
// number with a plural from 2 upwards.
std::string count_message(const std::string& folder, std::size_t n) {
    if (n == 0) return "Delete " + quoted(folder) + "?";
    if (n == 1) return "Delete " + quoted(folder) + " and its preset?";
    return "Delete " + quoted(folder) + " and its " + std::to_string(n) + " presets?";
}

} // namespace

Rect menu_rect(const Context& c, float px, float py, std::size_t rows) {
    const float m = menu_height(rows);
    // The right limit is applied first and the left margin last, so the margin of 2 wins if both
    // cannot hold. In bounds 842 wide, px = 800 becomes 690 and px = 0 becomes 2.
    const float left = std::max(std::min(px, c.bounds_w - (MENU_WIDTH + 2)), 2.0f);
    // When the menu would end below bounds_h - 2, its bottom edge goes to py instead. With
    // bounds_h = 448 and three rows, py = 420 would end at 480, past 446, so the top becomes 420 -
    // 60 = 360. If that is above the margin, the top is 2 and the height stays as it is.
    const float top = py + m <= c.bounds_h - 2 ? py : std::max(py - m, 2.0f);
    return {left, top, MENU_WIDTH, m};
}

std::unique_ptr<Panel> export_menu(const Context& c, const Rect& at) {
    auto shared = c.shared;
    auto io = c.io;
    return menu(at, {"This preset\u2026", "All user presets\u2026"},
                [shared, io](std::size_t row, EditorState& state) {
                    // Without a PresetIo there is nowhere to send a file, so either row just
                    // closes the menu.
                    if (!io) return Reply::close();
                    if (row == 0) {
                        const auto [name, text] = current_preset_text(state);
                        io->export_file(name + ".preset", text);
                    } else if (row == 1) {
                        const auto& s = state.presets();
                        library::LibraryText lib;
                        if (shared->store) {
                            // An empty product leaves `app` unset, so the library is exported
                            // without a product and version.
                            std::optional<AppVersion> app;
                            if (!s.product.empty()) app = AppVersion{s.product, s.version};
                            lib = library::export_library(*shared->store, app);
                        }
                        if (lib.presets > 0) {
                            io->export_file("User presets.presetbank", lib.text);
                        } else {
                            say(*shared, "No user presets to export");
                            // Only this branch changes something the browser shows, so only it
                            // sets the flag.
                            shared->dirty = true;
                        }
                    }
                    return Reply::close();
                });
}

std::unique_ptr<Panel> preset_menu(const Context& c, const Entry& entry, const Rect& row, float px,
                                   float py) {
    // The 3 must match the number of labels, here and in the callback, or the panel's height and
    // its upward flip would not fit its rows.
    return menu(menu_rect(c, px, py, 3), {"Rename", "Move to\u2026", "Delete"},
                [c, entry, row, px, py](std::size_t choice, EditorState&) {
                    // Works out the corner where this menu was really drawn, not where the pointer
                    // was. A click at y = 420 put the menu at 360, so the move menu starts from
                    // 360 and then applies its own limits for its own height.
                    const Rect at = menu_rect(c, px, py, 3);
                    switch (choice) {
                    case 0:
                        return Reply::replace(preset_rename(c, entry, row));
                    case 1:
                        return Reply::replace(move_menu(c, entry, at.x, at.y));
                    case 2:
                        return Reply::replace(preset_delete(c, entry));
                    default:
                        return Reply::close();
                    }
                });
}

// `selected` is passed on as the rename's `follow`, so renaming the selected folder keeps it
// selected, while renaming another one leaves the selection where it is.
std::unique_ptr<Panel> folder_menu(const Context& c, const std::string& folder, const Rect& row,
                                   bool selected, float px, float py) {
    return menu(menu_rect(c, px, py, 2), {"Rename", "Delete"},
                [c, folder, row, selected](std::size_t choice, EditorState&) {
                    switch (choice) {
                    case 0:
                        return Reply::replace(folder_rename(c, folder, row, selected));
                    case 1:
                        return Reply::replace(folder_delete(c, folder));
                    default:
                        return Reply::close();
                    }
                });
}

std::unique_ptr<Panel> preset_rename(const Context& c, const Entry& entry, const Rect& row) {
    auto shared = c.shared;
    return rename_field(
        row, entry.name, "Preset Name", [shared, entry](const std::string& t, EditorState& state) {
            // Set before any early return, so the browser refreshes after a refused rename as well
            // as after a successful one.
            shared->dirty = true;
            if (!shared->store) return Reply::close();
            auto renamed = shared->store->rename(PresetPath{entry.place.folder, entry.name}, t);
            if (!renamed) {
                say(*shared, renamed.error());
                // Redraw instead of close keeps the field open with the typed text, so the user
                // can read the message and try another name.
                return Reply::redraw();
            }
            auto& s = state.presets();
            // The test uses the entry's old name, which the state still holds here. The new name
            // is taken from valid_name rather than from the raw text: typing "  Ice " must leave
            // "Ice" in the state, as in the store.
            if (is_loaded(s, entry))
                if (auto name = valid_name(t)) s.name = name.value();
            // Saying nullopt clears a message left by an earlier refused attempt.
            say(*shared, std::nullopt);
            return Reply::close();
        });
}

std::unique_ptr<Panel> move_menu(const Context& c, const Entry& entry, float ax, float ay) {
    std::vector<std::optional<std::string>> targets;
    // An unset folder means the top level, labelled ROOT_NAME. It is offered only to a preset that
    // is inside a folder, and it comes first.
    if (entry.place.folder) targets.emplace_back(std::nullopt);
    if (c.shared->store)
        for (auto& f : c.shared->store->tree())
            if (f.name && f.name != entry.place.folder) targets.push_back(std::move(f.name));
    std::vector<std::string> labels;
    // Labels are built in the order of `targets`, because the callback uses the chosen row as an
    // index into that list.
    for (const auto& t : targets) labels.push_back(t.value_or(std::string(ROOT_NAME)));

    // A top-level preset in a store with no folders has no destination. The panel still gets the
    // height of one row, and the bounds check in the callback turns such a choice into a plain
    // close.
    const float m = menu_height(std::max<std::size_t>(targets.size(), 1));
    const float left = std::max(std::min(ax, c.bounds_w - (MENU_WIDTH + 2)), 2.0f);
    const float top = ay + m <= c.bounds_h - 2 ? ay : std::max(ay - m, 2.0f);
    auto shared = c.shared;
    return menu({left, top, MENU_WIDTH, m}, std::move(labels),
                [shared, entry, targets](std::size_t choice, EditorState& state) {
                    if (choice >= targets.size() || !shared->store) return Reply::close();
                    const auto& d = targets[choice];
                    auto moved = shared->store->move_to(PresetPath{entry.place.folder, entry.name}, d);
                    if (moved) {
                        auto& s = state.presets();
                        if (is_loaded(s, entry)) s.place = Place::user(d);
                        say(*shared, std::nullopt);
                        // Makes the browser show the destination at its next update. A refused
                        // move leaves `select` alone, so the browser stays where it was.
                        shared->select = Place::user(d);
                    } else {
                        say(*shared, moved.error());
                    }
                    shared->dirty = true;
                    return Reply::close();
                });
}

std::unique_ptr<Panel> preset_delete(const Context& c, const Entry& entry) {
    auto shared = c.shared;
    return std::make_unique<dialog::Confirm>(
        confirm_rect(c), "Delete " + quoted(entry.name) + "?", "Delete", [shared, entry](EditorState& state) {
            if (shared->store) {
                auto removed = shared->store->remove(PresetPath{entry.place.folder, entry.name});
                if (removed) {
                    auto& s = state.presets();
                    // The loaded sound keeps its name but no longer belongs to a place, so the
                    // state does not point at a preset that has been deleted.
                    if (is_loaded(s, entry)) s.place = Place::none();
                    say(*shared, "Deleted " + quoted(entry.name));
                } else {
                    say(*shared, removed.error());
                }
            }
            shared->dirty = true;
            return Reply::close();
        });
}

std::unique_ptr<Panel> folder_rename(const Context& c, const std::string& folder, const Rect& row,
                                     bool follow) {
    auto shared = c.shared;
    return rename_field(row, folder, "Folder Name",
                        [shared, folder, follow](const std::string& t, EditorState& state) {
                            shared->dirty = true;
                            if (!shared->store) return Reply::close();
                            auto renamed = shared->store->rename_folder(folder, t);
                            if (!renamed) {
                                say(*shared, renamed.error());
                                return Reply::redraw();
                            }
                            // The state and the selection need the name in its validated form:
                            // "Soft " becomes "Soft". With the raw text, Place::user would not
                            // equal the renamed folder's place.
                            const std::string now = valid_folder_name(t) ? valid_folder_name(t).value() : t;
                            auto& s = state.presets();
                            if (s.place == Place::user(folder)) s.place = Place::user(now);
                            say(*shared, std::nullopt);
                            if (follow) shared->select = Place::user(now);
                            return Reply::close();
                        });
}

std::string folder_question(const Context& c, const std::string& folder) {
    // Stays 0 when there is no store or no folder of that name, which gives the question without a
    // count. The top level has no name, so it cannot match.
    std::size_t n = 0;
    if (c.shared->store)
        for (const auto& f : c.shared->store->tree())
            if (f.name == folder) n = f.presets.size();
    return count_message(folder, n);
}

std::unique_ptr<Panel> folder_delete(const Context& c, const std::string& folder) {
    auto shared = c.shared;
    // The presets are counted when the dialog is built. Confirming does not count again, so the
    // question keeps the number it opened with.
    return std::make_unique<dialog::Confirm>(confirm_rect(c), folder_question(c, folder), "Delete",
                                             [shared, folder](EditorState& state) {
                                                 if (shared->store) {
                                                     auto removed = shared->store->remove_folder(folder);
                                                     if (removed) {
                                                         auto& s = state.presets();
                                                         // Compares the place alone, not the name: whichever
                                                         // preset of this folder is loaded, its place goes
                                                         // with the folder.
                                                         if (s.place == Place::user(folder))
                                                             s.place = Place::none();
                                                         say(*shared, "Deleted " + quoted(folder));
                                                     } else {
                                                         say(*shared, removed.error());
                                                     }
                                                 }
                                                 shared->dirty = true;
                                                 return Reply::close();
                                             });
}

} // namespace warpline::browser
