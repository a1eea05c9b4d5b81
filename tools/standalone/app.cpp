/*
 * Runs the standalone program from options to exit status. `run` blocks the signals, merges
 * settings, loads the plug-in and its state, then builds player, audio backend, MIDI sequencer and
 * window, each on top of the earlier ones in `Session`. `Loop` then serves the plug-in, the window
 * and the signals on the main thread while audio runs elsewhere. When it returns, for whatever
 * reason, state and settings are saved while the plug-in is still loaded, and the `Session`
 * destructor takes everything down.
 */
#include "tools/standalone/app.h"

#include "tools/standalone/alsa_backend.h"
#include "tools/standalone/editor_window.h"
#include "tools/standalone/files.h"
#include "tools/standalone/jack_backend.h"
#include "tools/standalone/player.h"
#include "tools/standalone/plugin_host.h"
#include "tools/standalone/sequencer.h"

#include <cerrno>
#include <clap/ext/latency.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace polygorwick {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The most that is read from a state file, 16 MiB; settings files may have 1 MiB.
constexpr std::size_t MAX_STATE_BYTES = 16u << 20;
constexpr std::size_t MAX_SETTINGS_BYTES = 1u << 20;
// The longest the loop sleeps: requests the plug-in makes from other threads wait at most this long.
constexpr auto HOUSEKEEPING = 16ms;
// The title follows edits at once through the dirty flag; this catches what changes the state unflagged.
constexpr auto TITLE_POLL = 500ms;
// How long the main thread waits for the audio thread to answer a stop.
constexpr auto STOP_TIMEOUT = 2s;
constexpr auto WARN_EVERY = 2s;

void note(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    // Standard output to a pipe or file is buffered in blocks; flushing shows each line when it is
    // written.
    std::fflush(stdout);
}

void warn(const std::string& line) {
    std::fprintf(stderr, "polygorwick: %s\n", line.c_str());
}

// Returns the exit status 1, so a caller can report and leave in one statement.
int fail(const std::string& line) {
    warn(line);
    return 1;
}

// SIGINT, SIGTERM and SIGHUP are blocked in the main thread, and so in every thread started after it, and
// read from a descriptor by the main loop: no work happens in a handler.
class Signals {
public:
    Signals() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
        // A descriptor from signalfd receives only signals that are blocked; unblocked ones would
        // still end the process.
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
        // Writing to a pipe or socket whose reader has gone then returns an error instead of
        // ending the program.
        std::signal(SIGPIPE, SIG_IGN);
    }
    ~Signals() {
        if (fd_ >= 0) ::close(fd_);
    }
    Signals(const Signals&) = delete;
    Signals& operator=(const Signals&) = delete;

    int fd() const noexcept { return fd_; }
    // The signal that arrived, or 0.
    int take() const noexcept {
        signalfd_siginfo info{};
        // The descriptor does not block, so with no signal waiting the read fails and this returns
        // 0. Each call takes one signal.
        if (fd_ < 0 || ::read(fd_, &info, sizeof info) != sizeof info) return 0;
        return static_cast<int>(info.ssi_signo);
    }

private:
    int fd_{-1};
};

// Where state and settings are kept. `dir` is empty when no configuration directory is known, and
// both paths may be asked for only after checking it.
struct Saved {
    std::optional<fs::path> dir;
    fs::path state() const { return *dir / "state"; }
    fs::path settings() const { return *dir / "settings"; }
};

Settings read_settings(const Saved& saved) {
    if (!saved.dir) return Settings{};
    std::error_code ec;
    // A first run has no file, so defaults are used without a warning; a file that exists but
    // cannot be read does get one.
    if (!fs::exists(saved.settings(), ec)) return Settings{};
    auto bytes = read_file(saved.settings(), MAX_SETTINGS_BYTES);
    if (!bytes) {
        warn("the saved settings could not be read (" + bytes.error() + "); using the defaults");
        return Settings{};
    }
    std::vector<std::string> ignored;
    const std::string text(bytes.value().begin(), bytes.value().end());
    Settings s = from_text(text, ignored);
    for (const auto& line : ignored)
        warn(saved.settings().string() + ", " + line + " was not understood; ignored");
    return s;
}

std::string default_plugin_path() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return {};
    return (fs::path(home) / ".clap" / "PolyGorwick.clap").string();
}

// The saved state, when there is one the plug-in takes. One it refuses is kept beside it instead of being
// overwritten at the next quit: it may come from a newer version.
void load_saved_state(PluginHost& host, const Saved& saved) {
    if (!saved.dir) return;
    std::error_code ec;
    const fs::path file = saved.state();
    if (!fs::exists(file, ec)) return;
    auto bytes = read_file(file, MAX_STATE_BYTES);
    // A file that cannot be read and a state that the plug-in refuses both end up as an error in
    // `loaded` and are treated alike.
    Status loaded = bytes ? host.load_state(bytes.value()) : Status(Error{bytes.error()});
    if (loaded) return;
    fs::path kept = file;
    kept += ".unreadable";
    // Sets `ec` anew, and the message below tells from it where the file is now.
    fs::rename(file, kept, ec);
    warn("the saved state could not be loaded (" + loaded.error() + "); " +
         (ec ? "it stays in " + file.string() : "it was kept as " + kept.string()) +
         " and the default sound plays");
}

// Unless one API was asked for, JACK is tried first and ALSA after it, and the error names both
// reasons. `jack` is set only when JACK is used; it points into the returned backend and does not
// own it.
Result<std::unique_ptr<AudioBackend>> open_audio(const Settings& s, Player& player, JackBackend*& jack) {
    std::string jack_why;
    if (s.audio != AudioApi::alsa) {
        auto j = JackBackend::open(s.jack_server, s.client_name, player);
        if (j) {
            // Taken before the move, which hands over ownership but leaves the object at the same
            // address.
            jack = j.value().get();
            return std::unique_ptr<AudioBackend>(std::move(j).value());
        }
        jack_why = j.error();
        if (s.audio == AudioApi::jack) return Error{"no audio: " + jack_why};
    }
    auto a = AlsaBackend::open(s.alsa_device, s.alsa_rate, s.alsa_period, player);
    if (a) return std::unique_ptr<AudioBackend>(std::move(a).value());
    if (s.audio == AudioApi::alsa) return Error{"no audio device: " + a.error()};
    return Error{"no audio device available: " + jack_why + ", and " + a.error()};
}

// Everything that plays, in the order it is built; members are destroyed in the reverse order, each
// before what it uses.
struct Session {
    std::unique_ptr<PluginHost> host;
    std::unique_ptr<Player> player;
    std::unique_ptr<AudioBackend> backend;
    JackBackend* jack{nullptr};
    std::unique_ptr<Sequencer> sequencer;
    std::unique_ptr<EditorWindow> window;
    // The backend stopped calling the player by itself; nobody is left to answer a stop.
    bool audio_lost{false};

    ~Session() {
        // The window was opened on the host and goes first. Each step checks for null, because
        // `run` may return with only some members built.
        window.reset();
        // Processing stops on the audio thread while it still runs.
        if (player && player->active()) player->stop(audio_lost ? 0ms : STOP_TIMEOUT);
        // The sequencer was given the player and the backend, so it goes while both still exist.
        sequencer.reset();
        if (backend) backend->stop();
    }
};

void connect_midi(Session& s, const Settings& settings) {
    // Collects the requested names that JACK could not connect. Without JACK that is the whole
    // list.
    std::vector<std::string> unknown;
    if (s.jack) {
        for (const auto& line : s.jack->connect_midi(settings.midi, !s.sequencer, unknown)) note(line);
    } else if (settings.midi.mode == Connections::Mode::named) {
        unknown = settings.midi.ports;
    }
    if (s.sequencer) {
        Connections rest = settings.midi;
        // The sequencer gets only what is left. If ports A and B were asked for and JACK left B,
        // it looks for B alone; if nothing is left, it is not asked.
        if (rest.mode == Connections::Mode::named) rest.ports = unknown;
        if (rest.mode != Connections::Mode::named || !rest.ports.empty())
            for (const auto& line : s.sequencer->connect(rest)) note(line);
    } else {
        // A name is reported missing here only when no sequencer is there to try it.
        for (const auto& name : unknown) warn("no MIDI source \"" + name + "\"");
    }
}

// Activates the plug-in for the backend and tells the backend the latency it has then.
Status activate(Session& s, double rate) {
    // The backend's largest block is passed along, since the plug-in has to know the limit before
    // it processes. The latency is read afterwards because activation may change it.
    if (auto activated = s.player->activate(rate, s.backend->max_frames()); !activated) return activated;
    if (const auto* latency = s.host->extension<clap_plugin_latency>(CLAP_EXT_LATENCY);
        latency && latency->get)
        s.backend->set_latency(latency->get(s.host->plugin()));
    return Ok{};
}

// A CLAP plug-in must be inactive before it can be activated at another rate, and must not be
// processing when it is deactivated. If the audio thread does not confirm the stop in time, it
// could still be inside the plug-in, so this gives up before deactivating.
Status restart(Session& s, double rate) {
    if (!s.player->stop(STOP_TIMEOUT)) return Error{"the audio thread stopped answering"};
    s.player->deactivate();
    return activate(s, rate);
}

// The main thread's work while audio plays. Each pass runs due timers and requests, looks for
// failures and restarts, updates the window, then sleeps until a signal, a window event, the next
// timer or the housekeeping limit.
class Loop {
public:
    Loop(Session& s, const Signals& signals) : s_(s), signals_(signals) {}

    // Until a signal, the window's close or a failure; the exit status.
    int run() {
        auto title_due = Clock::now();
        for (;;) {
            const auto now = Clock::now();
            const auto next_timer = s_.host->run_timers(now);
            s_.host->run_requests(s_.player->active());
            // Checked before any restart, which would wait in vain for a thread that has ended.
            // `audio_lost` spares the `Session` destructor the same wait.
            if (auto failure = s_.backend->take_failure()) {
                s_.audio_lost = true;
                return fail(*failure);
            }
            const auto rate = s_.backend->take_rate_change();
            // A rate change is looked at first, and then a restart request is left for a later
            // pass. A restart without a rate change keeps the backend's current rate.
            if (rate || s_.host->take_restart_request()) {
                if (auto restarted = restart(s_, rate.value_or(s_.backend->rate())); !restarted)
                    return fail(restarted.error());
            }
            if (s_.jack) s_.jack->follow_new_ports();
            report_losses(now);
            if (s_.window) {
                // Closing the window is a normal way out, so the status is 0.
                if (!s_.window->handle_events()) return 0;
                if (s_.host->take_dirty() || now >= title_due) {
                    // Counted from the latest refresh, whether an edit or the clock caused it.
                    title_due = now + TITLE_POLL;
                    refresh_title();
                }
            }

            auto wait = HOUSEKEEPING;
            // Rounded up, because a timer due in 0.3 ms would give a timeout of 0 and the loop
            // would spin until it was due. An overdue timer is raised to 0, since poll takes a
            // negative timeout as no limit. A timer due in 4.2 ms gives 5 ms, and one due in 100
            // ms leaves the 16.
            if (next_timer)
                wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(
                                          std::max(*next_timer - Clock::now(), Clock::duration::zero())));
            // poll skips an entry whose descriptor is -1, which is how the program runs without a
            // window. Its result is not needed, as each pass looks at everything again.
            pollfd fds[2] = {{signals_.fd(), POLLIN, 0}, {s_.window ? s_.window->fd() : -1, POLLIN, 0}};
            ::poll(fds, 2, static_cast<int>(wait.count()));
            if (const int signal = signals_.take()) {
                note(std::string("quitting on ") + strsignal(signal));
                return 0;
            }
        }
    }

private:
    void refresh_title() {
        // The title is derived from a complete saved state. If the plug-in cannot give one, the
        // old title stays.
        auto state = s_.host->save_state();
        if (!state) return;
        const std::string title = window_title(state.value());
        // The window is touched only when the text differs, although this runs at least twice a
        // second.
        if (title != s_.window->title()) s_.window->set_title(title);
    }

    void report_losses(Clock::time_point now) {
        // Returns before taking the counts, so losses during the pause are left for the next
        // warning. `warn_due_` starts at the clock's epoch, so the first loss is reported at once.
        if (now < warn_due_) return;
        const std::uint32_t errors = s_.player->take_process_errors();
        const std::uint32_t dropped = s_.player->take_dropped();
        if (errors)
            warn("the plug-in failed " + std::to_string(errors) + " process call(s); they played silence");
        if (dropped)
            warn(std::to_string(dropped) +
                 " MIDI message(s) came faster than they could be played and were lost");
        if (errors || dropped) warn_due_ = now + WARN_EVERY;
    }

    Session& s_;
    const Signals& signals_;
    Clock::time_point warn_due_{};
};

// Everything is tried; the first failure is the message.
Status save_all(PluginHost& host, const Saved& saved, const Settings& settings, const std::string& also) {
    std::optional<std::string> failed;
    // Attempts the write in any case and keeps its error only if none came before.
    const auto put = [&](const fs::path& file, std::span<const std::uint8_t> bytes, const char* what) {
        if (auto written = write_atomically(file, bytes); !written && !failed)
            failed = std::string("cannot save the ") + what + ": " + written.error();
    };
    auto state = host.save_state();
    // Without a state the settings are still saved below.
    if (!state) failed = state.error();
    // The file the user named is written first, so a missing configuration directory does not
    // prevent it.
    if (state && !also.empty()) put(also, state.value(), "state");
    if (saved.dir) {
        // Nothing can be written without the directory, so this returns at once, but an earlier
        // failure remains the message.
        if (auto made = make_dirs(*saved.dir); !made)
            return Error{failed.value_or("cannot save: " + made.error())};
        if (state) put(saved.state(), state.value(), "state");
        // Kept in a variable because the span below only refers to its bytes.
        const std::string text = to_text(settings);
        put(saved.settings(), {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, "settings");
    }
    if (failed) return Error{*failed};
    return Ok{};
}

int list_devices(const Settings& settings) {
    std::fputs(JackBackend::list(settings.jack_server).c_str(), stdout);
    std::fputs(AlsaBackend::list().c_str(), stdout);
    std::fputs(Sequencer::list().c_str(), stdout);
    return 0;
}

} // namespace

int run(const Options& options) {
    // Before any thread starts, so that all of them leave the signals to the main loop.
    const Signals signals;
    if (signals.fd() < 0) return fail(std::string("cannot watch for signals: ") + std::strerror(errno));

    const Saved saved{config_dir(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"))};
    // Options are applied on top of the saved settings, and the result is also what `save_all`
    // writes at the end.
    const Settings settings = apply(options, options.default_settings ? Settings{} : read_settings(saved));
    // Needs the settings for the JACK server's name, but neither a plug-in nor an audio device.
    if (options.list_devices) return list_devices(settings);
    if (!saved.dir) warn("neither XDG_CONFIG_HOME nor HOME is set: nothing will be saved at the end");

    const std::string path = options.plugin.empty() ? default_plugin_path() : options.plugin;
    if (path.empty()) return fail("HOME is not set; give the plug-in with --plugin PATH");
    // Declared after `signals` and so destroyed before it. From here an early return takes down
    // whatever has been built.
    Session s;
    auto host = PluginHost::load(path);
    if (!host) return fail(host.error());
    s.host = std::move(host).value();

    // A state named by the user must load or the program ends, while a bad saved state only leads
    // to a warning and the default sound. Both are loaded before activation, when no audio thread
    // uses the plug-in.
    if (!options.load_state.empty()) {
        auto bytes = read_file(options.load_state, MAX_STATE_BYTES);
        if (!bytes) return fail("cannot read the state file: " + bytes.error());
        if (auto loaded = s.host->load_state(bytes.value()); !loaded)
            return fail("the state in \"" + options.load_state + "\" was not taken: " + loaded.error());
    } else {
        load_saved_state(*s.host, saved);
    }

    s.player = std::make_unique<Player>(*s.host);
    auto backend = open_audio(settings, *s.player, s.jack);
    if (!backend) return fail(backend.error());
    s.backend = std::move(backend).value();
    // These options have no effect with JACK, so the user is told instead of left to wonder.
    if (s.jack && (options.alsa_device || options.alsa_rate || options.alsa_period))
        note("a JACK server runs: --device, --rate and --period are for ALSA (--audio alsa uses it)");
    // The rate is known only once the backend is open, and the plug-in has to be active before
    // `start` lets audio threads ask for blocks.
    if (auto activated = activate(s, s.backend->rate()); !activated) return fail(activated.error());

    // Opened after the player and the backend because it refers to both. Playing goes on without
    // it, with a note if JACK can bring MIDI and a warning if nothing can.
    auto sequencer = Sequencer::open(settings.client_name, *s.player, *s.backend);
    if (sequencer)
        s.sequencer = std::move(sequencer).value();
    else if (s.jack)
        note(sequencer.error() + "; MIDI comes in through JACK only");
    else
        warn("no MIDI input: " + sequencer.error());
    if (auto started = s.backend->start(); !started) return fail(started.error());
    // JACK connects only the ports of an active client, so connections are made after `start`.
    for (const auto& line : s.backend->connect_outputs(settings.outputs)) note(line);
    connect_midi(s, settings);
    // Started after its connections are made, and a failure here is fatal, unlike a sequencer that
    // could not be opened.
    if (s.sequencer)
        if (auto started = s.sequencer->start(); !started) return fail(started.error());

    if (!options.headless) {
        auto state = s.host->save_state();
        // The plain name serves as the title when the plug-in gives no state.
        auto window = EditorWindow::open(*s.host, state ? window_title(state.value()) : "PolyGorwick");
        if (!window) return fail(window.error());
        s.window = std::move(window).value();
    }

    std::string midi = s.sequencer ? "ALSA sequencer port " + s.sequencer->address() : std::string();
    // Joins the two inputs with " and " only when both exist; the line below says "none" when
    // there is neither.
    if (s.jack) midi += (midi.empty() ? "" : " and ") + s.jack->full_name(JackBackend::MIDI_IN);
    note("PolyGorwick plays through " + s.backend->describe() +
         "; MIDI in: " + (midi.empty() ? "none" : midi) + ". Ctrl+C quits.");

    // Saving follows a quit and a lost device alike, but not the early returns above, so a start
    // that failed does not overwrite the saved state or settings. A failed save turns a status of
    // 0 into 1.
    int status = Loop(s, signals).run();
    if (auto written = save_all(*s.host, saved, settings, options.save_state); !written)
        status = fail(written.error());
    return status;
}

} // namespace polygorwick
