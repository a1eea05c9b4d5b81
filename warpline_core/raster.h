#pragma once

#include "warpline_core/canvas.h"
#include "warpline_core/layout.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace warpline_core {

class RasterSource {
public:
    virtual ~RasterSource() = default;
    virtual Size size() const = 0;
    virtual const Image& faceplate(float scale) = 0;
};

struct RasterEntry {
    Image image;
    float scale{0};
    bool from_store{false};
    std::uint64_t generation{0}; // the store's generation when the source came from it
};

struct DecodedPng {
    std::optional<Image> image;
    std::string error;
};
// PNG bytes to premultiplied pixels.
DecodedPng decode_png(std::span<const std::uint8_t> png);
// Bicubic resampling to exactly `width` × `height`; the result replaces, it does not blend.
Image resample(const Image& source, std::uint32_t width, std::uint32_t height);

// One picture from its embedded variants, produced lazily at the scales asked for. Two scales stay cached.
class EmbeddedRaster final : public RasterSource {
public:
    EmbeddedRaster(const RasterSet& set, Colour fallback) : set_(&set), fallback_(fallback) {}

    void want(float scale);
    Size size() const override { return set_->size; }
    const Image& faceplate(float scale) override { return produce(scale).image; }
    // As `faceplate`, and tells where the picture came from.
    const RasterEntry& produce(float scale);

    const RasterSet& set() const { return *set_; }
    std::uint64_t decodes() const { return decodes_; }

private:
    static constexpr std::size_t CACHE = 2;
    const RasterSet* set_;
    Colour fallback_;
    std::vector<RasterEntry> cache_; // most recently used last
    std::uint64_t decodes_{0};
};

// The frames of one skin, each an embedded raster, announced together whenever the scale changes.
class SkinRaster {
public:
    explicit SkinRaster(const Skin& skin);
    const Skin& skin() const { return *skin_; }
    std::size_t frame_count() const { return frames_.size(); }
    void announce(float scale);
    const Image& frame(std::size_t index, float scale) { return frames_.at(index).faceplate(scale); }
    EmbeddedRaster& raster(std::size_t index) { return frames_.at(index); }

private:
    const Skin* skin_;
    std::vector<EmbeddedRaster> frames_;
    std::optional<float> last_scale_;
};

// Skin rasters shared between the widgets that use the same skin description.
class SkinCache {
public:
    std::shared_ptr<SkinRaster> get(const Skin& skin);

private:
    std::vector<std::shared_ptr<SkinRaster>> skins_;
};

// Pixels per axis for a logical size at a scale: rounded half away from zero, at least 1.
std::uint32_t pixel_extent(float logical, float scale);

} // namespace warpline_core
