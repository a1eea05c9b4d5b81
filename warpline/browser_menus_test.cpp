/*
 * Drives the panels directly with key events, without a panel stack, and checks three results of
 * each action: the reply, the store's contents and the editor's preset state. A browser exists
 * only to supply the Context and the shared record, and it is created by the first call to
 * context(). What an action asks of the browser, such as selecting another place, shows only after
 * b->update(), so tests that look at the browser call that first.
 */
#include "warpline/browser_menus.h"
#include "warpline/dialog.h"
#include "warpline/panels_test.h"

#include <gtest/gtest.h>

namespace warpline::browser {
namespace {

using namespace warpline::testing;

// Each preset gets this same text, whatever its path. The tests tell presets apart by folder and
// name, not by the name line inside.
constexpr std::string_view TEXT = "# warpline preset\nformat = 1\nname = x\n";
const Rect AREA{161, 64, 520, 320};
const Rect ROW{340, 94, 336, 18};

// The tree has one preset at the top level, two in "Pads" and one in "Keys". "Warm" is in both
// folders on purpose, so that moving or renaming onto it collides.
struct Menus : ::testing::Test {
    Editor editor;
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
    std::unique_ptr<PresetBrowser> b;

    Menus() {
        EXPECT_TRUE(store->add_folder("Keys"));
        EXPECT_TRUE(store->add_folder("Pads"));
        // A null folder stands for the top level. The first pair spells out its type because the
        // plain braces after it take theirs from it.
        for (auto [folder, name] : {std::pair<const char*, const char*>{nullptr, "Top"},
                                    {"Pads", "Warm"},
                                    {"Pads", "Glass"},
                                    {"Keys", "Warm"}})
            EXPECT_TRUE(
                store->write({folder ? std::optional<std::string>(folder) : std::nullopt, name}, TEXT));
        set_presets(editor.state, store, {});
    }
    PresetBrowser& open() {
        b = std::make_unique<PresetBrowser>(AREA, store, std::span<const FactoryPreset>{}, editor.state);
        return *b;
    }
    // Reuses the open browser if there is one. message() reads through `b`, so a test must call
    // context() or open() before it.
    Context context() { return (b ? *b : open()).context(); }
    std::optional<std::string> message() const { return b->shared()->message; }
    // Chooses a row of a menu with the keyboard.
    Reply choose(Panel& menu, std::size_t row) {
        // The first Down highlights row 0, so reaching a row takes row + 1 presses: two for row 1.
        for (std::size_t i = 0; i <= row; ++i) menu.input(key(Key::ARROW_DOWN), editor.state);
        return menu.input(key(Key::ENTER), editor.state);
    }
    // Typing replaces the initial text of a newly opened field. After a refused commit the old
    // text is still there, so tests select it with Home and Shift+End before they call this again.
    Reply commit(Panel& field, std::string_view text) {
        for (char c : text) field.input(chr(static_cast<unsigned char>(c)), editor.state);
        return field.input(key(Key::ENTER), editor.state);
    }
    Reply confirm(Panel& dialog) { return dialog.input(key(Key::ENTER), editor.state); }
    // The returned panel is still owned by the reply, so the reply must outlive the reference.
    // std::get throws if the reply is of another kind, which fails the test.
    template <class R>
    static Panel& panel_of(R& reply) {
        return *std::get<Reply::Replace>(reply.value).panel;
    }
    // Makes a preset count as loaded by setting its name and place only; no sound is read.
    void hold(std::optional<std::string> folder, std::string name) {
        editor.state.presets().name = std::move(name);
        editor.state.presets().place = Place::user(std::move(folder));
    }
};

// Checks each choice by the panel that replaces the menu. The menu is rebuilt for each one, so no
// highlight carries over from the last choice.
TEST_F(Menus, PresetMenuLeadsToRenameMoveAndDelete) {
    const Entry e{"Glass", Place::user("Pads")};
    auto menu = preset_menu(context(), e, ROW, 400, 100);
    Reply r = choose(*menu, 0);
    auto* field = dynamic_cast<textfield::TextField*>(&panel_of(r));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), "Glass");
    EXPECT_EQ(field->title(), "Preset Name");
    EXPECT_EQ(field->rect(), ROW);

    menu = preset_menu(context(), e, ROW, 400, 100);
    Reply m = choose(*menu, 1);
    EXPECT_EQ(panel_of(m).rect(), (Rect{400, 100, 150, 42})); // "Uncategorised" and "Keys"

    menu = preset_menu(context(), e, ROW, 400, 100);
    Reply d = choose(*menu, 2);
    auto* c = dynamic_cast<dialog::Confirm*>(&panel_of(d));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->rect(), dialog::centred_over(AREA, 260, 74, 842, 448));
}

TEST_F(Menus, MoveMenuLeavesOutThePresetsOwnFolder) {
    auto top = move_menu(context(), {"Top", Place::user(std::nullopt)}, 100, 100);
    EXPECT_EQ(dynamic_cast<list::List&>(*top).items(), (std::vector<std::string>{"Keys", "Pads"}));
    // At y = 430 two rows would end at 472, past the limit of 446, so the menu opens upwards with
    // its top at 388.
    auto pads = move_menu(context(), {"Glass", Place::user("Pads")}, 100, 430);
    EXPECT_EQ(dynamic_cast<list::List&>(*pads).items(), (std::vector<std::string>{"Uncategorised", "Keys"}));
    EXPECT_EQ(pads->rect(), (Rect{100, 430 - 42, 150, 42}));
}

TEST_F(Menus, MovingFollowsThePresetAndAFailureChangesNothing) {
    hold("Pads", "Glass");
    auto menu = move_menu(context(), {"Glass", Place::user("Pads")}, 100, 100);
    // From "Pads" the rows are "Uncategorised" and "Keys", so row 1 is "Keys".
    EXPECT_TRUE(choose(*menu, 1).is<Reply::Close>()); // "Keys"
    EXPECT_TRUE(store->exists({"Keys", "Glass"}));
    EXPECT_EQ(editor.state.presets().place, Place::user("Keys"));
    // The callback only records the place to select; the browser moves to it in this update.
    b->update(editor.state);
    EXPECT_EQ(b->place(), Place::user("Keys"));

    hold("Pads", "Warm");
    menu = move_menu(context(), {"Warm", Place::user("Pads")}, 100, 100);
    // "Keys" already has a "Warm". The menu closes even so, unlike a rename field, and the reason
    // appears as a message.
    EXPECT_TRUE(choose(*menu, 1).is<Reply::Close>());
    EXPECT_EQ(message(), "a preset called \"Keys/Warm\" already exists");
    EXPECT_TRUE(store->exists({"Pads", "Warm"}));
    EXPECT_EQ(editor.state.presets().place, Place::user("Pads"));
}

TEST_F(Menus, RenamingAPreset) {
    hold("Pads", "Glass");
    auto field = preset_rename(context(), {"Glass", Place::user("Pads")}, ROW);
    EXPECT_TRUE(commit(*field, "Warm").is<Reply::Redraw>()); // the field stays open
    EXPECT_EQ(message(), "a preset called \"Pads/Warm\" already exists");
    EXPECT_EQ(editor.state.presets().name, "Glass");
    EXPECT_TRUE(store->exists({"Pads", "Glass"}));

    // Selects the whole text, so that the next typing replaces "Warm" instead of adding to it.
    field->input(key(Key::HOME), editor.state);
    field->input(key(Key::END, shift()), editor.state);
    EXPECT_TRUE(commit(*field, "  Ice ").is<Reply::Close>());
    EXPECT_TRUE(store->exists({"Pads", "Ice"}));
    EXPECT_EQ(editor.state.presets().name, "Ice");
    EXPECT_EQ(message(), std::nullopt);
    // The rename set the dirty flag, and the update answers by asking for the whole panel to be
    // redrawn.
    EXPECT_TRUE(b->update(editor.state).kind == PanelUpdate::Kind::Whole);
}

TEST_F(Menus, DeletingAPreset) {
    hold("Pads", "Glass");
    auto c = preset_delete(context(), {"Glass", Place::user("Pads")});
    EXPECT_TRUE(confirm(*c).is<Reply::Close>());
    EXPECT_FALSE(store->exists({"Pads", "Glass"}));
    EXPECT_EQ(editor.state.presets().place, Place::none());
    EXPECT_EQ(message(), "Deleted \u201cGlass\u201d");

    // A second confirmation for the same preset finds nothing to remove. The store's own error
    // text takes the place of the "Deleted" message.
    auto again = preset_delete(context(), {"Glass", Place::user("Pads")});
    confirm(*again);
    EXPECT_EQ(message(), "no preset \"Pads/Glass\"");
}

TEST_F(Menus, FolderDeleteCountsItsPresets) {
    ASSERT_TRUE(store->add_folder("Empty"));
    struct Case {
        const char* folder;
        const char* question;
    };
    const Case cases[] = {{"Empty", "Delete \u201cEmpty\u201d?"},
                          {"Keys", "Delete \u201cKeys\u201d and its preset?"},
                          {"Pads", "Delete \u201cPads\u201d and its 2 presets?"}};
    for (const auto& c : cases) EXPECT_EQ(folder_question(context(), c.folder), c.question);
}

TEST_F(Menus, DeletingTheSelectedFolderOfTheLoadedPreset) {
    // The loaded preset is set before open(), because the browser picks its place from it when it
    // is constructed.
    hold("Pads", "Glass");
    open();
    ASSERT_EQ(b->place(), Place::user("Pads"));
    auto d = folder_delete(context(), "Pads");
    EXPECT_TRUE(confirm(*d).is<Reply::Close>());
    EXPECT_EQ(editor.state.presets().place, Place::none());
    EXPECT_EQ(message(), "Deleted \u201cPads\u201d");
    b->update(editor.state);
    // The selected folder no longer exists and there are no factory presets, so the browser falls
    // back to the top level of the user tree.
    EXPECT_EQ(b->place(), Place::user(std::nullopt));

    auto gone = folder_delete(context(), "Pads");
    confirm(*gone);
    EXPECT_EQ(message(), "no folder \"Pads\"");
}

// Covers a refused name, a followed rename whose trailing space is dropped, and a rename that is
// not followed.
TEST_F(Menus, RenamingAFolder) {
    hold("Pads", "Glass");
    open();
    auto field = folder_rename(context(), "Pads", ROW, true);
    EXPECT_EQ(dynamic_cast<textfield::TextField&>(*field).title(), "Folder Name");
    EXPECT_TRUE(commit(*field, "Keys").is<Reply::Redraw>());
    EXPECT_EQ(message(), "a folder called \"Keys\" already exists");
    EXPECT_EQ(editor.state.presets().place, Place::user("Pads"));

    field->input(key(Key::HOME), editor.state);
    field->input(key(Key::END, shift()), editor.state);
    EXPECT_TRUE(commit(*field, "Soft ").is<Reply::Close>());
    EXPECT_EQ(editor.state.presets().place, Place::user("Soft"));
    b->update(editor.state);
    EXPECT_EQ(b->place(), Place::user("Soft"));

    // A folder that is not selected is renamed without the browser moving to it.
    auto other = folder_rename(context(), "Keys", ROW, false);
    other->input(key(Key::HOME), editor.state);
    other->input(key(Key::END, shift()), editor.state);
    EXPECT_TRUE(commit(*other, "Bells").is<Reply::Close>());
    b->update(editor.state);
    EXPECT_EQ(b->place(), Place::user("Soft"));
    // Rows 0 and 1 are the "USER" header and "Uncategorised". The folders follow in name order, so
    // "Bells" is now ahead of "Soft".
    EXPECT_EQ(b->rows()[2].place, Place::user("Bells"));
}

} // namespace
} // namespace warpline::browser
