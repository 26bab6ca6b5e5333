/*
 * Tests of the two modulators and of the generator's configure-and-fetch path. The modulator tests
 * feed short symbol runs and check the H-CPM unit magnitude and phase turn and the H-DQPSK phase
 * steps. The fixture builds the tables with Ratline_TxStart before any Config, loads patterns from
 * the build's data folder, and splits each Fetch into calls of at most 3200 pairs. The fixture
 * tests cover fetch counts, idle carriers, a single run, the outbound start position and envelope
 * shaping.
 */
#include "options/ratline/generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <complex>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "options/common/mat_file.h"
#include "options/ratline/ratline_frame.h"

namespace ratline {
namespace {

constexpr double kPi = std::numbers::pi;

void LoadFromBuild(int file, std::int8_t* dest, std::int32_t* count) {
  const std::string path = std::string(RATLINE_DATA_FOLDER) + std::string(kDataFileNames[file]);
  *count = 0;
  opt::Mat_LoadSymbols(path.c_str(), dest, kMaxPatternSymbols, count);
}

// Phase turned between two samples, unwrapped over the samples between.
double PhaseTurned(const std::vector<double>& i, const std::vector<double>& q, int from, int to) {
  double turned = 0.0;
  // Each term is one step's angle in (-pi, pi], so the sum can pass pi without wrapping as long as
  // no single step does.
  for (int k = from; k < to; ++k) {
    turned += std::arg(std::complex<double>(i[k + 1], q[k + 1]) * std::conj(std::complex<double>(i[k], q[k])));
  }
  return turned;
}

TEST(RatlineModulators, HcpmSymbolTurnsThePhaseByAThirdOfPiPerUnit) {
  for (const std::int8_t v : {1, -1, 3, -3}) {
    CpmState st;
    std::vector<std::int8_t> symbols(12, 0);
    // A single nonzero symbol among zeros: 12 symbols give 96 samples, so the pulse has passed
    // before the last one.
    symbols[4] = v;
    std::vector<double> i(96), q(96);
    Ratline_CpmModulate(st, symbols.data(), 12, i.data(), q.data());
    for (int k = 0; k < 96; ++k) EXPECT_NEAR(std::hypot(i[k], q[k]), 1.0, 1e-12);
    // Whole turn of one symbol once the 31-sample pulse has passed.
    EXPECT_NEAR(PhaseTurned(i, q, 0, 95), v * kPi / 3.0, 1e-4) << int{v};
  }
}

TEST(RatlineModulators, HdqpskStepsAreOddMultiplesOf45Degrees) {
  const std::vector<std::int8_t> symbols = {1, 3, -1, -3, 3, 3, -1, 1, -3, 1, 3, -1, -1, 3, -3, 1, 1, 1, -3, 3};
  DqpskState st;
  const int n = static_cast<int>(symbols.size());
  std::vector<double> i(8 * n), q(8 * n);
  Ratline_DqpskModulate(st, symbols.data(), n, i.data(), q.data());
  // The 51-tap filter's centre is 25 samples late: symbol k stands at 8k + 25.
  for (int k = 4; k + 4 < n; ++k) {
    const int a = 8 * (k - 1) + 25, b = 8 * k + 25;
    const double step = std::arg(std::complex<double>(i[b], q[b]) * std::conj(std::complex<double>(i[a], q[a])));
    EXPECT_NEAR(step * 180.0 / kPi, 45.0 * symbols[k], 8.0) << k;
  }
}

class RatlineGenerator : public ::testing::Test {
 protected:
  void SetUp() override {
    tx_ = std::make_unique<RatlineTxShared>();
    tx_->file = kNoFile;
    buf_.Create(opt::kTxBufMutex);
    Ratline_TxStart(proc_);
  }
  void Config(unsigned pattern, unsigned link, int run, int envelope) {
    Ratline_ConfigGen(*tx_, proc_, buf_, pattern, link, run, envelope, 0, LoadFromBuild);
  }
  std::vector<IqPair> Fetch(int n) {
    std::vector<IqPair> out;
    // 3200 is the largest count a fetch accepts, as FetchCountRules shows.
    for (int done = 0; done < n; done += 3200) {
      std::uint32_t count = static_cast<std::uint32_t>(std::min(3200, n - done));
      std::vector<IqPair> block(count);
      EXPECT_EQ(Ratline_TxFetch(*tx_, proc_, buf_, block.data(), &count), 0);
      out.insert(out.end(), block.begin(), block.end());
    }
    return out;
  }

  std::unique_ptr<RatlineTxShared> tx_;
  TxProcess proc_;
  opt::OptMutex buf_;
};

TEST_F(RatlineGenerator, FetchCountRules) {
  struct Case {
    bool null_samples;
    std::uint32_t asked, written_back;
    int result;
  };
  // Counts above 3200 are cut to 3200 and counts are rounded down to a multiple of 8 (3199 to
  // 3192, 7 to 0), each returning 2. A null buffer returns 0 with 3200 written back.
  const Case cases[] = {{false, 3205, 3200, 2}, {false, 3199, 3192, 2}, {false, 7, 0, 2},
                        {false, 3200, 3200, 0}, {false, 800, 800, 0},   {true, 100, 3200, 0}};
  for (const Case& c : cases) {
    std::vector<IqPair> block(3300, IqPair{123, 456});
    std::uint32_t count = c.asked;
    EXPECT_EQ(Ratline_TxFetch(*tx_, proc_, buf_, c.null_samples ? nullptr : block.data(), &count), c.result)
        << c.asked;
    EXPECT_EQ(count, c.written_back) << c.asked;
    if (!c.null_samples) {
      // The pair just past the written-back count keeps its fill, so the fetch writes no further.
      EXPECT_EQ(block[c.written_back].I, 123) << "nothing beyond the written-back count";
    }
  }
  EXPECT_EQ(Ratline_TxFetch(*tx_, proc_, buf_, nullptr, nullptr), -1);
}

TEST_F(RatlineGenerator, IdleOutputs) {
  Config(0, 1, 0, 0);  // outbound, off: a carrier at half scale
  // 14745 is 29490.3 halved (14745.15) and rounded.
  for (const IqPair& p : Fetch(3200)) ASSERT_TRUE(p.I == 14745 && p.Q == 0);
  Config(0, 0, 0, 0);  // inbound, off: a steady carrier wherever the modulator stood
  const std::vector<IqPair> out = Fetch(3200);
  for (const IqPair& p : out) {
    ASSERT_NEAR(std::hypot(p.I, p.Q), 29490.3, 1.0);
    ASSERT_TRUE(p.I == out[0].I && p.Q == out[0].Q);
  }
}

TEST_F(RatlineGenerator, OncePlaysTheInboundPatternThenSendsACarrier) {
  Config(0, 0, 2, 2);  // inbound 1031 pattern (one superframe), once, unshaped
  // 2160 symbols is one superframe, 8 samples each; the first fetch stops 400 samples short of its
  // end.
  ASSERT_EQ(tx_->count, 2160);
  const std::vector<IqPair> first = Fetch(2160 * 8 - 400);
  EXPECT_EQ(tx_->status, 0);
  const std::vector<IqPair> rest = Fetch(3200 * 3);
  EXPECT_EQ(tx_->status, 1);
  // After the single pass the run setting falls back to 0 and status reports done.
  EXPECT_EQ(tx_->run, 0);
  // 400 samples of the last symbols, the modulator's delay, then a carrier.
  for (std::size_t k = 440; k < rest.size(); ++k) {
    ASSERT_TRUE(rest[k].I == rest.back().I && rest[k].Q == rest.back().Q) << k;
  }
}

TEST_F(RatlineGenerator, OutboundPatternStartsTenSymbolsBeforeItsEnd) {
  Config(0, 1, 1, 0);
  ASSERT_EQ(tx_->count, 8640);
  // 8630 = 8640 - 10.
  EXPECT_EQ(tx_->position, 8630);
  Fetch(80);  // ten symbols: the pattern's end
  EXPECT_EQ(tx_->position, 0);
  EXPECT_EQ(tx_->status, 0);
  // Reaching position 8630 for the second time sets status to 1.
  Fetch(3200 * 22);  // 8800 symbols: passes 8630 once more
  EXPECT_EQ(tx_->status, 1);
}

TEST_F(RatlineGenerator, EnvelopeShapesInboundBursts) {
  for (const int envelope : {0, 1, 2}) {
    // The ring is reset so that each envelope's output starts at the superframe start and the slot
    // positions below hold.
    tx_->ring_read = tx_->ring_write = 0;
    Config(0, 0, 1, envelope);
    const std::vector<IqPair> out = Fetch(kTxSuperframe);
    const auto mag = [&](int k) { return std::hypot(out[k].I, out[k].Q); };
    // Sample 700 lies in slot 0 (a burst in table 1 only), 2100 in slot 1
    // (table 0 only).
    EXPECT_NEAR(mag(700), envelope == 0 ? 0.0 : 29490.3, 1.0) << envelope;
    EXPECT_NEAR(mag(2100), envelope == 1 ? 0.0 : 29490.3, 1.0) << envelope;
    if (envelope == 0) {
      // The rise of the slot 1 burst, 11 samples late: gain 0.5 - 0.5 cos(pi k / 47).
      EXPECT_NEAR(mag(1441 + 11 + 23), 29490.3 * (0.5 - 0.5 * std::cos(kPi * 24 / 47)), 2.0);
    }
  }
}

}  // namespace
}  // namespace ratline
