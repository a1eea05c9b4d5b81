/*
 * Drives path banks through control and render and checks what comes out: pitch, alias power,
 * filter gains, phases and silence. A small player sends a control tick to the four lanes before
 * each stretch of up to 32 host samples, and helpers pull one lane out of the frames to measure
 * its frequency or its spectrum. Tests that need other control values call the bank directly but
 * keep the same order, control first and then render, because ramps set by a control advance only
 * while rendering. The closing tests exercise the noise bank and the oscillator helpers on their
 * own.
 */
#include "gorwick/engine/bank.h"

#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <gtest/gtest.h>
#include <numbers>
#include <vector>

namespace gorwick_engine {
namespace {

constexpr double HOST_RATE = 48000.0;
// Key 60 lies 24 semitones above key 36, hence 24 / 12 = 2.
constexpr double KEY60_PITCH = 2.0; // octaves above key 36

// Drives a bank the way the engine does: every lane gets the same control values each 32 host samples.
struct Player {
    PathBank bank{HOST_RATE};
    VoicePanel panel;
    std::array<double, 4> pitch{KEY60_PITCH, KEY60_PITCH, KEY60_PITCH, KEY60_PITCH};
    double amp = 1.0;

    // VCO 2 offset, cutoff vibrato and envelope level stay at zero here; tests that need them call
    // the bank's control themselves.
    void control() {
        for (std::size_t lane = 0; lane < 4; ++lane)
            bank.control(lane, panel, pitch[lane], 0.0, 0.0, 0.0, amp);
    }
    // Host samples of every lane, starting with a control tick.
    std::vector<std::array<float, 4>> play(std::size_t samples) {
        ScopedFlushDenormals ftz;
        std::vector<std::array<float, 4>> out(samples);
        // The last stretch may be short: 1000 samples make 31 full ticks and one of 8 samples. A
        // later call then starts with a new control tick before the earlier ramp has run its full
        // length.
        for (std::size_t i = 0; i < samples; i += 32) {
            control();
            bank.render(std::span(out).subspan(i, std::min<std::size_t>(32, samples - i)));
        }
        return out;
    }
};

std::vector<float> lane_of(const std::vector<std::array<float, 4>>& frames, std::size_t lane) {
    std::vector<float> v;
    for (const auto& f : frames) v.push_back(f[lane]);
    return v;
}

// Fundamental from the spacing of upward zero crossings (linearly interpolated).
double measured_hz(const std::vector<float>& x, std::size_t skip) {
    // A negative value marks that no crossing has been seen yet; real crossing times are not
    // negative.
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = skip + 1; i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            // With x[i-1] = -0.2 and x[i] = 0.6 the fraction is -0.2 / -0.8 = 0.25 of a sample.
            // The divisor cannot be zero, because the first value is below zero and the second is
            // not.
            const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0) first = t;
            last = t;
            ++crossings;
        }
    }
    // N crossings enclose N - 1 periods: 101 crossings spread over 24000 samples give 100 × 48000
    // / 24000 = 200 Hz. Fewer than two crossings give 0, which fails a pitch comparison.
    return crossings > 1 ? (crossings - 1) * HOST_RATE / (last - first) : 0.0;
}

// Power outside the harmonics of `f0`, relative to the total, in dB (Blackman-Harris window, radix-2 FFT).
double alias_db(const std::vector<float>& x, double f0) {
    // The length must be a power of two for the radix-2 transform, and x must hold at least this
    // many samples, or the start index below would wrap around.
    const std::size_t n = 16384;
    std::vector<std::complex<double>> a(n);
    const double pi = std::numbers::pi;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = 2.0 * pi * static_cast<double>(i) / (n - 1);
        const double w =
            0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        // Reading the last n samples leaves out the start of the sound: of 20000 samples the first
        // 3616 are ignored.
        a[i] = x[x.size() - n + i] * w;
    }
    // Puts the input into bit-reversed order, as the in-place butterflies need. j counts upwards
    // with its bits mirrored, so i = 1 pairs with j = 8192; the test i < j swaps each pair once
    // instead of swapping it back.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Merges transforms of half the length into longer ones, doubling until the whole block is a
    // single transform.
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2.0 * pi / static_cast<double>(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1.0;
            for (std::size_t k = 0; k < len / 2; ++k, w *= step) {
                const auto u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
    double total = 0.0, alias = 0.0;
    const double bin_hz = HOST_RATE / n;
    // Skips the lowest two bins, where a constant offset would gather, and the mirrored upper half
    // of the spectrum.
    for (std::size_t k = 2; k < n / 2; ++k) {
        const double hz = k * bin_hz, p = std::norm(a[k]);
        const double harmonic = std::round(hz / f0) * f0;
        total += p;
        // A bin is 48000 / 16384 = 2.93 Hz wide, so power within about 17.6 Hz of a harmonic
        // counts as wanted. The margin has to cover the window's main lobe, which spreads a pure
        // tone over several bins.
        if (std::fabs(hz - harmonic) > 6.0 * bin_hz && hz > 30.0) alias += p;
    }
    // A result of -60 dB means that one millionth of the power lies off the harmonics.
    return 10.0 * std::log10(alias / total);
}

TEST(PathBank, FootageSetsVco1Pitch) {
    struct Case {
        std::uint8_t scale;
        double hz;
    };
    // Each scale step doubles the frequency. Scale 2 leaves the pitch as given, 65.406 × 4 =
    // 261.626 Hz, and scale 0 plays two octaves below that.
    for (const Case c :
         {Case{0, 65.406}, Case{1, 130.813}, Case{2, 261.626}, Case{3, 523.251}, Case{4, 1046.502}}) {
        Player p;
        p.panel.wave = static_cast<std::uint8_t>(Wave::Triangle);
        p.panel.scale = c.scale;
        // Lanes 1..3 play one, two and three semitones higher: each voice keeps its own pitch.
        for (std::size_t lane = 0; lane < 4; ++lane) p.pitch[lane] = KEY60_PITCH + lane / 12.0;
        // One second of sound spans many periods even at 65 Hz, which is what makes a tolerance of
        // hundredths of a hertz possible.
        const auto out = p.play(48000);
        for (std::size_t lane = 0; lane < 4; ++lane)
            EXPECT_NEAR(measured_hz(lane_of(out, lane), 2000), c.hz * std::exp2(lane / 12.0),
                        0.01 * (1 + lane))
                << "scale " << int(c.scale) << " lane " << lane;
    }
}

// A high note: the naive waves would fold many harmonics back below the host Nyquist frequency.
TEST(PathBank, EveryWaveStaysBandLimited) {
    // Key 99 is 63 semitones above key 36, or 5.25 octaves.
    const double pitch = (99 - 36) / 12.0;
    const double f0 = 65.40639132514966 * std::exp2(pitch); // 2489 Hz at "8'"
    // Chorus II sweeps the pulse width at 5 Hz, which spreads sidebands beyond this measure's reach.
    for (std::uint8_t wave = 0; wave < 4; ++wave) {
        Player p;
        p.panel.wave = wave;
        p.pitch.fill(pitch);
        // Must stay above the 16384 samples that alias_db reads.
        const auto out = p.play(20000);
        EXPECT_LT(alias_db(lane_of(out, 0), f0), -60.0) << "wave " << int(wave);
    }
}

TEST(PathBank, IncrementsSaturateAndSurviveBadPitches) {
    const double rate = 2.0 * HOST_RATE;
    struct Case {
        double pitch;
        std::uint8_t scale;
        std::uint32_t vco1;
        std::uint32_t vco2;
    };
    // An increment is a fraction of a cycle scaled to 32 bits: 0.45 × 4294967296 = 1932735283.
    const std::uint32_t top = 1932735283u; // 0.45 of the internal rate
    // The expected increment for a frequency, rounded to the nearest unit; 261.63 Hz at 96 kHz is
    // about 11.7 million.
    const auto inc = [&](double hz) {
        return static_cast<std::uint32_t>(std::floor(hz / rate * 4294967296.0 + 0.5));
    };
    // VCO 1 is limited at the highest footage and then divided down, so a huge pitch gives top / 4
    // = 483183821 at scale 2 and top / 16 = 120795955 at scale 0, while VCO 2 reaches the limit
    // itself in both. NaN plays as pitch 0, which at scale 4 is 65.41 × 4 = 261.63 Hz, and a
    // hugely negative pitch stops both oscillators.
    for (const Case c :
         {Case{1000.0, 4, top, top}, Case{1e300, 2, 483183821u, top}, Case{5000.0, 0, 120795955u, top},
          Case{NAN, 4, inc(261.6255653005986), inc(261.6255653005986)}, Case{-1e9, 4, 0u, 0u}}) {
        // A fresh bank takes its first targets without a ramp, so the increments can be compared
        // exactly after one tick.
        Player p;
        p.panel.scale = c.scale;
        p.pitch.fill(c.pitch);
        p.play(32);
        EXPECT_EQ(p.bank.vco1_increment(0), c.vco1) << c.pitch;
        EXPECT_EQ(p.bank.vco2_increment(0), c.vco2) << c.pitch;
        const auto out = p.play(256);
        for (const auto& f : out) ASSERT_TRUE(std::isfinite(f[0])) << c.pitch;
    }
}

// The bank first plays with sound values, so the NaNs arrive while its filters hold live state.
// Every source is then run for 20 ticks, since a NaN that got into a filter's feedback would stay
// there.
TEST(PathBank, NanControlValuesNeverReachTheAudio) {
    Player p;
    p.panel.balance = 0.5;
    p.play(256);
    for (double* field :
         {&p.panel.balance, &p.panel.fine, &p.panel.vco2, &p.panel.high_pass, &p.panel.low_pass,
          &p.panel.reso, &p.panel.env, &p.panel.high_pass_offset, &p.panel.low_pass_offset})
        *field = NAN;
    for (std::uint8_t select = 0; select < 6; ++select) {
        p.panel.select = select;
        std::array<std::array<float, 4>, 32> block;
        for (int tick = 0; tick < 20; ++tick) {
            for (std::size_t lane = 0; lane < 4; ++lane)
                p.bank.control(lane, p.panel, NAN, NAN, NAN, NAN, NAN);
            p.bank.render(block);
            for (const auto& f : block)
                for (float v : f) ASSERT_TRUE(std::isfinite(v)) << int(select);
        }
    }
    // Once the values are sane again the lane plays.
    Player fresh;
    // Only the panel is replaced. The bank keeps the state it carried through the bad ticks, and
    // that state is what the rest of the test examines.
    p.panel = fresh.panel;
    float peak = 0.0f;
    // std::max keeps its first argument when the second is NaN, so a lane stuck on NaN would leave
    // the peak at zero and fail the check below.
    for (const auto& f : p.play(4096)) peak = std::max(peak, std::fabs(f[0]));
    EXPECT_GT(peak, 0.3f);
}

TEST(PathBank, RateMustBePositive) {
    PathBank bank(44100.0);
    EXPECT_EQ(bank.internal_rate(), 88200.0);
    for (auto [rate, text] : {std::pair{0.0, "0"}, std::pair{-48000.0, "-48000"}, std::pair{-0.5, "-0.5"}}) {
        const auto error = bank.set_sample_rate(rate);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(*error, std::string("sample rate must be positive, was ") + text);
    }
    // NaN is neither positive nor negative, so a plain test for rate <= 0 would let it through; it
    // has to be refused as well.
    EXPECT_FALSE(bank.set_sample_rate(NAN) == std::nullopt);
    // The refused rates must leave the earlier one in force: 2 × 44100 = 88200.
    EXPECT_EQ(bank.internal_rate(), 88200.0);
    EXPECT_EQ(bank.set_sample_rate(96000.0), std::nullopt);
    EXPECT_EQ(bank.internal_rate(), 192000.0);
}

TEST(PathBank, FirstControlAfterResetSetsIncrementThenRamps) {
    Player p;
    p.play(32);
    const std::uint32_t at_c = p.bank.vco1_increment(1);
    p.pitch.fill(KEY60_PITCH + 1.0);
    p.control();
    // A control tick only prepares the ramp; the increment moves once samples are rendered.
    EXPECT_EQ(p.bank.vco1_increment(1), at_c);
    std::array<float, 4> frame[32];
    p.bank.render(frame);
    // One octave up doubles the increment. The ramp adds integer steps over 64 internal samples,
    // and the margin allows one unit of rounding for each.
    EXPECT_NEAR(static_cast<double>(p.bank.vco1_increment(1)), 2.0 * at_c, 64.0);

    ASSERT_TRUE(p.bank.reset(1));
    EXPECT_EQ(p.bank.vco1_increment(1), 0u);
    EXPECT_EQ(p.bank.vco1_phase(1), 0u);
    p.control();
    // After a reset there is no old pitch to glide from, so the new increment stands before
    // anything is rendered, and the margin can be much tighter.
    EXPECT_NEAR(static_cast<double>(p.bank.vco1_increment(1)), 2.0 * at_c, 1.0);
    EXPECT_FALSE(p.bank.reset(4));
}

// Two players differ just in VCO 2's settings. When the effect source is switched off or the
// balance is 0, those settings must not alter a single bit of the output, and the filtering of
// both effect streams must be off for lane 0.
TEST(PathBank, SilentEffectSourceSkipsItsStagesAndLeavesNoTrace) {
    struct Case {
        bool effect;
        double balance;
        bool audible;
    };
    for (const Case c : {Case{true, 0.0, false}, Case{false, 0.8, false}, Case{true, 0.5, true}}) {
        // White noise (5) is left out: it is mixed in without VCO 2 or the shaped stream, so the
        // audible case would not show what this test looks for.
        for (std::uint8_t select = 0; select < 5; ++select) {
            Player a, b;
            for (Player* p : {&a, &b}) {
                p->panel.select = select;
                p->panel.effect = c.effect;
                p->panel.balance = c.balance;
            }
            b.panel.vco2 = 0.77;
            b.panel.fine = -0.4;
            const auto out_a = a.play(2048);
            const auto out_b = b.play(2048);
            // The comparison is bit for bit. It holds for pitched noise too, although the two
            // banks have different seeds, because a silent source contributes nothing.
            const bool same = std::memcmp(out_a.data(), out_b.data(), out_a.size() * sizeof out_a[0]) == 0;
            EXPECT_EQ(same, !c.audible) << "select " << int(select) << " balance " << c.balance;
            const bool filtered = a.bank.vco2_filtered()[0] || a.bank.shaped_filtered()[0];
            EXPECT_EQ(filtered, c.audible) << "select " << int(select);
        }
    }
}

// The render loop takes host samples in pairs where it can and one at a time otherwise; how a control
// period is cut up must not change what comes out.
TEST(PathBank, RenderingInPiecesMatchesWholeControlPeriods) {
    for (const FirKernels kernels : {FirKernels::Portable, FirKernels::Fastest}) {
        PathBank whole(HOST_RATE, kernels), pieces(HOST_RATE, kernels);
        VoicePanel panel;
        panel.wave = static_cast<std::uint8_t>(Wave::ChorusI);
        panel.select = static_cast<std::uint8_t>(Select::RingLo);
        panel.balance = 0.5;
        panel.reso = 0.7;
        ScopedFlushDenormals ftz;
        std::array<std::array<float, 4>, 32> a{}, b{};
        for (int tick = 0; tick < 8; ++tick) {
            for (PathBank* bank : {&whole, &pieces})
                for (std::size_t lane = 0; lane < 4; ++lane)
                    bank->control(lane, panel, 1.0 + 0.7 * static_cast<double>(lane), 0.0, 0.0, 0.5, 0.8);
            whole.render(a);
            // The pieces are 1 + 3 + 1 + 27 = 32 samples. They begin at odd and even positions and
            // have odd lengths, so both the paired and the single-sample paths have to hand over
            // their state correctly.
            const f32x4 first = pieces.audio();
            __builtin_memcpy(b[0].data(), &first, sizeof first);
            pieces.render(std::span(b).subspan(1, 3));
            pieces.render(std::span(b).subspan(4, 1));
            pieces.render(std::span(b).subspan(5, 27));
            // A small difference is allowed because the paths may round differently; a lost or
            // repeated sample would be far larger.
            for (std::size_t i = 0; i < a.size(); ++i)
                for (std::size_t lane = 0; lane < 4; ++lane)
                    ASSERT_NEAR(a[i][lane], b[i][lane], 1e-6f)
                        << "tick " << tick << " sample " << i << " lane " << lane;
        }
    }
}

TEST(PathBank, SwitchingRoutinesKeepsPhases) {
    Player p;
    p.panel.wave = static_cast<std::uint8_t>(Wave::Sawtooth);
    p.play(1000);
    const std::size_t saw_duet = p.bank.routine_index();
    // Phases and increment are noted before the switch, to be compared after it.
    const std::uint32_t phase1 = p.bank.vco1_phase(2), phase2 = p.bank.vco2_phase(2);
    const std::uint32_t inc1 = p.bank.vco1_increment(2);
    for (std::uint8_t wave = 0; wave < 5; ++wave) {
        for (std::uint8_t select = 0; select < 6; ++select) {
            Player q;
            q.panel.wave = wave;
            q.panel.select = select;
            q.play(32);
            // Both chorus waves, 3 and 4, share group 3: wave 4 with select 2 gives 3 × 6 + 2 =
            // 20.
            const std::size_t expected = (wave < 3 ? wave : 3) * 6 + select;
            EXPECT_EQ(q.bank.routine_index(), expected);
        }
    }
    p.panel.wave = static_cast<std::uint8_t>(Wave::ChorusI);
    p.panel.select = static_cast<std::uint8_t>(Select::RingHi);
    p.control();
    EXPECT_NE(p.bank.routine_index(), saw_duet);
    // Choosing another routine must not move the oscillators, or a panel change would click.
    EXPECT_EQ(p.bank.vco1_phase(2), phase1);
    EXPECT_EQ(p.bank.vco2_phase(2), phase2);
    p.bank.audio();
    // One host sample advances the phase by two internal steps. The pitch has not changed, so the
    // increment is still the one noted, and the unsigned sum wraps just as the phase does.
    EXPECT_EQ(p.bank.vco1_phase(2), phase1 + 2 * inc1);
}

TEST(PathBank, ChorusLfoRunsAtItsModeRateOnEveryLane) {
    for (auto [wave, hz] : {std::pair{Wave::ChorusI, 0.8}, std::pair{Wave::ChorusII, 5.0}}) {
        Player p;
        p.panel.wave = static_cast<std::uint8_t>(wave);
        // 0x40000000 is a quarter of the 32-bit cycle, so lane 3 runs 0.25 ahead of the others.
        p.bank.set_chorus_phase(3, 0x40000000u);
        const auto out = p.play(4800);
        // Lanes 0 and 1 share pitch and LFO phase, so they must agree exactly.
        for (const auto& f : out) ASSERT_EQ(f[0], f[1]);
        EXPECT_NE(lane_of(out, 0), lane_of(out, 3)); // the pulse width follows each lane's LFO
        // 4800 samples last 0.1 s: 0.8 Hz covers 0.08 of a cycle and 5 Hz covers 0.5. Lane 3
        // therefore ends at 0.33 and 0.75.
        const double cycles = 0.1 * hz;
        const double expected0 = cycles - std::floor(cycles);
        EXPECT_NEAR(p.bank.chorus_phase(0) / 4294967296.0, expected0, 1e-5);
        EXPECT_NEAR(p.bank.chorus_phase(3) / 4294967296.0, std::fmod(expected0 + 0.25, 1.0), 1e-5);
    }
    Player p;
    // The triangle starts at its lowest point, passes zero after a quarter cycle and peaks at the
    // half.
    p.bank.set_chorus_phase(0, 0);
    EXPECT_DOUBLE_EQ(p.bank.chorus_lfo(0), -1.0);
    p.bank.set_chorus_phase(0, 0x80000000u);
    EXPECT_DOUBLE_EQ(p.bank.chorus_lfo(0), 1.0);
    p.bank.set_chorus_phase(0, 0x40000000u);
    EXPECT_DOUBLE_EQ(p.bank.chorus_lfo(0), 0.0);
}

TEST(PathBank, ResonanceAndFeedbackFollowReso) {
    Player p;
    p.panel.reso = 1.0;
    p.play(32);
    // The feedback is 3 - 1/Q, about 2.730 for the high-pass and 2.789 for the low-pass at full
    // resonance.
    EXPECT_NEAR(p.bank.high_pass_feedback(0), 3.0 - 1.0 / 3.7043124362790016, 1e-6);
    EXPECT_NEAR(p.bank.low_pass_feedback(0), 3.0 - 1.0 / 4.745516424600006, 1e-6);
    p.bank.reset(0);
    // A reset returns the low-pass to 3 - √2, which is a Q of 1/√2.
    EXPECT_FLOAT_EQ(p.bank.low_pass_feedback(0), 1.5857865f);
}

// The expected gain comes from the engine's own conversion functions at the internal rate, so the
// tests using it check positions and smoothing rather than the conversion itself.
float gain_at(double position) {
    return static_cast<float>(DiodeRing::integrator_gain(filter_pair::hertz(position), 2.0 * HOST_RATE));
}

// Cutoffs glide to their targets through the lane smoothers; "Stop" keeps the low-pass at or above the
// high-pass; modulation is clamped to the travel, while envelope and vibrato may pass its top.
TEST(PathBank, CutoffTargetsStopAndClamping) {
    struct Case {
        bool stop;
        double high, low, low_offset, env, vibrato;
        double high_expected, low_expected;
    };
    // The gain at the highest cutoff, 0.45 of the internal rate, is about 6.31.
    const double top = std::tan(std::numbers::pi * 0.45);
    // A low position of 99 marks a cutoff held at the top gain. In the third case 10 + 4 is
    // clamped to 10. In the last, 5 - 9 is clamped to 0 before the vibrato of -0.5 is added, which
    // gives -0.5; vibrato thus also passes below the travel.
    for (const Case c :
         {Case{true, 6.0, 2.0, 0.0, 0.0, 0.0, 6.0, 6.0}, Case{false, 6.0, 2.0, 0.0, 0.0, 0.0, 6.0, 2.0},
          Case{false, 0.0, 10.0, 4.0, 0.0, 0.0, 0.0, 10.0}, Case{false, 0.0, 10.0, 4.0, 1.0, 0.0, 4.0, 99.0},
          Case{false, 1.0, 5.0, -9.0, 0.0, -0.5, 0.5, -0.5}}) {
        Player p;
        p.panel.stop = c.stop;
        p.panel.high_pass = c.high;
        p.panel.low_pass = c.low;
        p.panel.low_pass_offset = c.low_offset;
        p.panel.env = c.env;
        std::array<std::array<float, 4>, 32> block;
        // 400 ticks are over 50 time constants of the smoother, so what is left of any glide is
        // far below the tolerances.
        for (int tick = 0; tick < 400; ++tick) {
            for (std::size_t lane = 0; lane < 4; ++lane)
                p.bank.control(lane, p.panel, KEY60_PITCH, 0.0, c.vibrato, 1.0, 1.0);
            p.bank.render(block);
        }
        const double high_gain = p.bank.high_pass_gain(2), low_gain = p.bank.low_pass_gain(2);
        EXPECT_NEAR(high_gain, gain_at(c.high_expected), 1e-5 * gain_at(c.high_expected)) << c.high;
        EXPECT_NEAR(low_gain, c.low_expected > 20.0 ? top : gain_at(c.low_expected), 1e-4) << c.low;
    }
}

TEST(PathBank, CutoffSmootherTakesAboutFiveMilliseconds) {
    Player p;
    p.panel.low_pass = 10.0;
    // The first control sets the position straight to 10, so the glide starts from a known place.
    p.play(32);
    p.panel.low_pass = 4.0;
    // 5 ms at the control rate of 1500 Hz is 7.5 ticks: one time constant covers 63 % of the way.
    std::array<std::array<float, 4>, 32> block;
    for (int tick = 0; tick < 8; ++tick) {
        p.control();
        p.bank.render(block);
    }
    // Eight ticks cover 1 - exp(-8 / 7.5) = 0.656 of the six positions, which leaves the cutoff
    // near 6.07.
    const double after = 10.0 - 6.0 * (1.0 - std::exp(-8.0 / 7.5));
    EXPECT_NEAR(p.bank.low_pass_gain(0), gain_at(after), 1e-3 * gain_at(after));
}

TEST(PathBank, AmplitudeAtOrBelowThresholdIsSilent) {
    Player p;
    p.amp = 0.01;
    // The output has to be exactly zero, not merely quiet. The same bank must then rise to a
    // normal level, which shows that the silence left it able to play.
    for (const auto& f : p.play(4096))
        for (float v : f) ASSERT_EQ(v, 0.0f);
    p.amp = 1.0;
    float peak = 0.0f;
    for (const auto& f : p.play(4096)) peak = std::max(peak, std::fabs(f[0]));
    EXPECT_GT(peak, 0.3f);
    EXPECT_LT(peak, 2.0f);
}

// Two banks rendered together sound as each does alone, for every wave and source, noise included:
// copies start from the same state.
TEST(PathBank, PairedBanksSoundAsTheyDoAlone) {
    // Five waves times six sources make 30 combinations: number 17 is wave 2 with source 5.
    for (std::uint8_t routine = 0; routine < 30; ++routine) {
        const auto wave = static_cast<std::uint8_t>(routine / 6);
        const auto select = static_cast<std::uint8_t>(routine % 6);
        Player a, b;
        for (Player* p : {&a, &b}) {
            p->panel.wave = wave;
            p->panel.select = select;
            p->panel.balance = 0.6;
            p->panel.reso = 0.5;
            p->panel.low_pass = 6.0;
        }
        b.pitch = {0.3, 1.1, 2.9, 4.2};
        // The copies are taken before anything is rendered, so they share phases and noise state.
        // Newly built banks would have other seeds and could not be compared.
        PathBank alone_a = a.bank, alone_b = b.bank;
        ScopedFlushDenormals ftz;
        std::array<std::array<float, 4>, 32> pa{}, pb{}, sa{}, sb{};
        for (int tick = 0; tick < 8; ++tick) {
            for (std::size_t lane = 0; lane < 4; ++lane) {
                for (PathBank* bank : {&a.bank, &alone_a})
                    bank->control(lane, a.panel, a.pitch[lane], 0.0, 0.0, 0.0, 0.8);
                for (PathBank* bank : {&b.bank, &alone_b})
                    bank->control(lane, b.panel, b.pitch[lane], 0.2, 0.0, 0.3, 0.6);
            }
            // The pair call must leave each bank's state as its own render would, because the next
            // tick continues from it; an error there would show from the second tick on.
            PathBank::render_pair(a.bank, b.bank, pa, pb);
            alone_a.render(sa);
            alone_b.render(sb);
            for (std::size_t i = 0; i < 32; ++i)
                for (std::size_t lane = 0; lane < 4; ++lane) {
                    ASSERT_NEAR(pa[i][lane], sa[i][lane], 1e-5f) << int(routine) << " tick " << tick;
                    ASSERT_NEAR(pb[i][lane], sb[i][lane], 1e-5f) << int(routine) << " tick " << tick;
                }
        }
    }
}

TEST(NoiseBank, RecordsAreNumberedInLaneOrderAcrossBanks) {
    // The counter is shared by the whole process, so the numbers are checked relative to its value
    // before these two banks were built.
    const std::uint64_t before = AvalancheNoise::INSTANCES.load();
    PathBank first(HOST_RATE), second(HOST_RATE);
    for (std::size_t lane = 0; lane < 4; ++lane) {
        EXPECT_EQ(first.noise().numbers[lane], before + lane + 1);
        EXPECT_EQ(second.noise().numbers[lane], before + 4 + lane + 1);
    }
    // Exactly one number per lane was taken, 2 × 4 = 8.
    EXPECT_EQ(AvalancheNoise::INSTANCES.load(), before + 8);
}

TEST(NoiseBank, WhiteNoiseIsCentredAndScaledWithTheRate) {
    NoiseBank noise;
    noise.set_rate(96000.0);
    double sum = 0.0, sum_sq = 0.0, lane_product = 0.0;
    const int n = 200000;
    for (int i = 0; i < n; ++i) {
        const auto out = noise.step();
        sum += out.white[0];
        sum_sq += out.white[0] * out.white[0];
        // For independent lanes with a mean of zero the average product tends to zero; two lanes
        // with the same seed would give the mean square instead.
        lane_product += out.white[0] * out.white[1];
        ASSERT_TRUE(std::isfinite(out.pitched[2]));
    }
    EXPECT_NEAR(sum / n, 0.0, 0.01);
    // Rules out a generator that passes the mean test by being silent.
    EXPECT_GT(sum_sq / n, 0.02);
    EXPECT_NEAR(lane_product / n, 0.0, 0.01); // lanes are independent
}

TEST(OscillatorHelpers, ResidualsJoinSmoothlyAndVanishTwoSamplesOut) {
    // Fills all four lanes with one value and reads back the first.
    const auto at = [](f32x4 (*f)(f32x4), float x) { return f(splat(x))[0]; };
    EXPECT_FLOAT_EQ(at(step_residual, 0.0f), 1.0f);
    // The curve is checked on both sides of distance 1, where a jump between its pieces would
    // show.
    EXPECT_NEAR(at(step_residual, 1.0f - 1e-6f), at(step_residual, 1.0f), 1e-5f);
    EXPECT_FLOAT_EQ(at(step_residual, -0.5f), -at(step_residual, 0.5f));
    EXPECT_EQ(at(step_residual, 2.0f), 0.0f);
    // Dividing by a zero increment gives infinity or NaN, and for both the residual has to be
    // zero.
    EXPECT_EQ(at(step_residual, INFINITY), 0.0f);
    EXPECT_EQ(at(step_residual, NAN), 0.0f);
    EXPECT_FLOAT_EQ(at(ramp_residual, 0.0f), 7.0f / 30.0f);
    EXPECT_NEAR(at(ramp_residual, 1.0f - 1e-6f), at(ramp_residual, 1.0f), 1e-5f);
    // The ramp residual is the same on both sides of the corner, while the step residual above
    // changes sign.
    EXPECT_FLOAT_EQ(at(ramp_residual, -1.5f), at(ramp_residual, 1.5f));
    EXPECT_EQ(at(ramp_residual, -2.5f), 0.0f);

    for (float phi = 0.0f; phi < 1.0f; phi += 0.01f)
        EXPECT_NEAR(at(sine_substitute, phi), std::sin(2.0 * std::numbers::pi * phi), 1.2e-3) << phi;

    // The fade begins at a quarter of the rate, is halfway at 0.35 and complete by 0.5.
    EXPECT_EQ(at(high_frequency_fade, 0.25f), 0.0f);
    EXPECT_FLOAT_EQ(at(high_frequency_fade, 0.35f), 0.5f);
    EXPECT_EQ(at(high_frequency_fade, 0.5f), 1.0f);
    // Well outside the curved part the result is exactly ±1, so it cannot overshoot the limits of
    // tanh.
    EXPECT_FLOAT_EQ(at(rational_tanh, 5.0f), 1.0f);
    EXPECT_FLOAT_EQ(at(rational_tanh, -4.4f), -1.0f);
    EXPECT_NEAR(at(rational_tanh, 0.8f), std::tanh(0.8), 1e-5);
}

// Without a glide the oscillators divide once per run instead of once per sample; the streams must not
// change.
// Runs hold the inverses while nothing glides and leave the sines out while no lane nears a quarter of the
// rate; either way each sample is the one a dividing, fading step gives.
TEST(OscillatorHelpers, RunsMatchStepByStepDivisionAndFading) {
    struct Case {
        const char* name;
        u32x4 inc1, inc2;
        float glide; // f32 increment step of lane 2
        bool fades;
    };
    // A quarter of the rate is 1u << 30. The first case has a lane at 1u << 31, half a cycle per
    // sample. In the last, lane 2 starts on the quarter and gains 64 × 2e6 = 1.28e8, ending near
    // 0.28. The third also glides, but 64 × 1000 is too little to get near the fade.
    const Case cases[] = {
        {"steady, one lane past a quarter",
         {0, 1u << 20, 123456789u, 1u << 31},
         {7u << 24, 99u, 3u << 28, 0},
         0,
         true},
        {"steady, all low", {0, 1u << 20, 123456789u, 1u << 28}, {7u << 24, 99u, 3u << 26, 0}, 0, false},
        {"gliding, all low",
         {0, 1u << 20, 123456789u, 1u << 28},
         {7u << 24, 99u, 3u << 26, 0},
         1000.0f,
         false},
        {"gliding into the fade",
         {0, 1u << 20, 1u << 30, 1u << 28},
         {7u << 24, 99u, 3u << 26, 0},
         2e6f,
         true},
    };
    for (const Case& c : cases) {
        Oscillators run;
        run.inc1 = c.inc1;
        run.inc2 = c.inc2;
        // The float mirrors have to match the integer increments, because they are set here by
        // hand and not by a control tick.
        for (int i = 0; i < 4; ++i) {
            run.inc1_f[i] = static_cast<float>(run.inc1[i]);
            run.inc2_f[i] = static_cast<float>(run.inc2[i]);
        }
        run.step1_f[2] = c.glide;
        // Lane 2 starts 16 units below the wrap, so its very first step crosses the end of the
        // cycle.
        run.phase1 = u32x4{1u << 30, 5, 0xfffffff0u, 77};
        // Copied before the run, so both start from the same state.
        Oscillators divided = run;
        EXPECT_EQ(run.gliding(), c.glide != 0.0f) << c.name;
        EXPECT_EQ(run.may_fade(64), c.fades) << c.name;
        std::vector<Streams> got;
        run.run<OscVariant::Chorus>(64, [&](std::size_t, const Streams& s) { got.push_back(s); });
        for (const Streams& s : got) {
            // The reference divides and applies the fade on each sample, whatever shortcuts the
            // run was able to take.
            const Streams want = divided.step<OscVariant::Chorus, false, true>();
            // Sample for sample, NaNs of silent lanes included.
            const auto same = [](f32x4 a, f32x4 b) {
                // NaN is not equal to itself, so two NaNs in the same lane need a test of their
                // own; other values must match exactly.
                for (int i = 0; i < 4; ++i)
                    if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
                return true;
            };
            EXPECT_TRUE(same(s.vco1, want.vco1)) << c.name;
            EXPECT_TRUE(same(s.vco2, want.vco2)) << c.name;
            EXPECT_TRUE(same(s.shaped, want.shaped)) << c.name;
        }
    }
}

} // namespace
} // namespace gorwick_engine
