#include "options/ratline/rx_front.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace ratline {
namespace {

// The decimating FIR over two blocks equals the direct convolution of the
// joined input, sampled at the phase's indexes.
TEST(RatlineRxChain, FirDecimateCarriesHistoryAndPhaseAcrossBlocks) {
  struct Case {
    int taps, factor, phase, n1, n2;
  };
  const Case cases[] = {{7, 2, 1, 64, 64}, {10, 2, 1, 40, 41}, {36, 1, 0, 30, 18}, {212, 13, 12, 501, 498}};
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (const Case& c : cases) {
    std::vector<double> h(c.taps), x(c.n1 + c.n2);
    for (double& v : h) v = u(rng);
    for (double& v : x) v = u(rng);
    std::vector<double> expected;
    for (int d = c.phase; d < c.n1 + c.n2; d += c.factor) {
      double acc = 0.0;
      for (int k = 0; k < c.taps; ++k) {
        const int at = d - c.taps + 1 + k;
        if (at >= 0) acc += h[k] * x[at];
      }
      expected.push_back(acc);
    }
    // A zero-stuffed copy (every third input kept) filtered with stride 3
    // gives what the full sum gives.
    if (c.n1 % 3 == 0 && c.n2 % 3 == 0) {
      std::vector<double> z(x);
      for (std::size_t k = 0; k < z.size(); ++k) {
        if (k % 3 != 0) z[k] = 0.0;
      }
      FirState full, sparse;
      full.phase = sparse.phase = c.phase;
      for (const auto& [from, len] : {std::pair{0, c.n1}, std::pair{c.n1, c.n2}}) {
        std::vector<double> a(z.begin() + from, z.begin() + from + len), aq(a), b(a), bq(a);
        const int na = Ratline_FirDecimate(len, a.data(), aq.data(), full, h.data(), c.taps, c.factor);
        const int nb = Ratline_FirDecimate(len, b.data(), bq.data(), sparse, h.data(), c.taps, c.factor, 3);
        ASSERT_EQ(na, nb);
        for (int k = 0; k < na; ++k) EXPECT_NEAR(a[k], b[k], 1e-12) << c.taps << " " << k;
      }
    }
    FirState st;
    st.phase = c.phase;
    std::vector<double> a(x.begin(), x.begin() + c.n1), aq(a);
    std::vector<double> b(x.begin() + c.n1, x.end()), bq(b);
    const int out1 = Ratline_FirDecimate(c.n1, a.data(), aq.data(), st, h.data(), c.taps, c.factor);
    const int out2 = Ratline_FirDecimate(c.n2, b.data(), bq.data(), st, h.data(), c.taps, c.factor);
    ASSERT_EQ(out1 + out2, static_cast<int>(expected.size())) << c.taps;
    for (int k = 0; k < out1; ++k) EXPECT_NEAR(a[k], expected[k], 1e-12);
    for (int k = 0; k < out2; ++k) EXPECT_NEAR(b[k], expected[out1 + k], 1e-12);
  }
}

// Zero insertion and filtering computed together on the samples before the
// zeros give what inserting the zeros and filtering gives, block after
// block (histories and phases carried), for the chain's two such steps.
TEST(RatlineRxChain, ZeroInsertionAndFilterTogetherEqualTheStepsApart) {
  struct Case {
    int taps, up, factor, phase, n;
  };
  const Case cases[] = {{36, 3, 1, 0, 1280}, {212, 5, 13, 12, 3840}, {212, 5, 13, 3, 61}};
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (const Case& c : cases) {
    std::vector<double> h(c.taps);
    for (double& v : h) v = u(rng);
    const UpFirBank bank = Ratline_MakeUpFirBank(h.data(), c.taps, c.up);
    FirState apart, together;
    apart.phase = together.phase = c.phase;
    for (int block = 0; block < 3; ++block) {
      std::vector<double> x(c.n);
      for (double& v : x) v = u(rng);
      std::vector<double> zi(static_cast<std::size_t>(c.n * c.up), 0.0);
      for (int k = 0; k < c.n; ++k) zi[static_cast<std::size_t>(k * c.up)] = x[k] * c.up;
      std::vector<double> zq(zi);
      const int expected = Ratline_FirDecimate(c.n * c.up, zi.data(), zq.data(), apart, h.data(), c.taps, c.factor);
      std::vector<double> yi(zi.size()), yq(zi.size());
      std::copy(x.begin(), x.end(), yi.begin());
      std::copy(x.begin(), x.end(), yq.begin());
      ASSERT_EQ(Ratline_UpFirDecimate(c.n, yi.data(), yq.data(), together, bank, c.factor), expected) << c.taps;
      EXPECT_EQ(together.phase, apart.phase);
      for (int k = 0; k < expected; ++k) {
        EXPECT_NEAR(yi[k], zi[k], 1e-9) << c.taps << " block " << block << " output " << k;
        EXPECT_NEAR(yq[k], zq[k], 1e-9);
      }
    }
  }
}

// 13 blocks of 5120 pairs at 208000/s give 19200 samples at 60000/s (12 x
// 1477 + 1476), and a tone keeps its frequency through the chain in both
// links' deviation.
// Both channels filtered side by side give, to the bit, what a channel at a
// time gives: the paired dot product against the single one over every
// length through two whole eights and a tail, and the zero-inserting
// decimator on both channels against its one-channel form over blocks that
// carry history and phase (the chain's 212 taps after 4 zeros, decimated by
// 13, among them).
TEST(RatlineRxChain, ChannelsSideBySideEqualAChannelAtATime) {
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> g(260), a(260), b(260);
  for (auto* v : {&g, &a, &b}) {
    for (double& x : *v) x = u(rng);
  }
  for (int len = 0; len <= 260; ++len) {
    double ya = 0.0, yb = 0.0;
    Ratline_Dot2(g.data(), a.data(), b.data(), len, ya, yb);
    ASSERT_EQ(ya, Ratline_Dot(g.data(), a.data(), len)) << len;
    ASSERT_EQ(yb, Ratline_Dot(g.data(), b.data(), len)) << len;
  }
  struct Case {
    int taps, up, factor, phase, n;
  };
  const Case cases[] = {{212, 5, 13, 12, 768}, {36, 3, 2, 1, 100}, {17, 4, 3, 0, 61}, {9, 2, 1, 1, 40}};
  for (const Case& c : cases) {
    std::vector<double> h(c.taps);
    for (double& v : h) v = u(rng);
    const UpFirBank bank = Ratline_MakeUpFirBank(h.data(), c.taps, c.up);
    auto together = std::make_unique<FirState>();
    auto apart = std::make_unique<FirState>();
    together->phase = apart->phase = c.phase;
    for (int block = 0; block < 3; ++block) {
      std::vector<double> xi(c.n * c.up), xq(c.n * c.up);
      for (int k = 0; k < c.n; ++k) {
        xi[k] = u(rng);
        xq[k] = u(rng);
      }
      std::vector<double> yi(xi), yq(xq);
      const int outputs = Ratline_UpFirDecimate(c.n, xi.data(), xq.data(), *together, bank, c.factor);
      const int phase = apart->phase;
      ASSERT_EQ(Ratline_UpFirDecimateChannel(c.n, yi.data(), yi.data(), apart->hist_i.data(), apart->extended.data(),
                                             bank, c.factor, phase),
                outputs)
          << c.taps;
      Ratline_UpFirDecimateChannel(c.n, yq.data(), yq.data(), apart->hist_q.data(), apart->extended.data(), bank,
                                   c.factor, phase);
      apart->phase = Ratline_NextPhase(phase, c.factor, c.n * c.up);
      EXPECT_EQ(together->phase, apart->phase);
      for (int k = 0; k < outputs; ++k) {
        ASSERT_EQ(xi[k], yi[k]) << c.taps << " block " << block << " output " << k;
        ASSERT_EQ(xq[k], yq[k]) << c.taps << " block " << block << " output " << k;
      }
    }
  }
}

TEST(RatlineRxChain, ThirteenBlocksGive19200SamplesAndKeepATonesFrequency) {
  for (const double tone : {1500.0, -2600.0}) {
    for (const bool outbound : {true, false}) {
      RxFront rx;
      std::int64_t t = 0;
      int total = 0;
      std::vector<double> dev;
      for (int b = 0; b < 13; ++b) {
        for (int k = 0; k < kBlockPairs; ++k, ++t) {
          const double p = 2.0 * std::numbers::pi * tone * static_cast<double>(t) / 208000.0;
          rx.work_i[k] = 20000.0 * std::cos(p);
          rx.work_q[k] = 20000.0 * std::sin(p);
        }
        const int n = Ratline_RxResample(rx, kBlockPairs);
        EXPECT_EQ(n, Ratline_BlockYield(b)) << b;
        EXPECT_EQ(n, b % 13 == 0 ? 1476 : 1477);
        std::vector<double> d(n);
        Ratline_Deviation(rx, rx.work_i.data(), rx.work_q.data(), n, outbound, d.data());
        dev.insert(dev.end(), d.begin(), d.end());
        total += n;
      }
      EXPECT_EQ(total, 19200);
      double worst = 0.0;
      for (std::size_t k = 600; k < dev.size(); ++k) worst = std::max(worst, std::fabs(dev[k] - tone));
      EXPECT_LT(worst, 1.0) << tone;
    }
  }
}

TEST(RatlineRxChain, BlockScheduleCoversTheCircleWithAMirroredTail) {
  std::int32_t written = 0;
  for (int b = 0; b < kBlocksPerTurn; ++b) {
    written += Ratline_BlockYield(b);
    if (b + 1 < kBlocksPerTurn) {
      EXPECT_EQ(Ratline_BlockStart(b + 1), Ratline_BlockStart(b) + Ratline_BlockYield(b));
    }
    EXPECT_EQ(Ratline_BlockMirror(b), b >= 111 ? Ratline_BlockStart(b) - kCircle : -1);
  }
  EXPECT_EQ(written, kCircle);
  EXPECT_EQ(Ratline_BlockStart(111), kCircle);
  EXPECT_EQ(Ratline_BlockMirror(116), 7385);
  EXPECT_LE(Ratline_BlockStart(116) + kBlockPairs, kCircleRoom) << "the raw block fits";
}

// Inbound lock: two syncs a superframe apart lock on the second; a sync
// outside the window does not; more than 100 blocks without a sync unlock.
TEST(RatlineRxChain, InboundLockFollowsSuperframeSpacedSyncs) {
  auto shared = std::make_unique<RatlineRxShared>();
  RxFront rx;
  Ratline_TrackLock(rx, *shared, 1000);
  EXPECT_EQ(shared->inbound_lock, 0);
  Ratline_TrackLock(rx, *shared, 1000 + 21620);
  EXPECT_EQ(shared->inbound_lock, 0) << "21620 lies outside the window";
  Ratline_TrackLock(rx, *shared, 1000 + 21620 + 21600);
  EXPECT_EQ(shared->inbound_lock, 1);
  EXPECT_EQ(shared->locked_sync, 1000 + 21620 + 21600);
  Ratline_TrackLock(rx, *shared, 1000 + 21620 + 21600 + 500);
  EXPECT_EQ(shared->locked_sync, 1000 + 21620 + 21600 + 500) << "locked: every sync is taken";
  for (int k = 0; k < 100; ++k) Ratline_TrackLock(rx, *shared, -1);
  EXPECT_EQ(shared->inbound_lock, 1);
  Ratline_TrackLock(rx, *shared, -1);
  EXPECT_EQ(shared->inbound_lock, 0);
}

}  // namespace
}  // namespace ratline
