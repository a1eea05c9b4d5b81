// gorwick-render: plays a MIDI file (or a built-in phrase) through the built PolyGorwick.clap and writes
// the result to a WAV file. A preset or a random sound reaches the plug-in as parameter events, a saved
// state through its clap.state, as in any host.

#include "gorwick/editor_state.h"
#include "gorwick/factory.h"
#include "gorwick/params.h"
#include "gorwick/plugin/plugin.h"
#include "tests/host/clap_test_host.h"
#include "tools/render/midi_file.h"
#include "tools/render/sound.h"
#include "tools/render/wav_file.h"
#include "warpline_host_native/atomic_file.h"
#include "warpline_host_native/presets.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clap/ext/latency.h>
#include <clap/ext/state.h>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace gorwick_render;
namespace host = clap_test_host;

// Names the plug-in to create, and is also the prefix taken off the lines it prints on standard
// error.
constexpr const char* PLUGIN_ID = "labs.tandry.warpline.gorwick";
constexpr const char* USAGE = R"(usage: gorwick-render (--demo | --midi FILE) --out FILE [sound] [options]
       gorwick-render [sound] [--set NAME=VALUE ...] --save-state FILE
       gorwick-render --list-presets | --list-params

Renders PolyGorwick offline through its CLAP interface and writes a stereo WAV file.

Sound (at most one of these; the default sound otherwise):
  --preset NAME      a factory preset by its name (e.g. --preset "Eerie Muffin"), or a user preset
                     from the user's preset folder as Folder/Name, or as Name at its top level
  --preset-file FILE a preset file
  --random SEED      the random sound of a five-character seed (e.g. --random WBZ9G), made as the
                     factory bank makes its sounds: over the default sound, with the limiter on
  --load-state FILE  a state saved with --save-state (or by a host)
  --save-state FILE  save the plug-in's state, with the sound and any --set applied, before rendering
  --list-presets     list the factory presets and the user's presets, then exit
  --list-params      list every parameter with its range, unit and choices, then exit

Options:
  --midi FILE        play a Standard MIDI File (format 0 or 1): notes, pitch bend, mod wheel (CC 1),
                     sustain pedal (CC 64), channel and poly pressure, tempo changes, and MPE: bend,
                     pressure and CC 74 per member channel, zones and bend ranges set by RPN
  --demo             play the built-in demo phrase instead of a file
  --out FILE         the WAV file to write (required to render); RF64 once it passes 4 GiB
  --rate HZ          sample rate, 44100 to 192000 (default 48000)
  --block FRAMES     host block size, 1 to 4096 (default 256)
  --bits 16|24|32    16- or 24-bit PCM, or 32-bit float samples (default 32)
  --set NAME=VALUE   set a parameter by its name (in any letter case) before playing, VALUE as the
                     plug-in displays it: one of its choices, or a number, alone or followed by the
                     parameter's unit (e.g. --set "Low Pass=1200 Hz" --set "Wave=Square"); may be
                     repeated; applied after the sound
  --tail SECONDS     time rendered after the last event, 0 to 60 (default 2)
  --plugin PATH      the plug-in to load (default: the one built beside this tool)
  --help             show this text

A file is written whole or not at all: a render or save that fails or is interrupted leaves an older
file of that name as it was. Progress is shown on a terminal; the output peak is printed when done.
)";

// Longest render accepted, so a tiny file with huge delta times cannot fill the disk.
constexpr double MAX_SECONDS = 3600.0;
// Compared after each 64 KiB chunk, so a huge file is given up early instead of being read whole.
// The error text in read_song spells out 64 MiB and has to change with it.
constexpr std::size_t MAX_MIDI_BYTES = 64u << 20;
// A state holds 117 values and a few short texts; anything near this size is not one of ours.
constexpr std::size_t MAX_STATE_BYTES = 16u << 20;

// An empty string means the option was not given, which works because parse_args refuses empty
// values. The usage text quotes the defaults set here, so the two have to change together.
struct Options {
    bool demo{false};
    std::string midi;
    std::string out;
    std::uint32_t rate{48000};
    std::uint32_t block{256};
    unsigned bits{32};
    double tail{2.0};
    std::string plugin;
    std::vector<std::pair<std::string, std::string>> sets;
    std::string preset;
    std::string preset_file;
    std::string random;
    std::string load_state;
    std::string save_state;
    bool list_presets{false};
    bool list_params{false};
};

// Returns the code so that a caller can print and leave in one statement. The code is 1 for a
// failure at work, 2 for bad options or settings, and 130 for an interrupted render.
int fail(const std::string& message, int code = 1) {
    std::fprintf(stderr, "gorwick-render: %s\n", message.c_str());
    return code;
}

// Accepts a whole number and nothing after it: "48000" passes, "48k" stops at the k and is
// refused. errno is cleared first because strtol sets it on overflow but does not reset it on
// success.
std::optional<long> parse_int(const std::string& s) {
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return std::nullopt;
    return v;
}

// Returns an error message, or nothing when the options are complete and valid.
std::optional<std::string> parse_args(int argc, char** argv, Options& o, bool& help) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An empty value is as good as none: "--preset ''" must not quietly play the default sound.
        auto value = [&](std::string& out) -> bool {
            // Taking the value also moves the loop's index on, so the value is not read as the
            // next option.
            if (i + 1 >= argc || argv[i + 1][0] == '\0') return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        // Returns at once, so arguments after it go unchecked, while a mistake before it has
        // already been reported.
        if (a == "--help" || a == "-h") {
            help = true;
            return std::nullopt;
        } else if (a == "--demo") {
            o.demo = true;
        } else if (a == "--midi") {
            if (!value(o.midi)) return "--midi needs a file";
        } else if (a == "--out") {
            if (!value(o.out)) return "--out needs a file";
        } else if (a == "--plugin") {
            if (!value(o.plugin)) return "--plugin needs a path";
        } else if (a == "--rate") {
            if (!value(v)) return "--rate needs a number";
            const auto r = parse_int(v);
            if (!r || *r < 44100 || *r > 192000) return "--rate must be a whole number from 44100 to 192000";
            o.rate = static_cast<std::uint32_t>(*r);
        } else if (a == "--block") {
            if (!value(v)) return "--block needs a number";
            const auto b = parse_int(v);
            if (!b || *b < 1 || *b > 4096) return "--block must be a whole number from 1 to 4096";
            o.block = static_cast<std::uint32_t>(*b);
        } else if (a == "--bits") {
            if (!value(v)) return "--bits needs 16, 24 or 32";
            if (v != "16" && v != "24" && v != "32") return "--bits must be 16, 24 or 32";
            // Cannot throw, as the text is one of the three just checked.
            o.bits = static_cast<unsigned>(std::stoul(v));
        } else if (a == "--tail") {
            if (!value(v)) return "--tail needs a number of seconds";
            char* end = nullptr;
            const double t = std::strtod(v.c_str(), &end);
            // strtod also reads "nan"; the negated range refuses it, since it fails both
            // comparisons.
            if (v.empty() || *end != '\0' || !(t >= 0.0 && t <= 60.0))
                return "--tail must be from 0 to 60 seconds";
            o.tail = t;
        } else if (a == "--preset") {
            if (!value(o.preset)) return "--preset needs a name";
        } else if (a == "--preset-file") {
            if (!value(o.preset_file)) return "--preset-file needs a file";
        } else if (a == "--random") {
            if (!value(o.random)) return "--random needs a five-character seed";
        } else if (a == "--load-state") {
            if (!value(o.load_state)) return "--load-state needs a file";
        } else if (a == "--save-state") {
            if (!value(o.save_state)) return "--save-state needs a file";
        } else if (a == "--list-presets") {
            o.list_presets = true;
        } else if (a == "--list-params") {
            o.list_params = true;
        } else if (a == "--set") {
            if (!value(v)) return "--set needs NAME=VALUE";
            // Splits at the first equals sign, so the value may hold more of them. "Wave=Square"
            // becomes "Wave" and "Square"; "=Square" has no name and is refused.
            const auto eq = v.find('=');
            if (eq == std::string::npos || eq == 0) return "--set needs NAME=VALUE, not \"" + v + "\"";
            // Repeated names are all kept in the order given, so the last one is also the last to
            // reach the plug-in.
            o.sets.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        } else {
            return "unknown option \"" + a + "\" (see --help)";
        }
    }
    // The lists need neither a sound nor an output file, so the checks below do not apply to them.
    if (o.list_presets || o.list_params) return std::nullopt;
    const int sounds = !o.preset.empty() + !o.preset_file.empty() + !o.random.empty() + !o.load_state.empty();
    if (sounds > 1) return "give at most one of --preset, --preset-file, --random and --load-state";
    // Saving a state without rendering is complete as it is: no song and no output file.
    if (o.out.empty() && !o.save_state.empty() && !o.demo && o.midi.empty()) return std::nullopt;
    // True when both are given or neither is. With --demo and a file it compares true with true;
    // with neither, false with false.
    if (o.demo == !o.midi.empty()) return "give either --demo or --midi FILE (see --help)";
    if (o.out.empty()) return "--out FILE is required (see --help)";
    return std::nullopt;
}

// Leaves the tempo list empty, so the render stays at its starting tempo of 120. The length is the
// phrase's own, not the time of its last event.
MidiSong demo_song() {
    MidiSong s;
    for (const auto& e : gorwick::factory::demo_phrase())
        s.messages.push_back({e.seconds, e.status, e.data1, e.data2});
    s.length_seconds = gorwick::factory::DEMO_PHRASE_SECONDS;
    return s;
}

// Looks for a directory first, because on Linux a stream can open one and fail later, on reading,
// with no clear reason. The song is assigned on success alone, so an error leaves the caller's as
// it was.
std::optional<std::string> read_song(const std::string& path, MidiSong& song) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return "cannot read MIDI file \"" + path + "\": it is a directory";
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot read MIDI file \"" + path + "\": " + std::strerror(errno);
    std::vector<std::uint8_t> bytes;
    char chunk[65536];
    while (in) {
        in.read(chunk, sizeof chunk);
        // The last read usually comes up short and marks the stream as failed, but the bytes it
        // did get are counted by gcount and are added before the loop ends.
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
        if (bytes.size() > MAX_MIDI_BYTES) return "MIDI file \"" + path + "\" is larger than 64 MiB";
    }
    // Reaching the end sets the end and fail bits; the bad bit stands for a real read error.
    if (in.bad()) return "cannot read MIDI file \"" + path + "\"";
    MidiParse parsed = parse_midi(bytes);
    if (auto* e = std::get_if<MidiError>(&parsed)) return "\"" + path + "\": " + e->message;
    song = std::move(std::get<MidiSong>(parsed));
    return std::nullopt;
}

// Turns each name and text into the plug-in's own parameter id and a value, in the order given.
// The first one that does not resolve ends the work with its message.
std::optional<std::string> resolve_params(const Options& o, std::vector<std::pair<clap_id, double>>& out) {
    for (const auto& [name, text] : o.sets) {
        auto setting = parameter_setting(name, text);
        if (!setting) return setting.error();
        out.emplace_back(gorwick::PARAMS[setting.value().index].raw_id(), setting.value().value);
    }
    return std::nullopt;
}

// Reads as read_song does, with its own limit. An empty file is no error here; it gives no bytes,
// and the plug-in decides what to make of them.
std::optional<std::string> read_state(const std::string& path, std::vector<std::uint8_t>& bytes) {
    const std::string shown = "cannot read state file \"" + path + "\": ";
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return shown + "it is a directory";
    std::ifstream in(path, std::ios::binary);
    if (!in) return shown + std::strerror(errno);
    char chunk[65536];
    while (in) {
        in.read(chunk, sizeof chunk);
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
        if (bytes.size() > MAX_STATE_BYTES) return shown + "it is larger than 16 MiB";
    }
    if (in.bad()) return shown + "read error";
    return std::nullopt;
}

std::optional<std::string> write_state(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // A path that cannot be resolved is turned into the same kind of status a failed write gives,
    // so both end in the one message below.
    auto target = warpline_host_native::output_file(path);
    const auto written =
        target ? warpline_host_native::write_file_atomically(
                     target.value(), {reinterpret_cast<const char*>(bytes.data()), bytes.size()})
               : warpline_model::Status{warpline_model::Error{target.error()}};
    if (!written) return "cannot write state file \"" + path + "\": " + written.error();
    return std::nullopt;
}

// Runs `call` with standard error going to a temporary file and gives back what was written there: the
// plug-in explains a refusal on standard error, and the renderer folds that into one message of its own.
template <class F>
std::string stderr_of(F&& call) {
    // Sends out what was buffered before the switch, so it reaches the real standard error and not
    // the captured text.
    std::fflush(stderr);
    std::FILE* captured = std::tmpfile();
    const int saved = captured ? ::dup(STDERR_FILENO) : -1;
    // When capturing cannot be set up the call still runs. Its messages then go straight to
    // standard error, and the caller gets an empty text.
    if (saved < 0 || ::dup2(::fileno(captured), STDERR_FILENO) < 0) {
        if (saved >= 0) ::close(saved);
        if (captured) std::fclose(captured);
        call();
        return {};
    }
    // The switch is made on the descriptor, so it holds for the whole process: output of other
    // threads is captured too. The call has to return normally, since the lines after it put the
    // descriptor back.
    call();
    // Has to come before the descriptor is restored, or text still in the buffer would miss the
    // temporary file.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    // The position is shared with the writing descriptor and stands at the end of the text, so
    // reading has to start over from the beginning.
    std::rewind(captured);
    std::string text;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, captured)) > 0;) text.append(chunk, n);
    std::fclose(captured);
    return text;
}

// A plug-in line's leading call name ("state.load: "), which means nothing to a user.
void drop_call_name(std::string& line) {
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos || colon == 0) return;
    // Only lower-case letters, dots and underscores may stand before the colon. "state.load: too
    // short" becomes "too short", while "Gain: too high" keeps its first word because of the
    // capital.
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = line[i];
        if (!(std::islower(static_cast<unsigned char>(c)) || c == '.' || c == '_')) return;
    }
    line.erase(0, colon + 2);
}

// The plug-in's reason from its lines "{id}: {message}", leaving out those that only point at the others.
std::string reason_in(const std::string& said) {
    const std::string prefix = std::string(PLUGIN_ID) + ": ";
    std::vector<std::string> lines, pointers;
    // Each line loses the plug-in's id, then its call name, and empty ones are dropped. The two
    // lines "state.load: too short" and "bad header", each behind the id, come out as "too short;
    // bad header".
    std::size_t start = 0;
    while (start < said.size()) {
        std::size_t end = said.find('\n', start);
        if (end == std::string::npos) end = said.size();
        std::string line = said.substr(start, end - start);
        start = end + 1;
        if (line.starts_with(prefix)) line.erase(0, prefix.size());
        drop_call_name(line);
        if (line.empty()) continue;
        (line.ends_with("(details on stderr)") ? pointers : lines).push_back(std::move(line));
    }
    // Lines that point elsewhere are better than nothing, so they serve when no other line is
    // left.
    if (lines.empty()) lines = std::move(pointers);
    std::string reason;
    for (const auto& line : lines) reason += (reason.empty() ? "" : "; ") + line;
    return reason.empty() ? "it gave no reason" : reason;
}

// Calls into the plug-in. A failure becomes `what` and the plug-in's reason, on one line; whatever the
// plug-in says while succeeding passes through.
template <class F>
std::optional<std::string> plugin_call(const std::string& what, F&& call) {
    // The result is carried out of the capture by reference, because the capture itself returns
    // the text. On success that text is printed again, so warnings are not lost.
    bool ok = false;
    const std::string said = stderr_of([&] { ok = call(); });
    if (!ok) return what + ": " + reason_in(said);
    std::fputs(said.c_str(), stderr);
    return std::nullopt;
}

// Set from a signal handler while a render runs: Ctrl-C or a termination stops the render cleanly, so no
// partial file remains.
volatile std::sig_atomic_t stop_requested = 0;

// Does no more than store a flag, which is about all a signal handler may do. The render loop
// looks at it before each block, so a stop waits for the current block to finish.
extern "C" void request_stop(int) {
    stop_requested = 1;
}

// Holds the handlers for SIGINT and SIGTERM for as long as the object lives and then puts the
// earlier ones back, so outside a render the signals act as they did before.
class StopOnSignals {
public:
    StopOnSignals() {
        // The flags stay zero, so system calls are not restarted after a signal.
        struct sigaction sa {};
        sa.sa_handler = request_stop;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGINT, &sa, &old_int_);
        ::sigaction(SIGTERM, &sa, &old_term_);
    }
    ~StopOnSignals() {
        ::sigaction(SIGINT, &old_int_, nullptr);
        ::sigaction(SIGTERM, &old_term_, nullptr);
    }
    // A copy would put the earlier handlers back a second time, possibly while the first object is
    // still in use.
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

private:
    struct sigaction old_int_ {};
    struct sigaction old_term_ {};
};

// The user's preset folder as the plug-in finds it; not created when it is missing.
struct UserPresets {
    std::optional<warpline_host_native::DirStore> store;
    // Stands in for the folder's path until one is found, so a listing can say why there are no
    // user presets.
    std::string root{"the user's preset folder (neither XDG_DATA_HOME nor HOME is set)"};

    UserPresets() {
        auto found = warpline_host_native::DirStore::default_for(gorwick_plugin::GorwickPlugin::INFO.vendor,
                                                                 gorwick::PRODUCT);
        if (!found) return;
        // Taken before the store is moved from. It is set even when the folder does not exist, so
        // the path can still be shown.
        root = found->root().string();
        std::error_code ec;
        if (std::filesystem::is_directory(found->root(), ec)) store = std::move(found);
    }
    // Null when there is no folder. The pointer leads into this object and must not outlive it.
    warpline::PresetStore* get() { return store ? &*store : nullptr; }
};

std::optional<std::string> choose_sound(const Options& o, std::optional<Sound>& sound) {
    // Two layers: an empty optional means no sound was asked for, and the result inside tells
    // whether the one asked for was found. With none asked for, the caller's sound stays empty and
    // the plug-in keeps its default or loaded state.
    std::optional<warpline_model::Result<Sound>> chosen;
    if (!o.preset.empty()) {
        UserPresets user;
        chosen = named_preset(o.preset, user.get());
    } else if (!o.preset_file.empty()) {
        chosen = preset_file(o.preset_file);
    } else if (!o.random.empty()) {
        chosen = random_sound(o.random);
    }
    if (!chosen) return std::nullopt;
    if (!*chosen) return chosen->error();
    sound = std::move(chosen->value());
    return std::nullopt;
}

// Rounds to the nearest frame: 0.5 s at 44100 Hz is frame 22050.
std::uint64_t frame_of(const MidiMessage& m, std::uint32_t rate) {
    return static_cast<std::uint64_t>(std::llround(m.seconds * rate));
}

// No event the renderer sends takes more room than this in a host event list.
constexpr std::size_t EVENT_ROOM = 64;

// An event list that holds the busiest block of the song: a dense file (MPE controllers on many channels,
// large blocks) must not lose a single message.
std::size_t event_list_bytes(const MidiSong& song, std::uint32_t rate, std::uint32_t block) {
    // Counts runs of messages that share a block, which relies on the song being in time order.
    // 3000 messages in one block ask for 3000 x 64 = 192000 bytes; up to 1024 fit in the 64 KiB
    // minimum.
    std::size_t busiest = 0, in_block = 0;
    // No message falls in this block, so the first one starts a count of its own.
    std::uint64_t current = UINT64_MAX;
    for (const MidiMessage& m : song.messages) {
        const std::uint64_t b = frame_of(m, rate) / block;
        in_block = b == current ? in_block + 1 : 1;
        current = b;
        busiest = std::max(busiest, in_block);
    }
    return std::max<std::size_t>(64 * 1024, busiest * EVENT_ROOM);
}

// Notes go as CLAP note events on their channels, everything else as the MIDI it is, so the plug-in reads
// per-channel bend, pressure and registered parameters (MPE) itself. False when the list is full.
bool add_message(host::EventList& in, const MidiMessage& m, std::uint32_t offset) {
    // A list that is full does not grow, so comparing its size before and after shows whether the
    // message went in.
    const std::uint32_t before = in.size();
    const std::uint8_t kind = m.status & 0xF0;
    const auto channel = static_cast<std::int16_t>(m.status & 0x0F);
    // In MIDI a note-on with velocity 0 means note-off, so it falls through to the next branch.
    // Velocities become 0 to 1: 127 gives 1.0 and 64 about 0.504.
    if (kind == 0x90 && m.data2 > 0)
        in.note_on(offset, m.data1, m.data2 / 127.0, channel);
    else if (kind == 0x80 || kind == 0x90)
        in.note_off(offset, m.data1, m.data2 / 127.0, channel);
    else
        in.midi(offset, m.status, m.data1, m.data2);
    return in.size() > before;
}

// The plug-in's latency at this activation; zero when it reports none.
std::uint32_t latency_of(const host::Instance& instance) {
    const auto* latency = instance.extension<clap_plugin_latency>(CLAP_EXT_LATENCY);
    return latency ? latency->get(instance.plugin()) : 0;
}

// Whatever can fail without the plug-in is checked before it is loaded: the song, the sound and
// the settings. Then a saved state is loaded, the sound and settings are sent on top, the result
// is saved if asked, and the render follows. Returning early is fine at each step before
// activation, because destructors clean up; after it, the instance has to be deactivated first.
int run(const Options& o) {
    const bool render = !o.out.empty();
    MidiSong song;
    if (render && o.demo) {
        song = demo_song();
    } else if (render) {
        if (auto e = read_song(o.midi, song)) return fail(*e);
    }
    // The tail comes on top: a song of just under an hour still gets its release and echoes.
    if (song.length_seconds > MAX_SECONDS)
        return fail("the song lasts longer than one hour; refusing to render it");
    // Rounded up, so a part of a frame at the end is kept: 10 s and a tail of 2 s at 48000 Hz make
    // 576000 frames.
    const auto total = static_cast<std::uint64_t>(std::ceil((song.length_seconds + o.tail) * o.rate));

    std::optional<Sound> sound;
    if (auto e = choose_sound(o, sound)) return fail(*e);
    std::vector<std::pair<clap_id, double>> settings;
    if (auto e = resolve_params(o, settings)) return fail(*e, 2);
    std::vector<std::uint8_t> state_bytes;
    if (!o.load_state.empty())
        if (auto e = read_state(o.load_state, state_bytes)) return fail(*e);

    std::string error;
    const std::string path = o.plugin.empty() ? host::plugin_path() : o.plugin;
    // The library stays loaded until the process ends, as in most hosts: unloading it would also drop the
    // system libraries it pulled in, together with whatever they set up when they were loaded.
    static host::Library* resident = nullptr;
    resident = host::Library::open(path, &error).release();
    if (!resident) return fail("cannot load the plug-in \"" + path + "\": " + error);
    host::Library* lib = resident;
    if (!lib->init()) return fail("the plug-in's entry failed to initialise");
    // Declared before the host and the instance, so it is destroyed after them: the instance is
    // gone by the time the library's entry is shut down, on every return from here on.
    struct Deinit {
        host::Library& lib;
        ~Deinit() { lib.deinit(); }
    } deinit{*lib};

    host::Host h;
    auto instance = host::Instance::create(*lib, h, PLUGIN_ID);
    if (!instance || !instance->init()) return fail("the plug-in did not create an instance");
    const auto* params = instance->extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    if (!params) return fail("the plug-in has no parameters extension");
    const auto* state = instance->extension<clap_plugin_state>(CLAP_EXT_STATE);
    if (!state && (!o.load_state.empty() || !o.save_state.empty()))
        return fail("the plug-in has no state extension");
    if (!o.load_state.empty()) {
        host::InStream stream(state_bytes);
        if (auto e = plugin_call("the plug-in refused the state in \"" + o.load_state + "\"",
                                 [&] { return state->load(instance->plugin(), stream.clap()); }))
            return fail(*e);
    }

    std::vector<std::pair<clap_id, double>> initial;
    // A chosen sound sends every parameter, so no default shows through. It cannot meet a loaded
    // state, as the two options exclude each other.
    if (sound) {
        for (std::size_t i = 0; i < gorwick::PARAMS.size(); ++i)
            initial.emplace_back(gorwick::PARAMS[i].raw_id(), sound->values[i]);
    } else if (o.demo && o.load_state.empty()) {
        // The phrase stacks chords on the default sound; a little headroom keeps it below full scale.
        clap_param_info info{};
        // Found by its displayed name in the plug-in's own list, so a plug-in without such a
        // parameter just goes without the headroom.
        for (std::uint32_t i = 0; i < params->count(instance->plugin()); ++i)
            if (params->get_info(instance->plugin(), i, &info) && std::strcmp(info.name, "Trim") == 0)
                initial.emplace_back(info.id, -6.0);
    }
    // Settings go last, so they win over an earlier event for the same parameter: --set "Trim=0"
    // undoes the -6 given to the demo.
    initial.insert(initial.end(), settings.begin(), settings.end());

    // Sent through the main thread's flush before activation, so the engine starts on the sound instead
    // of gliding to it; the flush also settles a loaded state the same way.
    {
        host::EventList in;
        for (const auto& [id, value] : initial) in.param(0, id, value);
        host::OutputEvents ignored;
        instance->flush(&in, &ignored, false);
    }
    if (sound) std::printf("sound: %s\n", sound->description.c_str());
    if (!o.load_state.empty()) std::printf("sound: the state in %s\n", o.load_state.c_str());
    // Comes after the flush, so the saved state already holds the sound and the settings.
    if (!o.save_state.empty()) {
        host::OutStream stream;
        if (auto e = plugin_call("the plug-in could not save its state",
                                 [&] { return state->save(instance->plugin(), stream.clap()); }))
            return fail(*e);
        if (auto e = write_state(o.save_state, stream.bytes)) return fail(*e);
        std::printf("saved the state to %s (%zu bytes)\n", o.save_state.c_str(), stream.bytes.size());
    }
    // A run that just saves a state ends here, without activating the plug-in.
    if (!render) return 0;

    if (auto e = plugin_call("the plug-in failed to activate",
                             [&] { return instance->activate(o.rate, 1, o.block); }))
        return fail(*e);
    // As a DAW's export compensates the plug-in's delay: the output starts that many frames late and runs
    // that much longer, so a note at time 0 sounds at the file's first sample and the tail stays whole.
    const std::uint32_t latency = latency_of(*instance);
    // With a latency of 480 frames, 576000 frames of output take 576480 frames of processing.
    const std::uint64_t rendered = total + latency;
    // From the moment a temporary exists until it is renamed or removed.
    const StopOnSignals stop_on_signals;
    // Declared after the signal guard and so destroyed before it: while the writer removes an
    // unfinished temporary, a signal still cannot end the process.
    WavWriter wav;
    if (auto e = wav.open(o.out, o.rate, 2, o.bits); !e.empty()) {
        // The instance is active by now and has to be deactivated before leaving.
        instance->deactivate();
        return fail(e);
    }

    host::AudioPort port(2, o.block);
    host::EventList in(event_list_bytes(song, o.rate, o.block));
    host::OutputEvents sent;
    clap_event_transport transport{};
    transport.header = {sizeof transport, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
    transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_IS_PLAYING;
    transport.tempo = 120.0;

    // Progress is left out when standard error is not a terminal, so a log does not fill with it.
    const bool tty = isatty(STDERR_FILENO) != 0;
    int shown = -1;
    double peak = 0.0;
    // Both positions move forward through the whole render, so messages and tempo changes have to
    // be in time order.
    std::size_t next = 0, next_tempo = 0;
    bool ok = true;
    const char* failure = nullptr;
    {
        // CLAP wants starting, processing and stopping on the audio thread, but activating and
        // deactivating on the main thread. That is why the scope closes before the instance is
        // deactivated.
        host::AudioThreadScope audio;
        instance->start_processing();
        for (std::uint64_t start = 0; start < rendered && ok && !stop_requested; start += o.block) {
            // The last block is cut to what is left, so the output gets its exact length.
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(o.block, rendered - start));
            in.clear();
            sent.clear();
            for (; next < song.messages.size(); ++next) {
                const std::uint64_t frame = frame_of(song.messages[next], o.rate);
                // Belongs to a later block; the position stays on it for the next round.
                if (frame >= start + n) break;
                // The offset counts from the block's start: frame 700 in a block from 512 gives
                // 188. Taking the smaller of the two keeps a frame before the start at 0 instead
                // of wrapping around.
                if (!add_message(in, song.messages[next],
                                 static_cast<std::uint32_t>(frame - std::min(frame, start)))) {
                    failure = "the host's event list overflowed";
                    break;
                }
            }
            if (failure) break;
            // The transport is given once for a block, so the last change before the block's end
            // holds for all of it: at 48000 Hz a change at frame 192 already sets the tempo of the
            // first 256 frames.
            for (; next_tempo < song.tempos.size() &&
                   song.tempos[next_tempo].seconds * o.rate < double(start + n);
                 ++next_tempo)
                transport.tempo = song.tempos[next_tempo].bpm;
            port.fill(0.0f);
            host::ProcessArgs args;
            args.frames = n;
            args.in = &in;
            args.out = &sent;
            args.output = &port;
            args.transport = &transport;
            if (instance->process(args) == CLAP_PROCESS_ERROR) {
                failure = "the plug-in reported a processing error";
                break;
            }
            // The frames before the latency has passed come before the song's first sample.
            const std::uint32_t early =
                start >= latency ? 0
                                 : static_cast<std::uint32_t>(std::min<std::uint64_t>(n, latency - start));
            // Skips the frames still inside the latency. With a latency of 300 and blocks of 256,
            // the first block is dropped whole, the second loses 300 - 256 = 44 frames and writes
            // 212, and later ones are written in full.
            const float* channels[2] = {port.channel(0) + early, port.channel(1) + early};
            for (std::uint32_t i = 0; i < n - early; ++i)
                peak = std::max({peak, double(std::fabs(channels[0][i])), double(std::fabs(channels[1][i]))});
            // A failed write ends the loop at its next test; the writer's own message is reported
            // further down.
            if (!wav.write(channels, n - early)) ok = false;
            if (tty) {
                const int percent = static_cast<int>(100 * (start + n) / rendered);
                // Prints when the whole percentage changes, not for each block.
                if (percent != shown) {
                    std::fprintf(stderr, "\rrendering %3d%%", percent);
                    shown = percent;
                }
            }
        }
        // Reached however the loop ends, because errors inside it break out and do not return.
        instance->stop_processing();
    }
    // The reason is printed here, after the progress line is ended; the return further down adds
    // that no file was written.
    if (failure) {
        std::fprintf(stderr, "%sgorwick-render: %s\n", tty ? "\n" : "", failure);
        ok = false;
    }
    if (tty) std::fprintf(stderr, "\n");
    instance->deactivate();
    // Without a close the writer takes its temporary away: nothing half-rendered is left.
    if (stop_requested) return fail("interrupted; \"" + o.out + "\" was not written", 130);
    // The writer's own error comes before the general message, as it says more about what went
    // wrong.
    if (!wav.error().empty()) return fail(wav.error());
    if (!ok) return fail("rendering stopped early; \"" + o.out + "\" was not written");
    // Reached by a complete render alone, so an older file is replaced only by a whole one.
    const std::string closed = wav.close();
    if (!closed.empty()) return fail(closed);

    // A silent render has no logarithm and shows minus infinity. A peak of 2.0 gives about +6.02
    // dBFS.
    const double db = peak > 0.0 ? 20.0 * std::log10(peak) : -INFINITY;
    std::printf("wrote %s: %.2f s at %u Hz, %u-bit%s; peak %.6f (%.2f dBFS)\n", o.out.c_str(),
                double(total) / o.rate, o.rate, o.bits, o.bits == 32 ? " float" : "", peak, db);
    // The peak is taken from the plug-in's output before the writer converts it, so its level in
    // dBFS is also how far the loudest sample passed full scale.
    if (wav.clipped() > 0)
        std::fprintf(stderr,
                     "gorwick-render: warning: %llu samples passed full scale, by up to %.2f dB, and were "
                     "clipped in the %u-bit file; lower \"Gain\" or \"Trim\", switch \"Limit\" on, or "
                     "render with --bits 32\n",
                     static_cast<unsigned long long>(wav.clipped()), db, o.bits);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    bool help = false;
    if (auto e = parse_args(argc, argv, o, help)) return fail(*e, 2);
    if (help) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    // Exceptions from the work below end as one message and exit code 1.
    try {
        // When both lists are asked for, this one is printed and the other is not.
        if (o.list_presets) {
            UserPresets user;
            std::fputs(preset_list(user.get(), user.root).c_str(), stdout);
            return 0;
        }
        if (o.list_params) {
            std::fputs(parameter_list().c_str(), stdout);
            return 0;
        }
        return run(o);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
