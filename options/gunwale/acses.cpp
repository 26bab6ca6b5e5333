#include "options/gunwale/acses.h"

#include <array>

namespace gunwale {

namespace {

constexpr std::array<std::uint16_t, 256> MakeCrc16Table() {
  std::array<std::uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = i << 8;
    for (int b = 0; b < 8; ++b) r = (r & 0x8000) ? ((r << 1) ^ 0x1021) : (r << 1);
    t[i] = static_cast<std::uint16_t>(r);
  }
  return t;
}

constexpr std::array<std::uint32_t, 256> MakeCrc32Table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i;
    for (int b = 0; b < 8; ++b) r = (r & 1) ? ((r >> 1) ^ 0xEDB88320u) : (r >> 1);
    t[i] = r;
  }
  return t;
}

constexpr auto kCrc16Table = MakeCrc16Table();
constexpr auto kCrc32Table = MakeCrc32Table();

}  // namespace

// The register form of the slot interface: r = (r << 8) ^ T[r >> 8] ^ b,
// which equals the bitwise CRC with the data byte fed in last (an augmented
// CRC); it is what the peers compute, so it is kept as it stands.
std::uint16_t Acses_Crc16(const std::uint8_t* data, std::size_t length) {
  unsigned r = 0xFFFF;
  for (std::size_t i = 0; i < length; ++i) {
    r = ((r << 8) & 0xFFFF) ^ kCrc16Table[r >> 8] ^ data[i];
  }
  return static_cast<std::uint16_t>(r ^ 0xFFFF);
}

std::uint32_t Acses_Crc32(const std::uint8_t* data, std::size_t length) {
  std::uint32_t r = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < length; ++i) r = (r >> 8) ^ kCrc32Table[(r ^ data[i]) & 0xFF];
  return r ^ 0xFFFFFFFFu;
}

}  // namespace gunwale
