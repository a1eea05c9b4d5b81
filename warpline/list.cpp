/*
 * Draws a scrolling column of text rows and turns raw presses, moves, wheel steps and keys into
 * `Reply` values. Drawing, hit testing and hover damage share one geometry: `scroll_` is the
 * distance in units from the first row's top to the visible top, and `set_scroll` keeps it between
 * 0 and the overflow. The scroll bar is not stored but laid out again from that state whenever it
 * is needed. Choosing takes a press and a release on the same row, or Enter on the current one,
 * and the callback's reply is passed on unchanged.
 */
#include "warpline/list.h"

#include "warpline/dialog.h"
#include "warpline/theme.h"
#include "warpline_core/widget.h"
#include "warpline_text/text.h"

#include <cmath>

namespace warpline::list {
namespace {

namespace raw = warpline_core::raw;
using warpline_core::Key;

// Negative sizes become zero, so a row scrolled wholly out of view gives an empty rectangle rather
// than an inverted one.
Rect band(float x, float y, float w, float h) {
    return {x, y, std::max(w, 0.0f), std::max(h, 0.0f)};
}

using warpline_core::fill_rect;

} // namespace

std::optional<ScrollBar> ScrollBar::over(const Rect& rect, float top, float visible, float content,
                                         float scroll) {
    const float overflow = content - visible;
    // Written as a negation so that a NaN overflow also means no bar. Past this point the
    // divisions by `content` and `overflow` have positive divisors for ordinary sizes.
    if (!(overflow > 0)) return std::nullopt;
    ScrollBar b;
    b.x = rect.x + rect.w - 8;
    b.track_top = top + 2;
    b.track_len = std::max(visible - 4, 0.0f);
    // The thumb takes the share of the track that is in view: 94 visible of 360 gives 94 * 90 /
    // 360 = 23.5. The 16-unit minimum shrinks with a short track, because `std::clamp` needs its
    // lower bound not to exceed the upper one.
    b.thumb_len = std::clamp(visible * (visible - 4) / content, std::min(16.0f, b.track_len), b.track_len);
    // Scroll 0 puts the thumb at the track's start and a scroll equal to the overflow puts it at
    // the end. The position is rounded to a whole unit.
    b.thumb_top = std::nearbyint(top + 2 + (visible - 4 - b.thumb_len) * scroll / overflow);
    return b;
}

void ScrollBar::draw(Canvas& canvas, const Transform& transform) const {
    const theme::Theme& t = theme::current();
    fill_rect(canvas, track(), t.scroll_track, transform);
    fill_rect(canvas, thumb(), t.scroll_thumb, transform);
}

List::List(const Rect& rect, std::vector<std::string> items, OnChoose on_choose)
    : rect_(rect), items_(std::move(items)), on_choose_(std::move(on_choose)) {}

std::optional<ScrollBar> List::bar() const {
    return ScrollBar::over(rect_, top(), visible(), static_cast<float>(items_.size()) * ROW, scroll_);
}

void List::centre_on(std::size_t row) {
    if (row >= items_.size()) return;
    current_ = row;
    // Row 10 in a 94-high view asks for 180 - 38 = 142. Near either end `set_scroll` clamps the
    // result, so the row is then off centre.
    set_scroll(static_cast<float>(row) * ROW - (visible() - ROW) / 2);
}

Rect List::row_rect(std::size_t row) const {
    const float y = top() + static_cast<float>(row) * ROW - scroll_;
    const float y0 = std::max(y, top()), y1 = std::min(y + ROW, top() + visible());
    const auto b = bar();
    // With a bar the row stops where the bar's press column starts, so highlight and clickable
    // width agree. A box at x 10, 120 wide, gives rows of 110 with a bar and 118 without.
    const float w = b ? b->x - 1 - (rect_.x + 1) : rect_.w - 2;
    return band(rect_.x + 1, y0, w, y1 - y0);
}

std::optional<std::size_t> List::row_at(float x, float y) const {
    if (!rect_.contains(x, y) || y < top() || y >= top() + visible()) return std::nullopt;
    if (const auto b = bar(); b && b->in_column(x)) return std::nullopt;
    // The range is tested while the value is still a float, since converting a negative float to
    // an unsigned type is undefined. The upper test rejects the blank space under a short list.
    const float r = std::floor((y - top() + scroll_) / ROW);
    if (r < 0 || r >= static_cast<float>(items_.size())) return std::nullopt;
    return static_cast<std::size_t>(r);
}

void List::draw(Canvas& canvas, const Transform& transform) {
    const theme::Theme& t = theme::current();
    const float k = dialog::scale_of(transform);
    dialog::fill_rounded(canvas, rect_, t.background, transform);
    const auto& face = warpline_text::shared_face();
    const auto m = face.line_metrics(11);
    const float bottom = top() + visible();
    // Starts at the first row that is at least partly in view: scroll 20 gives row 1, drawn 2
    // units above the top.
    for (std::size_t row = static_cast<std::size_t>(std::max(std::floor(scroll_ / ROW), 0.0f));
         row < items_.size(); ++row) {
        const float y = top() + static_cast<float>(row) * ROW - scroll_;
        if (y >= bottom) break;
        const Rect r = row_rect(row);
        if (current_ == row)
            fill_rect(canvas, r, t.selection, transform);
        else if (hovered_ == row)
            fill_rect(canvas, r, t.hover, transform);
        float text_x = rect_.x + 8;
        if (icon_) {
            // With an icon painter set, tags 0 to 7 pick the icon colour from this table and
            // higher tags use the plain text colour. The row's text only distinguishes zero from
            // non-zero.
            const std::uint8_t tg = tag(row);
            const warpline_core::Colour colours[] = {t.text,         t.text_faint,  t.text_muted,
                                                     t.hover,        t.selection,   t.emphasis,
                                                     t.scroll_track, t.scroll_thumb};
            const Rect icon{rect_.x + 8, y + 3, 18, 12};
            // The painter gets no clip rectangle, so an icon that would cross the top or bottom
            // edge is left out. The text keeps its indent all the same and stays aligned with the
            // other rows.
            if (icon.y >= top() && icon.y + icon.h <= bottom)
                icon_(canvas, icon, row, tg < 8 ? colours[tg] : t.text, transform);
            text_x = rect_.x + 32;
        }
        const float baseline = y + (ROW + m.ascent - std::abs(m.descent)) / 2;
        canvas.draw_text(items_[row], {&face, tag(row) == 0 ? t.text : t.text_faint, 11}, transform, text_x,
                         baseline, r);
    }
    if (const auto b = bar()) b->draw(canvas, transform);
    dialog::outline_in(canvas, rect_, t.outline, transform, 1 / k);
}

CursorKind List::cursor(float x, float y) const {
    return row_at(x, y) ? CursorKind::PointingHand : CursorKind::Arrow;
}

Reply List::input(const RawKind& event, EditorState& state) {
    if (const auto* p = std::get_if<raw::Press>(&event)) {
        // The bar is tested before the rows, so a press on it never changes the current row.
        if (const auto b = bar(); b && rect_.contains(p->x, p->y) && b->in_column(p->x)) {
            const Rect thumb = b->thumb();
            if (p->y >= thumb.y && p->y < thumb.y + thumb.h) {
                bar_drag_ = BarDrag{p->y, scroll_};
            } else {
                // Paging keeps one row of the old view visible.
                const float page = visible() - ROW;
                set_scroll(p->y < thumb.y ? scroll_ - page : scroll_ + page);
            }
            return Reply::redraw();
        }
        if (const auto row = row_at(p->x, p->y)) {
            current_ = pressed_ = row;
            return Reply::redraw();
        }
        pressed_.reset();
        return Reply::nothing();
    }
    if (const auto* r = std::get_if<raw::Release>(&event)) {
        // Ending a drag returns before the row logic, so letting go of the thumb over a row
        // chooses nothing.
        if (bar_drag_) {
            bar_drag_.reset();
            return Reply::redraw();
        }
        // The pressed row is forgotten before the callback runs and whether or not the release
        // matches it.
        const auto pressed = std::exchange(pressed_, std::nullopt);
        if (pressed && row_at(r->x, r->y) == pressed && on_choose_) return on_choose_(*pressed, state);
        return Reply::nothing();
    }
    if (const auto* m = std::get_if<raw::Move>(&event)) {
        if (bar_drag_) {
            const auto b = bar();
            if (!b) {
                bar_drag_.reset();
                return Reply::nothing();
            }
            // The distance the thumb can travel. It is zero when the thumb fills a very short
            // track, for example with 20 visible units, so a small floor avoids dividing by zero.
            const float divisor = std::max(visible() - 4 - b->thumb_len, 0.0078125f);
            // Measured from where the drag began, so clamping at an end loses no pointer distance.
            // With overflow 266 and travel 66.5, each unit of pointer movement scrolls 4.
            set_scroll(bar_drag_->start_scroll + (m->y - bar_drag_->start_y) * overflow() / divisor);
            return Reply::redraw();
        }
        const auto now = row_at(m->x, m->y);
        if (now == hovered_) return Reply::nothing();
        std::vector<Rect> rects;
        if (hovered_) rects.push_back(row_rect(*hovered_));
        if (now) rects.push_back(row_rect(*now));
        hovered_ = now;
        return Reply::damage(std::move(rects));
    }
    if (const auto* w = std::get_if<raw::Wheel>(&event)) {
        const float before = scroll_;
        set_scroll(scroll_ - w->dy * ROW);
        // Compared after clamping, so a wheel step against an end needs no repaint.
        return scroll_ != before ? Reply::redraw() : Reply::nothing();
    }
    if (const auto* k = std::get_if<raw::KeyInput>(&event); k && k->pressed) return key(*k, state);
    return Reply::nothing();
}

Reply List::key(const raw::KeyInput& k, EditorState& state) {
    if (items_.empty()) return Reply::nothing();
    const std::size_t last = items_.size() - 1;
    // Whole rows in view, 5 for 94 units, and at least 1 so that paging moves even in a tiny list.
    const std::size_t page = static_cast<std::size_t>(std::max(std::floor(visible() / ROW), 1.0f));
    std::size_t next = 0;
    if (k.key == Key::ENTER) {
        if (!current_ || !on_choose_) return Reply::nothing();
        return on_choose_(*current_, state);
    } else if (k.key == Key::ARROW_UP) {
        next = current_ ? (*current_ > 0 ? *current_ - 1 : 0) : 0;
    } else if (k.key == Key::ARROW_DOWN) {
        next = current_ ? std::min(*current_ + 1, last) : 0;
    } else if (k.key == Key::HOME) {
        next = 0;
    } else if (k.key == Key::END) {
        next = last;
    } else if (k.key == Key::PAGE_UP) {
        next = current_ ? (*current_ > page ? *current_ - page : 0) : 0;
    } else if (k.key == Key::PAGE_DOWN) {
        next = current_ ? std::min(*current_ + page, last) : 0;
    } else {
        return Reply::nothing();
    }
    current_ = next;
    const float y = static_cast<float>(next) * ROW;
    // Scrolls just far enough: a row above the view goes to its top, one below to its bottom. From
    // scroll 0 in a 94-high view, row 5 ends at 108 and moves the scroll to 14.
    if (y < scroll_)
        set_scroll(y);
    else if (y + ROW > scroll_ + visible())
        set_scroll(y + ROW - visible());
    return Reply::redraw();
}

} // namespace warpline::list
