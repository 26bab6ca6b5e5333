// Cyclic redundancy checks as data, one engine for all of them. A CRC is a
// `CrcSpec` record in the parametrised model of the CRC catalogue (Williams,
// "A Painless Guide to CRC Error Detection Algorithms"; Cook, "Catalogue of
// parametrised CRC algorithms"): register width, generator polynomial, initial
// register, reflection and final XOR. A `Crc` pairs a record with the
// 256-entry table the compiler computes from it; bytes run through the table,
// bit arrays and records chosen at run time through the bitwise register.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace plat {

// How a message enters the register.
enum class CrcFeed : std::uint8_t {
  // Each message bit is added to the bit leaving the register's top, as the
  // catalogue's algorithms do: the result is the remainder of the message
  // times x^width.
  kDirect,
  // Each message bit enters the register's low end and only the bit leaving
  // the top feeds back (the "augmented" register without the zero bits
  // appended): the result is the remainder of the message itself. Some peers
  // compute their CRC-16 so; direct (not reflected) records of width 8 or more.
  kAugmented,
};

struct CrcSpec {
  std::uint32_t width;    // register bits, 1..32
  std::uint32_t poly;     // generator polynomial without its x^width term, not reflected
  std::uint32_t init;     // register before the first bit, not reflected
  bool reflected;         // bytes taken and the result given least significant bit first
  std::uint32_t xor_out;  // XORed onto the final register
  CrcFeed feed = CrcFeed::kDirect;
};

constexpr std::uint32_t CrcMask(std::uint32_t width) {
  return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
}

// The low `bits` bits of v in reverse order.
constexpr std::uint32_t CrcReflect(std::uint32_t v, std::uint32_t bits) {
  std::uint32_t r = 0;
  for (std::uint32_t b = 0; b < bits; ++b) r = (r << 1) | ((v >> b) & 1u);
  return r;
}

namespace crc_internal {

// The working register: a direct register is kept in the top bits of 32 (so
// that one shift serves every width), a reflected one in the low bits.
constexpr std::uint32_t Align(const CrcSpec& s) { return 32 - s.width; }
constexpr std::uint32_t Generator(const CrcSpec& s) {
  return s.reflected ? CrcReflect(s.poly, s.width) : s.poly << Align(s);
}
constexpr std::uint32_t Start(const CrcSpec& s) {
  const std::uint32_t init = s.init & CrcMask(s.width);
  return s.reflected ? CrcReflect(init, s.width) : init << Align(s);
}
constexpr std::uint32_t Finish(const CrcSpec& s, std::uint32_t r) {
  const std::uint32_t reg = s.reflected ? r : r >> Align(s);
  return (reg ^ s.xor_out) & CrcMask(s.width);
}

// One bit through the register.
constexpr std::uint32_t Step(const CrcSpec& s, std::uint32_t r, std::uint32_t bit) {
  const std::uint32_t g = Generator(s);
  if (s.reflected) {
    const bool f = ((r ^ bit) & 1u) != 0;
    r >>= 1;
    return f ? r ^ g : r;
  }
  if (s.feed == CrcFeed::kAugmented) {
    const bool f = (r >> 31) != 0;
    r = (r << 1) | (bit << Align(s));
    return f ? r ^ g : r;
  }
  const bool f = (((r >> 31) ^ bit) & 1u) != 0;
  r <<= 1;
  return f ? r ^ g : r;
}

constexpr std::array<std::uint32_t, 256> MakeTable(const CrcSpec& s) {
  std::array<std::uint32_t, 256> t{};
  const std::uint32_t g = Generator(s);
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = s.reflected ? i : i << 24;
    for (int k = 0; k < 8; ++k) {
      if (s.reflected) {
        r = (r & 1u) != 0 ? (r >> 1) ^ g : r >> 1;
      } else {
        r = (r >> 31) != 0 ? (r << 1) ^ g : r << 1;
      }
    }
    t[i] = r;
  }
  return t;
}

constexpr bool Valid(const CrcSpec& s) {
  if (s.width < 1 || s.width > 32) return false;
  return s.feed == CrcFeed::kDirect || (!s.reflected && s.width >= 8);
}

}  // namespace crc_internal

// The CRC of `count` bits, one a byte (bit 0 of each, in the order sent),
// computed bit by bit. Over a message and its CRC together (sent most
// significant bit first, no final XOR) a direct record gives 0 when they
// agree.
constexpr std::uint32_t CrcOfBits(const CrcSpec& s, const std::uint8_t* bits, std::size_t count) {
  std::uint32_t r = crc_internal::Start(s);
  for (std::size_t i = 0; i < count; ++i) r = crc_internal::Step(s, r, bits[i] & 1u);
  return crc_internal::Finish(s, r);
}

// The CRC of whole bytes computed bit by bit, for a record chosen at run time.
constexpr std::uint32_t CrcOfBytes(const CrcSpec& s, std::span<const std::uint8_t> bytes) {
  std::uint32_t r = crc_internal::Start(s);
  for (std::uint8_t byte : bytes) {
    for (std::uint32_t k = 0; k < 8; ++k) {
      const std::uint32_t bit = s.reflected ? (byte >> k) & 1u : (byte >> (7 - k)) & 1u;
      r = crc_internal::Step(s, r, bit);
    }
  }
  return crc_internal::Finish(s, r);
}

// A record with its byte table.
class Crc {
 public:
  consteval explicit Crc(const CrcSpec& spec) : spec_(spec), table_(crc_internal::MakeTable(spec)) {
    if (!crc_internal::Valid(spec)) throw "CRC width 1..32; the augmented feed is direct, 8 bits or more";
  }

  const CrcSpec& Spec() const { return spec_; }

  // The CRC of whole bytes, eight bits a table step.
  std::uint32_t operator()(std::span<const std::uint8_t> bytes) const {
    const CrcSpec& s = spec_;
    std::uint32_t r = crc_internal::Start(s);
    if (s.reflected) {
      for (std::uint8_t b : bytes) r = (r >> 8) ^ table_[(r ^ b) & 0xFFu];
    } else if (s.feed == CrcFeed::kAugmented) {
      const std::uint32_t shift = crc_internal::Align(s);
      for (std::uint8_t b : bytes) r = (r << 8) ^ table_[r >> 24] ^ (static_cast<std::uint32_t>(b) << shift);
    } else {
      for (std::uint8_t b : bytes) r = (r << 8) ^ table_[(r >> 24) ^ b];
    }
    return crc_internal::Finish(s, r);
  }
  std::uint32_t operator()(const std::uint8_t* data, std::size_t length) const {
    return (*this)(std::span<const std::uint8_t>(data, length));
  }

  // The CRC of a bit array (see CrcOfBits).
  std::uint32_t Bits(const std::uint8_t* bits, std::size_t count) const { return CrcOfBits(spec_, bits, count); }

 private:
  CrcSpec spec_;
  std::array<std::uint32_t, 256> table_;
};

// ---- Catalogue records ------------------------------------------------------
// Names and check values (the CRC of the ASCII bytes "123456789") from the
// catalogue of parametrised CRC algorithms.

// x^8 + x^2 + x + 1, register 0, no final XOR (the plain CRC-8); check 0xF4.
inline constexpr Crc kCrc8Smbus{CrcSpec{8, 0x07, 0, false, 0}};
// x^6 + x^5 + x^2 + x + 1, register all ones; check 0x0D.
inline constexpr Crc kCrc6Cdma2000A{CrcSpec{6, 0x27, 0x3F, false, 0}};
// x^16 + x^12 + x^5 + 1, register all ones ("CCITT-FALSE"); check 0x29B1.
inline constexpr Crc kCrc16Ibm3740{CrcSpec{16, 0x1021, 0xFFFF, false, 0}};
// x^16 + x^12 + x^5 + 1, register 0, result inverted; check 0xCE3C.
inline constexpr Crc kCrc16Gsm{CrcSpec{16, 0x1021, 0, false, 0xFFFF}};
// The Ethernet polynomial, reflected, register and result inverted
// (HDLC, zlib, PKZIP); check 0xCBF43926.
inline constexpr Crc kCrc32IsoHdlc{CrcSpec{32, 0x04C11DB7, 0xFFFFFFFF, true, 0xFFFFFFFF}};
// The Ethernet polynomial, reflected, register all ones, result not
// inverted (the ones' complement of CRC-32/ISO-HDLC); check 0x340BC6D9.
inline constexpr Crc kCrc32Jamcrc{CrcSpec{32, 0x04C11DB7, 0xFFFFFFFF, true, 0}};
// The Ethernet polynomial, register 0, result inverted (POSIX cksum without
// the length appended); check 0x765E7680.
inline constexpr Crc kCrc32Cksum{CrcSpec{32, 0x04C11DB7, 0, false, 0xFFFFFFFF}};

}  // namespace plat
