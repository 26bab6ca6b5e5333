// The front end's requests to the site: configuration, command registration
// and paging of the mobile under test, dynamic group assignment (DGNA, a UDT
// of ETSI TS 102 361-4 sent to the mobile) and DTMF, which this site does not
// offer. Each either reports its result at once in the status record or
// sends a message to layer 3 and leaves the result to the confirm or to a
// time-out.
#include <algorithm>
#include <cstring>
#include <optional>

#include "stacks/bowline/air/pdu_codec.h"
#include "stacks/bowline/trunking/application/api_data.h"
#include "stacks/bowline/trunking/application/api_services.h"
#include "stacks/bowline/trunking/application/config_load.h"
#include "stacks/bowline/trunking/layer3/dmr_address.h"

namespace bowline {

namespace {

// Result codes sent through ReportResult or written into the status word ulResult by Result();
// they are used as they stand and are not decoded here.
constexpr std::uint32_t kResultNoMobile = 2;
constexpr std::uint32_t kResultMalformed = 4;
constexpr std::uint32_t kResultNotQueued = 5;
constexpr std::uint32_t kResultDgnaUnsupported = 8;
constexpr std::uint32_t kResultUnknownParty = 9;
constexpr std::uint32_t kResultNotBuilt = 22;

// Pending kinds of the requests answered by layer 3's confirm.
constexpr std::uint8_t kPendingConfig = 12;
// Stored with the layer-3 handle by Raw_Pending_Add; MobileRequest takes one of the two middle
// kinds through its MobileRequestKind table.
constexpr std::uint8_t kPendingCommandReg = 15;
constexpr std::uint8_t kPendingPaging = 16;
constexpr std::uint8_t kPendingDgna = 20;

// Timer lengths are in frames of 1000/60 ms, the same unit MsToFrames gives: 333 frames is 333 *
// 60 = 19980 ms, and kFramesCfg is 17 * 60 = 1020 ms.
constexpr std::uint64_t kFramesSelfSync = 333;  // about 20 s for the uplink/downlink synchronisation
constexpr std::uint64_t kFramesCfg = 17;
// The command-registration time-out when settings_ is null: 8000 / 60 = 133 frames. This equals
// the settings formula in MobileRequest with (CmdReg_Retries + 1) * T_CmdReg_MassReq = 8.
constexpr std::uint64_t kFramesCommandRegDefault = 8000 / 60;

// Source of the DGNA UDT whenever the request does not ask for the dispatcher as source, that is
// whenever unnamed is not 1.
constexpr std::uint32_t kDgnaGatewaySource = 0xFFFED6;
// For an assignment, WellFormed accepts only this nonzero name coding scheme; any other nonzero
// scheme is refused.
constexpr std::uint32_t kNameScheme16Bit = 26;
// The values ulAssignDeAssign may take; BuildPdu turns any other value into kResultMalformed.
constexpr std::uint32_t kDgnaAssign = 1;
constexpr std::uint32_t kDgnaDeassign = 2;
// Flag byte of the message: exactly one of the first two is set, chosen by whether a coding scheme
// is given. The top bit is added when the dispatcher is the source.
constexpr std::uint8_t kDgnaFlagNoName = 1;
constexpr std::uint8_t kDgnaFlagName = 2;
constexpr std::uint8_t kDgnaFlagDispatcherSource = 0x80;
// The group_flags value of a group assigned by DGNA, compared after masking with
// kGroupFlagAttachedMask.
constexpr std::uint8_t kGroupFlagDgna = 2;
// 180 words are 720 bytes. This zeroes the name area at bytes 316 to 379 and the DGNA data area
// that ends at byte 463, so bits the codec leaves unwritten read as zero.
constexpr std::size_t kDgnaClearedWords = 180;
constexpr std::size_t kDgnaNameLength = 312;  // traced by layer 3 only
constexpr std::size_t kDgnaName = 316;        // 16 words, one character each
// The DGNA data area of the message, bytes 402 to 463.
constexpr std::uint16_t kDgnaDataBits = (l3msg::kDgnaMobile - l3msg::kDgnaBytes) * 8;
// Pins the data area to 62 bytes. BuildPdu hands exactly this size to the codec, so the PDU cannot
// run into the mobile data at kDgnaMobile.
static_assert(kDgnaDataBits == 496);

// Seconds to frames with integer division: 11 s gives 11000 / 60 = 183 frames. The product is
// taken in 32 bits.
constexpr std::uint32_t MsToFrames(std::uint32_t seconds) { return seconds * 1000 / 60; }

// The word array seen as bytes, so every l3msg offset and every offset in this file is a byte
// offset.
std::byte* Bytes(BowlineL3Msg& m) { return reinterpret_cast<std::byte*>(m.w); }
template <class T>
void Put(BowlineL3Msg& m, std::size_t offset, const T& v) {
  // memcpy writes T at any byte offset, aligned or not. The caller must keep offset + sizeof(T)
  // inside the message.
  std::memcpy(Bytes(m) + offset, &v, sizeof v);
}

// The digit of a phone number character: '0'-'9', '*' 10, '#' 11, '+' 12;
// false for a character that is skipped.
bool PhoneDigit(std::uint32_t c, std::uint8_t& digit) {
  // Example: '7' gives 7 and '#' gives 11. A space or '-' returns false, and SetDispatcherDevice
  // skips it without using a digit place.
  if (c >= '0' && c <= '9') {
    digit = static_cast<std::uint8_t>(c - '0');
    return true;
  }
  // The character is compared as a 32-bit value, so a wide character above 0xFF never matches one
  // of these signs.
  static constexpr struct {
    char c;
    std::uint8_t digit;
  } kSigns[] = {{'*', 10}, {'#', 11}, {'+', 12}};
  for (const auto& s : kSigns) {
    if (c == static_cast<std::uint32_t>(s.c)) {
      digit = s.digit;
      return true;
    }
  }
  return false;
}

// Accepts 1, 4 and 8 to 16; any other value, 0 included, is replaced by 1 in the stored
// configuration.
bool ValidDefaultSpeech(std::uint32_t s) { return s == 1 || s == 4 || (s >= 8 && s <= 16); }

}  // namespace

// ---- The dispatcher of the DLL request queue ----

void CBowline_ApiSimple::L3_HandleMsg_Dll(DllRequestWords msg) {
  // Every handler in this file returns at once while d_ is null, reporting nothing.
  if (d_ == nullptr) return;
  Trace("CBowline_ApiSimple::L3_HandleMsg_Dll( ) handle %u", msg[1]);
  // msg[0] selects the request and msg[1] is traced as its handle. An unknown type is dropped
  // without any result.
  switch (msg[0]) {
    case DllRequest_Config:
      Raw_L3_Handle_DLL_ConfigReq(msg);
      break;
    case DllRequest_CommandReg:
      Raw_L3_Handle_DLL_CommandReg(msg);
      break;
    case DllRequest_Paging:
      Raw_L3_Handle_DLL_PagingReq(msg);
      break;
    case DllRequest_SdsSend:
      Raw_L3_Handle_DLL_SdsSendReq(msg);
      break;
    case DllRequest_Dgna:
      Raw_L3_Handle_DLL_DgnaReq(msg);
      break;
    case DllRequest_VoiceCall:
      Raw_L3_Handle_DLL_VoiceCallReq(msg);
      break;
    case DllRequest_VoiceCallTx:
      Raw_L3_Handle_DLL_VoiceCallTxReq(msg, 0);
      break;
    case DllRequest_Dtmf:
      // Only word 3 is passed, and it is reported back as the front-end handle of the refusal.
      Raw_L3_Handle_DLL_DtmfReq(msg[3]);
      break;
    default:
      break;
  }
  Trace("~#-CBowline_ApiSimple::L3_HandleMsg_Dll(): End\n");
}

void CBowline_ApiSimple::Raw_L3_Handle_DLL_SdsSendReq(DllRequestWords msg) {
  if (d_ == nullptr) return;
  // Unpacks the request words into the typed record and hands it to the record overload.
  Raw_L3_Handle_DLL_SdsSendReq(RequestOf<DmrSdsSendRequest>(msg));
}

void CBowline_ApiSimple::Raw_L3_Handle_DLL_DtmfReq(std::uint32_t handle) {
  if (d_ == nullptr) return;
  Trace("Raw_L3_Handle_DLL_DtmfReq( ) handle %u", handle);
  // DTMF is always answered as malformed, and nothing is sent to layer 3.
  ReportResult(ResultKind_Dtmf, handle, kResultMalformed);
  Trace("### DTMF is not supported");
  Trace("~#-Raw_L3_Handle_DLL_DtmfReq(): End");
}

// ---- Configuration ----

void CBowline_ApiSimple::Raw_L3_Handle_DLL_ConfigReq(DllRequestWords msg) {
  if (d_ == nullptr) return;
  const auto r = RequestOf<DmrConfigRecord>(msg);
  Trace("Raw_L3_Handle_DLL_ConfigReq( ) handle %u version %u mode %u device %u group %u", msg[1], r.ulVersion,
        r.ulMode, r.ulDeviceSsi, r.ulVoiceGroupAddress);
  // Computed before anything else, because CompareConfig reads the previous request from
  // cfg_request and PostConfigToLayer3 overwrites it.
  ConfigDifferences diff = CompareConfig(r);
  // A wrong version ends the request with no result and no change of state.
  if (r.ulVersion != 1) {
    Trace("### Raw_L3_Handle_DLL_ConfigReq: ulVersion %u", r.ulVersion);
    return;
  }
  // False for the disable path, which also takes every mode this code does not know; nothing
  // further is configured then.
  if (!ApplyConfigMode(r, msg[1])) return;
  // nullopt when Raw_Load_Config refused the configuration or the message could not be queued. A
  // value of 0 means layer 3 saw no change, and the steps below still run.
  const std::optional<std::uint8_t> changes = PostConfigToLayer3(r, msg, diff);
  if (!changes) return;

  // The default speech Tx status of the dispatcher's calls.
  std::uint32_t& speech = d_->cfg_request[2 + offsetof(DmrConfigRecord, ulSpeechTxStatus) / 4];
  // speech is a word of the stored copy cfg_request, whose record starts at word 2, so its index
  // is 2 + byte offset / 4. The fix-up changes that copy, not r.
  if (!ValidDefaultSpeech(speech)) speech = 1;

  // Order matters: AddConfiguredGroup runs before ApplyCallTimersToGroups, so a newly created
  // group also gets the call timers.
  if (diff.device) SetDispatcherDevice(r);
  if (diff.group && r.ulVoiceGroupAddress != 0) AddConfiguredGroup(r.ulVoiceGroupAddress);
  // The timers go to the groups when the timing words of the request differ or when
  // Raw_Load_Config reported a call-timing change.
  if (diff.timing || (*changes != kConfigRefused && (*changes & ConfigChange_CallTiming) != 0)) {
    ApplyCallTimersToGroups();
  }
  Trace("~#-Raw_L3_Handle_DLL_ConfigReq(): End");
}

CBowline_ApiSimple::ConfigDifferences CBowline_ApiSimple::CompareConfig(const DmrConfigRecord& r) const {
  DmrConfigRecord old;
  std::memcpy(&old, d_->cfg_request + 2, sizeof old);
  ConfigDifferences diff;
  diff.group = r.ulVoiceGroupAddress != old.ulVoiceGroupAddress;
  diff.timing = r.ulVoiceCallTimeOut != old.ulVoiceCallTimeOut || r.ulVoiceCallHangTime != old.ulVoiceCallHangTime;
  // The device counts as changed when no dispatcher is set. Thus an unchanged request still
  // re-creates a device cleared by ClearForNewCell.
  diff.device = r.ulDeviceSsi != d_->dispatcher.id || d_->dispatcher.kind == DmrAddressKind_None ||
                !std::equal(std::begin(r.ulPhoneCallNumber), std::end(r.ulPhoneCallNumber),
                            std::begin(old.ulPhoneCallNumber));
  return diff;
}

bool CBowline_ApiSimple::ApplyConfigMode(const DmrConfigRecord& r, std::uint32_t handle) {
  // MS-testing leaves the status record as it is. Resync zeroes the whole record, then sets
  // version 1 and the configuring state; both modes go on to configure.
  switch (r.ulMode) {
    case kConfigModeMsTesting:
      Trace("DMR TIER III MS-testing mode");
      return true;
    case kConfigModeResync:
      Trace("DMR Resync UL-DL");
      std::fill(std::begin(d_->status.w), std::end(d_->status.w), 0u);
      Status(ulVersion) = 1;
      Status(ulWorkState) = kWorkStateConfiguring;
      return true;
    default:
      // Only the three known modes reach their own branches; every other value is treated as
      // disable.
      if (r.ulMode != kConfigModeDisable) CheckFailed();  // "CBowline_ApiSimple::Raw_L3_Handle_DLL_ConfigReq"
      Trace("Disable DMR stack");
      std::fill(d_->outgoing.w, d_->outgoing.w + 2, 0u);
      d_->outgoing.w[0] = BowlineL3MsgType_Req_Disable;
      d_->outgoing.w[1] = handle;
      // The status record is cleared only when the disable request is queued. The function returns
      // false either way.
      if (port_.AddToMsgQueue_L3(d_->outgoing)) {
        Trace("Disable Request queued!");
        std::fill(std::begin(d_->status.w), std::end(d_->status.w), 0u);
        Status(ulVersion) = 1;
      }
      return false;
  }
}

std::optional<std::uint8_t> CBowline_ApiSimple::PostConfigToLayer3(const DmrConfigRecord& r, DllRequestWords msg,
                                                                   ConfigDifferences& diff) {
  // The whole outgoing message is zeroed, so fields Raw_Load_Config leaves unset go to layer 3 as
  // zero.
  std::memset(d_->outgoing.w, 0, sizeof d_->outgoing.w);
  L3ReqCfg cfg{};
  cfg.type = BowlineL3MsgType_Req_Cfg;
  // A fresh layer-3 handle for each attempt; the pending entry below is keyed by it.
  cfg.handle = port_.Next_Handle();
  const std::uint8_t changes = Raw_Load_Config(r, cfg);
  if (changes == kConfigRefused) {
    Trace("### Raw_Load_Config refused the configuration, handle %u", cfg.handle);
    return std::nullopt;
  }
  L3MsgFrom(d_->outgoing, cfg);
  // The request and the settings snapshot are stored even when nothing is sent, so the next
  // CompareConfig compares against this request.
  std::copy(msg.begin(), msg.begin() + std::size(d_->cfg_request), std::begin(d_->cfg_request));
  if (settings_ != nullptr) {
    static_assert(sizeof *settings_ == sizeof d_->settings_copy);
    std::memcpy(d_->settings_copy, settings_, sizeof d_->settings_copy);
  }
  // With no change and no forced reset, nothing is queued, no pending entry or timer is made, and
  // the work state stays.
  if (changes == 0 && !force_reset_) {
    Trace("No change for lower layer.");
    return changes;
  }
  // Cleared before queuing, so a failed queue attempt also uses up the forced reset.
  force_reset_ = false;
  if (!port_.AddToMsgQueue_L3(d_->outgoing)) {
    Trace("### Failed to add config request to queue!");
    return std::nullopt;
  }
  // The pending entry and the timer below let the confirm or the time-out end the configuring
  // state.
  Raw_Pending_Add(d_->pending, cfg.handle, kPendingConfig, 1);
  // A new frequency or cell stops the actions of every used mobile record and resets the SDS
  // messages.
  if ((changes & (ConfigChange_Frequency | ConfigChange_Cell)) != 0) {
    Trace("Stop all Operation!");
    for (ApiMobileRecord& m : d_->mobiles) {
      if (m.data.address.kind != DmrAddressKind_None) Raw_Mobile_StopAllActions(&m, true);
    }
    Raw_SdsMessages_Init();
  }
  // After the tables are cleared, the difference flags are forced on. The caller then re-creates
  // the device (when its SSI is nonzero) and the group, and reapplies the timers.
  if ((changes & ConfigChange_Cell) != 0) {
    ClearForNewCell();
    diff.device = r.ulDeviceSsi != 0;
    if (r.ulVoiceGroupAddress != 0) diff.group = diff.timing = true;
  }
  // Kept so StackSideStarted can send the same configuration again.
  std::memcpy(d_->saved_cfg, &cfg, sizeof d_->saved_cfg);
  Status(ulWorkState) = kWorkStateConfiguring;
  Raw_Timer_Start(d_->general_cfg, Timer_Api_General_Request_Cfg, cfg.self_sync != 0 ? kFramesSelfSync : kFramesCfg,
                  ApiTimerClass_General, nullptr);
  return changes;
}

void CBowline_ApiSimple::ClearForNewCell() {
  Trace("Complete Data clear!");
  Raw_Group_Init();
  // InitTable rebuilds the table links. Each record is then zeroed only up to prev, keeping those
  // links, and its marker, index and table type are restored.
  InitTable(d_->mobile_table, d_->mobiles, kApiMobiles, kApiRecordMarker);
  for (ApiMobileRecord& m : d_->mobiles) {
    const std::uint32_t index = m.index;
    std::memset(static_cast<void*>(&m), 0, offsetof(ApiMobileRecord, prev));
    m.marker = kApiRecordMarker;
    m.index = index;
    m.table_type = kApiTableType;
  }
  Raw_Call_UpdatePollStatus_Mobile(nullptr);
  // The dispatcher address is cleared, since its record is gone with the table.
  d_->dispatcher = DmrAddress{};
}

void CBowline_ApiSimple::SetDispatcherDevice(const DmrConfigRecord& r) {
  // The old device record is removed first, so a changed SSI never leaves two device records.
  if (d_->dispatcher.kind != DmrAddressKind_None) {
    if (ApiMobileRecord* old_device = Raw_Mobile_Search(d_->dispatcher)) Raw_Mobile_Remove(*old_device);
  }
  d_->dispatcher = DmrAddress{};
  if (r.ulDeviceSsi == 0) {
    Trace("Dispatcher Address is cleared!");
    return;
  }
  DmrAddress device{};
  device.kind = DmrAddressKind_Device;
  device.network = OwnNetwork();
  device.id = r.ulDeviceSsi;
  unsigned count = 0;
  // The number is read up to the first zero word. Example: "+49 30" gives the digits 12, 4, 9, 3,
  // 0, with count 5, because the space is skipped.
  for (std::uint32_t c : r.ulPhoneCallNumber) {
    if (c == 0) break;
    std::uint8_t digit = 0;
    if (PhoneDigit(c, digit)) SetDigit(device, count++, digit);
  }
  device.number = static_cast<std::uint8_t>(count);  // number type PSTN
  // When no usable digit is found, the digits are made from the SSI.
  if (count == 0) Raw_Address_SsiToDigits(device);
  ApiMobileRecord* m = Raw_Mobile_Get(device, true);
  if (m == nullptr) {
    Trace("### Failed to create device instance!");
    return;
  }
  d_->dispatcher = device;
  m->data.address = device;
  m->eMobileRegState = RegisterState_RegisteredState;
  m->data.ulMobileStatus |= MobileStatus_Type_MsRegistered;
  m->data.originate.low |= static_cast<std::uint32_t>(BowlineService1_Call_ALS);
  m->data.supported.low &= ~static_cast<std::uint32_t>(BowlineService1_Call_ALS);
  // The configured voice group becomes the device's first group, with flag 1 marking it static.
  if (r.ulVoiceGroupAddress != 0) {
    m->data.groups[0] = r.ulVoiceGroupAddress;
    m->data.group_flags[0] = 1;  // static
  }
}

void CBowline_ApiSimple::AddConfiguredGroup(std::uint32_t id) {
  DmrAddress group{};
  group.kind = DmrAddressKind_Group;
  group.network = OwnNetwork();
  group.id = id;
  // A group is created only when it is unknown. Failure is just traced, and the configuration goes
  // on.
  if (Raw_Group_Search(group) == nullptr && Raw_Group_AddDefault(group.id) == nullptr) {
    Trace("### Raw_L3_Handle_DLL_ConfigReq: group %u not created", group.id);
  }
}

void CBowline_ApiSimple::ApplyCallTimersToGroups() {
  // The item time is cut to 16 bits and the hang time to 8 bits.
  const auto item = static_cast<std::uint16_t>(Raw_Config_CallTimer(0));
  const auto hang = static_cast<std::uint8_t>(Raw_Config_CallTimer(7));
  // Keeps the low 8 bits: a setting of 300 becomes 44. Without settings_, the values 5, 4, 4, 4
  // and 1 are used.
  const auto low_byte = [](std::int32_t v) { return static_cast<std::uint8_t>(v); };
  for (ApiGroupRecord& g : d_->groups) {
    // Only records carrying the marker get the timers.
    if (g.marker != kApiRecordMarker) continue;  // never used
    GroupEntry& e = g.group;
    e.item_time_s = item;
    e.hang_time_s = hang;
    e.inactive_s = settings_ != nullptr ? low_byte(settings_->Timer.TV_Inactive) : 5;
    e.terminators = settings_ != nullptr ? low_byte(settings_->Constants.Call_Terminator_Nr) : 4;
    e.clears = settings_ != nullptr ? low_byte(settings_->Constants.Call_Clear_Nr) : 4;
    e.late_entry_s = settings_ != nullptr ? low_byte(settings_->Timer.T_Call_Late_Entry) : 4;
    e.headers = settings_ != nullptr ? low_byte(settings_->Constants.Call_Header_Nr) : 1;
  }
}

// ---- A stack side that ended or was started anew ----

void CBowline_ApiSimple::StackSideLost() {
  // Only a working site falls back to configuring; a site that is configuring or disabled stays as
  // it is.
  if (d_ == nullptr || Status(ulWorkState) != kWorkStateWorking) return;
  // Nobody runs the site now: it is being configured again once a stack
  // side starts.
  Trace("Stack side ended: the site is configured again when it starts");
  Status(ulWorkState) = kWorkStateConfiguring;
}

void CBowline_ApiSimple::StackSideStarted() {
  if (d_ == nullptr) return;
  // Nothing is sent unless a configuration was saved, seen by its message type, and the site is
  // not disabled.
  auto* cfg = reinterpret_cast<L3ReqCfg*>(d_->saved_cfg);
  if (cfg->type != BowlineL3MsgType_Req_Cfg || Status(ulWorkState) == kWorkStateDisabled) return;
  // The new stack side starts unconfigured: the configuration in force goes
  // to it as a new request, whatever the old stack side had confirmed.
  Trace("New stack side: configuration handed again");
  // The running configuration timer is stopped and then restarted below for the new handle.
  Raw_Timer_Stop(d_->general_cfg, false);
  // The new handle is written into saved_cfg itself, so the queued copy and the pending entry
  // agree.
  cfg->handle = port_.Next_Handle();
  std::memset(d_->outgoing.w, 0, sizeof d_->outgoing.w);
  std::memcpy(d_->outgoing.w, d_->saved_cfg, sizeof d_->saved_cfg);
  // If queuing fails, the timer stays stopped, no pending entry is made and the work state is
  // unchanged.
  if (!port_.AddToMsgQueue_L3(d_->outgoing)) {
    Trace("### Failed to add config request to queue!");
    return;
  }
  Status(ulWorkState) = kWorkStateConfiguring;
  Raw_Pending_Add(d_->pending, cfg->handle, kPendingConfig, 1);
  Raw_Timer_Start(d_->general_cfg, Timer_Api_General_Request_Cfg, cfg->self_sync != 0 ? kFramesSelfSync : kFramesCfg,
                  ApiTimerClass_General, nullptr);
}

// ---- Command registration and paging of the mobile under test ----

namespace {

// One table per request kind, so command registration and paging share MobileRequest.
struct MobileRequestKind {
  const char* name;
  std::uint32_t result_kind;
  std::uint8_t paging_byte;  // byte 8: 1 command registration, 0 paging
  std::uint8_t pending_kind;
  std::uint32_t timer_id;
  const char* sent;
  const char* end;
};
constexpr MobileRequestKind kCommandReg{"Raw_L3_Handle_DLL_CommandReg", ResultKind_CommandReg, 1, kPendingCommandReg, Timer_API_Ms_CommandReg,
                                        "Command Request send!", "~#-Raw_L3_Handle_DLL_CommandReg(): End"};
constexpr MobileRequestKind kPaging{"Raw_L3_Handle_DLL_PagingReq", ResultKind_Paging, 0, kPendingPaging, Timer_API_Ms_PagingReq,
                                    "Paging Request send!", "~#-Raw_L3_Handle_DLL_PagingReq(): End"};

}  // namespace

void CBowline_ApiSimple::Raw_L3_Handle_DLL_CommandReg(DllRequestWords msg) { MobileRequest(msg, true); }

void CBowline_ApiSimple::Raw_L3_Handle_DLL_PagingReq(DllRequestWords msg) { MobileRequest(msg, false); }

void CBowline_ApiSimple::MobileRequest(DllRequestWords msg, bool command) {
  if (d_ == nullptr) return;
  const MobileRequestKind& k = command ? kCommandReg : kPaging;
  const auto r = RequestOf<DmrHandleRequest>(msg);
  Trace("%s( ) version %u handle %u", k.name, r.ulVersion, r.ulHandle);
  BowlineL3Msg& m = d_->outgoing;
  // The first five words are zeroed and the type and a fresh handle are set. The message is queued
  // only when a suitable mobile is found.
  std::fill(m.w, m.w + 5, 0u);
  m.w[0] = BowlineL3MsgType_Req_Paging_Ms;
  m.w[1] = port_.Next_Handle();
  ApiMobileRecord* mobile = nullptr;
  // Each refusal reports its result and leaves mobile null, so nothing is queued and no timer
  // starts.
  if (r.ulVersion != 1) {
    ReportResult(k.result_kind, r.ulHandle, kResultMalformed);
    Trace("### ulVersion %u", r.ulVersion);
  } else if (Status(ulMobile_DataPresent) == 0) {
    Trace("No Mobile Present!");
    ReportResult(k.result_kind, r.ulHandle, kResultNoMobile);
  } else {
    DmrAddress a{};
    a.kind = DmrAddressKind_Mobile;
    a.network = OwnNetwork();
    // The mobile under test is the one whose SSI is shown in the status record.
    a.id = Status(ulMobile_Ssi);
    mobile = Raw_Mobile_Search(a);
    // Command registration asks the mobile to register again; paging needs it registered.
    const bool able = command ? Raw_Mobile_ServiceSupported(mobile, static_cast<std::uint32_t>(BowlineService1_Reg), 0)
                              : Raw_Mobile_IsRegistered(mobile);
    if (!able) {
      ReportResult(k.result_kind, r.ulHandle, kResultUnknownParty);
      mobile = nullptr;
    }
  }
  if (mobile != nullptr) {
    // The layer-3 handle set above. It keys both the pending entry and the mobile's
    // pending_handle.
    const std::uint32_t handle = m.w[1];
    // The whole address field is written: layer 3 reads it as one address.
    std::memset(Bytes(m) + l3msg::kPagingMobile, 0, sizeof(DmrAddress));
    Put<std::uint8_t>(m, l3msg::kPagingKind, k.paging_byte);
    // Only the address fields before number are copied; the rest stays zero from the memset.
    std::memcpy(Bytes(m) + l3msg::kPagingMobile, &mobile->data.address, offsetof(DmrAddress, number));
    mobile->front_handle = r.ulHandle;
    mobile->pending_handle = handle;
    if (!command) mobile->paging_tries = Raw_Config_CallTimer(11);
    // The pending entry and the timer are made even when layer 3 is not
    // reachable: the time-out then reports that the mobile did not answer.
    if (port_.AddToMsgQueue_L3(m)) Trace("%s", k.sent);
    Raw_Pending_Add(d_->pending, handle, k.pending_kind, mobile->handle);
    std::uint64_t frames = 0;
    if (command) {
      // Negative settings are clamped to 0. Example: 2 retries and 5 s give 3 * 5 * 1000 / 60 =
      // 250 frames.
      frames = settings_ != nullptr
                   ? static_cast<std::uint64_t>(std::max(0, settings_->Constants.CmdReg_Retries + 1)) *
                         static_cast<std::uint64_t>(std::max(0, settings_->Timer.T_CmdReg_MassReq)) * 1000 / 60
                   : kFramesCommandRegDefault;
    } else {
      // The same call timer that set paging_tries gives the time-out: 10 s is 166 frames.
      frames = MsToFrames(Raw_Config_CallTimer(11));
    }
    // Each request kind has its own timer slot in the mobile record, chosen by timer_id.
    Raw_Timer_Start(mobile->timers[k.timer_id], k.timer_id, frames, ApiTimerClass_Mobile, mobile);
  }
  Trace("%s", k.end);
}

// ---- Dynamic group assignment ----

// The front end's DGNA request for the mobile under test: checked, the
// parties found (both must take DGNA) with the group, the layer-3 message
// filled, its DGNA PDU built by kind (an assignment or de-assignment, with
// the group's name or as the list of the mobile's DGNA groups), and posted.
class CBowline_ApiSimple::DgnaAssignment {
 public:
  // The request is copied, and the assignment flag is fixed once from ulAssignDeAssign.
  DgnaAssignment(CBowline_ApiSimple& api, const DmrDgnaRequest& r)
      : api_(api), d_(*api.d_), r_(r), m_(d_.outgoing), assign_(r.ulAssignDeAssign == kDgnaAssign) {}

  void Run() {
    api_.Trace("Raw_L3_Handle_DLL_DgnaReq( ) version %u handle %u assign %u gssi %u source %u scheme %u length %u",
               r_.ulVersion, r_.ulHandle, r_.ulAssignDeAssign, r_.ulGssi, r_.unnamed, r_.ulGroupNameCodingScheme,
               r_.ulGroupNameLength);
    // The message is built in the shared outgoing buffer with a fresh layer-3 handle.
    std::fill(m_.w, m_.w + kDgnaClearedWords, 0u);
    m_.w[0] = BowlineL3MsgType_Req_DGNA;
    m_.w[1] = api_.port_.Next_Handle();
    // The request counts as malformed unless a later step sets Result() to another code, so a
    // refusal by WellFormed keeps this result.
    api_.ReportResult(ResultKind_Dgna, r_.ulHandle, kResultMalformed);
    if (WellFormed() && FindParties()) {
      FillMessage();
      if (BuildPdu()) Post();
    }
    api_.Trace("~#-Raw_L3_Handle_DLL_DgnaReq(): End");
  }

 private:
  std::uint32_t& Result() { return api_.Status(ulResult); }

  bool WellFormed() {
    // Refused: a version other than 1, unnamed above 1, an assignment without a GSSI or with
    // another scheme, or a name longer than kGroupNameChars. A de-assignment passes with GSSI 0.
    if (r_.ulVersion != 1 || r_.unnamed > 1 || (assign_ && r_.ulGssi == 0) ||
        (assign_ && r_.ulGroupNameCodingScheme != 0 && r_.ulGroupNameCodingScheme != kNameScheme16Bit) ||
        r_.ulGroupNameLength > kGroupNameChars) {
      api_.Trace("### Raw_L3_Handle_DLL_DgnaReq: request refused");
      return false;
    }
    return true;
  }

  // The mobile under test and the dispatcher device, both taking DGNA, and
  // the group (added with its defaults when unknown).
  bool FindParties() {
    // With no mobile shown, there is nobody to assign to.
    if (api_.Status(ulMobile_DataPresent) == 0) {
      api_.Trace("No Mobile present!");
      Result() = kResultNoMobile;
      return false;
    }
    DmrAddress target{};
    target.kind = DmrAddressKind_Mobile;
    target.network = api_.OwnNetwork();
    target.id = api_.Status(ulMobile_Ssi);
    const auto dgna = static_cast<std::uint32_t>(BowlineService1_Dgna);
    ApiMobileRecord* device =
        d_.dispatcher.kind != DmrAddressKind_None ? api_.Raw_Mobile_Search(d_.dispatcher) : nullptr;
    mobile_ = api_.Raw_Mobile_Search(target);
    // A missing dispatcher leaves device null, so DGNA is then refused as unsupported.
    if (!api_.Raw_Mobile_ServiceSupported(device, dgna, 0) || !api_.Raw_Mobile_ServiceSupported(mobile_, dgna, 0)) {
      Result() = kResultDgnaUnsupported;
      return false;
    }
    DmrAddress group_address{};
    group_address.kind = DmrAddressKind_Group;
    group_address.network = api_.OwnNetwork();
    group_address.id = r_.ulGssi;
    group_ = api_.Raw_Group_Search(group_address);
    // An unknown group is added with its defaults; if that fails, the result is kResultNotQueued.
    if (group_ == nullptr) group_ = api_.Raw_Group_AddDefault(r_.ulGssi);
    if (group_ == nullptr) {
      Result() = kResultNotQueued;
      return false;
    }
    return true;
  }

  void FillMessage() {
    // Example: scheme 26 with unnamed 1 gives 2 | 0x80 = 0x82.
    std::uint8_t flags = r_.ulGroupNameCodingScheme != 0 ? kDgnaFlagName : kDgnaFlagNoName;
    if (r_.unnamed == 1) flags |= kDgnaFlagDispatcherSource;
    Put(m_, l3msg::kDgnaFirst, d_.dispatcher);
    Put(m_, l3msg::kDgnaSecond, mobile_->data.address);
    Put(m_, l3msg::kDgnaGroup, group_->group);
    Put(m_, l3msg::kDgnaAssign, static_cast<std::uint8_t>(r_.ulAssignDeAssign));
    Put(m_, l3msg::kDgnaFlags, flags);
    Put(m_, kDgnaNameLength, r_.ulGroupNameLength);
    // Each character is copied as a whole 4-byte word.
    std::memcpy(Bytes(m_) + kDgnaName, r_.ulGroupName, r_.ulGroupNameLength * 4);  // length checked above
    Put(m_, l3msg::kDgnaMobile, mobile_->data);
  }

  // The DGNA UDT, written into the message's data area and never past it.
  bool BuildPdu() {
    CDmrPduCodec codec;
    // The codec writes from the start of the data area, and WriteSize stops it at 496 bits.
    codec.WriteData = reinterpret_cast<std::uint8_t*>(Bytes(m_) + l3msg::kDgnaBytes);
    codec.WriteSize = kDgnaDataBits;
    codec.WritePos = 0;
    DgnaRequest header{};
    header.group = 0;
    header.response_requested = 1;
    header.destination = mobile_->data.address.id;
    // unnamed 1 names the dispatcher as source; 0 uses kDgnaGatewaySource.
    header.source = r_.unnamed == 1 ? d_.dispatcher.id : kDgnaGatewaySource;
    const bool with_scheme = r_.ulGroupNameCodingScheme != 0;
    bool built = false;
    // The message for the de-assignment paths. The assignment helpers replace it before they
    // build.
    failure_ = "Internal Error! Could not Create DGNA Message for Deassign Groups!";
    try {
      if (assign_) {
        built = with_scheme ? AssignNamed(codec, header) : AssignListed(codec, header);
      } else if (r_.ulAssignDeAssign == kDgnaDeassign) {
        // A de-assignment with a coding scheme is built as a DGNA message with GSSI 0 and no name.
        built = with_scheme ? codec.BuildDgnaMessage(header, 0, nullptr, 0, false, 0) : DeassignListed(codec, header);
      } else {
        Result() = kResultMalformed;
        return false;
      }
    } catch (const stk::CAnalyseDataException&) {  // "Raw_L3_Handle_DLL_DgnaReq( CATCH ) 1"
      // A codec exception is treated like a build that returned false.
      built = false;
    }
    if (!built) {
      api_.Trace("%s", failure_);
      Result() = kResultNotBuilt;
      return false;
    }
    // The number of PDU bits written is stored, so the PDU's length is known beside its data.
    Put(m_, l3msg::kDgnaBits, static_cast<std::uint16_t>(codec.WritePos));
    return true;
  }

  bool AssignNamed(CDmrPduCodec& codec, const DgnaRequest& header) {
    std::uint16_t name[kGroupNameChars] = {};
    for (std::uint32_t i = 0; i < r_.ulGroupNameLength; ++i) {
      // A character above 0xFFFF does not fit 16 bits and becomes '_'.
      name[i] = r_.ulGroupName[i] > 0xFFFF ? u'_' : static_cast<std::uint16_t>(r_.ulGroupName[i]);
    }
    failure_ = "Internal Error! Could not Create DGNA Message for Assign Groups!";
    return codec.BuildDgnaMessage(header, r_.ulGssi, name, static_cast<std::uint8_t>(r_.ulGroupNameLength), true, 1);
  }

  // The mobile's DGNA groups in list order, the new group in the first free place.
  bool AssignListed(CDmrPduCodec& codec, const DgnaRequest& header) {
    const MobileInstanceData& md = mobile_->data;
    std::uint32_t list[kMobileGroups] = {};
    std::uint8_t count = 0;
    // The loop stops at the first empty slot, after appending the new group there. When all slots
    // are used, the new group is not added. Example: {200 static, 777 DGNA, 0} gives the list
    // {777, new}.
    for (std::size_t k = 0; k < kMobileGroups; ++k) {
      if (md.groups[k] == 0) {
        list[count++] = r_.ulGssi;
        break;
      }
      // Only the low 24 bits of each group word go into the list.
      if ((md.group_flags[k] & kGroupFlagAttachedMask) == kGroupFlagDgna) list[count++] = md.groups[k] & 0xFFFFFFu;
    }
    failure_ = "DGNA: Could not create DGNA Address part for message!";
    // A sixteenth DGNA group does not fit the UDT's 15 addresses: refused as unbuilt.
    return codec.BuildDgnaUdt(header, list, count, true, 1);
  }

  // The mobile's DGNA groups in list order but the one de-assigned.
  bool DeassignListed(CDmrPduCodec& codec, const DgnaRequest& header) {
    const MobileInstanceData& md = mobile_->data;
    std::uint32_t list[kMobileGroups] = {};
    std::uint8_t count = 0;
    // The loop stops at the first empty slot. Example: DGNA groups {777, 888}, de-assigning 777,
    // give the list {888}.
    for (std::size_t k = 0; k < kMobileGroups && md.groups[k] != 0; ++k) {
      const std::uint32_t id = md.groups[k] & 0xFFFFFFu;
      if ((md.group_flags[k] & kGroupFlagAttachedMask) == kGroupFlagDgna && id != r_.ulGssi) list[count++] = id;
    }
    return codec.BuildDgnaUdt(header, list, count, false, 0);
  }

  void Post() {
    // The front-end handle, the layer-3 handle and a copy of the message are stored before
    // queuing.
    d_.dgna_front_handle = r_.ulHandle;
    d_.dgna_l3_handle = m_.w[1];
    d_.dgna_message = m_;
    if (!api_.port_.AddToMsgQueue_L3(m_)) {
      Result() = kResultNotBuilt;
      return;
    }
    Raw_Pending_Add(d_.pending, m_.w[1], kPendingDgna, r_.ulHandle);
    api_.Raw_Timer_Start(mobile_->timers[Timer_API_Ms_DGNAReq], Timer_API_Ms_DGNAReq,
                         MsToFrames(api_.Raw_Config_CallTimer(11)), ApiTimerClass_Mobile, mobile_);
    // Only after a successful post, the status words from ulResult_Present up to but not including
    // ulVoiceCall_Present are cleared.
    std::fill(d_.status.w + ulResult_Present, d_.status.w + ulVoiceCall_Present, 0u);
  }

  CBowline_ApiSimple& api_;
  ApiData& d_;
  // A copy of the request, so DgnaAssignment does not depend on the request words after it is
  // made.
  const DmrDgnaRequest r_;
  BowlineL3Msg& m_;
  const bool assign_;
  ApiMobileRecord* mobile_ = nullptr;
  ApiGroupRecord* group_ = nullptr;
  const char* failure_ = "";
};

void CBowline_ApiSimple::Raw_L3_Handle_DLL_DgnaReq(DllRequestWords msg) {
  if (d_ == nullptr) return;
  DgnaAssignment(*this, RequestOf<DmrDgnaRequest>(msg)).Run();
}

}  // namespace bowline
