// What a command writes to its standard output, and a file's whole text: for
// tests that hold a committed generated file to what its script writes now.
#pragma once

#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// Where a generated text first differs from the committed one, or "" when
// they agree. The words must match exactly; the numbers within `relative` of
// each other (or 1e-12 apart near zero): a script's sums and matrix products
// round differently in the last digits with the CPU its numerical library
// dispatches to, which changes no table a filter uses.
inline std::string GeneratedTextMismatch(const std::string& written, const std::string& committed,
                                         double relative = 1e-9) {
  const auto starts_number = [](const std::string& s, std::size_t at) {
    const std::size_t digit = at + (s[at] == '-' ? 1 : 0);
    return digit < s.size() && s[digit] >= '0' && s[digit] <= '9';
  };
  const auto where = [&](std::size_t at) {
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(written.begin(), written.begin() + at, '\n'));
    return "line " + std::to_string(line) + ": \"" + written.substr(at, 40) + "\"";
  };
  std::size_t w = 0;
  std::size_t c = 0;
  while (w < written.size() && c < committed.size()) {
    if (starts_number(written, w) && starts_number(committed, c)) {
      char* w_end = nullptr;
      char* c_end = nullptr;
      const double a = std::strtod(written.c_str() + w, &w_end);
      const double b = std::strtod(committed.c_str() + c, &c_end);
      if (std::fabs(a - b) > std::max(1e-12, relative * std::max(std::fabs(a), std::fabs(b)))) {
        return where(w) + " is not " + committed.substr(c, 40);
      }
      w = static_cast<std::size_t>(w_end - written.c_str());
      c = static_cast<std::size_t>(c_end - committed.c_str());
    } else if (written[w] == committed[c]) {
      ++w;
      ++c;
    } else {
      return where(w) + " is not \"" + committed.substr(c, 40) + "\"";
    }
  }
  if (w != written.size() || c != committed.size()) return "the texts end apart at " + where(w);
  return "";
}

}  // namespace q4700_test
