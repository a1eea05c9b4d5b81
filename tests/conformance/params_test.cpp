// The parameter interface as automation lanes, generic editors and validators use it.

#include "tests/conformance/harness.h"

#include <clap/ext/params.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>

namespace conformance {
namespace {

// Exercises the plugin's parameters from the host's side: their infos, the conversion between
// values and texts, and the events that reach them through flush and process. The tests take the
// infos of a new instance as the yardstick for ids, ranges and flags, and feed it fixed edge cases
// mixed with values, texts and events from Traffic. Where a change could hide outside the
// parameter values, whole saved states are compared. Audio is rendered inside a Running scope,
// whose ok() is asserted before the first call.
class Params : public PluginTest {};

TEST_F(Params, FreshInstanceReportsItsInfoDefaultsAsValues) {
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    const auto infos = param_infos(*instance);
    // An empty list would let the loop below pass without checking anything, so the test stops
    // here.
    ASSERT_FALSE(infos.empty());
    const auto values = values_of(*instance);
    std::set<clap_id> ids;
    for (std::size_t i = 0; i < infos.size(); ++i) {
        const auto& info = infos[i];
        SCOPED_TRACE(info.name);
        EXPECT_NE(info.id, CLAP_INVALID_ID);
        // insert reports false in second when the id is already in the set, so a duplicate shows
        // at the second parameter that carries it.
        EXPECT_TRUE(ids.insert(info.id).second) << "id " << info.id << " twice";
        // The terminator has to lie inside the fixed array, because the name is used as a C
        // string.
        EXPECT_NE(std::memchr(info.name, '\0', sizeof info.name), nullptr);
        EXPECT_STRNE(info.name, "");
        // The other tests compute midpoints and widths from these bounds, which gives nothing
        // usable when one of them is infinite or NaN.
        EXPECT_TRUE(std::isfinite(info.min_value) && std::isfinite(info.max_value));
        EXPECT_LE(info.min_value, info.default_value);
        EXPECT_LE(info.default_value, info.max_value);
        // Compared without a tolerance, and by position: values[i] belongs to infos[i], and a new
        // instance must hold the very double it reports as the default.
        EXPECT_EQ(values[i], info.default_value);
        if (info.flags & CLAP_PARAM_IS_STEPPED) {
            // Hosts draw stepped parameters as whole numbers.
            EXPECT_EQ(info.min_value, std::round(info.min_value));
            EXPECT_EQ(info.max_value, std::round(info.max_value));
            EXPECT_EQ(info.default_value, std::round(info.default_value));
        }
    }
    // Valid indices end at the count minus one, so the count itself is the first index past the
    // end. With 10 parameters that is index 10, which get_info has to refuse.
    clap_param_info past{};
    EXPECT_FALSE(
        params_of(*instance).get_info(instance->plugin(), static_cast<std::uint32_t>(infos.size()), &past));
}

// Goes from value to text, back to a value and to text again, and compares the two texts, not the
// two values. A display may round: 0.1234 shown as 0.12 may read back as 0.12, but that must then
// show as 0.12 again.
TEST_F(Params, ValueTextValueIsStableForEveryParameter) {
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    const auto& params = params_of(*instance);
    const clap_plugin* p = instance->plugin();
    Traffic traffic(17);
    for (const auto& info : param_infos(*instance)) {
        SCOPED_TRACE(info.name);
        // Both bounds and the default, one unit outside either bound, then the values that are not
        // finite. For a range of 0 to 1 the outside values are -1 and 2; they need a text as well,
        // and that text must lead back into the range.
        std::vector<double> values = {info.min_value,
                                      info.max_value,
                                      info.default_value,
                                      info.min_value - 1.0,
                                      info.max_value + 1.0,
                                      std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity()};
        for (int k = 0; k < 24; ++k) values.push_back(traffic.uniform(info.min_value, info.max_value));
        for (const double v : values) {
            char first[256];
            if (!params.value_to_text(p, info.id, v, first, sizeof first)) {
                // NaN alone may go without a text. The infinities and the values beyond the bounds
                // must get one.
                EXPECT_TRUE(std::isnan(v)) << "no text for " << v;
                continue;
            }
            // Starting from NaN catches a conversion that returns true without writing its result,
            // since NaN fails both range checks below.
            double back = std::nan("");
            if (!params.text_to_value(p, info.id, first, &back)) {
                ADD_FAILURE() << v << " shows as \"" << first << "\", which does not read back";
                continue;
            }
            EXPECT_GE(back, info.min_value);
            EXPECT_LE(back, info.max_value);
            char second[256];
            // The value came out of the plugin's own reading of its text, so it must have a text
            // too. The assertion also keeps an unwritten buffer out of the comparison that
            // follows.
            ASSERT_TRUE(params.value_to_text(p, info.id, back, second, sizeof second));
            EXPECT_STREQ(second, first) << "from " << v << " through " << back;
        }
    }
}

// The plugin may refuse a text or accept it, and both are fine. What it accepts must be finite,
// within the range and, for a stepped parameter, whole.
TEST_F(Params, TextsFromAnywhereReadAsInRangeValuesOrNothing) {
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    const auto& params = params_of(*instance);
    const clap_plugin* p = instance->plugin();
    Traffic traffic(19);
    // Blank texts, spelled-out NaN and infinity, exponents too large or too small for a double, a
    // hexadecimal float, broken numbers, bare units, bytes outside ASCII, and lengths far beyond
    // what a display would hold.
    std::vector<std::string> texts = {"",
                                      " ",
                                      "nan",
                                      "NaN",
                                      "inf",
                                      "-inf",
                                      "1e999",
                                      "-1e999",
                                      "1e-999",
                                      "0x1p3",
                                      "--1",
                                      "1..2",
                                      "+",
                                      "-",
                                      ".",
                                      "1e",
                                      "%",
                                      "Hz",
                                      "\xE2\x80\xAF",
                                      "\xC3\x28",
                                      std::string(4096, '9'),
                                      std::string(10000, ' ') + "1"};
    for (int k = 0; k < 64; ++k) {
        std::string s(1 + traffic.below(12), ' ');
        // Draws from 0 to 0x5E give the characters 0x20 to 0x7E, the printable ASCII range, so no
        // terminator can cut the string short.
        for (auto& c : s) c = static_cast<char>(0x20 + traffic.below(0x5F));
        texts.push_back(s);
    }
    for (const auto& info : param_infos(*instance)) {
        SCOPED_TRACE(info.name);
        for (const auto& text : texts) {
            double v = 0.0;
            // After a refusal v says nothing about the plugin, so it is judged only when the call
            // succeeds.
            if (!params.text_to_value(p, info.id, text.c_str(), &v)) continue;
            EXPECT_TRUE(std::isfinite(v)) << '"' << text << '"';
            EXPECT_GE(v, info.min_value) << '"' << text << '"';
            EXPECT_LE(v, info.max_value) << '"' << text << '"';
            if (info.flags & CLAP_PARAM_IS_STEPPED) {
                EXPECT_EQ(v, std::round(v)) << '"' << text << '"';
            }
        }
    }
}

// Offers sizes from 0 to 12 of a 16-byte buffer, so at least four marker bytes stay behind the
// offered part to show an overrun.
TEST_F(Params, ValueTextsNeverWritePastTheHostBuffer) {
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    const auto& params = params_of(*instance);
    const clap_plugin* p = instance->plugin();
    for (const auto& info : param_infos(*instance)) {
        for (std::uint32_t size = 0; size <= 12; ++size) {
            char buffer[16];
            std::memset(buffer, '#', sizeof buffer);
            // The result is kept and not asserted, because a buffer this small may be refused. The
            // bytes from size onwards must be intact either way.
            const bool ok = params.value_to_text(p, info.id, info.max_value, buffer, size);
            for (std::uint32_t k = size; k < sizeof buffer; ++k)
                ASSERT_EQ(buffer[k], '#') << info.name << ": size " << size << " written at " << k;
            if (ok) {
                // A success promises a terminator within the offered bytes. With size 0 memchr
                // searches nothing and returns null, so claiming success there fails.
                ASSERT_NE(std::memchr(buffer, '\0', size), nullptr) << info.name << ": size " << size;
            }
        }
    }
}

// Values at, inside and past the bounds, NaN and infinities, every n samples under a held chord.
TEST_F(Params, RandomValuesAtSampleAccurateSpacingsKeepAudioCleanAndValuesInRange) {
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    const auto infos = param_infos(*instance);
    Traffic traffic(23, infos);
    constexpr std::uint32_t FRAMES = 1000;
    AudioPort out(2, FRAMES);
    EventList in(1 << 20);
    {
        // One activation spans all the spacings, so each starts from the state the one before it
        // left. The inner scope ends the run before the values are read.
        Running run(*instance, 48000.0, FRAMES);
        ASSERT_TRUE(run.ok());
        // Spacing 1 calls for a parameter event on each of the 1000 frames, and spacing 1000 for a
        // single one at time 0. Spacing 0 stands for generated traffic in place of an even grid.
        for (const std::uint32_t spacing : {1u, 10u, 100u, 1000u, 0u}) {
            SCOPED_TRACE(spacing);
            for (int b = 0; b < 6; ++b) {
                in.clear();
                if (b % 3 == 0)
                    for (std::int16_t key : {45, 52, 57, 64, 69}) in.note_on(0, key, 0.9);
                if (spacing == 0) {
                    traffic.block(in, FRAMES, 200);
                } else {
                    // The times climb from 0, so the list stays in the time order that CLAP asks
                    // of hosts.
                    for (std::uint32_t t = 0; t < FRAMES; t += spacing) traffic.param(in, t);
                }
                ASSERT_TRUE(ran(instance->process({FRAMES, &in, nullptr, &out})));
                ASSERT_TRUE(clean(out, 2, FRAMES)) << "block " << b;
            }
        }
    }
    const auto values = values_of(*instance);
    for (std::size_t i = 0; i < infos.size(); ++i) {
        EXPECT_GE(values[i], infos[i].min_value) << infos[i].name;
        EXPECT_LE(values[i], infos[i].max_value) << infos[i].name;
    }
}

// The same events reach one instance through flush and another through process.
TEST_F(Params, FlushAndProcessLeaveTheSameState) {
    auto by_flush = make();
    auto by_process = make();
    ASSERT_NE(by_flush, nullptr);
    ASSERT_NE(by_process, nullptr);
    // One list of infos serves both instances, as they come from the same plugin.
    const auto infos = param_infos(*by_flush);
    Traffic traffic(29, infos);
    AudioPort out(2, 256);
    EventList in(1 << 20);
    OutputEvents events;

    for (const bool active : {false, true}) {
        SCOPED_TRACE(active ? "active flush" : "inactive flush");
        for (int round = 0; round < 8; ++round) {
            // The list is built once a round and handed to both instances, so a difference at the
            // end comes from the path and not from the events.
            in.clear();
            // All events sit at time 0, since a flush has no frames over which to spread them.
            // With 150 draws a round an id can come up repeatedly, and both paths must then settle
            // on the same value.
            for (int k = 0; k < 150; ++k) traffic.param(in, 0);
            for (int k = 0; k < 10; ++k) traffic.junk(in, 0);
            if (active) {
                // This run lasts for the one flush and ends with its block, before the other
                // instance is activated.
                Running a(*by_flush, 48000.0);
                ASSERT_TRUE(a.ok());
                by_flush->flush(&in, &events, true);
            } else {
                by_flush->flush(&in, &events, false);
            }
            Running b(*by_process, 48000.0);
            ASSERT_TRUE(b.ok());
            ASSERT_TRUE(ran(by_process->process({256, &in, &events, &out})));
        }
        const auto flushed = values_of(*by_flush);
        const auto processed = values_of(*by_process);
        // The values are compared first because a mismatch then names its parameter. The saved
        // states below also cover what is not a parameter value.
        for (std::size_t i = 0; i < infos.size(); ++i) EXPECT_EQ(flushed[i], processed[i]) << infos[i].name;
        EXPECT_EQ(save_state(*by_flush), save_state(*by_process));
    }
}

TEST_F(Params, EventsOfOtherSpacesOrUnknownIdsChangeNothing) {
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    const auto infos = param_infos(*instance);
    // Away from the defaults first, so that a stray reset to defaults would show too.
    EventList setup;
    // For a range of 0 to 1 this gives 0.51. The small offset keeps the value off the exact
    // midpoint, which may itself be a default.
    for (const auto& info : infos) setup.param(0, info.id, 0.5 * (info.min_value + info.max_value) + 0.01);
    instance->flush(&setup, nullptr, false);
    const auto before = save_state(*instance);
    // Two failed saves would compare equal as empty optionals, so the first one must have worked.
    ASSERT_TRUE(before.has_value());

    EventList stray;
    // The test relies on none of these being the id of a real parameter. A new parameter that took
    // one of them would be set to 0.0 here and break the comparison.
    for (const clap_id id : {clap_id{0}, static_cast<clap_id>(infos.size() + 1), clap_id{9999},
                             clap_id{0x80000000}, CLAP_INVALID_ID})
        stray.param(0, id, 0.0);
    // Real ids and a familiar type number, but in a space other than the core one. Type numbers
    // have a meaning only within their space, so the space has to be looked at before the type.
    for (std::uint16_t space : {std::uint16_t{1}, std::uint16_t{0x1234}, std::uint16_t{0xFFFF}}) {
        for (const auto& info : infos) {
            clap_event_param_value e{};
            e.header = {sizeof e, 0, space, CLAP_EVENT_PARAM_VALUE, 0};
            e.param_id = info.id;
            // In CLAP -1 is the wildcard, so the event addresses the whole parameter and not one
            // note. Nothing but its space gives a reason to ignore it.
            e.note_id = e.port_index = e.channel = e.key = -1;
            e.value = info.min_value;
            stray.add(e.header);
        }
    }
    for (const auto& info : infos) {
        // Modulation in CLAP is an offset on top of the value and does not change the value
        // itself. Even an amount as wide as the range must therefore leave the saved state alone.
        clap_event_param_mod mod{};
        mod.header = {sizeof mod, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_MOD, 0};
        mod.param_id = info.id;
        mod.note_id = mod.port_index = mod.channel = mod.key = -1;
        mod.amount = info.max_value - info.min_value;
        stray.add(mod.header);
        clap_event_param_value small{};
        // The header declares just its own bytes, so the id and value fields lie beyond the stated
        // size. The event has to be dropped on its size, although its space and type are right.
        small.header = {sizeof(clap_event_header), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        stray.add(small.header);
    }

    instance->flush(&stray, nullptr, false);
    EXPECT_EQ(save_state(*instance), before) << "inactive flush";
    {
        Running run(*instance, 48000.0);
        ASSERT_TRUE(run.ok());
        // The same list goes through both paths of an active instance, and the state is saved
        // after the run has ended.
        instance->flush(&stray, nullptr, true);
        AudioPort out(2, 128);
        ASSERT_TRUE(ran(instance->process({128, &stray, nullptr, &out})));
    }
    EXPECT_EQ(save_state(*instance), before) << "active flush and process";
}

} // namespace
} // namespace conformance
