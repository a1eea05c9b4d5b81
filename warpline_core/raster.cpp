/*
 * Turns PNG variants into premultiplied pixels of the exact size a scale calls for.
 * EmbeddedRaster::produce looks in its small cache, then runs choose, decode_png and, if the size
 * is off, resample. The embedded bytes also serve as the key for replacements in the asset store,
 * whose generation tells whether a cached replacement is still current. Skins hold one such raster
 * per frame. A reference returned by produce points into the cache, so it must not be kept across
 * another produce call on the same raster.
 */
#include "warpline_core/raster.h"

#include "warpline_core/assets.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <pixman.h>
#include <png.h>

namespace warpline_core {
namespace {

struct Chosen {
    std::span<const std::uint8_t> embedded; // the key in the asset store
    std::span<const std::uint8_t> bytes;    // what is decoded
    bool from_store{false};
};

// Prefers the smallest variant at or above the scale, so artwork is shrunk rather than enlarged,
// and falls back to the largest below. With variants 1 and 2, scale 1.5 takes 2, 2.5 takes 2 and
// 0.75 takes 1.
std::optional<Chosen> choose(const RasterSet& set, float s) {
    const Variant* above = nullptr;
    const Variant* below = nullptr;
    for (const Variant& v : set.variants) {
        // A NaN fails both comparisons, so it selects nothing.
        if (v.scale >= s) {
            if (!above || v.scale < above->scale) above = &v;
        } else if (v.scale < s) {
            if (!below || v.scale > below->scale) below = &v;
        }
    }
    const Variant* pick = above ? above : below;
    if (!pick) return std::nullopt;
    Chosen c{pick->png, pick->png, false};
    if (set.overridable) {
        if (auto r = assets::store().replacement(pick->png)) c.bytes = *r, c.from_store = true;
    }
    return c;
}

std::string format_scale(float s) {
    char buf[32];
    // Writes the shortest text that reads back as the same float, whatever the locale: 1.5 gives
    // "1.5".
    const auto r = std::to_chars(buf, buf + sizeof buf, s);
    return std::string(buf, r.ptr);
}

// Borrows the pixels without copying, so the image must outlive the handle. The const_cast is
// there because pixman takes a mutable pointer; resample writes through the target's handle alone.
pixman_image_t* wrap(const Image& image) {
    return pixman_image_create_bits(
        PIXMAN_a8r8g8b8, static_cast<int>(image.width), static_cast<int>(image.height),
        reinterpret_cast<std::uint32_t*>(const_cast<std::uint8_t*>(image.bytes.data())),
        static_cast<int>(image.width) * 4);
}

} // namespace

std::uint32_t pixel_extent(float logical, float scale) {
    const double v = std::round(double{logical} * scale);
    // NaN, zero and negative sizes become 1, so no picture has an empty side.
    if (std::isnan(v) || v < 1) return 1;
    // Converting a double beyond the 32-bit range is undefined, hence the cap.
    if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

DecodedPng decode_png(std::span<const std::uint8_t> png) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) {
        DecodedPng out{std::nullopt, img.message};
        png_image_free(&img);
        return out;
    }
    img.format = PNG_FORMAT_BGRA;
    // The limit also keeps the row stride small: 32768 * 4 is 131072, well within png_int_32.
    if (img.width == 0 || img.height == 0 || img.width > 32768 || img.height > 32768) {
        png_image_free(&img);
        return {std::nullopt, "image size out of range"};
    }
    Image out(img.width, img.height);
    if (!png_image_finish_read(&img, nullptr, out.bytes.data(), static_cast<png_int_32>(img.width * 4),
                               nullptr)) {
        DecodedPng bad{std::nullopt, img.message};
        png_image_free(&img);
        return bad;
    }
    // Scales colour by alpha with rounding: 255 at alpha 128 gives 128. Opaque pixels would come
    // out unchanged and are skipped.
    for (std::size_t i = 0; i < out.bytes.size(); i += 4) {
        const unsigned a = out.bytes[i + 3];
        if (a == 255) continue;
        for (int c = 0; c < 3; ++c)
            out.bytes[i + c] = static_cast<std::uint8_t>((out.bytes[i + c] * a + 127) / 255);
    }
    return {std::move(out), {}};
}

Image resample(const Image& source, std::uint32_t width, std::uint32_t height) {
    Image out(width, height);
    if (source.width == 0 || source.height == 0) return out;
    pixman_image_t* src = wrap(source);
    pixman_image_t* dst = wrap(out);
    // Source pixels per target pixel, as pixman's transform maps target to source: 80 to 60 gives
    // 1.33. Width and height must not be 0.
    const double rx = double(source.width) / width, ry = double(source.height) / height;
    pixman_transform_t t;
    pixman_transform_init_scale(&t, pixman_double_to_fixed(rx), pixman_double_to_fixed(ry));
    pixman_image_set_transform(src, &t);
    // Repeats the border pixels, so the filter does not mix transparency into the edges.
    pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
    int n = 0;
    // Cubic reconstruction; a box over each target pixel's footprint when shrinking, so nothing aliases.
    pixman_fixed_t* params = pixman_filter_create_separable_convolution(
        &n, pixman_double_to_fixed(std::max(rx, 1.0)), pixman_double_to_fixed(std::max(ry, 1.0)),
        PIXMAN_KERNEL_CUBIC, PIXMAN_KERNEL_CUBIC, rx > 1 ? PIXMAN_KERNEL_BOX : PIXMAN_KERNEL_IMPULSE,
        ry > 1 ? PIXMAN_KERNEL_BOX : PIXMAN_KERNEL_IMPULSE, 4, 4);
    pixman_image_set_filter(src, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
    // pixman has made its own copy of the parameters by now.
    free(params);
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, static_cast<int>(width),
                             static_cast<int>(height));
    pixman_image_unref(src);
    pixman_image_unref(dst);
    return out;
}

void EmbeddedRaster::want(float scale) {
    const auto c = choose(*set_, scale);
    // Asks under the embedded bytes, and only while no replacement has arrived.
    if (c && set_->overridable && !c->from_store) assets::store().want(c->embedded);
}

const RasterEntry& EmbeddedRaster::produce(float s) {
    const std::uint64_t generation = assets::store().generation();
    for (std::size_t i = 0; i < cache_.size(); ++i) {
        // Entries made from embedded bytes never expire; those from the store hold for one
        // generation.
        if (cache_[i].scale == s && (!cache_[i].from_store || cache_[i].generation == generation)) {
            // Moves the hit to the back, since eviction takes the front.
            if (i + 1 != cache_.size()) {
                RasterEntry hit = std::move(cache_[i]);
                cache_.erase(cache_.begin() + static_cast<std::ptrdiff_t>(i));
                cache_.push_back(std::move(hit));
            }
            return cache_.back();
        }
    }
    // An entry still matching this scale is stale; removing it keeps one per scale.
    std::erase_if(cache_, [s](const RasterEntry& e) { return e.scale == s; });

    const std::uint32_t w = pixel_extent(set_->size.w, s), h = pixel_extent(set_->size.h, s);
    RasterEntry entry{{}, s, false, generation};
    const auto chosen = choose(*set_, s);
    if (!chosen) {
        entry.image = Image(w, h);
        const Colour& c = fallback_;
        const auto byte = [](float v) {
            return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
        };
        // Blue, green, red, alpha, the byte order decode_png produces.
        const std::uint8_t px[4] = {byte(c.b * c.a), byte(c.g * c.a), byte(c.r * c.a), byte(c.a)};
        for (std::size_t i = 0; i < entry.image.bytes.size(); ++i) entry.image.bytes[i] = px[i % 4];
    } else {
        ++decodes_;
        DecodedPng decoded = decode_png(chosen->bytes);
        // The image is dereferenced below, so this relies on stop not returning.
        if (!decoded.image) {
            stop("faceplate PNG for scale " + format_scale(s) + " (" +
                 (chosen->from_store ? "asset store" : "embedded") + ") is corrupt: " + decoded.error);
        }
        entry.from_store = chosen->from_store;
        entry.image = decoded.image->width == w && decoded.image->height == h
                          ? std::move(*decoded.image)
                          : resample(*decoded.image, w, h);
    }
    cache_.push_back(std::move(entry));
    if (cache_.size() > CACHE) cache_.erase(cache_.begin());
    return cache_.back();
}

// Keeps pointers into the skin, which must therefore outlive the raster.
SkinRaster::SkinRaster(const Skin& skin) : skin_(&skin) {
    frames_.reserve(skin.frames.size());
    for (const RasterSet& frame : skin.frames) frames_.emplace_back(frame, Colour{0, 0, 0, 0});
}

void SkinRaster::announce(float scale) {
    // Compares with the last scale alone, so going 1, 2, 1 announces three times.
    if (last_scale_ && *last_scale_ == scale) return;
    last_scale_ = scale;
    for (EmbeddedRaster& f : frames_) f.want(scale);
}

std::shared_ptr<SkinRaster> SkinCache::get(const Skin& skin) {
    // Matches by address: equal descriptions stored in two places get separate rasters.
    for (const auto& s : skins_)
        if (&s->skin() == &skin) return s;
    return skins_.emplace_back(std::make_shared<SkinRaster>(skin));
}

} // namespace warpline_core
