#include "platform/tetra_coding.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace plat::tetra {

void AppendCrc16(std::uint8_t* bits, std::size_t count) {
  const std::uint32_t crc = kCrc16.Bits(bits, count);
  for (std::size_t b = 0; b < 16; ++b) bits[count + b] = static_cast<std::uint8_t>((crc >> (15 - b)) & 1u);
}

bool CheckCrc16(const std::uint8_t* bits, std::size_t count) {
  const std::uint32_t crc = kCrc16.Bits(bits, count);
  for (std::size_t b = 0; b < 16; ++b) {
    if (((crc >> (15 - b)) & 1u) != (bits[count + b] & 1u)) return false;
  }
  return true;
}

void ConvEncode(const MotherCode& code, const std::uint8_t* in, std::size_t steps, std::uint8_t* out) {
  std::uint32_t state = 0;
  for (std::size_t k = 0; k < steps; ++k) {
    const std::uint32_t bit = in[k] & 1u;
    const std::uint32_t word = MotherCodeOutput(code, state, bit);
    for (std::uint32_t g = 0; g < code.outputs; ++g) *out++ = static_cast<std::uint8_t>((word >> g) & 1u);
    state = NextState(state, bit);
  }
}

namespace {

// Expected code words of every (state, input) of a code, computed once.
struct Trellis {
  std::array<std::array<std::uint8_t, 2>, 16> word{};  // [predecessor state][input]
};
constexpr Trellis MakeTrellis(const MotherCode& code) {
  Trellis t{};
  for (std::uint32_t s = 0; s < 16; ++s) {
    for (std::uint32_t b = 0; b < 2; ++b) t.word[s][b] = static_cast<std::uint8_t>(MotherCodeOutput(code, s, b));
  }
  return t;
}

// Sum of +v where the code word's bit is 1 and -v where it is 0.
inline std::int32_t BranchMetric(const std::int8_t* v, std::uint32_t word, std::uint32_t outputs) {
  std::int32_t m = 0;
  for (std::uint32_t g = 0; g < outputs; ++g) m += ((word >> g) & 1u) != 0 ? v[g] : -v[g];
  return m;
}

}  // namespace

void ViterbiDecode(const MotherCode& code, const std::int8_t* mother, std::size_t steps, ViterbiWork work,
                   std::uint8_t* out) {
  const Trellis trellis = MakeTrellis(code);
  std::int32_t* now = work.metrics;
  std::int32_t* next = work.metrics + 16;
  std::fill(now, now + 16, 0);
  for (std::size_t k = 0; k < steps; ++k) {
    const std::int8_t* v = mother + k * code.outputs;
    std::uint8_t* decision = work.decisions + k * 16;
    for (std::uint32_t j = 0; j < 8; ++j) {
      for (std::uint32_t b = 0; b < 2; ++b) {
        const std::int32_t from_low = now[j] + BranchMetric(v, trellis.word[j][b], code.outputs);
        const std::int32_t from_high = now[j + 8] + BranchMetric(v, trellis.word[j + 8][b], code.outputs);
        const std::uint32_t state = 2 * j + b;
        if (from_high > from_low) {
          next[state] = from_high;
          decision[state] = static_cast<std::uint8_t>(j + 8);
        } else {
          next[state] = from_low;
          decision[state] = static_cast<std::uint8_t>(j);
        }
      }
    }
    std::swap(now, next);
  }
  std::uint32_t state = 0;
  for (std::size_t k = steps; k-- > 0;) {
    out[k] = static_cast<std::uint8_t>(state & 1u);
    state = work.decisions[k * 16 + state];
  }
}

void ScramblingSequence(std::uint32_t extended_colour_code, std::uint8_t* out, std::size_t count) {
  // Register bit m holds p(k - 1 - m) before p(k) is made: p(0) .. p(-31).
  // p(k) = e(1 - k) for k = -29..0: p(0) = e1 (the code's bit 29) .. p(-29)
  // = e30 (bit 0); p(-30) = p(-31) = 1.
  std::uint32_t reg = 0;
  for (std::uint32_t m = 0; m < 30; ++m) reg |= ((extended_colour_code >> (29 - m)) & 1u) << m;
  reg |= 3u << 30;
  // Taps t: register bit t - 1.
  constexpr std::uint32_t kTaps = (1u << 0) | (1u << 1) | (1u << 3) | (1u << 4) | (1u << 6) | (1u << 7) |
                                  (1u << 9) | (1u << 10) | (1u << 11) | (1u << 15) | (1u << 21) | (1u << 22) |
                                  (1u << 25) | (1u << 31);
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint32_t bit = static_cast<std::uint32_t>(std::popcount(reg & kTaps) & 1);
    out[k] = static_cast<std::uint8_t>(bit);
    reg = (reg << 1) | bit;
  }
}

namespace {

// The error pattern of weight 3 or less for each of the 2^16 syndromes that
// have one (unique: the code's distance is 8), all ones for the others.
struct Rm3014Syndromes {
  std::vector<std::uint32_t> leader;
  Rm3014Syndromes() : leader(1u << 16, 0xFFFFFFFFu) {
    auto enter = [this](std::uint32_t e) { leader[Rm3014Parity(e >> 16) ^ (e & 0xFFFFu)] = e; };
    enter(0);
    for (int a = 0; a < 30; ++a) {
      enter(1u << a);
      for (int b = a + 1; b < 30; ++b) {
        enter((1u << a) | (1u << b));
        for (int c = b + 1; c < 30; ++c) enter((1u << a) | (1u << b) | (1u << c));
      }
    }
  }
};

}  // namespace

std::uint32_t Rm3014Decode(std::uint32_t received, std::uint32_t* distance) {
  received &= 0x3FFFFFFFu;
  // Never destroyed: a stack library's threads may still decode while the
  // process runs its exit destructors.
  static const Rm3014Syndromes& kSyndromes = *new Rm3014Syndromes;
  const std::uint32_t error = kSyndromes.leader[Rm3014Parity(received >> 16) ^ (received & 0xFFFFu)];
  if (error != 0xFFFFFFFFu) {
    if (distance != nullptr) *distance = static_cast<std::uint32_t>(std::popcount(error));
    return (received ^ error) >> 16;
  }
  // Four errors or more: the nearest word by search.
  std::uint32_t best = 0;
  std::uint32_t best_distance = 31;
  for (std::uint32_t info = 0; info < (1u << 14); ++info) {
    const auto d = static_cast<std::uint32_t>(std::popcount(Rm3014Encode(info) ^ received));
    if (d < best_distance) {
      best_distance = d;
      best = info;
    }
  }
  if (distance != nullptr) *distance = best_distance;
  return best;
}

void SpeechClass2Check(const std::uint8_t* class2, std::size_t count, bool full_slot, std::uint8_t* check) {
  // Long division of M(x) x^r by g(x), the message's highest power first
  // (the last class-2 bit): the remainder register holds x^(r-1) .. x^0.
  const std::uint32_t r = full_slot ? 7 : 4;
  const std::uint32_t g = full_slot ? 0b0001001u : 0b0011u;  // g(x) without x^r
  std::uint32_t rem = 0;
  for (std::size_t i = count; i-- > 0;) {
    const std::uint32_t feedback = ((rem >> (r - 1)) ^ class2[i]) & 1u;
    rem = (rem << 1) & ((1u << r) - 1u);
    if (feedback != 0) rem ^= g;
  }
  std::uint32_t ones = 0;
  for (std::uint32_t b = 0; b < r; ++b) {
    check[b] = static_cast<std::uint8_t>((rem >> b) & 1u);
    ones += check[b];
  }
  if (full_slot) {
    for (std::size_t i = 0; i < count; ++i) ones += class2[i] & 1u;
    check[7] = static_cast<std::uint8_t>(ones & 1u);
  }
}

}  // namespace plat::tetra
