#pragma once
// The faceplate's preset name field: the loaded preset's name (or "Init"), a "*" while the sound differs
// from it, the last preset action's status text in place of the name, and a step arrow at each end. Its
// clicks belong to the control's binding, whose arrow zones match the ones drawn here.

#include "warpline/panel.h"

#include <optional>
#include <string>
#include <string_view>

namespace warpline {

struct FieldText {
    std::optional<std::string> name;
    std::optional<std::string> status;
    bool modified{false};
    friend bool operator==(const FieldText&, const FieldText&) = default;
};

// Where the parts of the field go inside its rectangle.
struct FieldGeometry {
    float arrow_zone{0};
    float centre_y{0};
    float baseline{0};
    std::string_view text;
    Rect text_clip;
    std::optional<Rect> star_clip;
};

FieldGeometry field_geometry(const FieldText& field, const Rect& rect);

// One step arrow, 3 wide and 6 high, pointing left for direction -1 and right for +1.
void arrow(Canvas& canvas, warpline_core::Colour colour, const Transform& transform, float cx, float cy,
           float direction);

class PresetField final : public EditorWidget {
public:
    static constexpr float TEXT_SIZE = 11;

    const FieldText& text() const { return field_; }

    bool update(EditorState& state) override;
    void draw(Canvas& canvas, const Rect& rect, const Transform& transform,
              const ControlState& state) override;

private:
    FieldText field_;
};

} // namespace warpline
