/*
 * Opens an ALSA sequencer client with one input port, subscribes it to MIDI sources, and reads it
 * on a thread that turns each event into timestamped messages for the player's ring. The order is
 * open, connect, start: connect works on the handle and the hardware-following flag without a
 * lock, so it must finish before the reader thread exists. With automatic connections the same
 * port also receives the system's announcements, and the reader subscribes to keyboards that
 * appear later. The destructor wakes the reader through an event descriptor and joins it before
 * releasing what the reader uses.
 */
#include "tools/standalone/sequencer.h"

#include "tools/standalone/alsa_backend.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace polygorwick {

namespace {

// Both bits are needed, so callers compare the masked value with the whole of READABLE; a plain
// non-zero test would accept a port that has only one of them.
constexpr unsigned READABLE = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;

// Falls back to the bare numbers, such as "20:0", when the port has gone by the time it is looked
// up.
std::string name_of_port(snd_seq_t* seq, int client, int port) {
    snd_seq_port_info_t* info = nullptr;
    snd_seq_port_info_alloca(&info);
    std::string name = std::to_string(client) + ":" + std::to_string(port);
    if (snd_seq_get_any_port_info(seq, client, port, info) == 0)
        name += " (" + std::string(snd_seq_port_info_get_name(info)) + ")";
    return name;
}

// Calls `f(client, port, client info, port info)` for every port of every client.
template <class F>
void for_each_port(snd_seq_t* seq, F&& f) {
    // Both info blocks live on this function's stack and are overwritten at each step, so `f` must
    // copy what it wants to keep.
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    // The query looks for the next client above the number set here, so -1 makes client 0 the
    // first candidate.
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) >= 0) {
        const int c = snd_seq_client_info_get_client(client);
        snd_seq_port_info_set_client(port, c);
        // Start again below port 0 for each client; otherwise the search would go on from the
        // previous client's last port number.
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) >= 0) f(c, snd_seq_port_info_get_port(port), client, port);
    }
}

} // namespace

bool is_hardware_source(unsigned caps, unsigned type, int client, int own_client) noexcept {
    if (client == own_client || client == SND_SEQ_CLIENT_SYSTEM) return false;
    if ((caps & READABLE) != READABLE || (caps & SND_SEQ_PORT_CAP_NO_EXPORT)) return false;
    // A generic MIDI port that is marked only as an application, such as a software sequencer,
    // fails the second test; one marked as hardware passes.
    return (type & SND_SEQ_PORT_TYPE_MIDI_GENERIC) &&
           (type & (SND_SEQ_PORT_TYPE_HARDWARE | SND_SEQ_PORT_TYPE_PORT));
}

Result<std::unique_ptr<Sequencer>> Sequencer::open(const std::string& client_name, Player& player,
                                                   const AudioBackend& clock) {
    silence_alsa_lib();
    snd_seq_t* seq = nullptr;
    // Non-blocking mode is what ends the inner read loop in run(): an empty queue returns an error
    // instead of waiting there, where the stop descriptor is not watched.
    if (const int err = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK); err < 0)
        return Error{std::string("the ALSA sequencer cannot be opened: ") + snd_strerror(err)};
    snd_seq_set_client_name(seq, client_name.c_str());
    const int port = snd_seq_create_simple_port(
        seq, "midi in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SYNTHESIZER | SND_SEQ_PORT_TYPE_APPLICATION);
    // No Sequencer owns the handle yet, so it is closed by hand here. The later failures return
    // after `s` exists and leave the cleanup to its destructor, which copes with a missing decoder
    // or descriptor.
    if (port < 0) {
        snd_seq_close(seq);
        return Error{std::string("the ALSA sequencer refused the port: ") + snd_strerror(port)};
    }
    std::unique_ptr<Sequencer> s(new Sequencer(seq, port, player, clock));
    if (snd_midi_event_new(256, &s->decoder_) < 0) return Error{"out of memory for the MIDI decoder"};
    // Turns running status off, so every decoded message carries its own status byte even when it
    // repeats the one before.
    snd_midi_event_no_status(s->decoder_, 1);
    s->stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s->stop_fd_ < 0) return Error{std::string("no event descriptor: ") + std::strerror(errno)};
    return s;
}

Sequencer::~Sequencer() {
    if (thread_.joinable()) {
        // An eventfd takes writes of eight bytes; adding one makes it readable and ends the
        // endless poll in run().
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(stop_fd_, &one, sizeof one);
        thread_.join();
    }
    if (stop_fd_ >= 0) ::close(stop_fd_);
    if (decoder_) snd_midi_event_free(decoder_);
    snd_seq_close(seq_);
}

std::string Sequencer::address() const {
    return std::to_string(snd_seq_client_id(seq_)) + ":" + std::to_string(port_);
}

bool Sequencer::connect_source(int client, int port) noexcept {
    const int err = snd_seq_connect_from(seq_, port_, client, port);
    // In automatic mode a port can be met both by the scan in connect() and by its announcement,
    // so a second subscription counts as success.
    return err == 0 || err == -EBUSY; // already connected
}

void Sequencer::connect_if_hardware(int client, int port) noexcept {
    snd_seq_port_info_t* info = nullptr;
    snd_seq_port_info_alloca(&info);
    // The port may have vanished again between its announcement and this lookup; there is then
    // nothing to connect.
    if (snd_seq_get_any_port_info(seq_, client, port, info) != 0) return;
    if (is_hardware_source(snd_seq_port_info_get_capability(info), snd_seq_port_info_get_type(info), client,
                           snd_seq_client_id(seq_)))
        connect_source(client, port);
}

std::vector<std::string> Sequencer::connect(const Connections& c) {
    std::vector<std::string> said;
    if (c.mode == Connections::Mode::automatic) {
        follow_hardware_ = true;
        // New ports are announced; the reader thread connects those that are keyboards.
        snd_seq_connect_from(seq_, port_, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
        // The scan comes after the subscription to announcements, so a keyboard plugged in between
        // the two steps is not missed.
        const int own = snd_seq_client_id(seq_);
        for_each_port(seq_, [&](int client, int port, snd_seq_client_info_t*, snd_seq_port_info_t* info) {
            if (!is_hardware_source(snd_seq_port_info_get_capability(info), snd_seq_port_info_get_type(info),
                                    client, own))
                return;
            said.push_back(connect_source(client, port)
                               ? "connected the keyboard " + name_of_port(seq_, client, port)
                               : "cannot connect " + name_of_port(seq_, client, port));
        });
        return said;
    }
    // A port that fails adds its message and the loop goes on with the next name.
    for (const auto& name : c.ports) {
        snd_seq_addr_t addr{};
        if (snd_seq_parse_address(seq_, &addr, name.c_str()) < 0)
            said.push_back("no MIDI source \"" + name + "\" in JACK or the ALSA sequencer");
        else if (!connect_source(addr.client, addr.port))
            said.push_back("cannot connect the ALSA sequencer port \"" + name + "\"");
        else
            said.push_back("connected " + name_of_port(seq_, addr.client, addr.port));
    }
    return said;
}

Status Sequencer::start() {
    // A second call must not reach the assignment below: assigning to a joinable std::thread
    // terminates the program.
    if (thread_.joinable()) return Ok{};
    thread_ = std::thread([this] { run(); });
    return Ok{};
}

void Sequencer::run() noexcept {
    const int n = snd_seq_poll_descriptors_count(seq_, POLLIN);
    // One slot more than the sequencer needs, for the stop descriptor: with n = 1, entry 0 is the
    // sequencer and entry 1 the stop.
    std::vector<pollfd> fds(std::size_t(n > 0 ? n : 0) + 1);
    snd_seq_poll_descriptors(seq_, fds.data(), static_cast<unsigned>(n), POLLIN);
    fds.back() = {stop_fd_, POLLIN, 0};
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
        if (fds.back().revents) return;
        // Read until nothing is left: one read can bring several events into the library's own
        // buffer, where poll() does not see them.
        snd_seq_event_t* event = nullptr;
        while (snd_seq_event_input(seq_, &event) >= 0 && event) take(*event);
    }
}

void Sequencer::take(const snd_seq_event_t& e) noexcept {
    if (e.type == SND_SEQ_EVENT_PORT_START) {
        if (follow_hardware_) connect_if_hardware(e.data.addr.client, e.data.addr.port);
        return;
    }
    // Taken once per event, before decoding, so all messages that come from one event share the
    // same time.
    const std::uint64_t now = clock_.now_usec();
    std::uint8_t bytes[16];
    const long size = snd_midi_event_decode(decoder_, bytes, sizeof bytes, &e);
    // Events with no MIDI form, such as the other system announcements, end here.
    if (size <= 0) return;
    // A message the ring refuses is noted as dropped and not retried, so the reader goes straight
    // on to the next one.
    parser_.feed({bytes, std::size_t(size)}, [&](const midi::Message& m) {
        if (!player_.sequencer().push({now, m})) player_.note_dropped();
    });
}

std::string Sequencer::list() {
    std::string out = "ALSA sequencer MIDI sources (--midi-connect):\n";
    silence_alsa_lib();
    snd_seq_t* seq = nullptr;
    if (const int err = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK); err < 0)
        return out + "  (no sequencer: " + snd_strerror(err) + ")\n";
    const int own = snd_seq_client_id(seq);
    std::size_t found = 0;
    for_each_port(seq, [&](int client, int port, snd_seq_client_info_t* c, snd_seq_port_info_t* p) {
        const unsigned caps = snd_seq_port_info_get_capability(p);
        // Wider than is_hardware_source: software sources are listed too, since the user can
        // connect them by name.
        if (client == own || client == SND_SEQ_CLIENT_SYSTEM || (caps & READABLE) != READABLE) return;
        const bool hardware = is_hardware_source(caps, snd_seq_port_info_get_type(p), client, own);
        out.append("  ").append(std::to_string(client)).append(":").append(std::to_string(port)).append("  ");
        out.append(snd_seq_client_info_get_name(c)).append(" / ").append(snd_seq_port_info_get_name(p));
        out.append(hardware ? "  (hardware: connected by itself)\n" : "\n");
        ++found;
    });
    if (found == 0) out.append("  (none)\n");
    snd_seq_close(seq);
    return out;
}

} // namespace polygorwick
