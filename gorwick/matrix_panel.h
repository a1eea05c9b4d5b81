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
bool active(const warpline_model::Model& model, std::uint32_t slot);
std::uint32_t active_count(const warpline_model::Model& model);
// "Matrix  2 slots active"
std::string describe(const warpline_model::Model& model);

} // namespace gorwick::matrix
