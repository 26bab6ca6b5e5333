// The CRC engine against the catalogue of parametrised CRC algorithms
// (reveng.sourceforge.io/crc-catalogue): each record's check value, the CRC
// of the ASCII bytes "123456789", computed through the byte table, bit by bit
// over the bytes, and over the same message as a bit array.
#include "platform/crc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

namespace {

using plat::Crc;
using plat::CrcFeed;
using plat::CrcSpec;

std::span<const std::uint8_t> Ascii(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The message as bits in the order the register takes them.
std::vector<std::uint8_t> BitsOf(std::span<const std::uint8_t> bytes, bool reflected) {
  std::vector<std::uint8_t> bits;
  for (std::uint8_t b : bytes) {
    for (int k = 0; k < 8; ++k) bits.push_back((b >> (reflected ? k : 7 - k)) & 1u);
  }
  return bits;
}

// Widths and bit orders no record of ours uses, to hold the engine to the
// model over its whole range: CRC-5/USB is reflected and narrower than a
// byte, CRC-12/DECT is direct and not a whole number of bytes.
constexpr Crc kCrc5Usb{CrcSpec{5, 0x05, 0x1F, true, 0x1F}};
constexpr Crc kCrc12Dect{CrcSpec{12, 0x80F, 0, false, 0}};
// The augmented register over a message followed by two zero bytes divides
// the message times x^16, as the direct register does: CRC-16/SPI-FUJITSU is
// specified as the augmented register started at 0xFFFF (direct init 0x1D0F).
constexpr Crc kAugmentedCcitt{CrcSpec{16, 0x1021, 0xFFFF, false, 0, CrcFeed::kAugmented}};

struct Case {
  const char* name;
  const Crc& crc;
  std::uint32_t check;
};

const Case kCatalogue[] = {
    {"CRC-8/SMBUS", plat::kCrc8Smbus, 0xF4},
    {"CRC-6/CDMA2000-A", plat::kCrc6Cdma2000A, 0x0D},
    {"CRC-16/IBM-3740", plat::kCrc16Ibm3740, 0x29B1},
    {"CRC-16/GSM", plat::kCrc16Gsm, 0xCE3C},
    {"CRC-32/ISO-HDLC", plat::kCrc32IsoHdlc, 0xCBF43926},
    {"CRC-32/JAMCRC", plat::kCrc32Jamcrc, 0x340BC6D9},
    {"CRC-32/CKSUM", plat::kCrc32Cksum, 0x765E7680},
    {"CRC-5/USB", kCrc5Usb, 0x19},
    {"CRC-12/DECT", kCrc12Dect, 0xF5B},
};

TEST(Crc, CatalogueCheckValuesByTableBitwiseAndAsBits) {
  const auto message = Ascii("123456789");
  for (const Case& c : kCatalogue) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.crc(message), c.check);
    EXPECT_EQ(plat::CrcOfBytes(c.crc.Spec(), message), c.check);
    const auto bits = BitsOf(message, c.crc.Spec().reflected);
    EXPECT_EQ(c.crc.Bits(bits.data(), bits.size()), c.check);
  }
}

TEST(Crc, AugmentedRegisterOverMessageAndTwoZeroBytesIsSpiFujitsu) {
  const auto padded = Ascii(std::string_view("123456789\0\0", 11));
  EXPECT_EQ(kAugmentedCcitt(padded), 0xE5CCu);
  EXPECT_EQ(plat::CrcOfBytes(kAugmentedCcitt.Spec(), padded), 0xE5CCu);
  const auto bits = BitsOf(padded, false);
  EXPECT_EQ(kAugmentedCcitt.Bits(bits.data(), bits.size()), 0xE5CCu);
}

// The table and the bitwise register agree over every length from empty,
// where the result is the initial register with the final XOR.
TEST(Crc, TableEqualsBitwiseRegisterOverEveryLength) {
  std::mt19937 rng(7);
  std::vector<std::uint8_t> data(64);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  std::vector<const Crc*> all = {&kAugmentedCcitt};
  for (const Case& c : kCatalogue) all.push_back(&c.crc);
  for (const Crc* crc : all) {
    const CrcSpec& s = crc->Spec();
    SCOPED_TRACE(testing::Message() << "width " << s.width << " poly " << s.poly);
    EXPECT_EQ((*crc)(data.data(), 0), (s.init ^ s.xor_out) & plat::CrcMask(s.width));
    for (std::size_t n = 0; n <= data.size(); ++n) {
      ASSERT_EQ((*crc)(data.data(), n), plat::CrcOfBytes(s, {data.data(), n})) << n << " bytes";
    }
  }
}

// A direct register run over a message and its CRC (no final XOR, most
// significant bit first) ends at zero; a flipped bit anywhere leaves it not.
TEST(Crc, MessageFollowedByItsCrcLeavesZero) {
  for (const Crc* crc : {&plat::kCrc6Cdma2000A, &kCrc12Dect, &plat::kCrc16Ibm3740}) {
    const unsigned width = crc->Spec().width;
    SCOPED_TRACE(width);
    auto bits = BitsOf(Ascii("123456789"), false);
    const std::size_t n = bits.size();
    const std::uint32_t value = crc->Bits(bits.data(), n);
    for (unsigned k = 0; k < width; ++k) bits.push_back((value >> (width - 1 - k)) & 1u);
    EXPECT_EQ(crc->Bits(bits.data(), bits.size()), 0u);
    for (const std::size_t flip : {std::size_t{0}, n / 2, bits.size() - 1}) {
      bits[flip] ^= 1u;
      EXPECT_NE(crc->Bits(bits.data(), bits.size()), 0u) << "bit " << flip;
      bits[flip] ^= 1u;
    }
  }
}

}  // namespace
