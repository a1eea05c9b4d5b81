#pragma once

#include <algorithm>
#include <cmath>

namespace tandry_dsp {

// One-pole coefficient for a time constant `tau` seconds at `rate` Hz. Anything shorter than a sample
// behaves like exactly one sample, so a zero or negative time constant never yields a coefficient above 1.
inline double smoothing_coefficient(double tau, double rate) noexcept {
    return 1.0 - std::exp(-1.0 / std::max(tau * rate, 1.0));
}

inline constexpr double SNAP_DISTANCE = 1e-6;

// One step of an exponential ramp; lands exactly on the target once it is closer than the snap distance,
// so smoothed values settle instead of creeping forever (and compare equal to their target afterwards).
// With a small coefficient the step rounds away long before the gap gets that small (a float glide
// towards 1 at 0.0021 per sample sticks at 0.999986). From there the ramp moves one unit in the last
// place per step: no larger than the steps that rounded away, and it finishes within about half a time
// constant.
template <class T>
T ramp_with_snap(T current, T target, T coefficient) noexcept {
    T next = current + (target - current) * coefficient;
    if (next == current && current != target && coefficient != T(0)) next = std::nextafter(current, target);
    const T gap = target - next;
    return (gap < T(SNAP_DISTANCE) && gap > -T(SNAP_DISTANCE)) ? target : next;
}

// A smoothed value that owns its coefficient and target; `set` with snap jumps straight to the target.
template <class T>
struct Smoothed {
    T value{0};
    T target{0};
    T coefficient{1};

    constexpr void set(T new_target, bool snap = false) noexcept {
        target = new_target;
        if (snap) value = new_target;
    }
    T next() noexcept { return value = ramp_with_snap(value, target, coefficient); }
    constexpr bool settled() const noexcept { return value == target; }
};

} // namespace tandry_dsp
