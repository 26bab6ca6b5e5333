#include "stacks/framework/shell/removable_drives.h"

#include "platform/paths.h"

namespace stk::shell {

std::string LoadFromRemovableDrives(std::string_view file_name, const std::function<bool(const std::string&)>& load) {
  for (const std::string& root : plat::RemovableRoots()) {
    const std::string file = root + std::string(file_name);
    if (load(file)) return file;
  }
  return {};
}

}  // namespace stk::shell
