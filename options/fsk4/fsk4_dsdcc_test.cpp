// Outside check of the generator: its output, FM-demodulated to 48 kHz
// audio, is read by dsdcc's decoder (Debian package dsdcc) as NXDN, with
// the frames' RAN and call, and as dPMR.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "testing/dsdcc.h"
#include "options/fsk4/fsk4_harness.h"

namespace fsk4 {
namespace {

// The generator's pairs for `symbols` symbols, FM-demodulated with the
// outer deviation at 8400, after half a second of silence.
std::vector<std::int16_t> GeneratorAudio(Fsk4Harness& h, std::uint32_t symbols) {
  const bool fast = h.sh->variant == Fsk4Variant::kNxdn && h.sh->rate_9600 != 0;
  const double units_per_hz = 8400.0 / (fast ? 2400.0 : 1050.0);
  const std::uint32_t pairs_per_symbol = fast ? 10 : 20;
  std::vector<std::int16_t> audio(24000, 0);
  std::vector<IqPair> pairs(iq_stream::kTxBlockPairs);
  double last = 0.0;
  for (std::uint32_t sent = 0; sent < symbols;) {
    std::uint32_t count = iq_stream::kTxBlockPairs;
    if (Fsk4_ReadTxIQ(h.path, pairs.data(), &count) < 0) break;
    for (std::uint32_t k = 0; k < count; ++k) {
      const double phase = std::atan2(pairs[k].Q, pairs[k].I);
      const double step = std::remainder(phase - last, 2.0 * std::numbers::pi);
      last = phase;
      audio.push_back(static_cast<std::int16_t>(std::lround(step * 48000.0 / (2.0 * std::numbers::pi) * units_per_hz)));
    }
    sent += count / pairs_per_symbol;
  }
  return audio;
}

int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at) ++n;
  return n;
}

struct NxdnCase {
  int bit_rate;
  unsigned pattern;     // voice frames of a call from unit 2 to group 1, RAN 0
  const char* decoder;  // dsdcc's frame type
  int reads;            // times the call is read at least (dsdcc's 9600 bit/s
                        // decoder reads fewer frames of any pulse shape)
};
void PrintTo(const NxdnCase& c, std::ostream* os) { *os << c.bit_rate; }

class Fsk4DsdccNxdn : public ::testing::TestWithParam<NxdnCase> {};

TEST_P(Fsk4DsdccNxdn, ReadsTheGenerator) {
  ASSERT_TRUE(q4700_test::HaveDsdcc()) << "dsdccx not found: install the Debian package dsdcc";
  const NxdnCase& c = GetParam();
  Fsk4Harness h(Fsk4Variant::kNxdn);
  Fsk4_BitRateSet(h.path, c.bit_rate);
  ASSERT_NE(Fsk4_ConfigGen(h.path, 0, c.pattern, 1, 0), 0);
  GeneratorState& g = h.sh->gen;
  const std::uint32_t n = g.count;
  ASSERT_GT(n, 0u);
  // One transmission: the preamble, then the frames three times over,
  // sent once.
  static constexpr std::int8_t kPreamble[12] = {3, 3, 3, -3, 3, -3, 3, 3, -3, -3, -3, 3};
  const std::vector<std::int8_t> frames(g.symbols, g.symbols + n);
  std::copy_n(kPreamble, 12, g.symbols);
  for (std::uint32_t r = 0; r < 3; ++r) std::copy(frames.begin(), frames.end(), g.symbols + 12 + r * n);
  g.count = 12 + 3 * n;
  g.play = 2;
  const std::string messages = q4700_test::RunDsdcc(GeneratorAudio(h, g.count), c.decoder);
  // The 48 frames' SACCH carry the call in parts: it is read again and
  // again.
  EXPECT_GE(Occurrences(messages, "NXD>H RT 00 01 00002>G00001"), c.reads) << messages;
}

INSTANTIATE_TEST_SUITE_P(Rates, Fsk4DsdccNxdn,
                         ::testing::Values(NxdnCase{4800, 0, "-fi", 20}, NxdnCase{9600, 2, "-fn", 12}));

// dPMR frames: the header with frame sync 1, then payload frames of 192
// symbols opening with frame sync 2 and 3 in turn.
std::vector<std::int8_t> DpmrFrames() {
  auto to_symbols = [](std::uint64_t v, int bits, std::vector<std::int8_t>& out) {
    static constexpr std::int8_t kDibit[4] = {1, 3, -1, -3};
    for (int k = bits - 2; k >= 0; k -= 2) out.push_back(kDibit[(v >> k) & 3]);
  };
  std::mt19937 random(7);
  auto payload = [&](std::vector<std::int8_t>& out, int n) {
    static constexpr std::int8_t kLevels[4] = {1, 3, -1, -3};
    for (int k = 0; k < n; ++k) out.push_back(kLevels[random() % 4]);
  };
  std::vector<std::int8_t> s;
  for (int k = 0; k < 18; ++k) s.insert(s.end(), {3, 3, -3, -3});
  to_symbols(0x57FF5F75D577, 48, s);
  payload(s, 120);
  for (int frame = 0; frame < 80; ++frame) {
    to_symbols(frame % 2 == 0 ? 0x5FF77D : 0x7DDFF5, 24, s);
    payload(s, 180);
  }
  return s;
}

TEST(Fsk4Dsdcc, ReadsTheDpmrGenerator) {
  ASSERT_TRUE(q4700_test::HaveDsdcc()) << "dsdccx not found: install the Debian package dsdcc";
  Fsk4Harness h(Fsk4Variant::kDpmr);
  const std::vector<std::int8_t> frames = DpmrFrames();
  ASSERT_LE(frames.size(), kPatternSymbols);
  std::copy(frames.begin(), frames.end(), h.sh->gen.symbols);
  h.sh->gen.count = static_cast<std::uint32_t>(frames.size());
  h.sh->gen.play = 2;
  const std::string messages = q4700_test::RunDsdcc(GeneratorAudio(h, h.sh->gen.count), "-fm");
  EXPECT_GE(Occurrences(messages, "DPM>PY"), 20) << messages;
}

}  // namespace
}  // namespace fsk4
