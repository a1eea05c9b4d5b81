/*
 * Converts a parameter's value between its plain form, the 0 to 1 travel of a control, and text.
 * The two travel conversions choose their curve by the same range checks, so they stay inverse to
 * each other apart from rounding and clamping. Formatting and parsing pair up in the same way,
 * through the labels or the optional display mapping. Values are brought into range by clamp,
 * which also rounds discrete kinds, so a change there affects the other conversions.
 */
#include "warpline_model/param.h"

#include "warpline_model/ascii.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace warpline_model {

namespace {

using ascii::equals_ignore_case;
using ascii::trim;

float clamp_unit(float t) {
    return t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
}

// The curve that maps 0 to 0, mid to 0.5 and max to 1 for ranges that start at zero.
struct ZeroBasedLog {
    float k;
    float g;
    ZeroBasedLog(float max, float mid) {
        const float r = max / mid;
        // With max 10 and mid 1, r is 10, k is 0.125 and g is ln 9: travel(1) is ln 9 / (2 ln 9) =
        // 0.5 and travel(10) is ln 81 / (2 ln 9) = 1. At r = 2, k would divide by zero.
        k = mid / (r - 2.0f);
        g = std::log(r - 1.0f);
    }
    float travel(float c) const { return std::log(c / k + 1.0f) / (2.0f * g); }
    float value(float t) const { return k * (std::exp(2.0f * g * t) - 1.0f); }
};

// x with exactly `decimals` digits after the point; a zero is printed without a sign, since "-0.0" reads
// back as the same value as "0.0".
std::string fixed(float x, int decimals) {
    // Enough for any finite float: at most 39 whole digits, a sign, a point and 255 decimals.
    char buf[512];
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
    if (res.ec != std::errc()) return "nan";
    std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    // At one decimal, -0.04 prints as "-0.0" and loses its sign, while "-0.1" and "-inf" keep
    // theirs.
    if (text.size() > 1 && text[0] == '-' && text.find_first_not_of("0.", 1) == std::string_view::npos)
        text.remove_prefix(1);
    return std::string(text);
}

// How far parse looks around a display mapping's inverse for the value that shows the text it read. The
// inverse of a steep mapping lands a few float steps off, and each of those steps may show another text.
constexpr int NEIGHBOURS = 64;

bool proper_log_range(float min, float max, float mid) {
    return max > mid && min > 0.0f && min < mid;
}
bool symmetric_range(float max, float mid) {
    // Keeps r above 2, so that k and g are both positive.
    return mid < 0.5f * max && max > 0.0f && mid > 0.0f;
}

} // namespace

float round_half_away(float v) noexcept {
    return std::round(v);
}

float ParamSpec::clamp(float value) const noexcept {
    // Written as a negated test so that a NaN bound is caught as well as a reversed range.
    if (!(min_ <= max_)) {
        std::fprintf(stderr, "internal error: parameter \"%.*s\" has min %g above max %g\n",
                     int(name_.size()), name_.data(), double(min_), double(max_));
        std::abort();
    }
    float v = value < min_ ? min_ : (value > max_ ? max_ : value);
    if (is_discrete()) v = round_half_away(v);
    return v;
}

float ParamSpec::normalize(float value) const noexcept {
    // A stepped parameter with a single label has min equal to max; this avoids dividing zero by
    // zero.
    if (!(max_ - min_ > 0.0f)) return 0.0f;
    const float c = clamp(value);
    const float m = curve_.mid;
    switch (curve_.tag) {
    case ParamCurve::Tag::logarithmic:
        // Two logarithmic halves meet at mid. With min 1, mid 4 and max 64, the value 2 gives 0.25
        // and 16 gives 0.75.
        if (proper_log_range(min_, max_, m)) {
            if (c <= m) return 0.5f * std::log(c / min_) / std::log(m / min_);
            return 0.5f * std::log(c / m) / std::log(max_ / m) + 0.5f;
        }
        return clamp_unit(ZeroBasedLog(max_, m).travel(c));
    case ParamCurve::Tag::symmetric:
        if (symmetric_range(max_, m)) {
            // Each side of zero takes half the travel. With max 12 and mid 3, a value of 3 gives u
            // = 0.25 and so 0.75, and -3 gives 0.25.
            const float u = 0.5f * clamp_unit(ZeroBasedLog(max_, m).travel(std::fabs(c)));
            return c < 0.0f ? 0.5f - u : 0.5f + u;
        }
        break;
    case ParamCurve::Tag::linear:
    case ParamCurve::Tag::bipolar:
        break;
    }
    // Linear and bipolar curves end here, and so does a symmetric one whose mid fails
    // symmetric_range.
    return clamp_unit((c - min_) / (max_ - min_));
}

float ParamSpec::denormalize(float travel) const noexcept {
    const float t = clamp_unit(travel);
    float e = (max_ - min_) * t + min_;
    const float m = curve_.mid;
    switch (curve_.tag) {
    case ParamCurve::Tag::logarithmic:
        if (proper_log_range(min_, max_, m)) {
            e = t <= 0.5f ? min_ * std::pow(m / min_, 2.0f * t) : m * std::pow(max_ / m, 2.0f * t - 1.0f);
        } else {
            e = ZeroBasedLog(max_, m).value(t);
        }
        break;
    case ParamCurve::Tag::symmetric:
        if (symmetric_range(max_, m)) {
            float h = ZeroBasedLog(max_, m).value(std::fabs(2.0f * t - 1.0f));
            // Catches a result that rounding pushed past max, and a NaN too, because the test is
            // negated.
            if (!(h <= max_)) h = max_;
            e = t < 0.5f ? -h : h;
        }
        break;
    case ParamCurve::Tag::linear:
    case ParamCurve::Tag::bipolar:
        break;
    }
    // Discrete kinds are rounded here: travel 0.3 over 0 to 4 gives 1.2 and then 1.
    return clamp(e);
}

std::string ParamSpec::format(float value) const {
    if (is_discrete()) {
        const float c = clamp(value);
        std::size_t index = 0;
        // Converting a float too large for size_t is undefined, so such a value is capped first.
        // The index then lies past the labels and the number is printed instead.
        if (c > 0.0f)
            index = c >= float(std::numeric_limits<std::size_t>::max())
                        ? std::numeric_limits<std::size_t>::max()
                        : std::size_t(c);
        const auto names = labels();
        if (index < names.size()) return std::string(names[index]);
    }
    float x = value;
    if (display_) x = display_->to_display(clamp(value));

    std::string text = fixed(x, int(decimals_));
    if (!unit_.empty()) {
        text += ' ';
        text += unit_;
    }
    return text;
}

std::optional<float> ParamSpec::parse(std::string_view text) const {
    const std::string_view t = trim(text);
    if (is_discrete()) {
        const auto names = labels();
        // Labels are tried before numbers, so a label that looks like a number selects its own
        // position, not that number.
        for (std::size_t i = 0; i < names.size(); ++i)
            if (equals_ignore_case(t, names[i])) return float(i);
    }

    std::size_t end = 0;
    // The sign is taken apart from the digits because from_chars does not accept a leading plus.
    if (end < t.size() && (t[end] == '+' || t[end] == '-')) ++end;
    const std::size_t sign_len = end;
    while (end < t.size() && ((t[end] >= '0' && t[end] <= '9') || t[end] == '.')) ++end;
    const std::string_view prefix = t.substr(0, end);
    const std::string_view digits = prefix.substr(sign_len);
    const std::string_view rest = t.substr(end);

    // The prefix reads only as a whole: one point at most and at least one digit.
    std::optional<float> number;
    const auto points = std::count(digits.begin(), digits.end(), '.');
    // Refuses "1.2.3" for its two points and a lone "." for having no digit.
    if (points <= 1 && digits.size() > std::size_t(points)) {
        float x = 0.0f;
        const auto res =
            std::from_chars(digits.data(), digits.data() + digits.size(), x, std::chars_format::fixed);
        if (res.ptr == digits.data() + digits.size()) {
            // from_chars leaves x unchanged here, so the digits decide: a nonzero whole part means
            // overflow and becomes infinity, which is refused below; otherwise the number was too
            // small and becomes 0.
            if (res.ec == std::errc::result_out_of_range) {
                const std::string_view whole = digits.substr(0, digits.find('.'));
                const bool big = whole.find_first_not_of('0') != std::string_view::npos;
                x = big ? std::numeric_limits<float>::infinity() : 0.0f;
            }
            if (res.ec == std::errc() || res.ec == std::errc::result_out_of_range)
                number = sign_len && prefix[0] == '-' ? -x : x;
        }
    }

    float x = 0.0f;
    if (number && std::isfinite(*number)) {
        x = *number;
    } else {
        if (!display_) return std::nullopt;
        // Reads back what format writes when the mapping yields an infinity, such as "-inf"
        // followed by a unit.
        if (digits.empty() && rest.size() >= 3 && equals_ignore_case(rest.substr(0, 3), "inf")) {
            x = (sign_len && prefix[0] == '-') ? -std::numeric_limits<float>::infinity()
                                               : std::numeric_limits<float>::infinity();
        } else {
            return std::nullopt;
        }
    }

    // These cases skip the search below: discrete kinds, parameters without a mapping, and a typed
    // infinity.
    if (kind_.tag != ParamKind::Tag::continuous || !display_ || !number || !std::isfinite(*number)) {
        if (kind_.tag == ParamKind::Tag::continuous && display_) x = display_->from_display(x);
        if (!std::isfinite(x)) return std::nullopt;
        return clamp(x);
    }
    x = display_->from_display(x);
    if (!std::isfinite(x)) return std::nullopt;
    // Of the values near the inverse, the nearest one that shows the number as it was read, so that a
    // text read back shows the same text again.
    const std::string wanted = fixed(*number, int(decimals_));
    const auto shows = [&](float v) { return fixed(display_->to_display(v), int(decimals_)) == wanted; };
    const float found = clamp(x);
    if (shows(found)) return found;
    float up = found, down = found;
    // Steps outwards one float at a time on both sides, so the first match is the nearest, with
    // the upper one winning a tie. nextafter stops at the bounds, so the search stays in range.
    for (int k = 0; k < NEIGHBOURS; ++k) {
        up = std::nextafter(up, max_);
        down = std::nextafter(down, min_);
        if (up <= max_ && shows(up)) return up;
        if (down >= min_ && shows(down)) return down;
    }
    // Reached when no neighbour shows the text, for example when the typed number lies beyond the
    // range and was clamped.
    return found;
}

} // namespace warpline_model
