/*
 * Edits one line of text, either inline or through a native prompt. The text is held as code
 * points, with a caret and an anchor as indices into it; the selection is whatever lies between
 * them, and equal indices mean none. Inline events enter through `input`, change text or caret,
 * and then adjust the scroll offset that drawing and hit testing share. On the native path `poll`
 * starts the prompt and later feeds its answer into the same commit callback that Enter uses.
 */
#include "warpline/textfield.h"

#include "warpline/dialog.h"
#include "warpline/editor.h"
#include "warpline/theme.h"
#include "warpline_core/widget.h"
#include "warpline_text/text.h"

#include <cmath>

namespace warpline::textfield {
namespace {

using warpline_core::Key;
namespace raw = warpline_core::raw;

// Covers the C0 controls, DEL and the C1 range 0x80 to 0x9F, none of which has a glyph to show on
// a single line.
bool is_control(char32_t c) {
    return c < 32 || (c >= 127 && c < 160);
}

} // namespace

// Surrogates and values above 0x10FFFF have no valid UTF-8 form, so they turn into U+FFFD and the
// output stays well formed. As an example of the bit split, U+00E9 gives 0xC0 | 3 and 0x80 | 0x29,
// the bytes C3 A9.
std::string encode_utf8(std::u32string_view chars) {
    std::string out;
    out.reserve(chars.size());
    for (char32_t c : chars) {
        if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

TextField::TextField(const Rect& rect, std::string_view initial, OnCommit on_commit)
    : chars_(warpline_text::decode_utf8(initial)), rect_(rect), on_commit_(std::move(on_commit)) {
    // Caret at the end and anchor at 0 select the whole initial text, so the first typed character
    // replaces it.
    cursor_ = chars_.size();
    anchor_ = 0;
}

std::string TextField::text() const {
    return encode_utf8(chars_);
}

void TextField::set_text(std::string_view text) {
    chars_ = warpline_text::decode_utf8(text);
    // The limit counts code points, not bytes, so cutting here cannot split a character's
    // encoding.
    if (chars_.size() > MAX_LEN) chars_.resize(MAX_LEN);
    cursor_ = chars_.size();
    anchor_ = 0;
    scroll_ = 0;
}

// Gives the distance from the start of the text to the caret position before `index`, without
// scroll. The prefix is measured as one string at the current `scale_`, so results go stale when
// the scale changes.
float TextField::x_of(std::size_t index) const {
    index = std::min(index, chars_.size());
    if (index == 0) return 0;
    return warpline_text::shared_text().width(warpline_text::shared_face(),
                                              encode_utf8(std::u32string_view(chars_).substr(0, index)),
                                              TEXT_SIZE, scale_);
}

void TextField::insert(char32_t c) {
    if (is_control(c)) return;
    // A full field still accepts a character when something is selected, because removing the
    // selection makes room first.
    if (cursor_ == anchor_ && chars_.size() >= MAX_LEN) return;
    delete_selection();
    chars_.insert(chars_.begin() + static_cast<std::ptrdiff_t>(cursor_), c);
    cursor_ = anchor_ = cursor_ + 1;
}

// Returns whether anything was removed. Backspace and Delete rely on this to avoid taking a
// neighbouring character as well.
bool TextField::delete_selection() {
    if (cursor_ == anchor_) return false;
    // Taken before the erase, since caret and anchor still point into the old text until both are
    // set to this index.
    const std::size_t start = sel_start();
    chars_.erase(start, sel_end() - start);
    cursor_ = anchor_ = start;
    return true;
}

// Trims white space at both ends first and only then turns inner control characters into spaces,
// so "  a\tb\n" arrives as "a b". The selection goes even if nothing is left after trimming.
void TextField::paste(std::string_view text) {
    delete_selection();
    const std::u32string chars = warpline_text::decode_utf8(text);
    const auto space = [](char32_t c) {
        return c == U' ' || (c >= U'\t' && c <= U'\r') || c == 0x85 || c == 0xA0;
    };
    std::size_t b = 0, e = chars.size();
    while (b < e && space(chars[b])) ++b;
    while (e > b && space(chars[e - 1])) --e;
    // At the length limit the rest of the pasted text is dropped, and the text already behind the
    // caret is kept.
    for (std::size_t i = b; i < e && chars_.size() < MAX_LEN; ++i) {
        chars_.insert(chars_.begin() + static_cast<std::ptrdiff_t>(cursor_),
                      is_control(chars[i]) ? U' ' : chars[i]);
        cursor_ = anchor_ = cursor_ + 1;
    }
    keep_caret_visible();
}

// Scrolls by the least amount that brings the caret into the view, which is the width less 6 of
// padding on each side. With a view of 100 and the caret at 130, an offset of 0 becomes 30.
void TextField::keep_caret_visible() {
    const float v = rect_.w - 12;
    const float x = x_of(cursor_);
    if (scroll_ > x)
        scroll_ = x;
    else if (x > scroll_ + v)
        scroll_ = x - v;
    // Pulls the offset back when the text has become shorter, so no empty space stays at the
    // right. The inner maximum keeps the upper bound from going below 0, which `std::clamp`
    // requires.
    scroll_ = std::clamp(scroll_, 0.0f, std::max(x_of(chars_.size()) - v, 0.0f));
}

// Picks the caret position nearest to `x`: with positions 0, 8 and 16, a point at 11 gives index
// 1. A tie keeps the lower index, and a NaN compares false throughout and gives 0.
std::size_t TextField::index_at(float x) const {
    const float px = x - (rect_.x + 6) + scroll_;
    std::size_t best = 0;
    float best_d = std::abs(px);
    for (std::size_t i = 1; i <= chars_.size(); ++i) {
        const float d = std::abs(x_of(i) - px);
        if (d < best_d) best = i, best_d = d;
    }
    return best;
}

void TextField::ask(EditorState& state) {
    if (inline_only_) return;
    const std::shared_ptr<TextPrompt> prompt = state.text_prompt();
    if (!prompt) return;
    // Set once a native prompt is available and not cleared here. Later calls find `prompt_`
    // filled and do not start a second one.
    native_ = true;
    if (!prompt_) prompt_ = Prompt::start(*prompt, title_, text());
}

PromptAnswer TextField::take_answer() {
    if (!prompt_) return PromptAnswer::pending();
    PromptAnswer answer = prompt_->answer();
    // A final answer is handed out once and the prompt dropped, so a following `poll` can start a
    // fresh one.
    if (!answer.is_pending()) prompt_.reset();
    return answer;
}

// Meant to be called repeatedly, as it returns at once while the answer is pending. If a commit
// does not settle the matter, the next call asks again, starting from the text just entered.
Reply TextField::poll(EditorState& state) {
    ask(state);
    if (!native_) return Reply::nothing();
    PromptAnswer answer = take_answer();
    if (answer.kind == PromptAnswer::Kind::Pending) return Reply::nothing();
    if (answer.kind == PromptAnswer::Kind::Cancelled) return Reply::close();
    // Stored before committing, so the callback receives the text after the length limit and a
    // redraw shows the same text.
    set_text(answer.text);
    Reply reply = on_commit_ ? on_commit_(text(), state) : Reply::nothing();
    return reply.decisive() ? std::move(reply) : Reply::redraw();
}

Reply TextField::input(const RawKind& event, EditorState& state) {
    if (const auto* p = std::get_if<raw::Press>(&event)) {
        cursor_ = index_at(p->x);
        // With shift the anchor stays put, so the press extends the selection instead of starting
        // a new one.
        if (!p->modifiers.shift) anchor_ = cursor_;
        dragging_ = true;
        return Reply::redraw();
    }
    if (std::holds_alternative<raw::Release>(event) || std::holds_alternative<raw::FocusLost>(event)) {
        dragging_ = false;
        return Reply::nothing();
    }
    if (const auto* m = std::get_if<raw::Move>(&event)) {
        if (!dragging_) return Reply::nothing();
        cursor_ = index_at(m->x);
        // Dragging past an edge moves the caret to a hidden position, and this scrolls the text
        // along with it.
        keep_caret_visible();
        return Reply::damage({rect_});
    }
    if (const auto* k = std::get_if<raw::KeyInput>(&event); k && k->pressed) return key(*k, state);
    return Reply::nothing();
}

Reply TextField::key(const raw::KeyInput& k, EditorState& state) {
    const auto& mods = k.modifiers;
    const Key key = k.key;
    const std::size_t n = chars_.size();
    if (key.is_character()) {
        const char32_t c = key.code;
        // The shortcuts have to come before the general command and ctrl case, which swallows
        // other combinations so that they do not type a letter.
        if ((c == U'a' || c == U'A') && mods.command) {
            anchor_ = 0;
            cursor_ = n;
        } else if ((c == U'v' || c == U'V') && (mods.command || mods.ctrl)) {
            const auto& clipboard = state.clipboard();
            std::optional<std::string> text = clipboard ? clipboard->text() : std::nullopt;
            // Leaving before `paste` keeps the selection when the clipboard is missing, empty or
            // holds no text.
            if (!text || text->empty()) return Reply::nothing();
            paste(*text);
        } else if (mods.command || mods.ctrl) {
            return Reply::nothing();
        } else {
            insert(c);
        }
    } else if (key == Key::ENTER) {
        // Returns the callback's reply unchanged, so the callback decides whether the field
        // closes.
        return on_commit_ ? on_commit_(text(), state) : Reply::nothing();
    } else if (key == Key::BACKSPACE) {
        if (!delete_selection() && cursor_ > 0) {
            chars_.erase(cursor_ - 1, 1);
            cursor_ = anchor_ = cursor_ - 1;
        }
    } else if (key == Key::DELETE) {
        // `n` is still the current length when it is compared, because that happens only if no
        // selection was deleted.
        if (!delete_selection() && cursor_ < n) chars_.erase(cursor_, 1);
    } else if (key == Key::HOME || key == Key::ARROW_UP) {
        cursor_ = 0;
        if (!mods.shift) anchor_ = 0;
    } else if (key == Key::END || key == Key::ARROW_DOWN) {
        cursor_ = n;
        if (!mods.shift) anchor_ = n;
    } else if (key == Key::ARROW_LEFT) {
        // Without shift, an arrow key collapses a selection to its near end and does not step
        // further: with 3 to 7 selected, left goes to 3 and right to 7.
        if (cursor_ != anchor_ && !mods.shift) {
            cursor_ = anchor_ = sel_start();
        } else {
            if (cursor_ > 0) --cursor_;
            if (!mods.shift) anchor_ = cursor_;
        }
    } else if (key == Key::ARROW_RIGHT) {
        if (cursor_ != anchor_ && !mods.shift) {
            cursor_ = anchor_ = sel_end();
        } else {
            if (cursor_ < n) ++cursor_;
            if (!mods.shift) anchor_ = cursor_;
        }
    } else {
        return Reply::nothing();
    }
    keep_caret_visible();
    return Reply::redraw();
}

void TextField::draw(Canvas& canvas, const Transform& transform) {
    const float k = dialog::scale_of(transform);
    // Text widths depend on the scale, so a new scale needs a new scroll offset before anything is
    // placed.
    if (std::abs(k - scale_) > 1.1920929e-7f) {
        scale_ = k;
        keep_caret_visible();
    }
    const theme::Theme& t = theme::current();
    // Half a device pixel, so the background stays just inside the edge where the outline is drawn
    // last.
    const float half = 0.5f / k;
    const Rect box{rect_.x + half, rect_.y + half, rect_.w - 2 * half, rect_.h - 2 * half};
    canvas.fill(warpline_core::rounded_rect(box, 3), t.background, transform);

    const auto m = warpline_text::shared_face().line_metrics(TEXT_SIZE);
    const float line_h = m.ascent + std::abs(m.descent);
    const float line_top = rect_.y + (rect_.h - line_h) / 2;
    const float baseline = line_top + m.ascent;
    const float origin = rect_.x + 6 - scroll_;
    const float clip_l = rect_.x + 5, clip_r = rect_.x + rect_.w - 6;
    const Rect clip{clip_l, rect_.y, std::max(clip_r - clip_l, 0.0f), rect_.h};

    if (cursor_ != anchor_) {
        // Both ends are held to the clip range, so a selection scrolled out of view collapses to
        // zero width and is skipped.
        const float a = std::clamp(origin + x_of(sel_start()), clip_l, clip_r);
        const float b = std::clamp(origin + x_of(sel_end()), clip_l, clip_r);
        if (b > a) {
            warpline_core::Path sel;
            sel.move_to(a, line_top);
            sel.line_to(b, line_top);
            sel.line_to(b, line_top + line_h);
            sel.line_to(a, line_top + line_h);
            sel.close();
            canvas.fill(sel, t.selection, transform);
        }
    }
    const warpline_text::TextStyle style{&warpline_text::shared_face(), t.text, TEXT_SIZE};
    canvas.draw_text(text(), style, transform, origin, baseline, clip);

    // Rounded to whole device pixels so that the caret, one pixel wide, stays sharp: at scale 2,
    // 10.3 becomes 21 / 2 = 10.5.
    const float x = std::nearbyint((origin + x_of(cursor_)) * k) / k;
    if (x >= clip_l && x < clip_r) {
        warpline_core::Path caret;
        caret.move_to(x, line_top);
        caret.line_to(x + 1 / k, line_top);
        caret.line_to(x + 1 / k, line_top + line_h);
        caret.line_to(x, line_top + line_h);
        caret.close();
        canvas.fill(caret, t.text, transform);
    }
    dialog::outline_in(canvas, rect_, t.outline, transform, 1 / k);
}

} // namespace warpline::textfield
