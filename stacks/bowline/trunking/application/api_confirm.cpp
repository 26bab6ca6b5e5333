// Layer 3's confirms of the application layer's requests. Every request that
// waits for an answer sits in the PendingRing under its handle with its kind
// and a value; the confirm finds it there, and the handler of the kind turns
// layer 3's outcome into the front end's result words, moves the work state,
// advances or ends the call, answers a mobile's transaction that waits for
// the application layer and tidies timers and ring entries.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "stacks/bowline/air/pdu_codec.h"
#include "stacks/bowline/trunking/application/api_data.h"
#include "stacks/bowline/trunking/layer3/dmr_address.h"

namespace bowline {

namespace {

// Results of a confirm as this layer reads them.
constexpr std::int32_t kConfirmOk = 0;
constexpr std::int32_t kConfirmAlerting = 1;
constexpr std::int32_t kConfirmResyncDone = 2;  // configuration only: second step of a resynchronisation
constexpr std::int32_t kConfirmFailed = -1;
constexpr std::int32_t kConfirmRefused = -2;  // with a reason code
constexpr std::int32_t kConfirmNoResources = -3;
constexpr std::int32_t kConfirmNoAnswer = -4;
constexpr std::int32_t kConfirmUnexpected = -5;
constexpr std::int32_t kConfirmTxRefused = -6;

// ulResult codes.
constexpr std::uint32_t kResultOk = 1;
constexpr std::uint32_t kResultNoAnswer = 2;
constexpr std::uint32_t kResultNotAccepted = 3;
constexpr std::uint32_t kResultMalformed = 4;
constexpr std::uint32_t kResultNoResources = 5;
constexpr std::uint32_t kResultTxFailed = 6;
constexpr std::uint32_t kResultTxRefused = 7;
constexpr std::uint32_t kResultSetupFailed = 18;
constexpr std::uint32_t kResultAlerted = 21;
constexpr std::uint32_t kResultNotBuilt = 22;

constexpr std::uint8_t kReasonAlerting = 'F';        // ringing at the called party
constexpr std::uint8_t kReasonUserRefused = 21;      // an individual call refused by its user
constexpr std::uint8_t kReasonCancelled = 20;        // cancel of a call request after a failed set-up
constexpr std::uint8_t kReasonNoResources = 39;      // cancel of an indication
constexpr std::uint8_t kReasonDelivered = 'D';       // short data delivered
constexpr std::uint8_t kReasonAccepted = 0x60;       // short data accepted (the grave accent)
constexpr std::uint32_t kRingingFrames = 1033;
constexpr std::uint32_t kCfgConfirmFrames = 17;
constexpr std::uint32_t kDgnaGateway = 0xFFFED6u;
constexpr unsigned kCallTimerRequest = 11;  // Raw_Config_CallTimer index of a mobile's answer time
constexpr std::size_t kPagingClearedWords = 5;
constexpr std::size_t kAddressHeadBytes = 8;  // kind, network and id of a DmrAddress
constexpr std::uint8_t kDgnaFlagNamed = 2;    // flag bits 0-1: the message carries a name
constexpr std::uint8_t kDgnaFlagDeviceSource = 0x80;
constexpr std::uint8_t kGroupFlagDgna = 2;    // flag bits 0-1 of a group entry assigned by DGNA
constexpr std::uint32_t kDgnaAssign = 1;
constexpr std::uint32_t kDgnaMaxBits = 448;

std::uint8_t* MsgBytes(BowlineL3Msg& m) { return reinterpret_cast<std::uint8_t*>(m.w); }
const std::uint8_t* MsgBytes(const BowlineL3Msg& m) { return reinterpret_cast<const std::uint8_t*>(m.w); }
template <class T>
T Get(const BowlineL3Msg& m, std::size_t offset) {
  T v;
  std::memcpy(&v, MsgBytes(m) + offset, sizeof v);
  return v;
}

// The front end's result of a mobile request's confirm (command
// registration, paging, DGNA).
std::uint32_t MobileRequestResult(const L3Confirm& c) {
  switch (c.result) {
    case kConfirmOk:
      return kResultOk;
    case kConfirmFailed:
      return kResultNoAnswer;
    case kConfirmRefused:
      return Raw_Convert_Reason2Result(c.cause);
    default:
      return kResultMalformed;
  }
}

const char* TxActionName(std::uint8_t action) {
  static constexpr const char* kNames[] = {"RequestTxAction_None", "RequestTxAction_PTT_Push",
                                           "RequestTxAction_PTT_ReleaseCmd", "RequestTxAction_PTT_ReleaseReq",
                                           "RequestTxAction_Call_Release"};
  return action < std::size(kNames) ? kNames[action] : "RequestTxAction_?";
}

bool IsPttAction(std::uint8_t action) {
  return action == RequestTxAction_PTT_Push || action == RequestTxAction_PTT_ReleaseCmd ||
         action == RequestTxAction_PTT_ReleaseReq;
}

}  // namespace

std::uint32_t Raw_Convert_Reason2Result(std::uint8_t reason) {
  switch (reason) {
    case 0:
    case 17:
      return 3;
    case 18:
    case 35:
      return 14;
    case 19:
    case 45:
      return 17;
    case 32:
      return 8;
    case 33:
      return 12;
    case 34:
      return 13;
    case 36:
    case 37:
      return 2;
    case 38:
      return 15;
    case 39:
      return 5;
    case 40:
      return 16;
    default:
      return 18;
  }
}

// ---- Helpers ----

void CBowline_ApiSimple::ReportResult(std::uint32_t kind, std::uint32_t handle, std::uint32_t result) {
  Status(ulResult_Present) = kind;
  Status(ulResult_Handle) = handle;
  Status(ulResult) = result;
  Trace("Result: kind %u, handle 0x%08X, result %u", kind, handle, result);
}

void CBowline_ApiSimple::SendCancelWith(std::uint32_t handle, std::uint8_t reason) {
  if (handle == 0) return;
  std::fill(d_->outgoing.w, d_->outgoing.w + 3, 0u);
  d_->outgoing.w[0] = BowlineL3MsgType_Req_Cancel_Call;
  d_->outgoing.w[1] = handle;
  MsgBytes(d_->outgoing)[l3msg::kCancelReason] = reason;
  port_.AddToMsgQueue_L3(d_->outgoing);
  Trace("Cancel call 0x%08X, reason %u", handle, reason);
}

ApiCallRecord* CBowline_ApiSimple::FindCallOfHandle(std::uint32_t value, bool indication) {
  ApiCallRecord& c = d_->call;
  if (c.in_use == 0 || value == 0) return nullptr;
  if (c.setup_handle == value || c.call_request_handle == value) return &c;
  if (indication && c.indication_handle == value) return &c;
  return nullptr;
}

void CBowline_ApiSimple::TraceCall(const ApiCallRecord* call) {
  if (call == nullptr || call->in_use == 0) {
    Trace("Call: none");
    return;
  }
  Trace("Call: handle 0x%08X, set-up 0x%08X, indication 0x%08X, request 0x%08X, type %u, state %u",
        call->call_handle, call->setup_handle, call->indication_handle, call->call_request_handle, call->call_type,
        call->eCallState);
}

bool CBowline_ApiSimple::Raw_Send_PagingRequest(const ApiMobileRecord& mobile, std::uint32_t handle, bool command) {
  BowlineL3Msg& m = d_->outgoing;
  std::fill(m.w, m.w + kPagingClearedWords, 0u);
  m.w[0] = BowlineL3MsgType_Req_Paging_Ms;
  m.w[1] = handle;
  MsgBytes(m)[l3msg::kPagingKind] = command ? 1 : 0;
  std::memcpy(MsgBytes(m) + l3msg::kPagingMobile, &mobile.data.address, kAddressHeadBytes);
  return port_.AddToMsgQueue_L3(m);
}

bool CBowline_ApiSimple::Raw_Build_DgnaDeassignAll(BowlineL3Msg& msg) {
  std::uint8_t* bytes = MsgBytes(msg);
  const std::uint8_t flags = bytes[l3msg::kDgnaFlags];
  const DmrAddress mobile = Get<DmrAddress>(msg, l3msg::kDgnaSecond);
  DgnaRequest request{};
  request.group = 0;
  request.response_requested = 1;
  request.destination = mobile.id;
  request.source = (flags & kDgnaFlagDeviceSource) != 0 ? d_->dispatcher.id : kDgnaGateway;
  std::uint8_t area[kDgnaMaxBits / 8] = {};
  CDmrPduCodec codec;
  codec.WriteData = area;
  codec.WriteSize = kDgnaMaxBits;
  codec.WritePos = 0;
  try {
    if (!codec.BuildDgnaMessage(request, 0, nullptr, 0, false, 0)) return false;
  } catch (const stk::CAnalyseDataException&) {
    Trace("Raw_Build_DgnaDeassignAll( CATCH ) 1");
    return false;
  }
  const std::uint16_t bits = static_cast<std::uint16_t>(codec.WritePos);
  std::memcpy(bytes + l3msg::kDgnaBits, &bits, sizeof bits);
  std::memcpy(bytes + l3msg::kDgnaBytes, area, sizeof area);
  bytes[l3msg::kDgnaFlags] = static_cast<std::uint8_t>(kDgnaFlagNamed | (flags & kDgnaFlagDeviceSource));
  return true;
}

// ---- The entry ----

void CBowline_ApiSimple::Raw_L3_Handle_L3_Confirm(const BowlineL3Msg& msg) {
  const L3Confirm c = L3MsgAs<L3Confirm>(msg);
  Trace("~#rRaw_L3_Handle_L3_Confirm( 0x%08X )~#+", c.handle);
  PendingEntry entry{};
  if (c.handle == kHandleNone || c.handle == kHandleOwn) {
    Trace("### Raw_L3_Handle_L3_Confirm(): Invalid handle 0x%08X, result %d", c.handle, c.result);
  } else if (Raw_Pending_Lookup(d_->pending, c.handle, entry) == nullptr) {
    Trace("### Raw_L3_Handle_L3_Confirm(): Unknown handle 0x%08X, result %d", c.handle, c.result);
  } else {
    Trace("Confirm: handle 0x%08X, result %d, reason %u, kind %u, value 0x%08X", c.handle, c.result, c.cause,
          entry.kind, entry.value);
    switch (entry.kind) {
      case ApiPendingKind_Cfg:
        Raw_L3_Handle_L3_Confirm_Cfg(c, entry.value);
        break;
      case ApiPendingKind_GroupCall:
        Raw_L3_Handle_L3_Confirm_VoiceCall(c, entry.value);
        break;
      case ApiPendingKind_TxCall:
        Raw_L3_Handle_L3_Confirm_VoiceCallTx(c, entry.value);
        break;
      case ApiPendingKind_CommandReg:
        Raw_L3_Handle_L3_Confirm_CommandReq(c, entry.value);
        break;
      case ApiPendingKind_Paging:
        Raw_L3_Handle_L3_Confirm_PagingReq(c, entry.value);
        break;
      case ApiPendingKind_SdsSend:
        Raw_L3_Handle_L3_Confirm_SdsSendReq(c, entry.value);
        break;
      case ApiPendingKind_P2PCallReq:
        Raw_L3_Handle_L3_Confirm_P2PCallReq(c, entry.value);
        break;
      case ApiPendingKind_P2PCallSetup:
        Raw_L3_Handle_L3_Confirm_P2PCallSetup(c, entry.value);
        break;
      case ApiPendingKind_Dgna:
        Raw_L3_Handle_L3_Confirm_DGNAReq(c, entry.value);
        break;
      default:
        Trace("### Raw_L3_Handle_L3_Confirm(): Unknown kind %u", entry.kind);
        break;
    }
  }
  std::fill(std::begin(d_->outgoing.w), std::end(d_->outgoing.w), 0u);
  Trace("~#-Raw_L3_Handle_L3_Confirm(): End");
}

// ---- Configuration ----

void CBowline_ApiSimple::Raw_L3_Handle_L3_Confirm_Cfg(const L3Confirm& c, std::uint32_t value) {
  auto* cfg = reinterpret_cast<L3ReqCfg*>(d_->saved_cfg);
  const bool self_sync = cfg->self_sync != 0;
  Trace("Raw_L3_Handle_L3_Confirm_Cfg(): value %u, self sync %u", value, self_sync ? 1u : 0u);
  switch (c.result) {
    case kConfirmFailed:
    case kConfirmRefused:
      Status(ulWorkState) = kWorkStateDisabled;
      break;
    case kConfirmOk:
      if (self_sync) {
        // The synchronisation runs; its result comes as a second confirm on this handle.
        Trace("Self sync successful configured, wait now for result");
        Status(ulWorkState) = kWorkStateConfiguring;
        return;
      }
      Trace("Now in work mode");
      Status(ulWorkState) = kWorkStateWorking;
      d_->cfg_request[2 + offsetof(DmrConfigRecord, ulMode) / 4] = kConfigModeMsTesting;
      break;
    case kConfirmResyncDone:
      if (!self_sync) {
        Trace("Not in self sync, ignore...");
      } else if (c.cause != 0) {
        // Synchronised: the same configuration again, now in work mode.
        Trace("Resync successful, configure now work mode");
        Raw_Pending_Remove(d_->pending, c.handle);
        Raw_Timer_Stop(d_->general_cfg, true);
        cfg->handle = port_.Next_Handle();
        cfg->self_sync = 0;
        std::memcpy(d_->outgoing.w, d_->saved_cfg, sizeof d_->saved_cfg);
        if (port_.AddToMsgQueue_L3(d_->outgoing)) Status(ulWorkState) = kWorkStateConfiguring;
        Raw_Pending_Add(d_->pending, cfg->handle, ApiPendingKind_Cfg, 1);
        Raw_Timer_Start(d_->general_cfg, Timer_Api_General_Request_Cfg, kCfgConfirmFrames, ApiTimerClass_General,
                        nullptr);
        return;
      } else {
        // The synchronisation failed: the next reset re-initialises the layer.
        Status(ulWorkState) = kWorkStateDisabled;
        d_->in_loop = 1;
        ScheduleInternalReset();
      }
      break;
    default:
      Status(ulWorkState) = kWorkStateDisabled;
      break;
  }
  Raw_Pending_Remove(d_->pending, c.handle);
  Raw_Timer_Stop(d_->general_cfg, true);
  Trace("~#-Raw_L3_Handle_L3_Confirm_Cfg(): End");
}

// ---- Calls of the dispatcher device ----

void CBowline_ApiSimple::Raw_L3_Handle_L3_Confirm_VoiceCall(const L3Confirm& c, std::uint32_t value) {
  ReportResult(ResultKind_VoiceCall, 0, kResultNoResources);
  ApiCallRecord* call = FindCallOfHandle(value, false);
  if (call == nullptr) {
    Trace("Raw_L3_Handle_L3_Confirm_GroupCall(): No call for 0x%08X", value);
    Raw_Pending_Remove(d_->pending, c.handle);
    return;
  }
  Status(ulResult_Handle) = call->call_handle;
  Raw_Timer_Stop(call->timers[Timer_Api_Call_VoiceCallSetup], true);
  switch (c.result) {
    case kConfirmOk:
      Status(ulResult) = kResultOk;
      Raw_Call_UpdatePollStatus_Call(call);
      break;
    case kConfirmAlerting:
      call->eCallState = CallState_Ringing;
      Status(ulResult) = c.cause == kReasonAlerting ? kResultAlerted : kResultMalformed;
      Raw_Call_UpdatePollStatus_Call(call);
      break;
    case kConfirmRefused:
      Status(ulResult) = Raw_Convert_Reason2Result(c.cause);
      break;
    case kConfirmTxRefused:
      Status(ulResult) = kResultTxRefused;
      break;
    case kConfirmFailed:
      if (IsPttAction(call->last_tx_action)) {
        Status(ulResult) = kResultTxFailed;
      } else if (call->last_tx_action == RequestTxAction_None || call->last_tx_action == RequestTxAction_Call_Release) {
        Status(ulResult) = kResultMalformed;
      }
      Raw_Call_Free(call);
      break;
    case kConfirmNoResources:
      Status(ulResult) = kResultNoResources;
      Raw_Call_Free(call);
      break;
    case kConfirmNoAnswer:
      Status(ulResult) = kResultNoAnswer;
      Raw_Call_Free(call);
      break;
    case kConfirmUnexpected:
      Status(ulResult) = kResultTxFailed;
      Raw_Call_Free(call);
      break;
    default:
      Raw_Call_Free(call);
      break;
  }
  TraceCall(call);
  Raw_Pending_Remove(d_->pending, c.handle);
  Trace("~#-Raw_L3_Handle_L3_Confirm_GroupCall(): End");
}

void CBowline_ApiSimple::Raw_L3_Handle_L3_Confirm_VoiceCallTx(const L3Confirm& c, std::uint32_t value) {
  ApiCallRecord& rec = d_->call;
  ApiCallRecord* call = rec.in_use != 0 && value != 0 && rec.setup_handle == value ? &rec : nullptr;
  if (call == nullptr) {
    Trace("Raw_L3_Handle_L3_Confirm_VoiceCallTx(): No call for 0x%08X", value);
    Raw_Call_UpdatePollStatus_Call(nullptr);
    Raw_Pending_Remove(d_->pending, c.handle);
    return;
  }
  Raw_Timer_Stop(call->timers[Timer_Api_Call_VoiceCallTxReq], true);
  Trace("Pending Tx request 0x%08X: %s", call->tx_request_handle, TxActionName(call->pending_tx_action));
  if (call->tx_front_handle != 0) {  // the front end asked for it
    const std::uint32_t result = c.result == kConfirmOk         ? kResultOk
                                 : c.result == kConfirmTxRefused ? kResultTxRefused
                                                                 : kResultTxFailed;
    ReportResult(ResultKind_VoiceCallTx, call->call_handle, result);
  }
  if (c.result != kConfirmOk && c.result != kConfirmTxRefused) call->eCallState = CallState_End;
  call->tx_request_handle = 0;
  call->tx_front_handle = 0;
  call->pending_tx_action = RequestTxAction_None;
  if (call->eCallState == CallState_End) Raw_Call_Free(call);
  Raw_Call_UpdatePollStatus_Call(call);
  TraceCall(call);
  Raw_Pending_Remove(d_->pending, c.handle);
  Trace("~#-Raw_L3_Handle_L3_Confirm_VoiceCallTx(): End");
}

// ---- Command registration and paging ----

void CBowline_ApiSimple::Raw_L3_Handle_L3_Confirm_CommandReq(const L3Confirm& c, std::uint32_t value) {
  ApiMobileRecord* mobile = Raw_Mobile_Search(value);
  if (mobile == nullptr) {
    Trace("### Raw_L3_Handle_L3_Confirm_CommandReq(): No mobile for 0x%08X", value);
    CheckFailed();  // "CBowline_ApiSimple::Raw_L3_Handle_L3_Confirm_CommandReq"
    Raw_Pending_Remove(d_->pending, c.handle);
    return;
  }
  ReportResult(ResultKind_CommandReg, mobile->front_handle, MobileRequestResult(c));
  Raw_Timer_Stop(mobile->timers[Timer_API_Ms_CommandReg], true);
  Raw_Pending_Remove(d_->pending, c.handle);
  Trace("~#-Raw_L3_Handle_L3_Confirm_CommandReq(): End");
}

void CBowline_ApiSimple::Raw_L3_Handle_L3_Confirm_PagingReq(const L3Confirm& c, std::uint32_t value) {
  ApiMobileRecord* mobile = Raw_Mobile_Search(value);
  if (mobile == nullptr) {
    Trace("### Raw_L3_Handle_L3_Confirm_PagingReq(): No mobile for 0x%08X", value);
    CheckFailed();  // "CBowline_ApiSimple::Raw_L3_Handle_L3_Confirm_PagingReq"
    Raw_Pending_Remove(d_->pending, c.handle);
    return;
  }
  std::uint32_t result = MobileRequestResult(c);
  if (c.result == kConfirmFailed) {
    // The mobile did not answer: page it again while tries are left. A count
    // of 0 has none left (it never wraps into endless retries).
    if (mobile->paging_tries > 1) {
      mobile->paging_tries -= 1;
      if (Raw_Send_PagingRequest(*mobile, c.handle, false)) {
        Trace("Paging Request send!");
        return;  // the pending entry and the timer stay
      }
    } else {
      Trace("No more tries to send Paging Request!");
    }
    result = kResultNoAnswer;
  }
  ReportResult(ResultKind_Paging, mobile->front_handle, result);
  Raw_Timer_Stop(mobile->timers[Timer_API_Ms_PagingReq], true);
  Raw_Pending_Remove(d_->pending, c.handle);
  Trace("~#-Raw_L3_Handle_L3_Confirm_PagingReq(): End");
}

// ---- Short data ----

void CBowline_ApiSimple::Raw_L3_Handle_L3_Confirm_SdsSendReq(const L3Confirm& c, std::uint32_t value) {
  SdsStoreEntry* e = Raw_SdsMessages_Get(value);
  if (e == nullptr) {
    Trace("### Raw_L3_Handle_L3_Confirm_SdsSendReq(): No message for 0x%08X", value);
    CheckFailed();  // "CBowline_ApiSimple::Raw_L3_Handle_L3_Confirm_SdsSendReq"
    Raw_Pending_Remove(d_->pending, c.handle);
    return;
  }
  if (Raw_Address_Match(SdsGet<DmrAddress>(*e, l3msg::kShortDataSender), d_->dispatcher)) {
    std::uint32_t result;
    switch (c.result) {
      case kConfirmRefused:
        result = Raw_Convert_Reason2Result(c.cause);
        break;
      case kConfirmFailed:
        result = kResultNoAnswer;
        break;
      case kConfirmOk:
        result = c.cause == 0 || c.cause == kReasonDelivered || c.cause == kReasonAccepted ? kResultOk
                                                                                            : kResultNotAccepted;
        break;
      default:
        result = kResultMalformed;
        break;
    }
    ReportResult(ResultKind_SdsSend, e->front_handle, result);
  } else {
    // A mobile's message relayed by this layer: its sender's transaction waits.
    SendResponse(SdsGet<std::uint32_t>(*e, l3msg::kShortDataFlags + 2), c.result, c.cause);
  }
  Raw_SdsMessages_Remove(*e);
  Raw_Pending_Remove(d_->pending, c.handle);
  Trace("~#-Raw_L3_Handle_L3_Confirm_SdsSendReq(): End");
}

// ---- Individual calls ----

void CBowline_ApiSimple::Raw_L3_Handle_L3_Confirm_P2PCallReq(const L3Confirm& c, std::uint32_t value) {
  ApiCallRecord* call = FindCallOfHandle(value, true);
  if (call == nullptr) {
    Trace("Raw_L3_Handle_L3_Confirm_P2PCallReq(): No call for 0x%08X", value);
    return;
  }
  Raw_Timer_Stop(call->timers[Timer_Api_Call_P2pCallRequest], true);
  const bool device_calls = Raw_Address_Match(d_->dispatcher, call->calling);
  const bool device_party = device_calls || Raw_Address_Match(d_->dispatcher, call->destination);
  switch (c.result) {
    case kConfirmFailed:
    case kConfirmRefused: {
      std::int32_t result = c.result;
      std::uint8_t reason = c.cause;
      if (c.result == kConfirmFailed) {
        Trace("Assume user active refused call");
        result = kConfirmRefused;
        reason = kReasonUserRefused;
      }
      if (call->indication_handle != 0) SendResponse(call->indication_handle, result, reason);
      if (device_party) ReportResult(ResultKind_VoiceCall, call->call_handle, Raw_Convert_Reason2Result(reason));
      Raw_Call_Free(call);
      break;
    }
    case kConfirmOk:
      if (call->indication_handle != 0) SendResponse(call->indication_handle, kConfirmOk, c.cause);
      call->eCallState = CallState_HangTime;
      if (call->first_status != 0 && !Raw_Build_P2pCallSetupRequest(*call)) {
        Trace("Failed to setup the call, cancel...");
        SendCancelWith(call->indication_handle, kReasonNoResources);
        SendCancelWith(call->call_request_handle, kReasonNoResources);
        Raw_Call_Free(call);
      }
      break;
    case kConfirmAlerting:
      call->eCallState = CallState_Ringing;
      Raw_Timer_Start(call->timers[Timer_Api_Call_P2pCallRinging], Timer_Api_Call_P2pCallRinging, kRingingFrames,
                      ApiTimerClass_Call, call);
      if (call->indication_handle != 0) SendResponse(call->indication_handle, kConfirmAlerting, c.cause);
      if (device_calls) ReportResult(ResultKind_VoiceCall, call->call_handle, kResultAlerted);
      break;
    default:
      Trace("Raw_L3_Handle_L3_Confirm_P2PCallReq(): Unexpected result %d", c.result);
      break;
  }
  TraceCall(call);
  const bool in_use = call->in_use != 0;
  if (device_party) Raw_Call_UpdatePollStatus_Call(in_use ? call : nullptr);
  // A ringing call's entry waits for the final confirm; a freed call's went with it.
  if (in_use && call->eCallState != CallState_Ringing) Raw_Pending_Remove(d_->pending, c.handle);
  Trace("~#-Raw_L3_Handle_L3_Confirm_P2PCallReq(): End");
}

void CBowline_ApiSimple::Raw_L3_Handle_L3_Confirm_P2PCallSetup(const L3Confirm& c, std::uint32_t value) {
  ApiCallRecord* call = FindCallOfHandle(value, true);
  if (call == nullptr) {
    Trace("Raw_L3_Handle_L3_Confirm_P2PCallSetup(): No call for 0x%08X", value);
    Raw_Pending_Remove(d_->pending, c.handle);
    return;
  }
  Raw_Timer_Stop(call->timers[Timer_Api_Call_VoiceCallSetup], true);
  if (Raw_Address_Match(d_->dispatcher, call->calling)) {
    const std::uint32_t result = c.result == kConfirmOk ? kResultOk
                                 : c.result == kConfirmFailed || c.result == kConfirmRefused
                                     ? Raw_Convert_Reason2Result(c.cause)
                                     : kResultSetupFailed;
    ReportResult(ResultKind_VoiceCall, call->call_handle, result);
  }
  if (c.result == kConfirmOk) {
    call->eCallState = call->call_type == 3 ? CallState_Talking_Duplex : CallState_Talking_Simplex;
    call->indication_handle = 0;
    call->call_request_handle = 0;
    Raw_Call_UpdatePollStatus_Call(call);
    TraceCall(call);
  } else {
    SendCancelWith(call->indication_handle, kReasonNoResources);
    SendCancelWith(call->call_request_handle, kReasonCancelled);
    Raw_Call_Free(call);
    TraceCall(call);
  }
  Raw_Pending_Remove(d_->pending, c.handle);
  Trace("~#-Raw_L3_Handle_L3_Confirm_P2PCallSetup(): End");
}

// ---- Dynamic group assignment ----

void CBowline_ApiSimple::Raw_L3_Handle_L3_Confirm_DGNAReq(const L3Confirm& c, std::uint32_t value) {
  if (value != d_->dgna_front_handle) {
    Trace("Raw_L3_Handle_L3_Confirm_DGNAReq(): 0x%08X is not the running request 0x%08X", value,
          d_->dgna_front_handle);
    Raw_Pending_Remove(d_->pending, c.handle);
    return;
  }
  BowlineL3Msg& copy = d_->dgna_message;
  const DmrAddress target = Get<DmrAddress>(copy, l3msg::kDgnaSecond);
  ApiMobileRecord* mobile = Raw_Mobile_Search(target);
  if (mobile == nullptr) {
    Trace("Raw_L3_Handle_L3_Confirm_DGNAReq(): Mobile %s not found", AddressText(target, OwnNetwork()).c_str());
    Raw_Pending_Remove(d_->pending, c.handle);
    return;
  }
  const GroupEntry entry = Get<GroupEntry>(copy, l3msg::kDgnaGroup);
  const std::uint32_t group = entry.address.id & 0xFFFFFFu;
  // A de-assignment of every DGNA group names no group: none is looked up.
  if (group != 0 && Raw_Group_Search(Raw_Convert_Number2Address(entry.address, true)) == nullptr &&
      Raw_Group_Add(entry) == nullptr) {
    Trace("Raw_L3_Handle_L3_Confirm_DGNAReq(): Group %u not created", group);
    Raw_Pending_Remove(d_->pending, c.handle);
    return;
  }
  const std::uint8_t flags = MsgBytes(copy)[l3msg::kDgnaFlags];
  const bool named = (flags & 0x3) == kDgnaFlagNamed;
  const bool assign = MsgBytes(copy)[l3msg::kDgnaAssign] == kDgnaAssign;
  MobileInstanceData& d = mobile->data;
  const auto holds = [&](std::size_t k) { return d.groups[k] != 0 && (d.groups[k] & 0xFFFFFFu) == group; };
  const auto dgna = [&](std::size_t k) { return (d.group_flags[k] & kGroupFlagAttachedMask) == kGroupFlagDgna; };

  if (c.result < kConfirmRefused || c.result > kConfirmOk) {
    Trace("Raw_L3_Handle_L3_Confirm_DGNAReq(): Unexpected result %d", c.result);
  } else if (c.result != kConfirmOk) {
    ReportResult(ResultKind_Dgna, d_->dgna_front_handle, Raw_Convert_Reason2Result(c.cause));
  } else {
    if (group != 0 || named) ReportResult(ResultKind_Dgna, d_->dgna_front_handle, kResultOk);
    if (assign) {
      for (std::size_t k = 0; k < kMobileGroups; ++k) {
        if (holds(k)) {
          Trace("DGNA: group %u already at entry %zu", group, k);
          break;
        }
        if (d.groups[k] == 0) {
          d.groups[k] = group;
          d.group_flags[k] = kGroupFlagDgna | kGroupFlagSelected;
          break;
        }
        d.group_flags[k] &= static_cast<std::uint8_t>(~kGroupFlagSelected);
      }
    } else if (group == 0 && !named) {
      for (std::size_t k = 0; k < kMobileGroups; ++k) {
        if (dgna(k)) {
          d.groups[k] = 0;
          d.group_flags[k] = 0;
        }
      }
      Raw_Timer_Stop(mobile->timers[Timer_API_Ms_DGNAReq], true);
      // Second step: the mobile is told to drop every DGNA group, under the same handle.
      if (!Raw_Build_DgnaDeassignAll(copy)) {
        Trace("Internal Error! Could not Create DGNA Message for Deassign Groups!");
        Status(ulResult) = kResultNotBuilt;
        Raw_Pending_Remove(d_->pending, c.handle);
        return;
      }
      if (port_.AddToMsgQueue_L3(copy)) {
        Raw_Timer_Start(mobile->timers[Timer_API_Ms_DGNAReq], Timer_API_Ms_DGNAReq,
                        SecondsToFrames(Raw_Config_CallTimer(kCallTimerRequest)), ApiTimerClass_Mobile, mobile);
        std::fill(d_->status.w + ulResult_Present, d_->status.w + ulVoiceCall_Present, 0u);
      }
      Raw_Call_UpdatePollStatus_Mobile(mobile);
      return;
    } else {
      for (std::size_t k = 0; k < kMobileGroups; ++k) {
        if (dgna(k) && holds(k)) {
          d.groups[k] = 0;
          d.group_flags[k] = 0;
          break;
        }
      }
      // Close the gaps, each flag byte with its group.
      std::size_t out = 0;
      for (std::size_t k = 0; k < kMobileGroups; ++k) {
        if (d.groups[k] == 0) continue;
        d.groups[out] = d.groups[k];
        d.group_flags[out] = d.group_flags[k];
        ++out;
      }
      for (std::size_t k = out; k < kMobileGroups; ++k) {
        d.groups[k] = 0;
        d.group_flags[k] = 0;
      }
      const bool selected = std::any_of(std::begin(d.group_flags), std::end(d.group_flags),
                                        [](std::uint8_t f) { return (f & kGroupFlagSelected) != 0; });
      if (!selected && out > 0) d.group_flags[0] |= kGroupFlagSelected;
    }
    Raw_Call_UpdatePollStatus_Mobile(mobile);
  }
  Raw_Timer_Stop(mobile->timers[Timer_API_Ms_DGNAReq], true);
  d_->dgna_front_handle = 0;
  d_->dgna_l3_handle = 0;
  std::memset(static_cast<void*>(&d_->dgna_message), 0, sizeof d_->dgna_message);
  Raw_Pending_Remove(d_->pending, c.handle);
  Trace("~#-Raw_L3_Handle_L3_Confirm_DGNAReq(): End");
}

}  // namespace bowline
