#pragma once

#include <memory>
#include <optional>
#include <utility>

namespace warpline_clap {

// Single-threaded shared ownership with a run-time borrow flag: a re-entrant caller that finds the value
// borrowed skips its work instead of waiting.
template <class T>
class Cell {
public:
    explicit Cell(std::unique_ptr<T> value) noexcept : value_(std::move(value)) {}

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
        T& operator*() const noexcept { return *cell_->value_; }
        T* operator->() const noexcept { return cell_->value_.get(); }

    private:
        Cell* cell_;
    };

    std::optional<Borrow> try_borrow_mut() noexcept {
        if (borrowed_) return std::nullopt;
        return std::optional<Borrow>(std::in_place, *this);
    }
    // A shared look; none while someone holds it mutably.
    const T* try_get() const noexcept { return borrowed_ ? nullptr : value_.get(); }
    bool borrowed() const noexcept { return borrowed_; }

private:
    std::unique_ptr<T> value_;
    bool borrowed_{false};
};

} // namespace warpline_clap
