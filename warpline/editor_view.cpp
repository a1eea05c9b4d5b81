/*
 * Runs the editor while its window is open: raw input becomes gestures, gestures become binding
 * calls, and bindings answer with requests that open panels, switch pages or act on presets. An
 * event goes through handle to the top panel if one is open, otherwise to the recogniser, whose
 * events dispatch passes to the controller before it carries out the model's requests. None of
 * this paints: sync compares the last seen status, theme, log position, pages and hover with the
 * current ones and marks damage, which render then draws. Gesture timing and status expiry use the
 * time of the last tick, in milliseconds.
 */
#include "warpline/editor_view.h"

#include "warpline/dropdown.h"
#include "warpline/preset_field.h"
#include "warpline/preset_session.h"
#include "warpline/theme.h"
#include "warpline/tooltip.h"
#include "warpline_core/geom.h"
#include "warpline_core/overloaded.h"
#include "warpline_text/text.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <variant>

namespace warpline {

namespace ctl = warpline_core::ctl;
namespace raw = warpline_core::raw;
using warpline_core::KindTag;

namespace {

using warpline_core::Overloaded;
// The rectangle the preset browser and the save-as dialog are centred in.
Rect browser_area(warpline_core::Size size) {
    // A small faceplate keeps 8 units free on each side. On one of 842 by 448 the full 520 by 320
    // fits, giving x = (842 - 520) / 2 = 161 and y = (448 - 320) / 2 = 64; one 400 wide gives a
    // width of 384.
    float w = std::min(520.0f, size.w - 16);
    float h = std::min(320.0f, size.h - 16);
    if (std::isnan(w) || std::isnan(h)) {
        w = 520;
        h = 320;
    }
    return {std::round((size.w - w) / 2), std::round((size.h - h) / 2), w, h};
}

// The labels of the parameter a drop-down field shows.
std::vector<std::string> bound_labels(const EditorState& state, ControlId control) {
    // The list stays empty when the control has no binding, the binding has no parameters, or its
    // first index lies beyond the model; the field is then built without labels. Further
    // parameters of the binding are not looked at.
    std::vector<std::string> out;
    const auto* binding = state.controller().binding(control);
    if (!binding) return out;
    const auto params = binding->params();
    if (params.empty() || params.front() >= state.model().size()) return out;
    for (const auto label : state.model().table()[params.front()].labels()) out.emplace_back(label);
    return out;
}

} // namespace

// Builds one widget per control, in layout order. The compositor comes from a lambda in the
// initialiser list that fills editor_widgets_ and uses skins_, so both must stay declared before
// compositor_ in the class: members are initialised in declaration order, whatever order is
// written here.
EditorView::EditorView(EditorState& state, const warpline_core::RasterSet& faceplate, DropHandler drop)
    : state_(state), faceplate_(faceplate, warpline_text::Colour{0, 0, 0, 1}), drop_(std::move(drop)),
      compositor_([&] {
          const auto& layout = state.layout();
          std::vector<std::unique_ptr<warpline_core::Widget>> widgets;
          for (const auto& c : layout.controls) {
              std::shared_ptr<EditorWidget> live;
              // A factory set for the control wins over its kind, which is how a Canvas gets
              // something to paint it. If the factory returns null, live stays empty and the
              // control falls through to the drop-down or skin widget below.
              if (const auto* factory = state.widget_factory(c.id)) {
                  live = (*factory)(state);
              } else if (c.kind.tag == KindTag::Meter) {
                  live = std::make_shared<LiveMeter>(state.live().meter_style, c.id, [](EditorState& s) {
                      return std::span<const warpline_core::MeterState>(s.live().meters);
                  });
              } else if (c.kind.tag == KindTag::Scope) {
                  live = std::make_shared<LiveScope>(
                      state.live().scope_style,
                      [](EditorState& s) -> const warpline_core::ScopeFeed& { return s.live().scope; });
              } else if (c.kind.tag == KindTag::Preset) {
                  live = std::make_shared<PresetField>();
              } else if (c.kind.tag == KindTag::Canvas) {
                  warpline_core::stop(
                      "\tcontrol \"" + c.artwork_id() +
                      "\" has nothing to paint it: give it a widget with EditorState::set_widget");
              }
              if (live) {
                  // The widget gets two owners: editor_widgets_ lets sync ask it for changes, and
                  // the Drawn wrapper lets the compositor paint the same object.
                  editor_widgets_.emplace_back(c.id, live);
                  widgets.push_back(std::make_unique<widget::Drawn>(std::move(live)));
              } else if (c.kind.tag == KindTag::Dropdown) {
                  widgets.push_back(std::make_unique<dropdown::DropDownField>(bound_labels(state, c.id)));
              } else {
                  widgets.push_back(warpline_core::widget_for(c, skins_));
              }
          }
          return warpline_core::Compositor::with_widgets(layout, std::move(widgets));
      }()),
      states_(state.layout().controls.size()), theme_seen_(state.theme()) {
    // Paired with detach_view in the destructor.
    state_.attach_view();
    // The first Preset control is the anchor for status notes; without one, note_for makes none.
    for (const auto& c : state.layout().controls)
        if (c.kind.tag == KindTag::Preset) {
            preset_control_ = c.id;
            break;
        }
    // Must be sized before sync_pages, which indexes it by group number.
    pages_applied_.assign(state.layout().page_groups.size(), 0);
    sync_pages();
    compositor_.damage_all();
}

EditorView::~EditorView() {
    state_.detach_view();
}

// The order matters. The new time is set before the recogniser runs, so its timed events and the
// status deadlines set below share one clock, and sync comes last to collect the damage of
// everything the earlier steps changed.
void EditorView::tick(double now) {
    // The first clock value is mixed into the random seed once, by its bit pattern, so its
    // fractional part counts too. XOR keeps whatever seed was already there.
    if (first_tick_) {
        first_tick_ = false;
        state_.presets().seed_source ^= std::bit_cast<std::uint64_t>(now);
    }
    now_ = now;
    state_.set_now(now);
    recognizer_.tick(events_, now);
    dispatch();
    poll_file_exchange();
    if (!panels_.empty()) apply(panels_.back()->poll(state_));
    // Both copies of the status are cleared together. If presets().status kept its text, the sync
    // below would see a difference from status_shown_ and show the expired message again.
    if (status_shown_ && now >= status_until_) {
        status_shown_.reset();
        state_.presets().status.reset();
        synced_ = false;
    }
    state_.pump();
    state_.poll_telemetry(now);
    sync();
}

// Finished file dialogs: an imported file loads as a dropped one would; the others only say how it went.
void EditorView::poll_file_exchange() {
    // The local shared_ptr keeps the exchange alive for the whole loop, which drains every
    // finished event in this tick.
    const std::shared_ptr<PresetIo> io = state_.preset_io();
    if (!io) return;
    while (auto event = io->take_event()) {
        std::visit(Overloaded{
                       [&](const preset_io::Imported& i) { import_and_flash(state_, i.text); },
                       [&](const preset_io::Exported& e) {
                           flash_preset(state_, "Exported " + quoted(e.file_name));
                       },
                       [&](const preset_io::Failed& f) { flash_preset(state_, f.message); },
                   },
                   *event);
    }
}

void EditorView::handle(const RawKind& event) {
    const auto& layout = state_.layout();
    // The pointer is recorded before any routing, so cursor() and the handlers see the new
    // position even when a panel takes the event. Leave keeps the last coordinates and just clears
    // the inside flag.
    auto& pointer = state_.pointer;
    std::visit(Overloaded{
                   [&](const raw::Press& p) {
                       pointer = {p.x, p.y, true};
                   },
                   [&](const raw::Release& r) {
                       pointer = {r.x, r.y, true};
                   },
                   [&](const raw::Move& m) {
                       pointer = {m.x, m.y, true};
                   },
                   [&](const raw::Leave&) { pointer.inside = false; },
                   [](const auto&) {},
               },
               event);
    // A drop handler replaces the importer rather than preceding it: when it returns false,
    // import_drop is not tried. A drop nobody took goes on below like other input.
    if (std::holds_alternative<raw::DropFiles>(event) || std::holds_alternative<raw::DropText>(event)) {
        const bool used = drop_ ? drop_(event, state_) : import_drop(state_, event, state_.preset_io().get());
        if (used) {
            sync();
            return;
        }
    }
    // The answer of key() is dropped here; a caller that must know whether to pass the key on
    // calls key() itself.
    if (const auto* k = std::get_if<raw::KeyInput>(&event)) {
        key(*k);
        return;
    }
    // While a panel is open the controls beneath get nothing. A press outside the top panel closes
    // it and is used up by that, and a wheel turn outside is swallowed. Moves and releases reach
    // the panel even from outside its rectangle, so it can follow a drag that runs past its edge.
    // Leave is not forwarded.
    if (!panels_.empty()) {
        const auto& top = panels_.back();
        const Rect r = top->rect();
        if (const auto* p = std::get_if<raw::Press>(&event); p && !r.contains(p->x, p->y)) {
            close_top();
        } else if (const auto* w = std::get_if<raw::Wheel>(&event); w && !r.contains(w->x, w->y)) {
        } else if (!std::holds_alternative<raw::Leave>(event)) {
            auto panel = top; // the reply may close it
            apply(panel->input(event, state_));
        }
        sync();
        return;
    }
    recognizer_.handle(layout, event, now_, events_);
    dispatch();
}

namespace {

// Ctrl+Z (or Super+Z) undoes; with Shift, or as Ctrl+Y, it redoes. The answer is whether to redo.
std::optional<bool> history_key(const raw::KeyInput& k) {
    // Key releases and Alt combinations are no shortcut. Both letter cases are listed because
    // Shift or Caps Lock may change the code: Ctrl+Shift+Z can arrive as 'Z' and gives true, redo,
    // while Ctrl+Z gives false, undo.
    if (!k.pressed || !k.modifiers.command || k.modifiers.alt) return std::nullopt;
    switch (k.key.code) {
    case 'z':
    case 'Z':
        return k.modifiers.shift;
    case 'y':
    case 'Y':
        return true;
    default:
        return std::nullopt;
    }
}

} // namespace

// Escape closes the top panel without asking it. Any other key goes to that panel first, and if
// the reply is Nothing the undo and redo shortcuts still get their turn, so they work with a panel
// open unless it uses the key.
bool EditorView::key(const raw::KeyInput& k) {
    bool used = false;
    if (!panels_.empty()) {
        if (k.pressed && k.key == warpline_core::Key::ESCAPE) {
            close_top();
            used = true;
        } else {
            auto panel = panels_.back(); // the reply may close it
            Reply reply = panel->input(k, state_);
            // Read before the reply is moved into apply.
            used = !reply.is<Reply::Nothing>();
            apply(std::move(reply));
        }
    } else {
        // Controls take no keys of their own, so the recogniser's focus events leave the key unused.
        recognizer_.handle(state_.layout(), k, now_, events_);
        dispatch();
    }
    if (!used)
        if (const auto redo = history_key(k)) {
            if (*redo)
                state_.user_redo();
            else
                state_.user_undo();
            // A shortcut counts as used whether or not there was a step to undo or redo.
            used = true;
        }
    sync();
    return used;
}

// Works in two phases: first all gesture events go to the controller, then the requests they left
// in the model are carried out. Opening a panel calls dispatch again, and because requests wait
// until the loop is over, that nested call does not run in the middle of it.
void EditorView::dispatch() {
    bool any = false;
    if (!events_.empty()) {
        // The exchange leaves events_ empty, so events added while these are handled go into a
        // fresh list and cannot invalidate the iteration.
        auto events = std::exchange(events_, {});
        for (const auto& entry : events) {
            const ControlId control = entry.first;
            const auto& event = entry.second;
            // Keeps the view's own record of which control wants a tip and which is being dragged;
            // tip_control and cursor read it. A press takes the tip away, and a drag brings it
            // back through dragged_.
            std::visit(Overloaded{
                           [&](const ctl::Pressed&) { tip_wanted_for_.reset(); },
                           [&](const ctl::HoverLeft&) { tip_wanted_for_.reset(); },
                           [&](const ctl::TooltipDue&) { tip_wanted_for_ = control; },
                           [&](const ctl::DragStarted&) { dragged_ = control; },
                           [&](const ctl::DragEnded&) { dragged_.reset(); },
                           [](const auto&) {},
                       },
                       event);
            state_.controller().handle_control(state_.model(), control, event);
            // Flushed after each event, not once per batch, so a press and a release that arrive
            // together are flushed separately and in order.
            state_.flush_engine();
        }
        any = true;
    }
    for (const auto& request : state_.model().take_requests()) {
        carry_out(request);
        any = true;
    }
    if (any) sync();
}

void EditorView::carry_out(const warpline_model::UiRequest& request) {
    namespace rq = warpline_model::request;
    auto& presets = state_.presets();
    const auto& actions = presets.actions;
    const auto& layout = state_.layout();
    std::visit(Overloaded{
                   [&](const rq::OpenDropdown& r) {
                       // Control and parameter come from a binding, so both are checked before
                       // they index the layout and the model; a bad request is ignored.
                       if (r.control.index() >= layout.controls.size() || r.param >= state_.model().size())
                           return;
                       open_panel(dropdown::menu(state_, layout.controls[r.control.index()], r.param,
                                                 compositor_.scale()));
                   },
                   [&](const rq::OpenBrowser&) {
                       // Either the actions or the panel they return may be null, and then nothing
                       // opens.
                       if (actions)
                           if (auto p = actions->browser(state_, browser_area(layout.size)))
                               open_panel(std::move(p));
                   },
                   [&](const rq::OpenPanel& r) {
                       if (const auto* factory = state_.panel_factory(r.control))
                           if (auto p = (*factory)(state_)) {
                               open_panel(std::move(p));
                               // The notice is set once a panel was really made, so a factory that
                               // returns null reports nothing.
                               state_.notices.panel_opened = r.control;
                           }
                   },
                   [&](const rq::ShowTab& r) {
                       if (r.control.index() >= layout.controls.size()) return;
                       const auto& c = layout.controls[r.control.index()];
                       if (c.kind.tag != KindTag::Tab) return;
                       const auto group = layout.page_group(c.kind.group);
                       // Asking for the page already shown ends here, so page_shown reports real
                       // changes alone. The repaint follows from the sync at the end of dispatch,
                       // which picks up the changed pages.
                       if (!group || state_.shown_pages()[*group] == c.kind.number) return;
                       state_.show_page(*group, c.kind.number);
                       state_.notices.page_shown = std::pair{*group, c.kind.number};
                   },
                   [&](const rq::StepPreset& r) {
                       if (actions) actions->step(state_, r.next);
                   },
                   [&](const rq::SavePreset&) {
                       // Save turns into save-as when it cannot be done in place. With no actions
                       // at all open_save_as returns without opening anything.
                       if (!actions || !actions->save_in_place(state_)) open_save_as();
                   },
                   [&](const rq::SavePresetAs&) { open_save_as(); },
                   [&](const rq::InitPreset&) {
                       if (actions) actions->init(state_);
                   },
                   [&](const rq::RandomPreset&) {
                       if (actions) actions->randomise(state_);
                   },
                   [&](const rq::SetLevel& r) { state_.match_level(r.meter, r.param, r.target_db); },
                   [&](const rq::Undo& r) {
                       if (r.redo)
                           state_.user_redo();
                       else
                           state_.user_undo();
                   },
               },
               request);
}

// Takes an optional so that sync can pass the old and new hover state unchecked; an empty one or
// an index past the controls is ignored.
void EditorView::damage_control(std::optional<ControlId> control) {
    if (control && control->index() < states_.size()) compositor_.damage_control(*control);
}

// The dragged control comes first, so its tip stays up for the whole drag although the press
// cleared tip_wanted_for_, and even when the pointer runs over other controls.
std::optional<ControlId> EditorView::tip_control() const {
    return dragged_ ? dragged_ : tip_wanted_for_;
}

// Brings the compositor in line with everything that may have changed since the last call. It
// works by comparing against remembered values, so calling it again with nothing changed marks
// nothing for status, theme, pages or hover.
void EditorView::sync() {
    auto& presets = state_.presets();
    if (presets.status != status_shown_) {
        status_shown_ = presets.status;
        double hold = STATUS_MS;
        // A text that needs a note is held longer, by its length: 73 characters give 73 * 60 =
        // 4380 ms, 10 give 600, raised to 1500, and 120 give 7200, cut to 6000. Decoding first
        // counts characters and not bytes, since a curly quote takes three bytes in UTF-8.
        if (status_shown_ && note_for(*status_shown_)) {
            const auto characters = static_cast<double>(warpline_text::decode_utf8(*status_shown_).size());
            hold = std::clamp(characters * STATUS_MS_PER_CHARACTER, STATUS_MS, LONG_STATUS_MS);
        }
        status_until_ = now_ + hold;
    }
    update_note();
    if (!(state_.theme() == theme_seen_)) {
        theme_seen_ = state_.theme();
        compositor_.damage_all();
    }
    auto& log = state_.model().log();
    // Each parameter set since the view's cursor damages every control that shows it; other kinds
    // of entry are skipped. The log is compacted after the read, when the view is done with these
    // entries.
    log.read(state_.view_cursor()).for_each([&](const warpline_model::LogEntry& e) {
        if (e.kind != warpline_model::LogEntry::Kind::set) return;
        for (const auto c : state_.param_controls(e.index)) compositor_.damage_control(c);
    });
    state_.compact_log();
    // Pages come first because sync_pages tells the recogniser which are shown; the hovered,
    // pressed and focused controls are then read from a recogniser that knows the new pages.
    if (state_.pages_changed()) sync_pages();

    const auto hovered = recognizer_.hovered(), pressed = recognizer_.pressed(),
               focused = recognizer_.focused();
    // Both ends of a change need paint: when the hover moves from control 2 to control 5, the
    // first loses its highlight and the second gains it.
    for (const auto& [was, is] : {std::pair{hovered_, hovered}, {pressed_, pressed}, {focused_, focused}})
        if (was != is) {
            damage_control(was);
            damage_control(is);
        }
    hovered_ = hovered;
    pressed_ = pressed;
    focused_ = focused;

    for (const auto& [control, widget] : editor_widgets_)
        if (widget->update(state_)) compositor_.damage_control(control);
    // All open panels are updated, not just the top one, since those beneath may still be visible.
    // Their rectangles are in layout units and are scaled to physical pixels for the compositor.
    for (const auto& panel : panels_) {
        const auto update = panel->update(state_);
        if (update.kind == PanelUpdate::Kind::Whole)
            compositor_.damage(panel->rect().to_physical(compositor_.scale()));
        else
            for (const auto& r : update.rects) compositor_.damage(r.to_physical(compositor_.scale()));
    }
    show_tip();
    synced_ = true;
}

// Null means that no note is needed: there is no preset field, or the field can hold the text
// itself. sync uses the result as a yes or no when it picks the hold time, and update_note keeps
// it.
std::unique_ptr<warpline_core::Overlay> EditorView::note_for(const std::string& text) const {
    if (!preset_control_) return nullptr;
    const auto& layout = state_.layout();
    return StatusNote::over(text, layout.controls[preset_control_->index()].rect, layout.size);
}

// The note lies beneath every panel, first in the compositor's overlays, and only while none is open: a
// panel shows the status in its own way.
void EditorView::update_note() {
    static const std::optional<std::string> none;
    const std::optional<std::string>& wanted = panels_.empty() ? status_shown_ : none;
    // sync calls this each time, so an unchanged text must end here. Opening a panel changes the
    // wanted text to none, which takes the note down, and closing it brings back a status that has
    // not yet expired.
    if (wanted == note_wanted_) return;
    note_wanted_ = wanted;
    auto note = wanted ? note_for(*wanted) : nullptr;
    if (!note && !note_shown_) return;
    note_shown_ = note != nullptr;
    // set_overlays replaces the whole list, so the panels are wrapped again in their old order
    // above the note. They keep their state, because the wrappers share the Panel objects. The
    // note has to stay at the bottom, as close_top pops the last overlay and expects it to be the
    // top panel's.
    std::vector<std::unique_ptr<warpline_core::Overlay>> overlays;
    if (note) overlays.push_back(std::move(note));
    for (const auto& p : panels_) overlays.push_back(std::make_unique<panel::Drawn>(p, true));
    compositor_.set_overlays(std::move(overlays));
}

void EditorView::sync_pages() {
    const auto& layout = state_.layout();
    const auto shown = state_.shown_pages();
    for (std::uint16_t g = 0; g < shown.size(); ++g) {
        // A group is skipped when both the compositor and pages_applied_ already agree with the
        // state. Otherwise its tabs are repainted too, since they show which page is current.
        if (compositor_.shown_pages()[g] == shown[g] && pages_applied_[g] == shown[g]) continue;
        compositor_.show_page(g, shown[g]);
        pages_applied_[g] = shown[g];
        for (const auto* tab : layout.tabs(g)) compositor_.damage_control(tab->id);
    }
    recognizer_.set_shown_pages(layout, shown);
    // Cleared last; while the flag is set, render would keep calling sync.
    state_.clear_pages_changed();
}

// No tip shows while a panel is open. A control without a description also takes down the tip of
// the one before it.
void EditorView::show_tip() {
    const auto control = panels_.empty() ? tip_control() : std::nullopt;
    std::optional<std::string> text = control ? state_.describe(*control) : std::nullopt;
    if (!text) {
        if (tip_text_) compositor_.set_top(nullptr);
        tip_text_.reset();
        tip_for_.reset();
        return;
    }
    // The tip is built again when its text, control or scale differs, so a description that
    // changes during a drag is followed while an unmoving one costs nothing.
    if (text == tip_text_ && control == tip_for_ && tip_scale_ == compositor_.scale()) return;
    const auto& layout = state_.layout();
    compositor_.set_top(std::make_unique<tooltip::Tip>(*text, layout.controls[control->index()].rect,
                                                       layout.size, compositor_.scale()));
    tip_text_ = std::move(text);
    tip_for_ = control;
    tip_scale_ = compositor_.scale();
}

const std::vector<warpline_core::IntRect>& EditorView::render(warpline_core::PixelSpan target) {
    // Catches what changed after the last sync, such as a parameter set or a theme switched
    // between tick and paint, so that its damage is part of this frame.
    if (!synced_ || state_.model().log().end() != state_.view_cursor() || state_.pages_changed() ||
        state_.presets().status != status_shown_ || !(state_.theme() == theme_seen_))
        sync();
    compositor_.prepare();
    const auto& layout = state_.layout();
    const auto shown = state_.shown_pages();
    for (const auto& c : layout.controls) {
        // States are worked out just for controls about to be drawn; the others keep their old
        // entry in states_. The loop relies on prepare() having run first.
        if (!compositor_.will_draw(c.id)) continue;
        const auto* binding = state_.controller().binding(c.id);
        const auto d = binding ? binding->display(state_.model()) : warpline_model::BindingDisplay{};
        ControlState s;
        s.value = d.value;
        s.origin = d.origin;
        s.steps = d.steps;
        s.hovered = hovered_ == c.id;
        s.pressed = pressed_ == c.id;
        s.focused = focused_ == c.id;
        if (c.kind.tag == KindTag::Tab)
            if (const auto g = layout.page_group(c.kind.group))
                s.current = warpline_core::shown_page(shown, *g) == c.kind.number;
        states_[c.id.index()] = s;
    }
    // The theme is in force for this call. The written return type matters: without it the lambda
    // would return a copy of the vector, not a reference to the compositor's own.
    return theme::with(state_.theme(), [&]() -> const std::vector<warpline_core::IntRect>& {
        return compositor_.render(target, faceplate_, states_);
    });
}

CursorKind EditorView::cursor() const {
    const auto& pointer = state_.pointer;
    if (!panels_.empty()) {
        const auto& top = panels_.back();
        return top->rect().contains(pointer.x, pointer.y) ? top->cursor(pointer.x, pointer.y)
                                                          : CursorKind::Arrow;
    }
    // A drag keeps the cursor of the control it began on, even when the pointer leaves it. The
    // binding may then name a cursor, and the kind decides if it does not.
    const auto control = dragged_ ? dragged_ : hovered_;
    if (!control) return CursorKind::Arrow;
    if (const auto* b = state_.controller().binding(*control))
        if (const auto c = b->cursor()) return *c;
    switch (state_.layout().controls[control->index()].kind.tag) {
    case KindTag::Knob:
    case KindTag::Fader:
    case KindTag::Selector:
        return CursorKind::ResizeUpDown;
    case KindTag::Scope:
    case KindTag::Meter:
    case KindTag::Canvas:
        return CursorKind::Arrow;
    default:
        return CursorKind::PointingHand;
    }
}

// The tip was built for the old scale, so it goes. Clearing its text keeps show_tip from taking it
// as current, and synced_ = false makes the next render build it anew.
void EditorView::set_scale(float scale) {
    compositor_.set_scale(scale);
    compositor_.set_top(nullptr);
    tip_text_.reset();
    tip_for_.reset();
    synced_ = false;
}

// The recogniser ends its gestures by adding events, which must be dispatched for the bindings to
// hear of the end.
void EditorView::cancel() {
    recognizer_.cancel(events_);
    dispatch();
}

bool EditorView::takes_text(const raw::KeyInput& key) const {
    return !panels_.empty() && panels_.back()->takes_text(key);
}

void EditorView::open_panel(std::unique_ptr<Panel> panel) {
    if (!panel) return;
    // Before the first panel takes over input, the recogniser is cancelled and told that the
    // pointer left, so no control stays pressed or hovered beneath it. The two resets follow
    // dispatch, which may itself set them. A panel opened over another skips this, as the controls
    // are already cut off.
    if (panels_.empty()) {
        recognizer_.cancel(events_);
        recognizer_.handle(state_.layout(), raw::Leave{}, now_, events_);
        dispatch();
        tip_wanted_for_.reset();
        dragged_.reset();
    }
    // panels_ and the compositor's overlays are parallel stacks that share the panel, and
    // close_top pops both.
    std::shared_ptr<Panel> shared = std::move(panel);
    compositor_.push_overlay(std::make_unique<panel::Drawn>(shared, true));
    panels_.push_back(std::move(shared));
    show_tip();
}

void EditorView::open_save_as() {
    const auto& actions = state_.presets().actions;
    if (!actions) return;
    if (auto p = actions->save_as(state_, browser_area(state_.layout().size))) open_panel(std::move(p));
}

// A caller in the middle of the panel's input holds its own shared_ptr, so the panel outlives this
// pop until that call returns.
void EditorView::close_top() {
    if (panels_.empty()) return;
    panels_.pop_back();
    compositor_.pop_overlay();
    show_tip();
}

// Acts on the top panel, so it returns early when none is open and back() would be invalid.
void EditorView::apply(Reply reply) {
    if (panels_.empty()) return;
    const float scale = compositor_.scale();
    std::visit(Overloaded{
                   [](Reply::Nothing&) {},
                   [&](Reply::Redraw&) { compositor_.damage(panels_.back()->rect().to_physical(scale)); },
                   [&](Reply::Damage& d) {
                       for (const auto& r : d.rects) compositor_.damage(r.to_physical(scale));
                   },
                   [&](Reply::Close&) { close_top(); },
                   [&](Reply::Replace& r) {
                       // The new panel is owned by the reply, so closing the old one does not
                       // touch it. A null replacement amounts to a plain close, as open_panel
                       // ignores null.
                       close_top();
                       open_panel(std::move(r.panel));
                   },
                   [&](Reply::Open& o) { open_panel(std::move(o.panel)); },
               },
               reply.value);
}

} // namespace warpline
