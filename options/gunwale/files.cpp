/*
 * Loads one named matrix of a MAT-file into a caller's buffer, and checks for or creates folders
 * on the host's file system. Opt_MakeFolderTree asks Opt_FolderExists first, then recurses on the
 * part before the last separator so each missing parent is made before its child. Both folder
 * paths go through HostPath, so '\\' and '/' are both accepted.
 */
#include "options/gunwale/files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "options/common/mat_file.h"

namespace gunwale {

namespace {

constexpr std::size_t kFolderCheckChars = 254;
constexpr std::size_t kMaxPathChars = 259;
constexpr int kErrorPathTooLong = 161;
constexpr int kErrorNoSeparator = 2;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Both separators are accepted; the host's file system takes '/'.
std::string HostPath(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

bool StatExists(const std::string& path) {
  struct stat st {};
  return ::stat(HostPath(path).c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode));
}

}  // namespace

bool Mat_LoadVariable(const char* path, const char* name, void* buffer, std::size_t capacity,
                      std::int32_t* rows, std::int32_t* columns) {
  *rows = 0;
  *columns = 0;
  if (path == nullptr || name == nullptr) return false;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  opt::Mat_MatrixPtr m = opt::Mat_Open(f, name);
  std::fclose(f);
  if (m == nullptr) return false;
  *rows = m->rows;
  *columns = m->columns;
  const std::size_t elements = m->Elements();
  // The copy is bounded by the element count, the capacity and the stored real data: a 3 x 4
  // matrix with capacity 10 copies 10 bytes and returns false.
  std::size_t n = elements < capacity ? elements : capacity;
  if (n > m->real.size()) n = m->real.size();
  if (buffer != nullptr && n > 0) std::memcpy(buffer, m->real.data(), n);
  return elements <= capacity;
}

bool Opt_FolderExists(const char* path) {
  if (path == nullptr) return false;
  std::string p(path, strnlen(path, kFolderCheckChars));
  if (p.size() >= 2 && IsSeparator(p.back())) p.pop_back();
  // The second try appends a separator, which HostPath turns into '/', so it succeeds only for a
  // directory.
  return StatExists(p) || StatExists(p + '\\');
}

int Opt_MakeFolderTree(const char* path) {
  if (path == nullptr) return kErrorNoSeparator;
  if (Opt_FolderExists(path)) return 0;
  std::string p(path);
  if (p.size() >= kMaxPathChars) return kErrorPathTooLong;
  if (!p.empty() && IsSeparator(p.back())) p.pop_back();
  const std::size_t sep = p.find_last_of("\\/");
  // A top component with no separator ends the recursion: for "a/b/c" the call on "a" returns 0
  // when "a" already exists, else 2.
  if (sep == std::string::npos) return kErrorNoSeparator;
  if (sep > 0) {
    const int parent = Opt_MakeFolderTree(p.substr(0, sep).c_str());
    if (parent != 0) return parent;
  }
  // EEXIST counts as success, so a folder that appeared after the existence check still yields 0.
  if (::mkdir(HostPath(p).c_str(), 0777) != 0 && errno != EEXIST) return errno;
  return 0;
}

}  // namespace gunwale
