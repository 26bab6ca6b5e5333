// The TETRA coding primitives against EN 300 392-2 clause 8 and the CRC
// catalogue.
#include "platform/tetra_coding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <random>
#include <string_view>
#include <vector>

namespace {
namespace tetra_coding_test {

using namespace plat::tetra;

TEST(TetraCoding, Crc16IsGenibusAndChecksItsOwnBits) {
  constexpr std::string_view kCheck = "123456789";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(kCheck.data());
  EXPECT_EQ(kCrc16(bytes, kCheck.size()), 0xD64Eu);
  std::vector<std::uint8_t> bits;
  for (char c : kCheck) {
    for (int b = 7; b >= 0; --b) bits.push_back(static_cast<std::uint8_t>((c >> b) & 1));
  }
  bits.resize(bits.size() + 16);
  AppendCrc16(bits.data(), 72);
  std::uint32_t sent = 0;
  for (int b = 0; b < 16; ++b) sent = (sent << 1) | bits[72 + b];
  EXPECT_EQ(sent, 0xD64Eu) << "check bits follow the payload, most significant first";
  EXPECT_TRUE(CheckCrc16(bits.data(), 72));
  for (std::size_t flip : {0u, 40u, 71u, 72u, 87u}) {
    bits[flip] ^= 1u;
    EXPECT_FALSE(CheckCrc16(bits.data(), 72)) << "bit " << flip;
    bits[flip] ^= 1u;
  }
}

// 8.2.3.1.1: the impulse response of each encoder is its generators, D^0 first.
TEST(TetraCoding, MotherCodesImpulseResponseIsTheirGenerators) {
  struct Case {
    const MotherCode* code;
    std::vector<std::vector<int>> steps;  // per step the outputs in order
  };
  const Case cases[] = {
      {&kMotherCode14, {{1, 1, 1, 1}, {1, 0, 1, 1}, {0, 1, 1, 0}, {0, 1, 0, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}}},
      {&kMotherCode13, {{1, 1, 1}, {1, 1, 0}, {1, 0, 1}, {1, 1, 0}, {1, 1, 1}, {0, 0, 0}}},
  };
  for (const Case& c : cases) {
    const std::uint8_t in[6] = {1, 0, 0, 0, 0, 0};
    std::uint8_t out[24] = {};
    ConvEncode(*c.code, in, 6, out);
    for (std::size_t k = 0; k < c.steps.size(); ++k) {
      for (std::size_t g = 0; g < c.code->outputs; ++g) {
        EXPECT_EQ(out[k * c.code->outputs + g], c.steps[k][g]) << "rate 1/" << c.code->outputs << " step " << k;
      }
    }
  }
}

// Encode, map to soft values, corrupt, decode: the payload comes back; the
// tail returns the encoder to state 0 where the trace-back starts.
TEST(TetraCoding, ViterbiDecodesBothMotherCodesThroughErrors) {
  std::mt19937 random(5);
  for (const MotherCode* code : {&kMotherCode14, &kMotherCode13}) {
    constexpr std::size_t kSteps = 292;
    std::vector<std::uint8_t> in(kSteps, 0);
    for (std::size_t k = 0; k + 4 < kSteps; ++k) in[k] = random() & 1u;
    std::vector<std::uint8_t> coded(kSteps * code->outputs);
    ConvEncode(*code, in.data(), kSteps, coded.data());
    std::vector<std::int8_t> soft(coded.size());
    for (std::size_t i = 0; i < soft.size(); ++i) soft[i] = coded[i] != 0 ? 90 : -90;
    for (std::size_t i = 7; i < soft.size(); i += 37) soft[i] = static_cast<std::int8_t>(-soft[i] / 3);
    std::vector<std::uint16_t> decisions(kSteps);
    std::vector<std::uint8_t> out(kSteps, 9);
    ViterbiDecode(*code, soft.data(), kSteps, {decisions.data()}, out.data());
    EXPECT_EQ(out, in) << "rate 1/" << code->outputs;
  }
}

// The decoder as documented, one state and one branch at a time with 32-bit
// metrics that are never rebased: what every build must match bit for bit.
std::vector<std::uint8_t> ReferenceViterbi(const MotherCode& code, const std::vector<std::int8_t>& mother,
                                           std::size_t steps) {
  std::array<std::int32_t, 16> now{};
  std::vector<std::array<std::uint8_t, 16>> from(steps);
  for (std::size_t k = 0; k < steps; ++k) {
    std::array<std::int32_t, 16> next{};
    auto branch = [&](std::uint32_t state, std::uint32_t bit) {
      const std::uint32_t word = MotherCodeOutput(code, state, bit);
      std::int32_t m = 0;
      for (std::uint32_t g = 0; g < code.outputs; ++g) {
        const std::int32_t v = mother[k * code.outputs + g];
        m += ((word >> g) & 1u) != 0 ? v : -v;
      }
      return m;
    };
    for (std::uint32_t j = 0; j < 8; ++j) {
      for (std::uint32_t b = 0; b < 2; ++b) {
        const std::int32_t low = now[j] + branch(j, b);
        const std::int32_t high = now[j + 8] + branch(j + 8, b);
        next[2 * j + b] = high > low ? high : low;
        from[k][2 * j + b] = static_cast<std::uint8_t>(high > low ? j + 8 : j);
      }
    }
    now = next;
  }
  std::vector<std::uint8_t> out(steps);
  std::uint32_t state = 0;
  for (std::size_t k = steps; k-- > 0;) {
    out[k] = static_cast<std::uint8_t>(state & 1u);
    state = from[k][state];
  }
  return out;
}

// Every build the processor runs against the reference, over soft values
// that exercise what the vector form could get wrong: all zero (every
// comparison a tie, so j must win), full-scale values of one sign for a
// whole block (the largest metric growth, -128 included), random values over
// the whole range, and a noisy code word; the two codes, and block lengths
// from one step to the longest channel's.
TEST(TetraCoding, ViterbiBuildsMatchTheReferenceDecoder) {
  std::mt19937 random(11);
  struct Input {
    const char* name;
    std::function<std::int8_t(std::size_t)> soft;
  };
  std::vector<std::uint8_t> payload(292);
  for (auto& bit : payload) bit = random() & 1u;
  std::vector<std::uint8_t> coded(4 * 292);
  const Input inputs[] = {
      {"zeros", [](std::size_t) { return std::int8_t{0}; }},
      {"-128", [](std::size_t) { return std::int8_t{-128}; }},
      {"127", [](std::size_t) { return std::int8_t{127}; }},
      {"alternating extremes", [](std::size_t i) { return static_cast<std::int8_t>((i / 3) % 2 != 0 ? 127 : -128); }},
      {"random", [&](std::size_t) { return static_cast<std::int8_t>(random() & 0xFFu); }},
      {"noisy code word", [&](std::size_t i) {
         const int noise = static_cast<int>(random() % 161) - 80;
         return static_cast<std::int8_t>(std::clamp((coded[i] != 0 ? 40 : -40) + noise, -128, 127));
       }},
  };
  for (const MotherCode* code : {&kMotherCode14, &kMotherCode13}) {
    ConvEncode(*code, payload.data(), payload.size(), coded.data());
    for (const Input& input : inputs) {
      for (const std::size_t steps : {std::size_t{1}, std::size_t{5}, std::size_t{108}, std::size_t{292}}) {
        SCOPED_TRACE(testing::Message() << "rate 1/" << code->outputs << ", " << input.name << ", " << steps
                                        << " steps");
        std::vector<std::int8_t> soft(steps * code->outputs);
        for (std::size_t i = 0; i < soft.size(); ++i) soft[i] = input.soft(i);
        const std::vector<std::uint8_t> expected = ReferenceViterbi(*code, soft, steps);
        for (const plat::KernelBuild build : {plat::KernelBuild::kBaseline, plat::KernelBuild::kAvx2}) {
          if (!SelectViterbiBuild(build)) continue;
          std::vector<std::uint16_t> decisions(steps);
          std::vector<std::uint8_t> out(steps, 9);
          ViterbiDecode(*code, soft.data(), steps, {decisions.data()}, out.data());
          EXPECT_EQ(out, expected) << "build " << static_cast<int>(build);
        }
      }
    }
  }
  if (!SelectViterbiBuild(plat::KernelBuild::kAvx2)) SelectViterbiBuild(plat::KernelBuild::kBaseline);
}

// 8.2.3.1.3: the kept positions (counted from 1 in the standard).
TEST(TetraCoding, PuncturersKeepTheStandardsPositions) {
  struct Case {
    const char* name;
    const Puncturer* p;
    std::uint32_t j1;  // kept bit, from 1
    std::uint32_t k1;  // mother bit, from 1
  };
  const Case cases[] = {
      {"2/3 first", &kRate23, 1, 1},        {"2/3 third", &kRate23, 3, 5},       {"2/3 fourth", &kRate23, 4, 9},
      {"292/432 j=65", &kRate292_432, 65, 8 * 21 + 2},                          // i = 65, P(2) = 2
      {"292/432 j=66", &kRate292_432, 66, 8 * 22 + 1},                          // i = 67
      {"148/432 j=35", &kRate148_432, 35, 8 * 5 + 6},                           // i = 35, P(5) = 6
      {"148/432 j=36", &kRate148_432, 36, 8 * 6 + 1},                           // i = 37
      {"speech class 1 third", &kSpeechClass1, 3, 4},
      {"speech class 2 full ninth", &kSpeechClass2Full, 9, 11},
      {"speech class 2 half 17th", &kSpeechClass2Half, 17, 23},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PuncturedPosition(*c.p, c.j1 - 1), c.k1 - 1) << c.name;
  }
  // Every kept position lies in the mother code and they only grow.
  struct Span {
    const Puncturer* p;
    std::uint32_t kept;
    std::uint32_t mother;
  };
  for (const Span& s : {Span{&kRate23, 432, 4 * 288}, Span{&kRate292_432, 432, 4 * 292},
                        Span{&kRate148_432, 432, 4 * 148}, Span{&kSpeechClass1, 168, 336},
                        Span{&kSpeechClass2Full, 162, 216}, Span{&kSpeechClass2Half, 81, 114}}) {
    for (std::uint32_t j = 1; j < s.kept; ++j) ASSERT_GT(PuncturedPosition(*s.p, j), PuncturedPosition(*s.p, j - 1));
    EXPECT_LT(PuncturedPosition(*s.p, s.kept - 1), s.mother) << s.kept << " of " << s.mother;
  }
}

// 8.2.4.1: k = 1 + (a x i mod K), i = 1..K; each interleaver a permutation.
TEST(TetraCoding, BlockInterleaversArePermutationsOfTheStandard) {
  EXPECT_EQ(BlockInterleavedPosition(120, 11, 0), 11u);  // i = 1 -> k = 12
  EXPECT_EQ(BlockInterleavedPosition(120, 11, 119), 0u); // i = 120 -> k = 1
  EXPECT_EQ(BlockInterleavedPosition(432, 103, 1), 206u);
  for (auto [k, a] : std::array<std::array<std::uint32_t, 2>, 4>{{{120, 11}, {168, 13}, {216, 101}, {432, 103}}}) {
    std::vector<int> seen(k, 0);
    for (std::uint32_t i = 0; i < k; ++i) ++seen[BlockInterleavedPosition(k, a, i)];
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; })) << "K " << k << " a " << a;
  }
  std::vector<int> seen(432, 0);
  for (std::uint32_t i = 0; i < 432; ++i) ++seen[MatrixInterleavedPosition(i)];
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }));
}

// 8.2.5: the sequence of the all-zero extended colour code.
TEST(TetraCoding, ScramblingSequenceOfZeroColourCode) {
  std::uint8_t p[32];
  ScramblingSequence(ExtendedColourCode(0, 0, 0), p, 32);
  const std::uint8_t kStart[16] = {1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0, 0};
  for (int k = 0; k < 16; ++k) EXPECT_EQ(p[k], kStart[k]) << "p(" << k + 1 << ")";
  EXPECT_EQ(ExtendedColourCode(0x3FF, 0, 0), 0x3FF00000u);
  EXPECT_EQ(ExtendedColourCode(0, 0x3FFF, 0), 0x000FFFC0u);
  EXPECT_EQ(ExtendedColourCode(0, 0, 0x3F), 0x3Fu);
  // Another code gives another sequence from its first bit on: e1..e30 seed it.
  std::uint8_t q[32];
  ScramblingSequence(ExtendedColourCode(0, 0, 1), q, 32);
  EXPECT_NE(std::memcmp(p, q, 32), 0);
}

TEST(TetraCoding, ReedMuller3014HasDistanceEightAndCorrectsThreeErrors) {
  std::uint32_t lightest = 30;
  for (std::uint32_t info = 1; info < (1u << 14); ++info) {
    lightest = std::min<std::uint32_t>(lightest, static_cast<std::uint32_t>(std::popcount(Rm3014Encode(info))));
  }
  EXPECT_EQ(lightest, 8u);
  EXPECT_EQ(Rm3014Encode(0), 0u) << "AACH 0 gives 30 zero bits";
  EXPECT_EQ(Rm3014Encode(1u << 13), (1u << 29) | 0b1001101101100000u);
  for (std::uint32_t info : {0u, 0x2A5Bu}) {
    const std::uint32_t word = Rm3014Encode(info);
    std::uint32_t patterns = 0;
    for (int a = 0; a < 30; ++a) {
      for (int b = a; b < 30; ++b) {
        for (int c = b; c < 30; ++c) {
          const std::uint32_t error = (1u << a) | (1u << b) | (1u << c);
          std::uint32_t distance = 99;
          ASSERT_EQ(Rm3014Decode(word ^ error, &distance), info) << std::hex << error;
          ASSERT_EQ(distance, static_cast<std::uint32_t>(std::popcount(error)));
          ++patterns;
        }
      }
    }
    EXPECT_EQ(patterns, 30u + 435u * 2 + 4060u);  // (a,a,a), (a,b,b) and (a,a,b), (a,b,c)
  }
}

TEST(TetraCoding, SpeechClassesCoverTheFrameOnceAndCheckBitsAreEvenForFullSlot) {
  std::array<int, kSpeechFrameBits> seen{};
  for (auto p : kSpeechClass0) ++seen[p];
  for (auto p : kSpeechClass12) ++seen[p];
  for (std::size_t k = 0; k < seen.size(); ++k) EXPECT_EQ(seen[k], 1) << "frame position " << k;
  std::mt19937 random(3);
  std::uint8_t class2[60];
  for (auto& b : class2) b = random() & 1u;
  std::uint8_t check[8];
  SpeechClass2Check(class2, 60, true, check);
  int ones = 0;
  for (auto b : class2) ones += b;
  for (auto b : check) ones += b;
  EXPECT_EQ(ones % 2, 0);
  // A single class-2 bit x^i alone: the remainder of x^(i+7) mod x^7 + x^3 + 1.
  std::uint8_t single[60] = {};
  single[0] = 1;
  SpeechClass2Check(single, 60, true, check);
  const std::uint8_t kX7[8] = {1, 0, 0, 1, 0, 0, 0, 1};  // x^7 = x^3 + 1, then parity of 1 + 2
  for (int b = 0; b < 8; ++b) EXPECT_EQ(check[b], kX7[b]) << "check bit " << b;
  std::uint8_t half[30] = {};
  half[0] = 1;
  SpeechClass2Check(half, 30, false, check);
  const std::uint8_t kX4[4] = {1, 1, 0, 0};  // x^4 = x + 1
  for (int b = 0; b < 4; ++b) EXPECT_EQ(check[b], kX4[b]) << "half-slot check bit " << b;
}

}  // namespace tetra_coding_test
}  // namespace
