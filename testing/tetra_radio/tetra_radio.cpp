#include "testing/tetra_radio/tetra_radio.h"

#include <map>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace tetra_radio {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kSymbolRate = 18000.0;

// ---- Tables transcribed from EN 300 392-2 ---------------------------------------
// 9.4.4.3.2 training sequences, 9.4.4.3.1 tail bits.
const Bits kNts1 = {1, 1, 0, 1, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0, 1, 0, 0};
const Bits kNts2 = {0, 1, 1, 1, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0};
const Bits kExtended = {1, 0, 0, 1, 1, 1, 0, 1, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0, 1, 0, 0, 0, 0, 1, 1};
const Bits kSts = {1, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 1};
const Bits kTail = {1, 1, 0, 0};

// A mother code: the delays of each generator's terms, in output order.
using Generators = std::vector<std::vector<int>>;
// 8.2.3.1.1: the rate-1/4 code of the signalling channels.
const Generators kGenerators = {{0, 1, 4}, {0, 2, 3, 4}, {0, 1, 2, 4}, {0, 1, 3, 4}};
// 8.2.3.1.3: rate 2/3, t = 3, P(1..3) = 1, 2, 5, period 8.
constexpr std::array<int, 3> kPuncture = {1, 2, 5};
// 8.2.5.2: the terms of the scrambling polynomial c(x) below x^32 (and x^32 itself).
constexpr std::array<int, 14> kScramblerTerms = {1, 2, 4, 5, 7, 8, 10, 11, 12, 16, 22, 23, 26, 32};
// 8.2.3.3: the generator matrix of the shortened Reed-Muller code, rows of
// 30 bits (identity then parity), written as the parity part.
const std::array<const char*, 14> kRmParity = {
    "1001101101100000", "0010110111100000", "1111110000100000", "1110000000111100", "1001100000111010",
    "0101010000110110", "0010110000101110", "1111111111011111", "1000001100111001", "0100001010110101",
    "0010000110101101", "0001001001110011", "0000100101101011", "0000010011100111"};

// 5.5.2.2: the phase change of a dibit.
double PhaseChange(int b1, int b2) {
  if (b1 == 0) return b2 == 0 ? kPi / 4 : 3 * kPi / 4;
  return b2 == 0 ? -kPi / 4 : -3 * kPi / 4;
}

// 5.5.3: the root-raised-cosine pulse, t in symbols.
double Pulse(double t) {
  constexpr double a = 0.35;
  if (std::fabs(t) < 1e-9) return 1.0 - a + 4.0 * a / kPi;
  if (std::fabs(std::fabs(4.0 * a * t) - 1.0) < 1e-7) t += 1e-6;  // the removable singularity, approached
  return (std::sin(kPi * t * (1 - a)) + 4 * a * t * std::cos(kPi * t * (1 + a))) / (kPi * t * (1 - 16 * a * a * t * t));
}

// The raised-cosine pulse (the root-raised-cosine pulse filtered by itself),
// t in symbols: zero at every other symbol instant.
double RaisedCosine(double t) {
  constexpr double a = 0.35;
  const double sinc = std::fabs(t) < 1e-12 ? 1.0 : std::sin(kPi * t) / (kPi * t);
  const double d = 1.0 - 4.0 * a * a * t * t;
  if (std::fabs(d) < 1e-9) return kPi / 4.0 * (std::sin(kPi / (2 * a)) / (kPi / (2 * a)));
  return sinc * std::cos(kPi * a * t) / d;
}

Bits Crc16(const Bits& payload) {
  // 8.2.3.2: the remainder of (payload x^16 + ones over the top 16 terms)
  // divided by x^16 + x^12 + x^5 + 1, complemented.
  Bits work = payload;
  work.resize(payload.size() + 16, 0);
  for (std::size_t i = 0; i < 16 && i < work.size(); ++i) work[i] ^= 1;
  const std::array<int, 4> g = {0, 4, 11, 16};  // x^16 + x^12 + x^5 + 1 from the top
  for (std::size_t i = 0; i < payload.size(); ++i) {
    if (work[i] == 0) continue;
    for (int d : g) work[i + d] ^= 1;
  }
  Bits check(work.end() - 16, work.end());
  for (auto& b : check) b ^= 1;
  return check;
}

Bits MotherCode(const Bits& in, const Generators& generators = kGenerators) {
  Bits out;
  for (std::size_t k = 0; k < in.size(); ++k) {
    for (const auto& g : generators) {
      int v = 0;
      for (int d : g) v ^= k >= static_cast<std::size_t>(d) ? in[k - d] : 0;
      out.push_back(static_cast<std::uint8_t>(v));
    }
  }
  return out;
}

// 1-based: kept bit j is mother bit k.
std::size_t PuncturedFrom(std::size_t j) {
  const std::size_t i = j;
  return 8 * ((i - 1) / 3) + kPuncture[i - 3 * ((i - 1) / 3) - 1];
}

// 1-based: bit i goes to k = 1 + (a i mod K).
std::size_t InterleavedTo(std::size_t i, std::size_t k, std::size_t a) { return 1 + (a * i) % k; }

std::vector<Bits> RmCodewords() {
  std::vector<Bits> words(1u << 14);
  for (std::uint32_t info = 0; info < words.size(); ++info) {
    Bits w(30, 0);
    for (int r = 0; r < 14; ++r) {
      if (((info >> (13 - r)) & 1u) == 0) continue;
      w[r] ^= 1;
      for (int c = 0; c < 16; ++c) w[14 + c] ^= static_cast<std::uint8_t>(kRmParity[r][c] - '0');
    }
    words[info] = w;
  }
  return words;
}
const std::vector<Bits>& Rm() {
  static const std::vector<Bits> words = RmCodewords();
  return words;
}

// Soft Viterbi decoder of a mother code (the rate-1/4 one unless told),
// from state 0 to state 0.
Bits Viterbi(const Soft& mother, std::size_t steps, const Generators& generators = kGenerators) {
  const std::size_t rate = generators.size();
  constexpr double kNone = -std::numeric_limits<double>::infinity();
  std::array<double, 16> metric;
  metric.fill(kNone);
  metric[0] = 0.0;
  std::vector<std::array<std::uint8_t, 16>> from(steps);
  std::vector<std::array<std::uint8_t, 16>> input(steps);
  for (std::size_t k = 0; k < steps; ++k) {
    std::array<double, 16> next;
    next.fill(kNone);
    for (unsigned s = 0; s < 16; ++s) {
      if (metric[s] == kNone) continue;
      for (unsigned b = 0; b < 2; ++b) {
        // Register: the input then the last four inputs, the newest first.
        const unsigned reg = b | (s << 1);
        double m = metric[s];
        for (std::size_t g = 0; g < rate; ++g) {
          int v = 0;
          for (int d : generators[g]) v ^= (reg >> d) & 1u;
          m += (v != 0 ? 1.0 : -1.0) * mother[rate * k + g];
        }
        const unsigned t = ((s << 1) | b) & 15u;
        if (m > next[t]) {
          next[t] = m;
          from[k][t] = static_cast<std::uint8_t>(s);
          input[k][t] = static_cast<std::uint8_t>(b);
        }
      }
    }
    metric = next;
  }
  Bits out(steps);
  unsigned s = 0;
  for (std::size_t k = steps; k-- > 0;) {
    out[k] = input[k][s];
    s = from[k][s];
  }
  return out;
}

Bits Concat(std::initializer_list<const Bits*> parts) {
  Bits out;
  for (const Bits* p : parts) out.insert(out.end(), p->begin(), p->end());
  return out;
}

}  // namespace

// ---- Bit fields --------------------------------------------------------------
void PutField(Bits& bits, std::uint64_t value, unsigned width) {
  for (unsigned b = width; b-- > 0;) bits.push_back(static_cast<std::uint8_t>((value >> b) & 1u));
}
std::uint64_t Field(const Bits& bits, std::size_t at, unsigned width) {
  std::uint64_t v = 0;
  for (unsigned b = 0; b < width; ++b) v = (v << 1) | (at + b < bits.size() ? bits[at + b] : 0u);
  return v;
}
Bits BitsOfBytes(const std::uint8_t* bytes, std::size_t count) {
  Bits bits;
  for (std::size_t i = 0; i < count; ++i) PutField(bits, bytes[i], 8);
  return bits;
}
std::vector<std::uint8_t> BytesOfBits(const Bits& bits) {
  std::vector<std::uint8_t> bytes((bits.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < bits.size(); ++i) bytes[i / 8] |= static_cast<std::uint8_t>(bits[i] << (7 - i % 8));
  return bytes;
}

// ---- Coding ---------------------------------------------------------------------
ChannelShape ShapeOf(Channel channel) {
  switch (channel) {
    case Channel::kSchHu: return {92, 168, 13};
    case Channel::kSchF: return {268, 432, 103};
    case Channel::kSchHd: return {124, 216, 101};
    case Channel::kBsch: return {60, 120, 11};
  }
  throw std::logic_error("channel");
}

Bits ScramblingSequence(std::uint32_t mcc, std::uint32_t mnc, std::uint32_t colour_code, std::size_t count) {
  Bits e;  // e(1) .. e(30)
  PutField(e, mcc, 10);
  PutField(e, mnc, 14);
  PutField(e, colour_code, 6);
  // p(k) for k = -31 .. count, stored at k + 31.
  Bits p(count + 32, 0);
  p[0] = 1;  // p(-31)
  p[1] = 1;  // p(-30)
  for (int k = -29; k <= 0; ++k) p[k + 31] = e[static_cast<std::size_t>(1 - k) - 1];
  for (std::size_t k = 1; k <= count; ++k) {
    int v = 0;
    for (int t : kScramblerTerms) v ^= p[k + 31 - t];
    p[k + 31] = static_cast<std::uint8_t>(v);
  }
  return Bits(p.begin() + 32, p.end());
}

Bits EncodeChannel(Channel channel, const Bits& payload, const Bits& scrambling) {
  const ChannelShape s = ShapeOf(channel);
  Bits type2 = payload;
  type2.resize(s.k1);
  const Bits crc = Crc16(type2);
  type2.insert(type2.end(), crc.begin(), crc.end());
  type2.insert(type2.end(), 4, 0);
  const Bits mother = MotherCode(type2);
  Bits type3(s.k3);
  for (std::size_t j = 1; j <= s.k3; ++j) type3[j - 1] = mother[PuncturedFrom(j) - 1];
  Bits type4(s.k3);
  for (std::size_t i = 1; i <= s.k3; ++i) type4[InterleavedTo(i, s.k3, s.a) - 1] = type3[i - 1];
  for (std::size_t i = 0; i < s.k3; ++i) type4[i] ^= scrambling[i];
  return type4;
}

Bits DecodeChannel(Channel channel, const Soft& soft, const Bits& scrambling, bool& crc_ok) {
  const ChannelShape s = ShapeOf(channel);
  Soft type4(s.k3);
  for (std::size_t i = 0; i < s.k3; ++i) type4[i] = scrambling[i] != 0 ? -soft[i] : soft[i];
  Soft type3(s.k3);
  for (std::size_t i = 1; i <= s.k3; ++i) type3[i - 1] = type4[InterleavedTo(i, s.k3, s.a) - 1];
  const std::size_t k2 = s.k1 + 16 + 4;
  Soft mother(4 * k2, 0.0);
  for (std::size_t j = 1; j <= s.k3; ++j) mother[PuncturedFrom(j) - 1] = type3[j - 1];
  const Bits type2 = Viterbi(mother, k2);
  Bits payload(type2.begin(), type2.begin() + static_cast<std::ptrdiff_t>(s.k1));
  const Bits crc = Crc16(payload);
  crc_ok = std::equal(crc.begin(), crc.end(), type2.begin() + static_cast<std::ptrdiff_t>(s.k1));
  return payload;
}

Bits EncodeAach(std::uint32_t info14, const Bits& scrambling) {
  Bits w = Rm()[info14 & 0x3FFFu];
  for (std::size_t i = 0; i < 30; ++i) w[i] ^= scrambling[i];
  return w;
}

std::uint32_t DecodeAach(const Soft& soft, const Bits& scrambling, unsigned& errors) {
  Soft d(30);
  for (std::size_t i = 0; i < 30; ++i) d[i] = scrambling[i] != 0 ? -soft[i] : soft[i];
  double best = -1e300;
  std::uint32_t info = 0;
  const auto& words = Rm();
  for (std::uint32_t v = 0; v < words.size(); ++v) {
    double m = 0.0;
    for (std::size_t i = 0; i < 30; ++i) m += words[v][i] != 0 ? d[i] : -d[i];
    if (m > best) {
      best = m;
      info = v;
    }
  }
  errors = 0;
  for (std::size_t i = 0; i < 30; ++i) errors += (d[i] > 0) != (words[info][i] != 0) ? 1u : 0u;
  return info;
}

// ---- Speech traffic channel ------------------------------------------------------------
namespace {

// EN 300 395-2: the rate-1/3 mother code of the speech classes,
// G1 = 1 + D + D^2 + D^3 + D^4, G2 = 1 + D + D^3 + D^4, G3 = 1 + D^2 + D^4.
const Generators kSpeechGenerators = {{0, 1, 2, 3, 4}, {0, 1, 3, 4}, {0, 2, 4}};

// The sensitivity classes of an ACELP frame: the frame's bit numbers
// (1..137) in the order each class takes them. Class 0 is sent uncoded,
// class 1 coded at rate 8/12, class 2 (with its check bits) at 8/18, or at
// 8/17 when one frame shares its slot with a stolen half.
constexpr std::array<int, 51> kClass0 = {35,  36,  37,  38,  39,  40,  41,  42,  43,  47,  48,  56,  61,
                                         62,  63,  64,  65,  66,  67,  68,  69,  70,  74,  75,  83,  88,
                                         89,  90,  91,  92,  93,  94,  95,  96,  97,  101, 102, 110, 115,
                                         116, 117, 118, 119, 120, 121, 122, 123, 124, 128, 129, 137};
constexpr std::array<int, 56> kClass1 = {58, 85,  112, 54, 81,  108, 135, 50,  77,  104, 131, 45, 72, 99,
                                         126, 55, 82,  109, 136, 5,  13,  34,  8,  16,  17,  22, 23, 24,
                                         25, 26, 6,   14,  7,   15, 60,  87,  114, 46,  73,  100, 127, 44,
                                         71, 98, 125, 33,  49,  76, 103, 130, 59,  86,  113, 57, 84, 111};
constexpr std::array<int, 30> kClass2 = {18, 19, 20, 21, 31, 32, 53, 80, 107, 134, 1,  2,   3,   4,   9,
                                         10, 11, 12, 27, 28, 29, 30, 52, 79,  106, 133, 51, 78, 105, 132};

// The class-2 check bits: each the parity of the class-2 bits of the ranks
// (1-based, in class-2 order) listed for it. Two frames: 8 bits over 60.
const std::array<std::vector<int>, 8> kCheckFull = {{
    {1, 5, 8, 9, 13, 15, 16, 17, 19, 21, 22, 24, 25, 31, 32, 35, 36, 38, 40, 43, 44, 45, 48, 49, 50, 51, 53, 54, 56},
    {2, 6, 9, 10, 14, 16, 17, 18, 20, 22, 23, 25, 26, 32, 33, 36, 37, 39, 41, 44, 45, 46, 49, 50, 51, 52, 54, 55, 57},
    {3, 7, 10, 11, 15, 17, 18, 19, 21, 23, 24, 26, 27, 33, 34, 37, 38, 40, 42, 45, 46, 47, 50, 51, 52, 53, 55, 56, 58},
    {1, 4, 5, 9, 11, 12, 13, 15, 17, 18, 20, 21, 27, 28, 31, 32, 34, 36, 39, 40, 41, 44, 45, 46, 47, 49, 50, 52, 57,
     59},
    {2, 5, 6, 10, 12, 13, 14, 16, 18, 19, 21, 22, 28, 29, 32, 33, 35, 37, 40, 41, 42, 45, 46, 47, 48, 50, 51, 53, 58,
     60},
    {3, 6, 7, 11, 13, 14, 15, 17, 19, 20, 22, 23, 29, 30, 33, 34, 36, 38, 41, 42, 43, 46, 47, 48, 49, 51, 52, 54, 59},
    {4, 7, 8, 12, 14, 15, 16, 18, 20, 21, 23, 24, 30, 31, 34, 35, 37, 39, 42, 43, 44, 47, 48, 49, 50, 52, 53, 55, 60},
    {1, 2, 3, 4, 8, 13, 14, 16, 19, 20, 22, 23, 25, 26, 27, 28, 29, 30, 32, 33, 34, 36, 37, 40, 41, 42, 44, 48, 50,
     53, 56, 57, 58, 59, 60},
}};
// One frame: 4 bits over 30.
const std::array<std::vector<int>, 4> kCheckHalf = {{
    {1, 4, 5, 7, 9, 10, 11, 12, 16, 19, 20, 22, 24, 25, 26, 27},
    {1, 2, 4, 6, 7, 8, 9, 13, 16, 17, 19, 21, 22, 23, 24, 28},
    {2, 3, 5, 7, 8, 9, 10, 14, 17, 18, 20, 22, 23, 24, 25, 29},
    {3, 4, 6, 8, 9, 10, 11, 15, 18, 19, 21, 23, 24, 25, 26, 30},
}};

// Puncturing matrices, period 8: row g says at which of eight successive
// steps generator g's output is kept (read step by step, G1 to G3).
using Puncturing = std::array<std::array<int, 8>, 3>;
constexpr Puncturing kRate8of12 = {{{1, 1, 1, 1, 1, 1, 1, 1}, {1, 0, 1, 0, 1, 0, 1, 0}, {0, 0, 0, 0, 0, 0, 0, 0}}};
constexpr Puncturing kRate8of18 = {{{1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 0, 0, 0, 1, 0, 0, 0}}};
constexpr Puncturing kRate8of17 = {{{1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 0, 0, 0, 0, 0, 0, 0}}};

// What differs between a full slot (two frames) and a half slot (one).
struct SpeechSlot {
  std::size_t frames;
  const Puncturing* class2_puncturing;
  std::size_t coded;  // 432 or 216
  std::size_t class0() const { return 51 * frames; }
  std::size_t class1() const { return 56 * frames; }
  std::size_t class2() const { return 30 * frames; }
  std::size_t check() const { return frames == 2 ? 8 : 4; }
};
constexpr SpeechSlot kFullSlot{2, &kRate8of18, 432};
constexpr SpeechSlot kHalfSlot{1, &kRate8of17, 216};

// A class in transmission order: with two frames its entries alternate
// between them, frame 1 first.
template <std::size_t N>
Bits ClassBits(const std::array<int, N>& table, const Bits& frames, std::size_t count) {
  Bits out;
  for (int position : table)
    for (std::size_t f = 0; f < count; ++f) out.push_back(frames[f * kSpeechFrameBits + position - 1]);
  return out;
}
template <std::size_t N>
void PutClass(const std::array<int, N>& table, const Bits& bits, std::size_t count, Bits& frames) {
  std::size_t i = 0;
  for (int position : table)
    for (std::size_t f = 0; f < count; ++f) frames[f * kSpeechFrameBits + position - 1] = bits[i++];
}

Bits SpeechCheck(const SpeechSlot& s, const Bits& class2) {
  Bits check;
  const auto put = [&](const std::vector<int>& ranks) {
    int v = 0;
    for (int r : ranks) v ^= class2[static_cast<std::size_t>(r - 1)];
    check.push_back(static_cast<std::uint8_t>(v));
  };
  if (s.frames == 2) {
    for (const auto& ranks : kCheckFull) put(ranks);
  } else {
    for (const auto& ranks : kCheckHalf) put(ranks);
  }
  return check;
}

// The kept mother bits of `steps` trellis steps from `first_step` (the
// period restarting there), for coding and, with soft values, for decoding.
std::vector<std::size_t> KeptMotherBits(const Puncturing& p, std::size_t first_step, std::size_t steps) {
  std::vector<std::size_t> kept;
  for (std::size_t t = 0; t < steps; ++t)
    for (std::size_t g = 0; g < 3; ++g)
      if (p[g][t % 8] != 0) kept.push_back(3 * (first_step + t) + g);
  return kept;
}
std::vector<std::size_t> KeptSpeechBits(const SpeechSlot& s) {
  std::vector<std::size_t> kept = KeptMotherBits(kRate8of12, 0, s.class1());
  const std::vector<std::size_t> two = KeptMotherBits(*s.class2_puncturing, s.class1(), s.class2() + s.check() + 4);
  kept.insert(kept.end(), two.begin(), two.end());
  return kept;
}

// Type-3 bit j to its place in the slot: a full slot is written into a
// matrix of 24 rows of 18 row by row and read out column by column; a half
// slot takes the signalling block interleaver (216, 101).
std::size_t SpeechPlace(const SpeechSlot& s, std::size_t j) {
  if (s.frames == 2) return 24 * (j % 18) + j / 18;
  return InterleavedTo(j + 1, 216, 101) - 1;
}

Bits EncodeSpeechSlot(const SpeechSlot& s, const Bits& frames, const Bits& scrambling) {
  if (frames.size() != s.frames * kSpeechFrameBits) throw std::invalid_argument("speech frames");
  const Bits class0 = ClassBits(kClass0, frames, s.frames);
  Bits type2 = ClassBits(kClass1, frames, s.frames);
  const Bits class2 = ClassBits(kClass2, frames, s.frames);
  const Bits check = SpeechCheck(s, class2);
  type2.insert(type2.end(), class2.begin(), class2.end());
  type2.insert(type2.end(), check.begin(), check.end());
  type2.insert(type2.end(), 4, 0);
  const Bits mother = MotherCode(type2, kSpeechGenerators);
  Bits type3 = class0;
  for (std::size_t k : KeptSpeechBits(s)) type3.push_back(mother[k]);
  if (type3.size() != s.coded) throw std::logic_error("speech block size");
  Bits type5(s.coded);
  for (std::size_t j = 0; j < s.coded; ++j) type5[SpeechPlace(s, j)] = type3[j] ^ scrambling[SpeechPlace(s, j)];
  return type5;
}

Bits DecodeSpeechSlot(const SpeechSlot& s, const Soft& soft, const Bits& scrambling, bool& crc_ok) {
  Soft type3(s.coded);
  for (std::size_t j = 0; j < s.coded; ++j) {
    const std::size_t at = SpeechPlace(s, j);
    type3[j] = scrambling[at] != 0 ? -soft[at] : soft[at];
  }
  Bits class0(s.class0());
  for (std::size_t i = 0; i < class0.size(); ++i) class0[i] = type3[i] > 0 ? 1 : 0;
  const std::size_t steps = s.class1() + s.class2() + s.check() + 4;
  Soft mother(3 * steps, 0.0);
  const std::vector<std::size_t> kept = KeptSpeechBits(s);
  for (std::size_t i = 0; i < kept.size(); ++i) mother[kept[i]] = type3[s.class0() + i];
  const Bits type2 = Viterbi(mother, steps, kSpeechGenerators);
  const auto at = [&](std::size_t from, std::size_t count) {
    return Bits(type2.begin() + static_cast<std::ptrdiff_t>(from), type2.begin() + static_cast<std::ptrdiff_t>(from + count));
  };
  const Bits class1 = at(0, s.class1());
  const Bits class2 = at(s.class1(), s.class2());
  crc_ok = SpeechCheck(s, class2) == at(s.class1() + s.class2(), s.check());
  Bits frames(s.frames * kSpeechFrameBits, 0);
  PutClass(kClass0, class0, s.frames, frames);
  PutClass(kClass1, class1, s.frames, frames);
  PutClass(kClass2, class2, s.frames, frames);
  return frames;
}

}  // namespace

Bits EncodeSpeech(const Bits& frames, const Bits& scrambling) { return EncodeSpeechSlot(kFullSlot, frames, scrambling); }
Bits EncodeSpeechHalf(const Bits& frame, const Bits& scrambling) { return EncodeSpeechSlot(kHalfSlot, frame, scrambling); }
Bits DecodeSpeech(const Soft& soft, const Bits& scrambling, bool& crc_ok) {
  return DecodeSpeechSlot(kFullSlot, soft, scrambling, crc_ok);
}
Bits DecodeSpeechHalf(const Soft& soft, const Bits& scrambling, bool& crc_ok) {
  return DecodeSpeechSlot(kHalfSlot, soft, scrambling, crc_ok);
}

// ---- Modulation -------------------------------------------------------------------
std::vector<std::complex<double>> DqpskSymbols(const Bits& bits, double start_phase) {
  std::vector<std::complex<double>> out;
  double phase = start_phase;
  for (std::size_t i = 0; i + 1 < bits.size(); i += 2) {
    phase += PhaseChange(bits[i], bits[i + 1]);
    out.push_back(std::polar(1.0, phase));
  }
  return out;
}

void Render(const std::vector<std::complex<double>>& symbols, const RenderSpec& spec,
            std::vector<std::complex<double>>& out) {
  const double per_symbol = spec.rate / kSymbolRate;
  const double span = 10.0 * per_symbol;
  for (std::size_t k = 0; k < symbols.size(); ++k) {
    const double centre = spec.first_symbol_at + k * per_symbol;
    const auto lo = static_cast<long>(std::max(0.0, std::ceil(centre - span)));
    const auto hi = static_cast<long>(std::min(static_cast<double>(out.size()) - 1.0, std::floor(centre + span)));
    for (long n = lo; n <= hi; ++n) out[n] += symbols[k] * (spec.amplitude * (spec.matched ? RaisedCosine((n - centre) / per_symbol)
                                                                       : Pulse((n - centre) / per_symbol)));
  }
  if (spec.frequency_hz != 0.0 || spec.phase != 0.0) {
    // The carrier offset is applied to everything rendered so far: render a
    // burst into its own buffer when several are combined.
    for (std::size_t n = 0; n < out.size(); ++n) {
      out[n] *= std::polar(1.0, 2 * kPi * spec.frequency_hz * n / spec.rate + spec.phase);
    }
  }
}

void AddNoise(std::vector<std::complex<double>>& out, double power, std::mt19937& random) {
  std::normal_distribution<double> g(0.0, std::sqrt(power / 2.0));
  for (auto& v : out) v += std::complex<double>(g(random), g(random));
}

std::vector<IqPair> ToPairs(const std::vector<std::complex<double>>& signal) {
  std::vector<IqPair> out(signal.size());
  for (std::size_t n = 0; n < signal.size(); ++n) {
    out[n] = IqPair{static_cast<std::int16_t>(std::lround(std::clamp(signal[n].real(), -32768.0, 32767.0))),
                    static_cast<std::int16_t>(std::lround(std::clamp(signal[n].imag(), -32768.0, 32767.0)))};
  }
  return out;
}

// ---- The mobile -----------------------------------------------------------------------
Bits ControlUplinkBurst(const Bits& sch_hu, const Bits& scrambling) {
  const Bits coded = EncodeChannel(Channel::kSchHu, sch_hu, scrambling);
  const Bits first(coded.begin(), coded.begin() + 84);
  const Bits second(coded.begin() + 84, coded.end());
  return Concat({&kTail, &first, &kExtended, &second, &kTail});
}

Bits NormalUplinkBurstSchF(const Bits& sch_f, const Bits& scrambling) {
  const Bits coded = EncodeChannel(Channel::kSchF, sch_f, scrambling);
  const Bits first(coded.begin(), coded.begin() + 216);
  const Bits second(coded.begin() + 216, coded.end());
  return Concat({&kTail, &first, &kNts1, &second, &kTail});
}

Bits NormalUplinkBurstSpeech(const Bits& frames, const Bits& scrambling) {
  const Bits coded = EncodeSpeech(frames, scrambling);
  const Bits first(coded.begin(), coded.begin() + 216);
  const Bits second(coded.begin() + 216, coded.end());
  return Concat({&kTail, &first, &kNts1, &second, &kTail});
}

Bits NormalUplinkBurstStch(const Bits& stch1, const Bits& stch2, const Bits& scrambling) {
  const Bits first = EncodeChannel(Channel::kSchHd, stch1, scrambling);
  const Bits second = EncodeChannel(Channel::kSchHd, stch2, scrambling);
  return Concat({&kTail, &first, &kNts2, &second, &kTail});
}

namespace {
// Fill bits (21.4.1.2): a 1 then zeros up to the PDU's size.
void Fill(Bits& pdu, std::size_t total) {
  if (pdu.size() < total) {
    pdu.push_back(1);
    pdu.resize(total, 0);
  }
}
}  // namespace

Bits MacAccess(std::uint32_t ssi, const Bits& tm_sdu) {
  Bits pdu;
  constexpr std::size_t kHeader = 1 + 1 + 1 + 2 + 24 + 1 + 1 + 5;
  const std::size_t used = kHeader + tm_sdu.size();
  const bool fill = used < 92;
  PutField(pdu, 0, 1);            // PDU type: MAC-ACCESS
  PutField(pdu, fill ? 1 : 0, 1); // fill bit indication
  PutField(pdu, 0, 1);            // not encrypted
  PutField(pdu, 0, 2);            // address type: SSI
  PutField(pdu, ssi, 24);
  PutField(pdu, 1, 1);            // optional field present
  PutField(pdu, 0, 1);            // length indication follows
  PutField(pdu, (used + 7) / 8, 5);
  pdu.insert(pdu.end(), tm_sdu.begin(), tm_sdu.end());
  Fill(pdu, 92);
  pdu.resize(92);
  return pdu;
}

Bits MacAccessWhole(std::uint32_t ssi, const Bits& tm_sdu) {
  Bits pdu;
  const bool fill = 30 + tm_sdu.size() < 92;
  PutField(pdu, 0, 1);            // PDU type: MAC-ACCESS
  PutField(pdu, fill ? 1 : 0, 1); // fill bit indication
  PutField(pdu, 0, 1);            // not encrypted
  PutField(pdu, 0, 2);            // address type: SSI
  PutField(pdu, ssi, 24);
  PutField(pdu, 0, 1);            // no optional field
  pdu.insert(pdu.end(), tm_sdu.begin(), tm_sdu.end());
  Fill(pdu, 92);
  pdu.resize(92);
  return pdu;
}

Bits MacData(std::uint32_t ssi, const Bits& tm_sdu, std::size_t total_bits) {
  Bits pdu;
  constexpr std::size_t kHeader = 2 + 1 + 1 + 2 + 24 + 1 + 6;
  const std::size_t used = kHeader + tm_sdu.size();
  PutField(pdu, 0, 2);  // MAC-DATA
  PutField(pdu, used < total_bits ? 1 : 0, 1);
  PutField(pdu, 0, 1);
  PutField(pdu, 0, 2);
  PutField(pdu, ssi, 24);
  PutField(pdu, 0, 1);  // length indication
  PutField(pdu, (used + 7) / 8, 6);
  pdu.insert(pdu.end(), tm_sdu.begin(), tm_sdu.end());
  Fill(pdu, total_bits);
  pdu.resize(total_bits);
  return pdu;
}

Bits MacDataWithLength(std::uint32_t ssi, unsigned length_field, std::size_t total_bits) {
  Bits pdu;
  PutField(pdu, 0, 2);
  PutField(pdu, 1, 1);
  PutField(pdu, 0, 1);
  PutField(pdu, 0, 2);
  PutField(pdu, ssi, 24);
  PutField(pdu, 0, 1);
  PutField(pdu, length_field, 6);
  Fill(pdu, total_bits);
  pdu.resize(total_bits);
  return pdu;
}

Bits LlcMmLocationUpdateDemand(unsigned ns, unsigned update_type) {
  Bits pdu;
  PutField(pdu, 0b0001, 4);  // LLC: BL-DATA without FCS
  PutField(pdu, ns, 1);      // N(S)
  PutField(pdu, 0b001, 3);   // MLE protocol discriminator: MM
  PutField(pdu, 0b0010, 4);  // U-LOCATION UPDATE DEMAND
  PutField(pdu, update_type, 3);
  PutField(pdu, 0, 1);       // request to append LA
  PutField(pdu, 0, 1);       // cipher control: off
  PutField(pdu, 0, 1);       // no optional elements
  return pdu;
}

// ---- Downlink PDUs (21.4.3, 21.4.4) ---------------------------------------------------------
SyncPdu ParseSync(const Bits& b) {
  return SyncPdu{static_cast<unsigned>(Field(b, 0, 4)),   static_cast<unsigned>(Field(b, 4, 6)),
                 static_cast<unsigned>(Field(b, 10, 2)),  static_cast<unsigned>(Field(b, 12, 5)),
                 static_cast<unsigned>(Field(b, 17, 6)),  static_cast<unsigned>(Field(b, 31, 10)),
                 static_cast<unsigned>(Field(b, 41, 14))};
}
Bits SyncPduBits(const SyncPdu& s) {
  Bits b;
  PutField(b, s.system_code, 4);
  PutField(b, s.colour_code, 6);
  PutField(b, s.timeslot, 2);
  PutField(b, s.frame, 5);
  PutField(b, s.multiframe, 6);
  PutField(b, 0, 2);  // sharing mode
  PutField(b, 0, 3);  // TS reserved frames
  PutField(b, 0, 1);  // U-plane DTX
  PutField(b, 0, 1);  // frame 18 extension
  PutField(b, 0, 1);  // reserved
  PutField(b, s.mcc, 10);
  PutField(b, s.mnc, 14);
  PutField(b, 0, 2);  // neighbour cell broadcast
  PutField(b, 0, 2);  // cell service level
  PutField(b, 0, 1);  // late entry
  return b;
}
SysinfoPdu ParseSysinfo(const Bits& b) {
  SysinfoPdu s{};
  s.main_carrier = static_cast<unsigned>(Field(b, 4, 12));
  s.band = static_cast<unsigned>(Field(b, 16, 4));
  s.offset = static_cast<unsigned>(Field(b, 20, 2));
  s.duplex_spacing = static_cast<unsigned>(Field(b, 22, 3));
  s.reverse = static_cast<unsigned>(Field(b, 25, 1));
  s.hyperframe_present = Field(b, 43, 1) == 0;
  s.hyperframe = s.hyperframe_present ? static_cast<unsigned>(Field(b, 44, 16)) : 0;
  return s;
}
Bits SysinfoPduBits(const SysinfoPdu& s) {
  Bits b;
  PutField(b, 0b10, 2);  // broadcast
  PutField(b, 0b00, 2);  // SYSINFO
  PutField(b, s.main_carrier, 12);
  PutField(b, s.band, 4);
  PutField(b, s.offset, 2);
  PutField(b, s.duplex_spacing, 3);
  PutField(b, s.reverse, 1);
  PutField(b, 0, 2);   // number of common SCCH
  PutField(b, 0, 3);   // MS_TXPWR_MAX_CELL
  PutField(b, 0, 4);   // RXLEV_ACCESS_MIN
  PutField(b, 0, 4);   // ACCESS_PARAMETER
  PutField(b, 0, 4);   // RADIO_DOWNLINK_TIMEOUT
  PutField(b, s.hyperframe_present ? 0 : 1, 1);
  PutField(b, s.hyperframe, 16);
  b.resize(124, 0);
  return b;
}
MacResourceHeader ParseMacResource(const Bits& b) {
  MacResourceHeader h{};
  h.fill_bit = static_cast<unsigned>(Field(b, 2, 1));
  h.position_of_grant = static_cast<unsigned>(Field(b, 3, 1));
  h.encryption_mode = static_cast<unsigned>(Field(b, 4, 2));
  h.random_access_flag = static_cast<unsigned>(Field(b, 6, 1));
  h.length = static_cast<unsigned>(Field(b, 7, 6));
  h.address_type = static_cast<unsigned>(Field(b, 13, 3));
  h.address = static_cast<std::uint32_t>(Field(b, 16, 24));
  return h;
}
Bits MacResourceBits(std::uint32_t ssi, const Bits& tm_sdu, std::size_t total_bits) {
  Bits b;
  const std::size_t used = 2 + 1 + 1 + 2 + 1 + 6 + 3 + 24 + 3 + tm_sdu.size();
  PutField(b, 0, 2);
  PutField(b, used < total_bits ? 1 : 0, 1);
  PutField(b, 0, 1);
  PutField(b, 0, 2);
  PutField(b, 0, 1);
  PutField(b, (used + 7) / 8, 6);
  PutField(b, 0b001, 3);  // SSI
  PutField(b, ssi, 24);
  PutField(b, 0, 3);      // no power control, slot granting or channel allocation
  b.insert(b.end(), tm_sdu.begin(), tm_sdu.end());
  Fill(b, total_bits);
  b.resize(total_bits);
  return b;
}

// ---- The downlink reader ----------------------------------------------------------------------
namespace {

struct MatchedFilter {
  const std::vector<IqPair>& iq;
  double per_symbol;
  // The pulse's taps around t by t's place between two samples (at a rate
  // that is a rational multiple of the symbol rate few places recur), so
  // that each is computed once.
  mutable std::map<long long, std::vector<double>> taps = {};
  std::complex<double> At(double t) const {
    const double span = 10.0 * per_symbol;
    const long reach = static_cast<long>(std::ceil(span)) + 1;
    const double base = std::floor(t);
    const double place = t - base;
    const long long key = std::llround(place * 1048576.0);
    auto it = taps.find(key);
    if (it == taps.end()) {
      if (taps.size() > 4096) taps.clear();
      std::vector<double> v(static_cast<std::size_t>(2 * reach + 1), 0.0);
      for (long j = -reach; j <= reach; ++j) {
        const double d = place - static_cast<double>(j);  // t - n for the sample n = base + j
        if (std::fabs(d) <= span) v[static_cast<std::size_t>(j + reach)] = Pulse(d / per_symbol);
      }
      it = taps.emplace(key, std::move(v)).first;
    }
    const std::vector<double>& v = it->second;
    const long first = static_cast<long>(base);
    const long lo = std::max(-reach, -first);
    const long hi = std::min(reach, static_cast<long>(iq.size()) - 1 - first);
    std::complex<double> y = 0.0;
    for (long j = lo; j <= hi; ++j) {
      const IqPair& p = iq[static_cast<std::size_t>(first + j)];
      y += std::complex<double>(p.I, p.Q) * v[static_cast<std::size_t>(j + reach)];
    }
    return y;
  }
};

double TrainingMatch(const std::vector<std::complex<double>>& d, std::size_t at, const Bits& training) {
  std::complex<double> sum = 0.0;
  double norm = 0.0;
  for (std::size_t i = 0; i < training.size() / 2; ++i) {
    if (at + i >= d.size()) return 0.0;
    sum += d[at + i] * std::polar(1.0, -PhaseChange(training[2 * i], training[2 * i + 1]));
    norm += std::abs(d[at + i]);
  }
  return norm > 0.0 ? std::abs(sum) / norm : 0.0;
}

Soft Slice(const Soft& s, std::size_t at, std::size_t count) {
  return Soft(s.begin() + static_cast<std::ptrdiff_t>(at), s.begin() + static_cast<std::ptrdiff_t>(at + count));
}

}  // namespace

std::optional<Bits> DownlinkSpeech(const DownlinkSlot& slot, const Bits& scrambling, bool& crc_ok) {
  crc_ok = false;
  if (slot.soft.size() != 510) return std::nullopt;
  const Soft b2 = Slice(slot.soft, 282, 216);
  switch (slot.kind) {
    case DownlinkSlot::Kind::kNormal1: {
      Soft full = Slice(slot.soft, 14, 216);
      full.insert(full.end(), b2.begin(), b2.end());
      return DecodeSpeech(full, scrambling, crc_ok);
    }
    case DownlinkSlot::Kind::kNormal2: return DecodeSpeechHalf(b2, scrambling, crc_ok);
    case DownlinkSlot::Kind::kSync: break;
  }
  return std::nullopt;
}

DownlinkReading ReadDownlink(const std::vector<IqPair>& iq, double rate, bool read_aach) {
  DownlinkReading r;
  const MatchedFilter mf{iq, rate / kSymbolRate};
  const auto symbols = static_cast<std::size_t>(iq.size() / mf.per_symbol);
  constexpr int kPhases = 8;
  // Differential symbols at each of 8 timing phases; the synchronisation
  // training sequence (burst bits 214-251, symbols 107-125) located.
  double best = 0.0;
  int best_phase = 0;
  std::size_t best_at = 0;
  std::vector<std::vector<std::complex<double>>> diffs(kPhases);
  for (int q = 0; q < kPhases; ++q) {
    std::vector<std::complex<double>> y(symbols);
    for (std::size_t k = 0; k < symbols; ++k) y[k] = mf.At((k + q / double(kPhases)) * mf.per_symbol);
    auto& d = diffs[q];
    d.assign(symbols, 0.0);
    for (std::size_t k = 1; k < symbols; ++k) d[k] = y[k] * std::conj(y[k - 1]);
    for (std::size_t k = 1; k + 19 < symbols; ++k) {
      const double m = TrainingMatch(d, k, kSts);
      if (m > best) {
        best = m;
        best_phase = q;
        best_at = k;
      }
    }
  }
  if (best < 0.8) return r;
  r.synchronised = true;
  const auto& d = diffs[best_phase];
  // The first whole slot: its symbol 1 or later in the stream.
  long start = static_cast<long>(best_at) - 107;
  while (start - 255 >= 1) start -= 255;
  if (start < 1) start += 255;
  r.symbol_offset = (start + best_phase / double(kPhases)) * mf.per_symbol;
  double level = 0.0;
  for (const auto& v : d) level += std::abs(v);
  level /= std::max<std::size_t>(1, d.size());
  const Bits zero = ScramblingSequence(0, 0, 0, 432);
  Bits cell;
  for (auto s = static_cast<std::size_t>(start); s + 255 <= symbols; s += 255) {
    DownlinkSlot slot{};
    slot.soft.assign(510, 0.0);
    for (std::size_t k = 0; k < 255; ++k) {
      slot.soft[2 * k] = -d[s + k].imag() / level;
      slot.soft[2 * k + 1] = -d[s + k].real() / level;
    }
    const double sync = TrainingMatch(d, s + 107, kSts);
    const double n1 = TrainingMatch(d, s + 122, kNts1);
    const double n2 = TrainingMatch(d, s + 122, kNts2);
    slot.kind = sync > std::max(n1, n2) ? DownlinkSlot::Kind::kSync
                : n1 >= n2             ? DownlinkSlot::Kind::kNormal1
                                       : DownlinkSlot::Kind::kNormal2;
    if (slot.kind == DownlinkSlot::Kind::kSync) {
      slot.block1 = DecodeChannel(Channel::kBsch, Slice(slot.soft, 94, 120), zero, slot.block1_ok);
      if (slot.block1_ok) {
        const SyncPdu pdu = ParseSync(slot.block1);
        if (!r.sync) r.sync = pdu;
        cell = ScramblingSequence(pdu.mcc, pdu.mnc, pdu.colour_code, 432);
      }
    }
    r.slots.push_back(std::move(slot));
  }
  if (cell.empty()) return r;
  for (DownlinkSlot& slot : r.slots) {
    if (slot.kind == DownlinkSlot::Kind::kSync) {
      if (read_aach) slot.aach = DecodeAach(Slice(slot.soft, 252, 30), cell, slot.aach_errors);
      slot.block2 = DecodeChannel(Channel::kSchHd, Slice(slot.soft, 282, 216), cell, slot.block2_ok);
      continue;
    }
    Soft aach = Slice(slot.soft, 230, 14);
    const Soft aach2 = Slice(slot.soft, 266, 16);
    aach.insert(aach.end(), aach2.begin(), aach2.end());
    if (read_aach) slot.aach = DecodeAach(aach, cell, slot.aach_errors);
    const Soft b1 = Slice(slot.soft, 14, 216);
    const Soft b2 = Slice(slot.soft, 282, 216);
    if (slot.kind == DownlinkSlot::Kind::kNormal1) {
      Soft full = b1;
      full.insert(full.end(), b2.begin(), b2.end());
      slot.block1 = DecodeChannel(Channel::kSchF, full, cell, slot.block1_ok);
    } else {
      slot.block1 = DecodeChannel(Channel::kSchHd, b1, cell, slot.block1_ok);
      slot.block2 = DecodeChannel(Channel::kSchHd, b2, cell, slot.block2_ok);
    }
  }
  return r;
}

}  // namespace tetra_radio
