// Error checks of the DMR air interface (ETSI TS 102 361-1 B.3.7 to B.3.12):
// the 16-bit CCITT CRC over a bit string, plain and continued across blocks,
// the 5-bit checksum of the embedded link control, and the Reed-Solomon
// (12,9) code over GF(2^8) that protects the full link control of voice
// headers and terminators. Bits are taken most significant first from bytes.
#pragma once

#include <cstdint>

#include "platform/crc.h"

namespace bowline {

// Data-type masks (TS 102 361-1 B.3.12), XORed onto the check before it is
// sent and onto the recomputed check before it is compared.
inline constexpr std::uint16_t kCrcMaskPiHeader = 0x6969;
inline constexpr std::uint16_t kCrcMaskCsbk = 0xA5A5;
inline constexpr std::uint16_t kCrcMaskMbcHeader = 0xAAAA;
inline constexpr std::uint16_t kCrcMaskDataHeader = 0xCCCC;
inline constexpr std::uint16_t kCrcMaskUsbd = 0x3333;
inline constexpr std::uint32_t kRsMaskVoiceLcHeader = 0x969696;
inline constexpr std::uint32_t kRsMaskTerminatorLc = 0x999999;

// CRC-CCITT of the n bits: register 0, x^16 + x^12 + x^5 + 1, result
// inverted (the catalogue's CRC-16/GSM). 0 bits give 0xFFFF.
std::uint16_t Crc16Ccitt(const std::uint8_t* bytes, std::uint16_t bit_count);

// The register after the n bits, starting from `reg`; inverted when `invert`
// is non-zero. A multi-block CRC passes 0 for the first block, each result on
// to the next, and sets `invert` for the last block only.
std::uint16_t Crc16CcittChained(const std::uint8_t* bytes, std::uint16_t bit_count, std::uint16_t reg,
                                std::uint8_t invert);

// Checksum of the 72-bit embedded LC: the sum of its nine bytes mod 31.
std::uint8_t EmbeddedLcChecksum(const std::uint8_t lc[9]);

// Parity of RS(12,9): p0 in bits 23-16, p1 in 15-8, p2 in 7-0, unmasked.
std::uint32_t ReedSolomon129(const std::uint8_t data[9]);

// The 7-bit CRC of a reverse-channel command (TS 102 361-4): x^7 + x^5 +
// x^2 + x + 1, register 0, most significant bit first, no final XOR.
inline constexpr plat::CrcSpec kCrc7ReverseChannel{7, 0x27, 0, false, 0};
// The CRC-8 of the 28-bit short LC (TS 102 361-1 B.3.11): x^8 + x^2 + x + 1,
// register 0, the catalogue's plain CRC-8.
inline constexpr const plat::Crc& kCrc8ShortLc = plat::kCrc8Smbus;

// The CRC-7 of the 4-bit command in the low bits of `command`.
std::uint8_t ReverseChannelCrc7(std::uint8_t command);
// The CRC-8 of the 28 short-LC bits in the low bits of `bits28`.
std::uint8_t ShortLcCrc8(std::uint32_t bits28);

// Work area of the decoder, owned by its caller.
struct Rs129Scratch {
  std::uint8_t codeword[12];
  std::uint8_t syndrome[3];
  std::uint8_t locator[4];
};

// Corrects one erroneous byte of the received word (nine data bytes and the
// parity with its mask removed). True when the word is correct or was
// corrected: `out` then holds the nine data bytes (and, without an error, the
// three parity bytes behind them). False when one error cannot explain it.
bool ReedSolomon129_Decode(Rs129Scratch& scratch, const std::uint8_t data[9], std::uint32_t parity,
                           std::uint8_t out[12]);

}  // namespace bowline
