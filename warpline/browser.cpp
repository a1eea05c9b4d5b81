/*
 * Turns the preset store and factory list into two lists, and pointer and key input into loads,
 * moves and menus. Shared supplies the rows and entries, which rebuild_places and rebuild_presets
 * filter by the current place or search text and keep index for index beside the list labels. The
 * list callbacks only note a chosen row in a cell; forward and key empty that cell once the list
 * has returned, because acting on a choice may replace the list. Menus and dialogs hold the same
 * Shared, and update takes in what they left there. Code that changes place_ must rebuild places
 * and then presets, or the lists show the old place.
 */
#include "warpline/browser.h"

#include "warpline/browser_menus.h"
#include "warpline/dialog.h"
#include "warpline/theme.h"
#include "warpline_core/widget.h"
#include "warpline_model/preset.h"
#include "warpline_text/text.h"

#include <algorithm>
#include <cmath>

namespace warpline::browser {
namespace {

namespace raw = warpline_core::raw;
using warpline_core::Key;
using warpline_core::MouseButton;

// Footer captions and the dragged name are measured at this size. The status line and the export
// menu are placed from the first footer button, so they shift with it too.
constexpr float TEXT_SIZE = 11;
// The pointer must travel farther than this from the press: 4 across and 0 down is still a click,
// while 3 and 3 (about 4.24) starts a drag.
constexpr float DRAG_START = 4;

struct Point {
    float x;
    float y;
};

float text_width(std::string_view text) {
    return warpline_text::shared_text().width(warpline_text::shared_face(), text, TEXT_SIZE, 1);
}

// Folds only ASCII letters, whatever the locale. Bytes of accented UTF-8 letters pass unchanged,
// so those match in a search only when typed in the same case.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Narrows a half-open range from both ends; an all-blank text makes the ends meet and gives an
// empty string.
std::string trimmed(std::string_view s) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    std::size_t a = 0, b = s.size();
    while (a < b && blank(s[a])) ++a;
    while (b > a && blank(s[b - 1])) --b;
    return std::string(s.substr(a, b - a));
}

// Gives a position only for events that belong to the list under the pointer. Moves and releases
// give none, so forward hands them to both lists, even when the pointer has left them.
std::optional<Point> point_of(const RawKind& event) {
    if (const auto* p = std::get_if<raw::Press>(&event)) return Point{p->x, p->y};
    if (const auto* w = std::get_if<raw::Wheel>(&event)) return Point{w->x, w->y};
    return std::nullopt;
}

} // namespace

std::vector<PlaceRow> Shared::place_rows() const {
    std::vector<PlaceRow> rows;
    if (!factory.empty()) {
        rows.push_back(PlaceRow::heading(FACTORY_HEADER));
        // Categories appear in the order they are first met: Bass, Lead, Bass gives the rows Bass
        // and Lead. The views point into the factory data, which outlasts this loop.
        std::vector<std::string_view> seen;
        for (const auto& p : factory) {
            if (std::find(seen.begin(), seen.end(), p.category) != seen.end()) continue;
            seen.push_back(p.category);
            rows.push_back(PlaceRow::of(Place::factory(std::string(p.category))));
        }
    }
    // The user section is there even without a store, then holding just the top level.
    rows.push_back(PlaceRow::heading(USER_HEADER));
    if (store)
        for (auto& f : store->tree()) rows.push_back(PlaceRow::of(Place::user(std::move(f.name))));
    else
        rows.push_back(PlaceRow::of(Place::user(std::nullopt)));
    rows.push_back(PlaceRow::new_folder());
    return rows;
}

std::vector<Entry> Shared::all() const {
    return all_presets(store.get(), factory);
}

// Passing nothing clears the message, which lets the status line show the store's own problem
// again.
void say(Shared& shared, std::optional<std::string> message) {
    shared.message = std::move(message);
}

std::string place_name(const Place& place) {
    if (place.kind == Place::Kind::Factory) return place.category;
    return place.folder.value_or(std::string(ROOT_NAME));
}

std::string place_label(const PlaceRow& row) {
    switch (row.kind) {
    case PlaceRow::Kind::Header:
        return row.header;
    case PlaceRow::Kind::Place:
        return "   " + place_name(row.place);
    case PlaceRow::Kind::NewFolder:
        break;
    }
    return "   " + std::string(NEW_FOLDER_LABEL);
}

// A preset "Pad" in the user folder "Live" reads "Pad  ·  User · Live" during a search, so that
// equal names from different places can be told apart.
std::string entry_label(const Entry& entry, bool searching) {
    if (!searching) return entry.name;
    const std::string where =
        (entry.place.kind == Place::Kind::Factory ? "Factory \u00b7 " : "User \u00b7 ") +
        place_name(entry.place);
    return entry.name + "  \u00b7  " + where;
}

// Dragging, the row menu and the dots all depend on this answer, so factory presets get none of
// them. The validity check serves as a yes or no; the returned path carries the entry's own folder
// and name.
std::optional<PresetPath> user_path(const Entry& entry) {
    if (entry.place.kind != Place::Kind::User) return std::nullopt;
    auto valid = valid_path(PresetPath{entry.place.folder, entry.name});
    if (!valid) return std::nullopt;
    return PresetPath{entry.place.folder, entry.name};
}

// The name alone is not enough, since two folders may hold presets of the same name.
bool is_loaded(const PresetSession& s, const Entry& e) {
    return s.name && *s.name == e.name && s.place == e.place;
}

// The top level is a user place without a folder, so it fails here and gets no folder menu.
bool is_named_folder(const PlaceRow& row) {
    return row.kind == PlaceRow::Kind::Place && row.place.kind == Place::Kind::User && row.place.folder;
}

// ---- PresetBrowser

PresetBrowser::PresetBrowser(const Rect& rect, std::shared_ptr<PresetStore> store,
                             std::span<const FactoryPreset> factory, EditorState& state)
    : places_({}, {}, {}), presets_({}, {}, {}),
      search_(search_rect_of(rect), "", [](const std::string&, EditorState&) { return Reply::nothing(); }),
      rect_(rect), bounds_w_(state.layout().size.w), bounds_h_(state.layout().size.h),
      io_(state.preset_io()) {
    shared_ = std::make_shared<Shared>();
    shared_->store = std::move(store);
    // This is a view, not a copy: the factory presets must outlive the browser and every menu that
    // holds Shared.
    shared_->factory = factory;
    search_.set_inline_only();

    const auto& s = state.presets();
    // The starting place is the session's own if it has one, else that of the first entry with the
    // loaded name, else the first factory category, else the user top level.
    if (s.place.kind != Place::Kind::None) {
        place_ = s.place;
    } else {
        std::optional<Place> found;
        if (s.name)
            for (const auto& e : shared_->all())
                if (e.name == *s.name) {
                    found = e.place;
                    break;
                }
        if (found)
            place_ = *found;
        else if (!factory.empty())
            place_ = Place::factory(std::string(factory.front().category));
        else
            place_ = Place::user(std::nullopt);
    }
    // Recording the state now keeps the first update from taking the opening state for a change.
    seen_ = seen_of(state);
    rebuild_places();
    rebuild_presets(state);
}

// Takes the rectangle as an argument because search_ is declared before rect_, and so is
// initialised while rect_ is not yet set. The field ends 31 before the right edge, 4 short of the
// close button's area.
Rect PresetBrowser::search_rect_of(const Rect& r) {
    return {r.x + 5, r.y + 5, r.w - 36, 18};
}

// A box 400 wide gives 144; one of 250 would give 90 and is raised to 100, one of 600 would give
// 216 and is held at 170.
float PresetBrowser::places_width() const {
    return std::clamp(0.36f * rect_.w, 100.0f, 170.0f);
}

// The top 27 are left to the search row and the bottom 29 to the status line and buttons, which is
// where status_rect begins.
Rect PresetBrowser::places_rect() const {
    return {rect_.x + 4, rect_.y + 27, places_width(), rect_.h - 56};
}

// Leaves a gap of 4 after the places and 4 at the right edge: in a box 400 wide the list starts at
// 152 and is 244 wide.
Rect PresetBrowser::presets_rect() const {
    const float pw = places_width();
    return {rect_.x + pw + 8, rect_.y + 27, rect_.w - pw - 12, rect_.h - 56};
}

// Menus share ownership of Shared, so what they write reaches this browser, and the object stays
// alive even if the browser closes first.
Context PresetBrowser::context() const {
    return {shared_, rect_, bounds_w_, bounds_h_, io_};
}

PresetBrowser::Seen PresetBrowser::seen_of(const EditorState& state) {
    const auto& s = state.presets();
    return {s.name, s.place, s.status};
}

void PresetBrowser::rebuild_places() {
    rows_ = shared_->place_rows();
    std::vector<std::string> labels;
    std::vector<std::uint8_t> tags;
    for (const auto& r : rows_) {
        labels.push_back(place_label(r));
        tags.push_back(r.kind == PlaceRow::Kind::Header ? 1 : 0);
    }
    // The callback holds the cell and not the browser. It must not rebuild anything itself, as
    // that would destroy the list that is running it.
    auto cell = place_chosen_;
    places_ = list::List(places_rect(), std::move(labels), [cell](std::size_t row, EditorState&) {
        *cell = row;
        return Reply::redraw();
    });
    places_.set_tags(std::move(tags));
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].kind == PlaceRow::Kind::Place && rows_[i].place == place_) {
            places_.centre_on(i);
            break;
        }
    // The old hover is a row number and could now point at a different place.
    place_hover_.reset();
}

void PresetBrowser::rebuild_presets(const EditorState& state) {
    const std::string q = lower(trimmed(search_text_));
    const bool searching = !search_text_.empty();
    // The dragged entry is copied before the entries are cleared, because a drag knows it only by
    // its row number.
    std::optional<Entry> dragged;
    if (const auto& d = dragging_ ? dragging_ : drag_armed_; d && d->entry < entries_.size())
        dragged = entries_[d->entry];
    entries_.clear();
    for (auto& e : shared_->all()) {
        // The query "pad" keeps "Big Pad" from every place; with an empty query only the entries
        // of the current place stay.
        const bool keep = q.empty() ? e.place == place_ : lower(e.name).find(q) != std::string::npos;
        if (keep) entries_.push_back(std::move(e));
    }
    // A drag refers to its entry by row: follow the entry to its new row, or drop the drag when it is gone,
    // so that it never carries off another preset.
    const auto found = dragged ? std::find(entries_.begin(), entries_.end(), *dragged) : entries_.end();
    // Both states are renumbered or dropped together, since a running drag takes its entry from
    // the armed one at each move.
    for (auto* d : {&drag_armed_, &dragging_}) {
        if (!*d) continue;
        if (found == entries_.end())
            d->reset();
        else
            (*d)->entry = static_cast<std::size_t>(found - entries_.begin());
    }
    std::vector<std::string> labels;
    for (const auto& e : entries_) labels.push_back(entry_label(e, searching));
    auto cell = preset_chosen_;
    presets_ = list::List(presets_rect(), std::move(labels), [cell](std::size_t row, EditorState&) {
        *cell = row;
        return Reply::redraw();
    });
    preset_hover_.reset();
    // Brings the loaded preset into view. If the session has no place, the first entry with its
    // name will do.
    const auto& s = state.presets();
    if (!s.name) return;
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].name == *s.name &&
            (s.place.kind == Place::Kind::None || entries_[i].place == s.place)) {
            presets_.centre_on(i);
            break;
        }
}

// The field and its remembered text are emptied together: key compares the two, and
// rebuild_presets filters by the remembered one. The caller has to rebuild afterwards.
void PresetBrowser::clear_search() {
    search_ = textfield::TextField(search_rect(), "",
                                   [](const std::string&, EditorState&) { return Reply::nothing(); });
    search_.set_inline_only();
    search_text_.clear();
}

// ---- geometry

std::vector<std::string> PresetBrowser::footer_labels() const {
    // Positions shift with what is offered: "Random" is 0 without a file exchange, 2 with one and
    // 3 when it can share. That is why footer_action goes by the caption and not the index.
    std::vector<std::string> labels;
    if (io_) {
        labels.emplace_back("Export");
        labels.emplace_back("Import");
        if (io_->can_share()) labels.emplace_back("Share");
    }
    for (const char* l : {"Random", "Init", "Save", "Save As\u2026"}) labels.emplace_back(l);
    return labels;
}

// Lays the buttons out from the right edge, shrinking them all alike when they don't fit. An index
// past the end gives an empty rectangle.
Rect PresetBrowser::footer_button(std::size_t index) const {
    const auto labels = footer_labels();
    std::vector<float> widths;
    float total = 0;
    for (const auto& l : labels) {
        widths.push_back(text_width(l) + 16);
        total += widths.back() + 4;
    }
    if (index >= widths.size()) return {};
    // Take two buttons of 40 and 60 with gaps of 4, total 108. A box 300 wide keeps the scale at 1
    // and puts them at 191 and 235; one 60 wide halves it, giving 5 and 27 with widths 20 and 30.
    const float s = std::min(1.0f, (rect_.w - 6) / total);
    float tail = 0;
    for (std::size_t j = index; j < widths.size(); ++j) tail += widths[j] + 4;
    return {std::round(rect_.x + rect_.w - 1 - s * tail), rect_.y + rect_.h - 25,
            std::floor(s * widths[index]), 20};
}

std::optional<std::size_t> PresetBrowser::footer_at(float x, float y) const {
    const std::size_t n = footer_labels().size();
    for (std::size_t i = 0; i < n; ++i)
        if (footer_button(i).contains(x, y)) return i;
    return std::nullopt;
}

// Ends 4 before the first footer button and stops 1 above the bottom edge, clear of the outline.
Rect PresetBrowser::status_rect() const {
    const float bx = footer_button(0).x;
    return {rect_.x + 1, rect_.y + rect_.h - 29, bx - rect_.x - 5, 28};
}

Rect PresetBrowser::export_menu_rect() const {
    const Rect b = footer_button(0);
    // The menu normally stands right on top of its button: a button at 200 puts it at 158. When
    // the button lies below the editor's bounds, it goes one menu height higher, but not above 2.
    const float top = b.y > bounds_h_ - 2 ? std::max(b.y - 84, 2.0f) : b.y - 42;
    // The 152 is the menu's width plus a margin of 2, so in bounds 500 wide its left edge is at
    // most 348.
    return {std::max(std::min(b.x, bounds_w_ - 152), 2.0f), top, MENU_WIDTH, 42};
}

// Scrolling is taken off but nothing is clipped, so a scrolled-out row gives a box outside the
// list; drawing has to check for that.
Rect PresetBrowser::row_box(const list::List& l, std::size_t row) const {
    const Rect r = l.rect();
    return {r.x + 1, r.y + 3 + list::ROW * static_cast<float>(row) - l.scroll(), r.w - 2, list::ROW};
}

namespace {

// The existing row under the pointer, within the list's visible area.
std::optional<std::size_t> row_under(const list::List& l, float x, float y) {
    const Rect r = l.rect();
    if (x < r.x + 1 || x >= r.x + r.w - 1 || y < l.top() || y >= l.top() + l.visible()) return std::nullopt;
    // The scroll bar's column belongs to the bar, so a thumb drag never picks up a preset.
    if (const auto bar = l.bar(); bar && bar->in_column(x)) return std::nullopt;
    // Half a row below the top with two rows scrolled away gives 2.5, hence row 2. The range is
    // tested while the number is still a float, so a negative one is never cast to an unsigned
    // index.
    const float row = std::floor((y - l.top() + l.scroll()) / list::ROW);
    if (row < 0 || row >= static_cast<float>(l.items().size())) return std::nullopt;
    return static_cast<std::size_t>(row);
}

// The hit area of a row's dots: 22 wide, ending 8 before the row's right edge. Drawing centres the
// dots in this same zone.
Rect dots_zone(const Rect& row) {
    return {row.x + row.w - 8 - 22, row.y, 22, row.h};
}

} // namespace

// Answers only while a drag is running. The entry's own place is no target, so dropping it there
// moves nothing.
std::optional<std::pair<std::size_t, Place>> PresetBrowser::drop_target(float px, float py) const {
    const auto row = row_under(places_, px, py);
    if (!row || !dragging_) return std::nullopt;
    const PlaceRow& r = rows_[*row];
    if (r.kind != PlaceRow::Kind::Place || r.place.kind != Place::Kind::User) return std::nullopt;
    if (dragging_->entry < entries_.size() && entries_[dragging_->entry].place == r.place)
        return std::nullopt;
    return std::pair{*row, r.place};
}

// The 12 is 6 of padding on either side of the name. The ghost sits right of the pointer and is
// pushed left to stay inside the right edge.
std::optional<Rect> PresetBrowser::ghost_rect(float px, float py) const {
    if (!dragging_ || dragging_->entry >= entries_.size()) return std::nullopt;
    const float g = text_width(entries_[dragging_->entry].name) + 12;
    const float left = std::min(px + 10, rect_.x + rect_.w - 1 - g);
    // The inner maximum keeps the upper limit from falling below the lower one in a very low box,
    // which std::clamp does not allow.
    const float top = std::clamp(py - 9, rect_.y + 1, std::max(rect_.y + rect_.h - 19, rect_.y + 1));
    return Rect{left, top, g, 18};
}

// The areas a drag paints with the pointer at this position; moved asks for the old and the new
// one, so the old ghost and drop frame get wiped.
std::vector<Rect> PresetBrowser::drag_rects(float px, float py) const {
    std::vector<Rect> rects;
    if (const auto g = ghost_rect(px, py)) rects.push_back(*g);
    if (const auto t = drop_target(px, py)) rects.push_back(row_box(places_, t->first));
    return rects;
}

// ---- input

Reply PresetBrowser::input(const RawKind& event, EditorState& state) {
    if (const auto* p = std::get_if<raw::Press>(&event)) return press(*p, state);
    if (const auto* r = std::get_if<raw::Release>(&event)) return release(*r, state);
    if (const auto* m = std::get_if<raw::Move>(&event)) return moved(*m, state);
    if (const auto* k = std::get_if<raw::KeyInput>(&event))
        return k->pressed ? key(*k, state) : Reply::nothing();
    if (std::holds_alternative<raw::Wheel>(event)) return forward(event, state);
    return Reply::nothing();
}

Reply PresetBrowser::press(const raw::Press& p, EditorState& state) {
    if (close_rect().contains(p.x, p.y)) return Reply::close();
    if (search_rect().contains(p.x, p.y)) return search_.input(p, state);
    if (const auto b = footer_at(p.x, p.y)) return footer_action(*b, state);
    const bool right = p.button == MouseButton::Right;
    // The menu comes before arming a drag, because the dots lie inside the row and a press on them
    // must neither pick up nor choose the preset.
    Reply menu = row_menu(p.x, p.y, right, state);
    if (!menu.is<Reply::Nothing>()) return menu;
    // A right press without a menu ends here, so it never reaches the lists.
    if (right) return Reply::redraw();
    drag_armed_.reset();
    // Arming does not use up the press: it still goes on to the list, and only a later move
    // decides whether this becomes a drag.
    if (const auto row = row_under(presets_, p.x, p.y); row && user_path(entries_[*row]))
        drag_armed_ = Drag{*row, p.x, p.y};
    return forward(p, state);
}

Reply PresetBrowser::row_menu(float px, float py, bool right, EditorState&) {
    const Context c = context();
    if (const auto row = row_under(presets_, px, py)) {
        const Rect box = row_box(presets_, *row);
        if ((right || dots_zone(box).contains(px, py)) && user_path(entries_[*row]))
            return Reply::open(preset_menu(c, entries_[*row], box, px, py));
    }
    if (const auto row = row_under(places_, px, py)) {
        const Rect box = row_box(places_, *row);
        if ((right || dots_zone(box).contains(px, py)) && is_named_folder(rows_[*row]))
            return Reply::open(
                folder_menu(c, *rows_[*row].place.folder, box, rows_[*row].place == place_, px, py));
    }
    return Reply::nothing();
}

Reply PresetBrowser::release(const raw::Release& r, EditorState& state) {
    drag_armed_.reset();
    if (!dragging_) {
        search_.input(r, state);
        return forward(r, state);
    }
    // The target has to be found before the drag is cleared, since drop_target gives nothing
    // without one.
    const auto target = drop_target(r.x, r.y);
    const Drag drag = *dragging_;
    dragging_.reset();
    if (!target || drag.entry >= entries_.size()) return Reply::redraw();
    // A copy, because the rebuild below empties the entries.
    const Entry entry = entries_[drag.entry];
    const auto path = user_path(entry);
    if (!path || !shared_->store) return Reply::redraw();
    auto moved_to = shared_->store->move_to(*path, target->second.folder);
    if (!moved_to) {
        say(*shared_, moved_to.error());
    } else {
        auto& s = state.presets();
        // The session follows the file to its new folder; otherwise the loaded preset would no
        // longer match its entry. The test uses the entry's old place, so it must come before the
        // change.
        if (is_loaded(s, entry)) s.place = target->second;
        place_ = target->second;
        say(*shared_, std::nullopt);
    }
    rebuild_places();
    rebuild_presets(state);
    return Reply::redraw();
}

Reply PresetBrowser::moved(const raw::Move& m, EditorState& state) {
    // Once a drag runs, every move continues it, even back within the starting distance.
    if (drag_armed_ && (dragging_ || std::hypot(m.x - drag_armed_->x, m.y - drag_armed_->y) > DRAG_START)) {
        std::vector<Rect> rects;
        // The first step repaints the hovered rows, whose dots vanish during a drag; later steps
        // repaint where the ghost and drop frame were.
        if (!dragging_) {
            if (place_hover_) rects.push_back(row_box(places_, *place_hover_));
            if (preset_hover_) rects.push_back(row_box(presets_, *preset_hover_));
        } else {
            for (const Rect& r : drag_rects(dragging_->x, dragging_->y)) rects.push_back(r);
        }
        dragging_ = Drag{drag_armed_->entry, m.x, m.y};
        for (const Rect& r : drag_rects(m.x, m.y)) rects.push_back(r);
        return rects.empty() ? Reply::nothing() : Reply::damage(std::move(rects));
    }
    std::vector<Rect> rects;
    // Repaints both the row left and the row entered, and nothing when the hover stays the same.
    const auto track = [&](std::optional<std::size_t>& hover, std::optional<std::size_t> now, auto rect_of) {
        if (now == hover) return;
        if (hover) rects.push_back(rect_of(*hover));
        if (now) rects.push_back(rect_of(*now));
        hover = now;
    };
    track(place_hover_, row_under(places_, m.x, m.y), [&](std::size_t r) { return row_box(places_, r); });
    track(preset_hover_, row_under(presets_, m.x, m.y), [&](std::size_t r) { return row_box(presets_, r); });
    track(footer_hover_, footer_at(m.x, m.y), [&](std::size_t b) { return footer_button(b); });
    const bool close = close_rect().contains(m.x, m.y);
    if (close != close_hovered_) {
        close_hovered_ = close;
        rects.push_back(close_rect());
    }
    Reply hover = rects.empty() ? Reply::nothing() : Reply::damage(std::move(rects));
    Reply field = search_.input(m, state);
    return Reply::and_(Reply::and_(std::move(hover), std::move(field)), forward(m, state));
}

Reply PresetBrowser::key(const raw::KeyInput& k, EditorState& state) {
    // These keys drive the preset list while all others go to the search field, so one can type
    // and step through the matches without changing focus.
    if (k.key == Key::ENTER || k.key == Key::ARROW_UP || k.key == Key::ARROW_DOWN || k.key == Key::PAGE_UP ||
        k.key == Key::PAGE_DOWN) {
        Reply reply = presets_.input(k, state);
        if (const auto chosen = std::exchange(*preset_chosen_, std::nullopt)) return load(*chosen, state);
        return reply;
    }
    Reply reply = search_.input(k, state);
    const std::string text = search_.text();
    // Keys that leave the text as it was, such as caret moves, keep the list and its scroll
    // position.
    if (text == search_text_) return reply;
    search_text_ = text;
    rebuild_presets(state);
    return Reply::redraw();
}

Reply PresetBrowser::forward(const RawKind& event, EditorState& state) {
    Reply a = Reply::nothing(), b = Reply::nothing();
    if (const auto pt = point_of(event)) {
        if (places_.rect().contains(pt->x, pt->y))
            a = places_.input(event, state);
        else if (presets_.rect().contains(pt->x, pt->y))
            b = presets_.input(event, state);
    } else {
        a = places_.input(event, state);
        b = presets_.input(event, state);
    }
    Reply combined = Reply::and_(std::move(a), std::move(b));

    // Taking the choice also empties the cell, so a later event cannot act on it again.
    if (const auto chosen = std::exchange(*place_chosen_, std::nullopt)) {
        // A heading is not a place: the current place stays and the list is rebuilt around it.
        if (*chosen >= rows_.size() || rows_[*chosen].kind == PlaceRow::Kind::Header) {
            rebuild_places();
            return Reply::redraw();
        }
        if (rows_[*chosen].kind == PlaceRow::Kind::NewFolder) {
            if (!shared_->store) {
                rebuild_places();
                return Reply::redraw();
            }
            auto made = shared_->store->create_folder();
            if (!made) {
                say(*shared_, made.error());
                rebuild_places();
                return Reply::redraw();
            }
            say(*shared_, std::nullopt);
            // The new folder becomes the current place before the rebuild, so that its row is
            // brought into view. The row's box is measured only after that, as the rebuild may
            // scroll the list.
            place_ = Place::user(made.value());
            clear_search();
            rebuild_places();
            rebuild_presets(state);
            Rect row{};
            for (std::size_t i = 0; i < rows_.size(); ++i)
                if (rows_[i].kind == PlaceRow::Kind::Place && rows_[i].place == place_)
                    row = row_box(places_, i);
            return Reply::open(folder_rename(context(), made.value(), row, true));
        }
        place_ = rows_[*chosen].place;
        // A query left standing would override the place just picked, because a search looks
        // through all places.
        clear_search();
        rebuild_places();
        rebuild_presets(state);
        return Reply::redraw();
    }
    if (const auto chosen = std::exchange(*preset_chosen_, std::nullopt)) return load(*chosen, state);
    return combined;
}

// A row past the end only redraws. On success the empty error also clears any older message.
Reply PresetBrowser::load(std::size_t row, EditorState& state) {
    if (row >= entries_.size()) return Reply::redraw();
    const auto error = load_entry(state, entries_[row]);
    say(*shared_, error);
    if (!error) note_preset_loaded(state);
    return Reply::redraw();
}

Reply PresetBrowser::footer_action(std::size_t index, EditorState& state) {
    const auto labels = footer_labels();
    if (index >= labels.size()) return Reply::nothing();
    const std::string& label = labels[index];
    if (label == "Random") {
        randomise_preset(state);
        note_preset_loaded(state);
        say(*shared_, std::nullopt);
        return Reply::redraw();
    }
    if (label == "Init") {
        init_preset(state);
        note_preset_loaded(state);
        say(*shared_, std::nullopt);
        return Reply::redraw();
    }
    // A preset that cannot be saved in place falls through to the Save As dialog below.
    if (label == "Save" && can_save_in_place(state.presets())) {
        auto saved = save_preset_in_place(state);
        if (saved)
            flash_preset(state, "Saved " + quoted(state.presets().name.value_or("")));
        else
            say(*shared_, saved.error());
        return Reply::redraw();
    }
    if (label == "Save" || label == "Save As\u2026") {
        // The dialog is offered the folder on show; a factory category is no place to save to and
        // gives no hint.
        std::optional<std::string> hint;
        if (place_.kind == Place::Kind::User) hint = place_.folder;
        auto dialog = save_as_dialog(state, rect_, hint);
        return dialog ? Reply::open(std::move(dialog)) : Reply::nothing();
    }
    if (label == "Export") return Reply::open(export_menu(context(), export_menu_rect()));
    if (label == "Import") {
        io_->import_file();
        return Reply::redraw();
    }
    if (label == "Share") {
        const auto [name, text] = current_preset_text(state);
        auto shared = io_->share(name, text);
        say(*shared_, shared ? std::string("Link copied") : shared.error());
        return Reply::redraw();
    }
    return Reply::nothing();
}

// Takes in changes to the session and whatever menus and dialogs reported since the last call.
PanelUpdate PresetBrowser::update(EditorState& state) {
    const Seen now = seen_of(state);
    const bool seen_changed = now != seen_;
    if (seen_changed) {
        // Only a changed status replaces the message, so a mere change of name does not wipe it.
        if (now.status != seen_.status) say(*shared_, now.status);
        seen_ = now;
    }
    // A menu that sets a place to select must also set the dirty flag: with no other change, the
    // return below leaves the selection waiting.
    const bool dirty = std::exchange(shared_->dirty, false);
    if (!seen_changed && !dirty) return PanelUpdate::nothing();
    if (auto select = std::exchange(shared_->select, std::nullopt)) place_ = std::move(*select);
    rows_ = shared_->place_rows();
    const bool present = std::any_of(rows_.begin(), rows_.end(), [&](const PlaceRow& r) {
        return r.kind == PlaceRow::Kind::Place && r.place == place_;
    });
    // The current place may be gone, for example after its folder was deleted or renamed; the top
    // level takes over.
    if (!present) place_ = Place::user(std::nullopt);
    rebuild_places();
    rebuild_presets(state);
    return PanelUpdate::whole();
}

CursorKind PresetBrowser::cursor(float x, float y) const {
    return row_under(places_, x, y) || row_under(presets_, x, y) ? CursorKind::PointingHand
                                                                 : CursorKind::Arrow;
}

// ---- drawing

void PresetBrowser::draw(Canvas& canvas, const Transform& transform) {
    const theme::Theme& t = theme::current();
    // One device pixel in the panel's units: 0.5 at a scale of 2. It keeps the outlines thin at
    // every scale.
    const float px = 1 / dialog::scale_of(transform);
    dialog::fill_rounded(canvas, rect_, t.background, transform);

    search_.draw(canvas, transform);
    if (search_.len() == 0)
        dialog::label(canvas, SEARCH_PLACEHOLDER, search_rect(), rect_.x + 13, t.text_faint, transform);
    // The cross is 18 wide and centred in the 26 wide area that takes the press, with 4 to spare
    // on each side.
    theme::draw_close(canvas, {rect_.x + rect_.w - 23, rect_.y + 5, 18, 18}, close_hovered_, transform);

    places_.draw(canvas, transform);
    presets_.draw(canvas, transform);

    if (!dragging_) {
        const auto dots_of = [&](const list::List& l, std::size_t row) {
            const Rect box = row_box(l, row);
            // A row cut off by the list's edge gets no dots, as they would spill over the search
            // row or the footer.
            if (box.y < l.top() || box.y + box.h > l.top() + l.visible()) return;
            dialog::dots(canvas, t.text, transform, dots_zone(box).x + 11, box.y + 9);
        };
        if (preset_hover_ && *preset_hover_ < entries_.size() && user_path(entries_[*preset_hover_]))
            dots_of(presets_, *preset_hover_);
        if (place_hover_ && *place_hover_ < rows_.size() && is_named_folder(rows_[*place_hover_]))
            dots_of(places_, *place_hover_);
    }

    // A message from the last action goes before a standing problem of the store.
    std::optional<std::string> status = shared_->message;
    if (!status && shared_->store) status = shared_->store->problem();
    if (status) {
        const Rect sr = status_rect();
        const auto lines = dialog::wrap(*status, sr.w - 8);
        if (lines.size() <= 1) {
            dialog::label(canvas, *status, sr, rect_.x + 7, t.text, transform);
        } else {
            // Two lines fill the status line; a longer message climbs over the bottom of the lists.
            const float extra = std::max(static_cast<float>(lines.size()) * dialog::LINE - sr.h, 0.0f);
            // The box grows upwards by the missing height but stops at the top of the lists, so it
            // never covers the search field.
            const Rect box{sr.x, std::max(sr.y - extra, rect_.y + 27), sr.w, sr.h + extra};
            if (extra > 0) dialog::fill_rounded(canvas, box, t.background, transform);
            dialog::paragraph(canvas, lines, box, rect_.x + 7, t.text, transform);
        }
    }

    const auto labels = footer_labels();
    for (std::size_t i = 0; i < labels.size(); ++i)
        dialog::button(canvas, labels[i], footer_button(i), footer_hover_ == i, false, transform);

    if (dragging_) {
        if (const auto target = drop_target(dragging_->x, dragging_->y)) {
            const Rect r = row_box(places_, target->first);
            // The frame is inset by 1 and drawn with a pen of 2, so it stays within the row's box,
            // which is the area drag_rects has repainted.
            canvas.stroke(warpline_core::rounded_rect({r.x + 1, r.y + 1, r.w - 2, r.h - 2}, 0),
                          warpline_core::Colour::rgb8(226, 38, 46, 255), warpline_core::Pen{2}, transform);
        }
        if (const auto g = ghost_rect(dragging_->x, dragging_->y)) {
            dialog::fill_rounded(canvas, *g, t.background, transform);
            dialog::outline_in(canvas, *g, t.outline, transform, px);
            dialog::label(canvas, entries_[dragging_->entry].name, *g, g->x + 6, t.text, transform);
        }
    }
    // The outline comes last, so that no fill, list or ghost covers the border.
    dialog::outline_in(canvas, rect_, t.outline, transform, px);
}

// Gives no panel when the editor has no store.
std::unique_ptr<Panel> browser_for(EditorState& state, const Rect& area) {
    const auto setup = preset_setup(state);
    if (!setup.store) return nullptr;
    return std::make_unique<PresetBrowser>(area, setup.store, setup.factory, state);
}

} // namespace warpline::browser
