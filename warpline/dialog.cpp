/*
 * Lays out, draws and handles input for two small dialogs, one that asks for confirmation and one
 * that takes a name and a folder. The free functions hold the shared geometry and painting: button
 * positions are computed from the dialog's rectangle on each use, so drawing, hit tests and hover
 * damage agree even after the rectangle grows. Events come back as a Reply that closes, redraws,
 * damages areas or opens a menu. The confirm and save callbacks supply their own Reply, so they
 * decide what follows. In the save dialog, polling asks for the name and can itself trigger the
 * save.
 */
#include "warpline/dialog.h"

#include "warpline/editor.h"
#include "warpline/list.h"
#include "warpline/theme.h"
#include "warpline_core/widget.h"
#include "warpline_text/text.h"

#include <algorithm>
#include <cmath>

namespace warpline::dialog {
namespace {

namespace raw = warpline_core::raw;
using warpline_core::Key;
using warpline_core::Path;

// Measuring and drawing share this size; text wrapped at one size and drawn at another would
// overrun its box.
constexpr float TEXT_SIZE = 11;

warpline_text::TextStyle style(Colour colour) {
    return {&warpline_text::shared_face(), colour, TEXT_SIZE};
}

} // namespace

// Length of the transformed horizontal unit vector, so rotation does not change it. Callers divide
// by the result, hence the fallback to 1 for a zero, infinite or NaN scale.
float scale_of(const Transform& t) {
    const float k = std::hypot(t.sx, t.ky);
    return k > 0 && std::isfinite(k) ? k : 1.0f;
}

void fill_rounded(Canvas& canvas, const Rect& rect, Colour colour, const Transform& transform) {
    canvas.fill(warpline_core::rounded_rect(rect, 3), colour, transform);
}

// A stroke lies half on each side of its path, so the path is inset by half the width to keep the
// line within rect. With w = 100 and width = 2 the path is 98 wide and the ink covers exactly 100.
// Rectangles thinner than the stroke collapse to zero size instead of going negative.
void outline_in(Canvas& canvas, const Rect& rect, Colour colour, const Transform& transform, float width) {
    const float h = width / 2;
    const Rect r{rect.x + h, rect.y + h, std::max(rect.w - width, 0.0f), std::max(rect.h - width, 0.0f)};
    canvas.stroke(warpline_core::rounded_rect(r, 3), colour,
                  warpline_core::Pen{width, warpline_core::LineCap::Butt}, transform);
}

// Centres the ascent plus descent in the height, then steps down by the ascent. With height 20,
// ascent 10 and descent 3 the baseline is 13.5 below top. The abs accepts a descent of either
// sign.
float centred_baseline(float top, float height) {
    const auto m = warpline_text::shared_face().line_metrics(TEXT_SIZE);
    return top + (height - (m.ascent + std::abs(m.descent))) / 2 + m.ascent;
}

// Greedy wrap at spaces, measured at scale 1 so that line breaks do not change with zoom. Runs of
// spaces collapse to one, and empty or blank text gives no lines. If five equally wide characters
// fit, "ab abcdefg ij" becomes "ab", "abcde", "fg ij".
std::vector<std::string> wrap(std::string_view text, float width) {
    auto& t = warpline_text::shared_text();
    const auto& face = warpline_text::shared_face();
    const auto fits = [&](std::string_view s) { return t.width(face, s, TEXT_SIZE, 1) <= width; };
    std::vector<std::string> out;
    std::string line;
    // A word wider than a whole line goes out in pieces, each as long as fits (one character at least).
    const auto push_long = [&] {
        while (!fits(line)) {
            std::size_t cut = 0;
            for (std::size_t i = 1; i <= line.size(); ++i) {
                // Bytes of the form 10xxxxxx continue a UTF-8 character, so cutting before one
                // would split it.
                if (i < line.size() && (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
                // The first character boundary is accepted unmeasured, because cut is still 0.
                // That guarantees progress when even one character is too wide.
                if (cut > 0 && !fits(std::string_view(line).substr(0, i))) break;
                cut = i;
            }
            // A single character wider than the line cannot be split further; it stays in line and
            // the loop must end here.
            if (cut >= line.size()) break;
            out.push_back(line.substr(0, cut));
            line.erase(0, cut);
        }
    };
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string_view word = text.substr(at, end - at);
        // Skips the space just found. After the last word this lands one past the end, which the
        // loop condition tolerates.
        at = end + 1;
        if (word.empty()) continue;
        std::string wider = line.empty() ? std::string(word) : line + " " + std::string(word);
        // An empty line takes the word even when it is too wide, since push_long splits it below.
        if (line.empty() || fits(wider)) {
            line = std::move(wider);
        } else {
            out.push_back(std::move(line));
            line = std::string(word);
        }
        // The tail of a split word stays in line, so the next word can still join it.
        push_long();
    }
    if (!line.empty()) out.push_back(std::move(line));
    return out;
}

// Draws from the top of rect and stops at the first line that would start at or below its bottom,
// so a rect of zero or negative height shows nothing.
void paragraph(Canvas& canvas, std::span<const std::string> lines, const Rect& rect, float x, Colour colour,
               const Transform& transform) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const float top = rect.y + static_cast<float>(i) * LINE;
        if (top >= rect.y + rect.h) break;
        canvas.draw_text(lines[i], style(colour), transform, x, centred_baseline(top, LINE), rect);
    }
}

void label(Canvas& canvas, std::string_view text, const Rect& rect, float x, Colour colour,
           const Transform& transform) {
    canvas.draw_text(text, style(colour), transform, x, centred_baseline(rect.y, rect.h), rect);
}

// The hover fill goes over the default fill, so a default button under the pointer gets both.
// Dividing 1 by the scale keeps the outline one pixel wide on screen: at scale 2 it is 0.5 units.
void button(Canvas& canvas, std::string_view text, const Rect& rect, bool hovered, bool is_default,
            const Transform& transform) {
    const theme::Theme& t = theme::current();
    if (is_default) fill_rounded(canvas, rect, t.selection, transform);
    if (hovered) fill_rounded(canvas, rect, t.hover, transform);
    outline_in(canvas, rect, t.outline, transform, 1 / scale_of(transform));
    const float w = warpline_text::shared_text().width(warpline_text::shared_face(), text, TEXT_SIZE,
                                                       scale_of(transform));
    label(canvas, text, rect, rect.x + (rect.w - w) / 2, t.text, transform);
}

void dots(Canvas& canvas, Colour colour, const Transform& transform, float cx, float cy) {
    Path p;
    for (float dx : {-4.0f, 0.0f, 4.0f}) p.circle(cx + dx, cy, 1.2f);
    canvas.fill(p, colour, transform);
}

// Centres on the anchor but keeps 2 units from the edges. An anchor centred at 50 with width 200
// gives -50, which becomes 2. The inner max keeps the upper limit from falling below the lower
// one, as std::clamp requires; an oversized dialog therefore starts at 2 and overruns the far
// side.
Rect centred_over(const Rect& anchor, float width, float height, float bounds_width, float bounds_height) {
    const float x = std::clamp(anchor.cx() - width / 2, 2.0f, std::max(bounds_width - 2 - width, 2.0f));
    const float y = std::clamp(anchor.cy() - height / 2, 2.0f, std::max(bounds_height - 2 - height, 2.0f));
    return {std::round(x), std::round(y), width, height};
}

// Button 1 is the right-hand one, 10 units from the right edge; button 0 ends 6 units to its left
// (160 - 72 - 82). Both sit 10 above the bottom.
Rect button_rect(const Rect& d, int which) {
    return {d.x + d.w - (which == 1 ? 82.0f : 160.0f), d.y + d.h - 32, 72, 22};
}

std::optional<int> button_at(const Rect& d, float x, float y) {
    for (int b : {0, 1})
        if (button_rect(d, b).contains(x, y)) return b;
    return std::nullopt;
}

namespace {

// The hovered button follows the pointer; the buttons whose look changed are damaged.
Reply track_hover(const Rect& dialog, std::optional<int>& hovered, float x, float y) {
    const std::optional<int> now = button_at(dialog, x, y);
    if (now == hovered) return Reply::nothing();
    std::vector<Rect> rects;
    if (hovered) rects.push_back(button_rect(dialog, *hovered));
    if (now) rects.push_back(button_rect(dialog, *now));
    // Replaced only after the old value has supplied its rectangle; going straight from one button
    // to the other damages both.
    hovered = now;
    return Reply::damage(std::move(rects));
}

} // namespace

// ---- Confirm

namespace {
// Confirmations name presets and folders of up to 64 characters; beyond this they are cut.
constexpr std::size_t CONFIRM_LINES = 6;
} // namespace

// The lines are wrapped from message_ because the parameter has already been moved from, so
// message_ must stay declared before lines_.
Confirm::Confirm(const Rect& rect, std::string message, std::string confirm_label, Action action)
    : rect_(rect), message_(std::move(message)), lines_(wrap(message_, rect.w - 20)),
      confirm_label_(std::move(confirm_label)), action_(std::move(action)) {
    // Cutting comes before the height is computed, which limits the growth to four extra lines.
    if (lines_.size() > CONFIRM_LINES) lines_.resize(CONFIRM_LINES);
    // Two lines fit above the buttons; each further one makes the dialog taller.
    if (lines_.size() > 2) rect_.h += static_cast<float>(lines_.size() - 2) * LINE;
}

void Confirm::draw(Canvas& canvas, const Transform& transform) {
    const theme::Theme& t = theme::current();
    fill_rounded(canvas, rect_, t.background, transform);
    outline_in(canvas, rect_, t.outline, transform, 1 / scale_of(transform));
    if (lines_.size() <= 1)
        label(canvas, message_, {rect_.x + 10, rect_.y + 10, rect_.w - 20, 18}, rect_.x + 10, t.text,
              transform);
    else
        paragraph(canvas, lines_, {rect_.x + 10, rect_.y + 10, rect_.w - 20, rect_.h - 46}, rect_.x + 10,
                  t.text, transform);
    button(canvas, "Cancel", button_rect(rect_, 0), hovered_ == 0, false, transform);
    button(canvas, confirm_label_, button_rect(rect_, 1), hovered_ == 1, true, transform);
}

CursorKind Confirm::cursor(float x, float y) const {
    return button_at(rect_, x, y) ? CursorKind::PointingHand : CursorKind::Arrow;
}

// Enter acts like button 1 wherever the pointer is. An empty action just closes, while a set one
// returns its own Reply, so it must ask for the close itself. A press outside both buttons leaves
// the optional empty, which equals neither 0 nor 1.
Reply Confirm::input(const RawKind& event, EditorState& state) {
    if (const auto* p = std::get_if<raw::Press>(&event)) {
        const auto b = button_at(rect_, p->x, p->y);
        if (b == 0) return Reply::close();
        if (b == 1) return action_ ? action_(state) : Reply::close();
        return Reply::redraw();
    }
    if (const auto* m = std::get_if<raw::Move>(&event)) return track_hover(rect_, hovered_, m->x, m->y);
    if (const auto* k = std::get_if<raw::KeyInput>(&event); k && k->pressed && k->key == Key::ENTER)
        return action_ ? action_(state) : Reply::close();
    return Reply::nothing();
}

// ---- SaveAs

SaveAs::SaveAs(const Rect& rect, std::string_view name, std::vector<std::string> folders, Folder folder,
               Save save)
    : rect_(rect), name_({rect.x + 62, rect.y + 10, rect.w - 72, 20}, name, nullptr),
      folders_(std::move(folders)),
      folder_(folder ? std::move(folder) : std::make_shared<std::optional<std::string>>()),
      save_(std::move(save)) {
    name_.set_title(std::string(TITLE));
}

// Row 0 stands for no folder and row i + 1 for folders_[i]. At most eight rows determine the
// height. The menu goes below the box unless it would pass the dialog's bottom margin, then above
// it, but no higher than 2.
std::unique_ptr<Panel> SaveAs::folder_menu() const {
    std::vector<std::string> items{"Uncategorised"};
    items.insert(items.end(), folders_.begin(), folders_.end());
    const Rect box = folder_box();
    const float height = static_cast<float>(std::min<std::size_t>(items.size(), 8)) * list::ROW + 6;
    float top = box.y + box.h + 1;
    if (top + height > rect_.y + rect_.h - 2) top = std::max(box.y - 1 - height, 2.0f);
    // Stays 0 when the chosen folder is not in the list.
    std::size_t current = 0;
    if (*folder_)
        for (std::size_t i = 0; i < folders_.size(); ++i)
            if (folders_[i] == **folder_) current = i + 1;
    // The callback owns a copy of the names and shares the folder choice, so it does not depend on
    // this dialog's lifetime, and the next draw or save sees the new choice.
    auto menu =
        std::make_unique<list::List>(Rect{rect_.x + 62, top, rect_.w - 72, height}, std::move(items),
                                     [folder = folder_, folders = folders_](std::size_t row, EditorState&) {
                                         if (row == 0)
                                             *folder = std::nullopt;
                                         else if (row - 1 < folders.size())
                                             *folder = folders[row - 1];
                                         return Reply::close();
                                     });
    menu->centre_on(current);
    return menu;
}

void SaveAs::draw(Canvas& canvas, const Transform& transform) {
    const theme::Theme& t = theme::current();
    const float px = 1 / scale_of(transform);
    fill_rounded(canvas, rect_, t.background, transform);
    outline_in(canvas, rect_, t.outline, transform, px);
    label(canvas, "Name", {rect_.x + 10, rect_.y + 10, 52, 20}, rect_.x + 10, t.text_faint, transform);
    name_.draw(canvas, transform);
    label(canvas, "Folder", {rect_.x + 10, rect_.y + 38, 52, 20}, rect_.x + 10, t.text_faint, transform);
    const Rect box = folder_box();
    outline_in(canvas, box, t.outline, transform, px);
    // The conditional yields a temporary string, which the reference keeps alive until the end of
    // draw.
    const std::string& shown = *folder_ ? **folder_ : std::string("Uncategorised");
    // The 16 units taken off the right leave room for the arrow mark, which reaches 13 units in
    // from the box edge.
    label(canvas, shown, {box.x, box.y, std::max(box.w - 16, 0.0f), box.h}, rect_.x + 68, t.text, transform);
    const float r = box.x + box.w - 10, cy = box.y + 10;
    Path mark;
    mark.move_to(r - 3, cy - 1.5f);
    mark.line_to(r, cy + 1.5f);
    mark.line_to(r + 3, cy - 1.5f);
    canvas.stroke(mark, t.text_faint, warpline_core::Pen{1.2f, warpline_core::LineCap::Round}, transform);
    paragraph(canvas, error_lines_, error_rect(), rect_.x + 10, t.text, transform);
    button(canvas, "Cancel", button_rect(rect_, 0), hovered_ == 0, false, transform);
    button(canvas, "Save", button_rect(rect_, 1), hovered_ == 1, true, transform);
}

CursorKind SaveAs::cursor(float x, float y) const {
    return button_at(rect_, x, y) ? CursorKind::PointingHand : CursorKind::Arrow;
}

// The space between the folder row and the buttons. Its height is negative for dialogs lower than
// 98; paragraph then draws nothing, and save adds the shortfall to the growth it wants.
Rect SaveAs::error_rect() const {
    return {rect_.x + 10, rect_.y + 62, rect_.w - 20, rect_.h - 62 - 36};
}

// Success passes on the callback's Reply; failure keeps the dialog open with the message wrapped
// inside it.
Reply SaveAs::save(EditorState& state) {
    if (!save_) return Reply::close();
    warpline_model::Result<Reply> result = save_(name_.text(), *folder_, state);
    if (result) return std::move(result).value();
    error_ = result.error();
    error_lines_ = wrap(*error_, rect_.w - 20);
    // Grown, never shrunk: the editor repaints the dialog's new rectangle, which holds the old one.
    const float wanted = static_cast<float>(error_lines_.size()) * LINE - error_rect().h;
    // Space left down to 2 units above the bottom of the layout. If the message wants 30 and 12
    // remain, the dialog grows by 12 and paragraph leaves out lines starting below the area. A
    // negative room counts as 0.
    const float room = state.layout().size.h - 2 - (rect_.y + rect_.h);
    if (wanted > 0) rect_.h += std::max(std::min(wanted, room), 0.0f);
    return Reply::redraw();
}

Reply SaveAs::input(const RawKind& event, EditorState& state) {
    if (const auto* p = std::get_if<raw::Press>(&event)) {
        if (name_.rect().contains(p->x, p->y)) {
            // A native field is asked for its text again, and poll collects the answer; otherwise
            // the field handles the press itself.
            if (!name_.native()) return name_.input(event, state);
            name_.ask(state);
            return Reply::redraw();
        }
        if (folder_box().contains(p->x, p->y)) return Reply::open(folder_menu());
        const auto b = button_at(rect_, p->x, p->y);
        if (b == 0) return Reply::close();
        if (b == 1) return save(state);
        return Reply::redraw();
    }
    // Forwarded wherever the pointer is, so the field also learns of releases outside it.
    if (std::holds_alternative<raw::Release>(event)) return name_.input(event, state);
    if (const auto* m = std::get_if<raw::Move>(&event)) {
        Reply hover = track_hover(rect_, hovered_, m->x, m->y);
        // Both the buttons and the field must see each move, so their replies are combined.
        return Reply::and_(std::move(hover), name_.input(event, state));
    }
    if (const auto* k = std::get_if<raw::KeyInput>(&event)) {
        // Tested before forwarding, so a pressed Enter saves and does not reach the field.
        if (k->pressed && k->key == Key::ENTER) return save(state);
        return name_.input(event, state);
    }
    return Reply::nothing();
}

// Asks on each call until the field reports native, then not again by itself. A text answer is
// saved at once; other answers leave the dialog open. After a failed save the prompt returns only
// when the name field is pressed.
Reply SaveAs::poll(EditorState& state) {
    if (!asked_) {
        name_.ask(state);
        asked_ = name_.native();
    }
    const PromptAnswer answer = name_.take_answer();
    if (answer.kind != PromptAnswer::Kind::Text) return Reply::nothing();
    name_.set_text(answer.text);
    return save(state);
}

} // namespace warpline::dialog
