// The generator's channel codes against references built here from each
// code's definition: the NID's BCH generator polynomial, Reed-Solomon codes
// over GF(64) with roots alpha^1 .. alpha^(n-k), and the minimum distances.
#include "options/p25/tx_codes.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <vector>

namespace p25 {
namespace {

// Generator polynomial of the (63,16,23) BCH code of the P25 network
// identifier, octal 6331 1413 6723 5453 (degree 47).
constexpr std::uint64_t kNidGenerator = 06331141367235453ull;

// Systematic BCH codeword of a 16-bit word by division over GF(2): its 63
// bits (the 64th, the NID's extra check bit, is not part of the BCH code).
std::vector<std::uint8_t> ReferenceNid(std::uint16_t word) {
  std::uint64_t remainder = static_cast<std::uint64_t>(word) << 47;
  for (int bit = 62; bit >= 47; --bit) {
    if ((remainder >> bit) & 1) remainder ^= kNidGenerator << (bit - 47);
  }
  const std::uint64_t codeword = (static_cast<std::uint64_t>(word) << 47) | remainder;
  std::vector<std::uint8_t> bits;
  for (int bit = 62; bit >= 0; --bit) bits.push_back((codeword >> bit) & 1);
  return bits;
}

TEST(NidCode, WordOneGivesTheGeneratorPolynomialAndEveryWordMatchesTheDivision) {
  const NidBits one = P25_EncodeNid(0x0001);
  std::uint64_t checks = 0;
  for (std::size_t k = 16; k < 63; ++k) checks = (checks << 1) | one[k];
  EXPECT_EQ(checks | (1ull << 47), kNidGenerator);

  for (unsigned word : {0x0000u, 0x0001u, 0x2935u, 0x293Au, 0x2A55u, 0x2A5Au, 0x8000u, 0xFFFFu, 0x1234u}) {
    SCOPED_TRACE(word);
    const NidBits bits = P25_EncodeNid(static_cast<std::uint16_t>(word));
    EXPECT_EQ(std::vector<std::uint8_t>(bits.begin(), bits.begin() + 63), ReferenceNid(static_cast<std::uint16_t>(word)));
  }
}

// GF(64) built here from x^6 + x + 1, apart from the code's own tables.
struct Field {
  int exp[63];
  int log[64];
  Field() {
    int x = 1;
    for (int k = 0; k < 63; ++k) {
      exp[k] = x;
      log[x] = k;
      x <<= 1;
      if (x & 64) x ^= 0b1000011;
    }
  }
  int Mul(int a, int b) const { return a == 0 || b == 0 ? 0 : exp[(log[a] + log[b]) % 63]; }
  int Pow(int k) const { return exp[k % 63]; }
};

// Reed-Solomon by its definition: g(x) = (x - alpha)(x - alpha^2)...(x - alpha^r);
// the parity is the remainder of data(x) x^r by g(x), first symbol the
// highest power.
std::vector<int> ReferenceRs(const Field& f, const std::vector<int>& data, int r) {
  std::vector<int> g = {1};  // highest power first
  for (int i = 1; i <= r; ++i) {
    std::vector<int> next(g.size() + 1, 0);
    for (std::size_t k = 0; k < g.size(); ++k) {
      next[k] ^= g[k];
      next[k + 1] ^= f.Mul(g[k], f.Pow(i));
    }
    g = next;
  }
  std::vector<int> rem(data);
  rem.resize(data.size() + r, 0);
  for (std::size_t k = 0; k < data.size(); ++k) {
    const int lead = rem[k];
    if (lead == 0) continue;
    for (std::size_t j = 0; j < g.size(); ++j) rem[k + j] ^= f.Mul(lead, g[j]);
  }
  std::vector<int> cw(data);
  cw.insert(cw.end(), rem.begin() + static_cast<long>(data.size()), rem.end());
  return cw;
}

// The codeword polynomial at alpha^i, first symbol the highest power.
int Evaluate(const Field& f, const RsCodeword& cw, int i) {
  int sum = 0;
  for (std::size_t k = 0; k < cw.size(); ++k) sum ^= f.Mul(cw[k], f.Pow(i * static_cast<int>(cw.size() - 1 - k)));
  return sum;
}

TEST(ReedSolomon, CodewordsVanishAtTheCodesRootsAndMatchTheGeneratorPolynomial) {
  const Field f;
  std::mt19937 rng(7);
  for (int trial = 0; trial < 40; ++trial) {
    std::array<std::uint8_t, kLcWords> lc{};
    std::array<std::uint8_t, kEsWords> es{};
    for (auto& w : lc) w = rng() % 64;
    for (auto& w : es) w = rng() % 64;
    const RsCodeword a = Rs_Encode24_12(lc);
    const RsCodeword b = Rs_Encode24_16(es);
    for (int i = 1; i <= 12; ++i) EXPECT_EQ(Evaluate(f, a, i), 0) << "(24,12) alpha^" << i;
    for (int i = 1; i <= 8; ++i) EXPECT_EQ(Evaluate(f, b, i), 0) << "(24,16) alpha^" << i;
    EXPECT_EQ(std::vector<int>(a.begin(), a.end()), ReferenceRs(f, {lc.begin(), lc.end()}, 12));
    EXPECT_EQ(std::vector<int>(b.begin(), b.end()), ReferenceRs(f, {es.begin(), es.end()}, 8));
  }
}

template <class Encode>
int MinimumDistance(unsigned words, Encode encode) {
  int least = 64;
  for (unsigned w = 1; w < words; ++w) least = std::min(least, std::popcount(static_cast<unsigned>(encode(w))));
  return least;
}

TEST(ShortCodes, HammingAndLowSpeedDataCodesHaveTheirDistancesAndKnownWords) {
  EXPECT_EQ(MinimumDistance(64, [](unsigned w) { return Hamming_Encode10_6(static_cast<std::uint8_t>(w)); }), 3);
  EXPECT_EQ(MinimumDistance(256, [](unsigned w) { return P25_EncodeLsd(static_cast<std::uint8_t>(w)); }), 5);
  EXPECT_EQ(P25_EncodeLsd(0x00), 0x0000);
  EXPECT_EQ(P25_EncodeLsd(0x80), 0x804E);
  EXPECT_EQ(P25_EncodeLsd(0x01), 0x0139);
  // The Hamming word is the data then its checks: bit 5 alone checks 1110.
  EXPECT_EQ(Hamming_Encode10_6(0b100000), 0b100000'1110);
}

TEST(HexDigits, OnlyHexCharactersAreDigitsAndNothingReadsPastFifteen) {
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    const bool hex = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
    EXPECT_EQ(IsHexDigit(ch), hex) << c;
    EXPECT_LE(HexDigitValue(ch), 15) << c;
  }
  EXPECT_EQ(HexDigitValue('a'), HexDigitValue('A'));
  // Link control words from texts with characters that are no digits stay
  // six-bit words: the field's tables are never indexed past 63.
  std::uint8_t words[12];
  SixBitWordsFromHex("zz~~~~~~~~~~~~~~~~", 18, words);
  for (std::uint8_t w : words) EXPECT_LT(w, 64);
}

}  // namespace
}  // namespace p25
