#pragma once

#include "warpline_core/canvas.h"
#include "warpline_core/layout.h"
#include "warpline_core/raster.h"
#include "warpline_core/widget.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace warpline_core {

class Overlay {
public:
    virtual ~Overlay() = default;
    virtual Rect rect() const = 0;
    virtual void draw(Canvas& canvas, const Transform& transform) = 0;
    // An area painted completely opaque, so controls beneath it need no redraw.
    virtual std::optional<Rect> opaque() const { return std::nullopt; }
};

// Page artwork cut to its group's region at the current scale.
struct Crop {
    std::optional<std::uint64_t> generation; // set when the artwork came from the asset store
    Image pixels;
};

class Compositor {
public:
    static Compositor with_widgets(const Layout& layout, std::vector<std::unique_ptr<Widget>> widgets);

    std::pair<std::uint32_t, std::uint32_t> frame_size() const { return {frame_w_, frame_h_}; }
    float scale() const { return scale_; }
    void set_scale(float scale);

    void damage(IntRect rect);
    void damage_all();
    void damage_control(ControlId id);
    const std::vector<IntRect>& damaged() const { return damage_; }

    void show_page(std::uint16_t group, std::uint16_t page);
    std::span<const std::uint16_t> shown_pages() const { return shown_pages_; }

    void push_overlay(std::unique_ptr<Overlay> overlay);
    void pop_overlay();
    void set_overlays(std::vector<std::unique_ptr<Overlay>> overlays);
    void set_top(std::unique_ptr<Overlay> top);

    void prepare();
    bool will_draw(ControlId id) const;
    // Rebuilds every damaged rectangle of `target` and returns them.
    const std::vector<IntRect>& render(PixelSpan target, RasterSource& faceplate,
                                       std::span<const ControlState> states);

    Widget& widget(ControlId id) { return *widgets_.at(id.index()); }
    // The page rasters, one per page of each group, kept so their decoded pictures survive between crops.
    EmbeddedRaster& page_raster(std::uint16_t group, std::uint16_t page) { return pages_.at(group).at(page); }

private:
    Compositor(const Layout& layout, std::vector<std::unique_ptr<Widget>> widgets);
    IntRect physical(const Rect& r) const { return r.to_physical(scale_); }
    IntRect frame() const;
    void damage_overlay(const Overlay* o);
    bool merge_under_overlays();
    void cut_crop(std::size_t group);
    void compose(const IntRect& d, PixelSpan target, const Image& faceplate,
                 std::span<const ControlState> states);

    const Layout* layout_;
    std::vector<std::unique_ptr<Widget>> widgets_;
    std::vector<IntRect> damage_;
    std::vector<IntRect> drawn_;
    std::vector<std::uint8_t> canvas_;
    std::vector<std::uint8_t> dim_save_;
    std::vector<std::unique_ptr<Overlay>> overlays_;
    std::unique_ptr<Overlay> top_;
    std::vector<std::uint16_t> shown_pages_;
    std::vector<std::optional<IntRect>> group_clips_;
    std::vector<std::vector<std::optional<Crop>>> crops_;
    std::vector<std::vector<EmbeddedRaster>> pages_;
    std::uint32_t frame_w_{1};
    std::uint32_t frame_h_{1};
    float scale_{1};
};

} // namespace warpline_core
