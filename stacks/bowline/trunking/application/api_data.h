// The application layer of the site: the layer that faces the front end. Its
// data block (kept in the shell's Instance block and saved in token files),
// its software timers on layer 3's slot tick with the two-stage forced reset,
// its requests waiting for layer 3's confirms, its mobile and talkgroup
// tables, the one call it follows and the status words the front end polls.
// Records never hold pointers: list links and timer owners are byte offsets
// from the start of the data block (0 for none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "stacks/bowline/trunking/application/front_requests.h"
#include "stacks/bowline/trunking/application/sds_store.h"
#include "stacks/bowline/trunking/application/status_record.h"
#include "stacks/framework/bowline_settings.h"
#include "stacks/bowline/trunking/layer3/l3_msg.h"
#include "stacks/bowline/trunking/layer3/soft_timer.h"
#include "stacks/bowline/trunking/layer3/trunking_port.h"

namespace bowline {

class CDmrPduCodec;

inline constexpr std::uint32_t kApiVersion = 100;
inline constexpr std::uint32_t kApiRecordMarker = 0x7814D81Bu;
inline constexpr std::uint32_t kApiGroupFreshMarker = 0xB284F374u;
inline constexpr std::size_t kApiMobiles = 64;
inline constexpr std::size_t kApiGroups = 256;
inline constexpr std::uint8_t kApiTableType = 2;

// Timer classes of the application layer and their identifiers.
enum ApiTimerClass : std::uint32_t {
  ApiTimerClass_General = 1,
  ApiTimerClass_Mobile = 4,
  ApiTimerClass_Sds = 5,
  ApiTimerClass_Call = 6,
};
enum ApiGeneralTimer : std::uint32_t {
  Timer_Api_General_Internal_Reset = 0,
  Timer_Api_General_Request_Cfg = 1,
};
enum ApiMobileTimer : std::uint32_t {
  Timer_API_Ms_CommandReg = 5,
  Timer_API_Ms_PagingReq = 6,
  Timer_API_Ms_DGNAReq = 7,
};
enum ApiCallTimer : std::uint32_t {
  Timer_Api_Call_P2pCallRequest = 0,
  Timer_Api_Call_P2pCallRinging = 1,
  Timer_Api_Call_VoiceCallSetup = 2,
  Timer_Api_Call_VoiceCallTxReq = 3,
};

enum RegisterState : std::uint8_t {
  RegisterState_UnregisteredState = 0,
  RegisterState_Transitional = 1,
  RegisterState_RegisteredState = 2,
};

// Default service masks of a new mobile.
inline constexpr ServiceSet kDefaultPermitted{0xC007FB0Bu, 0x00013200u};
inline constexpr ServiceSet kDefaultSupported{0xE007FB0Bu, 0x00013200u};

struct ApiMobileRecord {
  std::uint32_t marker;  // always 0x7814D81B
  std::uint32_t index;
  std::uint32_t handle;
  SoftTimer timers[8];  // 5, 6 and 7 in use
  std::uint8_t table_type;  // 2
  std::uint8_t eMobileRegState;
  std::uint8_t pad206[2];
  MobileInstanceData data;
  std::uint16_t network;
  std::uint16_t reserved_ffff;
  std::uint32_t paging_tries;
  std::uint32_t pending_handle;  // of a front-end operation on the mobile
  std::uint32_t front_handle;    // the front end's handle of that operation
  std::uint64_t creation_time;
  std::uint32_t prev;
  std::uint32_t next;
};
static_assert(offsetof(ApiMobileRecord, data) == 208 && offsetof(ApiMobileRecord, creation_time) == 480);
static_assert(sizeof(ApiMobileRecord) == 496);

struct ApiGroupRecord {
  std::uint32_t marker;  // 0xB284F374 until first used, then 0x7814D81B
  std::uint32_t index;
  std::uint32_t prev;
  std::uint32_t next;
  GroupEntry group;
};
static_assert(sizeof(ApiGroupRecord) == 124);

struct ApiTableHead {
  std::uint32_t free_head;
  std::uint32_t used_head;  // most recently used first
  std::uint32_t first;
  std::uint32_t count;
  std::uint8_t table_type;
  std::uint8_t pad[3];
};

// The one call the application layer follows.
struct ApiCallRecord {
  std::uint8_t in_use;
  std::uint8_t pad1[3];
  std::uint32_t call_handle;
  std::uint32_t setup_handle;
  std::uint32_t indication_handle;
  std::uint32_t call_request_handle;
  std::uint32_t tx_request_handle;
  std::uint32_t tx_front_handle;
  std::uint8_t pending_tx_action;
  std::uint8_t pad29[3];
  std::uint32_t status_downlink;
  std::uint32_t status_uplink;
  std::uint16_t status_lcn;
  std::uint8_t status_slot;
  std::uint8_t pad43;
  std::uint64_t creation_time;
  std::uint8_t options;  // bits 0-1 priority, bit 3 all-call group, bit 6 emergency
  std::uint8_t flags;    // bit 1 ALS call, bit 7 FOACSU
  std::uint8_t pad58[6];
  ServiceSet services;
  std::uint32_t status_words[2];
  std::uint8_t eCallState;
  std::uint8_t first_status;
  std::uint8_t pad82[2];
  std::uint32_t call_type;  // 1 group, 2 individual, 4 ALS individual
  std::uint32_t hook;
  std::uint32_t priority;
  std::uint32_t speech_source;  // ulSpeechTxStatus in force
  std::uint32_t end_to_end;
  std::uint32_t phone_call_type;  // 0 none, 1 PSTN, 2 LINE, 3 PABX, 4 DISP
  std::uint32_t phone_chars[kPhoneCallDigits];
  std::uint8_t last_tx_action;
  std::uint8_t speaker_flags;  // bit 0 the called party holds the floor, bit 7 the speaker is not the device
  std::uint8_t eReceiveTalker;
  std::uint8_t tone;  // 9 to 16 with the test tune, else 0xFF
  std::uint32_t talker_ssi;
  DmrAddress called;
  DmrAddress destination;
  std::uint32_t called_handle;
  DmrAddress calling;
  std::uint32_t calling_handle;
  SoftTimer timers[4];
};

struct ApiData {
  std::uint32_t version;
  BowlineL3Msg outgoing;
  ApiTableHead mobile_table;
  ApiMobileRecord mobiles[kApiMobiles];
  ApiTableHead group_table;
  ApiGroupRecord groups[kApiGroups];
  std::uint32_t saved_cfg[kL3CfgWords];
  DmrStatusRecord status;
  DmrStatusRecord last_status;  // as last handed out
  std::uint8_t in_loop;
  std::uint8_t pad_loop[3];
  std::uint32_t slot_tick;
  DmrAddress dispatcher;
  std::uint32_t dgna_front_handle;
  std::uint32_t dgna_l3_handle;
  BowlineL3Msg dgna_message;
  std::uint32_t cfg_request[69];  // type, handle and the 67 words of the configuration
  std::uint32_t settings_copy[188];
  TimerListHead timer_list;
  SoftTimer general_reset;
  SoftTimer general_cfg;
  PendingRing pending;
  SdsStore sds;
  ApiCallRecord call;
  std::uint16_t conversion[129];
  std::uint8_t scratch[512];
};
static_assert(std::is_trivially_copyable_v<ApiData>);

// ---- Confirms of layer 3 ----
// Kinds of the requests in the PendingRing of the application layer.
enum ApiPendingKind : std::uint8_t {
  ApiPendingKind_Cfg = 12,
  ApiPendingKind_GroupCall = 13,
  ApiPendingKind_TxCall = 14,
  ApiPendingKind_CommandReg = 15,
  ApiPendingKind_Paging = 16,
  ApiPendingKind_SdsSend = 17,
  ApiPendingKind_P2PCallReq = 18,
  ApiPendingKind_P2PCallSetup = 19,
  ApiPendingKind_Dgna = 20,
};
// The front end's result code of a layer-3 reason code.
std::uint32_t Raw_Convert_Reason2Result(std::uint8_t reason);
// The phone characters ("0".."9", "*", "#", "+") of an address's dialled
// digits, at most kPhoneCallDigits; the rest of `out` is zero.
void PhoneChars(const DmrAddress& a, std::uint32_t (&out)[kPhoneCallDigits]);

class CBowline_ApiSimple {
 public:
  // `settings` may be absent: every reader then takes its own default.
  CBowline_ApiSimple(TrunkingPort& port, ApiData* data, const stk::stBowlineSettings* settings = nullptr)
      : port_(port), d_(data), settings_(settings) {}
  virtual ~CBowline_ApiSimple() = default;

  ApiData* data() const { return d_; }
  // One trace text of the application layer (printf form, at most 191
  // characters kept).
  void Trace(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  std::uint32_t& Status(DmrStatusWord word) { return d_->status.w[word]; }
  std::uint16_t OwnNetwork() const;

  void Raw_Init_Api(bool keep_tick);
  // A message of layer 3; this core takes the slot tick.
  void L3_HandleMsg_L3(const BowlineL3Msg& msg);
  // The front end's poll: the whole status record into `out`; the one-shot
  // parts are cleared once a changed record has been handed out.
  void API_Poll_Status(std::uint32_t out[kStatusWords]);
  // Arms the forced reset at the next slot tick ("Reset is needed...").
  void ArmForceReset() { force_reset_ = true; }
  // The stack side ended: a working site shows as being configured.
  void StackSideLost();
  // A new stack side runs: the configuration in force (unless the site is
  // disabled) goes to it again, with a new handle.
  void StackSideStarted();

  // The configuration message from the front end's record, with its change
  // bits against the configuration in force (0xFF refused).
  std::uint8_t Raw_Load_Config(const DmrConfigRecord& record, L3ReqCfg& msg);

  // ---- Timers ----
  TimerList Timers() { return TimerList(d_, d_->timer_list, d_->slot_tick); }
  void Raw_Timer_Start(SoftTimer& t, std::uint32_t id, std::uint64_t frames, std::uint32_t cls, const void* context);
  void Raw_Timer_Stop(SoftTimer& t, bool trace);
  void Raw_Handle_Timer();
  bool Raw_Handle_TimerGeneral(std::uint32_t id);
  void Raw_Handle_Timer_Ms(ApiMobileRecord* mobile, std::uint32_t id);
  void Raw_Handle_TimerCall(ApiCallRecord* call, std::uint32_t id);
  void ScheduleInternalReset();

  // ---- Mobile and group tables ----
  ApiMobileRecord* Raw_Mobile_Add(const DmrAddress& address);
  ApiMobileRecord* Raw_Mobile_Search(const DmrAddress& address);
  ApiMobileRecord* Raw_Mobile_Search(std::uint32_t handle);
  ApiMobileRecord* Raw_Mobile_Get(const DmrAddress& address, bool add);
  void Raw_Mobile_Remove(ApiMobileRecord& mobile);
  void Raw_Mobile_StopAllActions(ApiMobileRecord* mobile, bool drop_call);
  bool Raw_Mobile_IsRegistered(const ApiMobileRecord* mobile);
  bool Raw_Mobile_ServiceAllowed(const ApiMobileRecord* mobile, std::uint32_t low, std::uint32_t high);
  bool Raw_Mobile_ServiceSupported(const ApiMobileRecord* mobile, std::uint32_t low, std::uint32_t high);
  void Raw_Group_Init();
  ApiGroupRecord* Raw_Group_AddDefault(std::uint32_t id);
  ApiGroupRecord* Raw_Group_Add(const GroupEntry& entry);
  ApiGroupRecord* Raw_Group_Search(const DmrAddress& address);
  bool Raw_Address_Equal(const DmrAddress& a, const DmrAddress& b) const;
  bool Raw_Address_Match(const DmrAddress& a, const DmrAddress& b) const;

  // ---- Short data (short_data.cpp) and its store (sds_store.cpp) ----
  void Raw_L3_Handle_DLL_SdsSendReq(const DmrSdsSendRequest& request);
  void Raw_L3_Handle_L3_IndShortData(const BowlineL3Msg& msg);
  void Raw_SdsMessages_Init();
  SdsStoreEntry* Raw_SdsMessages_Add(const SdsStoreEntry& image);
  SdsStoreEntry* Raw_SdsMessages_Get(std::uint32_t handle);
  void Raw_SdsMessages_Remove(SdsStoreEntry& entry);
  bool Raw_SdsMessages_Decode(SdsStoreEntry& entry);
  void Raw_Handle_Timer_Sds(SdsStoreEntry* entry, std::uint32_t id);

  // ---- The call record and the status words ----
  ApiCallRecord* Raw_Call_New(std::uint32_t handle);
  void Raw_Call_Free(ApiCallRecord* call);
  ApiCallRecord* Raw_Call_Find_From_Instance(const ApiMobileRecord& mobile);
  ApiCallRecord* Raw_Call_Find_From_Mobile(const DmrAddress& address);
  void Raw_Call_UpdatePollStatus_Call(const ApiCallRecord* call);
  void Raw_Call_UpdatePollStatus_Mobile(const ApiMobileRecord* mobile);
  void Raw_Call_ReportRefusal(std::uint32_t reason, std::uint32_t type, const DmrAddress& address);
  // Posts a call's request to layer 3: its pending entry under the request's
  // handle and the call's timer `timer`, the call traced and shown in the
  // poll. 1, or 0 when layer 3's queue refused it (post_failed_ set).
  std::uint32_t Raw_Call_PostRequest(const BowlineL3Msg& m, ApiCallRecord& call, const char* sent_text,
                                     std::uint8_t pending_kind, std::uint32_t timer, std::uint64_t frames);

  // New settings were taken over: arms the forced reset when a value that
  // only a new configuration of layer 3 takes over has changed while the
  // MS-testing mode runs. `pool_mode` is the Instance block's (1 server,
  // 2 client, else standalone) and is only traced.
  void NewSettingsLoaded(std::uint8_t pool_mode);

  // ---- Confirms of layer 3 (api_confirm.cpp) ----
  // A BowlineL3MsgType_Confirm: the request is found by its handle in the
  // PendingRing and finished by the handler of its kind.
  void Raw_L3_Handle_L3_Confirm(const BowlineL3Msg& msg);
  void Raw_L3_Handle_L3_Confirm_Cfg(const L3Confirm& c, std::uint32_t value);
  void Raw_L3_Handle_L3_Confirm_VoiceCall(const L3Confirm& c, std::uint32_t value);
  void Raw_L3_Handle_L3_Confirm_VoiceCallTx(const L3Confirm& c, std::uint32_t value);
  void Raw_L3_Handle_L3_Confirm_CommandReq(const L3Confirm& c, std::uint32_t value);
  void Raw_L3_Handle_L3_Confirm_PagingReq(const L3Confirm& c, std::uint32_t value);
  void Raw_L3_Handle_L3_Confirm_SdsSendReq(const L3Confirm& c, std::uint32_t value);
  void Raw_L3_Handle_L3_Confirm_P2PCallReq(const L3Confirm& c, std::uint32_t value);
  void Raw_L3_Handle_L3_Confirm_P2PCallSetup(const L3Confirm& c, std::uint32_t value);
  void Raw_L3_Handle_L3_Confirm_DGNAReq(const L3Confirm& c, std::uint32_t value);
  // Request side of paging and command registration: the Req_Paging_Ms
  // message for `mobile` under `handle` (byte 8: 1 command registration,
  // 0 paging), queued; false when it was not.
  bool Raw_Send_PagingRequest(const ApiMobileRecord& mobile, std::uint32_t handle, bool command);
  // Request side of DGNA: writes the DGNA UDT without group or name into the
  // PDU area of `msg` (the de-assignment of every DGNA group); false when it
  // does not fit.
  bool Raw_Build_DgnaDeassignAll(BowlineL3Msg& msg);
  // ---- Front-end requests, call set-up and the indications of layer 3
  // (requests.cpp, call_requests.cpp, call_indications.cpp,
  // instance_indications.cpp) ----
  // One request of the DLL request queue, by its type word.
  void L3_HandleMsg_Dll(DllRequestWords msg);
  void Raw_L3_Handle_DLL_ConfigReq(DllRequestWords msg);
  void Raw_L3_Handle_DLL_CommandReg(DllRequestWords msg);
  void Raw_L3_Handle_DLL_PagingReq(DllRequestWords msg);
  void Raw_L3_Handle_DLL_SdsSendReq(DllRequestWords msg);
  void Raw_L3_Handle_DLL_DgnaReq(DllRequestWords msg);
  void Raw_L3_Handle_DLL_VoiceCallReq(DllRequestWords msg);
  // `flags` non-zero marks the layer's own (internal) request.
  void Raw_L3_Handle_DLL_VoiceCallTxReq(DllRequestWords msg, std::uint32_t flags);
  // DTMF is not supported: the request's word 1 comes back with result 4.
  void Raw_L3_Handle_DLL_DtmfReq(std::uint32_t handle);
  void Raw_L3_Handle_DLL_VoiceCallReq(const DmrVoiceCallRequest& request);
  void Raw_L3_Handle_DLL_VoiceCallTxReq(const DmrVoiceCallTxRequest& request, bool internal);
  // 1 when the layer-3 request was posted, else 0 (a refusal wrote the result words).
  std::uint32_t Raw_Build_GroupCallSetupRequest(const DmrVoiceCallRequest& request, ApiCallRecord& call);
  std::uint32_t Raw_Build_VoiceCallRequest(const DmrVoiceCallRequest& request, ApiCallRecord& call);
  void Raw_L3_Handle_L3_IndInstance(const BowlineL3Msg& msg);
  void Raw_L3_Change_Groups(const BowlineL3Msg& msg, ApiMobileRecord& mobile);
  void Raw_Mobile_AddGroup(ApiMobileRecord& mobile, std::uint32_t id, std::uint8_t flags);
  void Raw_L3_Handle_L3_IndP2PCall(const BowlineL3Msg& msg);
  void Raw_L3_Handle_L3_IndP2PCancelCall(const BowlineL3Msg& msg);
  void Raw_L3_Handle_L3_IndGroupCall(const BowlineL3Msg& msg);
  void Raw_L3_Handle_L3_IndCallStatus(const BowlineL3Msg& msg);
  void Raw_Token_PrintCallData(const ApiCallRecord* call);

  RecordLinks Links() const { return RecordLinks(d_); }
  template <class T = ApiMobileRecord>
  T* At(std::uint32_t offset) const {
    return Links().At<T>(offset);
  }
  std::uint32_t Offset(const void* record) const { return Links().Offset(record); }
  unsigned check_failures() const { return check_failures_; }

 protected:
  // Call timer `index` in seconds from the configuration and settings in force.
  virtual std::uint32_t Raw_Config_CallTimer(unsigned index);
  // The steps that the call, short-data and request handling give.
  virtual void HandleSdsTimer(std::uint32_t context, std::uint32_t id);
  // The internal Tx request with ulSpeechTxStatus 0, which releases the call.
  virtual void Raw_Call_RequestEnd(ApiCallRecord& call);
  // The dispatcher device takes a call ringing at it; true when the set-up
  // request was posted to layer 3.
  virtual bool Raw_Build_P2pCallSetupRequest(ApiCallRecord& call);
  virtual void DropStoredDataOf(const ApiMobileRecord& mobile);
  // Moves the next stored short data message for the dispatcher device into the record.
  virtual void ShowNextStoredData();
  void CheckFailed() { ++check_failures_; }
  // A BowlineL3MsgType_Req_Cancel_Call for `handle` with `reason` (none for handle 0).
  void SendCancelWith(std::uint32_t handle, std::uint8_t reason);
  void ReportResult(std::uint32_t kind, std::uint32_t handle, std::uint32_t result);
  // The call whose handles include `value`: set-up request and call request
  // handles, and with `indication` also the indication handle.
  ApiCallRecord* FindCallOfHandle(std::uint32_t value, bool indication);
  void TraceCall(const ApiCallRecord* call);
  // The expiry of call timer `id` of a call in use.
  void HandleCallTimer(ApiCallRecord* call, std::uint32_t id);
  // The timer's name, or an error text for a pair without one.
  void TraceTimerName(std::uint32_t cls, std::uint32_t id) const;
  // The ending request of a call: an internal Tx request with `speech`.
  void RequestCallTx(const ApiCallRecord& call, std::uint32_t speech);
  // The dispatcher device's address for a call's phone call type (1 to 4),
  // with its digits; without a phone call type as it is.
  DmrAddress DeviceAddressFor(std::uint32_t phone_call_type) const;
  // Command registration (true) or paging of the mobile under test.
  void MobileRequest(DllRequestWords msg, bool command);
  // The fields of a call that every call of the device takes from the request.
  bool FillCallFromRequest(const DmrVoiceCallRequest& request, ApiCallRecord& call);

 private:
  void SendDisable();
  // The steps of one individual-call and one talkgroup-call indication (call_indications.cpp).
  class P2PCallIndication;
  class GroupCallIndication;
  // The steps of one transmit request of the front end (call_requests.cpp).
  class VoiceCallTxRequest;
  // The steps of one DGNA request of the front end (requests.cpp).
  class DgnaAssignment;
  // Steps of a configuration request (requests.cpp). What differs from the
  // last request: the voice group, the call timing, the dispatcher device.
  struct ConfigDifferences {
    bool group, timing, device;
  };
  ConfigDifferences CompareConfig(const DmrConfigRecord& r) const;
  // MS testing or resynchronisation go on to configure; any other mode
  // disables the stack and ends the request (false).
  bool ApplyConfigMode(const DmrConfigRecord& r, std::uint32_t handle);
  // The configuration for layer 3, posted when it changed anything (or a
  // reset is forced), with the operations stopped and, for a new cell, every
  // record cleared: its change bits, none when the request ends here.
  std::optional<std::uint8_t> PostConfigToLayer3(const DmrConfigRecord& r, DllRequestWords msg,
                                                 ConfigDifferences& diff);
  void ClearForNewCell();
  // The dispatcher device of the configuration, registered with its phone number and group.
  void SetDispatcherDevice(const DmrConfigRecord& r);
  void AddConfiguredGroup(std::uint32_t id);
  // The call timers in force, into every group record in use.
  void ApplyCallTimersToGroups();
  // A BowlineL3MsgType_Response to the indication or request `handle`; false when not queued.
  bool SendResponse(std::uint32_t handle, std::int32_t result, std::uint8_t reason);
  // Steps of the front end's short data send request (short_data.cpp): each
  // refuses the request itself, with its result, and then answers false.
  void RefuseSds(const DmrSdsSendRequest& r, std::uint32_t result);
  bool SdsRequestValid(const DmrSdsSendRequest& r);
  bool SdsDestination(const DmrSdsSendRequest& r, DmrAddress& destination);
  void ShowSdsAtDispatcher(const DmrSdsSendRequest& r, const ApiMobileRecord& mobile);
  bool SdsSender(const DmrSdsSendRequest& r, DmrAddress& sender);
  bool SdsPayload(const DmrSdsSendRequest& r, const DmrAddress& destination, const DmrAddress& sender,
                  std::uint16_t& kind, std::uint16_t& bits);
  bool SdsTextPayload(const DmrSdsSendRequest& r, const DmrAddress& destination, const DmrAddress& sender,
                      CDmrPduCodec& codec);
  void StoreAndPostSds(const DmrSdsSendRequest& r);
  // The status record's SDS words from a stored message.
  void ShowStoredData(const SdsStoreEntry& entry);
  void ReportSdsResult(std::uint32_t front_handle, std::uint32_t result);
  // Posts the request an entry holds; false when it was not queued.
  bool PostStoredData(SdsStoreEntry& entry);
  // Starts the entry's delivery timer and records its request in the ring.
  void TimeStoredData(SdsStoreEntry& entry);
  SdsStoreEntry* SdsEntryAt(std::uint32_t offset);
  // A BowlineL3MsgType_Req_Cancel_Call for the exchange of `handle` (none for
  // 0); the reason byte of a time-out unless given.
  void SendCancel(std::uint32_t handle, std::uint8_t reason = 39);
  template <class R>
  void InitTable(ApiTableHead& table, R* records, std::size_t n, std::uint32_t marker);
  template <class R>
  R* SearchList(ApiTableHead& table, bool (*hit)(const CBowline_ApiSimple&, const R&, const void*), const void* key,
                const char* what);

  TrunkingPort& port_;
  ApiData* d_;
  const stk::stBowlineSettings* settings_;
  bool force_reset_ = false;
  unsigned check_failures_ = 0;
  bool post_failed_ = false;  // a call set-up builder could not post its request
};

}  // namespace bowline
