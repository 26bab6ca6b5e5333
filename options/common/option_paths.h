// Where an option library's data files lie, and the table of their paths
// that the library keeps in its shared section.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace opt {

// A path buffer: at most 259 characters and a NUL.
inline constexpr std::size_t kPathBufferSize = 260;
inline constexpr std::size_t kPathMaxChars = kPathBufferSize - 1;

// One data-file path as it lies in a shared section (NUL-terminated; empty
// when the path would not fit).
struct DataFilePath {
  char text[kPathBufferSize];
};
static_assert(sizeof(DataFilePath) == 260);

// An option's data-file paths, one per name of its file-name table, indexed
// by the pattern or file number of its generator and BER exports.
template <std::size_t N>
using Opt_DataFileTable = std::array<DataFilePath, N>;

// Cuts `path` in place after its folder (the folder keeps its trailing '/';
// a path without a folder becomes empty) and returns it. Null path, or a
// folder longer than 259 characters: null, path unchanged.
char* Opt_PathToFolder(char* path);

// The data folder of library `library` whose image lies at `module_path`:
// the image's folder + "data/<library>/" when that directory exists, else
// the image's folder + "data/". Written into `buf` (kPathBufferSize bytes).
// Null buffer, or a folder that would not fit in 259 characters: null (and
// `buf`, when given, empty).
char* Opt_DataFolderOf(const std::string& module_path, std::string_view library, char* buf);

// The data folder of this library, found from its own image's path (the
// program's path when that cannot be told). See Opt_DataFolderOf.
char* Opt_GetDataFolder(std::string_view library, char* buf);

// Writes data folder + name into the entry of each name. The folder is taken
// once; an entry whose path would not fit in 259 characters is left empty,
// so that loading it fails as a missing file instead of reading another one.
void Opt_BuildDataFileTable(std::string_view library, std::span<const std::string_view> names,
                            std::span<DataFilePath> table);

// The path of data file `number`, or null for a number outside the table
// (negative numbers included): every export taking a file or pattern
// number refuses those.
const char* Opt_DataFilePath(std::span<const DataFilePath> table, int number);

}  // namespace opt
