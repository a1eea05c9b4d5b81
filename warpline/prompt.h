#pragma once
// Asking the host window for a line of text through a native sheet, and getting the answer later without
// blocking: the sheet writes into a slot that the panel polls.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace warpline {

struct PromptAnswer {
    enum class Kind : unsigned char { Pending, Cancelled, Text };
    Kind kind{Kind::Pending};
    std::string text;

    static PromptAnswer pending() { return {}; }
    static PromptAnswer cancelled() { return {Kind::Cancelled, {}}; }
    static PromptAnswer with(std::string text) { return {Kind::Text, std::move(text)}; }
    bool is_pending() const { return kind == Kind::Pending; }
    friend bool operator==(const PromptAnswer&, const PromptAnswer&) = default;
};

// Dismisses the sheet when it is dropped while the prompt is unanswered.
class CancelHandle {
public:
    CancelHandle() = default;
    explicit CancelHandle(std::function<void()> dismiss) : dismiss_(std::move(dismiss)) {}
    CancelHandle(CancelHandle&& o) noexcept : dismiss_(std::exchange(o.dismiss_, nullptr)) {}
    CancelHandle& operator=(CancelHandle&& o) noexcept;
    CancelHandle(const CancelHandle&) = delete;
    CancelHandle& operator=(const CancelHandle&) = delete;
    ~CancelHandle();
    // Forgets the sheet without dismissing it.
    void release() { dismiss_ = nullptr; }

private:
    std::function<void()> dismiss_;
};

// The sheet's way back to the prompt. It holds the answer slot weakly: an answer to a prompt that no
// longer exists is dropped.
class PromptReply {
public:
    explicit PromptReply(std::weak_ptr<PromptAnswer> slot) : slot_(std::move(slot)) {}
    void send(PromptAnswer answer) const;

private:
    std::weak_ptr<PromptAnswer> slot_;
};

class TextPrompt {
public:
    virtual ~TextPrompt() = default;
    virtual CancelHandle prompt(std::string_view title, std::string_view initial, PromptReply reply) = 0;
};

// An outstanding question. Dropping it unanswered dismisses the sheet.
class Prompt {
public:
    static Prompt start(TextPrompt& prompt, std::string_view title, std::string_view initial);

    Prompt(Prompt&&) noexcept = default;
    Prompt& operator=(Prompt&& o) noexcept;
    Prompt(const Prompt&) = delete;
    Prompt& operator=(const Prompt&) = delete;
    ~Prompt();

    // Takes the answer out of the slot; the slot stays answered so later sends are dropped.
    PromptAnswer answer();

private:
    explicit Prompt(std::shared_ptr<PromptAnswer> slot) : slot_(std::move(slot)) {}
    void settle();

    std::shared_ptr<PromptAnswer> slot_;
    CancelHandle cancel_;
    bool taken_{false};
};

} // namespace warpline
