#include "tandry_dsp/fastmath.h"

#include <cmath>

namespace tandry_dsp {

double fast_exp2(double x) noexcept {
    if (std::isnan(x)) return x;
    if (x >= 1000.0) x = 1000.0;
    if (x <= -1000.0) x = -1000.0;
    const double n = std::nearbyint(x);
    const double r = x - n;
    const double p =
        1.0 +
        r * (0.6931471805599453 +
             r * (0.2402265069591007 +
                  r * (0.0555041086648216 +
                       r * (0.0096181291076285 +
                            r * (0.0013333558146428 + r * (0.0001540353039338 + r * 1.5252733804e-5))))));
    return std::ldexp(p, static_cast<int>(n));
}

} // namespace tandry_dsp
