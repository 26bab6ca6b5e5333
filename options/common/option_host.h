// Which process an option library runs in: the signal service streams
// samples through it, every other process (the front end) configures and
// queries it.
#pragma once

#include <string_view>

namespace opt {

// True when `program_path` ends in the signal service's program file name,
// compared without regard to case; only the end counts, so any longer name
// ending in it counts too.
bool Opt_IsStreamingHostPath(std::string_view program_path);

// True in the signal service's process: the running program's path, as the
// platform reports it, ends in the service's file name. False when the path
// is not available.
bool Opt_IsStreamingHost();

}  // namespace opt
