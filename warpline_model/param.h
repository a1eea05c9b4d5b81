#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace warpline_model {

// Maps a stored value to the number a person reads, and back.
struct ParamDisplay {
    float (*to_display)(float) = nullptr;
    float (*from_display)(float) = nullptr;
};

struct ParamKind {
    enum class Tag : std::uint8_t { continuous, stepped, toggle };

    Tag tag = Tag::continuous;
    // Stepped: one label per value. Toggle: empty, or the labels for 0 and 1.
    std::span<const std::string_view> labels{};

    static constexpr ParamKind continuous() { return {}; }
    static constexpr ParamKind stepped(std::span<const std::string_view> labels) {
        return {Tag::stepped, labels};
    }
    static constexpr ParamKind toggle(std::span<const std::string_view> labels = {}) {
        return {Tag::toggle, labels};
    }

    constexpr bool is_discrete() const { return tag != Tag::continuous; }
};

struct ParamCurve {
    enum class Tag : std::uint32_t { linear = 0, bipolar = 1, logarithmic = 2, symmetric = 3 };

    Tag tag = Tag::linear;
    // Logarithmic: the plain value at travel 0.5. Symmetric: the value at travel 0.75.
    float mid = 0.0f;

    static constexpr ParamCurve linear() { return {}; }
    static constexpr ParamCurve bipolar() { return {Tag::bipolar, 0.0f}; }
    static constexpr ParamCurve logarithmic(float mid) { return {Tag::logarithmic, mid}; }
    static constexpr ParamCurve symmetric(float mid) { return {Tag::symmetric, mid}; }
};

// What a host's modulation (an offset on top of the value, never stored) may reach: nothing, the one
// value every voice shares, or each voice on its own.
enum class Modulation : std::uint8_t { none, global, per_voice };

inline constexpr std::string_view TOGGLE_LABELS[2] = {"Off", "On"};

// One parameter of an instrument. Built as a constant expression, e.g.
//   ParamSpec::continuous("Gain", 0, 2, 1).unit("dB").decimals(1).display({gain_db, gain_linear}).id(29)
// Each property has a getter and a same-named builder that returns a modified copy.
class ParamSpec {
public:
    static constexpr std::uint32_t NO_ID = 0xFFFFFFFFu;

    static constexpr ParamSpec continuous(std::string_view name, float min, float max, float default_value) {
        ParamSpec s;
        s.name_ = name;
        s.min_ = min;
        s.max_ = max;
        s.default_ = default_value;
        return s;
    }
    // Values 0 .. labels.size() - 1.
    static constexpr ParamSpec stepped(std::string_view name, std::span<const std::string_view> labels,
                                       float default_value) {
        ParamSpec s = continuous(name, 0.0f, labels.empty() ? 0.0f : float(labels.size() - 1), default_value);
        s.kind_ = ParamKind::stepped(labels);
        return s;
    }
    // Without labels the texts are "Off" and "On"; otherwise labels must hold two texts.
    static constexpr ParamSpec toggle(std::string_view name, float default_value,
                                      std::span<const std::string_view> labels = {}) {
        ParamSpec s = continuous(name, 0.0f, 1.0f, default_value);
        s.kind_ = ParamKind::toggle(labels);
        return s;
    }

    constexpr const ParamKind& kind() const { return kind_; }
    constexpr const ParamCurve& curve() const { return curve_; }
    constexpr std::string_view name() const { return name_; }
    constexpr std::string_view unit() const { return unit_; }
    constexpr const std::optional<ParamDisplay>& display() const { return display_; }
    constexpr float min() const { return min_; }
    constexpr float max() const { return max_; }
    constexpr float default_value() const { return default_; }
    constexpr std::optional<std::uint32_t> id() const {
        return id_ == NO_ID ? std::nullopt : std::optional<std::uint32_t>(id_);
    }
    constexpr std::uint32_t raw_id() const { return id_; }
    constexpr bool automatable() const { return automatable_; }
    constexpr std::uint8_t decimals() const { return decimals_; }
    constexpr Modulation modulation() const { return modulation_; }

    constexpr bool is_discrete() const { return kind_.is_discrete(); }
    constexpr bool is_bipolar() const { return curve_.tag == ParamCurve::Tag::bipolar; }
    // The label texts of a stepped or toggle kind (the "Off"/"On" pair for a toggle without its own).
    constexpr std::span<const std::string_view> labels() const {
        if (kind_.tag == ParamKind::Tag::toggle && kind_.labels.empty()) return TOGGLE_LABELS;
        return kind_.labels;
    }

    constexpr ParamSpec curve(ParamCurve c) const {
        ParamSpec s = *this;
        s.curve_ = c;
        return s;
    }
    constexpr ParamSpec unit(std::string_view u) const {
        ParamSpec s = *this;
        s.unit_ = u;
        return s;
    }
    constexpr ParamSpec display(ParamDisplay d) const {
        ParamSpec s = *this;
        s.display_ = d;
        return s;
    }
    constexpr ParamSpec id(std::uint32_t n) const {
        ParamSpec s = *this;
        s.id_ = n;
        return s;
    }
    constexpr ParamSpec automatable(bool a) const {
        ParamSpec s = *this;
        s.automatable_ = a;
        return s;
    }
    constexpr ParamSpec decimals(std::uint8_t d) const {
        ParamSpec s = *this;
        s.decimals_ = d;
        return s;
    }
    constexpr ParamSpec modulation(Modulation m) const {
        ParamSpec s = *this;
        s.modulation_ = m;
        return s;
    }
    constexpr ParamSpec range(float min, float max) const {
        ParamSpec s = *this;
        s.min_ = min;
        s.max_ = max;
        return s;
    }
    constexpr ParamSpec default_value(float d) const {
        ParamSpec s = *this;
        s.default_ = d;
        return s;
    }
    constexpr ParamSpec name(std::string_view n) const {
        ParamSpec s = *this;
        s.name_ = n;
        return s;
    }

    // Limits to [min, max]; stepped and toggle values are rounded to whole numbers. NaN passes through.
    float clamp(float value) const noexcept;
    // Plain value to the 0..1 travel of a control or of host automation.
    float normalize(float value) const noexcept;
    // 0..1 travel to a plain value.
    float denormalize(float travel) const noexcept;
    // Value text: a label, or the (displayed) number with the entry's decimals and unit.
    std::string format(float value) const;
    // Reads a label or a number typed by a person; none when it means nothing for this parameter.
    std::optional<float> parse(std::string_view text) const;

    constexpr ParamSpec() = default;

private:
    ParamKind kind_{};
    ParamCurve curve_{};
    std::string_view name_{};
    std::string_view unit_{};
    std::optional<ParamDisplay> display_{};
    float min_ = 0.0f;
    float max_ = 1.0f;
    float default_ = 0.0f;
    std::uint32_t id_ = NO_ID;
    bool automatable_ = true;
    std::uint8_t decimals_ = 0;
    Modulation modulation_ = Modulation::none;
};

// Rounds to the nearest whole number, halves away from zero.
float round_half_away(float v) noexcept;

} // namespace warpline_model
