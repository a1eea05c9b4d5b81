#pragma once
// A control of kind "dropdown": a field showing the current choice's name, and the menu of all choices that
// pressing it opens next to the control.

#include "warpline/list.h"
#include "warpline_core/layout.h"
#include "warpline_core/widget.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace warpline::dropdown {

class DropDownField final : public warpline_core::Widget {
public:
    explicit DropDownField(std::vector<std::string> labels) : labels_(std::move(labels)) {}
    void draw(Canvas& canvas, const Rect& rect, const Transform& transform,
              const ControlState& state) override;

private:
    std::vector<std::string> labels_;
};

// The menu of `param`'s choices for `control`, placed inside the faceplate.
std::unique_ptr<list::List> menu(EditorState& state, const warpline_core::Control& control,
                                 std::uint32_t param, float scale);

} // namespace warpline::dropdown
