// NXDN channel coding: frame-sync word, LICH, the CRC-6/12/16 checks, the
// PN9 scrambler, the K=5 rate 1/2 convolutional code with its 16-state
// Viterbi decoder, puncturing, interleaving and the 4FSK dibit mapping, and
// with them the recipes of the SACCH, FACCH1, outbound CAC with its post
// field, inbound CAC and the traffic frame of the NXDN common air interface.
//
// Bit arrays hold one bit a byte (0 or 1), the most significant bit of a
// field first; in Viterbi input the value 2 marks an erased (punctured) bit.
// Symbols are signed bytes -3, -1, +1, +3; a frame is 192 symbols.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/crc.h"

namespace nxdn {

inline constexpr unsigned kFrameSymbols = 192;
inline constexpr unsigned kFrameBits = 2 * kFrameSymbols;
inline constexpr unsigned kInboundControlSymbols = 144;
inline constexpr std::uint8_t kErased = 2;

// Frame-sync word: 20 bits, its ten symbols.
inline constexpr std::uint32_t kFsw = 0xCDF59;
inline constexpr unsigned kFswSymbols = 10;
inline constexpr std::array<std::int8_t, kFswSymbols> kFswSymbolValues = {-3, +1, -3, +3, -3,
                                                                         -3, +3, +3, -1, +3};

// Symbol positions of the frame's fields.
inline constexpr unsigned kLichFirstSymbol = 10;
inline constexpr unsigned kSacchFirstSymbol = 18;
inline constexpr unsigned kSacchSymbols = 30;
inline constexpr unsigned kCacSymbols = 168;      // outbound CAC part sent by the site
inline constexpr unsigned kPostFieldSymbols = 24; // the rest of the outbound control frame

// ---- Bits and symbols ----------------------------------------------------

// Dibit to symbol, first bit first: 00 +1, 01 +3, 10 -1, 11 -3.
void Bits_ToSymbols(const std::uint8_t* bits, unsigned symbol_count, std::int8_t* symbols);
// Symbol to dibit: the sign bit (1 when negative), then the magnitude bit
// (1 for magnitude 3).
void Bits_FromSymbols(const std::int8_t* symbols, unsigned symbol_count, std::uint8_t* bits);

// Writes `count` bits into bytes from bit `offset` on, most significant bit
// first, keeping the other bits of the first and last byte.
void Bits_Pack(std::uint8_t* bytes, unsigned offset, const std::uint8_t* bits, unsigned count);
// Reads `count` bits from bytes starting at bit `offset`.
void Bits_Unpack(const std::uint8_t* bytes, unsigned offset, std::uint8_t* bits, unsigned count);

// ---- LICH ------------------------------------------------------------------

// The LICH byte's parity (bit 0) is the XOR of its four top bits.
constexpr std::uint8_t Lich_Parity(std::uint8_t lich) {
  return static_cast<std::uint8_t>(((lich >> 7) ^ (lich >> 6) ^ (lich >> 5) ^ (lich >> 4)) & 1);
}
// Each LICH bit b is sent as the dibit (b, 1): 16 bits from `bits`.
void Lich_ToBits(std::uint8_t lich, std::uint8_t* bits);
// The LICH read from the first bit of each of its eight dibits.
std::uint8_t Lich_FromBits(const std::uint8_t* bits);

// ---- CRC -------------------------------------------------------------------

// A CRC of the air interface: the register starts with all bits 1 and sends
// its most significant bit first, with no final XOR.
using NxdnCrc = plat::Crc;
inline constexpr const NxdnCrc& kCrc6 = plat::kCrc6Cdma2000A;    // x^6 + x^5 + x^2 + x + 1 (SACCH)
inline constexpr NxdnCrc kCrc12{plat::CrcSpec{12, 0x80F, 0xFFF, false, 0}};  // x^12 + x^11 + x^3 + x^2 + x + 1 (FACCH1)
inline constexpr const NxdnCrc& kCrc16 = plat::kCrc16Ibm3740;    // x^16 + x^12 + x^5 + 1 (CAC)

// Runs the register, starting at `init`, over `count` bits; the result's most
// significant bit (bit width-1) is the first sent. Over information and CRC
// bits together the result is 0 when they agree.
std::uint32_t Crc_Register(const NxdnCrc& crc, const std::uint8_t* bits, unsigned count,
                           std::uint32_t init);
// The air interface's form: the register starts with all bits 1.
std::uint32_t Nxdn_Crc(const NxdnCrc& crc, const std::uint8_t* bits, unsigned count);

// ---- Scrambler -------------------------------------------------------------

// Changes the sign of symbols first .. first+count-1 where the PN9 sequence
// (x^9 + x^4 + 1, seed 0,0,1,0,0,1,1,1,0) counted from symbol 10 has a 1.
// Symbols before 10 and from 192 on are never changed. Its own inverse.
void Nxdn_Scramble(std::int8_t* symbols, unsigned first, unsigned count);

// ---- Convolutional code ----------------------------------------------------

// Rate 1/2, K = 5, G1 = 1 + D^3 + D^4, G2 = 1 + D + D^2 + D^4, from state 0:
// `count` input bits give 2 x count code bits (G1's first). The caller's
// input ends with the four zero tail bits.
void Nxdn_ConvEncode(std::uint8_t* pairs, const std::uint8_t* bits, unsigned count);
// Hard-decision Viterbi decoding of 2 x count code bits (2 = erased) into
// `count` bits, traced back from state 0.
void Nxdn_Viterbi(const std::uint8_t* soft, std::uint8_t* bits, unsigned count);

// ---- Puncturing and interleaving --------------------------------------------

struct PuncturePattern {
  unsigned period;
  std::array<std::uint8_t, 26> keep;  // 1 keeps a code bit, 0 drops it
};
inline constexpr PuncturePattern kSacchPuncture = {12, {1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 0}};
inline constexpr PuncturePattern kFacch1Puncture = {4, {1, 0, 1, 1}};
inline constexpr PuncturePattern kCacPuncture = {14, {1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1}};
inline constexpr PuncturePattern kLongCacPuncture = {
    26, {1, 0, 1, 1, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1}};

// Drops the code bits the pattern marks 0; returns the bits written.
unsigned Puncture(const PuncturePattern& p, const std::uint8_t* in, unsigned in_count,
                  std::uint8_t* out);
// Puts an erased bit where the pattern dropped one; returns the bits written
// (out_count code bits).
void Depuncture(const PuncturePattern& p, const std::uint8_t* in, std::uint8_t* out,
                unsigned out_count);

// Written row by row into rows x columns, sent column by column: bit
// r x C + c is sent at position c x R + r.
struct InterleaveShape {
  unsigned rows;
  unsigned columns;
};
inline constexpr InterleaveShape kSacchInterleave = {5, 12};
inline constexpr InterleaveShape kFacch1Interleave = {9, 16};
inline constexpr InterleaveShape kCacInterleave = {25, 12};
inline constexpr InterleaveShape kInboundCacInterleave = {21, 12};

void Interleave(const InterleaveShape& s, const std::uint8_t* in, std::uint8_t* out);
void Deinterleave(const InterleaveShape& s, const std::uint8_t* in, std::uint8_t* out);

// ---- Channels ----------------------------------------------------------------

inline constexpr unsigned kSacchInfoBits = 26;
inline constexpr unsigned kSacchCodedBits = 60;
inline constexpr unsigned kFacch1InfoBits = 80;
inline constexpr unsigned kFacch1CodedBits = 144;
inline constexpr unsigned kCacMessageBytes = 19;

// SACCH: 26 information bits to the 60 channel bits.
void Sacch_Encode(const std::uint8_t* info, std::uint8_t* coded);
// SACCH into a frame: symbols 18 to 47, scrambled.
void Sacch_EncodeToFrame(const std::uint8_t* info, std::int8_t* frame);
// SACCH from a frame's symbols 18 to 47 (as received, scrambled): 26
// information bits; the result is the CRC-6 residual (0 when correct).
std::uint8_t Nxdn_DecodeSacch(const std::int8_t* frame, std::uint8_t* info);

// FACCH1: 80 information bits to 144 channel bits, and back; true when the
// CRC-12 agrees.
void Facch1_Encode(const std::uint8_t* info, std::uint8_t* coded);
bool Facch1_Decode(const std::uint8_t* coded, std::uint8_t* info);

// Outbound control frame from a 19-byte CAC message: 192 symbols, of which
// the site sends the first 168.
void Nxdn_EncodeCac(const std::uint8_t* message, std::int8_t* frame);

// Inbound acknowledgement of the post field. Each decoded inbound control
// frame arms it; each post field carries it.
struct PostFieldState {
  std::uint8_t received;  // an inbound frame was received
  std::uint8_t count;     // post fields still to carry the received bit
  std::uint8_t echo[2];   // the last inbound frame's CRC-16 as received
};
// Records an inbound control frame (whatever its CRC) with its received CRC.
void PostField_OnInbound(PostFieldState& st, const std::uint8_t* echo, bool rate_9600);
// The 24 post-field symbols (the end of an outbound control frame) from the
// current state, which it then advances.
void Nxdn_PostField(PostFieldState& st, std::int8_t* symbols);

// A decoded inbound control message.
struct InboundCac {
  std::uint8_t message[17];  // 13 bytes (short form) or 17 (long form)
  std::uint8_t long_form;    // 0 short, 1 long
  std::uint8_t echo[2];      // the 16 CRC bits as received
};
enum class InboundDecode : int {
  kNoMessage = -1,  // the LICH names no inbound control form
  kCrcFailed = 0,
  kOk = 1,
};
// 144 received symbols (scrambled as sent) to a message.
InboundDecode Nxdn_DecodeControlFrame(const std::int8_t* symbols, InboundCac& out);

// Traffic frame contents. Raw bits lie at the frame's bits 96 to 383 (the
// raw area's bit k at frame bit 96 + k) wherever no FACCH1 is sent.
struct TrafficRecord {
  std::uint8_t channel_flag;
  std::uint8_t option;  // 0 two FACCH1, 1 FACCH1 + raw, 2 raw + FACCH1, 3 raw
  std::uint8_t sacch[kSacchInfoBits];
  std::uint8_t facch1[2][kFacch1InfoBits];
  std::uint8_t facch1_ok[2];  // decoding only
  std::uint8_t raw[2 * kFacch1CodedBits];
};
void Nxdn_BuildTrafficFrame(const TrafficRecord& rec, std::int8_t* frame);
// 192 received symbols to a record; true when the SACCH CRC is correct.
bool Nxdn_DecodeTrafficFrame(const std::int8_t* frame, TrafficRecord& rec);

}  // namespace nxdn
