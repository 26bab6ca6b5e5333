// Stand-in for the shared-data library's modulation entry: remembers the
// last count pushed, which the test reads back.
#include "platform/export.h"

namespace {

unsigned g_last_count = 0;

}  // namespace

Q4700_EXPORT int Ext_Write_Mod_Data(const double* samples, unsigned* count) noexcept {
  if (samples == nullptr || count == nullptr) return -1;
  g_last_count = *count;
  return 0;
}

Q4700_EXPORT unsigned StubLastModCount() noexcept { return g_last_count; }
