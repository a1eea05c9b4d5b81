#include "warpline_clap/entry.h"

#include "gorwick/plugin/plugin.h"

#include <clap/entry.h>

// The one symbol the library exports (declared with default visibility by the CLAP header).
extern "C" const clap_plugin_entry clap_entry = warpline_clap::Entry<gorwick_plugin::GorwickPlugin>::ENTRY;
