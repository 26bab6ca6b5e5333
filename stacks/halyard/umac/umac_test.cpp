// The upper MAC's object: layer 3's messages and their answers, the working
// modes, the bit writers, the I/Q token ring and the slot counter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "stacks/halyard/umac/umac_fixture.h"

namespace {
namespace umac_test {

using namespace halyard;
using namespace halyard::umac;
using namespace halyard::umac::testing;

std::uint32_t Queued(const UmacInstanceData& d) {
  std::uint32_t used = 0;
  for (const StructSendRequest& r : d.astSendRequest) used += r.bUsed;
  return used;
}

// Each refusal of a downlink PDU request: the confirm's result, its header
// echoed, and no send request left behind; without a handle, no message.
TEST(HalyardUmacMessages, DownlinkPduRequestsAreCheckedAndConfirmed) {
  struct Case {
    const char* what;
    DlPdu pdu;
    int result;  // -1: accepted, no confirm
  };
  auto with = [](auto change) {
    DlPdu p;
    change(p);
    return p;
  };
  const Case cases[] = {
      {"accepted", DlPdu{}, -1},
      {"longest PDU", with([](DlPdu& p) { p.length = 2595; }), -1},
      {"raw SCH/F of 268 bits", with([](DlPdu& p) { p.option = 4, p.length = 268; }), -1},
      {"only a channel allocation", with([](DlPdu& p) { p.option = 5, p.alloc = 1; }), -1},
      {"timeslot 4", with([](DlPdu& p) { p.timeslot = 4; }), 5},
      {"switch code 26", with([](DlPdu& p) { p.switch_request = 26; }), 5},
      {"address type 4", with([](DlPdu& p) { p.address_type = 4; }), 5},
      {"encryption 5", with([](DlPdu& p) { p.encryption = 5; }), 5},
      {"idle timeslot", with([](DlPdu& p) { p.timeslot = 1; }), 3},
      {"2,596 bits", with([](DlPdu& p) { p.length = 2596; }), 6},
      {"raw SCH/F of 267 bits", with([](DlPdu& p) { p.option = 4, p.length = 267; }), 6},
      {"nothing to carry", with([](DlPdu& p) { p.option = 5; }), 7},
      {"option 6", with([](DlPdu& p) { p.option = 6; }), 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::uint32_t handle : {7u, 0u}) {
      UmacFixture f;
      f.umac.HandleMsg(CellModeRequest(CellConfig{}));  // timeslot 0 a control channel
      DlPdu pdu = c.pdu;
      pdu.handle = handle;
      f.umac.HandleMsg(DlPduRequest(pdu));
      if (c.result < 0) {
        EXPECT_TRUE(f.to_l3.empty());
        EXPECT_EQ(Queued(*f.umac.Instance()), 1u);
        const StructSendRequest& r = f.umac.Instance()->astSendRequest[0];
        EXPECT_EQ(r.stHeader.ulAddress, pdu.address);
        EXPECT_EQ(f.umac.Instance()->astChannel[0].pstSendQueue, 1u);
        continue;
      }
      EXPECT_EQ(Queued(*f.umac.Instance()), 0u);
      EXPECT_EQ(f.umac.Instance()->astChannel[pdu.timeslot & 3].pstSendQueue, 0u);
      if (handle == 0) {
        EXPECT_TRUE(f.to_l3.empty());
        continue;
      }
      ASSERT_EQ(f.to_l3.size(), 1u);
      const StructBsTetraMsg& m = f.to_l3[0];
      EXPECT_EQ(m.ucType, BsTetraMsgType_DlPduConfirm);
      EXPECT_EQ(f.Word(m, 4), handle);
      EXPECT_EQ(f.Byte(m, 8), pdu.timeslot);
      EXPECT_EQ(f.Byte(m, 9), pdu.option);
      EXPECT_EQ(f.Byte(m, 16), c.result);
    }
  }
}

// Idle and disable requests act alike: the instance is rebuilt, slot
// counting starts again at 0 and the timeslots are idle; a cell request
// after T1 makes the timeslots up to the highest control index control
// channels and the rest idle; a sync request makes all four Sync.
TEST(HalyardUmacMessages, ModeRequestsSetTheTimeslots) {
  for (const std::uint8_t type : {BsTetraMsgType_IdleRequest, BsTetraMsgType_DisableRequest}) {
    UmacFixture f;
    f.umac.HandleMsg(CellModeRequest(CellConfig{}));
    f.Generate(5);
    f.umac.HandleMsg(ModeRequest(type));
    const UmacInstanceData& d = *f.umac.Instance();
    EXPECT_EQ(d.ulUmacMode, UmacMode_Idle);
    EXPECT_EQ(d.ulSlotCounter, kSlotCounterStart);
    for (const StructUmacChannel& ch : d.astChannel) EXPECT_EQ(ch.ucChannelKind, UmacChannel_Idle);
    std::vector<std::uint32_t> n;
    f.Generate(1, &n);
    EXPECT_EQ(n[0], 0u);
  }
  UmacFixture f;
  StructBsTetraMsg t1 = ModeRequest(BsTetraMsgType_T1ModeRequest);
  f.umac.HandleMsg(t1);
  for (const StructUmacChannel& ch : f.umac.Instance()->astChannel) EXPECT_EQ(ch.ucChannelKind, UmacChannel_T1);
  CellConfig two;
  two.highest_control = 1;
  f.umac.HandleMsg(CellModeRequest(two));
  const std::uint8_t kinds[4] = {UmacChannel_Ccch, UmacChannel_Ccch, UmacChannel_Idle, UmacChannel_Idle};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(f.umac.Instance()->astChannel[i].ucChannelKind, kinds[i]) << i;
  EXPECT_EQ(f.umac.Instance()->astChannel[2].ucSysinfoVariant[0], 1);
  f.umac.HandleMsg(ModeRequest(BsTetraMsgType_SyncModeRequest));
  for (const StructUmacChannel& ch : f.umac.Instance()->astChannel) EXPECT_EQ(ch.ucChannelKind, UmacChannel_Sync);
  EXPECT_EQ(f.umac.Instance()->ulSyncSkip, 12u);
  // A type without a handler is dropped without an answer.
  f.umac.HandleMsg(ModeRequest(BsTetraMsgType_EgModeConfirm));
  EXPECT_TRUE(f.to_l3.empty());
}

// The instance data is refused unless its first word is 1.
TEST(HalyardUmacMessages, InstanceDataIsAttachedOnlyWithItsVersionWord) {
  CBsUmacLlc umac;
  EXPECT_FALSE(umac.SetExternalInstanceData(nullptr));
  auto data = std::make_unique<UmacInstanceData>();
  std::memset(static_cast<void*>(data.get()), 0, sizeof *data);
  data->ulVersion = 2;
  EXPECT_FALSE(umac.SetExternalInstanceData(data.get()));
  EXPECT_EQ(umac.Instance(), nullptr);
  data->ulVersion = 1;
  data->ulSlotCounter = 5;
  ASSERT_TRUE(umac.SetExternalInstanceData(data.get()));
  EXPECT_EQ(data->ulSlotCounter, kSlotCounterStart);
  EXPECT_NE(umac.Phy(), nullptr);
  EXPECT_EQ(data->astChannel[3].ucTimeslot, 3);
  EXPECT_EQ(data->astChannel[3].ulLastGrantedSlot, 0xFFFFFFFFu);
}

// The slot counter: the first slot is 0, it wraps after 283,115,519, a
// configuration's StartTetraFrame moves it (the next slot is the one
// after), the default 283,115,520 leaves it; a channel-state indication
// goes to layer 3 with each multiframe's first slot.
TEST(HalyardUmacScheduler, SlotCounterWrapsAndFollowsStartTetraFrame) {
  UmacFixture f;
  std::vector<std::uint32_t> n;
  f.Generate(1, &n);
  EXPECT_EQ(n.back(), 0u);
  ASSERT_EQ(f.to_l3.size(), 1u);
  EXPECT_EQ(f.to_l3[0].ucType, BsTetraMsgType_StatusIndication);
  EXPECT_EQ(f.Byte(f.to_l3[0], 1), 0);
  EXPECT_EQ(f.Word(f.to_l3[0], 4), 0u);

  StructCfgData cfg{};
  cfg.UmacChannelCfg.StartTetraFrame = static_cast<std::int32_t>(kSlotModulo);
  f.umac.SetCfgData(&cfg);
  f.umac.TriggerNewCfg();
  f.Generate(1, &n);
  EXPECT_EQ(n.back(), 1u);
  cfg.UmacChannelCfg.StartTetraFrame = static_cast<std::int32_t>(kSlotModulo - 2);
  f.umac.TriggerNewCfg();
  f.to_l3.clear();
  f.Generate(3, &n);
  EXPECT_EQ(n[n.size() - 3], kSlotModulo - 1);
  EXPECT_EQ(n[n.size() - 2], 0u);
  EXPECT_EQ(n[n.size() - 1], 1u);
  EXPECT_EQ(f.to_l3.size(), 1u);  // slot 0 only
  EXPECT_EQ(SlotDifference(0, kSlotModulo - 1), 1);
  EXPECT_EQ(SlotDifference(kSlotModulo - 1, 0), -1);
}

// A configuration record rewritten while slots are built changes nothing
// until it is taken over between slots.
TEST(HalyardUmacScheduler, ConfigurationIsTakenOverBetweenSlots) {
  UmacFixture f;
  StructCfgData cfg{};
  cfg.UmacChannelCfg.StartTetraFrame = static_cast<std::int32_t>(kSlotModulo);
  cfg.UmacChannelCfg.Ccch_BaseFrameLength_A_1 = 5;
  cfg.UmacChannelCfg.Ccch_BaseFrameLength_A_2 = 6;
  f.umac.SetCfgData(&cfg);
  f.umac.HandleMsg(CellModeRequest(CellConfig{}));
  f.Generate(1);
  const phy::SlotBlock& b = f.umac.Instance()->astSlotBlock[0];
  EXPECT_EQ((b.aach[0] << 8 | b.aach[1]) >> 2, (0u << 12) | (5u << 6) | 6u);
  cfg.UmacChannelCfg.Ccch_BaseFrameLength_A_1 = 9;
  f.Generate(4);
  EXPECT_EQ((b.aach[0] << 8 | b.aach[1]) >> 2, (0u << 12) | (5u << 6) | 6u);
  f.umac.TriggerNewCfg();
  f.Generate(4);
  EXPECT_EQ((b.aach[0] << 8 | b.aach[1]) >> 2, (0u << 12) | (9u << 6) | 6u);
}

// Status indications write only their own fields into the one outgoing
// buffer: a speech channel's inactivity time-out (after 144 slots without
// uplink traffic) carries its timeslot index and leaves the rest as the
// channel state before it left it; an unknown status is an internal
// failure (token saved) and still goes out with the channel state.
TEST(HalyardUmacStatus, StatusIndicationsWriteOnlyTheirOwnFields) {
  UmacFixture f;
  int saves = 0;
  f.umac.SetTrace(nullptr, [](void* saved) { ++*static_cast<int*>(saved); }, &saves);
  f.umac.HandleMsg(CellModeRequest(CellConfig{}));
  f.umac.Raw_Switch_Channel(3, UmacChannel_TchSpeech, 0, 1001, 2);
  f.to_l3.clear();
  f.Generate(146);
  std::vector<StructBsTetraMsg> status;
  for (const StructBsTetraMsg& m : f.to_l3)
    if (m.ucType == BsTetraMsgType_StatusIndication) status.push_back(m);
  const auto at = [](const StructBsTetraMsg& m, unsigned i) { return reinterpret_cast<const std::uint8_t*>(&m)[i]; };
  // The channel state of every multiframe's first slot; the speech
  // timeslot's time-out 144 slots after its switch, behind a channel state.
  std::vector<std::uint32_t> states;
  std::size_t timeout = 0;
  for (std::size_t k = 0; k < status.size(); ++k) {
    if (at(status[k], 1) == StatusIndication_ChannelState) states.push_back(f.Word(status[k], 4));
    if (at(status[k], 1) == StatusIndication_TchInactivityTimeOut) timeout = k;
  }
  EXPECT_EQ(states, (std::vector<std::uint32_t>{0, 72, 144}));
  ASSERT_GT(timeout, 0u);
  const StructBsTetraMsg& before = status[timeout - 1];
  ASSERT_EQ(at(before, 1), StatusIndication_ChannelState);
  EXPECT_EQ(at(before, 8 + 3), UmacChannel_TchSpeech);
  EXPECT_EQ(at(status[timeout], 4), 3);
  for (unsigned i = 5; i < 12; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(at(status[timeout], i), at(before, i)) << "kept from the message before";
  }
  EXPECT_EQ(saves, 0);

  f.to_l3.clear();
  f.umac.Raw_Send_StatusIndication(nullptr, 9);
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(f.umac.AssertionCount(), 1u);
  ASSERT_EQ(f.to_l3.size(), 1u);
  EXPECT_EQ(at(f.to_l3[0], 1), 9);
  EXPECT_EQ(f.Word(f.to_l3[0], 4), f.data->ulSlotCounter);
  EXPECT_EQ(at(f.to_l3[0], 8 + 3), UmacChannel_TchSpeech);
  f.umac.Raw_Send_StatusIndication(nullptr, StatusIndication_TchInactivityTimeOut);
  EXPECT_EQ(at(f.to_l3[1], 4), 0xFF) << "no channel";
}

// Bit writers: most significant first from any bit position; the OR writer
// leaves set bits alone, the plain writer clears them; 0 bits write nothing.
TEST(HalyardUmacBits, WritersPlaceBitsMostSignificantFirst) {
  std::uint8_t buffer[6] = {0, 0, 0, 0, 0, 0xFF};
  std::uint32_t pos = 3;
  CBsUmacLlc::Raw_WriteBits_Or(0b10110, 5, buffer, &pos);
  EXPECT_EQ(pos, 8u);
  EXPECT_EQ(buffer[0], 0b00010110);
  CBsUmacLlc::Raw_WriteBits_Or(0xFFFFFFFFu, 32, buffer, &pos);
  EXPECT_EQ(pos, 40u);
  EXPECT_EQ(buffer[4], 0xFF);
  CBsUmacLlc::Raw_WriteBits_Or(1, 0, buffer, &pos);
  EXPECT_EQ(pos, 40u);
  EXPECT_EQ(buffer[5], 0xFF);
  pos = 36;
  CBsUmacLlc::Raw_WriteBits(0b0101, 4, buffer, &pos);
  CBsUmacLlc::Raw_WriteBits(0b0, 1, buffer, &pos);
  EXPECT_EQ(buffer[4], 0xF5);
  EXPECT_EQ(buffer[5], 0x7F);
}

// Received I/Q is recorded while a mode request asked for it: after exactly
// the ring's capacity the write position is 0 and the ring is full.
TEST(HalyardUmacIqToken, RecordingWrapsAtItsCapacity) {
  UmacFixture f;
  f.umac.HandleMsg(ModeRequest(BsTetraMsgType_IdleRequest, 1));
  ASSERT_TRUE(f.umac.IqTokenOn());
  ASSERT_EQ(f.umac.IqTokenPairs(), kIqTokenPairs);
  std::vector<IqPair> slot(2947);
  UplinkSlotResult result;
  std::uint32_t recorded = 0, k = 0;
  while (recorded < kIqTokenPairs) {
    const std::uint32_t count = std::min<std::uint32_t>(2947, kIqTokenPairs - recorded);
    for (std::uint32_t i = 0; i < count; ++i) slot[i] = IqPair{static_cast<std::int16_t>(k++), 0};
    f.umac.AddUplinkData(0, slot.data(), count, result, nullptr);
    recorded += count;
    if (recorded < kIqTokenPairs) {
      EXPECT_EQ(f.umac.IqTokenFill(), recorded);
    }
  }
  EXPECT_EQ(f.umac.IqTokenWrite(), 0u);
  EXPECT_EQ(f.umac.IqTokenFill(), kIqTokenPairs);
  f.umac.AddUplinkData(0, slot.data(), 10, result, nullptr);
  EXPECT_EQ(f.umac.IqTokenWrite(), 10u);
  EXPECT_EQ(f.umac.IqTokenFill(), kIqTokenPairs);
  EXPECT_EQ(f.umac.IqToken()[0].I, slot[0].I);
  // The token file's image: the recorded pairs oldest first, the ten pairs
  // just written last.
  std::vector<std::uint8_t> image;
  ASSERT_TRUE(f.umac.IqRecordingImage(image));
  ASSERT_EQ(image.size(), std::size_t{kIqTokenPairs} * sizeof(IqPair));
  std::vector<IqPair> pairs(kIqTokenPairs);
  std::memcpy(pairs.data(), image.data(), image.size());
  EXPECT_EQ(pairs.front().I, static_cast<std::int16_t>(10));  // the oldest kept: the 11th recorded
  for (std::uint32_t i = 1; i + 10 < kIqTokenPairs; ++i) {
    ASSERT_EQ(static_cast<std::uint16_t>(pairs[i].I - pairs[i - 1].I), 1u) << i;
  }
  for (std::uint32_t i = 0; i < 10; ++i) EXPECT_EQ(pairs[kIqTokenPairs - 10 + i].I, slot[i].I);
  // A request with byte 1 = 0 stops it; other values leave it.
  f.umac.HandleMsg(ModeRequest(BsTetraMsgType_IdleRequest, 2));
  EXPECT_TRUE(f.umac.IqTokenOn());
  f.umac.HandleMsg(ModeRequest(BsTetraMsgType_IdleRequest, 0));
  EXPECT_FALSE(f.umac.IqTokenOn());
  EXPECT_FALSE(f.umac.IqRecordingImage(image)) << "no recording: the pool's image";
}

// ---- Synchronisation to the cell's own downlink --------------------------------

// The cell's own downlink looped back into its receiver: `slots` slots of
// the upper MAC's transmission in synchronisation mode (48,000 pairs a
// second), taken to the receiver's 208,000 pairs a second by cubic
// interpolation and `delay` received pairs late, and cut into the uplink
// buffers of 2,947, 2,947 and 2,946 pairs; each buffer with the number of
// the downlink slot sent at its time.
struct LoopBack {
  std::vector<std::vector<IqPair>> buffers;
  std::vector<std::uint32_t> numbers;
};
LoopBack LoopedBack(UmacFixture& f, std::uint32_t slots, double delay) {
  LoopBack out;
  const std::vector<IqPair> tx = f.Generate(slots, &out.numbers);
  auto at = [&](std::ptrdiff_t k, int part) -> double {
    if (k < 0 || k >= static_cast<std::ptrdiff_t>(tx.size())) return 0.0;
    return part == 0 ? tx[static_cast<std::size_t>(k)].I : tx[static_cast<std::size_t>(k)].Q;
  };
  std::size_t k = 0;
  for (std::uint32_t b = 0; b < slots; ++b) {
    std::vector<IqPair> buffer(b % 3 == 2 ? 2946 : 2947);
    for (IqPair& p : buffer) {
      const double t = (static_cast<double>(k++) - delay) * 48000.0 / 208000.0;
      const double fl = std::floor(t);
      const double x = t - fl;
      const auto i0 = static_cast<std::ptrdiff_t>(fl);
      double v[2];
      for (int part = 0; part < 2; ++part) {  // Catmull-Rom
        const double p0 = at(i0 - 1, part), p1 = at(i0, part), p2 = at(i0 + 1, part), p3 = at(i0 + 2, part);
        v[part] = p1 + 0.5 * x * (p2 - p0 + x * (2 * p0 - 5 * p1 + 4 * p2 - p3 + x * (3 * (p1 - p2) + p3 - p0)));
      }
      p.I = static_cast<std::int16_t>(std::lround(v[0] * 0.1));
      p.Q = static_cast<std::int16_t>(std::lround(v[1] * 0.1));
    }
    out.buffers.push_back(std::move(buffer));
  }
  return out;
}

// What the receiver made of the looped-back buffers, one by one: the
// timing correction each answered and whether layer 3 was told the cell is
// synchronised (with the correction it carried).
struct SyncRun {
  std::vector<std::int32_t> corrections;
  std::optional<std::size_t> synced_at;  // buffer index
  std::int32_t synced_delta = 0;
};
SyncRun RunSync(UmacFixture& f, const LoopBack& air, std::uint32_t stamp_shift = 0) {
  SyncRun run;
  for (std::size_t b = 0; b < air.buffers.size(); ++b) {
    UplinkSlotResult result;
    f.to_l3.clear();
    run.corrections.push_back(f.umac.AddUplinkData((air.numbers[b] + stamp_shift) % kSlotModulo, air.buffers[b].data(),
                                                   static_cast<std::uint32_t>(air.buffers[b].size()), result, nullptr));
    for (const StructBsTetraMsg& m : f.to_l3) {
      if (m.ucType != BsTetraMsgType_SyncedIndication || run.synced_at) continue;
      run.synced_at = b;
      std::memcpy(&run.synced_delta, reinterpret_cast<const std::uint8_t*>(&m) + 4, 4);
    }
  }
  return run;
}

// In synchronisation mode the receiver finds the cell's own SYNC, waits 12
// slots and looks again: found within 19 received pairs of the slot's
// timing (either way) and on the same slot number, layer 3 is told the cell
// is synchronised, with the correction; 20 pairs off, it starts over and
// never tells. The loop-back's delay is swept a pair at a time across both
// edges; each run's last correction decides what must have happened.
TEST(HalyardUmacSync, OwnSyncIsTakenWithinNineteenPairs) {
  std::set<std::int32_t> seen;
  for (double delay : {2805.0, 2806.0, 2807.0, 2808.0, 2809.0, 2845.0, 2846.0, 2847.0, 2848.0}) {
    SCOPED_TRACE(delay);
    UmacFixture f;
    f.umac.HandleMsg(ModeRequest(BsTetraMsgType_SyncModeRequest));
    const SyncRun run = RunSync(f, LoopedBack(f, 40, delay), static_cast<std::uint32_t>(kSlotModulo - 1));
    std::int32_t last = 0;
    for (std::int32_t c : run.corrections)
      if (c != 0) last = c;
    seen.insert(last);
    if (std::abs(last) <= 19) {
      ASSERT_TRUE(run.synced_at.has_value()) << last;
      EXPECT_EQ(run.synced_delta, last);
    } else {
      EXPECT_FALSE(run.synced_at.has_value()) << last;
    }
  }
  for (std::int32_t edge : {19, 20, -19, -20}) EXPECT_TRUE(seen.count(edge)) << edge << " not reached";
}

// The SYNC found in the buffer taken as slot n + 1 carries slot n: the
// receiver takes its slot numbers one slot back and verifies again 12
// slots later, so layer 3 hears of it one round late; from then on each
// buffer is numbered as the slot it holds. Buffers numbered as they hold
// it are taken at the first verification.
TEST(HalyardUmacSync, SlotNumberMismatchIsTakenBackAndVerifiedAgain) {
  for (const bool shifted : {false, true}) {
    SCOPED_TRACE(shifted ? "numbered one slot on" : "numbered as held");
    UmacFixture f;
    f.umac.HandleMsg(ModeRequest(BsTetraMsgType_SyncModeRequest));
    // About a slot late: buffer i holds the SYNC of downlink slot i - 1.
    const LoopBack air = LoopedBack(f, 40, 2827.0);
    const SyncRun run = RunSync(f, air, shifted ? 0 : static_cast<std::uint32_t>(kSlotModulo - 1));
    ASSERT_TRUE(run.synced_at.has_value());
    // Found at buffer 12 (after the first 12 are passed over), verified 13
    // buffers later; a mismatch costs another 13.
    EXPECT_EQ(*run.synced_at, shifted ? 38u : 25u);
    UplinkSlotResult result;
    f.umac.AddUplinkData(shifted ? air.numbers[39] : air.numbers[38], air.buffers[39].data(),
                         static_cast<std::uint32_t>(air.buffers[39].size()), result, nullptr);
    EXPECT_EQ(result.ulSlotNumber, air.numbers[38]) << "the slot the buffer holds";
  }
}

}  // namespace umac_test
}  // namespace

namespace {
namespace umac_check_test {

using namespace halyard;
using namespace halyard::umac;
using namespace halyard::umac::testing;

// A failed internal check saves the token file and the slot stream goes on:
// a timeslot of an unknown kind is sent as idle.
TEST(HalyardUmacChecks, AFailedCheckSavesTheTokenAndTheSlotIsStillBuilt) {
  UmacFixture f;
  int saves = 0;
  f.umac.SetTrace(nullptr, [](void* count) { ++*static_cast<int*>(count); }, &saves);
  f.data->astChannel[1].ucChannelKind = 9;
  std::vector<std::uint32_t> n;
  const std::vector<IqPair> iq = f.Generate(2, &n);
  EXPECT_EQ(iq.size(), 2u * 680);
  EXPECT_EQ(n[1], 1u);
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(f.umac.AssertionCount(), 1u);
  EXPECT_EQ(f.data->astSlotBlock[1].burst_kind, phy::kBurstSchF);  // idle outside cell mode: a null PDU
}

}  // namespace umac_check_test
}  // namespace
