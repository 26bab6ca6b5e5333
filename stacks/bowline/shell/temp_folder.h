// The folder for Bowline's own files (SAP log, token files at unload): the
// stack shell's private folder of this user, "bowline-<uid>/".
#pragma once

#include <string>

#include "stacks/framework/shell/temp_folder.h"

namespace bowline {

inline std::string BowlineTempFolder() { return stk::shell::StackTempFolder("bowline"); }
using stk::shell::DropLink;

}  // namespace bowline
