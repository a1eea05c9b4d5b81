/*
 * Turns raw telemetry into what two widgets draw: peak readings become decibel bars and holds, and
 * sample blocks become an aligned scope window. On each tick, MeterState::step picks its source's
 * peaks, passes them to Ballistics::update, and copies the result to the shown levels only when
 * that reports a change. ScopeFeed::show uses trigger to place a window in the samples and skips
 * pictures equal to the last one. The draw methods only read shared cells and the style, so timing
 * and state stay outside them.
 */
#include "warpline_core/telemetry.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>

namespace warpline_core {
namespace {

// A move to or from silence counts; staying silent does not.
bool moved(float before, float after) {
    // This must come first: two silent values are both infinite, and the next test would count
    // them as a move.
    if (before == after) return false;
    if (std::isinf(before) || std::isinf(after)) return true;
    return std::fabs(after - before) >= 0.05f;
}

// A NaN component fails both comparisons, so it makes the colour invalid too.
bool valid(const Colour& c) {
    const auto ok = [](float v) { return v >= 0.0f && v <= 1.0f; };
    return ok(c.r) && ok(c.g) && ok(c.b) && ok(c.a);
}

Colour blend(const Colour& from, const Colour& to, float t) {
    return {from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t, from.b + (to.b - from.b) * t,
            from.a + (to.a - from.a) * t};
}

// Keeps NaN, which then fails the colour check.
float clamp01(float t) {
    return t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
}

// Falls back to the lower zone's colour when the mix leaves 0 to 1. Halfway from a red of 0.18 to
// a red of 2 gives 1.09, so `from` is returned.
Colour blend_or_lower(const Colour& from, const Colour& to, float t) {
    const Colour c = blend(from, to, clamp01(t));
    return valid(c) ? c : from;
}

Path box(float x, float y, float w, float h) {
    Path p;
    p.move_to(x, y);
    p.line_to(x + w, y);
    p.line_to(x + w, y + h);
    p.line_to(x, y + h);
    p.close();
    return p;
}

} // namespace

bool Ballistics::update(std::uint32_t n, float a, float b, const MeterStyle& style, double now) {
    // Times are in milliseconds and the rates per second. The first update has no earlier time, so
    // nothing falls however large `now` is; later times must not run backwards, or the fall would
    // become a rise.
    const double dt = has_time ? (now - last_time) / 1000.0 : 0.0;
    has_time = true;
    last_time = now;
    // Limited before narrowing, so that a count such as 256 cannot wrap to 0.
    const auto incoming = static_cast<std::uint8_t>(std::min<std::uint32_t>(n, 2));
    const std::uint8_t old = channels;
    channels = std::max(channels, incoming);
    if (channels == 0) return false;

    const auto before_levels = levels;
    const auto before_holds = holds;
    const float peaks[2] = {a, b};
    const float fall = static_cast<float>(style.fall_db_per_s * dt);
    for (std::size_t c = 0; c < channels; ++c) {
        // A zero peak gives minus infinity, which never holds the bar up. A negative or NaN peak
        // gives NaN, which also fails the hold test below, so both bar and hold carry on as in
        // silence.
        const float p = 20.0f * std::log10(peaks[c]);
        float& level = levels[c];
        float& hold = holds[c];
        level = std::isnan(p) ? level - fall : std::max(level - fall, p);
        // An equal peak counts too, so a steady signal keeps restarting its hold time.
        if (p >= hold) {
            hold = p;
            hold_times[c] = now;
        } else if (now - hold_times[c] > style.hold_ms) {
            // Only time past the end of the hold counts. With a 1500 ms hold and updates at 1400
            // and 1600 ms after the peak, the hold falls for 0.1 s, not 0.2 s, which is 2.4 dB at
            // 24 dB/s.
            const double falling_s = std::min(dt, (now - hold_times[c] - style.hold_ms) / 1000.0);
            hold = std::max(level, hold - static_cast<float>(style.hold_fall_db_per_s * falling_s));
        }
        // With a floor of -48, values below -49 become minus infinity. That ends the fall, so a
        // silent meter stops reporting changes.
        if (level < style.floor_db - 1) level = SILENT_DB;
        if (hold < style.floor_db - 1) hold = SILENT_DB;
    }
    // A new channel changes the display even when it is silent and no level moved.
    if (incoming > old) return true;
    for (std::size_t c = 0; c < 2; ++c)
        if (moved(before_levels[c], levels[c]) || moved(before_holds[c], holds[c])) return true;
    return false;
}

std::size_t trigger(std::span<const float> s, std::size_t count, std::size_t window, float level) {
    count = std::min(count, s.size());
    // Also catches an empty input, so `count - 1` below cannot wrap.
    if (window >= count) return 0;
    const std::size_t n = count - window;
    // With an empty window the last step would look one past the samples.
    const std::size_t last_i = std::min(n, count - 1);
    bool armed = false;
    std::optional<std::size_t> accepted;
    for (std::size_t i = 1; i <= last_i; ++i) {
        const float x = s[i - 1];
        // Arming comes before the crossing test, so one step from -0.5 to 0.5 both arms and
        // crosses.
        if (x < -level) armed = true;
        if (x < 0 && armed && s[i] >= 0) {
            // Later crossings overwrite earlier ones. Disarming means noise around zero needs a
            // fresh dip before it counts again.
            accepted = i;
            armed = false;
        }
    }
    // Without an accepted crossing, the newest whole window is shown.
    return accepted.value_or(n);
}

void MeterState::step(const TickPeaks& peaks, const MeterStyle& style, double now) {
    // An engine index out of range keeps these defaults and shows two silent channels.
    std::uint32_t n = 2;
    float a = 0, b = 0;
    if (source.kind == MeterSource::Kind::OutputPeaks) {
        n = peaks.output.channels;
        a = peaks.output.left;
        b = peaks.output.right;
    } else if (source.meter < peaks.engine.size()) {
        std::tie(a, b) = peaks.engine[source.meter];
    }
    if (ballistics.update(n, a, b, style, now)) {
        shown = ballistics.shown();
        ++sequence;
    }
}

std::vector<MeterState> meter_states(const Layout& layout) {
    std::vector<MeterState> out;
    for (const Control& c : layout.controls)
        if (c.kind.tag == KindTag::Meter) out.emplace_back().control = c.id;
    return out;
}

void set_meter_source(std::span<MeterState> meters, ControlId control, MeterSource source) {
    for (MeterState& m : meters)
        if (m.control == control) {
            m.set_source(source);
            return;
        }
    stop("control " + std::to_string(control.value) + " is not a meter");
}

void ScopeFeed::show(const ScopeStyle& style, double now) {
    // Runs only after a successful read, so a read with nothing new leaves `last_read` alone and
    // the next step may try again.
    read = true;
    last_read = now;
    ++reads;
    const std::size_t start = trigger(samples, samples.size(), WINDOW, style.trigger_level);
    const std::size_t len = std::min(WINDOW, samples.size() - start);
    const float* from = samples.data() + start;
    // The size checks come first because the window starts empty, and the first picture must be
    // taken.
    if (window.size() == WINDOW && len == WINDOW && std::equal(window.begin(), window.end(), from)) return;
    window.assign(from, from + len);
    ++frames;
}

// Thresholds are expected in rising order. A centre equal to a threshold belongs to the zone below
// it; between two thresholds the colours mix linearly, so -12 between -18 and -6 is an even mix.
Colour Meter::zone_colour(const MeterStyle& style, float centre) {
    const auto& z = style.zones;
    if (centre <= z[0].threshold_db) return z[0].colour;
    if (centre <= z[1].threshold_db)
        return blend_or_lower(z[0].colour, z[1].colour,
                              (centre - z[0].threshold_db) / (z[1].threshold_db - z[0].threshold_db));
    if (centre <= z[2].threshold_db)
        return blend_or_lower(z[1].colour, z[2].colour,
                              (centre - z[1].threshold_db) / (z[2].threshold_db - z[1].threshold_db));
    return z[2].colour;
}

void Meter::draw(Canvas& canvas, const Rect& rect, const Transform& transform, const ControlState&) {
    const MeterLevels& shown = *levels_;
    const std::uint16_t n = std::max<std::uint16_t>(style_.segments, 1);
    const float gap = style_.gap;
    // The segments and the gaps between them fill the height: 107 high with 27 segments and a gap
    // of 1 gives (107 - 26) / 27 = 3.
    const float h = (rect.h - static_cast<float>(n - 1) * gap) / n;
    const float step = (style_.top_db - style_.floor_db) / n;
    const float cw = (rect.w - gap) / 2;
    const float mix = clamp01(style_.unlit_mix);
    // A mono meter shows channel 0 in both columns.
    const struct {
        float x;
        std::size_t channel;
    } columns[2] = {{rect.x, 0}, {rect.x + gap + cw, shown.channels != 1 ? std::size_t{1} : 0}};

    for (std::uint16_t i = 0; i < n; ++i) {
        const float lower = style_.floor_db + static_cast<float>(i) * step;
        const Colour zone = zone_colour(style_, lower + step / 2);
        Colour unlit = blend(style_.unlit, zone, mix);
        if (!valid(unlit)) unlit = style_.unlit;
        const float y = rect.y + rect.h - static_cast<float>(i + 1) * h - static_cast<float>(i) * gap;
        // Written as negations so that NaN sizes are skipped along with zero and negative ones.
        if (!(cw > 0) || !(h > 0)) continue;
        for (const auto& col : columns) {
            const std::size_t c = col.channel;
            // The bar lights each segment whose lower edge it passes; the hold lights just the one
            // that contains it. With 2 dB segments from -48, a hold of -2.5 lights segment 22,
            // which covers -4 to -2.
            const bool lit =
                c < shown.channels &&
                (lower < shown.levels[c] || (lower < shown.holds[c] && shown.holds[c] <= lower + step));
            canvas.fill(box(col.x, y, cw, h), lit ? zone : unlit, transform);
        }
    }
}

void Scope::draw(Canvas& canvas, const Rect& rect, const Transform& transform, const ControlState&) {
    const std::vector<float>& s = *samples_;
    const float cy = rect.y + rect.h / 2;
    const float range = style_.range;
    // A range that is not positive leaves nothing to scale by: the trace lies flat.
    const bool ranged = range > 0;
    // The trace width is taken off the half height so the stroke stays inside; the limit at zero
    // keeps a very low rectangle from flipping the trace.
    const float scale = ranged ? std::max(rect.h / 2 - style_.trace_width, 0.0f) / range : 0.0f;

    Path trace;
    if (s.empty()) {
        trace.move_to(rect.x, cy);
        trace.line_to(rect.x + rect.w, cy);
    } else if (s.size() > 1) {
        // The last sample lands on the right edge. A single sample has no spacing, since this
        // would divide by zero, and leaves the trace empty.
        const float dx = rect.w / static_cast<float>(s.size() - 1);
        for (std::size_t k = 0; k < s.size(); ++k) {
            // A NaN sample would put the rasteriser's path out of order; it is drawn as silence.
            const float v = ranged && !std::isnan(s[k]) ? std::clamp(s[k], -range, range) : 0.0f;
            const float x = rect.x + static_cast<float>(k) * dx;
            if (k == 0)
                trace.move_to(x, cy - v * scale);
            else
                trace.line_to(x, cy - v * scale);
        }
    }
    if (!trace.empty())
        canvas.stroke(trace, style_.trace, Pen{style_.trace_width, LineCap::Round}, transform);

    if (style_.centre_line) {
        Path line;
        line.move_to(rect.x, cy);
        line.line_to(rect.x + rect.w, cy);
        canvas.stroke(line, style_.centre_line->colour, Pen{style_.centre_line->width, LineCap::Butt},
                      transform);
    }
}

} // namespace warpline_core
