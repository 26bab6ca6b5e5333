// The names a stack library gives its kernel objects and files, made from
// the stack's own words, so that every stack names them by one rule:
//   "Global\{<PREFIX>_DLL_<WHAT>}"  the objects of the whole machine (roles)
//   "Local\{<PREFIX>_DLL__<WHAT>}"  the objects the two copies share
// The platform puts every name under Q4700_IPC_NAMESPACE.
#pragma once

#include <string>
#include <string_view>

namespace stk::shell {

struct StackNames {
  std::string_view object_prefix;  // "BOWLINE", "HALYARD"
  std::string_view file_base;      // "Bowline": "Bowline.token", "BowlineSapDataOut.txt"
  std::string_view folder_base;    // "bowline": the private folder "bowline-<uid>/"
};

std::string GlobalName(const StackNames& names, std::string_view what);
std::string LocalName(const StackNames& names, std::string_view what);
// "<file_base><suffix>", e.g. ".token", "SapDataOut.txt", "_CFG.csv".
std::string FileName(const StackNames& names, std::string_view suffix);

}  // namespace stk::shell
