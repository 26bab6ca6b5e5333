// What the DMR PDU targets share: the content bits of a PDU as the decoders'
// callers hand them over, in a buffer of exactly the bytes the bits need.
#pragma once

#include <cstdint>
#include <vector>

#include "fuzz/fuzz_input.h"

namespace fuzz {

// The rest of the input as content of at most `max_bits` bits: the count is
// taken from the input's next two bytes, never more than the rest holds.
struct PduBits {
  std::vector<std::uint8_t> bytes;
  std::uint16_t bits = 0;
};
inline PduBits TakePduBits(Cursor& in, std::uint32_t max_bits) {
  const std::uint32_t asked = (std::uint32_t{in.Byte()} << 8 | in.Byte()) % (max_bits + 1);
  PduBits out;
  out.bits = static_cast<std::uint16_t>(asked < in.RestSize() * 8 ? asked : in.RestSize() * 8);
  out.bytes.assign(in.Rest(), in.Rest() + (out.bits + 7) / 8);
  return out;
}

}  // namespace fuzz
