#pragma once
// MIDI from the ALSA sequencer: a client with one port that any source may connect to, read by a thread of
// its own that hands each message to the player through its lock-free ring.

#include "tools/standalone/backend.h"
#include "tools/standalone/settings.h"

#include <alsa/asoundlib.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace polygorwick {

// A port worth connecting by itself: a hardware MIDI source (a keyboard, a controller) of another client,
// readable by subscription. `caps` and `type` are the sequencer's port capability and type bits.
bool is_hardware_source(unsigned caps, unsigned type, int client, int own_client) noexcept;

class Sequencer {
public:
    // The client and its port; a message when there is no sequencer (no /dev/snd/seq).
    static Result<std::unique_ptr<Sequencer>> open(const std::string& client_name, Player& player,
                                                   const AudioBackend& clock);
    ~Sequencer();
    Sequencer(const Sequencer&) = delete;
    Sequencer& operator=(const Sequencer&) = delete;

    // [main-thread, before start] Connects sources: the named ports ("20:0", "Keystation:0"), or with
    // `automatic` every hardware source now and those plugged in later. A message for each.
    std::vector<std::string> connect(const Connections& connections);
    // Starts reading; the thread alone uses the sequencer from then on.
    Status start();

    // "client:port" of the program's own port.
    std::string address() const;

    // For --list-devices.
    static std::string list();

private:
    Sequencer(snd_seq_t* seq, int port, Player& player, const AudioBackend& clock) noexcept
        : seq_(seq), port_(port), player_(player), clock_(clock) {}
    void run() noexcept;
    void take(const snd_seq_event_t& event) noexcept;
    bool connect_source(int client, int port) noexcept;
    void connect_if_hardware(int client, int port) noexcept;

    snd_seq_t* seq_;
    int port_;
    Player& player_;
    const AudioBackend& clock_;
    bool follow_hardware_{false};
    snd_midi_event_t* decoder_{nullptr};
    int stop_fd_{-1};
    std::thread thread_;
    midi::Parser parser_;
};

} // namespace polygorwick
