#pragma once
// A vertical list of text rows with an optional small icon per row: menus, and the lists of the preset
// browser and the save dialog.

#include "warpline/panel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace warpline::list {

inline constexpr float ROW = 18;

// The scroll bar shared by lists and tables, laid out over a rows area.
struct ScrollBar {
    float x{0};
    float track_top{0};
    float track_len{0};
    float thumb_top{0};
    float thumb_len{0};

    // None when the content fits.
    static std::optional<ScrollBar> over(const Rect& rect, float top, float visible, float content,
                                         float scroll);
    Rect track() const { return {x, track_top, 5, track_len}; }
    Rect thumb() const { return {x, thumb_top, 5, thumb_len}; }
    // The column that takes presses: one unit left of the bar, 9 wide.
    bool in_column(float px) const { return px >= x - 1 && px < x + 8; }
    void draw(Canvas& canvas, const Transform& transform) const;
};

class List final : public Panel {
public:
    using OnChoose = std::function<Reply(std::size_t, EditorState&)>;
    using IconPainter =
        std::function<void(Canvas&, const Rect&, std::size_t, warpline_core::Colour, const Transform&)>;

    List(const Rect& rect, std::vector<std::string> items, OnChoose on_choose);

    void set_tags(std::vector<std::uint8_t> tags) { tags_ = std::move(tags); }
    void set_icon_painter(IconPainter painter) { icon_ = std::move(painter); }
    // Makes `row` current and scrolls it to the middle of the visible area.
    void centre_on(std::size_t row);
    void set_scroll(float scroll) {
        if (std::isfinite(scroll)) scroll_ = std::clamp(scroll, 0.0f, std::max(overflow(), 0.0f));
    }

    const std::vector<std::string>& items() const { return items_; }
    std::uint8_t tag(std::size_t row) const { return row < tags_.size() ? tags_[row] : 0; }
    std::optional<std::size_t> current() const { return current_; }
    std::optional<std::size_t> hovered() const { return hovered_; }
    float scroll() const { return scroll_; }
    float top() const { return rect_.y + 3; }
    float visible() const { return rect_.h - 6; }
    float overflow() const { return static_cast<float>(items_.size()) * ROW - visible(); }
    std::optional<ScrollBar> bar() const;
    // The row's rectangle on screen, clipped to the visible area.
    Rect row_rect(std::size_t row) const;

    Rect rect() const override { return rect_; }
    void draw(Canvas& canvas, const Transform& transform) override;
    CursorKind cursor(float x, float y) const override;
    Reply input(const RawKind& event, EditorState& state) override;
    std::optional<Rect> opaque() const override { return boxed_opaque(rect_); }

private:
    std::optional<std::size_t> row_at(float x, float y) const;
    Reply key(const warpline_core::raw::KeyInput& key, EditorState& state);

    struct BarDrag {
        float start_y;
        float start_scroll;
    };

    Rect rect_;
    std::vector<std::string> items_;
    std::vector<std::uint8_t> tags_;
    std::optional<std::size_t> current_;
    std::optional<std::size_t> hovered_;
    std::optional<std::size_t> pressed_;
    float scroll_{0};
    std::optional<BarDrag> bar_drag_;
    OnChoose on_choose_;
    IconPainter icon_;
};

} // namespace warpline::list
