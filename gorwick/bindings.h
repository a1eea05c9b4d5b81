#pragma once

#include "warpline_model/binding.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace gorwick {

// A filter fader linked to its partner: with Stop on the high pass never passes the low pass, with Fix on
// the pair moves together and keeps its band.
class CutoffFader final : public warpline_model::Binding {
public:
    warpline_model::ParamFader fader;
    std::uint32_t partner{0};
    std::uint8_t side{0}; // 0 high pass, 1 low pass
    float gap{0};         // partner value minus own value, taken when a gesture starts
    bool partner_begun{false};

    CutoffFader(std::uint32_t own, std::uint32_t partner_param, std::uint8_t fader_side);

    // Sets the own value within what the link allows and moves the partner; returns the own value now stored.
    float move_to(warpline_model::Edit& edit, float value);

    void on_event(const warpline_model::ControlEvent& event, warpline_model::Edit& edit) override;
    warpline_model::BindingDisplay display(const warpline_model::Model& model) const override {
        return fader.display(model);
    }
    std::vector<std::uint32_t> params() const override { return {fader.param}; }
    warpline_model::AttachError attach(const warpline_model::Control& control,
                                       std::span<const warpline_model::ParamSpec> specs) override {
        return fader.attach(control, specs);
    }

private:
    void single_shot(warpline_model::Edit& edit, float value);
    void end_both(warpline_model::Edit& edit);
};

// An undo or redo button on the faceplate, for hosts that keep the keys to themselves.
class HistoryButton final : public warpline_model::Binding {
public:
    bool redo{false};
    bool attached{false};

    explicit HistoryButton(bool is_redo) : redo(is_redo) {}

    void on_event(const warpline_model::ControlEvent& event, warpline_model::Edit& edit) override;
    warpline_model::BindingDisplay display(const warpline_model::Model&) const override { return {}; }
    std::vector<std::uint32_t> params() const override { return {}; }
    std::optional<std::string> describe(const warpline_model::Model& model) const override;
    warpline_model::AttachError attach(const warpline_model::Control& control,
                                       std::span<const warpline_model::ParamSpec> specs) override;
};

namespace width {
std::optional<std::string> describe(const warpline_model::Model& model);
}

// Texts only the engine knows; the plug-in, which links the engine, supplies them. Without them the VCO 2
// and repeat faders show their name and value.
struct EngineTexts {
    // (tuning 0..2, VCO 2 position) -> interval text, e.g. "x1.500, 5th (3/2)"
    std::function<std::string(std::uint8_t, double)> interval;
    // Repeat Speed position -> the name of the clock division it selects
    std::function<std::string(double)> rate_division;
};

namespace vco2 {
std::optional<std::string> describe(const EngineTexts& texts, const warpline_model::Model& model);
}
namespace repeat {
std::optional<std::string> describe(const EngineTexts& texts, const warpline_model::Model& model);
}

// The bindings of the faceplate, in control order.
warpline_model::Bindings controls(const EngineTexts& texts = {});

} // namespace gorwick
