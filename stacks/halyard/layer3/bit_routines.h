// Layer 3's raw bit-field routines: fields of 1 to 32 bits, most
// significant bit first, in byte buffers. Bit position 0 is the most
// significant bit of byte 0; position p lies in byte p / 8 at bit
// 7 - (p mod 8). Each field is one five-byte access (a 40-bit big-endian
// window from byte p / 8), clipped to the buffer: bytes past its end are
// read as 0 and never written, and a field that does not fit is refused.
#pragma once

#include <cstddef>
#include <cstdint>

namespace halyard::l3 {

// Reads `count` bits (1..32) at `pos` into `value` (right-aligned) and
// advances `pos` by count. False (nothing read, `pos` unchanged) when the
// count is out of range or the field ends beyond `size` bytes.
bool Raw_ReadBits(const std::uint8_t* buffer, std::size_t size, std::uint8_t count, std::uint32_t& value,
                  std::uint32_t& pos);
// The same as Raw_ReadBits.
bool Raw_ReadBitsAt(const std::uint8_t* buffer, std::size_t size, std::uint8_t count, std::uint32_t& value,
                    std::uint32_t& pos);
// Writes the low `count` bits (1..32) of `value` at `pos`; the position is
// not advanced. The bits of the first byte before the field are kept (ORed
// with what the value has above the field, which must be nothing), the bits
// after it in the window are replaced by zeros: fields go in increasing
// position order into a cleared buffer. False when the field does not fit.
bool Raw_WriteBitsAt(std::uint32_t value, std::uint8_t count, std::uint32_t pos, std::uint8_t* buffer,
                     std::size_t size);

}  // namespace halyard::l3
