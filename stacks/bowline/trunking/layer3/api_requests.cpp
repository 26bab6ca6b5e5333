// Layer 3's handling of the application layer's requests and answers: the
// site configuration (stored, sent to the upper MAC, the two slots' channel
// states), the disable step, answers that no operation waits for any more,
// talkgroup calls, and the requests that start an operation on a mobile.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "stacks/bowline/trunking/layer3/dmr_address.h"
#include "stacks/bowline/trunking/layer3/l3_instance.h"
#include "stacks/bowline/trunking/layer3/mobile_operation.h"

namespace bowline {

namespace {

// Channel states of a slot (the slot records' L3SlotState).
constexpr std::uint8_t kSlotSelfSync = 1, kSlotIdle = 2, kSlotTscc = 3, kSlotVoice = 4;

// Number of RF channel entries in a configuration's downlink_hz and uplink_hz arrays. Every loop
// over channels visits all of them, whether they are in use or not.
constexpr std::size_t kRfChannels = 24;
// A channel entry whose downlink and uplink both hold this value counts as unused.
constexpr std::uint32_t kUnusedHz = 0xFFFFFFFFu;
// Inclusive bounds that FrequencyValid applies to each frequency of a channel in use. 12499 Hz is
// refused, and so is anything above the upper bound.
constexpr std::uint32_t kLowestHz = 12500, kHighestHz = 0xFFFFCF2Bu;
// The downlink spacing that turns a frequency offset from channel 0 into an offset in channel
// numbers.
constexpr std::int32_t kChannelSpacingHz = 12500;
// Highest LPCN allowed. It applies to the control channel and to every channel number derived from
// the frequencies.
constexpr std::int32_t kHighestLpcn = 4094;
// The largest 14-bit value; a larger system code is refused.
constexpr std::uint16_t kHighestSystemCode = 16383;
// Length in frames of the configuration timer that starts once the request has gone to the upper
// MAC. It is longer when self synchronisation is asked for.
constexpr std::uint32_t kSelfSyncCfgFrames = 333, kCfgFrames = 17;
// The no-change test compares only this byte range. The first 8 bytes hold the type word and the
// handle word, so a configuration resent under a new handle still counts as unchanged. Fields laid
// out after self_sync, such as the C_ALOHA time-slot sync, version and active values, never count
// as a change.
constexpr std::size_t kCompareFirst = 8, kCompareEnd = offsetof(L3ReqCfg, self_sync) + 1;  // bytes 8 to 248
// Bits of flags. Bit 0 makes slot 1 a control channel and is required. Bit 1 makes slot 2 a
// control channel as well. Bit 4 becomes aloha_reserved2 of the upper-MAC request.
constexpr std::uint8_t kFlagSlot1Control = 0x01, kFlagSlot2Control = 0x02, kFlagAlohaReserved2 = 0x10;

// Reads a T at a byte offset of the message words through memcpy, so the offset does not need to
// be aligned for T.
template <class T>
T Field(const BowlineL3Msg& m, std::size_t offset) {
  T t;
  std::memcpy(&t, reinterpret_cast<const std::uint8_t*>(m.w) + offset, sizeof t);
  return t;
}

// Reads one byte at a byte offset of the message words.
std::uint8_t Byte(const BowlineL3Msg& m, std::size_t offset) {
  return reinterpret_cast<const std::uint8_t*>(m.w)[offset];
}

// An entry that is half used (one frequency set, the other still the marker) counts as in use.
// ConfigurationFault then refuses it under "frequency", because the marker lies above kHighestHz.
bool ChannelInUse(const L3ReqCfg& c, std::size_t i) {
  return !(c.downlink_hz[i] == kUnusedHz && c.uplink_hz[i] == kUnusedHz);
}

bool FrequencyValid(std::uint32_t hz) { return hz >= kLowestHz && hz <= kHighestHz; }

// The logical channel number of RF channel i, counted from the control channel's
// LPCN by the downlink spacing (signed 32-bit, truncating toward zero).
std::int32_t ChannelNumber(const L3ReqCfg& c, std::size_t i) {
  // The difference is taken unsigned and then reinterpreted as signed, so a channel below channel
  // 0 gives a positive delta and a channel above it a negative one. Example: with LPCN 100, a
  // channel 25000 Hz below channel 0 gives 100 + 2 = 102, and one 12500 Hz above gives 99. An
  // offset of 20000 Hz truncates to one step.
  const auto delta = static_cast<std::int32_t>(c.downlink_hz[0] - c.downlink_hz[i]);
  return static_cast<std::int32_t>(c.control_lcn) + delta / kChannelSpacingHz;
}

// Counts two timeslots per RF channel in use. The 24 channels give at most 48, which fits the
// byte.
std::uint8_t TimeslotsOf(const L3ReqCfg& c) {
  unsigned in_use = 0;
  for (std::size_t i = 0; i < kRfChannels; ++i) in_use += ChannelInUse(c, i) ? 1 : 0;
  return static_cast<std::uint8_t>(2 * in_use);
}

// The first reason a configuration is refused, or null when it is valid.
const char* ConfigurationFault(const L3ReqCfg& c) {
  // The checks run in a fixed order and stop at the first failure. The caller only traces the
  // returned text and answers every fault the same way, with result -1.
  if ((c.flags & kFlagSlot1Control) == 0) return "slot 1 is no control channel";
  // The control LPCN must lie in 1..4094.
  if (c.control_lcn == 0 || c.control_lcn > kHighestLpcn) return "LPCN";
  if (c.system_code > kHighestSystemCode) return "system identity code";
  if (c.colour_code > 15) return "colour code";
  // Self sync, time-slot sync and active must each be 0 or 1; the version must be 0 to 4.
  if (c.self_sync > 1 || c.aloha_ts_sync > 1 || c.aloha_active > 1 || c.aloha_version > 4) return "C_ALOHA flags";
  for (std::size_t i = 0; i < kRfChannels; ++i) {
    // Unused entries are skipped. Each entry in use needs both frequencies in range and a derived
    // channel number in 0..4094.
    if (!ChannelInUse(c, i)) continue;
    if (!FrequencyValid(c.downlink_hz[i]) || !FrequencyValid(c.uplink_hz[i])) return "frequency";
    const std::int32_t n = ChannelNumber(c, i);
    if (n < 0 || n > kHighestLpcn) return "channel number";
  }
  const std::uint8_t timeslots = TimeslotsOf(c);
  // Two timeslots means exactly one RF channel is in use. No channel, or two or more, is refused.
  if (timeslots == 0 || timeslots > 2) return "number of RF channels";
  // Each of these three is a 4-bit value, 0 to 15.
  if (c.nrand_wait > 15 || c.backoff > 15 || c.reg_window > 15) return "NRand_Wait, Backoff or registration window";
  if (c.aloha_offset > 1 || c.flag227 > 1 || c.bcast_flag > 1) return "flags";
  // Every word of nonzero must be set; a single zero call timer refuses the whole configuration.
  if (std::any_of(std::begin(c.nonzero), std::end(c.nonzero), [](std::uint32_t w) { return w == 0; })) {
    return "call timer";
  }
  return nullptr;
}

// Whether the fields that the lower layers are built from differ.
bool LowerLayersDiffer(const L3ReqCfg& stored, const L3ReqCfg& c) {
  // Only these scalar fields and the channel frequencies decide a lower-layer reset. NRand_Wait,
  // Backoff, the call timers and the C_ALOHA sync, version and active values can change without
  // one.
  if (stored.system_code != c.system_code || stored.control_lcn != c.control_lcn ||
      stored.colour_code != c.colour_code || stored.flags != c.flags || stored.self_sync != c.self_sync ||
      stored.aloha_offset != c.aloha_offset || stored.flag227 != c.flag227) {
    return true;
  }
  for (std::size_t i = 0; i < kRfChannels; ++i) {
    // Here a stored entry counts as in use only when both of its frequencies lie below the marker.
    // Among entries that are not in use in the stored configuration, only channel 0 is compared.
    const bool stored_in_use = stored.downlink_hz[i] < kUnusedHz && stored.uplink_hz[i] < kUnusedHz;
    if ((i == 0 || stored_in_use) &&
        (stored.downlink_hz[i] != c.downlink_hz[i] || stored.uplink_hz[i] != c.uplink_hz[i])) {
      return true;
    }
  }
  return false;
}

// Builds the upper MAC's request under a handle that Layer 3 chose, not the application's. Only RF
// channel 0's frequencies are sent. SplitSystemCode splits the system code into model, net and
// site; in the tests 0x2ABC gives 2, 10 and 188.
Req_Cfg UMacConfiguration(const L3ReqCfg& c, std::uint32_t handle) {
  Req_Cfg r{};
  r.type = UMacMsgType_Req_Cfg;
  r.handle = handle;
  // With self sync, all-ones values replace the control LPCN and the colour code.
  const bool self_sync = c.self_sync == 1;
  r.channel = self_sync ? 0xFFFF : c.control_lcn;
  r.colour_code = self_sync ? 0xFF : c.colour_code;
  r.aloha_reserved2 = (c.flags & kFlagAlohaReserved2) != 0 ? 1 : 0;
  r.aloha_tsync = c.aloha_ts_sync;
  r.aloha_version = c.aloha_version;
  r.aloha_offset = c.aloha_offset;
  r.aloha_active_conn = c.aloha_active;
  r.nrand_wait = c.nrand_wait;
  r.reg = c.reg;
  r.backoff = c.backoff;
  const SystemIdentity id = SplitSystemCode(c.system_code);
  r.model = id.model;
  r.net = id.net;
  r.site = id.site;
  r.t_emerg_timer = c.t_emerg_timer;
  r.t_ms_ms_timer = c.t_ms_ms_timer;
  r.t_ms_line_timer = c.t_ms_line_timer;
  r.t_packet_timer = c.t_packet_timer;
  r.downlink_hz = c.downlink_hz[0];
  r.uplink_hz = c.uplink_hz[0];
  // site_params_flag1 is always 0; aloha_reserved1 stays 0 from the value-initialisation of r.
  r.site_params_flag1 = 0;
  r.site_params_flag2 = c.bcast_flag;
  return r;
}

}  // namespace

// Traces the line and place of an internal error and records it with CheckFailed. Nothing is
// answered to the sender.
void CBowline_L3::Raw_ErrorLocation(int line, const char* where) {
  Trace("### Line %d: %s", line, where);
  CheckFailed();
}

// ---- Dispatch ----

void CBowline_L3::HandleApiRequest(const BowlineL3Msg& msg) {
  // Word 0 holds the message type and word 1 the sender's handle. A type without a handler gets a
  // confirm with result -1 on that handle.
  switch (msg.w[0]) {
    case BowlineL3MsgType_Req_Disable:
      Raw_Handle_Req_Disable(msg);
      break;
    case BowlineL3MsgType_Req_Cfg:
      Raw_Handle_Req_Cfg(msg);
      break;
    case BowlineL3MsgType_Res_Instance:
      Raw_Handle_Res_Instance(msg);
      break;
    case BowlineL3MsgType_Req_ShortData:
      Raw_Handle_Req_ShortData(msg);
      break;
    case BowlineL3MsgType_Con_Group_Cfg:
      Raw_Handle_Con_Group_Cfg(msg);
      break;
    case BowlineL3MsgType_Req_Group_Call:
      Raw_Handle_Req_Group_Call(msg);
      break;
    case BowlineL3MsgType_Req_Tx_Call:
      Raw_Handle_Req_Tx_Call(msg);
      break;
    case BowlineL3MsgType_Res_Group_Call:
      Raw_Handle_Res_Group_Call(msg);
      break;
    case BowlineL3MsgType_Req_P2P_Call:
      Raw_Handle_Req_P2P_Call(msg);
      break;
    case BowlineL3MsgType_Setup_P2P_Call:
      Raw_Handle_Setup_P2P_Call(msg);
      break;
    case BowlineL3MsgType_Req_Paging_Ms:
      Raw_Handle_Req_Paging_Ms(msg);
      break;
    case BowlineL3MsgType_Req_DGNA:
      Raw_Handle_Req_DGNA(msg);
      break;
    default:
      Raw_SendApi_Confirm(msg.w[1], -1, 0, nullptr, nullptr);
      break;
  }
}

// ---- Configuration ----

void CBowline_L3::ApplyConfiguration(const BowlineL3Msg& cfg) { Raw_Handle_Req_Cfg(cfg); }

// Validates the configuration first. If nothing compared has changed, it confirms at once.
// Otherwise it resets the lower layers when their fields changed, stores the new configuration and
// sends it to the upper MAC. An accepted change is not confirmed here: the upper MAC's confirm for
// the pending entry added below completes it later.
void CBowline_L3::Raw_Handle_Req_Cfg(const BowlineL3Msg& msg) {
  const L3ReqCfg c = L3MsgAs<L3ReqCfg>(msg);
  Trace("~#rCBowline_L3::Raw_Handle_Req_Cfg( ): handle 0x%08X", c.handle);
  Trace("Aloha version %u, self sync %u, Aloha active %u, Aloha TS sync %u", c.aloha_version, c.self_sync,
        c.aloha_active, c.aloha_ts_sync);
  Trace("System code 0x%04X, colour code %u, LPCN %u, flags 0x%02X", c.system_code, c.colour_code, c.control_lcn,
        c.flags);
  // Only channels in use are traced.
  for (std::size_t i = 0; i < kRfChannels; ++i) {
    if (ChannelInUse(c, i)) Trace("RF channel %zu: downlink %u Hz, uplink %u Hz", i, c.downlink_hz[i], c.uplink_hz[i]);
  }
  Trace("Timers %u %u %u %u, NRand_Wait %u, Backoff %u, offset %u, byte 227 %u", c.nonzero[0], c.nonzero[1],
        c.nonzero[2], c.nonzero[3], c.nrand_wait, c.backoff, c.aloha_offset, c.flag227);
  Trace("T_EMERG %u, T_MS-MS %u, T_MS-LINE %u, T_PACKET %u, Reg %u, window %u, broadcast %u, %u, %u, %u",
        c.t_emerg_timer, c.t_ms_ms_timer, c.t_ms_line_timer, c.t_packet_timer, c.reg, c.reg_window, c.bcast_flag,
        c.byte238, c.word240, c.word244);

  // A refused configuration changes nothing. No upper-MAC message or slot change happens, and the
  // stored configuration and its handle stay as they were.
  if (const char* fault = ConfigurationFault(c)) {
    Trace("Failure, do not accept configuration (%s)", fault);
    Raw_SendApi_Confirm(c.handle, -1, 0, nullptr, nullptr);
    return;
  }
  // ConfigurationFault has already made sure that this is 2.
  const std::uint8_t timeslots = TimeslotsOf(c);
  L3ReqCfg stored;
  // The assertion keeps the memcpy filling exactly the stored words.
  static_assert(sizeof stored == sizeof inst_->stored_cfg);
  std::memcpy(&stored, inst_->stored_cfg, sizeof stored);
  const auto* now = reinterpret_cast<const std::uint8_t*>(msg.w);
  const auto* kept = reinterpret_cast<const std::uint8_t*>(inst_->stored_cfg);
  // Both the timeslot count and every compared byte must match for the request to count as
  // unchanged.
  if (timeslots == inst_->timeslots && std::memcmp(now + kCompareFirst, kept + kCompareFirst,
                                                   kCompareEnd - kCompareFirst) == 0) {
    Trace("No change");
    // With no change, only the handle word is updated. The fields outside the compared range keep
    // their stored values, and the confirm with result 0 goes out at once.
    inst_->stored_cfg[1] = c.handle;
    Raw_SendApi_Confirm(c.handle, 0, 0, nullptr, nullptr);
    return;
  }
  // The reset happens before the new configuration is stored or sent, so the upper MAC receives
  // Disable and then Req_Cfg, in that order. The Disable carries the application's handle.
  if (LowerLayersDiffer(stored, c)) {
    Trace("Lower layer reset");
    // Raw_Init_L3(true) clears Layer 3's state; in the tests, mobile records are gone afterwards.
    Raw_Init_L3(true);
    UMacMsg disable{};
    disable.w[0] = UMacMsgType_Disable;
    disable.w[1] = c.handle;
    inst_->umac_request = disable;
    port_.AddToMsgQueue_UMac(inst_->umac_request);
  }
  inst_->timeslots = timeslots;
  // The whole message, handle included, becomes the stored configuration, so a later identical
  // request takes the no-change path.
  std::memcpy(inst_->stored_cfg, msg.w, sizeof inst_->stored_cfg);

  const bool self_sync = c.self_sync == 1;
  // The upper MAC gets its own handle from the port, distinct from the application's.
  const std::uint32_t handle = port_.Next_Handle();
  if (self_sync) Trace("Set self sync!");
  inst_->umac_request = UMacMsg{};
  ToUMacMsg(UMacConfiguration(c, handle), inst_->umac_request);
  port_.AddToMsgQueue_UMac(inst_->umac_request);
  // The pending entry links the upper MAC's confirm for this handle back to the configuration
  // request. That confirm is what answers the application.
  Raw_Pending_Add(inst_->umac_pending, handle, PendingKind_UMacCfg, 1);
  Raw_Timer_Start(inst_->cfg_timer, Timer_L3_General_Request_Cfg, self_sync ? kSelfSyncCfgFrames : kCfgFrames,
                  L3TimerKind_General, nullptr);

  L3Slot& slot0 = inst_->slots[0];
  L3Slot& slot1 = inst_->slots[1];
  // Self sync puts both slots in the self-sync state, unmarked. Otherwise slot 0 becomes a control
  // channel, and slot 1 does too when flag bit 1 is set; if not, slot 1 becomes idle.
  if (self_sync) {
    Raw_Slot_State_Change(slot0, kSlotSelfSync, false);
    Raw_Slot_State_Change(slot1, kSlotSelfSync, false);
  } else {
    Raw_Slot_State_Change(slot0, kSlotTscc, true);
    if ((c.flags & kFlagSlot2Control) != 0) {
      Raw_Slot_State_Change(slot1, kSlotTscc, true);
    } else if (slot1.state != kSlotIdle && slot1.state != kSlotVoice) {
      Raw_Slot_State_Change(slot1, kSlotIdle, true);
    }
  }
  Trace("~#-Raw_Handle_Req_Cfg(): End");
}

// Resets Layer 3 and disables the upper MAC under the request's handle. No confirm is sent here.
void CBowline_L3::Raw_Handle_Req_Disable(const BowlineL3Msg& msg) {
  const std::uint32_t handle = msg.w[1];
  Trace("~#rCBowline_L3::Raw_Handle_Req_Disable( ): handle 0x%08X", handle);
  Raw_Init_L3(true);
  UMacMsg disable{};
  disable.w[0] = UMacMsgType_Disable;
  disable.w[1] = handle;
  inst_->umac_request = disable;
  port_.AddToMsgQueue_UMac(inst_->umac_request);
  // This is written after Raw_Init_L3, so the handle word is set while the other stored words stay
  // cleared; in the tests, the LPCN word is 0 afterwards.
  inst_->stored_cfg[1] = handle;
}

// ---- Answers that no operation took ----

void CBowline_L3::Raw_Handle_Res_Instance(const BowlineL3Msg& msg) {
  // Only answers with a nonzero handle are used. The mobile is looked up, not added, by the
  // address in the answer's data, and its record is updated only when it is found.
  Trace("~#rCBowline_L3::Raw_Handle_Res_Instance( ): handle 0x%08X", msg.w[1]);
  if (msg.w[1] != 0) {
    const DmrAddress address = Field<DmrAddress>(msg, offsetof(L3ResInstance, data));
    if (L3MobileRecord* mobile = Raw_Mobile_Get(address, false)) Raw_Update_Instance(msg, mobile);
  }
  Trace("~#-Raw_Handle_Res_Instance(): End");
}

void CBowline_L3::Raw_Handle_Con_Group_Cfg(const BowlineL3Msg& msg) {
  Trace("~#rCBowline_L3::Raw_Handle_Con_Group_Cfg( ): handle 0x%08X", msg.w[1]);
  // A group-configuration confirm that reaches this dispatcher is an internal error, and no
  // confirm is sent.
  Raw_ErrorLocation(__LINE__, "CBowline_L3::Raw_Handle_Con_Group_Cfg");
  Trace("~#-Raw_Handle_Con_Group_Cfg(): End");
}

void CBowline_L3::Raw_Handle_Req_Group_Call(const BowlineL3Msg& msg) {
  const std::uint16_t own = OwnNetwork();
  Trace("~#rCBowline_L3::Raw_Handle_Req_Group_Call( ): handle 0x%08X, options 0x%02X", msg.w[1],
        Byte(msg, l3msg::kGroupCallOptions));
  Trace("Group %s, talker %s, byte 416 %u",
        AddressText(Field<DmrAddress>(msg, l3msg::kGroupCallEntry), own).c_str(),
        PartyText(Field<DmrAddress>(msg, l3msg::kGroupCallTalker), own).c_str(), Byte(msg, 416));
  // A nonzero result from Raw_Slot_State_Voice_Init means no call was set up. It is only traced;
  // nothing is answered to the application here.
  if (Raw_Slot_State_Voice_Init(msg)) Trace("Failed to setup group call");
  Trace("~#-Raw_Handle_Req_Group_Call(): End");
}

void CBowline_L3::Raw_Handle_Res_Group_Call(const BowlineL3Msg& msg) {
  const std::uint16_t own = OwnNetwork();
  const std::uint8_t refused = Byte(msg, l3msg::kGroupCallRefused);
  Trace("~#rCBowline_L3::Raw_Handle_Res_Group_Call( ): handle 0x%08X, options 0x%02X, refused %u", msg.w[1],
        Byte(msg, l3msg::kGroupCallOptions), refused);
  Trace("Group %s, talker %s", AddressText(Field<DmrAddress>(msg, l3msg::kGroupCallEntry), own).c_str(),
        PartyText(Field<DmrAddress>(msg, l3msg::kGroupCallTalker), own).c_str());
  // A refusal carries a reason; an accepted answer carries a source, an item and a parameter
  // instead.
  if (refused != 0) {
    Trace("Reason 0x%02X", Byte(msg, l3msg::kGroupCallReason));
  } else {
    Trace("Source %u, item %u, parameter 0x%08X", Byte(msg, l3msg::kGroupCallSource),
          Byte(msg, l3msg::kGroupCallItem), Field<std::uint32_t>(msg, l3msg::kGroupCallParameter));
  }
  // The dispatcher hands over only answers that no talkgroup-call operation took.
  if (msg.w[1] != 0) {
    // A handle of 0 does nothing. Otherwise the group record is updated before the status goes to
    // the application.
    Raw_Group_Update(msg);
    Raw_SendApi_Group_Call_Status(msg);
  }
  Trace("~#-Raw_Handle_Res_Group_Call(): End");
}

}  // namespace bowline
