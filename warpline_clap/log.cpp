#include "warpline_clap/log.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unistd.h>

namespace warpline_clap {

void log_line(std::string_view clap_id, std::string_view message) noexcept {
    // Assembled first and written with one call so lines from several instances do not interleave.
    std::array<char, 1024> line{};
    std::size_t n = 0;
    auto put = [&](std::string_view s) {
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

} // namespace warpline_clap
