#pragma once
// Audio and MIDI through a JACK server (jackd, or PipeWire's JACK): two audio outputs and one MIDI input,
// rendered in the server's process callback.

#include "tools/standalone/backend.h"

#include <array>
#include <atomic>
#include <jack/jack.h>
#include <memory>
#include <string>
#include <vector>

namespace polygorwick {

class JackBackend final : public AudioBackend {
public:
    static constexpr const char* LEFT = "out_l";
    static constexpr const char* RIGHT = "out_r";
    static constexpr const char* MIDI_IN = "midi_in";

    // Registers the client and its ports with the server `server` (empty: $JACK_DEFAULT_SERVER, else
    // "default"), never starting one. A message when no such server runs.
    static Result<std::unique_ptr<JackBackend>> open(const std::string& server,
                                                     const std::string& client_name, Player& player);
    ~JackBackend() override;

    double rate() const noexcept override { return rate_; }
    std::uint32_t max_frames() const noexcept override { return max_frames_.load(std::memory_order_relaxed); }
    std::string describe() const override;
    Status start() override;
    void stop() noexcept override;
    std::vector<std::string> connect_outputs(const Connections& connections) override;
    std::optional<std::string> take_failure() override;
    std::optional<double> take_rate_change() override;
    std::uint64_t now_usec() const noexcept override { return jack_get_time(); }
    // The outputs tell recorders the plug-in's latency on top of the MIDI input's.
    void set_latency(std::uint32_t frames) override;

    // [main-thread] Connects MIDI sources to the input: the named JACK ports (names that are no JACK
    // port are left in `unknown`), or with `automatic` and `physical` every physical MIDI source, now and
    // as they appear (see `follow_new_ports`).
    std::vector<std::string> connect_midi(const Connections& connections, bool physical,
                                          std::vector<std::string>& unknown);
    // [main-thread] Connects physical MIDI sources that appeared since the last call, when asked to.
    void follow_new_ports();

    std::string full_name(const char* port) const;

    // For --list-devices: the server's rate, block size and ports, or why there is none.
    static std::string list(const std::string& server);

private:
    JackBackend(jack_client_t* client, Player& player) noexcept;
    static int on_process(jack_nframes_t frames, void* self) noexcept;
    static void on_latency(jack_latency_callback_mode_t mode, void* self) noexcept;
    void connect_physical_midi();

    jack_client_t* client_;
    Player& player_;
    jack_port_t* left_{nullptr};
    jack_port_t* right_{nullptr};
    jack_port_t* midi_{nullptr};
    double rate_{0};
    bool running_{false};
    bool follow_physical_midi_{false};
    bool failure_reported_{false};
    std::atomic<std::uint32_t> max_frames_{0};
    std::atomic<bool> shut_down_{false};
    std::array<char, 256> shutdown_reason_{};
    std::atomic<bool> ports_changed_{false};
    std::atomic<std::uint32_t> new_rate_{0};
    std::atomic<std::uint32_t> latency_{0};
    // Audio thread's own.
    midi::Parser parser_;
    std::array<midi::Timed, Player::MAX_EVENTS> live_{};
};

} // namespace polygorwick
