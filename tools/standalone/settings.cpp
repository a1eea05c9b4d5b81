/*
 * Writes the settings as "key = value" lines and reads them back, so that what to_text produces
 * gives equal settings in from_text. Reading starts from the defaults and lets each good line
 * change one field; a bad line is reported and skipped, never fatal. Connection keys may repeat,
 * and their lines go through add_connection in file order, so there the order matters. parse_count
 * and audio_api do the strict checking of values.
 */
#include "tools/standalone/settings.h"

#include <charconv>

namespace polygorwick {

namespace {

// Each line of it starts with '#', which from_text skips; a line without it would be reported as
// unreadable at every start.
constexpr std::string_view HEADER =
    "# PolyGorwick standalone settings, written when the program quits; command-line options override\n"
    "# them and are kept here for the next start. Connections are \"auto\", \"none\" or one line per port.\n";

// Drops a trailing '\r' as well, so files saved with CRLF line ends read the same. The result
// points into the caller's text.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

void write_connections(std::string& out, std::string_view key, const Connections& c) {
    switch (c.mode) {
    case Connections::Mode::automatic:
        out.append(key).append(" = auto\n");
        break;
    case Connections::Mode::none:
        out.append(key).append(" = none\n");
        break;
    case Connections::Mode::named:
        // One line per port, because add_connection takes each value as one whole name: ports a:1
        // and b:2 become "midi = a:1" and "midi = b:2".
        for (const auto& port : c.ports) out.append(key).append(" = ").append(port).append("\n");
        break;
    }
}

} // namespace

void add_connection(Connections& c, std::string_view value) {
    if (value == "auto") {
        c = Connections{};
    } else if (value == "none") {
        c = Connections{Connections::Mode::none, {}};
    } else {
        // The first name after "auto" or "none" starts a fresh list; later names append to it,
        // duplicates included.
        if (c.mode != Connections::Mode::named) c = Connections{Connections::Mode::named, {}};
        c.ports.emplace_back(value);
    }
}

std::optional<AudioApi> audio_api(std::string_view name) {
    if (name == "auto") return AudioApi::automatic;
    if (name == "jack") return AudioApi::jack;
    if (name == "alsa") return AudioApi::alsa;
    return std::nullopt;
}

std::string_view name_of(AudioApi api) {
    switch (api) {
    case AudioApi::jack:
        return "jack";
    case AudioApi::alsa:
        return "alsa";
    case AudioApi::automatic:
        break;
    }
    return "auto";
}

std::optional<std::uint32_t> parse_count(std::string_view text, std::uint32_t min, std::uint32_t max) {
    std::uint32_t v = 0;
    // from_chars skips no spaces and takes no sign for an unsigned type, so " 5" and "-1" fail,
    // and a number too large for 32 bits sets `ec`. "48000x" parses as 48000 but stops at the x,
    // which the comparison of `end` below catches.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || v < min || v > max)
        return std::nullopt;
    return v;
}

std::string to_text(const Settings& s) {
    std::string out(HEADER);
    out.append("audio = ").append(name_of(s.audio)).append("\n");
    out.append("jack.server = ").append(s.jack_server).append("\n");
    out.append("client.name = ").append(s.client_name).append("\n");
    write_connections(out, "outputs", s.outputs);
    out.append("alsa.device = ").append(s.alsa_device).append("\n");
    out.append("alsa.rate = ").append(std::to_string(s.alsa_rate)).append("\n");
    out.append("alsa.period = ").append(std::to_string(s.alsa_period)).append("\n");
    write_connections(out, "midi", s.midi);
    return out;
}

Settings from_text(std::string_view text, std::vector<std::string>& ignored) {
    Settings s;
    int number = 0;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        // Without a final newline `nl` is npos, and substr then takes all that is left, so the
        // last line is still read.
        const std::string_view raw = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        // Blank and comment lines count too, so the number in a message matches what an editor
        // shows.
        ++number;
        const std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#') continue;
        // Only the first '=' separates: "alsa.device = hw:CARD=USB,DEV=0" keeps
        // "hw:CARD=USB,DEV=0" whole as its value.
        const auto eq = line.find('=');
        const std::string_view key = trim(line.substr(0, eq));
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view{} : trim(line.substr(eq + 1));
        bool ok = true;
        if (eq == std::string_view::npos) {
            ok = false;
        } else if (key == "audio") {
            const auto api = audio_api(value);
            if (api) s.audio = *api;
            ok = api.has_value();
        } else if (key == "jack.server") {
            // The one key whose value may be empty, since that stands for the default server.
            s.jack_server = value;
        } else if (key == "client.name") {
            ok = !value.empty();
            if (ok) s.client_name = value;
        } else if (key == "outputs") {
            // Without this check an empty value would be added as a port with no name.
            ok = !value.empty();
            if (ok) add_connection(s.outputs, value);
        } else if (key == "alsa.device") {
            ok = !value.empty();
            if (ok) s.alsa_device = value;
        } else if (key == "alsa.rate") {
            // Zero lies below MIN_RATE and parse_count would refuse it, so the exact text "0" is
            // let through first.
            const auto rate = value == "0" ? std::optional<std::uint32_t>(0)
                                           : parse_count(value, Settings::MIN_RATE, Settings::MAX_RATE);
            // A refused value leaves the field as it was, which is the default or what an earlier
            // line set.
            if (rate) s.alsa_rate = *rate;
            ok = rate.has_value();
        } else if (key == "alsa.period") {
            const auto period = parse_count(value, Settings::MIN_PERIOD, Settings::MAX_PERIOD);
            if (period) s.alsa_period = *period;
            ok = period.has_value();
        } else if (key == "midi") {
            ok = !value.empty();
            if (ok) add_connection(s.midi, value);
        } else {
            ok = false;
        }
        if (!ok) ignored.push_back("line " + std::to_string(number) + ": \"" + std::string(line) + "\"");
    }
    return s;
}

} // namespace polygorwick
