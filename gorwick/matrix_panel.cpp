/*
 * Reads and edits the modulation slots held in the parameter values and builds the table that
 * shows them. slot_at gathers a slot's values, takes and in_scope decide whether its destination
 * can use its sources, and active builds on both, so the slot count and the faint rows follow the
 * same rule. row ties each cell to its parameter and sends source choices through choose and the
 * last button through clear. The row callbacks capture the slot number and read the model anew on
 * each call, so they hold no copy of its values.
 */
#include "gorwick/matrix_panel.h"

#include "gorwick/faceplate.h"
#include "gorwick/params.h"
#include "warpline/editor.h"
#include "warpline_model/binding.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace gorwick::matrix {

namespace {
// Taken from the label lists, so the clamping in choice() follows them when they grow.
constexpr std::uint32_t SOURCES = std::size(labels::MOD_SOURCE);
constexpr std::uint32_t DESTS = std::size(labels::MOD_DEST);
// Positions in labels::MOD_DEST, not parameter indices: param::VIBRATO_SPEED is a different
// number. Reordering that list means changing these as well.
constexpr std::uint32_t VIBRATO_SPEED = 15, REPEAT_RATE = 16;
// LFO, Mod Wheel, Pitch Bend, Constant: the same for every voice.
constexpr std::uint32_t SHARED_SOURCES[] = {1, 4, 12, 15};

// Turns a stored float into a list position and holds it to the last entry, so an oversized value
// still gives a valid choice. count must be at least 1, or count - 1 wraps round.
std::uint32_t choice(float v, std::uint32_t count) {
    return std::min(warpline_model::nearest_index(v), count - 1);
}
} // namespace

std::array<float, 7> slot_at(std::span<const float> values, std::uint32_t slot) {
    std::array<float, 7> out{};
    for (std::uint32_t f = 0; f < out.size(); ++f) {
        const std::uint32_t i = param::mod(slot, static_cast<param::ModField>(f));
        // A list of values shorter than the table reads as 0 past its end.
        out[f] = i < values.size() ? values[i] : 0.0f;
    }
    return out;
}

bool takes(std::uint32_t dest, std::uint32_t source) {
    if (dest != VIBRATO_SPEED && dest != REPEAT_RATE) return true;
    return std::find(std::begin(SHARED_SOURCES), std::end(SHARED_SOURCES), source) !=
           std::end(SHARED_SOURCES);
}

bool in_scope(const std::array<float, 7>& slot) {
    const auto dest = choice(slot[param::MOD_DEST], DESTS);
    const auto scale_by = choice(slot[param::MOD_SCALE_BY], SOURCES + 1);
    // Scale By 0 has to be tested first, because scale_by - 1 would wrap round for "None". Scale
    // By 2 tests source 1, the LFO, which Vibrato Speed accepts.
    return takes(dest, choice(slot[param::MOD_SOURCE], SOURCES)) &&
           (scale_by == 0 || takes(dest, scale_by - 1));
}

bool active(const warpline_model::Model& model, std::uint32_t slot) {
    const auto s = slot_at(model.values(), slot);
    // Needs all three: switched on, a depth other than exactly 0, and sources its destination can
    // use.
    return s[param::MOD_ON] >= 0.5f && s[param::MOD_DEPTH] != 0.0f && in_scope(s);
}

std::uint32_t active_count(const warpline_model::Model& model) {
    std::uint32_t n = 0;
    for (std::uint32_t slot = 0; slot < param::MOD_SLOTS; ++slot) n += active(model, slot) ? 1 : 0;
    return n;
}

std::string describe(const warpline_model::Model& model) {
    const auto n = active_count(model);
    return "Matrix  " + std::to_string(n) + " slot" + (n == 1 ? "" : "s") + " active";
}

bool ruled_out(const warpline_model::Model& model, std::uint32_t slot, std::uint32_t p, std::uint32_t c) {
    auto s = slot_at(model.values(), slot);
    const auto dest = choice(s[param::MOD_DEST], DESTS);
    // With Vibrato Speed as destination, choice 0 (Env) is ruled out and choice 1 (LFO) is not.
    if (p == param::mod(slot, param::MOD_SOURCE)) return !takes(dest, c);
    if (p == param::mod(slot, param::MOD_SCALE_BY)) return c != 0 && !takes(dest, c - 1);
    if (p == param::mod(slot, param::MOD_DEST)) {
        // Tries the new destination on the local copy, so both the source and Scale By are tested
        // against it and the model stays as it is.
        s[param::MOD_DEST] = static_cast<float>(c);
        return !in_scope(s);
    }
    return false;
}

using warpline::EditorState;
using warpline_core::Rect;
namespace cell = warpline::table::cell;

warpline::table::Row row(std::uint32_t slot) {
    const auto p = [slot](param::ModField f) { return param::mod(slot, f); };
    const auto source = p(param::MOD_SOURCE);
    warpline::table::Row r;
    // The cells follow the order of COLUMNS, which puts Depth before Curve, unlike the order
    // inside the slot.
    r.cells = {cell::Toggle{p(param::MOD_ON)},
               cell::Label{std::to_string(slot + 1)},
               cell::ChoiceWith{source, std::make_shared<std::function<void(EditorState&, std::size_t)>>(
                                            [slot, source](EditorState& s, std::size_t c) {
                                                choose(s, slot, source, static_cast<std::uint32_t>(c));
                                            })},
               cell::Choice{p(param::MOD_DEST)},
               cell::Amount{p(param::MOD_DEPTH)},
               cell::Choice{p(param::MOD_CURVE)},
               cell::Choice{p(param::MOD_SCALE_BY)},
               cell::Choice{p(param::MOD_SCALE_CURVE)},
               cell::Button{"\u00d7", [slot](EditorState& s) { clear(s, slot); }}};
    r.dim_when = [slot](const EditorState& s) { return !active(s.model(), slot); };
    r.ruled_out = [slot](const EditorState& s, std::uint32_t param, std::size_t choice) {
        return ruled_out(s.model(), slot, param, static_cast<std::uint32_t>(choice));
    };
    return r;
}

void choose(EditorState& state, std::uint32_t slot, std::uint32_t p, std::uint32_t c) {
    // Has to be read before the set below, which may already make the slot look used.
    const auto before = slot_at(state.model().values(), slot);
    const bool never_used = std::all_of(before.begin(), before.end(), [](float v) { return v == 0.0f; });
    state.set(p, static_cast<float>(c));
    // Choosing Env stores 0 and changes nothing by itself, yet it still switches an untouched slot
    // on. The slot stays inactive until it also gets a depth.
    if (never_used && p == param::mod(slot, param::MOD_SOURCE)) state.set(param::mod(slot, param::MOD_ON), 1);
}

// Leaves the slot all zero, so choose() treats it as never used again. For the first slot this
// differs from its defaults, which are on, Spread to Pan, depth 1.
void clear(EditorState& state, std::uint32_t slot) {
    state.grouped([slot](warpline_model::Edit& e) {
        for (std::uint32_t f = 0; f < param::MOD_FIELDS; ++f) {
            const auto p = param::mod(slot, static_cast<param::ModField>(f));
            e.begin(p);
            e.set(p, 0);
            e.end(p);
        }
    });
}

std::unique_ptr<warpline::Panel> panel(EditorState& state) {
    const float button_top = faceplate::SPECS[34].rect.y;
    // Centred and rounded to a whole coordinate, with the lower edge 4 units above the button: a
    // layout 901 wide gives (901 - 626) / 2 = 137.5, so x is 138.
    const Rect rect{std::round((state.layout().size.w - PANEL_W) / 2), button_top - 4 - PANEL_H, PANEL_W,
                    PANEL_H};
    std::vector<warpline::table::Column> columns;
    for (const auto& c : COLUMNS) columns.push_back({std::string(c.title), c.width});
    std::vector<warpline::table::Row> rows;
    for (std::uint32_t slot = 0; slot < param::MOD_SLOTS; ++slot) rows.push_back(row(slot));
    return std::make_unique<warpline::table::Table>(rect, std::move(columns), std::move(rows), state);
}

} // namespace gorwick::matrix
