#pragma once
// The faceplate's preset name field: the loaded preset's name (or "Init"), a "*" while the sound differs
// from it, the last preset action's status text in place of the name, and a step arrow at each end. Its
// clicks belong to the control's binding, whose arrow zones match the ones drawn here.

#include "warpline/panel.h"
#include "warpline_core/compositor.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A status text too long for the field: the field widened to the right over the faceplate, the text
// wrapped onto further lines when even that is too narrow. The field itself stays as it is beneath.
class StatusNote final : public warpline_core::Overlay {
public:
    // None when the text fits the field.
    static std::unique_ptr<StatusNote> over(std::string_view text, const Rect& field,
                                            warpline_core::Size faceplate);

    const std::vector<std::string>& lines() const { return lines_; }
    Rect rect() const override { return box_; }
    void draw(Canvas& canvas, const Transform& transform) override;
    std::optional<Rect> opaque() const override { return boxed_opaque(box_); }

private:
    StatusNote(Rect box, float text_x, float baseline, std::vector<std::string> lines)
        : box_(box), text_x_(text_x), baseline_(baseline), lines_(std::move(lines)) {}

    Rect box_;
    float text_x_;
    float baseline_; // of a single line, the field's own
    std::vector<std::string> lines_;
};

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
