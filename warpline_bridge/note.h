#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>

namespace warpline_bridge {

struct NoteOn {
    std::uint8_t channel{0};
    std::uint8_t key{0};
    float velocity{0.0f};
    friend constexpr bool operator==(const NoteOn&, const NoteOn&) = default;
};

// Also a note-on with velocity 0 and a host choke.
struct NoteOff {
    std::uint8_t channel{0};
    std::uint8_t key{0};
    float velocity{0.0f};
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

// A tagged variant of the four alternatives packed into 8 bytes, so the audio path can pass it by value
// in a register (a std::variant of them would take 12).
class NoteEvent {
public:
    enum class Kind : std::uint8_t { NoteOn, NoteOff, PitchBend, Midi };

    constexpr NoteEvent(NoteOn e) noexcept
        : kind_(Kind::NoteOn), b0_(e.channel), b1_(e.key), f_(e.velocity) {}
    constexpr NoteEvent(NoteOff e) noexcept
        : kind_(Kind::NoteOff), b0_(e.channel), b1_(e.key), f_(e.velocity) {}
    constexpr NoteEvent(PitchBend e) noexcept : kind_(Kind::PitchBend), b0_(e.channel), f_(e.bend) {}
    constexpr NoteEvent(Midi e) noexcept : kind_(Kind::Midi), b0_(e.status), b1_(e.data1), b2_(e.data2) {}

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
            return T{b0_, b1_, f_};
        } else if constexpr (std::is_same_v<T, PitchBend>) {
            return T{b0_, f_};
        } else {
            static_assert(std::is_same_v<T, Midi>);
            return T{b0_, b1_, b2_};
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
        case Kind::Midi:
            break;
        }
        return f(as<Midi>());
    }

    friend constexpr bool operator==(const NoteEvent& a, const NoteEvent& b) noexcept {
        if (a.kind_ != b.kind_) return false;
        switch (a.kind_) {
        case Kind::NoteOn:
            return a.as<NoteOn>() == b.as<NoteOn>();
        case Kind::NoteOff:
            return a.as<NoteOff>() == b.as<NoteOff>();
        case Kind::PitchBend:
            return a.as<PitchBend>() == b.as<PitchBend>();
        case Kind::Midi:
            break;
        }
        return a.as<Midi>() == b.as<Midi>();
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
        else {
            static_assert(std::is_same_v<T, Midi>);
            return Kind::Midi;
        }
    }

    Kind kind_;
    std::uint8_t b0_{0};
    std::uint8_t b1_{0};
    std::uint8_t b2_{0};
    float f_{0.0f};
};

static_assert(sizeof(NoteEvent) == 8);

} // namespace warpline_bridge
