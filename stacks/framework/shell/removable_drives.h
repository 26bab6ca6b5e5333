// The settings file a stack library looks for at start-up in the root of
// each removable drive, in the platform's order (Q4700_REMOVABLE_ROOTS, else
// the user's mounted media); the first file that loads ends the search.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace stk::shell {

// Calls `load` with "<root><file_name>" for each removable root until one
// answers true; the path that loaded, or empty when none did.
std::string LoadFromRemovableDrives(std::string_view file_name, const std::function<bool(const std::string&)>& load);

}  // namespace stk::shell
