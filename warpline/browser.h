#pragma once
// The preset browser: the places presets live in on the left, the presets of the chosen place (or every
// match of the search text) on the right, a status line and the action buttons along the bottom. A single
// click loads a preset and leaves the browser open, so presets can be auditioned one after another.

#include "warpline/editor.h"
#include "warpline/library.h"
#include "warpline/list.h"
#include "warpline/panel.h"
#include "warpline/preset_session.h"
#include "warpline/presets.h"
#include "warpline/textfield.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace warpline::browser {

using Entry = PresetEntry;

inline constexpr std::string_view FACTORY_HEADER = "FACTORY";
inline constexpr std::string_view USER_HEADER = "USER";
inline constexpr std::string_view NEW_FOLDER_LABEL = "+ New Folder";
inline constexpr std::string_view SEARCH_PLACEHOLDER = "Search";
inline constexpr float MENU_WIDTH = 150;

// One row of the places list.
struct PlaceRow {
    enum class Kind : std::uint8_t { Header, Place, NewFolder };
    Kind kind{Kind::Header};
    std::string header;
    warpline::Place place;

    static PlaceRow heading(std::string_view text) { return {Kind::Header, std::string(text), {}}; }
    static PlaceRow of(warpline::Place p) { return {Kind::Place, {}, std::move(p)}; }
    static PlaceRow new_folder() { return {Kind::NewFolder, {}, {}}; }
    friend bool operator==(const PlaceRow&, const PlaceRow&) = default;
};

// What the browser shares with the menus and dialogs it opens; they report back through `message`,
// `select` and `dirty`, and the browser picks that up at its next update.
struct Shared {
    std::optional<std::string> message;
    std::optional<warpline::Place> select;
    std::shared_ptr<PresetStore> store;
    std::span<const FactoryPreset> factory;
    bool dirty{false};

    std::vector<PlaceRow> place_rows() const;
    // The browser order, which stepping to the previous or next preset follows too.
    std::vector<Entry> all() const;
};

void say(Shared& shared, std::optional<std::string> message);

// "Uncategorised" for the top level, else the folder or the category.
std::string place_name(const warpline::Place& place);
std::string place_label(const PlaceRow& row);
// With a search text, the label says where the preset lives.
std::string entry_label(const Entry& entry, bool searching);
// The store's path of a user entry, when it is a valid one.
std::optional<PresetPath> user_path(const Entry& entry);
bool is_named_folder(const PlaceRow& row);
// Whether the editor's loaded preset is this entry.
bool is_loaded(const PresetSession& session, const Entry& entry);

// What a menu or dialog of the browser needs to place itself and act.
struct Context {
    std::shared_ptr<Shared> shared;
    Rect browser;
    float bounds_w{0};
    float bounds_h{0};
    // The editor's file exchange when the browser opened; none without a window that offers one.
    std::shared_ptr<PresetIo> io;
};

class PresetBrowser final : public Panel {
public:
    PresetBrowser(const Rect& rect, std::shared_ptr<PresetStore> store,
                  std::span<const FactoryPreset> factory, EditorState& state);

    // The lists' rectangles and the fixed parts of the box.
    Rect places_rect() const;
    Rect presets_rect() const;
    Rect search_rect() const { return search_rect_of(rect_); }
    Rect close_rect() const { return {rect_.x + rect_.w - 27, rect_.y + 1, 26, 26}; }
    std::vector<std::string> footer_labels() const;
    Rect footer_button(std::size_t index) const;
    Rect status_rect() const;
    Rect export_menu_rect() const;
    // The user folder a dragged entry would land in at p, with its row.
    std::optional<std::pair<std::size_t, warpline::Place>> drop_target(float px, float py) const;
    std::optional<Rect> ghost_rect(float px, float py) const;
    std::vector<Rect> drag_rects(float px, float py) const;

    const warpline::Place& place() const { return place_; }
    const std::vector<PlaceRow>& rows() const { return rows_; }
    const std::vector<Entry>& entries() const { return entries_; }
    const list::List& places() const { return places_; }
    const list::List& presets() const { return presets_; }
    const std::string& search_text() const { return search_text_; }
    const std::shared_ptr<Shared>& shared() const { return shared_; }
    bool dragging() const { return dragging_.has_value(); }
    Context context() const;

    Rect rect() const override { return rect_; }
    void draw(Canvas& canvas, const Transform& transform) override;
    CursorKind cursor(float x, float y) const override;
    Reply input(const RawKind& event, EditorState& state) override;
    std::optional<Rect> opaque() const override { return boxed_opaque(rect_); }
    bool takes_text(const warpline_core::raw::KeyInput&) const override { return true; }
    PanelUpdate update(EditorState& state) override;

private:
    struct Seen {
        std::optional<std::string> name;
        warpline::Place place;
        std::optional<std::string> status;
        friend bool operator==(const Seen&, const Seen&) = default;
    };
    struct Drag {
        std::size_t entry;
        float x;
        float y;
    };
    using Chosen = std::shared_ptr<std::optional<std::size_t>>;

    static Seen seen_of(const EditorState& state);
    static Rect search_rect_of(const Rect& r);
    float places_width() const;
    void rebuild_places();
    void rebuild_presets(const EditorState& state);
    void clear_search();
    Reply press(const warpline_core::raw::Press& p, EditorState& state);
    Reply release(const warpline_core::raw::Release& r, EditorState& state);
    Reply moved(const warpline_core::raw::Move& m, EditorState& state);
    Reply key(const warpline_core::raw::KeyInput& k, EditorState& state);
    Reply forward(const RawKind& event, EditorState& state);
    Reply load(std::size_t row, EditorState& state);
    Reply footer_action(std::size_t index, EditorState& state);
    Reply row_menu(float px, float py, bool right, EditorState& state);
    std::optional<std::size_t> footer_at(float x, float y) const;
    Rect row_box(const list::List& l, std::size_t row) const;

    list::List places_;
    list::List presets_;
    std::optional<std::size_t> place_hover_;
    std::optional<std::size_t> preset_hover_;
    std::optional<std::size_t> footer_hover_;
    std::optional<Drag> drag_armed_;
    std::optional<Drag> dragging_;
    textfield::TextField search_;
    std::string search_text_;
    std::vector<PlaceRow> rows_;
    std::vector<Entry> entries_;
    Seen seen_;
    warpline::Place place_;
    std::shared_ptr<Shared> shared_;
    Chosen place_chosen_ = std::make_shared<std::optional<std::size_t>>();
    Chosen preset_chosen_ = std::make_shared<std::optional<std::size_t>>();
    Rect rect_;
    float bounds_w_;
    float bounds_h_;
    std::shared_ptr<PresetIo> io_;
    bool close_hovered_{false};
};

// The browser over `area` for the editor's store and factory list, as the faceplate's preset name opens it.
std::unique_ptr<Panel> browser_for(EditorState& state, const Rect& area);

} // namespace warpline::browser
