/*
 * Sends diagnostics to standard error, at once or through a slot that holds one pending line. A
 * noting thread claims the slot, stores two pointers and publishes them with a release store; the
 * main thread's acquire load then sees both, formats them, frees the slot and passes the text to
 * the immediate path.
 */
#include "warpline_clap/log.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace warpline_clap {

void log_line(std::string_view clap_id, std::string_view message) noexcept {
    // Assembled first and written with one call so lines from several instances do not interleave.
    std::array<char, 1024> line{};
    std::size_t n = 0;
    auto put = [&](std::string_view s) {
        // One byte stays reserved, so n is at most 1023 here and the newline fits even when a long
        // message is cut.
        const std::size_t k = std::min(s.size(), line.size() - 1 - n);
        std::memcpy(line.data() + n, s.data(), k);
        n += k;
    };
    put(clap_id);
    put(": ");
    put(message);
    line[n++] = '\n';
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), n);
}

void DeferredLine::note(const char* call, const char* message) noexcept {
    std::uint8_t empty = EMPTY;
    if (!slot_.compare_exchange_strong(empty, FILLING, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
        // The loser of the exchange must not touch the pointers, as another thread may be filling
        // them.
        more_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    call_ = call;
    message_ = message;
    slot_.store(READY, std::memory_order_release);
}

void DeferredLine::write(std::string_view clap_id) noexcept {
    if (slot_.load(std::memory_order_acquire) != READY) return;
    const std::uint32_t more = more_.exchange(0, std::memory_order_relaxed);
    std::array<char, 512> text{};
    const int n = more ? std::snprintf(text.data(), text.size(), "%s: %s (%u more like it)", call_, message_,
                                       static_cast<unsigned>(more))
                       : std::snprintf(text.data(), text.size(), "%s: %s", call_, message_);
    // Freed after snprintf has read both pointers; any earlier, a new note could replace them
    // during formatting.
    slot_.store(EMPTY, std::memory_order_release);
    if (n > 0) log_line(clap_id, std::string_view(text.data(), std::min<std::size_t>(n, text.size() - 1)));
}

} // namespace warpline_clap
