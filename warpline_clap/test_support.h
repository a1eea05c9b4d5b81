/*
 * Supplies an instrument whose engine logs its calls, and two ways to run it. TestPlugin ties the
 * parts together: its ui hands out the parameter table and the editor factory, and make_engine
 * builds the recording engine and leaves a pointer to it for the test. Rig holds the typed halves
 * directly, while InProcess goes through the entry, factory and plugin calls of the C ABI. The
 * switches in TestPlugin are static, so every instance in the process shares them and a test that
 * changes one has to put it back.
 */
#pragma once

// A small instrument for the shell's own tests: a four-parameter table, an editor without controls but with
// one three-page group, and an engine that records every call into fixed storage, so recording allocates
// nothing.

#include "warpline/editor.h"
#include "warpline_bridge/engine.h"
#include "warpline_clap/plugin.h"
#include "warpline_core/layout.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace warpline_clap::testing {

// One record shape serves all kinds: each kind fills its own fields and the rest keep their
// defaults. The engine builds records by position, as in {note, 0, 0, 0, event}, so the order of
// the first five fields matters.
struct Call {
    enum class Kind { note, reset, process, set_param, meters, set_tempo };
    Kind kind;
    std::uint32_t index{0};
    float value{0.0f};
    double tempo{0.0};
    warpline_bridge::NoteEvent note{warpline_bridge::Midi{}};
    // Addresses only, no samples: a test can compare them with its buffers, but they say nothing
    // about the contents at the time of the call.
    const float* outputs[2]{nullptr, nullptr};
    std::uint32_t channels{0};
    std::uint32_t frames{0};
};

class RecordingEngine final : public warpline_bridge::Engine {
public:
    static constexpr std::size_t CAPACITY = 1 << 16;

    void note(warpline_bridge::NoteEvent event) noexcept override {
        push({Call::Kind::note, 0, 0, 0, event});
    }
    void reset() noexcept override { push({Call::Kind::reset}); }
    void process(float* const* outputs, std::uint32_t channel_count, std::uint32_t frames) noexcept override {
        Call c{Call::Kind::process};
        // At most two channels are recorded and written, though channels keeps the full count:
        // with 4 channels, outputs 2 and 3 stay untouched.
        for (std::uint32_t i = 0; i < channel_count && i < 2; ++i) {
            c.outputs[i] = outputs[i];
            // Adds to the buffer instead of overwriting it, so what was there before shows: 0.25
            // with a level of 0.5 becomes 0.75.
            for (std::uint32_t k = 0; k < frames; ++k) outputs[i][k] += output_level;
        }
        c.channels = channel_count;
        c.frames = frames;
        push(c);
    }
    void set_param(std::uint32_t index, float value) noexcept override {
        push({Call::Kind::set_param, index, value});
    }
    void meters(warpline_bridge::MeterSink sink) noexcept override {
        // The two values have opposite signs, so a swapped pair is noticeable: a level of 0.5
        // sends 0.5 and -0.5.
        sink(0, {meter_level, -meter_level});
        push({Call::Kind::meters});
    }
    void set_tempo(double tempo) noexcept override { push({Call::Kind::set_tempo, 0, 0, tempo}); }
    std::uint32_t latency() const noexcept override { return latency_samples; }
    std::uint32_t tail() const noexcept override { return tail_samples; }
    bool quiet() const noexcept override { return is_quiet; }
    // Hands over the queued ends in the order they were added and empties the queue, so each is
    // reported once.
    void ended_notes(warpline_bridge::NoteEndSink sink) noexcept override {
        for (std::size_t i = 0; i < ends_; ++i) sink(ended_[i]);
        ends_ = 0;
    }

    // Reported by the next ended_notes.
    void end_note(warpline_bridge::NoteEnd end) noexcept {
        // The queue holds 16; a 17th end before the next ended_notes is dropped.
        if (ends_ < ended_.size()) ended_[ends_++] = end;
    }

    std::size_t size() const noexcept { return size_; }
    // Unchecked: i must be below size(), as slots beyond it hold defaults or records from before a
    // clear.
    const Call& operator[](std::size_t i) const noexcept { return calls_[i]; }
    // Only the count goes back to zero; the storage stays and is overwritten by later calls.
    void clear() noexcept { size_ = 0; }
    std::size_t count(Call::Kind kind) const noexcept {
        std::size_t n = 0;
        for (std::size_t i = 0; i < size_; ++i) n += calls_[i].kind == kind;
        return n;
    }

    float output_level{0.0f};
    float meter_level{0.0f};
    std::uint32_t latency_samples{0};
    std::uint32_t tail_samples{0};
    bool is_quiet{false};

private:
    void push(const Call& c) noexcept {
        // Once full, the log keeps its first 65,536 records and drops the rest silently, so it
        // neither allocates nor writes past the end.
        if (size_ < CAPACITY) calls_[size_++] = c;
    }
    // The records take up megabytes, too much for an engine on the stack, so they are allocated
    // once at construction.
    std::unique_ptr<std::array<Call, CAPACITY>> storage_ = std::make_unique<std::array<Call, CAPACITY>>();
    // Bound to the array in storage_, so it must be declared after it.
    std::array<Call, CAPACITY>& calls_ = *storage_;
    std::size_t size_{0};
    std::array<warpline_bridge::NoteEnd, 16> ended_{};
    std::size_t ends_{0};
};

inline constexpr std::string_view MODES[] = {"Off", "Slow", "Fast"};

inline const std::string& long_name() {
    // 300 characters exceed CLAP's 256-byte name field, so the full name cannot fit there.
    static const std::string name(300, 'n');
    return name;
}

inline const std::array<warpline_model::ParamSpec, 4>& test_params() {
    using warpline_model::ParamSpec;
    // The ids 10 to 40 differ from the indices 0 to 3, so code that confuses the two fails
    // visibly.
    static const std::array<ParamSpec, 4> PARAMS{
        ParamSpec::continuous("Cutoff", 0.0f, 10.0f, 5.0f)
            .decimals(2)
            .unit("Hz")
            .modulation(warpline_model::Modulation::per_voice)
            .id(10),
        ParamSpec::stepped("Mode", MODES, 1.0f).id(20),
        // Hidden from the host, so its modulation scope must not reach it.
        ParamSpec::toggle("Hold", 0.0f)
            .automatable(false)
            .modulation(warpline_model::Modulation::per_voice)
            .id(30),
        ParamSpec::continuous(long_name(), -1.0f, 1.0f, 0.0f)
            .modulation(warpline_model::Modulation::global)
            .id(40),
    };
    return PARAMS;
}

inline std::unique_ptr<warpline::EditorState> test_state(std::unique_ptr<warpline_bridge::EngineLink> link) {
    static const warpline_core::RasterSet PAGE{false, {}, {100, 50}};
    static const std::array<warpline_core::RasterSet, 3> PAGES{PAGE, PAGE, PAGE};
    static const std::array<warpline_core::PageGroup, 1> GROUPS{{{"main", PAGES, {0, 0, 100, 50}}}};
    static const warpline_core::Layout LAYOUT{{}, GROUPS, {100, 50}};
    return std::make_unique<warpline::EditorState>(LAYOUT, test_params(), warpline_model::Bindings{},
                                                   std::move(link));
}

// A whole state as the host loads it: every index with its value.
inline warpline_model::HostState whole_state(const std::vector<float>& values) {
    warpline_model::HostState state;
    // The position in the vector becomes the parameter index; a shorter vector gives a state that
    // lacks the last parameters.
    for (std::size_t i = 0; i < values.size(); ++i)
        state.values.emplace_back(static_cast<std::uint32_t>(i), values[i]);
    return state;
}

struct TestPlugin {
    using Engine = RecordingEngine;

    static constexpr std::array<std::string_view, 1> FEATURES{"instrument"};
    static constexpr PluginInfo INFO{"labs.tandry.test", "Test", "Tandry Labs", "1.0", FEATURES};

    static const PluginUi& ui() {
        // The 100 by 50 size given here has to agree with the layout in test_state.
        static const PluginUi UI{"Tandry Labs",   "Te-st",     "1.0",       "te-st", test_params(), {},
                                 {100.0f, 50.0f}, &test_state, INFO.clap_id};
        return UI;
    }

    static std::unique_ptr<warpline::PresetStore> preset_store() { return nullptr; }

    // The engine the last activation built; tests read its calls.
    static inline RecordingEngine* last = nullptr;
    // Stays in force until a test clears it; make_engine does not reset it.
    static inline bool fail_next = false;
    // The latency the next engine reports.
    static inline std::uint32_t next_latency = 0;

    static Result<std::unique_ptr<Engine>> make_engine(float sample_rate) {
        // Written as a negated comparison so that NaN is refused too; `sample_rate <= 0` would let
        // it through.
        if (fail_next || !(sample_rate > 0.0f)) return Error{"sample rate must be positive"};
        auto e = std::make_unique<Engine>();
        e->latency_samples = next_latency;
        // A borrowed pointer, taken before ownership leaves with the return. It is valid only
        // while that engine lives, and a failed call leaves the previous value in place.
        last = e.get();
        return e;
    }
};

} // namespace warpline_clap::testing

#include "tests/host/clap_test_host.h"
#include "warpline_clap/clap.h"
#include "warpline_clap/entry.h"

namespace warpline_clap::testing {

// The typed halves of one instance, without the C ABI.
struct Rig {
    // Declaration order matters: main is built from shared, and the processor from both, so
    // destruction runs processor, main, shared.
    std::unique_ptr<Shared<TestPlugin>> shared = Clap<TestPlugin>::new_shared().value();
    std::unique_ptr<MainThread<TestPlugin>> main =
        Clap<TestPlugin>::new_main_thread(nullptr, *shared).value();
    std::unique_ptr<Processor<TestPlugin>> processor;

    RecordingEngine& activate(double rate = 48000.0) {
        // The new processor is built before the assignment releases the old one. Don't keep using
        // a reference from an earlier activate.
        processor = Processor<TestPlugin>::activate(*shared, *main, rate).value();
        return processor->engine();
    }
    // Straight into the bridge, as the editor's own edits travel.
    void send(const warpline_bridge::EngineEvent& event) {
        // The borrow lasts until send returns. No other borrow of the editor may be held here,
        // since the result is dereferenced untested.
        auto editor = main->editor->try_borrow_mut();
        (*editor)->link().send(event);
    }
};

// One instance of instrument P through the C ABI of this process's own entry, not yet initialised, with
// its typed halves in reach. The entry stays initialised while it lives.
template <WarplinePlugin P>
struct InProcess {
    clap_test_host::Host host;
    const clap_plugin* plugin{nullptr};

    // The order is fixed: the entry is initialised first, then asked for its factory, which
    // creates the plugin. Calling plugin->init is left to the test.
    explicit InProcess(clap_test_host::HostOffers offers = {}) : host(offers) {
        Entry<P>::entry().init("");
        const auto* f =
            static_cast<const clap_plugin_factory*>(Entry<P>::entry().get_factory(CLAP_PLUGIN_FACTORY_ID));
        // The std::string supplies the terminated C string the factory expects and lives until the
        // call returns.
        plugin = f->create_plugin(f, host.clap(), std::string(P::INFO.clap_id).c_str());
    }
    ~InProcess() {
        // The instance must be gone before deinit; the test for null covers a failed creation.
        if (plugin) plugin->destroy(plugin);
        Entry<P>::entry().deinit();
    }
    // A copy would destroy the same plugin twice and call deinit once too often.
    InProcess(const InProcess&) = delete;
    InProcess& operator=(const InProcess&) = delete;

    Clap<P>& typed() const { return *static_cast<Clap<P>*>(plugin->plugin_data); }
    template <class T>
    const T* ext(const char* id) const {
        // Nothing checks T against id; the caller has to name the matching struct.
        return static_cast<const T*>(plugin->get_extension(plugin, id));
    }
};

} // namespace warpline_clap::testing
