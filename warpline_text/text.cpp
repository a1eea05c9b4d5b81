/*
 * Turns UTF-8 text into pixels: it decodes code points, looks up glyph indexes and kerning through
 * FreeType, and blends cached coverage bitmaps onto a premultiplied canvas. Measuring and drawing
 * walk the text the same way, adding kerning and then the advance, so both fill and reuse one
 * glyph cache. A face must outlive any style pointing to it, and faces sharing a cache need
 * distinct indexes, because the index is part of the cache key.
 */
#include "warpline_text/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace warpline_text {
namespace {

[[noreturn]] void stop(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::abort();
}

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
int nearest(float v) {
    return static_cast<int>(std::lround(v));
}

// Clamps before narrowing, since a value of 256 would otherwise wrap to 0.
std::uint8_t clamp_byte(float v) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0l, 255l));
}

// Calls `f` for each code point of UTF-8 text without allocating; a malformed sequence gives U+FFFD.
template <class F>
void each_code_point(std::string_view s, F&& f) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        std::size_t extra = 0;
        char32_t cp = 0;
        // The smallest value that needs this sequence length; anything below it is an overlong
        // encoding. For E2 80 9C, cp goes 0x2, 0x80, 0x201C, which passes the 0x800 minimum.
        char32_t least = 0;
        if (b0 < 0x80) {
            cp = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            extra = 1, cp = b0 & 0x1F, least = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            extra = 2, cp = b0 & 0x0F, least = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            extra = 3, cp = b0 & 0x07, least = 0x10000;
        } else {
            f(char32_t{0xFFFD});
            ++i;
            continue;
        }
        std::size_t j = 1;
        for (; j <= extra; ++j) {
            if (i + j >= s.size() || (static_cast<unsigned char>(s[i + j]) & 0xC0) != 0x80) break;
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + j]) & 0x3F);
        }
        // j <= extra means the loop met the end of the text or a byte that does not continue the
        // sequence. That byte is not consumed, so E2 41 gives U+FFFD and then A.
        const bool bad = j <= extra || cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000);
        f(bad ? char32_t{0xFFFD} : cp);
        i += j;
    }
}

} // namespace

struct Face::Impl {
    FT_Library library{nullptr};
    FT_Face face{nullptr};
    // The face goes first: FT_Done_FreeType also destroys the faces the library owns, so releasing
    // a face after it would touch freed memory.
    ~Impl() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

Face::Face(std::unique_ptr<Impl> impl, std::uint32_t index) : impl_(std::move(impl)), index_(index) {}
// The moves and destructor are defaulted here because unique_ptr needs the complete Impl to delete
// it. A moved-from face has no Impl and may only be destroyed or assigned to.
Face::Face(Face&&) noexcept = default;
Face& Face::operator=(Face&&) noexcept = default;
Face::~Face() = default;

Face Face::load(std::span<const std::uint8_t> bytes, std::uint32_t index) {
    auto impl = std::make_unique<Impl>();
    FT_Error error = FT_Init_FreeType(&impl->library);
    if (!error) {
        // FreeType reads from this memory without copying it, so the bytes must stay alive as long
        // as the face.
        error = FT_New_Memory_Face(impl->library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0,
                                   &impl->face);
    }
    // Bitmap-only fonts count as failures, because metrics and kerning are scaled from units per
    // em.
    if (!error && !FT_IS_SCALABLE(impl->face)) error = FT_Err_Unknown_File_Format;
    if (error) {
        const char* reason = FT_Error_String(error);
        stop("embedded font " + std::to_string(index) +
             " won't parse: " + (reason ? reason : "FreeType error " + std::to_string(error)));
    }
    return Face(std::move(impl), index);
}

float Face::units_per_em() const {
    return static_cast<float>(impl_->face->units_per_EM);
}

LineMetrics Face::line_metrics(float size) const {
    const FT_Face f = impl_->face;
    // A font without vertical metrics gets a fixed split of the size: at size 10, ascent 8 and
    // descent -2. Descent is negative below the baseline.
    if (f->ascender == 0 && f->descender == 0) return {0.8f * size, -0.2f * size};
    const float k = size / units_per_em();
    return {f->ascender * k, f->descender * k};
}

std::uint32_t Face::glyph_index(char32_t c) const {
    return FT_Get_Char_Index(impl_->face, c);
}

float Face::kerning(std::uint32_t left, std::uint32_t right, float px) const {
    if (!FT_HAS_KERNING(impl_->face)) return 0;
    FT_Vector delta{};
    // Unscaled kerning is in font units and ignores the size last set on the face. With 1000 units
    // per em, -50 units at 20 px gives -1 pixel.
    if (FT_Get_Kerning(impl_->face, left, right, FT_KERNING_UNSCALED, &delta)) return 0;
    return static_cast<float>(delta.x) * px / units_per_em();
}

std::uint32_t Text::size_key(float px) {
    const float q = std::round(px * 4.0f);
    // The negated test also catches NaN. Zero marks a size that is never rasterised, and the upper
    // cap keeps the conversion to an integer in range.
    if (!(q > 0)) return 0;
    return q >= 4.0e6f ? 4000000u : static_cast<std::uint32_t>(q);
}

// The returned reference survives later insertions, because unordered_map does not move its
// elements. A glyph that fails to load is cached too, as an empty one with zero advance, so it is
// not retried.
const Glyph& Text::glyph(const Face& face, char32_t c, float px) {
    const Key key{c, face.index(), size_key(px)};
    if (auto it = glyphs_.find(key); it != glyphs_.end()) return it->second;

    Glyph g;
    const FT_Face f = face.impl_->face;
    // Quarter pixels times 16 are the 64ths FreeType expects, and at 72 dpi a point is a pixel:
    // 16.5 px has key 66 and becomes 1056. This sets the size on the FreeType face itself, even
    // though the Face is const.
    if (key.size > 0 && !FT_Set_Char_Size(f, 0, static_cast<FT_F26Dot6>(key.size) * 16, 72, 72) &&
        // Light hinting lines stems and x-height up with the pixel rows at this very size, which keeps
        // small text legible; advances stay the unhinted ones, so widths do not depend on the zoom.
        !FT_Load_Glyph(f, face.glyph_index(c), FT_LOAD_TARGET_LIGHT | FT_LOAD_RENDER)) {
        const FT_GlyphSlot slot = f->glyph;
        const FT_Bitmap& bm = slot->bitmap;
        g.advance = static_cast<float>(slot->linearHoriAdvance) / 65536.0f;
        if (bm.pixel_mode == FT_PIXEL_MODE_GRAY && bm.width > 0 && bm.rows > 0) {
            g.left = slot->bitmap_left;
            g.width = static_cast<int>(bm.width);
            g.height = static_cast<int>(bm.rows);
            g.bottom = slot->bitmap_top - g.height;
            g.coverage.resize(static_cast<std::size_t>(g.width) * g.height);
            for (int row = 0; row < g.height; ++row) {
                // Rows are stepped by pitch, which may include padding; the copy leaves the
                // padding out.
                const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(row) * bm.pitch;
                std::copy(src, src + g.width,
                          g.coverage.begin() + static_cast<std::ptrdiff_t>(row) * g.width);
            }
        }
    }
    return glyphs_.emplace(key, std::move(g)).first->second;
}

float Text::width(const Face& face, std::string_view text, float size, float scale) {
    const float px = size * scale;
    float sum = 0;
    std::uint32_t previous = 0;
    bool first = true;
    each_code_point(text, [&](char32_t c) {
        const std::uint32_t index = face.glyph_index(c);
        if (!first) sum += face.kerning(previous, index, px);
        sum += glyph(face, c, px).advance;
        previous = index;
        first = false;
    });
    // At scale 0 the sum is 0 too, and returning early avoids 0/0.
    return sum == 0 ? 0 : sum / scale;
}

void Text::draw(PixelSpan canvas, std::string_view text, const TextStyle& style, const Transform& transform,
                float x, float baseline) {
    draw_clipped(canvas, text, style, transform, x, baseline, std::nullopt);
}

void Text::draw_clipped(PixelSpan canvas, std::string_view text, const TextStyle& style,
                        const Transform& transform, float x, float baseline, std::optional<ClipRect> clip) {
    if (!style.face || !canvas.data) return;
    const Face& face = *style.face;
    const float k = transform.sx;
    const float px = style.size * k;
    // The baseline is rounded once so that all glyphs share a pixel row. The pen stays fractional
    // and is rounded per glyph, so rounding errors do not build up along the line.
    const int base = nearest(baseline * k + transform.ty);
    float pen = x * k + transform.tx;

    int cx0 = 0, cy0 = 0, cx1 = canvas.width, cy1 = canvas.height;
    if (clip) {
        // Clip edges round to whole pixels; left and top are inclusive, right and bottom
        // exclusive.
        cx0 = std::max(cx0, nearest(clip->x * k + transform.tx));
        cy0 = std::max(cy0, nearest(clip->y * k + transform.ty));
        cx1 = std::min(cx1, nearest((clip->x + clip->w) * k + transform.tx));
        cy1 = std::min(cy1, nearest((clip->y + clip->h) * k + transform.ty));
    }
    if (cx0 >= cx1 || cy0 >= cy1) return;

    const Colour& col = style.colour;
    const int A = clamp_byte(col.a * 255.0f);
    // In the canvas's byte order: blue, green, red.
    const int premultiplied[3] = {clamp_byte(col.b * col.a * 255.0f), clamp_byte(col.g * col.a * 255.0f),
                                  clamp_byte(col.r * col.a * 255.0f)};

    std::uint32_t previous = 0;
    bool first = true;
    each_code_point(text, [&](char32_t c) {
        const std::uint32_t index = face.glyph_index(c);
        if (!first) pen += face.kerning(previous, index, px);
        previous = index;
        first = false;
        const Glyph& g = glyph(face, c, px);
        const int left = nearest(pen) + g.left;
        // With base 30, bottom -4 and height 14, top is 20 and the glyph covers rows 20 to 33.
        const int top = base - g.bottom - g.height;
        pen += g.advance;

        // Starting at the clip edge skips hidden rows and keeps writes inside the canvas: with top
        // -3 and cy0 0, the first row is 3.
        for (int row = std::max(0, cy0 - top); row < g.height && top + row < cy1; ++row) {
            const std::uint8_t* cov = g.coverage.data() + static_cast<std::ptrdiff_t>(row) * g.width;
            for (int col_i = std::max(0, cx0 - left); col_i < g.width && left + col_i < cx1; ++col_i) {
                const int W = cov[col_i];
                if (W == 0) continue;
                std::uint8_t* d = canvas.at(left + col_i, top + row);
                const int a = (W * A + 127) / 255;
                const int alpha = std::min(255, a + (d[3] * (255 - a) + 127) / 255);
                for (int ch = 0; ch < 3; ++ch) {
                    const int v = (W * premultiplied[ch] + 127) / 255 + (d[ch] * (255 - a) + 127) / 255;
                    // The cap at alpha keeps the pixel validly premultiplied even for a colour
                    // channel above 1: red 1.2 at opacity 0.5 gives 153 at full coverage on an
                    // empty pixel, cut to 128.
                    d[ch] = static_cast<std::uint8_t>(std::min({v, 255, alpha}));
                }
                d[3] = static_cast<std::uint8_t>(alpha);
            }
        }
    });
}

const Face& shared_face() {
    // One face per thread, since rasterising changes the FreeType face's size and glyph slot. Each
    // thread that uses it parses the font once.
    thread_local const Face face = Face::load(JOST_MEDIUM, 0);
    return face;
}

Text& shared_text() {
    thread_local Text text;
    return text;
}

std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    // Each byte yields at most one code point, so the byte count is enough room.
    out.reserve(s.size());
    each_code_point(s, [&](char32_t c) { out.push_back(c); });
    return out;
}

} // namespace warpline_text
