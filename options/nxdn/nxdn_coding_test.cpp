/*
 * Tests the NXDN channel coding: CRCs against catalogue values, bit and symbol packing, the
 * scrambler, and the convolutional encoder and Viterbi decoder against a reference file. It also
 * round-trips SACCH, FACCH1, outbound CAC, post-field, inbound control and traffic frames. Bits
 * are held one per byte in a vector. Most tests encode, corrupt or scramble, then decode and
 * compare with the input. The inbound control test builds its frames with the nxdn_test fixtures,
 * and the reference test reads its file from the source directory.
 */
#include "options/nxdn/nxdn_coding.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "options/nxdn/nxdn_test_frames.h"

namespace nxdn {
namespace {

using Bits = std::vector<std::uint8_t>;

// Unpacks from bit offset 0, most significant bit first (as the pack test below shows), so
// "123456789" becomes 72 bits.
Bits BytesToBits(const std::string& s) {
  Bits bits(8 * s.size());
  Bits_Unpack(reinterpret_cast<const std::uint8_t*>(s.data()), 0, bits.data(),
              static_cast<unsigned>(bits.size()));
  return bits;
}

// Each bit is the low bit of one generator draw, so a fixed seed repeats the same trials.
Bits RandomBits(std::mt19937& rng, unsigned n) {
  Bits b(n);
  for (auto& x : b) x = rng() & 1;
  return b;
}

// Catalogue check values over "123456789": the register as the air interface
// runs it equals CRC-16/IBM-3740 and CRC-6/CDMA2000-A (both start all ones);
// CRC-12's taps equal CRC-12/DECT's when started at 0.
TEST(NxdnCrc, CatalogueCheckValues) {
  const Bits msg = BytesToBits("123456789");
  const auto n = static_cast<unsigned>(msg.size());
  EXPECT_EQ(Nxdn_Crc(kCrc16, msg.data(), n), 0x29B1u);
  EXPECT_EQ(Nxdn_Crc(kCrc6, msg.data(), n), 0x0Du);
  EXPECT_EQ(Crc_Register(kCrc12, msg.data(), n, 0), 0xF5Bu);
}

TEST(NxdnCrc, Crc6OfZerosIsNotZeroAndChecksBack) {
  Bits bits(32, 0);
  // A 26-bit all-zero message still gives a nonzero CRC-6, so a block of zeros cannot pass as
  // valid.
  const std::uint32_t crc = Nxdn_Crc(kCrc6, bits.data(), 26);
  EXPECT_NE(crc, 0u);
  // Appending the CRC most significant bit first at bits 26 to 31 makes the CRC of the whole 32
  // bits zero; flipping bit 3 must then break it.
  for (unsigned k = 0; k < 6; ++k) bits[26 + k] = (crc >> (5 - k)) & 1;
  EXPECT_EQ(Nxdn_Crc(kCrc6, bits.data(), 32), 0u);
  bits[3] ^= 1;
  EXPECT_NE(Nxdn_Crc(kCrc6, bits.data(), 32), 0u);
}

TEST(NxdnSymbols, FrameSyncWordAndDibits) {
  Bits bits(20);
  // The 20-bit FSW is laid out most significant bit first, and each pair of bits becomes one
  // symbol, giving 10 symbols that convert back to the same bits.
  for (unsigned k = 0; k < 20; ++k) bits[k] = (kFsw >> (19 - k)) & 1;
  std::int8_t sym[10];
  Bits_ToSymbols(bits.data(), 10, sym);
  const std::int8_t expected[10] = {-3, +1, -3, +3, -3, -3, +3, +3, -1, +3};
  for (unsigned k = 0; k < 10; ++k) EXPECT_EQ(sym[k], expected[k]) << k;
  Bits back(20);
  Bits_FromSymbols(sym, 10, back.data());
  EXPECT_EQ(back, bits);
}

TEST(NxdnBits, PackKeepsNeighbourBits) {
  std::uint8_t bytes[3] = {0xFF, 0x00, 0xFF};
  const Bits run = {0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 0};
  // Twelve bits at offset 5 span bits 5 to 16 across three bytes: byte 0 keeps its top five ones
  // and takes 010 (0xFA), and byte 2 keeps its low seven ones (0x7F).
  Bits_Pack(bytes, 5, run.data(), 12);
  EXPECT_EQ(bytes[0], 0xFA);  // 11111 010
  EXPECT_EQ(bytes[1], 0xD2);  // 1101 0010
  EXPECT_EQ(bytes[2], 0x7F);  // 0 1111111
  Bits back(12);
  Bits_Unpack(bytes, 5, back.data(), 12);
  EXPECT_EQ(back, run);
}

// The PN9 bits begin 0,0,1,0,0,1,1,1,0,0,1,0,1,0,1,0,1,1,0,0 from symbol 10.
TEST(NxdnScrambler, SequenceStartsAtSymbolTenAndStaysInTheFrame) {
  // Eight extra +1 symbols past the frame show whether the scrambler writes beyond it.
  std::vector<std::int8_t> frame(kFrameSymbols + 8, +1);
  // The request covers 400 symbols from symbol 0, more than the frame holds; symbols 0 to 9 and
  // everything past kFrameSymbols must stay +1.
  Nxdn_Scramble(frame.data(), 0, 400);
  const int expected[20] = {0, 0, 1, 0, 0, 1, 1, 1, 0, 0, 1, 0, 1, 0, 1, 0, 1, 1, 0, 0};
  for (unsigned i = 0; i < 10; ++i) EXPECT_EQ(frame[i], +1) << i;
  // A scrambling bit of 1 flips the symbol's sign, so a negative symbol marks a 1.
  for (unsigned k = 0; k < 20; ++k) EXPECT_EQ(frame[10 + k] < 0, expected[k] == 1) << k;
  for (unsigned i = kFrameSymbols; i < frame.size(); ++i) EXPECT_EQ(frame[i], +1) << i;

  // A part of the frame gets the signs the whole frame gets there.
  std::vector<std::int8_t> part(kFrameSymbols, +3);
  // Scrambling symbols 18 to 47 alone must give the signs the whole frame has there, so the
  // sequence position follows the absolute symbol index rather than the start of the call.
  Nxdn_Scramble(part.data(), 18, 30);
  for (unsigned i = 0; i < kFrameSymbols; ++i) {
    const bool inside = i >= 18 && i < 48;
    EXPECT_EQ(part[i] < 0, inside && frame[i] < 0) << i;
  }
}

// Vectors of Octave's communications package (tools/make_coding_reference.m):
// its convolutional encoder over poly2trellis(5, [23 35]) with the channels'
// puncturing, and exhaustive maximum-likelihood decoding of short blocks.
struct ReferenceLine {
  // kind is "enc" or "dec" and pattern names the puncturing; a is the message (enc) or the
  // received code (dec), and b is the code (enc) or the decoded message (dec). distance and unique
  // are read only on dec lines.
  std::string kind, pattern;
  Bits a;
  int distance = 0;
  bool unique = false;
  Bits b;
};

Bits ParseBits(const std::string& s) {
  Bits b;
  // The characters are not checked: each one maps to its offset from '0'.
  for (char c : s) b.push_back(static_cast<std::uint8_t>(c - '0'));
  return b;
}

std::vector<ReferenceLine> LoadReference() {
  // If the file cannot be opened, no lines are read and an empty vector returns, which the test's
  // size assertion reports.
  std::ifstream in(std::string(NXDN_SOURCE_DIR) + "/testdata/coding_reference.txt");
  std::vector<ReferenceLine> lines;
  std::string text;
  while (std::getline(in, text)) {
    std::istringstream ss(text);
    ReferenceLine l;
    std::string a, b;
    ss >> l.kind >> l.pattern >> a;
    if (l.kind == "dec") {
      ss >> l.distance >> l.unique >> b;
    } else {
      ss >> b;
    }
    l.a = ParseBits(a);
    l.b = ParseBits(b);
    lines.push_back(l);
  }
  return lines;
}

// An unknown name returns null, and EncodePunctured then returns the unpunctured pairs.
const PuncturePattern* PatternByName(const std::string& name) {
  if (name == "sacch") return &kSacchPuncture;
  if (name == "facch1") return &kFacch1Puncture;
  if (name == "cac") return &kCacPuncture;
  if (name == "lcac") return &kLongCacPuncture;
  return nullptr;
}

Bits EncodePunctured(const PuncturePattern* p, const Bits& msg) {
  // Two code bits per message bit; Puncture returns how many it kept, and out shrinks to that
  // count.
  Bits pairs(2 * msg.size());
  Nxdn_ConvEncode(pairs.data(), msg.data(), static_cast<unsigned>(msg.size()));
  if (!p) return pairs;
  Bits out(pairs.size());
  out.resize(Puncture(*p, pairs.data(), static_cast<unsigned>(pairs.size()), out.data()));
  return out;
}

TEST(NxdnConvolutional, EqualsOctaveEncoderAndMaximumLikelihoodDecoding) {
  const auto lines = LoadReference();
  ASSERT_GT(lines.size(), 200u) << "testdata/coding_reference.txt missing or short";
  int encoded = 0, decoded = 0;
  for (const auto& l : lines) {
    SCOPED_TRACE(l.kind + " " + l.pattern);
    const PuncturePattern* p = PatternByName(l.pattern);
    if (l.kind == "enc") {
      EXPECT_EQ(EncodePunctured(p, l.a), l.b);
      ++encoded;
      continue;
    }
    // Decode lines give a full pair stream, two entries per decoded bit.
    const auto n = static_cast<unsigned>(l.a.size() / 2);
    Bits out(n);
    Nxdn_Viterbi(l.a.data(), out.data(), n);
    // The decoded message is at the smallest distance (the unique one when
    // only one message reaches it).
    const Bits code = EncodePunctured(nullptr, out);
    int distance = 0;
    // Erased positions are skipped, so the distance counts only received bits that disagree with
    // the re-encoded decoder output.
    for (unsigned i = 0; i < code.size(); ++i) distance += l.a[i] != kErased && l.a[i] != code[i];
    EXPECT_EQ(distance, l.distance);
    // When several messages tie at the minimum distance the decoder may return any of them, so the
    // message is compared only when it is unique.
    if (l.unique) {
      EXPECT_EQ(out, l.b);
    }
    ++decoded;
  }
  EXPECT_GT(encoded, 20);
  EXPECT_GT(decoded, 150);
}

TEST(NxdnConvolutional, AllErasedBlockDecodesToTheZeroPath) {
  // All code bits erased: every path ties, the metrics stay bounded and the
  // decoder still returns the all-zero path that ends in state 0.
  Bits soft(2 * 156, kErased);
  // The output is preset to ones so that bits the decoder leaves unwritten would fail the check.
  Bits out(156, 1);
  Nxdn_Viterbi(soft.data(), out.data(), 156);
  EXPECT_EQ(out, Bits(156, 0));
}

TEST(NxdnSacch, DecodesThroughErasuresAndCorrectsOneKeptBit) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 20; ++trial) {
    const Bits info = RandomBits(rng, kSacchInfoBits);
    std::int8_t frame[kFrameSymbols] = {};
    Sacch_EncodeToFrame(info.data(), frame);
    // Flip one channel bit: turn a symbol into its neighbour of the other sign
    // half, or change its magnitude.
    const unsigned s = kSacchFirstSymbol + rng() % kSacchSymbols;
    // Odd trials negate the symbol. Even trials map +3 to +1 and +1 to +3, or -3 to -1 and -1 to
    // -3.
    frame[s] = static_cast<std::int8_t>(trial % 2 ? -frame[s] : (frame[s] > 0 ? 4 - frame[s] : -4 - frame[s]));
    Bits got(kSacchInfoBits);
    // The test expects 0 when the SACCH decodes.
    EXPECT_EQ(Nxdn_DecodeSacch(frame, got.data()), 0) << trial;
    EXPECT_EQ(got, info) << trial;
  }
}

TEST(NxdnFacch1, RoundTripAndCrcFlag) {
  std::mt19937 rng(11);
  const Bits info = RandomBits(rng, kFacch1InfoBits);
  Bits coded(kFacch1CodedBits);
  Facch1_Encode(info.data(), coded.data());
  Bits got(kFacch1InfoBits);
  EXPECT_TRUE(Facch1_Decode(coded.data(), got.data()));
  EXPECT_EQ(got, info);
  // Corrupting a run of channel bits beyond the code's reach fails the CRC.
  for (unsigned i = 0; i < 40; ++i) coded[i] ^= 1;
  EXPECT_FALSE(Facch1_Decode(coded.data(), got.data()));
}

TEST(NxdnCac, OutboundFrameLayout) {
  std::uint8_t msg[kCacMessageBytes] = {0x81, 0x18, 0x40, 0x00, 0x21};
  std::int8_t frame[kFrameSymbols];
  Nxdn_EncodeCac(msg, frame);
  for (unsigned k = 0; k < 10; ++k) EXPECT_EQ(frame[k], kFswSymbolValues[k]);
  std::int8_t plain[kFrameSymbols];
  std::memcpy(plain, frame, sizeof plain);
  // Only symbols 10 to 179 are scrambled; the scrambler only flips signs, so a second call
  // restores the plain symbols.
  Nxdn_Scramble(plain, 10, 170);
  Bits bits(kFrameBits);
  Bits_FromSymbols(plain, kFrameSymbols, bits.data());
  unsigned lich = 0;
  // The LICH's 16 bits follow the 20-bit FSW at bits 20 to 35.
  for (unsigned k = 20; k < 36; ++k) lich = (lich << 1) | bits[k];
  EXPECT_EQ(lich, 0x555Du);
  for (unsigned k = 336; k < kFrameBits; ++k) EXPECT_EQ(bits[k], 0) << k;

  // The CAC reads back through the coding: 152 bits, 3 zeros, CRC-16 over 155.
  Bits kept(300), pairs(350), block(175);
  // From bit 36, 300 kept bits depuncture to 350 code bits (175 pairs), and Viterbi yields 175
  // bits. The CRC-16 covers 171 of them (152 message, 3 zeros, 16 CRC), leaving 4 trailing bits.
  Deinterleave(kCacInterleave, bits.data() + 36, kept.data());
  Depuncture(kCacPuncture, kept.data(), pairs.data(), 350);
  Nxdn_Viterbi(pairs.data(), block.data(), 175);
  EXPECT_EQ(Nxdn_Crc(kCrc16, block.data(), 171), 0u);
  std::uint8_t back[kCacMessageBytes] = {};
  Bits_Pack(back, 0, block.data(), 152);
  EXPECT_EQ(0, std::memcmp(back, msg, sizeof msg));
}

// Post-field bits 336..383 of the frame (descrambled).
Bits PostFieldBits(const std::int8_t* post) {
  // The post field starts after the CAC's symbols, so its 48 bits land at frame bits 336 to 383.
  // The same descrambling range as the CAC covers its first 12 symbols.
  std::int8_t frame[kFrameSymbols] = {};
  std::memcpy(frame + kCacSymbols, post, kPostFieldSymbols);
  Nxdn_Scramble(frame, 10, 170);
  Bits bits(kFrameBits);
  Bits_FromSymbols(frame, kFrameSymbols, bits.data());
  return Bits(bits.begin() + 336, bits.end());
}

TEST(NxdnPostField, CarriesReceivedBitAndEchoForItsCountThenOnceMore) {
  PostFieldState st{};
  std::int8_t post[kPostFieldSymbols];
  // A zero-initialised state produces the idle field: an 8-bit lead and a 24-bit tail at bits 24
  // to 47.
  Nxdn_PostField(st, post);
  Bits idle = PostFieldBits(post);
  const Bits lead = {1, 1, 0, 1, 1, 1, 0, 1};
  EXPECT_EQ(Bits(idle.begin(), idle.begin() + 8), lead);
  unsigned tail = 0;
  for (unsigned k = 24; k < 48; ++k) tail = (tail << 1) | idle[k];
  EXPECT_EQ(tail, 0x5775FDu);

  const std::uint8_t echo[2] = {0xA5, 0x3C};
  // At 4800 bit/s the echo and bit 6 appear in three fields before the field returns to idle.
  PostField_OnInbound(st, echo, /*rate_9600=*/false);
  // 4800 bit/s: two counted fields, one more carrying the flag, then idle.
  const int expected_bit[4] = {1, 1, 1, 0};
  const unsigned expected_echo[4] = {0xA53C, 0xA53C, 0xA53C, 0};
  for (int i = 0; i < 4; ++i) {
    Nxdn_PostField(st, post);
    const Bits b = PostFieldBits(post);
    EXPECT_EQ(b[6], expected_bit[i]) << i;
    unsigned e = 0;
    for (unsigned k = 8; k < 24; ++k) e = (e << 1) | b[k];
    EXPECT_EQ(e, expected_echo[i]) << i;
  }
  // Symbols 180 to 191 are not scrambled: the last 12 carry 0x5775FD as is.
  std::int8_t tail_sym[12];
  Bits tail_bits(24);
  for (unsigned k = 0; k < 24; ++k) tail_bits[k] = (0x5775FD >> (23 - k)) & 1;
  Bits_ToSymbols(tail_bits.data(), 12, tail_sym);
  // Post symbols 12 to 23 are frame symbols 180 to 191, outside the descrambled range, so they
  // must match the tail converted directly.
  EXPECT_EQ(0, std::memcmp(post + 12, tail_sym, 12));
}

TEST(NxdnInboundControl, ShortAndLongFormsAndForeignLich) {
  std::uint8_t msg[17];
  // Each byte differs (3, 0x14, 0x25, ...), so a shifted or truncated message fails the
  // comparison.
  for (unsigned i = 0; i < 17; ++i) msg[i] = static_cast<std::uint8_t>(0x11 * i + 3);
  struct Case {
    bool long_form;
    unsigned functional;
    InboundDecode result;
  } cases[] = {{false, 3, InboundDecode::kOk},
               {true, 1, InboundDecode::kOk},
               {false, 0, InboundDecode::kNoMessage},
               {false, 2, InboundDecode::kNoMessage}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.functional);
    const auto frame = nxdn_test::InboundControlFrame(msg, c.long_form, c.functional);
    InboundCac out{};
    ASSERT_EQ(Nxdn_DecodeControlFrame(frame.data(), out), c.result);
    if (c.result != InboundDecode::kOk) continue;
    EXPECT_EQ(out.long_form, c.long_form);
    EXPECT_EQ(0, std::memcmp(out.message, msg, c.long_form ? 17 : 13));
  }
  // A wrong CRC still decodes, reports the failure and echoes the CRC as received.
  const auto bad = nxdn_test::InboundControlFrame(msg, false, 3, /*break_crc=*/true);
  const auto good = nxdn_test::InboundControlFrame(msg, false, 3);
  InboundCac a{}, b{};
  EXPECT_EQ(Nxdn_DecodeControlFrame(bad.data(), a), InboundDecode::kCrcFailed);
  EXPECT_EQ(Nxdn_DecodeControlFrame(good.data(), b), InboundDecode::kOk);
  EXPECT_EQ(a.echo[0], b.echo[0]);
  // break_crc flips only the CRC's last bit, so the echoed CRC matches except in the low bit of
  // its second byte.
  EXPECT_EQ(a.echo[1], b.echo[1] ^ 1);
}

TEST(NxdnTraffic, EachOptionRoundTrips) {
  std::mt19937 rng(3);
  for (std::uint8_t option = 0; option <= 5; ++option) {
    SCOPED_TRACE(static_cast<int>(option));
    TrafficRecord rec{};
    // Options 0 to 5 alternate the channel flag between 0 and 1.
    rec.channel_flag = option % 2;
    rec.option = option;
    const Bits sacch = RandomBits(rng, kSacchInfoBits);
    std::copy(sacch.begin(), sacch.end(), rec.sacch);
    for (auto& m : rec.facch1)
      for (auto& b : m) b = rng() & 1;
    for (auto& b : rec.raw) b = rng() & 1;
    std::int8_t frame[kFrameSymbols];
    Nxdn_BuildTrafficFrame(rec, frame);
    TrafficRecord got{};
    ASSERT_TRUE(Nxdn_DecodeTrafficFrame(frame, got));
    EXPECT_EQ(got.channel_flag, rec.channel_flag);
    EXPECT_EQ(0, std::memcmp(got.sacch, rec.sacch, sizeof rec.sacch));
    // Options 4 and 5 read back as option 3, with 288 raw bits of zeros.
    if (option > 3) {
      // Option bits 11 and an all-zero payload, read back as raw bits.
      EXPECT_EQ(got.option, 3);
      EXPECT_EQ(Bits(got.raw, got.raw + 288), Bits(288, 0));
      continue;
    }
    EXPECT_EQ(got.option, option);
    // Rows are options 0 to 3 and columns are frame halves. Each entry says whether that half
    // carries a FACCH1; a half without one is compared as its 144 raw bits.
    const bool facch[4][2] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (unsigned h = 0; h < 2; ++h) {
      if (facch[option][h]) {
        EXPECT_TRUE(got.facch1_ok[h]) << h;
        EXPECT_EQ(0, std::memcmp(got.facch1[h], rec.facch1[h], kFacch1InfoBits)) << h;
      } else {
        EXPECT_EQ(0, std::memcmp(got.raw + 144 * h, rec.raw + 144 * h, 144)) << h;
      }
    }
  }
}

}  // namespace
}  // namespace nxdn
