// Well-known folders in the platform's form. Folder results end in '/'.
#pragma once

#include <string>
#include <vector>

namespace plat {

// $TMPDIR, else /tmp.
std::string TempFolder();

// $HOME/Desktop when it exists, else $HOME.
std::string DesktopFolder();

// Roots of removable drives: each entry of $Q4700_REMOVABLE_ROOTS
// (colon-separated, in its order; set but empty means no drives), else the folders directly under /media/<user>/ and
// /run/media/<user>/, in sorted order.
std::vector<std::string> RemovableRoots();

// Root of the kernel's device tree: $Q4700_SYSFS_ROOT, else /sys (tests
// point it at a stand-in tree). No trailing '/'.
std::string SysfsRoot();

// Folder of the device nodes: $Q4700_DEV_ROOT, else /dev. No trailing '/'.
std::string DeviceRoot();

// Root of the kernel's process and sysctl tree: $Q4700_PROC_ROOT, else /proc
// (tests point it at a stand-in tree). No trailing '/'.
std::string ProcRoot();

// Folder part of a path, with its trailing '/' ("" when there is none).
std::string FolderOf(const std::string& path);

namespace internal {
// The folders directly under each of `bases`, together in sorted order, each
// ending in '/'; a base that does not exist adds nothing.
std::vector<std::string> FoldersUnder(const std::vector<std::string>& bases);
}  // namespace internal

}  // namespace plat
