#pragma once
// A one-line text editor drawn as a panel. When the editor offers a native text prompt the field hands the
// editing to it and only shows the text; otherwise it edits the text itself from the key events.

#include "warpline/panel.h"
#include "warpline/prompt.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace warpline::textfield {

class TextField final : public Panel {
public:
    using OnCommit = std::function<Reply(const std::string&, EditorState&)>;

    static constexpr std::size_t MAX_LEN = 64;
    static constexpr float TEXT_SIZE = 11;

    TextField(const Rect& rect, std::string_view initial, OnCommit on_commit);

    std::string text() const;
    void set_text(std::string_view text);
    const std::string& title() const { return title_; }
    void set_title(std::string title) { title_ = std::move(title); }
    // A field that never hands its editing to the native prompt, such as a search box that filters as
    // the user types.
    void set_inline_only() { inline_only_ = true; }
    void set_rect(const Rect& rect) { rect_ = rect; }

    std::size_t cursor_index() const { return cursor_; }
    std::size_t anchor_index() const { return anchor_; }
    float scroll() const { return scroll_; }
    bool native() const { return native_; }
    bool prompt_outstanding() const { return prompt_.has_value(); }
    std::size_t len() const { return chars_.size(); }

    void insert(char32_t c);
    bool delete_selection();
    void paste(std::string_view text);
    float x_of(std::size_t index) const;
    // Starts the editor state's native prompt when it has one and none is outstanding.
    void ask(EditorState& state);
    // The outstanding prompt's answer, once it has one; the prompt is then dropped.
    PromptAnswer take_answer();

    Rect rect() const override { return rect_; }
    void draw(Canvas& canvas, const Transform& transform) override;
    CursorKind cursor(float, float) const override { return CursorKind::IBeam; }
    Reply input(const RawKind& event, EditorState& state) override;
    bool takes_text(const warpline_core::raw::KeyInput&) const override { return !native_; }
    Reply poll(EditorState& state) override;

private:
    Reply key(const warpline_core::raw::KeyInput& key, EditorState& state);
    std::size_t index_at(float x) const;
    void keep_caret_visible();
    std::size_t sel_start() const { return std::min(cursor_, anchor_); }
    std::size_t sel_end() const { return std::max(cursor_, anchor_); }

    std::u32string chars_;
    std::string title_{"Name"};
    std::size_t cursor_{0};
    std::size_t anchor_{0};
    Rect rect_;
    float scroll_{0};
    float scale_{1};
    bool dragging_{false};
    bool native_{false};
    std::optional<Prompt> prompt_;
    OnCommit on_commit_;
    bool inline_only_{false};
};

// UTF-8 of a run of scalar values.
std::string encode_utf8(std::u32string_view chars);

} // namespace warpline::textfield
