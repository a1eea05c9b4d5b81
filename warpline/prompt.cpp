#include "warpline/prompt.h"

namespace warpline {

CancelHandle& CancelHandle::operator=(CancelHandle&& o) noexcept {
    if (this != &o) {
        if (dismiss_) dismiss_();
        dismiss_ = std::exchange(o.dismiss_, nullptr);
    }
    return *this;
}

CancelHandle::~CancelHandle() {
    if (dismiss_) dismiss_();
}

void PromptReply::send(PromptAnswer answer) const {
    if (answer.is_pending()) return;
    if (auto slot = slot_.lock(); slot && slot->is_pending()) *slot = std::move(answer);
}

Prompt Prompt::start(TextPrompt& prompt, std::string_view title, std::string_view initial) {
    Prompt p(std::make_shared<PromptAnswer>());
    p.cancel_ = prompt.prompt(title, initial, PromptReply(p.slot_));
    // A sheet that could not be shown answers at once; it has nothing left to dismiss.
    if (!p.slot_->is_pending()) p.cancel_.release();
    return p;
}

void Prompt::settle() {
    if (slot_ && !slot_->is_pending()) cancel_.release();
}

Prompt& Prompt::operator=(Prompt&& o) noexcept {
    if (this != &o) {
        settle();
        slot_ = std::move(o.slot_);
        cancel_ = std::move(o.cancel_);
        taken_ = o.taken_;
    }
    return *this;
}

Prompt::~Prompt() {
    settle();
}

PromptAnswer Prompt::answer() {
    if (!slot_ || slot_->is_pending()) return PromptAnswer::pending();
    cancel_.release();
    if (taken_) return PromptAnswer::cancelled();
    taken_ = true;
    PromptAnswer out = std::move(*slot_);
    // Keeps the slot answered, so a late second send cannot overwrite it.
    slot_->kind = PromptAnswer::Kind::Cancelled;
    return out;
}

} // namespace warpline
