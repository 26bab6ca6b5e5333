// The stack thread's steps on their own: rings of eight, the message step
// with both layers answering each other, the receive step with its captures,
// and the configuration take-over with the stream.
#include "stacks/halyard/shell/stack_steps.h"

#include "stacks/halyard/shell/callbacks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "stacks/halyard/shell/test_doubles/layers.h"
#include "stacks/halyard/shell/names.h"
#include "stacks/halyard/shell/streaming.h"
#include "stacks/halyard/shell/trace.h"

namespace halyard {
namespace {

using testing::Layer3Double;
using testing::UmacDouble;

class FakeLocks : public RingLocks {
 public:
  bool Take(RingId ring) override {
    const auto i = static_cast<std::size_t>(ring);
    if (fail[i]) return false;
    ++held[i];
    return true;
  }
  void Release(RingId ring) override { --held[static_cast<std::size_t>(ring)]; }
  bool fail[4] = {};
  int held[4] = {};
};

StructBsTetraMsg Msg(std::uint8_t type) {
  StructBsTetraMsg m{};
  m.ucType = type;
  m.aucBody[0] = type;
  return m;
}

StructTetraDllSap Request(std::uint32_t type) {
  StructTetraDllSap r{};
  r.ulType = type;
  return r;
}

// A copy's pool with its trace header, for the records the steps write.
struct Copy {
  Copy() : view(kTokenMappingBytes / 8 + 1) {
    LayCopyPool(reinterpret_cast<std::uint8_t*>(view.data()), kTokenMappingBytes, pool);
    shared = std::make_unique<StructSharedMemory>();
    std::memset(shared.get(), 0, sizeof *shared);
  }
  StructInstance& instance() { return *pool.instance; }
  const stk::TokenBufferHandle* trace() const { return &pool.trace; }
  // The ids of the records in the staging area (ids with a value: 8 bytes).
  std::uint32_t FirstValueRecord(std::uint32_t id) const {
    const auto& h = *static_cast<const stk::TokenBufferHeader*>(pool.trace.header);
    for (std::uint32_t at = 0; at + 8 <= h.staging_fill; ++at) {
      const std::uint8_t* p = h.staging + at;
      const std::uint32_t v = (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
      if (v == id) return (std::uint32_t{p[4]} << 24) | (p[5] << 16) | (p[6] << 8) | p[7];
    }
    return 0xFFFFFFFF;
  }

  std::vector<std::uint64_t> view;
  CopyPool pool;
  std::unique_ptr<StructSharedMemory> shared;
};

TEST(HalyardRings, FullRingRefusesAndDrainGoesOldestFirst) {
  auto ring = std::make_unique<StructLayerQueue>();
  std::memset(ring.get(), 0, sizeof *ring);
  for (std::uint8_t t = 1; t <= 8; ++t) ASSERT_TRUE(RingWrite(*ring, Msg(t)));
  EXPECT_FALSE(RingWrite(*ring, Msg(9)));  // would drop message 1
  EXPECT_EQ(ring->astEntry[0].ucType, 1);
  EXPECT_EQ(ring->ucWriteIndex, 0);

  std::vector<std::uint8_t> seen;
  const auto take = [&](const StructBsTetraMsg& m) { seen.push_back(m.ucType); };
  EXPECT_EQ(RingDrain(*ring, take), 8u);
  EXPECT_EQ(RingDrain(*ring, take), 0u);  // all freed
  // Six more wrap past the end; the walk from the write index still meets
  // the oldest first.
  for (std::uint8_t t = 10; t <= 12; ++t) ASSERT_TRUE(RingWrite(*ring, Msg(t)));
  RingDrain(*ring, take);
  for (std::uint8_t t = 20; t <= 25; ++t) ASSERT_TRUE(RingWrite(*ring, Msg(t)));
  EXPECT_EQ(ring->ucWriteIndex, 1);
  seen.clear();
  EXPECT_EQ(RingDrain(*ring, take), 6u);
  EXPECT_EQ(seen, (std::vector<std::uint8_t>{20, 21, 22, 23, 24, 25}));
}

TEST(HalyardRings, QueueingFailsWithoutTouchingTheRing) {
  Copy copy;
  FakeLocks locks;
  StructLayerQueue& ring = copy.instance().L3ToUmacQueue;
  locks.fail[0] = true;
  EXPECT_FALSE(QueueMessage(locks, RingId::kL3ToUmac, ring, Msg(4), copy.trace()));
  EXPECT_EQ(ring.astEntry[0].ucType, 0);
  EXPECT_EQ(ring.ucWriteIndex, 0);
  EXPECT_EQ(locks.held[0], 0);  // nothing released that was not taken
  EXPECT_EQ(copy.FirstValueRecord(kTraceRingWaitFailed), 0u);

  locks.fail[0] = false;
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(QueueMessage(locks, RingId::kL3ToUmac, ring, Msg(4), copy.trace()));
  EXPECT_FALSE(QueueMessage(locks, RingId::kL3ToUmac, ring, Msg(6), copy.trace()));
  EXPECT_EQ(locks.held[0], 0);
  EXPECT_EQ(copy.FirstValueRecord(WithTokenKind(kTraceRingFull, stk::TokenKind::kValues)), 0u);

  auto api = std::make_unique<StructApiQueue>();
  std::memset(api.get(), 0, sizeof *api);
  EXPECT_TRUE(QueueMessage(locks, RingId::kToApi, *api, Request(1000), copy.trace()));
  EXPECT_EQ(api->astEntry[0].ulType, 1000u);
}

// Both layers answer through their callbacks, which queue as the shell's
// do: layer 3 answers message 6 with a request 4, the upper MAC answers 4
// with a confirm 5.
struct Wired {
  static bool OnLlc(const StructBsTetraMsg& m, void* context) {
    auto* w = static_cast<Wired*>(context);
    return QueueMessage(w->locks, RingId::kL3ToUmac, w->copy.instance().L3ToUmacQueue, m, w->copy.trace());
  }
  static void OnStatus(const StructBsTetraMsg& m, void* context) {
    auto* w = static_cast<Wired*>(context);
    QueueMessage(w->locks, RingId::kUmacToL3, w->copy.instance().UmacToL3Queue, m, w->copy.trace());
  }
  Wired() {
    l3.SetCallBackForLlc(&OnLlc, this);
    umac.SetCallBackForMsgStatusIndication(&OnStatus, this);
    l3.on_llc = [this](const StructBsTetraMsg& m) {
      if (m.ucType == BsTetraMsgType_DataIndication) l3.SendToUmac(BsTetraMsgType_DlPduRequest);
    };
    umac.on_msg = [this](const StructBsTetraMsg& m) {
      if (m.ucType == BsTetraMsgType_DlPduRequest) umac.SendToL3(BsTetraMsgType_DlPduConfirm);
    };
  }
  std::uint32_t Step() {
    return MessageStep(copy.instance(), copy.shared.get(), l3, umac, locks, copy.trace());
  }
  Copy copy;
  FakeLocks locks;
  Layer3Double l3;
  UmacDouble umac;
};

TEST(HalyardMessageStep, PassesUntilTheLayersHaveNothingMoreToSay) {
  Wired w;
  EXPECT_EQ(w.Step(), 1u);  // nothing queued: one pass

  w.l3.Attach();
  RingWrite(w.copy.instance().UmacToL3Queue, Msg(BsTetraMsgType_DataIndication));
  RingWrite(w.copy.shared->FromApiQueue, Request(SIMPLE_L3_SDS_REQUEST));
  RingWrite(w.copy.shared->FromApiQueue, Request(SIMPLE_L3_DTMF_REQUEST));
  // Pass 1: indication 6 (layer 3 queues 4) and both requests; pass 2: 4
  // (the upper MAC queues 5), then 5 in the same pass; pass 3 finds nothing.
  EXPECT_EQ(w.Step(), 3u);
  EXPECT_EQ(w.l3.from_umac, (std::vector<std::uint8_t>{6, 5}));
  EXPECT_EQ(w.umac.from_l3, (std::vector<std::uint8_t>{4}));
  EXPECT_EQ(w.l3.requests, (std::vector<std::uint32_t>{1003, 1007}));
  EXPECT_EQ(w.l3.status_updates, 2);
  for (int held : w.locks.held) EXPECT_EQ(held, 0);
  EXPECT_EQ(w.copy.FirstValueRecord(kTraceApiType), 1003u);
}

TEST(HalyardMessageStep, RequestsOfADetachedLayerAreDroppedAndAFailedWaitLeavesThem) {
  Wired w;
  RingWrite(w.copy.shared->FromApiQueue, Request(SIMPLE_L3_PAGE_REQUEST));
  w.Step();
  EXPECT_TRUE(w.l3.requests.empty());
  EXPECT_EQ(w.copy.shared->FromApiQueue.astEntry[0].ulType, 0u);  // freed unhandled

  w.l3.Attach();
  w.locks.fail[static_cast<int>(RingId::kFromApi)] = true;
  RingWrite(w.copy.shared->FromApiQueue, Request(SIMPLE_L3_PAGE_REQUEST));
  EXPECT_EQ(w.Step(), 1u);
  EXPECT_TRUE(w.l3.requests.empty());
  EXPECT_EQ(w.copy.shared->FromApiQueue.astEntry[1].ulType, 1002u);  // still queued
  EXPECT_EQ(w.locks.held[static_cast<int>(RingId::kFromApi)], 0);
  EXPECT_EQ(w.copy.FirstValueRecord(kTraceRingWaitFailed), static_cast<std::uint32_t>(RingId::kFromApi));

  w.locks.fail[static_cast<int>(RingId::kFromApi)] = false;
  w.Step();
  EXPECT_EQ(w.l3.requests, (std::vector<std::uint32_t>{1002}));
}

TEST(HalyardCallbacks, EachQueuesInItsRingAndWakesTheThread) {
  Copy copy;
  FakeLocks locks;
  int wakes = 0;
  CopyLinks links{&copy.instance(), copy.shared.get(), &locks, copy.trace(),
                  [](void* owner) { ++*static_cast<int*>(owner); }, &wakes};
  EXPECT_TRUE(OnLlcMsg(Msg(BsTetraMsgType_DlPduRequest), &links));
  OnMsgStatusIndication(Msg(BsTetraMsgType_StatusIndication), &links);
  EXPECT_TRUE(OnApiMsg(Request(SIMPLE_L3_SDS_REQUEST), &links));
  EXPECT_EQ(copy.instance().L3ToUmacQueue.astEntry[0].ucType, BsTetraMsgType_DlPduRequest);
  EXPECT_EQ(copy.instance().UmacToL3Queue.astEntry[0].ucType, BsTetraMsgType_StatusIndication);
  EXPECT_EQ(copy.shared->ToApiQueue.astEntry[0].ulType, 1003u);
  EXPECT_EQ(wakes, 2);  // the front end polls: no wake-up for its ring
  // Eight unhandled indications fill the ring; the ninth is refused (layer
  // 3 learns it), the oldest kept.
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(OnApiMsg(Request(SIMPLE_L3_DTMF_REQUEST), &links));
  EXPECT_FALSE(OnApiMsg(Request(SIMPLE_L3_DTMF_REQUEST), &links));
  EXPECT_EQ(copy.shared->ToApiQueue.astEntry[0].ulType, 1003u);
  for (int held : locks.held) EXPECT_EQ(held, 0);
}

struct Receiver {
  Receiver() : rings(std::make_unique<StructIqRings>()), capture(std::make_unique<StructUplinkCapture>()) {
    std::memset(rings.get(), 0, sizeof *rings);
    std::memset(capture.get(), 0, sizeof *capture);
    for (std::size_t i = 0; i < kSlotBuffers; ++i) rings->aulDownlinkSlotNumber[i] = 1000 + i;
  }
  // Completes buffer i, its first sample carrying i.
  void Fill(std::size_t i) {
    rings->UplinkSlot[i][0].I = static_cast<std::int16_t>(i);
    rings->aulUplinkFill[i] = UplinkSlotFull(i);
  }
  bool Step() { return ReceiveStep(*rings, *capture, umac, copy.trace()); }

  Copy copy;
  std::unique_ptr<StructIqRings> rings;
  std::unique_ptr<StructUplinkCapture> capture;
  UmacDouble umac;
};

TEST(HalyardReceiveStep, CompletedBuffersGoInOrderAndTheFillingOneStops) {
  Receiver r;
  r.rings->ucRxRead = 10;
  r.Fill(10);
  r.Fill(11);
  r.rings->aulUplinkFill[0] = 2946;  // one pair short
  r.Fill(2);                         // beyond the one being filled
  r.umac.script = {{0, 5, 0}, {0, 6, -3}};
  EXPECT_FALSE(r.Step());
  EXPECT_EQ(r.umac.stamps, (std::vector<std::uint32_t>{1010, 1011}));
  EXPECT_EQ(r.umac.counts, (std::vector<std::uint32_t>{2947, 2946}));
  EXPECT_EQ(r.rings->ucRxRead, 0);
  EXPECT_EQ(r.rings->aulUplinkFill[11], 0u);
  EXPECT_EQ(r.rings->aulUplinkFill[0], 2946u);
  EXPECT_EQ(r.rings->lRxTimingCorrection, -3);
  EXPECT_EQ(r.rings->ProcessedUplink[6][0].fI, 6.0f);
  EXPECT_EQ(r.rings->ProcessedUplink[6][1020].fQ, 11.0f);
}

// A stack thread twelve slots behind: while it takes buffer 0 the receive
// side comes round the ring and starts filling buffer 0 again. The buffer
// taken leaves the writer's new fill count alone, so the slots keep their
// places in the received stream (pair n of the stream carries n).
TEST(HalyardReceiveStep, TheReceiveSideComingRoundTheRingKeepsTheSlotsInPlace) {
  Receiver r;
  r.rings->ucTxRead = kTxReadStarted;
  const std::unique_ptr<plat::NamedEvent> rx_data = plat::NamedEvent::Create("", false, false);
  std::uint32_t written = 0;
  auto write = [&](std::uint32_t count) {
    std::vector<IqPair> pairs(count);
    for (IqPair& p : pairs) {
      p = IqPair{static_cast<std::int16_t>(written & 0x7FFF), static_cast<std::int16_t>(written >> 15)};
      ++written;
    }
    WriteRxIqData(*r.rings, pairs.data(), count, *rx_data, nullptr);
  };
  std::uint32_t ring = 0;
  for (std::size_t i = 0; i < kSlotBuffers; ++i) ring += UplinkSlotFull(i);
  write(UplinkSlotFull(0));
  bool lapped = false;
  r.umac.on_uplink = [&] {
    if (lapped) return;
    lapped = true;
    write(ring - UplinkSlotFull(0) + 1000);  // buffers 1 to 11, and 1,000 pairs of buffer 0 again
  };
  r.Step();
  write(UplinkSlotFull(0) - 1000 + UplinkSlotFull(1));
  r.umac.first_pairs.clear();
  r.Step();
  ASSERT_EQ(r.umac.first_pairs.size(), 2u);
  auto at = [](const IqPair& p) { return static_cast<std::uint32_t>(p.I) | static_cast<std::uint32_t>(p.Q) << 15; };
  EXPECT_EQ(at(r.umac.first_pairs[0]), ring);
  EXPECT_EQ(at(r.umac.first_pairs[1]), ring + UplinkSlotFull(0));
}

TEST(HalyardReceiveStep, AFlaggedSlotIsCapturedWithItsNeighboursTwoSlotsLater) {
  // Slot numbers 0.. in order; flags on the slot at `flagged` (and, when
  // set, a later flag before the capture replaces the first).
  struct Case {
    std::uint32_t flagged;
    std::uint32_t second_flag;  // 0: none
  };
  for (const Case c : {Case{1, 0}, Case{5, 0}, Case{6, 0}, Case{7, 0}, Case{9, 0}, Case{2, 3}}) {
    SCOPED_TRACE(c.flagged);
    Receiver r;
    const std::uint32_t last = (c.second_flag != 0 ? c.second_flag : c.flagged) + 2;
    for (std::uint32_t n = 0; n <= last + 1; ++n) {
      const bool flag = n == c.flagged || (c.second_flag != 0 && n == c.second_flag);
      r.umac.script.push_back({static_cast<std::uint8_t>(flag ? 1 : 0), n, 0});
    }
    int captures = 0;
    for (std::uint32_t n = 0; n <= last + 1; ++n) {
      r.Fill(n % kSlotBuffers);
      const bool cut = r.Step();
      captures += cut ? 1 : 0;
      EXPECT_EQ(cut, n == last) << n;
    }
    EXPECT_EQ(captures, 1);
    const std::uint32_t f = last - 2;
    for (std::uint32_t k = 0; k < 4; ++k) {
      EXPECT_EQ(r.capture->aSlot[k][0].fI, static_cast<float>(f - 1 + k)) << k;
    }
    EXPECT_EQ(r.capture->ulUplinkBurstStart, f * 10);
    EXPECT_EQ(r.capture->ulUplinkBurstFinePosition, f * 10 + 1);
    EXPECT_EQ(r.rings->ulFlaggedSlot, 0u);
  }
}

class StreamRecorder : public StreamControl {
 public:
  void Close() override { calls.push_back("close"); }
  void Open(const char* address, std::uint16_t port) override {
    calls.push_back(std::string("open ") + address + ":" + std::to_string(port));
  }
  std::vector<std::string> calls;
};

TEST(HalyardCfgTakeOver, StreamAddressCleanUp) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case c : {Case{"010.001.000.009", "10.1.0.9"}, Case{"192.168.1.20", "192.168.1.20"},
                       Case{"000", "0"}, Case{"0010.0", "10.0"}, Case{"1.02.003", "1.2.3"},
                       Case{"", ""}}) {
    char text[kStreamAddressBytes] = {};
    std::strncpy(text, c.in, sizeof text - 1);
    CleanStreamAddress(text);
    EXPECT_STREQ(text, c.out) << c.in;
  }
}

TEST(HalyardCfgTakeOver, TheStreamFollowsOnlyAChangedAddressOrPort) {
  std::vector<char> order;
  Layer3Double l3;
  UmacDouble umac(&order);
  StructCfgData own{};
  StructCfgData shared{};
  own.FieldTracePro.Vur_stream_Port = shared.FieldTracePro.Vur_stream_Port = 40555;
  const auto set_ip = [](StructCfgData& cfg, const char16_t* ip) {
    std::memset(cfg.FieldTracePro.Vur_stream_Ip, 0, sizeof cfg.FieldTracePro.Vur_stream_Ip);
    std::memcpy(cfg.FieldTracePro.Vur_stream_Ip, ip, std::char_traits<char16_t>::length(ip) * 2);
  };
  struct Step {
    const char16_t* ip;
    std::int32_t port;
    bool idle;
    std::vector<std::string> calls;
  };
  const Step steps[] = {
      {u"", 40555, true, {}},  // the same as before: untouched
      {u"010.000.000.001", 40555, true, {"close", "open 10.0.0.1:40555"}},
      {u"010.000.000.001", 40555, false, {}},
      {u"010.000.000.002", 40556, false, {"close", "open 010.000.000.002:40556"}},
      {u"010.000.000.002", 0, false, {"close"}},
      {u"", 40555, true, {"close"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.ip, s.ip + std::char_traits<char16_t>::length(s.ip)));
    set_ip(shared, s.ip);
    shared.FieldTracePro.Vur_stream_Port = s.port;
    shared.Sync.Mcc = s.port;
    StreamRecorder stream;
    order.clear();
    l3.order.clear();
    TakeOverCfg(own, shared, s.idle, l3, umac, stream);
    EXPECT_EQ(stream.calls, s.calls);
    EXPECT_EQ(std::memcmp(&own, &shared, sizeof own), 0);
    EXPECT_EQ(l3.order.size(), 1u);
    EXPECT_EQ(order.size(), 1u);
  }
}

TEST(HalyardCfgTakeOver, TokenNameIsTakenOnce) {
  auto shared = std::make_unique<StructSharedMemory>();
  std::memset(shared.get(), 0, sizeof *shared);
  EXPECT_EQ(TakeTokenName(shared.get()), "");
  std::memset(shared->acTokenName, 'n', kTokenNameBytes);  // no NUL: 259 characters are kept
  EXPECT_EQ(TakeTokenName(shared.get()), std::string(kTokenNameBytes - 1, 'n'));
  EXPECT_EQ(TakeTokenName(shared.get()), "");
  EXPECT_EQ(TakeTokenName(nullptr), "");

  EXPECT_TRUE(LeaveTokenName(shared.get(), "/data/cell_Second.token"));
  EXPECT_EQ(TakeTokenName(shared.get()), "/data/cell_Second.token");
  EXPECT_TRUE(LeaveTokenName(shared.get(), std::string(259, 'a').c_str()));
  EXPECT_EQ(TakeTokenName(shared.get()), std::string(259, 'a'));
  EXPECT_FALSE(LeaveTokenName(shared.get(), std::string(260, 'a').c_str()));
  EXPECT_EQ(TakeTokenName(shared.get()), "");  // not left cut
  EXPECT_STREQ(OtherCopysSaveTrigger(true), "Local\\{HALYARD_DLL__SAVE_TOKEN_EXT_TRIGGER_2}");
  EXPECT_STREQ(OtherCopysSaveTrigger(false), "Local\\{HALYARD_DLL__SAVE_TOKEN_EXT_TRIGGER_1}");
}

}  // namespace
}  // namespace halyard
