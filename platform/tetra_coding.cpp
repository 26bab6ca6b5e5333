#include "platform/tetra_coding.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <immintrin.h>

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

// The path metrics are 16-bit and taken relative to state 0's after every
// step. Any state is reached from any other within four steps, so the
// metrics of one step lie within 4 x 2 x 512 of each other (a branch metric
// sums at most four soft values of magnitude 128 or less) and a metric plus
// a branch metric stays far inside 16 bits: every comparison is the one
// unbounded sums would make.
constexpr std::size_t kStates = 16;

// The sign with which soft value g enters the branch metric into each new
// state from either of its predecessors: lane s (new state 2j + b) of
// from_low[g] is +1 where the code word of (j, b) has bit g set, -1 where
// not; from_high[g] the same for (j + 8, b). Zero for outputs the code lacks.
struct BranchSigns {
  alignas(32) std::int16_t from_low[4][kStates];
  alignas(32) std::int16_t from_high[4][kStates];
};

constexpr BranchSigns SignsOf(const MotherCode& code) {
  BranchSigns signs{};
  for (std::uint32_t s = 0; s < kStates; ++s) {
    const std::uint32_t j = s >> 1;
    const std::uint32_t b = s & 1u;
    const std::uint32_t low = MotherCodeOutput(code, j, b);
    const std::uint32_t high = MotherCodeOutput(code, j + 8, b);
    for (std::uint32_t g = 0; g < code.outputs && g < 4; ++g) {
      signs.from_low[g][s] = ((low >> g) & 1u) != 0 ? 1 : -1;
      signs.from_high[g][s] = ((high >> g) & 1u) != 0 ? 1 : -1;
    }
  }
  return signs;
}

inline constexpr BranchSigns kSigns14 = SignsOf(kMotherCode14);
inline constexpr BranchSigns kSigns13 = SignsOf(kMotherCode13);

bool SameCode(const MotherCode& a, const MotherCode& b) {
  return a.outputs == b.outputs && a.generators == b.generators;
}

// Follows the decisions back from state 0: bit 0 of each step's state.
void TraceBack(const std::uint16_t* decisions, std::size_t steps, std::uint8_t* out) {
  std::uint32_t state = 0;
  for (std::size_t k = steps; k-- > 0;) {
    out[k] = static_cast<std::uint8_t>(state & 1u);
    const std::uint32_t from_high = (decisions[k] >> state) & 1u;
    state = (state >> 1) | (from_high << 3);
  }
}

using ViterbiKernel = void (*)(const BranchSigns& signs, std::uint32_t outputs, const std::int8_t* mother,
                               std::size_t steps, std::uint16_t* decisions);

// Baseline: the sixteen states in two vectors of eight (states 0..7, 8..15).
void ViterbiStepsBaseline(const BranchSigns& signs, std::uint32_t outputs, const std::int8_t* mother,
                          std::size_t steps, std::uint16_t* decisions) {
  __m128i low_signs[4][2];
  __m128i high_signs[4][2];
  for (std::uint32_t g = 0; g < outputs; ++g) {
    for (std::uint32_t h = 0; h < 2; ++h) {
      low_signs[g][h] = _mm_load_si128(reinterpret_cast<const __m128i*>(signs.from_low[g] + 8 * h));
      high_signs[g][h] = _mm_load_si128(reinterpret_cast<const __m128i*>(signs.from_high[g] + 8 * h));
    }
  }
  __m128i now_a = _mm_setzero_si128();  // states 0..7
  __m128i now_b = _mm_setzero_si128();  // states 8..15
  for (std::size_t k = 0; k < steps; ++k) {
    const std::int8_t* v = mother + k * outputs;
    __m128i branch_low[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
    __m128i branch_high[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
    for (std::uint32_t g = 0; g < outputs; ++g) {
      const __m128i value = _mm_set1_epi16(v[g]);
      for (std::uint32_t h = 0; h < 2; ++h) {
        branch_low[h] = _mm_add_epi16(branch_low[h], _mm_mullo_epi16(value, low_signs[g][h]));
        branch_high[h] = _mm_add_epi16(branch_high[h], _mm_mullo_epi16(value, high_signs[g][h]));
      }
    }
    // New state 2j + b from j (lanes of now_a doubled) or j + 8 (now_b's).
    const __m128i from_low0 = _mm_add_epi16(_mm_unpacklo_epi16(now_a, now_a), branch_low[0]);
    const __m128i from_low1 = _mm_add_epi16(_mm_unpackhi_epi16(now_a, now_a), branch_low[1]);
    const __m128i from_high0 = _mm_add_epi16(_mm_unpacklo_epi16(now_b, now_b), branch_high[0]);
    const __m128i from_high1 = _mm_add_epi16(_mm_unpackhi_epi16(now_b, now_b), branch_high[1]);
    const __m128i take0 = _mm_cmpgt_epi16(from_high0, from_low0);
    const __m128i take1 = _mm_cmpgt_epi16(from_high1, from_low1);
    decisions[k] = static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_packs_epi16(take0, take1)));
    const __m128i next_a = _mm_max_epi16(from_low0, from_high0);
    const __m128i next_b = _mm_max_epi16(from_low1, from_high1);
    const __m128i state0 = _mm_shuffle_epi32(_mm_shufflelo_epi16(next_a, 0), 0);
    now_a = _mm_sub_epi16(next_a, state0);
    now_b = _mm_sub_epi16(next_b, state0);
  }
}

// AVX2: the sixteen states in one vector (128-bit halves: states 0..7, 8..15).
[[gnu::target("avx2")]] void ViterbiStepsAvx2(const BranchSigns& signs, std::uint32_t outputs,
                                              const std::int8_t* mother, std::size_t steps,
                                              std::uint16_t* decisions) {
  __m256i low_signs[4];
  __m256i high_signs[4];
  for (std::uint32_t g = 0; g < outputs; ++g) {
    low_signs[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(signs.from_low[g]));
    high_signs[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(signs.from_high[g]));
  }
  __m256i now = _mm256_setzero_si256();
  for (std::size_t k = 0; k < steps; ++k) {
    const std::int8_t* v = mother + k * outputs;
    __m256i branch_low = _mm256_setzero_si256();
    __m256i branch_high = _mm256_setzero_si256();
    for (std::uint32_t g = 0; g < outputs; ++g) {
      const __m256i value = _mm256_set1_epi16(v[g]);
      branch_low = _mm256_add_epi16(branch_low, _mm256_mullo_epi16(value, low_signs[g]));
      branch_high = _mm256_add_epi16(branch_high, _mm256_mullo_epi16(value, high_signs[g]));
    }
    // Doubled within each half: [j 0..3 | j 8..11] and [j 4..7 | j 12..15];
    // the halves regrouped give each new state its predecessor j, then j + 8.
    const __m256i doubled_lo = _mm256_unpacklo_epi16(now, now);
    const __m256i doubled_hi = _mm256_unpackhi_epi16(now, now);
    const __m256i from_low = _mm256_add_epi16(_mm256_permute2x128_si256(doubled_lo, doubled_hi, 0x20), branch_low);
    const __m256i from_high = _mm256_add_epi16(_mm256_permute2x128_si256(doubled_lo, doubled_hi, 0x31), branch_high);
    const __m256i take = _mm256_cmpgt_epi16(from_high, from_low);
    // Packed within halves: bytes 0..7 states 0..7, bytes 16..23 states 8..15.
    const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(take, take)));
    decisions[k] = static_cast<std::uint16_t>((mask & 0xFFu) | ((mask >> 8) & 0xFF00u));
    const __m256i next = _mm256_max_epi16(from_low, from_high);
    now = _mm256_sub_epi16(next, _mm256_broadcastw_epi16(_mm256_castsi256_si128(next)));
  }
}

KernelDispatch<ViterbiKernel>& ViterbiDispatch() {
  static KernelDispatch<ViterbiKernel> dispatch{{&ViterbiStepsAvx2, &ViterbiStepsBaseline}};
  return dispatch;
}

}  // namespace

void ViterbiDecode(const MotherCode& code, const std::int8_t* mother, std::size_t steps, ViterbiWork work,
                   std::uint8_t* out) {
  BranchSigns other{};
  const BranchSigns* signs = SameCode(code, kMotherCode14) ? &kSigns14 : SameCode(code, kMotherCode13) ? &kSigns13 : nullptr;
  if (signs == nullptr) {
    other = SignsOf(code);
    signs = &other;
  }
  ViterbiDispatch().Get()(*signs, code.outputs < 4 ? code.outputs : 4, mother, steps, work.decisions);
  TraceBack(work.decisions, steps, out);
}

bool SelectViterbiBuild(KernelBuild build) { return ViterbiDispatch().Select(build); }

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
