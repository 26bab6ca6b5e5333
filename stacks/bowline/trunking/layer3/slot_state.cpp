// The two timeslots of the site's RF channel as layer 3 keeps them: the
// channel state of each, the channel request that tells the upper MAC what to
// do with the slot (control-channel broadcasts or the call's traffic fields),
// the check of the upper MAC's slot report on every tick, and the queue of
// call-control actions (PTT push and release, call release) that change who
// talks in a call, each driven to its end by upper-MAC confirms and a
// watchdog and answered to the application layer.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>

#include "stacks/bowline/trunking/application/api_services.h"
#include "stacks/bowline/trunking/layer3/dmr_address.h"
#include "stacks/bowline/trunking/layer3/l3_instance.h"
#include "stacks/bowline/trunking/layer3/mobile_operation.h"
#include "stacks/bowline/trunking/layer3/slot_call.h"

namespace bowline {

using namespace slotcall;

namespace {

// Size of the shared upper-MAC request buffer in 32-bit words; Raw_Slot_State_Update zeroes this
// many words (46 × 4 = 184 bytes) before a channel request is encoded into it, so no bytes of an
// earlier, longer message stay behind.
constexpr std::size_t kChannelRequestWords = 46;
// Running time given to the slot's channel-request timer each time a channel request is queued.
constexpr std::uint32_t kChannelConfirmFrames = 17;
// Running time of the action watchdog after a voice PDU is queued by PostVoiceActionPdu.
constexpr std::uint32_t kWatchdogPduFrames = 33;
// Shorter running time used on the same watchdog timer while an action waits for a call state
// instead of a confirm (StartWatchdog, EndCall).
constexpr std::uint32_t kWatchdogStateFrames = 14;
// Consecutive slot reports with a kind other than the requested one that are tolerated; the
// request is sent again when the count goes above this, that is on the seventh mismatching report
// in a row.
constexpr std::uint8_t kMismatchLimit = 6;
// Bit kept in slot.flags when the last channel request was marked; it is read back as the mark for
// later state changes and updates, so the mark carries over.
constexpr std::uint8_t kFlagConfiguration = 0x80;
// Highest channel number kept in slot.lpcn; a computed value outside 0 to 4094 is stored as 0.
constexpr std::uint32_t kMaxLpcn = 4094;
// Carrier spacing used to turn a downlink frequency difference into a channel-number offset from
// the control channel's number.
constexpr std::int32_t kChannelSpacingHz = 12500;
// Interrupts sent to a talking mobile before InterruptSent gives up and waits for hang time, when
// there is no settings record.
constexpr std::int32_t kDefaultDeKeyRetry = 3;
// Seconds added to a call's item time before the de-key timer runs out, when there is no settings
// record.
constexpr std::int32_t kDefaultDeKeyExtra = 5;
// Four-bit reverse-channel codes written by InterruptPtt: a PTT release request gets the request
// code, every other Tx action the cease-transmission code.
constexpr std::uint8_t kReverseCeaseTransmission = 4, kReverseCeaseRequest = 5;

// Channel kind of the request by state.
constexpr std::array<std::uint32_t, 5> kChannelKindOf{0, ChannelKind_SelfSync, ChannelKind_Idle, ChannelKind_Tscc,
                                                      ChannelKind_Voice};

// Control-channel defaults without a settings record.
constexpr std::uint8_t kDefaultPar = 3;
// ApplyBroadcastSettings only rewrites bits 1 to 9, so bit 0 keeps the value this default gives it
// even when settings exist.
constexpr std::uint32_t kDefaultBroadcastEnable = 0x1E;  // broadcasts 1 to 4
// The Aloha period goes into broadcast_period[0], the broadcast period into entries 1 to 4.
constexpr std::uint32_t kDefaultAlohaPeriod = 8, kDefaultBroadcastPeriod = 166;

// Slot report of a slot tick: 12 bytes per timeslot from byte 12.
constexpr std::size_t kReportBytes = 12, kReportKind = 12, kReportUplink = 17, kReportBursts = 20;
// Uplink byte values of the slot report that switch automatic replay: talking turns the uplink to
// recording, silent turns it off; any other value keeps the current uplink source.
constexpr std::uint8_t kUplinkTalking = 2, kUplinkSilent = 3;
// HandleChannelNotice accepts it next to Accept and Record as a sign that a mobile talks, and then
// starts the de-key timer.
constexpr std::uint8_t kUplinkAuto = 6;  // an uplink source value that also means a mobile talks

// Offset of the configuration flags byte; RestingState reads it straight from the stored
// configuration bytes.
constexpr std::uint8_t kCfgFlagsByte = offsetof(L3ReqCfg, flags);

// Gives byte access to a record so fields can be copied by offset, as the call-part save and
// restore do.
std::uint8_t* Bytes(void* p) { return static_cast<std::uint8_t*>(p); }

// Requires inst.stored_cfg to hold an L3ReqCfg; the bytes are read in place, not copied.
const L3ReqCfg& Cfg(const L3Instance& inst) { return *reinterpret_cast<const L3ReqCfg*>(inst.stored_cfg); }

// The state a slot returns to when its call ends: the control channel where
// the configuration makes the slot one, else a free traffic slot.
std::uint8_t RestingState(const L3Instance& inst, const L3Slot& slot) {
  // Bit n of the flags byte stands for slot n: with flags 0x02, slot 1 gives (0x02 >> 1) & 1 = 1
  // and rests as the control channel, while slot 0 gives 0 and rests as a free traffic slot.
  const std::uint8_t flags = reinterpret_cast<const std::uint8_t*>(inst.stored_cfg)[kCfgFlagsByte];
  return ((flags >> slot.slot_number) & 1u) != 0 ? L3SlotState_Tscc : L3SlotState_Idle;
}

// Both talking states count the same for the talk limit; hang time, queued and ringing do not.
bool Talking(std::uint8_t state) { return state == CallState_Talking_Simplex || state == CallState_Talking_Duplex; }

// The Tx action code (PTT push, release command or request, call release) stored in the queued
// request.
std::uint8_t ActionTx(const CcAction& a) { return a.request[l3msg::kTxCallAction]; }
// Word at byte 4 of the stored request: the handle the action's answer is sent under, and zero
// marks a command of the site's own in SendTimerExpired.
std::uint32_t ActionHandle(const CcAction& a) { return Get<std::uint32_t>(a.request, 4); }
// A call-control PDU sent: the action waits; not sent: it ends with -1.
bool WaitOrFail(bool sent, std::optional<std::int32_t>& r) {
  if (!sent) r = -1;
  return sent;
}
// The party in the request who is to talk; StartPtt makes it the LC source and the talker of the
// call message.
DmrAddress ActionParty(const CcAction& a) { return Get<DmrAddress>(a.request, l3msg::kTxCallTalker); }
// Speech parameter of the request, passed on as the downlink parameter and kept in the call
// message.
std::uint32_t ActionParameter(const CcAction& a) { return Get<std::uint32_t>(a.request, kTxParameter); }

// Only for traces: a state value of 6 or more gives "CallState_?" instead of reading past the
// table.
const char* CallStateName(std::uint8_t s) {
  static constexpr std::array<const char*, 6> kNames{"CallState_End",      "CallState_Talking_Simplex",
                                                     "CallState_Talking_Duplex", "CallState_HangTime",
                                                     "CallState_Queued",   "CallState_Ringing"};
  return s < kNames.size() ? kNames[s] : "CallState_?";
}

// A codec that writes the payload of a staged voice request.
struct VoiceWriter : CDmrPduCodec {
  // The codec writes into the PDU's own buffer; its size is given in bits (bytes × 8), and
  // WritePos starts at 0, so after writing it holds the bit count that goes into Req_Pdu::bits.
  VoiceWriter(std::uint8_t* data, std::size_t bytes) {
    WriteData = data;
    WriteSize = static_cast<std::uint16_t>(bytes * 8);
    WritePos = 0;
  }
};

// The settings' broadcast sections, 1 to 9 (call timers, mass registration,
// channel and frequency, general site parameters, local time, four user
// broadcasts): each one's enable bit and period, whether it may go as a
// multi-block PDU, and a user broadcast's PDU.
void ApplyBroadcastSettings(ChannelTscc& t, const stk::stBowlineSettings& s) {
  // Option and period of one broadcast section as read from the settings.
  struct Section {
    std::int32_t option, period;
  };
  // Entry n - 1 holds broadcast n, in the order of the enable bits and period slots.
  const std::array<Section, 9> sections{{
      {s.CallTimer_Parms.Send_Option, s.CallTimer_Parms.Send_Periode},
      {s.Mass_Req.Send_Option, s.Mass_Req.Send_Periode},
      {s.Chan_Freq.Send_Option, s.Chan_Freq.Send_Periode},
      {s.Gen_Site_Params.Send_Option, s.Gen_Site_Params.Send_Periode},
      {s.Local_Time.Send_Option, s.Local_Time.Send_Periode},
      {s.Manufacturer_Specific[0].Send_Option, s.Manufacturer_Specific[0].Send_Periode},
      {s.Manufacturer_Specific[1].Send_Option, s.Manufacturer_Specific[1].Send_Periode},
      {s.Manufacturer_Specific[2].Send_Option, s.Manufacturer_Specific[2].Send_Periode},
      {s.Manufacturer_Specific[3].Send_Option, s.Manufacturer_Specific[3].Send_Periode},
  }};
  // Starting at 1 keeps bit 0 and period[0] (the Aloha period) out of the settings' reach.
  for (std::size_t n = 1; n <= sections.size(); ++n) {
    const Section& sec = sections[n - 1];
    // A zero option switches the broadcast off; example: option 0 for section 2 clears bit 2 (mask
    // 0x04) and sets period[2] to 0, and any non-zero option sets bit 2 and copies the period.
    const bool on = sec.option != 0;
    if (on) {
      t.broadcast_enable |= 1u << n;
      t.broadcast_period[n] = static_cast<std::uint32_t>(sec.period);
    } else {
      t.broadcast_enable &= ~(1u << n);
      t.broadcast_period[n] = 0;
    }
    // Only the channel and frequency section (3) and the four user broadcasts (6 to 9) may go
    // multi-block, and only with an option other than 0 and 1: option 2 on section 3 gives 1,
    // option 1 gives 0.
    const bool multi_capable = n == 3 || n >= 6;
    t.broadcast_multi_block[n] = multi_capable && sec.option != 0 && sec.option != 1 ? 1 : 0;
    // A user broadcast's data starts with its bit count as two big-endian bytes (0x01, 0x20 gives
    // 288 bits), then the PDU bytes; when the section is off, its PDU fields keep what they held.
    if (n >= 6 && on) {
      const auto& data = s.Manufacturer_Specific[n - 6].Data;
      UserBroadcast& u = t.user_broadcast[n - 6];
      u.bits = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
      std::memcpy(u.pdu, data + 2, sizeof u.pdu);
    }
  }
}

}  // namespace

// ---- Who speaks ----

bool CBowline_L3::Raw_Slot_Voice_SiteSpeaks(const L3Slot& slot) {
  // The site counts as speaking only while no uplink is taken and the downlink plays a test
  // pattern, a recording or the automatic replay.
  const ChannelVoice& v = Voice(slot);
  return v.ul_source == Voice_Source_None &&
         (v.dl_source == Voice_Dl_Source_TestPattern || v.dl_source == Voice_Dl_Source_Recorded ||
          v.dl_source == Voice_Dl_Source_Auto);
}

// A mobile counts as speaking while its uplink is accepted or recorded; when neither this nor
// SiteSpeaks holds, the action handlers answer -5 or close the channel.
bool CBowline_L3::Raw_Slot_Voice_MsSpeaks(const L3Slot& slot) {
  const ChannelVoice& v = Voice(slot);
  return v.ul_source == Voice_Ul_Source_Accept || v.ul_source == Voice_Ul_Source_Record;
}

// ---- Channel state and channel request ----

void CBowline_L3::Raw_Slot_State_Change(L3Slot& slot, std::uint8_t state, bool mark) {
  // A change to the current state does nothing: no timers stopped, no actions answered, no request
  // sent.
  if (state == slot.state) {
    Trace("Raw_Slot_State_Change(): slot %u already in state %u", slot.slot_number, state);
    return;
  }
  // The "~#+" and "~#-" markers open and close an indented trace block.
  Trace("Raw_Slot_State_Change( slot %u: state %u -> %u )~#+", slot.slot_number, slot.state, state);
  // The call part is saved first because the whole record is zeroed below.
  std::array<std::uint8_t, kCallPartEnd - kCallPartBegin> call{};
  std::memcpy(call.data(), Bytes(&slot) + kCallPartBegin, call.size());
  // Every slot timer is stopped before the record is wiped, so none runs out on the new state.
  for (stL3Timer& t : slot.timers) Raw_Timer_Stop(t, true);
  // Each queued Tx request is answered with -1 under its own handle; the count is capped at
  // kCcActions, and End clears the kind of an action it has just answered so that it is skipped
  // here.
  for (std::size_t i = 0; i < std::min<std::size_t>(slot.action_count, kCcActions); ++i) {
    if (slot.actions[i].kind == kCcActionTxRequest) Raw_SendApi_Confirm(ActionHandle(slot.actions[i]), -1, 0, nullptr, nullptr);
  }
  // The slot number survives the wipe; everything else, including actions, mismatch count, flags
  // and voice parameters, starts at zero.
  const std::uint8_t number = slot.slot_number;
  std::memset(static_cast<void*>(&slot), 0, sizeof slot);
  slot.marker = kSlotMarker;
  slot.slot_number = number;
  slot.state = state;
  // The call that the voice code has just written survives the change to the voice state.
  if (state == L3SlotState_Voice) std::memcpy(Bytes(&slot) + kCallPartBegin, call.data(), call.size());
  // Every real state change ends in a fresh channel request with no broadcasts omitted.
  Raw_Slot_State_Update(slot, mark, 0);
  Trace("~#-Raw_Slot_State_Change(): End");
}

// Builds the channel request for the slot's current state, sends it, and waits for its confirm
// under a new handle.
void CBowline_L3::Raw_Slot_State_Update(L3Slot& slot, bool mark, std::uint32_t omit) {
  Trace("Raw_Slot_State_Update( slot %u, state %u )~#+", slot.slot_number, slot.state);
  // The request buffer is shared by the whole instance, so it is cleared before use.
  std::memset(inst_->umac_request.w, 0, kChannelRequestWords * sizeof(std::uint32_t));
  Req_Channel r{};
  r.type = UMacMsgType_Req_Channel;
  // A new handle per request; the pending entry below is filed under it so the confirm finds this
  // slot.
  r.handle = port_.Next_Handle();
  r.slot = slot.slot_number;
  switch (slot.state) {
    case L3SlotState_Disabled:
    case L3SlotState_SelfSync:
    case L3SlotState_Idle:
      // Indexes kChannelKindOf by the state value, so these three states must have values within
      // its five entries.
      r.kind = kChannelKindOf[slot.state];
      break;
    case L3SlotState_Tscc:
      r.kind = ChannelKind_Tscc;
      FillControlChannel(r.tscc, omit);
      break;
    case L3SlotState_Voice:
      FillTrafficChannel(slot, r);
      break;
    // Any state value not listed is turned into Idle on the slot itself, and an idle channel is
    // requested.
    default:
      slot.state = L3SlotState_Idle;
      r.kind = ChannelKind_Idle;
      break;
  }
  // Example: control_lcn 100 with carrier 0 at 450 000 000 Hz and this slot's carrier at 449 975
  // 000 Hz gives 100 + 25 000 / 12 500 = 102; slots 0 and 1 share carrier 0 because of slot_number
  // / 2.
  if (slot.state != L3SlotState_Disabled) {
    const L3ReqCfg& cfg = Cfg(*inst_);
    const std::int32_t lpcn = static_cast<std::int32_t>(cfg.control_lcn) +
                              static_cast<std::int32_t>(cfg.downlink_hz[0] - cfg.downlink_hz[slot.slot_number / 2]) /
                                  kChannelSpacingHz;
    // A disabled slot keeps the channel number it had, which is 0 after a state change.
    slot.lpcn = lpcn < 0 || lpcn > static_cast<std::int32_t>(kMaxLpcn) ? 0 : static_cast<std::uint32_t>(lpcn);
  }
  // The encoded request is kept in the slot; its word 3 is the kind that Raw_Slot_Handle_ChInd
  // compares with each slot report.
  ToUMacMsg(r, inst_->umac_request);
  std::memcpy(slot.last_channel_request, inst_->umac_request.w, sizeof slot.last_channel_request);
  // The whole flags byte is rewritten, so only the configuration mark is kept.
  slot.flags = mark ? kFlagConfiguration : 0;
  // Reset so that a request sent again gets a full new run of reports before the next resend.
  if (slot.mismatch_count != 0) {
    slot.mismatch_count = 0;
    Trace("Raw_Slot_State_Update(): mismatch count reset");
  }
  Trace("Raw_Slot_State_Update(): slot %u state %u kind %u handle 0x%08X LPCN %u", slot.slot_number, slot.state,
        r.kind, r.handle, slot.lpcn);
  // The slot's channel-request timer is restarted for every request.
  port_.AddToMsgQueue_UMac(inst_->umac_request);
  Raw_Pending_Add(inst_->umac_pending, r.handle, PendingKind_UMacChannel, slot.slot_number);
  Raw_Timer_Start(slot.timers[Timer_L3_Slot_Request_Channel], Timer_L3_Slot_Request_Channel, kChannelConfirmFrames,
                  L3TimerKind_Slot, &slot);
  Trace("~#-Raw_Slot_State_Update()");
}

// The control channel's request: the Aloha's fields and the broadcast
// schedule, the settings' where there are settings, less the broadcasts left out.
void CBowline_L3::FillControlChannel(ChannelTscc& t, std::uint32_t omit) {
  // Defaults are set first so that without settings the control channel still gets a par,
  // broadcasts 1 to 4 and periods.
  t.par = kDefaultPar;
  t.broadcast_enable = kDefaultBroadcastEnable;
  t.broadcast_period[0] = kDefaultAlohaPeriod;
  for (std::size_t b = 1; b <= 4; ++b) t.broadcast_period[b] = kDefaultBroadcastPeriod;
  // The registration window comes from the configuration record even when settings exist.
  t.reg_window = Cfg(*inst_).reg_window;
  // The settings replace the Aloha fields and every broadcast section 1 to 9.
  if (settings_ != nullptr) {
    const stk::stBowlineSettings& s = *settings_;
    t.aloha_mask = static_cast<std::uint8_t>(s.ALOHA.Mask);
    t.aloha_service_function = static_cast<std::uint8_t>(s.ALOHA.ServiceFunction);
    t.par = static_cast<std::uint8_t>(s.ALOHA.Par);
    t.aloha_ms_address = static_cast<std::uint32_t>(s.ALOHA.MsAdress);
    ApplyBroadcastSettings(t, s);
  }
  // Omitted broadcasts are cleared last, so they stay off whatever the settings enable; state
  // changes always pass 0.
  t.broadcast_enable &= ~omit;
  Trace("Tscc: mask %u, function %u, Par %u, MS %u, enable 0x%X, Aloha period %u, window %u", t.aloha_mask,
        t.aloha_service_function, t.par, t.aloha_ms_address, t.broadcast_enable, t.broadcast_period[0],
        t.reg_window);
}

// The traffic channel's request: the slot's voice parameters with the
// settings' user voice frame.
void CBowline_L3::FillTrafficChannel(L3Slot& slot, Req_Channel& r) {
  ChannelVoice& v = Voice(slot);
  // A user voice frame is taken only when the settings name a non-zero frame number; otherwise the
  // slot keeps the frame it already holds, since the copy is made into the slot's own voice
  // parameters.
  if (settings_ != nullptr && settings_->VoicePattern_1.VoiceNumber != 0) {
    v.user_frame_number = static_cast<std::uint8_t>(settings_->VoicePattern_1.VoiceNumber);
    // The first two bytes of VoiceData are skipped.
    std::memcpy(v.user_frame, settings_->VoicePattern_1.VoiceData + 2, sizeof v.user_frame);
  }
  // The request's fields from kind onward must match the layout of voice_parameters, since they
  // are copied as one block; kind is overwritten right after.
  std::memcpy(Bytes(&r) + offsetof(Req_Channel, kind), &slot.voice_parameters, sizeof slot.voice_parameters);
  r.kind = ChannelKind_Voice;
  // Only the request carries the link-control form; the slot keeps the plain options. Example:
  // 0x6B gives 0x0B | (0x60 << 1) = 0xCB.
  r.voice.lc_service_options = LcServiceOptions(v.lc_service_options);
  Trace("Voice: DL %u/%u, UL %u, param %u, headers %u, hang %u, clear %u, limit %u, flags %u", r.voice.dl_source,
        r.voice.pattern, r.voice.ul_source, r.voice.ms_address, r.voice.voice_headers, r.voice.hang_slots,
        r.voice.clear_bursts, r.voice.traced32, r.voice.hang_flags);
  Trace("Voice: protect %u -> %u, LC %u -> %u, kind 0x%02X, group %u, FLCO %u, SO 0x%02X, frame %u",
        r.voice.protect_source, r.voice.protect_target, r.voice.lc_source, r.voice.lc_target, r.voice.protect_kind,
        r.voice.group_call, r.voice.lc_flco, r.voice.lc_service_options, r.voice.user_frame_number);
}

// ---- The upper MAC's slot report ----

void CBowline_L3::HandleSlotIndication(const UMacMsg& msg) { Raw_Slot_Handle_ChInd(msg); }

// Runs on every slot tick: checks that each slot carries the requested channel kind, drives
// automatic replay's uplink, and enforces the talk limit.
void CBowline_L3::Raw_Slot_Handle_ChInd(const UMacMsg& tick) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(tick.w);
  // Slots beyond the configured count or the slot array are never looked at.
  const std::size_t slots = std::min<std::size_t>(inst_->timeslots, kL3Slots);
  for (std::size_t s = 0; s < slots; ++s) {
    L3Slot& slot = inst_->slots[s];
    // Each slot's report is 12 bytes from byte 12: slot 1 has its kind at bytes 24 to 27, its
    // uplink byte at 29 and its burst count at bytes 32 to 35.
    const auto kind = Get<std::uint32_t>(bytes, kReportKind + kReportBytes * s);
    const std::uint8_t uplink = bytes[kReportUplink + kReportBytes * s];
    const auto bursts = Get<std::uint32_t>(bytes, kReportBursts + kReportBytes * s);
    // Word 3 of the stored request is its kind; a slot that was never requested has zeros here.
    const std::uint32_t requested = slot.last_channel_request[3];
    if (kind != requested) {
      ++slot.mismatch_count;
      Trace("Raw_Slot_Handle_ChInd(): slot %zu reports kind %u, requested %u (%u times)", s, kind, requested,
            slot.mismatch_count);
      // On the seventh mismatch in a row the request is sent again, and Raw_Slot_State_Update
      // resets the count.
      if (slot.mismatch_count > kMismatchLimit) {
        Trace("### CBowline_L3::Raw_Slot_Handle_ChInd: channel request of slot %zu not carried out, send again", s);
        CheckFailed();
        Raw_Slot_State_Update(slot, false, 0);
      }
    } else if (slot.mismatch_count != 0) {
      slot.mismatch_count = 0;
      Trace("Raw_Slot_Handle_ChInd(): slot %zu reports the requested kind again", s);
    }
    // Only a voice slot that the upper MAC also runs as voice goes on to the replay and talk-limit
    // checks.
    if (slot.state != L3SlotState_Voice || kind != ChannelKind_Voice) continue;
    ChannelVoice& v = Voice(slot);
    // Only automatic replay follows the reported uplink; other downlink sources keep the uplink
    // they were given.
    if (v.dl_source == Voice_Dl_Source_Auto) {
      // Automatic replay records what a mobile says and replays it in the pauses.
      const std::uint8_t ul = uplink == kUplinkTalking  ? Voice_Ul_Source_Record
                              : uplink == kUplinkSilent ? Voice_Source_None
                                                        : v.ul_source;
      if (ul != v.ul_source) {
        Trace("Raw_Slot_Handle_ChInd(): slot %zu automatic uplink source %u -> %u", s, v.ul_source, ul);
        v.ul_source = ul;
      }
    }
    // The talk limit is reached once the reported burst count is at least traced32 while someone
    // talks.
    if (Talking(slot.call.eCallState) && v.traced32 <= bursts) {
      // While any action is queued nothing is added; the limit is checked again on the next
      // report.
      if (slot.action_count != 0) {
        Trace("Raw_Slot_Handle_ChInd(): talk limit of slot %zu reached, an action is queued", s);
        continue;
      }
      Trace("Raw_Slot_Handle_ChInd(): talk limit %u of slot %zu reached after %u bursts", v.traced32, s, bursts);
      // A duplex call cannot hand over the floor, so the whole call is released; otherwise the
      // talker is told to release, and Add_TxRequest drops a copy of a release already queued.
      if ((slot.call_message[kP2POptions] & kP2PDuplex) != 0) {
        Raw_Slot_State_Voice_StopCall(slot);
      } else {
        Raw_Slot_State_Voice_CcAction_Add_TxRequest(slot, RequestTxAction_PTT_ReleaseCmd);
        Trace("~#-Raw_Slot_State_Voice_DeKeyMs(): End");
      }
    }
  }
}

// Ends the call through the action queue, so the release waits behind actions already queued.
void CBowline_L3::Raw_Slot_State_Voice_StopCall(L3Slot& slot) {
  Trace("Raw_Slot_State_Voice_StopCall(): Stop call:~#+");
  Raw_Slot_State_Voice_CcAction_Add_TxRequest(slot, RequestTxAction_Call_Release);
  Trace("~#-Raw_Slot_State_Voice_StopCall(): End");
}

// ---- Channel confirms and notices of a slot ----

void CBowline_L3::HandleChannelNotice(L3Slot& slot, const UMacMsg& c) {
  // Word 2 of the confirm holds the result; Cleared, HangTime and VoiceStarted are notices about
  // the call rather than confirms of a request.
  const auto result = static_cast<std::int32_t>(c.w[2]);
  const bool notice =
      result == UMacConfirm_Cleared || result == UMacConfirm_HangTime || result == UMacConfirm_VoiceStarted;
  // The configuration mark of the last request, carried into the state changes below.
  const std::uint8_t mark_bit = (slot.flags & kFlagConfiguration) != 0;
  Trace("Raw_Handle_UMac_Confirm_Channel_Cfg(): slot %u result %d flags 0x%02X", slot.slot_number, result,
        slot.flags);
  switch (result) {
    // The call is set to End before the action runs, so a waiting action ends through
    // OperationTimerExpired: a call release answers 0, any other action -1.
    case UMacConfirm_Cleared:
      Trace("Channel indication: IDLE");
      slot.call.eCallState = CallState_End;
      if (slot.state == L3SlotState_Voice && slot.action_count != 0) {
        // The confirm is stored because the action handlers read its result from last_umac.
        inst_->last_umac = c;
        Raw_Slot_State_Voice_CcAction(slot, SequenceReason_Timer_Operation);
      }
      Raw_SendApi_Call_Status(slot);
      // The slot leaves voice only if the action left the call ended; Raw_Slot_State_Change
      // answers any actions still queued with -1.
      if (slot.call.eCallState == CallState_End) Raw_Slot_State_Change(slot, RestingState(*inst_, slot), mark_bit);
      break;
    case UMacConfirm_HangTime:
      Trace("Channel indication: Hangtime");
      // The application hears of hang time once, not on every repeated notice.
      if (slot.call.eCallState != CallState_HangTime) {
        slot.call.eCallState = CallState_HangTime;
        Raw_SendApi_Call_Status(slot);
      }
      // No one talks in hang time, so the de-key timer stops.
      Raw_Timer_Stop(slot.timers[Timer_L3_Voice_TV_Item], true);
      break;
    case UMacConfirm_VoiceStarted: {
      Trace("Channel indication: Voice-Payload");
      // Only an individual duplex call with no high service bits counts as duplex talking.
      const bool duplex = slot.call.services.low == BowlineService1_Call_IndivD && slot.call.services.high == 0;
      const std::uint8_t talking = duplex ? CallState_Talking_Duplex : CallState_Talking_Simplex;
      if (slot.call.eCallState != talking) {
        slot.call.eCallState = talking;
        Raw_SendApi_Call_Status(slot);
      }
      // The de-key timer restarts for each new talk item.
      Raw_Timer_Stop(slot.timers[Timer_L3_Voice_TV_Item], true);
      const std::uint8_t ul = Voice(slot).ul_source;
      if (ul == kUplinkAuto || ul == Voice_Ul_Source_Accept || ul == Voice_Ul_Source_Record) {  // a mobile talks
        std::uint32_t item = 0;
        // The item time comes from the call parameters of either kind of call; with any other call
        // message no timer is started.
        if (IsGroupCall(slot) || IsP2PCall(slot)) {
          item = Parameters(slot.call_message, Type(slot)).item_time_s;
        } else {
          CheckFailed();
        }
        // Example: item time 30 s and extra 5 s start the timer for SecondsToFrames(35); an item
        // time of 0 starts none.
        if (item != 0) {
          const std::uint32_t extra = settings_ != nullptr
                                          ? static_cast<std::uint16_t>(settings_->Constants.Call_PTT_DeKey_Extra)
                                          : static_cast<std::uint32_t>(kDefaultDeKeyExtra);
          Raw_Timer_Start(slot.timers[Timer_L3_Voice_TV_Item], Timer_L3_Voice_TV_Item, SecondsToFrames(item + extra),
                          L3TimerKind_Slot, &slot);
        }
      }
      break;
    }
    // A plain confirm changes nothing here; it only reaches a waiting action below.
    case UMacConfirm_Done:
      break;
    default:
      // Any other result ends the call and sends the slot to Idle, not to its resting state.
      Trace("Failed to configure!");
      slot.call.eCallState = CallState_End;
      Raw_SendApi_Call_Status(slot);
      if (slot.state != L3SlotState_Idle) Raw_Slot_State_Change(slot, L3SlotState_Idle, mark_bit);
      break;
  }
  // Notices reach a waiting action as an operation event; a confirm reaches it only while it waits
  // for the channel confirm after automatic replay's PTT start.
  if (slot.state == L3SlotState_Voice && slot.action_count != 0) {
    if (notice) {
      inst_->last_umac = c;
      Raw_Slot_State_Voice_CcAction(slot, SequenceReason_Timer_Operation);
    } else if (slot.actions[0].step == CcPendingActionStep_End_UmacCfg) {
      inst_->last_umac = c;
      Raw_Slot_State_Voice_CcAction(slot, SequenceReason_UMacConfirm);
    }
  }
  Trace("~#-Raw_Handle_UMac_Confirm_Channel_Cfg(): End");
}

// ---- Slot timers ----

void CBowline_L3::HandleSlotTimer(L3Slot& slot, std::uint32_t id) {
  Trace("Raw_Handle_Timer_Slot(): slot %u timer %u", slot.slot_number, id);
  switch (id) {
    case Timer_L3_Voice_LateEntry: {
      Trace("Timer: Timer_L3_Voice_LateEntry");
      // actions[0] is read only when an action is queued, as the check below ensures.
      const CcAction& first = slot.actions[0];
      // No grant is sent again while the call ends or the head action waits for the end state.
      if (slot.call.eCallState == CallState_End ||
          (slot.action_count != 0 && first.step == CcPendingActionStep_End_Pdu_StateChange &&
           first.target_state == CallState_End)) {
        Trace("Late entry timer while end of call phase");
      } else {
        Raw_Slot_State_Voice_SendGrant(slot, true);
      }
      // The timer restarts with the call's late-entry time, at least 16 frames; a late-entry time
      // of 0 stops the repeats.
      const std::uint32_t late = Parameters(slot.call_message, Type(slot)).late_entry_s;
      if (late != 0) {
        Raw_Timer_Start(slot.timers[Timer_L3_Voice_LateEntry], Timer_L3_Voice_LateEntry,
                        std::max(SecondsToFrames(late), 16u), L3TimerKind_Slot, &slot);
      }
      break;
    }
    // The PDU watchdog and the state watchdog share this timer, so either expiry reaches the
    // action as a send-timer event.
    case Timer_L3_Voice_WatchDong_Pdu:
      Raw_Slot_State_Voice_CcAction(slot, SequenceReason_Timer_SendRec);
      break;
    case Timer_L3_Voice_TV_Item:
      Trace("Timer: Timer_L3_Voice_TV_Item");
      // A duplex individual call has no floor to hand back, so the whole call is released.
      if (IsP2PCall(slot) && (P2POptions(slot) & kP2PDuplex) != 0) {
        Raw_Slot_State_Voice_StopCall(slot);
        break;
      }
      if (!IsGroupCall(slot) && !IsP2PCall(slot)) CheckFailed();
      Trace("Raw_Slot_State_Voice_DeKeyMs(): De-key the talking mobile~#+");
      // In hang time with nothing queued there is no talker to de-key, so no release is queued.
      if (slot.call.eCallState != CallState_HangTime || slot.action_count != 0) {
        Raw_Slot_State_Voice_CcAction_Add_TxRequest(slot, RequestTxAction_PTT_ReleaseReq);
      }
      Trace("~#-Raw_Slot_State_Voice_DeKeyMs(): End");
      break;
    case Timer_L3_Voice_Call_Length:
      Trace("Timer: Timer_L3_Voice_Call_Length");
      Raw_Slot_State_Voice_StopCall(slot);
      break;
    default:
      Trace("Raw_Handle_Timer_Slot(): slot %u, timer %u has no step", slot.slot_number, id);
      break;
  }
  Trace("~#-Raw_Handle_Timer_Slot(): End");
}

// ---- Call status to the application layer ----

void CBowline_L3::Raw_SendApi_Call_Status(L3Slot& slot) {
  // The call message's handle names the application's call; a cleared slot has 0 and no status is
  // sent.
  const std::uint32_t handle = Handle(slot);
  Trace("Raw_SendApi_Call_Status(): call handle 0x%08X", handle);
  if (handle == 0) {
    Trace("Raw_SendApi_Call_Status(): No running request");
    return;
  }
  const L3ReqCfg& cfg = Cfg(*inst_);
  L3IndCallStatus st{};
  st.type = BowlineL3MsgType_Ind_Call_Status;
  st.handle = handle;
  // Slots 0 and 1 share carrier 0, slots 2 and 3 carrier 1.
  st.downlink_hz = cfg.downlink_hz[slot.slot_number / 2];
  st.uplink_hz = cfg.uplink_hz[slot.slot_number / 2];
  // The channel number is cut to 16 bits.
  st.lcn = static_cast<std::uint16_t>(slot.lpcn);
  st.slot = slot.slot_number;
  st.service_options = ServiceOptions(slot);
  const std::uint32_t type = Type(slot);
  // Speech source, item and parameter are read from whichever layout the call message has.
  if (IsP2PType(type) || IsGroupType(type)) {
    const SpeechFields f = SpeechAt(type);
    st.eReceiveTalker = slot.call_message[f.source];
    st.speech_item = slot.call_message[f.item];
    st.speech_parameter = Get<std::uint32_t>(slot.call_message, f.parameter);
    if (IsP2PType(type)) {
      // Bit 0 of the speaker byte set means the called party talks: the talker is then the called
      // address and the listener the calling one, else the reverse.
      const bool called_talks = (slot.call_message[kSpeaker] & kSpeakerCalled) != 0;
      st.listener = AddressAt(slot.call_message, called_talks ? kCalling : kCalled);
      st.talker = AddressAt(slot.call_message, called_talks ? kCalled : kCalling);
    } else {
      // In a talkgroup call the group is the listener and the stored talker the speaker.
      st.listener = Group(slot).address;
      st.talker = AddressAt(slot.call_message, kGroupTalker);
    }
  } else {
    CheckFailed();
  }
  st.services = slot.call.services;
  std::memcpy(st.zero, slot.call.services_zero, sizeof st.zero);
  st.eCallState = slot.call.eCallState;
  Trace("Call status: slot %u LPCN %u SO 0x%02X services 0x%08X%08X %s, talker source %u item %u param %u",
        st.slot, st.lcn, st.service_options, st.services.high, st.services.low, CallStateName(st.eCallState),
        st.eReceiveTalker, st.speech_item, st.speech_parameter);
  Trace("Call status: listener %s, talker %s", PartyText(st.listener, OwnNetwork()).c_str(),
        PartyText(st.talker, OwnNetwork()).c_str());
  // The shared API message is cleared and reused for every status sent.
  inst_->api_message = BowlineL3Msg{};
  L3MsgFrom(inst_->api_message, st);
  port_.AddToMsgQueue_Api(inst_->api_message);
}

// The call status of an accepted talkgroup-call answer of the application
// layer: its handle, options, parties and speech source; no slot yet.
void CBowline_L3::Raw_SendApi_Group_Call_Status(const BowlineL3Msg& msg) {
  // Reads the answer in the talkgroup-call layout; frequencies, slot, channel number and services
  // stay zero and the call state stays 0.
  const auto* m = reinterpret_cast<const std::uint8_t*>(msg.w);
  L3IndCallStatus st{};
  st.type = BowlineL3MsgType_Ind_Call_Status;
  // Word 1 of the answer is its handle.
  st.handle = msg.w[1];
  st.service_options = m[kOptions];
  st.listener = Get<GroupEntry>(m, kGroupEntry).address;
  st.talker = AddressAt(m, kGroupTalker);
  st.eReceiveTalker = m[kGroupSource];
  st.speech_item = m[kGroupItem];
  st.speech_parameter = Get<std::uint32_t>(m, kGroupParameter);
  Trace("Raw_SendApi_Group_Call_Status(): handle 0x%08X SO 0x%02X, talker source %u item %u param %u", st.handle,
        st.service_options, st.eReceiveTalker, st.speech_item, st.speech_parameter);
  Trace("Call status: listener %s, talker %s", PartyText(st.listener, OwnNetwork()).c_str(),
        PartyText(st.talker, OwnNetwork()).c_str());
  inst_->api_message = BowlineL3Msg{};
  L3MsgFrom(inst_->api_message, st);
  port_.AddToMsgQueue_Api(inst_->api_message);
}

// ---- Transmit requests and the action queue ----

void CBowline_L3::Raw_Handle_Req_Tx_Call(const BowlineL3Msg& msg) {
  // Queues a talk-control request of the application on the voice slot that carries its call,
  // answering at once when it cannot.
  const auto* m = reinterpret_cast<const std::uint8_t*>(msg.w);
  const DmrAddress party = AddressAt(m, l3msg::kTxCallTalker);
  Trace("Raw_Handle_Req_Tx_Call( handle 0x%08X, call 0x%08X, action %u, source %u, item %u, param %u, %s )~#+",
        msg.w[1], msg.w[2], m[l3msg::kTxCallAction], m[kTxSource], m[kTxItem], Get<std::uint32_t>(m, kTxParameter),
        PhoneNumberText(party).c_str());
  // Only voice slots are searched, and the call is matched by the handle in word 2 of the request.
  const std::size_t slots = std::min<std::size_t>(inst_->timeslots, kL3Slots);
  for (std::size_t s = 0; s < slots; ++s) {
    L3Slot& slot = inst_->slots[s];
    if (slot.state != L3SlotState_Voice || Handle(slot) != msg.w[2]) continue;
    // A full queue answers -3 with the party, and nothing is queued.
    if (slot.action_count >= kCcActions) {
      Trace("Raw_Handle_Req_Tx_Call(): action queue of slot %zu full", s);
      Raw_SendApi_Confirm(msg.w[1], -3, 3, &party, nullptr);
      Trace("~#-Raw_Handle_Req_Tx_Call(): End failed");
      return;
    }
    Trace("Raw_Handle_Req_Tx_Call(): call on slot %zu", s);
    // The request is kept as raw bytes; the action handlers read its action, source, item, party
    // and parameter by offset.
    CcAction& a = slot.actions[slot.action_count];
    a = CcAction{};
    a.kind = kCcActionTxRequest;
    std::memcpy(a.request, m, sizeof a.request);
    ++slot.action_count;
    // Only an action that lands at the head starts now; later ones start when
    // Raw_Slot_CcAction_Next moves them up.
    if (slot.action_count == 1) {
      Raw_Slot_State_Voice_CcAction(slot, SequenceReason_Start);
    } else {
      Trace("Queue CCAction...");
    }
    Trace("~#-Raw_Handle_Req_Tx_Call(): End");
    return;
  }
  // No voice slot carries the call: the request is answered with -4.
  Raw_SendApi_Confirm(msg.w[1], -4, 0, nullptr, nullptr);
  Trace("~#-Raw_Handle_Req_Tx_Call( not found ): End failed");
}

// Queues a Tx action of the site's own for the slot's call, built like an application request;
// returns false only when the queue is full.
bool CBowline_L3::Raw_Slot_State_Voice_CcAction_Add_TxRequest(L3Slot& slot, std::uint8_t action) {
  Trace("Raw_Slot_State_Voice_CcAction_Add_TxRequest( slot %u, action %u, queued %u )", slot.slot_number, action,
        slot.action_count);
  // A full queue drops the action; the callers in this file do not look at the result.
  if (slot.action_count >= kCcActions) return false;
  CcAction& a = slot.actions[slot.action_count];
  a = CcAction{};
  a.kind = kCcActionTxRequest;
  Put<std::uint32_t>(a.request, 0, BowlineL3MsgType_Req_Tx_Call);
  Put<std::uint32_t>(a.request, l3msg::kTxCallHandle, Handle(slot));
  a.request[l3msg::kTxCallAction] = action;
  // Source 0 and item 255 stay in the request when the call message has neither known layout.
  std::uint8_t source = 0, item = 255;
  const std::uint32_t type = Type(slot);
  if (IsGroupType(type) || IsP2PType(type)) {
    const SpeechFields f = SpeechAt(type);
    source = slot.call_message[f.source];
    item = slot.call_message[f.item];
  } else {
    Trace("### CBowline_L3::Raw_Slot_State_Voice_CcAction_Add_TxRequest: call message of type %u", type);
    CheckFailed();
    CheckFailed();
  }
  // What the site repeats or replays itself becomes the mobile's own speech again.
  if (source == SourceOfSpeech_Ext || source == SourceOfSpeech_Test_Tune) {
    source = SourceOfSpeech_MsInCell;
    item = 255;
  } else if (source == SourceOfSpeech_RePlay) {
    source = SourceOfSpeech_MsRecord;
  }
  a.request[kTxSource] = source;
  a.request[kTxItem] = item;
  Trace("Raw_Slot_State_Voice_CcAction_Add_TxRequest(): source %u, item %u", source, item);
  // A queued action with the same type, handle, action, source and item makes this one a
  // duplicate: the new entry is cleared, nothing is queued, and true is still returned.
  for (std::size_t i = 0; i < slot.action_count; ++i) {
    const CcAction& q = slot.actions[i];
    if (q.kind == kCcActionTxRequest && Get<std::uint32_t>(q.request, 0) == Get<std::uint32_t>(a.request, 0) &&
        ActionHandle(q) == ActionHandle(a) && ActionTx(q) == action && q.request[kTxSource] == source &&
        q.request[kTxItem] == item) {
      Trace("Raw_Slot_State_Voice_CcAction_Add_TxRequest(): same action already queued");
      a = CcAction{};
      return true;
    }
  }
  // The count grows only after the duplicate check, so a dropped duplicate never starts.
  ++slot.action_count;
  if (slot.action_count == 1) {
    Raw_Slot_State_Voice_CcAction(slot, SequenceReason_Start);
  } else {
    Trace("Raw_Slot_State_Voice_CcAction_Add_TxRequest(): %u actions queued", slot.action_count);
  }
  return true;
}

void CBowline_L3::Raw_Slot_State_Voice_CcAction(L3Slot& slot, eSequenceReason reason) {
  Trace("Raw_Slot_State_Voice_CcAction( slot %u, reason %u )~#+", slot.slot_number, reason);
  // Dispatches the head action; the queue holds only Tx requests, so any other kind is dropped and
  // the next one started.
  if (slot.action_count == 0) {
    Trace("Raw_Slot_State_Voice_CcAction(): ..but no action!");
  } else if (slot.actions[0].kind == kCcActionTxRequest) {
    Raw_Slot_State_Voice_CcAction_TxCall(slot, reason);
  } else {
    Trace("### CBowline_L3::Raw_Slot_State_Voice_CcAction: action kind %u", slot.actions[0].kind);
    CheckFailed();
    Raw_Slot_CcAction_Next(slot);
  }
  Trace("~#-Raw_Slot_State_Voice_CcAction() End");
}

// Drops the head action and starts the next; it does not stop timers or pending entries, which
// TxCallAction::End has already done.
void CBowline_L3::Raw_Slot_CcAction_Next(L3Slot& slot) {
  Trace("Raw_Slot_CcAction_Next( slot %u, queued %u )", slot.slot_number, slot.action_count);
  // Cleared so OperationTimerExpired of the next action does not wait on the old confirm.
  slot.pending_action_handle = 0;
  // Example: with three queued, entries 1 and 2 move to 0 and 1, the last entry is cleared, the
  // count becomes 2 and the new head starts.
  if (slot.action_count > 1) {
    std::copy(slot.actions + 1, slot.actions + kCcActions, slot.actions);
    slot.actions[kCcActions - 1] = CcAction{};
    --slot.action_count;
    Raw_Slot_State_Voice_CcAction(slot, SequenceReason_Start);
  } else {
    slot.actions[0] = CcAction{};
    slot.action_count = 0;
    Trace("No further pending CC actions...");
  }
}

// One event of a slot's pending Tx-call action (a push to talk, a release,
// the interrupt of a mobile's talk): one function per reason, each saying
// whether the action waits on or ends, then the ending with its answer.
class CBowline_L3::TxCallAction {
 public:
  // Reads the head action; reached_ is taken now, so a state change made by the handler of this
  // same event is not seen by it.
  TxCallAction(CBowline_L3& l3, L3Slot& slot)
      : l3_(l3),
        slot_(slot),
        a_(slot.actions[0]),
        tx_(ActionTx(a_)),
        reached_(slot.call.eCallState == a_.target_state) {}

  // Each handler says whether the action ends; an unknown reason ends it with -1.
  void Run(eSequenceReason reason) {
    l3_.Trace("Raw_Slot_State_Voice_CcAction_TxCall()");
    bool ends = true;
    switch (reason) {
      case SequenceReason_Start: ends = Start(); break;
      case SequenceReason_UMacConfirm: ends = Confirmed(); break;
      case SequenceReason_Timer_SendRec: ends = SendTimerExpired(); break;
      case SequenceReason_Timer_Operation: ends = OperationTimerExpired(); break;
      default:
        l3_.Trace("### Raw_Slot_State_Voice_CcAction_TxCall(): reason %u", reason);
        l3_.CheckFailed();
        result_ = -1;
        break;
    }
    if (ends) End();
  }

 private:
  // Uses the shorter state time on the shared watchdog timer, whose expiry comes back as a
  // send-timer event.
  void StartWatchdog() {
    l3_.Raw_Timer_Start(slot_.timers[Timer_L3_Voice_WatchDong_Pdu], Timer_L3_Voice_WatchDong_Pdu,
                        kWatchdogStateFrames, L3TimerKind_Slot, &slot_);
  }
  // True for every step whose value lies from End_Pdu_StateChange to Change_PTT_Item inclusive,
  // the steps that wait for a call state.
  bool InStateChange() const {
    return a_.step >= CcPendingActionStep_End_Pdu_StateChange && a_.step <= CcPendingActionStep_Change_PTT_Item;
  }

  // The step is reset before the handler sets the one it waits in; ALS handling applies only to
  // individual calls with the ALS option.
  bool Start() {
    a_.step = CcPendingActionStep_None;
    const bool als = IsP2PCall(slot_) && (P2POptions(slot_) & kP2PAls) != 0;
    const bool waits = als ? l3_.Raw_Slot_State_Voice_CcAction_TxCall_HandleTxAction_ALS(slot_, force_idle_, result_)
                           : l3_.Raw_Slot_State_Voice_CcAction_TxCall_HandleTxAction_Normal(slot_, force_idle_, result_);
    // A handler returns true when it waits, so its negation says whether the action ends.
    return !waits;
  }

  // The upper MAC's confirm of the action's PDU or configuration, by the action's step.
  bool Confirmed() {
    // Both a plain confirm and a sent confirm count as success.
    const auto result = static_cast<std::int32_t>(l3_.inst_->last_umac.w[2]);
    if (result != UMacConfirm_Done && result != UMacConfirm_Sent) return ConfirmFailed();
    switch (a_.step) {
      // Automatic replay's PTT start waited only for the channel confirm, so the action succeeds.
      case CcPendingActionStep_End_UmacCfg:
        l3_.Trace("SequenceReason_UMacConfirm: CcPendingActionStep_End_UmacCfg: Successfully end");
        result_ = 0;
        return true;
      case CcPendingActionStep_End_Pdu_StateChange: return StateChangeSent();
      case CcPendingActionStep_Interrupt_PTT:
      case CcPendingActionStep_Change_PTT_Item: return InterruptSent();
      default:
        l3_.Trace("### SequenceReason_UMacConfirm: step %u", a_.step);
        l3_.CheckFailed();
        result_ = -1;
        return true;
    }
  }

  // A PDU that was not sent ends the action, unless it was to change the
  // call state: that change may still come, and is watched for.
  bool ConfirmFailed() {
    // Outside the state-change steps a failed PDU ends the action with -1.
    if (!InStateChange()) {
      l3_.Trace("SequenceReason_UMacConfirm: ConfirmResult_Failed");
      l3_.CheckFailed();
      result_ = -1;
      return true;
    }
    // The target state may still come, so the state watchdog is started and the action waits.
    if (!reached_) {
      l3_.Trace("SequenceReason_UMacConfirm: ConfirmResult_Failed_PduUnsend: Check for state change message ...");
      StartWatchdog();
      return false;
    }
    l3_.Trace("SequenceReason_UMacConfirm: CcPendingActionStep_End_Pdu_StateChange/Interrupt_PTT: (failed) but "
              "target state reached");
    result_ = 0;
    return true;
  }

  // The PDU went out; the action ends with 0 once the call already holds its target state, else it
  // waits for it.
  bool StateChangeSent() {
    if (!reached_) {
      l3_.Trace("SequenceReason_UMacConfirm: CcPendingActionStep_End_Pdu_StateChange: Wait for target state");
      StartWatchdog();
      return false;
    }
    l3_.Trace("SequenceReason_UMacConfirm: CcPendingActionStep_End_Pdu_StateChange: Successfully end, target "
              "state reached");
    result_ = 0;
    return true;
  }

  // An interrupt of the mobile's talk was sent: done once the target state
  // is reached, else sent again up to the de-key retries, then the hang time
  // is awaited.
  bool InterruptSent() {
    // The mobile already stopped: done with 0.
    if (reached_) {
      l3_.Trace("SequenceReason_UMacConfirm: CcPendingActionStep_Interrupt_PTT: Target state reached");
      result_ = 0;
      return true;
    }
    // Example: with the default of 3, the first interrupt set tries to 1, two more confirms send
    // interrupts 2 and 3, and the next confirm waits for hang time.
    const stk::stBowlineSettings* settings = l3_.settings_;
    const std::int32_t retries = settings != nullptr ? settings->Constants.Call_PTT_DeKey_Retry : kDefaultDeKeyRetry;
    if (static_cast<std::int32_t>(a_.tries) >= retries) {
      l3_.Trace("SequenceReason_UMacConfirm: CcPendingActionStep_Interrupt_PTT/Change_PTT_Item: All tries done, "
                "expect hang time");
      StartWatchdog();
      return false;
    }
    // A call release's interrupt keeps the end of the call as its target.
    if (l3_.Raw_Slot_State_Voice_CcAction_InterruptPtt(slot_, false, tx_ == RequestTxAction_Call_Release)) {
      l3_.Trace("SequenceReason_UMacConfirm: CcPendingActionStep_Interrupt_PTT/Change_PTT_Item: Send next "
                "interrupt");
      // The next interrupt is sent; the action waits for its confirm.
      return false;
    }
    l3_.Trace("SequenceReason_UMacConfirm: CcPendingActionStep_Interrupt_PTT/Change_PTT_Item: Failed to send next "
              "interrupt");
    result_ = -1;
    return true;
  }

  // The upper MAC did not confirm in time: a release forces the slot idle, a
  // release command of the site's own is tried as a PTT release.
  bool SendTimerExpired() {
    // A release whose PDU was never confirmed ends with 0 and forces the slot to its resting
    // state.
    l3_.Trace("SequenceReason_Timer_SendRec: Failed, ....");
    if (tx_ == RequestTxAction_Call_Release) {
      l3_.Trace("Payload Interrupt MS De-key failed, force IDLE...");
      force_idle_ = true;
      result_ = 0;
    } else if (tx_ == RequestTxAction_PTT_ReleaseCmd && ActionHandle(a_) == 0) {
      l3_.Trace("Payload Interrupt MS De-key failed, force PROTECTED...");
      if (l3_.Raw_Slot_State_Voice_CcAction_ReleasePtt(slot_, false)) return false;
      l3_.Trace("SequenceReason_UMacConfirm: CcPendingActionStep_Interrupt_PTT: Failed to send next interrupt");
      result_ = -1;
    } else {
      result_ = -1;
    }
    return true;
  }

  // The watchdog: a state change the action waits for is done once the
  // target state is reached; an ended call ends the action.
  bool OperationTimerExpired() {
    // An ended call finishes any action: a call release succeeded, any other action failed.
    if (slot_.call.eCallState == CallState_End) {
      result_ = tx_ == RequestTxAction_Call_Release ? 0 : -1;
      return true;
    }
    l3_.Trace("SequenceReason_Timer_Operation: step %u", a_.step);
    if (!InStateChange()) {
      l3_.Trace("SequenceReason_Timer_Operation: No relevance");
      return false;
    }
    // A PDU of the action still awaits its confirm, so the confirm decides.
    if (slot_.pending_action_handle != 0) {
      l3_.Trace("SequenceReason_Timer_Operation: State change needed: Waiting for UMac-COnfirm");
      return false;
    }
    // The target state has not come yet; the action keeps waiting.
    if (!reached_) {
      l3_.Trace("SequenceReason_Timer_Operation: call state %s, target %s", CallStateName(slot_.call.eCallState),
                CallStateName(a_.target_state));
      return false;
    }
    l3_.Trace("SequenceReason_Timer_Operation: State change needed: Target state reached");
    result_ = 0;
    return true;
  }

  // The action ends: its answer to the front end (a change of talker first
  // starts the new talker's PTT), the slot forced idle when asked, the next action.
  void End() {
    // Whatever the result, the pending PDU, its handle and the watchdog are cleared before the
    // answer.
    Raw_Pending_Remove(l3_.inst_->umac_pending, slot_.pending_action_handle);
    slot_.pending_action_handle = 0;
    l3_.Raw_Timer_Stop(slot_.timers[Timer_L3_Voice_WatchDong_Pdu], true);
    bool answered = false;
    // A change of talker that reached hang time starts the new talker's PTT; if that goes out, the
    // action stays at the head with its new step and nothing is answered yet.
    if (slot_.call.eCallState == a_.target_state && a_.step == CcPendingActionStep_Change_PTT_Item) {
      if (l3_.Raw_Slot_State_Voice_CcAction_StartPtt(slot_)) return;  // the action goes on with the new talker
      l3_.Raw_SendApi_Confirm(ActionHandle(a_), -1, 0, nullptr, nullptr);
      answered = true;
    } else if (result_.has_value()) {
      l3_.Raw_SendApi_Confirm(ActionHandle(a_), *result_, 0, nullptr, nullptr);
      answered = true;
    }
    // Example: a call release with no one speaking leaves the result empty, so the state change
    // below answers it with -1; a release forced by the send timer answered 0 above and is skipped
    // there.
    if (force_idle_) {
      l3_.Trace("Raw_Slot_State_Voice_CcAction_TxCall(): Force to IDLE");
      // The state change answers every queued action with -1; the one just
      // answered is not queued any more.
      if (answered) a_.kind = 0;
      slot_.call.eCallState = CallState_End;
      l3_.Raw_SendApi_Call_Status(slot_);
      // The state change zeroes the record, actions included, so the call next finds an empty
      // queue.
      l3_.Raw_Slot_State_Change(slot_, RestingState(*l3_.inst_, slot_), (slot_.flags & kFlagConfiguration) != 0);
    }
    // Drops this action and starts the next one if the slot still has any.
    l3_.Raw_Slot_CcAction_Next(slot_);
  }

  CBowline_L3& l3_;
  L3Slot& slot_;
  CcAction& a_;
  const std::uint8_t tx_;
  const bool reached_;  // the call state the action aims at, when the event came
  // Answer to the request; empty means no answer is sent.
  std::optional<std::int32_t> result_;
  bool force_idle_ = false;
};

// Builds a fresh TxCallAction for each event; what must last between events is kept in the slot's
// head action.
void CBowline_L3::Raw_Slot_State_Voice_CcAction_TxCall(L3Slot& slot, eSequenceReason reason) {
  TxCallAction(*this, slot).Run(reason);
}

bool CBowline_L3::Raw_Slot_State_Voice_CcAction_TxCall_HandleTxAction_Normal(L3Slot& slot, bool& force_idle,
                                                                           std::optional<std::int32_t>& r) {
  // Handles the head action in calls without ALS; returns true while the action waits for a
  // confirm or state.
  CcAction& a = slot.actions[0];
  const std::uint32_t type = Type(slot);
  // Without a known call message the action ends with no answer.
  if (!IsGroupType(type) && !IsP2PType(type)) {
    Trace("### Raw_Slot_State_Voice_CcAction_TxCall_HandleTxAction_Normal(): call message of type %u", type);
    CheckFailed();
    return false;
  }
  const SpeechFields f = SpeechAt(type);
  // The requested speech source and item go into the call message first, so call statuses sent
  // from here on show them.
  slot.call_message[f.source] = a.request[kTxSource];
  slot.call_message[f.item] = a.request[kTxItem];
  switch (ActionTx(a)) {
    case RequestTxAction_PTT_Push: return TxAction_PushToTalk(slot, r);
    case RequestTxAction_PTT_ReleaseCmd:
    case RequestTxAction_PTT_ReleaseReq: return TxAction_ReleasePtt(slot, r);
    case RequestTxAction_Call_Release: return TxAction_ReleaseCall(slot, force_idle, r);
    default: return false;  // ends without an answer
  }
}

// The site takes the floor: at once while it talks itself, after
// interrupting the talking mobile, or by a new PTT in the hang time.
bool CBowline_L3::TxAction_PushToTalk(L3Slot& slot, std::optional<std::int32_t>& r) {
  // Handles a PTT push; returns true only when it waits.
  CcAction& a = slot.actions[0];
  const std::uint8_t state = slot.call.eCallState;
  const bool site = Raw_Slot_Voice_SiteSpeaks(slot), ms = Raw_Slot_Voice_MsSpeaks(slot);
  // The site's own downlink takes the request's source, and a new channel request carries it; the
  // push answers 0 at once.
  const auto site_push = [&] {
    Raw_Slot_State_Voice_SetDlSource(slot, a.request[kTxSource], a.request[kTxItem], ActionParameter(a), 0);
    Raw_Slot_State_Update(slot, false, 0);
    r = 0;
  };
  if (state == CallState_Talking_Simplex) {
    Trace("SequenceReason_Start: RequestTxAction_PTT_Push in CallState_Talking_Simplex");
    if (site) {
      site_push();
    } else if (ms) {
      if (!Raw_Slot_State_Voice_CcAction_InterruptPtt(slot, true, false)) {
        r = -1;
      } else {
        a.step = CcPendingActionStep_Change_PTT_Item;
        return true;
      }
    } else {
      Trace("MS not present in TS, faile here...");
      r = -5;
    }
  } else if (state == CallState_Talking_Duplex) {
    Trace("SequenceReason_Start: RequestTxAction_PTT_Push in CallState_Talking_Duplex");
    CheckFailed();
    if (site) {
      site_push();
    } else {
      r = -5;
    }
  } else if (state == CallState_HangTime) {
    Trace("SequenceReason_Start: RequestTxAction_PTT_Push in CallState_HangTime");
    return WaitOrFail(Raw_Slot_State_Voice_CcAction_StartPtt(slot), r);
  } else {
    Trace("### SequenceReason_Start: RequestTxAction_PTT_Push in %s", CallStateName(state));
    r = -5;
  }
  return false;
}

// The talker releases: the site's own PTT, the talking mobile interrupted;
// in the hang time the automatic mode returns to normal.
bool CBowline_L3::TxAction_ReleasePtt(L3Slot& slot, std::optional<std::int32_t>& r) {
  // Handles a PTT release; returns true while it waits for the terminator or the interrupt.
  const std::uint8_t state = slot.call.eCallState;
  const bool site = Raw_Slot_Voice_SiteSpeaks(slot), ms = Raw_Slot_Voice_MsSpeaks(slot);
  if (state == CallState_Talking_Simplex) {
    Trace("SequenceReason_Start: RequestTxAction_PTT_Release in CallState_Talking_Simplex");
    // The site ends its own talk with a voice terminator, aiming at hang time.
    if (site) return WaitOrFail(Raw_Slot_State_Voice_CcAction_ReleasePtt(slot, false), r);
    // A talking mobile is told to cease, aiming at hang time.
    if (ms) return WaitOrFail(Raw_Slot_State_Voice_CcAction_InterruptPtt(slot, true, false), r);
    CheckFailed();
    r = -5;
  } else if (state == CallState_Talking_Duplex) {
    Trace("SequenceReason_Start: RequestTxAction_PTT_Release in CallState_Talking_Duplex");
    CheckFailed();
    // In duplex the site's terminator aims at the end of the call.
    if (site) return WaitOrFail(Raw_Slot_State_Voice_CcAction_ReleasePtt(slot, true), r);
    r = -5;
  } else if (state == CallState_HangTime) {
    ChannelVoice& v = Voice(slot);
    // In hang time only automatic replay needs undoing: the downlink source goes to 0 with the
    // current pattern and parameter, and the request is sent again with the slot's mark; the
    // release answers 0 either way.
    if (v.dl_source == Voice_Dl_Source_Auto) {
      Trace("SequenceReason_Start: RequestTxAction_PTT_Release in CallState_HangTime, but in auto mode, clear "
            "down to normal");
      Raw_Slot_State_Voice_SetDlSource(slot, 0, v.pattern, v.ms_address, 0);
      Raw_Slot_State_Update(slot, (slot.flags & kFlagConfiguration) != 0, 0);
    } else {
      Trace("SequenceReason_Start: RequestTxAction_PTT_Release in CallState_HangTime");
    }
    r = 0;
  } else {
    Trace("### SequenceReason_Start: RequestTxAction_PTT_Release in %s", CallStateName(state));
    CheckFailed();
    r = -5;
  }
  return false;
}

// The whole call ends: the talker released first (the slot forced idle when
// nobody talks), or at once from the hang time.
bool CBowline_L3::TxAction_ReleaseCall(L3Slot& slot, bool& force_idle, std::optional<std::int32_t>& r) {
  // Handles a call release; returns true while it waits for the call to end.
  const std::uint8_t state = slot.call.eCallState;
  if (state == CallState_Talking_Simplex || state == CallState_Talking_Duplex) {
    const bool simplex = state == CallState_Talking_Simplex;
    Trace(simplex ? "SequenceReason_Start: RequestTxAction_PTT_Release in CallState_Talking_Simplex"
                  : "SequenceReason_Start: RequestTxAction_PTT_Release in CallState_Talking_Duplex");
    if (!simplex) CheckFailed();
    const std::optional<bool> released = Raw_Slot_State_Voice_CcAction_ReleaseSpeaker(slot);
    // No one speaks: the slot is forced to its resting state, and the action is answered -1 by the
    // state change.
    if (!released) {
      force_idle = true;
      return false;
    }
    const bool sent = *released;
    if (!sent) {
      r = -1;
      return false;
    }
    // In simplex the hang slots are set to 0 and sent, so the end of the talk goes straight on to
    // the end of the call.
    if (simplex) {
      Voice(slot).hang_slots = 0;
      Raw_Slot_State_Update(slot, false, 0);
    }
    return true;
  }
  if (state == CallState_HangTime) {
    Trace("SequenceReason_Start: RequestTxAction_Call_Release in CallState_HangTime");
    // The hang time is cut and the action waits for the end state under the state watchdog.
    Voice(slot).hang_slots = 0;
    Raw_Slot_State_Update(slot, false, 0);
    Raw_Slot_State_Voice_CcAction_EndCall(slot);
    return true;
  }
  Trace("### SequenceReason_Start: RequestTxAction_Call_Release in %s", CallStateName(state));
  CheckFailed();
  r = -1;
  return false;
}

// Handles the head action of an individual call with the ALS option, switching the protect kind
// instead of handing the floor over.
bool CBowline_L3::Raw_Slot_State_Voice_CcAction_TxCall_HandleTxAction_ALS(L3Slot& slot, bool& force_idle,
                                                                        std::optional<std::int32_t>& r) {
  CcAction& a = slot.actions[0];
  ChannelVoice& v = Voice(slot);
  const std::uint8_t state = slot.call.eCallState;
  const bool site = Raw_Slot_Voice_SiteSpeaks(slot), ms = Raw_Slot_Voice_MsSpeaks(slot);
  // Same as WaitOrFail: a false send sets -1.
  const auto wait_or_fail = [&r](bool sent) {
    if (!sent) r = -1;
    return sent;
  };
  // The low three bits of protect_kind form one field; example: push turns 0x83 into (0x83 & 0x78)
  // | 2 = 0x02, and a release turns 0x02 into (0x02 & 0xFB) | 0x83 = 0x83.
  constexpr std::uint8_t kProtectKindMask = 0x07, kListen = 2;
  switch (ActionTx(a)) {
    case RequestTxAction_PTT_Push:
      // A speaking site takes the new source at once; with no one speaking the push fails with -5.
      if (state == CallState_Talking_Simplex && site) {
        Raw_Slot_State_Voice_SetDlSource(slot, a.request[kTxSource], a.request[kTxItem], ActionParameter(a), 0);
        Raw_Slot_State_Update(slot, false, 0);
        r = 0;
      } else if (state == CallState_Talking_Simplex && !ms) {
        Trace("MS not present in TS, faile here...");
        r = -5;
      } else if (state == CallState_Talking_Simplex || state == CallState_HangTime) {
        if ((v.protect_kind & kProtectKindMask) != kListen) {
          v.protect_kind = static_cast<std::uint8_t>((v.protect_kind & 0x78) | kListen);
          Trace("ALS: protect kind 0x%02X", v.protect_kind);
          Raw_Slot_State_Update(slot, false, 0);
        }
        r = 0;
      } else {
        Trace("### ALS: RequestTxAction_PTT_Push in %s", CallStateName(state));
        r = -5;
      }
      return false;
    case RequestTxAction_PTT_ReleaseCmd:
    case RequestTxAction_PTT_ReleaseReq:
      // A release first undoes the listen kind and sends the request with the slot's mark.
      if ((v.protect_kind & kProtectKindMask) == kListen) {
        v.protect_kind = static_cast<std::uint8_t>((v.protect_kind & 0xFB) | 0x83);
        Trace("ALS: protect kind 0x%02X", v.protect_kind);
        Raw_Slot_State_Update(slot, (slot.flags & kFlagConfiguration) != 0, 0);
      }
      // In hang time the release is done; in simplex the speaker is released as in the normal
      // handling.
      if (state == CallState_HangTime) {
        r = 0;
      } else if (state == CallState_Talking_Simplex) {
        if (site) return wait_or_fail(Raw_Slot_State_Voice_CcAction_ReleasePtt(slot, false));
        if (ms) return wait_or_fail(Raw_Slot_State_Voice_CcAction_InterruptPtt(slot, true, false));
        CheckFailed();
        r = -5;
      } else {
        Trace("### ALS: RequestTxAction_PTT_Release in %s", CallStateName(state));
        CheckFailed();
        r = -5;
      }
      return false;
    case RequestTxAction_Call_Release:
      // The hang slots are cleared and sent first, so the release goes straight to the end of the
      // call.
      if (v.hang_slots != 0) {
        v.hang_slots = 0;
        Raw_Slot_State_Update(slot, false, 0);
      }
      // Only simplex talk is released; no one speaking forces the slot to its resting state.
      if (state == CallState_Talking_Simplex) {
        const std::optional<bool> released = Raw_Slot_State_Voice_CcAction_ReleaseSpeaker(slot);
        if (!released) {
          force_idle = true;
          return false;
        }
        return wait_or_fail(*released);
      }
      if (state == CallState_HangTime) {
        Raw_Slot_State_Voice_CcAction_EndCall(slot);
        return true;
      }
      Trace("### ALS: RequestTxAction_Call_Release in %s", CallStateName(state));
      CheckFailed();
      r = -1;
      return false;
    default:
      return false;
  }
}

// ---- Voice PDUs of the actions ----

namespace {


// The call's link control: service options, LC target, LC source.
bool WriteLc(Req_Pdu& p, const ChannelVoice& v) {
  // Writes the service options in link-control form and the LC target and source; a codec
  // exception gives false and leaves p.bits unset.
  try {
    VoiceWriter w(p.voice.data, sizeof p.voice.data);
    w.Write_AddressPart(LcServiceOptions(v.lc_service_options), v.lc_target, v.lc_source);
    p.bits = w.WritePos;
  } catch (const stk::CAnalyseDataException&) {
    return false;
  }
  return true;
}

}  // namespace

// Makes the request's party the talker: sets the LC addresses and downlink, updates the call
// message and channel, then sends a voice header and waits for it; returns false when it cannot.
bool CBowline_L3::Raw_Slot_State_Voice_CcAction_StartPtt(L3Slot& slot) {
  CcAction& a = slot.actions[0];
  ChannelVoice& v = Voice(slot);
  const DmrAddress party = ActionParty(a);
  const std::uint32_t type = Type(slot);
  Trace("Raw_Slot_State_Voice_CcAction_StartPtt( slot %u, %s )", slot.slot_number,
        PartyText(party, OwnNetwork()).c_str());
  // In a talkgroup call the talker speaks to the group, the protected target.
  if (IsGroupType(type)) {
    v.lc_source = Raw_Convert_Address2VoiceSsi(party, false);
    v.lc_target = v.protect_target;
  } else {
    if (!IsP2PType(type)) {
      Trace("### CBowline_L3::Raw_Slot_State_Voice_CcAction_StartPtt: call message of type %u", type);
      CheckFailed();
    }
    // In an individual call the talker must be one of the two protected parties and speaks to the
    // other; the duplex option is passed to the address conversion.
    const std::uint32_t id = Raw_Convert_Address2VoiceSsi(party, (P2POptions(slot) & kP2PDuplex) != 0);
    if (id != v.protect_target && id != v.protect_source) {
      Trace("### Raw_Slot_State_Voice_CcAction_StartPtt(): talker %u is no party of the call", id);
      CheckFailed();
    }
    v.lc_source = id;
    v.lc_target = id == v.protect_target ? v.protect_source : v.protect_target;
  }
  // The downlink follows the request's source, item and parameter before the call message is
  // updated.
  Raw_Slot_State_Voice_SetDlSource(slot, a.request[kTxSource], a.request[kTxItem], ActionParameter(a), 0);
  Trace("StartPtt: LC %u -> %u, DL %u/%u, UL %u", v.lc_source, v.lc_target, v.dl_source, v.pattern, v.ul_source);
  if (IsGroupType(type)) {
    slot.call_message[kGroupSource] = a.request[kTxSource];
    slot.call_message[kGroupItem] = a.request[kTxItem];
    Put<std::uint32_t>(slot.call_message, kGroupParameter, ActionParameter(a));
    Put<DmrAddress>(slot.call_message, kGroupTalker, party);
    Trace("StartPtt: talker %s", PartyText(party, OwnNetwork()).c_str());
  } else if (IsP2PType(type)) {
    slot.call_message[kP2PSource] = a.request[kTxSource];
    slot.call_message[kP2PItem] = a.request[kTxItem];
    Put<std::uint32_t>(slot.call_message, kP2PParameter, ActionParameter(a));
    std::uint8_t speaker;
    // The speaker byte is 0 for the calling party and bit 0 for the called one; with the uplink
    // accepted bit 7 is added, so a called talker from the cell gives 0x81.
    if (Raw_Match_Call(party, AddressAt(slot.call_message, kCalling), OwnNetwork(), false)) {
      speaker = 0;
    } else if (Raw_Match_Call(party, AddressAt(slot.call_message, kCalled), OwnNetwork(), false)) {
      speaker = kSpeakerCalled;
    } else {
      // A party that matches neither address stops the start before any request or PDU is sent.
      CheckFailed();
      return false;
    }
    if (v.ul_source == Voice_Ul_Source_Accept) speaker |= kSpeakerFromCell;
    slot.call_message[kSpeaker] = speaker;
    Trace("StartPtt: speaker byte 0x%02X", speaker);
  } else {
    CheckFailed();
    return false;
  }
  // The channel request is sent again with the new LC and downlink before the header.
  Raw_Slot_State_Update(slot, false, 0);
  // Automatic replay sends no header; the action waits for the channel confirm, which
  // HandleChannelNotice routes to it.
  if (v.dl_source == Voice_Dl_Source_Auto) {
    Trace("StartPtt: automatic replay, wait for the channel confirm");
    a.step = CcPendingActionStep_End_UmacCfg;
    return true;
  }
  // The header goes out under a new handle, and the action waits for the call to reach simplex
  // talking.
  const std::uint32_t handle = port_.Next_Handle();
  Req_Pdu p = RequestHead(handle, slot.slot_number, PayLoadRequest_Voice_Header, v.lc_flco, v.lc_target, 0);
  if (!WriteLc(p, v)) return false;
  if (!PostVoiceActionPdu(slot, p)) return false;
  a.step = CcPendingActionStep_End_Pdu_StateChange;
  a.target_state = CallState_Talking_Simplex;
  if (IsP2PType(type) && (P2POptions(slot) & kP2PDuplex) != 0) CheckFailed();
  a.tries = 0;
  // The same header once more, without a confirm.
  p.handle = 0;
  ToUMacMsg(p, inst_->umac_request);
  port_.AddToMsgQueue_UMac(inst_->umac_request);
  return true;
}

// Queues the voice PDU of the running call-control action and waits for its
// confirm: pending entry, PDU watchdog and the action's pending handle.
bool CBowline_L3::PostVoiceActionPdu(L3Slot& slot, const Req_Pdu& p) {
  // The shared buffer is cleared to the size of a PDU request before encoding.
  std::memset(inst_->umac_request.w, 0, sizeof(Req_Pdu));
  ToUMacMsg(p, inst_->umac_request);
  // When the queue refuses the message nothing waits: no pending entry, no watchdog, no handle.
  if (!port_.AddToMsgQueue_UMac(inst_->umac_request)) return false;
  Raw_Pending_Add(inst_->umac_pending, p.handle, PendingKind_UMacVoicePdu, slot.slot_number);
  Raw_Timer_Start(slot.timers[Timer_L3_Voice_WatchDong_Pdu], Timer_L3_Voice_WatchDong_Pdu, kWatchdogPduFrames,
                  L3TimerKind_Slot, &slot);
  // OperationTimerExpired waits while this is non-zero, and End removes the pending entry by it.
  slot.pending_action_handle = p.handle;
  return true;
}

// The call release of whoever speaks in a talking state: the site's own
// PTT released, or the mobile's interrupted. True when the PDU went out,
// false when it could not be sent; nothing when no one speaks on the slot
// (the channel is then closed at once).
std::optional<bool> CBowline_L3::Raw_Slot_State_Voice_CcAction_ReleaseSpeaker(L3Slot& slot) {
  if (Raw_Slot_Voice_SiteSpeaks(slot)) return Raw_Slot_State_Voice_CcAction_ReleasePtt(slot, true);
  if (Raw_Slot_Voice_MsSpeaks(slot)) return Raw_Slot_State_Voice_CcAction_InterruptPtt(slot, true, true);
  Trace("MS not present in TS, force to close voice channel...");
  return std::nullopt;
}

// The call release in hang time: the current action waits, under the state
// watchdog, for the call's end state.
void CBowline_L3::Raw_Slot_State_Voice_CcAction_EndCall(L3Slot& slot) {
  // No PDU is sent, so the pending handle is cleared and only the state watchdog limits the wait.
  CcAction& a = slot.actions[0];
  Raw_Timer_Start(slot.timers[Timer_L3_Voice_WatchDong_Pdu], Timer_L3_Voice_WatchDong_Pdu, kWatchdogStateFrames,
                  L3TimerKind_Slot, &slot);
  a.step = CcPendingActionStep_End_Pdu_StateChange;
  a.target_state = CallState_End;
  slot.pending_action_handle = 0;
}

// Sends a voice terminator for the site's own talk and makes the head action wait for it; release
// aims at the end of the call, else at hang time.
bool CBowline_L3::Raw_Slot_State_Voice_CcAction_ReleasePtt(L3Slot& slot, bool release) {
  CcAction& a = slot.actions[0];
  ChannelVoice& v = Voice(slot);
  Trace("Raw_Slot_State_Voice_CcAction_ReleasePtt( Build Voice-Terminator )~#+");
  const std::uint32_t handle = port_.Next_Handle();
  Req_Pdu p = RequestHead(handle, slot.slot_number, PayLoadRequest_Voice_Terminator, v.lc_flco, v.lc_target, 0);
  if (!WriteLc(p, v)) {
    Trace("~#-Raw_Slot_State_Voice_CcAction_ReleasePtt( 'catch ( ... )' ): End failed");
    return false;
  }
  if (!PostVoiceActionPdu(slot, p)) {
    Trace("~#-Raw_Slot_State_Voice_CcAction_ReleasePtt( 'Can not add message' ): End failed");
    return false;
  }
  a.step = CcPendingActionStep_End_Pdu_StateChange;
  a.tries = 0;
  // With release the terminator aims at the end of the call, else at hang time.
  a.target_state = release ? CallState_End : CallState_HangTime;
  // A count of at least 1 keeps the step written into actions[0] visible to the confirm handling.
  if (slot.action_count == 0) slot.action_count = 1;
  // Without release the downlink takes the request's source, and a channel request goes out only
  // when an LC, downlink, uplink or frame field changed.
  if (!release) {
    const ChannelVoice before = v;
    Raw_Slot_State_Voice_SetDlSource(slot, a.request[kTxSource], a.request[kTxItem], ActionParameter(a), 0);
    if (before.lc_target != v.lc_target || before.lc_source != v.lc_source || before.dl_source != v.dl_source ||
        before.pattern != v.pattern || before.ms_address != v.ms_address || before.ul_source != v.ul_source ||
        before.user_frame_number != v.user_frame_number) {
      Trace("ReleasePtt: DL %u/%u, param %u, UL %u", v.dl_source, v.pattern, v.ms_address, v.ul_source);
      Raw_Slot_State_Update(slot, false, 0);
    }
  }
  Trace("~#-Raw_Slot_State_Voice_CcAction_ReleasePtt(): End");
  return true;
}

// Sends a reverse-channel cease code to the talking mobile and makes the head action wait for it;
// first starts the count of tries, otherwise it adds one.
bool CBowline_L3::Raw_Slot_State_Voice_CcAction_InterruptPtt(L3Slot& slot, bool first, bool release) {
  CcAction& a = slot.actions[0];
  const ChannelVoice& v = Voice(slot);
  Trace("Raw_Slot_State_Voice_CcAction_InterruptPtt( Build Reverse Channel Command: Cease transmission command )~#+");
  const std::uint8_t tx = ActionTx(a);
  // Any other Tx action is only traced and sends the cease-transmission code.
  if (tx != RequestTxAction_PTT_ReleaseReq && tx != RequestTxAction_PTT_ReleaseCmd) {
    Trace("### Raw_Slot_State_Voice_CcAction_InterruptPtt(): Tx action %u", tx);
  }
  const std::uint32_t handle = port_.Next_Handle();
  // The reverse-channel PDU carries no FLCO and goes to the LC target.
  Req_Pdu p = RequestHead(handle, slot.slot_number, PayLoadRequest_Voice_ReverseCh, 0, v.lc_target, 0);
  try {
    VoiceWriter w(p.voice.data, sizeof p.voice.data);
    w.Put_Bits8(tx == RequestTxAction_PTT_ReleaseReq ? kReverseCeaseRequest : kReverseCeaseTransmission, 4);
    p.bits = w.WritePos;
  } catch (const stk::CAnalyseDataException&) {
    Trace("~#-Raw_Slot_State_Voice_CcAction_InterruptPtt( 'catch ( ... )' ): End failed");
    return false;
  }
  if (!PostVoiceActionPdu(slot, p)) {
    Trace("~#-Raw_Slot_State_Voice_CcAction_InterruptPtt( 'Can not add message' '): End failed");
    return false;
  }
  // The first interrupt sets the step and one try; a repeat only adds a try, which InterruptSent
  // checks against the retries.
  if (first) {
    a.step = CcPendingActionStep_Interrupt_PTT;
    a.tries = 1;
  } else {
    ++a.tries;
  }
  // A call release aims at the end of the call, anything else at hang time.
  a.target_state = release ? CallState_End : CallState_HangTime;
  if (slot.action_count == 0) slot.action_count = 1;
  Trace("~#-Raw_Slot_State_Voice_CcAction_InterruptPtt(): End");
  return true;
}

}  // namespace bowline
