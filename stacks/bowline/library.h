// The library's one copy of the shell in this process, built at load and
// taken down at unload.
#pragma once

#include "stacks/bowline/shell/bowline_system.h"

namespace bowline {

CBowline_System& TheSystem();
// Whether the start-up at load succeeded; the exports refuse otherwise.
bool SystemReady();

void Library_Attach();
void Library_Detach();

}  // namespace bowline
