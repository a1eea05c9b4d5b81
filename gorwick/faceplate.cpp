/*
 * Turns the constant tables of the header into the layout objects that the editor hit-tests. The
 * skins come first, pairing figures from SKIN_SPECS with embedded artwork. make_controls then
 * walks SPECS row by row, finds the skin by its id and fills one Control, and LAYOUT joins
 * controls, pages and size. What is marked constinit is settled at compile time, so code in other
 * translation units may read it during its own static initialisation.
 */
#include "gorwick/faceplate.h"

#include "gorwick/artwork/artwork.h"

namespace gorwick::faceplate {

using warpline_core::Control;
using warpline_core::ControlId;
using warpline_core::ControlKind;
using warpline_core::PageRef;
using warpline_core::Skin;

namespace skins {
namespace {
// Name, sweep and period come from the spec but the frames come from the artwork span, so
// SkinSpec::frames has no effect on how many frames the skin gets.
constexpr Skin make(SkinId id, std::span<const warpline_core::RasterSet> frames) {
    const SkinSpec& s = skin_spec(id);
    return {s.name, frames, s.sweep, s.period};
}
} // namespace
constinit const Skin KNOB = make(SkinId::Knob, artwork::KNOB);
constinit const Skin FADER_85 = make(SkinId::Fader85, artwork::FADER_85);
constinit const Skin SELECTOR_125 = make(SkinId::Selector125, artwork::SELECTOR_125);
constinit const Skin SELECTOR_85 = make(SkinId::Selector85, artwork::SELECTOR_85);
constinit const Skin TOGGLE = make(SkinId::Toggle, artwork::TOGGLE);
constinit const Skin TOGGLE_3WAY = make(SkinId::Toggle3Way, artwork::TOGGLE_3WAY);
constinit const Skin BUTTON = make(SkinId::Button, artwork::BUTTON);
constinit const Skin MOD_MATRIX = make(SkinId::ModMatrix, artwork::MOD_MATRIX);
constinit const Skin TAB_CHORUS = make(SkinId::TabChorus, artwork::TAB_CHORUS);
constinit const Skin TAB_DELAY = make(SkinId::TabDelay, artwork::TAB_DELAY);
constinit const Skin TAB_REVERB = make(SkinId::TabReverb, artwork::TAB_REVERB);
} // namespace skins

namespace {

// Hands out the address of a static skin, so controls with the same SkinId share one object. None
// gives null, and a new id without its own case would end at the final null as well.
constexpr const Skin* skin_of(SkinId id) {
    switch (id) {
    case SkinId::None:
        return nullptr;
    case SkinId::Knob:
        return &skins::KNOB;
    case SkinId::Fader85:
        return &skins::FADER_85;
    case SkinId::Selector125:
        return &skins::SELECTOR_125;
    case SkinId::Selector85:
        return &skins::SELECTOR_85;
    case SkinId::Toggle:
        return &skins::TOGGLE;
    case SkinId::Toggle3Way:
        return &skins::TOGGLE_3WAY;
    case SkinId::Button:
        return &skins::BUTTON;
    case SkinId::ModMatrix:
        return &skins::MOD_MATRIX;
    case SkinId::TabChorus:
        return &skins::TAB_CHORUS;
    case SkinId::TabDelay:
        return &skins::TAB_DELAY;
    case SkinId::TabReverb:
        return &skins::TAB_REVERB;
    }
    return nullptr;
}

constexpr std::array<Control, CONTROL_COUNT> make_controls() {
    std::array<Control, CONTROL_COUNT> out{};
    for (std::size_t i = 0; i < CONTROL_COUNT; ++i) {
        const ControlSpec& s = SPECS[i];
        Control& c = out[i];
        c.rect = s.rect;
        c.name = s.name;
        c.skin = skin_of(s.skin);
        // A tab also needs its page number and group name: the fx_1 row has binding.number 1 and
        // becomes tab(1, "fx").
        c.kind =
            s.kind == KindTag::Tab ? ControlKind::tab(s.binding.number, FX_GROUP) : ControlKind::of(s.kind);
        c.id = ControlId{static_cast<std::uint16_t>(i)};
        // A page of -1 leaves c.page empty, which means the control belongs to no page. Group 0 is
        // the index of the sole entry in PAGES.
        if (s.page >= 0) c.page = PageRef{0, static_cast<std::uint16_t>(s.page)};
    }
    return out;
}

} // namespace

constinit const std::array<Control, CONTROL_COUNT> CONTROLS = make_controls();
constinit const std::array<warpline_core::PageGroup, 1> PAGES{{{FX_GROUP, artwork::FX_PAGES, FX_REGION}}};
const warpline_core::RasterSet& FACEPLATE = artwork::FACEPLATE;
constinit const warpline_core::Layout LAYOUT{CONTROLS, PAGES, SIZE};

const Skin* skin(SkinId id) {
    return skin_of(id);
}

} // namespace gorwick::faceplate
