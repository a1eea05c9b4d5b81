/*
 * Byte-by-byte tests, trimming and comparison that ignore the locale and can run at compile time.
 */
#pragma once

#include <cstddef>
#include <string_view>

// ASCII-only text helpers shared by the value and preset parsers.
namespace warpline_model::ascii {

constexpr bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
constexpr char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// The result views the caller's own characters, so it lives no longer than they do; all-blank text
// gives an empty view.
constexpr std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Only A to Z fold; bytes outside ASCII must match exactly.
constexpr bool equals_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

} // namespace warpline_model::ascii
