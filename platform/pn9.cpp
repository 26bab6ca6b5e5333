#include "platform/pn9.h"

#include <algorithm>

namespace plat {

namespace {

// Row i: the 512 bits of the sequence from phase i, as eight 64-bit words
// whose most significant bit is the earliest (two words make one of the
// 128-bit numbers the counting works in).
constexpr std::size_t kRowWords = kPn9SearchMaxBits / 64;
using Row = std::array<std::uint64_t, kRowWords>;

struct PhaseTable {
  std::array<Row, kPn9Period> rows{};
  PhaseTable() {
    for (std::size_t i = 0; i < kPn9Period; ++i) {
      for (std::size_t b = 0; b < kPn9SearchMaxBits; ++b) {
        if (kPn9Bits[(i + b) % kPn9Period] != 0) rows[i][b / 64] |= std::uint64_t{1} << (63 - b % 64);
      }
    }
  }
};

// The phase whose first nine bits are `state` (the earliest bit the most
// significant), for each of the 511 non-zero states: every nine-bit window
// of a period is a different register state of the generator, and the
// all-zero one never occurs (kNoPhase).
constexpr std::uint16_t kNoPhase = 0xFFFF;
constexpr std::array<std::uint16_t, 512> PhaseOfState() {
  std::array<std::uint16_t, 512> phase_of{};
  phase_of.fill(kNoPhase);
  for (std::size_t i = 0; i < kPn9Period; ++i) {
    std::uint32_t state = 0;
    for (std::size_t b = 0; b < 9; ++b) state = (state << 1) | kPn9Bits[(i + b) % kPn9Period];
    phase_of[state] = static_cast<std::uint16_t>(i);
  }
  return phase_of;
}
inline constexpr std::array<std::uint16_t, 512> kPhaseOfState = PhaseOfState();

// Built once, when first used (thread-safe static initialisation).
const PhaseTable& Table() {
  static const PhaseTable table;
  return table;
}

}  // namespace

std::uint32_t Pn9StreamBits(std::uint32_t phase, std::uint32_t count) {
  std::uint32_t v = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t p = (phase + i) % kPn9StreamBits;
    v = (v << 1) | ((kPn9ByteTable[p / 8] >> (7 - p % 8)) & 1u);
  }
  return v;
}

namespace {

// The received bits as a row: the bytes taken whole, eight to a word (bits
// past `count` in the last byte are masked off where they are counted).
Row ReceivedRow(const std::uint8_t* bytes, std::uint32_t count) {
  Row received{};
  const std::uint32_t whole_bytes = (count + 7) / 8;
  for (std::uint32_t k = 0; k < whole_bytes; ++k) received[k / 8] |= std::uint64_t{bytes[k]} << (56 - 8 * (k % 8));
  return received;
}

// The differences between the received bits and row `row` over `count` bits.
// The builtin, not std::popcount: inlined into each build, it becomes the
// processor's popcount instruction where the build has one.
[[gnu::always_inline]] inline std::uint32_t Differences(const Row& received, const Row& row, std::uint32_t count) {
  const std::uint32_t full = count / 64;
  const std::uint32_t rest = count % 64;
  std::uint32_t errors = 0;
  for (std::uint32_t w = 0; w < full; ++w) errors += static_cast<std::uint32_t>(__builtin_popcountll(received[w] ^ row[w]));
  if (rest != 0) {
    const std::uint64_t rest_mask = ~std::uint64_t{0} << (64 - rest);
    errors += static_cast<std::uint32_t>(__builtin_popcountll((received[full] ^ row[full]) & rest_mask));
  }
  return errors;
}

// The search over a row of at most kPn9SearchMaxBits bits, `count` of them.
[[gnu::always_inline]] inline std::uint32_t SearchWith(const Row& received, std::uint32_t count,
                                                       std::uint32_t& phase) {
  const PhaseTable& table = Table();
  // An error-free block of nine bits or more matches one phase alone, the
  // one its first nine bits name: looked at first, it spares the search.
  if (count >= 9) {
    const auto state = static_cast<std::uint32_t>(received[0] >> 55);
    const std::uint16_t named = kPhaseOfState[state];
    if (named != kNoPhase && Differences(received, table.rows[named], count) == 0) {
      phase = named;
      return 0;
    }
  }
  std::uint32_t best = count + 1;
  phase = 0;
  for (std::uint32_t i = 0; i < kPn9Period; ++i) {
    const std::uint32_t errors = Differences(received, table.rows[i], count);
    if (errors < best) {
      best = errors;
      phase = i;
      if (errors == 0) break;
    }
  }
  return best;
}

// A block with errors is compared with all 511 phases: the AVX2 build counts
// with the popcount instruction (every AVX2 processor has it), the baseline
// (any x86-64, none) through the compiler's library routine.
using SearchKernel = std::uint32_t (*)(const Row& received, std::uint32_t count, std::uint32_t& phase);
[[gnu::target("avx2,popcnt")]] std::uint32_t SearchAvx2(const Row& received, std::uint32_t count,
                                                        std::uint32_t& phase) {
  return SearchWith(received, count, phase);
}
std::uint32_t SearchBaseline(const Row& received, std::uint32_t count, std::uint32_t& phase) {
  return SearchWith(received, count, phase);
}

KernelDispatch<SearchKernel>& SearchDispatch() {
  static KernelDispatch<SearchKernel> dispatch{{&SearchAvx2, &SearchBaseline}};
  return dispatch;
}

}  // namespace

bool SelectPn9SearchBuild(KernelBuild build) { return SearchDispatch().Select(build); }

std::uint32_t Pn9SearchPhase(const std::uint8_t* bytes, std::uint32_t count, std::uint32_t& phase) {
  count = std::min<std::uint32_t>(count, kPn9SearchMaxBits);
  return SearchDispatch().Get()(ReceivedRow(bytes, count), count, phase);
}

}  // namespace plat
