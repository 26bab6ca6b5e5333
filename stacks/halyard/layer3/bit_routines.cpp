#include "stacks/halyard/layer3/bit_routines.h"

namespace halyard::l3 {

namespace {

constexpr std::size_t kWindowBytes = 5;

bool Fits(std::size_t size, std::uint8_t count, std::uint32_t pos) {
  return count >= 1 && count <= 32 && static_cast<std::uint64_t>(pos) + count <= static_cast<std::uint64_t>(size) * 8;
}

}  // namespace

bool Raw_ReadBits(const std::uint8_t* buffer, std::size_t size, std::uint8_t count, std::uint32_t& value,
                  std::uint32_t& pos) {
  if (buffer == nullptr || !Fits(size, count, pos)) return false;
  const std::size_t first = pos / 8;
  std::uint64_t window = 0;
  for (std::size_t k = 0; k < kWindowBytes; ++k) {
    window = window << 8 | (first + k < size ? buffer[first + k] : 0u);
  }
  const unsigned shift = 40 - pos % 8 - count;
  value = static_cast<std::uint32_t>(window >> shift) & (0xFFFFFFFFu >> (32 - count));
  pos += count;
  return true;
}

bool Raw_ReadBitsAt(const std::uint8_t* buffer, std::size_t size, std::uint8_t count, std::uint32_t& value,
                    std::uint32_t& pos) {
  return Raw_ReadBits(buffer, size, count, value, pos);
}

bool Raw_WriteBitsAt(std::uint32_t value, std::uint8_t count, std::uint32_t pos, std::uint8_t* buffer,
                     std::size_t size) {
  if (buffer == nullptr || !Fits(size, count, pos)) return false;
  const std::size_t first = pos / 8;
  const std::uint64_t window = static_cast<std::uint64_t>(value) << (40 - pos % 8 - count);
  buffer[first] |= static_cast<std::uint8_t>(window >> 32);
  for (std::size_t k = 1; k < kWindowBytes && first + k < size; ++k) {
    buffer[first + k] = static_cast<std::uint8_t>(window >> (32 - 8 * k));
  }
  return true;
}

}  // namespace halyard::l3
