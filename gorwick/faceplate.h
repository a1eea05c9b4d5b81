/*
 * Describes the whole faceplate as compile-time tables and declares the layout objects built from
 * them. A row of SPECS joins a control's kind, name and rectangle to a skin id, an optional
 * effects page and a BindingSpec that says which parameters or command it works on. Skin ids index
 * SKIN_SPECS, and a row's position in SPECS becomes the control's id, so the order of both tables
 * carries meaning. The helpers in detail only shorten the rows.
 */
#pragma once

#include "gorwick/params.h"
#include "warpline_core/layout.h"
#include "warpline_core/telemetry.h"
#include "warpline_text/pixels.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// The instrument's faceplate: its size, its page group, its controls and the skins they are drawn with.
// The table below is plain constant data, so the artwork generator can draw around the very same
// rectangles that the editor hit-tests.
namespace gorwick::faceplate {

using warpline_core::KindTag;
using warpline_core::Rect;

// All rectangles below use the units of this size, with the origin at the top left corner; they
// are scaled to pixels later.
inline constexpr warpline_core::Size SIZE{842, 448};
// Must equal the number of rows in SPECS. A row too many fails to compile, but a missing one would
// leave an empty, zero-sized control at the end of the array.
inline constexpr std::size_t CONTROL_COUNT = 75;

// Both the page group and its tabs carry this name, so the two stay matched through the one
// constant.
inline constexpr std::string_view FX_GROUP = "fx";
// Spans x 398 to 660 and y 289 to 420. Controls on a page must lie inside it, while the tabs sit
// just above, ending at y 285, and so stay visible whichever page is shown.
inline constexpr Rect FX_REGION{398, 289, 262, 131};
inline constexpr std::size_t FX_PAGES = 3; // chorus, delay, reverb

// The values are positions in SKIN_SPECS, so a new skin goes at the same place in both lists and
// also needs a case in skin_of.
enum class SkinId : std::uint8_t {
    None,
    Knob,
    Fader85,
    Selector125,
    Selector85,
    Toggle,
    Toggle3Way,
    Button,
    ModMatrix,
    TabChorus,
    TabDelay,
    TabReverb,
};

// Rows are filled by position and may stop early: {"toggle", 2} takes the defaults and gets sweep
// 270 and period 0, while the knob row states all four figures.
struct SkinSpec {
    std::string_view name;
    std::uint16_t frames{0};
    float sweep{270};
    float period{0};
};

// Indexed by SkinId; entry 0 stands for "no skin".
inline constexpr std::array<SkinSpec, 12> SKIN_SPECS{{
    {"", 0},
    {"knob", 52, 290, 51.43f},
    {"fader_85", 3},
    {"selector_125", 2},
    {"selector_85", 2},
    {"toggle", 2},
    {"toggle_3way", 3},
    {"button", 2},
    {"mod_matrix", 2},
    {"tab_chorus", 4},
    {"tab_delay", 4},
    {"tab_reverb", 4},
}};
// The index is not checked, so id has to be one of the enumerators. None is valid and yields the
// empty entry 0.
constexpr const SkinSpec& skin_spec(SkinId id) {
    return SKIN_SPECS[static_cast<std::size_t>(id)];
}

// What a control's binding needs, recorded as data; the binding objects are built from it elsewhere.
enum class BindingKind : std::uint8_t {
    Unbound,
    // The binding kind follows the parameter, not the look of the control. The three-way tuning
    // switch is drawn as a toggle yet uses ParamSelector, and the sync button uses ParamToggle.
    ParamSelector,
    ParamFader,
    CutoffFader,
    ParamToggle,
    ParamKnob,
    SyncedKnob,
    PanelButton,
    TabButton,
    PresetButton,
    PresetCommand,
    LevelCommand,
    History, // undo, or redo with number 1
};

// Hint texts computed by the instrument instead of the default name and value.
enum class Describe : std::uint8_t { None, Vco2, Width, Repeat, Matrix };

// The values are fixed because command() stores them in BindingSpec::number, from which the
// command has to be recovered: Random travels as 3.
enum class PresetCommand : std::uint8_t { Save = 0, SaveAs = 1, Init = 2, Random = 3 };

// The largest 16-bit value marks an unused parameter field, so a real parameter index must stay
// below it.
inline constexpr std::uint16_t NO_PARAM = 0xFFFF;

// One flat record serves all binding kinds, and a field's meaning depends on kind. Rows and
// helpers fill it by position, so inserting or reordering fields would silently shift their
// values. Trailing fields may be left out: {B::PresetButton} has no parameters and number 0.
struct BindingSpec {
    BindingKind kind{BindingKind::Unbound};
    std::uint16_t param{NO_PARAM}; // the parameter edited or watched (a tab's lamp, the level's gain)
    // SyncedKnob: division and sync parameters. CutoffFader: the partner parameter.
    std::uint16_t second{NO_PARAM};
    // The delay_time knob shows the order of the pair: DELAY_DIVISION is in second and DELAY_SYNC
    // is here.
    std::uint16_t third{NO_PARAM};
    // CutoffFader: side (0 high pass, 1 low pass). TabButton: page. PresetCommand: the command.
    // LevelCommand: the engine meter it reads.
    std::uint8_t number{0};
    Describe describe{Describe::None};
    // The headroom row sets this to -3 and names GAIN as its parameter and 1 as the engine meter.
    float target_db{0}; // LevelCommand
};

// Rectangles are in faceplate coordinates even for controls on a page; they are not relative to
// FX_REGION.
struct ControlSpec {
    KindTag kind;
    std::string_view name;
    Rect rect;
    SkinId skin;
    // Tabs have -1 here because they must be reachable from every page. The page a tab opens is
    // held in binding.number instead.
    std::int8_t page; // page of the fx group, or -1
    BindingSpec binding;
};

namespace detail {
namespace p = param;
using B = BindingKind;
using K = KindTag;
using S = SkinId;

// Covers bindings that need a single parameter. The index arrives as 32 bits and is narrowed to
// 16, so it must fit below NO_PARAM.
constexpr BindingSpec bind(B kind, std::uint32_t param, Describe d = Describe::None) {
    return {kind, static_cast<std::uint16_t>(param), NO_PARAM, NO_PARAM, 0, d, 0};
}
// The two cutoff rows mirror each other: high_pass passes its own index, then LOW_PASS and side 0,
// and low_pass passes its own index, then HIGH_PASS and side 1. Swapping the partners without the
// sides would break the pairing that the tests check.
constexpr BindingSpec cutoff(std::uint32_t own, std::uint32_t partner, std::uint8_t side) {
    return {B::CutoffFader,
            static_cast<std::uint16_t>(own),
            static_cast<std::uint16_t>(partner),
            NO_PARAM,
            side,
            Describe::None,
            0};
}
constexpr BindingSpec command(PresetCommand c) {
    return {B::PresetCommand, NO_PARAM, NO_PARAM, NO_PARAM, static_cast<std::uint8_t>(c), Describe::None, 0};
}
// The page goes into number, where make_controls reads it, and the lamp parameter into param:
// tab(1, p::DELAY_ON) opens page 1 and watches DELAY_ON.
constexpr BindingSpec tab(std::uint8_t page, std::uint32_t lamp) {
    return {B::TabButton, static_cast<std::uint16_t>(lamp), NO_PARAM, NO_PARAM, page, Describe::None, 0};
}
// Marks displays that edit nothing. The meters and the scope use it, and the tests insist that no
// other kind of control does.
inline constexpr BindingSpec UNBOUND{};
} // namespace detail

// A row's position is its ControlId, from "scale" at 0 to "redo" at 74. Inserting or moving a row
// renumbers those after it, so FX_IN_METER and the indices in the tests must follow. The lambda
// lets the rows use the short names of detail without spilling them into the surrounding
// namespace.
inline constexpr std::array<ControlSpec, CONTROL_COUNT> SPECS = [] {
    using namespace detail;
    const auto sel = B::ParamSelector;
    const auto fad = B::ParamFader;
    const auto tog = B::ParamToggle;
    const auto knb = B::ParamKnob;
    // Rows on different pages may share a rectangle, since one page is shown at a time: chorus_on,
    // delay_on and reverb_on all sit at 406.25, 308 on pages 0, 1 and 2. Rows that can be visible
    // together must not cover each other's centres.
    return std::array<ControlSpec, CONTROL_COUNT>{{
        {K::Selector, "scale", {29, 101.74f, 16, 124.52f}, S::Selector125, -1, bind(sel, p::SCALE)},
        {K::Selector, "wave", {59, 101.74f, 16, 124.52f}, S::Selector125, -1, bind(sel, p::WAVE)},
        {K::Selector, "select", {148, 101.74f, 16, 124.52f}, S::Selector125, -1, bind(sel, p::SELECT)},
        {K::Fader, "balance", {185, 98.1f, 16, 84.81f}, S::Fader85, -1, bind(fad, p::BALANCE)},
        {K::Fader, "vco2", {219, 98.1f, 16, 84.81f}, S::Fader85, -1, bind(fad, p::VCO2, Describe::Vco2)},
        {K::Fader,
         "high_pass",
         {329, 98.1f, 16, 84.81f},
         S::Fader85,
         -1,
         cutoff(p::HIGH_PASS, p::LOW_PASS, 0)},
        {K::Fader,
         "low_pass",
         {369, 98.1f, 16, 84.81f},
         S::Fader85,
         -1,
         cutoff(p::LOW_PASS, p::HIGH_PASS, 1)},
        {K::Fader, "attack", {468, 98.1f, 16, 84.81f}, S::Fader85, -1, bind(fad, p::ATTACK)},
        {K::Fader, "decay", {508, 98.1f, 16, 84.81f}, S::Fader85, -1, bind(fad, p::DECAY)},
        {K::Fader, "vibrato_speed", {592, 98.1f, 16, 84.81f}, S::Fader85, -1, bind(fad, p::VIBRATO_SPEED)},
        {K::Fader, "vibrato_depth", {631, 98.1f, 16, 84.81f}, S::Fader85, -1, bind(fad, p::VIBRATO_DEPTH)},
        {K::Fader,
         "repeat_speed",
         {702, 98.1f, 16, 84.81f},
         S::Fader85,
         -1,
         bind(fad, p::REPEAT_SPEED, Describe::Repeat)},
        {K::Fader, "glide_time", {778, 98.1f, 16, 84.81f}, S::Fader85, -1, bind(fad, p::GLIDE_TIME)},
        {K::Toggle, "effect", {259, 96, 17, 35}, S::Toggle, -1, bind(tog, p::EFFECT)},
        {K::Toggle, "stop", {397, 96, 17, 35}, S::Toggle, -1, bind(tog, p::STOP)},
        {K::Toggle, "sustain", {449, 201, 17, 35}, S::Toggle, -1, bind(tog, p::SUSTAIN)},
        {K::Toggle, "long", {505, 201, 17, 35}, S::Toggle, -1, bind(tog, p::LONG)},
        {K::Toggle, "vibrato", {566, 201, 17, 35}, S::Toggle, -1, bind(tog, p::VIBRATO)},
        {K::Toggle, "delay", {598, 201, 17, 35}, S::Toggle, -1, bind(tog, p::DELAY_VIBRATO)},
        {K::Toggle, "cutoff", {630, 201, 17, 35}, S::Toggle, -1, bind(tog, p::CUTOFF_VIBRATO)},
        {K::Toggle, "repeat", {677, 201, 17, 35}, S::Toggle, -1, bind(tog, p::REPEAT)},
        {K::Toggle, "portamento", {757, 201, 17, 35}, S::Toggle, -1, bind(tog, p::PORTAMENTO)},
        {K::Toggle, "bender", {800, 201, 17, 35}, S::Toggle, -1, bind(tog, p::BENDER)},
        {K::Knob, "fine", {219, 204, 29, 29}, S::Knob, -1, bind(knb, p::FINE)},
        {K::Knob, "reso", {325, 204, 29, 29}, S::Knob, -1, bind(knb, p::RESO)},
        {K::Knob, "env", {387, 204, 29, 29}, S::Knob, -1, bind(knb, p::ENV)},
        {K::Button, "sync", {720, 212, 13, 13}, S::Button, -1, bind(tog, p::SYNC)},
        {K::Selector,
         "width",
         {26.255f, 289, 16, 84.81f},
         S::Selector85,
         -1,
         bind(sel, p::WIDTH, Describe::Width)},
        {K::Selector, "dist", {96.894f, 289, 16, 84.81f}, S::Selector85, -1, bind(sel, p::DIST)},
        {K::Toggle, "mode", {183.328f, 289, 17, 35}, S::Toggle, -1, bind(tog, p::MODE)},
        {K::Toggle, "legato", {265.739f, 289, 17, 35}, S::Toggle, -1, bind(tog, p::LEGATO)},
        {K::Knob, "detune", {170.45f, 359, 29, 29}, S::Knob, -1, bind(knb, p::DETUNE)},
        {K::Knob, "spread", {234.025f, 359, 29, 29}, S::Knob, -1, bind(knb, p::SPREAD)},
        {K::Knob, "phase", {297.599f, 359, 29, 29}, S::Knob, -1, bind(knb, p::PHASE)},
        {K::Button,
         "matrix",
         {26.255f, 385, 60, 22},
         S::ModMatrix,
         -1,
         {B::PanelButton, static_cast<std::uint16_t>(p::MOD_FIRST), NO_PARAM, NO_PARAM, 0, Describe::Matrix,
          0}},
        {K::Action, "rand", {91.255f, 385, 30, 22}, S::None, -1, command(PresetCommand::Random)},
        {K::Action, "reset", {126.255f, 385, 32, 22}, S::None, -1, command(PresetCommand::Init)},
        {K::Knob, "gain", {696.5f, 289, 29, 29}, S::Knob, -1, bind(knb, p::GAIN)},
        {K::Toggle, "limit", {750.25f, 289, 17, 35}, S::Toggle, -1, bind(tog, p::LIMIT)},
        {K::Action,
         "headroom",
         {694, 334, 34, 22},
         S::None,
         -1,
         {B::LevelCommand, static_cast<std::uint16_t>(p::GAIN), NO_PARAM, NO_PARAM, 1, Describe::None, -3}},
        {K::Meter, "level", {810, 278, 16, 130}, S::None, -1, UNBOUND},
        {K::Toggle, "tuning", {259, 201, 17, 35}, S::Toggle3Way, -1, bind(sel, p::TUNING)},
        {K::Toggle, "fix", {397, 146, 17, 35}, S::Toggle, -1, bind(tog, p::FIX)},
        {K::Knob, "trim", {351.5f, 289, 29, 29}, S::Knob, -1, bind(knb, p::TRIM)},
        {K::Meter, "fx_in", {356, 344, 20, 66}, S::None, -1, UNBOUND},
        {K::Tab, "fx_0", {400, 271, 82, 14}, S::TabChorus, -1, tab(0, p::CHORUS_ON)},
        {K::Tab, "fx_1", {486, 271, 82, 14}, S::TabDelay, -1, tab(1, p::DELAY_ON)},
        {K::Tab, "fx_2", {572, 271, 82, 14}, S::TabReverb, -1, tab(2, p::REVERB_ON)},
        {K::Toggle, "chorus_on", {406.25f, 308, 17, 35}, S::Toggle, 0, bind(tog, p::CHORUS_ON)},
        {K::Toggle, "chorus_mode", {452.25f, 308, 17, 35}, S::Toggle, 0, bind(tog, p::CHORUS_MODE)},
        {K::Knob, "chorus_rate", {505.5f, 308, 29, 29}, S::Knob, 0, bind(knb, p::CHORUS_RATE)},
        {K::Knob, "chorus_depth", {559.5f, 308, 29, 29}, S::Knob, 0, bind(knb, p::CHORUS_DEPTH)},
        {K::Knob, "chorus_drift", {613.5f, 308, 29, 29}, S::Knob, 0, bind(knb, p::CHORUS_DRIFT)},
        {K::Knob, "chorus_hiss", {505.5f, 370, 29, 29}, S::Knob, 0, bind(knb, p::CHORUS_HISS)},
        {K::Knob, "chorus_ripple", {559.5f, 370, 29, 29}, S::Knob, 0, bind(knb, p::CHORUS_RIPPLE)},
        {K::Knob, "chorus_mix", {613.5f, 370, 29, 29}, S::Knob, 0, bind(knb, p::CHORUS_MIX)},
        {K::Toggle, "delay_on", {406.25f, 308, 17, 35}, S::Toggle, 1, bind(tog, p::DELAY_ON)},
        {K::Toggle, "delay_sync", {452.25f, 308, 17, 35}, S::Toggle, 1, bind(tog, p::DELAY_SYNC)},
        {K::Knob,
         "delay_time",
         {505.5f, 308, 29, 29},
         S::Knob,
         1,
         {B::SyncedKnob, static_cast<std::uint16_t>(p::DELAY_TIME),
          static_cast<std::uint16_t>(p::DELAY_DIVISION), static_cast<std::uint16_t>(p::DELAY_SYNC), 0,
          Describe::None, 0}},
        {K::Toggle, "delay_ping_pong", {420.25f, 370, 17, 35}, S::Toggle, 1, bind(tog, p::DELAY_PING_PONG)},
        {K::Knob, "delay_feedback", {559.5f, 308, 29, 29}, S::Knob, 1, bind(knb, p::DELAY_FEEDBACK)},
        {K::Knob, "delay_colour", {613.5f, 308, 29, 29}, S::Knob, 1, bind(knb, p::DELAY_COLOUR)},
        {K::Knob, "delay_mix", {613.5f, 370, 29, 29}, S::Knob, 1, bind(knb, p::DELAY_MIX)},
        {K::Toggle, "reverb_on", {406.25f, 308, 17, 35}, S::Toggle, 2, bind(tog, p::REVERB_ON)},
        {K::Knob, "reverb_size", {505.5f, 308, 29, 29}, S::Knob, 2, bind(knb, p::REVERB_SIZE)},
        {K::Knob, "reverb_decay", {559.5f, 308, 29, 29}, S::Knob, 2, bind(knb, p::REVERB_DECAY)},
        {K::Knob, "reverb_damp", {613.5f, 308, 29, 29}, S::Knob, 2, bind(knb, p::REVERB_DAMP)},
        {K::Knob, "reverb_low_cut", {559.5f, 370, 29, 29}, S::Knob, 2, bind(knb, p::REVERB_LOW_CUT)},
        {K::Knob, "reverb_mix", {613.5f, 370, 29, 29}, S::Knob, 2, bind(knb, p::REVERB_MIX)},
        {K::Scope, "output", {345, 7, 420, 50}, S::None, -1, UNBOUND},
        {K::Preset, "program", {172, 11, 140, 18}, S::None, -1, {B::PresetButton}},
        {K::Action, "save", {172, 35, 66, 14}, S::None, -1, command(PresetCommand::Save)},
        {K::Action, "saveas", {246, 35, 66, 14}, S::None, -1, command(PresetCommand::SaveAs)},
        // Beside the preset field, where every host shows them whatever it does with the keys.
        {K::Action, "undo", {317, 11, 22, 17}, S::None, -1, {B::History}},
        {K::Action, "redo", {317, 32, 22, 17}, S::None, -1, {B::History, NO_PARAM, NO_PARAM, NO_PARAM, 1}},
    }};
}();

// Knob and fader gesture figures shared by every knob and fader binding.
inline constexpr float KNOB_DRAG_RANGE = 200;
inline constexpr float FINE_FACTOR = 0.1f;
inline constexpr float WHEEL_STEP = 0.01f;

// Lengths in beats of the delay divisions, in the order of the division labels.
inline constexpr std::array<double, 18> DIVISION_BEATS{4,    6,     8.0 / 3, 2,     3,      4.0 / 3,
                                                       1,    1.5,   2.0 / 3, 0.5,   0.75,   1.0 / 3,
                                                       0.25, 0.375, 1.0 / 6, 0.125, 0.1875, 1.0 / 12};
// A division is looked up by position, so a label added without a length stops the build here.
// Only the count is compared, so the order must be kept by hand. The lengths run in threes, a
// base, one and a half times it and two thirds of it, as in 1, 1.5 and 2/3.
static_assert(DIVISION_BEATS.size() == std::size(labels::DELAY_DIVISION));

// The matrix button watches every slot parameter.
inline constexpr std::uint32_t MATRIX_FIRST = param::MOD_FIRST;
// The slot parameters must form one unbroken run from MATRIX_FIRST, because first and count are
// all that describe them. A parameter placed among them would be taken for a slot field.
inline constexpr std::uint32_t MATRIX_COUNT = param::MOD_SLOTS * param::MOD_FIELDS;

// The fx_in meter shows the engine's meter 0, the signal entering the effects.
inline constexpr std::uint16_t FX_IN_METER = 44;
// A number in the engine's own meter list, unlike FX_IN_METER above, which is a position in SPECS.
// The headroom command reads engine meter 1 from that same list.
inline constexpr std::uint8_t FX_IN_ENGINE_METER = 0;

// The instrument's look for its live displays.
inline constexpr warpline_core::ScopeStyle SCOPE_STYLE{
    warpline_core::ScopeStyle::Line{warpline_text::Colour::rgb8(220, 220, 220, 191), 0.6f},
    warpline_text::Colour::rgb8(143, 20, 26),
    50,
    1.4f,
    0.01f,
    1.0f};
// Starts from the library's default style and changes the gap alone, so the other fields follow
// those defaults.
inline constexpr warpline_core::MeterStyle METER_STYLE = [] {
    warpline_core::MeterStyle s;
    s.gap = 0.8f;
    return s;
}();

// The layout built from the table, with the embedded artwork.
extern const std::array<warpline_core::Control, CONTROL_COUNT> CONTROLS;
// Holds a single group, which is why paged controls refer to group 0.
extern const std::array<warpline_core::PageGroup, 1> PAGES;
// Bound to the artwork's own raster set, so no second copy of the picture set is made.
extern const warpline_core::RasterSet& FACEPLATE;
extern const warpline_core::Layout LAYOUT;

// The result points to one of the static skins below and must not be freed. It is null for
// SkinId::None, so check it before use.
const warpline_core::Skin* skin(SkinId id);

namespace skins {
// Constants at namespace scope are private to their translation unit unless first declared extern,
// so these declarations are what let other code link to the skins.
extern const warpline_core::Skin KNOB;
extern const warpline_core::Skin FADER_85;
extern const warpline_core::Skin SELECTOR_125;
extern const warpline_core::Skin SELECTOR_85;
extern const warpline_core::Skin TOGGLE;
extern const warpline_core::Skin TOGGLE_3WAY;
extern const warpline_core::Skin BUTTON;
extern const warpline_core::Skin MOD_MATRIX;
extern const warpline_core::Skin TAB_CHORUS;
extern const warpline_core::Skin TAB_DELAY;
extern const warpline_core::Skin TAB_REVERB;
} // namespace skins

} // namespace gorwick::faceplate
