#pragma once

// The instrument's sound engine: 20 voice slots in five four-lane banks, the allocation state, the
// modulation matrix, the shared vibrato LFO and repeat clock, and the effects chain.
//
// Work is split by rate and follows what sounds. Note handling only writes slot flags and allocation state.
// Once per 32 samples a control tick runs the modulators and the matrix of every voice that is not at rest
// and hands each lane its targets; each awake bank then renders the samples up to the next tick in one
// call, and the slots are mixed, four lanes at a time, into three buses (mono, left, right) that go through
// the effects chain, period by period of that grid. Nothing allocates after `build`.
//
// Beyond the notes themselves a host may shape each note: a note remembers its note id, channel and key,
// so chokes, expressions and parameter modulation can find its voices, and its end is reported once its
// last voice has fallen silent. Member channels of an MPE zone carry the same expressions as MIDI. While
// nothing sounds and every effect has rung out the engine is quiet: it writes zeros and advances nothing.

#include "gorwick/engine/allocation.h"
#include "gorwick/engine/bank.h"
#include "gorwick/engine/filters.h"
#include "gorwick/engine/fx_chain.h"
#include "gorwick/engine/matrix.h"
#include "gorwick/engine/voice.h"
#include "gorwick/params.h"
#include "tandry_dsp/result.h"
#include "warpline_bridge/engine.h"
#include "warpline_bridge/mpe.h"

#include <array>
#include <cstdint>
#include <memory>

namespace gorwick_engine {

class PolyEngine final : public warpline_bridge::Engine {
public:
    static constexpr std::uint32_t CONTROL_PERIOD = 32;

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
    std::uint32_t latency() const noexcept override { return fx_.latency(); }
    std::uint32_t tail() const noexcept override;
    bool quiet() const noexcept override { return quiet_; }
    void ended_notes(warpline_bridge::NoteEndSink sink) noexcept override;

    // Note ends that arrived while the store was full are dropped; a host reads them after every block.
    static constexpr std::size_t NOTE_END_CAPACITY = 256;

    double sample_rate() const noexcept { return sample_rate_; }
    const Allocation& allocation() const noexcept { return alloc_; }
    const SlotFlags& slot_flags() const noexcept { return flags_; }
    const GorwickVoice& voice(unsigned slot) const noexcept { return voices_[slot]; }
    const PathBank& bank(unsigned b) const noexcept { return banks_[b]; }
    const FxChain& effects() const noexcept { return fx_; }
    bool bank_asleep(unsigned b) const noexcept { return bank_asleep_[b]; }
    std::uint64_t control_ticks() const noexcept { return control_ticks_; }
    std::uint32_t control_countdown() const noexcept { return countdown_; }
    // Frames of every run the effects chain received since `reset`, newest last (a ring of 16).
    std::uint32_t chunk_frames(unsigned back) const noexcept {
        return chunk_log_[(chunk_count_ - 1 - back) & 15];
    }
    std::uint64_t chunk_count() const noexcept { return chunk_count_; }
    std::uint32_t width() const noexcept { return width_; }
    const warpline_bridge::MpeZones& mpe() const noexcept { return mpe_; }

private:
    // The note a slot plays, as its note-on named it. `serial` tells which note it is: the voices of one
    // note share it, and the note ends when the last of them lets go.
    struct SlotNote {
        std::int32_t id{warpline_bridge::NO_NOTE_ID};
        std::uint8_t channel{0};
        std::uint8_t key{0};
        bool owned{false};
        std::uint64_t serial{0};

        bool same_note(const SlotNote& o) const noexcept {
            return id == o.id && channel == o.channel && key == o.key;
        }
    };
    // A note's expressions: targets as the host or an MPE channel last set them, and the smoothed values the
    // voice hears. `snap` lands the values on their targets at the next control tick (a note that starts).
    struct Expressions {
        NoteShape target;
        NoteShape value;
        double pressure{0.0};
        bool active{false};
        bool snap{false};
    };
    // Per-voice parameter offsets in plain units, by parameter index.
    struct VoiceMods {
        std::array<float, gorwick::PARAM_COUNT> amount{};
        bool active{false};
    };

    PolyEngine(double sample_rate, FxChain fx);

    void apply_value(std::uint32_t index, float value) noexcept;
    float modulated(std::uint32_t index, float offset) const noexcept;
    void note_on(std::uint8_t key, double velocity, SlotNote note) noexcept;
    void note_off(std::uint8_t key, std::uint8_t channel, std::int32_t id) noexcept;
    void all_notes_off() noexcept;
    void choke(warpline_bridge::NoteTarget target) noexcept;
    void expression(warpline_bridge::NoteTarget target, warpline_bridge::Expression kind,
                    float value) noexcept;
    void channel_expression(const warpline_bridge::ChannelExpression& e) noexcept;
    void set_expression(unsigned slot, warpline_bridge::Expression kind, double value) noexcept;
    void param_mod(warpline_bridge::ParamMod mod) noexcept;
    bool owned_by(unsigned slot, warpline_bridge::NoteTarget target) const noexcept;
    // A note on `channel` answers a note-off or a repeated note-on from `event_channel`: on a member channel
    // only its own notes do, elsewhere every channel's.
    bool channel_answers(std::uint8_t event_channel, std::uint8_t channel) const noexcept;
    void start_note(unsigned slot, const SlotNote& note) noexcept;
    void retag(unsigned slot, const SlotNote& note) noexcept;
    void let_go(unsigned slot) noexcept;
    void report_end(const SlotNote& note) noexcept;
    void leave_solo() noexcept;
    bool may_rest() const noexcept;
    void copy_out(const FxChain::Chunk& out, float* const* outputs, std::uint32_t channel_count,
                  std::uint32_t offset, std::uint32_t frames) noexcept;
    void midi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept;
    void release_slot(unsigned slot) noexcept;
    void release_pedal() noexcept;
    void idle_sleeping_slots() noexcept;
    bool in_mono_stack(unsigned slot) const noexcept;
    void begin_stack(std::uint8_t key, double velocity, const SlotNote& note) noexcept;
    void control_tick() noexcept;
    void render(float* const* outputs, std::uint32_t channel_count, std::uint32_t frames) noexcept;
    // One run of `n` frames inside a control period into the buses: every bank asleep, or the awake ones.
    void mix_silence(std::uint32_t n) noexcept;
    void mix_banks(std::uint32_t n) noexcept;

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
    // What the matrix does, as of its last change.
    bool matrix_shapes_{false};
    bool matrix_may_raise_{false};
    bool matrix_shares_{false};
    bool shared_still_{false};
    // As of the last control tick every slot rests and stands still; `stirred_`: something has happened
    // since that may wake or move one.
    bool calm_{false};
    bool stirred_{true};
    std::array<Smoothers, VOICE_SLOTS + 1> smoothers_;
    VibratoLfo lfo_;
    SharedRepeat repeat_;
    FxChain fx_;

    alignas(16) std::array<std::array<std::array<float, PathBank::LANES>, CONTROL_PERIOD>, BANKS> bank_out_{};
    std::array<double, CONTROL_PERIOD> bus_mono_{};
    std::array<double, CONTROL_PERIOD> bus_left_{};
    std::array<double, CONTROL_PERIOD> bus_right_{};

    std::array<float, gorwick::PARAM_COUNT> values_{};
    std::array<float, gorwick::PARAM_COUNT> global_mods_{};
    std::array<VoiceMods, VOICE_SLOTS> voice_mods_{};
    // The panel and matrix of the one voice being ticked with its own modulation.
    VoicePanel scratch_panel_;
    Matrix scratch_matrix_;
    std::array<Expressions, VOICE_SLOTS> expressions_{};
    std::array<SlotNote, VOICE_SLOTS> notes_{};
    warpline_bridge::MpeZones mpe_;
    std::array<warpline_bridge::NoteEnd, NOTE_END_CAPACITY> ends_{};
    std::size_t end_count_{0};
    std::uint64_t note_serial_{0};
    bool quiet_{false};

    std::uint64_t control_ticks_{0};
    std::array<std::uint32_t, 16> chunk_log_{};
    std::uint64_t chunk_count_{0};
};

} // namespace gorwick_engine
