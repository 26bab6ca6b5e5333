#include "stacks/capstan/layer3/bs_test_simple_l3.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "stacks/capstan/queues.h"
#include "stacks/capstan/stack_step.h"
#include "stacks/capstan/t1/t1_records.h"

namespace capstan {
namespace {

// A lock that is always had: the bench runs on one thread.
class FreeLock final : public BoundedLock {
 public:
  bool Take() override { return true; }
  void Give() override {}
};

// The T1 engine as layer 3 meets it: it keeps what reaches it through the
// ring and answers a synchronisation as the engine does (SyncModus, then
// TriggerSynced once the loop is verified) when `answer_sync` is set. Other
// indications and results are sent by the test through the engine's status
// callback, into the ring to layer 3.
class ScriptedT1Engine final : public T1Engine {
 public:
  bool SetExternalInstanceData(void*) override { return true; }
  void SetCallBackForMsgStatusIndication(StatusCallback callback, void* context) override {
    callback_ = callback;
    context_ = context;
  }
  void HandleMsg(const StructBsTestMsg* msg) override {
    got.push_back(*msg);
    if (msg->ucType == BsTestMsgType_DlUlSync && answer_sync) {
      Indicate(StatusIndication_SyncModus);
      StructBsTestMsg synced{};
      synced.ucType = BsTestMsgType_TriggerSynced;
      Send(synced);
    }
  }
  std::uint32_t GenerateNextUplinkSlot(IqPair*, std::uint32_t) override { return 0; }
  std::int32_t AddDownlinkData(std::uint32_t, const IqPair*, std::uint32_t, stk::ComplexSample*,
                               DownlinkSlotReport&) override {
    return 0;
  }

  void Send(const StructBsTestMsg& msg) { callback_(&msg, context_); }
  void Indicate(std::uint8_t code, const BsT1Summary& summary = {}) {
    StructBsTestMsg msg{};
    BsTestStatusIndication ind{};
    ind.ucType = BsTestMsgType_StatusIndication;
    ind.ucIndication = code;
    ind.stSummary = summary;
    std::memcpy(&msg, &ind, sizeof ind);
    Send(msg);
  }
  std::vector<std::uint8_t> Types() const {
    std::vector<std::uint8_t> types;
    for (const StructBsTestMsg& m : got) types.push_back(m.ucType);
    return types;
  }
  BsTestT1Config LastConfig() const {
    BsTestT1Config c{};
    std::memcpy(&c, &got.back(), sizeof c);
    return c;
  }

  bool answer_sync = true;
  std::vector<StructBsTestMsg> got;

 private:
  StatusCallback callback_ = nullptr;
  void* context_ = nullptr;
};

// Layer 3 over a copy's instance block and shared mapping, the engine
// double behind the two rings, and the shell's message step between them.
class L3Bench {
 public:
  L3Bench() : instance_(std::make_unique<StructBsTestInstance>()), shared_(std::make_unique<StructBsTestSharedMemory>()) {
    std::memset(instance_.get(), 0, sizeof *instance_);
    std::memset(shared_.get(), 0, sizeof *shared_);
    l3.SetShellServices(nullptr, [](void* self) { ++static_cast<L3Bench*>(self)->faults; }, this);
    const std::uint32_t valid = 1;
    std::memcpy(instance_->aucL3Instance, &valid, sizeof valid);
    EXPECT_TRUE(l3.SetExternalInstanceData(instance_->aucL3Instance));
    l3.SetCallBackForLlc(
        [](const StructBsTestMsg* msg, void* self) {
          auto* b = static_cast<L3Bench*>(self);
          EXPECT_TRUE(QueueLayerMessage(b->instance_->L3ToT1Ring, b->lock_, msg));
        },
        this);
    engine.SetCallBackForMsgStatusIndication(
        [](const StructBsTestMsg* msg, void* self) {
          auto* b = static_cast<L3Bench*>(self);
          EXPECT_TRUE(QueueLayerMessage(b->instance_->T1ToL3Ring, b->lock_, msg));
        },
        this);
    semaphore_ = plat::NamedSemaphore::Create("", 1, 1);
    l3.SetSharedL3Status(&shared_->stStatusMessage, semaphore_.get());
  }

  // Queued as the front end's entries queue, then the stack thread's step.
  void Request(std::uint32_t type) {
    StructTetraDllSapBs sap{};
    sap.BsTestDataType = type;
    ASSERT_TRUE(QueueFromApi(*shared_, sap).has_value());
    Step();
  }
  void Configure(std::uint32_t mode, std::uint32_t tune = 9, std::uint32_t force = 0, std::uint32_t burst = 0,
                 std::uint32_t mcc = 0, std::uint32_t mnc = 0, std::uint32_t bcc = 0) {
    std::uint32_t cfg[kConfigWords] = {1, mode, tune, force, burst, 0, 0, 0, mcc, mnc, bcc};
    ASSERT_TRUE(QueueFromApi(*shared_, ConfigEntry(cfg)).has_value());
    Step();
  }
  void Step() {
    StackRings rings{instance_->L3ToT1Ring, lock_, instance_->T1ToL3Ring, lock_, shared_.get(), lock_};
    HandleMessages(rings, engine, l3);
  }
  const StructBsTestStatusMessage& status() const { return shared_->stStatusMessage; }
  // The status as the front end's copy reads it.
  std::vector<std::uint32_t> Read() {
    std::vector<std::uint32_t> out(kStatusWords, 0xDEAD);
    EXPECT_TRUE(l3.GetL3Status(out.data(), 152));
    return out;
  }
  // Configured in T1 mode, synchronised and the T1 signal active in work
  // mode `work_mode`.
  void Active(std::uint8_t work_mode, std::uint8_t burst_type = 7) {
    Configure(kConfigModeT1);
    BsT1Summary s{};
    s.ucWorkMode = work_mode;
    s.ucT1BurstType = burst_type;
    engine.Indicate(StatusIndication_T1_Active, s);
    Step();
  }

  CBsTestSimpleL3 l3;
  ScriptedT1Engine engine;
  int faults = 0;

 private:
  std::unique_ptr<StructBsTestInstance> instance_;
  std::unique_ptr<StructBsTestSharedMemory> shared_;
  std::unique_ptr<plat::NamedSemaphore> semaphore_;
  FreeLock lock_;
};

// A multiframe of downlink slots of 432 bits each; the slots of `errors`
// carry that many bit errors.
StructBsTestMsg DownlinkMultiframe(std::uint8_t work_mode, std::uint32_t errors_per_slot) {
  BsTestT1Result r{};
  r.ucType = BsTestMsgType_T1Result;
  r.stSummary.ucWorkMode = work_mode;
  r.stSummary.ucT1BurstType = 7;
  for (BsT1SlotResult& s : r.astSlot) {
    s.ucKind = BsT1Slot_FullSlot;
    s.ulBits1 = 432;
    s.ulErrors1 = errors_per_slot;
  }
  r.astSlot[68].ucKind = BsT1Slot_ControlOrSync;
  StructBsTestMsg msg{};
  std::memcpy(&msg, &r, sizeof r);
  return msg;
}

TEST(CapstanLayer3, AConfigurationSynchronisesFirstThenConfiguresTheEngine) {
  L3Bench b;
  b.engine.answer_sync = false;
  b.Configure(kConfigModeT1Recording, 13, 33, 20, 1023, 16383, 63);
  EXPECT_EQ(b.engine.Types(), (std::vector<std::uint8_t>{BsTestMsgType_DlUlSync}));
  EXPECT_EQ(b.l3.sync_state(), BsL3SyncState::kSync);
  EXPECT_EQ(b.l3.state(), BS_T1_L3_SYNC_DEVICE);
  EXPECT_EQ(b.status().ulWorkState, 1u);

  // A second configuration while synchronising replaces the pending one;
  // a resynchronisation keeps the mode of the pending one.
  b.Configure(kConfigModeResync, 13, 33, 20, 1023, 16383, 63);
  EXPECT_EQ(b.engine.got.size(), 1u);

  b.engine.Indicate(StatusIndication_SyncModus);
  StructBsTestMsg synced{};
  synced.ucType = BsTestMsgType_TriggerSynced;
  b.engine.Send(synced);
  b.Step();
  ASSERT_EQ(b.engine.Types(), (std::vector<std::uint8_t>{BsTestMsgType_DlUlSync, BsTestMsgType_T1Config}));
  const BsTestT1Config c = b.engine.LastConfig();
  EXPECT_EQ(c.ucSpeechTestTune, 4);
  EXPECT_EQ(c.ucForce_BsTest_Mode, 33);
  EXPECT_EQ(c.ucForceBurstType, 20);
  EXPECT_EQ(c.usMcc, 1023);
  EXPECT_EQ(c.usMnc, 16383);
  EXPECT_EQ(c.ucBaseColourCode, 63);
  EXPECT_EQ(c.ucContinuousRecording, 1);
  EXPECT_EQ(b.l3.sync_state(), BsL3SyncState::kWork);
  EXPECT_EQ(b.l3.state(), BS_T1_L3_SEARCH);
  EXPECT_EQ(b.status().ulWorkState, 2u);
  EXPECT_EQ(b.faults, 0);
}

// The sync gate's other ways: what the engine is sent and where the gate
// ends, from idle and from work.
TEST(CapstanLayer3, TheSyncGateByRequest) {
  struct Case {
    const char* what;
    bool from_work;              // configured in T1 mode and synchronised first
    std::uint32_t type;          // request, or 1000 with `mode`
    std::uint32_t mode;
    std::vector<std::uint8_t> sent;  // after the set-up
    BsL3SyncState gate;
    BsT1L3State state;
  };
  const Case cases[] = {
      {"resync with nothing before disables", false, BSTEST_SIMPLE_L3_CONFIG_MESSAGE, kConfigModeResync,
       {BsTestMsgType_DlUlSync, BsTestMsgType_Disable}, BsL3SyncState::kIdle, BS_T1_L3_Idle},
      {"DL/UL sync alone goes back to idle", false, BSTEST_ACTIVATE_DL_UL_SYNC, 0,
       {BsTestMsgType_DlUlSync, BsTestMsgType_Idle}, BsL3SyncState::kIdle, BS_T1_L3_SYNC_DEVICE},
      {"T1 request is only taken", false, BSTEST_ACTIVATE_T1_TEST_MODE_REQUEST, 0, {BsTestMsgType_DlUlSync},
       BsL3SyncState::kWork, BS_T1_L3_SYNC_DEVICE},
      {"resync in work keeps the T1 mode", true, BSTEST_SIMPLE_L3_CONFIG_MESSAGE, kConfigModeResync,
       {BsTestMsgType_DlUlSync, BsTestMsgType_T1Config}, BsL3SyncState::kWork, BS_T1_L3_SEARCH},
      {"DL/UL sync in work configures again", true, BSTEST_ACTIVATE_DL_UL_SYNC, 0,
       {BsTestMsgType_DlUlSync, BsTestMsgType_T1Config}, BsL3SyncState::kWork, BS_T1_L3_SEARCH},
      {"disabled in work", true, BSTEST_SIMPLE_L3_CONFIG_MESSAGE, kConfigModeDisabled, {BsTestMsgType_Disable},
       BsL3SyncState::kIdle, BS_T1_L3_Idle},
      {"a new T1 configuration in work goes straight on", true, BSTEST_SIMPLE_L3_CONFIG_MESSAGE, kConfigModeT1,
       {BsTestMsgType_T1Config}, BsL3SyncState::kWork, BS_T1_L3_SEARCH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    L3Bench b;
    if (c.from_work) {
      b.Configure(kConfigModeT1, 11);
      ASSERT_EQ(b.l3.sync_state(), BsL3SyncState::kWork);
      b.engine.got.clear();
    }
    if (c.type == BSTEST_SIMPLE_L3_CONFIG_MESSAGE) {
      b.Configure(c.mode, 11);
    } else {
      b.Request(c.type);
    }
    EXPECT_EQ(b.engine.Types(), c.sent);
    EXPECT_EQ(b.l3.sync_state(), c.gate);
    EXPECT_EQ(b.l3.state(), c.state);
    if (!c.sent.empty() && c.sent.back() == BsTestMsgType_T1Config) {
      EXPECT_EQ(b.engine.LastConfig().ucSpeechTestTune, 2);  // the configuration in force
    }
  }
}

// What the front end reads in each state the engine's indications lead to.
TEST(CapstanLayer3, IndicationsToTheStatusRecord) {
  BsT1Summary t1{};
  t1.ucBaseColourCode = 5;
  t1.usMcc = 262;
  t1.usMnc = 1001;
  t1.usMainCarrier = 3600;
  t1.ucFrequencyBand = 4;
  t1.ucOffset = 2;
  t1.ucDuplexSpacing = 3;
  t1.ucReverseOperation = 1;
  t1.ucT1BurstType = 9;
  t1.ucWorkMode = 4;  // reads as T1 mode 9
  struct Case {
    std::uint8_t code;
    std::uint32_t work_state, signal;
    bool t1_fields;
  };
  const Case cases[] = {
      {StatusIndication_T1_NoSignal, 2, 0, false},      {StatusIndication_T1_UnsupportedMode, 4, 2, true},
      {StatusIndication_T1_Proving, 5, 1, true},        {StatusIndication_T1_Active, 8, 1, true},
      {StatusIndication_IDLE, 0, 0, false},             {77, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    L3Bench b;
    b.Configure(kConfigModeT1);
    b.engine.Indicate(c.code, t1);
    b.Step();
    const std::vector<std::uint32_t> w = b.Read();
    EXPECT_EQ(w[0], 1u);
    EXPECT_EQ(w[1], c.work_state);
    EXPECT_EQ(w[2], c.signal);
    const std::vector<std::uint32_t> fields(w.begin() + 3, w.begin() + 13);
    if (c.t1_fields) {
      EXPECT_EQ(fields, (std::vector<std::uint32_t>{5, 262, 1001, 3600, 4, 2, 3, 1, 9, 9}));
    } else {
      EXPECT_EQ(fields, std::vector<std::uint32_t>(10, 0));
    }
    EXPECT_EQ(std::vector<std::uint32_t>(w.begin() + 13, w.end()), std::vector<std::uint32_t>(25, 0));
  }
}

// Until the test runs the engine's summaries carry work mode 0: a normal
// run (searching, proving, an unsupported burst type, the
// test active, disabled) reads word 11 as 0 or the mode's code and raises
// no consistency fault, so it writes no token file.
TEST(CapstanLayer3, ANormalRunRaisesNoConsistencyFault) {
  struct Case {
    std::uint8_t code;
    std::uint8_t work_mode;
    std::uint32_t word11;
  };
  const Case cases[] = {
      {StatusIndication_T1_NoSignal, 0, 0},      {StatusIndication_T1_UnsupportedMode, 0, 0},
      {StatusIndication_T1_Proving, 0, 0},
      {StatusIndication_T1_Active, 1, 1},        {StatusIndication_T1_Active, 10, 64},
      {StatusIndication_IDLE, 0, 0},
  };
  L3Bench b;
  b.Configure(kConfigModeT1);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    BsT1Summary s{};
    s.ucWorkMode = c.work_mode;
    s.ucT1BurstType = 7;
    b.engine.Indicate(c.code, s);
    b.Step();
    EXPECT_EQ(b.Read()[11], c.word11);
  }
  b.Configure(kConfigModeDisabled);
  EXPECT_EQ(b.Read()[11], 0u);
  EXPECT_EQ(b.faults, 0);
}

TEST(CapstanLayer3, ATrunkedModeCellReadsItsBroadcastFields) {
  L3Bench b;
  b.Configure(kConfigModeT1);
  StructBsTestMsg msg{};
  std::uint8_t* m = reinterpret_cast<std::uint8_t*>(&msg);
  m[0] = BsTestMsgType_StatusIndication;
  m[1] = StatusIndication_T1_HALYARD;
  m[kVovBaseColourCodeByte] = 17;
  m[kVovMccByte] = 0x06;  // 262
  m[kVovMccByte + 1] = 0x01;
  m[kVovMncByte] = 0x34;  // 0x1234
  m[kVovMncByte + 1] = 0x12;
  m[kVovMainCarrierByte] = 0xFF;  // 0x0FFF
  m[kVovMainCarrierByte + 1] = 0x0F;
  m[kVovFrequencyBandByte] = 3;
  m[kVovOffsetByte] = 1;
  m[kVovDuplexSpacingByte] = 2;
  m[kVovReverseOperationByte] = 1;
  m[kVovLocationAreaByte] = 0x39;  // 12345
  m[kVovLocationAreaByte + 1] = 0x30;
  b.engine.Send(msg);
  b.Step();
  EXPECT_EQ(b.l3.state(), BS_T1_L3_WORK_VOV);
  const std::vector<std::uint32_t> w = b.Read();
  EXPECT_EQ(std::vector<std::uint32_t>(w.begin(), w.begin() + 22),
            (std::vector<std::uint32_t>{1, 3, 3, 17, 262, 0x1234, 0x0FFF, 3, 1, 2, 1, 0, 0xFFFFFFFF, 0, 0, 0, 0, 0,
                                        0, 0, 0, 12345}));
}

// Error rates of each multiframe: stored with a growing sequence number and
// shown only while the T1 test is active; they start again from 0 after a
// reset.
TEST(CapstanLayer3, ErrorRatesOfEachMultiframe) {
  L3Bench b;
  b.Active(1);
  b.engine.Send(DownlinkMultiframe(1, 0));
  b.Step();
  EXPECT_EQ(b.status().ulT1BsTest_MeasurementPresent, 1u);
  EXPECT_EQ(b.status().ulT1BsTest_SequenceNumber, 0u);
  EXPECT_EQ(b.status().ulT1BsTest_DownlinkBER, 0u);
  EXPECT_EQ(b.status().ulT1BsTest_DownlinkMBR, 0u);
  EXPECT_EQ(b.status().ulT1BsTest_UplinkBER, 20000u);  // no loop-back in work mode 1
  EXPECT_EQ(b.status().ulT1BsTest_UplinkMER, 20000u);

  // 5 bit errors a burst of 432 bits: 1.157 % stored as 115.
  b.engine.Send(DownlinkMultiframe(1, 5));
  b.Step();
  EXPECT_EQ(b.status().ulT1BsTest_SequenceNumber, 1u);
  EXPECT_EQ(b.status().ulT1BsTest_DownlinkBER, 115u);
  EXPECT_EQ(b.Read()[15], 115u);

  // Back to searching: the rates leave the record.
  b.engine.Indicate(StatusIndication_T1_NoSignal);
  b.Step();
  EXPECT_EQ(b.status().ulWorkState, 2u);
  const std::vector<std::uint32_t> searching = b.Read();
  EXPECT_EQ(std::vector<std::uint32_t>(searching.begin() + 13, searching.begin() + 21),
            std::vector<std::uint32_t>(8, 0));

  // A resynchronisation resets layer 3: the sequence starts again.
  b.Configure(kConfigModeResync);
  BsT1Summary s{};
  s.ucWorkMode = 1;
  b.engine.Indicate(StatusIndication_T1_Active, s);
  b.Step();
  b.engine.Send(DownlinkMultiframe(1, 1));
  b.Step();
  EXPECT_EQ(b.status().ulT1BsTest_SequenceNumber, 0u);
  EXPECT_EQ(b.status().ulT1BsTest_DownlinkBER, 23u);  // 0.2315 %
}

TEST(CapstanLayer3, SmallRatesStayVisibleAndNothingCountedReads200Percent) {
  L3Bench b;
  b.Active(1);
  b.l3.SetT1Measurement(0.004f, 0.004f, 0.0f, 200.0f);
  EXPECT_EQ(b.status().ulT1BsTest_DownlinkBER, 1u);   // a bit error ratio not 0 reads at least 1
  EXPECT_EQ(b.status().ulT1BsTest_DownlinkMBR, 0u);   // an erasure ratio truncates
  EXPECT_EQ(b.status().ulT1BsTest_UplinkBER, 0u);
  EXPECT_EQ(b.status().ulT1BsTest_UplinkMER, 20000u);

  // No full or half slot to count bit errors in: 200 %.
  StructBsTestMsg empty = DownlinkMultiframe(1, 0);
  BsTestT1Result r;
  std::memcpy(&r, &empty, sizeof r);
  for (BsT1SlotResult& slot : r.astSlot) slot.ucKind = BsT1Slot_LoopBack;
  std::memcpy(&empty, &r, sizeof r);
  b.engine.Send(empty);
  b.Step();
  EXPECT_EQ(b.status().ulT1BsTest_DownlinkBER, 20000u);
}

// Values the front end's checks keep out are replaced, with a consistency
// fault each; an unexpected sync indication and an unknown work mode too.
TEST(CapstanLayer3, ConsistencyFaultsFallBack) {
  L3Bench b;
  b.Configure(kConfigModeT1, 14, 2, 5, 262, 1, 5);
  const BsTestT1Config c = b.engine.LastConfig();
  EXPECT_EQ(c.ucSpeechTestTune, 0);
  EXPECT_EQ(c.ucForce_BsTest_Mode, 0);
  EXPECT_EQ(c.usMcc, 0);  // not filled with an unknown forced mode
  EXPECT_EQ(c.ucForceBurstType, 7);
  EXPECT_EQ(b.faults, 3);

  b.engine.Indicate(StatusIndication_SyncModus);
  b.Step();
  EXPECT_EQ(b.faults, 4);
  EXPECT_EQ(b.l3.state(), BS_T1_L3_SYNC_DEVICE);

  BsT1Summary s{};
  s.ucWorkMode = 11;
  b.engine.Indicate(StatusIndication_T1_Active, s);
  b.Step();
  EXPECT_EQ(b.faults, 5);
  EXPECT_EQ(b.status().ulBs_T1Mode, 0u);
  EXPECT_EQ(b.status().ulWorkState, 8u);
}

// The front end's copy: its own layer 3 reads the record the streaming
// copy's layer 3 keeps, under the shared semaphore; a short buffer gets
// nothing, a detached layer only the version.
TEST(CapstanLayer3, StatusReadByTheOtherCopy) {
  L3Bench b;
  b.Active(2, 16);
  auto front_instance = std::make_unique<StructBsTestInstance>();
  std::memset(front_instance.get(), 0, sizeof *front_instance);
  const std::uint32_t valid = 1;
  std::memcpy(front_instance->aucL3Instance, &valid, sizeof valid);
  CBsTestSimpleL3 front;
  ASSERT_TRUE(front.SetExternalInstanceData(front_instance->aucL3Instance));
  auto semaphore = plat::NamedSemaphore::Create("", 1, 1);
  front.SetSharedL3Status(const_cast<StructBsTestStatusMessage*>(&b.status()), semaphore.get());

  std::uint32_t out[kStatusWords];
  std::fill(std::begin(out), std::end(out), 0xDEADu);
  EXPECT_TRUE(front.GetL3Status(out, 151));
  EXPECT_EQ(out[0], 0xDEADu);
  EXPECT_TRUE(front.GetL3Status(out, 152));
  EXPECT_EQ(out[1], 8u);
  EXPECT_EQ(out[11], 2u);
  EXPECT_EQ(out[12], 16u);
  EXPECT_EQ(out[37], 0u);

  // A shared record no streaming copy has written yet still reads version 1.
  StructBsTestStatusMessage fresh{};
  front.SetSharedL3Status(&fresh, semaphore.get());
  EXPECT_TRUE(front.GetL3Status(out, 152));
  EXPECT_EQ(out[0], 1u);
  EXPECT_EQ(out[1], 0u);

  EXPECT_FALSE(front.SetExternalInstanceData(nullptr));
  EXPECT_TRUE(front.GetL3Status(out, 152));
  EXPECT_EQ(out[0], 1u);
  EXPECT_EQ(out[1], 0u);
}

}  // namespace
}  // namespace capstan
