/*
 * Answers each request for a text prompt with null.
 */
#include "warpline_host_native/prompt.h"

namespace warpline_host_native::prompt {

std::shared_ptr<warpline::TextPrompt> for_window(std::uint32_t) noexcept {
    return nullptr;
}

} // namespace warpline_host_native::prompt
