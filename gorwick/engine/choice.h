#pragma once

#include <cmath>

namespace gorwick_engine {

// A stepped parameter's float value as the index of one of `count` (at least 1) choices: rounded half
// away from zero, clamped to the table; NaN and negative values pick the first.
inline unsigned choice_index(float value, unsigned count) noexcept {
    if (!(value > 0.0f)) return 0;
    const float rounded = std::round(value);
    return rounded >= static_cast<float>(count - 1) ? count - 1 : static_cast<unsigned>(rounded);
}

} // namespace gorwick_engine
