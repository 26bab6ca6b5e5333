// Layer 3 of the site: its instance record (kept in the shell's Instance
// block and saved in token files), its mobile and talkgroup tables, its
// software timers on the slot tick and its confirms to the application layer.
// Records never hold pointers: list links, timer owners and table heads are
// byte offsets from the start of the instance record (0 for none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "stacks/bowline/air/pdu_codec.h"
#include "stacks/bowline/air/umac_msg.h"
#include "stacks/bowline/trunking/layer3/dmr_address.h"
#include "stacks/bowline/trunking/layer3/l3_msg.h"
#include "stacks/bowline/trunking/layer3/soft_timer.h"
#include "stacks/bowline/trunking/layer3/trunking_port.h"
#include "stacks/framework/bowline_settings.h"

namespace bowline {

inline constexpr std::uint32_t kL3Version = 100;
inline constexpr std::uint32_t kRecordMarker = 0x7814D81Bu;      // a mobile or group record in use
inline constexpr std::uint32_t kGroupFreshMarker = 0xB284F374u;  // a group record never used
inline constexpr std::uint32_t kSlotMarker = 0x1F736A73u;

inline constexpr std::size_t kTempMobiles = 16;
inline constexpr std::size_t kPermanentMobiles = 12;
inline constexpr std::size_t kL3Groups = 32;
inline constexpr std::size_t kL3Slots = 2;

enum L3DataType : std::uint8_t {
  DataType_Temp = 1,
  DataType_Permanent = 2,
};

// Timer kinds of layer 3 and their identifiers.
enum L3TimerKind : std::uint32_t {
  L3TimerKind_General = 1,
  L3TimerKind_Slot = 2,
  L3TimerKind_TempMobile = 3,
  L3TimerKind_PermanentMobile = 4,
};
enum L3GeneralTimer : std::uint32_t {
  Timer_L3_General_Internal_Reset = 0,
  Timer_L3_General_Request_Cfg = 1,
};
enum L3SlotTimer : std::uint32_t {
  Timer_L3_Slot_Request_Channel = 0,
  Timer_L3_Voice_LateEntry = 1,
  Timer_L3_Voice_WatchDong_Pdu = 3,
  Timer_L3_Voice_TV_Item = 4,
  Timer_L3_Voice_Call_Length = 5,
};
enum L3MobileTimer : std::uint32_t {
  Timer_L3_Ms_Temp_LiveTime = 0,
  Timer_L3_MsOp_Wait_Resp_Api = 1,
  Timer_L3_MsOp_SendRec = 2,
  Timer_L3_MsOp_Next_Operation = 3,
};
inline constexpr std::uint32_t kTempLiveFrames = 500;  // 30 s

// Why an operation's step handler runs.
enum eSequenceReason : std::uint8_t {
  SequenceReason_Start = 0,
  SequenceReason_Api_Ok = 1,
  SequenceReason_Api_Fail = 2,
  SequenceReason_UMacConfirm = 3,
  SequenceReason_UMacReceive = 4,
  SequenceReason_Timer_SendRec = 5,
  SequenceReason_Timer_Api = 6,
  SequenceReason_Timer_Operation = 7,
  SequenceReason_N_ACK_Receive = 8,
};

// One step of an operation's program.
struct stMobileSequence {
  std::uint8_t eSequence;
  std::uint8_t aucNext[6];
  std::uint8_t pad7;
  std::uint16_t usKeepReason;
  std::uint8_t ucParam;
  std::uint8_t ucLimit;
  std::uint32_t ulValue;
};
static_assert(sizeof(stMobileSequence) == 16);

// The operation a mobile record runs (the steps of registrations, calls, data).
struct stMobileOperation {
  std::uint8_t eOperation;  // 0 none
  std::uint8_t pad1[3];
  stMobileSequence astSequence[16];
  std::uint8_t ucSequenceCount;
  std::uint8_t ucSequenceIndex;
  std::uint8_t pad198[2];
  std::uint32_t ulAckTarget;
  std::uint32_t ulAckSource;
  std::uint32_t ulRetryCount;
  std::int32_t lWAckExpiry;
  std::uint8_t ucAckReason;
  std::uint8_t ucNackReason;
  std::uint8_t ucFailReason;
  std::uint8_t ucSendReason;
  std::uint8_t ucAckRouting;
  std::uint8_t pad221[3];
  std::uint32_t ulUMacHandle;
  std::uint32_t ulApiHandle;
  std::uint8_t bTwoLevelRequest;
  std::uint8_t pad233[3];
  std::uint32_t aulService[40];
  std::uint8_t spare[4];
};
static_assert(sizeof(stMobileOperation) == 464);

struct L3MobileRecord {
  std::uint32_t marker;
  std::uint32_t index;   // position in its table; never changes
  std::uint32_t handle;  // a fresh handle each time the record is given to a mobile
  stL3Timer timers[8];
  std::uint8_t data_type;  // L3DataType; never changes
  std::uint8_t reg_state;  // 0 not registered, 2 registered
  std::uint8_t pad206[2];
  MobileInstanceData data;
  std::uint16_t network;
  std::uint8_t slot;  // control-channel slot last heard on; 255 none
  std::uint8_t pad467;
  stMobileOperation operation;
  std::uint64_t creation_time;  // seconds since 1970
  std::uint32_t prev;           // links of the free or the active list
  std::uint32_t next;
};
static_assert(offsetof(L3MobileRecord, timers) == 12 && offsetof(L3MobileRecord, data) == 208);
static_assert(offsetof(L3MobileRecord, operation) == 468 && offsetof(L3MobileRecord, creation_time) == 936);

struct L3GroupRecord {
  std::uint32_t marker;  // 0xB284F374 never used, 0x7814D81B once used
  std::uint32_t index;
  std::uint32_t prev;
  std::uint32_t next;
  GroupEntry group;
};
static_assert(sizeof(L3GroupRecord) == 124);

// Head of a table: its two lists, its array and, for mobiles, its data type.
struct RecordTable {
  std::uint32_t free_head;
  std::uint32_t active_head;  // most recently used first
  std::uint32_t first;        // the array's first record
  std::uint32_t count;
  std::uint8_t data_type;
  std::uint8_t pad[3];
};

// One queued call-control action of a slot.
struct CcAction {
  std::uint8_t kind;
  std::uint8_t step;
  std::uint8_t tries;
  std::uint8_t target_state;
  std::uint8_t request[120];  // bytes 0 to 119 of a BowlineL3MsgType_Req_Tx_Call
};
static_assert(sizeof(CcAction) == 124);

// ---- Slot records, call-control actions and voice calls on traffic slots (voicecalls) ----

// Channel state of a layer-3 slot.
enum L3SlotState : std::uint8_t {
  L3SlotState_Disabled = 0,
  L3SlotState_SelfSync = 1,
  L3SlotState_Idle = 2,  // a free traffic slot
  L3SlotState_Tscc = 3,
  L3SlotState_Voice = 4,
};

// What the running call-control action of a slot waits for.
enum CcPendingActionStep : std::uint8_t {
  CcPendingActionStep_None = 0,
  CcPendingActionStep_End_UmacCfg = 1,            // the confirm of a channel request
  CcPendingActionStep_End_Pdu_StateChange = 2,    // a voice PDU went out; the call state must follow
  CcPendingActionStep_Interrupt_PTT = 3,          // a reverse-channel interrupt went to the talker
  CcPendingActionStep_Change_PTT_Item = 4,        // as 3, then the new talker's PTT starts
};
inline constexpr std::uint8_t kCcActionTxRequest = 1;  // the only kind of call-control action
inline constexpr std::size_t kCcActions = 2;

// Bytes 12 to 91 of the slot's traffic channel request: the call's traffic fields.
struct L3VoiceParameters {
  std::uint32_t kind;  // channel kind
  ChannelVoice voice;  // bytes 16 to 83
  std::uint8_t spare84[8];
};
static_assert(sizeof(L3VoiceParameters) == 80);

// The call's own fields of a slot record.
struct L3CallFields {
  std::uint8_t eCallState;   // eCallState
  std::uint8_t grant_flags;  // kGrant...
  std::uint8_t pad2[2];
  ServiceSet services;       // BowlineService1_ set of the call
  std::uint32_t services_zero[2];
  std::uint32_t grant_handles[2];  // by control-channel slot; 0 none awaited
  std::uint8_t spare[20];
};
static_assert(sizeof(L3CallFields) == 48);
inline constexpr std::uint8_t kGrantStartSent = 0x01, kGrantLateSent = 0x02, kGrantOneSent = 0x0C,
                              kGrantSeriesOver = 0x80;

// ---- Shared by the PDU requests of layer 3 (area: layer-3 glue) ----
// A PDU request to the upper MAC with its head written and its payload cleared.
inline Req_Pdu RequestHead(std::uint32_t handle, std::uint8_t slot, std::uint32_t kind, std::uint8_t opcode,
                           std::uint32_t address, std::uint8_t answer) {
  Req_Pdu p{};
  p.type = UMacMsgType_Req_Pdu;
  p.handle = handle;
  p.slot = slot;
  p.kind = kind;
  p.opcode = opcode;
  p.fid = 0;
  p.address = address & 0xFFFFFFu;
  p.answer_slots = answer;
  return p;
}

// The record of one timeslot and its call.
struct L3Slot {
  std::uint32_t marker;
  std::uint8_t state;
  std::uint8_t mismatch_count;
  std::uint8_t slot_number;
  std::uint8_t pad7;
  std::uint32_t lpcn;
  std::uint32_t last_channel_request[46];
  std::uint8_t flags;
  std::uint8_t pad197[3];
  std::uint8_t call_message[752];
  L3VoiceParameters voice_parameters;
  L3CallFields call;
  CcAction actions[2];
  std::uint8_t action_count;
  std::uint8_t pad1329[3];
  std::uint32_t pending_action_handle;
  stL3Timer timers[6];
};
static_assert(offsetof(L3Slot, call_message) == 200 && offsetof(L3Slot, voice_parameters) == 952);
static_assert(offsetof(L3Slot, call) == 1032 && offsetof(L3Slot, actions) == 1080);

struct L3Instance {
  std::uint32_t version;
  std::uint32_t stored_cfg[kL3CfgWords];
  std::uint8_t forced_reconfiguration;  // the in-loop flag of the internal reset
  std::uint8_t pad257[3];
  std::uint32_t slot_tick;
  UMacMsg umac_request;
  BowlineL3Msg api_message;
  UMacMsg last_umac;
  BowlineL3Msg last_api_answer;
  alignas(8) DecodedPdu decoded;
  std::uint8_t timeslots;
  std::uint8_t pad_ts[3];
  L3Slot slots[kL3Slots];
  PendingRing umac_pending;
  PendingRing api_pending;
  TimerListHead timer_list;
  stL3Timer general_timer;
  stL3Timer cfg_timer;
  RecordTable temp_table;
  L3MobileRecord temp[kTempMobiles];
  RecordTable permanent_table;
  L3MobileRecord permanent[kPermanentMobiles];
  RecordTable group_table;
  L3GroupRecord groups[kL3Groups];
  std::uint32_t ulOperationDepth;
  std::uint32_t ulOperationMark;
};
static_assert(std::is_trivially_copyable_v<L3Instance>);
static_assert(offsetof(L3Instance, forced_reconfiguration) == 256);

// A C_ACKD to send (ETSI TS 102 361-4 C_ACKD: Response_Info, Reason_Code, target, source).
struct AckRequest {
  std::uint8_t slot;           // timeslot the mobile was heard on
  std::uint8_t response_info;  // 7 bits
  std::uint8_t reason;         // Reason_Code
  std::uint32_t target;        // 24 bits
  std::uint32_t source;        // 24 bits
};

// A C_AHOY to send, its fields in the order of the PDU.
struct AhoyRequest {
  std::uint8_t service_options_mirror;  // 7 bits
  std::uint8_t service_kind_flag;       // 1 bit
  std::uint8_t ambient_listening;       // 1 bit
  std::uint8_t ig;                      // 1: the target is a talkgroup
  std::uint8_t appended_blocks;         // bits 0-1 Appended_Blocks; bits 6-7 select the answer field
  std::uint8_t service_kind;            // 4 bits
  std::uint32_t target;                 // 24 bits
  std::uint32_t source;                 // 24 bits
};

// What a PDU request builder returns when nothing went to the upper MAC.
inline constexpr std::uint32_t kRequestFailed = 0xFFFFFFFFu;

class CBowline_L3 {
 public:
  CBowline_L3(TrunkingPort& port, L3Instance* instance) : port_(port), inst_(instance) {}
  virtual ~CBowline_L3() = default;

  L3Instance* instance() const { return inst_; }
  // One trace text of layer 3 (printf form, at most 191 characters kept).
  void Trace(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  // The site's own system identity code: that of the stored configuration.
  std::uint16_t OwnNetwork() const;

  void Raw_Init_L3(bool keep_tick);
  // A message of the application layer (or a front end in its place).
  void L3_HandleMsg_API(const BowlineL3Msg& msg);
  // A message of the upper MAC: confirm, PDU indication or slot tick.
  void L3_HandleMsg_UMac(const UMacMsg& msg);
  void Raw_Handle_Ind_Pdu(const UMacMsg& msg);

  // ---- Confirms ----
  void Raw_SendApi_Confirm(std::uint32_t handle, std::int32_t result, std::uint8_t cause, const DmrAddress* a,
                           const DmrAddress* b);

  // ---- Timers ----
  TimerList Timers() { return TimerList(inst_, inst_->timer_list, inst_->slot_tick); }
  void Raw_Timer_Start(stL3Timer& t, std::uint32_t id, std::uint64_t frames, std::uint32_t kind, const void* owner);
  void Raw_Timer_Stop(stL3Timer& t, bool trace);
  std::uint32_t Raw_Timer_Remaining(const stL3Timer& t, bool raw);
  void Raw_Handle_Timer(const UMacMsg& indication);
  bool Raw_Handle_TimerGeneral(std::uint32_t id);
  void Raw_Handle_Timer_Slot(L3Slot* slot, std::uint32_t id);
  void Raw_Handle_Timer_Ms(L3MobileRecord* mobile, std::uint32_t id);
  // Schedules the internal reset on the next tick.
  void ScheduleInternalReset();

  // ---- Mobile and group records ----
  L3MobileRecord* Raw_Mobile_Search(const DmrAddress& address, RecordTable& table);
  L3MobileRecord* Raw_Mobile_Search(std::uint32_t handle, RecordTable& table);
  L3MobileRecord* Raw_Mobile_Get(const DmrAddress& address, bool add);
  L3MobileRecord* Raw_Mobile_Add(const DmrAddress& address, RecordTable& table);
  void Raw_Mobile_Clear(L3MobileRecord& mobile);
  bool Raw_Mobile_HasOperation(const L3MobileRecord& mobile);
  static bool Raw_Mobile_IsServiceAllowed(const L3MobileRecord& mobile, std::uint32_t low, std::uint32_t high);
  L3GroupRecord* Raw_Group_Search(const GroupEntry& entry, RecordTable& table);
  L3GroupRecord* Raw_Group_Add(const GroupEntry& entry, RecordTable& table);

  // ---- Records brought up to date from the application layer's answers ----
  // The mobile's record in the table its status asks for (Temp for an
  // unknown mobile, else Permanent), with `data` as its instance data.
  L3MobileRecord* Raw_Mobile_Update(const MobileInstanceData& data, L3MobileRecord* mobile);
  // A BowlineL3MsgType_Res_Instance: the mobile's record and its talkgroups.
  L3MobileRecord* Raw_Update_Instance(const BowlineL3Msg& msg, L3MobileRecord* mobile);
  // A BowlineL3MsgType_Res_Group_Call that accepts the call: its talkgroup.
  void Raw_Group_Update(const BowlineL3Msg& msg);

  // ---- Pending handles, upper-MAC confirms and application answers ----
  void Raw_Handle_UMac_Confirm(const UMacMsg& c);
  void Raw_Handle_UMac_Confirm_Request_Cfg(const UMacMsg& c, std::uint32_t value);
  void Raw_Cfg_CheckSideConfigured(std::int32_t result, std::uint8_t cause);
  void Raw_Handle_UMac_Confirm_Channel_Cfg(const UMacMsg& c, std::uint32_t slot);
  void Raw_Handle_Response(const BowlineL3Msg& a);
  void Raw_Handle_Cancel_Call(const BowlineL3Msg& a);
  // True when a mobile operation took the answer.
  bool Raw_Handle_Api_Response(const BowlineL3Msg& a);
  bool Raw_Handle_Api_Response_MsOperation(const BowlineL3Msg& a, std::uint32_t id, std::uint8_t kind);

  // ---- Indications to the application layer: the handle sent, or 0 ----
  std::uint32_t Raw_Build_Api_Indication_Instance(L3MobileRecord& mobile, bool two_level);
  std::uint32_t Raw_Build_Api_Indication_Group_Call(L3MobileRecord& mobile);
  std::uint32_t Raw_Build_Api_Indication_P2P_Call(L3MobileRecord& mobile);
  void Raw_Build_Api_Indication_P2P_Cancel_Call(L3MobileRecord& mobile, std::uint32_t id);
  std::uint32_t Raw_Build_Api_Indication_ShortData(L3MobileRecord& mobile);

  // ---- Operation steps that send C_ACKD, WACK and C_AHOY ----
  void Raw_MobileOperation_NAckAck_Send(L3MobileRecord& mobile, eSequenceReason reason);
  void Raw_MobileOperation_WAck_Send(L3MobileRecord& mobile, eSequenceReason reason);
  void Raw_MobileOperation_Ahoy_Send(L3MobileRecord& mobile, eSequenceReason reason);
  bool Raw_MobileOperation_Build_Ack(L3MobileRecord& mobile, std::uint8_t code);
  bool Raw_MobileOperation_Build_Ahoy(L3MobileRecord& mobile);
  std::uint32_t Raw_MobileOperation_WAckTicks(const L3MobileRecord& mobile, bool shorten) const;
  std::uint8_t Raw_MobileOperation_Next(L3MobileRecord& mobile, std::uint8_t decision, eSequenceReason& reason);
  std::uint8_t Raw_MobileOperation_Select(L3MobileRecord& mobile, std::uint8_t index);

  // ---- PDU requests to the upper MAC: the handle (0 with no_handle), or kRequestFailed ----
  std::uint32_t Raw_Request_UMac_Pdu(const AckRequest& r, bool no_handle);
  std::uint32_t Raw_Request_UMac_Pdu_Ahoy(const AhoyRequest& r, std::uint8_t slot, bool no_handle);
  std::uint32_t Raw_Request_UMac_Pdu_Bcast(const L3MobileRecord* mobile, std::uint8_t slot, std::uint8_t reg_window,
                                           bool no_handle);
  std::uint32_t Raw_Request_UMac_Udt(const BcdDigitsRecord& bcd, std::uint32_t address_word, std::uint8_t slot,
                                     bool no_handle);
  std::uint32_t Raw_Build_UMac_UDT(L3MobileRecord& mobile, std::uint8_t slot);

  // ---- Requests of the application layer, received UDTs (area: application requests and UDTs) ----
  void Raw_Handle_Req_Cfg(const BowlineL3Msg& msg);
  void Raw_Handle_Req_Disable(const BowlineL3Msg& msg);
  void Raw_Handle_Res_Instance(const BowlineL3Msg& msg);
  void Raw_Handle_Req_ShortData(const BowlineL3Msg& msg);
  void Raw_Handle_Con_Group_Cfg(const BowlineL3Msg& msg);
  void Raw_Handle_Req_Group_Call(const BowlineL3Msg& msg);
  void Raw_Handle_Res_Group_Call(const BowlineL3Msg& msg);
  void Raw_Handle_Req_P2P_Call(const BowlineL3Msg& msg);
  void Raw_Handle_Setup_P2P_Call(const BowlineL3Msg& msg);
  void Raw_Handle_Req_Paging_Ms(const BowlineL3Msg& msg);
  void Raw_Handle_Req_DGNA(const BowlineL3Msg& msg);
  // Refuses a received UDT: a NACK operation on the sender's record, or a C_ACKD at once.
  // `from_operation`: the running operation that waited for the UDT refuses it
  // itself, so its reason goes out at once rather than the busy reason.
  void Raw_Handle_UDT_Send_NACK(const UMacMsg& indication, std::uint8_t reason, bool force,
                                bool from_operation = false);
  // Starts the NACK operation on a mobile's record (a refused UDT, a call refused for want of a slot).
  void Raw_Handle_UDT_Start_NAck(L3MobileRecord& mobile, std::uint32_t source, std::uint8_t reason,
                                 std::uint32_t service);
  // A PDU of the mobile during its status or short-data upload: true when the next step is chosen.
  bool Raw_MobileOperation_OprAccept_StatusTransportS_Receive(L3MobileRecord& mobile, eSequenceReason& reason);
  bool Raw_MobileOperation_SdmS_Receive(L3MobileRecord& mobile, eSequenceReason& reason);
  // ---- Mobile operations: framework, random access, registration, paging and NACK (opframe) ----
  // The step dispatcher: runs the current step of the mobile's operation with `reason`.
  void Raw_MobileOperation_Handle(L3MobileRecord& mobile, eSequenceReason reason);
  // Ends the running operation; `successor` is the kind about to start, or
  // MobileOperation_Count (14) when none follows.
  void Raw_MobileOperation_End(L3MobileRecord& mobile, std::uint8_t successor);
  void Raw_MobileOperation_MsInstance(L3MobileRecord& mobile, eSequenceReason reason);
  void Raw_MobileOperation_OprAccept(L3MobileRecord& mobile, eSequenceReason reason);
  // A fresh operation record of `kind`: the constructor defaults, the kind's
  // step program, its reason codes and its default acknowledgement source.
  static stMobileOperation Raw_MobileOperation_Program(std::uint8_t kind);
  // The common start of an operation: ends the running one, loads the kind's
  // program, selects its first step and names the mobile as the target. The
  // caller fills `ulApiHandle` and the service data, then runs the dispatcher
  // with SequenceReason_Start.
  stMobileOperation& Raw_MobileOperation_Load(L3MobileRecord& mobile, std::uint8_t kind);
  // Registration: the decision without further data, and the mobile's answer
  // to the registration AHOY (true when the next step is chosen).
  void Raw_MobileOperation_OprAccept_Register_ACK(L3MobileRecord& mobile);
  bool Raw_MobileOperation_Register_Receive(L3MobileRecord& mobile, eSequenceReason& reason);
  // Received CSBKs: random access, a mobile's acknowledgement, maintenance.
  void Raw_Handle_C_Rand(const CsbkCRand& c, std::uint8_t slot);
  void Raw_Handle_C_Acku(const CsbkCAckU& c, const UMacMsg& indication);
  void Raw_Handle_P_MAINT(const CsbkPMaint& c, std::uint8_t slot);
  void Raw_Handle_P2PVoiceCallService(const CsbkCRand& c, std::uint8_t slot);
  void Raw_Handle_GroupVoiceCallService(const CsbkCRand& c, std::uint8_t slot);
  void Raw_Handle_ShortDataMessage(const CsbkCRand& c, std::uint8_t slot);
  void Raw_Handle_StatusTransportService(const CsbkCRand& c, std::uint8_t slot);
  void Raw_Handle_VoiceCallSignallingService(const CsbkCRand& c, std::uint8_t slot);
  void Raw_Handle_RegisterService(const CsbkCRand& c, std::uint8_t slot);
  void Raw_Handle_DeRegisterService(const CsbkCRand& c, std::uint8_t slot);
  // The gateway identifier that answers a request to `address` of service kind `kind`.
  static std::uint32_t Raw_Map_GatewayAddress(std::uint32_t address, std::uint8_t kind);
  // The common start of an operation a C_RAND asks for: the mobile's usable
  // record with the operation loaded and the C_RAND's fields in its service
  // data, or null when no record could be had.
  L3MobileRecord* Raw_Start_C_Rand_Operation(const CsbkCRand& c, std::uint8_t slot, std::uint8_t kind);
  // A voice-call operation of a C_RAND with its answer source and services (the call kind's own
  // service when the target names none); nullptr after refusing the request.
  // Command registration: the periodic mass-registration broadcast of the mobile's control
  // slot is stopped while one mobile is asked to register, and restarted afterwards.
  void Raw_MassReg_StopBroadcast(const L3MobileRecord& mobile);
  // A data request sent to the mobile: wait for its acknowledgement when asked for one;
  // count the repetitions of one that expects no answer (true once the operation ended).
  bool DataOperation_AwaitMobileAck(L3MobileRecord& mobile, const char* name);
  bool DataOperation_GroupSendingDone(L3MobileRecord& mobile, const char* name, eSequenceReason reason);
  // Queues the voice PDU of a slot's running call-control action and waits for its confirm.
  bool PostVoiceActionPdu(L3Slot& slot, const Req_Pdu& p);
  void Raw_MassReg_RestartBroadcast(const L3MobileRecord& mobile);
  L3MobileRecord* Raw_Start_C_Rand_Call(const CsbkCRand& c, std::uint8_t slot, std::uint8_t kind,
                                        std::uint64_t call_service, std::uint64_t& services);
  // A C_ACKD answer without a handle to the requesting mobile.
  void Raw_Answer_C_Rand(std::uint8_t slot, std::uint8_t reason, std::uint32_t target, std::uint32_t source);
  // Acceptance handlers of the operation kinds.
  void Raw_MobileOperation_OprAccept_Register(L3MobileRecord& mobile, eSequenceReason reason);
  void Raw_MobileOperation_OprAccept_Paging(L3MobileRecord& mobile, eSequenceReason reason);
  void Raw_MobileOperation_OprAccept_MassRequest(L3MobileRecord& mobile, eSequenceReason reason);
  void Raw_MobileOperation_OprAccept_Group_Call(L3MobileRecord& mobile, eSequenceReason reason);
  void Raw_MobileOperation_OprAccept_P2P_Call_S(L3MobileRecord& mobile, eSequenceReason reason);
  void Raw_MobileOperation_OprAccept_P2P_Call_R(L3MobileRecord& mobile, eSequenceReason reason);
  void Raw_MobileOperation_OprAccept_StatusTransportS(L3MobileRecord& mobile, eSequenceReason reason);
  void Raw_MobileOperation_OprAccept_StatusTransportR(L3MobileRecord& mobile, eSequenceReason reason);
  void Raw_MobileOperation_OprAccept_SdmS(L3MobileRecord& mobile, eSequenceReason reason);
  void Raw_MobileOperation_OprAccept_SdmR(L3MobileRecord& mobile, eSequenceReason reason);
  void Raw_MobileOperation_OprAccept_Dgna(L3MobileRecord& mobile, eSequenceReason reason);

  // ---- Slot records, channel requests, call-control actions and voice calls (voicecalls) ----
  virtual void Raw_Slot_State_Change(L3Slot& slot, std::uint8_t state, bool mark);
  // Sends the slot's channel request; `omit`: broadcasts left out of a control channel.
  void Raw_Slot_State_Update(L3Slot& slot, bool mark, std::uint32_t omit);
  void FillControlChannel(ChannelTscc& tscc, std::uint32_t omit);
  void FillTrafficChannel(L3Slot& slot, Req_Channel& request);
  void Raw_Slot_Handle_ChInd(const UMacMsg& tick);
  void Raw_Handle_Req_Tx_Call(const BowlineL3Msg& msg);
  bool Raw_Slot_State_Voice_CcAction_Add_TxRequest(L3Slot& slot, std::uint8_t action);
  void Raw_Slot_State_Voice_CcAction(L3Slot& slot, eSequenceReason reason);
  void Raw_Slot_CcAction_Next(L3Slot& slot);
  void Raw_Slot_State_Voice_CcAction_TxCall(L3Slot& slot, eSequenceReason reason);
  // True when the action now waits; otherwise `result` holds the answer to send, if any.
  bool Raw_Slot_State_Voice_CcAction_TxCall_HandleTxAction_Normal(L3Slot& slot, bool& force_idle,
                                                                  std::optional<std::int32_t>& result);
  bool Raw_Slot_State_Voice_CcAction_TxCall_HandleTxAction_ALS(L3Slot& slot, bool& force_idle,
                                                               std::optional<std::int32_t>& result);
  // The normal call's Tx actions: push to talk, release of the talker, release of the call.
  bool TxAction_PushToTalk(L3Slot& slot, std::optional<std::int32_t>& result);
  bool TxAction_ReleasePtt(L3Slot& slot, std::optional<std::int32_t>& result);
  bool TxAction_ReleaseCall(L3Slot& slot, bool& force_idle, std::optional<std::int32_t>& result);
  bool Raw_Slot_State_Voice_CcAction_StartPtt(L3Slot& slot);
  bool Raw_Slot_State_Voice_CcAction_ReleasePtt(L3Slot& slot, bool release);
  std::optional<bool> Raw_Slot_State_Voice_CcAction_ReleaseSpeaker(L3Slot& slot);
  void Raw_Slot_State_Voice_CcAction_EndCall(L3Slot& slot);
  bool Raw_Slot_State_Voice_CcAction_InterruptPtt(L3Slot& slot, bool first, bool release);
  static bool Raw_Slot_Voice_SiteSpeaks(const L3Slot& slot);
  static bool Raw_Slot_Voice_MsSpeaks(const L3Slot& slot);
  // Queues the release of the whole call (call-length timer, talk limit of a duplex call).
  void Raw_Slot_State_Voice_StopCall(L3Slot& slot);
  void Raw_SendApi_Call_Status(L3Slot& slot);
  virtual void Raw_SendApi_Group_Call_Status(const BowlineL3Msg& msg);
  // A talkgroup (type 11, 14) or individual (type 17) call message: true when it
  // was refused for want of a free traffic slot (and confirmed with -3).
  virtual bool Raw_Slot_State_Voice_Init(const BowlineL3Msg& m);
  void Raw_Slot_State_Voice_SetCallData(L3Slot& slot, const BowlineL3Msg& m, bool initial);
  void Raw_Slot_State_Voice_SetDlSource(L3Slot& slot, std::uint8_t source, std::uint8_t item,
                                        std::uint32_t parameter, std::uint8_t record);
  int Raw_Slot_State_Voice_FindGroupCall(const DmrAddress& group);
  int Raw_Slot_State_Voice_FindP2PCall(const DmrAddress& calling, const DmrAddress& called);
  int Raw_Slot_FindFree();
  void Raw_Slot_State_Voice_SendGrant(L3Slot& slot, bool late);
  void Raw_Slot_State_Voice_BuildGrant(L3Slot& slot, bool late, std::uint32_t target);
  // A NACK operation (reason 0x22 from 0xFFFECA) for a party of a call whose start failed.
  void Raw_Slot_State_Voice_NAck(L3MobileRecord& mobile);
  // Call set-up operations: what the acceptance handlers of a call ask of a received PDU.
  bool Raw_MobileOperation_OprAccept_P2P_Call_S_Receive(L3MobileRecord& mobile, eSequenceReason* reason);
  bool Raw_MobileOperation_OprAccept_P2P_Call_R_Receive(L3MobileRecord& mobile, eSequenceReason* reason,
                                                        bool* interrupted);
  bool Raw_MobileOperation_OprAccept_Group_Call_Receive(L3MobileRecord& mobile, eSequenceReason* reason);
  bool Raw_MobileOperation_OprAccept_Group_Call_AlreadyRunning(L3MobileRecord& mobile, std::uint32_t unused);

  // The settings record; absent, every reader takes its default.
  void SetSettings(const stk::stBowlineSettings* settings) { settings_ = settings; }

  RecordLinks Links() const { return RecordLinks(inst_); }
  template <class T = L3MobileRecord>
  T* At(std::uint32_t offset) const {
    return Links().At<T>(offset);
  }
  std::uint32_t Offset(const void* record) const { return Links().Offset(record); }
  // Number of internal-check failures written (error-location records).
  unsigned check_failures() const { return check_failures_; }

 protected:
  // The steps that the request, slot and operation handling give; this core
  // refuses nothing it does not know and leaves the rest to them. An answer
  // (Res_Instance, Res_Group_Call) reaches HandleApiRequest only when no
  // mobile operation took it.
  virtual void HandleApiRequest(const BowlineL3Msg& msg);
  // A PDU indication of the upper MAC by its kind: a CSBK (random access,
  // answers of mobiles), a UDT, or a voice-call PDU of a traffic slot.
  virtual void Raw_Handle_CSBK(const UMacMsg& msg);
  virtual void Raw_Handle_UDT(const UMacMsg& msg);
  virtual void Raw_Slot_State_Voice_UMac_Pdu(const UMacMsg& msg);
  virtual void HandleSlotIndication(const UMacMsg& msg);
  virtual void HandleSlotTimer(L3Slot& slot, std::uint32_t id);
  virtual void ApplyConfiguration(const BowlineL3Msg& cfg);
  // Every event of an operation goes through here to the step dispatcher.
  virtual void RunOperation(L3MobileRecord& mobile, eSequenceReason reason) {
    Raw_MobileOperation_Handle(mobile, reason);
  }
  // Confirms that belong to the voice and UDT handling of a slot or an operation.
  virtual void Raw_Slot_State_Voice_UMac_Confirm(const UMacMsg& c, std::uint32_t slot);
  virtual void Raw_Handle_UMac_Confirm_Request_Pdu(const UMacMsg& c, std::uint32_t mobile_id);
  // Every channel confirm or notice of a slot, after the slot's own
  // bookkeeping: the call state, its report, the slot's new state after a
  // notice or a refusal, and its pending call-control action.
  virtual void HandleChannelNotice(L3Slot& slot, const UMacMsg& c);
  virtual void Raw_Slot_State_Voice_Start(L3Slot& slot, bool confirmed);
  // Record updates from an application answer: the instance data (the mobile
  // may move to the other table; null when it cannot be kept) and a talkgroup.
  virtual L3MobileRecord* UpdateFromInstanceAnswer(const BowlineL3Msg& a, L3MobileRecord& mobile) {
    return Raw_Update_Instance(a, &mobile);
  }
  virtual void UpdateFromGroupAnswer(const BowlineL3Msg& a) { Raw_Group_Update(a); }
  // The acknowledgement source of a short-data answer (random-access services).
  virtual std::uint32_t Raw_Map_TargetAddress(std::uint32_t called, std::uint32_t source, std::uint32_t kind);
  virtual std::uint32_t Raw_Map_Address(std::uint32_t called, std::uint32_t source, std::uint32_t kind,
                                        std::uint8_t answer);
  // ---- What the request handling takes from the slot and call handling (area: application requests) ----
  // True when the call found no free traffic slot (the request is then confirmed -3).
  // An error-location record: the source line and the function, then the check count.
  void Raw_ErrorLocation(int line, const char* where);
  // A mobile's status 123 (talk request) or 125 (release request) acting on its call: the decision.
  virtual std::uint8_t Raw_StatusTransport_CallAction(L3MobileRecord& mobile, std::uint32_t status);
  // Steps shared by the status, short-data and DGNA operations.
  bool DecodeReceivedUdt(bool raw);
  void DataOperation_Jump(L3MobileRecord& mobile, std::uint8_t index);
  bool DataOperation_SendIndication(L3MobileRecord& mobile);
  void DataOperation_StoreDigits(L3MobileRecord& mobile, std::size_t count_byte);
  void DataOperation_StatusIndication(L3MobileRecord& mobile, eSequenceReason reason);
  void DataOperation_AskForShortData(L3MobileRecord& mobile, eSequenceReason reason);
  void DataOperation_Finish(L3MobileRecord& mobile, std::uint8_t decision, std::int32_t result, std::uint8_t cause,
                            eSequenceReason reason);
  bool DataOperation_AnswerFromMobile(L3MobileRecord& mobile, eSequenceReason reason, std::uint8_t& answer);
  void DataOperation_SendUdt(L3MobileRecord& mobile, eSequenceReason reason, bool dgna);
  void DataOperation_UdtToMobile(L3MobileRecord& mobile, eSequenceReason reason, bool dgna);

  void CheckFailed() { ++check_failures_; }
  const stk::stBowlineSettings* settings() const { return settings_; }

 private:
  L3MobileRecord* SearchMobile(RecordTable& table, const DmrAddress* address, std::uint32_t handle);

  // Decision of a sending step: the next step, the reason code to send
  // (kKeepSendReason: as the next-step rule left it), the step's tail (with
  // `wack_tail` also the application handle and every operation timer), the dispatcher.
  static constexpr int kKeepSendReason = -1;
  void StepDecided(L3MobileRecord& mobile, std::uint8_t decision, eSequenceReason reason, int send_reason,
                   bool wack_tail);
  // ---- Call set-up operations (voicecalls) ----
  // Repetitions of the set-up phase: (phase / period + 1) modulo 256, 0 when the phase is shorter.
  std::uint32_t CallSetupRepeats(std::uint32_t phase, std::uint32_t period) const;
  std::uint32_t CallSetupPhaseTicks() const;
  // A call step's decision and tail: the next step, the reason code to send, the
  // acknowledgement source for an ACK or NACK step (`map_source`), the handles
  // and timers released (`all_handles`: also the application's), the dispatcher.
  void CallStepDecided(L3MobileRecord& mobile, std::uint8_t decision, eSequenceReason reason, int send_reason,
                       bool map_source, bool all_handles);
  void CallStepTail(L3MobileRecord& mobile, eSequenceReason reason, bool map_source, bool all_handles);
  // The AHOY step that decision Ahoy leads to: its appended-blocks field and source; false
  // when the program has none there (call set-up and data operations alike).
  bool CallPrepareAhoy(L3MobileRecord& mobile, std::uint8_t param, std::uint32_t source);
  static bool CallServiceReceivable(const L3MobileRecord& mobile, std::uint32_t low, std::uint32_t high);
  // One event of a private call from the mobile, of one to the mobile, and
  // of a talkgroup call: a function per reason and per call step (call_setup.cpp).
  class P2PCallS;
  class P2PCallR;
  class GroupCall;
  // The steps of one voice PDU received on a traffic slot (voice_call.cpp).
  class TrafficPdu;
  // One event of a slot's pending Tx-call action, a function per reason (slot_state.cpp).
  class TxCallAction;
  // The front end's answer to a mobile's operation, a function per answer type (l3_pending.cpp).
  class OperationAnswer;
  void StartOperationTimer(L3MobileRecord& mobile, std::uint32_t id, std::uint32_t frames);
  void StopOperationTimer(L3MobileRecord& mobile, std::uint32_t id);
  bool OperationTimerRunning(L3MobileRecord& mobile, std::uint32_t id);
  // A sent PDU request (pending kind 5): its handle kept with a pending entry and the send
  // timer; false (and no handle) when the upper MAC refused it.
  bool AwaitPduConfirm(L3MobileRecord& mobile, std::uint32_t handle);
  std::int32_t WAckExpiry(L3MobileRecord& mobile);
  // Posts the request staged in umac_request: its handle, or kRequestFailed.
  std::uint32_t PostStagedRequest(std::uint32_t handle);
  std::uint32_t QueueIndication();

  TrunkingPort& port_;
  L3Instance* inst_;
  const stk::stBowlineSettings* settings_ = nullptr;
  unsigned check_failures_ = 0;
};

}  // namespace bowline
