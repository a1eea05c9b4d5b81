/*
 * Turns the command line into an Options record and lays that record over the saved settings.
 * parse_args walks the arguments once, left to right, filling in fields as it goes and returning a
 * message at the first argument it cannot use. Options that override a setting are kept as
 * optionals, so one left out stays distinct from one given an empty or default value. apply copies
 * just those that were given, so it belongs after a parse_args that succeeded.
 */
#include "tools/standalone/options.h"

namespace polygorwick {

// The ranges and defaults here are plain text, so a change to the limits in Settings or to an
// option in parse_args has to be repeated by hand. The const pointer is visible to other files
// only because options.h declares it extern first.
const char* const USAGE = R"(usage: polygorwick [options]

Plays PolyGorwick live, without a DAW: it loads the CLAP plug-in, plays it through JACK (or PipeWire's
JACK) or, when no JACK server runs, straight through ALSA, takes MIDI from every keyboard it finds and
shows the editor in a window of its own. Closing the window (or Ctrl+Q in it), Ctrl+C or SIGTERM quit;
the sound, the editor's zoom and these settings are saved then and come back at the next start.

Audio:
  --audio auto|jack|alsa   JACK when a server runs, else ALSA (default auto)
  --server NAME            the JACK server to use (default: $JACK_DEFAULT_SERVER, else "default")
  --name NAME              the client name in JACK and in the ALSA sequencer (default PolyGorwick)
  --connect PORT           connect the outputs to this JACK port; give it once per channel, left first;
                           "auto" connects to the system's playback ports (the default)
  --no-connect             leave the outputs unconnected
  --device NAME            the ALSA playback device (default "default"; see --list-devices)
  --rate HZ                the ALSA sample rate, 22050 to 192000 (default: 48000 where the device can)
  --period FRAMES          the ALSA period, 16 to 8192 frames (default 256)

MIDI (every ALSA sequencer and JACK MIDI source can connect to the program's own port):
  --midi-connect PORT      connect this source: an ALSA sequencer port ("20:0" or "Keystation:0") or a
                           JACK MIDI port; may be repeated; "auto" connects every hardware keyboard, also
                           those plugged in later (the default)
  --no-midi-connect        connect no source by itself

Other:
  --headless               play without the editor window
  --plugin PATH            the plug-in to load (default ~/.clap/PolyGorwick.clap)
  --load-state FILE        start with the plug-in state in FILE (saved by --save-state or by a host)
  --save-state FILE        also write the plug-in state to FILE when quitting
  --default-settings       start from the default settings instead of the saved ones
  --list-devices           list JACK ports, ALSA playback devices and MIDI sources, then exit
  --version                show the version
  --help                   show this text

Saved under $XDG_CONFIG_HOME/polygorwick/ (else ~/.config/polygorwick/): "state" (the plug-in's state)
and "settings" (the audio and MIDI options, as text).
)";

namespace {

// Creates the list on first use. An engaged optional is what makes apply replace the saved
// connections, so this may run only when an option names a connection.
Connections& connections(std::optional<Connections>& c) {
    return c ? *c : c.emplace();
}

} // namespace

std::optional<std::string> parse_args(std::span<const std::string_view> args, Options& o) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        // Takes the next argument and moves i onto it, so the loop's own ++i then steps past it:
        // for {"--rate", "44100"} i goes 0, 1, 2. At the end of the list it gives nullopt and
        // leaves i alone.
        const auto value = [&]() -> std::optional<std::string_view> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        // out stays untouched when the value is missing or empty.
        const auto text = [&](std::optional<std::string>& out) -> std::optional<std::string> {
            const auto v = value();
            if (!v || v->empty()) return std::string(a) + " needs a value (see --help)";
            out = std::string(*v);
            return std::nullopt;
        };
        std::optional<std::string> error;
        if (a == "--help" || a == "-h") {
            // Parsing goes on after --help, so an unknown option later in the line still yields an
            // error.
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--list-devices") {
            o.list_devices = true;
        } else if (a == "--headless") {
            o.headless = true;
        } else if (a == "--default-settings") {
            o.default_settings = true;
        } else if (a == "--plugin" || a == "--load-state" || a == "--save-state") {
            std::optional<std::string> v;
            error = text(v);
            // v is set only if text succeeded, so a failed option leaves the field as it was. The
            // nested conditional picks the string member itself, not a copy, so the assignment
            // lands in o.
            if (v) (a == "--plugin" ? o.plugin : a == "--load-state" ? o.load_state : o.save_state) = *v;
        } else if (a == "--audio") {
            const auto v = value();
            // A missing value and an unknown word both leave o.audio empty and so share one
            // message.
            o.audio = v ? audio_api(*v) : std::nullopt;
            if (!o.audio) error = "--audio must be auto, jack or alsa";
        } else if (a == "--server") {
            // An empty name is the default server.
            const auto v = value();
            if (v)
                o.jack_server = std::string(*v);
            else
                error = "--server needs a name (see --help)";
        } else if (a == "--name") {
            error = text(o.client_name);
        } else if (a == "--device") {
            error = text(o.alsa_device);
        } else if (a == "--connect" || a == "--midi-connect") {
            const auto v = value();
            if (!v || v->empty())
                error = std::string(a) + " needs a port, \"auto\" or \"none\"";
            else
                add_connection(connections(a == "--connect" ? o.outputs : o.midi), *v);
        } else if (a == "--no-connect") {
            add_connection(connections(o.outputs), "none");
        } else if (a == "--no-midi-connect") {
            add_connection(connections(o.midi), "none");
        } else if (a == "--rate") {
            const auto v = value();
            o.alsa_rate = v ? parse_count(*v, Settings::MIN_RATE, Settings::MAX_RATE) : std::nullopt;
            if (!o.alsa_rate) error = "--rate must be a whole number of hertz from 22050 to 192000";
        } else if (a == "--period") {
            const auto v = value();
            o.alsa_period = v ? parse_count(*v, Settings::MIN_PERIOD, Settings::MAX_PERIOD) : std::nullopt;
            if (!o.alsa_period) error = "--period must be a whole number of frames from 16 to 8192";
        } else {
            error = "unknown option \"" + std::string(a) + "\" (see --help)";
        }
        // Stops at the first error; o then still holds whatever was parsed before it.
        if (error) return error;
    }
    return std::nullopt;
}

// A given option replaces the whole saved value: one --connect drops the complete saved output
// list instead of adding to it. An engaged but empty jack_server counts as given, so --server ""
// overrides a saved server name.
Settings apply(const Options& o, Settings s) {
    if (o.audio) s.audio = *o.audio;
    if (o.jack_server) s.jack_server = *o.jack_server;
    if (o.client_name) s.client_name = *o.client_name;
    if (o.outputs) s.outputs = *o.outputs;
    if (o.alsa_device) s.alsa_device = *o.alsa_device;
    if (o.alsa_rate) s.alsa_rate = *o.alsa_rate;
    if (o.alsa_period) s.alsa_period = *o.alsa_period;
    if (o.midi) s.midi = *o.midi;
    return s;
}

} // namespace polygorwick
