#include "options/gunwale/acses.h"

#include "platform/crc.h"

namespace gunwale {

namespace {

// The register form of the slot interface: r = (r << 8) ^ T[r >> 8] ^ b, the
// data byte fed in last (an augmented register without the zero bytes
// appended); it is what the peers compute, so it is kept as it stands.
constexpr plat::Crc kAcsesCrc16{plat::CrcSpec{16, 0x1021, 0xFFFF, false, 0xFFFF, plat::CrcFeed::kAugmented}};

}  // namespace

std::uint16_t Acses_Crc16(const std::uint8_t* data, std::size_t length) {
  return static_cast<std::uint16_t>(kAcsesCrc16(data, length));
}

std::uint32_t Acses_Crc32(const std::uint8_t* data, std::size_t length) { return plat::kCrc32IsoHdlc(data, length); }

}  // namespace gunwale
