/*
 * Shows parameters as a grid of cells and turns pointer events into edits of them. A refresh
 * copies the referenced values and the row states into caches; drawing reads those caches, and an
 * update reports the rows whose cached data changed. Input goes from a point to a row and column,
 * then to an action chosen by the kind of cell. Drawing and hit-testing derive their positions
 * from the same scroll offset and row height, so they have to change together. A press on an
 * amount opens an edit gesture that lasts until release, loss of focus or destruction of the
 * table.
 */
#include "warpline/table.h"

#include "warpline/dialog.h"
#include "warpline/editor.h"
#include "warpline/theme.h"
#include "warpline_core/widget.h"
#include "warpline_text/text.h"

#include <algorithm>
#include <cmath>

namespace warpline::table {
namespace {

namespace raw = warpline_core::raw;
using warpline_core::Colour;
using warpline_core::Path;
using warpline_model::EditOrigin;

constexpr Colour HEADER_TEXT = Colour::rgb8(141, 141, 146);
constexpr Colour TRACK = Colour::rgb8(255, 255, 255, 22);

using warpline_core::fill_rect;

// The check for a param member is made at compile time for each kind of cell. A new kind with such
// a member is thus followed by refresh() without a change here, and one without it counts as
// having no parameter.
std::optional<std::uint32_t> param_of(const Cell& c) {
    return std::visit(
        [](const auto& v) -> std::optional<std::uint32_t> {
            if constexpr (requires { v.param; })
                return v.param;
            else
                return std::nullopt;
        },
        c);
}

// Groups the kinds that open a menu. press() dereferences param_of() without a test after this
// check, so a kind may be added here only if it has a param member.
bool is_choice(const Cell& c) {
    return std::holds_alternative<cell::Choice>(c) || std::holds_alternative<cell::ChoiceWith>(c) ||
           std::holds_alternative<cell::IconChoice>(c);
}

// Rectangles that don't overlap give a size of 0, never a negative one: spans 0 to 10 and 15 to 20
// give x 15 and width 0. Callers can test for an empty result by its size.
Rect intersect(const Rect& a, const Rect& b) {
    const float x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const float x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    return {x0, y0, std::max(x1 - x0, 0.0f), std::max(y1 - y0, 0.0f)};
}

} // namespace

// The refresh fills the caches before the first draw, which indexes the row states without a
// bounds check. Its list of changed rows isn't needed here.
Table::Table(const Rect& rect, std::vector<Column> columns, std::vector<Row> rows, EditorState& state)
    : rect_(rect), columns_(std::move(columns)), rows_(std::move(rows)), params_(state.model().table()) {
    refresh(state);
}

// A table can go away in mid-drag. Ending the gesture here keeps the model from being left with an
// open edit, and requires that the editor state still exists.
Table::~Table() {
    end_drag();
}

// Closes the gesture that press() began, then passes the edit on to the engine. Clearing the drag
// last makes a further call harmless, for instance when the destructor runs after a release.
void Table::end_drag() {
    if (!drag_) return;
    drag_->state->model().edit(EditOrigin::editor).end(drag_->param);
    drag_->state->flush_engine();
    drag_.reset();
}

// Adds up the widths to the left, starting one unit inside the outline. An index past the last
// column gives the right edge of the last one.
float Table::column_x(std::size_t column) const {
    float x = rect_.x + 1;
    for (std::size_t i = 0; i < column && i < columns_.size(); ++i) x += columns_[i].width;
    return x;
}

// Clipped to the visible row area, so a row that is scrolled out has no height and causes no
// repaint.
Rect Table::row_rect(std::size_t row) const {
    const Rect r{rect_.x + 1, rows_top() + static_cast<float>(row) * ROW - scroll_, rect_.w - 2, ROW};
    return intersect(r, {rect_.x + 1, rows_top(), rect_.w - 2, std::max(visible(), 0.0f)});
}

// Unlike row_rect() this isn't clipped: text and controls must keep their place in a row that is
// partly scrolled out. Callers intersect the result or draw under a clip.
Rect Table::cell_rect(std::size_t row, std::size_t column) const {
    const float w = column < columns_.size() ? columns_[column].width : 0;
    return {column_x(column), rows_top() + static_cast<float>(row) * ROW - scroll_, w, ROW};
}

// Adds the scroll offset back to find the row. With an offset of 1.5 rows, a point 0.75 rows below
// the top gives floor(2.25), row 2. The upper bounds are exclusive, so a point on a shared edge
// belongs to one cell. The result may name a column for which a short row has no cell, which is
// why cell_at() checks again.
std::optional<Table::Hit> Table::hit(float x, float y) const {
    if (!rect_.contains(x, y) || y < rows_top() || y >= rows_top() + visible()) return std::nullopt;
    const float r = std::floor((y - rows_top() + scroll_) / ROW);
    if (r < 0 || r >= static_cast<float>(rows_.size())) return std::nullopt;
    float cx = rect_.x + 1;
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        if (x >= cx && x < cx + columns_[c].width) return Hit{static_cast<std::size_t>(r), c};
        cx += columns_[c].width;
    }
    return std::nullopt;
}

const Cell* Table::cell_at(const Hit& h) const {
    if (h.row >= rows_.size() || h.column >= rows_[h.row].cells.size()) return nullptr;
    return &rows_[h.row].cells[h.column];
}

// Brings the caches up to date and returns the indices of the rows that look different now, in
// ascending order. A row counts as changed when one of its parameters, its dimming or its status
// differs from the last call.
std::vector<std::size_t> Table::refresh(const EditorState& state) {
    const auto& model = state.model();
    // Done once, so the cells must keep their parameters afterwards. Numbers outside the model are
    // left out here, which keeps the reads of the model and the cache below within range. A
    // parameter shown by several cells is listed once.
    if (!collected_) {
        collected_ = true;
        for (const Row& row : rows_)
            for (const Cell& c : row.cells)
                if (auto p = param_of(c);
                    p && *p < model.size() &&
                    std::find(referenced_.begin(), referenced_.end(), *p) == referenced_.end())
                    referenced_.push_back(*p);
        // NaN equals nothing, itself included, so the first comparison reports each referenced
        // parameter as changed.
        cached_.assign(model.size(), std::nanf(""));
        states_.assign(rows_.size(), RowState{});
    }
    // The flags are completed before any row is looked at, because one parameter can appear in
    // several rows and its old value is overwritten as soon as it has been compared.
    std::vector<bool> changed_param(cached_.size(), false);
    for (std::uint32_t p : referenced_) {
        const float v = model.value(p);
        if (!(v == cached_[p])) changed_param[p] = true;
        cached_[p] = v;
    }
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const Row& row = rows_[i];
        const bool dim = row.dim_when ? row.dim_when(state) : false;
        std::optional<std::string> status = row.status ? row.status(state) : std::nullopt;
        // Has to be compared before the new state is stored below, where the status text is also
        // moved away.
        bool c = dim != states_[i].dimmed || status != states_[i].status;
        for (const Cell& cell : row.cells)
            if (auto p = param_of(cell); p && *p < changed_param.size() && changed_param[*p]) c = true;
        states_[i] = {dim, std::move(status)};
        if (c) changed.push_back(i);
    }
    return changed;
}

// Limits the repaint to changed rows that can be seen. The caches are refreshed for hidden rows
// too, so these are right when they scroll into view.
PanelUpdate Table::update(EditorState& state) {
    std::vector<Rect> rects;
    for (std::size_t row : refresh(state))
        if (const Rect r = row_rect(row); r.w > 0 && r.h > 0) rects.push_back(r);
    return rects.empty() ? PanelUpdate::nothing() : PanelUpdate::damage(std::move(rects));
}

// Builds the list of labels for one parameter next to its cell. It asks for up to ten rows and
// opens downwards unless they don't fit there and more room lies above. With 40 labels, room for 4
// rows below and 7 above, it opens upwards with 7. At least one row is kept, however little room
// there is.
std::unique_ptr<list::List> Table::menu(const EditorState& state, std::uint32_t param, const Rect& c,
                                        const IconPainter* painter, std::vector<std::uint8_t> tags,
                                        ChooseAction choose) const {
    std::vector<std::string> items;
    if (param < params_.size())
        for (std::string_view label : params_[param].labels()) items.emplace_back(label);
    const float u = std::max(static_cast<float>(std::min<std::size_t>(items.size(), 10)), 1.0f);
    // The menu stays inside the table, so it never hides the faceplate controls it edits for.
    const float bottom = rect_.y + rect_.h;
    const float below = bottom - 2 - (c.y + c.h);
    const float above = c.y - (rect_.y + 2);
    float rows = 0, top = 0;
    if (u * list::ROW + 6 > below && above > below) {
        rows = std::min(u, std::max(std::floor((above - 6) / list::ROW), 1.0f));
        top = c.y - 1 - (rows * list::ROW + 6);
    } else {
        rows = std::min(u, std::max(std::floor((below - 6) / list::ROW), 1.0f));
        top = c.y + c.h + 1;
    }
    const float width = std::max(c.w, painter ? 130.0f : 100.0f);
    // Moves the menu left until its right edge stays 2 units inside the table: in a table from 0
    // to 300, a cell at 220 with a 130 wide menu gives 168. If the table is narrower than the
    // menu, the left edge wins.
    const float x = std::max(std::min(c.x, rect_.x + rect_.w - 2 - width), rect_.x + 2);
    // The callback runs after this function has returned, so it holds its own copies of the
    // parameter and the action. Without an action the row index itself becomes the value, so the
    // labels have to be in value order.
    auto list = std::make_unique<list::List>(Rect{x, top, width, rows * list::ROW + 6}, std::move(items),
                                             [param, choose](std::size_t row, EditorState& s) {
                                                 if (choose && *choose)
                                                     (*choose)(s, row);
                                                 else
                                                     s.set(param, static_cast<float>(row));
                                                 return Reply::close();
                                             });
    list->set_tags(std::move(tags));
    if (painter) list->set_icon_painter(*painter);
    const float value = state.model().value(param);
    // Converting a negative or non-finite float to an unsigned index is undefined, so such values
    // leave the list where it is.
    if (std::isfinite(value) && value >= 0) list->centre_on(static_cast<std::size_t>(std::nearbyint(value)));
    return list;
}

// Draws one cell from the cached values, not from the model, so it shows what the last refresh()
// saw. A parameter out of range reads as 0 with empty text.
void Table::draw_cell(Canvas& canvas, const Transform& transform, const Cell& c, const Rect& r,
                      std::size_t row, Colour colour) {
    const theme::Theme& t = theme::current();
    const float k = dialog::scale_of(transform);
    const auto text = [&](std::string_view s, float x, Colour col) {
        dialog::label(canvas, s, r, x, col, transform);
    };
    const auto value_of = [&](std::uint32_t p) { return p < cached_.size() ? cached_[p] : 0.0f; };
    const auto format = [&](std::uint32_t p) {
        return p < params_.size() ? params_[p].format(value_of(p)) : std::string();
    };
    const auto norm = [&](std::uint32_t p) {
        return p < params_.size() ? params_[p].normalize(value_of(p)) : 0.0f;
    };
    const float rows_bottom = rows_top() + visible();

    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, cell::Label>) {
                text(v.text, r.x + 6, colour);
            } else if constexpr (std::is_same_v<T, cell::Toggle>) {
                const Rect box{r.x + (r.w - 10) / 2, r.y + 5, 10, 10};
                // The box is left out unless all of it fits between the header and the lower edge;
                // a partly scrolled row shows none.
                if (box.y >= rows_top() && box.y + box.h <= rows_bottom) {
                    const auto shape = warpline_core::rounded_rect(box, 2);
                    if (norm(v.param) >= 0.5f) canvas.fill(shape, t.selection, transform);
                    canvas.stroke(shape, colour, warpline_core::Pen{1, warpline_core::LineCap::Butt},
                                  transform);
                }
            } else if constexpr (std::is_same_v<T, cell::Choice> || std::is_same_v<T, cell::ChoiceWith> ||
                                 std::is_same_v<T, cell::IconChoice>) {
                float tx = r.x + 6;
                if constexpr (std::is_same_v<T, cell::IconChoice>) {
                    const float val = value_of(v.param);
                    // Non-finite and negative values become 0 before the cast, which would be
                    // undefined for them. Others are rounded, so 2.4 selects icon 2.
                    const auto choice = static_cast<std::size_t>(
                        std::max(std::nearbyint(std::isfinite(val) ? val : 0), 0.0f));
                    if (v.painter) v.painter(canvas, {r.x + 6, r.y + 3, 21, 14}, choice, colour, transform);
                    tx += 26;
                }
                text(format(v.param), tx, colour);
                const float cy = r.cy();
                if (cy - 1.25f >= rows_top() && cy + 1.25f <= rows_bottom) {
                    const float right = r.x + r.w;
                    Path mark;
                    mark.move_to(right - 10.5f, cy - 1.25f);
                    mark.line_to(right - 8, cy + 1.25f);
                    mark.line_to(right - 5.5f, cy - 1.25f);
                    canvas.stroke(mark, colour, warpline_core::Pen{1, warpline_core::LineCap::Round},
                                  transform);
                }
            } else if constexpr (std::is_same_v<T, cell::Amount>) {
                const Rect track{r.x + 6, r.y + 4, std::max(r.w - 12, 0.0f), 12};
                fill_rect(canvas, track, TRACK, transform);
                const bool bipolar = v.param < params_.size() && params_[v.param].is_bipolar();
                // The bar grows from the middle for a bipolar parameter and from the left
                // otherwise. The min and max below serve both directions: a bipolar 0.3 on a 100
                // wide track fills from 30 to 50, and 0.7 fills from 50 to 70.
                const float origin = bipolar ? 0.5f : 0.0f;
                const float n = std::clamp(norm(v.param), 0.0f, 1.0f);
                // Rounds to whole steps of the display scale to keep the bar's ends sharp: at
                // scale 1.5, 10.2 becomes 15.3, then 15, then 10.
                const auto snap = [k](float x) { return std::nearbyint(x * k) / k; };
                const float a = snap(track.x + track.w * std::min(origin, n));
                const float b = snap(track.x + track.w * std::max(origin, n));
                fill_rect(canvas, {a, track.y, b - a, track.h}, t.selection, transform);
                text(format(v.param), r.x + 4, colour);
            } else if constexpr (std::is_same_v<T, cell::Button>) {
                const float w =
                    warpline_text::shared_text().width(warpline_text::shared_face(), v.label, 11, k);
                text(v.label, r.x + (r.w - w) / 2, colour);
            } else if constexpr (std::is_same_v<T, cell::Status>) {
                if (row < states_.size() && states_[row].status) text(*states_[row].status, r.x + 6, colour);
            }
        },
        c);
}

// Paints from back to front: background, header, rows, scroll bar and at last the outline, which
// has to stay visible over whatever reaches the edge.
void Table::draw(Canvas& canvas, const Transform& transform) {
    const theme::Theme& t = theme::current();
    const float k = dialog::scale_of(transform);
    const float px = 1 / k;
    const Rect box{rect_.x + px / 2, rect_.y + px / 2, rect_.w - px, rect_.h - px};
    canvas.fill(warpline_core::rounded_rect(box, 3), t.background, transform);

    const Rect header{rect_.x + 1, rect_.y + 1, rect_.w - 2, HEADER};
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        const float x = column_x(c);
        dialog::label(canvas, columns_[c].title, intersect({x, header.y, columns_[c].width, HEADER}, header),
                      x + 6, HEADER_TEXT, transform);
    }
    fill_rect(canvas, {rect_.x + 1, rows_top() - px, rect_.w - 2, px}, t.outline, transform);
    if (closable_) {
        const Rect cb = close_box();
        theme::draw_close(canvas, {cb.x + 2, cb.y + 2, 16, 16}, close_hovered_, transform);
    }

    const Rect area{rect_.x + 1, rows_top(), rect_.w - 2, std::max(visible(), 0.0f)};
    // Rows may begin above the area or end below it, and the clip cuts them off. It must be popped
    // before the scroll bar and the outline are drawn.
    canvas.push_clip(area, transform);
    // Starts at the first row that is at least partly visible, so a long table costs no more than
    // its visible part. An offset of 2.5 rows starts at row 2, half a row above the area.
    for (std::size_t row = static_cast<std::size_t>(std::max(std::floor(scroll_ / ROW), 0.0f));
         row < rows_.size(); ++row) {
        const float y = rows_top() + static_cast<float>(row) * ROW - scroll_;
        if (y >= area.y + area.h) break;
        const RowState& st = states_[row];
        // A status outranks dimming, so a dimmed row that has one is still drawn in the emphasis
        // colour.
        const Colour colour = st.status ? t.emphasis : st.dimmed ? t.text_faint : t.text;
        for (std::size_t c = 0; c < columns_.size() && c < rows_[row].cells.size(); ++c) {
            const Cell& cell = rows_[row].cells[c];
            const Rect r = cell_rect(row, c);
            const Rect shown = intersect(r, area);
            // The highlight goes under the content. Labels and status cells don't react to a press
            // and so get none.
            if (hover_ == Hit{row, c} && !std::holds_alternative<cell::Label>(cell) &&
                !std::holds_alternative<cell::Status>(cell))
                fill_rect(canvas, shown, t.hover, transform);
            draw_cell(canvas, transform, cell, r, row, colour);
        }
    }
    canvas.pop_clip();
    if (const auto bar = list::ScrollBar::over(rect_, rows_top(), visible(), content(), scroll_))
        bar->draw(canvas, transform);
    dialog::outline_in(canvas, rect_, t.outline, transform, px);
}

// Mirrors the order of tests in input() and the kinds handled by press(). A new kind of cell that
// can be pressed needs its cursor considered here.
CursorKind Table::cursor(float x, float y) const {
    if (closable_ && close_box().contains(x, y)) return CursorKind::PointingHand;
    const auto h = hit(x, y);
    const Cell* c = h ? cell_at(*h) : nullptr;
    if (!c) return CursorKind::Arrow;
    if (std::holds_alternative<cell::Label>(*c) || std::holds_alternative<cell::Status>(*c))
        return CursorKind::Arrow;
    if (std::holds_alternative<cell::Amount>(*c)) return CursorKind::ResizeLeftRight;
    return CursorKind::PointingHand;
}

// Acts on the cell by its kind: a toggle flips at once, a choice opens a menu, an amount starts a
// drag and a button runs its action. Other kinds, and places without a cell, do nothing.
Reply Table::press(const Hit& h, EditorState& state) {
    const Cell* c = cell_at(h);
    if (!c) return Reply::nothing();
    const Rect r = cell_rect(h.row, h.column);
    const Row& row = rows_[h.row];
    if (const auto* toggle = std::get_if<cell::Toggle>(c)) {
        // Reads the model instead of the cache, which may be older than the last edit.
        const float n = state.model().edit(EditOrigin::editor).get_normalized(toggle->param);
        state.set_normalized(toggle->param, n >= 0.5f ? 0.0f : 1.0f);
        return Reply::redraw();
    }
    if (is_choice(*c)) {
        const std::uint32_t p = *param_of(*c);
        std::vector<std::uint8_t> tags;
        // One tag for each label, in label order, with 1 for a choice that is ruled out at the
        // moment. Without a rule the tags stay empty.
        if (row.ruled_out && p < params_.size())
            for (std::size_t i = 0; i < params_[p].labels().size(); ++i)
                tags.push_back(row.ruled_out(state, p, i) ? 1 : 0);
        const IconPainter* painter = nullptr;
        if (const auto* icon = std::get_if<cell::IconChoice>(c)) painter = &icon->painter;
        ChooseAction choose;
        if (const auto* with = std::get_if<cell::ChoiceWith>(c)) choose = with->choose;
        return Reply::open(menu(state, p, r, painter, std::move(tags), std::move(choose)));
    }
    if (const auto* amount = std::get_if<cell::Amount>(c)) {
        const std::uint32_t p = amount->param;
        if (p >= params_.size()) return Reply::nothing();
        state.begin(p);
        // The start position is a placeholder, since a hit carries no coordinates; input() fills
        // it in right after. The drag keeps the address of the state, which must therefore outlive
        // it.
        drag_ = Drag{p, state.model().edit(EditOrigin::editor).get_normalized(p), 0, &state};
        return Reply::redraw();
    }
    if (const auto* button = std::get_if<cell::Button>(c)) {
        if (button->action) button->action(state);
        return Reply::redraw();
    }
    return Reply::nothing();
}

Reply Table::input(const RawKind& event, EditorState& state) {
    if (const auto* p = std::get_if<raw::Press>(&event)) {
        if (closable_ && close_box().contains(p->x, p->y)) return Reply::close();
        const auto h = hit(p->x, p->y);
        if (!h) return Reply::nothing();
        Reply r = press(*h, state);
        if (drag_) drag_->start_x = p->x;
        return r;
    }
    if (const auto* m = std::get_if<raw::Move>(&event)) {
        if (drag_) {
            const float gain = m->modifiers.shift ? 0.1f : 1.0f;
            // Computed from the values at the press, so rounding doesn't add up over many moves.
            // 300 units cover the full range: from 0.5, a move of 60 to the right gives 0.7, or
            // 0.52 with shift.
            const float v = std::clamp(drag_->start_value + (m->x - drag_->start_x) / 300 * gain, 0.0f, 1.0f);
            state.model().edit(EditOrigin::editor).set_normalized(drag_->param, v);
            state.flush_engine();
            // No repaint is asked for here; the next update() finds the new value and reports the
            // rows that show it.
            return Reply::nothing();
        }
        std::vector<Rect> rects;
        const bool close_now = closable_ && close_box().contains(m->x, m->y);
        if (close_now != close_hovered_) rects.push_back(close_box());
        close_hovered_ = close_now;
        const auto now = hit(m->x, m->y);
        // Both the cell that was left and the one now entered need repainting, and the old one has
        // to be noted before hover_ is overwritten.
        if (now != hover_) {
            if (hover_)
                rects.push_back(intersect(cell_rect(hover_->row, hover_->column), row_rect(hover_->row)));
            if (now) rects.push_back(intersect(cell_rect(now->row, now->column), row_rect(now->row)));
            hover_ = now;
        }
        return rects.empty() ? Reply::nothing() : Reply::damage(std::move(rects));
    }
    if (std::holds_alternative<raw::Release>(event) || std::holds_alternative<raw::FocusLost>(event)) {
        if (!drag_) return Reply::nothing();
        end_drag();
        return Reply::redraw();
    }
    if (const auto* w = std::get_if<raw::Wheel>(&event)) {
        const auto h = hit(w->x, w->y);
        const Cell* c = h ? cell_at(*h) : nullptr;
        if (c && std::holds_alternative<cell::Amount>(*c)) {
            const std::uint32_t p = std::get<cell::Amount>(*c).param;
            // A zero has to be refused as well, or the sign test below would take it for a step
            // down.
            if (!std::isfinite(w->dy) || w->dy == 0 || p >= params_.size()) return Reply::nothing();
            const float step = (w->modifiers.shift ? 0.001f : 0.01f) * (w->dy > 0 ? 1.0f : -1.0f);
            const float n = state.model().edit(EditOrigin::editor).get_normalized(p);
            state.set_normalized(p, std::clamp(n + step, 0.0f, 1.0f));
            return Reply::redraw();
        }
        const float before = scroll_;
        if (!std::isfinite(w->dy)) return Reply::nothing();
        // The inner max keeps the upper limit from falling below 0 when all rows fit, as clamp is
        // undefined for reversed limits. A NaN would pass through clamp and stay in the offset,
        // hence the check before.
        scroll_ = std::clamp(scroll_ - w->dy * ROW, 0.0f, std::max(content() - visible(), 0.0f));
        return scroll_ != before ? Reply::redraw() : Reply::nothing();
    }
    return Reply::nothing();
}

} // namespace warpline::table
