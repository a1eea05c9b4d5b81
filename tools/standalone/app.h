#pragma once

#include "tools/standalone/options.h"

namespace polygorwick {

// Runs the program as `options` say and returns its exit status: 0 after a clean quit, 1 when it could not
// start or lost its audio, 2 for a command line it does not understand.
int run(const Options& options);

} // namespace polygorwick
