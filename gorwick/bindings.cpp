/*
 * Turns the faceplate's table of control specs into binding objects, one per spec, and implements
 * the behaviour particular to this panel: a fader linked to a partner parameter, undo and redo
 * buttons, and hover texts. Control events reach a binding's on_event, which changes parameters or
 * posts requests through Edit, while the describe functions only read the Model. The linked fader
 * keeps state between events, so its gestures must run in order: begin the own parameter, record
 * the gap to the partner, move, then end both.
 */
#include "gorwick/bindings.h"

#include "gorwick/faceplate.h"
#include "gorwick/matrix_panel.h"
#include "gorwick/params.h"

#include <algorithm>
#include <cmath>
#include <variant>

namespace gorwick {

namespace ctl = warpline_core::ctl;
using namespace warpline_model;

CutoffFader::CutoffFader(std::uint32_t own, std::uint32_t partner_param, std::uint8_t fader_side)
    : fader(own), partner(partner_param), side(fader_side) {
    fader.fine_factor = faceplate::FINE_FACTOR;
    fader.wheel_step = faceplate::WHEEL_STEP;
}

// Sets the own parameter and then drags the partner along as the FIX and STOP switches demand; FIX
// wins when both are on. Returns the value actually stored, which may differ from the request, so
// callers can resynchronise. The caller must already have begun the own parameter and, for FIX,
// recorded the gap.
float CutoffFader::move_to(Edit& edit, float value) {
    const std::uint32_t own = fader.param;
    const ParamSpec* os = edit.spec(own);
    const ParamSpec* ps = edit.spec(partner);
    if (!os || !ps) return edit.value(own);
    const bool fix = edit.value(param::FIX) >= 0.5f;
    const bool stop = edit.value(param::STOP) >= 0.5f;
    float lo = os->min(), hi = os->max();
    // Narrows the range so that the partner, at x + gap, also stays within its limits. With both
    // ranges 0 to 1 and a gap of 0.3, this fader stops at 0.7 and the partner at 1.0, keeping the
    // distance intact.
    if (fix) {
        lo = std::max(lo, ps->min() - gap);
        hi = std::min(hi, ps->max() - gap);
        // No position satisfies both ranges, so the fader holds its present value; std::clamp also
        // requires lo <= hi.
        if (lo > hi) lo = hi = edit.value(own);
    }
    const float x = std::clamp(value, lo, hi);
    edit.set(own, x);
    std::optional<float> target;
    const float p = edit.value(partner);
    if (fix)
        target = x + gap;
    else if (stop)
        target = side == 0 ? std::max(x, p) : std::min(x, p);
    if (target && *target != p) {
        // The partner's gesture opens only on its first real change, and once per drag, so an
        // untouched partner gets no begin or end.
        if (!partner_begun) {
            edit.begin(partner);
            partner_begun = true;
        }
        edit.set(partner, *target);
    }
    return edit.value(own);
}

void CutoffFader::end_both(Edit& edit) {
    // Both ends go in one group, and the partner is ended only if move_to began it. Clearing the
    // flag afterwards lets the next gesture begin the partner anew.
    edit.group([&](Edit& e) {
        e.end(fader.param);
        if (partner_begun) e.end(partner);
    });
    partner_begun = false;
}

// A complete gesture for changes without a drag: clicks and wheel steps. The gap must be read
// before move_to changes the own value, or FIX would preserve the wrong distance.
void CutoffFader::single_shot(Edit& edit, float value) {
    edit.begin(fader.param);
    gap = edit.value(partner) - edit.value(fader.param);
    move_to(edit, value);
    end_both(edit);
}

void CutoffFader::on_event(const ControlEvent& event, Edit& edit) {
    auto& slot = fader.slot;
    const std::uint32_t own = fader.param;
    const ParamSpec* spec = edit.spec(own);
    if (!spec) return;
    if (const auto* c = std::get_if<ctl::Clicked>(&event)) {
        // A double click or command click resets to the default and drops any waiting jump, so a
        // later click cannot carry it out.
        if (c->count > 1 || c->modifiers.command) {
            slot.jump_pending = false;
            single_shot(edit, spec->default_value());
        } else if (slot.jump_pending) {
            slot.jump_pending = false;
            single_shot(edit, spec->denormalize(slot.jump_value));
        }
    } else if (std::holds_alternative<ctl::DragStarted>(event)) {
        // Once the press becomes a drag, the waiting jump is dropped and the fader moves from its
        // current value.
        slot.jump_pending = false;
        edit.begin(own);
        gap = edit.value(partner) - edit.value(own);
        slot.start = edit.get_normalized(own);
        slot.dragging = true;
    } else if (const auto* d = std::get_if<ctl::Dragged>(&event)) {
        if (!slot.dragging) return;
        const float f = d->modifiers.shift ? fader.fine_factor : 1.0f;
        // The cap's travel is the track height less the cap, kept at 1 or more to avoid dividing
        // by zero. With a track of 120 and a cap of 20, a dy of -10 raises the normalised position
        // by 0.1.
        const float divisor = std::max(slot.geometry.track.h - slot.geometry.cap_height, 1.0f);
        slot.start = std::clamp(slot.start - d->dy / divisor * f, 0.0f, 1.0f);
        const float got = spec->normalize(move_to(edit, spec->denormalize(slot.start)));
        // If a limit held the fader back, the running position returns to where it really is, so
        // reversing the drag responds at once instead of first using up the overshoot. The
        // tolerance ignores rounding from the conversion there and back.
        if (std::fabs(got - slot.start) > 1e-6f) slot.start = got;
    } else if (std::holds_alternative<ctl::DragEnded>(event)) {
        if (!slot.dragging) return;
        slot.dragging = false;
        end_both(edit);
    } else if (const auto* w = std::get_if<ctl::Wheel>(&event)) {
        // A zero step would otherwise open and close a gesture for nothing.
        if (w->dy == 0) return;
        const float f = w->modifiers.shift ? fader.fine_factor : 1.0f;
        single_shot(edit, spec->denormalize(edit.get_normalized(own) + f * w->dy * fader.wheel_step));
    } else {
        fader.on_event(event, edit); // the press and its cap test
    }
}

void HistoryButton::on_event(const ControlEvent& event, Edit& edit) {
    if (attached && std::holds_alternative<ctl::Clicked>(event)) edit.post(request::Undo{redo});
}

std::optional<std::string> HistoryButton::describe(const Model& model) const {
    const auto& steps = model.undo_stack();
    if (redo) return steps.redo_count() > 0 ? "Redo  Ctrl+Shift+Z" : "Nothing to redo";
    return steps.undo_count() > 0 ? "Undo  Ctrl+Z" : "Nothing to undo";
}

// Accepts only action controls; for other kinds it returns an error text and leaves attached
// false, so clicks post nothing. An empty result means success.
AttachError HistoryButton::attach(const Control& control, std::span<const ParamSpec>) {
    if (control.kind.tag != warpline_core::KindTag::Action) {
        const std::string kind(control.kind.name());
        return "is a " + kind + " but is bound with HistoryButton, which drives actions. Use the " + kind +
               "'s own binding";
    }
    attached = true;
    return std::nullopt;
}

namespace width {
std::optional<std::string> describe(const Model& model) {
    // The parameter counts from zero, so a stored 4 means 5 voices per stack. Then 16 / 5 gives 3
    // stacks, 15 voices in use and "1 dark". SOLO forces one stack, leaving 11 dark.
    const auto f = static_cast<int>(std::clamp(round_half_away(model.value(param::WIDTH)) + 1, 1.0f, 16.0f));
    const bool solo = model.value(param::MODE) >= 0.5f;
    const int g = solo ? 1 : 16 / f;
    std::string text = "Width  " + std::to_string(g) + " stack" + (g == 1 ? "" : "s") + " of " +
                       std::to_string(f) + " voice" + (f == 1 ? "" : "s");
    if (f * g != 16) text += ", " + std::to_string(16 - f * g) + " dark";
    if (solo) text += " (SOLO)";
    return text;
}
} // namespace width

namespace vco2 {
std::optional<std::string> describe(const EngineTexts& texts, const Model& model) {
    // The engine supplies the wording through an optional callback; without it there is no text.
    if (!texts.interval) return std::nullopt;
    const auto t =
        static_cast<std::uint8_t>(std::clamp(round_half_away(model.value(param::TUNING)), 0.0f, 2.0f));
    return "VCO 2  " + texts.interval(t, model.value(param::VCO2));
}
} // namespace vco2

namespace repeat {
std::optional<std::string> describe(const EngineTexts& texts, const Model& model) {
    // The division text applies only while SYNC is on; otherwise no text is returned.
    if (!texts.rate_division || model.value(param::SYNC) < 0.5f) return std::nullopt;
    return "Repeat Speed  " + texts.rate_division(model.value(param::REPEAT_SPEED));
}
} // namespace repeat

namespace {

template <class B>
void set_figures(B& b) {
    b.fine_factor = faceplate::FINE_FACTOR;
    b.wheel_step = faceplate::WHEEL_STEP;
}

// Chooses the binding class by kind, wrapping it in Described where the spec asks for special
// text. Those lambdas capture texts by value, so the bindings don't depend on the caller's object
// staying alive.
std::unique_ptr<Binding> make(const faceplate::ControlSpec& spec, const EngineTexts& texts) {
    using faceplate::BindingKind;
    const auto& b = spec.binding;
    switch (b.kind) {
    case BindingKind::Unbound:
        return std::make_unique<Unbound>();
    case BindingKind::ParamSelector:
        if (b.describe == faceplate::Describe::Width)
            return std::make_unique<Described<ParamSelector>>(
                ParamSelector(b.param),
                [](const ParamSelector&, const Model& m) { return width::describe(m); });
        return std::make_unique<ParamSelector>(b.param);
    case BindingKind::ParamFader: {
        ParamFader f(b.param);
        set_figures(f);
        if (b.describe == faceplate::Describe::Vco2)
            return std::make_unique<Described<ParamFader>>(
                f, [texts](const ParamFader&, const Model& m) { return vco2::describe(texts, m); });
        if (b.describe == faceplate::Describe::Repeat)
            return std::make_unique<Described<ParamFader>>(
                f, [texts](const ParamFader&, const Model& m) { return repeat::describe(texts, m); });
        return std::make_unique<ParamFader>(f);
    }
    case BindingKind::CutoffFader:
        return std::make_unique<CutoffFader>(b.param, b.second, b.number);
    case BindingKind::ParamToggle:
        return std::make_unique<ParamToggle>(b.param);
    case BindingKind::ParamKnob: {
        ParamKnob k(b.param);
        set_figures(k);
        k.drag_range = faceplate::KNOB_DRAG_RANGE;
        return std::make_unique<ParamKnob>(k);
    }
    case BindingKind::SyncedKnob: {
        auto k = std::make_unique<SyncedKnob>(b.param, b.second, b.third, faceplate::DIVISION_BEATS);
        set_figures(k->knob);
        k->knob.drag_range = faceplate::KNOB_DRAG_RANGE;
        return k;
    }
    case BindingKind::PanelButton: {
        PanelButton p;
        // The button lights from the whole matrix rather than one parameter, so the consecutive
        // matrix parameters are all listed as watched.
        p.lit = [](const Model& m) { return matrix::active_count(m) > 0; };
        for (std::uint32_t i = 0; i < faceplate::MATRIX_COUNT; ++i)
            p.watched.push_back(faceplate::MATRIX_FIRST + i);
        return std::make_unique<Described<PanelButton>>(
            std::move(p), [](const PanelButton&, const Model& m) { return matrix::describe(m); });
    }
    case BindingKind::TabButton:
        return std::make_unique<TabButton>(b.param);
    case BindingKind::PresetButton:
        return std::make_unique<PresetButton>();
    case BindingKind::PresetCommand:
        return std::make_unique<warpline_model::PresetCommand>(b.number);
    case BindingKind::LevelCommand:
        return std::make_unique<LevelCommand>(b.param, b.target_db, b.number);
    case BindingKind::History:
        return std::make_unique<HistoryButton>(b.number == 1);
    }
    // A kind outside the cases above still yields a binding, never a null pointer.
    return std::make_unique<Unbound>();
}

} // namespace

// The result follows the order of SPECS, and unbound controls keep their place, so index i in one
// matches index i in the other.
Bindings controls(const EngineTexts& texts) {
    Bindings out;
    out.reserve(faceplate::SPECS.size());
    for (const auto& spec : faceplate::SPECS) out.push_back(make(spec, texts));
    return out;
}

} // namespace gorwick
