#include "stacks/halyard/shell/names.h"

#include "stacks/framework/shell/temp_folder.h"

namespace halyard {

std::string CheckTokenPath() {
  const std::string folder = stk::shell::StackTempFolder(kHalyardNames.folder_base);
  return folder.empty() ? std::string() : folder + stk::shell::FileName(kHalyardNames, ".token");
}

}  // namespace halyard
