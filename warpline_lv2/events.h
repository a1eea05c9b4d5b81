#pragma once

// One LV2 block's host input in the form the CLAP processor reads: the atom sequence's MIDI as CLAP MIDI
// events at their frames, the control ports that moved as parameter values at frame 0, and the latest
// tempo. The processor then cuts and renders the block exactly as it does for a CLAP host. Nothing here
// allocates after construction.

#include "warpline_clap/link.h"
#include "warpline_model/param.h"

#include <clap/events.h>
#include <cstddef>
#include <cstdint>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>
#include <optional>
#include <span>
#include <vector>

namespace warpline_lv2 {

struct Urids {
    LV2_URID midi_event{0};
    LV2_URID object{0};
    LV2_URID blank{0};
    LV2_URID resource{0};
    LV2_URID position{0};
    LV2_URID beats_per_minute{0};
    LV2_URID atom_float{0};
    LV2_URID atom_double{0};
    LV2_URID atom_int{0};
    LV2_URID atom_long{0};
    LV2_URID frame_time{0};
    LV2_URID chunk{0};
    LV2_URID sequence{0};
    LV2_URID state_changed{0};

    static Urids map(const LV2_URID_Map& map);
};

// A fixed-capacity list of host events behind the CLAP input-event interface. Events past the capacity are
// dropped: the audio thread cannot grow it.
class HostEvents {
public:
    explicit HostEvents(std::size_t capacity);
    HostEvents(const HostEvents&) = delete;
    HostEvents& operator=(const HostEvents&) = delete;

    void clear() noexcept { size_ = 0; }
    bool param(std::uint32_t time, std::uint32_t id, float value) noexcept;
    bool midi(std::uint32_t time, const std::uint8_t* bytes, std::size_t size) noexcept;

    std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(size_); }
    std::size_t capacity() const noexcept { return slots_.size(); }
    const clap_input_events* clap() const noexcept { return &list_; }

private:
    union Slot {
        clap_event_header header;
        clap_event_param_value param;
        clap_event_midi midi;
    };
    Slot* next() noexcept { return size_ < slots_.size() ? &slots_[size_++] : nullptr; }

    std::vector<Slot> slots_;
    std::size_t size_{0};
    clap_input_events list_{};
};

// Reads a block's atom sequence, which may come from a careless or hostile host: events that overrun the
// sequence end it, events of unknown types are skipped, frames that go backwards are held at the frame
// before them (the processor renders each stretch once, in order), and frames past the block are applied
// after it. `limit` is the buffer size the host declared, 0 when it did not.
struct SequenceOutcome {
    std::optional<double> tempo; // the last usable tempo in the block
};
SequenceOutcome read_sequence(const LV2_Atom_Sequence* sequence, std::size_t limit, const Urids& urids,
                              HostEvents& events) noexcept;

// Whether a control port's value is one the plug-in already has. Hosts that keep port values as text (lilv
// writes eight decimals) give back a restored value a little off the exact one the state restored.
bool same_value(float port, float known) noexcept;

// The last value seen on each control port. A port that moved becomes a host parameter change, unless it
// only caught up with the editor or a restored state: its parameter is in an editor gesture (the host is
// echoing the drag), or it now holds the value the engine side has or is about to take from a whole-state
// load. Values that are not numbers change nothing.
class ControlPorts {
public:
    explicit ControlPorts(std::span<const std::uint32_t> params);

    // `ports[k]` is control port k's buffer (null while unconnected); `params` the instrument's table.
    void scan(std::span<const float* const> ports, std::span<const warpline_model::ParamSpec> params,
              const warpline_clap::Link& link, HostEvents& events) noexcept;

private:
    std::span<const std::uint32_t> indices_;
    std::vector<std::uint32_t> seen_;
};

} // namespace warpline_lv2
