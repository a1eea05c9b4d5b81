/*
 * Turns frequencies into 32-bit phase steps and prepares the noise of one four-lane bank. Building
 * a bank makes four temporary records, each numbered from one process-wide atomic counter, and
 * packs their seeds and colour settings into vectors. The constructor ends in set_rate, which
 * needs the stored corner frequencies and leaves generator and filter states alone.
 */
#include "gorwick/engine/path.h"

#include "tandry_dsp/tpt_one_pole.h"

#include <cmath>

namespace gorwick_engine {

std::uint32_t increment_for(double hz, double internal_rate) noexcept {
    const double raw = std::fmin(hz / internal_rate * TWO_POW_32, MAX_INCREMENT);
    // Zero and negative frequencies stop the phase; 24000 Hz at 96000 gives 0.25 * 2^32 =
    // 1073741824.
    if (!(raw > 0.0)) return 0;
    return static_cast<std::uint32_t>(std::floor(raw + 0.5));
}

AvalancheNoise::AvalancheNoise() noexcept : number(INSTANCES.fetch_add(1, std::memory_order_relaxed) + 1) {
    // An xorshift state of zero would stay zero for good, hence the fallback.
    const std::uint64_t seed = number * 0x9e3779b97f4a7c15ull;
    state = seed == 0 ? 0x9e3779b97f4a7c15ull : seed;
}

NoiseBank::NoiseBank() noexcept {
    AvalancheNoise records[4];
    for (int i = 0; i < 4; ++i) {
        numbers[i] = records[i].number;
        white_corner_hz[i] = records[i].white_corner_hz;
        pitched_corner_hz[i] = records[i].pitched_corner_hz;
        colour.white_weight[i] = records[i].white_weight;
        colour.pitched_weight[i] = records[i].pitched_weight;
    }
    state01 = u64x2{records[0].state, records[1].state};
    state23 = u64x2{records[2].state, records[3].state};
    set_rate(96000.0);
}

void NoiseBank::set_rate(double internal_rate) noexcept {
    const float rate = static_cast<float>(internal_rate);
    // White noise spreads its power up to half the rate, so sqrt(rate / 96000) keeps its density
    // constant: 192000 gives about 1.414.
    colour.gain = splat(static_cast<float>(std::sqrt(internal_rate / 96000.0)));
    for (int i = 0; i < 4; ++i) {
        colour.c1[i] = tandry_dsp::tpt_coefficient(static_cast<float>(white_corner_hz[i]), rate);
        colour.c2[i] = tandry_dsp::tpt_coefficient(static_cast<float>(pitched_corner_hz[i]), rate);
    }
}

} // namespace gorwick_engine
