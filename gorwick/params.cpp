/*
 * Checks the finished parameter table while compiling, so a broken entry stops the build.
 */
#include "gorwick/params.h"

namespace gorwick {
namespace {

constexpr bool table_is_sound() {
    for (std::size_t i = 0; i < PARAMS.size(); ++i) {
        const auto& p = PARAMS[i];
        // Written as !(min <= max) so that a NaN bound is rejected too.
        if (p.name().empty() || !(p.min() <= p.max()) || p.raw_id() != i + 1) return false;
        if (p.default_value() < p.min() || p.default_value() > p.max()) return false;
        if (p.is_discrete() && p.labels().size() != std::size_t(p.max()) + 1) return false;
    }
    return true;
}
static_assert(table_is_sound(), "PARAMS: every entry needs a name, min <= max, a default inside its range, "
                                "id = index + 1 and one label per step");

} // namespace
} // namespace gorwick
