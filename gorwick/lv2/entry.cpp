#include "gorwick/plugin/plugin.h"
#include "warpline_lv2/ui.h"

#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

// The two symbols the bundle's shared object exports: one plug-in and its one UI.

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &warpline_lv2::Plugin<gorwick_plugin::GorwickPlugin>::descriptor() : nullptr;
}

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    return index == 0 ? &warpline_lv2::Ui<gorwick_plugin::GorwickPlugin>::descriptor() : nullptr;
}
