#pragma once

#include "warpline/panel.h"
#include "warpline/table.h"
#include "warpline_model/model.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The modulation matrix as the faceplate's button and panel see it.
namespace gorwick::matrix {

// The slot's seven values in slot order: On, Source, Dest, Curve, Scale By, Scale Curve, Depth.
std::array<float, 7> slot_at(std::span<const float> values, std::uint32_t slot);

// Destinations shared by all voices (Vibrato Speed, Repeat Rate) take only sources shared by all voices.
bool takes(std::uint32_t dest, std::uint32_t source);
// Scale By choice 0 is "None"; choice i is source i - 1.
bool in_scope(const std::array<float, 7>& slot);

bool active(const warpline_model::Model& model, std::uint32_t slot);
std::uint32_t active_count(const warpline_model::Model& model);
// "Matrix  2 slots active"
std::string describe(const warpline_model::Model& model);
// Whether a choice for one of the slot's Source, Dest or Scale By parameters would be out of scope.
bool ruled_out(const warpline_model::Model& model, std::uint32_t slot, std::uint32_t param,
               std::uint32_t choice);

struct Column {
    std::string_view title;
    float width;
};
inline constexpr std::array<Column, 9> COLUMNS{{{"On", 26},
                                                {"#", 20},
                                                {"Source", 86},
                                                {"Dest", 100},
                                                {"Depth", 110},
                                                {"Curve", 86},
                                                {"Scale By", 86},
                                                {"Scale Curve", 86},
                                                {"", 24}}};
inline constexpr float PANEL_W = 626;
inline constexpr float PANEL_H = 182;
inline constexpr float ROW_H = 20;

// The table row of one slot: On, #, Source, Dest, Depth, Curve, Scale By, Scale Curve and the clear
// button, drawn faint while the slot is not active.
warpline::table::Row row(std::uint32_t slot);

// Sets a slot's choice as the table does: a source chosen in a never-used slot also switches it on.
void choose(warpline::EditorState& state, std::uint32_t slot, std::uint32_t param, std::uint32_t choice);
// All seven parameters of the slot back to 0, as one undo step.
void clear(warpline::EditorState& state, std::uint32_t slot);

// The panel over the faceplate, above the matrix button.
std::unique_ptr<warpline::Panel> panel(warpline::EditorState& state);

} // namespace gorwick::matrix
