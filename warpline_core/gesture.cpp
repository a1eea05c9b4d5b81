/*
 * Turns raw input into per-control events with a state machine that is Idle, Holding, Pressed or
 * Dragging. handle dispatches the raw event; press leaves Idle, move turns Pressed into Dragging,
 * and release or cancel returns to Idle. Hover, focus and the tooltip timer live beside that
 * state, and pointer moves do not change the hover while a button is held. The times given to
 * handle and tick must come from one clock in milliseconds, since tick subtracts one from the
 * other.
 */
#include "warpline_core/gesture.h"

#include "warpline_core/overloaded.h"

#include <algorithm>
#include <cmath>

namespace warpline_core {
namespace {

// Tries the slot the id's index points to, then scans the list, so ids that do not follow their
// positions are still found. Returns null for an unknown id.
const Control* find(const Layout& layout, ControlId id) {
    if (id.index() < layout.controls.size() && layout.controls[id.index()].id == id)
        return &layout.controls[id.index()];
    for (const Control& c : layout.controls)
        if (c.id == id) return &c;
    return nullptr;
}

} // namespace

std::optional<ControlId> GestureRecognizer::hit(const Layout& layout, float x, float y) const {
    return layout.hit_test_shown(shown_pages_, x, y);
}

std::optional<ControlId> GestureRecognizer::pressed() const {
    return std::visit(Overloaded{
                          [](const Idle&) -> std::optional<ControlId> { return std::nullopt; },
                          [](const Holding& h) -> std::optional<ControlId> { return h.control; },
                          [](const Pressed& p) -> std::optional<ControlId> { return p.control; },
                          [](const Dragging& d) -> std::optional<ControlId> { return d.control; },
                      },
                      state_);
}

void GestureRecognizer::set_hover(std::optional<ControlId> control, ControlEvents& out, double now) {
    // Without a change nothing is emitted and the tooltip timer keeps its state. On a change the
    // old control gets HoverLeft before the new one gets HoverEntered.
    if (control == hovered_) return;
    if (hovered_) out.emplace_back(*hovered_, ctl::HoverLeft{});
    if (control) out.emplace_back(*control, ctl::HoverEntered{});
    hovered_ = control;
    timer_armed_ = control.has_value();
    timer_start_ = now;
}

void GestureRecognizer::set_shown_pages(const Layout& layout, std::span<const std::uint16_t> pages) {
    shown_pages_.assign(pages.begin(), pages.end());
    // An id the layout does not know counts as not hidden, so it keeps its hover or focus.
    const auto hidden = [&](std::optional<ControlId> id) {
        if (!id) return false;
        const Control* c = find(layout, *id);
        return c && !is_shown(*c, shown_pages_);
    };
    if (hidden(hovered_)) {
        hovered_.reset();
        timer_armed_ = false;
    }
    if (hidden(focused_)) focused_.reset();
}

void GestureRecognizer::tick(ControlEvents& out, double now) {
    if (!timer_armed_ || !hovered_ || !std::holds_alternative<Idle>(state_)) return;
    if (now - timer_start_ >= TOOLTIP_DELAY_MS) {
        out.emplace_back(*hovered_, ctl::TooltipDue{});
        // Disarming makes the tooltip fire once per rest; a move over a control or a hover change
        // arms it again.
        timer_armed_ = false;
    }
}

void GestureRecognizer::cancel(ControlEvents& out) {
    // Only a drag has an end to report, and it names no control under the pointer. A button still
    // held is forgotten, so its later release finds Idle and is ignored.
    if (const auto* d = std::get_if<Dragging>(&state_)) out.emplace_back(d->control, ctl::DragEnded{});
    state_ = Idle{};
}

void GestureRecognizer::press(const Layout& layout, const raw::Press& p, double time, ControlEvents& out) {
    if (!std::holds_alternative<Idle>(state_)) return;
    timer_armed_ = false;
    const auto c = hit(layout, p.x, p.y);
    focused_ = c;
    if (!c) {
        // A press on nothing still occupies the state, so a second button is ignored until this
        // one is released.
        state_ = Holding{p.button, p.raw_button, std::nullopt};
        return;
    }
    out.emplace_back(*c, ctl::Pressed{p.modifiers, p.x, p.y, p.button, p.raw_button});
    if (p.button == MouseButton::Left)
        state_ = Pressed{*c, p.x, p.y, time};
    else
        state_ = Holding{p.button, p.raw_button, c};
}

void GestureRecognizer::release(const Layout& layout, const raw::Release& r, double time,
                                ControlEvents& out) {
    const ctl::Released released{r.modifiers, r.x, r.y, r.button, r.raw_button};
    if (std::holds_alternative<Idle>(state_)) return;
    if (const auto* h = std::get_if<Holding>(&state_)) {
        // Several physical buttons share Other, so raw_button tells them apart.
        if (r.button != h->button || (r.button == MouseButton::Other && r.raw_button != h->raw_button))
            return;
        if (h->control) out.emplace_back(*h->control, released);
    } else if (const auto* p = std::get_if<Pressed>(&state_)) {
        if (r.button != MouseButton::Left) return;
        out.emplace_back(p->control, released);
        std::uint8_t count = 1;
        // The window runs from release to release and includes its end: releases at 50 and 450
        // give count 2. The sum is an int, so 255 becomes 256 and is capped instead of wrapping to
        // 0.
        if (last_click_ && last_click_->control == p->control && time - last_click_->time <= DOUBLE_CLICK_MS)
            count = static_cast<std::uint8_t>(std::min(last_click_->count + 1, 255));
        out.emplace_back(p->control, ctl::Clicked{r.modifiers, count});
        last_click_ = LastClick{time, p->control, count};
    } else if (const auto* d = std::get_if<Dragging>(&state_)) {
        if (r.button != MouseButton::Left) return;
        out.emplace_back(d->control, released);
        out.emplace_back(d->control, ctl::DragEnded{hit(layout, r.x, r.y)});
        // A drag breaks a click series, so the next click counts as 1.
        last_click_.reset();
    }
    // h, p and d point into state_, so it is replaced only after their last use.
    state_ = Idle{};
    // Catches up with where the pointer went during the gesture. If it is still over the hovered
    // control nothing happens, and the tooltip stays disarmed until the next move.
    set_hover(hit(layout, r.x, r.y), out, time);
}

void GestureRecognizer::move(const Layout& layout, const raw::Move& m, double time, ControlEvents& out) {
    std::visit(Overloaded{
                   [&](const Idle&) {
                       const auto c = hit(layout, m.x, m.y);
                       set_hover(c, out, time);
                       if (!c) return;
                       out.emplace_back(*c, ctl::Hovering{m.x, m.y});
                       timer_armed_ = true;
                       timer_start_ = time;
                   },
                   [&](const Pressed& p) {
                       // The distance must exceed the threshold, so a shift of exactly 3 can still
                       // end as a click. The negated test also returns for a NaN distance.
                       if (!(std::hypot(m.x - p.x, m.y - p.y) > DRAG_THRESHOLD)) return;
                       const ControlId c = p.control;
                       // The first step covers the whole way from the press; later steps are
                       // measured from the previous move. A press at 5,5 with moves to 9,5 and
                       // 10,3 gives steps 4,0 and 1,-2.
                       out.emplace_back(c, ctl::DragStarted{m.modifiers, p.x, p.y});
                       out.emplace_back(c, ctl::Dragged{m.modifiers, m.x - p.x, m.y - p.y, m.x, m.y});
                       // This replaces the Pressed that p refers to, so p must not be read
                       // afterwards.
                       state_ = Dragging{c, m.x, m.y};
                   },
                   [&](Dragging& d) {
                       out.emplace_back(d.control, ctl::Dragged{m.modifiers, m.x - d.x, m.y - d.y, m.x, m.y});
                       d.x = m.x;
                       d.y = m.y;
                   },
                   [](const Holding&) {},
               },
               state_);
}

void GestureRecognizer::handle(const Layout& layout, const RawKind& event, double time, ControlEvents& out) {
    std::visit(Overloaded{
                   [&](const raw::Press& p) { press(layout, p, time, out); },
                   [&](const raw::Release& r) { release(layout, r, time, out); },
                   [&](const raw::Move& m) { move(layout, m, time, out); },
                   [&](const raw::Leave&) {
                       if (!std::holds_alternative<Idle>(state_) || !hovered_) return;
                       out.emplace_back(*hovered_, ctl::HoverLeft{});
                       hovered_.reset();
                       timer_armed_ = false;
                   },
                   [&](const raw::Wheel& w) {
                       if (const auto c = hit(layout, w.x, w.y))
                           out.emplace_back(*c, ctl::Wheel{w.modifiers, w.dx, w.dy});
                   },
                   [&](const raw::KeyInput& k) {
                       if (focused_ && !k.key.is_none())
                           out.emplace_back(*focused_, ctl::KeyPressed{k.key, k.modifiers, k.pressed});
                   },
                   [&](const raw::FocusLost&) {
                       focused_.reset();
                       cancel(out);
                   },
                   [&](const raw::DropFiles& d) {
                       if (const auto c = hit(layout, d.x, d.y))
                           out.emplace_back(*c, ctl::DroppedFiles{d.paths});
                   },
                   [&](const raw::DropText& d) {
                       if (const auto c = hit(layout, d.x, d.y))
                           out.emplace_back(*c, ctl::DroppedText{d.text});
                   },
               },
               event);
}

} // namespace warpline_core
