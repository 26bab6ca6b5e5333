#include "options/common/option_paths.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/module.h"

namespace opt {

namespace {

// Appends `tail` to the NUL-terminated text in `buf`; false (buf unchanged)
// when the result would exceed 259 characters.
bool Append(char* buf, std::string_view tail) {
  const std::size_t used = std::strlen(buf);
  if (used + tail.size() > kPathMaxChars) return false;
  std::memcpy(buf + used, tail.data(), tail.size());
  buf[used + tail.size()] = '\0';
  return true;
}

bool IsDirectory(const char* path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

char* Refuse(char* buf) {
  if (buf != nullptr) buf[0] = '\0';
  return nullptr;
}

}  // namespace

char* Opt_PathToFolder(char* path) {
  if (path == nullptr) return nullptr;
  // No drive part on this platform: the folder is everything up to and
  // including the last separator.
  const char* last_separator = std::strrchr(path, '/');
  const std::size_t folder_length =
      last_separator == nullptr ? 0 : static_cast<std::size_t>(last_separator - path) + 1;
  if (folder_length > kPathMaxChars) return nullptr;
  path[folder_length] = '\0';
  return path;
}

char* Opt_DataFolderOf(const std::string& module_path, std::string_view library, char* buf) {
  if (buf == nullptr) return nullptr;
  if (module_path.size() > kPathMaxChars) return Refuse(buf);
  std::memcpy(buf, module_path.c_str(), module_path.size() + 1);
  if (Opt_PathToFolder(buf) == nullptr) return Refuse(buf);
  if (!Append(buf, "data/") || !Append(buf, library)) return Refuse(buf);
  if (IsDirectory(buf)) {
    if (!Append(buf, "/")) return Refuse(buf);
  } else {
    Opt_PathToFolder(buf);  // back to ".../data/"
  }
  return buf;
}

char* Opt_GetDataFolder(std::string_view library, char* buf) {
  // This code is linked into each option library, so its own address lies
  // in that library's image.
  std::string image = plat::ModulePathOf(reinterpret_cast<const void*>(&Opt_GetDataFolder));
  if (image.empty()) image = plat::ProgramPath();
  return Opt_DataFolderOf(image, library, buf);
}

void Opt_BuildDataFileTable(std::string_view library, std::span<const std::string_view> names,
                            std::span<DataFilePath> table) {
  char folder[kPathBufferSize] = {};
  const bool have_folder = Opt_GetDataFolder(library, folder) != nullptr;
  const std::size_t entries = names.size() < table.size() ? names.size() : table.size();
  for (std::size_t k = 0; k < entries; ++k) {
    // Composed apart and copied whole: the other process may write the same
    // entry at the same time, and both write the same bytes.
    DataFilePath path = {};
    if (have_folder && !(Append(path.text, folder) && Append(path.text, names[k]))) {
      path.text[0] = '\0';
    }
    table[k] = path;
  }
}

const char* Opt_DataFilePath(std::span<const DataFilePath> table, int number) {
  if (number < 0 || static_cast<std::size_t>(number) >= table.size()) return nullptr;
  return table[static_cast<std::size_t>(number)].text;
}

}  // namespace opt
