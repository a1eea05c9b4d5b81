#pragma once

#include <string_view>

namespace warpline_clap {

// One line "{clap id}: {message}" on standard error. Main thread only: it makes a system call.
void log_line(std::string_view clap_id, std::string_view message) noexcept;

} // namespace warpline_clap
