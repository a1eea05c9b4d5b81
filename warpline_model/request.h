/*
 * These are plain value types that carry no behaviour beyond comparison. UiRequest holds exactly
 * one of them, so a whole request can be stored, passed and compared by value. Two requests are
 * equal only when they hold the same alternative and its fields match. A default-built UiRequest
 * holds OpenDropdown, and reordering the list changes both that default and each later index().
 */
#pragma once

#include "warpline_core/layout.h"

#include <cstdint>
#include <variant>

namespace warpline_model {

using warpline_core::ControlId;

// What a binding asks the editor to do beyond editing values. Alternatives in tag order.
namespace request {
struct OpenDropdown {
    ControlId control;
    std::uint32_t param{0};
    friend bool operator==(const OpenDropdown&, const OpenDropdown&) = default;
};
struct OpenBrowser {
    ControlId control;
    friend bool operator==(const OpenBrowser&, const OpenBrowser&) = default;
};
struct OpenPanel {
    ControlId control;
    friend bool operator==(const OpenPanel&, const OpenPanel&) = default;
};
struct ShowTab {
    ControlId control;
    friend bool operator==(const ShowTab&, const ShowTab&) = default;
};
struct StepPreset {
    bool next{true};
    friend bool operator==(const StepPreset&, const StepPreset&) = default;
};
// With no fields, the alternative itself is the whole message, and two values always compare
// equal.
struct SavePreset {
    friend bool operator==(const SavePreset&, const SavePreset&) = default;
};
struct SavePresetAs {
    friend bool operator==(const SavePresetAs&, const SavePresetAs&) = default;
};
struct InitPreset {
    friend bool operator==(const InitPreset&, const InitPreset&) = default;
};
struct RandomPreset {
    friend bool operator==(const RandomPreset&, const RandomPreset&) = default;
};
struct SetLevel {
    std::uint32_t param{0};
    // Equality compares this float exactly, so a NaN target makes a request unequal even to
    // itself.
    float target_db{0};
    std::uint64_t meter{0};
    friend bool operator==(const SetLevel&, const SetLevel&) = default;
};
// Undo the last step, or redo the last one undone.
struct Undo {
    // A default-built value means undo; redo has to be set explicitly.
    bool redo{false};
    friend bool operator==(const Undo&, const Undo&) = default;
};
} // namespace request

using UiRequest =
    std::variant<request::OpenDropdown, request::OpenBrowser, request::OpenPanel, request::ShowTab,
                 request::StepPreset, request::SavePreset, request::SavePresetAs, request::InitPreset,
                 request::RandomPreset, request::SetLevel, request::Undo>;

} // namespace warpline_model
