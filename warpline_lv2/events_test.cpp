/*
 * Drives ControlPorts through a real bridge whose UI end plays the editor, and fills HostEvents
 * directly. The control port tests pass whole sets of port values to Fixture::scan and compare the
 * parameter events that come out. The fixture keeps its ControlPorts between scans, so each
 * expectation depends on the scans before it.
 */
#include "warpline_bridge/native.h"
#include "warpline_clap/link.h"
#include "warpline_lv2/events.h"

#include <array>
#include <clap/events.h>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {

using warpline_bridge::EngineEvent;
using warpline_model::ParamSpec;

// Each id is one above its index, so an event carrying the index instead of the id would fail the
// comparisons.
constexpr std::array<ParamSpec, 3> PARAMS{ParamSpec::continuous("A", 0.0f, 1.0f, 0.5f).id(1),
                                          ParamSpec::continuous("B", -1.0f, 1.0f, 0.0f).id(2),
                                          ParamSpec::continuous("C", 0.0f, 10.0f, 0.0f).id(3)};
constexpr std::array<std::uint32_t, 3> CONTROLLED{0, 1, 2};

struct Fixture {
    Fixture() {
        // The same values as the defaults in PARAMS, in index order.
        const std::vector<float> defaults{0.5f, 0.0f, 0.0f};
        auto ends = warpline_bridge::native::bridge_with_frame(defaults, 3, 16, 0);
        ui = std::make_unique<warpline_bridge::UiLink>(std::move(ends.ui));
        link = std::make_unique<warpline_clap::Link>(std::move(ends.engine));
    }
    // The (id, value) of each parameter event a scan of `values` makes.
    std::vector<std::pair<std::uint32_t, double>> scan(std::array<float, 3> values) {
        ports = values;
        events.clear();
        const std::array<const float*, 3> buffers{&ports[0], &ports[1], &ports[2]};
        controls.scan(buffers, PARAMS, *link, events);
        std::vector<std::pair<std::uint32_t, double>> out;
        for (std::uint32_t k = 0; k < events.size(); ++k) {
            const auto* e =
                reinterpret_cast<const clap_event_param_value*>(events.clap()->get(events.clap(), k));
            out.emplace_back(e->param_id, e->value);
        }
        return out;
    }
    std::unique_ptr<warpline_bridge::UiLink> ui;
    std::unique_ptr<warpline_clap::Link> link;
    warpline_lv2::ControlPorts controls{CONTROLLED};
    warpline_lv2::HostEvents events{8};
    std::array<float, 3> ports{};
};

using Changes = std::vector<std::pair<std::uint32_t, double>>;

TEST(Lv2ControlPorts, PassOnWhatTheHostChangedAndNotWhatItEchoes) {
    Fixture f;
    // The first block reads every port; those at the engine side's values change nothing.
    EXPECT_EQ(f.scan({0.5f, 0.25f, 0.0f}), (Changes{{2, 0.25}}));
    // Nothing applies the first scan's event to the link, so B stays quiet because its bits have
    // not changed, not because the engine has 0.25.
    EXPECT_EQ(f.scan({0.5f, 0.25f, 0.0f}), Changes{});
    // Clamped into the range; not-a-number and infinities change nothing.
    EXPECT_EQ(
        f.scan({7.0f, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()}),
        (Changes{{1, 1.0}}));

    // The editor drags C: while its gesture is open, the host's port is only its echo.
    f.ui->send(EngineEvent::begin_gesture(2));
    f.ui->send(EngineEvent::set(2, 4.0f));
    // Comes before the scan, which relies on the link knowing of the open gesture.
    f.link->ui_to_host(PARAMS, nullptr, nullptr);
    // B moves from NaN to 0.0, which the engine side already has; C is held back by its gesture
    // alone, as 3.0 is not 4.0.
    EXPECT_EQ(f.scan({7.0f, 0.0f, 3.0f}), Changes{});
    f.ui->send(EngineEvent::end_gesture(2));
    f.link->ui_to_host(PARAMS, nullptr, nullptr);
    // The host catching up with the editor is no change either; a value of its own is.
    EXPECT_EQ(f.scan({7.0f, 0.0f, 4.0f}), Changes{});
    // A's port still reads 7.0 and stays quiet, since its bits were stored on an earlier scan.
    EXPECT_EQ(f.scan({7.0f, 0.0f, 6.0f}), (Changes{{3, 6.0}}));
}

TEST(Lv2ControlPorts, TakeAHostsRoundedCopyOfALoadedStateAsTheStatesValue) {
    Fixture f;
    // No ui_to_host follows, so the scan must compare with a load that is still on its way.
    f.ui->load(std::vector<float>{0.5f, -0.019696712f, 0.0f});
    EXPECT_EQ(f.scan({0.5f, -0.01969671f, 0.0f}), Changes{});
    // About 0.0000033 off the loaded value, beyond the tolerance of 0.000001, so it counts as the
    // host's own change.
    EXPECT_EQ(f.scan({0.5f, -0.0197f, 0.0f}).size(), 1u);
}

TEST(Lv2HostEvents, DropWhatDoesNotFitAndLeaveSystemExclusiveOut) {
    warpline_lv2::HostEvents events(2);
    const std::uint8_t note[] = {0x90, 60, 100}, sysex[] = {0xF0, 1, 0xF7}, clock[] = {0xF8};
    // A refused message takes no slot, so both places are still free for the next two.
    EXPECT_FALSE(events.midi(0, sysex, 3));
    EXPECT_TRUE(events.midi(1, note, 3));
    EXPECT_TRUE(events.midi(2, clock, 1));
    EXPECT_FALSE(events.midi(3, note, 3));
    ASSERT_EQ(events.size(), 2u);
    const auto* e = reinterpret_cast<const clap_event_midi*>(events.clap()->get(events.clap(), 1));
    EXPECT_EQ(e->header.time, 2u);
    EXPECT_EQ(e->data[0], 0xF8);
    // A one-byte message leaves the remaining data bytes zero.
    EXPECT_EQ(e->data[1], 0);
    EXPECT_EQ(events.clap()->get(events.clap(), 2), nullptr);
}

} // namespace
