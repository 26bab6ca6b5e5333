// An option library with the receive entry only: answers the count it got,
// so a caller can tell the call arrived.
#include <cstdint>

#include "platform/export.h"
#include "streaming/iq_stream.h"

Q4700_EXPORT int Ext_Write_RxIQ_Data(const IqPair* block, std::uint32_t count) noexcept {
  return block == nullptr ? -1 : static_cast<int>(count);
}
