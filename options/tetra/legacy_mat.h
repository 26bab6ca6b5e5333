// The legacy build's reader of the complex pattern files. Each step is
// checked; the first that fails is reported on the console as the legacy
// build always reported it (the condition, the reader's file name and its
// line) and the load fails there, with nothing read past it.
#pragma once

#include "options/tetra/tetra_frame.h"

namespace tetra {

// Loads the complex double matrix "tetra_dbl_iq" of the file at `path` into
// the pattern record (at most 18360 samples). False, with a count of 0, when
// the file is missing, the variable is not there or a step fails.
bool Mat_LoadIqPatternLegacy(const char* path, TetraPatternSection& pattern);

}  // namespace tetra
