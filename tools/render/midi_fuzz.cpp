// libFuzzer entry for the MIDI reader: any bytes must give a song or an error, never a crash.

#include "tools/render/midi_file.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const gorwick_render::MidiParse parsed = gorwick_render::parse_midi({data, size});
    if (const auto* song = std::get_if<gorwick_render::MidiSong>(&parsed)) {
        double previous = 0.0;
        for (const gorwick_render::MidiMessage& m : song->messages) {
            if (m.seconds < previous || (m.status & 0x80) == 0) __builtin_trap();
            previous = m.seconds;
        }
    }
    return 0;
}
