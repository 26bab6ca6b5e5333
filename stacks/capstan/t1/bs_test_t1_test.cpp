#include "stacks/capstan/t1/bs_test_t1.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <functional>
#include <optional>
#include <vector>

#include "stacks/capstan/measure/burst_measurement.h"
#include "stacks/capstan/t1/t1_uplink.h"
#include "stacks/capstan/test_doubles/pn9_reference.h"
#include "stacks/framework/test_folder.h"
#include "testing/tetra_radio/base_station.h"
#include "testing/tetra_radio/tetra_radio.h"

namespace capstan {
namespace {

using tetra_radio::Bits;

constexpr double kRate = 208000.0;
constexpr double kSlotSamples = 8840.0 / 3.0;

Bits Pn9Segment(std::uint32_t phase, std::size_t n) {
  Bits b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = o153::Bit(phase + i);
  return b;
}

StructBsTestMsg Message(std::uint8_t type) {
  StructBsTestMsg m{};
  m.ucType = type;
  return m;
}

StructBsTestMsg StartMessage(std::uint8_t force, std::uint8_t burst_type = 0, std::uint16_t mcc = 0,
                             std::uint16_t mnc = 0, std::uint8_t colour_code = 0) {
  BsTestT1Config c{};
  c.ucType = BsTestMsgType_T1Config;
  c.ucForce_BsTest_Mode = force;
  c.ucForceBurstType = burst_type;
  c.usMcc = mcc;
  c.usMnc = mnc;
  c.ucBaseColourCode = colour_code;
  StructBsTestMsg m{};
  std::memcpy(&m, &c, sizeof c);
  return m;
}

// The engine over its record as the shell hands it over, every message to
// layer 3 kept, and the streams of the shell's slot ring: downlink slots of
// 2,947, 2,947 and 2,946 pairs cut from a source of received samples and
// moved by the engine's corrections, uplink slots of 680 pairs laid into the
// transmitted stream and moved by its uplink corrections.
class EngineRig {
 public:
  using Source = std::function<std::vector<IqPair>(std::size_t from, std::size_t count)>;
  using Ready = std::function<std::size_t()>;

  EngineRig() {
    std::memset(record_, 0, sizeof record_);
    const std::uint32_t one = 1;
    std::memcpy(record_, &one, sizeof one);
    EXPECT_TRUE(engine.SetExternalInstanceData(record_));
    engine.SetCallBackForMsgStatusIndication(
        [](const StructBsTestMsg* msg, void* context) { static_cast<EngineRig*>(context)->messages.push_back(*msg); },
        this);
  }

  void Handle(const StructBsTestMsg& m) { engine.HandleMsg(&m); }
  const StructBsT1Instance& in() const { return *reinterpret_cast<const StructBsT1Instance*>(record_); }

  // The next uplink slot: generated, laid into the transmitted stream, and
  // handed to `on_uplink` with its local number.
  void GenerateUplink() {
    IqPair out[kTxSlotPairs];
    const std::uint32_t n = engine.GenerateNextUplinkSlot(out, uplink_slot_);
    EXPECT_EQ(n, kTxSlotPairs);
    if (uplink_gap_ > 0) {
      const std::vector<IqPair> gap(static_cast<std::size_t>(uplink_gap_), IqPair{0, 0});
      if (on_uplink_pairs) on_uplink_pairs(gap.data(), gap.size());
      uplink_gap_ = 0;
    }
    if (on_uplink_pairs) on_uplink_pairs(out, n);
    if (on_uplink) on_uplink(uplink_slot_, std::vector<IqPair>(out, out + n));
    ++uplink_slot_;
  }

  // One downlink slot from `source`; uplink slots are generated ahead until
  // `ready` covers the slot.
  std::int32_t ReceiveSlot(const Source& source, const Ready& ready) {
    const std::uint32_t count = downlink_slot_ % 3 == 2 ? 2946 : 2947;
    while (uplink_slot_ < downlink_slot_ + 2 || ready() < position_ + count) GenerateUplink();
    starts.push_back(position_);
    const std::vector<IqPair> pairs = source(position_, count);
    DownlinkSlotReport report;
    const std::int32_t shift = engine.AddDownlinkData(downlink_slot_, pairs.data(), count, burst_, report);
    reports.push_back(report);
    // A positive correction counts pairs never received: the next slot begins
    // that much earlier in the received signal.
    position_ = static_cast<std::size_t>(static_cast<std::int64_t>(position_) + count - shift);
    uplink_gap_ += report.uplink_shift;
    ++downlink_slot_;
    return shift;
  }

  std::uint32_t downlink_slot() const { return downlink_slot_; }
  std::size_t position() const { return position_; }
  // The last slot's burst as the receiver filtered it (72 kS/s).
  const stk::ComplexSample* burst() const { return burst_; }

  CBsTestT1 engine;
  std::vector<StructBsTestMsg> messages;
  std::vector<DownlinkSlotReport> reports;
  std::vector<std::size_t> starts;  // where each downlink slot began in the received signal
  std::function<void(const IqPair*, std::size_t)> on_uplink_pairs;
  std::function<void(std::uint32_t, std::vector<IqPair>)> on_uplink;

 private:
  alignas(8) std::uint8_t record_[kT1InstanceBytes];
  stk::ComplexSample burst_[kRxSlotSamples + 1] = {};
  std::uint32_t uplink_slot_ = 0;
  std::uint32_t downlink_slot_ = 0;
  std::size_t position_ = 0;
  std::int64_t uplink_gap_ = 0;
};

std::vector<const StructBsTestMsg*> OfType(const std::vector<StructBsTestMsg>& messages, std::uint8_t type) {
  std::vector<const StructBsTestMsg*> out;
  for (const StructBsTestMsg& m : messages) {
    if (m.ucType == type) out.push_back(&m);
  }
  return out;
}

std::uint8_t IndicationOf(const StructBsTestMsg& m) { return m.aucBody[0]; }

TEST(CapstanT1Engine, StatesFollowTheTableOfTransitions) {
  struct Case {
    BsT1State from;
    T1Event event;
    BsT1State to;
  };
  const Case cases[] = {
      {BS_T1_WORK, T1Event::kDisable, BS_T1_Idle},          {BS_T1_SYNC_T1, T1Event::kDeviceSync, BS_T1_SYNC_DEVICE},
      {BS_T1_SYNC_DEVICE, T1Event::kStartT1, BS_T1_SYNC_T1}, {BS_T1_WORK, T1Event::kStartT1, BS_T1_SYNC_T1},
      {BS_T1_SYNC_T1, T1Event::kSignalProven, BS_T1_WORK},  {BS_T1_SYNC_T1, T1Event::kSymbolPrbs, BS_T1_WORK},
      {BS_T1_WORK, T1Event::kSignalLost, BS_T1_SYNC_T1},    {BS_T1_Idle, T1Event::kSignalProven, BS_T1_Idle},
      {BS_T1_SYNC_DEVICE, T1Event::kSignalLost, BS_T1_SYNC_DEVICE},
  };
  for (const Case& c : cases) EXPECT_EQ(NextT1State(c.from, c.event), c.to) << int{c.from};
}

// Layer 3's messages: each start of the device loop or the test is told at
// once; an unknown type changes nothing; without a record nothing is done.
TEST(CapstanT1Engine, MessagesFromLayer3) {
  EngineRig rig;
  rig.Handle(Message(BsTestMsgType_DlUlSync));
  EXPECT_EQ(rig.in().eState, BS_T1_SYNC_DEVICE);
  ASSERT_EQ(rig.messages.size(), 1u);
  EXPECT_EQ(rig.messages[0].ucType, BsTestMsgType_StatusIndication);
  EXPECT_EQ(IndicationOf(rig.messages[0]), StatusIndication_SyncModus);

  rig.Handle(Message(9));
  EXPECT_EQ(rig.in().eState, BS_T1_SYNC_DEVICE);
  EXPECT_EQ(rig.messages.size(), 1u);

  rig.Handle(StartMessage(0));
  EXPECT_EQ(rig.in().eState, BS_T1_SYNC_T1);
  EXPECT_EQ(IndicationOf(rig.messages.back()), StatusIndication_T1_NoSignal);
  EXPECT_EQ(rig.in().ulSettle, kSettleSlots);

  rig.Handle(Message(BsTestMsgType_Idle));
  EXPECT_EQ(rig.in().eState, BS_T1_Idle);
  EXPECT_EQ(IndicationOf(rig.messages.back()), StatusIndication_IDLE);

  // Taken back by the shell: nothing more is done.
  EXPECT_FALSE(rig.engine.SetExternalInstanceData(nullptr));
  rig.Handle(Message(BsTestMsgType_DlUlSync));
  EXPECT_EQ(rig.in().eState, BS_T1_Idle);

  CBsTestT1 bare;
  std::uint32_t refused[4] = {2, 0, 0, 0};
  EXPECT_FALSE(bare.SetExternalInstanceData(refused));
  EXPECT_FALSE(bare.SetExternalInstanceData(nullptr));
  IqPair out[kTxSlotPairs];
  out[0] = IqPair{7, 7};
  EXPECT_EQ(bare.GenerateNextUplinkSlot(out, 0), kTxSlotPairs);
  EXPECT_EQ(out[0].I, 7);
  DownlinkSlotReport report;
  EXPECT_EQ(bare.AddDownlinkData(0, out, 1, nullptr, report), 0);
}

// The forced starts: 64 works at once in the symbol-PRBS mode, 32..34 wait
// in the search with their settings made up; every uplink slot before the
// test and in the modes where the base station transmits is empty.
TEST(CapstanT1Engine, ForcedStarts) {
  struct Case {
    std::uint8_t force, state, mode, have, tx_on, loop_back;
  };
  const Case cases[] = {
      {64, BS_T1_WORK, BsTestWorkMode_TransmitMode_SymbolPbrs, BsT1Signal_UnprovenT1, 1, 0},
      {32, BS_T1_SYNC_T1, BsTestWorkMode_TransmitMode_NoSync_Forced, BsT1Signal_UnprovenNoBnchT, 1, 0},
      {33, BS_T1_SYNC_T1, BsTestWorkMode_ReceiveMode_NoSync_Forced, BsT1Signal_UnprovenNoBnchT, 0, 0},
      {34, BS_T1_SYNC_T1, BsTestWorkMode_ReceiveMode_NoSync_LoopBack_Forced, BsT1Signal_UnprovenNoBnchT, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.force});
    EngineRig rig;
    rig.Handle(StartMessage(c.force, 9, 262, 1, 5));
    const StructBsT1Instance& in = rig.in();
    EXPECT_EQ(in.eState, c.state);
    EXPECT_EQ(in.eBsTestWorkMode, c.mode);
    const BsT1Signal& s = in.stBroadcast.stT1Signal;
    EXPECT_EQ(s.eHaveData, c.have);
    EXPECT_EQ(s.usMcc, 262);
    EXPECT_EQ(s.ucColourCode, 5);
    EXPECT_EQ(s.usMainCarrier, 3600);
    EXPECT_EQ(s.ucTxOn, c.tx_on);
    EXPECT_EQ(s.ucLoopBack, c.loop_back);
    EXPECT_EQ(s.ucT1_T4_burst_type, 0x80 | 9);
    IqPair out[kTxSlotPairs];
    for (std::uint32_t slot = 0; slot < 4; ++slot) {
      ASSERT_EQ(rig.engine.GenerateNextUplinkSlot(out, slot), kTxSlotPairs);
      for (const IqPair& p : out) ASSERT_TRUE(p.I == 0 && p.Q == 0);
    }
  }
  // An unknown forced burst type is taken as 7.
  EngineRig rig;
  rig.Handle(StartMessage(33, 12));
  EXPECT_EQ(rig.in().stBroadcast.stT1Signal.ucT1_T4_burst_type, 0x80 | 7);
}

// The device loop over the air: the set's self-sync bursts come back into
// its receiver with a delay and a carrier offset. The first own burst only
// starts the verification; the synchronisation is reported once, with a
// shift within ±19 samples, after the receiver settled; the latency is the
// number of slots between sending a burst and receiving it.
TEST(CapstanT1Engine, DeviceLoopSynchronisesOverTheAir) {
  for (const double delay : {400.0, 2500.0, 3300.0}) {
    SCOPED_TRACE(delay);
    EngineRig rig;
    tetra_radio::RfLoop loop(kRate, delay, 80.0);
    rig.on_uplink_pairs = [&](const IqPair* p, std::size_t n) { loop.AddUplink(p, n); };
    rig.Handle(Message(BsTestMsgType_DlUlSync));
    const auto source = [&](std::size_t from, std::size_t count) { return loop.Take(from, count); };
    const auto ready = [&] { return loop.complete(); };
    int synced_at = -1;
    int first_shift_at = -1;
    for (int s = 0; s < 120 && synced_at < 0; ++s) {
      const std::int32_t shift = rig.ReceiveSlot(source, ready);
      if (shift != 0 && first_shift_at < 0) first_shift_at = s;
      if (!OfType(rig.messages, BsTestMsgType_TriggerSynced).empty()) synced_at = s;
    }
    ASSERT_GE(synced_at, 0);
    EXPECT_GE(synced_at, first_shift_at + static_cast<int>(kSettleSlots));
    const auto synced = OfType(rig.messages, BsTestMsgType_TriggerSynced);
    ASSERT_EQ(synced.size(), 1u);
    BsTestTriggerSynced t{};
    std::memcpy(&t, synced[0], sizeof t);
    EXPECT_LE(std::abs(t.lDownlinkShift), kDeviceLoopHoldSamples);
    // The burst sent in uplink slot j arrives `delay` later; once synchronised
    // it begins the downlink slot j + latency.
    const double sent_in = (static_cast<double>(rig.starts[static_cast<std::size_t>(synced_at)]) - delay) / kSlotSamples;
    EXPECT_EQ(rig.in().ulLatency, static_cast<std::uint32_t>(synced_at - std::lround(sent_in)));
    EXPECT_EQ(rig.in().eState, BS_T1_SYNC_DEVICE);
  }
}

// The tests' T1 base station on the air (EN 300 394-1): the SB with its
// BNCH/T in timeslot 1 of frame 18 (multiframe 60), TCH/7.2 PN9 blocks in
// every other slot, `errors` payload bits of each flipped; in the loop-back
// test timeslot 1 carries back the last SCH/F block it decoded from the test
// set's uplink, its bad-frame flag in bit 431.
class T1Station {
 public:
  explicit T1Station(std::uint32_t first_slot, double frequency_hz = 100.0, double first_symbol_at = 37.5)
      : next_(first_slot), air_(kRate, first_symbol_at, 6000.0, frequency_hz) {}

  std::vector<IqPair> Take(std::size_t from, std::size_t count) {
    while (air_.complete() < from + count) air_.AddSlot(Burst(next_++));
    return air_.Take(from, count);
  }

  tetra_radio::T1Cell cell;
  std::size_t errors = 0;
  std::optional<Bits> looped;  // the last SCH/F block decoded from the uplink
  bool loop_back = false;
  // A trunked-mode cell instead: its SB (SYNC and SYSINFO) in frame 18 in
  // the timeslot the multiframe number gives (TN + MN = 3 mod 4), no BNCH/T.
  std::optional<tetra_radio::SysinfoPdu> trunked;

 private:
  Bits Burst(std::uint32_t b) {
    const std::uint32_t tn = b % 4 + 1;
    const std::uint32_t fn = (b % 72) / 4 + 1;
    if (trunked.has_value()) {
      const std::uint32_t mn = (b % 4320) / 72 + 1;
      if (fn == 18 && (tn + mn) % 4 == 3) {
        const tetra_radio::SyncPdu sync{2, cell.colour_code, tn - 1, 18, mn, cell.mcc, cell.mnc};
        return tetra_radio::SyncDownlinkBurst(
            tetra_radio::EncodeChannel(tetra_radio::Channel::kBsch, tetra_radio::SyncPduBits(sync),
                                       tetra_radio::ScramblingSequence(0, 0, 0, 120)),
            tetra_radio::EncodeAach(0, cell.Scrambling(30)),
            tetra_radio::EncodeChannel(tetra_radio::Channel::kSchHd, tetra_radio::SysinfoPduBits(*trunked),
                                       cell.Scrambling(216)));
      }
    } else if (fn == 18 && tn == 1) {
      return cell.SyncBurst(1, 60);
    }
    static constexpr std::size_t kAt[] = {5, 77, 200, 260, 400};
    std::vector<std::size_t> flips(kAt, kAt + errors);
    Bits payload = Pn9Segment(pn9_, 432);
    pn9_ = (pn9_ + 432) % o153::kPeriod;
    if (loop_back && tn == 1 && looped.has_value()) {
      payload.assign(432, 0);
      std::copy(looped->begin(), looped->end(), payload.begin());
      static constexpr std::size_t kLoopAt[] = {3, 70, 130, 201, 266};
      flips.assign(kLoopAt, kLoopAt + errors);
    }
    Bits burst = cell.Tch72Burst(payload);
    tetra_radio::FlipPayloadBits(burst, flips);
    return burst;
  }

  std::uint32_t next_;
  std::uint32_t pn9_ = 17;
  tetra_radio::DownlinkAir air_;
};

// Runs the engine on the station's downlink until `results` T1 results came
// (or the slots ran out).
void RunT1(EngineRig& rig, T1Station& station, std::size_t results, int max_slots) {
  const auto source = [&](std::size_t from, std::size_t count) { return station.Take(from, count); };
  const auto ready = [] { return SIZE_MAX; };
  for (int s = 0; s < max_slots && OfType(rig.messages, BsTestMsgType_T1Result).size() < results; ++s) {
    rig.ReceiveSlot(source, ready);
  }
}

// The base station in its test transmit mode: the engine searches, reads
// the BSCH for the scrambling code, proves the BNCH/T, aligns its numbering
// to the base station's and reports every slot of a multiframe with exactly
// the bit errors the station put into each burst.
TEST(CapstanT1Engine, ReportsTheDownlinkBitErrorsOfEveryBurst) {
  for (const std::size_t errors : {0u, 1u, 5u}) {
    SCOPED_TRACE(errors);
    EngineRig rig;
    T1Station station(4320 * 9 + 72 * 59 + 4 * 4 + 2);  // frame 5, timeslot 3: the numbering must move
    station.errors = errors;
    rig.Handle(StartMessage(0));
    RunT1(rig, station, 2, 72 * 10);
    const auto statuses = OfType(rig.messages, BsTestMsgType_StatusIndication);
    std::vector<std::uint8_t> kinds;
    for (const StructBsTestMsg* m : statuses) {
      if (kinds.empty() || kinds.back() != IndicationOf(*m)) kinds.push_back(IndicationOf(*m));
    }
    EXPECT_EQ(kinds, (std::vector<std::uint8_t>{StatusIndication_T1_NoSignal, StatusIndication_T1_Proving,
                                                StatusIndication_T1_Active}));
    const auto results = OfType(rig.messages, BsTestMsgType_T1Result);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(rig.in().eState, BS_T1_WORK);
    for (const StructBsTestMsg* m : results) {
      BsTestT1Result r{};
      std::memcpy(&r, m, sizeof r);
      EXPECT_EQ(r.stSummary.usMcc, station.cell.mcc);
      EXPECT_EQ(r.stSummary.usMnc, station.cell.mnc);
      EXPECT_EQ(r.stSummary.ucBaseColourCode, station.cell.colour_code);
      EXPECT_EQ(r.stSummary.usMainCarrier, 1000);
      EXPECT_EQ(r.stSummary.ucT1BurstType, 7);
      EXPECT_EQ(r.stSummary.ucWorkMode, BsTestWorkMode_TestTransmitMode);
      for (std::size_t i = 0; i < kT1SlotResults; ++i) {
        SCOPED_TRACE(i);
        if (i == 68) {  // frame 18, timeslot 1: the SB
          EXPECT_EQ(r.astSlot[i].ucKind, BsT1Slot_ControlOrSync);
          continue;
        }
        EXPECT_EQ(r.astSlot[i].ucKind, BsT1Slot_FullSlot);
        EXPECT_EQ(r.astSlot[i].ulBits1, 432u);
        EXPECT_EQ(r.astSlot[i].ulErrors1, errors);
      }
    }
    // The numbering follows the base station's: the SB's slot is reported
    // as frame 18, timeslot 1.
    const DownlinkSlotReport& last = rig.reports.back();
    EXPECT_EQ(last.burst_slot % 72, 71u);
  }
}

// Loop-back: the test set sends SCH/F PN9 blocks in timeslot 1 for the base
// station's receiver, which decodes them (the tests' radio, from the set's
// I/Q) and sends them back in timeslot 1; the engine counts the errors of
// what came back: none, or exactly those the loop added.
TEST(CapstanT1Engine, LoopBackOfTheUplinkBlocks) {
  for (const std::size_t errors : {0u, 5u}) {
    SCOPED_TRACE(errors);
    EngineRig rig;
    T1Station station(4320 * 2 + 72 * 59 + 4 * 10, 50.0);
    station.cell.bnch_t.tx_on = 0;
    station.cell.bnch_t.loop_back = 1;
    station.cell.bnch_t.burst_type = 8;
    station.loop_back = true;
    station.errors = errors;
    int decoded = 0;
    rig.on_uplink = [&](std::uint32_t local, std::vector<IqPair> pairs) {
      const StructBsT1Instance& in = rig.in();
      if (in.eState != BS_T1_WORK) return;
      const std::uint32_t numbered =
          static_cast<std::uint32_t>((std::int64_t{local} + in.stBroadcast.lOffset - 2 + kSlotNumberModulus) %
                                     kSlotNumberModulus);
      if (numbered % 4 != 0) return;
      const std::optional<Bits> frame = tetra_radio::ReadUplinkBurst(pairs);
      ASSERT_TRUE(frame.has_value());
      tetra_radio::Soft soft;
      for (const auto& [at, n] : {std::pair<std::size_t, std::size_t>{38, 216}, {276, 216}}) {
        for (std::size_t i = 0; i < n; ++i) soft.push_back((*frame)[at + i] ? 1.0 : -1.0);
      }
      bool ok = false;
      const Bits block = tetra_radio::DecodeChannel(tetra_radio::Channel::kSchF, soft, station.cell.Scrambling(432), ok);
      ASSERT_TRUE(ok);
      // PN9 from stream A, running on from block to block.
      std::size_t best = 268;
      for (std::uint32_t phase = 0; phase < o153::kPeriod; ++phase) {
        const Bits ref = Pn9Segment(phase, 268);
        std::size_t d = 0;
        for (std::size_t i = 0; i < 268; ++i) d += ref[i] != block[i];
        best = std::min(best, d);
      }
      EXPECT_EQ(best, 0u);
      station.looped = block;
      ++decoded;
    };
    rig.Handle(StartMessage(0));
    RunT1(rig, station, 3, 72 * 12);
    EXPECT_GT(decoded, 30);
    const auto results = OfType(rig.messages, BsTestMsgType_T1Result);
    ASSERT_EQ(results.size(), 3u);
    BsTestT1Result r{};
    std::memcpy(&r, results.back(), sizeof r);
    EXPECT_EQ(r.stSummary.ucWorkMode, BsTestWorkMode_TestReceiveMode_LoopBack);
    for (std::size_t f = 0; f < 17; ++f) {
      SCOPED_TRACE(f);
      const BsT1SlotResult& loop = r.astSlot[4 * f];
      EXPECT_EQ(loop.ucKind, BsT1Slot_LoopBack);
      EXPECT_EQ(loop.ulBits1, 268u);
      EXPECT_EQ(loop.ulErrors1, errors);
      EXPECT_EQ(loop.ucFirstBlockBad, 0);
      EXPECT_EQ(r.astSlot[4 * f + 1].ucKind, BsT1Slot_FullSlot);
    }
  }
}

std::vector<IqPair> ReadPairsFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<IqPair> pairs(bytes.size() / sizeof(IqPair));
  std::memcpy(pairs.data(), bytes.data(), pairs.size() * sizeof(IqPair));
  return pairs;
}

// The downlink recorded continuously from a start with recording on is the
// token file, in the order received; without it there is nothing to save.
// The capture armed by the shell's trigger holds three slots from the first
// with a decoded burst.
TEST(CapstanT1Engine, RecordingAndCaptureOfTheDownlink) {
  stk::testing::TestFolder folder;
  EngineRig rig;
  const std::string recording = (folder.path / "recording.token").string();
  EXPECT_EQ(rig.engine.SaveRecording(recording.c_str()), 1);
  StructBsTestMsg start = StartMessage(0);
  reinterpret_cast<BsTestT1Config*>(&start)->ucContinuousRecording = 1;
  rig.Handle(start);
  const std::string capture = (folder.path / kIqCaptureFileName).string();
  T1Station station(4320 * 5 + 72 * 59);
  const auto source = [&](std::size_t from, std::size_t count) { return station.Take(from, count); };
  const auto ready = [] { return SIZE_MAX; };
  std::vector<IqPair> received;
  std::size_t first_decoded = SIZE_MAX;
  constexpr int kArmAt = 60;  // the receiver has found the station and settled
  for (int s = 0; s < kArmAt + 6; ++s) {
    if (s == kArmAt) {
      ASSERT_TRUE(rig.engine.ArmIqCapture(capture.c_str()));
    }
    const std::size_t from = rig.position();
    const std::uint32_t count = rig.downlink_slot() % 3 == 2 ? 2946 : 2947;
    const std::vector<IqPair> slot = station.Take(from, count);
    rig.ReceiveSlot(source, ready);
    if (s >= kArmAt && first_decoded == SIZE_MAX && rig.reports.back().delivered != 0) first_decoded = received.size();
    received.insert(received.end(), slot.begin(), slot.end());
  }
  ASSERT_EQ(rig.engine.SaveRecording(recording.c_str()), 0);
  const std::vector<IqPair> recorded = ReadPairsFile(recording);
  ASSERT_EQ(recorded.size(), received.size());
  EXPECT_EQ(std::memcmp(recorded.data(), received.data(), received.size() * sizeof(IqPair)), 0);

  ASSERT_NE(first_decoded, SIZE_MAX);
  EXPECT_EQ(rig.engine.WaitForCaptureWriter(), 0);
  const std::vector<IqPair> captured = ReadPairsFile(capture);
  ASSERT_EQ(captured.size(), kIqCapturePairs);
  EXPECT_EQ(std::memcmp(captured.data(), received.data() + first_decoded, sizeof(IqPair) * kIqCapturePairs), 0);
}

// A forced start without synchronisation (33: the set sends T1 bursts):
// four good full-slot blocks prove the signal; until then every
// uplink slot is empty, afterwards timeslots 2 to 4 carry TCH/7.2 bursts.
TEST(CapstanT1Engine, ForcedStartWithoutSynchronisationWorksAfterFourGoodBlocks) {
  EngineRig rig;
  T1Station station(4320 * 3 + 72 * 10 + 5);
  std::vector<std::pair<std::uint8_t, bool>> uplink;  // state, any pair not 0
  rig.on_uplink = [&](std::uint32_t, std::vector<IqPair> pairs) {
    bool sent = false;
    for (const IqPair& p : pairs) sent = sent || p.I != 0 || p.Q != 0;
    uplink.emplace_back(rig.in().eState, sent);
  };
  rig.Handle(StartMessage(33, 0, static_cast<std::uint16_t>(station.cell.mcc),
                          static_cast<std::uint16_t>(station.cell.mnc), static_cast<std::uint8_t>(station.cell.colour_code)));
  const auto source = [&](std::size_t from, std::size_t count) { return station.Take(from, count); };
  const auto ready = [] { return SIZE_MAX; };
  int worked_at = -1;
  for (int s = 0; s < 120 && worked_at < 0; ++s) {
    rig.ReceiveSlot(source, ready);
    if (rig.in().eState == BS_T1_WORK) worked_at = s;
  }
  ASSERT_GE(worked_at, 0);
  EXPECT_EQ(rig.in().eBsTestWorkMode, BsTestWorkMode_ReceiveMode_NoSync_Forced);
  EXPECT_EQ(rig.in().stBroadcast.stT1Signal.eHaveData, BsT1Signal_SignalT1);
  EXPECT_EQ(rig.in().stBroadcast.stT1Signal.ucConfidence, kForcedConfidenceMax);
  // Four decoded blocks proved it: the first one moved the receiver, whose
  // settling slots are not read; the three after it came in a row.
  int decoded = 0;
  for (int s = 0; s <= worked_at; ++s) decoded += rig.reports[static_cast<std::size_t>(s)].delivered != 0 ? 1 : 0;
  EXPECT_EQ(decoded, 4);
  for (int s = worked_at - 2; s <= worked_at; ++s) EXPECT_NE(rig.reports[static_cast<std::size_t>(s)].delivered, 0);
  for (int s = 0; s < 12; ++s) rig.ReceiveSlot(source, ready);
  int sent_in_work = 0;
  for (const auto& [state, sent] : uplink) {
    if (state != BS_T1_WORK) {
      EXPECT_FALSE(sent);
    } else {
      sent_in_work += sent ? 1 : 0;
    }
  }
  EXPECT_GE(sent_in_work, 8);
}

// A T1 burst type the set does not test, while the base station is to be
// measured receiving: the signal reads as unsupported at the next
// multiframe and the test does not start.
// The receiver's bursts as the library hands them to the modulation
// measurement (four slots around a delivered burst of capture slot 0 or 4):
// an ideal base station measures as such wherever its symbols fall between
// two samples. (The correlation's fraction alone left up to a third of a
// sample of timing error, read as up to 5 % of vector error.)
TEST(CapstanT1Engine, TheCapturedBurstsOfAnIdealStationMeasureAsIdeal) {
  auto results = std::make_unique<StructBsTestMeasurementResults>();
  BurstMeasurement measurement;
  measurement.Init_MeasureGlobals();
  measurement.Attach(results.get(), nullptr, nullptr);
  // Symbol places a fraction of a 72 kS/s sample (208/72 pairs at 208 kS/s) apart.
  for (const double first_symbol_at : {37.0, 37.25, 37.5, 37.75, 38.1, 38.6}) {
    SCOPED_TRACE(first_symbol_at);
    EngineRig rig;
    T1Station station(4320 * 7 + 72 * 59 + 20, 100.0, first_symbol_at);
    rig.Handle(StartMessage(0));
    const auto source = [&](std::size_t from, std::size_t count) { return station.Take(from, count); };
    const auto ready = [] { return SIZE_MAX; };
    auto ring = std::make_unique<stk::ComplexSample[]>(kCaptureSlots * kBurstSamples);
    auto capture = std::make_unique<BsTestBurstCapture>();
    std::uint32_t start = 0;  // capture slot + 1 of the delivered burst
    int measured = 0;
    double worst = 0.0;
    for (int s = 0; s < 72 * 6 && measured < 12; ++s) {
      rig.ReceiveSlot(source, ready);
      const DownlinkSlotReport& report = rig.reports.back();
      const std::uint32_t index = report.burst_slot % kCaptureSlots;
      std::copy(rig.burst(), rig.burst() + kBurstSamples, ring.get() + index * kBurstSamples);
      if (report.delivered != 0 && rig.in().eState == BS_T1_WORK && (index == 0 || index == 4)) {
        start = index + 1;
        capture->ulTimingOffset = report.burst_start;
      }
      if (start == 0 || index != (start + 1) % kCaptureSlots) continue;
      for (std::uint32_t b = 0; b < kCaptureBursts; ++b) {
        const std::uint32_t from = (start - 1 + kCaptureSlots - 1 + b) % kCaptureSlots;
        std::copy(ring.get() + from * kBurstSamples, ring.get() + (from + 1) * kBurstSamples, capture->astBurst[b]);
      }
      start = 0;
      results->ulMeasured = 0;
      measurement.MeasureVovDouble(capture.get());
      ASSERT_EQ(results->ulMeasured, 1u);
      EXPECT_NEAR(results->dFrequencyError, 100.0, 1.0);
      worst = std::max(worst, results->dRmsVectorError);
      ++measured;
    }
    EXPECT_EQ(measured, 12);
    EXPECT_LT(worst, 2.0);
  }
  measurement.Exit_MeasureGlobals();
}

// A trunked-mode cell where a T1 signal was expected: the engine keeps
// searching and tells layer 3 the cell it found (indication 3), the cell's
// fields at the places layer 3 reads them.
TEST(CapstanT1Engine, ATrunkedModeCellIsReportedWithItsBroadcast) {
  EngineRig rig;
  T1Station station(4320 * 7 + 72 * 59 + 20);
  station.cell.mcc = 901;
  station.cell.mnc = 77;
  station.cell.colour_code = 9;
  station.trunked = tetra_radio::SysinfoPdu{1234, 3, 1, 2, 0, true, 7};
  rig.Handle(StartMessage(0));
  RunT1(rig, station, 1, 72 * 8);
  EXPECT_EQ(rig.in().eState, BS_T1_SYNC_T1);
  EXPECT_EQ(rig.in().stBroadcast.stT1Signal.eHaveData, BsT1Signal_VovSignal);
  EXPECT_TRUE(OfType(rig.messages, BsTestMsgType_T1Result).empty());
  const auto statuses = OfType(rig.messages, BsTestMsgType_StatusIndication);
  ASSERT_FALSE(statuses.empty());
  const std::uint8_t* last = reinterpret_cast<const std::uint8_t*>(statuses.back());
  EXPECT_EQ(IndicationOf(*statuses.back()), StatusIndication_T1_HALYARD);
  const auto le16 = [&](std::size_t at) { return last[at] | last[at + 1] << 8; };
  EXPECT_EQ(last[kVovBaseColourCodeByte], 9);
  EXPECT_EQ(le16(kVovMccByte), 901);
  EXPECT_EQ(le16(kVovMncByte), 77);
  EXPECT_EQ(le16(kVovMainCarrierByte), 1234);
  EXPECT_EQ(last[kVovFrequencyBandByte], 3);
  EXPECT_EQ(last[kVovOffsetByte], 1);
  EXPECT_EQ(last[kVovDuplexSpacingByte], 2);
  EXPECT_EQ(last[kVovReverseOperationByte], 0);
}

TEST(CapstanT1Engine, UnsupportedBurstTypeIsReported) {
  EngineRig rig;
  T1Station station(4320 * 7 + 72 * 59 + 20);
  station.cell.bnch_t.tx_on = 0;
  station.cell.bnch_t.burst_type = 5;
  rig.Handle(StartMessage(0));
  RunT1(rig, station, 1, 72 * 6);
  EXPECT_EQ(rig.in().eState, BS_T1_SYNC_T1);
  EXPECT_EQ(rig.in().stBroadcast.stT1Signal.eHaveData, BsT1Signal_Unsupported);
  const auto statuses = OfType(rig.messages, BsTestMsgType_StatusIndication);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(IndicationOf(*statuses.back()), StatusIndication_T1_UnsupportedMode);
  BsTestStatusIndication last{};
  std::memcpy(&last, statuses.back(), sizeof last);
  EXPECT_EQ(last.stSummary.ucT1BurstType, 5);
  EXPECT_EQ(last.stSummary.usMcc, station.cell.mcc);
  EXPECT_TRUE(OfType(rig.messages, BsTestMsgType_T1Result).empty());
}

}  // namespace
}  // namespace capstan
