// The message between layer 3 and the upper MAC (also exchanged with a front
// end that takes a layer's place), and the typed layouts of its requests:
// site configuration, channel state of one slot, one PDU to send. Every
// record is little-endian, trivially copyable and of fixed layout; a typed
// record is copied in and out of the 99 words of a UMacMsg.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace bowline {

inline constexpr std::size_t kUMacMsgWords = 99;

enum UMacMsgType : std::uint32_t {
  UMacMsgType_Confirm = 1,      // upper MAC to layer 3
  UMacMsgType_Disable = 2,      // layer 3 to upper MAC
  UMacMsgType_Req_Cfg = 3,      // layer 3 to upper MAC
  UMacMsgType_Req_Channel = 4,  // layer 3 to upper MAC
  UMacMsgType_Req_Pdu = 5,      // layer 3 to upper MAC
  UMacMsgType_Ind_Pdu = 6,      // upper MAC to layer 3
  UMacMsgType_Ind_Slot = 7,     // upper MAC to layer 3, once per TDMA frame
};

// Word 0 the type, word 1 the handle (0: no confirm wanted; all ones: a PDU
// the upper MAC generated itself), byte 8 the slot where a type concerns one.
struct UMacMsg {
  std::uint32_t w[kUMacMsgWords];
};
static_assert(sizeof(UMacMsg) == 396);
static_assert(std::is_trivially_copyable_v<UMacMsg>);

inline constexpr std::uint32_t kUMacHandleNone = 0;
inline constexpr std::uint32_t kUMacHandleOwn = 0xFFFFFFFFu;

// Results in word 2 of a UMacMsgType_Confirm.
enum UMacConfirmResult : std::int32_t {
  UMacConfirm_Done = 0,              // configuration or channel request carried out
  UMacConfirm_Sent = 1,              // queued PDU sent (or removed as already covered)
  UMacConfirm_SentGrantStarted = 2,  // sent, and the grant for the mobile's answer started
  UMacConfirm_SelfSynced = 3,        // self synchronisation reached
  UMacConfirm_Refused = -1,          // request refused, PDU dropped unsent, queue flushed
  UMacConfirm_Outdated = -2,         // removed from a voice queue as outdated
  UMacConfirm_NoAnswer = -3,         // granted uplink slots passed without the answer
  UMacConfirm_AnswerFailed = -4,     // the answer in the granted slot failed its check
  UMacConfirm_VoiceStarted = -5,     // notice: traffic slot moved on to header or payload
  UMacConfirm_HangTime = -6,         // notice: traffic slot went back to protection
  UMacConfirm_Cleared = -7,          // notice: traffic slot finished clearing, now idle
};

// PDU kinds: word 3 of Req_Pdu and Ind_Pdu.
enum PayLoadRequest : std::uint32_t {
  PayLoadRequest_Csbk = 1,             // 64 bits after the 16-bit header; 96 raw bits
  PayLoadRequest_Usbd = 2,             // 4-bit format (first data byte), then the data
  PayLoadRequest_Mbc = 3,              // byte 28 continuation blocks, bits from byte 29
  PayLoadRequest_Udt = 4,              // 80-bit data header, then the data blocks
  PayLoadRequest_Voice_Header = 5,     // 56 LC bits after FLCO and FID
  PayLoadRequest_Voice_Payload = 6,    // 216 bits: three vocoder frames
  PayLoadRequest_Voice_PiHeader = 7,   // 80 bits
  PayLoadRequest_Voice_Generated = 8,  // made by the upper MAC itself; refused in requests
  PayLoadRequest_Voice_FullLc = 9,     // 56 LC bits for the embedded signalling
  PayLoadRequest_Voice_ReverseCh = 10, // a 4-bit command, or 11 bits as they are
  PayLoadRequest_Voice_Terminator = 11,// 56 LC bits
};

// Channel kinds of Req_Channel word 3.
enum ChannelKind : std::uint32_t {
  ChannelKind_Idle = 1,
  ChannelKind_Tscc = 2,
  ChannelKind_Voice = 3,
  ChannelKind_SelfSync = 256,
};

// Channel states of a slot.
enum SlotChannel : std::uint32_t {
  SlotChannel_Disabled = 0,
  SlotChannel_Idle = 1,
  SlotChannel_Tscc = 2,
  SlotChannel_Voice = 3,
  SlotChannel_SelfSync = 4,
};

enum VoicePayloadState : std::uint8_t {
  VoicePayloadState_None = 0,
  VoicePayloadState_Protected = 1,
  VoicePayloadState_Header = 2,
  VoicePayloadState_Payload = 3,
  VoicePayloadState_Terminator = 4,
};

enum VoiceAutoState : std::uint8_t {
  VoiceAutoState_None = 0,
  VoiceAutoState_Replay_Voice = 1,
  VoiceAutoState_Replay_Beep = 2,
  VoiceAutoState_Replay_Hangtime = 3,
  VoiceAutoState_Record = 4,
};

// Voice sources of a traffic channel request.
inline constexpr std::uint8_t Voice_Source_None = 0;
inline constexpr std::uint8_t Voice_Dl_Source_TestPattern = 4;
inline constexpr std::uint8_t Voice_Dl_Source_Recorded = 5;
inline constexpr std::uint8_t Voice_Dl_Source_Auto = 6;
inline constexpr std::uint8_t Voice_Ul_Source_Accept = 7;
inline constexpr std::uint8_t Voice_Ul_Source_Record = 8;
inline constexpr std::uint8_t Voice_Ul_Source_Other = 9;

// The site configuration; bytes 0 to 47 are kept whole by the upper MAC.
struct Req_Cfg {
  std::uint32_t type;               // UMacMsgType_Req_Cfg
  std::uint32_t handle;
  std::uint16_t channel;            // logical channel number (12 bits); 0xFFFF with colour 0xFF: self sync
  std::uint8_t colour_code;         // 0..15; 0xFF in a self-synchronisation request
  std::uint8_t reserved11;
  std::uint8_t aloha_reserved1;     // first reserved bit of C_ALOHA
  std::uint8_t aloha_reserved2;     // second reserved bit; non-zero also allows USBD on an idle slot
  std::uint8_t aloha_tsync;         // C_ALOHA site timeslot synchronisation bit
  std::uint8_t aloha_version;       // 3 bits
  std::uint8_t aloha_offset;        // C_ALOHA offset bit; a change shifts the slot counter
  std::uint8_t aloha_active_conn;   // C_ALOHA active-connection bit
  std::uint8_t nrand_wait;          // NRand_Wait, 4 bits
  std::uint8_t reg;                 // Reg, 1 bit
  std::uint8_t backoff;             // Backoff, 4 bits
  std::uint8_t model;               // 0 tiny, 1 small, 2 large, 3 huge
  std::uint16_t net;                // network identity
  std::uint16_t site;               // site identity
  std::uint16_t t_emerg_timer;      // T_EMERG_TIMER token
  std::uint16_t t_ms_ms_timer;      // T_MS-MS_TIMER token
  std::uint16_t t_ms_line_timer;    // T_MS-LINE_TIMER token
  std::uint8_t t_packet_timer;      // T_PACKET_TIMER token
  std::uint8_t reserved33[3];
  std::uint32_t downlink_hz;        // stamped into every generated slot's record when non-zero
  std::uint32_t uplink_hz;          // stamped into every received slot's record when non-zero
  std::uint8_t site_params_flag1;   // first flag of the general site parameters broadcast
  std::uint8_t site_params_flag2;   // second flag
  std::uint8_t reserved46[2];
};
static_assert(sizeof(Req_Cfg) == 48);
static_assert(offsetof(Req_Cfg, channel) == 8);
static_assert(offsetof(Req_Cfg, colour_code) == 10);
static_assert(offsetof(Req_Cfg, aloha_reserved1) == 12);
static_assert(offsetof(Req_Cfg, aloha_offset) == 16);
static_assert(offsetof(Req_Cfg, model) == 21);
static_assert(offsetof(Req_Cfg, net) == 22);
static_assert(offsetof(Req_Cfg, site) == 24);
static_assert(offsetof(Req_Cfg, t_packet_timer) == 32);
static_assert(offsetof(Req_Cfg, downlink_hz) == 36);
static_assert(offsetof(Req_Cfg, uplink_hz) == 40);
static_assert(offsetof(Req_Cfg, site_params_flag1) == 44);

// One user-defined broadcast of a control channel.
struct UserBroadcast {
  std::uint16_t bits;       // 96 or 192
  std::uint8_t pdu[24];     // raw PDU bits, most significant bit first
};
static_assert(sizeof(UserBroadcast) == 26);

// Control-channel fields of Req_Channel (channel kind 2), from byte 16.
struct ChannelTscc {
  std::uint8_t aloha_mask;          // 5 bits; also of the mass-registration broadcast
  std::uint8_t aloha_service_function;  // 2 bits
  std::uint8_t par;                 // partition bits appended to the system code, 2 bits
  std::uint8_t reserved19;
  std::uint32_t aloha_ms_address;   // 24 bits; also of the mass-registration broadcast
  std::uint32_t broadcast_enable;   // bit n enables broadcast n (1..9); the Aloha is always on
  std::uint32_t broadcast_period[10];  // slot-counter steps
  std::uint8_t broadcast_multi_block[10];  // non-zero: sent as a multi-block control PDU
  std::uint8_t reg_window;          // Reg_Window, 4 bits
  std::uint8_t reserved79;
  UserBroadcast user_broadcast[4];
};
static_assert(sizeof(ChannelTscc) == 168);

// Traffic fields of Req_Channel (channel kind 3), from byte 16.
struct ChannelVoice {
  std::uint8_t traced16;
  std::uint8_t dl_source;           // 4 test pattern, 5 recorded, 6 automatic
  std::uint8_t pattern;             // test pattern selector for source 4
  std::uint8_t reserved19;
  std::uint32_t ms_address;         // mobile on the channel, 24 bits
  std::uint8_t ul_source;           // 0 none, 7 accept, 8 record, 9 other kind
  std::uint8_t voice_headers;       // voice headers before the payload
  std::uint8_t traced26;
  std::uint8_t reserved27;
  std::uint16_t hang_slots;         // slots of protection after the voice; 0 ends it at once
  std::uint16_t clear_bursts;       // P_CLEAR bursts when the call is cleared
  std::uint16_t traced32;
  std::uint8_t hang_flags;          // bit 0: P_PROTECT (set) or replacement terminator (clear)
  std::uint8_t reserved35;
  std::uint32_t protect_target;     // of P_PROTECT and P_CLEAR
  std::uint32_t protect_source;
  std::uint32_t lc_target;          // of the link control
  std::uint32_t lc_source;
  std::uint8_t protect_kind;        // bits 0-2; bit 7 swaps target and source in P_PROTECT
  std::uint8_t group_call;          // non-zero: P_PROTECT and P_CLEAR carry source 0
  std::uint8_t lc_flco;             // 0 group voice channel user, 3 unit to unit
  std::uint8_t lc_service_options;
  std::uint8_t user_frame_number;   // number of the user-defined voice frame
  std::uint8_t user_frame[27];      // three 72-bit vocoder frames
};
static_assert(offsetof(ChannelVoice, ul_source) == 24 - 16);
static_assert(offsetof(ChannelVoice, hang_slots) == 28 - 16);
static_assert(offsetof(ChannelVoice, hang_flags) == 34 - 16);
static_assert(offsetof(ChannelVoice, protect_target) == 36 - 16);
static_assert(offsetof(ChannelVoice, lc_target) == 44 - 16);
static_assert(offsetof(ChannelVoice, protect_kind) == 52 - 16);
static_assert(offsetof(ChannelVoice, user_frame_number) == 56 - 16);
static_assert(offsetof(ChannelVoice, user_frame) == 57 - 16);

// The channel state of one slot; bytes 0 to 183 are kept in the slot record.
struct Req_Channel {
  std::uint32_t type;      // UMacMsgType_Req_Channel
  std::uint32_t handle;
  std::uint8_t slot;       // 0 or 1; bytes 8 to 10 all 0xFF: refused in self sync
  std::uint8_t byte9;
  std::uint8_t byte10;
  std::uint8_t reserved11;
  std::uint32_t kind;      // ChannelKind
  union {
    ChannelTscc tscc;
    ChannelVoice voice;
  };
};
static_assert(sizeof(Req_Channel) == 184);
static_assert(offsetof(Req_Channel, kind) == 12);
static_assert(offsetof(Req_Channel, tscc) == 16);
static_assert(offsetof(Req_Channel, tscc.broadcast_enable) == 24);
static_assert(offsetof(Req_Channel, tscc.broadcast_period) == 28);
static_assert(offsetof(Req_Channel, tscc.broadcast_multi_block) == 68);
static_assert(offsetof(Req_Channel, tscc.reg_window) == 78);
static_assert(offsetof(Req_Channel, tscc.user_broadcast) == 80);

inline constexpr std::size_t kReqPduControlBytes = 64;  // control and data kinds, from byte 28
inline constexpr std::size_t kReqPduVoiceBytes = 32;    // voice kinds, from byte 32

// One PDU to send (words 0 to 22); also the layout of Ind_Pdu and of a
// send-queue entry.
struct Req_Pdu {
  std::uint32_t type;          // UMacMsgType_Req_Pdu (Ind_Pdu: 6)
  std::uint32_t handle;        // confirmed when sent or dropped
  std::uint8_t slot;
  std::uint8_t reserved9[3];
  std::uint32_t kind;          // PayLoadRequest
  std::uint8_t opcode;         // CSBKO of a CSBK or MBC, FLCO of a link control; 0xFF raw
  std::uint8_t fid;            // feature set identity; 0xFF raw
  std::uint16_t bits;          // payload bits
  std::uint32_t address;       // the mobile whose answer is awaited, or the LC target (24 bits)
  std::uint8_t answer_slots;   // uplink slots granted for the answer; 0 and 0xFF: none
  std::uint8_t reserved25[3];
  union {
    std::uint8_t data[kReqPduControlBytes];  // kinds 1 to 4: payload, MSB first
    struct {
      std::uint32_t sequence;                // voice sequence number of the call
      std::uint8_t data[kReqPduVoiceBytes];  // payload, MSB first
      std::uint8_t letter;                   // burst letter of the superframe, 1 (A) to 6 (F)
      std::uint8_t reserved65[27];
    } voice;
  };
};
static_assert(sizeof(Req_Pdu) == 92);
static_assert(std::is_trivially_copyable_v<Req_Pdu>);
static_assert(offsetof(Req_Pdu, kind) == 12);
static_assert(offsetof(Req_Pdu, opcode) == 16);
static_assert(offsetof(Req_Pdu, bits) == 18);
static_assert(offsetof(Req_Pdu, address) == 20);
static_assert(offsetof(Req_Pdu, answer_slots) == 24);
static_assert(offsetof(Req_Pdu, data) == 28);
static_assert(offsetof(Req_Pdu, voice.sequence) == 28);
static_assert(offsetof(Req_Pdu, voice.data) == 32);
static_assert(offsetof(Req_Pdu, voice.letter) == 64);

// Words 1 to 3 of a UMacMsgType_Confirm.
struct UMacConfirm {
  std::uint32_t type;    // UMacMsgType_Confirm
  std::uint32_t handle;
  std::int32_t result;   // UMacConfirmResult
  std::uint32_t extra;   // the slot for the notices -5, -6 and -7, else 0
};

// The typed view of a message and back; the rest of the message is left as it is.
template <typename Record>
Record FromUMacMsg(const UMacMsg& msg) {
  static_assert(sizeof(Record) <= sizeof(UMacMsg) && std::is_trivially_copyable_v<Record>);
  Record out;
  std::memcpy(&out, msg.w, sizeof out);
  return out;
}

template <typename Record>
void ToUMacMsg(const Record& record, UMacMsg& msg) {
  static_assert(sizeof(Record) <= sizeof(UMacMsg) && std::is_trivially_copyable_v<Record>);
  std::memcpy(msg.w, &record, sizeof record);
}

// A message of `record` alone, its other words zero.
template <typename Record>
UMacMsg ToUMacMsg(const Record& record) {
  UMacMsg msg{};
  ToUMacMsg(record, msg);
  return msg;
}

// Payload bits a PDU kind carries at most, within its request's area; 0 for
// a kind that a request may not carry. A CSBK carries 64 content bits, or 96
// raw bits; a USBD 76 after its 4-bit format (96 less the CRC); an MBC what
// its area holds from byte 29; a UDT an 80-bit header and four blocks (448).
std::uint16_t ReqPduPayloadLimit(std::uint32_t kind);

// True when the request's payload bit count fits its kind and its area.
bool ReqPduPayloadFits(const Req_Pdu& pdu);

}  // namespace bowline
