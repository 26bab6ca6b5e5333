#include "options/common/option_host.h"

#include <cctype>
#include <string>

#include "platform/module.h"
#include "platform/names.h"

namespace opt {

namespace {

bool SameLetterIgnoringCase(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

}  // namespace

bool Opt_IsStreamingHostPath(std::string_view program_path) {
  const std::string_view service = plat::kSignalServiceProgram;
  if (program_path.size() < service.size()) return false;
  const std::string_view tail = program_path.substr(program_path.size() - service.size());
  for (std::size_t k = 0; k < service.size(); ++k) {
    if (!SameLetterIgnoringCase(tail[k], service[k])) return false;
  }
  return true;
}

bool Opt_IsStreamingHost() {
  // The program does not change during the process's life.
  static const bool streaming = Opt_IsStreamingHostPath(plat::ProgramPath());
  return streaming;
}

}  // namespace opt
