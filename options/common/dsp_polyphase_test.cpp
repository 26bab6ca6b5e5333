#include "options/common/dsp_polyphase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "testing/random_signal.h"

namespace opt {

namespace {
// Kept apart from the other test sources compiled in the same unit.
namespace dsp_polyphase_test {

// Room for every set-up of the option libraries: up to 20 phases (DPMR
// shaping) and 295 taps a phase (883 taps in 3 phases).
using Store = Dsp_PolyphaseStore<20, 295>;

// Reference: zero-stuff by L, convolve with the whole prototype, keep every
// M-th value of the interpolated stream, starting with the first.
std::vector<double> DirectResample(const std::vector<double>& x, const std::vector<double>& h,
                                   unsigned l, unsigned m) {
  std::vector<double> y;
  const std::size_t len = x.size() * l;
  for (std::size_t t = 0; t < len; t += m) {
    double sum = 0.0;
    for (std::size_t i = 0; i < h.size() && i <= t; ++i) {
      if ((t - i) % l == 0) sum += h[i] * x[(t - i) / l];
    }
    y.push_back(sum);
  }
  return y;
}

struct Shape {
  unsigned l, m, n;
};

TEST(Polyphase, RegroupsThePrototypeByPhase) {
  const std::vector<double> proto = RandomSignal(883, 1);
  Store s;
  ASSERT_TRUE(Dsp_FirInit(s.Ref(), 3, proto.data(), 883, 10));
  EXPECT_EQ(s.record.taps_per_phase, 295u);
  EXPECT_EQ(s.record.phases, 3u);
  EXPECT_EQ(s.record.decimation, 10u);
  EXPECT_EQ(s.record.prototype_length, 883u);
  EXPECT_EQ(s.taps[0 * 295 + 294], proto[882]);
  EXPECT_EQ(s.taps[1 * 295 + 294], 0.0);  // prototype index 883
  EXPECT_EQ(s.taps[2 * 295 + 294], 0.0);  // prototype index 884
  EXPECT_EQ(s.taps[2 * 295 + 7], proto[7 * 3 + 2]);
}

TEST(Polyphase, ResampleMatchesDirectConvolution) {
  // The option libraries' shapes: receive 3/10, C4FM shaping x10, NXDN and
  // DPMR shaping, TETRA's 9/26 decimator and 8-phase interpolator by 8/3;
  // then a phase longer than the filter's input window, which runs on the
  // delay line itself. 2500 inputs span more than one window of input.
  const Shape kShapes[] = {{3, 10, 883}, {10, 1, 600}, {10, 1, 110}, {20, 1, 220},
                           {9, 26, 2081}, {8, 3, 161}, {1, 1, 5}, {4, 4, 7}, {2, 3, 2199}};
  constexpr std::size_t kInputs = 2500;
  // Every build of the kernel that this processor runs.
  for (Dsp_Kernel kernel : {Dsp_Kernel::kAvx2, Dsp_Kernel::kBaseline}) {
    if (!Dsp_SelectKernel(kernel)) {
      std::printf("kernel %d not run: the processor lacks it\n", static_cast<int>(kernel));
      continue;
    }
    for (const Shape& sh : kShapes) {
      SCOPED_TRACE(::testing::Message() << "kernel " << static_cast<int>(kernel) << " L " << sh.l
                                        << " M " << sh.m << " N " << sh.n);
      const std::vector<double> proto = RandomSignal(sh.n, sh.n);
      const std::vector<double> xi = RandomSignal(kInputs, 2);
      const std::vector<double> xq = RandomSignal(kInputs, 3);
      static Dsp_PolyphaseStore<20, 1100> a, b;
      ASSERT_TRUE(Dsp_FirInit(a.Ref(), sh.l, proto.data(), sh.n, sh.m));
      ASSERT_TRUE(Dsp_FirInit(b.Ref(), sh.l, proto.data(), sh.n, sh.m));
      std::vector<double> yi(kInputs * sh.l), yq(kInputs * sh.l);
      const std::uint32_t n =
          Dsp_Resample(a.Ref(), b.Ref(), xi.data(), xq.data(), kInputs, yi.data(), yq.data());
      const std::vector<double> ri = DirectResample(xi, proto, sh.l, sh.m);
      const std::vector<double> rq = DirectResample(xq, proto, sh.l, sh.m);
      ASSERT_EQ(n, ri.size());
      for (std::size_t k = 0; k < n; ++k) {
        ASSERT_NEAR(yi[k], ri[k], 1e-12) << k;
        ASSERT_NEAR(yq[k], rq[k], 1e-12) << k;
      }
    }
  }
}

TEST(Polyphase, ImpulseThroughTheShapingRunGivesThePrototype) {
  const std::vector<double> proto = RandomSignal(600, 5);
  Store s;
  ASSERT_TRUE(Dsp_FirInit(s.Ref(), 10, proto.data(), 600, 1));
  std::vector<double> in(60, 0.0);
  in[0] = 1.0;
  std::vector<double> out(600);
  ASSERT_EQ(Dsp_FirRun(s.Ref(), in.data(), 60, out.data(), 600), 600u);
  EXPECT_EQ(out, proto);
  // The accumulators hold the last output of each phase.
  for (unsigned p = 0; p < 10; ++p) EXPECT_EQ(s.accumulators[p], proto[590 + p]);
}

TEST(Polyphase, OneBlockOrPiecesGiveTheSameStream) {
  std::vector<double> proto = RandomSignal(883, 7);
  const std::vector<double> xi = RandomSignal(10240, 8);
  const std::vector<double> xq = RandomSignal(10240, 9);
  static Store a1, b1, a2, b2;
  ASSERT_TRUE(Dsp_FirInit(a1.Ref(), 3, proto.data(), 883, 10));
  ASSERT_TRUE(Dsp_FirInit(b1.Ref(), 3, proto.data(), 883, 10));
  std::vector<double> whole_i(3072), whole_q(3072);
  ASSERT_EQ(Dsp_Resample(a1.Ref(), b1.Ref(), xi.data(), xq.data(), 10240, whole_i.data(), whole_q.data()),
            3072u);

  ASSERT_TRUE(Dsp_FirInit(a2.Ref(), 3, proto.data(), 883, 10));
  ASSERT_TRUE(Dsp_FirInit(b2.Ref(), 3, proto.data(), 883, 10));
  // Pieces of 5120 and 5120, then odd sizes; the output count of a piece
  // varies by one as the decimation counter carries over.
  const std::uint32_t kPieces[] = {5120, 1, 7, 333, 4779};
  std::vector<double> piece_i, piece_q;
  std::size_t at = 0;
  for (std::uint32_t len : kPieces) {
    std::vector<double> oi(len), oq(len);
    const std::uint32_t expect = Dsp_OutputCount(a2.record, len);
    const std::uint32_t got = Dsp_Resample(a2.Ref(), b2.Ref(), xi.data() + at, xq.data() + at, len, oi.data(), oq.data());
    ASSERT_EQ(got, expect);
    piece_i.insert(piece_i.end(), oi.begin(), oi.begin() + got);
    piece_q.insert(piece_q.end(), oq.begin(), oq.begin() + got);
    at += len;
  }
  EXPECT_EQ(piece_i, whole_i);
  EXPECT_EQ(piece_q, whole_q);
}

TEST(Polyphase, InPlaceDecimationEqualsSeparateOutput) {
  const std::vector<double> proto = RandomSignal(883, 11);
  static Store a1, b1, a2, b2;
  for (Store* s : {&a1, &b1, &a2, &b2}) ASSERT_TRUE(Dsp_FirInit(s->Ref(), 3, proto.data(), 883, 10));
  std::vector<double> i = RandomSignal(5120, 12), q = RandomSignal(5120, 13);
  std::vector<double> oi(1536), oq(1536);
  const std::uint32_t n = Dsp_Resample(a1.Ref(), b1.Ref(), i.data(), q.data(), 5120, oi.data(), oq.data());
  EXPECT_EQ(n, 1536u);
  EXPECT_EQ(Dsp_Resample(a2.Ref(), b2.Ref(), i.data(), q.data(), 5120, i.data(), q.data()), n);
  EXPECT_TRUE(std::equal(oi.begin(), oi.end(), i.begin()));
  EXPECT_TRUE(std::equal(oq.begin(), oq.end(), q.begin()));
}

TEST(Polyphase, RefusedCallsChangeNothing) {
  const std::vector<double> proto = RandomSignal(883, 14);
  static Store a, b, fresh;
  ASSERT_TRUE(Dsp_FirInit(a.Ref(), 3, proto.data(), 883, 10));
  ASSERT_TRUE(Dsp_FirInit(b.Ref(), 3, proto.data(), 883, 10));
  std::vector<double> x = RandomSignal(100, 15), y(100, 0.0);
  ASSERT_GT(Dsp_Resample(a.Ref(), b.Ref(), x.data(), x.data(), 100, y.data(), y.data()), 0u);
  const Store before = a;

  EXPECT_EQ(Dsp_Resample(a.Ref(), b.Ref(), x.data(), x.data(), 0, y.data(), y.data()), 0u);
  EXPECT_EQ(Dsp_Resample(a.Ref(), b.Ref(), nullptr, x.data(), 100, y.data(), y.data()), 0u);
  EXPECT_EQ(Dsp_Resample(a.Ref(), b.Ref(), x.data(), x.data(), 100, y.data(), nullptr), 0u);
  Dsp_PolyphaseRef no_delay = a.Ref();
  no_delay.delay = nullptr;
  EXPECT_EQ(Dsp_Resample(no_delay, b.Ref(), x.data(), x.data(), 100, y.data(), y.data()), 0u);
  std::memset(&fresh, 0, sizeof fresh);  // never set up
  EXPECT_EQ(Dsp_Resample(fresh.Ref(), b.Ref(), x.data(), x.data(), 100, y.data(), y.data()), 0u);
  // The single-channel run refuses an output array too small for the block.
  EXPECT_EQ(Dsp_FirRun(a.Ref(), x.data(), 100, y.data(), Dsp_OutputCount(a.record, 100) - 1), 0u);
  EXPECT_EQ(std::memcmp(&before, &a, sizeof a), 0);

  // Set-up refuses shapes the storage cannot hold, and zero sizes.
  Dsp_PolyphaseStore<3, 294> small;
  EXPECT_FALSE(Dsp_FirInit(small.Ref(), 3, proto.data(), 883, 10));
  EXPECT_FALSE(Dsp_FirInit(a.Ref(), 0, proto.data(), 883, 10));
  EXPECT_FALSE(Dsp_FirInit(a.Ref(), 3, proto.data(), 883, 0));
  EXPECT_FALSE(Dsp_FirInit(a.Ref(), 3, nullptr, 883, 10));
  EXPECT_EQ(std::memcmp(&before, &a, sizeof a), 0);
}

}  // namespace dsp_polyphase_test
}  // namespace

}  // namespace opt
