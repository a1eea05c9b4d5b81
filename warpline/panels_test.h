/*
 * Puts together what a panel test needs without a running engine or window. A test makes an
 * Editor, feeds its panels the RawKind values built by the input makers, then draws a panel into a
 * Picture and reads pixels or counts back. The input makers and Picture work in logical units;
 * Picture alone turns them into pixels, through the same scale for drawing and for reading. Each
 * Editor owns its state and its link, so tests share nothing that can change.
 */
#pragma once
// Fixtures for the panel tests: an editor state over a small parameter table, raw input makers and a
// canvas to read pixels from.

#include "warpline/editor.h"
#include "warpline/theme.h"
#include "warpline_bridge/telemetry.h"
#include "warpline_core/canvas.h"
#include "warpline_core/test_support.h"

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>

namespace warpline::testing {

namespace raw = warpline_core::raw;
using warpline_core::Key;
using warpline_core::Modifiers;

// Drops each event and never calls the host sink, so a test sees only what the editor itself does.
// The telemetry reader belongs to a member, so a reference to it lasts as long as the link.
class QuietLink final : public warpline_bridge::EngineLink {
public:
    void send(const warpline_bridge::EngineEvent&) noexcept override {}
    void poll_host(warpline_bridge::HostSink) override {}
    void load(std::span<const float>) noexcept override {}
    warpline_bridge::TelemetryReader& telemetry() noexcept override { return t_.reader; }

private:
    warpline_bridge::telemetry::Telemetry t_ = warpline_bridge::telemetry::telemetry_with_frame(0);
};

inline constexpr std::array<std::string_view, 5> SHAPES{"Sine", "Triangle", "Saw", "Square", "Noise"};
inline constexpr std::array<std::string_view, 20> TWENTY{"C1",  "C2",  "C3",  "C4",  "C5",  "C6",  "C7",
                                                         "C8",  "C9",  "C10", "C11", "C12", "C13", "C14",
                                                         "C15", "C16", "C17", "C18", "C19", "C20"};
// 0 five shapes, 1 twenty choices, 2 a toggle, 3 an amount
inline const std::array<ParamSpec, 4> PARAMS{
    ParamSpec::stepped("Shape", SHAPES, 2),
    ParamSpec::stepped("Many", TWENTY, 0),
    ParamSpec::toggle("Sync", 0),
    ParamSpec::continuous("Depth", 0, 1, 0.25f).decimals(2),
};

inline const warpline_core::Layout FACEPLATE{{}, {}, {842, 448}};

struct Editor {
    EditorState state{FACEPLATE, PARAMS, {}, std::make_unique<QuietLink>()};
    std::size_t undo_steps() const { return state.model().undo_stack().undo_count(); }
};

inline RawKind press(float x, float y, bool shift = false) {
    // Shift is the first of the four modifier flags, the same place that shift() sets.
    return raw::Press{{shift, false, false, false}, x, y};
}
inline RawKind release(float x, float y) {
    return raw::Release{{}, x, y};
}
inline RawKind move(float x, float y) {
    return raw::Move{{}, x, y};
}
inline RawKind wheel(float x, float y, float dy, bool shift = false) {
    return raw::Wheel{{shift, false, false, false}, x, y, 0, dy};
}
inline RawKind key(Key k, Modifiers m = {}) {
    return raw::KeyInput{k, m, true};
}
inline RawKind chr(char32_t c, Modifiers m = {}) {
    // A typed character travels as a Key holding its code point, so chr(U'a') carries 97.
    return raw::KeyInput{Key{static_cast<std::uint32_t>(c)}, m, true};
}
inline Modifiers shift() {
    return {true, false, false, false};
}

// A faceplate-grey picture to draw panels on, at `scale` pixels per unit.
struct Picture {
    warpline_core::Image image;
    float scale;
    // Sizes round up, so 100.5 units at scale 1 give 101 pixels and the last part-pixel has room.
    // The image member is declared first and so built first; its size must come from the parameter
    // s, as the member scale is not yet set then.
    Picture(float w, float h, float s)
        : image(static_cast<std::uint32_t>(std::ceil(w * s)), static_cast<std::uint32_t>(std::ceil(h * s))),
          scale(s) {
        for (std::size_t i = 0; i < image.bytes.size(); i += 4) {
            // Opaque grey of 60 lies under the default threshold of bright() and has equal
            // channels, so an untouched picture counts 0 in both bright() and reddish().
            image.bytes[i] = image.bytes[i + 1] = image.bytes[i + 2] = 60;
            image.bytes[i + 3] = 255;
        }
    }
    Transform transform() const { return Transform::scale(scale); }
    template <class P>
    void draw(P& panel) {
        warpline_core::Canvas canvas(image.span());
        panel.draw(canvas, transform());
        canvas.pixels();
    }
    // B, G, R, A at a logical point.
    std::array<int, 4> at(float x, float y) const {
        // The point is cut down to a whole pixel: (60, 12) at scale 2 reads pixel (120, 24). It
        // must lie inside the picture, as no range test is made here, unlike in the counting
        // methods.
        const auto* p =
            image.at(static_cast<std::uint32_t>(x * scale), static_cast<std::uint32_t>(y * scale));
        return {p[0], p[1], p[2], p[3]};
    }
    // Pixels in a logical rectangle that are much brighter than the panel fill: text and carets.
    int bright(const Rect& r, int above = 150) const {
        // Edges are cut to whole pixels and the far edge is left out. At scale 2, {114, 10, 16,
        // 20} covers x 228 to 259 and y 20 to 59. Parts outside the picture are skipped, so a
        // rectangle may overhang it.
        int n = 0;
        for (int y = static_cast<int>(r.y * scale); y < static_cast<int>((r.y + r.h) * scale); ++y)
            for (int x = static_cast<int>(r.x * scale); x < static_cast<int>((r.x + r.w) * scale); ++x)
                if (x >= 0 && y >= 0 && x < static_cast<int>(image.width) &&
                    y < static_cast<int>(image.height) && image.at(x, y)[1] > above)
                    ++n;
        return n;
    }
    // Pixels in a logical rectangle whose red clearly outweighs green: the selection colour.
    int reddish(const Rect& r) const {
        // Index 2 is red and index 1 green in the stored order. The margin of 60 keeps greys and
        // white text, whose channels are about equal, out of the count.
        int n = 0;
        for (int y = static_cast<int>(r.y * scale); y < static_cast<int>((r.y + r.h) * scale); ++y)
            for (int x = static_cast<int>(r.x * scale); x < static_cast<int>((r.x + r.w) * scale); ++x)
                if (x >= 0 && y >= 0 && x < static_cast<int>(image.width) &&
                    y < static_cast<int>(image.height) && image.at(x, y)[2] > image.at(x, y)[1] + 60)
                    ++n;
        return n;
    }
    void save(const std::string& name) { warpline_core::testing::debug_png(name, image.span()); }
};

} // namespace warpline::testing
