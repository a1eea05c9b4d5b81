#pragma once

#include "warpline/factory_preset.h"
// Everything the editor keeps for an instance's life, whether or not a window is open: the model with its
// undo history, the bindings, the link to the audio side, the telemetry the displays read, the preset
// state, the shown pages and the instrument's registrations. Main thread only.

#include "warpline/library.h"
#include "warpline/panel.h"
#include "warpline/presets.h"
#include "warpline/prompt.h"
#include "warpline/random.h"
#include "warpline/theme.h"
#include "warpline_bridge/link.h"
#include "warpline_core/layout.h"
#include "warpline_core/telemetry.h"
#include "warpline_model/binding.h"
#include "warpline_model/controller.h"
#include "warpline_model/model.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace warpline {

using warpline_core::ControlId;
using warpline_model::ParamSpec;

// Where the loaded preset came from.
struct Place {
    enum class Kind : std::uint8_t { None, Factory, User };
    Kind kind{Kind::None};
    std::string category;              // factory
    std::optional<std::string> folder; // user; none is the store's top level

    static Place none() { return {}; }
    static Place factory(std::string category) { return {Kind::Factory, std::move(category), std::nullopt}; }
    static Place user(std::optional<std::string> folder) { return {Kind::User, {}, std::move(folder)}; }
    friend bool operator==(const Place&, const Place&) = default;
};

// A sound made by the instrument's random generator.
struct RandomSound {
    std::vector<float> values;
    std::string name;
    std::string category;
    std::string comment;
};

// (generator state, current values, defaults) -> sound
using RandomSoundHook =
    std::function<RandomSound(std::uint64_t&, std::span<const float>, std::span<const float>)>;
using SeedFlavourHook = std::function<std::size_t(random::Seed)>;

class EditorState;

// Where pasted text comes from.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // None when there is no text or it is empty.
    virtual std::optional<std::string> text() = 0;
};

// The preset actions the faceplate's commands ask for (load, step, save, init, random, browse). The editor
// carries its requests out through this hook; without one they do nothing.
class PresetActions {
public:
    virtual ~PresetActions() = default;
    virtual void step(EditorState&, bool /*next*/) {}
    // False when there is nothing to save over, so the editor opens save-as instead.
    virtual bool save_in_place(EditorState&) { return false; }
    virtual void init(EditorState&) {}
    virtual void randomise(EditorState&) {}
    virtual std::unique_ptr<Panel> browser(EditorState&, const warpline_core::Rect& /*area*/) {
        return nullptr;
    }
    virtual std::unique_ptr<Panel> save_as(EditorState&, const warpline_core::Rect& /*anchor*/) {
        return nullptr;
    }
};

// The loaded preset and what the preset actions need.
struct PresetSession {
    std::optional<std::string> name;
    std::optional<std::string> status;
    bool modified{false};
    std::optional<std::string> comment;
    std::optional<std::string> category;
    Place place;
    std::shared_ptr<PresetStore> store;
    std::span<const FactoryPreset> factory;
    std::string product;
    std::string version;
    RandomSoundHook random_sound;
    SeedFlavourHook seed_flavour;
    std::optional<std::size_t> last_flavour;
    std::uint64_t seed_source{0x9E3779B97F4A7C15ull};
    bool loading{false};
    std::shared_ptr<PresetActions> actions;
};

// The telemetry snapshot the displays and the level command read.
struct Live {
    warpline_core::ScopeFeed scope;
    warpline_core::ScopeStyle scope_style;
    warpline_core::MeterStyle meter_style;
    std::array<float, warpline_bridge::telemetry::ENGINE_VALUES> engine_values{};
    std::uint64_t engine_value_changes{0};
    warpline_bridge::Peaks output;
    // The engine's latest display frame (a spectrum or meter picture of its own), and how often it changed.
    std::vector<std::uint32_t> frame;
    std::uint64_t frames{0};
    // Loudest reading of each engine meter over the last few seconds, and when it was taken.
    std::array<warpline_bridge::MeterReading, warpline_bridge::telemetry::ENGINE_METERS> recent{};
    std::array<double, warpline_bridge::telemetry::ENGINE_METERS> recent_time{};
    std::vector<warpline_core::MeterState> meters;

    static constexpr double RECENT_MS = 3000;
};

// What the shell passes on to the host about the user's doings in the editor. The editor sets each where
// it happens; the shell takes them (reads and clears) on the main thread. Nothing here changes what the
// editor itself does.
struct HostNotices {
    // The editor loaded a preset on the user's request (loads the host asked for are not noted).
    struct PresetLoaded {
        Place place;
        std::string name;
    };
    std::optional<PresetLoaded> preset_loaded;
    // The user turned a page group to a page: (group, page).
    std::optional<std::pair<std::uint16_t, std::uint16_t>> page_shown;
    // The user opened the panel of this control.
    std::optional<ControlId> panel_opened;
};

class EditorState {
public:
    using PanelFactory = std::function<std::unique_ptr<Panel>(EditorState&)>;
    using WidgetFactory = std::function<std::shared_ptr<EditorWidget>(EditorState&)>;
    using UiPairs = std::vector<std::pair<std::string, std::string>>;

    // Stops the program when the bindings do not fit the layout or the table: that is a fault of the
    // instrument's own definition.
    EditorState(const warpline_core::Layout& layout, std::span<const ParamSpec> params,
                warpline_model::Bindings bindings, std::unique_ptr<warpline_bridge::EngineLink> link);
    EditorState(const EditorState&) = delete;
    EditorState& operator=(const EditorState&) = delete;

    const warpline_core::Layout& layout() const { return *layout_; }
    warpline_model::Model& model() { return model_; }
    const warpline_model::Model& model() const { return model_; }
    warpline_model::Controller& controller() { return controller_; }
    const warpline_model::Controller& controller() const { return controller_; }
    warpline_bridge::EngineLink& link() { return *link_; }
    Live& live() { return live_; }
    const Live& live() const { return live_; }
    PresetSession& presets() { return presets_; }
    const PresetSession& presets() const { return presets_; }
    const theme::Theme& theme() const { return theme_; }
    void set_theme(const theme::Theme& t) { theme_ = t; }

    // What an open window offers; each is none while no window is open or the platform has none.
    const std::shared_ptr<Clipboard>& clipboard() const { return clipboard_; }
    void set_clipboard(std::shared_ptr<Clipboard> clipboard) { clipboard_ = std::move(clipboard); }
    const std::shared_ptr<TextPrompt>& text_prompt() const { return text_prompt_; }
    void set_text_prompt(std::shared_ptr<TextPrompt> prompt) { text_prompt_ = std::move(prompt); }
    const std::shared_ptr<PresetIo>& preset_io() const { return preset_io_; }
    void set_preset_io(std::shared_ptr<PresetIo> io) { preset_io_ = std::move(io); }

    // The controls whose bindings list this parameter, in control order.
    std::span<const ControlId> param_controls(std::uint32_t index) const;

    // A later registration for the same control replaces the earlier one.
    void set_panel(ControlId control, PanelFactory factory);
    void set_widget(ControlId control, WidgetFactory factory);
    const PanelFactory* panel_factory(ControlId control) const;
    const WidgetFactory* widget_factory(ControlId control) const;
    warpline_model::Status set_meter_source(ControlId control, warpline_core::MeterSource source);

    // Edits from outside the bindings; each is one gesture and reaches the engine at once.
    void set(std::uint32_t index, float value);
    void set_normalized(std::uint32_t index, float travel);
    void begin(std::uint32_t index);
    void reset(std::uint32_t index);
    template <class F>
    void grouped(F&& f) {
        auto edit = model_.edit(warpline_model::EditOrigin::editor);
        edit.group(std::forward<F>(f));
        flush_engine();
    }
    bool undo();
    bool redo();
    // Undo or redo as the user asks for it: the status line says what changed, and a preset load takes
    // the preset's name and place with it. False when there was nothing to do.
    bool user_undo() { return user_step(false); }
    bool user_redo() { return user_step(true); }

    // A preset load brackets its edit with these, so that undoing it also brings back the name and place
    // the sound had before. `label` names the step in the status line ("loading “Pad”").
    struct PresetSide {
        std::optional<std::string> name;
        std::optional<std::string> comment;
        std::optional<std::string> category;
        Place place;
        bool modified{false};
    };
    struct NamedStep {
        std::vector<float> values;
        PresetSide side;
    };
    NamedStep begin_named_step() const;
    void end_named_step(const NamedStep& before, std::string label);

    void show_page(std::uint16_t group, std::uint16_t page);
    std::span<const std::uint16_t> shown_pages() const { return shown_pages_; }
    bool pages_changed() const { return pages_changed_; }
    void clear_pages_changed() { pages_changed_ = false; }

    bool match_level(std::uint64_t meter, std::uint32_t param, float target_db);
    std::optional<std::string> describe(ControlId control) const;

    UiPairs ui_state() const;
    void restore_ui_state(std::span<const std::pair<std::string, std::string>> pairs);

    // Host values into the model (no undo, no echo), then the editor's own changes out.
    void pump();
    void flush_engine();
    void handle_host(const warpline_model::HostUpdate& update);

    // Reads the telemetry words into `live` and moves the meters on.
    void poll_telemetry(double now);

    // The view's place in the change log. While no view reads it, the log is compacted for the engine alone.
    warpline_model::LogCursor& view_cursor() { return view_cursor_; }
    void attach_view();
    void detach_view();
    void compact_log();

    double now() const { return now_; }
    void set_now(double now) { now_ = now; }
    bool engine_touched() const { return engine_touched_; }
    void clear_engine_touched() { engine_touched_ = false; }

    HostNotices notices;

    struct Pointer {
        float x{0};
        float y{0};
        bool inside{false};
    };
    Pointer pointer;

private:
    struct Named {
        std::string label;
        std::vector<warpline_model::UndoChange> changes;
        PresetSide other; // what the next undo or redo of this step brings back
    };
    PresetSide side() const;
    void take_side(const PresetSide& side);
    bool user_step(bool redoing);
    std::string what_changed(std::span<const warpline_model::UndoChange> changes) const;

    const warpline_core::Layout* layout_;
    warpline_model::Model model_;
    warpline_model::Controller controller_;
    std::vector<std::vector<ControlId>> param_controls_;
    std::vector<std::pair<ControlId, PanelFactory>> panels_;
    std::vector<std::pair<ControlId, WidgetFactory>> widgets_;
    std::vector<std::uint16_t> shown_pages_;
    std::unique_ptr<warpline_bridge::EngineLink> link_;
    warpline_model::LogCursor engine_cursor_{0};
    warpline_model::LogCursor view_cursor_{0};
    bool view_attached_{false};
    Live live_;
    PresetSession presets_;
    theme::Theme theme_{};
    std::shared_ptr<Clipboard> clipboard_;
    std::shared_ptr<TextPrompt> text_prompt_;
    std::shared_ptr<PresetIo> preset_io_;
    double now_{0};
    bool pages_changed_{false};
    bool engine_touched_{false};
    std::vector<std::pair<std::uint32_t, float>> host_changes_;
    std::vector<Named> named_; // oldest first
};

} // namespace warpline
