/*
 * Checks the meter and scope from the numbers up to the pixels. The first tests drive the
 * ballistics, meter states, trigger and scope feed with hand-picked times and samples, so that
 * levels, sequence counts and window starts can be worked out by hand. The drawing tests render
 * widgets into small transparent pictures and probe single pixels. MeterRig and ScopeRig hold the
 * cell a widget reads, so a test fills the cell first, then draws, then probes.
 */
#include "warpline_core/telemetry.h"
#include "warpline_core/test_support.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numeric>

namespace warpline_core {
namespace {

constexpr float NINF = -std::numeric_limits<float>::infinity();
constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();
constexpr double PI = 3.14159265358979;

// The equality test lets two silent values match; the difference of two equal infinities is NaN
// and would fail the second test.
bool same_db(float a, float b) {
    return a == b || std::fabs(a - b) < 1e-3f;
}

// Compares blended colours, whose components can differ from the exact ones by float rounding.
bool near(const Colour& a, const Colour& b) {
    return std::fabs(a.r - b.r) < 1e-5f && std::fabs(a.g - b.g) < 1e-5f && std::fabs(a.b - b.b) < 1e-5f &&
           std::fabs(a.a - b.a) < 1e-5f;
}

// A single full-scale peak is followed by silence, and each step continues from the state the one
// before left behind.
TEST(Ballistics, BarFallsHoldStaysThenFallsAndBothGoSilentBelowTheFloor) {
    const MeterStyle style;
    Ballistics b;
    EXPECT_TRUE(b.update(1, 1.0f, 0, style, 100000)); // no fall on the first update, however late
    // At 500 ms the bar has fallen 24 · 0.5 = 12 dB. At exactly 1500 ms the hold still stands,
    // since it falls only once more than the hold time has passed; at 2000 ms it has fallen for
    // 0.5 s and is at -12. At 2100 ms the bar would be at -50.4, under the -49 limit, so it goes
    // silent; the hold does the same at 3600 ms.
    struct Step {
        double now;
        float level, hold;
    };
    // Times after the peak at 100 s; bar at 24 dB/s, hold kept 1.5 s then falling at 24 dB/s.
    const Step steps[] = {
        {500, -12, 0},     {1500, -36, 0},    {2000, -48, -12},   {2100, NINF, -14.4f},
        {3000, NINF, -36}, {3500, NINF, -48}, {3600, NINF, NINF},
    };
    for (const Step& s : steps) {
        EXPECT_TRUE(b.update(1, 0, 0, style, 100000 + s.now)) << s.now;
        EXPECT_TRUE(same_db(b.levels[0], s.level)) << s.now << ": " << b.levels[0];
        EXPECT_TRUE(same_db(b.holds[0], s.hold)) << s.now << ": " << b.holds[0];
        EXPECT_EQ(b.levels[1], NINF) << "a mono meter leaves the second channel alone";
    }
    EXPECT_FALSE(b.update(1, 0, 0, style, 104000)) << "staying silent is no change";
}

TEST(Ballistics, HoldNeverFallsBelowTheBar) {
    const MeterStyle style;
    Ballistics b;
    b.update(2, 1.0f, 1.0f, style, 0);
    // A linear peak of 10^-0.5 is 20 · -0.5 = -10 dB.
    const float minus10 = std::pow(10.0f, -0.5f);
    // The bar drops 1.2 dB per step from 0 to -10 and stays there. The hold starts falling after
    // 1500 ms and is stopped at the bar; from then on the steady peak equals it and keeps renewing
    // it.
    for (double t = 50; t <= 4000; t += 50) b.update(2, minus10, minus10, style, t);
    EXPECT_NEAR(b.levels[0], -10, 1e-3);
    EXPECT_NEAR(b.holds[0], -10, 1e-3);
    EXPECT_NEAR(b.holds[1], -10, 1e-3);
}

TEST(Ballistics, ReportsOnlyMovesOfAtLeastATwentiethOfADecibel) {
    const MeterStyle style;
    const float half = 0.5f;
    // A factor of 10^(x/20) raises a level by x dB, so this is 0.04 dB up, just under the
    // reporting limit of 0.05.
    const float up_small = half * std::pow(10.0f, 0.04f / 20);
    const float up_enough = half * std::pow(10.0f, 0.10f / 20); // 0.06 dB above up_small
    Ballistics b;
    // Full peaks do not matter here: with a channel count of zero the update returns before it
    // looks at them.
    EXPECT_FALSE(b.update(0, 1, 1, style, 0)) << "no channels: nothing to show";
    EXPECT_TRUE(b.update(1, half, 0, style, 10));
    // The same peak again cancels the 0.024 dB fall of one millisecond, so the level is unchanged.
    EXPECT_FALSE(b.update(1, half, 0, style, 11));
    // Not reported, yet the new level is stored, so the next update is measured from here.
    EXPECT_FALSE(b.update(1, up_small, 0, style, 12));
    EXPECT_TRUE(b.update(1, up_enough, 0, style, 13));
    // The second channel is silent and the first does not move; the channel count alone makes this
    // a change.
    EXPECT_TRUE(b.update(2, up_enough, 0, style, 14)) << "a second channel appears";
    EXPECT_FALSE(b.update(1, up_enough, 0, style, 15)) << "channels never shrink";
    EXPECT_EQ(b.channels, 2);
    // One second after the last update the bar has fallen by the full 24 dB.
    EXPECT_TRUE(b.update(2, NAN_F, 0, style, 1015)) << "a NaN peak lets the bar fall";
    EXPECT_NEAR(b.levels[0], 20 * std::log10(up_enough) - 24, 1e-3);
}

TEST(MeterState, SourcesAndTheSequence) {
    const MeterStyle style;
    TickPeaks peaks;
    // One channel only: the left peak of 0.5 is about -6.02 dB, and the right peak must not show
    // up.
    peaks.output = {1, 0.5f, 0.9f};
    peaks.engine[0] = {1.0f, 0.1f};
    // The mirror image of meter 0, so a mix-up of sources or of channels would show in the levels.
    peaks.engine[3] = {0.1f, 1.0f};

    MeterState out;
    out.step(peaks, style, 0);
    EXPECT_EQ(out.sequence, 1u);
    EXPECT_EQ(out.shown.channels, 1);
    EXPECT_NEAR(out.shown.levels[0], -6.02f, 0.01f);
    // One millisecond later the equal peak holds the level, so `update` reports nothing and
    // `shown` is not copied again.
    out.step(peaks, style, 1);
    EXPECT_EQ(out.sequence, 1u) << "no change, no new sequence";

    MeterState engine;
    engine.set_source(MeterSource::engine_meter(3));
    engine.step(peaks, style, 0);
    EXPECT_EQ(engine.shown.channels, 2);
    EXPECT_NEAR(engine.shown.levels[0], -20, 1e-3);
    EXPECT_NEAR(engine.shown.levels[1], 0, 1e-3);

    MeterState dark;
    // Meter 5 was given no peaks, so both channels stay silent. Going from zero to two channels is
    // still a change, which is how `shown` gets its channel count.
    dark.set_source(MeterSource::engine_meter(5));
    dark.step(peaks, style, 0);
    EXPECT_EQ(dark.shown, (MeterLevels{2, {NINF, NINF}, {NINF, NINF}}));

    // A new source starts from scratch but keeps what is on show until the next change.
    engine.step(peaks, style, 5000);
    // Taken after the last step on the old source, so that only the switch itself can alter it
    // before the next check.
    const auto seq = engine.sequence;
    engine.set_source(MeterSource::engine_meter(0));
    EXPECT_EQ(engine.sequence, seq);
    // The switch cleared the time, so the four seconds since the last step cause no fall. Meter 0
    // reads 1.0 and 0.1, hence 0 and -20 dB.
    engine.step(peaks, style, 9000);
    EXPECT_NEAR(engine.shown.levels[0], 0, 1e-3);
    EXPECT_NEAR(engine.shown.levels[1], -20, 1e-3) << "the first update after the switch does not fall";
}

// The knob sits between two meters, so a meter's place in the result differs from its control id.
TEST(MeterState, OnePerMeterControlAndSourcesSetByControl) {
    constexpr Control controls[] = {
        {{0, 0, 10, 40}, "out", nullptr, ControlKind::of(KindTag::Meter), {0}, std::nullopt},
        {{20, 0, 20, 20}, "knob", nullptr, ControlKind::of(KindTag::Knob), {1}, std::nullopt},
        {{50, 0, 10, 40}, "fx_in", nullptr, ControlKind::of(KindTag::Meter), {2}, std::nullopt},
    };
    const Layout layout{controls, {}, {60, 40}};
    auto meters = meter_states(layout);
    ASSERT_EQ(meters.size(), 2u);
    EXPECT_EQ(meters[0].control, ControlId{0});
    EXPECT_EQ(meters[1].control, ControlId{2});
    EXPECT_EQ(meters[1].source, MeterSource::output_peaks());
    // The control is found by its id: control 2 is the second meter state, at index 1.
    set_meter_source(meters, {2}, MeterSource::engine_meter(0));
    EXPECT_EQ(meters[1].source, MeterSource::engine_meter(0));
    EXPECT_EQ(meters[0].source, MeterSource::output_peaks());
    // Control 1 exists but is a knob, so no state matches and the call ends the process. The death
    // test runs it in a child process, which leaves `meters` here untouched.
    EXPECT_DEATH(set_meter_source(meters, {1}, MeterSource::engine_meter(1)), "control 1 is not a meter");
}

// `period` and `phase` are both counted in samples; a phase that is not whole puts the zero
// crossings between samples.
std::vector<float> sine(std::size_t n, double period, double phase, float amplitude) {
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = amplitude * static_cast<float>(std::sin(2 * PI * (static_cast<double>(i) + phase) / period));
    return s;
}

TEST(Trigger, LastArmedRisingCrossingThatLeavesAWholeWindow) {
    for (const double period : {100.0, 73.3, 1000.0}) {
        const auto s = sine(4096, period, 17.25, 0.5f);
        // A plain search without arming gives the same answer here: a sine of amplitude 0.5 dips
        // far below -0.01 in each cycle, so its rising crossings are all armed. 3072 is 4096 -
        // 1024, the last start that leaves a whole window.
        std::size_t expected = 0;
        for (std::size_t i = 1; i <= 3072; ++i)
            if (s[i - 1] < 0 && s[i] >= 0) expected = i;
        // Makes sure the search found a crossing, so the comparison below is not with the initial
        // zero.
        ASSERT_GT(expected, 0u);
        EXPECT_EQ(trigger(s, 4096, 1024, 0.01f), expected) << period;
    }
    // None of these yields an accepted crossing: silence and the constant never go negative, and
    // the shallow sine only reaches -0.009. Each falls back to the newest window, at 3072.
    const std::vector<float> silence(4096, 0.0f), dc(4096, 0.3f), shallow = sine(4096, 100, 0, 0.009f);
    EXPECT_EQ(trigger(silence, 4096, 1024, 0.01f), 3072u);
    EXPECT_EQ(trigger(dc, 4096, 1024, 0.01f), 3072u);
    EXPECT_EQ(trigger(shallow, 4096, 1024, 0.01f), 3072u) << "never dips below the hysteresis";
}

TEST(Trigger, SmallCases) {
    struct Case {
        const char* what;
        std::vector<float> s;
        std::size_t window;
        std::size_t start;
    };
    // In the first case the dip to -0.005 is too shallow; if it re-armed, the crossing at 3 would
    // win over the one at 1. In the second, a sample of exactly zero completes the crossing. In
    // the late case six samples and a window of 2 allow starts up to 4, so the crossing at 5 is
    // out of reach and the fallback gives 4. With an empty window the fallback would be 3, so the
    // expected 2 shows that the last crossing was examined.
    const Case cases[] = {
        {"a shallow dip after an accepted crossing does not re-arm",
         {-0.5f, 0.5f, -0.005f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f},
         2,
         1},
        {"the arm survives samples between the dip and the crossing",
         {0.2f, -0.5f, -0.001f, 0.0f, 0.3f, 0.3f, 0.3f, 0.3f},
         2,
         3},
        {"a crossing too late for a whole window is not taken", {0.2f, 0.2f, 0.2f, 0.2f, -0.5f, 0.5f}, 2, 4},
        {"a NaN neither arms nor crosses", {NAN_F, 0.5f, -0.5f, NAN_F, 0.5f, 0.5f}, 2, 4},
        {"window as long as the samples", {-1, 1, -1, 1}, 4, 0},
        {"window longer than the samples", {-1, 1}, 5, 0},
        {"empty window: the scan stays inside the samples", {0.5f, -0.5f, 0.5f}, 0, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(trigger(c.s, c.s.size(), c.window, 0.01f), c.start) << c.what;
}

// Reads whatever `next` holds; `fresh` says whether it counts as new.
struct FakeReader {
    // The length must match the 4096 samples of the span that the call operator fills.
    std::vector<float> next = std::vector<float>(4096, 0.0f);
    bool fresh = true;
    int calls = 0;
    // Fills `out` even when `fresh` is false, so the feed has to go by the returned flag and not
    // by the data.
    bool operator()(std::span<float, 4096> out) {
        ++calls;
        std::copy(next.begin(), next.end(), out.begin());
        return fresh;
    }
};

TEST(ScopeFeed, ReadsOnIntervalAndCountsOnlyChangedWindows) {
    ScopeStyle style;
    style.interval_ms = 50;
    ScopeFeed feed;
    FakeReader reader;
    auto step = [&](double now) { feed.step(std::ref(reader), style, now); };

    // The first read is due at once, whatever the interval, because nothing has been read yet.
    step(0);
    EXPECT_EQ(feed.reads, 1u);
    EXPECT_EQ(feed.frames, 1u);
    EXPECT_EQ(feed.window.size(), 1024u);
    step(30);
    EXPECT_EQ(reader.calls, 1) << "not due before the interval";
    // Exactly one interval after the read at 0, which is already enough.
    step(50);
    EXPECT_EQ(feed.reads, 2u);
    EXPECT_EQ(feed.frames, 1u) << "silence again: the same picture";

    reader.fresh = false;
    // Due, since the last read was at 50, but nothing new arrives. `last_read` stays at 50, so the
    // step at 110 asks the reader again.
    step(100);
    step(110);
    EXPECT_EQ(reader.calls, 4) << "nothing new: the last read time stays, so the next tick tries again";
    EXPECT_EQ(feed.reads, 2u);

    reader.fresh = true;
    reader.next = sine(4096, 100, 0, 0.5f);
    step(120);
    EXPECT_EQ(feed.frames, 2u);
    // The feed holds the samples the reader delivered, so the same trigger call gives the start it
    // must have used.
    const std::size_t start = trigger(reader.next, 4096, 1024, 0.01f);
    EXPECT_TRUE(std::equal(feed.window.begin(), feed.window.end(), reader.next.begin() + start));

    reader.next.assign(4096, NAN_F);
    step(200);
    step(300);
    EXPECT_EQ(feed.frames, 4u) << "NaN never equals, so such a picture is always new";
}

// Runs the feed on a real telemetry reader. Only 64 samples of 0.25 are written and none is
// negative, so no crossing is accepted and the newest 1024 samples are shown: the written block at
// the end, zeros still at the front.
TEST(ScopeFeed, ReadsTheTelemetryBlock) {
    auto t = warpline_bridge::telemetry::telemetry_with_frame(0);
    const std::vector<float> block(64, 0.25f);
    const float* outs[] = {block.data()};
    t.tap.write_audio(outs, 1, 64);
    ScopeFeed feed;
    feed.step(t.reader, ScopeStyle{}, 0);
    ASSERT_EQ(feed.frames, 1u);
    EXPECT_EQ(feed.window.back(), 0.25f);
    EXPECT_EQ(feed.window.front(), 0.0f);
}

// A transparent canvas in pixels; reads colours back unpremultiplied.
struct Picture {
    Image image;
    Picture(std::uint32_t w, std::uint32_t h) : image(w, h) {}
    // `rect` is in layout units and `scale` turns them into pixels, so a scaled drawing needs a
    // picture that much larger.
    void draw(Widget& widget, const Rect& rect, float scale = 1) {
        Canvas canvas(image.span());
        widget.draw(canvas, rect, Transform::scale(scale), ControlState{});
        canvas.pixels();
    }
    // The bytes lie in the order blue, green, red, alpha. The expected colour is multiplied by its
    // alpha before it is compared, and the tolerance of 2 steps in 255 absorbs rounding.
    bool is(std::uint32_t x, std::uint32_t y, Colour c, int tolerance = 2) const {
        const std::uint8_t* p = image.at(x, y);
        const float a = c.a * 255;
        return std::abs(p[3] - a) <= tolerance && std::abs(p[2] - c.r * a) <= tolerance &&
               std::abs(p[1] - c.g * a) <= tolerance && std::abs(p[0] - c.b * a) <= tolerance;
    }
    bool clear(std::uint32_t x, std::uint32_t y) const { return image.at(x, y)[3] == 0; }
};

// A debug picture at six times the size over a grey board, to look at by eye.
template <class W>
void look(const char* name, W&& widget, Size size) {
    // The board is painted opaque first, so that clear gaps show up as grey in the picture.
    Picture big(static_cast<std::uint32_t>(size.w * 6), static_cast<std::uint32_t>(size.h * 6));
    for (std::size_t i = 0; i < big.image.bytes.size(); i += 4)
        big.image.bytes[i] = big.image.bytes[i + 1] = big.image.bytes[i + 2] = 60,
        big.image.bytes[i + 3] = 255;
    big.draw(widget, {0, 0, size.w, size.h}, 6);
    testing::debug_png(name, big.image.span());
}

// Works out the unlit colour separately from the widget. It has no limits or fallback, so it fits
// only styles with a mix between 0 and 1 and valid colours, like the default one.
Colour unlit_of(const MeterStyle& s, Colour zone) {
    const Colour u = s.unlit;
    const float m = s.unlit_mix;
    return {u.r + (zone.r - u.r) * m, u.g + (zone.g - u.g) * m, u.b + (zone.b - u.b) * m,
            u.a + (zone.a - u.a) * m};
}

TEST(MeterDraw, ZoneColours) {
    const MeterStyle s;
    const Colour green = s.zones[0].colour, amber = s.zones[1].colour, red = s.zones[2].colour;
    EXPECT_EQ(Meter::zone_colour(s, -19), green);
    // The threshold itself still belongs to the lower zone, so the colour is exact and not
    // blended.
    EXPECT_EQ(Meter::zone_colour(s, -18), green);
    // The end of a blend: the share of amber is 1, but the arithmetic can round, hence the loose
    // comparison.
    EXPECT_TRUE(near(Meter::zone_colour(s, -6), amber));
    EXPECT_EQ(Meter::zone_colour(s, 1), red);
    // Halfway between the thresholds -6 and 0, so both colours count equally.
    const Colour mid = Meter::zone_colour(s, -3);
    EXPECT_NEAR(mid.g, (amber.g + red.g) / 2, 1e-6);
    MeterStyle odd = s;
    odd.zones[1].colour = Colour{2, 0, 0, 1}; // no valid colour: blends toward it fall back
    // Halfway between green and the odd colour, red would be about 1.09, which is out of range.
    EXPECT_EQ(Meter::zone_colour(odd, -12), green);
    // Here the odd colour is itself the lower zone. The blend toward red still has a red of about
    // 1.44, so the lower colour is returned as it stands.
    EXPECT_EQ(Meter::zone_colour(odd, -3), odd.zones[1].colour);
}

// Default style, 3-pixel segments one pixel apart, 4-pixel columns: segment i spans rows 104 − 4i … 106 − 4i.
struct MeterRig {
    // The meter is built from the style and the cell, so both must be declared before it. It
    // copies the style but shares the cell: levels written to the cell show at the next draw,
    // while later changes to `style` do not reach the meter.
    MeterStyle style;
    std::shared_ptr<MeterLevels> cell = std::make_shared<MeterLevels>();
    Meter meter{style, cell};
    Picture pic{9, 107};

    void draw() { pic.draw(meter, {0, 0, 9, 107}); }
    bool lit(int column, int segment) const {
        // Segments are 2 dB high from -48, so segment 22 has its centre at -3. The probe hits the
        // middle row of the segment, at x = 2 or x = 7, inside the columns 0 to 3 and 5 to 8.
        const float centre = style.floor_db + 2.0f * static_cast<float>(segment) + 1;
        return pic.is(column == 0 ? 2 : 7, static_cast<std::uint32_t>(105 - 4 * segment),
                      Meter::zone_colour(style, centre));
    }
    // Checked against its own colour and not as the opposite of `lit`, so a segment painted in a
    // wrong colour fails either way.
    bool unlit(int column, int segment) const {
        const float centre = style.floor_db + 2.0f * static_cast<float>(segment) + 1;
        return pic.is(column == 0 ? 2 : 7, static_cast<std::uint32_t>(105 - 4 * segment),
                      unlit_of(style, Meter::zone_colour(style, centre)));
    }
};

TEST(MeterDraw, LitSegmentsFollowLevelAndHold) {
    struct Case {
        const char* what;
        MeterLevels levels;
        std::vector<int> left, right; // lit segments
    };
    // A level of -17 lights each segment whose lower edge, -48 + 2i, is below it: i = 0 to 15,
    // sixteen in all.
    const std::vector<int> bar16 = [] {
        std::vector<int> v(16);
        std::iota(v.begin(), v.end(), 0);
        return v;
    }();
    // Takes the vector by value, so `bar16` stays as it is for the other cases.
    auto with = [](std::vector<int> v, int extra) {
        v.push_back(extra);
        return v;
    };
    // A hold of -2.5 lies in segment 22, from -4 to -2, and one of -47 in segment 0. In the mono
    // case the second channel holds zeros that must be ignored. Above the top, the level of 20
    // passes all 27 lower edges, while the hold lies in no segment.
    const Case cases[] = {
        {"stereo bar and hold", {2, {-17, NINF}, {-2.5f, -47}}, with(bar16, 22), {0}},
        {"mono shows the same in both columns", {1, {-17, 0}, {-2.5f, 0}}, with(bar16, 22), with(bar16, 22)},
        {"no channels: all dark", {0, {0, 0}, {0, 0}}, {}, {}},
        {"above the top",
         {2, {20, 20}, {20, 20}},
         [] {
             std::vector<int> v(27);
             std::iota(v.begin(), v.end(), 0);
             return v;
         }(),
         [] {
             std::vector<int> v(27);
             std::iota(v.begin(), v.end(), 0);
             return v;
         }()},
    };
    for (const Case& c : cases) {
        // A fresh rig per case starts from a transparent picture, so nothing painted earlier can
        // count as lit.
        MeterRig r;
        *r.cell = c.levels;
        r.draw();
        for (int col = 0; col < 2; ++col) {
            const auto& lit = col == 0 ? c.left : c.right;
            for (int i = 0; i < 27; ++i) {
                const bool on = std::find(lit.begin(), lit.end(), i) != lit.end();
                EXPECT_TRUE(on ? r.lit(col, i) : r.unlit(col, i))
                    << c.what << ": column " << col << " segment " << i << (on ? " lit" : " unlit");
            }
        }
        // The gaps between segments and columns stay clear.
        EXPECT_TRUE(r.pic.clear(2, 103)) << c.what;
        // Segment 0 covers rows 104 to 106 and segment 1 rows 100 to 102, which leaves row 103;
        // the columns leave x = 4 between them.
        EXPECT_TRUE(r.pic.clear(4, 105)) << c.what;
        if (c.levels.channels == 2 && c.levels.levels[0] == -17) look("meter", r.meter, {9, 107});
    }
}

TEST(MeterDraw, DegenerateSizesDrawNothing) {
    MeterStyle style;
    style.segments = 0; // treated as one
    auto cell = std::make_shared<MeterLevels>(MeterLevels{2, {0, 0}, {0, 0}});
    Meter one(style, cell);
    Picture pic(9, 10);
    pic.draw(one, {0, 0, 9, 10});
    // The single segment runs from -48 to 6 with its centre at -21, and a level of 0 lights it.
    EXPECT_TRUE(pic.is(2, 5, Meter::zone_colour(style, -21)));
    EXPECT_TRUE(pic.is(7, 5, Meter::zone_colour(style, -21)));

    Meter meter(MeterStyle{}, cell);
    Picture small(9, 20);
    // The segment height would be (20 - 26) / 27, which is negative, so nothing may be filled. The
    // second call also has a negative column width, (0.5 - 1) / 2.
    small.draw(meter, {0, 0, 9, 20}); // 27 segments with 26 gaps do not fit
    small.draw(meter, {0, 0, 0.5f, 20});
    for (std::uint32_t y = 0; y < 20; ++y)
        for (std::uint32_t x = 0; x < 9; ++x) ASSERT_TRUE(small.clear(x, y)) << x << "," << y;
}

TEST(MeterDraw, ThroughTheTransform) {
    MeterRig r;
    *r.cell = {1, {-17, NINF}, {NINF, NINF}};
    Picture big(30, 220);
    // The offset is scaled along with the size: the left column spans units 1 to 5, pixels 2 to 9,
    // and the right one units 6 to 10, pixels 12 to 19.
    big.draw(r.meter, {1, 2, 9, 107}, 2); // at zoom 2, offset by (1, 2) units
    const Colour green = Meter::zone_colour(r.style, -47);
    // Segment 0 spans units 106 … 109 down from the top; its middle lands at pixel row 2·107.5.
    EXPECT_TRUE(big.is(2 * 3, 215, green)) << "left column";
    EXPECT_TRUE(big.is(2 * 8, 215, green)) << "right column, mono";
    EXPECT_TRUE(big.clear(2 * 10 + 1, 215)) << "nothing right of the meter";
    EXPECT_TRUE(big.clear(2 * 5 + 1, 215)) << "the gap between the columns";
}

struct ScopeRig;
Scope scope_of(const ScopeRig& r);

struct ScopeRig {
    ScopeStyle style;
    std::shared_ptr<std::vector<float>> cell = std::make_shared<std::vector<float>>();
    Picture pic{40, 40};
    void draw() {
        // Built anew at each draw, so style changes made after the rig was created take effect.
        Scope scope(style, cell);
        pic.draw(scope, {0, 0, 40, 40});
    }
    // Counts the pixels in one column with any alpha at all, so faint edges count as painted.
    int painted_rows(std::uint32_t x) const {
        int n = 0;
        for (std::uint32_t y = 0; y < 40; ++y) n += !pic.clear(x, y);
        return n;
    }
};

Scope scope_of(const ScopeRig& r) {
    return Scope(r.style, r.cell);
}

TEST(ScopeDraw, EmptyCellIsAFlatLineAndOneSampleOnlyTheCentreLine) {
    ScopeRig r;
    r.style.trace_width = 2;
    r.draw();
    EXPECT_TRUE(r.pic.is(20, 19, r.style.trace));
    EXPECT_TRUE(r.pic.is(20, 20, r.style.trace));
    EXPECT_EQ(r.painted_rows(20), 2);

    ScopeRig one;
    one.style.centre_line = ScopeStyle::Line{Colour::rgb8(0, 0, 255), 2};
    // A single sample leaves no trace to stroke; if it did, 0.9 would paint well above the centre
    // line and raise the row counts.
    one.cell->assign(1, 0.9f);
    one.draw();
    EXPECT_TRUE(one.pic.is(20, 19, one.style.centre_line->colour));
    EXPECT_EQ(one.painted_rows(20), 2);
    EXPECT_EQ(one.painted_rows(5), 2);
}

TEST(ScopeDraw, SamplesBeyondTheRangeLieOnTheEdgeLessTheTraceWidth) {
    ScopeRig r;
    r.style.trace_width = 2;
    // Samples of 5 are cut to the range of 1. The scale is (20 - 2) / 1 = 18, so the runs lie at
    // 20 - 18 = 2 and 20 + 18 = 38. Sixteen samples over 40 pixels put the drop between them near
    // x = 20, well away from the probes at 5 and 35.
    r.cell->assign(8, 5.0f);
    r.cell->insert(r.cell->end(), 8, -5.0f);
    r.draw();
    look("scope-clipped", scope_of(r), {40, 40});
    // Top run at y = 2 (rows 1–2), bottom run at y = 38 (rows 37–38); rows 0 and 39 stay clear.
    EXPECT_TRUE(r.pic.is(5, 1, r.style.trace));
    EXPECT_TRUE(r.pic.is(5, 2, r.style.trace));
    EXPECT_TRUE(r.pic.is(35, 37, r.style.trace));
    EXPECT_TRUE(r.pic.is(35, 38, r.style.trace));
    for (std::uint32_t x = 0; x < 40; ++x) {
        EXPECT_TRUE(r.pic.clear(x, 0)) << x;
        EXPECT_TRUE(r.pic.clear(x, 39)) << x;
    }
}

TEST(ScopeDraw, TraceUnderTheCentreLineAndNaNDrawnAsSilence) {
    ScopeRig r;
    r.style.centre_line = ScopeStyle::Line{Colour::rgb8(0, 0, 255), 2};
    r.style.range = 1.0f;
    // One full cycle over 64 samples: the crest is at sample 16, near x = 10, and the trough at
    // sample 48, near x = 30. The NaN at sample 40 lies between the middle and the trough.
    const auto s = sine(64, 64, 0, 0.8f);
    *r.cell = s;
    (*r.cell)[40] = NAN_F;
    r.draw();
    look("scope-sine", scope_of(r), {40, 40});
    EXPECT_TRUE(r.pic.is(20, 19, r.style.centre_line->colour)) << "the centre line is drawn over the trace";
    // The first quarter rises above the middle; scale = (20 − 1) / 1.
    const float y_peak = 20 - 0.8f * 19;
    EXPECT_FALSE(r.pic.clear(10, static_cast<std::uint32_t>(y_peak)));
    EXPECT_TRUE(r.pic.clear(10, 30));
    EXPECT_FALSE(r.pic.clear(31, 20)) << "the trace goes on past the NaN";
    // The trough, at y = 35.2, comes after the NaN, so the trace must have been carried on beyond
    // it.
    EXPECT_FALSE(r.pic.clear(30, static_cast<std::uint32_t>(20 + 0.8f * 19)));
}

} // namespace
} // namespace warpline_core
