// Plays the signal service's receive thread for the P25 tests: loads the
// option library and hands it the I/Q pairs of a file in receive blocks. One
// command a line on standard input, one answer a line on standard output:
//   load PATH          load the library                 -> "ok" | "fail TEXT"
//   feed FILE BLOCK    Ext_Write_RxIQ_Data over FILE's pairs, BLOCK pairs a
//                      call                             -> "RESULT CALLS"
//                      (the first result that was not 0, else 0)
//   exit
// What the library prints goes to standard error, apart from the answers.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "options/common/iq_pair.h"

namespace {

using WriteRx = int (*)(const IqPair*, unsigned);

std::string Feed(void* library, const std::string& path, unsigned block) {
  auto write_rx = library == nullptr ? nullptr
                                     : reinterpret_cast<WriteRx>(::dlsym(library, "Ext_Write_RxIQ_Data"));
  if (write_rx == nullptr) return "unbound";
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return "nofile";
  std::vector<IqPair> pairs(block == 0 ? 1 : block);
  int first_failure = 0;
  unsigned calls = 0;
  for (;;) {
    const std::size_t got = std::fread(pairs.data(), sizeof(IqPair), pairs.size(), file);
    if (got == 0) break;
    const int result = write_rx(pairs.data(), static_cast<unsigned>(got));
    if (result != 0 && first_failure == 0) first_failure = result;
    ++calls;
  }
  std::fclose(file);
  return std::to_string(first_failure) + " " + std::to_string(calls);
}

}  // namespace

int main() {
  std::FILE* answers = ::fdopen(::dup(STDOUT_FILENO), "w");
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  if (answers == nullptr) return 1;
  void* library = nullptr;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    std::string answer;
    if (verb == "exit") break;
    if (verb == "load") {
      std::string path;
      in >> path;
      library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      answer = library != nullptr ? "ok" : std::string("fail ") + ::dlerror();
    } else if (verb == "feed") {
      std::string path;
      unsigned block = 0;
      in >> path >> block;
      answer = Feed(library, path, block);
    } else {
      answer = "unknown " + verb;
    }
    std::fprintf(answers, "%s\n", answer.c_str());
    std::fflush(answers);
  }
  return 0;
}
