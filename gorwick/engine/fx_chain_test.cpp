/*
 * Tests the effects chain from parameter decoding to finished audio, covering switch fades, trim,
 * metering, tempo sync, latency and reset. A test writes values with set_param, which changes the
 * settings at once and marks the chain dirty, then usually calls update to hand them to the
 * effects, and pushes buffers through run to check the output or the chain's accessors.
 * Consecutive run calls on one chain continue the same audio stream, so tails, fades and meters
 * carry over. No test shares a chain with another, and the noise is seeded, so results repeat.
 */
#include "gorwick/engine/fx_chain.h"
#include "gorwick/params.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace gorwick_engine {
namespace {

namespace p = gorwick::param;
constexpr double RATE = 48000.0;

FxChain make_chain(double rate = RATE) {
    auto chain = FxChain::build(rate);
    EXPECT_TRUE(chain) << chain.error();
    return std::move(chain).value();
}

struct Buses {
    std::vector<double> left, right, mono;
};

// The seed steps modulo 2^32, so equal seeds give equal buses. Dividing by 2^31 and subtracting 1
// maps it to -1 up to but not including 1: 0 gives -1 and 2147483648 gives 0.
Buses noise_buses(std::size_t n, double amplitude, std::uint32_t seed) {
    Buses b{std::vector<double>(n), std::vector<double>(n), std::vector<double>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        b.left[i] = amplitude * (seed / 2147483648.0 - 1.0);
        seed = seed * 1664525u + 1013904223u;
        b.right[i] = amplitude * (seed / 2147483648.0 - 1.0);
        // The 0.01 offset makes mono differ from the stereo average, so a test can tell mono
        // carried through from mono computed again from left and right.
        b.mono[i] = 0.5 * (b.left[i] + b.right[i]) + 0.01;
    }
    return b;
}

// Runs the buses through the chain chunk by chunk, collecting the outputs.
Buses run(FxChain& chain, const Buses& in, double gain, std::size_t chunk = FxChain::MAX_CHUNK) {
    Buses out;
    // The last chunk may be shorter: 1000 samples in chunks of 64 end with one of 40.
    for (std::size_t i = 0; i < in.left.size(); i += chunk) {
        const std::size_t n = std::min(chunk, in.left.size() - i);
        const auto c = chain.process(std::span(in.left).subspan(i, n), std::span(in.right).subspan(i, n),
                                     std::span(in.mono).subspan(i, n), gain);
        out.left.insert(out.left.end(), c.left.begin(), c.left.end());
        out.right.insert(out.right.end(), c.right.begin(), c.right.end());
        out.mono.insert(out.mono.end(), c.mono.begin(), c.mono.end());
    }
    return out;
}

TEST(FxChain, DefaultsAgreeWithTheParameterTable) {
    FxChain chain = make_chain();
    // Writing each table default into a fresh chain must leave it equal to FxSettings{}, which
    // keeps the two sets of defaults from drifting apart.
    for (std::uint32_t i = FxChain::FIRST_PARAM; i <= FxChain::LAST_PARAM; ++i)
        EXPECT_TRUE(chain.set_param(i, gorwick::PARAMS[i].default_value())) << i;
    EXPECT_EQ(chain.settings(), FxSettings{});
    EXPECT_NEAR(gorwick::reverb_decay_seconds(chain.settings().reverb_decay), 2.5f, 1e-4f);
    EXPECT_NEAR(gorwick::reverb_low_cut_hz(chain.settings().reverb_low_cut), 150.0f, 1e-2f);
    EXPECT_FALSE(chain.set_param(FxChain::FIRST_PARAM - 1, 1.0f));
    EXPECT_FALSE(chain.set_param(FxChain::LAST_PARAM + 1, 1.0f));
}

TEST(FxChain, SettingsDecodeSwitchesChoicesAndTrim) {
    struct Case {
        std::uint32_t index;
        float value;
        FxSettings expected;
    };
    // The expected settings start from the defaults and change at most one field, so the
    // comparison also catches a set_param that touches a second field.
    auto with = [](auto edit) {
        FxSettings s;
        edit(s);
        return s;
    };
    // Switches turn on at 0.5. Divisions round to the nearest choice and clamp to 0..17, so 6.5
    // gives 7; trim clamps to -24..12 dB.
    const std::vector<Case> cases = {
        {p::CHORUS_ON, 0.49f, with([](FxSettings&) {})},
        {p::CHORUS_ON, 0.5f, with([](FxSettings& s) { s.chorus_on = true; })},
        {p::CHORUS_MODE, 0.49f, with([](FxSettings&) {})},
        {p::CHORUS_MODE, 0.5f, with([](FxSettings& s) { s.chorus_mode_two = true; })},
        {p::DELAY_DIVISION, 6.5f, with([](FxSettings& s) { s.delay_division = 7; })},
        {p::DELAY_DIVISION, 40.0f, with([](FxSettings& s) { s.delay_division = 17; })},
        {p::DELAY_DIVISION, -2.0f, with([](FxSettings& s) { s.delay_division = 0; })},
        {p::DELAY_PING_PONG, 0.2f, with([](FxSettings& s) { s.delay_ping_pong = false; })},
        {p::TRIM, 30.0f, with([](FxSettings& s) { s.trim_db = 12.0f; })},
        {p::TRIM, -30.0f, with([](FxSettings& s) { s.trim_db = -24.0f; })},
        {p::LIMIT, 1.0f, with([](FxSettings& s) { s.limit = true; })},
    };
    for (const Case& c : cases) {
        FxChain chain = make_chain();
        EXPECT_TRUE(chain.set_param(c.index, c.value));
        EXPECT_TRUE(chain.dirty());
        EXPECT_EQ(chain.settings(), c.expected) << "index " << c.index << " value " << c.value;
    }
}

TEST(FxChain, NaNSettingsAreIgnored) {
    FxChain chain = make_chain();
    // Delay and reverb are on so that a NaN slipping into their parameters would show in the audio
    // checked below.
    chain.set_param(p::DELAY_ON, 1.0f);
    chain.set_param(p::REVERB_ON, 1.0f);
    const FxSettings before = chain.settings();
    // The call still returns true for a NaN at a known index; only the value is dropped.
    for (std::uint32_t i = FxChain::FIRST_PARAM; i <= FxChain::LAST_PARAM; ++i)
        EXPECT_TRUE(chain.set_param(i, std::numeric_limits<float>::quiet_NaN())) << i;
    EXPECT_EQ(chain.settings(), before);
    chain.update();
    const Buses out = run(chain, noise_buses(4800, 0.5, 2), 1.0);
    for (std::size_t i = 0; i < out.left.size(); ++i) ASSERT_TRUE(std::isfinite(out.left[i])) << i;
}

TEST(FxChain, WithEverythingOffTheBusesPassScaledByGainAndLateByTheLatency) {
    FxChain chain = make_chain();
    const std::size_t late = chain.latency();
    EXPECT_EQ(late, 96u);
    const Buses in = noise_buses(1000, 0.9, 7);
    // Chunks of 50 do not divide the latency of 96, so delayed samples must carry across calls:
    // input sample 0 leaves as output sample 96, in the second call.
    const Buses out = run(chain, in, 0.7, 50);
    ASSERT_EQ(out.left.size(), in.left.size());
    for (std::size_t i = 0; i < in.left.size(); ++i) {
        // Exact equality needs the product formed in double and narrowed to float once. The first
        // 96 outputs are the silence a new chain holds.
        const auto scaled = [&](const std::vector<double>& x) {
            return i < late ? 0.0f : static_cast<float>(x[i - late] * 0.7);
        };
        ASSERT_EQ(out.left[i], scaled(in.left)) << i;
        ASSERT_EQ(out.right[i], scaled(in.right)) << i;
        ASSERT_EQ(out.mono[i], scaled(in.mono)) << i;
    }
}

TEST(FxChain, AfterEverythingIsSwitchedOffAndFadedItIsAPlainGainAgain) {
    FxChain chain = make_chain();
    for (const std::uint32_t sw : {p::CHORUS_ON, p::DELAY_ON, p::REVERB_ON, p::LIMIT})
        chain.set_param(sw, 1.0f);
    chain.update();
    run(chain, noise_buses(9600, 0.5, 1), 1.0);
    for (const std::uint32_t sw : {p::CHORUS_ON, p::DELAY_ON, p::REVERB_ON, p::LIMIT})
        chain.set_param(sw, 0.0f);
    chain.update();
    const Buses fade = run(chain, noise_buses(1440, 0.5, 2), 1.0); // 30 ms
    // 30 ms after the switch the delay still has some mix left, so switching off fades and does
    // not cut. Another 500 ms must then be enough for the effects to stop running.
    EXPECT_GT(chain.delay().mix(), 0.0f);
    run(chain, noise_buses(24000, 0.5, 3), 1.0);
    EXPECT_FALSE(chain.chorus().running());
    EXPECT_FALSE(chain.delay().running());
    EXPECT_FALSE(chain.reverb().running());
    EXPECT_EQ(chain.limiter().wet, 0.0f);

    const Buses in = noise_buses(640, 0.5, 4);
    const Buses out = run(chain, in, 0.5);
    // The first latency() outputs still hold noise from the previous run, so the comparison starts
    // after them.
    for (std::size_t i = chain.latency(); i < in.left.size(); ++i) {
        ASSERT_EQ(out.left[i], static_cast<float>(in.left[i - chain.latency()] * 0.5)) << i;
        ASSERT_EQ(out.mono[i], static_cast<float>(in.mono[i - chain.latency()] * 0.5)) << i;
    }
}

TEST(FxChain, MonoIsTheStereoAverageOnceAnythingProcesses) {
    // One effect at a time is enough to leave the plain path. Mono passed through at gain 1.3
    // would miss the average by 0.013, because of the offset in the noise.
    for (const std::uint32_t sw : {p::CHORUS_ON, p::DELAY_ON, p::REVERB_ON, p::LIMIT}) {
        FxChain chain = make_chain();
        chain.set_param(sw, 1.0f);
        chain.update();
        const Buses out = run(chain, noise_buses(640, 0.5, 3), 1.3);
        for (std::size_t i = 0; i < out.mono.size(); ++i)
            ASSERT_FLOAT_EQ(out.mono[i], 0.5f * (out.left[i] + out.right[i]))
                << "switch " << sw << " sample " << i;
    }
}

TEST(FxChain, TrimRampsLinearlyOverTwentyMilliseconds) {
    FxChain chain = make_chain();
    EXPECT_EQ(chain.next_trim(), 1.0);
    chain.set_param(p::TRIM, -6.0f);
    chain.update();
    // The ramp is linear in gain, not in decibels: -6 dB is about 0.5012, so each of the 960
    // samples moves the gain by about -0.00052.
    const double target = std::pow(10.0, -6.0 / 20.0);
    const double step = (target - 1.0) / 960.0;
    double previous = 1.0;
    for (int i = 1; i <= 960; ++i) {
        const double g = chain.next_trim();
        ASSERT_NEAR(g - previous, step, 1e-12) << i;
        previous = g;
    }
    // The ramp must land on the target exactly and then hold it; rounding left over from 960
    // additions would fail here.
    EXPECT_EQ(previous, target);
    EXPECT_EQ(chain.next_trim(), target);

    // reset jumps straight to the setting.
    chain.set_param(p::TRIM, 6.0f);
    // No update comes first, so reset itself has to pick up the pending trim.
    chain.reset();
    EXPECT_EQ(chain.next_trim(), std::pow(10.0, 6.0 / 20.0));
}

TEST(FxChain, ChorusDepthGlidesWhileRunningAndJumpsWhileSilent) {
    FxChain chain = make_chain();
    chain.set_param(p::CHORUS_DEPTH, 0.2f);
    chain.update();
    EXPECT_EQ(chain.applied_chorus_depth(), 0.2f);

    chain.set_param(p::CHORUS_ON, 1.0f);
    chain.update();
    const Buses in = noise_buses(64 * 400, 0.3, 5);
    run(chain, in, 1.0);
    chain.set_param(p::CHORUS_DEPTH, 1.0f);
    chain.update();
    // While the chorus runs, update sets only the goal; processing audio moves the applied depth
    // towards it.
    EXPECT_EQ(chain.applied_chorus_depth(), 0.2f);
    // 50 ms of 64-sample calls is 37.5 calls: one time constant.
    Buses part{std::vector<double>(in.left.begin(), in.left.begin() + 64 * 37),
               std::vector<double>(in.right.begin(), in.right.begin() + 64 * 37),
               std::vector<double>(in.mono.begin(), in.mono.begin() + 64 * 37)};
    run(chain, part, 1.0);
    // 0.8 is the whole distance from 0.2 to 1.0, so this is the share still to go: exp(-37 / 37.5)
    // is about 0.373, an applied depth near 0.70.
    const float remaining = (1.0f - chain.applied_chorus_depth()) / 0.8f;
    EXPECT_NEAR(remaining, std::exp(-37.0f / 37.5f), 0.01f);
    // These 51200 samples are about 21 time constants, after which the glide has to sit exactly on
    // 1.0.
    run(chain, in, 1.0);
    run(chain, in, 1.0);
    EXPECT_EQ(chain.applied_chorus_depth(), 1.0f);
}

TEST(FxChain, ChorusDepthGlideTakesTheSameTimeForAnyChunkLength) {
    const Buses in = noise_buses(64 * 37, 0.3, 5);
    std::vector<float> depths;
    // With 2368 samples, chunks of 7 end with one of 2. The glide has to count samples and not
    // calls, or chunks of 1 would glide 64 times too fast.
    for (const std::size_t chunk : {std::size_t{64}, std::size_t{1}, std::size_t{7}}) {
        FxChain chain = make_chain();
        chain.set_param(p::CHORUS_DEPTH, 0.2f);
        chain.set_param(p::CHORUS_ON, 1.0f);
        chain.update();
        run(chain, in, 1.0);
        chain.set_param(p::CHORUS_DEPTH, 1.0f);
        chain.update();
        run(chain, in, 1.0, chunk);
        depths.push_back(chain.applied_chorus_depth());
    }
    EXPECT_NEAR((1.0f - depths[0]) / 0.8f, std::exp(-37.0f / 37.5f), 0.01f);
    EXPECT_EQ(depths[1], depths[0]);
    EXPECT_EQ(depths[2], depths[0]);
}

TEST(FxChain, PeakHoldsUntilTakenAndLevelDecaysOverThreeSeconds) {
    FxChain chain = make_chain();
    Buses loud{std::vector<double>(64, 0.0), std::vector<double>(64, 0.0), std::vector<double>(64, 0.0)};
    loud.left[10] = -0.8;
    loud.right[20] = 0.3;
    run(chain, loud, 2.0);
    Buses quiet{std::vector<double>(64, 0.1), std::vector<double>(64, -0.2), std::vector<double>(64, 0.0)};
    run(chain, quiet, 2.0);
    // The quieter second run must not replace the held peaks, and the gain of 2 must not show in
    // them: 0.8, not 1.6. Taking the peak clears it, so the second take reads 0.
    const FxChain::Peak peak = chain.take_peak();
    EXPECT_FLOAT_EQ(peak.left, 0.8f);
    EXPECT_FLOAT_EQ(peak.right, 0.3f);
    const FxChain::Peak again = chain.take_peak();
    EXPECT_EQ(again.left, 0.0f);
    EXPECT_EQ(again.right, 0.0f);

    // The level is taken before the output gain and falls by 1/e in three seconds.
    chain.reset();
    run(chain, loud, 2.0);
    const float start = chain.level();
    // The spike at index 10 is followed by 53 more samples of decay in this block of 64. It is
    // metered ahead of the latency, since it would reach the output only 96 samples later.
    EXPECT_NEAR(start, 0.8f * std::exp(-53.0f / (3.0f * 48000.0f)), 1e-5f);
    const Buses silence{std::vector<double>(144000, 0.0), std::vector<double>(144000, 0.0),
                        std::vector<double>(144000, 0.0)};
    run(chain, silence, 2.0);
    // The per-sample factor is a single-precision number just below 1, good to a few tenths of a percent.
    EXPECT_NEAR(chain.level() / start, std::exp(-1.0f), 3e-3f);
    chain.reset();
    EXPECT_EQ(chain.level(), 0.0f);
}

TEST(FxChain, TempoRefreshesOnlyASyncedDelay) {
    FxChain chain = make_chain();
    chain.set_param(p::DELAY_DIVISION, 6.0f); // "1/4"
    chain.update();
    // With sync off the tempo is stored without marking the chain dirty, and switching sync on
    // later uses that stored value.
    chain.set_tempo(60.0f);
    EXPECT_FALSE(chain.dirty());

    chain.set_param(p::DELAY_SYNC, 1.0f);
    chain.update();
    EXPECT_NEAR(chain.delay().target_delay_samples(), 48000.0f, 1e-2f); // the stored 60 BPM
    // A quarter note lasts 60 / BPM seconds, so 120 BPM gives 0.5 s, or 24000 samples.
    chain.set_tempo(120.0f);
    EXPECT_TRUE(chain.dirty());
    chain.update();
    EXPECT_FALSE(chain.dirty());
    EXPECT_NEAR(chain.delay().target_delay_samples(), 24000.0f, 1e-2f);
}

TEST(FxChain, ReverbGetsTheMappedDecayAndLowCut) {
    FxChain chain = make_chain();
    tandry_dsp::FdnReverb direct(48000.0f);
    // The direct reverb is given its decay in seconds, so matching feedback gains show that the
    // chain mapped its own setting to 2.5 s. No update is called, so build has to apply the
    // defaults itself.
    direct.set_params({.size = 0.5f, .decay = 2.5f, .damp = 0.4f, .mix = 0.3f, .low_cut = 150.0f});
    EXPECT_NEAR(chain.reverb().feedback_gain(), direct.feedback_gain(), 1e-5f);
    EXPECT_NEAR(chain.reverb().feedback_gain(), 0.855f, 1e-3f);
}

TEST(FxChain, ResetSilencesTheTailsButKeepsTheSettings) {
    // At 8 kHz six seconds of noise wrap the four-second delay line, so stale memory is everywhere.
    for (const auto& [rate, frames] : {std::pair{48000.0, 9600u}, std::pair{8000.0, 48000u}}) {
        FxChain chain = make_chain(rate);
        chain.set_param(p::DELAY_ON, 1.0f);
        chain.set_param(p::DELAY_TIME, 2.0f);
        chain.set_param(p::REVERB_ON, 1.0f);
        chain.set_param(p::LIMIT, 1.0f);
        chain.update();
        run(chain, noise_buses(frames, 0.5, 9), 1.0);
        chain.reset();
        EXPECT_TRUE(chain.settings().delay_on);
        const Buses silence{std::vector<double>(frames, 0.0), std::vector<double>(frames, 0.0),
                            std::vector<double>(frames, 0.0)};
        const Buses out = run(chain, silence, 1.0);
        for (std::size_t i = 0; i < out.left.size(); ++i) {
            // The comparison is with exact zero, so even one stale sample from the delay or reverb
            // fails.
            ASSERT_EQ(out.left[i], 0.0f) << rate << " " << i;
            ASSERT_EQ(out.right[i], 0.0f) << rate << " " << i;
        }
    }
}

TEST(FxChain, LimitHoldsTheCeilingFromTheFirstFrameAfterReset) {
    FxChain chain = make_chain();
    chain.set_param(p::LIMIT, 1.0f);
    chain.update();
    // reset has to bring the limiter in fully. If 10 percent of the dry 3.0 were still mixed with
    // 90 percent of a limited 1.0, the output would be 1.2.
    chain.reset();
    const Buses hot{std::vector<double>(4800, 3.0), std::vector<double>(4800, -3.0),
                    std::vector<double>(4800, 0.0)};
    const Buses out = run(chain, hot, 1.0);
    for (std::size_t i = 0; i < out.left.size(); ++i) {
        ASSERT_LE(std::fabs(out.left[i]), 1.0f) << i;
        ASSERT_LE(std::fabs(out.right[i]), 1.0f) << i;
    }
}

TEST(FxChain, BuildFailsForARateTooLowForTheReverb) {
    const auto chain = FxChain::build(1.0);
    // The assert ends the test if the build succeeded, because then there is no error to read.
    ASSERT_FALSE(chain);
    EXPECT_FALSE(chain.error().empty());
}

} // namespace
} // namespace gorwick_engine
