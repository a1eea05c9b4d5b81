#pragma once

#include "warpline_text/pixels.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace warpline_text {

// Jost* Medium, the editor's only font.
extern const std::span<const std::uint8_t> JOST_MEDIUM;

struct LineMetrics {
    float ascent{0};
    float descent{0};
};

class Face {
public:
    // A font that will not parse is a broken build artefact: this stops the program.
    static Face load(std::span<const std::uint8_t> bytes, std::uint32_t index);

    Face(Face&&) noexcept;
    Face& operator=(Face&&) noexcept;
    ~Face();

    std::uint32_t index() const { return index_; }
    float units_per_em() const;
    LineMetrics line_metrics(float size) const;
    std::uint32_t glyph_index(char32_t c) const;
    // Horizontal kerning between two glyphs at `px` pixels per em; 0 when the font has no pairs.
    float kerning(std::uint32_t left, std::uint32_t right, float px) const;

private:
    friend class Text;
    struct Impl;
    Face(std::unique_ptr<Impl> impl, std::uint32_t index);
    std::unique_ptr<Impl> impl_;
    std::uint32_t index_{0};
};

struct Glyph {
    int left{0};   // pixels from the pen to the bitmap's left column
    int bottom{0}; // pixels from the baseline up to the bitmap's bottom edge
    int width{0};
    int height{0};
    float advance{0};
    std::vector<std::uint8_t> coverage; // width × height, row by row from the top
};

struct TextStyle {
    const Face* face{nullptr};
    Colour colour{};
    float size{12}; // logical units
};

struct ClipRect {
    float x{0};
    float y{0};
    float w{0};
    float h{0};
};

class Text {
public:
    const Glyph& glyph(const Face& face, char32_t c, float px);
    float width(const Face& face, std::string_view text, float size, float scale);
    // Only the transform's x scale and translation are used: text is never rotated or skewed.
    void draw(PixelSpan canvas, std::string_view text, const TextStyle& style, const Transform& transform,
              float x, float baseline);
    void draw_clipped(PixelSpan canvas, std::string_view text, const TextStyle& style,
                      const Transform& transform, float x, float baseline, std::optional<ClipRect> clip);

    std::size_t cached_glyphs() const { return glyphs_.size(); }
    // The quantised size, in quarter pixels, that a glyph at `px` pixels is rasterised at.
    static std::uint32_t size_key(float px);

private:
    struct Key {
        char32_t c;
        std::uint32_t face;
        std::uint32_t size;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept {
            return (static_cast<std::size_t>(k.c) * 0x9E3779B97F4A7C15ull) ^
                   (static_cast<std::size_t>(k.size) << 21) ^ k.face;
        }
    };
    std::unordered_map<Key, Glyph, KeyHash> glyphs_;
};

// The calling thread's Jost face (index 0) and glyph cache, created on first use.
const Face& shared_face();
Text& shared_text();

// Decodes UTF-8; each malformed sequence gives one U+FFFD.
std::u32string decode_utf8(std::string_view text);

} // namespace warpline_text
