#pragma once

#include <memory>

namespace warpline {
class TextPrompt;
}

namespace warpline_host_native::prompt {

// X11 has no native text sheet: there is never a prompt, and text fields edit in place.
std::shared_ptr<warpline::TextPrompt> for_window(unsigned long window) noexcept;

} // namespace warpline_host_native::prompt
