// Starting an outside program detached, as the Windows side does for system
// tools (the firewall command). Here such requests are written to standard
// error as the command line they would run, and not run: the instrument's
// Linux host manages its firewall itself.
#pragma once

#include <span>
#include <string_view>

namespace plat {

// Logs "program request: <program> <arg>..." on standard error. Returns 1,
// the success a detached start would report.
int RequestDetachedProgram(std::string_view program, std::span<const std::string_view> args);

}  // namespace plat
