/*
 * Answers the host's port queries from fixed data: a direction has one port or none, and the
 * matching getter fills the host's struct only for index 0 of the direction that has one, leaving
 * it untouched when it returns false.
 */
#include "warpline_clap/ports.h"

#include <cstring>

namespace warpline_clap::ports {

std::uint32_t audio_port_count(bool is_input) noexcept {
    return is_input ? 0 : 1;
}

bool audio_port(std::uint32_t index, bool is_input, clap_audio_port_info* info) noexcept {
    if (!info || is_input || index != 0) return false;
    *info = {};
    info->id = 0;
    std::strcpy(info->name, "main");
    info->flags = CLAP_AUDIO_PORT_IS_MAIN;
    info->channel_count = 2;
    info->port_type = CLAP_PORT_STEREO;
    // There is no audio input whose buffer this output could share.
    info->in_place_pair = CLAP_INVALID_ID;
    return true;
}

std::uint32_t note_port_count(bool is_input) noexcept {
    return is_input ? 1 : 0;
}

bool note_port(std::uint32_t index, bool is_input, clap_note_port_info* info) noexcept {
    if (!info || !is_input || index != 0) return false;
    *info = {};
    info->id = 0;
    info->supported_dialects = CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI | CLAP_NOTE_DIALECT_MIDI_MPE;
    info->preferred_dialect = CLAP_NOTE_DIALECT_CLAP;
    std::strcpy(info->name, "notes");
    return true;
}

} // namespace warpline_clap::ports
