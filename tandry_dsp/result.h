/*
 * Returns a value or an error text from a factory without throwing. The constructors are private,
 * so callers start from ok or fail, and must test the bool before value(), which dereferences the
 * optional unchecked.
 */
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace tandry_dsp {

// A value or the message explaining why there is none.
template <class T>
class Result {
public:
    static Result ok(T value) { return Result(std::move(value)); }
    static Result fail(std::string message) {
        Result r;
        r.error_ = std::move(message);
        return r;
    }

    explicit operator bool() const noexcept { return value_.has_value(); }
    T& value() & { return *value_; }
    T&& value() && { return std::move(*value_); }
    const T& value() const& { return *value_; }
    // Empty after ok, which never sets it.
    const std::string& error() const noexcept { return error_; }

private:
    Result() = default;
    explicit Result(T value) : value_(std::move(value)) {}

    std::optional<T> value_;
    std::string error_;
};

} // namespace tandry_dsp
