// Every value text reads back as a value that shows the same text, and none shows a negative zero: the
// parameters are swept densely through the C ABI, float by float near both ends of each range.

#include "tests/conformance/harness.h"

#include <cmath>
#include <string>

namespace conformance {
namespace {

// The suite is instantiated before a plug-in is loaded, so the count has to be a constant. Each
// test uses its number as a position in the plug-in's own list, where at() throws if the list is
// shorter than this.
constexpr std::uint32_t PARAM_COUNT = 117;
constexpr int GRID = 65536;
constexpr int END_STEPS = 4096;

// Looks at the number before the first space: "-0.00 dB" is a negative zero, "-0.05 dB" is not
// because of its 5, and a lone "-" is not because no number follows.
bool negative_zero(const std::string& text) {
    if (text.empty() || text[0] != '-') return false;
    const auto end = text.find(' ');
    // The position found counts from the start of the text, sign included, so the length is one
    // less: "-0.0 dB" has its space at 4 and gives the three characters "0.0".
    const std::string number = text.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    return !number.empty() && number.find_first_not_of("0.") == std::string::npos;
}

class ValueTexts : public PluginTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(ValueTexts, ReadBackAsTheSameTextAndNeverShowNegativeZero) {
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    const auto& params = params_of(*instance);
    const clap_param_info info = param_infos(*instance).at(GetParam());
    const float lo = static_cast<float>(info.min_value), hi = static_cast<float>(info.max_value);

    std::vector<float> values;
    // The loop includes k = GRID, so the upper end is swept too. GRID is a power of two and every
    // k up to it is exact as a float.
    for (int k = 0; k <= GRID; ++k) values.push_back(lo + (hi - lo) * static_cast<float>(k) / GRID);
    float up = lo, down = hi;
    for (int k = 0; k < END_STEPS; ++k) {
        values.push_back(up);
        values.push_back(down);
        // nextafter goes to the neighbouring float and stays put once it reaches its target, so
        // neither walk leaves the range, however narrow that is.
        up = std::nextafter(up, hi);
        down = std::nextafter(down, lo);
    }

    auto text_of = [&](double v) {
        char text[CLAP_NAME_SIZE]{};
        EXPECT_TRUE(params.value_to_text(instance->plugin(), info.id, v, text, sizeof text)) << v;
        return std::string(text);
    };
    int failures = 0;
    for (const float v : values) {
        const std::string first = text_of(v);
        double back = std::nan("");
        if (!params.text_to_value(instance->plugin(), info.id, first.c_str(), &back)) {
            ADD_FAILURE() << info.name << ": \"" << first << "\" does not read back";
        } else {
            EXPECT_GE(back, info.min_value);
            EXPECT_LE(back, info.max_value);
            // Texts are compared, not values: a text rounds, so the value read back may differ
            // from v and still be right.
            const std::string second = text_of(back);
            if (second != first)
                ADD_FAILURE() << info.name << ": " << v << " shows \"" << first << "\", which reads back as "
                              << back << " showing \"" << second << "\"";
            failures += second != first;
        }
        if (negative_zero(first)) ADD_FAILURE() << info.name << ": " << v << " shows \"" << first << "\"";
        failures += negative_zero(first);
        // The sweep holds 65537 + 2 * 4096 = 73729 values, so a parameter with a systematic
        // mismatch is cut off after nine counted failures.
        if (failures > 8) FAIL() << "and more";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryParameter, ValueTexts, ::testing::Range(0u, PARAM_COUNT));

} // namespace
} // namespace conformance
