#pragma once
// The plug-in's processing. The main thread activates and deactivates it; the audio thread (a JACK
// process callback or the ALSA device thread) renders blocks. They hand over through atomic words only:
// the main thread posts a command (process or not, with a generation count) and the audio thread starts
// or stops processing at its next block and acknowledges the generation it acted on.

#include "tools/standalone/midi.h"
#include "tools/standalone/plugin_host.h"
#include "warpline_bridge/ring.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>

namespace polygorwick {

class Player {
public:
    static constexpr std::size_t MAX_EVENTS = 1024;

    explicit Player(PluginHost& host);
    // Deactivates the plug-in; no audio callback may run any more.
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // [main-thread] Activates the plug-in and asks the audio thread to start processing it.
    Status activate(double rate, std::uint32_t max_frames);
    // [main-thread] Asks the audio thread to stop processing; false when it did not answer in time.
    bool stop(std::chrono::milliseconds timeout);
    // [main-thread] After `stop`, or once no audio callback can run any more.
    void deactivate();
    bool active() const noexcept { return active_; }

    // Where the ALSA sequencer's reader thread puts what it reads (the single producer).
    warpline_bridge::SpscRing<midi::Stamped>& sequencer() noexcept { return sequencer_; }
    // Any thread: a message was lost on its way.
    void note_dropped() noexcept { dropped_.fetch_add(1, std::memory_order_relaxed); }

    struct Block {
        float* left{nullptr};
        float* right{nullptr};
        std::uint32_t frames{0};
        // When the block began and how long it lasts, on the clock the sequencer's messages carry.
        std::uint64_t cycle_usec{0};
        std::uint64_t period_usec{0};
        // MIDI that arrived with the block itself (JACK MIDI), in frame order.
        std::span<const midi::Timed> live;
    };
    // [audio-thread] Renders one block; silence while the plug-in is not processing.
    void render(const Block& block) noexcept;

    // [main-thread] Counts since the last call: process calls the plug-in failed, messages dropped.
    std::uint32_t take_process_errors() noexcept { return errors_.exchange(0, std::memory_order_relaxed); }
    std::uint32_t take_dropped() noexcept { return dropped_.exchange(0, std::memory_order_relaxed); }

private:
    // Bit 0: process; the bits above: the generation.
    using Command = std::uint32_t;

    void post(bool process) noexcept;
    void follow(Command command) noexcept;
    void gather(const Block& block) noexcept;
    void process(const Block& block) noexcept;

    PluginHost& host_;
    bool active_{false};
    std::uint32_t max_frames_{0};

    std::atomic<Command> command_{0};
    std::atomic<Command> acked_{0};
    // Audio thread's own.
    bool processing_{false};
    bool start_failed_{false};
    std::int64_t steady_{0};
    std::array<midi::Timed, MAX_EVENTS> merged_{};
    std::size_t merged_count_{0};
    clap_test_host::EventList in_;
    clap_test_host::OutputEvents out_;

    warpline_bridge::SpscRing<midi::Stamped> sequencer_{MAX_EVENTS};
    std::atomic<std::uint32_t> errors_{0};
    std::atomic<std::uint32_t> dropped_{0};
};

} // namespace polygorwick
