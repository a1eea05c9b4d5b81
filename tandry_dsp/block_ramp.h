#pragma once

namespace tandry_dsp {

// Linear ramp across one control block: `ramp_to` starts a new segment from wherever the value is now,
// `next` advances one sample and holds the end value once reached.
struct BlockRamp {
    float step{1.0f / 32.0f};
    float start{0.0f};
    float end{0.0f};
    float increment{0.0f};
    float value{0.0f};
    unsigned remaining{0};

    constexpr BlockRamp() = default;
    constexpr explicit BlockRamp(float initial, float step_fraction = 1.0f / 32.0f) noexcept
        : step(step_fraction), start(initial), end(initial), value(initial) {}

    constexpr void jump(float v) noexcept {
        start = end = value = v;
        increment = 0.0f;
        remaining = 0;
    }

    constexpr void ramp_to(float target) noexcept {
        start = value;
        end = target;
        increment = (end - start) * step;
        remaining = static_cast<unsigned>(1.0f / step + 0.5f);
        if (remaining == 0 || increment == 0.0f) jump(target);
    }

    constexpr float next() noexcept {
        if (remaining > 0) {
            // The last step lands on the end value exactly, whatever rounding the increments gathered.
            value = --remaining == 0 ? end : value + increment;
        }
        return value;
    }
};

} // namespace tandry_dsp
