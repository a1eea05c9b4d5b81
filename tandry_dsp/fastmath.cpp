#include "tandry_dsp/fastmath.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace tandry_dsp {

double fast_exp2(double x) noexcept {
    if (std::isnan(x)) return x;
    if (x >= 1000.0) x = 1000.0;
    if (x <= -1000.0) x = -1000.0;
    // Adding and removing 1.5·2^52 rounds to the nearest integer, ties to even, without a library call.
    constexpr double ROUND = 6755399441055744.0;
    const double n = (x + ROUND) - ROUND;
    const double r = x - n;
    const double p =
        1.0 +
        r * (0.6931471805599453 +
             r * (0.2402265069591007 +
                  r * (0.0555041086648216 +
                       r * (0.0096181291076285 +
                            r * (0.0013333558146428 + r * (0.0001540353039338 + r * 1.5252733804e-5))))));
    // With |n| ≤ 1000 both 2^n and the product are normal doubles, so this is exactly ldexp(p, n).
    const auto biased = static_cast<std::uint64_t>(static_cast<std::int64_t>(n) + 1023);
    return p * std::bit_cast<double>(biased << 52);
}

} // namespace tandry_dsp
