#pragma once

// The shell reports failures in the model's terms, so results pass between the two unchanged.
#include "warpline_model/result.h"

namespace warpline_clap {

using warpline_model::Error;
using warpline_model::Ok;
using warpline_model::Result;
using warpline_model::Status;

} // namespace warpline_clap
