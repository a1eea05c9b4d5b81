/*
 * Defines the ids, slots and smoothers of a modulation matrix that holds eight
 * source-to-destination routes. Source and destination values travel as fixed arrays of doubles
 * indexed by the enum ids. Parameters are written through Matrix::set, and the const evaluate
 * methods add up the slots that are on.
 */
#pragma once

#include <array>
#include <cstdint>

namespace gorwick_engine {

// Must equal the number of Source ids before None, since it sizes Sources and bounds the parameter
// choice.
inline constexpr unsigned SOURCE_COUNT = 16;
inline constexpr unsigned DEST_COUNT = 17;
inline constexpr unsigned MATRIX_SLOTS = 8;
inline constexpr unsigned SLOT_FIELDS = 7;

using Sources = std::array<double, SOURCE_COUNT>;
using DestValues = std::array<double, DEST_COUNT>;

struct Source {
    // A parameter value selects a source by this number, so moving an id changes what existing
    // values mean.
    enum Id : std::uint8_t {
        Env,
        Lfo,
        Velocity,
        Key,
        ModWheel,
        Aftertouch,
        NoteRandom,
        Spread,
        StackPos,
        Gate,
        VoiceIndex,
        Delay,
        PitchBend,
        ChorusLfo,
        SampleHold,
        Constant,
        None, // only as a "Scale By" choice
    };
    static bool is_shared(unsigned source) noexcept;
    static bool is_bipolar(unsigned source) noexcept;
};

struct Dest {
    enum Id : std::uint8_t {
        Pitch,
        Vco2Pitch,
        Balance,
        LowPass,
        HighPass,
        Cutoff,
        Reso,
        Amp,
        Pan,
        Attack,
        Decay,
        EnvLength,
        VibratoDepth,
        FilterEnv,
        Vco1Pitch,
        VibratoSpeed,
        RepeatRate,
    };
    // Relies on the enum order: any id placed after Vco1Pitch counts as shared.
    static bool is_shared(unsigned dest) noexcept { return dest > Vco1Pitch; }
    static bool takes(unsigned dest, unsigned source) noexcept;
    static bool is_pitch(unsigned dest) noexcept {
        return dest == Pitch || dest == Vco2Pitch || dest == Vco1Pitch;
    }
    static double factor(unsigned dest) noexcept;
};

struct Slot {
    bool on{false};
    std::uint8_t source{Source::Env};
    std::uint8_t dest{Dest::Pitch};
    std::uint8_t polarity{0};
    std::uint8_t shape{0};
    std::uint8_t scale_by{Source::None};
    std::uint8_t scale_polarity{0};
    std::uint8_t scale_shape{0};
    // Slot::set keeps this within -1..1; a negative depth inverts the route.
    double depth{0.0};

    void set(unsigned field, float value) noexcept;
    bool in_scope() const noexcept;
    double contribution(const Sources& sources) const noexcept;
};

struct Matrix {
    std::array<Slot, MATRIX_SLOTS> slots{};

    // Parameter offset within the matrix block: slot = offset / 7, field = offset % 7.
    void set(unsigned offset, float value) noexcept;
    DestValues evaluate_shared(const Sources& sources) const noexcept;
    DestValues evaluate(const Sources& sources, bool sounding) const noexcept;
    bool shapes_envelope() const noexcept;
    // Some slot that is on sends a non-zero depth to "Amp": a voice's amplitude may then rise again while
    // its envelope has not reached zero.
    bool routes_amp() const noexcept;
};

struct Smoothers {
    // At 1.0 a stage reaches its target in one tick, so a default-built Smoothers does not smooth.
    double fast{1.0};
    double slow{1.0};
    // First-stage values of Pitch, Vco2Pitch and Vco1Pitch, in that order.
    std::array<double, 3> pre{};
    DestValues out{};

    Smoothers() = default;
    explicit Smoothers(double control_rate) noexcept;
    // Returns a reference to out, as tick does, so the next call to either changes what the caller
    // sees.
    const DestValues& snap(const DestValues& values) noexcept;
    const DestValues& tick(const DestValues& values) noexcept;
};

} // namespace gorwick_engine
