/*
 * Declares the raster sets that the generator's C++ output defines under the same names. That
 * output includes this header, and the `extern` here gives its const definitions external linkage.
 * Array lengths come from `skin_spec`, which also sets how many frames the generator draws.
 */
#pragma once

#include "gorwick/faceplate.h"
#include "warpline_core/layout.h"

// The instrument's pictures, drawn at build time by the artwork generator and compiled in as PNG bytes.
namespace gorwick::artwork {

using faceplate::skin_spec;
using faceplate::SkinId;
using warpline_core::RasterSet;

extern const RasterSet FACEPLATE;
extern const RasterSet FX_PAGES[faceplate::FX_PAGES];

extern const RasterSet KNOB[skin_spec(SkinId::Knob).frames];
// In fader and selector sets the first frame is the empty slot and the last the cap.
extern const RasterSet FADER_85[skin_spec(SkinId::Fader85).frames];
extern const RasterSet SELECTOR_125[skin_spec(SkinId::Selector125).frames];
extern const RasterSet SELECTOR_85[skin_spec(SkinId::Selector85).frames];
extern const RasterSet TOGGLE[skin_spec(SkinId::Toggle).frames];
extern const RasterSet TOGGLE_3WAY[skin_spec(SkinId::Toggle3Way).frames];
extern const RasterSet BUTTON[skin_spec(SkinId::Button).frames];
extern const RasterSet MOD_MATRIX[skin_spec(SkinId::ModMatrix).frames];
extern const RasterSet TAB_CHORUS[skin_spec(SkinId::TabChorus).frames];
extern const RasterSet TAB_DELAY[skin_spec(SkinId::TabDelay).frames];
extern const RasterSet TAB_REVERB[skin_spec(SkinId::TabReverb).frames];

} // namespace gorwick::artwork
