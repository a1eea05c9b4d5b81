#pragma once

// Control-rate half of a voice slot and the two modulators every voice shares. Everything here runs once
// per control period (32 host samples); the bank lane a voice drives does the per-sample work.

#include "gorwick/engine/matrix.h"
#include "gorwick/engine/path.h"
#include "tandry_dsp/block_ramp.h"

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <utility>

namespace gorwick_engine {

struct VoicePanel;
class PathBank;

namespace audio_taper {
// (81^x - 1) / 80 over 0..1: a gentle curve for depths and times.
double of(double x) noexcept;
} // namespace audio_taper

struct RateDivision {
    std::string_view name;
    double beats;

    static const RateDivision& for_position(double position) noexcept;
};

inline constexpr std::size_t RATE_DIVISIONS = 20;
extern const std::array<RateDivision, RATE_DIVISIONS> RATE_DIVISION_ROWS;

namespace repeat_clock {
double free_rate_hz(double position, double octaves) noexcept;
double synced_hz(double position, double tempo) noexcept;
} // namespace repeat_clock

struct EnvelopeParams {
    double attack{0.0};
    double decay{0.0};
    bool sustain{false};
    bool long_times{false};
};

struct RcEnvelope {
    enum Stage : std::uint8_t { Attack, Decay, Release };

    double tick_length{0.0};
    double level{0.0};
    double attack_constant{1.0986122886681098}; // ln 3: the attack aims at 1.5 and crosses 1 after T
    std::uint8_t stage{Release};
    // Per-tick factors of the three stages, by their time constant.
    Memo<std::pair<double, double>, double> attack_factor{};
    Memo<double, double> fall_factor{};

    void tick(bool gate, bool trigger, const EnvelopeParams& params) noexcept;
};

struct PortamentoGlide {
    double rate{1.0};
    double cached_time{std::numeric_limits<double>::quiet_NaN()};
    double coefficient{1.0};
    double time_scale{1.0};
    double output{0.0};
    bool started{false};

    void set_time_scale(double scale) noexcept;
    void restart() noexcept;
    void tick(double glide_time, bool portamento, double target) noexcept;
};

struct VibratoLfo {
    double control_rate{1.0};
    double phase{0.0};
    double output{0.0};
    Memo<double, double> step_of_speed{};

    void tick(double speed) noexcept;
};

struct SharedRepeat {
    double control_rate{1.0};
    double phase{0.0};
    bool high{false};
    bool fired{false};
    bool was_gated{false};
    Memo<std::pair<double, double>, double> free_rate{};

    void tick(bool any_triggered, bool any_gated, double position, double octaves, double synced_hz) noexcept;
};

// A note's own expressions on top of everything the panel and the matrix do, already smoothed.
struct NoteShape {
    double tuning{0.0};     // semitones, on top of bend and glide
    double volume{1.0};     // linear gain on the amplitude
    double pan{0.0};        // -1..1, added to the "Pan" destination
    double brightness{0.0}; // cutoff positions, added to the low-pass
};

struct GorwickVoice {
    tandry_dsp::BlockRamp pan_left{1.0f};
    tandry_dsp::BlockRamp pan_right{1.0f};
    RcEnvelope envelope;
    double control_rate{1.0};
    double bender_decay{0.0};
    double bender_offset{0.0};
    double delay_ramp{0.0};
    double vibrato_hz{0.0};
    double vibrato_scale{0.0};
    double pitch_octaves{0.0};
    // The last argument and result of each exponential or logarithm per tick: a held note at rest needs
    // none of them.
    Memo<double, double> octaves_of_hz;
    Memo<double, double> hz_of_pitch;
    Memo<double, double> vibrato_taper;
    double amp{0.0};
    double fade_gain{1.0};
    double fade_amp{0.0};
    PortamentoGlide glide;
    std::uint8_t silent_count{0};
    bool gate_in{false};
    bool triggered{false};
    bool retriggered{false};
    bool repeat_latch{false};
    bool env_gate{false};
    bool fading{false};
    bool may_sleep{true};
    bool silent{true};
    bool asleep{true};
    bool woke{false};
    // At rest: silent, nothing to do, in a bank that sleeps. Its ticks only keep up what a later note hears
    // of it (the fall of its envelope, its glide and its bender); the rest waits until it wakes.
    bool resting{true};

    GorwickVoice() = default;
    GorwickVoice(bool may_sleep, double sample_rate) noexcept;

    void reset() noexcept;
    bool sounding() const noexcept { return gate_in || envelope.level > 0.0 || fading; }
    // Something for the next control tick to do: a key, a trigger or a fade.
    bool wanted() const noexcept { return gate_in || triggered || retriggered || fading; }
    // Ticks without a key change nothing any more: the envelope and the bender have reached zero and the
    // glide stands on the pitch for `base_pitch`.
    bool still(double base_pitch) const noexcept {
        return envelope.level == 0.0 && bender_offset == 0.0 && hz_of_pitch.held &&
               hz_of_pitch.key == base_pitch && glide.output == hz_of_pitch.value;
    }
    void start_choke_fade() noexcept;
    // A slot taken again while its choke fade runs continues from where the fade had got to.
    void fold_fade_into_envelope() noexcept;

    // Before matrix evaluation: gate, repeat, envelope, delay ramp, bender and glide. `env_offsets` are the
    // unsmoothed matrix values when the matrix shapes the envelope, else null.
    void tick(const SharedRepeat& repeat, const VoicePanel& panel, const DestValues* env_offsets,
              double base_pitch) noexcept;
    // After matrix evaluation: pitch, amplitude, pan and silence; the lane sees the panel with this voice's
    // matrix offsets added, and the note's shape when it has one.
    void apply(double lfo, const DestValues& mods, bool snap, const VoicePanel& panel, PathBank& bank,
               unsigned lane, const NoteShape* shape = nullptr) noexcept;
};

inline constexpr unsigned VOICE_SLOTS = 20;
inline constexpr unsigned BANKS = VOICE_SLOTS / 4;

struct SleepOutcome {
    std::array<bool, BANKS> bank_asleep{};
    // Slot whose chorus phase every other woken slot takes, or -1 when nothing woke.
    int reference{-1};
    std::uint32_t woken{0};
};

// A bank sleeps when its four voices are silent. Voices that wake take the chorus phase of one that was
// already sounding, so all sounding voices stay on one chorus phase.
SleepOutcome settle_sleep(std::span<GorwickVoice, VOICE_SLOTS> voices) noexcept;

} // namespace gorwick_engine
