// The uplink's timing judged on the air: the copy's slot ring and the real
// T1 engine streamed as the signal service streams them (5,120 received
// pairs a call, the transmit side reading 3,200 pairs a call about 1/3 s
// ahead like a card, the stack thread processing each received block), the
// device loop closed over an RF loop, then the tests' T1 base station
// (EN 300 392-2, EN 300 394-1) in its test receive mode. The base station's
// reading of each uplink timeslot 1 is cut from the transmitted stream
// where EN 300 392-2 puts it, two timeslots after downlink timeslot 1, and
// the burst must be found there and decode as the SCH/F block of timeslot 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "stacks/capstan/slot_ring.h"
#include "stacks/capstan/t1/bs_test_t1.h"
#include "stacks/capstan/test_doubles/pn9_reference.h"
#include "testing/tetra_radio/base_station.h"
#include "testing/tetra_radio/tetra_radio.h"

namespace capstan {
namespace {

using tetra_radio::Bits;

constexpr double kRxRate = 208000.0;
constexpr double kTxRate = 48000.0;
constexpr double kSlotSeconds = 0.085 / 6.0;
constexpr std::uint32_t kRxBlock = 5120;
constexpr std::uint32_t kTxBlock = 3200;
constexpr double kTxLeadSeconds = 1.0 / 3.0;

class RunningHost final : public StreamHost {
 public:
  bool Running() const override { return true; }
  void Run() override {}
  void NewDownlinkData() override {}
  void Measure() override {}
};

// A T1 base station in its test receive mode (Tx_on 0): the SB with the
// BNCH/T in timeslot 1 of frame 18 of multiframe 60, TCH/7.2 PN9 blocks in
// the other slots; its slot `first` has symbol 0 at sample `first_symbol_at`.
class Station {
 public:
  Station(std::uint32_t first, double first_symbol_at)
      : first_(first), first_symbol_at_(first_symbol_at), air_(kRxRate, first_symbol_at, 6000.0, 30.0) {
    cell.bnch_t.tx_on = 0;
    cell.bnch_t.burst_type = 8;  // SCH/F in uplink timeslot 1: a CRC tells it from the others
  }
  std::vector<IqPair> Take(std::size_t from, std::size_t count) {
    while (air_.complete() < from + count) {
      const std::uint32_t b = first_ + rendered_++;
      if (b % 72 == 68) {
        air_.AddSlot(cell.SyncBurst(1, 60));
      } else {
        air_.AddSlot(cell.Tch72Burst(o153::Bits(pn9_, 432)));
        pn9_ += 432;
      }
    }
    return air_.Take(from, count);
  }
  // The instant (s) at which symbol 0 of the station's slot `k`-th from its
  // first goes out, and that slot's number.
  double SlotStart(std::size_t k) const { return (first_symbol_at_ + static_cast<double>(k) * 8840.0 / 3.0) / kRxRate; }
  std::uint32_t SlotNumber(std::size_t k) const { return static_cast<std::uint32_t>(first_ + k); }

  tetra_radio::T1Cell cell;

 private:
  std::uint32_t first_;
  double first_symbol_at_;
  tetra_radio::DownlinkAir air_;
  std::size_t rendered_ = 0;
  std::size_t pn9_ = 0;
};

struct AirCase {
  double loop_delay;         // RF loop, received samples
  double station_symbol_at;  // where the station's first symbol lies, received samples
  std::size_t start_after;   // slots layer 3 takes to start the test after the loop held
  bool stall;                // the stack thread stalls once (a token save): the transmit side runs dry
};

// The copy as the signal service streams it, on the air of `c`.
class StreamedCopy {
 public:
  explicit StreamedCopy(const AirCase& c) : loop_(kRxRate, c.loop_delay, 0.0), station_(4320 * 3 + 72 * 59 + 9, c.station_symbol_at), case_(c) {
    std::memset(record_, 0, sizeof record_);
    const std::uint32_t one = 1;
    std::memcpy(record_, &one, sizeof one);
    EXPECT_TRUE(engine_.SetExternalInstanceData(record_));
    engine_.SetCallBackForMsgStatusIndication(
        [](const StructBsTestMsg* msg, void* self) {
          auto* copy = static_cast<StreamedCopy*>(self);
          if (msg->ucType == BsTestMsgType_TriggerSynced) ++copy->synced_;
        },
        this);
    ring_->Attach(&engine_, &host_, nullptr);
    ring_->Reset();
    ring_->PreGenerate();
    StructBsTestMsg sync{};
    sync.ucType = BsTestMsgType_DlUlSync;
    engine_.HandleMsg(&sync);
  }

  // One received block and what the threads do around it.
  void Step() {
    const double now = static_cast<double>(received_ + kRxBlock) / kRxRate;
    while (static_cast<double>(sent_.size()) < (now + kTxLeadSeconds) * kTxRate) {
      std::vector<IqPair> block(kTxBlock);
      std::uint32_t count = kTxBlock;
      ASSERT_EQ(ring_->ReadTxIq(block.data(), &count), 0);
      loop_.AddUplink(block.data(), block.size());
      sent_.insert(sent_.end(), block.begin(), block.end());
    }
    const std::vector<IqPair> rx =
        station_on_ ? station_.Take(received_, kRxBlock) : loop_.Take(received_, kRxBlock);
    ASSERT_EQ(ring_->WriteRxIq(rx.data(), kRxBlock), 0);
    received_ += kRxBlock;
    if (stall_blocks_ > 0) {
      --stall_blocks_;
      return;
    }
    ring_->ProcessDownlink();
    ++processed_blocks_;
    if (synced_ > 0 && !station_on_) {
      if (synced_at_ < 0) synced_at_ = processed_blocks_;
      // Layer 3 answers the synchronisation after `start_after` slots; until
      // then the set's own bursts keep coming back.
      if (processed_blocks_ - synced_at_ >= static_cast<long>(case_.start_after * 2947 / kRxBlock)) {
        StructBsTestMsg start{};
        start.ucType = BsTestMsgType_T1Config;
        engine_.HandleMsg(&start);
        station_on_ = true;
      }
    }
  }

  // Stalls the stack thread for `blocks` received blocks.
  void Stall(int blocks) { stall_blocks_ = blocks; }

  StructBsT1Instance state() { return engine_.Snapshot(); }
  double now() const { return static_cast<double>(received_) / kRxRate; }
  const std::vector<IqPair>& sent() const { return sent_; }
  Station& station() { return station_; }
  int synced() const { return synced_; }
  double loop_delay() const { return case_.loop_delay; }
  std::uint32_t latency_at_sync = 0;

 private:
  alignas(8) std::uint8_t record_[kT1InstanceBytes];
  CBsTestT1 engine_;
  RunningHost host_;
  std::unique_ptr<BsTestStreamRing> ring_ = std::make_unique<BsTestStreamRing>();
  tetra_radio::RfLoop loop_;
  Station station_;
  AirCase case_;
  std::vector<IqPair> sent_;
  std::size_t received_ = 0;
  bool station_on_ = false;
  int synced_ = 0;
  long synced_at_ = -1;
  long processed_blocks_ = 0;
  int stall_blocks_ = 0;
};

// The device loop puts the uplink at the downlink's instant at the antenna:
// the RF loop's delay is the transmit path's and the receive path's delay
// together, so a pair sent at stream position k reaches the antenna as the
// received sample k + delay would have left it. Its burst offset: the loop
// times the self-sync burst's slot from 432 samples (72 kS/s) before its
// training sequence, the base station's SB from 428: the uplink's symbol 0
// follows one symbol (4 samples at 72 kS/s, 8/3 pairs) later.
constexpr double kBurstOffsetPairs = 8.0 / 3.0;

// Where uplink timeslot 1 of the station's slot k was found, in pairs from
// the instant two timeslots after downlink timeslot 1's symbol 0 (plus the
// burst offset); nothing when the base station finds no SCH/F block of
// timeslot 1 there.
std::optional<double> UplinkTimeslot1Offset(StreamedCopy& copy, std::size_t k) {
  const double expected = (copy.station().SlotStart(k) + 2 * kSlotSeconds) * kTxRate -
                          copy.loop_delay() * kTxRate / kRxRate + kBurstOffsetPairs;
  const auto from = static_cast<std::size_t>(std::floor(expected - 10.0));
  if (from + 800 > copy.sent().size()) return std::nullopt;
  const std::vector<IqPair> window(copy.sent().begin() + static_cast<long>(from),
                                   copy.sent().begin() + static_cast<long>(from + 800));
  const std::optional<tetra_radio::UplinkBurstReading> reading = tetra_radio::LocateUplinkBurst(window);
  if (!reading.has_value()) return std::nullopt;
  tetra_radio::Soft soft;
  for (const auto& [at, n] : {std::pair<std::size_t, std::size_t>{38, 216}, {276, 216}}) {
    for (std::size_t i = 0; i < n; ++i) soft.push_back(reading->frame[at + i] ? 1.0 : -1.0);
  }
  bool ok = false;
  tetra_radio::DecodeChannel(tetra_radio::Channel::kSchF, soft, copy.station().cell.Scrambling(432), ok);
  if (!ok) return std::nullopt;
  return static_cast<double>(from) + reading->symbol0_at - expected;
}

// Uplink timeslot 1 leaves two timeslots after downlink timeslot 1 (its
// symbol 0 within a pair of that instant plus the burst offset) in every
// multiframe from the
// search correction on: for several loop delays and station phases (search
// corrections below and above half a slot), with layer 3 slow to start the
// test while the set's own bursts still come back, and across a stall of
// the stack thread in which the transmit side ran dry on a corrected slot.
TEST(CapstanUplinkTiming, UplinkTimeslot1LeavesTwoSlotsAfterDownlinkTimeslot1) {
  const AirCase cases[] = {
      {400.0, 1234.5, 2, false},  {2500.0, 300.25, 30, false}, {3300.0, 2700.0, 30, true},
      {1200.0, 2000.75, 40, true}, {900.0, 60.0, 5, true},
  };
  for (const AirCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "loop " << c.loop_delay << ", station at " << c.station_symbol_at
                                    << ", start after " << c.start_after << ", stall " << c.stall);
    StreamedCopy copy(c);
    // The device loop, the search and the proving; then six multiframes of
    // the test, with the stall in the second.
    bool working = false;
    double work_from = 0.0;
    bool stalled = false;
    while (copy.now() < 30.0) {
      copy.Step();
      if (::testing::Test::HasFatalFailure()) return;
      if (!working && copy.state().eState == BS_T1_WORK) {
        working = true;
        work_from = copy.now();
      }
      if (working && c.stall && !stalled && copy.now() > work_from + 1.2) {
        copy.Stall(12);  // about 21 slots: the 16 generated ahead run out
        stalled = true;
      }
      if (working && copy.now() > work_from + 6.5) break;
    }
    ASSERT_TRUE(working) << "the test never started";
    EXPECT_EQ(copy.synced(), 1);
    // Every timeslot 1 from one multiframe after the start of the test
    // (the corrections of the search have settled) to the last sent.
    std::size_t found = 0;
    std::size_t measured = 0;
    double worst = 0.0;
    double lowest = 1e9, highest = -1e9;
    for (std::size_t k = 0;; ++k) {
      if (copy.station().SlotNumber(k) % 4 != 0) continue;
      const double at = copy.station().SlotStart(k);
      if (at < work_from + 72 * kSlotSeconds) continue;
      if ((at + 3 * kSlotSeconds) * kTxRate + 800 > static_cast<double>(copy.sent().size())) break;
      if (at > copy.now() - kSlotSeconds) break;
      ++measured;
      const std::optional<double> offset = UplinkTimeslot1Offset(copy, k);
      if (!offset.has_value()) continue;
      ++found;
      worst = std::max(worst, std::fabs(*offset));
      lowest = std::min(lowest, *offset);
      highest = std::max(highest, *offset);
    }
    EXPECT_GT(measured, 60u);
    EXPECT_EQ(found, measured) << "uplink timeslot 1 missing where the base station looks for it";
    // The corrections are whole pairs and whole received samples: within
    // 1.5 pairs; a slip is a symbol (8/3 pairs) or more.
    EXPECT_LE(worst, 1.5) << "pairs from two slots after downlink timeslot 1";
    std::printf("[ timing  ] loop %.1f station %.2f: %zu of %zu uplink TN1 found, offset %.3f..%.3f pairs\n",
                c.loop_delay, c.station_symbol_at, found, measured, lowest, highest);
  }
}

}  // namespace
}  // namespace capstan
