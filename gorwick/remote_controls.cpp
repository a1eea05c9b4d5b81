/*
 * Holds the fixed table of controller pages and answers which page fits what the user has just
 * opened on the faceplate. The page ids tie the two together: the lookups return an id, and the
 * caller finds the page carrying it in pages(). The table is constant data, so nothing is
 * allocated or changed at run time.
 */
#include "gorwick/remote_controls.h"

#include "gorwick/faceplate.h"
#include "gorwick/params.h"

#include <algorithm>

namespace gorwick::remote {

namespace {

namespace p = param;
constexpr std::int16_t E = EMPTY;

// Page slots are signed so that EMPTY can be -1, hence the narrowing cast. The largest depth index
// is 91, which fits easily.
constexpr std::int16_t depth(std::uint32_t slot) {
    return static_cast<std::int16_t>(p::mod(slot, p::MOD_DEPTH));
}

// Ids count from 1 to 11, so they are not indices into PAGES. Putting a name in the middle
// renumbers all that follow, while adding one at the end leaves the existing ids alone.
enum PageId : std::uint32_t {
    OSCILLATORS = 1,
    FILTER,
    ENVELOPE,
    VIBRATO,
    REPEAT_GLIDE,
    VOICING,
    OUTPUT,
    CHORUS,
    DELAY,
    REVERB,
    MATRIX,
};

// "Fix" is left out: it is hidden from the host.
constexpr std::array<Page, 11> PAGES{{
    {"Oscillators",
     "Oscillators",
     OSCILLATORS,
     {p::SCALE, p::WAVE, p::SELECT, p::BALANCE, p::VCO2, p::EFFECT, p::FINE, p::TUNING}},
    {"Filter", "Filter", FILTER, {p::HIGH_PASS, p::LOW_PASS, p::STOP, p::RESO, p::ENV, E, E, E}},
    {"Envelope", "Envelope", ENVELOPE, {p::ATTACK, p::DECAY, p::SUSTAIN, p::LONG, E, E, E, E}},
    {"Vibrato",
     "Vibrato",
     VIBRATO,
     {p::VIBRATO_SPEED, p::VIBRATO_DEPTH, p::VIBRATO, p::DELAY_VIBRATO, p::CUTOFF_VIBRATO, E, E, E}},
    {"Repeat & Glide",
     "Repeat & Glide",
     REPEAT_GLIDE,
     {p::REPEAT_SPEED, p::REPEAT, p::SYNC, p::GLIDE_TIME, p::PORTAMENTO, p::BENDER, E, E}},
    {"Voicing",
     "Voicing",
     VOICING,
     {p::WIDTH, p::DIST, p::MODE, p::LEGATO, p::DETUNE, p::SPREAD, p::PHASE, E}},
    {"Output", "Output", OUTPUT, {p::TRIM, p::GAIN, p::LIMIT, E, E, E, E, E}},
    {"Effects",
     "Chorus",
     CHORUS,
     {p::CHORUS_ON, p::CHORUS_MODE, p::CHORUS_RATE, p::CHORUS_DEPTH, p::CHORUS_DRIFT, p::CHORUS_HISS,
      p::CHORUS_RIPPLE, p::CHORUS_MIX}},
    {"Effects",
     "Delay",
     DELAY,
     {p::DELAY_ON, p::DELAY_SYNC, p::DELAY_TIME, p::DELAY_DIVISION, p::DELAY_PING_PONG, p::DELAY_FEEDBACK,
      p::DELAY_COLOUR, p::DELAY_MIX}},
    {"Effects",
     "Reverb",
     REVERB,
     {p::REVERB_ON, p::REVERB_SIZE, p::REVERB_DECAY, p::REVERB_DAMP, p::REVERB_LOW_CUT, p::REVERB_MIX, E, E}},
    {"Matrix",
     "Matrix Depths",
     MATRIX,
     {depth(0), depth(1), depth(2), depth(3), depth(4), depth(5), depth(6), depth(7)}},
}};

// The effect pages of the faceplate's one page group, in its page order.
constexpr std::array<std::uint32_t, faceplate::FX_PAGES> FX_PAGE_IDS{CHORUS, DELAY, REVERB};

// Gives the position of a control in SPECS, or the size of SPECS when no control has that name.
constexpr std::uint16_t control_named(std::string_view name) {
    const auto& controls = faceplate::SPECS;
    const auto at =
        std::find_if(controls.begin(), controls.end(), [&](const auto& c) { return c.name == name; });
    return static_cast<std::uint16_t>(at - controls.begin());
}
constexpr std::uint16_t MATRIX_BUTTON = control_named("matrix");
// Renaming or removing the matrix control stops the build here, instead of leaving a button that
// never matches.
static_assert(MATRIX_BUTTON < faceplate::CONTROL_COUNT);

} // namespace

std::span<const Page> pages() noexcept {
    // The span views static data, so callers may keep it.
    return PAGES;
}

std::optional<std::uint32_t> page_for_shown(std::uint16_t group, std::uint16_t page) noexcept {
    // The faceplate has one page group: the effects.
    if (group != 0 || page >= FX_PAGE_IDS.size()) return std::nullopt;
    // The check above keeps this index in range. Shown page 0 gives id 8, page 1 gives 9 and page
    // 2 gives 10.
    return FX_PAGE_IDS[page];
}

// Only the matrix button has a page to suggest; any other control gives nothing, which leaves the
// current page to the caller.
std::optional<std::uint32_t> page_for_panel(warpline_core::ControlId control) noexcept {
    if (control.value == MATRIX_BUTTON) return MATRIX;
    return std::nullopt;
}

} // namespace gorwick::remote
