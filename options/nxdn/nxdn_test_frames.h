// Test fixtures: what a radio sends on the inbound control channel, built
// from the channel-coding primitives the way the air interface lays it out.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "options/nxdn/nxdn_coding.h"

namespace nxdn_test {

// An inbound control frame of 144 symbols carrying `message` (13 bytes of
// which 106 bits are sent in the short form, 17 bytes in the long form).
// `functional` is the LICH's functional channel type (3 short, 1 long).
inline std::vector<std::int8_t> InboundControlFrame(const std::uint8_t* message, bool long_form,
                                                    unsigned functional, bool break_crc = false) {
  using namespace nxdn;
  const unsigned info_bits = long_form ? 136 : 106;
  std::uint8_t block[176] = {};
  Bits_Unpack(message, 0, block, long_form ? 136 : 104);
  const std::uint32_t crc = Nxdn_Crc(kCrc16, block, info_bits);
  for (unsigned k = 0; k < 16; ++k) block[info_bits + k] = (crc >> (15 - k)) & 1;
  if (break_crc) block[info_bits + 15] ^= 1;
  const unsigned n = info_bits + 16 + 4;
  std::uint8_t pairs[320];
  Nxdn_ConvEncode(pairs, block, n);
  std::uint8_t kept[320];
  if (long_form) {
    Puncture(kLongCacPuncture, pairs, 2 * n, kept);
  } else {
    std::memcpy(kept, pairs, 2 * n);
  }
  std::uint8_t bits[kFrameBits] = {};
  for (unsigned k = 0; k < 20; ++k) bits[k] = (kFsw >> (19 - k)) & 1;
  // RF channel type 1 (control), functional type, option 0, direction 0 (inbound).
  auto lich = static_cast<std::uint8_t>(0x40 | (functional << 4));
  lich |= Lich_Parity(lich);
  Lich_ToBits(lich, bits + 20);
  Interleave(kInboundCacInterleave, kept, bits + 36);
  std::vector<std::int8_t> frame(kFrameSymbols);
  Bits_ToSymbols(bits, kFrameSymbols, frame.data());
  Nxdn_Scramble(frame.data(), 10, kInboundControlSymbols - 10);
  frame.resize(kInboundControlSymbols);
  return frame;
}

// The CAC message of an outbound control frame's first 168 symbols (as
// sent, scrambled); true when its CRC-16 agrees.
inline bool OutboundCacMessage(const std::int8_t* symbols, std::uint8_t* message) {
  using namespace nxdn;
  std::int8_t frame[kFrameSymbols] = {};
  std::memcpy(frame, symbols, kCacSymbols);
  Nxdn_Scramble(frame, 10, kCacSymbols - 10);
  std::uint8_t bits[kFrameBits];
  Bits_FromSymbols(frame, kFrameSymbols, bits);
  std::uint8_t kept[300], pairs[350], block[175];
  Deinterleave(kCacInterleave, bits + 36, kept);
  Depuncture(kCacPuncture, kept, pairs, 350);
  Nxdn_Viterbi(pairs, block, 175);
  std::memset(message, 0, kCacMessageBytes);
  Bits_Pack(message, 0, block, 152);
  return Nxdn_Crc(kCrc16, block, 171) == 0;
}

}  // namespace nxdn_test
