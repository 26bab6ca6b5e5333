/*
 * Tests the receiver from the decimated rings up to whole loopback runs. Unit tests write the
 * decimated frequency ring by hand to check sync correlation, sync frequency and symbol decisions.
 * Loopback tests feed generated or standard-built signals through `Loop`, which runs receive
 * blocks and measures each completed cycle, then check sync counts, states, decoded fields, levels
 * and bit-error rate.
 */
#include "options/bollard/receiver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "options/bollard/etsi_base_station.h"
#include "options/bollard/loopback_signal.h"
#include "options/bollard/measure.h"

namespace bollard {
namespace {

using testing::Generate;
using testing::MakeGenerator;
using testing::To208k;

// Receiver and measurement fed in 5120-pair blocks, measuring each
// completed cycle as the library does.
struct Loop {
  // Held on the heap because the shared rings make the structure large.
  std::unique_ptr<BollardRxShared> shared = std::make_unique<BollardRxShared>();
  RxProcessState proc{};
  std::uint32_t mode;
  int syncs = 0;
  int measured = 0;
  std::vector<std::int32_t> states;

  // The measurement is cleared before the reset, and the monitor type is set after it.
  explicit Loop(std::uint32_t m) : mode(m) {
    Bollard_MeasureClear(shared->measure);
    Bollard_RxReset(*shared, proc);
    shared->rx.monitor_type = m;
  }

  // Only whole 5120-pair blocks are fed; a shorter tail is dropped. Each block must return status
  // 0, so a ring overflow fails the test.
  void Feed(const std::vector<IqPair>& signal) {
    for (std::size_t at = 0; at + 5120 <= signal.size(); at += 5120) {
      const RxBlockResult r = Bollard_RxBlock(*shared, proc, &signal[at], 5120, mode);
      ASSERT_EQ(r.status, 0);
      states.push_back(r.state);
      if (r.state == kRxCycleDone) {
        Bollard_MeasureBursts(*shared, mode, shared->rx.sync_time);
        ++measured;
      }
      // Both kRxCycleDone and kRxSyncRegained mark a sync found, but only a completed cycle is
      // measured.
      if (r.state == kRxCycleDone || r.state == kRxSyncRegained) ++syncs;
    }
  }
};

std::vector<IqPair> PatternSignal(std::int32_t pattern, unsigned colour_code, int cycles,
                                  double delay = 0.0) {
  auto tx = MakeGenerator();
  Bollard_ConfigGen(*tx, static_cast<std::uint32_t>(pattern), 1, colour_code, 0);
  return To208k(Generate(*tx, cycles * static_cast<int>(kCyclePairs)), delay);
}

TEST(DmrReceiver, CleanSyncCorrelatesToExactlyOne) {
  auto shared = std::make_unique<BollardRxShared>();
  ReceiverShared& rx = shared->rx;
  // The fraction .37 checks that interpolation lands on the level whatever the fraction, because
  // both neighbours hold it.
  const double position = 1000.37;
  for (unsigned type = 0; type < kSyncTypes; ++type) {
    SCOPED_TRACE(type);
    const auto sync = Dmr_SyncSymbols(type);
    // Both ring samples around each symbol instant hold its level, plus a
    // carrier offset that the correlation removes.
    for (unsigned k = 0; k < kSyncSymbols; ++k) {
      const auto n = static_cast<unsigned>(position + kSamplesPerSymbol * k);
      rx.decimated_frequency[n] = rx.decimated_frequency[n + 1] = sync[k] * 648.0 + 211.0;
    }
    EXPECT_NEAR(Bollard_SyncCorrelation(rx, position, type), 1.0, 1e-12);
    // Dividing by kDecimatedRate gives a time that Bollard_SyncFrequency multiplies back to the
    // same position.
    EXPECT_NEAR(Bollard_SyncFrequency(rx, position / kDecimatedRate), 211.0, 1e-9);
    // The next type's sync word, correlated against this one, must stay below the 0.95 sync
    // threshold.
    EXPECT_LT(Bollard_SyncCorrelation(rx, position, (type + 1) % kSyncTypes), 0.95);
  }
}

TEST(DmrReceiver, DecisionsTakeTheNearestLevel) {
  const struct {
    double hz;
    int symbol;
  } cases[] = {{1296.0, 1}, {1296.1, 3}, {0.0, 1}, {-0.1, -1}, {-1296.0, -1},
               {-1296.1, -3}, {5000.0, 3}, {-5000.0, -3}};
  for (const auto& c : cases) EXPECT_EQ(Bollard_Decide(c.hz), c.symbol) << c.hz;
}

TEST(DmrReceiver, BaseStationIdleLoopback) {
  Loop loop(1);
  loop.Feed(PatternSignal(5, 1, 6));
  // The first sync after the reset is found from hunting and reported as regained, not as a
  // completed cycle, so fewer cycles are measured than syncs found.
  EXPECT_GE(loop.syncs, 5);
  EXPECT_GE(loop.measured, 4);
  EXPECT_EQ(loop.states.back(), kRxSlicing);
  const ReceiverShared& rx = loop.shared->rx;
  EXPECT_NEAR(rx.sync_frequency, 0.0, 10.0);
  const MeasureShared& m = loop.shared->measure;
  const SlotTypeFields st = Dmr_ReadSlotType(m.bursts[0]);
  EXPECT_EQ(st.colour_code, 1u);
  EXPECT_EQ(st.data_type, 9u);
  // 0x19 is colour code 1 in the high four bits and data type 9 in the low four.
  EXPECT_EQ(st.parity, Dmr_GolayParity(0x19));
  EXPECT_TRUE(m.time_slot == 1 || m.time_slot == 2) << m.time_slot;
  EXPECT_EQ(m.model, 1);
  EXPECT_EQ(m.net, 5);
  EXPECT_EQ(m.site, 3);
  // Levels within 1.5 % through the loop's shaping and filters.
  const double nominal[4] = {1944.0, 648.0, -648.0, -1944.0};
  for (unsigned l = 0; l < 4; ++l) {
    EXPECT_NEAR(m.stats.mean[l], nominal[l], 0.015 * std::fabs(nominal[l])) << l;
    EXPECT_LT(m.stats.deviation_error[l], 1.5f) << l;
  }
  EXPECT_NEAR(m.symbol_rate_error, 0.0, 0.5);
}

TEST(DmrReceiver, WrongSyncTypeNeverSynchronises) {
  // The signal does not carry this monitor type's sync word, so no correlation peak passes the
  // threshold and every block ends hunting.
  Loop loop(8);
  loop.Feed(PatternSignal(5, 1, 3));
  EXPECT_EQ(loop.syncs, 0);
  for (std::int32_t s : loop.states) EXPECT_EQ(s, kRxHunting);
}

TEST(DmrReceiver, SyncIsLostWhenTheSignalMovesByMoreThanTheHunt) {
  Loop loop(1);
  std::vector<IqPair> signal = PatternSignal(5, 1, 3);
  // Three cycles, then the same signal 4 symbols (about 35 decimated
  // samples) later.
  const std::size_t cut = 2 * kCyclePairs * 13 / 3;
  std::vector<IqPair> moved(signal.begin(), signal.begin() + static_cast<long>(cut));
  // 4 x 43.333 input samples is four symbols at 208000 samples per second. After decimation by
  // five that is about 35 samples, more than the 27-sample hunt budget. The receiver therefore
  // falls back to hunting instead of finding the next cycle's sync.
  const std::vector<IqPair> later = PatternSignal(5, 1, 3, 4 * 43.333333);
  // The delayed copy is spliced in from the same index, so the stream jumps four symbols late at
  // the cut.
  moved.insert(moved.end(), later.begin() + static_cast<long>(cut), later.end());
  loop.Feed(moved);
  // The receiver hunts anew and finds the sync again within a block: the
  // state "found again after a loss" is reached only from hunting.
  const std::size_t first_moved_block = cut / 5120;
  bool regained = false;
  for (std::size_t b = first_moved_block; b < loop.states.size(); ++b) {
    regained |= loop.states[b] == kRxSyncRegained;
  }
  EXPECT_TRUE(regained);
  // Block 0 is skipped because the first sync after the reset is also found from hunting.
  for (std::size_t b = 1; b < first_moved_block; ++b) EXPECT_NE(loop.states[b], kRxSyncRegained) << b;
  EXPECT_EQ(loop.states.back(), kRxSlicing);
}

TEST(DmrReceiver, BitErrorRateOnTheMatchingReference) {
  const struct {
    std::int32_t pattern;
    std::int32_t reference;
  } cases[] = {{0, 0}, {2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    Loop loop(2);
    loop.shared->measure.ber_reference = c.reference;
    loop.Feed(PatternSignal(c.pattern, 1, 4));
    ASSERT_GE(loop.measured, 2);
    EXPECT_EQ(Bollard_BitErrorRate(loop.shared->measure), 0.0f);
    // 2 - reference swaps 0 and 2, so the same bursts are scored against the other pattern.
    loop.shared->measure.ber_reference = 2 - c.reference;
    EXPECT_GT(Bollard_BitErrorRate(loop.shared->measure), 30.0f);
  }
}

// A base station built from the standard alone, off its frequency by as
// much as the radios may be: the decisions are taken with the sync
// frequency removed, so colour code, addresses, bit-error rate and
// deviation read as on frequency.
TEST(DmrReceiver, BaseStationOffItsFrequencyReadsAsOnIt) {
  const auto lc = etsi_dmr::GroupVoiceLc(0x20, 1111, 3112233);
  const std::vector<double> hz =
      etsi_dmr::Frequency(etsi_dmr::Symbols(etsi_dmr::BaseStationBits(9, lc, 5)), 208000);
  // At +700 Hz an uncentred +648 level would sit at 1348 Hz, past the 1296 Hz threshold, and would
  // be decided as 3.
  for (const double offset : {0.0, 700.0, -700.0}) {
    SCOPED_TRACE(offset);
    Loop loop(0);
    loop.Feed(etsi_dmr::Modulate(hz, 208000, offset));
    ASSERT_GE(loop.measured, 2);
    BollardRxShared& shared = *loop.shared;
    char colour_code = -1;
    int source = -1, destination = -1, options = -1;
    Bollard_ExtractFields(shared, &colour_code, &source);
    EXPECT_EQ(Bollard_Query(shared, 9, &destination), 0);
    EXPECT_EQ(Bollard_Query(shared, 10, &options), 0);
    EXPECT_EQ(colour_code, 9);
    EXPECT_EQ(source, 3112233);
    EXPECT_EQ(destination, 1111);
    EXPECT_EQ(options, 0x20);
    EXPECT_EQ(Bollard_BitErrorRate(shared.measure), 0.0f);
    const BurstQuality q = Bollard_BurstQuality(shared, nullptr);
    EXPECT_NEAR(q.deviation, 1944.0, 0.05 * 1944.0);
    EXPECT_LT(q.fsk_error, 5.0f);
    // The mean over the sync symbols recovers the carrier offset.
    EXPECT_NEAR(shared.rx.sync_frequency, offset, 20.0);
  }
}

}  // namespace
}  // namespace bollard
