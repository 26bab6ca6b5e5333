#include "stacks/framework/shell/names.h"

namespace stk::shell {

std::string GlobalName(const StackNames& names, std::string_view what) {
  return "Global\\{" + std::string(names.object_prefix) + "_DLL_" + std::string(what) + "}";
}

std::string LocalName(const StackNames& names, std::string_view what) {
  return "Local\\{" + std::string(names.object_prefix) + "_DLL__" + std::string(what) + "}";
}

std::string FileName(const StackNames& names, std::string_view suffix) {
  return std::string(names.file_base) + std::string(suffix);
}

}  // namespace stk::shell
