// An option library with both streaming entries. Its transmit entry writes
// `fill` pairs of (1000 + k, -k), writes back `count_back` (or leaves the
// count) and answers `result`, as set by IqOption_SetTx.
#include <cstdint>

#include "platform/export.h"
#include "streaming/iq_stream.h"

namespace {
int g_result = 0;
int g_fill = -1;        // -1: fill the whole count asked for
int g_count_back = -1;  // -1: leave the count
std::uint32_t g_last_count = 0;
}  // namespace

Q4700_EXPORT int Ext_Write_RxIQ_Data(const IqPair* block, std::uint32_t count) noexcept {
  return static_cast<int>(count);
}

Q4700_EXPORT int Ext_Read_TxIQ_Data(IqPair* block, std::uint32_t* count) noexcept {
  g_last_count = *count;
  const std::uint32_t fill = g_fill < 0 ? *count : static_cast<std::uint32_t>(g_fill);
  for (std::uint32_t k = 0; k < fill && k < *count; ++k) {
    block[k] = IqPair{static_cast<std::int16_t>(1000 + k), static_cast<std::int16_t>(-static_cast<int>(k))};
  }
  if (g_count_back >= 0) *count = static_cast<std::uint32_t>(g_count_back);
  return g_result;
}

Q4700_EXPORT void IqOption_SetTx(int result, int fill, int count_back) noexcept {
  g_result = result;
  g_fill = fill;
  g_count_back = count_back;
}

Q4700_EXPORT std::uint32_t IqOption_LastCount() noexcept { return g_last_count; }
