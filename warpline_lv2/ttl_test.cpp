/*
 * Checks the text that goes into the bundle's Turtle files and the URIs built for its parts. Each
 * test calls the functions with fixed input and compares the result with a literal, sharing no
 * state with the others.
 */
#include "warpline_lv2/ttl.h"
#include "warpline_lv2/uris.h"

#include <charconv>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace {

using warpline_lv2::Lv2Version;

TEST(Lv2Version, NumbersReleasesEvenAndInOrder) {
    struct Case {
        const char* text;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> expected;
    };
    // "1.0.3" gives minor 2·(1000·1 + 0) = 2000 and micro 2·3 = 6. A missing part, a suffix,
    // letters or an empty text must give no version at all.
    for (const auto& c : std::vector<Case>{{"0.1.7", {{2, 14}}},
                                           {"0.2.0", {{4, 0}}},
                                           {"1.0.3", {{2000, 6}}},
                                           {"0.1", std::nullopt},
                                           {"0.1.7-rc1", std::nullopt},
                                           {"a.b.c", std::nullopt},
                                           {"", std::nullopt}}) {
        const auto v = warpline_lv2::lv2_version(c.text);
        ASSERT_EQ(v.has_value(), c.expected.has_value()) << c.text;
        // The assertion above has already ended the test if only one side holds a value, so
        // c.expected can be read here.
        if (v) {
            EXPECT_EQ(std::make_pair(v->minor, v->micro), *c.expected) << c.text;
        }
    }
}

TEST(Lv2Turtle, WritesLiteralsThatReadBackExactly) {
    // Whole numbers such as 1 need a point added, while 1e-7 and 3.4e38 are the sizes where an
    // exponent is likely.
    for (const float v : {0.0f, 1.0f, -24.0f, 0.5693234f, 0.375f, 1e-7f, 3.4e38f, -0.019696712f}) {
        const std::string text = warpline_lv2::decimal(v);
        EXPECT_NE(text.find_first_of(".e"), std::string::npos) << text;
        float back = 0;
        std::from_chars(text.data(), text.data() + text.size(), back);
        EXPECT_EQ(back, v) << text;
    }
    EXPECT_EQ(warpline_lv2::quoted("8' \"x\"\\\n"), "\"8' \\\"x\\\"\\\\\\n\"");
    const auto b64 = [](const char* s) {
        return warpline_lv2::base64({reinterpret_cast<const std::uint8_t*>(s), std::strlen(s)});
    };
    EXPECT_EQ(b64(""), "");
    EXPECT_EQ(b64("f"), "Zg==");
    EXPECT_EQ(b64("fo"), "Zm8=");
    EXPECT_EQ(b64("foo"), "Zm9v");
    // Bytes above 0x7f must not be sign-extended: ff fe fd splits into 63, 63, 59, 61, which is
    // "//79".
    EXPECT_EQ(b64("\xff\xfe\xfd\xfc"), "//79/A==");
}

TEST(Lv2Uris, NameEveryPresetUnderThePlugin) {
    const warpline_lv2::Uris uris("urn:x:y");
    EXPECT_EQ(uris.ui, "urn:x:y:ui");
    EXPECT_EQ(uris.state, "urn:x:y:state");
    EXPECT_EQ(uris.bank("FX"), "urn:x:y:bank:fx");
    EXPECT_EQ(uris.preset("Pad", "Sugary  Teatowel!"), "urn:x:y:preset:pad:sugary-teatowel");
    // The leading spaces and both bytes of the umlaut come before the first kept letter, so no
    // hyphen opens the slug.
    EXPECT_EQ(warpline_lv2::slug("  Über 8' Bass "), "ber-8-bass");
}

} // namespace
