#pragma once

#include "warpline_bridge/event.h"
#include "warpline_bridge/link.h"
#include "warpline_clap/state.h"
#include "warpline_model/param.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace warpline_clap {

// The main thread's current values and the editor's end of the bridge, standing in for the full editor
// state until the edit model takes over this role.
class EditorValues {
public:
    EditorValues(warpline_bridge::UiLink link, std::span<const warpline_model::ParamSpec> params,
                 std::vector<float> values) noexcept
        : link_(std::move(link)), params_(params), values_(std::move(values)) {}

    // Takes in the values the host set since the last pump.
    void pump() {
        link_.poll_host([this](std::uint32_t index, float value) {
            if (index < values_.size()) values_[index] = value;
        });
    }

    std::optional<float> value(std::uint32_t index) const noexcept {
        if (index >= values_.size()) return std::nullopt;
        return values_[index];
    }

    // An edit made here: the value changes and the engine side is told; the host is asked for a flush.
    void send(const warpline_bridge::EngineEvent& event) noexcept {
        if (event.tag == warpline_bridge::EventTag::Set && event.index < values_.size())
            values_[event.index] = event.value;
        link_.send(event);
        flush_wanted_ = true;
    }

    // Replaces every value at once, as the host's (a state load): clamped, and not sent back to the host.
    void load(const std::vector<float>& values) noexcept {
        for (std::size_t i = 0; i < values.size() && i < values_.size(); ++i)
            values_[i] = i < params_.size() ? params_[i].clamp(values[i]) : values[i];
        link_.load(values_);
    }

    const state::TextPairs& ui_state() const noexcept { return ui_state_; }
    void restore_ui_state(state::TextPairs pairs) noexcept { ui_state_ = std::move(pairs); }

    bool take_flush_request() noexcept { return std::exchange(flush_wanted_, false); }

    warpline_bridge::UiLink& link() noexcept { return link_; }
    const std::vector<float>& values() const noexcept { return values_; }

private:
    warpline_bridge::UiLink link_;
    std::span<const warpline_model::ParamSpec> params_;
    std::vector<float> values_;
    state::TextPairs ui_state_;
    bool flush_wanted_{false};
};

// Single-threaded shared ownership with a run-time borrow flag: a re-entrant caller that finds the value
// borrowed skips its work instead of waiting.
template <class T>
class Cell {
public:
    explicit Cell(T value) : value_(std::move(value)) {}

    class Borrow {
    public:
        explicit Borrow(Cell& cell) noexcept : cell_(&cell) { cell_->borrowed_ = true; }
        Borrow(Borrow&& o) noexcept : cell_(std::exchange(o.cell_, nullptr)) {}
        Borrow(const Borrow&) = delete;
        Borrow& operator=(const Borrow&) = delete;
        Borrow& operator=(Borrow&&) = delete;
        ~Borrow() {
            if (cell_) cell_->borrowed_ = false;
        }
        T& operator*() const noexcept { return cell_->value_; }
        T* operator->() const noexcept { return &cell_->value_; }

    private:
        Cell* cell_;
    };

    std::optional<Borrow> try_borrow_mut() noexcept {
        if (borrowed_) return std::nullopt;
        return std::optional<Borrow>(std::in_place, *this);
    }
    // A shared look; none while someone holds it mutably.
    const T* try_get() const noexcept { return borrowed_ ? nullptr : &value_; }
    bool borrowed() const noexcept { return borrowed_; }

private:
    T value_;
    bool borrowed_{false};
};

} // namespace warpline_clap
