// The platform's form of the system's names: module file names and the names
// of kernel objects.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// File name of a deliverable shared library: "P25" -> "libP25.so".
std::string LibraryFileName(std::string_view deliverable);

// File name of a deliverable program: "Sheave" -> "Sheave".
std::string ProgramFileName(std::string_view deliverable);

// The signal service's program file name, compared with the end of the
// loading program's path by the option libraries.
inline constexpr std::string_view kSignalServiceProgram = "Sheave";
// The shared-data library, found among loaded modules by the option libraries.
inline constexpr std::string_view kSharedDataLibrary = "libSheave.so";

// Namespace that prefixes every kernel object name: $Q4700_IPC_NAMESPACE, else "q4700".
std::string IpcNamespace();

// Maps a kernel object name ("Local\Rx_data_mutex", "Global\P25_frame_decode")
// to the file-system-safe, namespaced name of the object that backs it.
// "Local\" and "Global\" fall into one namespace.
std::string KernelObjectName(std::string_view name);

}  // namespace plat
