// Data-file and log-folder helpers of the ACSES library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gunwale {

// Reads matrix `name` of MAT-file `path`: reports its rows and columns (0
// and 0 when the file or the variable is missing), copies min(capacity,
// rows x columns) bytes of its real part, column by column, into buffer.
// True when the whole matrix fitted.
bool Mat_LoadVariable(const char* path, const char* name, void* buffer, std::size_t capacity,
                      std::int32_t* rows, std::int32_t* columns);

// True when the folder (cut to 254 characters, one trailing separator
// removed) names an existing directory or file.
bool Opt_FolderExists(const char* path);

// Creates a folder and its missing parents, top down: 0 when it exists or
// was made; 161 for a path of 259 characters or more; 2 when no separator
// is left; else the system's error number.
int Opt_MakeFolderTree(const char* path);

}  // namespace gunwale
