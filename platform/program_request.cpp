#include "platform/program_request.h"

#include <cstdio>
#include <string>

namespace plat {

int RequestDetachedProgram(std::string_view program, std::span<const std::string_view> args) {
  std::string line = "program request (not run): ";
  line += program;
  for (std::string_view a : args) {
    line += ' ';
    line += a;
  }
  line += '\n';
  std::fputs(line.c_str(), stderr);
  return 1;
}

}  // namespace plat
