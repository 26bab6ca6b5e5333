// The message between the application layer and layer 3 (also exchanged with
// a front end that takes the application layer's place, so its bytes are an
// external interface), its types, and the address, talkgroup and mobile
// records that travel inside it. Little-endian, fixed layout, trivially
// copyable: the records are copied byte for byte in and out of the 504 words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace bowline {

inline constexpr std::size_t kL3MsgWords = 504;  // 2016 bytes

// Word 0 the message type (0 marks an empty queue slot), word 1 the handle.
struct BowlineL3Msg {
  std::uint32_t w[kL3MsgWords];
};
static_assert(sizeof(BowlineL3Msg) == 2016);
static_assert(std::is_trivially_copyable_v<BowlineL3Msg>);

enum BowlineL3MsgType : std::uint32_t {
  BowlineL3MsgType_Confirm = 1,
  BowlineL3MsgType_Response = 2,
  BowlineL3MsgType_Req_Disable = 3,
  BowlineL3MsgType_Req_Cfg = 4,
  BowlineL3MsgType_Ind_Instance = 5,
  BowlineL3MsgType_Res_Instance = 6,
  BowlineL3MsgType_Req_ShortData = 7,
  BowlineL3MsgType_Ind_ShortData = 8,
  BowlineL3MsgType_Con_Group_Cfg = 10,
  BowlineL3MsgType_Req_Group_Call = 11,
  BowlineL3MsgType_Req_Tx_Call = 12,
  BowlineL3MsgType_Ind_Group_Call = 13,
  BowlineL3MsgType_Res_Group_Call = 14,
  BowlineL3MsgType_Ind_P2P_Call = 15,
  BowlineL3MsgType_Req_P2P_Call = 16,
  BowlineL3MsgType_Setup_P2P_Call = 17,
  BowlineL3MsgType_Ind_P2P_Cancel_Call = 18,
  BowlineL3MsgType_Req_Cancel_Call = 19,
  BowlineL3MsgType_Ind_Call_Status = 20,
  BowlineL3MsgType_Req_Paging_Ms = 21,
  BowlineL3MsgType_Req_DGNA = 22,
  BowlineL3MsgType_Ind_Timer = 23,
};

// Call state of a traffic slot's call (BowlineL3MsgType_Ind_Call_Status byte 40).
enum eCallState : std::uint8_t {
  CallState_End = 0,
  CallState_Talking_Simplex = 1,
  CallState_Talking_Duplex = 2,
  CallState_HangTime = 3,
  CallState_Queued = 4,
  CallState_Ringing = 5,
};
// Source of the downlink speech of a call (Req_Group_Call byte 216, Req_Tx_Call byte 112).
enum SourceOfSpeech : std::uint8_t {
  SourceOfSpeech_MsInCell = 0,
  SourceOfSpeech_Ext = 1,
  SourceOfSpeech_Test_Tune = 2,
  SourceOfSpeech_MsRecord = 3,
  SourceOfSpeech_RePlay = 4,
  SourceOfSpeech_AutoRecordRePlay = 5,
};
// Transmit action of a BowlineL3MsgType_Req_Tx_Call (byte 12).
enum RequestTxAction : std::uint8_t {
  RequestTxAction_None = 0,
  RequestTxAction_PTT_Push = 1,
  RequestTxAction_PTT_ReleaseCmd = 2,
  RequestTxAction_PTT_ReleaseReq = 3,
  RequestTxAction_Call_Release = 4,
};

// ---- Address of a party --------------------------------------------------------

enum DmrAddressKind : std::uint8_t {
  DmrAddressKind_None = 0,
  DmrAddressKind_Mobile = 1,
  DmrAddressKind_Device = 2,  // dispatcher or other device
  DmrAddressKind_Group = 3,
  DmrAddressKind_AllCall = 4,
};

// Number byte: bits 6-7 the number type, bits 0-5 the digit count.
enum DmrNumberType : std::uint8_t {
  DmrNumberType_Pstn = 0x00,
  DmrNumberType_Pabx = 0x40,
  DmrNumberType_Line = 0x80,
  DmrNumberType_Disp = 0xC0,
};
inline constexpr std::uint8_t kNumberTypeMask = 0xC0;
inline constexpr std::uint8_t kDigitCountMask = 0x3F;
inline constexpr std::size_t kMaxDigits = 44;     // what the digit bytes hold
inline constexpr std::uint16_t kOwnNetwork = 0xFFFF;

struct DmrAddress {
  std::uint8_t kind;
  std::uint8_t spare1;
  std::uint16_t network;  // system identity code; 0xFFFF the site's own
  std::uint32_t id;       // 24-bit address
  std::uint8_t number;    // number type | digit count
  std::uint8_t digits[22];  // two per byte, high nibble first
  char name[64];            // zero-terminated
  std::uint8_t spare95;
};
static_assert(sizeof(DmrAddress) == 96);
static_assert(offsetof(DmrAddress, network) == 2 && offsetof(DmrAddress, id) == 4);
static_assert(offsetof(DmrAddress, number) == 8 && offsetof(DmrAddress, digits) == 9);
static_assert(offsetof(DmrAddress, name) == 31);
static_assert(std::is_trivially_copyable_v<DmrAddress>);

// ---- Talkgroup with its call parameters --------------------------------------------

struct GroupEntry {
  DmrAddress address;
  std::uint16_t flags;  // bit 0 listen only
  std::uint16_t item_time_s;
  std::uint8_t hang_time_s;
  std::uint8_t inactive_s;  // TV_Inactive
  std::uint8_t terminators;
  std::uint8_t clears;
  std::uint8_t late_entry_s;
  std::uint8_t headers;
  std::uint8_t spare106[2];
};
static_assert(sizeof(GroupEntry) == 108);
static_assert(offsetof(GroupEntry, flags) == 96 && offsetof(GroupEntry, item_time_s) == 98);
static_assert(offsetof(GroupEntry, hang_time_s) == 100 && offsetof(GroupEntry, headers) == 105);

// ---- What the application layer knows of one mobile -------------------------------

enum MobileStatusType : std::uint32_t {
  MobileStatus_Type_MsUnknown = 0,
  MobileStatus_Type_MsValid = 1,
  MobileStatus_Type_MsStuned = 2,
  MobileStatus_Type_MsKilled = 3,
  MobileStatus_Type_Group = 4,
};
inline constexpr std::uint32_t kMobileStatusTypeMask = 0x7;
inline constexpr std::uint32_t MobileStatus_Type_MsRegistered = 0x8;

inline constexpr std::size_t kMobileGroups = 16;
inline constexpr std::uint8_t kGroupFlagAttachedMask = 0x3;  // 3 over the air, 1 static
inline constexpr std::uint8_t kGroupFlagSelected = 0x4;

// A 64-bit service set kept as two words, low word first.
struct ServiceSet {
  std::uint32_t low;
  std::uint32_t high;
};
static_assert(sizeof(ServiceSet) == 8);

struct MobileInstanceData {
  DmrAddress address;
  std::uint32_t power_save;
  std::uint32_t groups[kMobileGroups];  // bits 0-23 a talkgroup id, 0 empty
  std::uint8_t group_flags[kMobileGroups];
  std::uint8_t ip_count;
  std::uint8_t spare181[3];
  std::uint32_t ip_info[4];
  ServiceSet originate;
  ServiceSet originate_alt;  // used when bit 63 of the requested set is 1
  ServiceSet supported;
  ServiceSet supported_alt;
  std::uint32_t ulMobileStatus;
  std::uint32_t traced;
  std::uint8_t spare240[16];
};
static_assert(sizeof(MobileInstanceData) == 256);
static_assert(offsetof(MobileInstanceData, power_save) == 96);
static_assert(offsetof(MobileInstanceData, groups) == 100);
static_assert(offsetof(MobileInstanceData, group_flags) == 164);
static_assert(offsetof(MobileInstanceData, ip_count) == 180);
static_assert(offsetof(MobileInstanceData, ip_info) == 184);
static_assert(offsetof(MobileInstanceData, originate) == 200);
static_assert(offsetof(MobileInstanceData, originate_alt) == 208);
static_assert(offsetof(MobileInstanceData, supported) == 216);
static_assert(offsetof(MobileInstanceData, supported_alt) == 224);
static_assert(offsetof(MobileInstanceData, ulMobileStatus) == 232);

// ---- Typed layouts of the messages that the core builds or reads ---------------------
// Each is copied in and out of a BowlineL3Msg (L3MsgAs / L3MsgFrom).

// BowlineL3MsgType_Confirm; the sender clears the first 208 bytes.
struct L3Confirm {
  std::uint32_t type;
  std::uint32_t handle;
  std::int32_t result;
  std::uint8_t cause;
  std::uint8_t pad13[3];
  DmrAddress a;
  DmrAddress b;
};
static_assert(sizeof(L3Confirm) == 208);
static_assert(offsetof(L3Confirm, result) == 8 && offsetof(L3Confirm, cause) == 12);
static_assert(offsetof(L3Confirm, a) == 16 && offsetof(L3Confirm, b) == 112);

// BowlineL3MsgType_Response, the application's answer to an indication.
struct L3Response {
  std::uint32_t type;
  std::uint32_t handle;
  std::int32_t result;
  std::uint8_t reason;
  std::uint8_t pad13[3];
};
static_assert(offsetof(L3Response, reason) == 12);

// BowlineL3MsgType_Ind_Instance; cleared length 112.
struct L3IndInstance {
  std::uint32_t type;
  std::uint32_t handle;
  std::uint8_t address_head[8];  // bytes 0 to 7 of the mobile's DmrAddress
  std::uint32_t group_words[15];
  std::uint8_t ip_count;
  std::uint8_t pad77[3];
  std::uint32_t ip_info[4];
  ServiceSet requested;
  std::uint32_t zero[2];
};
static_assert(sizeof(L3IndInstance) == 112);
static_assert(offsetof(L3IndInstance, group_words) == 16 && offsetof(L3IndInstance, ip_count) == 76);
static_assert(offsetof(L3IndInstance, ip_info) == 80 && offsetof(L3IndInstance, requested) == 96);

// BowlineL3MsgType_Res_Instance.
struct L3ResInstance {
  std::uint32_t type;
  std::uint32_t handle;  // the indication's
  MobileInstanceData data;
  std::uint8_t indication_tail[16];  // bytes 96 to 111 of the indication
  std::uint8_t group_count;          // at most 16
  std::uint8_t pad281[3];
  GroupEntry groups[kMobileGroups];
};
static_assert(offsetof(L3ResInstance, data) == 8 && offsetof(L3ResInstance, indication_tail) == 264);
static_assert(offsetof(L3ResInstance, group_count) == 280 && offsetof(L3ResInstance, groups) == 284);
static_assert(sizeof(L3ResInstance) <= sizeof(BowlineL3Msg));

// BowlineL3MsgType_Req_Cfg: words 0 to 62 are the site configuration.
inline constexpr std::size_t kL3CfgWords = 63;
struct L3ReqCfg {
  std::uint32_t type;
  std::uint32_t handle;
  std::uint16_t system_code;  // bits 12-13 the model
  std::uint8_t colour_code;
  std::uint8_t pad11;
  std::uint16_t control_lcn;
  std::uint8_t flags;
  std::uint8_t pad15;
  std::uint32_t downlink_hz[24];
  std::uint32_t uplink_hz[24];
  std::uint32_t nonzero[4];  // bytes 208 to 223
  std::uint8_t nrand_wait;
  std::uint8_t backoff;
  std::uint8_t aloha_offset;
  std::uint8_t flag227;
  std::uint16_t t_emerg_timer;
  std::uint16_t t_ms_ms_timer;
  std::uint16_t t_ms_line_timer;
  std::uint8_t t_packet_timer;
  std::uint8_t reg;
  std::uint8_t reg_window;
  std::uint8_t bcast_flag;
  std::uint8_t byte238;
  std::uint8_t pad239;
  std::uint32_t word240;
  std::uint32_t word244;
  std::uint8_t self_sync;
  std::uint8_t aloha_ts_sync;
  std::uint8_t aloha_version;
  std::uint8_t aloha_active;
};
static_assert(sizeof(L3ReqCfg) == kL3CfgWords * 4);
static_assert(offsetof(L3ReqCfg, downlink_hz) == 16 && offsetof(L3ReqCfg, uplink_hz) == 112);
static_assert(offsetof(L3ReqCfg, nrand_wait) == 224 && offsetof(L3ReqCfg, t_emerg_timer) == 228);
static_assert(offsetof(L3ReqCfg, t_packet_timer) == 234 && offsetof(L3ReqCfg, reg_window) == 236);
static_assert(offsetof(L3ReqCfg, word240) == 240 && offsetof(L3ReqCfg, self_sync) == 248);
static_assert(offsetof(L3ReqCfg, aloha_active) == 251);

// The system identity code of a stored configuration (words 0 to 62).
inline std::uint16_t SystemCodeOf(const std::uint32_t (&cfg)[kL3CfgWords]) {
  std::uint16_t code;
  std::memcpy(&code, reinterpret_cast<const std::byte*>(cfg) + offsetof(L3ReqCfg, system_code), sizeof code);
  return code;
}

// BowlineL3MsgType_Ind_Call_Status; cleared length 240.
struct L3IndCallStatus {
  std::uint32_t type;
  std::uint32_t handle;  // the call's
  std::uint32_t downlink_hz;
  std::uint32_t uplink_hz;
  std::uint16_t lcn;
  std::uint8_t slot;
  std::uint8_t service_options;
  std::uint8_t pad20[4];
  ServiceSet services;
  std::uint32_t zero[2];
  std::uint8_t eCallState;
  std::uint8_t eReceiveTalker;
  std::uint8_t speech_item;
  std::uint8_t pad43;
  std::uint32_t speech_parameter;
  DmrAddress listener;
  DmrAddress talker;
};
static_assert(sizeof(L3IndCallStatus) == 240);
static_assert(offsetof(L3IndCallStatus, lcn) == 16 && offsetof(L3IndCallStatus, services) == 24);
static_assert(offsetof(L3IndCallStatus, eCallState) == 40 && offsetof(L3IndCallStatus, speech_parameter) == 44);
static_assert(offsetof(L3IndCallStatus, listener) == 48 && offsetof(L3IndCallStatus, talker) == 144);

// BowlineL3MsgType_Ind_Timer, once per TDMA frame; cleared length 140.
inline constexpr std::size_t kMaxTimeslots = 32;
struct L3IndTimer {
  std::uint32_t type;
  std::uint32_t handle;  // word 1 of the slot tick (0)
  std::uint32_t tick;    // slot counter, modulo 24576
  std::uint32_t channel_kind[kMaxTimeslots];
};
static_assert(sizeof(L3IndTimer) == 140);

// Byte offsets of the fields of the other message types.
namespace l3msg {
inline constexpr std::size_t kShortDataDestination = 8, kShortDataSender = 104, kShortDataKind = 200,
                             kShortDataFlags = 202, kShortDataBits = 208, kShortDataBytes = 210,
                             kShortDataRecord = 272;
inline constexpr std::size_t kGroupCallOptions = 8, kGroupCallEntry = 12, kGroupCallTalker = 120,
                             kGroupCallSource = 216, kGroupCallItem = 217, kGroupCallParameter = 220,
                             kGroupCallKept = 484, kGroupCallRefused = 484, kGroupCallReason = 485;
inline constexpr std::size_t kTxCallHandle = 8, kTxCallAction = 12, kTxCallTalker = 16, kTxCallKept = 120;
inline constexpr std::size_t kIndGroupCallCalled = 12, kIndGroupCallCalling = 108;
inline constexpr std::size_t kIndP2PCalled = 12, kIndP2PCalling = 108;
inline constexpr std::size_t kP2PCalled = 12, kP2PCalling = 108, kP2PData = 208, kP2PDataFollows = 656,
                             kP2PDataBits = 664, kP2PDataBytes = 666;
inline constexpr std::size_t kSetupP2PParameters = 728, kSetupP2PFlags = 738, kSetupP2PSource = 739,
                             kSetupP2PKept = 752;
inline constexpr std::size_t kCancelReason = 8, kIndCancelHasAddress = 8, kIndCancelAddress = 12;
inline constexpr std::size_t kPagingKind = 8, kPagingMobile = 12;
inline constexpr std::size_t kDgnaFirst = 8, kDgnaSecond = 104, kDgnaGroup = 200, kDgnaAssign = 308,
                             kDgnaFlags = 309, kDgnaBits = 400, kDgnaBytes = 402, kDgnaMobile = 464;
}  // namespace l3msg

// Copies a typed layout out of, or into, the leading bytes of a message.
template <class T>
T L3MsgAs(const BowlineL3Msg& m) {
  static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= sizeof(BowlineL3Msg));
  T t;
  std::memcpy(&t, m.w, sizeof t);
  return t;
}
template <class T>
void L3MsgFrom(BowlineL3Msg& m, const T& t) {
  static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= sizeof(BowlineL3Msg));
  std::memcpy(m.w, &t, sizeof t);
}

}  // namespace bowline
