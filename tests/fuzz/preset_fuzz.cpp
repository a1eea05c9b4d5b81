// Any text must read as a preset or as an error naming a line, never crash; and a preset the system
// writes back out must read again with the same values.

#include "gorwick/params.h"
#include "warpline_model/preset.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = warpline_model::Preset::parse(text);
    if (!parsed) return 0;
    const auto values = parsed.value().values_for(gorwick::PARAMS);
    if (values.size() != gorwick::PARAMS.size()) __builtin_trap();
    const auto again = warpline_model::Preset::parse(parsed.value().to_text(gorwick::PARAMS));
    if (!again || again.value().values_for(gorwick::PARAMS) != values) __builtin_trap();
    return 0;
}
