// Calls of the dispatcher device that the front end starts, changes and ends:
// the voice-call request (a talkgroup call or an individual call, OACSU or
// FOACSU, or an ALS call), the Tx request that moves the floor or releases
// the call, and the set-up of an individual call on a traffic slot once its
// called side has accepted.
#include <algorithm>
#include <cstring>

#include "stacks/bowline/trunking/application/api_data.h"
#include "stacks/bowline/trunking/application/api_services.h"
#include "stacks/bowline/trunking/layer3/dmr_address.h"

namespace bowline {

namespace {

// Turns the front end's voice-call and Tx requests for the dispatcher device into layer 3
// messages, and keeps the call record in step with what was sent. A voice-call request is first
// checked against calls already running for the named mobile or group and for the device. A record
// from Raw_Call_New is then filled by Raw_Build_GroupCallSetupRequest or
// Raw_Build_VoiceCallRequest, which write d_->outgoing and hand it to Raw_Call_PostRequest.
// Raw_Build_P2pCallSetupRequest sends the traffic-slot set-up of an individual call. A Tx request
// runs through VoiceCallTxRequest on d_->call: it picks an action, source and talker from the
// speech Tx status, then answers at once, cancels a call still in set-up, or posts Req_Tx_Call.
// Each Req_Group_Call, Req_P2P_Call, Setup_P2P_Call or Req_Tx_Call that reaches the queue is
// registered as pending under its new handle, and a call timer is started for it.
constexpr std::uint32_t kResultDone = 1;
constexpr std::uint32_t kResultMalformed = 4;
constexpr std::uint32_t kResultNotQueued = 5;
constexpr std::uint32_t kResultNoTxCall = 6;
constexpr std::uint32_t kResultUnsupported = 8;
constexpr std::uint32_t kResultUnknownParty = 9;
constexpr std::uint32_t kResultNotAllowed = 11;
constexpr std::uint32_t kResultBusy = 20;
constexpr std::uint32_t kResultGroupNotCreated = 22;

// Kind tags given to Raw_Pending_Add with each queued handle: group call request, Tx request, P2P
// call request and P2P set-up.
constexpr std::uint8_t kPendingGroupCall = 13;
constexpr std::uint8_t kPendingTx = 14;
constexpr std::uint8_t kPendingP2PCall = 18;
constexpr std::uint8_t kPendingSetup = 19;

constexpr std::uint64_t kFramesCallRequest = 67;  // about 4 s
// Frames for the set-up timer (group call request and P2P set-up) and for the Tx request timer.
constexpr std::uint64_t kFramesSetup = 67;
constexpr std::uint64_t kFramesTx = 17;
// Cause placed in the cancels that ReleaseInSetUp sends for a call that has no set-up handle yet.
constexpr std::uint8_t kCancelInSetup = 41;
// Tone byte that means no tone; every source except Test_Tune carries it.
constexpr std::uint8_t kNoTone = 0xFF;
// Tone used when Test_Tune is chosen but the speech Tx status names no tone itself, that is for
// status 1 in a group call and for OACSU statuses other than 2, 4, 8 and 9 to 16.
constexpr std::uint8_t kDefaultTone = 9;

// Accepted values of ulCallType; 3 and any other value reach the malformed branch of the request
// handler.
constexpr std::uint32_t kCallGroup = 1, kCallIndividual = 2, kCallAls = 4;
// Bits of call.flags, which is also written to the byte right after the options byte in P2P
// messages.
constexpr std::uint8_t kFlagAls = 0x02, kFlagFoacsu = 0x80;
// Bits of call.options; its low two bits carry the priority clamped to 3.
constexpr std::uint8_t kOptionAllCall = 0x08, kOptionEmergency = 0x40;
// Bits of call.speaker_flags: the called party speaks, and the speaker is not of the Device
// address kind.
constexpr std::uint8_t kSpeakerCalled = 0x01, kSpeakerNotDevice = 0x80;

// Words zeroed before each message is written; at 4 bytes a word, this cleared span has to cover
// every offset the matching builder writes.
constexpr std::size_t kGroupCallClearedWords = 121;  // bytes 0 to 483
constexpr std::size_t kP2PCallClearedWords = 166;    // up to the data that may follow
constexpr std::size_t kSetupClearedWords = 188;      // bytes 0 to 751
// 30 words are 120 bytes, which reach past the byte fields at 112 and 113 and the talker SSI at
// 116.
constexpr std::size_t kTxCallClearedWords = 30;
constexpr std::size_t kTxCallSource = 112, kTxCallItem = 113, kTxCallParameter = 116;
// Set-up offsets of speaker flags, tone and talker SSI, all inside the 752 bytes that
// kSetupClearedWords clears.
constexpr std::size_t kSetupSpeaker = 738, kSetupItem = 740, kSetupParameter = 744;

// Number type of a phone call type 1 PSTN, 2 LINE, 3 PABX, 4 DISP.
constexpr std::uint8_t kNumberTypeOfPhoneCall[5] = {0, DmrNumberType_Pstn, DmrNumberType_Line, DmrNumberType_Pabx,
                                                    DmrNumberType_Disp};
// Service of an individual call by its phone call type.
constexpr std::uint64_t kServiceOfPhoneCall[5] = {BowlineService1_Call_Indiv, BowlineService1_Call_Pstn,
                                                  BowlineService1_Call_Line, BowlineService1_Call_Pabx,
                                                  BowlineService1_Call_Dispatcher};

// Views the message words as bytes, so fields can be placed at byte offsets that are not
// word-aligned.
std::byte* Bytes(BowlineL3Msg& m) { return reinterpret_cast<std::byte*>(m.w); }
// Copies the raw bytes of v to a byte offset; the caller keeps offset + sizeof v inside the
// message.
template <class T>
void Put(BowlineL3Msg& m, std::size_t offset, const T& v) {
  std::memcpy(Bytes(m) + offset, &v, sizeof v);
}

// Reference to the word of cfg_request that mirrors DmrConfigRecord::ulSpeechTxStatus: two leading
// words, then the field's byte offset divided by 4. The tests read it as cfg_request[2 + 42],
// which puts the field 168 bytes into the record.
std::uint32_t& DefaultSpeech(ApiData& d) {
  return d.cfg_request[2 + offsetof(DmrConfigRecord, ulSpeechTxStatus) / 4];
}

// Speech Tx statuses a Tx request accepts: 0, 1, 2, 4 and 8 to 16. So 3 and 5 to 7 are malformed.
bool ValidSpeech(std::uint32_t s) { return s <= 2 || s == 4 || (s >= 8 && s <= 16); }
// Statuses 9 to 16 select the test tone, and the status value itself becomes the tone byte.
bool IsTone(std::uint32_t s) { return s >= 9 && s <= 16; }

// Keeps kind, network and id but drops the phone number type and digits, as used for called
// parties and groups.
DmrAddress WithoutNumber(DmrAddress a) {
  a.number = 0;
  std::memset(a.digits, 0, sizeof a.digits);
  return a;
}

// What a speech Tx status asks of a call.
struct TxChoice {
  // RequestTxAction value to put into Req_Tx_Call.
  std::uint8_t action;
  // SourceOfSpeech value for the talker.
  std::uint8_t source;
  // Tone byte, kNoTone unless the source is Test_Tune.
  std::uint8_t tone;
  bool device_talks;  // else the calling address talks
};

// Maps a status that ValidSpeech passed. 0 releases the call. 1 and 2 release the PTT with the
// calling party left as talker. 4 toggles: push in hang time, otherwise release. 8 pushes replay,
// and 9 to 16 push the tone. Example: s = 12 in hang time gives {PTT_Push, Test_Tune, 12, true}.
TxChoice ChoiceOf(std::uint32_t s, std::uint8_t state) {
  if (s == 0) return {RequestTxAction_Call_Release, SourceOfSpeech_MsInCell, kNoTone, false};
  if (s == 1) return {RequestTxAction_PTT_ReleaseCmd, SourceOfSpeech_MsInCell, kNoTone, false};
  if (s == 2) return {RequestTxAction_PTT_ReleaseCmd, SourceOfSpeech_MsRecord, kNoTone, false};
  if (s == 4) {
    const std::uint8_t action = state == CallState_HangTime ? RequestTxAction_PTT_Push : RequestTxAction_PTT_ReleaseCmd;
    return {action, SourceOfSpeech_AutoRecordRePlay, kNoTone, true};
  }
  if (s == 8) return {RequestTxAction_PTT_Push, SourceOfSpeech_RePlay, kNoTone, true};
  return {RequestTxAction_PTT_Push, SourceOfSpeech_Test_Tune, static_cast<std::uint8_t>(s), true};
}

// For ALS, 0 releases the call, 1 releases the PTT and any other status pushes. The source is
// always MsInCell and device_talks is false, so the calling party stays the talker.
TxChoice AlsChoiceOf(std::uint32_t s) {
  const std::uint8_t action = s == 0   ? RequestTxAction_Call_Release
                              : s == 1 ? RequestTxAction_PTT_ReleaseCmd
                                       : RequestTxAction_PTT_Push;
  return {action, SourceOfSpeech_MsInCell, kNoTone, false};
}

}  // namespace

// Posts m. If the queue refuses it, only post_failed_ is set and 0 is returned, with no pending
// entry and no timer, so the request handler can report kResultNotQueued and free the record. On
// success the message handle is both key and reference of the pending entry, the given call timer
// starts, and 1 is returned.
std::uint32_t CBowline_ApiSimple::Raw_Call_PostRequest(const BowlineL3Msg& m, ApiCallRecord& call,
                                                       const char* sent_text, std::uint8_t pending_kind,
                                                       std::uint32_t timer, std::uint64_t frames) {
  if (!port_.AddToMsgQueue_L3(m)) {
    post_failed_ = true;
    return 0;
  }
  Trace("%s", sent_text);
  Raw_Pending_Add(d_->pending, m.w[1], pending_kind, m.w[1]);
  Raw_Timer_Start(call.timers[timer], timer, frames, ApiTimerClass_Call, &call);
  Raw_Call_UpdatePollStatus_Call(&call);
  Raw_Token_PrintCallData(&call);
  return 1;
}

// The dispatcher's address as a talker or phone number. For phone call types 1 to 4, digits are
// made from the SSI when the address has none, and the number type from kNumberTypeOfPhoneCall
// replaces the upper bits while the digit-count bits stay. Type 0 or above 4 gives the address
// without any number.
DmrAddress CBowline_ApiSimple::DeviceAddressFor(std::uint32_t phone_call_type) const {
  DmrAddress a = d_->dispatcher;
  if (phone_call_type == 0 || phone_call_type > 4) return WithoutNumber(a);
  if (DigitCount(a) == 0) Raw_Address_SsiToDigits(a);
  a.number = static_cast<std::uint8_t>(kNumberTypeOfPhoneCall[phone_call_type] | (a.number & kDigitCountMask));
  return a;
}

// Runs a version-1 Tx request for the call's front handle as an internal one, so the front end
// gets no Tx result for it.
void CBowline_ApiSimple::RequestCallTx(const ApiCallRecord& call, std::uint32_t speech) {
  const DmrVoiceCallTxRequest tx{1, call.call_handle, speech};
  Raw_L3_Handle_DLL_VoiceCallTxReq(tx, true);
}

// Speech status 0 maps to RequestTxAction_Call_Release in both ChoiceOf and AlsChoiceOf.
void CBowline_ApiSimple::Raw_Call_RequestEnd(ApiCallRecord& call) { RequestCallTx(call, 0); }

// ---- The voice-call request ----

void CBowline_ApiSimple::Raw_L3_Handle_DLL_VoiceCallReq(DllRequestWords msg) {
  // Nothing is decoded before the API data exists.
  if (d_ == nullptr) return;
  Raw_L3_Handle_DLL_VoiceCallReq(RequestOf<DmrVoiceCallRequest>(msg));
}

void CBowline_ApiSimple::Raw_L3_Handle_DLL_VoiceCallReq(const DmrVoiceCallRequest& r) {
  if (d_ == nullptr) return;
  const std::uint32_t h = r.ulHandle;
  Trace("Raw_L3_Handle_DLL_VoiceCallReq( ) version %u handle %u type %u priority %u destination %u speech %u "
        "hook %u phone %u",
        r.ulVersion, h, r.ulCallType, r.ulCallPriority, r.ulDestinationSsi, r.ulSpeechTxStatus, r.ulP2P_Hook,
        r.ulPhoneCallTpye);
  const auto end = [this] { Trace("~#-Raw_L3_Handle_DLL_VoiceCallReq(): End"); };
  // Call type 3 and other unknown types pass this check and are refused later, after a record has
  // been taken.
  if (r.ulVersion != 1 || r.ulDestinationSsi == 0 || r.ulCallType == 0) {
    ReportResult(ResultKind_VoiceCall, h, kResultMalformed);
    return end();
  }
  ApiCallRecord* existing = nullptr;
  // A talkgroup the site does not know yet is created with default settings, so the device can
  // call any group id.
  if (r.ulCallType == kCallGroup) {
    DmrAddress group{};
    group.kind = DmrAddressKind_Group;
    group.network = OwnNetwork();
    group.id = r.ulDestinationSsi;
    ApiGroupRecord* g = Raw_Group_Search(group);
    if (g == nullptr) g = Raw_Group_AddDefault(r.ulDestinationSsi);
    if (g == nullptr) {
      ReportResult(ResultKind_VoiceCall, h, kResultGroupNotCreated);
      return end();
    }
    // Looks for a running call on that group's address.
    existing = Raw_Call_Find_From_Mobile(g->group.address);
  } else if (r.ulCallType == kCallIndividual || r.ulCallType == kCallAls) {
    DmrAddress called{};
    called.kind = DmrAddressKind_Mobile;
    called.network = OwnNetwork();
    called.id = r.ulDestinationSsi;
    ApiMobileRecord* mobile = Raw_Mobile_Search(called);
    // An unknown mobile and an unregistered one are both refused as an unknown party.
    if (!Raw_Mobile_IsRegistered(mobile)) {
      ReportResult(ResultKind_VoiceCall, h, kResultUnknownParty);
      return end();
    }
    existing = Raw_Call_Find_From_Instance(*mobile);
  }
  // A call already involves the named mobile or group.
  if (existing != nullptr) {
    Trace("A Call found for MS/Group!");
    Raw_Token_PrintCallData(existing);
    const std::uint32_t device = d_->dispatcher.id;
    // The request is for the same call when the call type matches, the named SSI is one party and
    // the device is the other.
    const bool same = existing->call_type == r.ulCallType &&
                      (existing->destination.id == r.ulDestinationSsi || existing->calling.id == r.ulDestinationSsi) &&
                      (existing->destination.id == device || existing->calling.id == device);
    // Only a changed speech Tx status is forwarded, as an internal Tx request. Example from the
    // tests: a group call to 200 running with 12 and asked again with 8 sends a replay push and
    // reports kResultDone.
    if (same) {  // the request names the running call of the device
      if (existing->speech_source != r.ulSpeechTxStatus) RequestCallTx(*existing, r.ulSpeechTxStatus);
      ReportResult(ResultKind_VoiceCall, h, kResultDone);
      return end();
    }
    // Any other call on that party makes the request busy, and the running call is asked to end.
    CheckFailed();  // "CBowline_ApiSimple::Raw_L3_Handle_DLL_VoiceCallReq"
    Trace("MS already in call!");
    ReportResult(ResultKind_VoiceCall, h, kResultBusy);
    RequestCallTx(*existing, 0);
    return end();
  }
  // A dispatcher address of kind None counts as an unregistered device.
  ApiMobileRecord* device =
      d_->dispatcher.kind != DmrAddressKind_None ? Raw_Mobile_Search(d_->dispatcher) : nullptr;
  if (!Raw_Mobile_IsRegistered(device)) {
    Trace("### Dispatcher %u not registered", d_->dispatcher.id);
    CheckFailed();
    ReportResult(ResultKind_VoiceCall, h, kResultNotQueued);
    return end();
  }
  // The device may take part in only one call; a request while it is busy also ends that call.
  if (ApiCallRecord* busy = Raw_Call_Find_From_Instance(*device)) {
    Trace("A Call found for dispatcher!");
    Raw_Token_PrintCallData(busy);
    Trace("Dispatcher already in call!");
    ReportResult(ResultKind_VoiceCall, h, kResultBusy);
    RequestCallTx(*busy, 0);
    return end();
  }
  // With no free record, the call in d_->call is asked to end so a later request can find room,
  // and this request is refused.
  ApiCallRecord* call = Raw_Call_New(h);
  if (call == nullptr) {
    Trace("No free space for call, close least significant or oldest");
    RequestCallTx(d_->call, 0);
    Trace("Return No space for Call!");
    ReportResult(ResultKind_VoiceCall, h, kResultMalformed);
    return end();
  }
  // A non-zero status becomes the default for later calls; 0 leaves the default as it was.
  if (r.ulSpeechTxStatus != 0) DefaultSpeech(*d_) = r.ulSpeechTxStatus;
  // Cleared here so that only a queue failure of this request can set it.
  post_failed_ = false;
  std::uint32_t posted = 0;
  if (r.ulCallType == kCallGroup) {
    posted = Raw_Build_GroupCallSetupRequest(r, *call);
  } else if (r.ulCallType == kCallIndividual || r.ulCallType == kCallAls) {
    posted = Raw_Build_VoiceCallRequest(r, *call);
  } else {
    ReportResult(ResultKind_VoiceCall, h, kResultMalformed);
    Trace("No Valid CallRequest");
  }
  // A zero from a builder's own check comes with its result already reported, so only a failed
  // post still needs one. In every failing case the record is freed.
  if (posted == 0) {
    // A request that layer 3 could not take is reported like a full queue.
    if (post_failed_) ReportResult(ResultKind_VoiceCall, h, kResultNotQueued);
    Raw_Call_Free(call);
  }
  end();
}

// ---- Call set-up builders ----

bool CBowline_ApiSimple::FillCallFromRequest(const DmrVoiceCallRequest& r, ApiCallRecord& call) {
  ApiMobileRecord* device =
      d_->dispatcher.kind != DmrAddressKind_None ? Raw_Mobile_Search(d_->dispatcher) : nullptr;
  if (device == nullptr) return false;
  call.call_handle = r.ulHandle;
  // Priority 4 and above sets the emergency bit and keeps 3 in the low bits. Example: priority 5
  // gives 0x40 | 3 = 0x43, and priority 2 gives 0x02.
  call.options = static_cast<std::uint8_t>((r.ulCallPriority >= 4 ? kOptionEmergency : 0) |
                                           std::min<std::uint32_t>(r.ulCallPriority, 3));
  call.call_type = r.ulCallType;
  call.priority = r.ulCallPriority;
  call.speech_source = r.ulSpeechTxStatus;
  call.end_to_end = 0;
  call.phone_call_type = r.ulPhoneCallTpye;
  // Phone call types above 4 are traced and treated as 0, so DeviceAddressFor and the status later
  // see a plain call.
  if (call.phone_call_type > 4) {
    Trace("### ulPhoneCallTpye %u", r.ulPhoneCallTpye);
    call.phone_call_type = 0;
  }
  call.calling = device->data.address;
  call.calling_handle = device->handle;
  // The talker SSI is always the device's, whoever speaks first.
  call.talker_ssi = Raw_Convert_Address2VoiceSsi(device->data.address, false);
  // Phone characters carry the device number with its number type only for phone calls; otherwise
  // they are zeroed.
  if (call.phone_call_type != 0) {
    PhoneChars(DeviceAddressFor(call.phone_call_type), call.phone_chars);
  } else {
    std::fill(std::begin(call.phone_chars), std::end(call.phone_chars), 0u);
  }
  return true;
}

// Builds and posts Req_Group_Call for the device as talker. It returns 1 when queued; otherwise 0,
// after reporting its own result unless only the post failed.
std::uint32_t CBowline_ApiSimple::Raw_Build_GroupCallSetupRequest(const DmrVoiceCallRequest& r, ApiCallRecord& call) {
  Trace("Raw_Build_GroupCallSetupRequest()~#+");
  DmrAddress group_address{};
  group_address.kind = DmrAddressKind_Group;
  group_address.network = OwnNetwork();
  group_address.id = r.ulDestinationSsi;
  ApiGroupRecord* group = Raw_Group_Search(group_address);
  if (group == nullptr) {
    Trace("Group %u created", r.ulDestinationSsi);
    group = Raw_Group_AddDefault(r.ulDestinationSsi);
  }
  // Reports kResultNotQueued when a missing group cannot be created.
  if (group == nullptr) {
    ReportResult(ResultKind_VoiceCall, r.ulHandle, kResultNotQueued);
    return 0;
  }
  ApiMobileRecord* device =
      d_->dispatcher.kind != DmrAddressKind_None ? Raw_Mobile_Search(d_->dispatcher) : nullptr;
  // A device without the group-call service is refused as kResultUnknownParty (9), not
  // kResultNotAllowed.
  if (!Raw_Mobile_ServiceAllowed(device, static_cast<std::uint32_t>(BowlineService1_Call_Group), 0)) {
    ReportResult(ResultKind_VoiceCall, r.ulHandle, kResultUnknownParty);
    return 0;
  }
  std::uint8_t source = 0, tone = kNoTone;
  // Group calls take a different table from ChoiceOf. 1 sends the default tone, 2 and 8 replay, 4
  // auto-records, and 9 to 16 send their tone. Any other value, including 0, is malformed.
  // Example: 3 gives kResultMalformed.
  const std::uint32_t s = r.ulSpeechTxStatus;
  if (s == 1) {
    Trace("Group call: the device sends test tone %u", kDefaultTone);
    source = SourceOfSpeech_Test_Tune;
    tone = kDefaultTone;
  } else if (s == 2 || s == 8) {
    source = SourceOfSpeech_RePlay;
  } else if (s == 4) {
    source = SourceOfSpeech_AutoRecordRePlay;
  } else if (IsTone(s)) {
    source = SourceOfSpeech_Test_Tune;
    tone = static_cast<std::uint8_t>(s);
  } else {
    ReportResult(ResultKind_VoiceCall, r.ulHandle, kResultMalformed);
    return 0;
  }
  BowlineL3Msg& m = d_->outgoing;
  // The outgoing buffer is shared by every builder here, so it is cleared before each message.
  std::fill(m.w, m.w + kGroupCallClearedWords, 0u);
  m.w[0] = BowlineL3MsgType_Req_Group_Call;
  // The new handle is also the call's setup_handle, which later Req_Tx_Call messages refer to.
  m.w[1] = port_.Next_Handle();

  FillCallFromRequest(r, call);
  call.setup_handle = m.w[1];
  // A group of the all-call kind marks the call as an all-call in its options.
  if (group->group.address.kind == DmrAddressKind_AllCall) call.options |= kOptionAllCall;
  call.flags = 0;
  call.services = ToServiceSet(BowlineService1_Call_Group);
  // A group call starts in hang time, with first_status marking that no status has arrived yet.
  call.eCallState = CallState_HangTime;
  call.first_status = 1;
  call.hook = 0;
  // The destination is the group without any number.
  call.called = call.destination = WithoutNumber(group->group.address);
  call.called_handle = 0;
  call.speaker_flags = 0;
  // eReceiveTalker keeps the chosen source so AlreadyReached can compare later Tx requests against
  // it.
  call.eReceiveTalker = source;
  call.tone = tone;

  Put(m, l3msg::kGroupCallOptions, call.options);
  // The whole group record goes into the message, not just its address.
  Put(m, l3msg::kGroupCallEntry, group->group);
  Put(m, l3msg::kGroupCallTalker, call.calling);
  Put(m, l3msg::kGroupCallSource, source);
  Put(m, l3msg::kGroupCallItem, tone);
  Put(m, l3msg::kGroupCallParameter, call.talker_ssi);
  Trace("Req_Group_Call handle %u group %u source %u tone %u talker %u", m.w[1], group->group.address.id, source,
        tone, call.talker_ssi);
  // Pending kind 13 with the set-up timer: 67 frames in the tests.
  return Raw_Call_PostRequest(m, call, "Group Call Request send!", kPendingGroupCall, Timer_Api_Call_VoiceCallSetup,
                              kFramesSetup);
}

// Builds and posts Req_P2P_Call from the device to a mobile, for an individual or ALS call. It
// returns 1 when queued, or 0 after reporting its own result unless only the post failed.
std::uint32_t CBowline_ApiSimple::Raw_Build_VoiceCallRequest(const DmrVoiceCallRequest& r, ApiCallRecord& call) {
  Trace("Raw_Build_VoiceCallRequest()~#+");
  if (r.ulCallType != kCallIndividual && r.ulCallType != kCallAls) {
    ReportResult(ResultKind_VoiceCall, r.ulHandle, kResultMalformed);
    return 0;
  }
  if (r.ulPhoneCallTpye >= std::size(kServiceOfPhoneCall)) {
    // An unknown phone call type would leave the front end without any answer.
    Trace("### ulPhoneCallTpye %u", r.ulPhoneCallTpye);
    ReportResult(ResultKind_VoiceCall, r.ulHandle, kResultMalformed);
    return 0;
  }
  // The service to check depends on the phone call type (plain individual, PSTN, line, PABX or
  // dispatcher), and ALS adds its own service bit.
  std::uint64_t services = kServiceOfPhoneCall[r.ulPhoneCallTpye];
  if (r.ulCallType == kCallAls) services |= BowlineService1_Call_ALS;
  const ServiceSet set = ToServiceSet(services);
  Trace("Services 0x%08X%08X", set.high, set.low);
  DmrAddress called_address{};
  called_address.kind = DmrAddressKind_Mobile;
  called_address.network = OwnNetwork();
  called_address.id = r.ulDestinationSsi;
  ApiMobileRecord* called = Raw_Mobile_Search(called_address);
  // The called mobile must support the service: a registered one without it is kResultUnsupported,
  // and an unknown or unregistered one is kResultUnknownParty.
  if (!Raw_Mobile_ServiceSupported(called, set.low, set.high)) {
    ReportResult(ResultKind_VoiceCall, r.ulHandle,
                 Raw_Mobile_IsRegistered(called) ? kResultUnsupported : kResultUnknownParty);
    return 0;
  }
  ApiMobileRecord* device =
      d_->dispatcher.kind != DmrAddressKind_None ? Raw_Mobile_Search(d_->dispatcher) : nullptr;
  // The device must also be allowed to originate the same service set.
  if (!Raw_Mobile_ServiceAllowed(device, set.low, set.high)) {
    ReportResult(ResultKind_VoiceCall, r.ulHandle, kResultNotAllowed);
    return 0;
  }
  FillCallFromRequest(r, call);
  // Every handle is cleared; call_request_handle is set once the message has its handle.
  call.setup_handle = call.indication_handle = call.call_request_handle = 0;
  // An individual call with hook 1 is FOACSU, any other hook OACSU; ALS always carries its own
  // flag.
  if (r.ulCallType == kCallIndividual) {
    call.flags = r.ulP2P_Hook == 1 ? kFlagFoacsu : 0;
  } else {
    call.flags = kFlagAls;
  }
  call.services = set;
  call.eCallState = CallState_Ringing;
  call.first_status = 1;
  // hook mirrors the FOACSU flag and chooses who speaks first below.
  call.hook = (call.flags & kFlagFoacsu) != 0 ? 1 : 0;
  call.tone = kNoTone;
  call.called = call.destination = WithoutNumber(called->data.address);
  call.called_handle = called->handle;
  const std::uint32_t s = r.ulSpeechTxStatus;
  // ALS ignores the requested status: speech_source is forced to 1 and the called mobile speaks
  // from the cell. Example: ALS with speech 8 gives speaker flags 0x81 and source MsInCell.
  if (r.ulCallType == kCallAls) {
    Trace("Set to ALS ulSpeechTxStatus");
    call.speech_source = 1;
    call.speaker_flags = kSpeakerCalled | kSpeakerNotDevice;
    call.eReceiveTalker = SourceOfSpeech_MsInCell;
  } else if (call.hook != 0) {
    Trace("FOACSU: Called gets speaker");
    call.speaker_flags = kSpeakerCalled | kSpeakerNotDevice;
    call.eReceiveTalker = (s == 2 || s == 8) ? SourceOfSpeech_MsRecord
                          : s == 4           ? SourceOfSpeech_AutoRecordRePlay
                          : IsTone(s)        ? SourceOfSpeech_Test_Tune
                                             : SourceOfSpeech_MsInCell;
    if (IsTone(s)) call.tone = static_cast<std::uint8_t>(s);
  } else {
    // OACSU lets the device speak first. Replay and auto-record map as in group calls, and every
    // other status, 0 and 1 included, becomes a test tone: the status itself for 9 to 16,
    // otherwise 9.
    Trace(" OACSU: Calling gets speaker");
    call.speaker_flags = 0;
    if (s == 2 || s == 8) {
      call.eReceiveTalker = SourceOfSpeech_RePlay;
    } else if (s == 4) {
      call.eReceiveTalker = SourceOfSpeech_AutoRecordRePlay;
    } else {
      if (!IsTone(s)) Trace("OACSU: test tone %u", kDefaultTone);
      call.eReceiveTalker = SourceOfSpeech_Test_Tune;
      call.tone = IsTone(s) ? static_cast<std::uint8_t>(s) : kDefaultTone;
    }
  }
  BowlineL3Msg& m = d_->outgoing;
  std::fill(m.w, m.w + kP2PCallClearedWords, 0u);
  m.w[0] = BowlineL3MsgType_Req_P2P_Call;
  m.w[1] = port_.Next_Handle();
  Put(m, l3msg::kGroupCallOptions, call.options);
  // The flags byte follows the options byte; the tests read it at byte 9.
  Put(m, l3msg::kGroupCallOptions + 1, call.flags);
  Put(m, l3msg::kP2PCalled, call.destination);
  Put(m, l3msg::kP2PCalling, call.calling);
  // The called mobile's instance data travels with the request.
  Put(m, l3msg::kP2PData, called->data);
  call.call_request_handle = m.w[1];
  Trace("Instance data: status 0x%X permitted 0x%08X%08X", called->data.ulMobileStatus, called->data.originate.high,
        called->data.originate.low);
  // Pending kind 18 and the call-request timer, 67 frames.
  return Raw_Call_PostRequest(m, call, "P2P Call Request send!", kPendingP2PCall, Timer_Api_Call_P2pCallRequest,
                              kFramesCallRequest);
}

// Sends Setup_P2P_Call once the called side has accepted. The mobile whose data is sent is the one
// that is not the device: the called mobile when the device calls, otherwise the calling mobile,
// which also covers a call between two mobiles. A call whose calling party and destination are
// both the device sends nothing. It returns true only when the message was queued.
bool CBowline_ApiSimple::Raw_Build_P2pCallSetupRequest(ApiCallRecord& call) {
  Trace("Raw_Build_P2pCallSetupRequest()~#+");
  const auto end = [this](bool result) {
    Trace("~#-Raw_Build_P2pCallSetupRequest(): End");
    return result;
  };
  ApiMobileRecord* mobile = nullptr;
  if (Raw_Address_Match(d_->dispatcher, call.calling)) {
    if (Raw_Address_Match(d_->dispatcher, call.destination)) {
      Trace("Problem with Call Addresses!");
      return end(false);
    }
    mobile = Raw_Mobile_Search(call.called_handle);
  } else {
    mobile = Raw_Mobile_Search(call.calling_handle);
  }
  if (mobile == nullptr) {
    Trace("### Raw_Build_P2pCallSetupRequest: no mobile record");
    return end(false);
  }
  BowlineL3Msg& m = d_->outgoing;
  std::fill(m.w, m.w + kSetupClearedWords, 0u);
  m.w[0] = BowlineL3MsgType_Setup_P2P_Call;
  m.w[1] = port_.Next_Handle();
  call.setup_handle = m.w[1];

  const bool als = (call.flags & kFlagAls) != 0;
  const bool emergency = (call.options & kOptionEmergency) != 0;
  const bool digits = DigitCount(call.destination) != 0 || DigitCount(call.calling) != 0;
  // Config timer index: ALS with emergency 6, ALS 5, emergency 1, a party with digits 3, otherwise
  // 2. Example: a plain call between SSIs without digits takes Raw_Config_CallTimer(2), and the
  // hang time always takes index 8.
  const unsigned item_index = als && emergency ? 6 : als ? 5 : emergency ? 1 : digits ? 3 : 2;
  GroupEntry parameters{};
  // Set-up flags: 4 for ALS, 2 for emergency; a plain call sends 0.
  parameters.flags = static_cast<std::uint16_t>((als ? 4 : 0) | (emergency ? 2 : 0));
  parameters.item_time_s = static_cast<std::uint16_t>(Raw_Config_CallTimer(item_index));
  parameters.hang_time_s = static_cast<std::uint8_t>(Raw_Config_CallTimer(8));
  // Settings hold wider signed values, and only their low byte is sent.
  const auto low_byte = [](std::int32_t v) { return static_cast<std::uint8_t>(v); };
  // Without settings the defaults are 5, 4, 4 and 1.
  parameters.inactive_s = settings_ != nullptr ? low_byte(settings_->Timer.TV_Inactive) : 5;
  parameters.terminators = settings_ != nullptr ? low_byte(settings_->Constants.Call_Terminator_Nr) : 4;
  parameters.clears = settings_ != nullptr ? low_byte(settings_->Constants.Call_Clear_Nr) : 4;
  parameters.late_entry_s = 0;
  parameters.headers = settings_ != nullptr ? low_byte(settings_->Constants.Call_Header_Nr) : 1;

  Put(m, l3msg::kGroupCallOptions, call.options);
  Put(m, l3msg::kGroupCallOptions + 1, call.flags);
  Put(m, l3msg::kP2PCalled, call.destination);
  Put(m, l3msg::kP2PCalling, call.calling);
  Put(m, l3msg::kP2PData, mobile->data);
  // Only the bytes of GroupEntry from flags up to spare106 are copied, so the parameter block
  // follows that struct's layout.
  std::memcpy(Bytes(m) + l3msg::kSetupP2PParameters, reinterpret_cast<const std::byte*>(&parameters) +
                                                         offsetof(GroupEntry, flags),
              offsetof(GroupEntry, spare106) - offsetof(GroupEntry, flags));
  // Who speaks first comes from the record as the request builder or the indication set it.
  // Example: a mobile calling the device gives 0x80.
  Put(m, kSetupSpeaker, call.speaker_flags);
  Put(m, l3msg::kSetupP2PSource, call.eReceiveTalker);
  Put(m, kSetupItem, call.tone);
  Put(m, kSetupParameter, call.talker_ssi);
  Trace("Setup_P2P_Call handle %u flags 0x%X item %u s hang %u s speaker 0x%02X source %u tone %u talker %u",
        m.w[1], parameters.flags, parameters.item_time_s, parameters.hang_time_s, call.speaker_flags,
        call.eReceiveTalker, call.tone, call.talker_ssi);
  // On a queue failure nothing is pending and the ringing and request timers keep running.
  if (!port_.AddToMsgQueue_L3(m)) return end(false);
  Raw_Pending_Add(d_->pending, m.w[1], kPendingSetup, m.w[1]);
  Raw_Timer_Start(call.timers[Timer_Api_Call_VoiceCallSetup], Timer_Api_Call_VoiceCallSetup, kFramesSetup,
                  ApiTimerClass_Call, &call);
  // From here the set-up timer guards the call, and the ringing and request timers are stopped.
  Raw_Timer_Stop(call.timers[Timer_Api_Call_P2pCallRinging], true);
  Raw_Timer_Stop(call.timers[Timer_Api_Call_P2pCallRequest], true);
  return end(true);
}

// ---- The Tx request ----

void CBowline_ApiSimple::Raw_L3_Handle_DLL_VoiceCallTxReq(DllRequestWords msg, std::uint32_t flags) {
  // A non-zero flags word marks the request as internal.
  if (d_ == nullptr) return;
  Raw_L3_Handle_DLL_VoiceCallTxReq(RequestOf<DmrVoiceCallTxRequest>(msg), flags != 0);
}

// The front end's transmit request for the dispatcher device's call (or the
// layer's own, `internal`, which is not answered): checked, kept for the
// next call when there is none, the Tx action chosen from the speech Tx
// status (ambient listening has its own), the talker chosen, and a request
// that changes nothing answered at once; a call still in set-up is
// released; otherwise the Req_Tx_Call goes to layer 3 and the call record
// takes the new floor.
class CBowline_ApiSimple::VoiceCallTxRequest {
 public:
  // The call record is always d_.call; a request cannot name another record. The request reference
  // must outlive the object, which lives only for the Run call in the dispatching method.
  VoiceCallTxRequest(CBowline_ApiSimple& api, const DmrVoiceCallTxRequest& r, bool internal)
      : api_(api), d_(*api.d_), call_(d_.call), r_(r), internal_(internal), h_(r.ulHandle), s_(r.ulSpeechTxStatus) {}

  // The request ends either in Accepted or in Carry, never in both.
  void Run() {
    api_.Trace("Raw_L3_Handle_DLL_VoiceCallTxReq( ) version %u handle %u speech %u internal %u", r_.ulVersion, h_, s_,
               internal_ ? 1u : 0u);
    if (Accepted()) Carry();
    api_.Trace("~#-Raw_L3_Handle_DLL_VoiceCallTxReq(): End");
  }

 private:
  // Internal requests never report. KeepForNextCall reports a kept status directly instead of
  // through this method.
  void Report(std::uint32_t result) {
    if (!internal_) api_.ReportResult(ResultKind_VoiceCallTx, h_, result);
  }

  // False when the request ends here: malformed, without a call, with a Tx
  // request still pending, or for a call about to end.
  bool Accepted() {
    // Checked before anything else, so a malformed request is refused even without a call.
    if (!ValidSpeech(s_) || r_.ulVersion != 1) {
      Report(kResultMalformed);
      return false;
    }
    // With no call in use, the request only sets the default for the next call.
    if (call_.in_use == 0) {
      KeepForNextCall();
      return false;
    }
    api_.Raw_Token_PrintCallData(&call_);
    // tx_request_handle stays non-zero from TakeFloor until the Tx confirm clears it, so only one
    // Tx request is outstanding; the earlier one keeps its state.
    if (call_.tx_request_handle != 0) {
      Report(kResultNoTxCall);
      api_.Trace("### Tx request pending: front handle %u action %u", call_.tx_front_handle, call_.pending_tx_action);
      api_.CheckFailed();
      return false;
    }
    // A call that is queued, ringing or ending can only be released. Such calls usually have no
    // set-up handle, so Carry then cancels them through ReleaseInSetUp.
    switch (call_.eCallState) {
      case CallState_End:
      case CallState_Queued:
      case CallState_Ringing:
        if (s_ != 0) {
          api_.Trace("Call is about to end, no further action is possible!");
          Report(kResultNoTxCall);
          return false;
        }
        return true;
      default:
        // In a call that is set up, a non-zero status becomes the default for later calls even if
        // the request changes nothing.
        if (s_ != 0) DefaultSpeech(d_) = s_;
        return true;
    }
  }

  // Release without a call answers kResultNoTxCall; any other status is kept as the default and
  // answered kResultDone, and nothing goes to layer 3.
  void KeepForNextCall() {
    if (s_ == 0) {
      Report(kResultNoTxCall);
      return;
    }
    api_.Trace("No call: speech Tx status %u kept for the next call", s_);
    DefaultSpeech(d_) = s_;
    api_.ReportResult(ResultKind_VoiceCallTx, h_, kResultDone);
  }

  void Carry() {
    // ALS requests skip AlreadyReached, so each one goes to layer 3.
    als_ = call_.call_type == kCallAls;
    ChooseAction();
    ChooseTalker();
    if (call_.call_handle != h_) api_.Trace("Call handle %u becomes %u", call_.call_handle, h_);
    // The call takes the request's handle as its front handle. Example: a Tx with handle kFront +
    // 1 renames the call to kFront + 1.
    call_.call_handle = h_;
    if (!als_ && AlreadyReached()) return;
    ApiMobileRecord* talker_record = api_.Raw_Mobile_Get(talker_, false);
    // Whatever the action, a call without a set-up handle is cancelled and freed instead of
    // sending Req_Tx_Call.
    if (call_.setup_handle == 0) {
      ReleaseInSetUp();
      return;
    }
    // If the post fails, the record keeps its old floor and no Tx request is pending.
    if (!PostTxCall()) return;
    TakeFloor(talker_record);
  }

  void ChooseAction() {
    if (!als_) {
      choice_ = ChoiceOf(s_, call_.eCallState);
      return;
    }
    choice_ = AlsChoiceOf(s_);
    // The text table is indexed by the action value itself.
    static constexpr const char* kAlsText[] = {"", "ALS: RequestTxAction_PTT_Push", "ALS: RequestTxAction_PTT_ReleaseCmd",
                                               "", "ALS: RequestTxAction_Call_Release"};
    api_.Trace("%s", kAlsText[choice_.action]);
    // The device is expected only as the listened-to party of an ALS call; the request still goes
    // on after the check fails.
    if (api_.Raw_Address_Match(d_.dispatcher, call_.calling)) api_.CheckFailed();  // the device calls in an ALS call
  }

  // The device talks as the called party, as the destination, or in its own
  // name for the call type; otherwise the calling party keeps the floor.
  void ChooseTalker() {
    // Statuses 0, 1 and 2, and every ALS request, keep the calling party as talker.
    talker_ = call_.calling;
    if (!choice_.device_talks) return;
    if (api_.Raw_Address_Match(d_.dispatcher, call_.called)) {
      talker_ = call_.called;
    } else if (api_.Raw_Address_Match(d_.dispatcher, call_.destination)) {
      talker_ = call_.destination;
    } else {
      // When the device is neither the called party nor the destination, it talks under its own
      // address, numbered by phone call type only in group calls.
      talker_ = api_.DeviceAddressFor(call_.call_type == kCallGroup ? call_.phone_call_type : 0);
    }
  }

  // A push to talk while the same talker talks, a release in the hang time,
  // or a second release: answered without a request to layer 3.
  bool AlreadyReached() {
    // The same configuration means the same source, the same tone, and the chosen talker already
    // being the calling party.
    const bool same = call_.eReceiveTalker == choice_.source && call_.tone == choice_.tone &&
                      api_.Raw_Address_Match(talker_, call_.calling);
    const bool talking =
        call_.eCallState == CallState_Talking_Simplex || call_.eCallState == CallState_Talking_Duplex;
    if (choice_.action == RequestTxAction_PTT_Push && talking && same) {
      api_.Trace("Already wanted configuration reached (CallState_Talking_Simplex/Duplex)!");
      // Even when nothing is sent, the status is stored as both the default and the call's speech
      // source.
      if (DefaultSpeech(d_) != s_ || call_.speech_source != s_) {
        api_.Trace("Speech Tx status %u", s_);
        DefaultSpeech(d_) = s_;
        call_.speech_source = s_;
      }
      Report(kResultDone);
      return true;
    }
    if (choice_.action == RequestTxAction_PTT_ReleaseCmd && call_.eCallState == CallState_HangTime && same) {
      api_.Trace("Already wanted configuration reached (CallState_HangTime)!");
      Report(kResultDone);
      return true;
    }
    // A second release gets no answer at all; the first one's result is the only one reported.
    if (choice_.action == RequestTxAction_Call_Release && call_.last_tx_action == RequestTxAction_Call_Release) {
      api_.Trace("Already terminating!");
      return true;
    }
    return false;
  }

  // Cancels the call request, and the indication if there is one, with kCancelInSetup. The result
  // is kResultDone when either handle existed and kResultNotQueued otherwise, and the record is
  // freed in both cases.
  void ReleaseInSetUp() {
    api_.Trace("Releaseing call in setup phase...");
    const bool any = call_.call_request_handle != 0 || call_.indication_handle != 0;
    api_.SendCancel(call_.call_request_handle, kCancelInSetup);
    if (call_.indication_handle != 0) {
      api_.CheckFailed();
      api_.SendCancel(call_.indication_handle, kCancelInSetup);
    }
    Report(any ? kResultDone : kResultNotQueued);
    api_.Raw_Call_Free(&call_);
  }

  // Req_Tx_Call names the call by its setup_handle and gets a new handle of its own. Queue failure
  // reports kResultNotQueued and leaves the record untouched.
  bool PostTxCall() {
    BowlineL3Msg& m = d_.outgoing;
    std::fill(m.w, m.w + kTxCallClearedWords, 0u);
    m.w[0] = BowlineL3MsgType_Req_Tx_Call;
    m.w[1] = api_.port_.Next_Handle();
    Put(m, l3msg::kTxCallHandle, call_.setup_handle);
    Put(m, l3msg::kTxCallAction, choice_.action);
    Put(m, l3msg::kTxCallTalker, talker_);
    Put(m, kTxCallSource, choice_.source);
    Put(m, kTxCallItem, choice_.tone);
    Put(m, kTxCallParameter, call_.talker_ssi);
    api_.Trace("Req_Tx_Call handle %u call %u action %u source %u tone %u talker %s", m.w[1], call_.setup_handle,
               choice_.action, choice_.source, choice_.tone, PhoneNumberText(talker_).c_str());
    if (!api_.port_.AddToMsgQueue_L3(m)) {
      Report(kResultNotQueued);
      return false;
    }
    return true;
  }

  // The call record after the request went: the pending Tx action, the new
  // talker among the call's parties, the speech source, the request's timer.
  void TakeFloor(const ApiMobileRecord* talker_record) {
    const BowlineL3Msg& m = d_.outgoing;
    // This handle blocks later Tx requests in Accepted until it is cleared.
    call_.tx_request_handle = m.w[1];
    // Internal requests keep no front handle.
    call_.tx_front_handle = internal_ ? 0 : h_;
    // last_tx_action lets AlreadyReached spot a second release.
    call_.pending_tx_action = call_.last_tx_action = choice_.action;
    call_.speech_source = s_;
    // Without a mobile record for the talker, the parties stay as they are and only source, tone
    // and pending state change.
    if (talker_record != nullptr) {
      // When the listener takes the floor, calling and destination swap. The called bit is set
      // again when the new calling party is the called one in a non-group call, and the not-device
      // bit follows the new calling address kind.
      if (api_.Raw_Address_Match(talker_, call_.destination)) {
        api_.Trace("The listener takes the floor");
        std::swap(call_.destination, call_.calling);
        std::uint8_t flags = call_.speaker_flags & static_cast<std::uint8_t>(~(kSpeakerCalled | kSpeakerNotDevice));
        if (call_.call_type != kCallGroup && api_.Raw_Address_Match(call_.called, call_.calling)) {
          flags |= kSpeakerCalled;
        }
        if (call_.calling.kind != DmrAddressKind_Device) flags |= kSpeakerNotDevice;
        call_.speaker_flags = flags;
      } else {
        // Otherwise the talker becomes the calling party, and only the not-device bit is
        // recomputed.
        call_.calling = talker_;
        const std::uint8_t not_device = talker_.kind != DmrAddressKind_Device ? kSpeakerNotDevice : 0;
        call_.speaker_flags = static_cast<std::uint8_t>((call_.speaker_flags & ~kSpeakerNotDevice) | not_device);
      }
    }
    call_.eReceiveTalker = choice_.source;
    call_.tone = choice_.tone;
    // Pending kind 14 is keyed by the new handle and refers to the call's setup_handle; the Tx
    // timer runs for 17 frames.
    Raw_Pending_Add(d_.pending, m.w[1], kPendingTx, call_.setup_handle);
    api_.Raw_Timer_Start(call_.timers[Timer_Api_Call_VoiceCallTxReq], Timer_Api_Call_VoiceCallTxReq, kFramesTx,
                         ApiTimerClass_Call, &call_);
    api_.Raw_Token_PrintCallData(&call_);
  }

  CBowline_ApiSimple& api_;
  ApiData& d_;
  ApiCallRecord& call_;
  const DmrVoiceCallTxRequest& r_;
  const bool internal_;
  const std::uint32_t h_, s_;
  // Set by Carry before ChooseAction reads nothing of it; it decides whether AlreadyReached runs.
  bool als_ = false;
  // Filled by ChooseAction and read by ChooseTalker, AlreadyReached, PostTxCall and TakeFloor, in
  // that order.
  TxChoice choice_{};
  DmrAddress talker_{};
};

void CBowline_ApiSimple::Raw_L3_Handle_DLL_VoiceCallTxReq(const DmrVoiceCallTxRequest& r, bool internal) {
  if (d_ == nullptr) return;
  // A temporary object per request, so no state survives between requests except the call record.
  VoiceCallTxRequest(*this, r, internal).Run();
}

}  // namespace bowline
