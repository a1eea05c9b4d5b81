// Resting, ringing and lookahead as a host meets them: the instance sleeps once its tails have died and
// wakes on the sample of the next note, its tail covers everything that still sounds, and its output is
// late by exactly the latency it reports, with the limiter on or off.

#include "gorwick/params.h"
#include "tests/conformance/harness.h"

#include <algorithm>
#include <clap/ext/latency.h>
#include <cmath>

namespace conformance {
namespace {

namespace p = gorwick::param;
using Rest = PluginTest;

constexpr double RATE = 48000.0;

// The first sample of either channel that is not exactly zero; the take's length when there is none.
std::size_t first_sound(const Take& take, std::size_t from = 0) {
    for (std::size_t k = from; k < take.left.size(); ++k)
        if (take.left[k] != 0.0f || take.right[k] != 0.0f) return k;
    return take.left.size();
}

// The sample after the last one of either channel that is not exactly zero.
std::size_t end_of_sound(const Take& take) {
    for (std::size_t k = take.left.size(); k > 0; --k)
        if (take.left[k - 1] != 0.0f || take.right[k - 1] != 0.0f) return k;
    return 0;
}

std::uint32_t latency_of(const Instance& instance) {
    return instance.extension<clap_plugin_latency>(CLAP_EXT_LATENCY)->get(instance.plugin());
}
std::uint32_t tail_of(const Instance& instance) {
    return instance.extension<clap_plugin_tail>(CLAP_EXT_TAIL)->get(instance.plugin());
}

// A short delay and the shortest reverb, so the tails ring for a second or two.
void short_tails(Instance& instance) {
    set_params(instance, {{p::DELAY_ON, 1},
                          {p::DELAY_TIME, 0.1},
                          {p::DELAY_FEEDBACK, 0.3},
                          {p::REVERB_ON, 1},
                          {p::REVERB_DECAY, 0.0}});
}

// A host that stops calling a sleeping instance hears what a host that goes on calling it hears, the note
// that wakes it sounds from its own sample on, and it sounds the same however long the rest was.
TEST_F(Rest, SleepsOnceTheTailsHaveDiedAndWakesOnTheSampleOfTheNextNote) {
    constexpr std::uint32_t BLOCK = 256, WAKE_BLOCK = 800, WAKE = WAKE_BLOCK * BLOCK + 77, HEARD = 9600;
    constexpr std::uint32_t SOONER = WAKE - 200 * BLOCK;
    struct Run {
        std::uint32_t wake;
        bool honour_sleep;
    };
    const Run runs[] = {{WAKE, false}, {WAKE, true}, {SOONER, true}};
    Take takes[std::size(runs)];
    std::uint32_t latency = 0;
    for (std::size_t k = 0; k < std::size(runs); ++k) {
        const Run& r = runs[k];
        auto instance = make();
        ASSERT_NE(instance, nullptr);
        short_tails(*instance);
        Running run(*instance, RATE);
        ASSERT_TRUE(run.ok());
        latency = latency_of(*instance);
        EventList script;
        script.note_on(0, 60, 0.8);
        script.note_off(4800, 60);
        script.note_on(r.wake, 67, 0.8);
        takes[k] = play(*instance, script, r.wake + HEARD, {.block = BLOCK, .honour_sleep = r.honour_sleep});
    }
    const Take& called = takes[0];
    const Take& slept = takes[1];
    const Take& sooner = takes[2];

    std::size_t asleep = 0;
    while (asleep < WAKE_BLOCK && called.statuses[asleep] != CLAP_PROCESS_SLEEP) ++asleep;
    ASSERT_LT(asleep, SOONER / BLOCK) << "the tails never died";
    ASSERT_FALSE(called.ends.empty());
    const std::uint32_t ended = called.ends[0].time;
    EXPECT_GT(called.peak(ended + latency + BLOCK, asleep * BLOCK), 0.0f) << "slept while the effects rang";
    for (std::size_t b = asleep + 1; b < WAKE_BLOCK; ++b) {
        ASSERT_EQ(called.statuses[b], CLAP_PROCESS_SLEEP) << "block " << b;
        ASSERT_EQ(called.masks[b], 0b11u) << "block " << b;
        ASSERT_FALSE(slept.statuses[b].has_value()) << "the sleeping instance was called for block " << b;
    }
    EXPECT_EQ(called.peak(asleep * BLOCK + BLOCK, WAKE_BLOCK * BLOCK), 0.0f);

    EXPECT_EQ(called.statuses[WAKE_BLOCK], CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(called.masks[WAKE_BLOCK], 0u);
    EXPECT_EQ(first_sound(called, WAKE_BLOCK * BLOCK), WAKE + latency)
        << "the note sounds from its sample on";
    EXPECT_TRUE(slept.left == called.left && slept.right == called.right)
        << "sleeping lost or changed samples";
    EXPECT_TRUE(std::equal(sooner.left.begin() + SOONER, sooner.left.end(), called.left.begin() + WAKE))
        << "the note heard how long the rest was";
}

// While the delay and reverb ring the host keeps processing, and never past the last sample that sounds;
// the hiss of the chorus never ends.
TEST_F(Rest, TheTailCoversWhatStillSoundsAndEndsOnlyWithoutHiss) {
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    Running run(*instance, RATE);
    ASSERT_TRUE(run.ok());
    const std::uint32_t latency = latency_of(*instance);
    EXPECT_EQ(tail_of(*instance), latency) << "dry, the lookahead is all that trails";

    EventList script;
    script.param(0, param_id(p::DELAY_ON), 1);
    script.param(0, param_id(p::DELAY_TIME), 0.1);
    script.param(0, param_id(p::REVERB_ON), 1);
    script.param(0, param_id(p::REVERB_DECAY), 0.0);
    script.note_with_id(0, CLAP_EVENT_NOTE_ON, 1, 60, 0.8);
    script.note_with_id(4800, CLAP_EVENT_NOTE_OFF, 1, 60);
    const Take take = play(*instance, script, static_cast<std::uint32_t>(8 * RATE));
    const std::uint32_t tail = tail_of(*instance);
    EXPECT_GT(tail, 2 * static_cast<std::uint32_t>(0.1 * RATE)) << "the echoes ring past two repeats";
    EXPECT_EQ(host.tail_changes.load(), 1) << "told once, when the effects came on";
    ASSERT_EQ(take.ends.size(), 1u);
    EXPECT_LE(end_of_sound(take), take.ends[0].time + tail);
    EXPECT_EQ(take.statuses.back(), CLAP_PROCESS_SLEEP);

    EventList hiss;
    hiss.param(0, param_id(p::CHORUS_ON), 1);
    hiss.param(0, param_id(p::CHORUS_HISS), 0.5);
    const Take hissing = play(*instance, hiss, static_cast<std::uint32_t>(RATE));
    EXPECT_GE(tail_of(*instance), 0x7FFFFFFFu);
    EXPECT_EQ(host.tail_changes.load(), 2);
    for (const auto& status : hissing.statuses) EXPECT_EQ(status, CLAP_PROCESS_CONTINUE);
    EXPECT_GT(hissing.peak(hissing.left.size() / 2), 0.0f);

    EventList dry;
    for (const auto index : {p::CHORUS_ON, p::DELAY_ON, p::REVERB_ON}) dry.param(0, param_id(index), 0);
    const Take fading = play(*instance, dry, static_cast<std::uint32_t>(RATE / 2));
    EXPECT_EQ(tail_of(*instance), latency) << "the chorus has faded out";
    EXPECT_EQ(fading.statuses.back(), CLAP_PROCESS_SLEEP);
    EXPECT_EQ(host.tail_changes.load(), 3);
}

// The latency is known from activation, is the engine's lookahead at the rate, and is the very delay of
// the output, with the limiter on or off.
TEST_F(Rest, TheOutputIsLateByExactlyTheReportedLatencyWithTheLimiterOnOrOff) {
    // On the engine's control grid, where a voice starts on the note's own sample.
    constexpr std::uint32_t NOTE = 4 * 32;
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        std::vector<float> outputs[2];
        for (const int limit : {0, 1}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, Limit " << limit);
            Host host;
            auto instance = make(host);
            ASSERT_NE(instance, nullptr);
            set_params(*instance, {{p::LIMIT, limit}});
            Running run(*instance, rate);
            ASSERT_TRUE(run.ok());
            const std::uint32_t latency = latency_of(*instance);
            EXPECT_EQ(latency, static_cast<std::uint32_t>(std::lround(0.002 * rate)));
            EXPECT_EQ(host.latency_changes, 1) << "told while activating";
            EventList script;
            script.note_on(NOTE, 60, 0.5);
            const Take take = play(*instance, script, 4800);
            EXPECT_EQ(first_sound(take), NOTE + latency);
            outputs[limit] = take.left;
        }
        EXPECT_TRUE(outputs[0] == outputs[1]) << rate << " Hz: the limiter moved or changed a quiet note";
    }
}

// "Limit" switched back and forth under a held note: the output is what it is with the limiter left alone,
// so nothing combs or clicks, and the host is never asked to restart for new delay compensation.
TEST_F(Rest, SwitchingTheLimiterWhilePlayingNeitherCombsNorClicksNorAsksForARestart) {
    std::vector<float> outputs[2];
    for (const bool switching : {false, true}) {
        Host host;
        auto instance = make(host);
        ASSERT_NE(instance, nullptr);
        Running run(*instance, RATE);
        ASSERT_TRUE(run.ok());
        const std::uint32_t latency = latency_of(*instance);
        EventList script;
        script.note_on(0, 48, 0.5);
        script.note_on(0, 55, 0.5);
        if (switching) {
            const std::pair<std::uint32_t, double> flips[] = {
                {4801, 1}, {9677, 0}, {14450, 1}, {14461, 0}, {20000, 1}};
            for (const auto& [t, on] : flips) script.param(t, param_id(p::LIMIT), on);
        }
        outputs[switching] = play(*instance, script, 24000).left;
        EXPECT_EQ(latency_of(*instance), latency);
        EXPECT_EQ(host.restart_requests.load(), 0);
    }
    float worst = 0.0f, loudest = 0.0f;
    for (std::size_t k = 0; k < outputs[0].size(); ++k) {
        worst = std::max(worst, std::fabs(outputs[1][k] - outputs[0][k]));
        loudest = std::max(loudest, std::fabs(outputs[0][k]));
    }
    EXPECT_GT(loudest, 0.1f);
    EXPECT_LT(worst, 1e-4f * loudest);
}

} // namespace
} // namespace conformance
