#pragma once

#include <clap/ext/audio-ports.h>
#include <clap/ext/note-ports.h>
#include <cstdint>

namespace warpline_clap::ports {

// One stereo output, no inputs.
std::uint32_t audio_port_count(bool is_input) noexcept;
bool audio_port(std::uint32_t index, bool is_input, clap_audio_port_info* info) noexcept;

// One note input taking CLAP notes and MIDI, no outputs.
std::uint32_t note_port_count(bool is_input) noexcept;
bool note_port(std::uint32_t index, bool is_input, clap_note_port_info* info) noexcept;

} // namespace warpline_clap::ports
