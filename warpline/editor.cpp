/*
 * Holds the state behind the editor and keeps model, engine, host and view in step. Edits go into
 * the model, whose log is the single route onwards: flush_engine reads it from the engine's cursor
 * and sends every entry that did not come from the host, so each edit here ends with a flush. Host
 * changes come in through pump and handle_host, and telemetry is copied into live_ for drawing.
 * The rest builds on that: named undo steps that also bring back the preset's details, the shown
 * pages, and their saving as text pairs.
 */
#include "warpline/editor.h"

#include "warpline_core/geom.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <string>

namespace warpline {

using warpline_bridge::EngineEvent;
using warpline_model::EditOrigin;
using warpline_model::LogEntry;

// The layout is kept by pointer and must outlive this object. Bindings are matched to controls by
// position, so binding i belongs to control i.
EditorState::EditorState(const warpline_core::Layout& layout, std::span<const ParamSpec> params,
                         warpline_model::Bindings bindings, std::unique_ptr<warpline_bridge::EngineLink> link)
    : layout_(&layout), model_(params), param_controls_(params.size()), link_(std::move(link)) {
    if (bindings.size() != layout.controls.size()) warpline_core::stop("one binding per control is required");
    for (std::size_t i = 0; i < layout.controls.size(); ++i) {
        const auto& control = layout.controls[i];
        auto& binding = *bindings[i];
        std::optional<std::string> error;
        // Checked before attach, so that a binding is only attached with indices that exist in the
        // table.
        for (const auto index : binding.params())
            if (index >= params.size()) {
                error = "is bound to param " + std::to_string(index) + " but the param table has only " +
                        std::to_string(params.size()) + " entries";
                break;
            }
        if (!error) error = binding.attach(control, params);
        if (error) warpline_core::stop("\tcontrol \"" + control.artwork_id() + "\" " + *error);
        // Builds the reverse lookup from a parameter to its controls; one parameter may have
        // several.
        for (const auto index : binding.params()) param_controls_[index].push_back(control.id);
    }
    // Moved only now, because the loop above still uses the bindings.
    controller_ = warpline_model::Controller(std::move(bindings));
    // Groups are numbered from 0 and sent as 16 bits, so 65536 of them, up to number 65535, just
    // fit.
    if (layout.page_groups.size() > 65536) warpline_core::stop("page groups fit u16");
    shown_pages_.assign(layout.page_groups.size(), 0);
    // The engine is told the starting page of each group, since show_page sends nothing for a page
    // already shown.
    for (std::size_t j = 0; j < layout.page_groups.size(); ++j)
        link_->send(EngineEvent::show_page(static_cast<std::uint16_t>(j), 0));
    live_.meters = warpline_core::meter_states(layout);
    // Both readers start at the end of the log and so see only what is logged from here on.
    engine_cursor_ = model_.log().end();
    view_cursor_ = model_.log().end();
}

std::span<const ControlId> EditorState::param_controls(std::uint32_t index) const {
    if (index >= param_controls_.size()) return {};
    return param_controls_[index];
}

namespace {
// Keeps one factory per control: registering again replaces the earlier one.
template <class F>
void register_for(std::vector<std::pair<ControlId, F>>& list, ControlId control, F factory) {
    for (auto& [c, f] : list)
        if (c == control) {
            f = std::move(factory);
            return;
        }
    list.emplace_back(control, std::move(factory));
}
// The result points into the list, so a later registration that adds an entry can leave it
// dangling. Null when the control has none.
template <class F>
const F* find_for(const std::vector<std::pair<ControlId, F>>& list, ControlId control) {
    for (const auto& [c, f] : list)
        if (c == control) return &f;
    return nullptr;
}
} // namespace

void EditorState::set_panel(ControlId control, PanelFactory factory) {
    register_for(panels_, control, std::move(factory));
}
void EditorState::set_widget(ControlId control, WidgetFactory factory) {
    register_for(widgets_, control, std::move(factory));
}
const EditorState::PanelFactory* EditorState::panel_factory(ControlId control) const {
    return find_for(panels_, control);
}
const EditorState::WidgetFactory* EditorState::widget_factory(ControlId control) const {
    return find_for(widgets_, control);
}

warpline_model::Status EditorState::set_meter_source(ControlId control, warpline_core::MeterSource source) {
    for (auto& m : live_.meters)
        if (m.control == control) {
            m.set_source(source);
            return warpline_model::Ok{};
        }
    return warpline_model::Error{"control " + std::to_string(control.value) + " is not a meter"};
}

// A whole gesture in one call, so the engine gets begin, set and end together and the change can
// be undone as one step.
void EditorState::set(std::uint32_t index, float value) {
    auto edit = model_.edit(EditOrigin::editor);
    edit.begin(index);
    edit.set(index, value);
    edit.end(index);
    flush_engine();
}

void EditorState::set_normalized(std::uint32_t index, float travel) {
    auto edit = model_.edit(EditOrigin::editor);
    edit.begin(index);
    edit.set_normalized(index, travel);
    edit.end(index);
    flush_engine();
}

// Leaves the gesture open. Until something ends it, user_step refuses to undo or redo.
void EditorState::begin(std::uint32_t index) {
    model_.edit(EditOrigin::editor).begin(index);
    flush_engine();
}

void EditorState::reset(std::uint32_t index) {
    model_.edit(EditOrigin::editor).reset(index);
    flush_engine();
}

bool EditorState::undo() {
    const bool done = model_.undo();
    flush_engine();
    return done;
}

bool EditorState::redo() {
    const bool done = model_.redo();
    flush_engine();
    return done;
}

namespace {
// Compares bits because NaN is not equal to itself and would otherwise count as changed each time;
// 0 and -0 do count as different.
bool same_bits(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}
// Changes come out in rising index order, which lets user_step compare two lists entry by entry.
std::vector<warpline_model::UndoChange> changes_between(std::span<const float> before,
                                                        std::span<const float> after) {
    std::vector<warpline_model::UndoChange> out;
    for (std::uint32_t i = 0; i < before.size() && i < after.size(); ++i)
        if (!same_bits(before[i], after[i])) out.push_back({i, before[i], after[i]});
    return out;
}
} // namespace

// Take this before the edits and hand it to end_named_step after them; nothing is recorded until
// then.
EditorState::NamedStep EditorState::begin_named_step() const {
    return {{model_.values().begin(), model_.values().end()}, side()};
}

void EditorState::end_named_step(const NamedStep& before, std::string label) {
    // Once this is the only step left, the older names belong to a history that is gone.
    const auto& stack = model_.undo_stack();
    if (stack.undo_count() + stack.redo_count() <= 1) named_.clear();
    auto changes = changes_between(before.values, model_.values());
    // A step that changed no value leaves nothing to recognise on undo, so it gets no name.
    if (changes.empty()) return;
    // Drops the oldest name, so that there are never more names than the undo stack's limit.
    if (named_.size() >= warpline_model::UndoStack::LIMIT) named_.erase(named_.begin());
    // Stores the preset details from before the step, because those are what the first undo has to
    // bring back.
    named_.push_back({std::move(label), std::move(changes), before.side});
}

EditorState::PresetSide EditorState::side() const {
    return {presets_.name, presets_.comment, presets_.category, presets_.place, presets_.modified};
}

void EditorState::take_side(const PresetSide& side) {
    presets_.name = side.name;
    presets_.comment = side.comment;
    presets_.category = side.category;
    presets_.place = side.place;
    presets_.modified = side.modified;
}

// Undo or redo as the user asks for it: plain undo() and redo() replay the values, this also
// restores the preset details and sets the status text.
bool EditorState::user_step(bool redoing) {
    if (model_.any_gesture_open()) return false;
    // A copy, because the replay overwrites the model's values.
    const std::vector<float> before(model_.values().begin(), model_.values().end());
    const PresetSide here = side(); // the replay marks the sound modified
    if (!(redoing ? redo() : undo())) {
        presets_.status = redoing ? "Nothing to redo" : "Nothing to undo";
        return false;
    }
    const auto changes = changes_between(before, model_.values());
    // A named step is recognised by what it changes: an undo takes each change back, a redo makes it again.
    const auto named = std::find_if(named_.rbegin(), named_.rend(), [&](const Named& n) {
        return std::equal(n.changes.begin(), n.changes.end(), changes.begin(), changes.end(),
                          [&](const warpline_model::UndoChange& c, const warpline_model::UndoChange& d) {
                              return c.index == d.index &&
                                     same_bits(redoing ? c.before : c.after, d.before) &&
                                     same_bits(redoing ? c.after : c.before, d.after);
                          });
    });
    std::string what;
    if (named != named_.rend()) {
        // This comes after the replay's flush, which has set the modified flag, so the stored flag
        // has the last word.
        take_side(named->other);
        // The two sides change places: what was current before this undo is what the matching redo
        // will bring back.
        named->other = here;
        what = named->label;
    } else {
        what = what_changed(changes);
    }
    presets_.status = (redoing ? "Redid " : "Undid ") + what;
    return true;
}

// Names a step that has no label of its own: one change gives the name and new value, two or three
// give the names, more give just the count.
std::string EditorState::what_changed(std::span<const warpline_model::UndoChange> changes) const {
    if (changes.empty()) return "a change";
    if (changes.size() == 1) {
        const auto& param = model_.table()[changes.front().index];
        return std::string(param.name()) + "  " + param.format(changes.front().after);
    }
    if (changes.size() > 3) return std::to_string(changes.size()) + " changes";
    std::string names;
    for (const auto& c : changes) {
        if (!names.empty()) names += ", ";
        names += model_.table()[c.index].name();
    }
    return names;
}

void EditorState::show_page(std::uint16_t group, std::uint16_t page) {
    if (group >= layout_->page_groups.size())
        warpline_core::stop("page group " + std::to_string(group) + " does not exist");
    const auto& g = layout_->page_groups[group];
    if (page >= g.pages.size())
        warpline_core::stop("page group " + std::string(g.name) + " has no page " + std::to_string(page));
    // Showing the current page again neither marks the pages as changed nor sends anything to the
    // engine.
    if (shown_pages_[group] == page) return;
    shown_pages_[group] = page;
    pages_changed_ = true;
    link_->send(EngineEvent::show_page(group, page));
}

// Sets a parameter to the gain that would bring the meter's recent peak to the target level.
// False, with nothing changed, for an unknown meter or parameter, or a peak that is NaN or too
// quiet.
bool EditorState::match_level(std::uint64_t meter, std::uint32_t param, float target_db) {
    if (meter >= live_.recent.size() || param >= model_.size()) return false;
    const auto [a, b] = live_.recent[meter];
    const float peak = std::max(a, b);
    // Both sides are tested because max can hide a NaN in one of them. The limit of 0.001 also
    // keeps the division below away from zero.
    if (std::isnan(a) || std::isnan(b) || !(peak > 0.001f)) return false;
    // For -20 dB and a peak of 0.5 this is 0.1 / 0.5 = 0.2. It replaces the parameter's value and
    // is not multiplied with it.
    const float gain = std::pow(10.0f, target_db / 20.0f) / peak;
    set(param, model_.table()[param].clamp(gain));
    return true;
}

std::optional<std::string> EditorState::describe(ControlId control) const {
    const auto* binding = controller_.binding(control);
    if (!binding) return std::nullopt;
    // The binding's own text comes first, then the comment of the loaded preset on a preset
    // control, then the first parameter's name and value.
    if (auto text = binding->describe(model_)) return text;
    if (control.index() < layout_->controls.size() &&
        layout_->controls[control.index()].kind.tag == warpline_core::KindTag::Preset && presets_.comment)
        return presets_.comment;
    const auto params = binding->params();
    if (params.empty() || params.front() >= model_.size()) return std::nullopt;
    const auto& spec = model_.table()[params.front()];
    return std::string(spec.name()) + "  " + spec.format(model_.value(params.front()));
}

EditorState::UiPairs EditorState::ui_state() const {
    UiPairs out;
    // Pages are stored under the group's name, not its number, so restoring does not depend on the
    // order of the groups.
    for (std::size_t j = 0; j < layout_->page_groups.size(); ++j)
        out.emplace_back("page." + std::string(layout_->page_groups[j].name),
                         std::to_string(shown_pages_[j]));
    if (presets_.name) out.emplace_back("preset.name", *presets_.name);
    if (presets_.comment) out.emplace_back("preset.comment", *presets_.comment);
    if (presets_.place.kind == Place::Kind::Factory)
        out.emplace_back("preset.place", "factory:" + presets_.place.category);
    else if (presets_.place.kind == Place::Kind::User)
        out.emplace_back("preset.place", "user:" + presets_.place.folder.value_or(""));
    if (presets_.modified) out.emplace_back("preset.modified", "1");
    return out;
}

namespace {
// Accepts digits with at most one leading plus: "3" and "+3" give 3, while "", "++3", "-1", "3x"
// and "70000", which does not fit 16 bits, give nothing.
std::optional<std::uint16_t> parse_page(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    std::uint16_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return v;
}
} // namespace

void EditorState::restore_ui_state(std::span<const std::pair<std::string, std::string>> pairs) {
    // Cleared first, so a key missing from the pairs means unset. Pages are not reset: a group
    // without a pair keeps its page.
    presets_.name.reset();
    presets_.comment.reset();
    presets_.place = Place::none();
    presets_.modified = false;
    constexpr std::string_view PAGE = "page.", FACTORY = "factory:", USER = "user:";
    for (const auto& [key, value] : pairs) {
        const std::string_view v = value;
        if (key == "preset.name") {
            presets_.name = value;
        } else if (key == "preset.comment") {
            presets_.comment = value;
        } else if (key == "preset.place") {
            if (v.starts_with(FACTORY)) {
                const std::string_view category = v.substr(FACTORY.size());
                // A category without a factory preset is ignored, so the factory list must be
                // filled before this runs.
                const bool known =
                    std::any_of(presets_.factory.begin(), presets_.factory.end(),
                                [&](const FactoryPreset& p) { return p.category == category; });
                if (known) presets_.place = Place::factory(std::string(category));
            } else if (v.starts_with(USER)) {
                const std::string_view folder = v.substr(USER.size());
                presets_.place =
                    Place::user(folder.empty() ? std::nullopt : std::optional<std::string>(folder));
            }
        } else if (key == "preset.modified") {
            presets_.modified = value == "1";
        } else if (std::string_view(key).starts_with(PAGE)) {
            const auto group = layout_->page_group(std::string_view(key).substr(PAGE.size()));
            const auto page = parse_page(v);
            // Stored text may name a page that does not exist. It is skipped here because
            // show_page stops on one.
            if (group && page && *page < layout_->page_groups[*group].pages.size()) show_page(*group, *page);
        }
    }
}

// Collects the host's changes first and applies them once polling is over, so the model is not
// touched from inside the link's callback.
void EditorState::pump() {
    host_changes_.clear();
    link_->poll_host([&](std::uint32_t index, float value) { host_changes_.emplace_back(index, value); });
    for (const auto& [index, value] : host_changes_)
        warpline_model::Controller::handle_host(model_, warpline_model::HostValue{index, value});
    flush_engine();
}

void EditorState::flush_engine() {
    bool value_sent = false;
    model_.log().read(engine_cursor_).for_each([&](const LogEntry& e) {
        // This skips one entry, not the rest: the host's own changes must not be sent back as
        // edits, but the cursor still moves past them.
        if (e.origin == EditOrigin::host) return;
        switch (e.kind) {
        case LogEntry::Kind::set:
            link_->send(EngineEvent::set(e.index, e.value));
            value_sent = true;
            break;
        case LogEntry::Kind::begin:
            link_->send(EngineEvent::begin_gesture(e.index));
            break;
        case LogEntry::Kind::end:
            link_->send(EngineEvent::end_gesture(e.index));
            break;
        }
        engine_touched_ = true;
    });
    // Opening or closing a gesture does not mark the preset as modified, only a value does, and
    // not while a preset is being loaded.
    if (value_sent && !presets_.loading) presets_.modified = true;
    compact_log();
}

void EditorState::handle_host(const warpline_model::HostUpdate& update) {
    warpline_model::Controller::handle_host(model_, update);
    flush_engine();
    // A complete state from the host is handed over as a whole, since flush_engine leaves out
    // entries that came from the host.
    if (std::holds_alternative<warpline_model::HostState>(update)) link_->load(model_.values());
}

// Called with the current time, in the unit of RECENT_MS. Peaks are taken from the reader once per
// call and shared by all meters below.
void EditorState::poll_telemetry(double now) {
    auto& reader = link_->telemetry();
    live_.scope.step(reader, live_.scope_style, now);
    const auto values = reader.engine_values();
    if (values != live_.engine_values) {
        live_.engine_values = values;
        // A counter lets a drawer notice new values by comparing one number.
        ++live_.engine_value_changes;
    }
    if (reader.poll_frame()) {
        const auto words = reader.frame();
        live_.frame.assign(words.begin(), words.end());
        ++live_.frames;
    }
    warpline_core::TickPeaks peaks;
    peaks.output = reader.take_peaks();
    live_.output = peaks.output;
    for (std::uint32_t k = 0; k < peaks.engine.size(); ++k) {
        peaks.engine[k] = reader.take_engine_peaks(k);
        const auto [a, b] = peaks.engine[k];
        const auto [ra, rb] = live_.recent[k];
        // Holds the loudest recent peak: an equal or louder one replaces it at once, a quieter one
        // only after RECENT_MS has passed. match_level reads these.
        if (std::max(a, b) >= std::max(ra, rb) || now - live_.recent_time[k] > Live::RECENT_MS) {
            live_.recent[k] = peaks.engine[k];
            live_.recent_time[k] = now;
        }
    }
    for (auto& m : live_.meters) m.step(peaks, live_.meter_style, now);
}

void EditorState::attach_view() {
    view_attached_ = true;
    // A newly attached view starts at the end, because older entries may already have been dropped
    // while no view was counted.
    view_cursor_ = model_.log().end();
}

void EditorState::detach_view() {
    view_attached_ = false;
    compact_log();
}

void EditorState::compact_log() {
    // The view's cursor counts only while a view is attached; a detached one no longer advances
    // and would keep old entries in the log.
    if (view_attached_) {
        const warpline_model::LogCursor cursors[] = {engine_cursor_, view_cursor_};
        model_.log().compact(cursors);
    } else {
        const warpline_model::LogCursor cursors[] = {engine_cursor_};
        model_.log().compact(cursors);
    }
}

} // namespace warpline
