#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>

namespace warpline_bridge {

// A note id the host did not give (MIDI notes, or a host that does not number its notes).
inline constexpr std::int32_t NO_NOTE_ID = -1;

struct NoteOn {
    std::uint8_t channel{0};
    std::uint8_t key{0};
    float velocity{0.0f};
    std::int32_t note_id{NO_NOTE_ID};
    friend constexpr bool operator==(const NoteOn&, const NoteOn&) = default;
};

// Also a note-on with velocity 0. A note id, when given, names the note-on it ends.
struct NoteOff {
    std::uint8_t channel{0};
    std::uint8_t key{0};
    float velocity{0.0f};
    std::int32_t note_id{NO_NOTE_ID};
    friend constexpr bool operator==(const NoteOff&, const NoteOff&) = default;
};

// bend runs from -1 to +1, 0 is the centre.
struct PitchBend {
    std::uint8_t channel{0};
    float bend{0.0f};
    friend constexpr bool operator==(const PitchBend&, const PitchBend&) = default;
};

// Any other channel or system message, left for the engine to interpret.
struct Midi {
    std::uint8_t status{0};
    std::uint8_t data1{0};
    std::uint8_t data2{0};
    friend constexpr bool operator==(const Midi&, const Midi&) = default;
};

// The notes a per-note message is for, with the host's wildcards: -1 matches every note id, channel or
// key. A sounding note matches when each given field equals its own; a note without an id matches only a
// target without one.
struct NoteTarget {
    std::int32_t note_id{NO_NOTE_ID};
    std::int8_t channel{-1};
    std::int8_t key{-1};

    static constexpr NoteTarget all() noexcept { return {}; }
    constexpr bool is_all() const noexcept { return note_id < 0 && channel < 0 && key < 0; }
    constexpr bool matches(std::int32_t id, std::uint8_t ch, std::uint8_t k) const noexcept {
        return (note_id < 0 || note_id == id) && (channel < 0 || channel == ch) && (key < 0 || key == k);
    }
    friend constexpr bool operator==(const NoteTarget&, const NoteTarget&) = default;
};

// Silence the matching notes at once, without their release.
struct NoteChoke {
    NoteTarget target{};
    friend constexpr bool operator==(const NoteChoke&, const NoteChoke&) = default;
};

// The host's per-note expressions, in its own numbering and units.
enum class Expression : std::uint8_t {
    volume = 0,     // linear gain, 0 to 4, 1 is unchanged
    pan = 1,        // 0 left, 0.5 centre, 1 right
    tuning = 2,     // semitones, -120 to +120
    vibrato = 3,    // 0 to 1
    expression = 4, // 0 to 1
    brightness = 5, // 0 to 1, 0.5 is unchanged
    pressure = 6,   // 0 to 1
};
inline constexpr std::uint8_t EXPRESSION_COUNT = 7;

struct NoteExpression {
    NoteTarget target{};
    Expression kind{Expression::volume};
    float value{0.0f};
    friend constexpr bool operator==(const NoteExpression&, const NoteExpression&) = default;
};

// An offset in the parameter's own units on top of its value, for the matching voices (all of them when
// the target is all wildcards). A new offset for the same parameter and target replaces the old one.
struct ParamMod {
    NoteTarget target{};
    std::uint16_t index{0};
    float amount{0.0f};
    friend constexpr bool operator==(const ParamMod&, const ParamMod&) = default;
};

// A tagged variant of the alternatives packed into 16 bytes, so the audio path passes it by value in two
// registers (a std::variant of them would take 24).
class NoteEvent {
public:
    enum class Kind : std::uint8_t { NoteOn, NoteOff, PitchBend, Midi, NoteChoke, NoteExpression, ParamMod };

    constexpr NoteEvent(NoteOn e) noexcept
        : kind_(Kind::NoteOn), b0_(e.channel), b1_(e.key), id_(e.note_id), f_(e.velocity) {}
    constexpr NoteEvent(NoteOff e) noexcept
        : kind_(Kind::NoteOff), b0_(e.channel), b1_(e.key), id_(e.note_id), f_(e.velocity) {}
    constexpr NoteEvent(PitchBend e) noexcept : kind_(Kind::PitchBend), b0_(e.channel), f_(e.bend) {}
    constexpr NoteEvent(Midi e) noexcept : kind_(Kind::Midi), b0_(e.status), b1_(e.data1), b2_(e.data2) {}
    constexpr NoteEvent(NoteChoke e) noexcept : kind_(Kind::NoteChoke) { set_target(e.target); }
    constexpr NoteEvent(NoteExpression e) noexcept
        : kind_(Kind::NoteExpression), b2_(static_cast<std::uint8_t>(e.kind)), f_(e.value) {
        set_target(e.target);
    }
    constexpr NoteEvent(ParamMod e) noexcept : kind_(Kind::ParamMod), w_(e.index), f_(e.amount) {
        set_target(e.target);
    }

    // One three-byte MIDI message; nothing for a byte without the status bit (data or running status).
    static std::optional<NoteEvent> from_midi(std::uint8_t status, std::uint8_t data1,
                                              std::uint8_t data2) noexcept;

    constexpr Kind kind() const noexcept { return kind_; }

    template <class T>
    constexpr bool is() const noexcept {
        return kind_ == kind_of<T>();
    }

    // The alternative T; only meaningful when is<T>().
    template <class T>
    constexpr T as() const noexcept {
        if constexpr (std::is_same_v<T, NoteOn> || std::is_same_v<T, NoteOff>) {
            return T{b0_, b1_, f_, id_};
        } else if constexpr (std::is_same_v<T, PitchBend>) {
            return T{b0_, f_};
        } else if constexpr (std::is_same_v<T, Midi>) {
            return T{b0_, b1_, b2_};
        } else if constexpr (std::is_same_v<T, NoteChoke>) {
            return T{target()};
        } else if constexpr (std::is_same_v<T, NoteExpression>) {
            return T{target(), static_cast<Expression>(b2_), f_};
        } else {
            static_assert(std::is_same_v<T, ParamMod>);
            return T{target(), w_, f_};
        }
    }

    template <class F>
    constexpr decltype(auto) visit(F&& f) const {
        switch (kind_) {
        case Kind::NoteOn:
            return f(as<NoteOn>());
        case Kind::NoteOff:
            return f(as<NoteOff>());
        case Kind::PitchBend:
            return f(as<PitchBend>());
        case Kind::NoteChoke:
            return f(as<NoteChoke>());
        case Kind::NoteExpression:
            return f(as<NoteExpression>());
        case Kind::ParamMod:
            return f(as<ParamMod>());
        case Kind::Midi:
            break;
        }
        return f(as<Midi>());
    }

    friend constexpr bool operator==(const NoteEvent& a, const NoteEvent& b) noexcept {
        if (a.kind_ != b.kind_) return false;
        return a.visit([&b](auto alt) { return alt == b.as<decltype(alt)>(); });
    }

private:
    template <class T>
    static constexpr Kind kind_of() noexcept {
        if constexpr (std::is_same_v<T, NoteOn>)
            return Kind::NoteOn;
        else if constexpr (std::is_same_v<T, NoteOff>)
            return Kind::NoteOff;
        else if constexpr (std::is_same_v<T, PitchBend>)
            return Kind::PitchBend;
        else if constexpr (std::is_same_v<T, NoteChoke>)
            return Kind::NoteChoke;
        else if constexpr (std::is_same_v<T, NoteExpression>)
            return Kind::NoteExpression;
        else if constexpr (std::is_same_v<T, ParamMod>)
            return Kind::ParamMod;
        else {
            static_assert(std::is_same_v<T, Midi>);
            return Kind::Midi;
        }
    }

    constexpr void set_target(NoteTarget t) noexcept {
        b0_ = static_cast<std::uint8_t>(t.channel);
        b1_ = static_cast<std::uint8_t>(t.key);
        id_ = t.note_id;
    }
    constexpr NoteTarget target() const noexcept {
        return {id_, static_cast<std::int8_t>(b0_), static_cast<std::int8_t>(b1_)};
    }

    Kind kind_;
    std::uint8_t b0_{0};
    std::uint8_t b1_{0};
    std::uint8_t b2_{0};
    std::uint16_t w_{0};
    std::int32_t id_{NO_NOTE_ID};
    float f_{0.0f};
};

static_assert(sizeof(NoteEvent) == 16);

} // namespace warpline_bridge
