// The T1 engine: the test set as a TETRA mobile station towards a base
// station in the T1 test mode of EN 300 394-1. It owns the timing of both
// streams (the device loop's delay and the base station's slot numbering),
// the search for the base station and the reading of its broadcast, the T1
// test's state, the per-slot measurements of a multiframe, the uplink slot
// contents and the indications to layer 3. The shell's stack thread hands
// it every received downlink slot and layer 3's messages; uplink slots are
// asked for by the stack thread and, when the ring runs dry, by the
// transmit thread. Every public operation holds the engine's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "stacks/capstan/layers.h"
#include "stacks/capstan/phy/bs_phy_lmac.h"
#include "stacks/capstan/phy/lmac_burst.h"
#include "stacks/capstan/records.h"
#include "stacks/capstan/t1/broadcast.h"
#include "stacks/capstan/t1/iq_capture.h"
#include "stacks/capstan/t1/t1_checks.h"
#include "stacks/capstan/t1/t1_records.h"
#include "stacks/framework/trace_token.h"

namespace capstan {

enum BsT1State : std::uint8_t {
  BS_T1_Idle = 0,
  BS_T1_SYNC_DEVICE = 1,  // measuring the device loop's delay with the set's own bursts
  BS_T1_SYNC_T1 = 2,      // searching the base station, proving its T1 signal
  BS_T1_WORK = 3,         // the T1 test runs
};

// What moves the engine from one state to another.
enum class T1Event : std::uint8_t {
  kDisable,         // layer 3: test disabled, or the loop synchronised with nothing pending
  kDeviceSync,      // layer 3: measure the device loop
  kStartT1,         // layer 3: start the T1 test
  kSymbolPrbs,      // the start asked for the symbol-PRBS measurement: no synchronisation at all
  kSignalProven,    // T1 signal confirmed, or enough good blocks in a forced no-sync mode
  kSignalLost,      // the base station's bursts ran out or its BNCH/T changed
};

inline constexpr std::uint32_t kSettleSlots = 24;          // slots skipped after the receiver moved
inline constexpr std::int32_t kDeviceLoopHoldSamples = 19;  // a verifying shift within ±19 holds
inline constexpr std::uint8_t kForcedConfidenceMax = 16;
inline constexpr std::uint8_t kNoSyncConfidenceStep = 4;
inline constexpr std::uint32_t kRecordingPairs = 5259468;  // the size of the copy's pool, in pairs
inline constexpr std::uint32_t kIndicationForced = kSlotNumberModulus;

// The engine's record in the copy's instance block (saved with its token
// file). The readers' state (the stored broadcasts, their evidence, the T1
// signal, the force settings they consult, the numbering offset and the last
// slot) is one `BsBroadcastState` where the stored broadcast begins.
struct StructBsT1Instance {
  std::uint32_t ulAttach;  // 1 when the shell hands the record over
  std::uint8_t eState;     // BsT1State
  BsTestT1Config stStart;  // bytes 0..9 of the last start message
  std::uint8_t aucPad1[1];
  BsBroadcastState stBroadcast;
  std::uint16_t usScramblingMcc;
  std::uint16_t usScramblingMnc;
  std::uint8_t ucScramblingColourCode;
  std::uint8_t eBsTestWorkMode;  // BsTestWorkMode
  std::uint8_t aucWorkspace[50];
  std::uint8_t aucPad2[2];
  BsTestT1Result stResults;  // type byte 4: a whole multiframe can be reported
  std::uint32_t ulPn9PhaseA;
  std::uint32_t ulPn9PhaseB;
  std::uint8_t ucVerify;
  std::uint8_t aucPad3[3];
  std::uint32_t ulSettle;
  std::uint8_t ucPhyReset;
  std::uint8_t aucPad4[3];
  LMacBurst stReceive;
  LMacBurst astUplink[4];
  StructBsTestMsg stOutgoing;
  std::uint32_t ulLatency;
  std::uint32_t ulScratch;
  // 1 once the device loop is synchronised (the type-7 message sent): the
  // receive stream then stays where the verification put it.
  std::uint8_t ucDeviceLoopHeld;
  std::uint8_t aucPad5[3];
};
static_assert(sizeof(StructBsT1Instance) <= kT1InstanceBytes);
static_assert(std::is_trivially_copyable_v<StructBsT1Instance>);

// The state the engine enters on `event` from `from`; `from` itself when
// the event moves nothing there.
BsT1State NextT1State(BsT1State from, T1Event event);

class CBsTestT1 final : public T1Engine {
 public:
  explicit CBsTestT1(const stk::TokenBufferHandle* trace = nullptr);
  ~CBsTestT1();
  CBsTestT1(const CBsTestT1&) = delete;
  CBsTestT1& operator=(const CBsTestT1&) = delete;

  // The trace the engine and its physical layer write to (the copy's).
  void SetTrace(const stk::TokenBufferHandle* trace) override;
  void SetFaultAction(FaultCallback fault, void* context) override;

  bool SetExternalInstanceData(void* data) override;
  void SetCallBackForMsgStatusIndication(StatusCallback callback, void* context) override;
  void HandleMsg(const StructBsTestMsg* msg) override;
  std::uint32_t GenerateNextUplinkSlot(IqPair* out, std::uint32_t slot) override;
  std::int32_t AddDownlinkData(std::uint32_t slot, const IqPair* pairs, std::uint32_t count,
                               stk::ComplexSample* burst, DownlinkSlotReport& report) override;
  bool ArmIqCapture(const char* path) override;

  // The continuous downlink recording (configuration mode 16) as a token
  // file: its pairs oldest first, copied under the engine's lock and written
  // afterwards; 1 while it is off.
  int SaveRecording(const char* path) override;
  // Waits for the capture file's writer; its result (0, -1; 1 when none ran).
  int WaitForCaptureWriter();
  // A copy of the record (tests and token files read it whole).
  StructBsT1Instance Snapshot();

 private:
  void Raw_Reset();
  void Raw_StartSearch(bool keep);
  void Raw_StartT1();
  void EnterWork();
  void Enter(T1Event event);
  std::uint8_t Raw_DL_GetWorkMode() const;
  std::uint8_t ExpectedClass(std::uint32_t slot) const;
  std::int32_t DeviceLoopStep(std::uint32_t slot, const IqPair* pairs, std::uint32_t count);
  void RenumberAfterCorrection(std::int32_t uplink_shift);
  bool Raw_DL_AnalyseData(LMacBurst& block);
  bool Raw_DL_Sync_T1(LMacBurst& block);
  void Raw_DL_IsSyncMappingFrame(std::uint32_t slot);
  bool Raw_DL_Handle_T1(LMacBurst& block);
  bool HandleNoSyncBlock(LMacBurst& block, bool& done);
  bool HandleFrame18(LMacBurst& block, BsT1SlotResult& result);
  bool LoseConfidence(bool result_when_kept, BsT1SlotResult& result);
  void Raw_SendIndication(std::uint32_t slot);
  void Raw_SendSyncedIndication();
  void Raw_FillT1Summary(BsT1Summary& summary, std::uint8_t work_mode) const;
  void Raw_GenerateSlot_Idle(LMacBurst& block, std::uint32_t slot);
  void SetScrambling(std::uint16_t mcc, std::uint16_t mnc, std::uint8_t colour_code);
  void Record(const IqPair* pairs, std::uint32_t count);
  void Send(const StructBsTestMsg& msg);
  void TraceId(std::uint32_t id) const;
  T1Checks Checks() const { return T1Checks{trace_, fault_, fault_context_}; }
  void TraceValue(std::uint32_t id, std::uint32_t value) const;

  std::mutex lock_;
  StructBsT1Instance* in_ = nullptr;
  const stk::TokenBufferHandle* trace_ = nullptr;
  StatusCallback callback_ = nullptr;
  void* context_ = nullptr;
  FaultCallback fault_ = nullptr;
  void* fault_context_ = nullptr;
  std::unique_ptr<BsPhyLmac> phy_;
  IqCapture capture_;
  std::vector<IqPair> recording_;
  std::uint32_t recording_write_ = 0;
  std::uint32_t recording_fill_ = 0;
  bool recording_on_ = false;
};

// Trace ids of the engine (component 6); a kind-1 id stands for its text.
inline constexpr std::uint32_t kTraceT1Unsupported = 0x81060801;      // "Unsupported message!"
inline constexpr std::uint32_t kTraceT1Search = 0x81060802;           // "Search for VOV or T1 signal"
inline constexpr std::uint32_t kTraceT1KeepConfig = 0x81060803;       // "keep the T1 config"
inline constexpr std::uint32_t kTraceT1SaveIq = 0x81060804;           // "Save IQ token data"
inline constexpr std::uint32_t kTraceT1NoMemory = 0x81060805;         // "Error can not get memory for token"
inline constexpr std::uint32_t kTraceT1NoSync = 0x81060806;           // "No SYNC will come, set scrambling code and go into T1 work mode!"
inline constexpr std::uint32_t kTraceT1Verify = 0x81060807;           // "BS_T1_SYNC_T1 mode: Verify"
inline constexpr std::uint32_t kTraceT1ShortBlock = 0x82060809;       // pairs of a short downlink block
inline constexpr std::uint32_t kTraceT1DeviceVerify = 0x8106080A;     // "DL<->UL Sync mode: Verify"
inline constexpr std::uint32_t kTraceT1DeviceSearch = 0x8106080B;     // "DL<->UL Sync mode: Search Sync"
inline constexpr std::uint32_t kTraceT1Resync = 0x8106080C;           // "Need to resync"
inline constexpr std::uint32_t kTraceT1ScramblingOk = 0x8106080D;     // "Scrambling sequence is already ok."
inline constexpr std::uint32_t kTraceT1SyncT1 = 0x8106080E;           // "Raw_DL_Sync_T1()"
inline constexpr std::uint32_t kTraceT1NeedSignal = 0x8106080F;       // "Raw_DL_Sync_T1(): Need T1 signal (no SYNC burst, or CRC)"
inline constexpr std::uint32_t kTraceT1NoSyncWhy = 0x81060810;        // "No SNYC forced, why go in here?"
inline constexpr std::uint32_t kTraceT1VovLost = 0x81060811;          // "Raw_DL_Handle_VOV(): Need VOV signal (no SYNC burst, or CRC), mapping frame without SYNC"
inline constexpr std::uint32_t kTraceT1SyncBurst = 0x81060812;        // "Raw_DL_Handle_T1(): SYNC burst"
inline constexpr std::uint32_t kTraceT1Indication = 0x82060814;       // status kind sent
inline constexpr std::uint32_t kTraceT1NoCallback = 0x82060816;       // message type dropped: no callback
inline constexpr std::uint32_t kTraceT1SystemCode = 0x82060817;       // BSCH system code above 7
inline constexpr std::uint32_t kTraceT1VovSignal = 0x81060818;        // "m_pstInstance->stT1.stT1Signal.eHaveData = BsT1Signal_VovSignal"

}  // namespace capstan
