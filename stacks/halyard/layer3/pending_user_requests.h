// The front end's requests SIMPLE_L3_COMMAND_REGISTRATION_REQUEST (1001) to
// SIMPLE_L3_DTMF_REQUEST (1007) that have been started and wait for the air
// interface: four records inside the layer-3 state record, at most one per
// mobile. Each ends with exactly one final result (1 success, 2 failed or
// timed out, 3 rejected by the mobile) written into the status record; the
// front end learns it from nowhere else. Stack thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>

#include "stacks/halyard/layer3/l3_log.h"
#include "stacks/halyard/layer3/ms_instance.h"

namespace halyard::l3 {

// Request kinds: the SAP request code minus 1000 (the front end's
// ulResult_Present).
enum UserRequestKind : std::uint8_t {
  UserRequest_CommandRegistration = 1,
  UserRequest_Page = 2,
  UserRequest_Sds = 3,
  UserRequest_Dgna = 4,
  UserRequest_VoiceCall = 5,
  UserRequest_VoiceCallTx = 6,
  UserRequest_Dtmf = 7,
};

// Inputs to a pending request (`ucResult`).
enum UserRequestInput : std::uint8_t {
  ucResult_RequestSend = 0,         // the awaited downlink message was delivered
  ucResult_RequestSendFailed = 1,   // not delivered, mobile removed, replaced, or a call step failed
  ucResult_TimeOut = 2,             // the deadline passed
  ucResult_L3ResultPduOk = 3,       // the mobile answered positively
  ucResult_L3ResultPduReject = 4,   // the mobile answered negatively
};

// Final results of the status record's ulResult.
enum UserRequestResult : std::uint32_t {
  UserResult_Success = 1,
  UserResult_Failed = 2,
  UserResult_Rejected = 3,
};

struct StructPendingUserRequest {
  std::uint8_t InUse;  // 1 in use
  std::uint8_t Kind;   // UserRequestKind
  std::uint8_t Step;   // progress, 0 when created
  std::uint8_t Spare0;
  std::uint32_t RequestHandle;  // the front end's ulHandle
  std::uint32_t MobileSsi;
  std::uint32_t Spare1;
  std::int64_t Deadline_s;  // seconds since 1970: creation + 3
  std::uint32_t RequestData[10];
  std::uint32_t ConfirmFrameMask;  // value word of the last matching delivery confirm
  std::uint32_t Spare2;
};
static_assert(sizeof(StructPendingUserRequest) == 72);
static_assert(offsetof(StructPendingUserRequest, Deadline_s) == 16);
static_assert(offsetof(StructPendingUserRequest, RequestData) == 24);
static_assert(offsetof(StructPendingUserRequest, ConfirmFrameMask) == 64);
static_assert(std::is_trivially_copyable_v<StructPendingUserRequest>);

inline constexpr std::size_t kPendingUserRequests = 4;
inline constexpr std::int64_t kUserRequestLifetime_s = 3;
using PendingUserRequestTable = std::array<StructPendingUserRequest, kPendingUserRequests>;
static_assert(sizeof(PendingUserRequestTable) == 288);

// What the table needs of the rest of layer 3.
struct UserRequestContext {
  CMsTable& mobiles;  // lookups in the cell's country and network code
  // Raw_SL3_GenerateStatus_AddResult: the status record's result words.
  std::function<void(std::uint32_t kind, std::uint32_t handle, std::uint32_t result)> add_result;
  // The continuations of a delivered step of a voice call and of a DTMF
  // request: 0 keep waiting, above 0 success, below 0 failure.
  std::function<int(StructPendingUserRequest&)> call_continue;
  std::function<int(StructPendingUserRequest&)> dtmf_continue;
  std::function<std::int64_t()> now_s;
  std::function<void()> checkpoint;  // Raw_TraceCheckpoint of a replaced request
  const L3Log* log = nullptr;
};

class CPendingUserRequests {
 public:
  CPendingUserRequests(PendingUserRequestTable& table, UserRequestContext context)
      : table_(table), cx_(std::move(context)) {}

  StructPendingUserRequest* Raw_SL3_FindPendingUserRequest(std::uint32_t mobile_ssi, bool create);
  StructPendingUserRequest* Raw_SL3_GetPendingUserRequest(std::uint32_t request_handle);
  // The instance's new request (an older one of the instance ends with
  // ulResult 2 first); none when all four records serve other mobiles.
  StructPendingUserRequest* Raw_SL3_NewPendingUserRequest(std::uint8_t kind, std::uint32_t request_handle,
                                                         StructMsInstance* instance);
  // Applies one input; `value` is used by a command registration only.
  void Raw_SL3_SetPendingUserRequestResult(StructPendingUserRequest& record, std::uint8_t ucResult,
                                           std::uint32_t value);
  // For the handlers of mobile answers, which know the instance only.
  void Raw_SL3_InstanceUserRequestResult(StructMsInstance* instance, std::uint8_t kind, std::uint8_t ucResult);

  // The delivery confirm of message `number` (delivered or not) for one
  // mobile instance: its request goes on when it waited for that message;
  // an instance whose request is gone has its pending fields cleared.
  void OnInstanceConfirm(StructMsInstance& instance, std::uint32_t number, bool delivered,
                         std::uint32_t frame_mask);
  // A removed instance's request fails.
  void OnInstanceRemoved(const StructMsInstance& instance);
  // The timer pass: records whose deadline is earlier than `now_s` time out.
  void TimeOut(std::int64_t now_s);

 private:
  void End(StructPendingUserRequest& record, std::uint32_t result);

  PendingUserRequestTable& table_;
  UserRequestContext cx_;
};

}  // namespace halyard::l3
