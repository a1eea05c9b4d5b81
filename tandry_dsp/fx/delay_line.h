#pragma once

#include "tandry_dsp/fastmath.h"
#include "tandry_dsp/smoothing.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tandry_dsp {

// Parameter glides run in double: delay times glide in samples, tens of thousands of them, where a float
// step would be coarse enough to hear.
using Glide = Smoothed<double>;

// Smallest power of two >= n (at least 1).
std::size_t next_pow2(std::size_t n) noexcept;

// Power-of-two sample ring. `write` indexes the newest sample; age 0 is that sample.
// Clearing only forgets how many samples are valid: zeroing a multi-megabyte line on the audio thread
// costs a dropout, and ages beyond `filled` read as silence anyway.
struct Ring {
    std::vector<float> data;
    std::uint32_t write{0};
    std::uint32_t mask{0};
    std::uint32_t filled{0};

    explicit Ring(std::size_t min_length);

    std::size_t length() const noexcept { return data.size(); }
    void push(float x) noexcept {
        write = (write + 1) & mask;
        data[write] = x;
        filled += filled <= mask ? 1u : 0u;
    }
    float at(std::uint32_t age) const noexcept { return age < filled ? data[(write - age) & mask] : 0.0f; }
    void clear() noexcept;

    // Catmull-Rom read `delay` samples behind the newest one; needs delay >= 1 so that the
    // newer neighbour exists.
    float read_cubic(float delay) const noexcept;
};

// One complex one-pole section per pole; four of them form a band-limiting filter with unity DC gain,
// the shape of a bucket-brigade chip's anti-alias and reconstruction filters.
struct ComplexOnePoleBank {
    static constexpr int SECTIONS = 4;
    float z_re[SECTIONS]{};
    float z_im[SECTIONS]{};
    float b_re[SECTIONS]{};
    float b_im[SECTIONS]{};
    float x_re[SECTIONS]{};
    float x_im[SECTIONS]{};

    explicit ComplexOnePoleBank(float rate) noexcept;
    float process(float input) noexcept;
    void clear() noexcept;
};

struct ModDelayLineConfig {
    float drive{1.2f};
    float output_gain{1.0f / 1.2f};
    bool allpass{true};
};

// Short modulated delay in the manner of a BBD: input filter, soft saturation, fractional read,
// output filter and a 9 kHz smoother.
class ModDelayLine {
public:
    ModDelayLine(float max_delay_seconds, float rate, ModDelayLineConfig config = {});

    float process(float input, float delay_seconds) noexcept;
    void clear() noexcept;

private:
    ComplexOnePoleBank input_filter_;
    ComplexOnePoleBank output_filter_;
    Ring ring_;
    float drive_;
    float output_gain_;
    bool allpass_;
    float allpass_state_{0};
    float smooth_coeff_;
    float smooth_state_{0};
    float rate_;
};

} // namespace tandry_dsp
