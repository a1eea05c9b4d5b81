#pragma once

#include "warpline_model/result.h"

namespace polygorwick {

using warpline_model::Error;
using warpline_model::Ok;
using warpline_model::Result;
using warpline_model::Status;

} // namespace polygorwick
