// What the instrument's own subscriber (the device instance) does on the
// call the status record shows: the front end's transmit request
// (SIMPLE_L3_VOICE_CALL_TX_REQUEST) takes or gives up the floor, changes the
// traffic the cell sends on the channel (silence, a tone, recorded speech
// replayed, the mobile's speech recorded) or stops the call; its DTMF
// request (SIMPLE_L3_DTMF_REQUEST) sends one digit to the other party as a
// tone start and a tone end seven frames later; and the automatic speech
// item repeats the last transmit request each time a mobile has ended its
// transmission.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "stacks/halyard/layer3/bs_simple_l3.h"
#include "stacks/halyard/layer3/l3_handlers.h"
#include "stacks/halyard/layer3/pending_user_requests.h"
#include "stacks/halyard/layer3/tetra_sap.h"

namespace halyard::l3 {
namespace {

// Words of both requests (from ulVersion).
constexpr std::size_t kHandle = 1;
constexpr std::size_t kSpeechTx = 2;
constexpr std::size_t kDtmfDigit = 2;

// The DTMF request's data kept in its pending record.
enum DtmfData : std::size_t {
  kDataCode = 0,
  kDataOtherParty = 1,
  kDataDevice = 2,
  kDataCallIdentifier = 3,
  kDataChannel = 4,
  kDataKeyKind = 5,
};

constexpr std::uint32_t kAutomaticHandle = 0xFFFFFFFF;
constexpr std::string_view kDtmfDigits = "0123456789*#ABCD";

enum SpeechTx : std::uint32_t {
  SpeechTx_Stop = 0,
  SpeechTx_NoVoice = 1,
  SpeechTx_UplinkRecording = 2,
  SpeechTx_Duplex = 3,
  SpeechTx_Resend = 8,
  SpeechTx_FirstTone = 9,
  SpeechTx_LastTone = 13,
};

enum CallKind : std::uint32_t {
  CallKind_Group = 1,
  CallKind_Simplex = 2,
  CallKind_Duplex = 3,
};

// The channel usage code of a transmit status on a simplex (group or
// individual simplex) or a duplex call; 0 where the status does not apply.
struct UsageRow {
  std::uint32_t status;
  std::uint8_t simplex;
  std::uint8_t duplex;
};
constexpr UsageRow kUsages[] = {
    {SpeechTx_NoVoice, 2, 3}, {SpeechTx_UplinkRecording, 14, 16}, {SpeechTx_Duplex, 0, 16}, {SpeechTx_Resend, 4, 16},
    {9, 5, 17},               {10, 6, 18},                        {11, 7, 19},              {12, 8, 20},
    {13, 9, 21},
};

std::uint8_t UsageOf(std::uint32_t status, bool duplex) {
  for (const UsageRow& row : kUsages) {
    if (row.status == status) return duplex ? row.duplex : row.simplex;
  }
  return 0;
}

bool InCall(const StructSimpleL3Channel& c) {
  return c.eStatus == ChannelState_TCH_SPEECH || c.eStatus == ChannelState_HangTime;
}

// The TDMA frame (1 to 18) of a delivery confirm's frame mask; a mask that
// names no single frame from 2 to 18 counts as frame 1.
std::uint32_t FrameOfMask(std::uint32_t mask) {
  for (std::uint32_t f = 2; f <= 18; ++f) {
    if (mask == 1u << (f - 1)) return f;
  }
  return 1;
}

}  // namespace

// ---- Transmit request --------------------------------------------------------------------

// The front end's transmit request for the device's call: the device and
// its call found (or the call still being set up stopped), then the step
// the speech Tx status asks for: the call released, a duplex call's channel
// usage, a simplex call ceased, interrupted or recorded, or the device's own
// speech granted. The request ends when the message it sent is delivered.
class CBsSimpleL3::CallTxRequest {
 public:
  CallTxRequest(CBsSimpleL3& l3, const std::uint32_t* w)
      : l3_(l3), r_(*l3.m_pstInstance), h_(l3.Handlers()), handle_(w[kHandle]), status_(w[kSpeechTx]) {}

  void Run() {
    l3_.TraceValues(handle_, status_, 0, 0);
    device_ = l3_.Mobiles().Raw_Instance_GetDevice(kDeviceAddress, false);
    if (device_ == nullptr) {
      Report(UserResult_Failed);
      return;
    }
    ch_ = CallOfDevice();
    if (ch_ == nullptr) {
      l3_.TraceText("No call with wanted handle...");
      StopCallInSetUp();
      return;
    }
    if (status_ == SpeechTx_Stop) {
      std::uint32_t m = 0;
      h_.Raw_Call_Release(*ch_, DISCONNECT_CAUSE_SWMI_REQUESTED_DISCONNECTION, &m, &m);
      AfterFloorChange(m, "No L2 handle for stopping call...");
      return;
    }
    const StructChannelCall& call = ch_->stCall;
    usage_ = UsageOf(status_, call.CallKind == CallKind_Duplex);
    if (usage_ == 0 && status_ != SpeechTx_Duplex) {
      l3_.TraceText("Unsupported ulSpeechTxStatus...");
      Report(UserResult_Failed);
      return;
    }
    if (call.CallKind < CallKind_Group || call.CallKind > CallKind_Duplex) {
      l3_.TraceValue(call.CallKind);
      Report(UserResult_Failed);
      return;
    }
    device_talks_ = call.stSrcSsi.Address.Ssi == device_->Address.Ssi;
    if (call.CallKind == CallKind_Duplex) {
      DuplexUsage();
      return;
    }
    switch (status_) {
      case SpeechTx_NoVoice: NoVoice(); return;
      case SpeechTx_UplinkRecording: UplinkRecording(); return;
      case SpeechTx_Duplex: Report(UserResult_Failed); return;  // no duplex speech on a simplex call
      default: DeviceSpeaks(); return;
    }
  }

 private:
  void Report(std::uint32_t result) {
    l3_.Raw_SL3_GenerateStatus_AddResult(UserRequest_VoiceCallTx, handle_, result);
  }

  // The request ends with the delivery of message `m`.
  void Wait(std::uint32_t m, bool store) {
    if (h_.Requests().Raw_SL3_NewPendingUserRequest(UserRequest_VoiceCallTx, handle_, device_) == nullptr) {
      Report(UserResult_Failed);
      return;
    }
    device_->PendingActionHandle = m;
    l3_.TraceValue(m);
    if (store) r_.ulLastSpeechTxStatus = status_;
  }

  // A floor change whose message did not go leaves the call gone.
  void AfterFloorChange(std::uint32_t m, const char* no_message) {
    if (m == 0) {
      h_.Raw_Channel_Clear(*ch_);
      l3_.TraceText(no_message);
      Report(UserResult_Failed);
      return;
    }
    Wait(m, true);
  }

  void SendChannelMessage() {
    ch_->stCall.ChannelUsage = usage_;
    if (!l3_.Raw_BuildL2ChannelMsg(ch_->ChannelNumber, usage_)) {
      Report(UserResult_Failed);
      return;
    }
    Wait(l3_.LastMessageNumber(), true);
  }

  void DoneAtOnce() {
    ch_->stCall.ChannelUsage = usage_;
    Report(UserResult_Success);
    r_.ulLastSpeechTxStatus = status_;
  }

  StructSimpleL3Channel* CallOfDevice() {
    for (StructSimpleL3Channel& c : r_.astChannel) {
      if (InCall(c) && c.stCall.CallReference == l3_.m_pstStatusMessage->ulVoiceCall_Handle) return &c;
    }
    return nullptr;
  }

  // Without a running call only a stop is taken: it releases the device's
  // call still being set up.
  void StopCallInSetUp() {
    if (status_ != SpeechTx_Stop) {
      Report(UserResult_Failed);
      return;
    }
    StructPendingCall* pending = PendingCallOfDevice();
    if (pending == nullptr) {
      Report(UserResult_Failed);
      return;
    }
    std::uint32_t m = 0;
    h_.Calls().Raw_Call_Pending_Release(*pending, DISCONNECT_CAUSE_USER_REQUESTED, DISCONNECT_CAUSE_USER_REQUESTED, &m,
                                        &m);
    if (m != 0) {
      Wait(m, false);
      return;
    }
    StructPendingUserRequest* u =
        h_.Requests().Raw_SL3_NewPendingUserRequest(UserRequest_VoiceCallTx, handle_, device_);
    if (u == nullptr) {
      Report(UserResult_Failed);
      return;
    }
    h_.Requests().Raw_SL3_SetPendingUserRequestResult(*u, ucResult_RequestSend, 0);
  }

  // The call set-up of the device's pending call request, found by its called party.
  StructPendingCall* PendingCallOfDevice() {
    const auto* requests = reinterpret_cast<const PendingUserRequestTable*>(r_.aucPendingUserRequest);
    const StructPendingUserRequest* call_request = nullptr;
    for (const StructPendingUserRequest& u : *requests) {
      if (u.InUse != 0 && u.Kind == UserRequest_VoiceCall) {
        call_request = &u;
        break;
      }
    }
    if (call_request == nullptr) return nullptr;
    const std::uint32_t called = call_request->RequestData[2];
    for (StructPendingCall& p : r_.stPendingCall) {
      if (p.eOperation != PendingCall_None && p.CalledParty.Address.Ssi == called) return &p;
    }
    return nullptr;
  }

  void DuplexUsage() {
    if (status_ == SpeechTx_NoVoice) {
      l3_.TraceText("Duplex TCH configuration ChannelCallType_P2P_Duplex MS is sending ignore speech");
    } else if (status_ != SpeechTx_Duplex) {
      l3_.Raw_TraceCheckpoint("CBsSimpleL3::Raw_SL3_Handle_ApiMsg_CallTxReq", __LINE__);
    }
    SendChannelMessage();
  }

  // No speech from the device: on a traffic channel the talker is
  // interrupted, or the device's own speech ceases.
  void NoVoice() {
    std::uint32_t m = 0;
    if (ch_->eStatus != ChannelState_TCH_SPEECH) {
      l3_.TraceText("Call in FACCH, save TchCfg_Simplex");
      DoneAtOnce();
    } else if (!device_talks_) {
      l3_.TraceText("Interrupting speaking party...");
      h_.Raw_Call_Interrupt(*ch_, &m, &m);
      AfterFloorChange(m, "No L2 handle for ceasing call...");
    } else {
      l3_.TraceText("Ceasing my speech...");
      h_.Raw_Call_Cease(*ch_, &m, &m);
      AfterFloorChange(m, "No L2 handle for ceasing call...");
    }
  }

  void UplinkRecording() {
    l3_.Raw_TraceCheckpoint("CBsSimpleL3::Raw_SL3_Handle_ApiMsg_CallTxReq", __LINE__);
    if (ch_->stCall.CallKind == CallKind_Simplex) {
      l3_.Raw_TraceCheckpoint("CBsSimpleL3::Raw_SL3_Handle_ApiMsg_CallTxReq", __LINE__);
    }
    std::uint32_t m = 0;
    if (ch_->eStatus != ChannelState_TCH_SPEECH) {
      DoneAtOnce();
    } else if (!device_talks_) {
      l3_.TraceText("UL recording wanted, send UMacLlc configuration...");
      SendChannelMessage();
    } else {
      l3_.TraceText("UL recording wanted, ceasing my speech...");
      h_.Raw_Call_Cease(*ch_, &m, &m);
      AfterFloorChange(m, "No L2 handle for ceasing call...");
    }
  }

  // Recorded speech or a tone from the device: the device is granted the
  // floor, as the emulated party or in its own name.
  void DeviceSpeaks() {
    StructChannelCall& call = ch_->stCall;
    call.ChannelUsage = usage_;
    if (ch_->eStatus == ChannelState_TCH_SPEECH && device_talks_) {
      SendChannelMessage();
      return;
    }
    const std::uint8_t speech_state = r_.aucSpeechState[ch_->ChannelNumber & 3];
    l3_.TraceValues(usage_, speech_state, 0, 0);
    const bool recorded_encrypted = usage_ == 4 && speech_state == 2;
    StructCallParty party{};
    if (call.EmulatedParty.Address.Ssi == device_->Address.Ssi) {
      party = call.EmulatedParty;
    } else {
      party.Address = device_->Address;
      party.KeyKind = device_->SecurityState == 2 ? r_.stAie.IndividualSelector : 0;
    }
    std::uint32_t m = 0;
    h_.Raw_Call_Grant(*ch_, party, recorded_encrypted ? 1 : 0, 0, false, &m, &m);
    AfterFloorChange(m, "No L2 handle for granting call...");
  }

  CBsSimpleL3& l3_;
  StructSimpleL3Instance& r_;
  CL3Handlers& h_;
  const std::uint32_t handle_;
  const std::uint32_t status_;
  StructMsInstance* device_ = nullptr;
  StructSimpleL3Channel* ch_ = nullptr;
  std::uint8_t usage_ = 0;
  bool device_talks_ = false;
};

void CBsSimpleL3::Raw_SL3_Handle_ApiMsg_CallTxReq(const std::uint32_t* w) {
  if (m_pstInstance == nullptr) return;
  CallTxRequest(*this, w).Run();
}

// ---- DTMF ------------------------------------------------------------------------------------

void CBsSimpleL3::Raw_SL3_Handle_ApiMsg_DtmfReq(const std::uint32_t* w) {
  if (m_pstInstance == nullptr) return;
  StructSimpleL3Instance& r = *m_pstInstance;
  const std::uint32_t handle = w[kHandle];
  const std::uint32_t digit = w[kDtmfDigit];
  TraceValues(handle, digit, 0, 0);
  const auto report = [&](std::uint32_t result) { Raw_SL3_GenerateStatus_AddResult(UserRequest_Dtmf, handle, result); };
  StructMsInstance* device = Mobiles().Raw_Instance_GetDevice(kDeviceAddress, false);
  if (device == nullptr) {
    report(UserResult_Failed);
    return;
  }
  const std::size_t code = digit < 0x80 ? kDtmfDigits.find(static_cast<char>(digit)) : std::string_view::npos;
  if (code == std::string_view::npos) {
    TraceValue(digit);
    report(UserResult_Failed);
    return;
  }
  const StructSimpleL3Channel* channel = nullptr;
  for (const StructSimpleL3Channel& c : r.astChannel) {
    if (InCall(c) && c.stCall.CallReference == m_pstStatusMessage->ulVoiceCall_Handle) {
      channel = &c;
      break;
    }
  }
  if (channel == nullptr) {
    TraceText("No call with wanted handle...");
    report(UserResult_Failed);
    return;
  }
  StructPendingUserRequest* u = Handlers().Requests().Raw_SL3_NewPendingUserRequest(UserRequest_Dtmf, handle, device);
  if (u == nullptr) {
    report(UserResult_Failed);
    return;
  }
  const StructChannelCall& call = channel->stCall;
  const bool destination_is_device = call.stDestSsi.Address.Ssi == device->Address.Ssi;
  std::uint32_t* data = u->RequestData;
  data[kDataCode] = static_cast<std::uint32_t>(code);
  data[kDataOtherParty] = destination_is_device ? call.stSrcSsi.Address.Ssi : call.stDestSsi.Address.Ssi;
  data[kDataDevice] = device->Address.Ssi;
  data[kDataCallIdentifier] = call.CallIdentifier;
  data[kDataChannel] = channel->ChannelNumber;
  data[kDataKeyKind] = call.stDestSsi.KeyKind;
  TraceValues(data[kDataOtherParty], data[kDataDevice], 0, 0);
  if (Raw_SL3_Handle_ApiMsg_DtmfReq_Continue(*u) != 0) {
    Handlers().Requests().Raw_SL3_SetPendingUserRequestResult(*u, ucResult_RequestSendFailed, 0);
  }
}

std::int8_t CBsSimpleL3::Raw_SL3_Handle_ApiMsg_DtmfReq_Continue(StructPendingUserRequest& u) {
  const std::uint32_t* data = u.RequestData;
  std::uint8_t mask = 0;
  std::uint8_t key = 0;
  StructMsInstance* sender = Raw_SL3_Handle_ApiMsg_GetDest(mask, key, data[kDataDevice]);
  if (sender == nullptr) return -1;
  std::uint32_t dtmf_type = 0;
  std::uint32_t frames = 0;
  switch (u.Step) {
    case 0:  // tone start, with the digit
      break;
    case 1: {
      // Tone end seven frames after the frame in which the start went out
      // (frame 1, which carries no traffic, never chosen).
      dtmf_type = 1;
      std::uint32_t f = (FrameOfMask(u.ConfirmFrameMask) + 5) % 18 + 2;
      if (f == 19) f = 18;
      frames = 1u << (f - 1);
      break;
    }
    case 2:
      TraceValue(u.Step);
      return 1;
    default:
      return -1;
  }
  StructTetraDllSap& info = NewRequest(TETRA_D_INFO_REQUEST);
  W(info, 1) = data[kDataCallIdentifier];
  W(info, 25) = 1;
  W(info, 26) = dtmf_type;
  W(info, 27) = data[kDataCode];
  ++u.Step;
  StructCallParty to{};
  to.Address.Ssi = data[kDataOtherParty];
  to.Address.ItsiSsi = data[kDataOtherParty];
  to.Address.ItsiMcc = CellMcc();
  to.Address.ItsiMnc = CellMnc();
  to.KeyKind = static_cast<std::uint8_t>(data[kDataKeyKind]);
  if (!Raw_BuildL2Msg(to, static_cast<std::uint8_t>(data[kDataChannel]), 2, frames, 0, 0)) return -1;
  sender->PendingActionHandle = LastMessageNumber();
  return 0;
}

// ---- Automatic speech item ------------------------------------------------------------------

void CBsSimpleL3::Raw_SL3_Handle_AutoTxSpeechItem(StructMsInstance* instance, const std::uint32_t* numbers) {
  if (m_pstInstance == nullptr) return;
  StructSimpleL3Instance& r = *m_pstInstance;
  const std::uint32_t status = r.ulLastSpeechTxStatus;
  if (!SimplifiedConfiguration() || status < SpeechTx_UplinkRecording) {
    TraceText("Raw_SL3_Handle_AutoTxSpeechItem(): No speech item configured");
    return;
  }
  TraceValue(status);
  if (instance != nullptr && numbers != nullptr && (numbers[0] != 0 || numbers[1] != 0)) {
    // The item runs once the D-TX CEASED has reached the mobile.
    instance->LastRequestType = TETRA_D_TX_CEASED_REQUEST;
    instance->LastRequestHandle = numbers[1] != 0 ? numbers[1] : numbers[0];
    TraceValues(instance->Address.Ssi, instance->LastRequestHandle, 0, 0);
    return;
  }
  const std::uint32_t words[3] = {1, kAutomaticHandle, status};
  Raw_SL3_Handle_ApiMsg_CallTxReq(words);
}

}  // namespace halyard::l3
