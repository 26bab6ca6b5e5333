#include "platform/paths.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <pwd.h>
#include <unistd.h>

namespace plat {
namespace {

namespace fs = std::filesystem;

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return (value != nullptr && *value != '\0') ? std::string(value) : fallback;
}

// The account's entry first: $USER and $HOME may be missing in a service.
const passwd* Account() {
  static thread_local passwd entry{};
  static thread_local char buffer[4096];
  passwd* result = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &result) != 0) return nullptr;
  return result;
}

std::string UserName() {
  const passwd* account = Account();
  if (account != nullptr && account->pw_name != nullptr) return account->pw_name;
  return EnvOr("USER", "");
}

std::string HomeFolder() {
  const passwd* account = Account();
  const std::string fallback = (account != nullptr && account->pw_dir != nullptr) ? account->pw_dir : "/";
  return EnvOr("HOME", fallback);
}

std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t colon = std::min(list.find(':', start), list.size());
    if (colon > start) out.push_back(WithSlash(list.substr(start, colon - start)));
    start = colon + 1;
  }
  return out;
}

}  // namespace

std::string TempFolder() { return WithSlash(EnvOr("TMPDIR", "/tmp")); }

std::string DesktopFolder() {
  const std::string home = WithSlash(HomeFolder());
  std::error_code ec;
  if (fs::is_directory(home + "Desktop", ec)) return home + "Desktop/";
  return home;
}

std::vector<std::string> RemovableRoots() {
  if (const char* listed = std::getenv("Q4700_REMOVABLE_ROOTS"); listed != nullptr) {
    return SplitList(listed);
  }
  const std::string user = UserName();
  if (user.empty()) return {};
  return internal::FoldersUnder({"/media/" + user, "/run/media/" + user});
}

// The device trees are moved only for tests: a set-user-id or set-group-id
// program keeps the system's (secure_getenv).
namespace {
std::string SecureEnvOr(const char* name, const std::string& fallback) {
  const char* value = ::secure_getenv(name);
  return (value != nullptr && *value != '\0') ? std::string(value) : fallback;
}
}  // namespace

std::string SysfsRoot() { return SecureEnvOr("Q4700_SYSFS_ROOT", "/sys"); }

std::string DeviceRoot() { return SecureEnvOr("Q4700_DEV_ROOT", "/dev"); }

std::string ProcRoot() { return SecureEnvOr("Q4700_PROC_ROOT", "/proc"); }

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

namespace internal {

std::vector<std::string> FoldersUnder(const std::vector<std::string>& bases) {
  std::vector<std::string> out;
  for (const std::string& base : bases) {
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      // A mount point may be reached through a link; follow it.
      if (it->is_directory(type_ec)) out.push_back(WithSlash(it->path().string()));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace internal

}  // namespace plat
