#pragma once

#include "tandry_dsp/smoothing.h"

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <span>
#include <utility>

namespace tandry_dsp {

struct StereoSample {
    float left{0.0f};
    float right{0.0f};
};

// A stereo effect the chain can build, configure, run, clear and reset uniformly.
//   K(sample_rate)           sizes every buffer for the rate; the only allocation
//   set_params(K::Params)    new targets for smoothed values; the first call after construction or
//                            reset snaps them
//   process_block(l, r)      in place over both slices; the shorter length governs
//   clear()                  zeroes audio memory, keeps parameter smoothing
//   reset()                  clear() plus every smoothed value and activity flag back to its start
template <class K>
concept FxKernel = std::constructible_from<K, float> &&
    requires(K& k, const typename K::Params& params, std::span<float> left, std::span<float> right) {
    { k.set_params(params) }
    noexcept;
    { k.process_block(left, right) }
    noexcept;
    { k.clear() }
    noexcept;
    { k.reset() }
    noexcept;
};

// A kernel that can also run one frame at a time, which a crossfading wrapper needs.
template <class K>
concept FrameKernel = FxKernel<K> && requires(K& k, float x) {
    { k.process(x, x) }
    noexcept->std::same_as<StereoSample>;
};

// Switches a kernel in and out without clicks: the wet amount glides towards 1 while enabled and 0
// otherwise; once it reaches 0 the kernel stops running, and it is cleared before it runs again so no
// stale memory is heard on the way back in.
template <FrameKernel K>
struct Bypassable {
    K kernel;
    bool enabled{false};
    float wet{0.0f};
    float target{0.0f};
    float coefficient{1.0f};
    float full_wet{1.0f};
    bool active{false};

    Bypassable(K k, float wet_coefficient) : kernel(std::move(k)), coefficient(wet_coefficient) {}

    void set_enabled(bool on, bool snap = false) noexcept {
        enabled = on;
        target = on ? full_wet : 0.0f;
        if (snap) wet = target;
    }

    void process_block(std::span<float> left, std::span<float> right) noexcept {
        const std::size_t n = std::min(left.size(), right.size());
        if (!enabled && wet <= 0.0f) return;

        if (enabled && full_wet == 1.0f && wet == 1.0f) {
            wet = ramp_with_snap(wet, target, coefficient);
            if (!active) kernel.clear();
            active = true;
            kernel.process_block(left.first(n), right.first(n));
            return;
        }

        for (std::size_t i = 0; i < n; ++i) {
            wet = ramp_with_snap(wet, target, coefficient);
            const bool was_active = active;
            active = enabled || wet > 0.0f;
            if (wet == 0.0f) continue;
            if (!was_active) kernel.clear();
            const float x_l = left[i];
            const float x_r = right[i];
            const StereoSample y = kernel.process(x_l, x_r);
            if (wet == 1.0f) {
                left[i] = y.left;
                right[i] = y.right;
            } else {
                left[i] = x_l + (y.left - x_l) * wet;
                right[i] = x_r + (y.right - x_r) * wet;
            }
        }
    }
};

} // namespace tandry_dsp
