#pragma once

// The instrument's sound engine: 20 voice slots in five four-lane banks, the allocation state, the
// modulation matrix, the shared vibrato LFO and repeat clock, and the effects chain.
//
// Work is split by rate. Note handling only writes slot flags and allocation state. Once per 32 samples a
// control tick runs every voice's modulators and the matrix and hands each lane its targets; each awake
// bank then renders the samples up to the next tick in one call, and the slots are mixed, four lanes at a
// time, into three buses (mono, left, right) that go through the effects chain in chunks of at most 64
// frames. Nothing allocates after `build`.

#include "gorwick/engine/allocation.h"
#include "gorwick/engine/bank.h"
#include "gorwick/engine/filters.h"
#include "gorwick/engine/fx_chain.h"
#include "gorwick/engine/matrix.h"
#include "gorwick/engine/voice.h"
#include "tandry_dsp/result.h"
#include "warpline_bridge/engine.h"

#include <array>
#include <cstdint>
#include <memory>

namespace gorwick_engine {

class PolyEngine final : public warpline_bridge::Engine {
public:
    static constexpr std::uint32_t CONTROL_PERIOD = 32;
    static constexpr std::uint32_t CHUNK = 64;

    // The effect memories grow with the rate; past this a host's bogus rate would exhaust memory.
    static constexpr double MAX_SAMPLE_RATE = 1536000.0;

    // Fails for a rate that is not above zero or above the maximum. The engine starts with every parameter
    // at its default.
    static tandry_dsp::Result<std::unique_ptr<PolyEngine>> build(double sample_rate);

    void note(warpline_bridge::NoteEvent event) noexcept override;
    void reset() noexcept override;
    void process(float* const* outputs, std::uint32_t channel_count, std::uint32_t frames) noexcept override;
    void set_param(std::uint32_t index, float value) noexcept override;
    void meters(warpline_bridge::MeterSink sink) noexcept override;
    void set_tempo(double tempo) noexcept override;

    double sample_rate() const noexcept { return sample_rate_; }
    const Allocation& allocation() const noexcept { return alloc_; }
    const SlotFlags& slot_flags() const noexcept { return flags_; }
    const GorwickVoice& voice(unsigned slot) const noexcept { return voices_[slot]; }
    const PathBank& bank(unsigned b) const noexcept { return banks_[b]; }
    bool bank_asleep(unsigned b) const noexcept { return bank_asleep_[b]; }
    std::uint64_t control_ticks() const noexcept { return control_ticks_; }
    std::uint32_t control_countdown() const noexcept { return countdown_; }
    // Frames of every chunk the effects chain received since `reset`, newest last (a ring of 16).
    std::uint32_t chunk_frames(unsigned back) const noexcept {
        return chunk_log_[(chunk_count_ - 1 - back) & 15];
    }
    std::uint64_t chunk_count() const noexcept { return chunk_count_; }
    std::uint32_t width() const noexcept { return width_; }

private:
    PolyEngine(double sample_rate, FxChain fx);

    void note_on(std::uint8_t key, double velocity) noexcept;
    void note_off(std::uint8_t key) noexcept;
    void all_notes_off() noexcept;
    void midi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept;
    void release_slot(unsigned slot) noexcept;
    void release_pedal() noexcept;
    void idle_sleeping_slots() noexcept;
    bool in_mono_stack(unsigned slot) const noexcept;
    void begin_stack(std::uint8_t key, double velocity) noexcept;
    void control_tick() noexcept;
    void render_chunk(float* const* outputs, std::uint32_t channel_count, std::uint32_t offset,
                      std::uint32_t frames) noexcept;

    double sample_rate_;
    double tempo_{120.0};
    float fx_tempo_{120.0f};
    std::uint32_t countdown_{0};

    std::uint32_t width_{1};
    bool mono_{false};
    bool legato_{false};
    double detune_{12.0};
    double spread_{0.0};
    double phase_{1.0};
    StackDist dist_{StackDist::Lin};
    bool sync_{false};
    double gain_{1.0};
    double mod_wheel_{0.0};
    double channel_aftertouch_{0.0};

    Allocation alloc_;
    SlotFlags flags_;
    std::array<double, VOICE_SLOTS> base_pitch_{};
    std::array<GorwickVoice, VOICE_SLOTS> voices_;
    std::array<PathBank, BANKS> banks_;
    std::array<bool, BANKS> bank_asleep_{};
    VoicePanel panel_;
    Matrix matrix_;
    std::array<Smoothers, VOICE_SLOTS + 1> smoothers_;
    VibratoLfo lfo_;
    SharedRepeat repeat_;
    FxChain fx_;

    alignas(16) std::array<std::array<std::array<float, PathBank::LANES>, CONTROL_PERIOD>, BANKS> bank_out_{};
    std::array<double, CHUNK> bus_mono_{};
    std::array<double, CHUNK> bus_left_{};
    std::array<double, CHUNK> bus_right_{};

    std::uint64_t control_ticks_{0};
    std::array<std::uint32_t, 16> chunk_log_{};
    std::uint64_t chunk_count_{0};
};

} // namespace gorwick_engine
