// CBsTestSimpleL3, the small layer 3 of the base-station test: it turns the
// front end's requests and configuration into commands for the T1 engine,
// synchronising downlink and uplink first (the sync gate), follows the
// engine's indications through its states, computes the T1 error rates of
// each multiframe's slot results and keeps the 38-word status record that
// the front end reads. It runs on the stack thread of the copy that streams;
// the status record and its semaphore are read from the other copy too.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/named_semaphore.h"
#include "stacks/capstan/layers.h"
#include "stacks/capstan/records.h"

namespace capstan {

// Layer 3's state as the token file shows it.
enum BsT1L3State : std::uint8_t {
  BS_T1_L3_Idle = 0,
  BS_T1_L3_SYNC_DEVICE = 1,
  BS_T1_L3_SEARCH = 2,
  BS_T1_L3_WORK_VOV = 3,  // a trunked-mode cell instead of a T1 signal
  BS_T1_L3_WORK_T1 = 4,
};

// The sync gate: a request is carried out only once downlink and uplink are
// synchronised.
enum class BsL3SyncState : std::uint8_t { kIdle = 0, kSync = 1, kWork = 2 };

// Raw_Handle_DlUlSync_CfgMsg's results.
inline constexpr std::uint8_t kDlUlSyncNotHandled = 0;  // handled by the caller
inline constexpr std::uint8_t kDlUlSyncSend = 1;        // send the message built to the engine
inline constexpr std::uint8_t kDlUlSyncHandled = 255;   // nothing to send

inline constexpr std::size_t kLastIndicationBytes = 38;

// Layer 3's record in the copy's instance block (4,008 bytes, part of the
// token file).
struct BsTestL3Instance {
  std::uint32_t ulValid;  // 1
  std::uint8_t eState;    // a BsT1L3State
  std::uint8_t aucPad1[3];
  // The first 38 bytes of the last status indication: type, code and the
  // signal's header.
  std::uint8_t aucLastIndication[kLastIndicationBytes];
  std::uint8_t aucPad2[2];
  std::uint32_t aulLastConfig[kConfigWords];  // the last configuration handled
  std::uint32_t ulSequenceNumber;             // of the next stored error rates
  StructBsTestMsg stOutgoing;                 // the message last sent to the engine
  std::uint8_t aucReserved[kL3InstanceBytes - 1856];
};
static_assert(sizeof(BsTestL3Instance) == kL3InstanceBytes);
static_assert(offsetof(BsTestL3Instance, aucLastIndication) == 8);
static_assert(offsetof(BsTestL3Instance, aulLastConfig) == 48);
static_assert(offsetof(BsTestL3Instance, ulSequenceNumber) == 388);
static_assert(offsetof(BsTestL3Instance, stOutgoing) == 392);

class CBsTestSimpleL3 final : public Layer3 {
 public:
  // The status pointing to the object's own record (version 1, idle), no
  // status semaphore given, the own semaphore made.
  CBsTestSimpleL3();
  ~CBsTestSimpleL3();
  CBsTestSimpleL3(const CBsTestSimpleL3&) = delete;
  CBsTestSimpleL3& operator=(const CBsTestSimpleL3&) = delete;

  void SetShellServices(const stk::TokenBufferHandle* trace, FaultCallback fault, void* context) override;
  // Attaches the record (never owned) and resets it; false for a record
  // whose first word is not 1. Null detaches (false): the record's pool is
  // going.
  bool SetExternalInstanceData(void* data) override;
  void SetCallBackForLlc(LlcCallback callback, void* context) override;
  void SetCallBackForApi(ApiCallback callback, void* context) override;
  void HandleLlcMsg(const StructBsTestMsg* msg) override;
  void HandleApiMsg(const StructTetraDllSapBs* msg) override;
  bool GetL3Status(std::uint32_t* out, std::uint32_t size_bytes) override;
  bool SetSharedL3Status(StructBsTestStatusMessage* status, plat::NamedSemaphore* semaphore) override;
  bool HasInstanceData() const override { return instance_.load() != nullptr; }

  // The sync gate for one request: kDlUlSyncSend with `out` built,
  // kDlUlSyncHandled, or kDlUlSyncNotHandled.
  std::uint8_t Raw_Handle_DlUlSync_CfgMsg(const StructTetraDllSapBs* msg, StructBsTestMsg* out);
  void Raw_SL3_GenerateStatus();
  // The rates in percent into the status's words 13..20.
  void SetT1Measurement(float dl_ber, float dl_mbr, float ul_ber, float ul_mer);

  BsL3SyncState sync_state() const { return sync_; }
  BsT1L3State state() const;

 private:
  class StatusLock;

  void Send();
  void Raw_SL3_Handle_ApiMsg(const StructTetraDllSapBs& msg);
  void Raw_SL3_Handle_ConfigMessage(const std::uint32_t (&cfg)[kConfigWords]);
  void Raw_Handle_StatusIndication(const StructBsTestMsg& msg);
  void Raw_Handle_T1Indication(const StructBsTestMsg& msg);
  void Raw_HandleTriggerSynced();
  void Raw_FullReset();
  void GoState(BsT1L3State state);
  // A failed consistency check: its text in the trace, the pool saved.
  void ConsistencyFault(const char* text);
  void Store(const StructTetraDllSapBs& msg);
  StructBsTestMsg& GoSync(StructBsTestMsg* out, std::uint32_t trace_id);

  std::atomic<BsTestL3Instance*> instance_{nullptr};
  LlcCallback llc_ = nullptr;
  void* llc_context_ = nullptr;
  ApiCallback api_ = nullptr;  // kept, never called: nothing is indicated to the front end
  void* api_context_ = nullptr;
  const stk::TokenBufferHandle* trace_ = nullptr;
  FaultCallback fault_ = nullptr;
  void* fault_context_ = nullptr;
  std::unique_ptr<plat::NamedSemaphore> own_semaphore_;
  BsL3SyncState sync_ = BsL3SyncState::kIdle;
  std::uint32_t pending_type_ = BSTEST_NONE;
  StructTetraDllSapBs pending_{};
  StructBsTestStatusMessage own_status_{};
  std::atomic<StructBsTestStatusMessage*> status_{&own_status_};
  std::atomic<plat::NamedSemaphore*> status_semaphore_{nullptr};
};

}  // namespace capstan
