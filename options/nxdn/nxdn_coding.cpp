/*
 * Carries out NXDN channel coding. EncodeChannel appends a CRC over information and pad bits plus
 * four zero tail bits, then convolutionally encodes, punctures and interleaves; DecodeChannel
 * reverses this up to the Viterbi output and each caller checks the CRC over the decoded block.
 * Frame builders put the sync at bits 0 to 19, the LICH at 20 to 35 and channel bits from 36, map
 * dibits to symbols and scramble from symbol 10; decoders descramble a copy first. Only the
 * caller's PostFieldState carries state between calls.
 */
#include "options/nxdn/nxdn_coding.h"

#include <algorithm>
#include <cstring>

namespace nxdn {
namespace {

// PN9 x^9 + x^4 + 1 from the seed 0,0,1,0,0,1,1,1,0: s(n + 9) = s(n) XOR s(n + 4).
// Bit n scrambles symbol 10 + n.
constexpr unsigned kScrambleFirst = 10;
// 182 entries, one for each symbol 10 to 191; s[n - 9] ^ s[n - 5] is the stated recurrence shifted
// by nine.
constexpr std::array<std::uint8_t, kFrameSymbols - kScrambleFirst> MakeScrambleSequence() {
  std::array<std::uint8_t, kFrameSymbols - kScrambleFirst> s{};
  constexpr std::uint8_t seed[9] = {0, 0, 1, 0, 0, 1, 1, 1, 0};
  for (unsigned n = 0; n < s.size(); ++n) s[n] = n < 9 ? seed[n] : s[n - 9] ^ s[n - 5];
  return s;
}
constexpr auto kScrambleSequence = MakeScrambleSequence();

// Code bits of the transition into `state` from `pred` (state = the last four
// input bits, the newest in bit 3).
constexpr std::uint8_t CodeBits(unsigned state, unsigned pred) {
  // b is the new input; d1 to d4 are pred's bits 3 to 0, the inputs one to four steps back, so bit
  // 1 is G1 = b^d3^d4 and bit 0 is G2. From pred 0 into state 8 both are 1: code 3.
  const unsigned b = state >> 3;
  const unsigned d1 = (pred >> 3) & 1, d2 = (pred >> 2) & 1, d3 = (pred >> 1) & 1,
                 d4 = pred & 1;
  return static_cast<std::uint8_t>(((b ^ d3 ^ d4) << 1) | (b ^ d1 ^ d2 ^ d4));
}

constexpr unsigned kStates = 16;
constexpr unsigned kTailBits = 4;
// Longest block: the outbound CAC, 175 decoded bits.
constexpr unsigned kMaxDecodedBits = 176;

// Runs a channel's coding: info + CRC + tail, encoded, punctured, interleaved.
void EncodeChannel(const std::uint8_t* info, unsigned info_bits, unsigned pad_bits,
                   const NxdnCrc& crc, const PuncturePattern* punct, const InterleaveShape& shape,
                   std::uint8_t* out) {
  // Zeroing makes the pad and tail bits 0. Sizes fit 176: SACCH 26 + 6 + 4 = 36, FACCH1 80 + 12 +
  // 4 = 96, CAC 152 + 3 + 16 + 4 = 175.
  std::uint8_t block[kMaxDecodedBits] = {};
  std::memcpy(block, info, info_bits);
  const unsigned covered = info_bits + pad_bits;
  const std::uint32_t reg = Nxdn_Crc(crc, block, covered);
  const unsigned width = crc.Spec().width;
  for (unsigned k = 0; k < width; ++k) block[covered + k] = (reg >> (width - 1 - k)) & 1;
  const unsigned n = covered + width + kTailBits;
  std::uint8_t pairs[2 * kMaxDecodedBits];
  Nxdn_ConvEncode(pairs, block, n);
  std::uint8_t kept[2 * kMaxDecodedBits];
  // The CAC's 350 code bits keep 12 of every 14: 300 = 25 x 12 interleaved bits.
  const unsigned m = punct ? Puncture(*punct, pairs, 2 * n, kept) : 2 * n;
  if (!punct) std::memcpy(kept, pairs, m);
  Interleave(shape, kept, out);
}

// Reverses EncodeChannel up to the Viterbi output of `decoded` bits.
void DecodeChannel(const std::uint8_t* in, const InterleaveShape& shape,
                   const PuncturePattern* punct, unsigned decoded, std::uint8_t* out) {
  std::uint8_t kept[2 * kMaxDecodedBits];
  Deinterleave(shape, in, kept);
  std::uint8_t soft[2 * kMaxDecodedBits];
  // Dropped positions become kErased, which the Viterbi metric ignores; the long inbound CAC
  // rebuilds 312 code bits from 252, 21 of every 26 kept.
  if (punct) {
    Depuncture(*punct, kept, soft, 2 * decoded);
  } else {
    std::memcpy(soft, kept, 2 * decoded);
  }
  Nxdn_Viterbi(soft, out, decoded);
}

void PutBits(std::uint8_t* bits, std::uint32_t value, unsigned count) {
  for (unsigned k = 0; k < count; ++k) bits[k] = (value >> (count - 1 - k)) & 1;
}

void PutFsw(std::uint8_t* bits) { PutBits(bits, kFsw, 20); }

// Which halves of a traffic frame carry FACCH1, by option (raw bits elsewhere).
constexpr bool kFacchHalf[4][2] = {{true, true}, {true, false}, {false, true}, {false, false}};

}  // namespace

// Index is first bit x 2 + second bit: bits 1,1 give index 3, symbol -3.
void Bits_ToSymbols(const std::uint8_t* bits, unsigned symbol_count, std::int8_t* symbols) {
  static constexpr std::int8_t kDibit[4] = {+1, +3, -1, -3};
  for (unsigned i = 0; i < symbol_count; ++i)
    symbols[i] = kDibit[((bits[2 * i] & 1) << 1) | (bits[2 * i + 1] & 1)];
}

// Any value but -3 and +3 gives magnitude bit 0, so a 0 symbol reads as 0,0 like +1.
void Bits_FromSymbols(const std::int8_t* symbols, unsigned symbol_count, std::uint8_t* bits) {
  for (unsigned i = 0; i < symbol_count; ++i) {
    bits[2 * i] = symbols[i] < 0;
    bits[2 * i + 1] = symbols[i] == 3 || symbols[i] == -3;
  }
}

// Bit pos lands in byte pos / 8 under mask 0x80 >> pos % 8; a 0 clears it, a 1 sets it, no other
// bit changes.
void Bits_Pack(std::uint8_t* bytes, unsigned offset, const std::uint8_t* bits, unsigned count) {
  for (unsigned k = 0; k < count; ++k) {
    const unsigned pos = offset + k;
    const auto mask = static_cast<std::uint8_t>(0x80u >> (pos & 7));
    if (bits[k] & 1) {
      bytes[pos >> 3] |= mask;
    } else {
      bytes[pos >> 3] &= static_cast<std::uint8_t>(~mask);
    }
  }
}

void Bits_Unpack(const std::uint8_t* bytes, unsigned offset, std::uint8_t* bits, unsigned count) {
  for (unsigned k = 0; k < count; ++k) {
    const unsigned pos = offset + k;
    bits[k] = (bytes[pos >> 3] >> (7 - (pos & 7))) & 1;
  }
}

// LICH bit 7 first; each dibit's second bit is 1, so every LICH symbol is +3 or -3.
void Lich_ToBits(std::uint8_t lich, std::uint8_t* bits) {
  for (unsigned k = 0; k < 8; ++k) {
    bits[2 * k] = (lich >> (7 - k)) & 1;
    bits[2 * k + 1] = 1;
  }
}

std::uint8_t Lich_FromBits(const std::uint8_t* bits) {
  std::uint8_t lich = 0;
  for (unsigned k = 0; k < 8; ++k) lich = static_cast<std::uint8_t>((lich << 1) | (bits[2 * k] & 1));
  return lich;
}

std::uint32_t Crc_Register(const NxdnCrc& crc, const std::uint8_t* bits, unsigned count,
                           std::uint32_t init) {
  plat::CrcSpec from = crc.Spec();
  from.init = init;
  return plat::CrcOfBits(from, bits, count);
}

std::uint32_t Nxdn_Crc(const NxdnCrc& crc, const std::uint8_t* bits, unsigned count) {
  return crc.Bits(bits, count);
}

void Nxdn_Scramble(std::int8_t* symbols, unsigned first, unsigned count) {
  if (count == 0) return;
  // Clamped to symbols 10 to 191; for the SACCH (first 18, count 30) symbols 18 to 47 use sequence
  // entries 8 to 37.
  const unsigned begin = std::max(first, kScrambleFirst);
  const unsigned end = std::min(first + count, kFrameSymbols);
  for (unsigned i = begin; i < end; ++i)
    if (kScrambleSequence[i - kScrambleFirst]) symbols[i] = static_cast<std::int8_t>(-symbols[i]);
}

void Nxdn_ConvEncode(std::uint8_t* pairs, const std::uint8_t* bits, unsigned count) {
  unsigned state = 0;  // the last four input bits, newest in bit 3
  for (unsigned i = 0; i < count; ++i) {
    // The new bit enters bit 3 and the oldest drops out, so four zero tail bits return the state
    // to 0.
    const unsigned next = ((bits[i] & 1u) << 3) | (state >> 1);
    const std::uint8_t code = CodeBits(next, state);
    pairs[2 * i] = code >> 1;
    pairs[2 * i + 1] = code & 1;
    state = next;
  }
}

void Nxdn_Viterbi(const std::uint8_t* soft, std::uint8_t* bits, unsigned count) {
  // Metrics are wider than any block's sum of branch metrics plus the start
  // bias, so they never wrap.
  std::uint32_t metric[kStates];
  metric[0] = 0;
  // Every state but 0 starts 0x7FFF behind, as the encoder starts in state 0.
  for (unsigned s = 1; s < kStates; ++s) metric[s] = 0x7FFF;
  // Survivor predecessor's low bit (D4) of every state at every step.
  std::uint8_t survivor[kMaxDecodedBits][kStates];
  // Longer counts are cut so the survivor table is never overrun.
  const unsigned n = std::min(count, kMaxDecodedBits);
  for (unsigned t = 0; t < n; ++t) {
    const std::uint8_t r0 = soft[2 * t], r1 = soft[2 * t + 1];
    std::uint32_t next[kStates];
    for (unsigned s = 0; s < kStates; ++s) {
      std::uint32_t best = 0;
      for (unsigned d4 = 0; d4 < 2; ++d4) {
        // State s is reached only from the two states whose bits 3 to 1 equal s's bits 2 to 0; d4
        // picks between them.
        const unsigned pred = ((2 * s) & 0xF) | d4;
        const std::uint8_t code = CodeBits(s, pred);
        // Hamming distance of the received pair to the branch's code bits; an erased bit adds
        // nothing.
        const std::uint32_t m = metric[pred] + (r0 != kErased && r0 != (code >> 1)) +
                                (r1 != kErased && r1 != (code & 1));
        // Ties keep the d4 = 0 branch.
        if (d4 == 0 || m < best) {
          best = m;
          survivor[t][s] = static_cast<std::uint8_t>(d4);
        }
      }
      next[s] = best;
    }
    std::memcpy(metric, next, sizeof metric);
  }
  // Traceback starts at state 0, where the tail bits leave the encoder; each step outputs the
  // state's newest input bit, then moves to its surviving predecessor.
  unsigned state = 0;
  for (unsigned t = n; t-- > 0;) {
    bits[t] = static_cast<std::uint8_t>(state >> 3);
    state = ((2 * state) & 0xF) | survivor[t][state];
  }
}

unsigned Puncture(const PuncturePattern& p, const std::uint8_t* in, unsigned in_count,
                  std::uint8_t* out) {
  unsigned m = 0;
  for (unsigned i = 0; i < in_count; ++i)
    if (p.keep[i % p.period]) out[m++] = in[i];
  return m;
}

void Depuncture(const PuncturePattern& p, const std::uint8_t* in, std::uint8_t* out,
                unsigned out_count) {
  unsigned m = 0;
  for (unsigned i = 0; i < out_count; ++i) out[i] = p.keep[i % p.period] ? in[m++] : kErased;
}

void Interleave(const InterleaveShape& s, const std::uint8_t* in, std::uint8_t* out) {
  // In the SACCH's 5 x 12, bit 13 (row 1, column 1) is sent at 1 x 5 + 1 = 6.
  for (unsigned r = 0; r < s.rows; ++r)
    for (unsigned c = 0; c < s.columns; ++c) out[c * s.rows + r] = in[r * s.columns + c];
}

void Deinterleave(const InterleaveShape& s, const std::uint8_t* in, std::uint8_t* out) {
  for (unsigned r = 0; r < s.rows; ++r)
    for (unsigned c = 0; c < s.columns; ++c) out[r * s.columns + c] = in[c * s.rows + r];
}

void Sacch_Encode(const std::uint8_t* info, std::uint8_t* coded) {
  // 36 block bits give 72 code bits, 10 of every 12 kept: 60 = 5 x 12.
  EncodeChannel(info, kSacchInfoBits, 0, kCrc6, &kSacchPuncture, kSacchInterleave, coded);
}

void Sacch_EncodeToFrame(const std::uint8_t* info, std::int8_t* frame) {
  std::uint8_t coded[kSacchCodedBits];
  Sacch_Encode(info, coded);
  // Plain symbols are written, then only symbols 18 to 47 are scrambled; the rest of the frame is
  // untouched.
  Bits_ToSymbols(coded, kSacchSymbols, frame + kSacchFirstSymbol);
  Nxdn_Scramble(frame, kSacchFirstSymbol, kSacchSymbols);
}

std::uint8_t Nxdn_DecodeSacch(const std::int8_t* frame, std::uint8_t* info) {
  std::int8_t sym[kFrameSymbols];
  // Only the SACCH is copied, at its frame position, because the scramble sequence depends on the
  // symbol index; the rest of sym is never read.
  std::memcpy(sym + kSacchFirstSymbol, frame + kSacchFirstSymbol, kSacchSymbols);
  Nxdn_Scramble(sym, kSacchFirstSymbol, kSacchSymbols);
  std::uint8_t coded[kSacchCodedBits];
  Bits_FromSymbols(sym + kSacchFirstSymbol, kSacchSymbols, coded);
  constexpr unsigned kDecoded = kSacchInfoBits + 6 + kTailBits;
  std::uint8_t block[kDecoded];
  DecodeChannel(coded, kSacchInterleave, &kSacchPuncture, kDecoded, block);
  std::memcpy(info, block, kSacchInfoBits);
  return static_cast<std::uint8_t>(Nxdn_Crc(kCrc6, block, kSacchInfoBits + 6));
}

void Facch1_Encode(const std::uint8_t* info, std::uint8_t* coded) {
  // 96 block bits give 192 code bits, 3 of every 4 kept: 144 = 9 x 16.
  EncodeChannel(info, kFacch1InfoBits, 0, kCrc12, &kFacch1Puncture, kFacch1Interleave, coded);
}

bool Facch1_Decode(const std::uint8_t* coded, std::uint8_t* info) {
  constexpr unsigned kDecoded = kFacch1InfoBits + 12 + kTailBits;
  std::uint8_t block[kDecoded];
  DecodeChannel(coded, kFacch1Interleave, &kFacch1Puncture, kDecoded, block);
  std::memcpy(info, block, kFacch1InfoBits);
  return Nxdn_Crc(kCrc12, block, kFacch1InfoBits + 12) == 0;
}

void Nxdn_EncodeCac(const std::uint8_t* message, std::int8_t* frame) {
  constexpr unsigned kInfoBits = 152, kPadBits = 3;
  std::uint8_t info[kInfoBits];
  Bits_Unpack(message, 0, info, kInfoBits);
  std::uint8_t bits[kFrameBits] = {};
  PutFsw(bits);
  Lich_ToBits(0x02, bits + 20);
  // The 300 channel bits fill frame bits 36 to 335, symbols 18 to 167; the 3 zero pad bits are
  // covered by the CRC.
  EncodeChannel(info, kInfoBits, kPadBits, kCrc16, &kCacPuncture, kCacInterleave, bits + 36);
  Bits_ToSymbols(bits, kFrameSymbols, frame);
  Nxdn_Scramble(frame, kScrambleFirst, 170);
}

void PostField_OnInbound(PostFieldState& st, const std::uint8_t* echo, bool rate_9600) {
  st.received = 1;
  st.echo[0] = echo[0];
  st.echo[1] = echo[1];
  // With count 2 the next three post fields carry received = 1 (count 2, then 1, then the stored
  // flag), and the third clears it.
  st.count = rate_9600 ? 7 : 2;
}

void Nxdn_PostField(PostFieldState& st, std::int8_t* symbols) {
  const std::uint8_t received = st.count != 0 ? 1 : st.received;
  std::uint8_t bits[kFrameBits] = {};
  // The post field starts at frame bit 336, symbol 168: 6 lead bits, the received bit, a 1, 16
  // echo bits and 24 fixed bits make its 48.
  std::uint8_t* post = bits + 2 * kCacSymbols;
  static constexpr std::uint8_t kLead[6] = {1, 1, 0, 1, 1, 1};
  std::memcpy(post, kLead, sizeof kLead);
  post[6] = received;
  post[7] = 1;
  Bits_Unpack(st.echo, 0, post + 8, 16);
  PutBits(post + 24, 0x5775FD, 24);
  if (st.count != 0) {
    --st.count;
  } else {
    // Once the count is spent the flag is carried one last time.
    st.received = 0;
    st.echo[0] = st.echo[1] = 0;
  }
  // The whole frame is mapped and scrambled so the post field gets the sequence entries of its own
  // positions; only its 24 symbols are copied out.
  std::int8_t frame[kFrameSymbols];
  Bits_ToSymbols(bits, kFrameSymbols, frame);
  Nxdn_Scramble(frame, kScrambleFirst, 170);
  std::memcpy(symbols, frame + kCacSymbols, kPostFieldSymbols);
}

InboundDecode Nxdn_DecodeControlFrame(const std::int8_t* symbols, InboundCac& out) {
  std::int8_t sym[kFrameSymbols] = {};
  std::memcpy(sym, symbols, kInboundControlSymbols);
  Nxdn_Scramble(sym, kScrambleFirst, kInboundControlSymbols - kScrambleFirst);
  std::uint8_t bits[kFrameBits];
  // Symbols 144 to 191 are still 0 and read as bit pairs 0,0.
  Bits_FromSymbols(sym, kFrameSymbols, bits);
  // LICH bits 5 and 4: 1 is the long form, 3 the short; any other value is no message.
  const unsigned functional = (Lich_FromBits(bits + 20) >> 4) & 3;
  if (functional != 1 && functional != 3) return InboundDecode::kNoMessage;
  const bool long_form = functional == 1;

  constexpr unsigned kCoded = 252;
  // Short form: 106 + 16 + 4 = 126 bits from 252 unpunctured code bits = 21 x 12; long form: 156
  // bits from 312 code bits punctured to 252.
  const unsigned info_bits = long_form ? 136 : 106;
  const unsigned decoded = info_bits + 16 + kTailBits;
  std::uint8_t block[kMaxDecodedBits];
  DecodeChannel(bits + 36, kInboundCacInterleave, long_form ? &kLongCacPuncture : nullptr,
                long_form ? decoded : kCoded / 2, block);

  std::memset(&out, 0, sizeof out);
  out.long_form = long_form;
  // The short form stores 104 of its 106 information bits, 13 bytes; the memset left bytes 13 to
  // 16 zero.
  Bits_Pack(out.message, 0, block, long_form ? 136 : 104);
  Bits_Pack(out.echo, 0, block + info_bits, 16);
  return Nxdn_Crc(kCrc16, block, info_bits + 16) == 0 ? InboundDecode::kOk
                                                      : InboundDecode::kCrcFailed;
}

void Nxdn_BuildTrafficFrame(const TrafficRecord& rec, std::int8_t* frame) {
  std::uint8_t bits[kFrameBits] = {};
  PutFsw(bits);
  // Options 0 to 3 go to LICH bits 3 and 2 (option x 4); a larger option sends option 3's bits but
  // writes neither half, leaving those bits 0.
  const std::uint8_t option_bits = rec.option > 3 ? 0x0C : static_cast<std::uint8_t>(rec.option * 4);
  Lich_ToBits(static_cast<std::uint8_t>((rec.channel_flag ? 0x62 : 0x43) | option_bits), bits + 20);
  Sacch_Encode(rec.sacch, bits + 36);
  std::uint8_t* half[2] = {bits + 96, bits + 96 + kFacch1CodedBits};
  if (rec.option <= 3) {
    for (unsigned h = 0; h < 2; ++h) {
      if (kFacchHalf[rec.option][h]) {
        Facch1_Encode(rec.facch1[h], half[h]);
      } else {
        std::memcpy(half[h], rec.raw + h * kFacch1CodedBits, kFacch1CodedBits);
      }
    }
  }
  Bits_ToSymbols(bits, kFrameSymbols, frame);
  Nxdn_Scramble(frame, kScrambleFirst, kFrameSymbols - kScrambleFirst);
}

bool Nxdn_DecodeTrafficFrame(const std::int8_t* frame, TrafficRecord& rec) {
  std::int8_t sym[kFrameSymbols];
  std::memcpy(sym, frame, kFrameSymbols);
  Nxdn_Scramble(sym, kScrambleFirst, kFrameSymbols - kScrambleFirst);
  std::uint8_t bits[kFrameBits];
  Bits_FromSymbols(sym, kFrameSymbols, bits);
  const std::uint8_t lich = Lich_FromBits(bits + 20);
  std::memset(&rec, 0, sizeof rec);
  rec.channel_flag = (lich >> 5) & 1;
  // Two bits, so option is always 0 to 3 and indexes kFacchHalf directly.
  rec.option = (lich >> 2) & 3;
  // The received frame, not sym, is passed: Nxdn_DecodeSacch descrambles its own copy, so sym
  // would be descrambled twice.
  const bool sacch_ok = Nxdn_DecodeSacch(frame, rec.sacch) == 0;
  for (unsigned h = 0; h < 2; ++h) {
    const std::uint8_t* src = bits + 96 + h * kFacch1CodedBits;
    if (kFacchHalf[rec.option][h]) {
      rec.facch1_ok[h] = Facch1_Decode(src, rec.facch1[h]);
    } else {
      std::memcpy(rec.raw + h * kFacch1CodedBits, src, kFacch1CodedBits);
    }
  }
  // Only the SACCH's CRC decides the result; FACCH1 outcomes are in facch1_ok.
  return sacch_ok;
}

}  // namespace nxdn
