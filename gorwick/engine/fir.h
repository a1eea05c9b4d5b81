#pragma once

// Band-limiting FIR stages of a path bank. One 85-tap minimum-phase low-pass, designed for the internal
// (doubled) rate, serves both: `HostBandBank` keeps an oscillator stream inside the host band before it
// meets a nonlinearity, `DecimatorBank` filters the finished signal and keeps every second sample.
//
// Histories hold every entry twice (at i and i + N), newest first, so each convolution reads one straight
// run of 85 four-lane entries without wrapping.

#include "gorwick/engine/simd.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace gorwick_engine {

inline constexpr std::size_t FIR_TAPS = 85;

// In order of increasing delay; they sum to 1.
extern const std::array<float, FIR_TAPS> FIR_COEFFICIENTS;

// How the convolutions run: `Fastest` takes AVX2 with fused multiply-adds where the processor has them
// (eight floats per instruction: both output instants of a pair, or an even and an odd tap), `Portable`
// stays on SSE2. They agree within float rounding.
enum class FirKernels : std::uint8_t { Fastest, Portable };

// The coefficients, plain and broadcast to four lanes for the convolutions, and the kernels chosen for
// this processor.
struct FirTable {
    // Output at the newest history entry `x[0]` and at the one before it (`x[1]` newest).
    using PairKernel = void (*)(const f32x4* x, const FirTable& fir, f32x4& newer, f32x4& older) noexcept;
    using SingleKernel = f32x4 (*)(const f32x4* x, const FirTable& fir) noexcept;

    alignas(16) std::array<float, FIR_TAPS> h{};
    alignas(16) std::array<f32x4, FIR_TAPS> h4{};
    PairKernel pair{nullptr};
    SingleKernel single{nullptr};
    bool wide{false};

    explicit FirTable(FirKernels kernels = FirKernels::Fastest) noexcept;
};

// One byte per lane; non-zero means "filter this lane".
using LaneMask = std::array<std::uint8_t, 4>;

struct HostBandBank {
    static constexpr std::size_t LENGTH = FIR_TAPS + 1;

    alignas(16) std::array<f32x4, 2 * LENGTH> x{};
    std::size_t p{0};

    // `pair` holds two consecutive samples of one stream, older first. Both are recorded; masked lanes are
    // replaced by the filter's output at the same two instants, other lanes keep their input.
    void process_pair(f32x4 (&pair)[2], const LaneMask& mask, const FirTable& fir) noexcept;
    // `process_pair` over `pairs` consecutive pairs in place.
    void process_block(f32x4* samples, std::size_t pairs, const LaneMask& mask, const FirTable& fir) noexcept;
    void clear_lane(std::size_t lane) noexcept;
};

struct DecimatorBank {
    static constexpr std::size_t LENGTH = FIR_TAPS;

    alignas(16) std::array<f32x4, 2 * LENGTH> x{};
    std::size_t p{0};

    // Records two internal samples and returns the filter's output at the newer one.
    f32x4 process(f32x4 older, f32x4 newer, const FirTable& fir) noexcept;
    // `pairs` host samples from twice as many internal ones.
    void process_block(const f32x4* in, f32x4* out, std::size_t pairs, const FirTable& fir) noexcept;
    void clear_lane(std::size_t lane) noexcept;
};

} // namespace gorwick_engine
