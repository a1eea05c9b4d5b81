/*
 * Runs the plug-in's player as a JACK client. open registers the ports and callbacks, start
 * activates the client, and from then on JACK calls on_process each cycle to gather MIDI and have
 * the player render into the output buffers. The callbacks for shutdown, sample rate, block size
 * and new ports only leave notes in atomics, which the take_ and follow_ methods or max_frames
 * pick up later. stop or the destructor ends processing before the client is closed.
 */
#include "tools/standalone/jack_backend.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <jack/midiport.h>

namespace polygorwick {

namespace {

void quiet(const char*) {}
void report(const char* message) {
    std::fprintf(stderr, "polygorwick: JACK: %s\n", message);
}

// Used for messages only: it names the server the library would choose when none was given, while
// the empty name itself is still what open_client works with.
std::string server_shown(const std::string& server) {
    if (!server.empty()) return server;
    const char* env = std::getenv("JACK_DEFAULT_SERVER");
    return env && *env ? env : "default";
}

// The client, or null with the reason. The library's own complaints while it looks for a server would only
// repeat ours.
jack_client_t* open_client(const std::string& server, const std::string& name, std::string& why) {
    jack_set_error_function(&quiet);
    jack_set_info_function(&quiet);
    jack_status_t status{};
    // With JackServerName set, jack_client_open reads the server name as an extra argument after
    // status; without the flag that argument is ignored.
    const auto options =
        static_cast<jack_options_t>(JackNoStartServer | (server.empty() ? 0 : JackServerName));
    jack_client_t* client = jack_client_open(name.c_str(), options, &status, server.c_str());
    jack_set_error_function(&report);
    if (client) return client;
    // The status is a set of bits and several can be on together, so the first match in this order
    // decides the text; a status matching none is shown as a number.
    if (status & JackServerFailed)
        why = "no JACK server \"" + server_shown(server) + "\" is running";
    else if (status & JackNameNotUnique)
        why = "the JACK client name \"" + name + "\" is taken";
    else if (status & JackVersionError)
        why = "the JACK server speaks another protocol version";
    else
        why = "the JACK server \"" + server_shown(server) + "\" refused the client (status " +
              std::to_string(static_cast<unsigned>(status)) + ")";
    return nullptr;
}

// Owns the array returned by jack_get_ports, which has to go back through jack_free. The array is
// null when nothing matches, and get then yields an empty list.
struct PortList {
    const char** names;
    ~PortList() {
        if (names) jack_free(names);
    }
    std::vector<std::string> get() const {
        std::vector<std::string> out;
        for (const char** p = names; p && *p; ++p) out.emplace_back(*p);
        return out;
    }
};

std::vector<std::string> ports_of(jack_client_t* client, const char* type, unsigned long flags) {
    // The temporary lives to the end of the full expression, so the names are copied into strings
    // before the array is freed.
    return PortList{jack_get_ports(client, nullptr, type, flags)}.get();
}

} // namespace

JackBackend::JackBackend(jack_client_t* client, Player& player) noexcept : client_(client), player_(player) {}

Result<std::unique_ptr<JackBackend>> JackBackend::open(const std::string& server,
                                                       const std::string& client_name, Player& player) {
    std::string why;
    jack_client_t* client = open_client(server, client_name, why);
    if (!client) return Error{why};
    // From here the object owns the client, so the early return below also closes it, through the
    // destructor.
    std::unique_ptr<JackBackend> b(new JackBackend(client, player));
    b->rate_ = jack_get_sample_rate(client);
    b->max_frames_.store(jack_get_buffer_size(client), std::memory_order_relaxed);
    b->left_ = jack_port_register(client, LEFT, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    b->right_ = jack_port_register(client, RIGHT, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    b->midi_ = jack_port_register(client, MIDI_IN, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (!b->left_ || !b->right_ || !b->midi_) return Error{"the JACK server refused to register the ports"};

    // Callbacks are set before start activates the client, as JACK requires. Each gets the raw
    // object pointer, which stays valid because the object sits on the heap and its destructor
    // closes the client before the memory goes.
    jack_set_process_callback(client, &on_process, b.get());
    jack_on_info_shutdown(
        client,
        [](jack_status_t, const char* reason, void* arg) {
            auto& self = *static_cast<JackBackend*>(arg);
            // The text is written before the release store of shut_down_, so a reader that sees
            // the flag through an acquire load also sees the whole reason. Longer reasons are cut
            // to fit the array.
            std::snprintf(self.shutdown_reason_.data(), self.shutdown_reason_.size(), "%s",
                          reason && *reason ? reason : "no reason given");
            self.shut_down_.store(true, std::memory_order_release);
        },
        b.get());
    jack_set_sample_rate_callback(
        client,
        [](jack_nframes_t rate, void* arg) {
            // Only a note for take_rate_change; rate_ itself is left alone here.
            static_cast<JackBackend*>(arg)->new_rate_.store(rate, std::memory_order_release);
            return 0;
        },
        b.get());
    // Longer blocks than the plug-in was activated for are split by the player.
    jack_set_buffer_size_callback(
        client,
        [](jack_nframes_t frames, void* arg) {
            static_cast<JackBackend*>(arg)->max_frames_.store(frames, std::memory_order_relaxed);
            return 0;
        },
        b.get());
    jack_set_latency_callback(client, &on_latency, b.get());
    jack_set_port_registration_callback(
        client,
        [](jack_port_id_t, int registered, void* arg) {
            // Only registrations count, as a port that disappears gives nothing to connect.
            if (registered)
                static_cast<JackBackend*>(arg)->ports_changed_.store(true, std::memory_order_release);
        },
        b.get());
    return b;
}

JackBackend::~JackBackend() {
    // The process callback uses the player, ports and buffers of this object, so it has to be
    // finished before anything is torn down.
    stop();
    jack_client_close(client_);
}

std::string JackBackend::describe() const {
    return "JACK as \"" + std::string(jack_get_client_name(client_)) + "\", " +
           std::to_string(static_cast<long>(rate_)) + " Hz, " + std::to_string(max_frames()) + " frames";
}

Status JackBackend::start() {
    // A second call while running does nothing, so start can be repeated without activating twice.
    if (running_) return Ok{};
    if (jack_activate(client_) != 0) return Error{"the JACK server refused to start the client"};
    running_ = true;
    return Ok{};
}

void JackBackend::stop() noexcept {
    // Returns once the process callback has run for the last time.
    if (running_ && !shut_down_.load(std::memory_order_acquire)) jack_deactivate(client_);
    running_ = false;
}

std::string JackBackend::full_name(const char* port) const {
    // Asks JACK for the client name, since the server may have changed the requested one to make
    // it unique.
    return std::string(jack_get_client_name(client_)) + ":" + port;
}

// Returns one line per attempt for the caller to show, rather than failing as a whole. It belongs
// after start, since JACK does not connect the ports of a client that is not active.
std::vector<std::string> JackBackend::connect_outputs(const Connections& c) {
    std::vector<std::string> said;
    std::vector<std::string> targets;
    if (c.mode == Connections::Mode::none) return said;
    if (c.mode == Connections::Mode::automatic) {
        targets = ports_of(client_, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
        if (targets.empty()) said.push_back("the JACK server has no playback ports to connect to");
    } else {
        targets = c.ports;
    }
    // Keeps the modulo below from dividing by zero.
    if (targets.empty()) return said;
    const char* ours[] = {LEFT, RIGHT};
    for (std::size_t i = 0; i < 2; ++i) {
        // Wraps round the list: a single target gets both left and right, two get one each, and
        // from three on the rest go unused.
        const std::string& target = targets[i % targets.size()];
        const int rc = jack_connect(client_, full_name(ours[i]).c_str(), target.c_str());
        // EEXIST means the connection was already there, which counts as success.
        if (rc == 0 || rc == EEXIST)
            said.push_back("connected " + full_name(ours[i]) + " to " + target);
        else
            said.push_back("cannot connect " + full_name(ours[i]) + " to \"" + target + "\"");
    }
    return said;
}

std::vector<std::string> JackBackend::connect_midi(const Connections& c, bool physical,
                                                   std::vector<std::string>& unknown) {
    std::vector<std::string> said;
    const std::string input = full_name(MIDI_IN);
    if (c.mode == Connections::Mode::automatic) {
        // Stored for follow_new_ports, so automatic mode without physical also switches the
        // following off.
        follow_physical_midi_ = physical;
        if (physical) connect_physical_midi();
        return said;
    }
    for (const auto& name : c.ports) {
        jack_port_t* port = jack_port_by_name(client_, name.c_str());
        if (!port) {
            unknown.push_back(name);
        } else if (!(jack_port_flags(port) & JackPortIsOutput) ||
                   std::strcmp(jack_port_type(port), JACK_DEFAULT_MIDI_TYPE) != 0) {
            said.push_back("\"" + name + "\" is not a JACK MIDI source");
        } else {
            const int rc = jack_connect(client_, name.c_str(), input.c_str());
            said.push_back(rc == 0 || rc == EEXIST ? "connected " + name + " to " + input
                                                   : "cannot connect \"" + name + "\" to " + input);
        }
    }
    return said;
}

// Goes through all physical sources each time and skips those already connected, so it can be
// repeated after any port change.
void JackBackend::connect_physical_midi() {
    const std::string input = full_name(MIDI_IN);
    for (const auto& source :
         ports_of(client_, JACK_DEFAULT_MIDI_TYPE, JackPortIsPhysical | JackPortIsOutput))
        if (!jack_port_connected_to(midi_, source.c_str()))
            jack_connect(client_, source.c_str(), input.c_str());
}

void JackBackend::follow_new_ports() {
    // The flag is cleared before the scan, so a port registered during the scan raises it again
    // and is handled by the next call.
    if (ports_changed_.exchange(false, std::memory_order_acq_rel) && follow_physical_midi_)
        connect_physical_midi();
}

std::optional<std::string> JackBackend::take_failure() {
    // A shutdown is handed out once; later calls return nothing.
    if (failure_reported_ || !shut_down_.load(std::memory_order_acquire)) return std::nullopt;
    failure_reported_ = true;
    return "the JACK server stopped the client: " + std::string(shutdown_reason_.data());
}

std::optional<double> JackBackend::take_rate_change() {
    // Zero stands for no news, and the exchange takes the value and resets it in one step. Only
    // the latest rate counts: going from 48000 to 44100 and back between two calls reports
    // nothing.
    const std::uint32_t rate = new_rate_.exchange(0, std::memory_order_acq_rel);
    if (rate == 0 || rate == rate_) return std::nullopt;
    rate_ = rate;
    return rate;
}

// Runs on JACK's audio thread, so events go into the fixed array live_ and nothing here allocates.
int JackBackend::on_process(jack_nframes_t frames, void* arg) noexcept {
    auto& self = *static_cast<JackBackend*>(arg);
    Player::Block block;
    // Port buffers are valid for the current cycle only and have to be fetched anew each time.
    block.left = static_cast<float*>(jack_port_get_buffer(self.left_, frames));
    block.right = static_cast<float*>(jack_port_get_buffer(self.right_, frames));
    block.frames = frames;

    void* midi = jack_port_get_buffer(self.midi_, frames);
    std::size_t n = 0;
    const std::uint32_t count = jack_midi_get_event_count(midi);
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t e;
        if (jack_midi_event_get(&e, midi, i) != 0) continue;
        // The parser outlives the block, so running status carries over to the next one. Each
        // message takes the frame offset of the event that completed it; once live_ is full,
        // further messages are only counted as dropped.
        self.parser_.feed({e.buffer, e.size}, [&](const midi::Message& m) {
            if (n < self.live_.size())
                self.live_[n++] = {e.time, m};
            else
                self.player_.note_dropped();
        });
    }
    block.live = {self.live_.data(), n};

    jack_nframes_t current_frames = 0;
    jack_time_t current_usecs = 0, next_usecs = 0;
    float period_usecs = 0;
    // Requiring next to lie after current keeps the unsigned subtraction from wrapping and the
    // period above zero.
    if (jack_get_cycle_times(self.client_, &current_frames, &current_usecs, &next_usecs, &period_usecs) ==
            0 &&
        next_usecs > current_usecs) {
        block.cycle_usec = current_usecs;
        block.period_usec = next_usecs - current_usecs;
    } else {
        block.cycle_usec = jack_get_time();
        // Without cycle times the period comes from the block length: 256 frames at 48000 Hz give
        // 5333 microseconds.
        block.period_usec = static_cast<std::uint64_t>(frames * 1e6 / self.rate_);
    }
    self.player_.render(block);
    return 0;
}

void JackBackend::set_latency(std::uint32_t frames) {
    // The new value is stored before the recompute is requested, because that makes JACK call
    // on_latency, which reads it. An unchanged value or a stopped client asks for nothing.
    if (latency_.exchange(frames, std::memory_order_relaxed) != frames && running_)
        jack_recompute_total_latencies(client_);
}

// Sound leaves `latency` frames after the note that made it came in: outputs are that much later than the
// input (capture), and the input that much earlier than the outputs (playback).
void JackBackend::on_latency(jack_latency_callback_mode_t mode, void* arg) noexcept {
    auto& self = *static_cast<JackBackend*>(arg);
    const std::uint32_t latency = self.latency_.load(std::memory_order_relaxed);
    jack_latency_range_t range{};
    if (mode == JackCaptureLatency) {
        // An input range of 0 to 128 with a latency of 64 is passed to both outputs as 64 to 192.
        jack_port_get_latency_range(self.midi_, mode, &range);
        range.min += latency;
        range.max += latency;
        jack_port_set_latency_range(self.left_, mode, &range);
        jack_port_set_latency_range(self.right_, mode, &range);
    } else {
        jack_latency_range_t left{}, right{};
        jack_port_get_latency_range(self.left_, mode, &left);
        jack_port_get_latency_range(self.right_, mode, &right);
        // One input feeds both outputs, so its range must cover both: left 256 to 512 and right
        // 128 to 512 combine to 128 to 512, and a latency of 64 makes that 192 to 576.
        const jack_nframes_t lo = left.min < right.min ? left.min : right.min;
        const jack_nframes_t hi = left.max > right.max ? left.max : right.max;
        range.min = lo + latency;
        range.max = hi + latency;
        jack_port_set_latency_range(self.midi_, mode, &range);
    }
}

// Uses a short-lived client that is never activated, and turns a failed open into text, so the
// caller always has something to print.
std::string JackBackend::list(const std::string& server) {
    std::string why;
    jack_client_t* client = open_client(server, "polygorwick-list", why);
    if (!client) return "JACK: " + why + "\n";
    std::string out = "JACK server \"" + server_shown(server) +
                      "\": " + std::to_string(jack_get_sample_rate(client)) + " Hz, " +
                      std::to_string(jack_get_buffer_size(client)) + " frames\n";
    const auto section = [&](const char* title, const char* type, unsigned long flags) {
        out.append("  ").append(title).append(":\n");
        const auto names = ports_of(client, type, flags);
        if (names.empty()) out.append("    (none)\n");
        for (const auto& name : names) out.append("    ").append(name).append("\n");
    };
    // JACK flags describe a port from its owner's side: playback ports take input, and MIDI
    // sources are outputs.
    section("playback ports (--connect)", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
    section("MIDI sources (--midi-connect)", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
    jack_client_close(client);
    return out;
}

} // namespace polygorwick
