/*
 * Keeps a list of damaged frame rectangles and rebuilds just those parts of a target picture in
 * layers: faceplate, shown page artwork, control widgets, stacked overlays, then the top overlay.
 * Changes of scale, page or overlay add their own damage; a changed control state does not, so the
 * caller must report it through damage_control(). render() first runs prepare(), which drops
 * outdated page crops and merges damage under overlays, then cuts missing crops and calls
 * compose() for each rectangle. Crops and group clips depend on the scale, so set_scale() makes
 * them anew.
 */
#include "warpline_core/compositor.h"

#include "warpline_core/assets.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>

namespace warpline_core {
namespace {

// Saturates instead of wrapping: 4294967295 becomes 2147483647, not -1.
std::int32_t to_i32(std::uint32_t v) {
    return static_cast<std::int32_t>(std::min<std::uint32_t>(v, std::numeric_limits<std::int32_t>::max()));
}

// Copies the part of `area` (frame pixels) from a picture whose pixel (0, 0) sits at (ox, oy) into a
// buffer covering `dst_rect`.
void copy_rows(const std::uint8_t* src, std::uint32_t src_w, std::uint32_t src_h, std::int32_t ox,
               std::int32_t oy, const IntRect& area, std::uint8_t* dst, const IntRect& dst_rect) {
    const IntRect source{ox, oy, to_i32(src_w), to_i32(src_h)};
    // Clipping to both pictures keeps the row copies below inside their buffers, even when the
    // area reaches past one of them.
    const IntRect part = area.intersect(source).intersect(dst_rect);
    if (part.empty()) return;
    for (std::int32_t y = part.y; y < part.bottom(); ++y) {
        // Rows are packed with no padding. In a crop 70 pixels wide placed at (80, 50), frame
        // pixel (82, 52) is at byte (2 * 70 + 2) * 4 = 568.
        const std::uint8_t* from =
            src + (static_cast<std::size_t>(y - oy) * src_w + static_cast<std::size_t>(part.x - ox)) * 4;
        std::uint8_t* to = dst + (static_cast<std::size_t>(y - dst_rect.y) * dst_rect.w +
                                  static_cast<std::size_t>(part.x - dst_rect.x)) *
                                     4;
        std::memcpy(to, from, static_cast<std::size_t>(part.w) * 4);
    }
}

} // namespace

// Widgets are matched to controls by position: widgets[i] draws layout.controls[i], so the counts
// must agree.
Compositor Compositor::with_widgets(const Layout& layout, std::vector<std::unique_ptr<Widget>> widgets) {
    if (widgets.size() != layout.controls.size()) stop("one widget per control is required");
    return Compositor(layout, std::move(widgets));
}

// Keeps a pointer to the layout, which must outlive the compositor. The final set_scale() call
// fills in the frame size and group clips and damages the whole frame, so the first render()
// paints everything.
Compositor::Compositor(const Layout& layout, std::vector<std::unique_ptr<Widget>> widgets)
    : layout_(&layout), widgets_(std::move(widgets)) {
    const std::size_t groups = layout.page_groups.size();
    shown_pages_.assign(groups, 0);
    crops_.resize(groups);
    pages_.resize(groups);
    for (std::size_t g = 0; g < groups; ++g) {
        const PageGroup& group = layout.page_groups[g];
        crops_[g].resize(group.pages.size());
        pages_[g].reserve(group.pages.size());
        for (const RasterSet& page : group.pages) pages_[g].emplace_back(page, Colour{0, 0, 0, 0});
    }
    set_scale(1.0f);
}

IntRect Compositor::frame() const {
    return {0, 0, to_i32(frame_w_), to_i32(frame_h_)};
}

// The frame size has to be set before the clips, since frame() reads it. group_clips_ gets one
// entry per page group, with nullopt for a region that falls off the frame, so its indexes match
// crops_.
void Compositor::set_scale(float scale) {
    scale_ = scale;
    for (auto& group : crops_)
        for (auto& crop : group) crop.reset();
    frame_w_ = pixel_extent(layout_->size.w, scale);
    frame_h_ = pixel_extent(layout_->size.h, scale);
    group_clips_.clear();
    for (const PageGroup& group : layout_->page_groups) {
        const IntRect clip = physical(group.region).intersect(frame());
        group_clips_.push_back(clip.empty() ? std::nullopt : std::optional<IntRect>(clip));
    }
    damage_all();
}

// Keeps the list clipped to the frame and free of nesting: a rectangle inside a listed one is
// dropped, and listed ones inside the new one are removed. Partial overlaps stay, so a pixel may
// be drawn twice.
void Compositor::damage(IntRect rect) {
    const IntRect r = rect.intersect(frame());
    if (r.empty()) return;
    for (const IntRect& d : damage_)
        if (d.contains(r)) return;
    std::erase_if(damage_, [&](const IntRect& d) { return r.contains(d); });
    damage_.push_back(r);
}

void Compositor::damage_all() {
    damage_.clear();
    damage_.push_back(frame());
}

// Skips the damage when one opaque overlay hides the control. Nothing is lost, because removing an
// overlay damages its whole rectangle and so redraws what lay beneath. Overlays are judged one at
// a time; two that cover the control only together do not count.
void Compositor::damage_control(ControlId id) {
    if (id.index() >= layout_->controls.size()) stop(to_string(id) + " is not a control of the layout");
    const IntRect px = physical(layout_->controls[id.index()].rect);
    const auto hides = [&](const Overlay* o) {
        if (!o) return false;
        const auto opaque = o->opaque();
        if (!opaque) return false;
        IntRect cover = physical(*opaque);
        // The outermost pixels do not count as cover: (0, 0, 48, 48) shrinks to (1, 1, 46, 46).
        if (cover.w > 2 && cover.h > 2) cover = {cover.x + 1, cover.y + 1, cover.w - 2, cover.h - 2};
        return cover.contains(px);
    };
    for (const auto& o : overlays_)
        if (hides(o.get())) return;
    if (hides(top_.get())) return;
    damage(px);
}

void Compositor::show_page(std::uint16_t group, std::uint16_t page) {
    if (group >= layout_->page_groups.size())
        stop("page group index " + std::to_string(group) + " is out of range");
    const PageGroup& g = layout_->page_groups[group];
    if (page >= g.pages.size())
        stop("page group " + std::string(g.name) + " has no page " + std::to_string(page));
    if (shown_pages_[group] == page) return;
    shown_pages_[group] = page;
    damage(physical(g.region));
}

void Compositor::damage_overlay(const Overlay* o) {
    if (o) damage(physical(o->rect()));
}

void Compositor::push_overlay(std::unique_ptr<Overlay> overlay) {
    damage_overlay(overlay.get());
    overlays_.push_back(std::move(overlay));
}

void Compositor::pop_overlay() {
    if (overlays_.empty()) return;
    std::unique_ptr<Overlay> last = std::move(overlays_.back());
    overlays_.pop_back();
    damage_overlay(last.get());
}

// Both old and new rectangles are damaged: the first to uncover what was beneath, the second to
// paint the new overlays.
void Compositor::set_overlays(std::vector<std::unique_ptr<Overlay>> overlays) {
    for (const auto& o : overlays_) damage_overlay(o.get());
    for (const auto& o : overlays) damage_overlay(o.get());
    overlays_ = std::move(overlays);
}

void Compositor::set_top(std::unique_ptr<Overlay> top) {
    damage_overlay(top_.get());
    damage_overlay(top.get());
    top_ = std::move(top);
}

// For each overlay, replaces the damage rectangles that touch it with their bounding box, so the
// overlay is not drawn again for each piece. Returns true if it merged anything.
bool Compositor::merge_under_overlays() {
    bool merged = false;
    const auto visit = [&](const Overlay* o) {
        if (!o) return;
        const IntRect px = physical(o->rect());
        IntRect bounds;
        std::size_t hits = 0;
        for (const IntRect& d : damage_)
            if (d.intersects(px)) bounds = bounds.united(d), ++hits;
        if (hits < 2) return;
        std::erase_if(damage_, [&](const IntRect& d) { return d.intersects(px); });
        damage(bounds);
        merged = true;
    };
    for (const auto& o : overlays_) visit(o.get());
    visit(top_.get());
    return merged;
}

void Compositor::prepare() {
    const std::uint64_t generation = assets::store().generation();
    for (std::size_t g = 0; g < crops_.size(); ++g) {
        for (std::size_t p = 0; p < crops_[g].size(); ++p) {
            auto& crop = crops_[g][p];
            // Crops without a generation did not come from the store and are kept here.
            if (!crop || !crop->generation || *crop->generation == generation) continue;
            crop.reset();
            // A hidden page needs no damage; its crop is cut anew when the page is next shown.
            if (p == shown_pages_[g]) damage(physical(layout_->page_groups[g].region));
        }
    }
    if ((overlays_.empty() && !top_) || damage_.size() < 2) return;
    // A merged box can reach another overlay or more damage, so passes repeat until one changes
    // nothing. The loop ends because a merge puts at most one rectangle in place of two or more.
    while (merge_under_overlays() && damage_.size() >= 2) {
    }
}

// Answers from the damage list as it stands, so call prepare() first if merged or stale areas
// should count. Overlays covering the control are not considered.
bool Compositor::will_draw(ControlId id) const {
    if (id.index() >= layout_->controls.size()) stop(to_string(id) + " is not a control of the layout");
    const Control& c = layout_->controls[id.index()];
    if (!is_shown(c, shown_pages_)) return false;
    const IntRect px = physical(c.rect);
    return std::any_of(damage_.begin(), damage_.end(), [&](const IntRect& d) { return d.intersects(px); });
}

void Compositor::cut_crop(std::size_t g) {
    for (EmbeddedRaster& page : pages_[g]) page.want(scale_);
    const std::uint16_t shown = shown_pages_[g];
    const RasterEntry& art = pages_[g][shown].produce(scale_);
    const IntRect region = physical(layout_->page_groups[g].region).intersect(frame());
    if (region.empty()) stop("a page group's region is on the faceplate");
    Crop crop;
    try {
        crop.pixels = Image(static_cast<std::uint32_t>(region.w), static_cast<std::uint32_t>(region.h));
    } catch (const std::bad_alloc&) {
        stop("a page group's region is not empty");
    }
    // The page picture starts at frame pixel (0, 0), while the crop starts at the region's corner,
    // the same clipped rectangle that set_scale() stored in group_clips_.
    copy_rows(art.image.bytes.data(), art.image.width, art.image.height, 0, 0, region,
              crop.pixels.bytes.data(), region);
    if (art.from_store) crop.generation = art.generation;
    crops_[g][shown] = std::move(crop);
}

const std::vector<IntRect>& Compositor::render(PixelSpan target, RasterSource& faceplate,
                                               std::span<const ControlState> states) {
    // to_i32() saturates, so an oversized frame could match a target of 2147483647 pixels; the two
    // limit checks rule that out.
    if (target.width != to_i32(frame_w_) || target.height != to_i32(frame_h_) ||
        frame_w_ > std::uint32_t{std::numeric_limits<std::int32_t>::max()} ||
        frame_h_ > std::uint32_t{std::numeric_limits<std::int32_t>::max()})
        stop("render target must match Compositor::frame_size()");
    if (states.size() != widgets_.size()) stop("one state per control");

    drawn_.clear();
    prepare();
    if (damage_.empty()) return drawn_;

    for (std::size_t g = 0; g < crops_.size(); ++g)
        if (shown_pages_[g] < crops_[g].size() && !crops_[g][shown_pages_[g]]) cut_crop(g);

    const Image& plate = faceplate.faceplate(scale_);
    // drawn_ was cleared above, so the swap also empties the damage list. The returned reference
    // shows this list until the next render() clears it.
    std::swap(drawn_, damage_);
    for (const IntRect& d : drawn_) compose(d, target, plate, states);
    return drawn_;
}

void Compositor::compose(const IntRect& d, PixelSpan target, const Image& plate,
                         std::span<const ControlState> states) {
    const IntRect e = d.grown(1).intersect(frame());
    if (e.empty()) stop("damage is on the frame");
    // The canvas reaches past E to the whole of every widget and overlay that touches E: cairo rounds
    // shapes cut by the canvas edge differently, and D must come out exactly as in a full redraw.
    const std::size_t count = std::min(widgets_.size(), layout_->controls.size());
    IntRect area = e;
    for (std::size_t i = 0; i < count; ++i) {
        const Control& c = layout_->controls[i];
        const IntRect px = physical(c.rect);
        if (is_shown(c, shown_pages_) && px.intersects(e)) area = area.united(px.grown(1));
    }
    const auto reach = [&](const Overlay* o) {
        if (!o) return;
        const IntRect px = physical(o->rect());
        if (px.intersects(e)) area = area.united(px.grown(1));
    };
    for (const auto& o : overlays_) reach(o.get());
    reach(top_.get());
    area = area.intersect(frame());

    const std::size_t bytes = static_cast<std::size_t>(area.w) * static_cast<std::size_t>(area.h) * 4;
    try {
        canvas_.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
        stop("damage rects are non-empty");
    }
    // The background is laid down within E only; the rest of the canvas starts transparent and is
    // not copied to the target.
    copy_rows(plate.bytes.data(), plate.width, plate.height, 0, 0, e, canvas_.data(), area);
    for (std::size_t g = 0; g < group_clips_.size(); ++g) {
        const auto& clip = group_clips_[g];
        if (!clip || shown_pages_[g] >= crops_[g].size()) continue;
        const auto& crop = crops_[g][shown_pages_[g]];
        if (!crop) continue;
        copy_rows(crop->pixels.bytes.data(), crop->pixels.width, crop->pixels.height, clip->x, clip->y, e,
                  canvas_.data(), area);
    }

    const PixelSpan span{canvas_.data(), area.w, area.h, area.w * 4};
    Canvas canvas(span);
    // Maps layout units to canvas pixels: at scale 1.5 with area.x = 9, layout x = 10 lands at 15
    // - 9 = 6.
    const Transform t{scale_, 0, 0, scale_, -static_cast<float>(area.x), -static_cast<float>(area.y)};
    for (std::size_t i = 0; i < count; ++i) {
        const Control& c = layout_->controls[i];
        if (!is_shown(c, shown_pages_)) continue;
        const IntRect px = physical(c.rect);
        if (!px.intersects(e)) continue;
        if (c.id.index() >= states.size()) stop(to_string(c.id) + " has no state");
        const ControlState& state = states[c.id.index()];
        Widget& widget = *widgets_[i];

        const IntRect under = px.intersect(e);
        const bool dim = state.dimmed && !widget.draws_dimmed() && !under.empty();
        // Dimming keeps a copy of what lies beneath, lets the widget draw at full strength, then
        // mixes the two. pixels() is called before the raw bytes are read or changed.
        if (dim) {
            dim_save_.resize(static_cast<std::size_t>(under.w) * under.h * 4);
            canvas.pixels();
            for (std::int32_t y = 0; y < under.h; ++y)
                std::memcpy(dim_save_.data() + static_cast<std::size_t>(y) * under.w * 4,
                            span.at(under.x - area.x, under.y - area.y + y),
                            static_cast<std::size_t>(under.w) * 4);
        }
        widget.draw(canvas, c.rect, t, state);
        if (dim) {
            canvas.pixels();
            for (std::int32_t y = 0; y < under.h; ++y) {
                std::uint8_t* row = span.at(under.x - area.x, under.y - area.y + y);
                const std::uint8_t* saved = dim_save_.data() + static_cast<std::size_t>(y) * under.w * 4;
                // The weights 154 and 102 add up to 256, about 60% beneath and 40% widget, and 128
                // rounds. Beneath 100 and widget 200 give 35928 >> 8 = 140; a byte that is 255 in
                // both stays 255.
                for (std::int32_t b = 0; b < under.w * 4; ++b)
                    row[b] = static_cast<std::uint8_t>((saved[b] * 154 + row[b] * 102 + 128) >> 8);
            }
            // The bytes were changed without going through the canvas, so it is told before the
            // next drawing.
            canvas.touched();
        }
    }
    const auto overlay = [&](Overlay* o) {
        if (o && physical(o->rect()).intersects(e)) o->draw(canvas, t);
    };
    for (const auto& o : overlays_) overlay(o.get());
    overlay(top_.get());

    canvas.pixels();
    // The extra pixel around D is left behind here; the target is written inside D alone.
    for (std::int32_t y = d.y; y < d.bottom(); ++y)
        std::memcpy(target.at(d.x, y), span.at(d.x - area.x, y - area.y), static_cast<std::size_t>(d.w) * 4);
}

} // namespace warpline_core
