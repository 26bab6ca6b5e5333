#include "stacks/halyard/layer3/pending_user_requests.h"

#include <cstring>

namespace halyard::l3 {

namespace {

enum Trace : std::uint16_t {
  kNoSpace = 0x0B01,
  kOldHandle,
  kInput,
  kResultSend,
  kResultSendFailed,
  kResultTimeOut,
  kResultOk,
  kResultReject,
  kResultOther,
  kNoInstance,
  kNoRequest,
  kOtherKind,
  kConfirmNotFound,
  kConfirmRemoved,
  kConfirmHandle,
};

constexpr const char* kInputText[] = {
    "ucResult: Request send",
    "ucResult: Request send failed",
    "ucResult: Time-Out",
    "ucResult: L3 result PDU ok",
    "ucResult: L3 result PDU reject",
};

void ClearPending(StructMsInstance& instance) {
  instance.PendingUserAction = 0;
  instance.PendingRequestId = 0;
  instance.PendingActionHandle = 0;
}

}  // namespace

StructPendingUserRequest* CPendingUserRequests::Raw_SL3_FindPendingUserRequest(std::uint32_t mobile_ssi,
                                                                              bool create) {
  for (auto& r : table_) {
    if (r.InUse != 0 && r.MobileSsi == mobile_ssi) return &r;
  }
  if (!create) return nullptr;
  for (auto& r : table_) {
    if (r.InUse == 0) {
      std::memset(&r, 0, sizeof r);
      return &r;
    }
  }
  return nullptr;
}

StructPendingUserRequest* CPendingUserRequests::Raw_SL3_GetPendingUserRequest(std::uint32_t request_handle) {
  for (auto& r : table_) {
    if (r.InUse != 0 && r.RequestHandle == request_handle) return &r;
  }
  return nullptr;
}

StructPendingUserRequest* CPendingUserRequests::Raw_SL3_NewPendingUserRequest(std::uint8_t kind,
                                                                             std::uint32_t request_handle,
                                                                             StructMsInstance* instance) {
  StructPendingUserRequest* r =
      instance != nullptr ? Raw_SL3_FindPendingUserRequest(instance->Address.Ssi, true) : nullptr;
  if (r == nullptr) {
    if (cx_.log) cx_.log->Text(kNoSpace, "Raw_SL3_NewPendingUserRequest(): No space anymore!");
    return nullptr;
  }
  if (r->InUse != 0) {
    // The instance's older request gives way: the front end hears of its
    // failure before the new one starts.
    if (cx_.log) cx_.log->Value(kOldHandle, r->RequestHandle);
    if (cx_.checkpoint) cx_.checkpoint();
    Raw_SL3_SetPendingUserRequestResult(*r, ucResult_RequestSendFailed, 0);
  }
  std::memset(r, 0, sizeof *r);
  r->InUse = 1;
  r->Kind = kind;
  r->RequestHandle = request_handle;
  r->MobileSsi = instance->Address.Ssi;
  r->Deadline_s = cx_.now_s() + kUserRequestLifetime_s;
  instance->PendingUserAction = 1;
  instance->PendingRequestId = request_handle;
  instance->PendingActionHandle = 0;
  return r;
}

void CPendingUserRequests::End(StructPendingUserRequest& record, std::uint32_t result) {
  if (cx_.add_result) cx_.add_result(record.Kind, record.RequestHandle, result);
  CMsTable& mobiles = cx_.mobiles;
  if (StructMsInstance* instance = mobiles.Raw_Instance_Get(record.MobileSsi, mobiles.CellMcc, mobiles.CellMnc, false)) {
    ClearPending(*instance);
  } else if (cx_.log) {
    cx_.log->Text(kNoInstance, "No instance to user action!");
  }
  std::memset(&record, 0, sizeof record);
}

void CPendingUserRequests::Raw_SL3_SetPendingUserRequestResult(StructPendingUserRequest& record,
                                                               std::uint8_t ucResult, std::uint32_t value) {
  if (cx_.log) {
    cx_.log->Values(kInput, record.Kind, record.Step, static_cast<std::uint32_t>(record.Deadline_s), ucResult);
    if (ucResult < std::size(kInputText)) cx_.log->Text(static_cast<std::uint16_t>(kResultSend + ucResult), kInputText[ucResult]);
  }
  // The continuation's verdict: 0 keep waiting, above 0 success, below 0 failure.
  auto by_continuation = [&](const std::function<int(StructPendingUserRequest&)>& next) {
    const int r = next ? next(record) : -1;
    if (r > 0) End(record, UserResult_Success);
    if (r < 0) End(record, UserResult_Failed);
  };
  switch (ucResult) {
    case ucResult_RequestSend:
      switch (record.Kind) {
        case UserRequest_CommandRegistration:
          if (record.Step == 2) {
            End(record, UserResult_Success);
          } else {
            ++record.Step;
          }
          return;
        case UserRequest_Page:
        case UserRequest_Sds:
        case UserRequest_VoiceCallTx:
          End(record, UserResult_Success);
          return;
        case UserRequest_Dgna:
          ++record.Step;
          return;
        case UserRequest_VoiceCall:
          by_continuation(cx_.call_continue);
          return;
        case UserRequest_Dtmf:
          by_continuation(cx_.dtmf_continue);
          return;
        default:
          End(record, UserResult_Failed);
          return;
      }
    case ucResult_RequestSendFailed:
    case ucResult_TimeOut:
      End(record, UserResult_Failed);
      return;
    case ucResult_L3ResultPduOk:
      if (record.Kind == UserRequest_CommandRegistration) {
        // The mobile registered: now the accept's delivery is awaited.
        CMsTable& mobiles = cx_.mobiles;
        StructMsInstance* instance =
            mobiles.Raw_Instance_Get(record.MobileSsi, mobiles.CellMcc, mobiles.CellMnc, false);
        if (value != 0 && instance != nullptr) {
          instance->PendingActionHandle = value;
          ++record.Step;
        } else {
          End(record, UserResult_Failed);
        }
        return;
      }
      End(record, UserResult_Success);
      return;
    case ucResult_L3ResultPduReject:
      End(record, UserResult_Rejected);
      return;
    default:
      if (cx_.log) cx_.log->Value(kResultOther, ucResult);
      End(record, UserResult_Failed);
      return;
  }
}

void CPendingUserRequests::Raw_SL3_InstanceUserRequestResult(StructMsInstance* instance, std::uint8_t kind,
                                                             std::uint8_t ucResult) {
  if (instance == nullptr || instance->PendingUserAction == 0) return;
  StructPendingUserRequest* r = Raw_SL3_GetPendingUserRequest(instance->PendingRequestId);
  if (r == nullptr) {
    if (cx_.log) cx_.log->Value(kNoRequest, instance->PendingRequestId);
    return;
  }
  if (r->Kind != kind) {
    if (cx_.log) cx_.log->Values(kOtherKind, r->Kind, kind);
    return;
  }
  const std::uint32_t value = instance->LastRequestType != 0 ? instance->LastRequestHandle : 0;
  Raw_SL3_SetPendingUserRequestResult(*r, ucResult, value);
}

void CPendingUserRequests::OnInstanceConfirm(StructMsInstance& instance, std::uint32_t number, bool delivered,
                                             std::uint32_t frame_mask) {
  if (instance.PendingUserAction == 0 || instance.PendingActionHandle != number) return;
  StructPendingUserRequest* r = Raw_SL3_GetPendingUserRequest(instance.PendingRequestId);
  if (r == nullptr) {
    if (cx_.log) cx_.log->Text(kConfirmNotFound, "Confirm for pending user action, but action not found!");
    ClearPending(instance);
    return;
  }
  if (cx_.log) cx_.log->Value(kConfirmHandle, r->RequestHandle);
  r->ConfirmFrameMask = frame_mask;
  Raw_SL3_SetPendingUserRequestResult(*r, delivered ? ucResult_RequestSend : ucResult_RequestSendFailed, 0);
}

void CPendingUserRequests::OnInstanceRemoved(const StructMsInstance& instance) {
  if (instance.PendingUserAction == 0) return;
  StructPendingUserRequest* r = Raw_SL3_GetPendingUserRequest(instance.PendingRequestId);
  if (r == nullptr) return;
  if (cx_.log) cx_.log->Text(kConfirmRemoved, "Confirm for pending user action");
  Raw_SL3_SetPendingUserRequestResult(*r, ucResult_RequestSendFailed, 0);
}

void CPendingUserRequests::TimeOut(std::int64_t now_s) {
  for (auto& r : table_) {
    if (r.InUse != 0 && r.Deadline_s < now_s) Raw_SL3_SetPendingUserRequestResult(r, ucResult_TimeOut, 0);
  }
}

}  // namespace halyard::l3
