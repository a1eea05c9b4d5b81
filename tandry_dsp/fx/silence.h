#pragma once

#include <algorithm>
#include <cstdint>

namespace tandry_dsp {

// About -120 dBFS. A memory that holds nothing louder has rung out: it is flushed to exact zeros, so a
// silent chain outputs zeros and a host may stop calling it.
inline constexpr float SILENCE_LEVEL = 1e-6f;

// Tells when a memory holds nothing above SILENCE_LEVEL: every value written into it over its whole span
// stayed below. Writes are noted per sample as a running maximum and counted per block, so a loud write
// early in a block restarts the count only at the block's end (later, never sooner).
struct SilenceWatch {
    float loudest{0.0f};
    std::uint32_t quiet_for{0};
    // Nothing but exact zeros was written since the memory was zeroed.
    bool zeros{false};

    void note(float magnitude) noexcept { loudest = std::max(loudest, magnitude); }
    // The memory was just zeroed.
    void rest() noexcept {
        loudest = 0.0f;
        quiet_for = 1u << 30;
        zeros = true;
    }
    bool settle(std::uint32_t frames, std::uint32_t span) noexcept {
        quiet_for = loudest < SILENCE_LEVEL ? std::min(span, quiet_for + std::min(frames, span)) : 0;
        zeros = zeros && loudest == 0.0f;
        loudest = 0.0f;
        return quiet_for >= span;
    }
    // The memory holds exact zeros.
    bool zero() const noexcept { return zeros && loudest == 0.0f; }
    // As of the last `settle`, the memory holds nothing above SILENCE_LEVEL.
    bool rung_out(std::uint32_t span) const noexcept { return quiet_for >= span; }
};

} // namespace tandry_dsp
