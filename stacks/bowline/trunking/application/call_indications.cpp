// Calls that layer 3 reports: a mobile asks for an individual call (to
// another mobile or to the dispatcher device, OACSU or FOACSU) or for a
// talkgroup call, a mobile cancels an individual call, and a call on a
// traffic slot changes its state or its talker. The application layer
// decides whether the call may happen, follows it in its one call record and
// chooses how the test set takes part in it.
#include <algorithm>
#include <cstring>
#include <optional>

#include "stacks/bowline/trunking/application/api_data.h"
#include "stacks/bowline/trunking/application/api_services.h"
#include "stacks/bowline/trunking/layer3/dmr_address.h"

namespace bowline {

namespace {

// Reason codes of a refused call (ETSI TS 102 361-4 C_ACKD reasons).
constexpr std::uint8_t kReasonFlags = 0x20;
constexpr std::uint8_t kReasonNotAllowed = 0x21;
constexpr std::uint8_t kReasonCallerBusy = 0x22;
constexpr std::uint8_t kReasonCalledUnavailable = 0x24;
constexpr std::uint8_t kReasonNoCallRecord = 0x27;
constexpr std::uint8_t kReasonNotRegistered = 0x2D;
constexpr std::uint8_t kReasonBusy = 0x2E;
constexpr std::uint8_t kReasonNotPosted = 0x3F;
constexpr std::uint8_t kReasonUnsupported = 0x10;
constexpr std::uint8_t kReasonRinging = 0x46;
// Cause sent with SendCancel to each other handle of an individual call that a mobile cancelled.
constexpr std::uint8_t kCancelByMobile = 20;

// Result reported for a cancelled call whose cancel carries cause 0; a nonzero cause reports
// kResultCancelled instead.
constexpr std::uint32_t kResultNoAnswer = 2;
constexpr std::uint32_t kResultCancelled = 19;
constexpr std::uint32_t kCallGroup = 1, kCallIndividual = 2;
constexpr std::uint8_t kFlagAls = 0x02, kFlagFoacsu = 0x80;
constexpr std::uint8_t kOptionAllCall = 0x08, kOptionEmergency = 0x40;
constexpr std::uint8_t kNoTone = 0xFF;
// Passed as it stands as the length of the call-request timer, while the ringing timer's length is
// computed from the configuration.
constexpr std::uint64_t kFramesCallRequest = 67;
// Count of 32-bit words of the outgoing message zeroed before a P2P call request is built, so
// every field not written below goes out as zero.
constexpr std::size_t kP2PCallClearedWords = 166;
constexpr std::size_t kResGroupCallClearedWords = 122;  // bytes 0 to 487
// Byte offset of the flags byte within an individual call indication.
constexpr std::size_t kIndP2PFlags = 9;
// Nonzero value written to group_flags for a group that AttachGroup adds; the free-slot search
// then treats that slot as occupied.
constexpr std::uint8_t kGroupFlagsAttached = 3;

// The message words viewed as raw bytes, so the byte offsets in l3msg can address fields that do
// not start on a word boundary.
std::byte* Bytes(BowlineL3Msg& m) { return reinterpret_cast<std::byte*>(m.w); }
const std::byte* Bytes(const BowlineL3Msg& m) { return reinterpret_cast<const std::byte*>(m.w); }
template <class T>
void Put(BowlineL3Msg& m, std::size_t offset, const T& v) {
  std::memcpy(Bytes(m) + offset, &v, sizeof v);
}
template <class T>
T Get(const BowlineL3Msg& m, std::size_t offset) {
  T v;
  std::memcpy(&v, Bytes(m) + offset, sizeof v);
  return v;
}

// The configuration record sits in cfg_request after two leading words, so a field's word index is
// its byte offset divided by 4 plus 2; a field at byte offset 24 is read from cfg_request[8].
std::uint32_t DefaultSpeech(const ApiData& d) {
  return d.cfg_request[2 + offsetof(DmrConfigRecord, ulSpeechTxStatus) / 4];
}
std::uint32_t VoiceCallBitmap(const ApiData& d) {
  return d.cfg_request[2 + offsetof(DmrConfigRecord, ulVoiceCallBitmap) / 4];
}
// Speech statuses 9 to 16 inclusive count as tones: 12 is a tone, while 8 is not and is treated as
// a replayed recording.
bool IsTone(std::uint32_t s) { return s >= 9 && s <= 16; }

// The service and phone call type of a called address by its number type.
struct NumberService {
  std::uint64_t service;
  std::uint32_t phone_call_type;
};
NumberService ServiceOfCalled(const DmrAddress& a) {
  // A called address without digits is a plain individual call with phone call type 0.
  if (DigitCount(a) == 0) return {BowlineService1_Call_Indiv, 0};
  static constexpr NumberService kByType[4] = {{BowlineService1_Call_Pstn, 1},
                                               {BowlineService1_Call_Pabx, 3},
                                               {BowlineService1_Call_Line, 2},
                                               {BowlineService1_Call_Dispatcher, 4}};
  // The number type shifted right by six picks one of the four rows; a number type of 0x40 gives
  // row 1, the PABX service with phone call type 3.
  return kByType[NumberType(a) >> 6];
}

// The service of a talkgroup call by the group's id.
std::uint64_t ServiceOfGroup(std::uint32_t id) {
  static constexpr struct {
    std::uint32_t id;
    std::uint64_t service;
  } kById[] = {
      {kAllMsIdL, BowlineService1_Call_AllMsL},
      {kAllMsIdZ, BowlineService1_Call_AllMsZ},
      {kAllMsId, BowlineService1_Call_AllMs},
      {kGatewayPstn, BowlineService1_Call_Group | BowlineService1_Call_Pstn},
      {kGatewayPabx, BowlineService1_Call_Group | BowlineService1_Call_Pabx},
      {kGatewayLine, BowlineService1_Call_Group | BowlineService1_Call_Line},
  };
  // The first row whose id equals the group id wins; every id not listed is a plain talkgroup
  // call.
  for (const auto& row : kById) {
    if (row.id == id) return row.service;
  }
  return BowlineService1_Call_Group;
}

// The speech source of a call between mobiles or to the device (OACSU):
// what the test set does with the mobile's speech.
struct OacsuSource {
  const char* text;
  std::uint8_t source;
};
// known turns false only for statuses other than 1, 2, 4, 8 and 9 to 16; status 0, for example,
// falls back to MsInCell, and the caller traces the unknown value.
OacsuSource OacsuSourceOf(std::uint32_t s, bool& known) {
  known = true;
  if (s == 1) return {"Dll do not send voice: SourceOfSpeech_MsInCell", SourceOfSpeech_MsInCell};
  if (s == 2 || s == 8) return {"Dll do resend voice: SourceOfSpeech_MsRecord", SourceOfSpeech_MsRecord};
  if (s == 4) return {"Dll do resend voice: SourceOfSpeech_AutoRecordRePlay", SourceOfSpeech_AutoRecordRePlay};
  if (IsTone(s)) return {"Dll sends Test tone, no record needed: SourceOfSpeech_MsInCell", SourceOfSpeech_MsInCell};
  known = false;
  return {"Dll do not send voice: SourceOfSpeech_MsInCell", SourceOfSpeech_MsInCell};
}

// These tables are indexed by the enumerator's value, so their order follows the enumerations they
// name.
constexpr const char* kCallStateNames[] = {"CallState_End",     "CallState_Talking_Simplex",
                                           "CallState_Talking_Duplex", "CallState_HangTime",
                                           "CallState_Queued",  "CallState_Ringing"};
constexpr const char* kTalkerNames[] = {"SourceOfSpeech_MsInCell",  "SourceOfSpeech_Ext",
                                        "SourceOfSpeech_Test_Tune", "SourceOfSpeech_MsRecord",
                                        "SourceOfSpeech_RePlay",    "SourceOfSpeech_AutoRecordRePlay"};
constexpr const char* kTxActionNames[] = {"RequestTxAction_None", "RequestTxAction_PTT_Push",
                                          "RequestTxAction_PTT_ReleaseCmd", "RequestTxAction_PTT_ReleaseReq",
                                          "RequestTxAction_Call_Release"};
template <std::size_t N>
const char* NameOf(const char* const (&names)[N], unsigned v) {
  // A value past the end of a table gives "?", so the trace never reads outside it; call state 6
  // prints as "?".
  return v < N ? names[v] : "?";
}

}  // namespace

// ---- An individual call asked for by a mobile ----

// An individual call that a mobile asks for, as layer 3 indicates it: the
// call admitted (flags, the calling mobile's and the called party's
// services, a busy party, a gateway number for a mobile in the cell), a call
// record filled, the talker chosen, and the call answered: rung or set up at
// the dispatcher device, or asked of the called mobile through layer 3.
class CBowline_ApiSimple::P2PCallIndication {
 public:
  // Each message field is read once here; ns_ and set_ are computed from called_address_, which
  // works because called_address_ is declared before them.
  P2PCallIndication(CBowline_ApiSimple& api, const BowlineL3Msg& msg)
      : api_(api),
        d_(*api.d_),
        handle_(msg.w[1]),
        options_(Get<std::uint8_t>(msg, l3msg::kGroupCallOptions)),
        flags_(Get<std::uint8_t>(msg, kIndP2PFlags)),
        called_address_(Get<DmrAddress>(msg, l3msg::kIndP2PCalled)),
        ns_(ServiceOfCalled(called_address_)),
        set_(ToServiceSet(ns_.service)) {
    // Only the bytes before number are copied, so the calling address keeps the zero number and
    // digits of its {} initializer and never carries a gateway number.
    std::memcpy(&calling_address_, Bytes(msg) + l3msg::kIndP2PCalling, offsetof(DmrAddress, number));
  }

  void Run() {
    const std::uint16_t own = api_.OwnNetwork();
    api_.Trace("Raw_L3_Handle_L3_IndP2PCall( ) handle %u options 0x%02X flags 0x%02X called %s %s calling %s", handle_,
               options_, flags_, AddressText(called_address_, own).c_str(), PhoneNumberText(called_address_).c_str(),
               AddressText(calling_address_, own).c_str());
    // The steps stop at the first failure: Admitted and NewCall refuse the call themselves, and a
    // failing Answer frees the record, so the poll status and trace are published only for a call
    // that was answered.
    if (Admitted() && NewCall()) {
      FillCall();
      ChooseTalker();
      if (Answer()) {
        api_.Raw_Call_UpdatePollStatus_Call(call_);
        api_.Raw_Token_PrintCallData(call_);
      }
    }
    api_.Trace("~#-Raw_L3_Handle_L3_IndP2PCall(): End");
  }

 private:
  // The shown reason goes to the refusal report, and the answered reason goes to layer 3 with
  // status -2; the two differ only for a registered called mobile that does not support the
  // service, where layer 3 gets 0.
  void Refuse(std::uint8_t shown, std::uint8_t answered) {
    api_.SendResponse(handle_, -2, answered);
    api_.Raw_Call_ReportRefusal(shown, kCallIndividual, called_address_);
  }

  // False after refusing the call. The calling mobile's own call ends on the way.
  bool Admitted() {
    // Either of the two low flag bits refuses the call before any mobile is looked up.
    if ((flags_ & 0x03) != 0) {
      Refuse(kReasonFlags, kReasonFlags);
      return false;
    }
    api_.Trace("%s", ServiceSetText(set_).c_str());
    calling_ = api_.Raw_Mobile_Search(calling_address_);
    if (!api_.Raw_Mobile_ServiceAllowed(calling_, set_.low, set_.high)) {
      // A calling mobile without the service is refused as not allowed when it is registered, and
      // as not registered otherwise.
      const std::uint8_t reason = api_.Raw_Mobile_IsRegistered(calling_) ? kReasonNotAllowed : kReasonNotRegistered;
      Refuse(reason, reason);
      return false;
    }
    // The calling mobile's running call is asked to end before the called side is checked, so it
    // is ended even when the new call is refused later.
    if (ApiCallRecord* own_call = api_.Raw_Call_Find_From_Mobile(calling_address_)) api_.RequestCallTx(*own_call, 0);
    called_ = api_.Raw_Mobile_Search(called_address_);
    if (!api_.Raw_Mobile_ServiceSupported(called_, set_.low, set_.high)) {
      // An unsupported service at a registered called mobile is refused as unsupported; an
      // unregistered one is refused as unavailable.
      if (api_.Raw_Mobile_IsRegistered(called_)) {
        Refuse(kReasonUnsupported, 0);
      } else {
        Refuse(kReasonCalledUnavailable, kReasonCalledUnavailable);
      }
      return false;
    }
    // The busy check comes after the support check and refuses a called mobile that already takes
    // part in another call.
    if (api_.Raw_Call_Find_From_Instance(*called_) != nullptr) {
      api_.Trace("Called MS involved in other call...");
      Refuse(kReasonBusy, kReasonBusy);
      return false;
    }
    to_device_ = api_.Raw_Address_Match(d_.dispatcher, called_address_);
    // A nonzero gateway number is accepted only when it is addressed to the dispatcher device; a
    // mobile of the cell called with a gateway number is refused as unavailable.
    if (!to_device_ && called_address_.number != 0) {
      api_.Trace("Called MS addressed over gateway but MS is in cell!");
      Refuse(kReasonCalledUnavailable, kReasonCalledUnavailable);
      return false;
    }
    return true;
  }

  bool NewCall() {
    // The record gets a fresh port handle; nullptr means no free call record, which is refused
    // with kReasonNoCallRecord.
    call_ = api_.Raw_Call_New(api_.port_.Next_Handle());
    if (call_ != nullptr) return true;
    api_.Trace("No space for call found...");
    Refuse(kReasonNoCallRecord, kReasonNoCallRecord);
    return false;
  }

  void FillCall() {
    // FOACSU (the called side answers before the channel is given) as the configuration chooses.
    foacsu_ = (VoiceCallBitmap(d_) & 0x03) == 2;
    speech_ = DefaultSpeech(d_);
    ApiCallRecord& call = *call_;
    call.indication_handle = handle_;
    call.options = options_;
    call.flags = foacsu_ ? kFlagFoacsu : 0;
    call.services = set_;
    call.eCallState = CallState_Ringing;
    call.first_status = 1;
    call.call_type = kCallIndividual;
    call.hook = foacsu_ ? 1 : 0;
    // An emergency option forces priority 4; otherwise the two low option bits are the priority:
    // options 0x42 give 4, options 0x02 give 2.
    call.priority = (options_ & kOptionEmergency) != 0 ? 4 : options_ & 0x03;
    call.speech_source = speech_;
    call.end_to_end = 0;
    call.phone_call_type = ns_.phone_call_type;
    PhoneChars(called_address_, call.phone_chars);
    // called starts from the found mobile's own address but takes the gateway number and digits
    // from the indication; destination starts as a copy of it, and later call status indications
    // may move it.
    call.called = called_->data.address;
    call.called.number = called_address_.number;
    std::memcpy(call.called.digits, called_address_.digits, sizeof call.called.digits);
    call.destination = call.called;
    call.called_handle = called_->handle;
    call.calling = calling_->data.address;
    // The calling side is stored without number or digits.
    call.calling.number = 0;
    std::memset(call.calling.digits, 0, sizeof call.calling.digits);
    call.calling_handle = calling_->handle;
    call.tone = kNoTone;
  }

  // Who speaks first and what the device plays or records, by set-up mode
  // and the configured speech source.
  void ChooseTalker() {
    ApiCallRecord& call = *call_;
    // OACSU to the device takes the talker from the common speech table, FOACSU to the device
    // picks replay, auto record and replay, or a tone, and a call between mobiles always uses the
    // mobile in the cell.
    if (to_device_ && !foacsu_) {
      call.speaker_flags = 0x80;
      bool known = true;
      const OacsuSource src = OacsuSourceOf(speech_, known);
      if (!known) api_.Trace("### Speech Tx status %u", speech_);
      api_.Trace("%s", src.text);
      call.eReceiveTalker = src.source;
    } else if (to_device_) {
      api_.Trace("FOACSU: Called device gets speaker");
      call.speaker_flags = 0x01;
      if (speech_ == 2 || speech_ == 8) {
        call.eReceiveTalker = SourceOfSpeech_RePlay;
      } else if (speech_ == 4) {
        call.eReceiveTalker = SourceOfSpeech_AutoRecordRePlay;
      } else {
        call.eReceiveTalker = SourceOfSpeech_Test_Tune;
        // A speech status that is not a tone falls back to tone 9: status 1 gives tone 9, status
        // 12 gives tone 12.
        call.tone = static_cast<std::uint8_t>(IsTone(speech_) ? speech_ : 9);
      }
    } else {
      api_.Trace(foacsu_ ? "FOACSU: Called gets speaker" : "OACSU: Calling gets speaker");
      call.speaker_flags = foacsu_ ? 0x81 : 0x80;
      call.eReceiveTalker = SourceOfSpeech_MsInCell;
    }
    // A call to the device talks with the called address's voice SSI; a call between mobiles uses
    // the dispatcher's id.
    call.talker_ssi = to_device_ ? Raw_Convert_Address2VoiceSsi(call.called, false) : d_.dispatcher.id;
  }

  // False when the call could not be answered (its record is then freed).
  bool Answer() {
    if (!to_device_) return AskCalledMobile();
    return foacsu_ ? RingDevice() : ConnectDevice();
  }

  // FOACSU to the device: the mobile hears it ringing until the device answers.
  bool RingDevice() {
    api_.Trace("Voice Call (FOACSU) to device");
    // When the ringing response cannot be sent, Refuse sends a second response with the refusal,
    // and the record is freed.
    if (!api_.SendResponse(handle_, 1, kReasonRinging)) {
      Refuse(kReasonNotAllowed, kReasonNotAllowed);
      api_.Raw_Call_Free(call_);
      return false;
    }
    call_->eCallState = CallState_Ringing;
    // The ringing time comes from the configured call timer times 1000 / 60 with integer division;
    // a configured 30 gives 30 * 1000 / 60 = 500.
    api_.Raw_Timer_Start(call_->timers[Timer_Api_Call_P2pCallRinging], Timer_Api_Call_P2pCallRinging,
                         api_.Raw_Config_CallTimer(10) * 1000 / 60, ApiTimerClass_Call, call_);
    return true;
  }

  // OACSU to the device: the call is set up at once.
  bool ConnectDevice() {
    api_.Trace("Voice Call (OACSU) to device");
    // The accepting response goes out before the setup is built; if the build fails, a cancel on
    // the indication handle ends the call in place of a refusal response.
    api_.SendResponse(handle_, 0, 0);
    if (api_.Raw_Build_P2pCallSetupRequest(*call_)) return true;
    api_.SendCancel(call_->indication_handle, kReasonNoCallRecord);
    api_.Raw_Call_ReportRefusal(kReasonNoCallRecord, kCallIndividual, called_address_);
    api_.Raw_Call_Free(call_);
    return false;
  }

  // To a mobile of the cell: layer 3 asks the called mobile.
  bool AskCalledMobile() {
    api_.Trace(foacsu_ ? "Voice Call (FOACSU) to MS" : "Voice Call (OACSU) to MS");
    // d_.outgoing is the one outgoing message buffer, also used by the talkgroup answer, so it is
    // cleared and fully built before it is queued.
    BowlineL3Msg& m = d_.outgoing;
    std::fill(m.w, m.w + kP2PCallClearedWords, 0u);
    m.w[0] = BowlineL3MsgType_Req_P2P_Call;
    m.w[1] = api_.port_.Next_Handle();
    Put(m, l3msg::kGroupCallOptions, call_->options);
    // The call's flags byte sits right after the options byte, so the called mobile learns about
    // FOACSU from it.
    Put(m, l3msg::kGroupCallOptions + 1, call_->flags);
    Put(m, l3msg::kP2PCalled, call_->called);
    Put(m, l3msg::kP2PCalling, call_->calling);
    Put(m, l3msg::kP2PData, called_->data);
    if (!api_.port_.AddToMsgQueue_L3(m)) {
      Refuse(kReasonNotPosted, kReasonNotPosted);
      api_.Raw_Call_Free(call_);
      return false;
    }
    api_.Trace("P2P Call Request send!");
    // The request's handle is kept in the record and registered in d_.pending, so later cancel and
    // status indications carrying this handle find the call.
    call_->call_request_handle = m.w[1];
    Raw_Pending_Add(d_.pending, m.w[1], 18, m.w[1]);
    // The request timer is started only after the request was queued.
    api_.Raw_Timer_Start(call_->timers[Timer_Api_Call_P2pCallRequest], Timer_Api_Call_P2pCallRequest,
                         kFramesCallRequest, ApiTimerClass_Call, call_);
    return true;
  }

  CBowline_ApiSimple& api_;
  ApiData& d_;
  const std::uint32_t handle_;
  const std::uint8_t options_, flags_;
  const DmrAddress called_address_;
  DmrAddress calling_address_{};
  const NumberService ns_;
  const ServiceSet set_;
  ApiMobileRecord* calling_ = nullptr;
  ApiMobileRecord* called_ = nullptr;
  bool to_device_ = false;
  ApiCallRecord* call_ = nullptr;
  bool foacsu_ = false;
  std::uint32_t speech_ = 0;
};

void CBowline_ApiSimple::Raw_L3_Handle_L3_IndP2PCall(const BowlineL3Msg& msg) {
  // Without ApiData no indication is handled.
  if (d_ == nullptr) return;
  P2PCallIndication(*this, msg).Run();
}

// ---- An individual call cancelled by a mobile ----

void CBowline_ApiSimple::Raw_L3_Handle_L3_IndP2PCancelCall(const BowlineL3Msg& msg) {
  if (d_ == nullptr) return;
  const std::uint32_t handle = msg.w[1];
  Trace("Raw_L3_Handle_L3_IndP2PCancelCall( ) handle %u cause %u", handle, msg.w[2]);
  ApiCallRecord& call = d_->call;
  // There is a single call record; handle 0 never matches, and any of its four handles identifies
  // the call.
  const bool found = call.in_use != 0 && handle != 0 &&
                     (call.setup_handle == handle || call.indication_handle == handle ||
                      call.call_request_handle == handle || call.tx_request_handle == handle);
  if (!found) {
    Trace("No call of handle %u", handle);
  } else {
    // A result is reported only when the dispatcher is the call's destination or its caller.
    if (Raw_Address_Match(d_->dispatcher, call.destination) || Raw_Address_Match(d_->dispatcher, call.calling)) {
      ReportResult(ResultKind_VoiceCall, call.call_handle, msg.w[2] != 0 ? kResultCancelled : kResultNoAnswer);
    }
    // Every other known handle of the call is cancelled: for a cancel on request handle 7 with
    // indication handle 3, only handle 3 gets SendCancel with kCancelByMobile.
    for (std::uint32_t h : {call.indication_handle, call.call_request_handle}) {
      if (h != 0 && h != handle) SendCancel(h, kCancelByMobile);
    }
    Raw_Call_Free(&call);
  }
  Trace("~#-Raw_L3_Handle_L3_IndP2PCancelCall(): End");
}

// ---- A talkgroup call asked for by a mobile ----

// A talkgroup call that a mobile asks for, as layer 3 indicates it: the call
// admitted (the calling mobile's services, the group known or added, no
// call of the group or of the mobile running), the group put in the
// mobile's list, a call record filled, and layer 3 answered with the group
// and the talker, or with the refusal's reason.
class CBowline_ApiSimple::GroupCallIndication {
 public:
  GroupCallIndication(CBowline_ApiSimple& api, const BowlineL3Msg& msg)
      : api_(api),
        d_(*api.d_),
        handle_(msg.w[1]),
        options_(Get<std::uint8_t>(msg, l3msg::kGroupCallOptions)),
        group_address_(Get<DmrAddress>(msg, l3msg::kIndGroupCallCalled)),
        calling_address_(Get<DmrAddress>(msg, l3msg::kIndGroupCallCalling)) {}

  void Run() {
    const std::uint16_t own = api_.OwnNetwork();
    api_.Trace("Raw_L3_Handle_L3_IndGroupCall( ) handle %u options 0x%02X group %s calling %s", handle_, options_,
               AddressText(group_address_, own).c_str(), AddressText(calling_address_, own).c_str());
    calling_ = api_.Raw_Mobile_Search(calling_address_);
    // The group is looked up by its short form, while its service is chosen by the long id of the
    // indication.
    const DmrAddress short_group = Raw_Convert_Number2Address(group_address_, true);
    group_ = api_.Raw_Group_Search(short_group);
    set_ = ToServiceSet(ServiceOfGroup(group_address_.id));
    api_.Trace("%s", ServiceSetText(set_).c_str());
    // An admitted call with no free record is reported as refused here but gets no value in
    // refusal.
    const std::optional<std::uint8_t> refusal = Refusal(short_group.id);
    if (refusal) {
      api_.Raw_Call_ReportRefusal(*refusal, kCallGroup, group_address_);
    } else {
      AttachGroup();
      call_ = api_.Raw_Call_New(api_.port_.Next_Handle());
      if (call_ == nullptr) {
        api_.Trace("No space for call found...");
        api_.Raw_Call_ReportRefusal(kReasonNoCallRecord, kCallGroup, group_address_);
      } else {
        FillCall();
      }
    }
    // Layer 3 is answered in every case; kReasonNoCallRecord reaches it only when no record was
    // created, because an admitted call with a record ignores the reason.
    Answer(refusal ? *refusal : kReasonNoCallRecord);
    api_.Trace("~#-Raw_L3_Handle_L3_IndGroupCall(): End");
  }

 private:
  // The reason the call is refused, none when it is admitted. A call the
  // calling mobile still has running is ended on the way.
  std::optional<std::uint8_t> Refusal(std::uint32_t short_id) {
    if (!api_.Raw_Mobile_ServiceAllowed(calling_, set_.low, set_.high)) {
      api_.Trace("Mobile is not registred...");
      return api_.Raw_Mobile_IsRegistered(calling_) ? kReasonNotAllowed : kReasonNotRegistered;
    }
    // An unknown group is created with default settings; the call is refused only when that fails.
    if (group_ == nullptr && (group_ = api_.Raw_Group_AddDefault(short_id)) == nullptr) {
      api_.Trace("Group is not created...");
      return kReasonCalledUnavailable;
    }
    // A group that already has a running call refuses with kReasonBusy, unlike a busy calling
    // mobile, which gets kReasonCallerBusy.
    if (api_.Raw_Call_Find_From_Mobile(group_->group.address) != nullptr) return kReasonBusy;
    if (ApiCallRecord* busy = api_.Raw_Call_Find_From_Instance(*calling_)) {
      api_.RequestCallTx(*busy, 0);
      return kReasonCallerBusy;
    }
    return std::nullopt;
  }

  // The group joins the calling mobile's list when it is not there yet.
  void AttachGroup() {
    const std::uint32_t id = group_->group.address.id;
    MobileInstanceData& md = calling_->data;
    bool present = false;
    // Entries match on their low 24 bits only: a stored 0x01000123 matches id 0x123. The whole
    // list is scanned.
    for (std::uint32_t g : md.groups) present = present || (g & 0xFFFFFFu) == id;
    if (present) return;
    std::size_t k = 0;
    while (k < kMobileGroups && md.groups[k] != 0 && md.group_flags[k] != 0) ++k;
    if (k < kMobileGroups) {
      md.groups[k] = id;
      md.group_flags[k] = kGroupFlagsAttached;
    } else {
      api_.Trace("Group list of the mobile is full");
    }
  }

  void FillCall() {
    ApiCallRecord& call = *call_;
    const std::uint32_t speech = DefaultSpeech(d_);
    bool known = true;
    const OacsuSource src = OacsuSourceOf(speech, known);
    if (!known) api_.Trace("### Speech Tx status %u", speech);
    api_.Trace("%s", src.text);
    // A talkgroup call always uses the OACSU speech table and speaker flags 0x80, whatever the
    // set-up mode.
    call.speaker_flags = 0x80;
    call.eReceiveTalker = src.source;
    call.tone = kNoTone;
    call.talker_ssi = d_.dispatcher.id;
    call.setup_handle = handle_;
    call.options =
        static_cast<std::uint8_t>(options_ | (group_address_.kind == DmrAddressKind_AllCall ? kOptionAllCall : 0));
    call.flags = 0;
    call.services = set_;
    // The call starts in hang time with first_status 1, so the first status indication does not
    // start an automatic transmit request.
    call.eCallState = CallState_HangTime;
    call.first_status = 1;
    call.call_type = kCallGroup;
    call.hook = 0;
    call.priority = (options_ & kOptionEmergency) != 0 ? 4 : options_ & 0x03;
    call.speech_source = speech;
    call.phone_call_type = 0;
    call.called = group_address_;
    // called keeps the indication's address but takes the id of the group record, which is the
    // short form.
    call.called.id = group_->group.address.id;
    call.destination = call.called;
    call.called_handle = 0;
    call.calling = calling_->data.address;
    call.calling_handle = calling_->handle;
    api_.Raw_Call_UpdatePollStatus_Mobile(calling_);
    api_.Raw_Call_UpdatePollStatus_Call(call_);
    api_.Raw_Token_PrintCallData(call_);
  }

  // Layer 3's answer: the group and the calling mobile as the talker, with
  // the call's speech source, or the refusal with `reason`.
  void Answer(std::uint8_t reason) {
    BowlineL3Msg& m = d_.outgoing;
    std::fill(m.w, m.w + kResGroupCallClearedWords, 0u);
    m.w[0] = BowlineL3MsgType_Res_Group_Call;
    m.w[1] = handle_;
    Put(m, l3msg::kGroupCallOptions, options_);
    GroupEntry entry{};
    // The entry takes the group record's data when a group is known, but always carries the long
    // address of the indication.
    if (group_ != nullptr) entry = group_->group;
    entry.address = group_address_;
    Put(m, l3msg::kGroupCallEntry, entry);
    // Layer 3 takes the talker of the call it starts from here: the calling mobile.
    Put(m, l3msg::kGroupCallTalker, calling_address_);
    // Only a call without a record sends the refused marker and reason; an admitted call sends its
    // speech source, tone and talker SSI instead.
    if (call_ == nullptr) {
      Put<std::uint8_t>(m, l3msg::kGroupCallRefused, 1);
      Put(m, l3msg::kGroupCallReason, reason);
    } else {
      Put(m, l3msg::kGroupCallSource, call_->eReceiveTalker);
      Put(m, l3msg::kGroupCallItem, call_->tone);
      Put(m, l3msg::kGroupCallParameter, call_->talker_ssi);
    }
    api_.port_.AddToMsgQueue_L3(m);
  }

  CBowline_ApiSimple& api_;
  ApiData& d_;
  const std::uint32_t handle_;
  const std::uint8_t options_;
  const DmrAddress group_address_, calling_address_;
  ApiMobileRecord* calling_ = nullptr;
  ApiGroupRecord* group_ = nullptr;
  ServiceSet set_{};
  ApiCallRecord* call_ = nullptr;
};

void CBowline_ApiSimple::Raw_L3_Handle_L3_IndGroupCall(const BowlineL3Msg& msg) {
  if (d_ == nullptr) return;
  GroupCallIndication(*this, msg).Run();
}

// ---- The state of a call on a traffic slot ----

void CBowline_ApiSimple::Raw_L3_Handle_L3_IndCallStatus(const BowlineL3Msg& msg) {
  if (d_ == nullptr) return;
  const auto st = L3MsgAs<L3IndCallStatus>(msg);
  Trace("Raw_L3_Handle_L3_IndCallStatus( ) handle %u %s %s tone %u %s", st.handle,
        NameOf(kCallStateNames, st.eCallState), NameOf(kTalkerNames, st.eReceiveTalker), st.speech_item,
        ServiceSetText(st.services).c_str());
  Trace("Listener-Address: %s", PhoneNumberText(st.listener).c_str());
  Trace("Talker-Address: %s", PhoneNumberText(st.talker).c_str());
  const auto end = [this] { Trace("~#-Raw_L3_Handle_L3_IndCallStatus(): End"); };
  ApiCallRecord& call = d_->call;
  const std::uint32_t h = st.handle;
  // The handle rules are those of the cancel: the single record must be in use and hold the
  // nonzero handle in one of its four handle fields.
  if (call.in_use == 0 || h == 0 ||
      (call.setup_handle != h && call.indication_handle != h && call.call_request_handle != h &&
       call.tx_request_handle != h)) {
    Trace("No call of handle %u", h);
    return end();
  }
  // The reported status is written into the record before the parties are checked, so an ending
  // request below already sees it.
  call.eCallState = st.eCallState;
  call.status_downlink = st.downlink_hz;
  call.status_uplink = st.uplink_hz;
  call.status_lcn = st.lcn;
  call.status_slot = st.slot;
  call.services = st.services;
  std::memcpy(call.status_words, st.zero, sizeof call.status_words);
  call.eReceiveTalker = st.eReceiveTalker;
  call.tone = st.speech_item;
  // An ending request can free the record; what follows is then left out.
  const auto end_call = [&](std::uint32_t speech) {
    RequestCallTx(call, speech);
    // Returns whether the record is still in use, so the caller knows whether it may still touch
    // it.
    return call.in_use != 0;
  };

  if (call.call_type == kCallGroup) {
    // Only a talkgroup in simplex talking is checked: the new talker must be allowed to make a
    // plain group call.
    if (st.eCallState == CallState_Talking_Simplex) {
      ApiMobileRecord* talker = Raw_Mobile_Search(st.talker);
      const auto group_service = static_cast<std::uint32_t>(BowlineService1_Call_Group);
      if (Raw_Mobile_ServiceAllowed(talker, group_service, 0)) {
        call.calling = talker->data.address;
        call.calling_handle = talker->handle;
        if (Raw_Address_Match(st.listener, call.destination)) {
          // The low seven speaker bits are kept, and the top bit is set when the talker is not a
          // device.
          call.speaker_flags = static_cast<std::uint8_t>((call.speaker_flags & 0x7F) |
                                                         (talker->data.address.kind != DmrAddressKind_Device ? 0x80 : 0));
        } else {
          Trace("Group address changed!");
          if (!end_call(0)) return end();
        }
      } else {
        Trace("New group speaker not allowed!");
        if (talker != nullptr) Trace("%s", ServiceSetText(talker->data.originate).c_str());
        // A talker that is not allowed has the call asked to end with speech 1, where a changed
        // group address asks with 0.
        if (st.eCallState != CallState_End && !end_call(1)) return end();
      }
    }
  } else {
    const bool listener_is_destination = Raw_Address_Match(st.listener, call.destination);
    const bool talker_is_destination = Raw_Address_Match(st.talker, call.destination);
    // The parties are expected when the listener is the destination and the talker is the caller,
    // or when the talker is the destination: a listener that is the caller and a talker that is
    // the destination are expected, and they swap sides below.
    const bool expected = (listener_is_destination || talker_is_destination) &&
                          (talker_is_destination || Raw_Address_Match(st.talker, call.calling));
    if (!expected) {
      Trace("Not expected parties in P2P call, like: %s %s", PartyText(st.listener, OwnNetwork()).c_str(),
            PartyText(st.talker, OwnNetwork()).c_str());
      if (st.eCallState != CallState_End && !end_call(0)) return end();
    } else if (!listener_is_destination) {
      Trace("Switching talking parties...");
      // The sides swap: destination becomes the listener, calling becomes the talker, and the
      // handles swap; speaker bit 0x01 marks a called address that equals the new caller.
      call.destination = st.listener;
      call.calling = st.talker;
      std::swap(call.called_handle, call.calling_handle);
      call.speaker_flags = static_cast<std::uint8_t>((Raw_Address_Match(call.called, call.calling) ? 0x01 : 0) |
                                                     (st.talker.kind != DmrAddressKind_Device ? 0x80 : 0));
    }
  }

  const bool device_or_group = Raw_Address_Match(d_->dispatcher, call.destination) ||
                               Raw_Address_Match(d_->dispatcher, call.calling) || IsGroupKind(call.destination.kind);
  // Only a call with the device or a group in hang time can get an automatic transmit request, and
  // the first status, an ALS call, or a call with speech source 0 is skipped.
  if (device_or_group && st.eCallState == CallState_HangTime) {
    const std::uint32_t configured = DefaultSpeech(*d_);
    if (call.first_status != 0) {
      Trace("Hangtime while start, no auto TX-Request...");
    } else if ((call.flags & kFlagAls) != 0) {
      Trace("Call hangtime for ALS call");
    } else if (call.speech_source == 0) {
      Trace("Call is ending, so no voice request");
    } else if (configured == 1 || configured == 4) {
      // The mobile's speech is only heard or recorded.
    } else if (configured >= 8 && configured <= 16) {
      // The device takes the floor to replay the recording or to send its tone.
      if (call.speech_source != 3 && call.speech_source != 4 && !Raw_Address_Match(d_->dispatcher, st.talker)) {
        call.speech_source = configured;
        if (!end_call(configured)) return end();
      }
    } else {
      // Configured values 0, 2, 3, 5 to 7 and above 16 reach this branch.
      CheckFailed();
      Trace("### Speech Tx status %u", configured);
    }
  }
  // An early return after a freed record skips the rest, including this reset and the final free.
  call.first_status = 0;
  Raw_Call_UpdatePollStatus_Call(&call);
  Raw_Token_PrintCallData(&call);
  // An ending state frees the record only after its last poll status and trace.
  if (st.eCallState == CallState_End) Raw_Call_Free(&call);
  end();
}

// ---- Trace of the call record ----

void CBowline_ApiSimple::Raw_Token_PrintCallData(const ApiCallRecord* call) {
  // A null record is traced, while a record not in use prints nothing.
  if (call == nullptr) {
    Trace("Raw_Token_PrintCallData( pstCall == nullptr )");
    return;
  }
  if (call->in_use == 0) return;
  const std::uint16_t own = OwnNetwork();
  Trace("Raw_Token_PrintCallData()~#+");
  Trace("Call handle %u setup %u indication %u request %u tx %u (front %u, %s)", call->call_handle,
        call->setup_handle, call->indication_handle, call->call_request_handle, call->tx_request_handle,
        call->tx_front_handle, NameOf(kTxActionNames, call->pending_tx_action));
  Trace("Status: downlink %u uplink %u lcn %u slot %u", call->status_downlink, call->status_uplink, call->status_lcn,
        call->status_slot);
  Trace("Options 0x%02X flags 0x%02X %s", call->options, call->flags, ServiceSetText(call->services).c_str());
  Trace("%s first status %u type %u hook %u priority %u speech %u e2e %u phone %u", 
        NameOf(kCallStateNames, call->eCallState), call->first_status, call->call_type, call->hook, call->priority,
        call->speech_source, call->end_to_end, call->phone_call_type);
  Trace("Last %s speaker 0x%02X %s tone %u talker %u", NameOf(kTxActionNames, call->last_tx_action),
        call->speaker_flags, NameOf(kTalkerNames, call->eReceiveTalker), call->tone, call->talker_ssi);
  Trace("Called: %s %s", AddressText(call->called, own).c_str(), PhoneNumberText(call->called).c_str());
  Trace("Destination: %s (handle %u)", AddressText(call->destination, own).c_str(), call->called_handle);
  Trace("Calling: %s (handle %u)", AddressText(call->calling, own).c_str(), call->calling_handle);
  Trace("~#-Raw_Token_PrintCallData(): End");
}

}  // namespace bowline
