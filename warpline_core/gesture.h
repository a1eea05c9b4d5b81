#pragma once

#include "warpline_core/input.h"
#include "warpline_core/layout.h"

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace warpline_core {

// Turns raw pointer and key input into events for the control they concern.
class GestureRecognizer {
public:
    static constexpr double DOUBLE_CLICK_MS = 400;
    static constexpr double TOOLTIP_DELAY_MS = 500;
    static constexpr float DRAG_THRESHOLD = 3;

    void handle(const Layout& layout, const RawKind& event, double time, ControlEvents& out);
    // Emits the tooltip of the hovered control once the pointer has rested over it long enough.
    void tick(ControlEvents& out, double now);
    // Abandons the gesture in progress.
    void cancel(ControlEvents& out);
    void set_hover(std::optional<ControlId> control, ControlEvents& out, double now);
    void set_shown_pages(const Layout& layout, std::span<const std::uint16_t> pages);

    std::optional<ControlId> hovered() const { return hovered_; }
    std::optional<ControlId> focused() const { return focused_; }
    // The control held by the gesture in progress, if any.
    std::optional<ControlId> pressed() const;

private:
    struct Idle {};
    struct Holding {
        MouseButton button{MouseButton::Left};
        std::uint16_t raw_button{0};
        std::optional<ControlId> control;
    };
    struct Pressed {
        ControlId control;
        float x{0};
        float y{0};
        double time{0};
    };
    struct Dragging {
        ControlId control;
        float x{0};
        float y{0};
    };
    struct LastClick {
        double time{0};
        ControlId control;
        std::uint8_t count{0};
    };

    std::optional<ControlId> hit(const Layout& layout, float x, float y) const;
    void press(const Layout& layout, const raw::Press& p, double time, ControlEvents& out);
    void release(const Layout& layout, const raw::Release& r, double time, ControlEvents& out);
    void move(const Layout& layout, const raw::Move& m, double time, ControlEvents& out);

    bool timer_armed_{false};
    double timer_start_{0};
    std::optional<LastClick> last_click_;
    std::vector<std::uint16_t> shown_pages_;
    std::variant<Idle, Holding, Pressed, Dragging> state_;
    std::optional<ControlId> hovered_;
    std::optional<ControlId> focused_;
};

} // namespace warpline_core
