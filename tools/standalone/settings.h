#pragma once
// The program's own audio and MIDI settings: what the command line chose, kept from one start to the next
// in a small text file the user may also edit.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace polygorwick {

enum class AudioApi : std::uint8_t { automatic, jack, alsa };

// Where the program's ports are connected when it starts.
struct Connections {
    enum class Mode : std::uint8_t { automatic, none, named };
    Mode mode{Mode::automatic};
    std::vector<std::string> ports; // with `named`

    bool operator==(const Connections&) const = default;
};

struct Settings {
    static constexpr std::uint32_t MIN_RATE = 22050;
    static constexpr std::uint32_t MAX_RATE = 192000;
    static constexpr std::uint32_t MIN_PERIOD = 16;
    static constexpr std::uint32_t MAX_PERIOD = 8192;

    AudioApi audio{AudioApi::automatic};
    std::string jack_server; // empty: the default server
    std::string client_name{"PolyGorwick"};
    Connections outputs;
    std::string alsa_device{"default"};
    std::uint32_t alsa_rate{0}; // 0: 48000 where the device can, else its nearest
    std::uint32_t alsa_period{256};
    Connections midi;

    bool operator==(const Settings&) const = default;
};

// "auto" and "none" replace what came before; a port name adds to the ports named before it.
void add_connection(Connections& connections, std::string_view value);

std::string to_text(const Settings& settings);

// Lines that cannot be read keep the default and add a message to `ignored` naming the line.
Settings from_text(std::string_view text, std::vector<std::string>& ignored);

std::optional<AudioApi> audio_api(std::string_view name);
std::string_view name_of(AudioApi api);

// A whole number within [min, max].
std::optional<std::uint32_t> parse_count(std::string_view text, std::uint32_t min, std::uint32_t max);

} // namespace polygorwick
