// The program as a user meets it: started as a process against a JACK server of the test's own (the dummy
// driver), played through a JACK MIDI client of the test's own, heard through its audio inputs, quit with
// signals or the window manager's delete message, and started again on what it saved.

#include "tools/standalone/editor_window.h"
#include "tools/standalone/files.h"
#include "tools/standalone/plugin_host.h"
#include "tools/standalone/test_support.h"
#include "warpline_clap/state.h"
#include "warpline_host_native/test_xvfb.h"

#include <alsa/asoundlib.h>
#include <atomic>
#include <chrono>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <xcb/xtest.h>

// Each test starts the program through `Process`, polls with `eventually` until a port, a line of
// output or a window shows that it is up or has ended, then acts on it and checks the result. One
// JACK server serves the suite, while the config and work folders belong to a single test, so a
// second run within a test finds what the first one saved. `Probe` hands notes to JACK's process
// callback and takes the peak back through two atomics. Saved files are checked after `wait` has
// returned, because the program writes them on its way out.
extern char** environ;

namespace polygorwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// How long a started program may take to be there, under the sanitizers on a busy machine.
constexpr auto PATIENCE = 60s;

// Callers often add `|| !program->running()` to the condition, so a program that died ends the
// wait at once. True then doesn't prove that the program is up; the checks that follow have to
// show it.
template <class Done>
bool eventually(Done&& done, std::chrono::milliseconds limit = PATIENCE) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last look after the limit: a condition that came true during the final sleep still
    // counts, and `done` runs at least once even with a limit of zero.
    return done();
}

// A file that is missing gives an empty string, so it shows up as a failed text check and not as
// an exception. A file still being written gives what is there so far, which is why output is
// polled.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A process started with an argument vector and its output in files; killed if it outlives the object.
class Process {
public:
    // The folder `logs` must exist already: the spawn creates the two files in it but not the
    // folder. The pointer arrays refer to strings in `args` and `environment`, which both live
    // until the spawn has returned.
    Process(const std::vector<std::string>& args, const fs::path& logs,
            const std::vector<std::string>& env = {})
        : out_(logs / "out"), err_(logs / "err") {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) environment.emplace_back(*e);
        for (const auto& e : env) environment.push_back(e);
        std::vector<char*> envp;
        // Pointers are taken only once `environment` is complete. Another `push_back` could move
        // the strings and leave the earlier pointers dangling.
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The file actions run in the child, so the test's own streams stay as they are. With
        // /dev/null as its input the child reads end of file and can't wait on the terminal.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // The `p` variant searches PATH, which lets `jackd` be named without a folder. Errors come
        // back as the return value, and `pid_` is unspecified then, hence the reset to 0 that
        // `started` and the destructor look at.
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    // A failed ASSERT leaves the test early, and this keeps the child from outliving it; the
    // `waitpid` also keeps it from staying as a zombie. Once a status has been collected the pid
    // may belong to another process, so nothing is killed then.
    ~Process() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would hold the same pid, and both objects would try to kill and reap it.
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return pid_ > 0; }
    void signal(int s) const { ::kill(pid_, s); }
    // Asking also reaps: the first call after the child ends stores its status in `status_`.
    bool running() {
        poll_exit();
        return !status_;
    }
    // The exit code; none when it did not end in time or ended by a signal (a crash).
    std::optional<int> wait(std::chrono::milliseconds limit = PATIENCE) {
        // The result is ignored on purpose, as `status_` tells a timeout from an exit. The status
        // is kept, so waiting again on an ended process returns the same answer at once.
        eventually([&] { return !running(); }, limit);
        if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
        return WEXITSTATUS(*status_);
    }
    std::string out() const { return read_text(out_); }
    std::string err() const { return read_text(err_); }

private:
    // The system hands out an exit status once; a second `waitpid` on the same child would fail.
    // That is why the status is stored, and why no call is made once it is there. With WNOHANG the
    // result is 0 while the child still runs, so only its end equals `pid_`.
    void poll_exit() {
        int status = 0;
        if (!status_ && pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    }

    pid_t pid_{0};
    // The raw status from `waitpid`, to be read with the W macros; 256, for example, is exit code
    // 1 on Linux. Empty until the end has been seen.
    std::optional<int> status_;
    fs::path out_, err_;
};

void quiet(const char*) {}

// Returns null when no server of that name answers. JackNoStartServer keeps the library from
// launching one itself, and JackServerName is what makes it read the extra `server` argument at
// the end.
jack_client_t* open_client(const std::string& server, const char* name) {
    // Asking for a server that is not up yet is expected here; the library need not say so.
    jack_set_error_function(&quiet);
    jack_set_info_function(&quiet);
    jack_status_t status{};
    return jack_client_open(name, static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                            server.c_str());
}

// A JACK server of the test's own, on the dummy driver, under a name no other test uses. A sanitized
// client on a busy machine can miss cycles; the long client timeout keeps the server from dropping it.
class Jackd {
public:
    // The process id keeps test programs running at the same time apart, and `suffix` separates a
    // second server within one of them. At 256 frames and 48000 Hz a cycle lasts about 5.3 ms.
    explicit Jackd(const std::string& suffix = "")
        : name_("polygorwick-test-" + std::to_string(::getpid()) + suffix) {
        process_ = std::make_unique<Process>(std::vector<std::string>{"jackd", "--no-realtime", "-t", "10000",
                                                                      "-n", name_, "-d", "dummy", "-r",
                                                                      "48000", "-p", "256"},
                                             logs_.path());
        // Being ready means that a client can really connect, so a short-lived one is opened and
        // closed as a probe. A server that has ended stops the polling early, and the second
        // `running` check then turns that into not ready.
        ready_ = eventually([&] {
                     if (!process_->running()) return true;
                     jack_client_t* c = open_client(name_, "polygorwick-test-ping");
                     if (c) jack_client_close(c);
                     return c != nullptr;
                 }) &&
                 process_->running();
    }
    ~Jackd() { stop(); }
    void stop() {
        process_->signal(SIGTERM);
        // The wait is bounded. A server that is still there after 10 s is left to the destructor
        // of `Process`, which uses SIGKILL.
        process_->wait(10s);
    }
    bool ready() const { return ready_; }
    const std::string& name() const { return name_; }
    std::string log() const { return process_->err(); }

private:
    std::string name_;
    // Declared before `process_`, so it is built before the server needs the path and destroyed
    // after the server has gone.
    TempDir logs_;
    std::unique_ptr<Process> process_;
    bool ready_{false};
};

// The test's ears and fingers: two audio inputs that keep the loudest sample they heard, and a MIDI output
// that plays what the test asks for at the next cycle.
class Probe {
public:
    // If the server can't be reached the object stays without ports, and `ok` reports it. Tests
    // check `ok` before they use methods that need the client.
    explicit Probe(const std::string& server) : client_(open_client(server, "probe")) {
        if (!client_) return;
        left_ = jack_port_register(client_, "in_l", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        right_ = jack_port_register(client_, "in_r", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        midi_ = jack_port_register(client_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        // Both callbacks have to be set before `jack_activate`, as JACK doesn't take them from an
        // active client. The ports come first too, because the process callback may run as soon as
        // the client is active.
        jack_set_process_callback(client_, &process, this);
        jack_set_latency_callback(client_, &latency, this);
        jack_activate(client_);
    }
    ~Probe() {
        // Closing ends the callbacks, which reach this object through the pointer given as `arg`.
        if (client_) jack_client_close(client_);
    }
    bool ok() const { return client_ && left_ && right_ && midi_; }
    jack_client_t* client() const { return client_; }

    // `jack_connect` takes the source first, and it reports an existing connection as an error, so
    // a second call for the same program returns false. The fixed name `probe` means one such
    // client at a time on a server.
    bool listen_to(const std::string& program) {
        return jack_connect(client_, (program + ":out_l").c_str(), "probe:in_l") == 0 &&
               jack_connect(client_, (program + ":out_r").c_str(), "probe:in_r") == 0;
    }
    // Packs the message into one word, so the callback gets all three bytes or none. `play(0x90,
    // 60, 110)` stores 0x016E3C90. Bit 24 marks the word as filled, so even a message of zero
    // bytes differs from "nothing pending". There is one slot: a second call before the next cycle
    // replaces the first message.
    void play(std::uint8_t status, std::uint8_t key, std::uint8_t velocity) {
        pending_.store(std::uint32_t(status) | std::uint32_t(key) << 8 | std::uint32_t(velocity) << 16 |
                       1u << 24);
    }
    float peak() const { return peak_.load(); }
    void forget() { peak_.store(0.0f); }

    // An unknown port gives an empty list, just as an unconnected one does. A test that expects no
    // connections must therefore know first, through `has_port`, that the port exists.
    std::vector<std::string> connections(const std::string& port) const {
        std::vector<std::string> out;
        jack_port_t* p = jack_port_by_name(client_, port.c_str());
        if (!p) return out;
        // JACK returns null, not an empty array, when there are no connections. The array ends
        // with a null pointer and has to be released with `jack_free`.
        if (const char** names = jack_port_get_all_connections(client_, p)) {
            for (const char** n = names; *n; ++n) out.emplace_back(*n);
            jack_free(names);
        }
        return out;
    }
    bool has_port(const std::string& port) const {
        return jack_port_by_name(client_, port.c_str()) != nullptr;
    }
    // A missing port gives {0, 0}, while `plugin_latency` fails with {~0u, ~0u}, so failures on
    // both sides can't pass as equal.
    std::pair<std::uint32_t, std::uint32_t> capture_latency(const std::string& port) const {
        jack_latency_range_t range{};
        if (jack_port_t* p = jack_port_by_name(client_, port.c_str()))
            jack_port_get_latency_range(p, JackCaptureLatency, &range);
        // The range is a packed struct: its fields are copied, never referred to.
        const std::uint32_t min = range.min, max = range.max;
        return {min, max};
    }

private:
    // The MIDI output is a source of its own, not a path through from the inputs: without this JACK would
    // pass the program's output latency round the loop back into its input.
    static void latency(jack_latency_callback_mode_t mode, void* arg) {
        auto& self = *static_cast<Probe*>(arg);
        jack_latency_range_t none{};
        // Capture latency travels downstream and is set on the output port; playback latency
        // travels upstream and is set on the inputs. Each mode therefore touches only the ports it
        // concerns.
        if (mode == JackCaptureLatency)
            jack_port_set_latency_range(self.midi_, mode, &none);
        else
            for (jack_port_t* port : {self.left_, self.right_})
                jack_port_set_latency_range(port, mode, &none);
    }

    // Runs on JACK's own thread within the time of one cycle, so it doesn't lock, allocate or
    // print. The test's thread is reached through the atomics alone.
    static int process(jack_nframes_t frames, void* arg) {
        auto& self = *static_cast<Probe*>(arg);
        // Starting from the stored value makes this the peak over the cycles so far, so a short
        // sound between two polls of the test isn't missed.
        float peak = self.peak_.load();
        for (jack_port_t* port : {self.left_, self.right_}) {
            const auto* in = static_cast<const float*>(jack_port_get_buffer(port, frames));
            for (jack_nframes_t i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(in[i]));
        }
        self.peak_.store(peak);
        void* out = jack_port_get_buffer(self.midi_, frames);
        // The buffer must be cleared in every cycle, also when nothing is sent, or events left in
        // it could be played again.
        jack_midi_clear_buffer(out);
        // The exchange takes the message and empties the slot in one step, so each is sent once.
        // The casts keep the low eight bits: 0x016E3C90 shifted right by 8 ends in 0x3C, which is
        // key 60. Frame 0 is the start of the cycle.
        if (const std::uint32_t m = self.pending_.exchange(0)) {
            const jack_midi_data_t bytes[3] = {jack_midi_data_t(m), jack_midi_data_t(m >> 8),
                                               jack_midi_data_t(m >> 16)};
            jack_midi_event_write(out, 0, bytes, 3);
        }
        return 0;
    }

    jack_client_t* client_;
    jack_port_t* left_{nullptr};
    jack_port_t* right_{nullptr};
    jack_port_t* midi_{nullptr};
    std::atomic<float> peak_{0.0f};
    std::atomic<std::uint32_t> pending_{0};
};

// What the plug-in reports when activated as the program activates it.
std::pair<std::uint32_t, std::uint32_t> plugin_latency(double rate, std::uint32_t frames) {
    auto host = PluginHost::load(clap_test_host::plugin_path());
    // The failure value is a latency no real port would show, so the comparison in the test fails
    // visibly.
    if (!host) return {~0u, ~0u};
    const clap_plugin* plugin = host.value()->plugin();
    const auto* latency = host.value()->extension<clap_plugin_latency>(CLAP_EXT_LATENCY);
    if (!latency || !plugin->activate(plugin, rate, 1, frames)) return {~0u, ~0u};
    // CLAP allows this question only while the plug-in is active, hence the activation around it.
    const std::uint32_t l = latency->get(plugin);
    plugin->deactivate(plugin);
    // The plug-in has a single figure, while JACK keeps a smallest and a largest; both are
    // expected to be that figure.
    return {l, l};
}

// Only the text pairs differ between the tests. No zoom is among those they pass, which the window
// test relies on.
std::vector<std::uint8_t> state_with(const warpline_clap::state::TextPairs& ui) {
    return warpline_clap::state::encode({}, {}, ui, 1.0f);
}

class Standalone : public ::testing::Test {
protected:
    // Shared by the suite, so each test has to end its own program: the next one looks for ports
    // under the same fixed name, `PolyGorwick`.
    static void SetUpTestSuite() { jack = new Jackd(); }
    static void TearDownTestSuite() {
        delete jack;
        jack = nullptr;
    }
    // A failed ASSERT in `SetUp` keeps the test body from running, so a missing server gives its
    // log and not a row of unrelated failures.
    void SetUp() override { ASSERT_TRUE(jack->ready()) << "jackd did not start:\n" << jack->log(); }

    // The program with a private config folder, on the test's server.
    std::unique_ptr<Process> start(std::vector<std::string> args, const fs::path& logs) {
        std::vector<std::string> argv = {POLYGORWICK_STANDALONE, "--server", jack->name(), "--plugin",
                                         clap_test_host::plugin_path()};
        // The test's arguments follow the defaults, and some name `--server` or `--plugin` again.
        // Those tests count on the later value winning, so this order matters.
        argv.insert(argv.end(), args.begin(), args.end());
        // `Process` opens its log files here but doesn't create the folder.
        fs::create_directories(logs);
        return std::make_unique<Process>(argv, logs,
                                         std::vector<std::string>{"XDG_CONFIG_HOME=" + config.path().string(),
                                                                  "HOME=" + config.path().string()});
    }
    fs::path saved(const char* name) const { return config / (std::string("polygorwick/") + name); }

    static Jackd* jack;
    TempDir config;
    TempDir work;
};

Jackd* Standalone::jack = nullptr;

TEST_F(Standalone, PlaysJackMidiToTheSystemOutputsAndSavesOnSigterm) {
    Probe probe(jack->name());
    ASSERT_TRUE(probe.ok());
    // The program connects the probe's MIDI output itself, and its outputs to the system's.
    auto program = start({"--headless", "--midi-connect", "probe:midi_out"}, work / "run");
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(eventually([&] {
        return probe.connections("PolyGorwick:out_r").size() == 1 || !program->running();
    })) << program->err();
    EXPECT_EQ(probe.connections("PolyGorwick:out_l"), std::vector<std::string>{"system:playback_1"});
    EXPECT_EQ(probe.connections("PolyGorwick:out_r"), std::vector<std::string>{"system:playback_2"});
    // The MIDI connection is waited for separately, since the audio connections don't prove that
    // it has been made.
    EXPECT_TRUE(eventually([&] { return probe.connections("probe:midi_out").size() == 1; }));
    EXPECT_EQ(probe.connections("probe:midi_out"), std::vector<std::string>{"PolyGorwick:midi_in"});
    ASSERT_TRUE(probe.listen_to("PolyGorwick"));
    // The arguments must match the rate and period `Jackd` starts its server with, as a plug-in's
    // latency may depend on them.
    EXPECT_EQ(probe.capture_latency("PolyGorwick:out_l"), plugin_latency(48000, 256))
        << "the outputs are as late as the plug-in says it is";

    // Some 37 cycles at 5.3 ms each. As the peak is kept, any sample other than zero since the
    // connection was made would show.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(probe.peak(), 0.0f) << "silent before the first note";
    probe.play(0x90, 60, 110);
    EXPECT_TRUE(eventually([&] { return probe.peak() > 0.01f; }, 10s)) << "peak " << probe.peak();
    // Sent after the note has been heard, so the note-on has left the single slot and can't be
    // overwritten.
    probe.play(0x80, 60, 0);

    program->signal(SIGTERM);
    // `wait` returns an optional: a crash or a timeout gives none, which isn't equal to 0 and
    // fails here as well.
    EXPECT_EQ(program->wait(), 0) << program->err();
    EXPECT_TRUE(fs::is_regular_file(saved("state")));
    EXPECT_TRUE(fs::is_regular_file(saved("settings")));
}

// Three runs share one config folder. The first gets a state and `--no-connect`, the second gets
// neither and must come up with both, and the third goes back to the defaults.
TEST_F(Standalone, SoundAndSettingsSurviveARestart) {
    // A state as a host would have saved it: one parameter moved, a preset name.
    auto host = PluginHost::load(clap_test_host::plugin_path());
    ASSERT_TRUE(host) << host.error();
    ASSERT_TRUE(host.value()->load_state(state_with({{"preset.name", "Eerie Muffin"}})));
    const auto* params = host.value()->extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    clap_param_info info{};
    // Here 3 is an index in the parameter list, while the event and `get_value` below need
    // `info.id`.
    ASSERT_TRUE(params->get_info(host.value()->plugin(), 3, &info));
    // A quarter of the way up the range, so 0.25 for a range from 0 to 1. The value has to differ
    // from the default, or the later check would pass without anything having been saved.
    const double moved = info.min_value + 0.25 * (info.max_value - info.min_value);
    clap_test_host::EventList in;
    in.param(0, info.id, moved);
    clap_test_host::OutputEvents out;
    // `flush` applies the parameter event without any audio being processed, so this plug-in
    // needn't be activated. It has to come before `save_state`.
    params->flush(host.value()->plugin(), in.clap(), out.clap());
    auto state = host.value()->save_state();
    ASSERT_TRUE(state);
    ASSERT_TRUE(write_atomically(work / "start.state", state.value()));

    Probe probe(jack->name());
    ASSERT_TRUE(probe.ok());
    {
        auto first = start({"--headless", "--no-connect", "--load-state", (work / "start.state").string()},
                           work / "1");
        ASSERT_TRUE(eventually([&] { return probe.has_port("PolyGorwick:out_l") || !first->running(); }))
            << first->err();
        EXPECT_TRUE(probe.connections("PolyGorwick:out_l").empty());
        first->signal(SIGTERM);
        ASSERT_EQ(first->wait(), 0) << first->err();
    }
    // The absence of connections was the effect on JACK; this is the choice written down for the
    // next run.
    EXPECT_NE(read_text(saved("settings")).find("outputs = none\n"), std::string::npos);

    auto second = start({"--headless", "--save-state", (work / "end.state").string()}, work / "2");
    ASSERT_TRUE(eventually([&] { return probe.has_port("PolyGorwick:out_l") || !second->running(); }))
        << second->err();
    // Long enough for a connection that was not wanted to show up.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(probe.connections("PolyGorwick:out_l").empty()) << "the saved --no-connect holds";
    // SIGINT this time, so that both signals are seen to save and to end with code 0.
    second->signal(SIGINT);
    ASSERT_EQ(second->wait(), 0) << second->err();

    const auto ended = read_file(work / "end.state", 1 << 20);
    ASSERT_TRUE(ended);
    // This run has no window, so the title is worked out from the saved bytes. It has no star,
    // because the state carries no mark of an edited preset.
    EXPECT_EQ(window_title(ended.value()), "Eerie Muffin — PolyGorwick");
    // A fresh instance, as `host` still has the moved value and would prove nothing about the
    // file.
    auto check = PluginHost::load(clap_test_host::plugin_path());
    ASSERT_TRUE(check.value()->load_state(ended.value()));
    double value = 0;
    // `params` came from `host`, but it is a table of functions that take the plug-in as an
    // argument, so it serves a second instance of the same plug-in. `host` must stay alive
    // meanwhile.
    ASSERT_TRUE(params->get_value(check.value()->plugin(), info.id, &value));
    // Compared as floats, so a value that was rounded to single precision when stored still
    // matches.
    EXPECT_FLOAT_EQ(static_cast<float>(value), static_cast<float>(moved));
    // The file asked for with `--save-state` and the automatic one must be the same, byte for
    // byte.
    EXPECT_EQ(read_file(saved("state"), 1 << 20).value(), ended.value());

    // Back to the defaults, with the outputs both on one port this time.
    auto third = start({"--headless", "--default-settings", "--connect", "system:playback_2"}, work / "3");
    // The right output is connected last.
    ASSERT_TRUE(eventually([&] {
        return probe.connections("PolyGorwick:out_r").size() == 1 || !third->running();
    })) << third->err();
    EXPECT_EQ(probe.connections("PolyGorwick:out_l"), std::vector<std::string>{"system:playback_2"});
    EXPECT_EQ(probe.connections("PolyGorwick:out_r"), std::vector<std::string>{"system:playback_2"});
    third->signal(SIGTERM);
    ASSERT_EQ(third->wait(), 0) << third->err();
    // The two lines are searched for as one text, so their order in the file is checked too.
    EXPECT_NE(read_text(saved("settings")).find("outputs = system:playback_2\nalsa.device = default\n"),
              std::string::npos)
        << read_text(saved("settings"));
}

TEST_F(Standalone, PlaysThroughAlsaWithoutJack) {
    // ALSA's "null" device takes every format and rate, and plays nothing.
    auto program =
        start({"--headless", "--audio", "alsa", "--device", "null", "--period", "128"}, work / "run");
    ASSERT_TRUE(eventually([&] {
        return program->out().find("PolyGorwick plays through") != std::string::npos || !program->running();
    })) << program->err();
    // `rfind` with position 0 can match only at the start of the text, so this reads as "starts
    // with". Anything printed earlier would fail it.
    EXPECT_EQ(program->out().rfind(
                  "PolyGorwick plays through ALSA device \"null\", 48000 Hz, 128 frames a period", 0),
              0u)
        << program->out();
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(), 0) << program->err();
    EXPECT_NE(read_text(saved("settings")).find("audio = alsa\n"), std::string::npos)
        << read_text(saved("settings"));
    EXPECT_NE(read_text(saved("settings")).find("alsa.device = null\n"), std::string::npos);
}

// Uses a server of its own, because stopping the shared one would take it away from the other
// tests.
TEST_F(Standalone, LosingTheJackServerEndsWithAMessageAndTheStateSaved) {
    Jackd own("-lost");
    ASSERT_TRUE(own.ready()) << own.log();
    auto program = start({"--headless", "--server", own.name()}, work / "run");
    // The program must be playing before the server goes. Stopping it sooner would test the start
    // without a server, which has another message.
    ASSERT_TRUE(eventually([&] {
        return program->out().find("PolyGorwick plays through") != std::string::npos || !program->running();
    })) << program->err();
    own.stop();
    EXPECT_EQ(program->wait(), 1) << program->err();
    // Only the fixed beginning is compared; the reason after the colon is left open. `find` allows
    // other lines before it.
    EXPECT_NE(program->err().find("polygorwick: the JACK server stopped the client: "), std::string::npos)
        << program->err();
    EXPECT_TRUE(fs::is_regular_file(saved("state")));
}

// The program prints the address of its sequencer port. The test reads it there, subscribes its
// own port to it and sends one note, which the probe hears through JACK.
TEST_F(Standalone, PlaysNotesFromAnAlsaSequencerClient) {
    if (!fs::exists("/dev/snd/seq")) GTEST_SKIP() << "no ALSA sequencer on this machine";
    snd_seq_t* seq = nullptr;
    ASSERT_EQ(snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0), 0);
    snd_seq_set_client_name(seq, "polygorwick-test-keys");
    const int port =
        snd_seq_create_simple_port(seq, "keys", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                   SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    ASSERT_GE(port, 0);
    Probe probe(jack->name());
    ASSERT_TRUE(probe.ok());
    auto program = start({"--headless", "--no-midi-connect"}, work / "run");
    const std::string marker = "ALSA sequencer port ";
    ASSERT_TRUE(eventually([&] {
        return program->out().find(marker) != std::string::npos || !program->running();
    })) << program->err();
    ASSERT_TRUE(probe.listen_to("PolyGorwick"));
    const std::string out = program->out();
    // Cuts the word after the marker: from "ALSA sequencer port 128:0 " it takes "128:0", up to
    // the next space. That is the client and port form `snd_seq_parse_address` reads.
    const auto at = out.find(marker) + marker.size();
    const std::string address = out.substr(at, out.find(' ', at) - at);
    snd_seq_addr_t to{};
    ASSERT_EQ(snd_seq_parse_address(seq, &to, address.c_str()), 0) << address;
    ASSERT_EQ(snd_seq_connect_to(seq, port, to.client, to.port), 0);
    snd_seq_event_t e;
    // Clearing comes first, since it zeroes the whole event and would undo the settings below.
    snd_seq_ev_clear(&e);
    snd_seq_ev_set_source(&e, port);
    // Addressed to the subscribers of the port, so the connection above must exist before the
    // event is sent. `set_direct` bypasses the queues, and the note is delivered at once.
    snd_seq_ev_set_subs(&e);
    snd_seq_ev_set_direct(&e);
    snd_seq_ev_set_noteon(&e, 0, 60, 110);
    ASSERT_GE(snd_seq_event_output_direct(seq, &e), 0);
    EXPECT_TRUE(eventually([&] { return probe.peak() > 0.01f; }, 10s)) << "peak " << probe.peak();
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(), 0) << program->err();
    snd_seq_close(seq);
}

TEST_F(Standalone, AnUnreadableSavedStateIsKeptAsideNotOverwritten) {
    // No run has come before this one, so the folder has to be made by hand.
    fs::create_directories(config / "polygorwick");
    const std::vector<std::uint8_t> junk = {'W', 'R', 'P', 'L', 9, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(write_atomically(saved("state"), junk));
    Probe probe(jack->name());
    auto program = start({"--headless"}, work / "run");
    // The ports must appear in spite of the bad file: a state that can't be loaded is reported but
    // doesn't stop the program.
    ASSERT_TRUE(eventually([&] { return probe.has_port("PolyGorwick:out_l") || !program->running(); }))
        << program->err();
    program->signal(SIGTERM);
    ASSERT_EQ(program->wait(), 0) << program->err();
    EXPECT_NE(program->err().find("the saved state could not be loaded"), std::string::npos)
        << program->err();
    // The old bytes must be found unchanged under the new name, while `state` holds what this run
    // saved.
    EXPECT_EQ(read_file(saved("state.unreadable"), 1024).value(), junk);
    EXPECT_NE(read_file(saved("state"), 1 << 20).value(), junk);
}

TEST_F(Standalone, NoAudioOrNoPluginEndsWithAClearMessage) {
    // `message` is the beginning that the error output must have. Where it ends in a line break
    // the whole line is fixed; where it ends in a colon and a space, the reason that follows may
    // vary.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The process id makes it very unlikely that a server of this name exists.
    const std::string none = "no-such-server-" + std::to_string(::getpid());
    const Case cases[] = {
        {{"--audio", "jack", "--server", none},
         "polygorwick: no audio: no JACK server \"" + none + "\" is running\n"},
        {{"--server", none, "--device", "hw:CARD=NoSuchCard"},
         "polygorwick: no audio device available: no JACK server \"" + none +
             "\" is running, and the ALSA device \"hw:CARD=NoSuchCard\" cannot be opened: "},
        {{"--audio", "alsa", "--device", "hw:CARD=NoSuchCard"},
         "polygorwick: no audio device: the ALSA device \"hw:CARD=NoSuchCard\" cannot be opened: "},
        {{"--plugin", "/nonexistent/PolyGorwick.clap"},
         "polygorwick: cannot load the plug-in \"/nonexistent/PolyGorwick.clap\": "},
        {{"--rate", "1"}, "polygorwick: --rate must be a whole number of hertz from 22050 to 192000\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--headless"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Each case has its own log folder, "0" to "4", but they share the config folder, so the
        // one check after the loop covers all of them.
        auto program = start(args, work / std::to_string(n++));
        const auto code = program->wait();
        // None means a crash or a program still running at the limit. It must be ruled out before
        // `*code` is read.
        ASSERT_TRUE(code.has_value()) << "ended by a signal: " << program->err();
        EXPECT_NE(*code, 0);
        EXPECT_EQ(program->err().rfind(c.message, 0), 0u) << program->err();
    }
    EXPECT_FALSE(fs::exists(saved("state"))) << "nothing played, so nothing is saved";
}

// Viewable means that the window and all its ancestors are mapped. A window that has gone
// meanwhile gives a null reply and counts as not shown. XCB replies are released with `free`,
// which accepts null.
bool viewable(xcb_connection_t* c, xcb_window_t w) {
    auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    const bool shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    return shown;
}

// The program's top-level window once it is on screen: the one whose WM_CLASS names the program.
xcb_window_t find_window(xcb_connection_t* c) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_window_t found = 0;
    if (auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr)) {
        // Only direct children of the root are searched. A window manager that puts windows into
        // frames of its own would hide the program's window from this.
        const xcb_window_t* kids = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            auto* prop = xcb_get_property_reply(
                c, xcb_get_property(c, 0, kids[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr);
            // WM_CLASS holds two strings, each ended by a zero byte, and `strcmp` stops at the
            // first, so it is the instance name that is compared. The reply is null when the
            // window vanished after the tree was read.
            if (prop && xcb_get_property_value_length(prop) > 0 &&
                std::strcmp(static_cast<const char*>(xcb_get_property_value(prop)), EditorWindow::CLASS) ==
                    0 &&
                viewable(c, kids[i]))
                found = kids[i];
            std::free(prop);
        }
        std::free(tree);
    }
    return found;
}

// Returns 0, which is no valid atom, when the request fails. The 0 in the request creates the atom
// if nobody has used the name yet.
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    auto* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : 0;
    std::free(r);
    return a;
}

std::string title_of(xcb_connection_t* c, xcb_window_t w) {
    std::string title;
    if (auto* p = xcb_get_property_reply(
            c, xcb_get_property(c, 0, w, intern(c, "_NET_WM_NAME"), intern(c, "UTF8_STRING"), 0, 256),
            nullptr)) {
        // The value has no zero byte at its end, so its length is needed. The 256 in the request
        // counts units of four bytes and allows titles of up to 1024 bytes.
        title.assign(static_cast<const char*>(xcb_get_property_value(p)),
                     std::size_t(xcb_get_property_value_length(p)));
        std::free(p);
    }
    return title;
}

xcb_keycode_t keycode_of(xcb_connection_t* c, xcb_keysym_t sym) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    // X keycodes lie between 8 and 255, so there are at most 248 and the count fits into eight
    // bits. It also leaves 0 free to mean "not found".
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    xcb_keycode_t found = 0;
    if (auto* map = xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, count),
                                                   nullptr)) {
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        // The table has `keysyms_per_keycode` entries for each key, and only the first, the one
        // without modifiers, is compared. With 7 entries a key and a lowest keycode of 8, k = 30
        // reads entry 210 and stands for keycode 38.
        for (int k = 0; k < count && !found; ++k)
            if (syms[k * map->keysyms_per_keycode] == sym)
                found = static_cast<xcb_keycode_t>(setup->min_keycode + k);
        std::free(map);
    }
    return found;
}

// Sends what a window manager sends when its close button is pressed. This asks the program to
// close the window itself; the connection isn't cut.
void send_delete(xcb_connection_t* c, xcb_window_t w) {
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = w;
    m.type = intern(c, "WM_PROTOCOLS");
    m.data.data32[0] = intern(c, "WM_DELETE_WINDOW");
    m.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the X server delivers the event to the client that created the
    // window.
    xcb_send_event(c, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
    // XCB collects requests in a buffer, and without the flush the event could stay there while
    // the test waits for the exit.
    xcb_flush(c);
}

// Three runs with a real window: the first resizes it and closes it, the second must open at the
// saved zoom, and the third loads a named state and quits by keyboard.
TEST_F(Standalone, EditorWindowSnapsToZoomStepsKeepsItsZoomAndClosesOnDelete) {
    ASSERT_FALSE(warpline_host_native::testing::Xvfb::display().empty()) << "Xvfb did not start";
    const warpline_host_native::testing::HostWindow x(1, 1); // the test's own connection
    ASSERT_TRUE(x.ok());
    xcb_connection_t* c = x.connection();
    const auto size_is = [&](xcb_window_t w, int width, int height) {
        return x.size_of(w) == std::pair<int, int>(width, height);
    };
    // Returns the window's child when there is exactly one, and 0 otherwise, so the editor counts
    // as present only once it is embedded.
    const auto editor_of = [&](xcb_window_t w) {
        xcb_window_t child = 0;
        if (auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr)) {
            if (xcb_query_tree_children_length(tree) == 1) child = xcb_query_tree_children(tree)[0];
            std::free(tree);
        }
        return child;
    };

    {
        auto program = start({"--no-connect"}, work / "1");
        xcb_window_t top = 0;
        // The condition also stores the window in `top`. Waiting for the child as well makes sure
        // that both sizes below can be read.
        ASSERT_TRUE(eventually([&] {
            return ((top = find_window(c)) != 0 && editor_of(top) != 0) || !program->running();
        })) << program->err();
        ASSERT_TRUE(program->running()) << program->err();
        EXPECT_TRUE(size_is(top, 842, 448));
        EXPECT_TRUE(size_is(editor_of(top), 842, 448));
        EXPECT_TRUE(title_of(c, top).ends_with("PolyGorwick")) << title_of(c, top);

        // Between steps 1.5 and 2: the window and the editor settle on 1.5.
        const std::uint32_t size[] = {1300, 700};
        // The values are read in the order of the mask bits, width before height.
        xcb_configure_window(c, top, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        xcb_flush(c);
        // The size at zoom 1 is 842 by 448, so 1.5 gives 1263 by 672 and 2 would need 1684 by 896.
        // A window of 1300 by 700 has room for the first only. Polled, because the program answers
        // the resize in its own time.
        EXPECT_TRUE(eventually([&] { return size_is(top, 1263, 672) && size_is(editor_of(top), 1263, 672); }))
            << x.size_of(top).first << "x" << x.size_of(top).second;

        send_delete(c, top);
        EXPECT_EQ(program->wait(), 0) << program->err();
        EXPECT_EQ(find_window(c), 0u);
    }
    {
        // The zoom came back with the saved state; the preset's name and its edit show in the title.
        auto program = start({"--no-connect"}, work / "2");
        xcb_window_t top = 0;
        ASSERT_TRUE(eventually([&] {
            return ((top = find_window(c)) != 0 && editor_of(top) != 0) || !program->running();
        })) << program->err();
        // Nothing has resized this window, so the size comes from the state the first run saved.
        EXPECT_TRUE(size_is(top, 1263, 672));
        program->signal(SIGTERM);
        EXPECT_EQ(program->wait(), 0) << program->err();
    }
    {
        ASSERT_TRUE(write_atomically(
            work / "named.state", state_with({{"preset.name", "Eerie Muffin"}, {"preset.modified", "1"}})));
        auto program = start({"--no-connect", "--load-state", (work / "named.state").string()}, work / "3");
        xcb_window_t top = 0;
        ASSERT_TRUE(eventually([&] { return (top = find_window(c)) != 0 || !program->running(); }))
            << program->err();
        // The star stands for `preset.modified`. The title is polled, as the window may be visible
        // before its name is set.
        EXPECT_TRUE(eventually([&] { return title_of(c, top) == "Eerie Muffin* — PolyGorwick"; }, 10s))
            << title_of(c, top);
        // The config folder still holds the larger zoom from the earlier runs, so this also shows
        // that `--load-state` goes before the saved state.
        EXPECT_TRUE(size_is(top, 842, 448)) << "the loaded state's zoom";

        // Ctrl+Q with the window focused and the pointer off the editor.
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, top, XCB_CURRENT_TIME);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        // While the pointer is inside a child of the focused window, X gives that child the keys.
        // Moving it away sends them to the top-level window.
        xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, 2000, 1150, 0);
        // The keysym of a plain letter equals its character code, so 'q' can be used as it is.
        const xcb_keycode_t control = keycode_of(c, 0xffe3), q = keycode_of(c, 'q');
        ASSERT_NE(control, 0);
        ASSERT_NE(q, 0);
        // Control goes down before q and comes up after it, so q arrives with the modifier held.
        for (const auto& [type, key] : {std::pair{XCB_KEY_PRESS, control}, std::pair{XCB_KEY_PRESS, q},
                                        std::pair{XCB_KEY_RELEASE, q}, std::pair{XCB_KEY_RELEASE, control}})
            xcb_test_fake_input(c, type, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(c);
        EXPECT_EQ(program->wait(), 0) << program->err();
    }
}

} // namespace
} // namespace polygorwick
