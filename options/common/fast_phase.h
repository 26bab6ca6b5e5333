// The option layer's name for the fast four-quadrant phase of platform/
// (one definition, shared with the signal service).
#pragma once

#include "platform/fast_phase.h"

namespace opt {

using plat::FastAtan2;
using plat::kFastPhaseMaxError;

}  // namespace opt
