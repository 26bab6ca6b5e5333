// The library's own code in the test process: CRCs, settings, generator
// fetch rules and timing lock, the receiver's detector on a preamble tone,
// report counting and the folder helpers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <numbers>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <atomic>
#include <thread>
#include <random>
#include <string>
#include <vector>

#include "options/gunwale/acses.h"
#include "options/gunwale/files.h"
#include "options/gunwale/generator.h"
#include "options/gunwale/logs.h"
#include "options/gunwale/loopback_signal.h"
#include "options/gunwale/gunwale_frame.h"
#include "options/gunwale/receiver.h"
#include "options/gunwale/slot_interface.h"
#include "options/common/option_mutex.h"

namespace gunwale {
namespace {

class GunwaleCore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Opt_DllAttach(1); }
  GunwaleShared& S() { return g_shared.get(); }
};

const std::uint8_t* Bytes(const char* s) { return reinterpret_cast<const std::uint8_t*>(s); }

TEST(AcsesCrc, CatalogueCheckValues) {
  EXPECT_EQ(Acses_Crc32(Bytes("123456789"), 9), 0xCBF43926u);
  EXPECT_EQ(Acses_Crc16(Bytes("abc"), 3), 0x2D87);
  EXPECT_EQ(Acses_Crc16(Bytes("123456789"), 9), 0x5962);
}

TEST_F(GunwaleCore, SettingsOutOfRangeChangeNothing) {
  S().tx.deviation = 2515.0;
  EXPECT_EQ(Gunwale_Configure(11, 0), -1);
  EXPECT_EQ(Gunwale_Configure(11, 1000000), 999999);
  EXPECT_EQ(Gunwale_Configure(11, INT_MIN), INT_MIN) << "value - 1 stops at the smallest int";
  EXPECT_EQ(S().tx.deviation, 2515.0);
  EXPECT_NE(Gunwale_Configure(11, 3000), 0);
  EXPECT_EQ(S().tx.deviation, 3000.0);
  S().tx.deviation = 2515.0;

  S().rx.level_offset = 0.0f;
  EXPECT_EQ(Gunwale_Configure(12, std::bit_cast<int>(1500.0f)), 0);
  EXPECT_EQ(S().rx.level_offset, 0.0f);
  EXPECT_NE(Gunwale_Configure(12, std::bit_cast<int>(-3.5f)), 0);
  EXPECT_EQ(S().rx.level_offset, -3.5f);
  S().rx.level_offset = 0.0f;

  EXPECT_EQ(Gunwale_Configure(13, 77), 13);
  EXPECT_EQ(Gunwale_Configure(10, 2), -1);
  EXPECT_EQ(Gunwale_Configure(6, 20), 6);
  EXPECT_EQ(Gunwale_Configure(9, 1), 9);
  Gunwale_Configure(3, static_cast<int>(0x7F000001u));
  EXPECT_STREQ(g_process.udp.peer_address, "127.0.0.1");
  Gunwale_Configure(1, 42);
  EXPECT_STREQ(g_process.udp.text_a, "0000000042");
}

TEST_F(GunwaleCore, UdpThreadStartsOnceAndStopsJoined) {
  EXPECT_EQ(Gunwale_Configure(0, 0), 0);  // none running
  EXPECT_EQ(Gunwale_Configure(0, 1), 1);
  EXPECT_EQ(Gunwale_Configure(0, 0x101), 0);  // low byte 1: already running
  EXPECT_EQ(Gunwale_Configure(0, 0), 1);
  EXPECT_FALSE(g_process.udp_running.load());
}

TEST_F(GunwaleCore, TransmitFetchRules) {
  GunwaleTxShared& tx = S().tx;
  tx.on = 0;
  std::vector<IqPair> block(3300, IqPair{1, 1});
  std::uint32_t count = 3201;
  EXPECT_EQ(Acses_TxFetch(tx, g_process.tx, block.data(), &count), 2);
  EXPECT_EQ(count, 3201u);
  EXPECT_EQ(block[0].I, 1);
  count = 3200;
  EXPECT_EQ(Acses_TxFetch(tx, g_process.tx, block.data(), &count), 0);
  EXPECT_EQ(block[0].I, 14745);
  EXPECT_EQ(block[3199].I, 14745);
  EXPECT_EQ(block[3199].Q, 0);
  EXPECT_EQ(block[3200].I, 1);
  count = 5000;
  EXPECT_EQ(Acses_TxFetch(tx, g_process.tx, nullptr, &count), 0);
  EXPECT_EQ(count, 3200u);
  EXPECT_EQ(Acses_TxFetch(tx, g_process.tx, block.data(), nullptr), -1);
}

// Plays whole cycles and reports which slots carry a burst.
std::vector<bool> SlotsSent(GunwaleTxShared& tx) {
  std::vector<IqPair> cycle(kCyclePairs);
  for (std::uint32_t at = 0; at < kCyclePairs; at += 3200) {
    std::uint32_t n = 3200;
    Acses_TxFetch(tx, g_process.tx, cycle.data() + at, &n);
  }
  std::vector<bool> sent(kSlots);
  for (int s = 0; s < kSlots; ++s) sent[s] = cycle[s * kSlotPairs + 3000].I != 0 || cycle[s * kSlotPairs + 3000].Q != 0;
  return sent;
}

TEST_F(GunwaleCore, CycleModesAndSlotChoice) {
  GunwaleTxShared& tx = S().tx;
  Acses_ConfigGen(tx, g_process.tx, 0, 2, 0, 0);  // one cycle: the second is sent
  tx.position = 0;
  EXPECT_EQ(SlotsSent(tx), std::vector<bool>(kSlots, false));
  EXPECT_EQ(SlotsSent(tx), std::vector<bool>(kSlots, true));
  EXPECT_EQ(SlotsSent(tx), std::vector<bool>(kSlots, false));

  Acses_ConfigGen(tx, g_process.tx, 0, 1, 1, 0);  // even/odd, even slots
  tx.position = 0;
  const std::vector<bool> sent = SlotsSent(tx);
  for (int s = 0; s < kSlots; ++s) EXPECT_EQ(sent[s], s % 2 == 0) << s;

  // A set of 24 packets leaves the later slots silent.
  Acses_ConfigGen(tx, g_process.tx, 0, 1, 0, 0);
  tx.columns = 24;
  tx.position = 0;
  std::memset(tx.cycle, 0, sizeof tx.cycle);  // a fresh start
  const std::vector<bool> half = SlotsSent(tx);
  for (int s = 0; s < kSlots; ++s) EXPECT_EQ(half[s], s < 24) << s;
  Acses_ConfigGen(tx, g_process.tx, 0, 0, 0, 0);
}

// Canned packets of up to 151 bytes are sent; bursts of 150 and 151 bytes
// run past the slot's 6000 pairs and are sent cut, with the overflow message.
// Longer packets, and packets whose bytes lie past the table, leave the slot
// silent.
TEST_F(GunwaleCore, CannedPacketLengthsAndTheSlot) {
  GunwaleTxShared& tx = S().tx;
  Acses_ConfigGen(tx, g_process.tx, 0, 1, 0, 0);
  struct Case {
    int rows, columns, slot;
    bool sent, cut;
    const char* message;
  };
  const char* const kLength = "ERROR : test_packet_len > PACKET_BUFFER_LEN !!! in GenerateEpochPacket.\n";
  const char* const kOverflow = "ERROR : prepare_next_slot_transmission overflowed slot_buffer\n";
  for (const Case& c : {Case{148, 48, 47, true, false, ""}, Case{149, 48, 0, true, false, ""},
                        Case{150, 48, 47, true, true, kOverflow}, Case{151, 40, 0, true, true, kOverflow},
                        Case{151, 48, 47, false, false, ""}, Case{152, 40, 0, false, false, kLength}}) {
    SCOPED_TRACE(::testing::Message() << c.rows << " bytes, slot " << c.slot);
    tx.rows = c.rows;
    tx.columns = c.columns;
    std::memset(tx.canned, 0x5A, sizeof tx.canned);
    IqPair* p = tx.cycle + c.slot * kSlotPairs;
    p[100] = {7, 7};
    p[kSlotPairs - 1] = {7, 7};
    ::testing::internal::CaptureStdout();
    GenerateEpochPacket(tx, g_process.tx, c.slot);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.message);
    EXPECT_EQ(p[100].I != 0 || p[100].Q != 0, c.sent);
    EXPECT_EQ(p[kSlotPairs - 1].I != 0 || p[kSlotPairs - 1].Q != 0, c.cut);
  }
  Acses_ConfigGen(tx, g_process.tx, 0, 0, 0, 0);
}

TEST_F(GunwaleCore, BurstOfAFullPacketFitsItsSlot) {
  std::vector<Complex> out(kSlotPairs);
  std::vector<double> steps(kSlotPairs + kBurstEdge);
  std::uint8_t packet[kPacketBytes] = {};
  EXPECT_EQ(Acses_ModulateBurst(packet, kPacketBits, 2515.0, steps, out), 5943u);
}

TEST_F(GunwaleCore, FiveAgreeingProbesLockTheGenerator) {
  GunwaleTxShared& tx = S().tx;
  Acses_ConfigGen(tx, g_process.tx, 0, 1, 1, 1);  // duplex
  int state = -1;
  char waiting = 0;
  Acses_StatusDup(tx, &state, &waiting);
  EXPECT_EQ(state, 2);
  EXPECT_EQ(waiting, 1);
  tx.probe_time = 1.0;
  const double delay = 0.01 * kRxRate;
  const double base = 1.0 * kRxRate + 10.816432657306292;
  Acses_TxTimingLock(tx, g_process.tx, 0, base + delay);
  Acses_TxTimingLock(tx, g_process.tx, 0, base + delay + 10);
  Acses_TxTimingLock(tx, g_process.tx, 0, base + delay + 2000);  // disagrees: count restarts
  for (int k = 0; k < 3; ++k) Acses_TxTimingLock(tx, g_process.tx, 0, base + delay + 2000 + k);
  EXPECT_EQ(tx.locked, 0);
  Acses_TxTimingLock(tx, g_process.tx, 0, base + delay + 2000);
  EXPECT_EQ(tx.locked, 1);
  Acses_StatusDup(tx, &state, &waiting);
  EXPECT_EQ(state, 2);
  EXPECT_EQ(waiting, 0);
  // Tracking starts 62400 samples on; two packets of one cycle position
  // (slot 8 one second later) give the tracked offset: locked and tracking.
  const double later = base + delay + 2000 + 70000;
  Acses_TxTimingLock(tx, g_process.tx, 2, later);
  Acses_TxTimingLock(tx, g_process.tx, 10, later + 1.0 * kRxRate);
  EXPECT_GT(tx.tracked_offset, 1e-8);
  Acses_StatusDup(tx, &state, &waiting);
  EXPECT_EQ(state, 3);
  Acses_ConfigGen(tx, g_process.tx, 0, 0, 0, 0);
}

// Locked without a tracked offset above 1e-8 (none yet, or one that came out
// negative), the generator sends silence.
TEST_F(GunwaleCore, LockedWithoutAPositiveTrackedOffsetSendsSilence) {
  GunwaleTxShared& tx = S().tx;
  Acses_ConfigGen(tx, g_process.tx, 0, 1, 1, 1);
  tx.locked = 1;
  std::vector<IqPair> block(3200);
  for (const double offset : {0.0, 1e-9, -0.5, -1e300}) {
    SCOPED_TRACE(offset);
    tx.tracked_offset = offset;
    std::fill(block.begin(), block.end(), IqPair{1, 1});
    std::uint32_t n = 3200;
    ASSERT_EQ(Acses_TxFetch(tx, g_process.tx, block.data(), &n), 0);
    EXPECT_EQ(n, 3200u);
    EXPECT_TRUE(std::all_of(block.begin(), block.end(),
                            [](const IqPair& p) { return p.I == 0 && p.Q == 0; }));
  }
  tx.tracked_offset = 0.0;
  Acses_ConfigGen(tx, g_process.tx, 0, 0, 0, 0);
}

// While probing, slot 0's burst is sent each time the cycle position has
// passed 12000 pairs, and its start is the probe time.
TEST_F(GunwaleCore, ProbingSendsSlotZeroAndTakesItsTime) {
  GunwaleTxShared& tx = S().tx;
  Acses_ConfigGen(tx, g_process.tx, 0, 0, 0, 0);
  Acses_ConfigGen(tx, g_process.tx, 0, 1, 1, 1);
  std::vector<IqPair> block(3200);
  std::vector<bool> carries;
  std::uint64_t probe_counter = 0;
  for (int b = 0; b < 4; ++b) {
    const std::uint64_t counter = g_process.tx.counter;
    std::uint32_t n = 3200;
    ASSERT_EQ(Acses_TxFetch(tx, g_process.tx, block.data(), &n), 0);
    bool any = false;
    for (const IqPair& p : block) any = any || p.I != 0 || p.Q != 0;
    carries.push_back(any);
    if (any && probe_counter == 0) probe_counter = counter;
  }
  EXPECT_EQ(carries, (std::vector<bool>{false, false, true, true}));
  EXPECT_DOUBLE_EQ(tx.probe_time, static_cast<double>(probe_counter) / kTxRate);
  Acses_ConfigGen(tx, g_process.tx, 0, 0, 0, 0);
}

// A steady 0xCC preamble (a 2403.75 Hz tone) drives the correlator to about
// 0.707 and is detected; a plain carrier gives no detection.
TEST_F(GunwaleCore, PreambleToneIsDetected) {
  std::vector<std::uint8_t> tone(200, 0xCC);
  std::vector<Complex> burst(8100);
  std::vector<double> steps(burst.size() + kBurstEdge);
  const std::size_t n = Acses_ModulateBurst(tone.data(), tone.size() * 8, 2515.0, steps, burst);
  std::vector<IqPair> rx;
  for (double t = 0; t < n - 2; t += kTxRate / kRxRate) {
    const auto k = static_cast<std::size_t>(t);
    const Complex z = burst[k] + (burst[k + 1] - burst[k]) * (t - k);
    rx.push_back({static_cast<std::int16_t>(z.real() * 10000), static_cast<std::int16_t>(z.imag() * 10000)});
  }
  RxWork* work = new RxWork{};
  std::memset(S().rx.metric, 0, sizeof S().rx.metric);
  bool detected = false;
  std::vector<IqPair> carrier(40000, IqPair{10000, 0});
  for (std::size_t at = 0; at < carrier.size(); ++at) {
    Acses_RxBlock(S(), *work, &carrier[at], 1);
  }
  double carrier_metric = 0;
  for (double m : S().rx.metric) carrier_metric = std::max(carrier_metric, m);
  EXPECT_LT(carrier_metric, 0.3);
  const int good_before = S().rx.results.good + S().rx.results.bad;
  Acses_RxBlock(S(), *work, rx.data(), static_cast<std::uint32_t>(rx.size()));
  double peak = 0;
  for (double m : S().rx.metric) peak = std::max(peak, m);
  EXPECT_NEAR(peak, 0.707, 0.05);
  detected = work->holdoff > 0 && work->holdoff < 1557;
  EXPECT_TRUE(detected || S().rx.results.good + S().rx.results.bad != good_before);

  // The discriminator's tone, from the mixed ring (d times the reference):
  // its spectral peak lies at a quarter of the bit rate, 2403.75 Hz.
  const std::uint64_t last = work->sample_counter - 21;
  std::vector<double> d;
  for (std::uint64_t m = last - 18000; m < last - 2000; ++m) {
    const std::uint32_t k = static_cast<std::uint32_t>(m & kRingMask);
    d.push_back((S().rx.mixed[k] * std::conj(S().rx.reference[k])).real());
  }
  double best_f = 0, best_power = 0;
  for (double f = 2300.0; f <= 2500.0; f += 0.25) {
    Complex acc{};
    for (std::size_t m = 0; m < d.size(); ++m) acc += d[m] * std::polar(1.0, -2.0 * std::numbers::pi * f * m / kRxRate);
    if (std::norm(acc) > best_power) {
      best_power = std::norm(acc);
      best_f = f;
    }
  }
  EXPECT_NEAR(best_f, 2403.75, 1.0);
  delete work;
}

// The receive chain gives the same rings and state whatever pieces the
// samples come in: pieces of fewer than eight samples (near enough a sample
// at a time, the chain's own definition) against one call for a stretch
// longer than the rings and against pieces of every size round the chain's
// runs, over a noisy preamble tone between stretches of noise. The rings'
// second halves mirror the first.
TEST_F(GunwaleCore, ReceiveChainIsTheSameInAnyPieces) {
  std::vector<std::uint8_t> tone(200, 0xCC);
  std::vector<Complex> burst(8100);
  std::vector<double> steps(burst.size() + kBurstEdge);
  const std::size_t n = Acses_ModulateBurst(tone.data(), tone.size() * 8, 2515.0, steps, burst);
  std::mt19937 gen(7);
  std::normal_distribution<double> noise(0.0, 800.0);
  std::vector<IqPair> rx;
  auto push = [&](Complex z) {
    rx.push_back({static_cast<std::int16_t>(std::lround(z.real() * 10000 + noise(gen))),
                  static_cast<std::int16_t>(std::lround(z.imag() * 10000 + noise(gen)))});
  };
  for (int k = 0; k < 20000; ++k) push({});
  for (double t = 0; t < n - 2; t += kTxRate / kRxRate) {
    const auto k = static_cast<std::size_t>(t);
    push(burst[k] + (burst[k + 1] - burst[k]) * (t - k));
  }
  for (int k = 0; k < 20000; ++k) push({});
  ASSERT_GT(rx.size(), std::size_t{kRing} + 10000);

  struct Snapshot {
    std::vector<Complex> filtered, mixed, corr;
    std::vector<double> magnitude, metric, phase;
    RxWork work;
  };
  auto run = [&](const std::vector<std::uint32_t>& pieces) {
    GunwaleRxShared& r = S().rx;
    std::fill(std::begin(r.filtered), std::end(r.filtered), Complex{});
    std::fill(std::begin(r.mixed), std::end(r.mixed), Complex{});
    std::fill(std::begin(r.corr), std::end(r.corr), Complex{});
    std::fill(std::begin(r.magnitude), std::end(r.magnitude), 0.0);
    std::fill(std::begin(r.metric), std::end(r.metric), 0.0);
    auto snap = std::make_unique<Snapshot>();
    std::size_t at = 0;
    for (std::size_t p = 0; at < rx.size(); ++p) {
      const auto m = static_cast<std::uint32_t>(std::min<std::size_t>(pieces[p % pieces.size()], rx.size() - at));
      Acses_RxBlock(S(), snap->work, rx.data() + at, m);
      at += m;
    }
    snap->filtered.assign(std::begin(r.filtered), std::end(r.filtered));
    snap->mixed.assign(std::begin(r.mixed), std::end(r.mixed));
    snap->corr.assign(std::begin(r.corr), std::end(r.corr));
    snap->magnitude.assign(std::begin(r.magnitude), std::end(r.magnitude));
    snap->metric.assign(std::begin(r.metric), std::end(r.metric));
    snap->phase.assign(std::begin(snap->work.filtered_phase), std::end(snap->work.filtered_phase));
    return snap;
  };
  auto same_bits = [](const auto& a, const auto& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0;
  };
  const auto small = run({1, 7, 3, 5, 2, 6, 4});
  const struct {
    const char* name;
    std::vector<std::uint32_t> pieces;
  } cases[] = {{"one call", {static_cast<std::uint32_t>(rx.size())}},
               {"pieces round the runs", {1, 7, 43, 1, 255, 256, 257, 42, 1000, 5120}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto other = run(c.pieces);
    EXPECT_TRUE(same_bits(small->filtered, other->filtered));
    EXPECT_TRUE(same_bits(small->phase, other->phase));
    EXPECT_TRUE(same_bits(small->mixed, other->mixed));
    EXPECT_TRUE(same_bits(small->magnitude, other->magnitude));
    EXPECT_TRUE(same_bits(small->corr, other->corr));
    EXPECT_TRUE(same_bits(small->metric, other->metric));
    const RxWork& a = small->work;
    const RxWork& b = other->work;
    EXPECT_EQ(a.sample_counter, b.sample_counter);
    EXPECT_EQ(std::memcmp(a.boxcar, b.boxcar, sizeof a.boxcar), 0);
    EXPECT_EQ(a.boxcar_index, b.boxcar_index);
    EXPECT_EQ(std::memcmp(&a.boxcar_sum, &b.boxcar_sum, sizeof a.boxcar_sum), 0);
    EXPECT_EQ(std::memcmp(&a.corr_sum, &b.corr_sum, sizeof a.corr_sum), 0);
    EXPECT_EQ(std::memcmp(&a.corr_energy, &b.corr_energy, sizeof a.corr_energy), 0);
    EXPECT_EQ(a.corr_previous, b.corr_previous);
    EXPECT_EQ(std::memcmp(&a.best, &b.best, sizeof a.best), 0);
    EXPECT_EQ(a.best_index, b.best_index);
    EXPECT_EQ(a.run, b.run);
    EXPECT_EQ(a.holdoff, b.holdoff);
  }
  // The tone was seen: the metric rose to about 0.707.
  EXPECT_GT(*std::max_element(small->metric.begin(), small->metric.end()), 0.6);
  // Each second half holds what its first half does, the mixed ring's with
  // the reference's second half: d x reference[k + kRing], d = +-|d|.
  const Complex* reference = S().rx.reference;
  for (std::uint32_t k = 0; k < kRing; ++k) {
    ASSERT_TRUE(same_bits(std::vector<Complex>{small->filtered[k]}, std::vector<Complex>{small->filtered[k + kRing]}))
        << k;
    ASSERT_EQ(small->phase[k], small->phase[k + kRing]) << k;
    ASSERT_EQ(small->magnitude[k], small->magnitude[k + kRing]) << k;
    const double m = small->magnitude[k];
    const double d = small->mixed[k] == m * reference[k] ? m : -m;
    ASSERT_EQ(small->mixed[k], d * reference[k]) << k;
    ASSERT_EQ(small->mixed[k + kRing], d * reference[k + kRing]) << k;
  }
}

// Packet counters that pass the largest 32-bit count start again at 0: a
// good packet after INT32_MAX good ones, and a gap in the sequence numbers
// added to INT32_MAX - 1 bad ones.
TEST_F(GunwaleCore, PacketCountsPastTheirRangeStartAgainAtZero) {
  GunwaleTxShared& tx = S().tx;
  Acses_ConfigGen(tx, g_process.tx, 0, 1, 0, 0);
  tx.position = 0;
  std::vector<IqPair> sent(23 * 3200);  // 1.53 s: twelve packets
  for (std::size_t at = 0; at < sent.size(); at += 3200) {
    std::uint32_t n = 3200;
    Acses_TxFetch(tx, g_process.tx, sent.data() + at, &n);
  }
  Acses_ConfigGen(tx, g_process.tx, 0, 0, 0, 0);
  std::vector<IqPair> received;
  testing::To208k().Push(sent.data(), sent.size(), received);
  auto work = std::make_unique<RxWork>();
  work->last_sequence = 0x7FFF;  // the first packet's sequence is then a gap
  AcsesRfResults& r = S().rx.results;
  r.good = std::numeric_limits<std::int32_t>::max();
  r.bad = std::numeric_limits<std::int32_t>::max() - 1;
  for (std::size_t at = 0; at < received.size(); at += 5120) {
    Acses_RxBlock(S(), *work, &received[at], static_cast<std::uint32_t>(std::min<std::size_t>(5120, received.size() - at)));
  }
  EXPECT_GE(r.good, 5);  // counted again from 0
  EXPECT_LT(r.good, 12);
  EXPECT_GE(r.bad, 0);
  EXPECT_LT(r.bad, 12);
  r.good = r.bad = 0;
}

TEST_F(GunwaleCore, ReportLossCountsWithTheWrap) {
  struct Case { int first, second; std::uint32_t lost; };
  for (const Case& c : {Case{23, 0, 0}, Case{23, 2, 2}, Case{5, 9, 3}, Case{5, 6, 0}}) {
    Acses_SlotMap(-1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    std::uint8_t r[kReplyBytes] = {};
    r[0] = kReportMark;
    WriteBe32(r + 28, kRadioBytes);
    r[35] = 2;
    for (int seq : {c.first, c.second}) {
      for (std::size_t at : {37, 40, 43}) WriteBe16(r + at, static_cast<std::uint16_t>(seq));
      Acses_HandleReport(r);
    }
    EXPECT_EQ(static_cast<std::uint32_t>(S().stats.total_lost), c.lost) << c.first << "->" << c.second;
  }
}

// A peer whose sequence numbers swing between 0 and 65535 reports 65534 lost
// packets with every second report: the total stops at its largest value
// instead of wrapping negative.
TEST_F(GunwaleCore, LostTotalStopsAtItsLargestValue) {
  Acses_SlotMap(-1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  std::uint8_t r[kReplyBytes] = {};
  r[0] = kReportMark;
  WriteBe32(r + 28, kRadioBytes);
  r[35] = 5;
  for (int pair = 0; pair < 40000; ++pair) {
    for (int seq : {0, 65535}) {
      for (std::size_t at : {37, 40, 43}) WriteBe16(r + at, static_cast<std::uint16_t>(seq));
      Acses_HandleReport(r);
    }
  }
  Acses_HandleReport(r);  // closes the window of the last report
  int lost = 0;
  Acses_SlotMap(0, nullptr, 48, nullptr, nullptr, &lost, nullptr, nullptr, nullptr);
  EXPECT_EQ(lost, std::numeric_limits<std::int32_t>::max());
  Acses_SlotMap(-1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST_F(GunwaleCore, ReportsCloseAWindowWhenTheSlotGoesBack) {
  Acses_SlotMap(-1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  std::uint8_t r[kReplyBytes] = {};
  r[0] = kReportMark;
  WriteBe32(r + 28, 118);  // wrong length: ERR x40, counted bad
  for (int h : {5, 6, 7, 3}) {
    r[6] = static_cast<std::uint8_t>(h);
    Acses_HandleReport(r);
  }
  std::uint32_t bad = 0, good = 0, windows = 0;
  float pct[48];
  Acses_SlotMap(0, pct, 48, &bad, &good, nullptr, &windows, nullptr, nullptr);
  EXPECT_EQ(windows, 1u);
  EXPECT_EQ(bad, 3u);
  EXPECT_EQ(good, 0u);
  EXPECT_EQ(pct[5], 100.0f);
  EXPECT_EQ(pct[3], -1.0f);  // still in the open window
}

// Which polls get a slot reply, by slot share and parity; the others get a
// status datagram whose byte 7 is the slot before (48 for slot 0, 0 past 47).
TEST_F(GunwaleCore, PollAnswersBySlotShareAndParity) {
  UdpSettings& u = g_process.udp;
  u.replies_on = 1;
  S().tx.even_odd = 0;
  struct Case { int share, parity; std::vector<int> answered; };
  for (const Case& c : {Case{100, 0, {0, 1, 2, 3, 4, 5, 6, 7}}, Case{50, 0, {1, 3, 5, 7}},
                        Case{50, 1, {0, 2, 4, 6}}, Case{20, 0, {1, 5}}}) {
    u.slot_share = static_cast<std::uint8_t>(c.share);
    u.answered_parity = c.parity;
    std::vector<int> answered;
    for (int slot = 0; slot < 8; ++slot) {
      if (Acses_Answers(slot)) answered.push_back(slot);
    }
    EXPECT_EQ(answered, c.answered) << c.share << " " << c.parity;
    EXPECT_FALSE(Acses_Answers(48));
  }
  u.replies_on = 0;
  EXPECT_FALSE(Acses_Answers(1));
  std::uint8_t status[kStatusBytes];
  for (const auto& [slot, byte7] : {std::pair{0, 48}, std::pair{5, 4}, std::pair{48, 0}, std::pair{200, 0}}) {
    Acses_BuildStatus(slot, status);
    EXPECT_EQ(status[7], byte7) << slot;
  }
}

// A local port taken by another socket is tried again four times a second,
// not in a busy loop, and the thread still stops.
TEST_F(GunwaleCore, RefusedPortIsRetriedCalmly) {
  const int taken = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len);
  g_process.udp.local_port = ntohs(a.sin_port);
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(Gunwale_Configure(0, 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(Gunwale_Configure(0, 0), 1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::size_t failures = 0;
  for (std::size_t at = err.find("bind() failed"); at != std::string::npos; at = err.find("bind() failed", at + 1)) {
    ++failures;
  }
  EXPECT_GE(failures, 1u);
  EXPECT_LE(failures, 4u);
  EXPECT_NE(err.find("bind() failed: 10048"), std::string::npos) << err;
  ::close(taken);
  g_process.udp.local_port = 0;
}

// Port openings are requested (logged, not run): a new port is added, the
// port it replaces deleted unless the other kind still uses it.
TEST_F(GunwaleCore, FirewallRequestsFollowThePorts) {
  ::testing::internal::CaptureStderr();
  Gunwale_Configure(4, 5000);
  Gunwale_Configure(5, 5000);  // same port as the peer's: nothing more
  Gunwale_Configure(4, 5001);  // 5000 still open for the local side
  Gunwale_Configure(5, 6000);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string add = "netsh.exe netsh.exe firewall add portopening UDP ";
  EXPECT_NE(err.find(add + "5000 \"Q4700 PTC-ACSES\""), std::string::npos) << err;
  EXPECT_NE(err.find(add + "5001 "), std::string::npos) << err;
  EXPECT_NE(err.find(add + "6000 "), std::string::npos) << err;
  EXPECT_NE(err.find("firewall delete portopening UDP 5000"), std::string::npos) << err;
  EXPECT_EQ(err.find("delete portopening UDP 5001"), std::string::npos) << err;
  Gunwale_Configure(4, 0);
  Gunwale_Configure(5, 0);
}

TEST_F(GunwaleCore, DetachStopsTheUdpThread) {
  ASSERT_EQ(Gunwale_Configure(0, 1), 1);
  Opt_DllAttach(0);
  EXPECT_FALSE(g_process.udp_running.load());
  EXPECT_EQ(g_process.udp_thread, nullptr);
  Opt_DllAttach(1);
}

// The comparison stays inside the bytes handed over and the reference loaded
// (90 bytes).
TEST_F(GunwaleCore, BitErrorRateStaysInsideReferenceAndData) {
  std::uint8_t data[kPacketBytes] = {};
  std::uint32_t errors = 0, correct = 0;
  Acses_PacketBer(data, 10, &errors, &correct);
  EXPECT_EQ(errors + correct, 80u);
  Acses_PacketBer(data, kPacketBytes, &errors, &correct);
  EXPECT_EQ(errors + correct, 720u);
  EXPECT_EQ(g_process.ber_length, 90);
}

TEST_F(GunwaleCore, DataPathThatDoesNotFitIsRefused) {
  char path[kDataPathSize];
  EXPECT_TRUE(Gunwale_DataPath(kPacketsFile, path));
  EXPECT_EQ(std::string(path), std::string(GUNWALE_DATA_FOLDER) + std::string(kPacketsFile));
  const std::string long_name(kDataPathSize, 'n');
  EXPECT_FALSE(Gunwale_DataPath(long_name, path));
  EXPECT_STREQ(path, "");
}

// Near their ends both logs stop rather than append a cut line.
TEST_F(GunwaleCore, FullLogsStopWithoutCutLines) {
  EthLog& eth = S().eth_log;
  eth.enabled = 1;
  eth.length = static_cast<std::int32_t>(kEthLogSize) - 100;
  std::memset(eth.text, 'x', kEthLogSize);
  eth.text[eth.length - 1] = '\n';
  std::uint32_t previous = 0;
  const EthRecord e = {4000000000u, 47, 47, 2, 65535, -100.0, 0, 0x7F, -128};
  Acses_EthLogRecord(eth, previous, e);
  EXPECT_EQ(eth.enabled, 0);
  EXPECT_EQ(eth.length, static_cast<std::int32_t>(kEthLogSize) - 100);

  RfLog& rf = S().rx.rf_log;
  rf.enabled = 1;
  rf.length = static_cast<std::int32_t>(kRfLogSize) - 280;
  Acses_RfLogRecord(rf, RfRecord{1, 2, 1, 1, 1.0, -50, -40, 2515, 0, 0, 0});
  EXPECT_EQ(rf.enabled, 0);
  EXPECT_EQ(rf.length, static_cast<std::int32_t>(kRfLogSize) - 280);
  rf.length = 0;
  rf.enabled = 1;
  Acses_RfLogRecord(rf, RfRecord{1, 2, 1, 1, 1.0, -50, -40, std::nan(""), 0, 0, 0});
  const std::string line(rf.text + std::strlen("[date],                  [time],[dtime],[Slot],[SEQ],[dBm_RMS],"
                                               "[dBm_Peak],[Dev],[FreqErr],[SRE],[BER],[PldCRC],[PktCRC]\n"));
  EXPECT_NE(line.find("  -50.0,  -40.0,    N/A,    0.0,     0,  0.000,      1,      1\n"), std::string::npos) << line;
  rf.length = 0;
  rf.enabled = 0;
}

// Attach writes the shared canned packets only once it owns the generator's
// mutex, also when another thread of the process created it first.
TEST_F(GunwaleCore, AttachWaitsForTheGeneratorMutex) {
  std::atomic<bool> held{false}, release{false}, attached{false};
  std::thread holder([&] {
    opt::OptMutex m;
    m.CreateOwned(opt::kTxDataMutex);
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    m.Release();
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::thread attacher([&] {
    Opt_DllAttach(1);
    attached = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(attached.load());
  release = true;
  holder.join();
  attacher.join();
  EXPECT_TRUE(attached.load());
  EXPECT_EQ(S().tx.rows, 148);
}

TEST(GunwaleFiles, FolderTreeAndMatVariables) {
  const std::filesystem::path root = std::filesystem::temp_directory_path() / ("gunwale_" + std::to_string(::getpid()));
  const std::string deep = (root / "a" / "b" / "c").string();
  EXPECT_FALSE(Opt_FolderExists(deep.c_str()));
  EXPECT_EQ(Opt_MakeFolderTree((deep + "/").c_str()), 0);
  EXPECT_TRUE(Opt_FolderExists(deep.c_str()));
  EXPECT_EQ(Opt_MakeFolderTree(std::string(300, 'x').c_str()), 161);
  EXPECT_EQ(Opt_MakeFolderTree("relative"), 2);
  std::filesystem::remove_all(root);

  std::uint8_t buf[7200];
  std::int32_t rows = -1, columns = -1;
  const std::string packets = std::string(GUNWALE_DATA_FOLDER) + "ACSES_test_packets.mat";
  EXPECT_TRUE(Mat_LoadVariable(packets.c_str(), kPacketsVariable, buf, sizeof buf, &rows, &columns));
  EXPECT_EQ(rows, 148);
  EXPECT_EQ(columns, 48);
  EXPECT_EQ(buf[148 + 10], 1);  // packet 1's slot byte
  EXPECT_FALSE(Mat_LoadVariable(packets.c_str(), kPacketsVariable, buf, 100, &rows, &columns));
  EXPECT_FALSE(Mat_LoadVariable(packets.c_str(), "missing", buf, sizeof buf, &rows, &columns));
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(columns, 0);
}

}  // namespace
}  // namespace gunwale
