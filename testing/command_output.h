// What a command writes to its standard output, and a file's whole text: for
// tests that hold a committed generated file to what its script writes now.
#pragma once

#include <stdio.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace q4700_test {

// The command's standard output; `status` gets its exit status (-1 when it
// could not be started).
inline std::string CommandOutput(const std::string& command, int& status) {
  std::string written;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return written;
  }
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) written.append(chunk, got);
  status = ::pclose(pipe);
  return written;
}

inline std::string FileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace q4700_test
