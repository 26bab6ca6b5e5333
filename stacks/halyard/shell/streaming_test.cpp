// The streaming entries' bodies on the process's I/Q rings: the transmit
// side's slot walk, generating from the scheduler, the receive side's slot
// buffers with their timing corrections, and the three threads at once.
#include "stacks/halyard/shell/streaming.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "stacks/halyard/shell/stack_steps.h"
#include "stacks/halyard/shell/startup.h"

namespace {
namespace streaming_test {

using namespace halyard;

// An upper MAC whose slot n is 680 pairs I = n, Q = pair index; `empty`
// slots (from `empty_from` on) have no pairs.
class SlotCounter : public IBsUmacLlc {
 public:
  bool SetExternalInstanceData(void*) override { return true; }
  void SetCallBackForMsgStatusIndication(LlcCallback, void*) override {}
  void SetCfgData(StructCfgData*) override {}
  void SetBsAieSupport(AieSupport*) override {}
  void HandleMsg(const StructBsTetraMsg&) override {}
  void TriggerNewCfg() override {}
  std::int32_t AddUplinkData(std::uint32_t stamp, const IqPair* samples, std::uint32_t count,
                             UplinkSlotResult& result, ComplexSample*) override {
    std::uint64_t sum = 0;
    for (std::uint32_t k = 0; k < count; ++k) sum += static_cast<std::uint16_t>(samples[k].I);
    uplink_sum += sum;
    uplink_pairs += count;
    result = UplinkSlotResult{};
    result.ulSlotNumber = stamp;
    return correction;
  }
  std::uint32_t GenerateNextDownlinkSlot(IqPair* pairs, std::uint32_t& count) override {
    const std::uint32_t n = next++;
    count = n >= empty_from ? 0 : kDownlinkSlotPairs;
    for (std::uint32_t k = 0; k < count; ++k) pairs[k] = IqPair{static_cast<std::int16_t>(n), static_cast<std::int16_t>(k)};
    return n;
  }
  std::uint32_t next = 0;
  std::uint32_t empty_from = 0xFFFFFFFF;
  std::int32_t correction = 0;
  std::uint64_t uplink_sum = 0, uplink_pairs = 0;
};

struct Rings {
  Rings() {
    PrepareStreaming(*rings, *capture, umac, nullptr);
  }
  std::vector<IqPair> Read(std::uint32_t count) {
    std::vector<IqPair> out(count, IqPair{-1, -1});
    ReadTxIqData(*rings, umac, out.data(), count, nullptr);
    return out;
  }
  void Write(std::uint32_t count, std::int16_t value = 1) {
    std::vector<IqPair> in(count, IqPair{value, 0});
    WriteRxIqData(*rings, in.data(), count, *event, nullptr);
  }
  SlotCounter umac;
  std::unique_ptr<StructIqRings> rings = std::make_unique<StructIqRings>();
  std::unique_ptr<StructUplinkCapture> capture = std::make_unique<StructUplinkCapture>();
  std::unique_ptr<plat::NamedEvent> event = plat::NamedEvent::Create("", false, false);
};

// The air before and after receive starts: slot after slot in order, each
// generated as the walk reaches it, never one slot repeated; a block of
// 3,200 pairs leaves the next call inside a slot.
TEST(HalyardStreaming, TransmitWalksTheSlotsBeforeAndAfterReceiveStarts) {
  Rings r;
  std::vector<IqPair> air;
  for (int call = 0; call < 4; ++call) {
    const std::vector<IqPair> block = r.Read(3200);
    air.insert(air.end(), block.begin(), block.end());
  }
  r.Write(100);  // receive starts where the transmit side is
  EXPECT_EQ(r.rings->ucRxWrite, r.rings->ucTxLastGenerated);
  for (int call = 0; call < 4; ++call) {
    const std::vector<IqPair> block = r.Read(3200);
    air.insert(air.end(), block.begin(), block.end());
  }
  ASSERT_EQ(air.size(), 8u * 3200);
  for (std::size_t k = 0; k < air.size(); ++k) {
    ASSERT_EQ(air[k].I, static_cast<std::int16_t>(k / kDownlinkSlotPairs)) << k;
    ASSERT_EQ(air[k].Q, static_cast<std::int16_t>(k % kDownlinkSlotPairs)) << k;
  }
  // Slots beyond the twelve made at start-up were generated on the way.
  EXPECT_EQ(r.umac.next, 8u * 3200 / kDownlinkSlotPairs + 1);
  EXPECT_LT(r.rings->ucTxRead, kSlotBuffers);
}

// Slots that yield no pairs are passed over; when they keep yielding none
// the block is completed with silence instead of looping for ever.
TEST(HalyardStreaming, TransmitEndsWithSilenceWhenSlotsYieldNothing) {
  Rings r;
  r.Write(10);
  r.umac.empty_from = 12;  // the start-up slots 0..11 hold pairs, none after
  const std::vector<IqPair> a = r.Read(3200);
  EXPECT_EQ(a[3199].I, 4);
  std::vector<IqPair> b;
  for (int call = 0; call < 3; ++call) b = r.Read(3200);
  EXPECT_EQ(b.size(), 3200u);
  EXPECT_EQ(b.back().I, 0);
  EXPECT_EQ(b.back().Q, 0);
}

// Receive: three buffers hold 2,947, 2,947 and 2,946 pairs; a block ending
// at a buffer's end completes it and wakes the stack thread once; the
// timing corrections step forward, back, are reduced modulo a slot and
// never leave a negative fill.
TEST(HalyardStreaming, ReceiveCutsSlotsAndAppliesCorrections) {
  Rings r;
  r.Write(2947 + 2947 + 2946);
  EXPECT_EQ(r.rings->ucRxWrite, 3);
  EXPECT_EQ(r.rings->aulUplinkFill[2], 2946u);
  EXPECT_EQ(r.rings->aulUplinkFill[3], 0u);
  EXPECT_EQ(r.event->Wait(0), plat::WaitStatus::kSignaled);
  EXPECT_NE(r.event->Wait(0), plat::WaitStatus::kSignaled);
  r.Write(2946);
  EXPECT_NE(r.event->Wait(0), plat::WaitStatus::kSignaled);
  r.Write(1);
  EXPECT_EQ(r.event->Wait(0), plat::WaitStatus::kSignaled);
  EXPECT_EQ(r.rings->ucRxWrite, 4);

  struct Case {
    const char* what;
    std::uint8_t write;
    std::uint32_t fill;
    std::int32_t correction;
    std::uint8_t new_write;
    std::uint32_t new_fill, old_fill;
  };
  const Case cases[] = {
      {"forward over the end", 4, 2930, 30, 5, 13, 2947},
      {"back over the start", 4, 25, -40, 3, 2947 - 15, 0},
      {"within the buffer", 4, 100, -40, 4, 60, 60},
      {"reduced modulo the slot", 4, 100, 2947 + 30, 4, 130, 130},
      {"reduced keeping its sign", 4, 100, -(2947 + 30), 4, 70, 70},
      {"clamped at an empty previous buffer", 0, 0, -2947, 11, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rings q;
    q.rings->ucTxRead = kTxReadStarted;
    q.rings->ucRxWrite = c.write;
    q.rings->aulUplinkFill[c.write] = c.fill;
    q.rings->lRxTimingCorrection = c.correction;
    q.Write(0);
    EXPECT_EQ(q.rings->ucRxWrite, c.new_write);
    EXPECT_EQ(q.rings->aulUplinkFill[c.new_write], c.new_fill);
    EXPECT_EQ(q.rings->aulUplinkFill[c.write], c.old_fill);
    EXPECT_EQ(q.rings->lRxTimingCorrection, 0);
  }
}

// The receive, stack and transmit threads at once, as the service and the
// copy run them: every received pair reaches the upper MAC exactly once and
// the air stays in slot order (ThreadSanitizer sees the hand-over).
TEST(HalyardStreaming, ThreeThreadsHandOverWithoutLoss) {
  Rings r;
  constexpr int kBlocks = 40;
  constexpr std::uint32_t kBlock = 5120;
  std::atomic<bool> done{false};
  std::thread stack([&] {
    while (!done.load()) {
      r.event->Wait(5);
      ReceiveStep(*r.rings, *r.capture, r.umac, nullptr);
    }
    ReceiveStep(*r.rings, *r.capture, r.umac, nullptr);
  });
  std::vector<IqPair> air;
  std::thread tx([&] {
    for (int b = 0; b < kBlocks; ++b) {
      const std::vector<IqPair> block = r.Read(3200);
      air.insert(air.end(), block.begin(), block.end());
    }
  });
  // The receive side of the card never waits; here it writes a block only
  // while the ring has room for it, whatever the machine's load, so that
  // every pair written must reach the upper MAC. A block of 5,120 pairs
  // completes at most two buffers, and the buffer the stack thread is reading
  // must stay untouched.
  std::thread rx([&] {
    for (int b = 0; b < kBlocks; ++b) {
      while ((std::atomic_ref<std::uint8_t>(r.rings->ucRxWrite).load() + kSlotBuffers -
              std::atomic_ref<std::uint8_t>(r.rings->ucRxRead).load()) % kSlotBuffers > kSlotBuffers - 4) {
        std::this_thread::yield();
      }
      r.Write(kBlock, 3);
    }
  });
  rx.join();
  tx.join();
  done = true;
  stack.join();
  const std::uint64_t whole = (std::uint64_t{kBlocks} * kBlock / 8840) * 8840;
  EXPECT_GE(r.umac.uplink_pairs, whole - 8840);
  EXPECT_EQ(r.umac.uplink_sum, 3 * r.umac.uplink_pairs);
  for (std::size_t k = 1; k < air.size(); ++k) {
    if (air[k].Q != 0) {
      ASSERT_EQ(air[k].I, air[k - 1].I) << k;
    }
  }
}

}  // namespace streaming_test
}  // namespace
