/*
 * Tests the pair and one-channel resampler runs against the double-precision reference runs of
 * dsp_polyphase.h, on each kernel build the processor runs. Every test sets up matching channels
 * from one prototype with Dsp_FirInit and feeds them the same random blocks. It then checks equal
 * output counts, outputs equal to rounding, and the same delay index, decimation counter and delay
 * line afterwards. Further tests cover output picking, in-place buffers, single precision, and
 * calls that must be refused with the state left as it was.
 */
#include "options/common/dsp_pair_decimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "testing/random_signal.h"

namespace opt {

namespace {

// Room for the receive resamplers of the option libraries: 9 phases of 232
// taps (2081 taps, 9/26) and 3 phases of 295 taps (883 taps, 3/10).
using Store = Dsp_PolyphaseStore<9, 295>;

// The builds of the run; those the processor lacks are passed over.
constexpr Dsp_Kernel kKernels[] = {Dsp_Kernel::kAvx512, Dsp_Kernel::kAvx2, Dsp_Kernel::kBaseline};

// I and Q channels set up from one prototype.
struct Pair {
  // Each Store holds 9 x 295 taps plus delay line and accumulators, over 23 KB, so the channels
  // are kept on the heap. make_unique value-initialises them, which zeroes even the slots past K.
  std::unique_ptr<Store> i = std::make_unique<Store>();
  std::unique_ptr<Store> q = std::make_unique<Store>();
  Pair(const std::vector<double>& proto, std::uint32_t l, std::uint32_t m) {
    EXPECT_TRUE(Dsp_FirInit(i->Ref(), l, proto.data(), static_cast<std::uint32_t>(proto.size()), m));
    EXPECT_TRUE(Dsp_FirInit(q->Ref(), l, proto.data(), static_cast<std::uint32_t>(proto.size()), m));
  }
};

// Accumulators are not compared, because Dsp_Resample runs its channels with no accumulators.
// `sizeof got.delay` covers the whole capacity, so slots past K must match too.
void ExpectSameState(const Store& got, const Store& want) {
  EXPECT_EQ(got.record.delay_index, want.record.delay_index);
  EXPECT_EQ(got.record.decimation_counter, want.record.decimation_counter);
  EXPECT_EQ(std::memcmp(got.delay, want.delay, sizeof got.delay), 0);
}

struct Shape {
  std::uint32_t l, m, n;
};

// Blocks of awkward sizes (one input, fewer than a group, more than a
// window's stretch, a whole receive block) through the pair and through
// Dsp_Resample: the same outputs to rounding and the same state after each.
TEST(PairDecimator, MatchesTheTwoChannelResamplerOnEveryBuild) {
  // With 9 phases of 2081 taps, K = ceil(2081 / 9) = 232. {5, 5, 40} has L equal to M, so each
  // input gives exactly one output.
  const Shape shapes[] = {{9, 26, 2081}, {3, 10, 883}, {1, 1, 41}, {2, 5, 17}, {5, 5, 40}};
  // For K = 295 the reference window run takes stretches of 2048 - 294 = 1754 inputs, so 5120 and
  // 3001 cross stretch boundaries inside one call.
  const std::uint32_t blocks[] = {1, 7, 5120, 3001, 100, 2500};
  for (const Dsp_Kernel kernel : kKernels) {
    // A build the processor lacks is skipped, so an older machine may test only the baseline.
    if (!plat::KernelBuildRuns(kernel)) continue;
    for (const Shape& s : shapes) {
      SCOPED_TRACE(testing::Message() << "L " << s.l << " M " << s.m << " N " << s.n << " kernel "
                                      << static_cast<int>(kernel));
      const std::vector<double> proto = RandomSignal(s.n, s.n);
      Pair want(proto, s.l, s.m);
      Pair got(proto, s.l, s.m);
      unsigned seed = 10;
      for (const std::uint32_t count : blocks) {
        const std::vector<double> in_i = RandomSignal(count, ++seed);
        const std::vector<double> in_q = RandomSignal(count, ++seed);
        // Both channels start at the same counter, so one count sizes all four arrays. For 3/10
        // from counter 0, 7 inputs span positions 0..20: outputs at 0, 10 and 20, so room is 3.
        const std::uint32_t room = Dsp_OutputCount(want.i->record, count);
        std::vector<double> want_i(room), want_q(room), got_i(room), got_q(room);
        const std::uint32_t n = Dsp_Resample(want.i->Ref(), want.q->Ref(), in_i.data(), in_q.data(), count,
                                             want_i.data(), want_q.data());
        const std::uint32_t made = Dsp_ResamplePairOn(kernel, got.i->Ref(), got.q->Ref(), in_i.data(),
                                                      in_q.data(), count, got_i.data(), got_q.data());
        ASSERT_EQ(made, n);
        for (std::uint32_t k = 0; k < n; ++k) {
          // The builds may differ in the last bits (AVX2 fuses multiply and add), so only
          // closeness is asked.
          ASSERT_NEAR(got_i[k], want_i[k], 1e-12) << "output " << k << " of " << count;
          ASSERT_NEAR(got_q[k], want_q[k], 1e-12) << "output " << k << " of " << count;
        }
        // Checking after each block pins a drift in counter or delay index to the block where it
        // first appears.
        ExpectSameState(*got.i, *want.i);
        ExpectSameState(*got.q, *want.q);
      }
    }
  }
}

// One channel alone against Dsp_FirRun: a plain filter (the receivers'
// symbol filters) and a decimating one, block after block.
TEST(PairDecimator, OneChannelMatchesTheSingleChannelRun) {
  // {1, 1, 254} is a plain filter with K = 254. {1, 1, 5} has a delay line far shorter than any
  // block.
  const Shape shapes[] = {{1, 1, 254}, {3, 10, 883}, {1, 1, 5}};
  for (const Dsp_Kernel kernel : kKernels) {
    if (!plat::KernelBuildRuns(kernel)) continue;
    for (const Shape& s : shapes) {
      SCOPED_TRACE(testing::Message() << "L " << s.l << " M " << s.m << " N " << s.n << " kernel "
                                      << static_cast<int>(kernel));
      const std::vector<double> proto = RandomSignal(s.n, 5);
      Pair want(proto, s.l, s.m);
      Pair got(proto, s.l, s.m);
      unsigned seed = 90;
      // From counter 0, 1536 inputs at 3/10 give 4608 positions and ceil(4608 / 10) = 461 outputs.
      // The short blocks then carry the counter through odd values.
      for (const std::uint32_t count : {1536u, 3u, 2100u, 17u}) {
        const std::vector<double> in = RandomSignal(count, ++seed);
        // In every shape here L <= M, so `count` outputs is always enough room.
        std::vector<double> want_out(count), got_out(count);
        // Dsp_FirRun also fills the phase accumulators, which ExpectSameState leaves unchecked.
        const std::uint32_t n = Dsp_FirRun(want.i->Ref(), in.data(), count, want_out.data(), count);
        const std::uint32_t made = Dsp_ResampleOneOn(kernel, got.i->Ref(), in.data(), count, got_out.data());
        ASSERT_EQ(made, n);
        for (std::uint32_t k = 0; k < n; ++k) ASSERT_NEAR(got_out[k], want_out[k], 1e-12) << "output " << k;
        ExpectSameState(*got.i, *want.i);
      }
    }
  }
}

// One output in `every` kept across blocks of odd sizes, starting after
// `skip` dropped ones, gives the outputs of the full run at those places,
// and leaves the state the full run leaves.
TEST(PairDecimator, KeepsOneOutputInEveryWithoutTheOthers) {
  struct Case {
    std::uint32_t l, m, n, every, skip;
  };
  // every 2 skip 0 keeps outputs 0, 2, 4 and so on; skip 1 keeps 1, 3, 5. every 3 skip 2 keeps 2,
  // 5, 8. every 1 skip 0 keeps all of them.
  const Case cases[] = {{3, 10, 883, 2, 0}, {3, 10, 883, 2, 1}, {9, 26, 2081, 3, 2}, {2, 5, 17, 1, 0}};
  for (const Dsp_Kernel kernel : kKernels) {
    if (!plat::KernelBuildRuns(kernel)) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "L " << c.l << " M " << c.m << " every " << c.every << " skip " << c.skip
                                      << " kernel " << static_cast<int>(kernel));
      const std::vector<double> proto = RandomSignal(c.n, 7);
      Pair full(proto, c.l, c.m);
      Pair picked(proto, c.l, c.m);
      // The same pick is passed to every block; the call is expected to leave in `skip` the drops
      // still owed to the next block.
      Dsp_OutputPick pick{c.every, c.skip};
      std::uint32_t drop = c.skip;  // of the full run's outputs before the next kept one
      unsigned seed = 70;
      // A one-input block at 3/10 gives at most one output, so a block may keep nothing.
      for (const std::uint32_t count : {5120u, 333u, 1u, 4097u}) {
        std::vector<double> i = RandomSignal(count, ++seed);
        std::vector<double> q = RandomSignal(count, ++seed);
        std::vector<double> full_i(count), full_q(count);
        const std::uint32_t n = Dsp_ResamplePairOn(kernel, full.i->Ref(), full.q->Ref(), i.data(), q.data(), count,
                                                   full_i.data(), full_q.data());
        // The picked run writes over `i` and `q` in place, so the full run above must read them
        // first. Swapped, the full run would filter outputs.
        const std::uint32_t kept = Dsp_ResamplePairOn(kernel, picked.i->Ref(), picked.q->Ref(), i.data(), q.data(),
                                                      count, i.data(), q.data(), &pick);
        std::uint32_t want = 0;
        for (std::uint32_t k = 0; k < n; ++k) {
          if (drop > 0) {
            --drop;
            continue;
          }
          // Worked through for every 3 skip 2: drop falls from 2 to 0, output 2 is kept, drop
          // becomes 2, output 5 is kept.
          drop = c.every - 1;
          ASSERT_LT(want, kept);
          // Both runs use the same build, so the kept values must match bit for bit.
          ASSERT_EQ(i[want], full_i[k]) << "kept output " << want;
          ASSERT_EQ(q[want], full_q[k]) << "kept output " << want;
          ++want;
        }
        EXPECT_EQ(kept, want);
        // Whatever drops remain at the end of the block must carry over into `pick`.
        EXPECT_EQ(pick.skip, drop);
        // Computing fewer outputs must still advance the delay line and counter as the full run
        // does.
        ExpectSameState(*picked.i, *full.i);
        ExpectSameState(*picked.q, *full.q);
      }
    }
  }
}

// The receivers resample their work buffers in place.
TEST(PairDecimator, InPlaceGivesTheSameOutputs) {
  const std::vector<double> proto = RandomSignal(883, 3);
  Pair apart(proto, 3, 10);
  Pair in_place(proto, 3, 10);
  for (unsigned block = 0; block < 3; ++block) {
    std::vector<double> i = RandomSignal(5120, 40 + block);
    std::vector<double> q = RandomSignal(5120, 50 + block);
    std::vector<double> out_i(5120), out_q(5120);
    const std::uint32_t n =
        Dsp_ResamplePair(apart.i->Ref(), apart.q->Ref(), i.data(), q.data(), 5120, out_i.data(), out_q.data());
    // At 3/10, 5120 inputs give exactly 15360 / 10 = 1536 outputs, fewer than the inputs they
    // overwrite.
    ASSERT_EQ(Dsp_ResamplePair(in_place.i->Ref(), in_place.q->Ref(), i.data(), q.data(), 5120, i.data(), q.data()),
              n);
    for (std::uint32_t k = 0; k < n; ++k) {
      ASSERT_EQ(i[k], out_i[k]);
      ASSERT_EQ(q[k], out_q[k]);
    }
  }
}

// Single precision against the double run, pair and one channel, on every
// build: outputs within float's rounding of the sums (inputs in [-1, 1)),
// the same indexes and counters; and the stream fed whole gives bit for bit
// the outputs it gives fed in blocks of awkward sizes.
TEST(PairDecimator, SinglePrecisionTracksTheDoubleRunAndIgnoresTheBlocking) {
  struct Case {
    std::uint32_t l, m, n;
    bool pair;
  };
  const Case cases[] = {{3, 10, 883, true}, {9, 26, 2081, true}, {2, 5, 17, true}, {1, 1, 254, false},
                        {3, 10, 883, false}, {5, 5, 3, false}};
  const std::uint32_t blocks[] = {1, 7, 5120, 3001, 100, 2500};
  // The blocks add up to 10729 inputs, which the run on `whole` takes in one call.
  std::uint32_t total = 0;
  for (const std::uint32_t b : blocks) total += b;
  for (const Dsp_Kernel kernel : kKernels) {
    if (!plat::KernelBuildRuns(kernel)) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "L " << c.l << " M " << c.m << " N " << c.n << (c.pair ? " pair" : " one")
                                      << " kernel " << static_cast<int>(kernel));
      const std::vector<double> proto = RandomSignal(c.n, c.n + 1);
      double gain = 0.0;
      // With inputs in [-1, 1), no output exceeds the sum of |h|, so the single-precision
      // tolerance scales with it.
      for (const double h : proto) gain += std::fabs(h);
      // Runs in place on the buffers and returns the output count. In the one-channel cases `q` is
      // left as it was.
      const auto run = [&](Pair& p, std::vector<double>& i, std::vector<double>& q, bool single) {
        const auto count = static_cast<std::uint32_t>(i.size());
        if (c.pair) {
          return single ? Dsp_ResamplePairSingleOn(kernel, p.i->Ref(), p.q->Ref(), i.data(), q.data(), count,
                                                   i.data(), q.data())
                        : Dsp_ResamplePairOn(kernel, p.i->Ref(), p.q->Ref(), i.data(), q.data(), count, i.data(),
                                             q.data());
        }
        return single ? Dsp_ResampleOneSingleOn(kernel, p.i->Ref(), i.data(), count, i.data())
                      : Dsp_ResampleOneOn(kernel, p.i->Ref(), i.data(), count, i.data());
      };
      // exact is the double reference, single is fed block by block, and whole gets the whole
      // stream at once.
      Pair exact(proto, c.l, c.m);
      Pair single(proto, c.l, c.m);
      Pair whole(proto, c.l, c.m);
      std::vector<double> all_i, all_q, pieces_i, pieces_q;
      unsigned seed = 30;
      for (const std::uint32_t count : blocks) {
        const std::vector<double> in_i = RandomSignal(count, ++seed);
        const std::vector<double> in_q = RandomSignal(count, ++seed);
        all_i.insert(all_i.end(), in_i.begin(), in_i.end());
        all_q.insert(all_q.end(), in_q.begin(), in_q.end());
        // Copies, because each run overwrites its buffers.
        std::vector<double> want_i = in_i, want_q = in_q, got_i = in_i, got_q = in_q;
        const std::uint32_t n = run(exact, want_i, want_q, false);
        ASSERT_EQ(run(single, got_i, got_q, true), n);
        for (std::uint32_t k = 0; k < n; ++k) {
          ASSERT_NEAR(got_i[k], want_i[k], 1e-6 * gain) << "output " << k << " of " << count;
          if (c.pair) {
            ASSERT_NEAR(got_q[k], want_q[k], 1e-6 * gain) << "output " << k << " of " << count;
          }
        }
        // Only indexes and counters are compared here, not the delay line contents.
        EXPECT_EQ(single.i->record.delay_index, exact.i->record.delay_index);
        EXPECT_EQ(single.i->record.decimation_counter, exact.i->record.decimation_counter);
        // Only the first n values of a block are outputs; the rest are leftover input.
        pieces_i.insert(pieces_i.end(), got_i.begin(), got_i.begin() + n);
        pieces_q.insert(pieces_q.end(), got_q.begin(), got_q.begin() + n);
      }
      ASSERT_EQ(all_i.size(), total);
      const std::uint32_t n = run(whole, all_i, all_q, true);
      ASSERT_EQ(n, pieces_i.size());
      for (std::uint32_t k = 0; k < n; ++k) {
        // Blocking must not change the single-precision outputs at all, hence exact equality.
        ASSERT_EQ(all_i[k], pieces_i[k]) << "output " << k;
        if (c.pair) {
          ASSERT_EQ(all_q[k], pieces_q[k]) << "output " << k;
        }
      }
    }
  }
}

// Single precision copies the taps for each run and refuses more than it
// has room for (L x K rounded up to whole vectors above 4096), with nothing
// changed.
TEST(PairDecimator, SinglePrecisionRefusesTapsBeyondItsRoom) {
  using Wide = Dsp_PolyphaseStore<5, 1024>;
  // 5120 taps in 5 phases give K = 1024 and L x K = 5120, above 4096. With L = M = 5, 64 inputs
  // give 64 outputs.
  const std::vector<double> proto = RandomSignal(5 * 1024, 8);
  const auto i = std::make_unique<Wide>();
  const auto q = std::make_unique<Wide>();
  ASSERT_TRUE(Dsp_FirInit(i->Ref(), 5, proto.data(), 5 * 1024, 5));
  ASSERT_TRUE(Dsp_FirInit(q->Ref(), 5, proto.data(), 5 * 1024, 5));
  // A byte copy of the whole store, so that the check after the refusals covers taps, delay and
  // accumulators.
  const Wide before = *i;
  std::vector<double> in = RandomSignal(64, 9), out(64);
  EXPECT_EQ(Dsp_ResamplePairSingle(i->Ref(), q->Ref(), in.data(), in.data(), 64, out.data(), out.data()), 0u);
  EXPECT_EQ(Dsp_ResampleOneSingle(i->Ref(), in.data(), 64, out.data()), 0u);
  // Only channel i is compared against its copy.
  EXPECT_EQ(std::memcmp(i.get(), &before, sizeof before), 0);
  // The double run serves it.
  EXPECT_EQ(Dsp_ResamplePair(i->Ref(), q->Ref(), in.data(), in.data(), 64, out.data(), out.data()), 64u);
}

// Refusals leave both channels as they were.
TEST(PairDecimator, RefusesWhatItCannotRun) {
  const std::vector<double> proto = RandomSignal(41, 4);
  const std::vector<double> in(64, 0.5);
  std::vector<double> out_i(64), out_q(64);
  struct Case {
    const char* what;
    std::uint32_t l_q;        // phases of channel q
    std::uint32_t m;          // decimation of both
    std::uint32_t q_counter;  // counter of channel q
    bool null_input;
  };
  // The second case differs only by q's counter, 1 against 0; 1 is still below M = 4, so each
  // record passes on its own and only the mismatch is refused.
  const Case cases[] = {
      {"channels of different phases", 1, 4, 0, false},
      {"channels at different counters", 2, 4, 1, false},
      {"interpolation (L > M)", 2, 1, 0, false},
      {"a missing input", 2, 4, 0, true},
  };
  // One output in 0, and a skip equal to `every`, are both expected to be refused.
  Dsp_OutputPick bad_picks[] = {{0, 0}, {2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Store i, q;
    ASSERT_TRUE(Dsp_FirInit(i.Ref(), 2, proto.data(), 41, c.m));
    ASSERT_TRUE(Dsp_FirInit(q.Ref(), c.l_q, proto.data(), 41, c.m));
    q.record.decimation_counter = c.q_counter;
    const Store before_i = i;
    const Store before_q = q;
    EXPECT_EQ(Dsp_ResamplePair(i.Ref(), q.Ref(), in.data(), c.null_input ? nullptr : in.data(), 64, out_i.data(),
                               out_q.data()),
              0u);
    EXPECT_EQ(std::memcmp(&i, &before_i, sizeof i), 0);
    EXPECT_EQ(std::memcmp(&q, &before_q, sizeof q), 0);
  }
  for (Dsp_OutputPick& pick : bad_picks) {
    SCOPED_TRACE(testing::Message() << "one output in " << pick.every << " after " << pick.skip);
    Store i, q;
    ASSERT_TRUE(Dsp_FirInit(i.Ref(), 2, proto.data(), 41, 4));
    ASSERT_TRUE(Dsp_FirInit(q.Ref(), 2, proto.data(), 41, 4));
    const Dsp_OutputPick before = pick;
    EXPECT_EQ(Dsp_ResamplePair(i.Ref(), q.Ref(), in.data(), in.data(), 64, out_i.data(), out_q.data(), &pick), 0u);
    // A refused call must leave the pick's skip as it was and leave the channel's counter at 0.
    EXPECT_EQ(pick.skip, before.skip);
    EXPECT_EQ(i.record.decimation_counter, 0u);
  }
  // `unset{}` is zeroed, so its L, M and K are all 0.
  Store unset{}, q;
  ASSERT_TRUE(Dsp_FirInit(q.Ref(), 2, proto.data(), 41, 4));
  EXPECT_EQ(Dsp_ResamplePair(unset.Ref(), q.Ref(), in.data(), in.data(), 64, out_i.data(), out_q.data()), 0u)
      << "a record never set up";
}

}  // namespace

}  // namespace opt
