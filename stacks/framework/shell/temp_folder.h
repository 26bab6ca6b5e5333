// The folder for a stack library's own files (SAP log, token files without
// a folder of their own): a folder of this user alone under the system's
// temporary folder, into which nobody else can place a link.
#pragma once

#include <string>
#include <string_view>

namespace stk::shell {

// "<temp>/<folder_base>-<uid>/", made with mode 0700 when missing; empty
// when it cannot be made or is not a private folder of this user.
std::string StackTempFolder(std::string_view folder_base);

// Removes `path` when it is a link, so that a writer opening it afterwards
// writes the file itself; true when no link is left there.
bool DropLink(const std::string& path);

}  // namespace stk::shell
