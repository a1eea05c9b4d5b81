/*
 * Checks the id map, the conversion of value and modulation events, the host's parameter info and
 * the text functions against a shared table of test parameters. Ids 10, 20, 30 and 40 sit at
 * indices 0 to 3 and differ in scope: per-voice, stepped without modulation, hidden, and global
 * with an overlong name. The event tests pair each event with an expectation by position and
 * assert equal counts before looping.
 */
#include "tests/host/clap_test_host.h"
#include "warpline_clap/params.h"
#include "warpline_clap/test_support.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>

namespace warpline_clap {
namespace {

using warpline_model::ParamSpec;

TEST(ParamIds, FindsEveryIdAndNothingElse) {
    const auto ids = ParamIds::make(testing::test_params());
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids.value().index(10), 0u);
    EXPECT_EQ(ids.value().index(40), 3u);
    // The misses fall before the first id, between two ids and after the last. For 25 the search
    // stops at 30, so the equality check has to reject it.
    EXPECT_EQ(ids.value().index(0), std::nullopt);
    EXPECT_EQ(ids.value().index(25), std::nullopt);
    EXPECT_EQ(ids.value().index(CLAP_INVALID_ID), std::nullopt);
}

TEST(ParamIds, RejectsMissingAndSharedIds) {
    // The message must name the parameter by its table position, 1, as well as by its name.
    const ParamSpec missing[] = {ParamSpec::continuous("A", 0, 1, 0).id(1),
                                 ParamSpec::continuous("B", 0, 1, 0)};
    const auto a = ParamIds::make(missing);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "param 1 (\"B\") has no id. Give every ParamSpec a stable `.id(n)`; hosts save "
                         "automation and projects against it");

    // The duplicates are not neighbours in the table, so they are found only once sorting has
    // brought them together. The message keeps table order, A before C.
    const ParamSpec shared[] = {ParamSpec::continuous("A", 0, 1, 0).id(7),
                                ParamSpec::continuous("B", 0, 1, 0).id(3),
                                ParamSpec::continuous("C", 0, 1, 0).id(7)};
    const auto b = ParamIds::make(shared);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error(), "params \"A\" and \"C\" share id 7. Param ids must be unique");
}

TEST(ParamValue, TakesOnlyCoreValueEventsOfKnownIdsClamped) {
    const auto& params = testing::test_params();
    const auto ids = ParamIds::make(params).value();
    clap_test_host::EventList in;
    in.param(0, 10, 12.0);             // clamped to 10
    in.param(0, 20, 1.6);              // stepped: rounded to 2
    in.param(0, 99, 0.5);              // unknown id
    in.param(0, CLAP_INVALID_ID, 0.5); // the invalid id
    in.param(0, 40, std::nan(""));     // NaN would reach the engine unclamped
    in.note_on(0, 60);                 // not a parameter
    // Id 10 is known and the type is right, which leaves space id 1 as the reason for refusal.
    clap_event_param_value foreign{};
    foreign.header = {sizeof(foreign), 0, 1, CLAP_EVENT_PARAM_VALUE, 0};
    foreign.param_id = 10;
    in.add(foreign.header); // another event space
    // Has a known id in the core space, so it is the event type that makes param_value return
    // nothing.
    clap_event_param_mod mod{};
    mod.header = {sizeof(mod), 0, 0, CLAP_EVENT_PARAM_MOD, 0};
    mod.param_id = 10;
    in.add(mod.header); // modulation is not supported
    using params::ParamChange;
    const std::optional<ParamChange> expected[] = {ParamChange{0, 10.0f}, ParamChange{1, 2.0f}, std::nullopt,
                                                   std::nullopt,          std::nullopt,         std::nullopt,
                                                   std::nullopt,          std::nullopt};
    ASSERT_EQ(in.size(), std::size(expected));
    for (std::uint32_t i = 0; i < in.size(); ++i)
        EXPECT_EQ(params::param_value(in.get(i), ids, params), expected[i]) << i;
}

TEST(ParamInfo, GivesFlagsRangeAndANameCutTo255Bytes) {
    const auto& params = testing::test_params();
    // Left uninitialised and then reused for each parameter, so fill_info has to set every field
    // itself and leave no flags from the call before.
    clap_param_info info;
    params::fill_info(params[0], info);
    EXPECT_EQ(info.id, 10u);
    // The whole flag word is compared, so an extra flag fails the test just as a missing one does.
    EXPECT_EQ(info.flags,
              std::uint32_t{CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_MODULATABLE |
                            CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID | CLAP_PARAM_IS_MODULATABLE_PER_KEY |
                            CLAP_PARAM_IS_MODULATABLE_PER_CHANNEL});
    EXPECT_STREQ(info.name, "Cutoff");
    EXPECT_STREQ(info.module, "");
    EXPECT_EQ(info.cookie, nullptr);
    EXPECT_EQ(info.min_value, 0.0);
    EXPECT_EQ(info.max_value, 10.0);
    EXPECT_EQ(info.default_value, 5.0);

    params::fill_info(params[1], info);
    EXPECT_EQ(info.flags, CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_STEPPED | params::PARAM_IS_ENUM);

    params::fill_info(params[2], info);
    EXPECT_EQ(info.flags, CLAP_PARAM_IS_HIDDEN | CLAP_PARAM_IS_STEPPED | params::PARAM_IS_ENUM)
        << "a hidden parameter is neither automatable nor modulatable";

    params::fill_info(params[3], info);
    // strlen gives 255 only if the long name is cut there and a NUL follows in the last byte.
    EXPECT_EQ(std::strlen(info.name), 255u);
    // Global scope sets the general modulation flag without the three per-note ones that parameter
    // 0 has.
    EXPECT_EQ(info.flags, CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_MODULATABLE);
}

TEST(ParamMod, ReachesOnlyParametersTheHostMayModulateWithinTheirScope) {
    using warpline_bridge::ParamMod;
    const auto& params = testing::test_params();
    const auto ids = ParamIds::make(params).value();
    clap_test_host::EventList in;
    std::vector<std::pair<const char*, std::optional<ParamMod>>> expected;
    auto expect = [&](const char* what, std::optional<ParamMod> m) { expected.emplace_back(what, m); };

    in.param_mod(0, 10, 1.5);
    expect("global", ParamMod{{}, 0, 1.5f});
    // The amount is followed by note id, port, channel and key. A note id alone makes the target
    // specific; channel and key stay -1.
    in.param_mod(0, 10, -2.0, 42);
    expect("per note id", ParamMod{{42, -1, -1}, 0, -2.0f});
    in.param_mod(0, 10, 0.5, -1, 0, 3, 60);
    expect("per key and channel", ParamMod{{-1, 3, 60}, 0, 0.5f});
    // The range is 0 to 10, so the offset is limited to 10. It is not added to the current value
    // here.
    in.param_mod(0, 10, 1e9);
    expect("at most the span", ParamMod{{}, 0, 10.0f});
    // The expected 3 is the table index of id 40, since the engine message carries the index and
    // not the host's id.
    in.param_mod(0, 40, -0.25);
    expect("global-only parameter", ParamMod{{}, 3, -0.25f});
    // The same parameter accepted an all-notes target just above; naming note 7 is what gets this
    // one refused.
    in.param_mod(0, 40, 0.25, 7);
    expect("per note on a global-only parameter", std::nullopt);
    // Id 20 is automatable but has no modulation scope, while id 30 below is hidden; either one is
    // enough for a refusal.
    in.param_mod(0, 20, 1.0);
    expect("no modulation scope", std::nullopt);
    in.param_mod(0, 30, 1.0);
    expect("hidden", std::nullopt);
    in.param_mod(0, 10, std::nan(""));
    expect("NaN", std::nullopt);
    // Refused outright, unlike the large finite amount above, which is cut to the span.
    in.param_mod(0, 10, std::numeric_limits<double>::infinity());
    expect("infinite", std::nullopt);
    in.param_mod(0, 11, 1.0);
    expect("unknown id", std::nullopt);
    in.param_mod(0, CLAP_INVALID_ID, 1.0);
    expect("invalid id", std::nullopt);
    in.param_mod(0, 10, 1.0, -1, 1);
    expect("another port", std::nullopt);
    in.param_mod(0, 10, 1.0, -1, 0, 16);
    expect("channel out of range", std::nullopt);
    in.param_mod(0, 10, 1.0, -1, 0, 0, 128);
    expect("key out of range", std::nullopt);
    // Starts from a copy of the first event, which was accepted, so the header field changed next
    // is the sole cause of the refusal.
    auto odd = *reinterpret_cast<const clap_event_param_mod*>(in.get(0));
    odd.header.space_id = 3;
    in.add(odd.header);
    expect("foreign space", std::nullopt);
    // The space id is put back first, so that this case tests the size check and not the space
    // check again.
    odd.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    odd.header.size = sizeof(clap_event_header);
    in.add(odd.header);
    expect("too short", std::nullopt);

    ASSERT_EQ(in.size(), expected.size());
    for (std::uint32_t i = 0; i < in.size(); ++i)
        EXPECT_EQ(params::param_mod(in.get(i), ids, params), expected[i].second) << expected[i].first;
    EXPECT_EQ(params::param_mod(nullptr, ids, params), std::nullopt);
}

TEST(ParamText, WritesIntoTheHostBufferAndReadsBackOnlyUtf8) {
    const auto& params = testing::test_params();
    char buf[64];
    ASSERT_TRUE(params::write_text(params[0], 2.5, buf, sizeof buf));
    EXPECT_STREQ(buf, "2.50 Hz");
    // Reading back the written text, unit included, must return the same number.
    EXPECT_EQ(params::read_text(params[0], buf), 2.5);
    ASSERT_TRUE(params::write_text(params[1], 2.0, buf, sizeof buf));
    EXPECT_STREQ(buf, "Fast");
    // Choice names are matched without regard to case or surrounding spaces.
    EXPECT_EQ(params::read_text(params[1], " fast "), 2.0);
    // The text needs 8 bytes with its NUL and the buffer is said to have 4.
    EXPECT_FALSE(params::write_text(params[0], 2.5, buf, 4)) << "too small for the text and its NUL";
    EXPECT_EQ(params::read_text(params[0], "abc"), std::nullopt);
    // Starts with a valid digit, so it shows that the whole text is refused for its bad byte
    // instead of being read as 2.
    EXPECT_EQ(params::read_text(params[0], "2\xff"), std::nullopt);
}

TEST(ParamText, Utf8CheckRejectsMalformedSequences) {
    struct Case {
        const char* text;
        bool ok;
    };
    // The valid samples cover sequences of one to four bytes: E2 80 9C decodes to U+201C and F0 9F
    // 8E B9 to U+1F3B9. Each bad sample breaks a different rule, so a failure points to one check
    // in the decoder.
    const Case cases[] = {
        {"", true},
        {"20 Hz", true},
        {"\xc3\xa9t\xc3\xa9", true}, // été
        {"\xe2\x80\x9c"
         "x\xe2\x80\x9d",
         true},                     // typographic quotes
        {"\xf0\x9f\x8e\xb9", true}, // a four-byte form
        {"\xff", false},
        {"\xc3", false},             // cut short
        {"\xc0\xaf", false},         // overlong
        {"\xed\xa0\x80", false},     // a surrogate
        {"\xf4\x90\x80\x80", false}, // past U+10FFFF
        {"\x80", false},             // a lone continuation byte
    };
    for (const auto& c : cases) EXPECT_EQ(params::is_utf8(c.text), c.ok) << c.text;
}

} // namespace
} // namespace warpline_clap
