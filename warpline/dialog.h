#pragma once
// The editor's modal panels, and the drawing operations every boxed panel shares.

#include "warpline/panel.h"
#include "warpline/textfield.h"
#include "warpline_model/result.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace warpline::dialog {

using warpline_core::Colour;

// The transform's length of one logical unit along x.
float scale_of(const Transform& transform);

void fill_rounded(Canvas& canvas, const Rect& rect, Colour colour, const Transform& transform);
// A rounded outline lying entirely inside `rect`.
void outline_in(Canvas& canvas, const Rect& rect, Colour colour, const Transform& transform, float width);
// Text at size 11 from `x`, its line box centred vertically in `rect`, clipped to `rect`.
void label(Canvas& canvas, std::string_view text, const Rect& rect, float x, Colour colour,
           const Transform& transform);
void button(Canvas& canvas, std::string_view label, const Rect& rect, bool hovered, bool is_default,
            const Transform& transform);
void dots(Canvas& canvas, Colour colour, const Transform& transform, float cx, float cy);
// A box of the given size centred over `anchor`, kept 2 inside the bounds, on whole units.
Rect centred_over(const Rect& anchor, float width, float height, float bounds_width, float bounds_height);
// The baseline that centres a size-11 line box vertically in the band [top, top + height).
float centred_baseline(float top, float height);

// Messages too long for their place are wrapped into lines this far apart.
inline constexpr float LINE = 14;
// `text` in lines no wider than `width` at size 11: broken at blanks, and inside a word only where the
// word alone is wider. None for an empty text.
std::vector<std::string> wrap(std::string_view text, float width);
// Wrapped lines from `x`, the first at the top of `rect`, each centred in its LINE band, clipped to `rect`.
void paragraph(Canvas& canvas, std::span<const std::string> lines, const Rect& rect, float x, Colour colour,
               const Transform& transform);

// The two buttons at the bottom right of a dialog: 0 is the left one (Cancel), 1 the right one.
Rect button_rect(const Rect& dialog, int which);
std::optional<int> button_at(const Rect& dialog, float x, float y);

class Confirm final : public Panel {
public:
    using Action = std::function<Reply(EditorState&)>;

    // A message too long for one line is wrapped, and the dialog grows downwards to hold it.
    Confirm(const Rect& rect, std::string message, std::string confirm_label, Action action);

    std::optional<int> hovered() const { return hovered_; }
    const std::vector<std::string>& lines() const { return lines_; }

    Rect rect() const override { return rect_; }
    void draw(Canvas& canvas, const Transform& transform) override;
    CursorKind cursor(float x, float y) const override;
    Reply input(const RawKind& event, EditorState& state) override;
    std::optional<Rect> opaque() const override { return boxed_opaque(rect_); }

private:
    Rect rect_;
    std::string message_;
    std::vector<std::string> lines_;
    std::string confirm_label_;
    Action action_;
    std::optional<int> hovered_;
};

class SaveAs final : public Panel {
public:
    using Folder = std::shared_ptr<std::optional<std::string>>;
    using Save = std::function<warpline_model::Result<Reply>(
        const std::string&, const std::optional<std::string>&, EditorState&)>;

    static constexpr std::string_view TITLE = "Save Preset As";

    SaveAs(const Rect& rect, std::string_view name, std::vector<std::string> folders, Folder folder,
           Save save);

    textfield::TextField& name() { return name_; }
    // The last save's error, wrapped over the dialog's width above the buttons; the dialog grows
    // downwards (within the editor) when it needs more than two lines.
    const std::optional<std::string>& error() const { return error_; }
    const std::vector<std::string>& error_lines() const { return error_lines_; }
    const std::optional<std::string>& folder() const { return *folder_; }
    Rect folder_box() const { return {rect_.x + 62, rect_.y + 38, rect_.w - 72, 20}; }
    // The folder menu; its rows are "Uncategorised" and then the folders. It opens below the box when it
    // fits inside the dialog, so it never covers the buttons, and above the box otherwise.
    std::unique_ptr<Panel> folder_menu() const;

    Rect rect() const override { return rect_; }
    void draw(Canvas& canvas, const Transform& transform) override;
    CursorKind cursor(float x, float y) const override;
    Reply input(const RawKind& event, EditorState& state) override;
    std::optional<Rect> opaque() const override { return boxed_opaque(rect_); }
    bool takes_text(const warpline_core::raw::KeyInput& key) const override { return name_.takes_text(key); }
    Reply poll(EditorState& state) override;

private:
    Rect error_rect() const;
    Reply save(EditorState& state);
    Reply hover(float x, float y);

    Rect rect_;
    textfield::TextField name_;
    std::vector<std::string> folders_;
    Folder folder_;
    Save save_;
    std::optional<std::string> error_;
    std::vector<std::string> error_lines_;
    std::optional<int> hovered_;
    bool asked_{false};
};

} // namespace warpline::dialog
