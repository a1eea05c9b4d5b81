#pragma once
// An audio backend calls the player from its own real-time thread, one block at a time, and tells the
// main loop when it failed.

#include "tools/standalone/player.h"
#include "tools/standalone/settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace polygorwick {

class AudioBackend {
public:
    virtual ~AudioBackend() = default;

    virtual double rate() const noexcept = 0;
    // The longest block the backend asks for now.
    virtual std::uint32_t max_frames() const noexcept = 0;
    // One line for the user: the API, the device or server, rate and block size.
    virtual std::string describe() const = 0;

    // [main-thread] Starts calling the player; after `stop` returns, no call runs any more.
    virtual Status start() = 0;
    virtual void stop() noexcept = 0;

    // [main-thread] Connects the outputs; a message for each connection that failed or was made.
    virtual std::vector<std::string> connect_outputs(const Connections&) { return {}; }

    // [main-thread] Why the backend stopped on its own (server gone, device lost), once.
    virtual std::optional<std::string> take_failure() = 0;
    // [main-thread] The new sample rate when it changed under the player.
    virtual std::optional<double> take_rate_change() { return std::nullopt; }

    // [main-thread] The plug-in's latency in frames, for a backend that tells its peers.
    virtual void set_latency(std::uint32_t) {}

    // [thread-safe] Microseconds on the clock the player's block times use.
    virtual std::uint64_t now_usec() const noexcept = 0;
};

} // namespace polygorwick
