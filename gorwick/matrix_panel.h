#pragma once

#include "warpline_model/model.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>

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

} // namespace gorwick::matrix
