/*
 * Turns control events into parameter edits or posted requests, and model values into what a
 * control displays. A binding's attach comes first: it refuses a control or parameter that does
 * not fit, returning the reason as text, and stores what the handlers need later, such as step
 * counts, geometry or the control's id. Drags run as begin, a series of sets, then end, with the
 * running travel kept in the binding between events. Faders and selectors share that handling
 * through a slot, and the synced knob passes events to an inner plain knob while sync is off.
 */
#include "warpline_model/binding.h"

#include "warpline_core/overloaded.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <type_traits>
#include <variant>

namespace warpline_model {

namespace ctl = warpline_core::ctl;
using warpline_core::KindTag;

// Written as !(v > 0) so that NaN gives 0 along with zero and negative values.
std::uint32_t nearest_index(float v) {
    if (!(v > 0)) return 0;
    const float r = round_half_away(v);
    // The literal rounds to 2^32 as a float, so a value that reaches it would not fit and the cast
    // would be undefined; the largest float below it still fits.
    return r >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<std::uint32_t>(r);
}

namespace {

using warpline_core::Overloaded;
float sign(float v) {
    return v > 0 ? 1.0f : (v < 0 ? -1.0f : 0.0f);
}
float clamp01(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}

std::string kind_name(const Control& control) {
    return std::string(control.kind.name());
}

// Rule 1: every index the binding lists lies in the table.
AttachError check_indices(const Binding& binding, std::span<const ParamSpec> specs) {
    for (const auto index : binding.params())
        if (index >= specs.size())
            return "is bound to param " + std::to_string(index) + " but the param table has only " +
                   std::to_string(specs.size()) + " entries";
    return std::nullopt;
}

// The text starts at the verb and does not say which control it is about. Pass drives in the
// singular, because an "s" is added to it.
AttachError wrong_kind(const Control& control, std::string_view binding, std::string_view drives) {
    const std::string kind = kind_name(control);
    return "is a " + kind + " but is bound with " + std::string(binding) + ", which drives " +
           std::string(drives) + "s. Use the " + kind + "'s own binding";
}

// Gives 0 when there is no skin, so callers test for a skin first; otherwise a control without one
// would be refused for its frame count.
std::size_t skin_frames(const Control& control) {
    return control.skin ? control.skin->frames.size() : 0;
}

// Knobs and faders: continuous or stepped parameters; a stepped one gives its label count as steps.
AttachError continuous_or_stepped(std::string_view binding, const ParamSpec& spec, std::uint16_t& steps) {
    if (spec.kind().tag == ParamKind::Tag::toggle) {
        const std::string b(binding);
        return "uses " + b + " on param \"" + std::string(spec.name()) +
               "\", which is discrete (a toggle). " + b +
               " needs a continuous param; use a selector, toggle or radio control for discrete ones";
    }
    // Zero marks a continuous parameter, which the wheel moves by travel. The cap matters because
    // a bare cast would wrap 65536 labels to 0 and make them look continuous.
    steps = spec.kind().tag == ParamKind::Tag::stepped
                ? static_cast<std::uint16_t>(std::min<std::size_t>(spec.labels().size(), 65535))
                : 0;
    return std::nullopt;
}

// A one-shot change to the travel: begin, set, end, so it is one undo step.
void set_travel_once(Edit& edit, std::uint32_t p, float travel) {
    edit.begin(p);
    edit.set_normalized(p, travel);
    edit.end(p);
}

// A parameter with fewer than two steps moves by travel: dy 2 with step 0.05 adds 0.1, scaled by
// fine while Shift is held. A stepped one moves by one whole value per event, whatever the size of
// dy, and Shift makes no difference.
void wheel_edit(Edit& edit, std::uint32_t p, std::uint16_t steps, const ctl::Wheel& w, float fine,
                float step) {
    // Leaving before begin keeps a purely horizontal scroll from opening an empty gesture.
    if (w.dy == 0) return;
    const float f = w.modifiers.shift ? fine : 1.0f;
    edit.begin(p);
    if (steps < 2)
        edit.set_normalized(p, edit.get_normalized(p) + f * w.dy * step);
    else
        edit.set(p, edit.value(p) + sign(w.dy));
    edit.end(p);
}

// The second and later clicks of a series count, and so does a single click with the command
// modifier.
bool reset_click(const ctl::Clicked& c) {
    return c.count > 1 || c.modifiers.command;
}

// Takes a snapshot of the control's rectangle, so a control that moves or resizes needs attaching
// again. The press handlers do nothing until geometry_known is set, which is why attach calls this
// last, once its checks have passed.
AttachError attach_slot(SlotState& slot, const Control& control) {
    slot.geometry = FaderGeometry::of(control.rect);
    slot.geometry_known = true;
    return std::nullopt;
}

// Faders and selectors share their press, drag and drag-end handling; `fine` is 1 for selectors.
struct SlotGestures {
    // This object is built anew for each event, so whatever must last from press to release lives
    // in the slot it refers to.
    SlotState& s;
    std::uint32_t p;
    float fine;

    void drag_start(Edit& edit) {
        // The press that led to this drag may have armed a jump; dropping it keeps a later click
        // event from throwing the value back to the pressed spot.
        s.jump_pending = false;
        edit.begin(p);
        s.start = edit.get_normalized(p);
        s.dragging = true;
    }
    void drag(Edit& edit, const ctl::Dragged& d) {
        // Without a started drag there is no open gesture, and a set here would fall outside begin
        // and end.
        if (!s.dragging) return;
        const float f = d.modifiers.shift ? fine : 1.0f;
        // The cap can move only the track height less its own height. The floor of one pixel keeps
        // a track no taller than its cap from dividing by zero or reversing the direction.
        const float divisor = std::max(s.geometry.track.h - s.geometry.cap_height, 1.0f);
        // Screen y grows downwards, so moving up raises the value: with a track of 120 and a cap
        // of 20, dy of -10 adds 0.1. The travel is accumulated in the slot and not read back from
        // the parameter, so small moves add up even when the parameter snaps to steps.
        s.start = clamp01(s.start - d.dy / divisor * f);
        edit.set_normalized(p, s.start);
    }
    void drag_end(Edit& edit) {
        if (!s.dragging) return;
        s.dragging = false;
        edit.end(p);
    }
    // Carries out the jump armed by a press, at most once, and does nothing if the press hit the
    // cap or a drag began since.
    void jump(Edit& edit) {
        if (s.jump_pending) set_travel_once(edit, p, s.jump_value);
        s.jump_pending = false;
    }
};

std::string number_text(float v) {
    char buf[32];
    // %g keeps six significant digits and drops trailing zeros, so 12 prints as "12" and 0.5 as
    // "0.5"; its longest output fits the buffer easily.
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
    return buf;
}

} // namespace

// ---- Unbound

AttachError Unbound::attach(const Control& control, std::span<const ParamSpec>) {
    const auto t = control.kind.tag;
    if (t == KindTag::Scope || t == KindTag::Meter || t == KindTag::Canvas) return std::nullopt;
    const std::string kind = kind_name(control);
    return "is a " + kind +
           " but is bound with Unbound, which binds only display controls (scope, meter, canvas). Use the " +
           kind + "'s own binding";
}

// ---- ParamKnob

void ParamKnob::on_event(const ControlEvent& event, Edit& edit) {
    // The generic lambda at the end takes the event types not named before it, so a new type still
    // compiles and is ignored here.
    std::visit(Overloaded{
                   [&](const ctl::Clicked& c) {
                       if (reset_click(c)) edit.reset(param);
                   },
                   [&](const ctl::DragStarted&) {
                       edit.begin(param);
                       start = edit.get_normalized(param);
                       dragging = true;
                   },
                   [&](const ctl::Dragged& d) {
                       if (!dragging) return;
                       const float f = d.modifiers.shift ? fine_factor : 1.0f;
                       // Moving drag_range pixels covers the whole travel, so a quarter of that
                       // upwards adds 0.25. Clamping the running travel itself means that after
                       // overshooting an end, the knob answers as soon as the pointer turns back.
                       start = clamp01(start - d.dy / drag_range * f);
                       edit.set_normalized(param, start);
                   },
                   [&](const ctl::DragEnded&) {
                       if (!dragging) return;
                       dragging = false;
                       edit.end(param);
                   },
                   [&](const ctl::Wheel& w) { wheel_edit(edit, param, steps, w, fine_factor, wheel_step); },
                   [](const auto&) {},
               },
               event);
}

BindingDisplay ParamKnob::display(const Model& model) const {
    // An index outside the table yields an empty display instead of a read past its end.
    if (param >= model.size()) return {};
    const ParamSpec& spec = model.table()[param];
    const bool stepped = spec.kind().tag == ParamKind::Tag::stepped;
    // The second value is 0.5 only for a bipolar parameter with no steps, and 0 otherwise.
    return {spec.normalize(model.value(param)), spec.is_bipolar() && steps == 0 ? 0.5f : 0.0f,
            stepped ? static_cast<std::uint16_t>(std::min<std::size_t>(spec.labels().size(), 65535))
                    : std::uint16_t{0}};
}

AttachError ParamKnob::attach(const Control& control, std::span<const ParamSpec> specs) {
    // This has to come first, because specs[param] is read below without another check.
    if (auto e = check_indices(*this, specs)) return e;
    if (control.kind.tag != KindTag::Knob) return wrong_kind(control, "ParamKnob", "knob");
    return continuous_or_stepped("ParamKnob", specs[param], steps);
}

// ---- ParamFader

void ParamFader::on_event(const ControlEvent& event, Edit& edit) {
    // A press only decides whether a jump is armed; the click that follows carries it out, and a
    // drag cancels it. The value therefore does not move on the press itself.
    SlotGestures g{slot, param, fine_factor};
    std::visit(Overloaded{
                   [&](const ctl::Pressed& p) {
                       if (p.button != warpline_core::MouseButton::Left || !slot.geometry_known) return;
                       const auto cap = slot.geometry.cap(edit.get_normalized(param));
                       // A press on the cap must not shift the value, since the pointer is seldom
                       // at its exact centre. Elsewhere the travel under the pointer is remembered
                       // for the click.
                       if (cap.contains(p.x, p.y)) {
                           slot.jump_pending = false;
                       } else {
                           slot.jump_pending = true;
                           slot.jump_value = slot.geometry.value_at(p.y);
                       }
                   },
                   [&](const ctl::Clicked& c) {
                       if (reset_click(c)) {
                           // In a double click the first click may already have jumped, and the
                           // second press may have armed another jump, which must not outlive the
                           // reset.
                           slot.jump_pending = false;
                           edit.reset(param);
                           return;
                       }
                       g.jump(edit);
                   },
                   [&](const ctl::DragStarted&) { g.drag_start(edit); },
                   [&](const ctl::Dragged& d) { g.drag(edit, d); },
                   [&](const ctl::DragEnded&) { g.drag_end(edit); },
                   [&](const ctl::Wheel& w) { wheel_edit(edit, param, steps, w, fine_factor, wheel_step); },
                   [](const auto&) {},
               },
               event);
}

BindingDisplay ParamFader::display(const Model& model) const {
    if (param >= model.size()) return {};
    return {model.table()[param].normalize(model.value(param)), 0, 0};
}

AttachError ParamFader::attach(const Control& control, std::span<const ParamSpec> specs) {
    if (auto e = check_indices(*this, specs)) return e;
    if (control.kind.tag != KindTag::Fader) return wrong_kind(control, "ParamFader", "fader");
    if (auto e = continuous_or_stepped("ParamFader", specs[param], steps)) return e;
    return attach_slot(slot, control);
}

// ---- ParamSelector

void ParamSelector::on_event(const ControlEvent& event, Edit& edit) {
    SlotGestures g{slot, param, 1.0f};
    std::visit(Overloaded{
                   [&](const ctl::Pressed& p) {
                       if (p.button != warpline_core::MouseButton::Left || !slot.geometry_known) return;
                       // There is no test for the cap here: a click anywhere picks the position
                       // under the pointer.
                       slot.jump_pending = true;
                       slot.jump_value = slot.geometry.value_at(p.y);
                   },
                   [&](const ctl::Clicked& c) {
                       // Only the command modifier resets. A quick second click is an ordinary
                       // choice of position, so the click count is not looked at.
                       if (c.modifiers.command) {
                           slot.jump_pending = false;
                           edit.reset(param);
                           return;
                       }
                       g.jump(edit);
                   },
                   [&](const ctl::DragStarted&) { g.drag_start(edit); },
                   [&](const ctl::Dragged& d) { g.drag(edit, d); },
                   [&](const ctl::DragEnded&) { g.drag_end(edit); },
                   [&](const ctl::Wheel& w) {
                       // Fewer than two positions would make the division by steps - 1 below
                       // divide by zero.
                       if (w.dy == 0 || steps < 2) return;
                       // One event moves one position whatever the size of dy: with four positions
                       // a step is 1/3 of the travel, so 1/3 becomes 2/3.
                       set_travel_once(edit, param,
                                       edit.get_normalized(param) + sign(w.dy) / float(steps - 1));
                   },
                   [](const auto&) {},
               },
               event);
}

BindingDisplay ParamSelector::display(const Model& model) const {
    if (param >= model.size()) return {};
    return {model.table()[param].normalize(model.value(param)), 0, steps};
}

AttachError ParamSelector::attach(const Control& control, std::span<const ParamSpec> specs) {
    if (auto e = check_indices(*this, specs)) return e;
    const auto t = control.kind.tag;
    if (t != KindTag::Selector && t != KindTag::Toggle)
        return wrong_kind(control, "ParamSelector", "selector");
    const ParamSpec& spec = specs[param];
    if (spec.kind().tag != ParamKind::Tag::stepped)
        return "uses ParamSelector on param \"" + std::string(spec.name()) +
               "\", which is not stepped. Make it ParamSpec::stepped(..), or use a fader for a continuous "
               "param";
    const std::size_t labels = spec.labels().size();
    // Only a toggle that has a skin is held to one frame per label; selectors and toggles without
    // a skin pass.
    if (t == KindTag::Toggle && control.skin && skin_frames(control) != labels)
        return "is a toggle with skin \"" + std::string(control.skin->name) + "\" of " +
               std::to_string(skin_frames(control)) + " frames, but param \"" + std::string(spec.name()) +
               "\" has " + std::to_string(labels) +
               " positions. Give the skin one frame per position, foot first (down, middle, up)";
    steps = static_cast<std::uint16_t>(std::min<std::size_t>(labels, 65535));
    return attach_slot(slot, control);
}

// ---- ParamToggle

void ParamToggle::on_event(const ControlEvent& event, Edit& edit) {
    // The travel is rounded before it is flipped, so the result is exactly 0 or 1: 0.3 rounds to 0
    // and gives 1, while 0.5 rounds up and gives 0. The click count is ignored, so a double click
    // flips twice.
    if (std::holds_alternative<ctl::Clicked>(event))
        set_travel_once(edit, param, 1.0f - round_half_away(edit.get_normalized(param)));
}

BindingDisplay ParamToggle::display(const Model& model) const {
    if (param >= model.size()) return {};
    return {model.table()[param].normalize(model.value(param)), 0, 2};
}

AttachError ParamToggle::attach(const Control& control, std::span<const ParamSpec> specs) {
    if (auto e = check_indices(*this, specs)) return e;
    const auto t = control.kind.tag;
    if (t != KindTag::Toggle && t != KindTag::Button) {
        const std::string kind = kind_name(control);
        return "is a " + kind + " but is bound with ParamToggle, which drives toggles and buttons. Use the " +
               kind + "'s own binding";
    }
    // A skin with another number of frames would have positions that a two-way flip can't reach; a
    // control without a skin passes.
    if (control.skin && skin_frames(control) != 2) {
        const std::string frames = std::to_string(skin_frames(control));
        return "has skin \"" + std::string(control.skin->name) + "\" of " + frames + " frames, a " + frames +
               "-way switch, but is bound with ParamToggle, which flips between two. Bind it with "
               "ParamSelector to a stepped param";
    }
    const ParamSpec& spec = specs[param];
    if (spec.kind().tag != ParamKind::Tag::toggle)
        return "uses ParamToggle on param \"" + std::string(spec.name()) +
               "\", which is not a toggle. Make it ParamSpec::toggle(..)";
    return std::nullopt;
}

// ---- SyncedKnob

SyncedKnob::SyncedKnob(std::uint32_t time, std::uint32_t division, std::uint32_t sync,
                       std::span<const double> lengths)
    : knob(time), time_param(time), division_param(division), sync_param(sync),
      length_count_(lengths.size()) {
    // Lists the division indices from the shortest length to the longest, so turning the knob
    // follows length and not table order. Lengths 1, 0.5, 0.25 and 0.75 give the order 2, 1, 3, 0.
    // Equal lengths keep their table order, and the lengths themselves are not needed afterwards.
    division_order.resize(lengths.size());
    std::iota(division_order.begin(), division_order.end(), 0u);
    std::stable_sort(division_order.begin(), division_order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return lengths[a] < lengths[b]; });
}

// Maps a division's value to its place in the sorted order as travel from 0 to 1. With the order
// 2, 1, 3, 0, division 3 sits at place 2 of 0 to 3, so its travel is 2/3. Values beyond the last
// division count as the last, and fewer than two divisions give 0, which also avoids dividing by
// zero.
float SyncedKnob::position(float division_value) const {
    const std::size_t n = division_order.size();
    if (n < 2) return 0;
    const std::uint32_t d = std::min<std::uint32_t>(static_cast<std::uint32_t>(n - 1),
                                                    nearest_index(std::max(division_value, 0.0f)));
    const auto it = std::find(division_order.begin(), division_order.end(), d);
    const std::size_t i =
        it == division_order.end() ? 0 : static_cast<std::size_t>(it - division_order.begin());
    return static_cast<float>(i) / static_cast<float>(n - 1);
}

// The inverse of position: with the order 2, 1, 3, 0, travel 0.7 is 2.1 places, rounds to 2 and
// gives division 3. Travel outside 0 to 1 is clamped and NaN counts as 0, so callers may overshoot
// the ends.
std::uint32_t SyncedKnob::division_at(float travel) const {
    const std::size_t n = division_order.size();
    if (n == 0) return 0;
    const float t = std::isnan(travel) ? 0.0f : clamp01(travel);
    return division_order[std::min<std::size_t>(n - 1, nearest_index(t * static_cast<float>(n - 1)))];
}

void SyncedKnob::on_event(const ControlEvent& event, Edit& edit) {
    // A drag stays with the parameter it began on, even if sync changes halfway. Otherwise its end
    // would go to the other parameter and the first gesture would stay open.
    if (knob.dragging || (!synced(edit.model()) && !synced_dragging)) {
        knob.on_event(event, edit);
        return;
    }
    const std::size_t n = division_order.size();
    const std::uint32_t p = division_param;
    std::visit(Overloaded{
                   [&](const ctl::Clicked& c) {
                       if (reset_click(c)) edit.reset(p);
                   },
                   [&](const ctl::DragStarted&) {
                       edit.begin(p);
                       synced_start = position(edit.value(p));
                       synced_dragging = true;
                   },
                   [&](const ctl::Dragged& d) {
                       if (!synced_dragging) return;
                       const float f = d.modifiers.shift ? knob.fine_factor : 1.0f;
                       // The travel moves smoothly while the division jumps. With four divisions
                       // and a drag_range of 300, neighbours lie 100 pixels apart, and the change
                       // comes halfway, after 50.
                       synced_start = clamp01(synced_start - d.dy / knob.drag_range * f);
                       const auto target = static_cast<float>(division_at(synced_start));
                       // Most moves stay within the same division, and those write nothing.
                       if (target != edit.value(p)) edit.set(p, target);
                   },
                   [&](const ctl::DragEnded&) {
                       if (!synced_dragging) return;
                       synced_dragging = false;
                       edit.end(p);
                   },
                   [&](const ctl::Wheel& w) {
                       if (w.dy == 0 || n < 2) return;
                       edit.begin(p);
                       // Steps to the next longer or shorter division, not the next index: with
                       // the order 2, 1, 3, 0, one step up from division 1 is division 3. Past
                       // either end, division_at clamps, so the value stays at that end.
                       const float t = position(edit.value(p)) + sign(w.dy) / static_cast<float>(n - 1);
                       edit.set(p, static_cast<float>(division_at(t)));
                       edit.end(p);
                   },
                   [](const auto&) {},
               },
               event);
}

BindingDisplay SyncedKnob::display(const Model& model) const {
    if (!synced(model)) return knob.display(model);
    return {position(model.value(division_param)), 0, 0};
}

std::optional<std::string> SyncedKnob::describe(const Model& model) const {
    // With sync off there is no text of its own to give, and the index is checked before the table
    // is read.
    if (!synced(model) || division_param >= model.size()) return std::nullopt;
    const ParamSpec& spec = model.table()[division_param];
    return std::string(spec.name()) + "  " + spec.format(model.value(division_param));
}

AttachError SyncedKnob::attach(const Control& control, std::span<const ParamSpec> specs) {
    if (auto e = check_indices(*this, specs)) return e;
    if (control.kind.tag != KindTag::Knob) return wrong_kind(control, "SyncedKnob", "knob");
    const ParamSpec& division = specs[division_param];
    const std::string name(division.name());
    if (!division.is_discrete() || division.labels().empty() || length_count_ == 0)
        return "is bound with SyncedKnob over " + name +
               ", which must be a stepped param with at least one division, given one length each";
    // The sorted order is built from the lengths alone, so a different count would leave labels
    // out of reach or produce indices without a label.
    if (division.labels().size() != length_count_)
        return "is bound with SyncedKnob over " + name + ", which has " +
               std::to_string(division.labels().size()) + " positions but " + std::to_string(length_count_) +
               " lengths were given. Give one length per division";
    // The inner knob checks the time parameter and stores its step count, which it needs whenever
    // sync is off.
    return knob.attach(control, specs);
}

// ---- TabButton

void TabButton::on_event(const ControlEvent& event, Edit& edit) {
    // Acts on the press, where the panel and preset buttons wait for the click. The control id is
    // filled in by attach, hence the check.
    if (attached && std::holds_alternative<ctl::Pressed>(event)) edit.post(request::ShowTab{control});
}

BindingDisplay TabButton::display(const Model& model) const {
    // Without a lamp parameter the button stays unlit; with one it lights from 0.5 upwards.
    return {lamp && model.value(*lamp) >= 0.5f ? 1.0f : 0.0f, 0, 0};
}

// Listing the lamp here is what lets check_indices test it during attach.
std::vector<std::uint32_t> TabButton::params() const {
    if (lamp) return {*lamp};
    return {};
}

AttachError TabButton::attach(const Control& c, std::span<const ParamSpec> specs) {
    if (auto e = check_indices(*this, specs)) return e;
    if (c.kind.tag != KindTag::Tab) {
        const std::string kind = kind_name(c);
        return "is a " + kind + " but is bound with TabButton, which drives tabs. Use the " + kind +
               "'s own binding";
    }
    control = c.id;
    attached = true;
    return std::nullopt;
}

// ---- PanelButton

void PanelButton::on_event(const ControlEvent& event, Edit& edit) {
    if (attached && std::holds_alternative<ctl::Clicked>(event)) edit.post(request::OpenPanel{control});
}

BindingDisplay PanelButton::display(const Model& model) const {
    // The lit predicate is optional, and without one the button never lights.
    return {lit && lit(model) ? 1.0f : 0.0f, 0, 0};
}

AttachError PanelButton::attach(const Control& c, std::span<const ParamSpec> specs) {
    if (auto e = check_indices(*this, specs)) return e;
    if (c.kind.tag != KindTag::Button && c.kind.tag != KindTag::Action)
        return "is a " + kind_name(c) +
               " but is bound with PanelButton, which opens a panel from a button or action. Make it "
               "button.<name> or action.<name>";
    control = c.id;
    attached = true;
    return std::nullopt;
}

// ---- PresetButton

void PresetButton::on_event(const ControlEvent& event, Edit& edit) {
    if (const auto* p = std::get_if<ctl::Pressed>(&event)) {
        // Each edge zone takes a quarter of the width but at most 16: a button 40 wide has zones
        // of 10 and a middle of 20, one 200 wide has zones of 16.
        const float e = std::min(0.25f * rect.w, 16.0f);
        // The zone is recorded on the press and read on the click, so where the press landed
        // decides: -1 steps back, 1 steps forward and 0 opens the browser.
        zone = p->x < rect.x + e ? -1 : (p->x >= rect.x + rect.w - e ? 1 : 0);
    } else if (attached && std::holds_alternative<ctl::Clicked>(event)) {
        if (zone != 0)
            edit.post(request::StepPreset{zone > 0});
        else
            edit.post(request::OpenBrowser{control});
    }
}

AttachError PresetButton::attach(const Control& c, std::span<const ParamSpec>) {
    // No parameter is involved, so there are no indices to check.
    if (c.kind.tag != KindTag::Preset) return wrong_kind(c, "PresetButton", "preset");
    control = c.id;
    rect = c.rect;
    attached = true;
    return std::nullopt;
}

// ---- PresetCommand

void PresetCommand::on_event(const ControlEvent& event, Edit& edit) {
    if (!attached || !std::holds_alternative<ctl::Clicked>(event)) return;
    switch (command) {
    case Save:
        edit.post(request::SavePreset{});
        break;
    case SaveAs:
        edit.post(request::SavePresetAs{});
        break;
    case Init:
        edit.post(request::InitPreset{});
        break;
    case Random:
        edit.post(request::RandomPreset{});
        break;
    case Previous:
        edit.post(request::StepPreset{false});
        break;
    case Next:
        edit.post(request::StepPreset{true});
        break;
    case Browse:
        edit.post(request::OpenBrowser{control});
        break;
    // A command value without a case is ignored, just as describe returns no text for one outside
    // its table.
    default:
        break;
    }
}

std::optional<std::string> PresetCommand::describe(const Model&) const {
    // Indexed by the command's value, so a new command needs its text at the matching place.
    static constexpr std::string_view texts[] = {"Save preset",
                                                 "Save preset as\u2026",
                                                 "Init: every control to its default",
                                                 "Random: a new sound from scratch",
                                                 "Previous preset",
                                                 "Next preset",
                                                 "Browse presets"};
    if (command >= std::size(texts)) return std::nullopt;
    return std::string(texts[command]);
}

AttachError PresetCommand::attach(const Control& c, std::span<const ParamSpec>) {
    if (c.kind.tag != KindTag::Action) return wrong_kind(c, "PresetCommand", "action");
    control = c.id;
    attached = true;
    return std::nullopt;
}

// ---- LevelCommand

void LevelCommand::on_event(const ControlEvent& event, Edit& edit) {
    // Changes no parameter itself: it posts the target along with the parameter and the meter, and
    // leaves the level to whoever handles the request.
    if (attached && std::holds_alternative<ctl::Clicked>(event))
        edit.post(request::SetLevel{param, target_db, meter});
}

std::optional<std::string> LevelCommand::describe(const Model&) const {
    std::string target;
    // The sign is written separately, so a negative target gets a true minus sign: -12 has its
    // sign removed before formatting and reads "−12". Zero carries no sign.
    if (target_db > 0)
        target = "+" + number_text(target_db);
    else if (target_db < 0)
        target = "\u2212" + number_text(-target_db);
    else
        target = "0";
    // The label is the parameter's name once attach has stored it; before that the text says
    // "Level".
    return label.value_or("Level") + " so the loudest of the last few seconds peaks at " + target + " dB";
}

AttachError LevelCommand::attach(const Control& c, std::span<const ParamSpec> specs) {
    if (c.kind.tag != KindTag::Action) return wrong_kind(c, "LevelCommand", "action");
    if (param >= specs.size())
        return "sets param " + std::to_string(param) +
               ", which isn't in the table. Give LevelCommand a param of this plugin's";
    const ParamSpec& spec = specs[param];
    // Written as !(min >= 0) so that a NaN minimum is refused together with a negative one.
    if (spec.is_discrete() || !(spec.min() >= 0))
        return "sets " + std::string(spec.name()) +
               ", which isn't a linear gain (continuous, from 0 up). Give LevelCommand a gain param";
    label = std::string(spec.name());
    control = c.id;
    attached = true;
    return std::nullopt;
}

} // namespace warpline_model
