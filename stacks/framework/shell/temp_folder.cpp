#include "stacks/framework/shell/temp_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/paths.h"

namespace stk::shell {

std::string StackTempFolder(std::string_view folder_base) {
  const std::string folder = plat::TempFolder() + std::string(folder_base) + "-" + std::to_string(::getuid()) + "/";
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st {};
  const std::string bare = folder.substr(0, folder.size() - 1);
  if (::lstat(bare.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0) {
    return {};
  }
  return folder;
}

bool DropLink(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
  return ::unlink(path.c_str()) == 0;
}

}  // namespace stk::shell
