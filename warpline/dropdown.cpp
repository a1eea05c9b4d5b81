/*
 * Draws a closed dropdown field and builds the menu that opens from it. The field turns its
 * normalised value into a label index, while the menu works with the parameter's plain value,
 * where row n stands for value n. The menu is sized from its labels, placed below or above the
 * control, and given a callback that sets the parameter and closes it.
 */
#include "warpline/dropdown.h"

#include "warpline/dialog.h"
#include "warpline/editor.h"
#include "warpline/theme.h"
#include "warpline_text/text.h"

#include <algorithm>
#include <cmath>

namespace warpline::dropdown {
namespace {

// `over` composited onto an opaque `under`, rounded as 8-bit channels.
warpline_core::Colour over_opaque(warpline_core::Colour over, warpline_core::Colour under) {
    const auto c8 = [](float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
    const int a = c8(over.a);
    // Adding 127 rounds to the nearest step instead of down: 100 over 0 at alpha 130 is 13000 /
    // 255 = 50.98 and gives 51.
    const auto mix = [&](float o, float u) { return (c8(o) * a + c8(u) * (255 - a) + 127) / 255; };
    return warpline_core::Colour::rgb8(mix(over.r, under.r), mix(over.g, under.g), mix(over.b, under.b), 255);
}

} // namespace

void DropDownField::draw(Canvas& canvas, const Rect& rect, const Transform& transform,
                         const ControlState& state) {
    const theme::Theme& t = theme::current();
    warpline_core::Field field;
    field.colours = {t.background, over_opaque(t.hover, t.background), t.outline, t.text};
    field.draw(canvas, rect, transform, state);

    const float steps = std::max<float>(state.steps, 1);
    const float v = std::isfinite(state.value) ? std::clamp(state.value, 0.0f, 1.0f) : 0.0f;
    // With 5 steps, 0.5 becomes 0.5 * 4 = 2, the third label.
    const auto index = static_cast<std::size_t>(std::nearbyint(v * (steps - 1)));
    // There may be more steps than labels; then the field stays without text.
    if (index >= labels_.size()) return;
    const Rect clip{rect.x, rect.y, std::max(rect.w - std::min(rect.h, 16.0f), 0.0f), rect.h};
    dialog::label(canvas, labels_[index], clip, rect.x + 6, t.text, transform);
}

std::unique_ptr<list::List> menu(EditorState& state, const warpline_core::Control& control,
                                 std::uint32_t param, float scale) {
    const warpline_core::Size face = state.layout().size;
    std::vector<std::string> items;
    const auto& table = state.model().table();
    if (param < table.size())
        for (std::string_view label : table[param].labels()) items.emplace_back(label);

    const auto& font = warpline_text::shared_face();
    float widest = 0;
    for (const auto& item : items)
        widest = std::max(widest, warpline_text::shared_text().width(font, item, 11, scale > 0 ? scale : 1));
    const Rect c = control.rect;
    const float width = std::min(std::max(widest + 26, c.w), face.w - 4);
    // The limit of 2 is applied last, so the left edge wins.
    const float x = std::max(std::min(c.x, face.w - 2 - width), 2.0f);

    const float rows_wanted =
        items.empty() ? 1.0f : static_cast<float>(std::min<std::size_t>(items.size(), 12));
    const float below_top = c.y + c.h + 2;
    const float fit_below =
        std::min(rows_wanted, std::max(std::floor((face.h - 2 - below_top - 6) / list::ROW), 1.0f));
    const float space_below = face.h - 2 - below_top;
    Rect box;
    // Below is used when it has at least as much room as above, or when four rows, or all of a
    // shorter list, fit there.
    if (space_below >= c.y - 4 || fit_below >= std::min(rows_wanted, 4.0f)) {
        box = {x, below_top, width, fit_below * list::ROW + 6};
    } else {
        const float rows = std::min(rows_wanted, std::max(std::floor((c.y - 2 - 2 - 6) / list::ROW), 1.0f));
        const float h = rows * list::ROW + 6;
        box = {x, c.y - 2 - h, width, h};
    }

    auto list = std::make_unique<list::List>(box, std::move(items), [param](std::size_t row, EditorState& s) {
        s.set(param, static_cast<float>(row));
        return Reply::close();
    });
    const float value = state.model().value(param);
    // Checked first because converting NaN or a negative number to an unsigned index is undefined.
    if (std::isfinite(value) && value >= 0) list->centre_on(static_cast<std::size_t>(std::nearbyint(value)));
    return list;
}

} // namespace warpline::dropdown
