#include "stacks/capstan/slot_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "stacks/capstan/test_doubles/layer_doubles.h"

namespace capstan {
namespace {

using testing::T1EngineDouble;

class HostDouble final : public StreamHost {
 public:
  bool Running() const override { return running.load(); }
  void Run() override { ++runs; }
  void NewDownlinkData() override { ++new_data; }
  void Measure() override { ++measures; }
  std::atomic<bool> running{false};
  std::atomic<int> runs{0};
  std::atomic<int> new_data{0};
  std::atomic<int> measures{0};
};

// Pair k of a received stream: I and Q tell k apart over 2^30 pairs.
IqPair StreamPair(std::uint32_t k) {
  return IqPair{static_cast<std::int16_t>(k & 0x7FFF), static_cast<std::int16_t>((k >> 15) & 0x7FFF)};
}
std::uint32_t StreamIndex(const IqPair& p) {
  return static_cast<std::uint32_t>(p.I) | (static_cast<std::uint32_t>(p.Q) << 15);
}

struct RingFixture {
  RingFixture() {
    ring->Attach(&engine, &host, nullptr);
    ring->Reset();
  }
  std::vector<IqPair> Receive(std::uint32_t from, std::uint32_t count) {
    std::vector<IqPair> block(count);
    for (std::uint32_t i = 0; i < count; ++i) block[i] = StreamPair(from + i);
    EXPECT_EQ(ring->WriteRxIq(block.data(), count), 0);
    return block;
  }
  std::vector<IqPair> Transmit(std::uint32_t count) {
    std::vector<IqPair> block(count);
    std::uint32_t asked = count;
    EXPECT_EQ(ring->ReadTxIq(block.data(), &asked), 0);
    EXPECT_EQ(asked, count);
    return block;
  }
  T1EngineDouble engine;
  HostDouble host;
  std::unique_ptr<BsTestStreamRing> ring = std::make_unique<BsTestStreamRing>();
};

// Received blocks of 5,120 pairs are cut into slots of 2,947, 2,947, 2,946
// pairs in turn around the whole ring, every pair reaching the engine once
// and in order; each block sets the new-data event once.
TEST(CapstanSlotRing, ReceiveIsCutIntoTheBaseStationsSlots) {
  RingFixture f;
  f.Receive(0, 5120);
  EXPECT_EQ(f.ring->downlink_count(0), 2947u);
  EXPECT_EQ(f.ring->downlink_count(1), 2173u);
  EXPECT_EQ(f.ring->downlink_write_index(), 1u);
  EXPECT_EQ(f.host.new_data, 1);
  EXPECT_EQ(f.host.runs, 1);  // the stack thread is asked to run

  std::uint32_t sent = 5120;
  f.ring->ProcessDownlink();
  // 30 slots: more than once around the ring, whole multiples of 8,840.
  while (sent < 10 * 8840) {
    const std::uint32_t n = std::min<std::uint32_t>(5120, 10 * 8840 - sent);
    f.Receive(sent, n);
    sent += n;
    f.ring->ProcessDownlink();
  }
  ASSERT_EQ(f.engine.calls.size(), 30u);
  for (std::size_t s = 0; s < f.engine.calls.size(); ++s) {
    EXPECT_EQ(f.engine.calls[s].count, DownlinkSlotFull(s)) << "slot " << s;
  }
  ASSERT_EQ(f.engine.received.size(), 10u * 8840u);
  for (std::uint32_t k = 0; k < f.engine.received.size(); ++k) {
    ASSERT_EQ(StreamIndex(f.engine.received[k]), k) << "pair " << k;
  }
}

// A pending downlink correction moves the cut: a negative one gives back
// pairs of the record before, a positive one counts pairs never received,
// and one beyond a slot is taken modulo the slot.
TEST(CapstanSlotRing, DownlinkCorrectionMovesTheCut) {
  struct Case {
    std::uint32_t have;  // pairs in record 1 (record 0 processed before)
    std::int32_t shift;
    std::uint8_t index;      // write index after
    std::uint32_t count0;    // record 0 after
    std::uint32_t count1;    // record 1 after
    std::uint32_t count2;    // record 2 after
  };
  const Case cases[] = {
      {50, -100, 0, 2947 - 50, 0, 0},
      {50, 100, 1, 0, 150, 0},
      {50, -(2947 + 100), 0, 2947 - 50, 0, 0},  // |s| beyond the slot: -100
      {2900, 100, 2, 0, 2947, 53},
      {50, -50, 1, 0, 0, 0},
      {2847, 100, 2, 0, 2947, 0},  // the correction completes the record: the writer moves on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("have " + std::to_string(c.have) + " shift " + std::to_string(c.shift));
    RingFixture f;
    f.Receive(0, 2947);
    f.ring->ProcessDownlink();  // record 0 to the engine, its count back to 0
    f.Receive(2947, c.have - 1);
    f.ring->SetDownlinkCorrection(c.shift);
    f.Receive(2947 + c.have - 1, 1);
    EXPECT_EQ(f.ring->downlink_write_index(), c.index);
    EXPECT_EQ(f.ring->downlink_count(0), c.count0);
    EXPECT_EQ(f.ring->downlink_count(1), c.count1);
    EXPECT_EQ(f.ring->downlink_count(2), c.count2);
  }
}

// A correction that arrives when the stack thread is a whole ring behind:
// the record at the write index still holds the slot received a ring ago,
// and the correction treats it as the writer does, as empty (that slot is
// lost). Slots 0 to 23 are received unprocessed, the correction arrives
// with the last pair of slot 23, then come the pairs the moved cut gives
// slot 23 and slot 24. Every pair carries the slot it was received for;
// each slot handed to the engine holds that slot's pairs only, except the
// pairs a positive correction counts without their being received.
TEST(CapstanSlotRing, DownlinkCorrectionARingBehindTakesTheOldSlotAsLost) {
  struct Case {
    std::int32_t shift;
    std::uint32_t more23;  // pairs received for slot 23 after the correction
    std::uint32_t gap24;   // pairs of slot 24 counted, never received
  };
  const Case cases[] = {
      {-100, 100, 0},  // the cut moves back into slot 23, just received
      {100, 0, 100},   // slot 24 starts 100 pairs in
  };
  const auto received = [](std::uint32_t slot, std::uint32_t count) {
    return std::vector<IqPair>(count, IqPair{static_cast<std::int16_t>(slot), 0});
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("shift " + std::to_string(c.shift));
    RingFixture f;
    for (std::uint32_t slot = 0; slot < kSlotRecords; ++slot) {
      const std::vector<IqPair> pairs = received(slot, DownlinkSlotFull(slot));
      if (slot == kSlotRecords - 1) {
        f.ring->WriteRxIq(pairs.data(), DownlinkSlotFull(slot) - 1);
        f.ring->SetDownlinkCorrection(c.shift);
        f.ring->WriteRxIq(pairs.data(), 1);
      } else {
        f.ring->WriteRxIq(pairs.data(), DownlinkSlotFull(slot));
      }
    }
    const std::vector<IqPair> tail = received(kSlotRecords - 1, c.more23);
    f.ring->WriteRxIq(tail.data(), c.more23);
    const std::vector<IqPair> next = received(kSlotRecords, DownlinkSlotFull(0) - c.gap24);
    f.ring->WriteRxIq(next.data(), DownlinkSlotFull(0) - c.gap24);
    f.ring->ProcessDownlink();

    // Records 0 to 23 from record 0 on: slot 24, then slots 1 to 23.
    EXPECT_EQ(f.engine.calls.size(), kSlotRecords);
    EXPECT_EQ(f.engine.received.size(), kSlotRecords / 3 * 8840);
    if (f.engine.received.size() != kSlotRecords / 3 * 8840) continue;
    std::size_t at = 0;
    for (std::uint32_t record = 0; record < kSlotRecords; ++record) {
      const auto slot = static_cast<std::int16_t>(record == 0 ? kSlotRecords : record);
      const auto first = f.engine.received.begin() + static_cast<std::ptrdiff_t>(at);
      const auto end = first + DownlinkSlotFull(record);
      EXPECT_EQ(std::count_if(record == 0 ? first + c.gap24 : first, end,
                              [slot](const IqPair& p) { return p.I != slot; }),
                0)
          << "pairs of another slot in record " << record;
      at += DownlinkSlotFull(record);
    }
  }
}

// A stack thread more than a whole ring behind (held, or starved of the
// processor): each received slot still goes into its own record, the one a
// ring later overwriting the one a ring before, so that no slot lands in
// the record (and under the number) of the slot after it. 27 slots
// received unprocessed, then processed: records 0 to 2 hold slots 24 to 26,
// records 3 to 23 slots 3 to 23, each whole; then the ring runs on in step.
TEST(CapstanSlotRing, AReceiveThreadARingAheadOverwritesEachRecordInItsPlace) {
  RingFixture f;
  constexpr std::uint32_t kSlots = 27;
  std::vector<std::uint32_t> start(kSlots + 4, 0);  // stream index of each slot's first pair
  for (std::uint32_t s = 1; s < start.size(); ++s) start[s] = start[s - 1] + DownlinkSlotFull(s - 1);
  std::uint32_t sent = 0;
  while (sent < start[kSlots]) {
    const std::uint32_t n = std::min<std::uint32_t>(5120, start[kSlots] - sent);
    f.Receive(sent, n);
    sent += n;
  }
  EXPECT_EQ(f.ring->downlink_write_index(), kSlots % kSlotRecords);
  f.ring->ProcessDownlink();
  ASSERT_EQ(f.engine.calls.size(), kSlotRecords);
  std::size_t at = 0;
  for (std::size_t c = 0; c < f.engine.calls.size(); ++c) {
    // ProcessDownlink visits the records from index 0 on.
    const std::uint32_t slot = c < kSlots % kSlotRecords ? static_cast<std::uint32_t>(c) + kSlotRecords
                                                         : static_cast<std::uint32_t>(c);
    ASSERT_EQ(f.engine.calls[c].count, DownlinkSlotFull(c)) << "record " << c;
    EXPECT_EQ(StreamIndex(f.engine.received[at]), start[slot]) << "record " << c;
    EXPECT_EQ(StreamIndex(f.engine.received[at + f.engine.calls[c].count - 1]), start[slot + 1] - 1) << "record " << c;
    at += f.engine.calls[c].count;
  }
  // The next slots fill the records after: slot 27 in record 3.
  f.Receive(sent, start[kSlots + 1] - sent);
  f.ring->ProcessDownlink();
  ASSERT_EQ(f.engine.calls.size(), kSlotRecords + 1);
  EXPECT_EQ(StreamIndex(f.engine.received[at]), start[kSlots]);
}

// The receive thread comes round to the record the stack thread is reading
// (the slot received a ring ago): the slot that belongs there is dropped
// pair for pair and the next slot goes into the next record, whole and from
// its first pair.
TEST(CapstanSlotRing, ASlotWhoseRecordIsBeingReadIsDroppedAndTheNextKeepsItsRecord) {
  RingFixture f;
  std::vector<std::uint32_t> start(kSlotRecords + 3, 0);
  for (std::uint32_t s = 1; s < start.size(); ++s) start[s] = start[s - 1] + DownlinkSlotFull(s - 1);
  for (std::uint32_t sent = 0; sent < start[kSlotRecords];) {
    const std::uint32_t n = std::min<std::uint32_t>(5120, start[kSlotRecords] - sent);
    f.Receive(sent, n);
    sent += n;
  }
  // While the engine reads record 0, slot 24 and 1,000 pairs of slot 25 arrive.
  const std::uint32_t part = start[kSlotRecords + 1] + 1000;
  f.engine.while_reading = [&] { f.Receive(start[kSlotRecords], part - start[kSlotRecords]); };
  f.ring->ProcessDownlink();
  EXPECT_EQ(f.ring->downlink_write_index(), 1u);
  f.Receive(part, start[kSlotRecords + 2] - part);
  const std::size_t before = f.engine.received.size();
  f.ring->ProcessDownlink();
  ASSERT_EQ(f.engine.received.size(), before + DownlinkSlotFull(1));
  EXPECT_EQ(StreamIndex(f.engine.received[before]), start[kSlotRecords + 1]);
  EXPECT_EQ(StreamIndex(f.engine.received.back()), start[kSlotRecords + 2] - 1);
  EXPECT_EQ(f.ring->downlink_write_index(), 2u);
}

// Before any downlink the transmit thread is given the 13 slots generated at
// start, then slots generated on demand; slot numbers run on without a gap
// or a repeat and every slot's pairs come whole and in order.
TEST(CapstanSlotRing, TransmitBeforeAnyDownlinkRunsOnDemand) {
  RingFixture f;
  f.ring->PreGenerate();
  ASSERT_EQ(f.engine.generated.size(), kUplinkSlotsAtStart);
  EXPECT_EQ(f.ring->uplink_slot_counter(), kUplinkSlotsAtStart);
  std::vector<IqPair> stream;
  for (int call = 0; call < 10; ++call) {
    const std::vector<IqPair> block = f.Transmit(3200);
    stream.insert(stream.end(), block.begin(), block.end());
  }
  EXPECT_EQ(f.host.runs, 10);
  ASSERT_EQ(stream.size() / kUplinkSlotPairs, 47u);
  for (std::size_t k = 0; k < 47 * kUplinkSlotPairs; ++k) {
    ASSERT_EQ(stream[k].I, static_cast<std::int16_t>(k / kUplinkSlotPairs)) << "pair " << k;
    ASSERT_EQ(stream[k].Q, static_cast<std::int16_t>(k % kUplinkSlotPairs)) << "pair " << k;
  }
}

// The stack thread keeps 16 slots ready, no more; what it generates carries
// the slot number the engine was given (the record is stamped first), and
// the transmit stream reads on across the refills without a repeat.
TEST(CapstanSlotRing, RefillKeepsSixteenAheadAndStampsFirst) {
  RingFixture f;
  f.ring->PreGenerate();
  std::vector<IqPair> stream = f.Transmit(1000);  // inside slot 1
  std::uint32_t received = 0;
  for (int block = 0; block < 8; ++block) {
    f.Receive(received, 5120);
    received += 5120;
    f.ring->ProcessDownlink();
    EXPECT_LE(f.ring->uplink_ready(), kUplinkSlotsAhead);
  }
  EXPECT_EQ(f.ring->uplink_ready(), kUplinkSlotsAhead);
  const std::vector<IqPair> more = f.Transmit(20 * kUplinkSlotPairs);
  stream.insert(stream.end(), more.begin(), more.end());
  for (std::size_t k = 0; k < stream.size(); ++k) {
    ASSERT_EQ(stream[k].I, static_cast<std::int16_t>(k / kUplinkSlotPairs)) << "pair " << k;
    ASSERT_EQ(stream[k].Q, static_cast<std::int16_t>(k % kUplinkSlotPairs)) << "pair " << k;
  }
  // Each slot number was generated once.
  for (std::size_t i = 0; i < f.engine.generated.size(); ++i) EXPECT_EQ(f.engine.generated[i], i);
}

// After the transmit thread generated a slot itself, the refill goes on
// behind it: the slot being read is not reset under the reader.
TEST(CapstanSlotRing, RefillAfterAnUnderrunLeavesTheSlotBeingRead) {
  RingFixture f;  // nothing generated at start: the first read runs dry
  std::vector<IqPair> stream = f.Transmit(100);
  f.Receive(0, 2947);
  f.ring->ProcessDownlink();  // one refill
  const std::vector<IqPair> more = f.Transmit(2 * kUplinkSlotPairs);
  stream.insert(stream.end(), more.begin(), more.end());
  for (std::size_t k = 0; k < stream.size(); ++k) {
    ASSERT_EQ(stream[k].Q, static_cast<std::int16_t>(k % kUplinkSlotPairs)) << "pair " << k;
    ASSERT_EQ(stream[k].I, static_cast<std::int16_t>(k / kUplinkSlotPairs)) << "pair " << k;
  }
}

// While the refill generates a slot (the engine busy, or the stack thread
// preempted there), the transmit thread reads the slots ready without
// waiting for it; a transmit thread that needs the very slot being
// generated waits for it instead of generating that slot a second time.
TEST(CapstanSlotRing, TheTransmitThreadReadsOnWhileTheRefillGenerates) {
  RingFixture f;
  f.ring->PreGenerate();  // slots 0..12 ready
  std::atomic<bool> read{false};
  bool read_meanwhile = false;
  std::thread transmit;
  f.engine.while_generating = [&] {
    transmit = std::thread([&] {
      f.Transmit(13 * kUplinkSlotPairs);  // the whole reserve
      read = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!read && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    read_meanwhile = read;
  };
  f.Receive(0, 2947);
  f.ring->ProcessDownlink();  // one refill: slot 13
  transmit.join();
  EXPECT_TRUE(read_meanwhile) << "the transmit thread waited for the refill's generation";

  // The reserve is used up; the refill generates slot 14 while the
  // transmit thread asks for it.
  std::vector<IqPair> next;
  f.engine.while_generating = [&] {
    transmit = std::thread([&] { next = f.Transmit(2 * kUplinkSlotPairs); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  f.Receive(2947, 2947);
  f.ring->ProcessDownlink();
  transmit.join();
  ASSERT_EQ(next.size(), 2 * kUplinkSlotPairs);
  EXPECT_EQ(next.front().I, 13);  // slot 13, from the first refill
  EXPECT_EQ(next[kUplinkSlotPairs].I, 14);
  for (std::size_t i = 0; i < f.engine.generated.size(); ++i) EXPECT_EQ(f.engine.generated[i], i);
}

// An uplink correction of u pairs makes the stream u pairs longer at the
// refill that takes it: the slot generated there starts u pairs later, and
// the next refill carries on behind its last pairs. The transmit side
// running dry on the slot the refill had begun completes that slot: every
// later slot keeps the u pairs' offset.
TEST(CapstanSlotRing, UplinkCorrectionShiftsTheFollowingSlots) {
  for (std::int32_t u : {8, 679}) {
    SCOPED_TRACE("u " + std::to_string(u));
    RingFixture f;
    f.ring->PreGenerate();
    T1EngineDouble::Answer answer;
    answer.report.uplink_shift = u;
    f.engine.answers.push_back(answer);
    f.Receive(0, 2 * 2947);
    f.ring->ProcessDownlink();  // slots 13 (with the correction) and 14
    const std::vector<IqPair> stream = f.Transmit(16 * kUplinkSlotPairs);
    // Slots 0..12 as generated, then u pairs never generated, slot 13 whole
    // and slot 14 from its first pair.
    for (std::size_t k = 0; k < 13 * kUplinkSlotPairs; ++k) {
      ASSERT_EQ(stream[k].I, static_cast<std::int16_t>(k / kUplinkSlotPairs)) << "pair " << k;
    }
    const std::size_t start13 = 13 * kUplinkSlotPairs + static_cast<std::size_t>(u);
    for (std::size_t i = 0; i < kUplinkSlotPairs; ++i) {
      ASSERT_EQ(stream[start13 + i].I, 13) << "pair " << i;
      ASSERT_EQ(stream[start13 + i].Q, static_cast<std::int16_t>(i)) << "pair " << i;
    }
    EXPECT_EQ(stream[start13 + kUplinkSlotPairs].I, 14);
    EXPECT_EQ(stream[start13 + kUplinkSlotPairs].Q, 0);
    // The reserve ran out within slot 15, which the refill had begun; the
    // slots generated on demand from there follow without a seam.
    std::vector<IqPair> all = stream;
    for (int block = 0; block < 4; ++block) {
      const std::vector<IqPair> more = f.Transmit(3200);
      all.insert(all.end(), more.begin(), more.end());
    }
    for (std::size_t k = start13; k < all.size(); ++k) {
      const std::size_t j = k - start13;
      ASSERT_EQ(all[k].I, static_cast<std::int16_t>(13 + j / kUplinkSlotPairs)) << "pair " << k;
      ASSERT_EQ(all[k].Q, static_cast<std::int16_t>(j % kUplinkSlotPairs)) << "pair " << k;
    }
  }
}

// The pairs an uplink correction inserts go out as silence, also where the
// record still held a slot sent a ring earlier.
TEST(CapstanSlotRing, AnUplinkCorrectionInsertsSilence) {
  RingFixture f;
  f.ring->PreGenerate();
  f.Transmit(30 * kUplinkSlotPairs);  // every record has carried a slot
  const std::uint32_t next = f.ring->uplink_slot_counter();
  T1EngineDouble::Answer answer;
  answer.report.uplink_shift = 300;
  f.engine.answers.push_back(answer);
  f.Receive(0, 2947);
  f.ring->ProcessDownlink();  // the correction, then slot `next` behind it
  // The reserve was used up: the stream goes on with the 300 inserted pairs.
  const std::vector<IqPair> stream = f.Transmit(2 * kUplinkSlotPairs);
  for (std::size_t k = 0; k < 300; ++k) {
    ASSERT_EQ(stream[k].I, 0) << "pair " << k;
    ASSERT_EQ(stream[k].Q, 0) << "pair " << k;
  }
  EXPECT_EQ(stream[300].I, static_cast<std::int16_t>(next));
  EXPECT_EQ(stream[300].Q, 0);
}

// A delivered burst in capture slot 4 starts a capture; at slot 6 the
// bursts of slots 3 to 6 go to the measurement with the burst's words, once.
TEST(CapstanSlotRing, BurstsAroundADeliveredOneReachTheMeasurement) {
  RingFixture f;
  for (std::uint32_t s = 0; s < 9; ++s) {
    T1EngineDouble::Answer answer;
    answer.report.burst_slot = 100 + s;  // capture slots 4, 5, 6, 7, 0, ...
    answer.burst_value = static_cast<float>(s);
    if (s == 0) {
      answer.report.delivered = 1;
      answer.report.burst_start = 31;
      answer.report.burst_position = 992;
    }
    f.engine.answers.push_back(answer);
  }
  for (std::uint32_t sent = 0; sent < 3 * 8840; sent += 2210) {
    f.Receive(sent, 2210);
    f.ring->ProcessDownlink();
  }
  EXPECT_EQ(f.host.measures, 1);
  std::vector<float> firsts;
  EXPECT_TRUE(f.ring->MeasureCapture([&](const BsTestBurstCapture& c) {
    for (const auto& burst : c.astBurst) firsts.push_back(burst[1019].i);
    EXPECT_EQ(c.ulTimingOffset, 31u);
    EXPECT_EQ(c.ulTraced, 992u);
  }));
  // Capture slot 3 holds nothing yet (0), then slots 4, 5, 6: bursts 0, 1, 2.
  EXPECT_EQ(firsts, (std::vector<float>{0.0f, 0.0f, 1.0f, 2.0f}));
  EXPECT_FALSE(f.ring->MeasureCapture([](const BsTestBurstCapture&) {}));
}

TEST(CapstanSlotRing, NullArgumentsAreRefused) {
  RingFixture f;
  std::uint32_t count = 10;
  IqPair pairs[10];
  EXPECT_EQ(f.ring->WriteRxIq(nullptr, 10), iq_stream::IQ_BAD_ARGUMENT);
  EXPECT_EQ(f.ring->ReadTxIq(nullptr, &count), iq_stream::IQ_BAD_ARGUMENT);
  EXPECT_EQ(f.ring->ReadTxIq(pairs, nullptr), iq_stream::IQ_BAD_ARGUMENT);
  EXPECT_EQ(f.host.new_data, 0);
}

// The three threads at once, as in the signal service: the receive thread
// writing, the stack thread processing and refilling, the transmit thread
// reading (and generating when dry). The transmit stream stays whole slots
// in order, and the engine sees every received pair once, in order.
TEST(CapstanSlotRing, StreamingThreadsAndStackThreadTogether) {
  RingFixture f;
  f.host.running = true;
  f.ring->PreGenerate();
  std::atomic<bool> receiving{true};
  std::atomic<int> pending{0};
  std::thread stack([&] {
    while (receiving.load() || pending.load() > 0) {
      if (pending.load() > 0) {
        --pending;
        f.ring->ProcessDownlink();
      } else {
        std::this_thread::yield();
      }
    }
  });
  std::vector<IqPair> stream;
  std::thread transmit([&] {
    for (int call = 0; call < 60; ++call) {
      std::vector<IqPair> block(3200);
      std::uint32_t count = 3200;
      f.ring->ReadTxIq(block.data(), &count);
      stream.insert(stream.end(), block.begin(), block.end());
      std::this_thread::yield();
    }
  });
  std::uint32_t sent = 0;
  for (int call = 0; call < 60; ++call) {
    std::vector<IqPair> block(5120);
    for (std::uint32_t i = 0; i < 5120; ++i) block[i] = StreamPair(sent + i);
    f.ring->WriteRxIq(block.data(), 5120);
    sent += 5120;
    ++pending;
    // The stack thread must keep up within the ring (24 slots, ~340 ms of
    // signal) for every pair to arrive; give it the time a block takes.
    while (pending.load() > 2) std::this_thread::yield();
  }
  receiving = false;
  transmit.join();
  stack.join();
  for (std::size_t k = 0; k < stream.size(); ++k) {
    ASSERT_EQ(stream[k].Q, static_cast<std::int16_t>(k % kUplinkSlotPairs)) << "pair " << k;
    ASSERT_EQ(stream[k].I, static_cast<std::int16_t>(k / kUplinkSlotPairs)) << "pair " << k;
  }
  const std::size_t whole = f.engine.received.size();
  EXPECT_GE(whole + DownlinkSlotFull(0), sent);
  for (std::uint32_t k = 0; k < whole; ++k) ASSERT_EQ(StreamIndex(f.engine.received[k]), k);
}

}  // namespace
}  // namespace capstan
