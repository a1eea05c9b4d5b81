#pragma once
// Live displays of the output: segmented peak meters with falling bars and peak holds, and a scope whose
// picture is aligned on a rising zero crossing. Main thread only.

#include "warpline_bridge/telemetry.h"
#include "warpline_core/widget.h"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace warpline_core {

inline constexpr float SILENT_DB = -std::numeric_limits<float>::infinity();

struct ScopeStyle {
    struct Line {
        Colour colour;
        float width{1};
    };
    std::optional<Line> centre_line; // drawn over the trace
    Colour trace{Colour::rgb8(226, 38, 46)};
    double interval_ms{0}; // least time between two reads
    float range{1.0f};     // the sample value that reaches the top edge
    float trigger_level{0.01f};
    float trace_width{1.0f}; // also the vertical inset
};

struct MeterStyle {
    struct Zone {
        float threshold_db{0};
        Colour colour;
    };
    Colour unlit{Colour::rgb8(20, 18, 19)};
    double hold_ms{1500};
    float floor_db{-48};
    float top_db{6};
    float gap{1.0f}; // between segments and between the two columns
    std::array<Zone, 3> zones{{
        {-18, Colour::rgb8(47, 196, 75)},
        {-6, Colour::rgb8(242, 165, 26)},
        {0, Colour::rgb8(226, 38, 46)},
    }};
    float unlit_mix{0.18f}; // share of the zone colour on an unlit segment
    float fall_db_per_s{24};
    float hold_fall_db_per_s{24};
    std::uint16_t segments{27};
};

struct MeterLevels {
    std::uint8_t channels{0};
    std::array<float, 2> levels{SILENT_DB, SILENT_DB};
    std::array<float, 2> holds{SILENT_DB, SILENT_DB};
    friend bool operator==(const MeterLevels&, const MeterLevels&) = default;
};

// Turns the peaks read on each tick into a falling bar and a peak hold per channel.
struct Ballistics {
    bool has_time{false};
    double last_time{0};
    std::uint8_t channels{0}; // grows only
    std::array<float, 2> levels{SILENT_DB, SILENT_DB};
    std::array<float, 2> holds{SILENT_DB, SILENT_DB};
    std::array<double, 2> hold_times{0, 0};

    // Peaks are linear; true when the display should change.
    bool update(std::uint32_t n, float a, float b, const MeterStyle& style, double now);
    MeterLevels shown() const { return {channels, levels, holds}; }
};

// Start of the `window` samples to show: the latest rising zero crossing that still leaves a whole
// window after it, counting only crossings preceded by a dip below −level since the previous one.
std::size_t trigger(std::span<const float> samples, std::size_t count, std::size_t window, float level);

struct MeterSource {
    enum class Kind : std::uint8_t { OutputPeaks, EngineMeter };
    Kind kind{Kind::OutputPeaks};
    std::uint32_t meter{0};

    static constexpr MeterSource output_peaks() { return {}; }
    static constexpr MeterSource engine_meter(std::uint32_t k) { return {Kind::EngineMeter, k}; }
    friend bool operator==(const MeterSource&, const MeterSource&) = default;
};

// The peaks taken from the telemetry reader on one tick.
struct TickPeaks {
    warpline_bridge::Peaks output;
    std::array<warpline_bridge::MeterReading, warpline_bridge::telemetry::ENGINE_METERS> engine{};
};

// What one meter control shows and where its peaks come from.
struct MeterState {
    MeterSource source;
    Ballistics ballistics;
    MeterLevels shown;
    std::uint64_t sequence{0}; // counts changes of `shown`
    ControlId control;

    void set_source(MeterSource s) {
        source = s;
        ballistics = Ballistics{};
    }
    void step(const TickPeaks& peaks, const MeterStyle& style, double now);
};

// One meter state per "meter" control, in layout order.
std::vector<MeterState> meter_states(const Layout& layout);
// Points a meter at a new source and starts its ballistics afresh; what is on show stays until it changes.
// A control without a meter state is a programming error.
void set_meter_source(std::span<MeterState> meters, ControlId control, MeterSource source);

// The scope's data between the telemetry reader and the scope display.
struct ScopeFeed {
    static constexpr std::size_t WINDOW = 1024;

    std::array<float, warpline_bridge::telemetry::SCOPE_LEN> samples{};
    std::vector<float> window; // on show
    bool read{false};
    double last_read{0};
    std::uint64_t reads{0};
    std::uint64_t frames{0}; // counts changes of `window`

    ScopeFeed() { window.reserve(WINDOW); }
    // `read_samples(out)` fills `out` and says whether there were new samples since the last call.
    template <class Read>
    void step(Read&& read_samples, const ScopeStyle& style, double now) {
        if (read && !(now - last_read >= style.interval_ms)) return;
        if (!read_samples(std::span<float, warpline_bridge::telemetry::SCOPE_LEN>(samples))) return;
        show(style, now);
    }
    void step(warpline_bridge::TelemetryReader& reader, const ScopeStyle& style, double now) {
        step([&](std::span<float, warpline_bridge::telemetry::SCOPE_LEN> out) { return reader.scope(out); },
             style, now);
    }

private:
    void show(const ScopeStyle& style, double now);
};

class Meter final : public Widget {
public:
    Meter(MeterStyle style, std::shared_ptr<const MeterLevels> levels)
        : style_(style), levels_(std::move(levels)) {}
    void draw(Canvas&, const Rect&, const Transform&, const ControlState&) override;
    // The colour a segment centred at `centre_db` takes when lit.
    static Colour zone_colour(const MeterStyle& style, float centre_db);

private:
    MeterStyle style_;
    std::shared_ptr<const MeterLevels> levels_;
};

class Scope final : public Widget {
public:
    Scope(ScopeStyle style, std::shared_ptr<const std::vector<float>> samples)
        : style_(style), samples_(std::move(samples)) {}
    void draw(Canvas&, const Rect&, const Transform&, const ControlState&) override;

private:
    ScopeStyle style_;
    std::shared_ptr<const std::vector<float>> samples_;
};

} // namespace warpline_core
