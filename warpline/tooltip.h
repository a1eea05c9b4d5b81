#pragma once
// The one-line box the editor shows near a control after the pointer has rested on it.

#include "warpline/panel.h"
#include "warpline_core/compositor.h"

#include <string>

namespace warpline::tooltip {

class Tip final : public warpline_core::Overlay {
public:
    // Below the control when it fits, else above it; always inside the faceplate.
    Tip(std::string text, const Rect& control, warpline_core::Size faceplate, float scale);

    const std::string& text() const { return text_; }
    float origin_x() const { return origin_x_; }
    float baseline() const { return baseline_; }

    Rect rect() const override { return box_; }
    void draw(Canvas& canvas, const Transform& transform) override;

private:
    std::string text_;
    Rect box_;
    float origin_x_{0};
    float baseline_{0};
};

} // namespace warpline::tooltip
