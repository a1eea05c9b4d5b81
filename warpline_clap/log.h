#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace warpline_clap {

// One line "{clap id}: {message}" on standard error. Main thread only: it makes a system call.
void log_line(std::string_view clap_id, std::string_view message) noexcept;

// A refusal seen on a thread that must not allocate or make system calls, held as two static texts until a
// main-thread call writes it as "{call}: {message}". One line waits at a time; refusals noted while it waits
// only count, and the count goes on the line.
class DeferredLine {
public:
    // Any thread. Both texts must outlive the instance (string literals).
    void note(const char* call, const char* message) noexcept;
    // Main thread: writes the waiting line, if any.
    void write(std::string_view clap_id) noexcept;

private:
    enum : std::uint8_t { EMPTY, FILLING, READY };
    std::atomic<std::uint8_t> slot_{EMPTY};
    const char* call_{nullptr};
    const char* message_{nullptr};
    std::atomic<std::uint32_t> more_{0};
};

} // namespace warpline_clap
