#pragma once

#include "gorwick/bindings.h"
#include "warpline/editor.h"
#include "warpline_bridge/link.h"

#include <memory>

namespace gorwick {

inline constexpr std::string_view PRODUCT = "Poly-Gorwick";
inline constexpr std::string_view PRODUCT_VERSION = "0.1.7";

// The editor state of one instance: the faceplate's bindings over the parameter table, the instrument's
// displays, meters and random sounds.
std::unique_ptr<warpline::EditorState> state(std::unique_ptr<warpline_bridge::EngineLink> link,
                                             const EngineTexts& texts = {});

} // namespace gorwick
