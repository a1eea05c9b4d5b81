#pragma once

#include "warpline/prompt.h"

#include <cstdint>
#include <memory>

namespace warpline_host_native::prompt {

// X11 has no native text sheet: there is never a prompt, and text fields edit in place.
std::shared_ptr<warpline::TextPrompt> for_window(std::uint32_t window) noexcept;

} // namespace warpline_host_native::prompt
