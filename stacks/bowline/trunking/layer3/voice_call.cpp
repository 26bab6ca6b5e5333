// Voice calls on the traffic slots of the site: a call is put on a free slot
// (or an update of a running call hands the floor to its talker), announced
// on every control-channel slot with channel grants (CSBK or, for a grant
// that carries its own channel definition, MBC), started once the upper MAC
// has taken the slot as a traffic channel, and limited by the call timers of
// ETSI TS 102 361-4 Annex A. While it runs, every voice link control that a
// mobile sends is checked against the call, a change of talker is followed,
// and the uplink voice is repeated on the downlink of the same slot.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "stacks/bowline/air/pdu_codec.h"
#include "stacks/bowline/trunking/application/api_services.h"
#include "stacks/bowline/trunking/layer3/dmr_address.h"
#include "stacks/bowline/trunking/layer3/l3_instance.h"
#include "stacks/bowline/trunking/layer3/mobile_operation.h"
#include "stacks/bowline/trunking/layer3/slot_call.h"

namespace bowline {

using namespace slotcall;

namespace {

// CSBK opcodes for the grant. BuildGrant picks the private or duplex private grant by the duplex
// bit of the P2P options, and the broadcast or group grant by the 0x08 bit of the service options.
constexpr std::uint8_t kCsbkoGroupGrant = 49, kCsbkoBroadcastGrant = 50, kCsbkoPrivateGrant = 48,
                       kCsbkoDuplexPrivateGrant = 54;
// BuildGrant uses this channel number only when the settings ask for grant type 2. It then sends
// an MBC instead of a CSBK and appends a channel definition.
constexpr std::uint16_t kGrantChannelDefined = 4095;  // the channel follows in the MBC's continuation block
// Bits of the call's LC service options byte. The emergency bit chooses the emergency timer, sets
// the grant's emergency flag and adds the emergency bit to the UDT address word. The broadcast bit
// chooses the broadcast grant opcode.
constexpr std::uint8_t kServiceOptionEmergency = 0x40, kServiceOptionBroadcast = 0x08;
constexpr std::uint8_t kProtectKindCall = 2;
constexpr std::uint8_t kReasonRefused = 0x22;
// Bits added above the 24-bit group address in the word handed with the talker's BCD digits. For
// example, group 0x000123 gives 0x80000123, or 0x90000123 in an emergency call.
constexpr std::uint32_t kUdtAddressGroup = 0x80000000u, kUdtAddressEmergency = 0x10000000u;
// Floor of the late-entry timer in frames, so a short late-entry time still gets at least 16
// frames.
constexpr std::uint32_t kLateEntryMinFrames = 16;
// Extra seconds added to the call length when no settings object is attached.
constexpr std::int32_t kDefaultDeKeyExtra = 5;
// Bytes cleared at the front of the staged upper MAC request before each grant is built. The
// handle, slot byte and payload are then written over a zeroed message.
constexpr std::size_t kStagingBytes = 92;
// Splits a frequency in Hz into whole MHz and 125 Hz steps. For example, 446006250 Hz gives 446
// MHz and 6250 / 125 = 50 steps.
constexpr std::uint32_t kHz = 1000000, kStepHz = 125;

// Reads the instance's stored configuration block as an L3ReqCfg. Both the call timers and the
// grant's channel fields come from it.
const L3ReqCfg& Cfg(const L3Instance& inst) { return *reinterpret_cast<const L3ReqCfg*>(inst.stored_cfg); }

// A codec writing at a byte of a staged request.
struct Writer : CDmrPduCodec {
  // WriteSize is in bits, not bytes. Callers pass 136 or 376 for a grant, or the voice data size
  // times 8 for a mirrored LC. Writing always starts at bit 0 of the given buffer.
  Writer(std::uint8_t* data, std::uint16_t bits) {
    WriteData = data;
    WriteSize = bits;
    WritePos = 0;
  }
};

// The call length of ETSI TS 102 361-4 Annex A in seconds; 0: no limit.
std::uint32_t EmergencySeconds(std::uint32_t v) {
  // 0 and every value from 511 up mean no limit. Values 1 to 10 are seconds as they stand. Traced
  // steps: 15 gives (15-8)*5 = 35 s, 21 gives 15*21-240 = 75 s, 29 gives 30*29-660 = 210 s, 41
  // gives 60*41-1860 = 600 s, and 52 gives 300*52-14100 = 1500 s.
  if (v == 0 || v >= 511) return 0;
  if (v <= 10) return v;
  if (v <= 20) return (v - 8) * 5;
  if (v <= 28) return 15 * v - 240;
  if (v <= 40) return 30 * v - 660;
  if (v <= 51) return 60 * v - 1860;
  return 300 * v - 14100;
}
std::uint32_t CallSeconds(std::uint32_t v) {
  // 0 and every value from 4095 up mean no limit. Values 1 to 59 are seconds. Traced steps: 60
  // gives (60-48)*5 = 60 s, 107 gives 295 s, 108 gives 30*108-2940 = 300 s, 138 gives 1200 s, and
  // 139 gives 60*139-7080 = 1260 s. The pieces join without a jump.
  if (v == 0 || v >= 4095) return 0;
  if (v <= 59) return v;
  if (v <= 107) return (v - 48) * 5;
  if (v <= 138) return 30 * v - 2940;
  return 60 * v - 7080;
}

}  // namespace

// ---- Finding slots ----

int CBowline_L3::Raw_Slot_State_Voice_FindGroupCall(const DmrAddress& group) {
  // The configured slot count is capped at the array size, so a larger timeslots value cannot
  // index past the slot table. The first matching slot, lowest index first, wins.
  const std::size_t slots = std::min<std::size_t>(inst_->timeslots, kL3Slots);
  for (std::size_t s = 0; s < slots; ++s) {
    const L3Slot& slot = inst_->slots[s];
    if (slot.state == L3SlotState_Voice && IsGroupCall(slot) &&
        Raw_Match_Call(group, Group(slot).address, OwnNetwork(), false)) {
      return static_cast<int>(s);
    }
  }
  return -1;
}

// Matches both parties in their stored roles, calling against calling and called against called. A
// call set up the other way round is not found.
int CBowline_L3::Raw_Slot_State_Voice_FindP2PCall(const DmrAddress& calling, const DmrAddress& called) {
  const std::size_t slots = std::min<std::size_t>(inst_->timeslots, kL3Slots);
  for (std::size_t s = 0; s < slots; ++s) {
    const L3Slot& slot = inst_->slots[s];
    if (slot.state == L3SlotState_Voice && IsP2PCall(slot) &&
        Raw_Match_Call(calling, AddressAt(slot.call_message, kCalling), OwnNetwork(), false) &&
        Raw_Match_Call(called, AddressAt(slot.call_message, kCalled), OwnNetwork(), false)) {
      return static_cast<int>(s);
    }
  }
  // Reached whenever no running private call matches, which includes every new private call. The
  // trace is therefore not on its own an error.
  Trace("Raw_Slot_State_Voice_FindP2PCall(): Failed from address to address");
  Trace("Raw_Slot_State_Voice_FindP2PCall(): %s -> %s", PartyText(calling, OwnNetwork()).c_str(),
        PartyText(called, OwnNetwork()).c_str());
  return -1;
}

// Returns the lowest idle slot, or -1 when every slot within the capped count is busy. The caller
// treats -1 as a full call queue.
int CBowline_L3::Raw_Slot_FindFree() {
  const std::size_t slots = std::min<std::size_t>(inst_->timeslots, kL3Slots);
  for (std::size_t s = 0; s < slots; ++s) {
    if (inst_->slots[s].state == L3SlotState_Idle) return static_cast<int>(s);
  }
  return -1;
}

// ---- Putting a call on a slot ----

bool CBowline_L3::Raw_Slot_State_Voice_Init(const BowlineL3Msg& m) {
  // The message words are read as bytes. Every field offset below (kGroupTalker, kSpeaker, the
  // speech fields) indexes this byte view.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(m.w);
  const std::uint32_t type = m.w[0];
  const bool group = IsGroupType(type);
  // Only group and individual call types are taken. Any other type is traced, flagged and returns
  // false, so nothing is put on a slot.
  if (!group && !IsP2PType(type)) {
    Trace("### Raw_Slot_State_Voice_Init(): message type %u", type);
    CheckFailed();
    return false;
  }
  // The party that talks first and the other one.
  DmrAddress talker, other;
  int s;
  if (group) {
    talker = AddressAt(bytes, kGroupTalker);
    other = Get<GroupEntry>(bytes, kGroupEntry).address;
    s = Raw_Slot_State_Voice_FindGroupCall(other);
  } else {
    // The speaker bit decides who talks first. With it set, the called party is the talker and the
    // calling party the other one; without it, the other way round.
    const bool called_first = (bytes[kSpeaker] & kSpeakerCalled) != 0;
    talker = AddressAt(bytes, called_first ? kCalled : kCalling);
    other = AddressAt(bytes, called_first ? kCalling : kCalled);
    // The search uses the message's calling and called fields, not talker and other, so it stays
    // independent of who speaks.
    s = Raw_Slot_State_Voice_FindP2PCall(AddressAt(bytes, kCalling), AddressAt(bytes, kCalled));
  }
  // A new call needs an idle slot. With none, the requester gets a confirm with result -3 (call
  // kind 2 for a group, 1 for an individual call), and this is the only path that returns true.
  if (s < 0) {
    const int free = Raw_Slot_FindFree();
    if (free < 0) {
      Trace("Call queue full, reject call");
      Raw_SendApi_Confirm(m.w[1], -3, group ? 2 : 1, &talker, &other);
      return true;
    }
    L3Slot& slot = inst_->slots[free];
    // The order matters: the call part is cleared, the initial call data (services, downlink
    // source) is set, and only then does the slot change to voice and the status go out.
    ClearCallPart(slot);
    Raw_Slot_State_Voice_SetCallData(slot, m, true);
    Raw_Slot_State_Change(slot, L3SlotState_Voice, false);
    Raw_SendApi_Call_Status(slot);
    return false;
  }
  L3Slot& slot = inst_->slots[s];
  if (group) {
    Trace("Update running voice group call data");
  } else {
    // An individual call that already runs is flagged but still updated below, the same way as a
    // group call.
    Trace("### CBowline_L3::Raw_Slot_State_Voice_Init: individual call already runs on slot %d", s);
    CheckFailed();
  }
  const CallParameters was = Parameters(slot.call_message, Type(slot));
  const CallParameters now = Parameters(bytes, type);
  // Only these six parameters trigger a slot update. A change of handle, late-entry time or header
  // count is traced but does not by itself cause Raw_Slot_State_Update.
  const bool changed = was.flags != now.flags || was.item_time_s != now.item_time_s ||
                       was.hang_time_s != now.hang_time_s || was.inactive_s != now.inactive_s ||
                       was.terminators != now.terminators || was.clears != now.clears;
  if (Handle(slot) != m.w[1] || was.late_entry_s != now.late_entry_s || was.headers != now.headers) {
    Trace("Update: handle 0x%08X -> 0x%08X, late entry %u -> %u, headers %u -> %u", Handle(slot), m.w[1],
          was.late_entry_s, now.late_entry_s, was.headers, now.headers);
  }
  // With initial false, the message is copied and the voice fields are recomputed, but the
  // services, call state and downlink source set at the start of the call are kept.
  Raw_Slot_State_Voice_SetCallData(slot, m, false);
  if (changed) Raw_Slot_State_Update(slot, false, 0);
  // The talker of the request gets the floor.
  BowlineL3Msg tx{};
  // The floor goes to the request's talker through a PTT push. It goes through the same handler as
  // a transmit request from outside, with the request handle in both w[1] and w[2] and the speech
  // source, item and parameter read at the offsets of this message type.
  auto* t = reinterpret_cast<std::uint8_t*>(tx.w);
  const SpeechFields f = SpeechAt(type);
  tx.w[0] = BowlineL3MsgType_Req_Tx_Call;
  tx.w[1] = m.w[1];
  tx.w[2] = m.w[1];
  t[l3msg::kTxCallAction] = RequestTxAction_PTT_Push;
  Put<DmrAddress>(t, l3msg::kTxCallTalker, talker);
  t[kTxSource] = bytes[f.source];
  t[kTxItem] = bytes[f.item];
  Put<std::uint32_t>(t, kTxParameter, Get<std::uint32_t>(bytes, f.parameter));
  Raw_Handle_Req_Tx_Call(tx);
  return false;
}

// Sets the downlink and uplink speech routing of the slot's voice channel from the source of
// speech. An unknown source leaves every field as it was.
void CBowline_L3::Raw_Slot_State_Voice_SetDlSource(L3Slot& slot, std::uint8_t source, std::uint8_t item,
                                                   std::uint32_t parameter, std::uint8_t record) {
  ChannelVoice& v = Voice(slot);
  const std::uint8_t self = slot.slot_number;
  switch (source) {
    case SourceOfSpeech_MsInCell:
      // An item names the slot whose uplink is heard. For example, on slot 1, item 0 gives
      // dl_source 2 with pattern 0, while item 1 or 255 gives dl_source 1 with pattern 1.
      if (item < 255 && item != self) {
        v.dl_source = 2;  // the uplink of the other slot
        v.pattern = item;
      } else {
        v.dl_source = 1;  // this slot's own uplink
        v.pattern = self;
      }
      v.ms_address = 0;
      v.ul_source = Voice_Ul_Source_Accept;
      break;
    case SourceOfSpeech_Ext:
      v.dl_source = 3;
      v.pattern = self;
      v.ms_address = 0;
      v.ul_source = Voice_Ul_Source_Other;
      break;
    case SourceOfSpeech_Test_Tune:
      v.dl_source = Voice_Dl_Source_TestPattern;
      v.pattern = item;
      v.ms_address = 0;
      v.ul_source = Voice_Source_None;
      break;
    case SourceOfSpeech_MsRecord:
      v.dl_source = 1;
      v.pattern = self;
      v.ms_address = 0;
      v.ul_source = Voice_Ul_Source_Record;
      break;
    case SourceOfSpeech_RePlay:
      v.dl_source = Voice_Dl_Source_Recorded;
      v.pattern = 0;
      v.ms_address = 0;
      v.ul_source = Voice_Source_None;
      break;
    case SourceOfSpeech_AutoRecordRePlay:
      v.dl_source = Voice_Dl_Source_Auto;
      v.pattern = self;
      // The parameter becomes the auto-play address. The LC handling later compares a talker's
      // source against it: a group talker becomes a device address, and an unknown private talker
      // may still push PTT.
      v.ms_address = parameter;
      // Any nonzero record value turns on recording of the uplink, so the P2P from-cell bit can be
      // passed as it is.
      v.ul_source = record != 0 ? Voice_Ul_Source_Record : Voice_Source_None;
      break;
    default:
      break;
  }
}

// Copies a call request into the slot and derives the voice channel settings from it. With initial
// set, it also fixes the call's services, hang-time state and speech routing.
void CBowline_L3::Raw_Slot_State_Voice_SetCallData(L3Slot& slot, const BowlineL3Msg& m, bool initial) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(m.w);
  const std::uint32_t type = m.w[0];
  const bool group = IsGroupType(type);
  const CallParameters p = Parameters(bytes, type);
  const SpeechFields f = SpeechAt(type);
  std::uint32_t group_id = 0;
  if (group) {
    const GroupEntry entry = Get<GroupEntry>(bytes, kGroupEntry);
    // The group is looked up in the group table and added when missing. If adding fails, the
    // entry's own id is used.
    L3GroupRecord* g = Raw_Group_Search(entry, inst_->group_table);
    if (g == nullptr) g = Raw_Group_Add(entry, inst_->group_table);
    group_id = g != nullptr ? g->group.address.id : entry.address.id;
  }
  Trace("Raw_Slot_State_Voice_SetCallData( slot %u ): flags %u, item %u s, hang %u s, inactive %u s, "
        "terminators %u, clears %u, late entry %u s, headers %u",
        slot.slot_number, p.flags, p.item_time_s, p.hang_time_s, p.inactive_s, p.terminators, p.clears,
        p.late_entry_s, p.headers);
  Trace("Raw_Slot_State_Voice_SetCallData(): SO 0x%02X, options 0x%02X, source %u, item %u, param %u",
        bytes[kOptions], bytes[kP2POptions], bytes[f.source], bytes[f.item], Get<std::uint32_t>(bytes, f.parameter));
  if (group) {
    Trace("Raw_Slot_State_Voice_SetCallData(): group %s, talker %s",
          PhoneNumberText(Get<GroupEntry>(bytes, kGroupEntry).address).c_str(),
          PhoneNumberText(AddressAt(bytes, kGroupTalker)).c_str());
  } else {
    Trace("Raw_Slot_State_Voice_SetCallData(): called %s, calling %s",
          AddressText(AddressAt(bytes, kCalled), OwnNetwork()).c_str(),
          AddressText(AddressAt(bytes, kCalling), OwnNetwork()).c_str());
  }
  // The stored call message is what every later reader of the slot uses: the finders, grants,
  // timers and talker tracking. Its length follows the call kind.
  std::memcpy(slot.call_message, bytes, group ? kGroupMessageBytes : kP2PMessageBytes);
  if (initial) {
    Trace("Initial values");
    // Services default to a group call. For a private call, the ALS bit wins over the duplex bit,
    // and with neither it is a plain individual call.
    std::uint64_t services = BowlineService1_Call_Group;
    // Recording is on for the Res_Group_Call type. For a private call, the from-cell bit of the
    // speaker byte decides.
    std::uint8_t record = type == BowlineL3MsgType_Res_Group_Call ? 1 : 0;
    if (!group) {
      const std::uint8_t o = bytes[kP2POptions];
      services = (o & kP2PAls) != 0      ? BowlineService1_Call_ALS
                 : (o & kP2PDuplex) != 0 ? BowlineService1_Call_IndivD
                                         : BowlineService1_Call_Indiv;
      record = bytes[kSpeaker] & kSpeakerFromCell;
    }
    // Only the low word of the service set is filled; the high word and the two zero words are
    // cleared.
    slot.call.services = ServiceSet{static_cast<std::uint32_t>(services), 0};
    slot.call.services_zero[0] = slot.call.services_zero[1] = 0;
    slot.call.eCallState = CallState_HangTime;
    Raw_Slot_State_Voice_SetDlSource(slot, bytes[f.source], bytes[f.item], Get<std::uint32_t>(bytes, f.parameter),
                                     record);
  }
  ChannelVoice& v = Voice(slot);
  slot.voice_parameters.kind = ChannelKind_Voice;
  v.traced16 = slot.state == L3SlotState_Tscc ? 1 : 0;
  // Minimums keep a call usable with zero parameters. Both of these counts come from the
  // terminator count and are at least 2. For example, terminators 0 gives 2, and terminators 4
  // gives 4.
  v.voice_headers = std::max<std::uint8_t>(p.terminators, 2);
  v.traced26 = std::max<std::uint8_t>(p.terminators, 2);
  // Hang time and inactivity are turned into frames and floored at 6. For example, a hang time of
  // 0 s still gives 6 frames.
  v.hang_slots = static_cast<std::uint16_t>(std::max(SecondsToFrames(p.hang_time_s), 6u));
  v.clear_bursts = std::max<std::uint16_t>(p.clears, 2);
  v.traced32 = static_cast<std::uint16_t>(std::max(SecondsToFrames(p.inactive_s), 6u));
  // Hang flags are 0 only when settings exist and choose hang-time type 1; with no settings they
  // are 1.
  v.hang_flags = settings_ != nullptr && settings_->BehaviouralPatterns.Call_HangTime_Type == 1 ? 0 : 1;
  v.protect_kind = kProtectKindCall;
  v.lc_service_options = bytes[kOptions];
  if (group) {
    // In a group call, the protected and the LC addresses are the same pair: the group id as
    // target and the talker's SSI as source.
    v.protect_target = group_id;
    v.protect_source = Raw_Convert_Address2VoiceSsi(AddressAt(bytes, kGroupTalker), false);
    v.lc_target = v.protect_target;
    v.lc_source = v.protect_source;
    v.group_call = 1;
    v.lc_flco = kFlcoGroupVoice;
  } else {
    const bool d = (bytes[kP2POptions] & kP2PDuplex) != 0;
    const DmrAddress called = AddressAt(bytes, kCalled), calling = AddressAt(bytes, kCalling);
    const bool called_talks = (bytes[kSpeaker] & kSpeakerCalled) != 0;
    Trace(called_talks ? "Called gets speaker" : "Calling gets speaker");
    // In a private call, the protected pair stays calling to called. The LC pair follows the
    // speaker: when the called party talks, lc_source is the called party and lc_target the
    // calling one. The duplex bit goes into each conversion.
    v.protect_target = Raw_Convert_Address2VoiceSsi(called, d);
    v.protect_source = Raw_Convert_Address2VoiceSsi(calling, d);
    v.lc_target = Raw_Convert_Address2VoiceSsi(called_talks ? calling : called, d);
    v.lc_source = Raw_Convert_Address2VoiceSsi(called_talks ? called : calling, d);
    v.group_call = 0;
    v.lc_flco = kFlcoUnitVoice;
  }
}

// ---- Start of a call ----

void CBowline_L3::Raw_Slot_State_Voice_Start(L3Slot& slot, bool ok) {
  // Finishes the start of a call once the upper MAC has answered the slot request: on failure it
  // NACKs the parties and frees the slot; on success it grants, starts speech or confirms, and
  // arms the call-length timer.
  ChannelVoice& v = Voice(slot);
  const std::uint32_t type = Type(slot);
  Trace("Raw_Slot_State_Voice_Start( slot %u, %s )", slot.slot_number, ok ? "ok" : "failed");
  // Looks in the temporary table first, then the permanent one. Finding a temporary record
  // restarts its live-time timer, so each lookup here also keeps that mobile alive.
  const auto find_mobile = [this](std::uint32_t id) {
    DmrAddress a{};
    a.kind = DmrAddressKind_Mobile;
    a.network = OwnNetwork();
    a.id = id;
    L3MobileRecord* r = Raw_Mobile_Search(a, inst_->temp_table);
    if (r == nullptr) r = Raw_Mobile_Search(a, inst_->permanent_table);
    if (r != nullptr && r->data_type == DataType_Temp) {
      Raw_Timer_Start(r->timers[Timer_L3_Ms_Temp_LiveTime], Timer_L3_Ms_Temp_LiveTime, kTempLiveFrames,
                      L3TimerKind_TempMobile, r);
    }
    return r;
  };
  L3MobileRecord* source = find_mobile(v.protect_source);
  if (!ok) {
    const auto registered = [](const L3MobileRecord* r) {
      return r != nullptr && (r->data.ulMobileStatus & MobileStatus_Type_MsRegistered) != 0;
    };
    // NACKs go only to registered mobiles, the source always and the called party only in a
    // private call. The slot then returns to idle.
    if (registered(source)) {
      Trace("Raw_Slot_State_Voice_Start(): Send source NACK");
      Raw_Slot_State_Voice_NAck(*source);
    }
    if (IsP2PType(type)) {
      L3MobileRecord* called = find_mobile(v.protect_target);
      if (registered(called)) {
        Trace("Raw_Slot_State_Voice_Start(): Send destination NACK");
        Raw_Slot_State_Voice_NAck(*called);
      }
    }
    Raw_Slot_State_Change(slot, L3SlotState_Idle, true);
    return;
  }
  // A start grant is sent here only when no grant went out before, so a grant already sent is not
  // repeated.
  if (slot.call.grant_flags == 0) Raw_Slot_State_Voice_SendGrant(slot, false);
  // When the site speaks, the first talker gets a PTT push built from the stored call message.
  // Otherwise, every type except Res_Group_Call is confirmed with result 0.
  if (Raw_Slot_Voice_SiteSpeaks(slot)) {
    // The site's own speech starts at once: a PTT push for the first talker.
    BowlineL3Msg tx{};
    auto* t = reinterpret_cast<std::uint8_t*>(tx.w);
    const SpeechFields f = SpeechAt(type);
    const bool called_talks = (slot.call_message[kSpeaker] & kSpeakerCalled) != 0;
    tx.w[0] = BowlineL3MsgType_Req_Tx_Call;
    tx.w[1] = Handle(slot);
    tx.w[2] = Handle(slot);
    t[l3msg::kTxCallAction] = RequestTxAction_PTT_Push;
    Put<DmrAddress>(t, l3msg::kTxCallTalker,
                    IsP2PType(type) ? AddressAt(slot.call_message, called_talks ? kCalled : kCalling)
                                    : AddressAt(slot.call_message, kGroupTalker));
    t[kTxSource] = slot.call_message[f.source];
    t[kTxItem] = slot.call_message[f.item];
    Put<std::uint32_t>(t, kTxParameter, Get<std::uint32_t>(slot.call_message, f.parameter));
    Raw_Handle_Req_Tx_Call(tx);
  } else if (type != BowlineL3MsgType_Res_Group_Call) {
    Raw_SendApi_Confirm(Handle(slot), 0, 0, nullptr, nullptr);
  }
  // The call length by the call timers of the configuration.
  const L3ReqCfg& cfg = Cfg(*inst_);
  std::uint32_t seconds;
  // An emergency call uses the emergency timer. Other calls use the line timer when a party has a
  // nonzero number, and the MS-MS timer otherwise. A timer that decodes to 0 leaves the call
  // without a length timer.
  if ((ServiceOptions(slot) & kServiceOptionEmergency) != 0) {
    seconds = EmergencySeconds(cfg.t_emerg_timer);
    if (seconds == 0) {
      Trace("T_EMERG_TIMER is infinity");
      return;
    }
  } else {
    bool line;
    if (IsP2PType(type)) {
      line = AddressAt(slot.call_message, kCalled).number != 0 || AddressAt(slot.call_message, kCalling).number != 0;
    } else {
      line = AddressAt(slot.call_message, kGroupTalker).number != 0;
    }
    seconds = CallSeconds(line ? cfg.t_ms_line_timer : cfg.t_ms_ms_timer);
    if (seconds == 0) {
      Trace(line ? "T_MS_LINE_TIMER is infinity" : "T_MS_MS_TIMER is infinity");
      return;
    }
  }
  // The de-key extra from the settings is cut to 16 bits. Without settings it is 5 s.
  const std::uint32_t extra = settings_ != nullptr ? static_cast<std::uint16_t>(settings_->Constants.Call_PTT_DeKey_Extra)
                                                   : static_cast<std::uint32_t>(kDefaultDeKeyExtra);
  Trace("Raw_Slot_State_Voice_Start(): call length %u s", seconds);
  // The timer runs for the extra plus the call length, capped at the maximum ticks. For example,
  // line timer 60 gives 60 s, plus 5 s extra, so 65 s in frames.
  Raw_Timer_Start(slot.timers[Timer_L3_Voice_Call_Length], Timer_L3_Voice_Call_Length,
                  std::min(SecondsToFrames(extra + seconds), kTimerMaxTicks), L3TimerKind_Slot, &slot);
}

// ---- Grants ----

void CBowline_L3::Raw_Slot_State_Voice_SendGrant(L3Slot& slot, bool late) {
  // Sends a channel grant on every slot that runs as control channel. It repeats the grant once
  // per configured header beyond the first, and tracks only the last copy for a confirm.
  Trace("Raw_Slot_State_Voice_SendGrant(): Send *_GRANT");
  const std::uint32_t target = Voice(slot).protect_target;
  const std::uint32_t type = Type(slot);
  if (!IsGroupType(type) && !IsP2PType(type)) CheckFailed();
  // A start grant is sent headers+1 times on each control slot; a late grant is sent once. For
  // example, headers 2 gives 3 grants per control slot.
  const std::uint32_t repeats = late ? 0 : Parameters(slot.call_message, type).headers;
  // A late grant adds its flag to the ones already set, while a start grant replaces them all and
  // begins a new series.
  if (late) {
    slot.call.grant_flags |= kGrantLateSent;
  } else {
    slot.call.grant_flags = kGrantStartSent;
  }
  const std::size_t slots = std::min<std::size_t>(inst_->timeslots, kL3Slots);
  for (std::size_t c = 0; c < slots; ++c) {
    if (inst_->slots[c].state != L3SlotState_Tscc) continue;
    for (std::uint32_t j = 0; j <= repeats; ++j) {
      // Only a start grant of a group call is preceded by a UDT carrying the talker's BCD digits.
      // It is sent for every repetition, ahead of each grant.
      if (IsGroupType(type) && !late) {
        const DmrAddress talker = AddressAt(slot.call_message, kGroupTalker);
        if (talker.number != 0) {
          // The talker's dialled number goes to the group ahead of the grant.
          BcdDigitsRecord bcd;
          if (MakeBcdDigitsRecord(DmrAddressKind_Mobile, OwnNetwork(), Raw_Convert_Address2VoiceSsi(talker, false),
                                  talker, bcd)) {
            std::uint32_t word = kUdtAddressGroup + (target & 0xFFFFFF);
            if ((ServiceOptions(slot) & kServiceOptionEmergency) != 0) word += kUdtAddressEmergency;
            Raw_Request_UMac_Udt(bcd, word, static_cast<std::uint8_t>(c), true);
          }
        }
        if (slot.call_message[kGroupTraced416] == 1) CheckFailed();
      }
      std::memset(inst_->umac_request.w, 0, kStagingBytes);
      // Earlier copies go out with handle 0, so only the last copy is tracked. Its confirm ends
      // the series in Raw_Slot_State_Voice_UMac_Confirm.
      const std::uint32_t handle = j < repeats ? 0 : port_.Next_Handle();
      inst_->umac_request.w[0] = UMacMsgType_Req_Pdu;
      inst_->umac_request.w[1] = handle;
      Raw_Slot_State_Voice_BuildGrant(slot, late, target);
      // The slot byte is written after BuildGrant, because BuildGrant converts and writes back the
      // whole staged request.
      reinterpret_cast<std::uint8_t*>(inst_->umac_request.w)[offsetof(Req_Pdu, slot)] = static_cast<std::uint8_t>(c);
      // A queue failure leaves handle 0 for this control slot. The confirm logic then does not
      // wait for that slot.
      if (!port_.AddToMsgQueue_UMac(inst_->umac_request)) {
        slot.call.grant_handles[c] = 0;
      } else {
        slot.call.grant_handles[c] = handle;
        Raw_Pending_Add(inst_->umac_pending, handle, PendingKind_UMacVoicePdu, slot.slot_number);
      }
      Trace("Raw_Slot_State_Voice_SendGrant(): control slot %zu, handle 0x%08X", c, slot.call.grant_handles[c]);
    }
  }
}

// Builds the grant payload into the staged upper MAC request from the slot's channel, call
// addresses and configuration.
void CBowline_L3::Raw_Slot_State_Voice_BuildGrant(L3Slot& slot, bool late, std::uint32_t target) {
  const ChannelVoice& v = Voice(slot);
  const L3ReqCfg& cfg = Cfg(*inst_);
  // Grant type 2 makes the grant carry its own channel definition; otherwise the slot's logical
  // channel number goes in the 12-bit channel field.
  const std::uint16_t channel = settings_ != nullptr && settings_->BehaviouralPatterns.Call_Grant_Type == 2
                                    ? kGrantChannelDefined
                                    : static_cast<std::uint16_t>(slot.lpcn);
  const std::uint8_t so = ServiceOptions(slot);
  const std::uint8_t emergency = (so & kServiceOptionEmergency) != 0 ? 1 : 0;
  const std::uint8_t offset = cfg.aloha_offset & 1;
  Trace("Raw_Slot_State_Voice_BuildGrant(): channel %u, logical %u, late %u, emergency %u, offset %u, %u -> %u",
        channel, slot.slot_number & 1, late ? 1 : 0, emergency, offset, v.protect_source, target);
  const std::uint32_t type = Type(slot);
  std::uint8_t opcode;
  if (IsP2PType(type)) {
    opcode = (P2POptions(slot) & kP2PDuplex) != 0 ? kCsbkoDuplexPrivateGrant : kCsbkoPrivateGrant;
  } else {
    if (!IsGroupType(type)) CheckFailed();
    opcode = (so & kServiceOptionBroadcast) != 0 ? kCsbkoBroadcastGrant : kCsbkoGroupGrant;
  }
  // The staged request already holds the header words set by SendGrant. Only the PDU fields are
  // filled here.
  Req_Pdu p = FromUMacMsg<Req_Pdu>(inst_->umac_request);
  p.opcode = opcode;
  p.fid = 0;
  p.address = target & 0xFFFFFF;
  p.answer_slots = 0;
  p.bits = 0;
  const bool mbc = channel == kGrantChannelDefined;
  p.kind = mbc ? PayLoadRequest_Mbc : PayLoadRequest_Csbk;
  std::uint8_t* payload = p.data;
  // A CSBK payload has 136 bits. An MBC starts with a count of continuation blocks, and 376 bits
  // follow it.
  std::uint16_t room = 136;
  if (mbc) {
    p.data[0] = 1;  // one continuation block
    payload = p.data + 1;
    room = 376;
  }
  try {
    Writer w(payload, room);
    // The field order is 12 channel bits, then one bit each for the logical slot, late, emergency
    // and offset, then 24-bit target and 24-bit source: 64 bits before any channel definition.
    w.Put_Bits16(channel, 12);
    w.Put_Bits8(slot.slot_number & 1, 1);
    w.Put_Bits8(late ? 1 : 0, 1);
    w.Put_Bits8(emergency, 1);
    w.Put_Bits8(offset, 1);
    w.Put_Bits32(target, 24);
    w.Put_Bits32(v.protect_source, 24);
    if (mbc) {
      // Frequencies are indexed by slot number / 2, so slots 2 and 3 both use carrier index 1.
      const std::uint32_t tx = cfg.uplink_hz[slot.slot_number / 2], rx = cfg.downlink_hz[slot.slot_number / 2];
      ChannelDefinition d{};
      d.field4 = cfg.colour_code;
      d.type = 0;
      d.field2 = 0;
      d.channel = cfg.control_lcn;
      d.tx_mhz = static_cast<std::uint16_t>(tx / kHz);
      d.tx_steps = static_cast<std::uint16_t>((tx % kHz) / kStepHz);
      d.rx_mhz = static_cast<std::uint16_t>(rx / kHz);
      d.rx_steps = static_cast<std::uint16_t>((rx % kHz) / kStepHz);
      w.Write_ChannelDefinition(d);
    }
    // The bit count is taken only when writing succeeded. After an exception it stays 0, as set
    // above.
    p.bits = w.WritePos;
  } catch (const stk::CAnalyseDataException&) {
    Trace("Raw_Slot_State_Voice_BuildGrant( CATCH ) 1");
  }
  ToUMacMsg(p, inst_->umac_request);
}

// ---- Confirms of the slot's voice PDUs ----

void CBowline_L3::Raw_Slot_State_Voice_UMac_Confirm(const UMacMsg& c, std::uint32_t s) {
  // Handles the upper MAC's confirm of a PDU sent for a voice slot. It separates grant confirms
  // from confirms of call-control PDUs.
  const std::uint32_t handle = c.w[1];
  const auto result = static_cast<std::int32_t>(c.w[2]);
  // The pending entry is removed before any check, so a confirm for a bad slot or a slot no longer
  // in voice is still cleared.
  Raw_Pending_Remove(inst_->umac_pending, handle);
  if (s >= std::min<std::size_t>(inst_->timeslots, kL3Slots)) {
    Trace("### CBowline_L3::Raw_Slot_State_Voice_UMac_Confirm: slot %u", s);
    CheckFailed();
    return;
  }
  L3Slot& slot = inst_->slots[s];
  if (slot.state != L3SlotState_Voice) {
    Trace("Raw_Slot_State_Voice_UMac_Confirm(): slot %u in state %u", s, slot.state);
    return;
  }
  L3CallFields& call = slot.call;
  // A grant confirm is matched against the handles of control slots 0 and 1, and only while some
  // low grant flag is set. Handle 0 never matches, because untracked copies carry 0.
  if ((call.grant_flags & 0x7F) != 0 && handle != 0 &&
      (handle == call.grant_handles[0] || handle == call.grant_handles[1])) {
    const std::size_t i = handle == call.grant_handles[0] ? 0 : 1;
    Trace("Raw_Slot_State_Voice_UMac_Confirm(): grant on control slot %zu, result %d", i, result);
    call.grant_handles[i] = 0;
    if (result == UMacConfirm_Sent) call.grant_flags |= kGrantOneSent;
    // The series ends only when both control slots have answered. A zero handle means that slot
    // has nothing outstanding.
    if (call.grant_handles[1 - i] != 0) return;  // the other grant's confirm is awaited
    // One sent grant is enough: the series is marked over and, for a group call with late entry,
    // the late-entry timer starts (at least 16 frames). If no grant was sent at all, the slot is
    // freed.
    if ((call.grant_flags & kGrantOneSent) != 0) {
      call.grant_flags = kGrantSeriesOver;
      const std::uint32_t late = Parameters(slot.call_message, Type(slot)).late_entry_s;
      if (IsGroupCall(slot) && late != 0) {
        Raw_Timer_Start(slot.timers[Timer_L3_Voice_LateEntry], Timer_L3_Voice_LateEntry,
                        std::max(SecondsToFrames(late), kLateEntryMinFrames), L3TimerKind_Slot, &slot);
      }
      return;
    }
    Trace("No TV_GRANT send!");
    Raw_Slot_State_Change(slot, L3SlotState_Idle, true);
    return;
  }
  // The confirm of the call-control PDU in flight stops its watchdog. It stores the confirm in
  // last_umac, where the call-control sequence can read it, and then continues that sequence.
  if (handle != 0 && handle == slot.pending_action_handle) {
    Trace("Raw_Slot_State_Voice_UMac_Confirm(): call-control PDU, result %d", result);
    Raw_Pending_Remove(inst_->umac_pending, handle);
    Raw_Timer_Stop(slot.timers[Timer_L3_Voice_WatchDong_Pdu], true);
    slot.pending_action_handle = 0;
    inst_->last_umac = c;
    Raw_Slot_State_Voice_CcAction(slot, SequenceReason_UMacConfirm);
  }
}

// ---- Voice PDUs received on a traffic slot ----

// A voice PDU the upper MAC received on a traffic slot with a call, in the
// order the site takes it: the PDU analysed by its kind, its content traced,
// the call's talker followed from its link control, and the PDU mirrored
// back to the downlink (the site repeats the mobile's call) with the call's
// own addresses in a repeated link control.
class CBowline_L3::TrafficPdu {
 public:
  // The PDU is copied out of the indication. The decode buffer is the instance's shared one, so
  // one object handles one indication at a time.
  TrafficPdu(CBowline_L3& l3, const UMacMsg& ind, L3Slot& slot)
      : l3_(l3),
        ind_(ind),
        pdu_(FromUMacMsg<Req_Pdu>(ind)),
        slot_(slot),
        v_(Voice(slot)),
        d_(l3.inst_->decoded),
        own_(ind.w[1] == kUMacHandleOwn) {}

  // Each step can stop the chain. A PDU that does not analyse or has unexpected content is neither
  // followed nor repeated. The slot update comes before the mirror, so the repeated LC already
  // carries a new talker.
  void Run() {
    l3_.Trace("Raw_Slot_State_Voice_UMac_Pdu(): PDU kind %u", pdu_.kind);
    if (!Analyse()) return;
    kind_ = d_.ContentKind;
    if (!TraceContent()) return;
    FollowContent();
    if (changed_) l3_.Raw_Slot_State_Update(slot_, false, 0);
    if (repeat_) MirrorBack();
  }

 private:
  // The link control of a header, an embedded full LC or a terminator; a
  // voice burst or PI header is repeated as it is. False for what is not
  // followed (the reverse channel, what the upper MAC does not report, an
  // LC that does not decode).
  bool Analyse() {
    switch (pdu_.kind) {
      case PayLoadRequest_Voice_Header:
        return AnalyseLc(kLcCarrierVoiceHeader, "Error while analysing PDU PayLoadRequest_Voice_Header");
      case PayLoadRequest_Voice_Payload:
      case PayLoadRequest_Voice_PiHeader:
        // Voice bursts and PI headers carry no LC to decode; they are marked as no content and
        // repeated as they are.
        d_.ContentKind = PduContent_None;
        repeat_ = true;
        return true;
      case PayLoadRequest_Voice_FullLc:
        return AnalyseLc(kLcCarrierEmbedded, "Error while analysing PDU PayLoadRequest_Voice_FullLc");
      case PayLoadRequest_Voice_Terminator:
        return AnalyseLc(kLcCarrierTerminator, "Error while analysing PDU PayLoadRequest_Voice_Terminator");
      default: return false;
    }
  }

  bool AnalyseLc(std::uint8_t carrier, const char* failure) {
    l3_.Trace("FLCO %u, FID %u, bits %u", pdu_.opcode, pdu_.fid, pdu_.bits);
    CDmrPduCodec codec;
    // The bit count is clamped to the voice buffer, so a longer reported length cannot read past
    // it.
    if (codec.AnalyseVoiceLc(d_, pdu_.opcode, pdu_.fid, pdu_.voice.data,
                             std::min<std::uint16_t>(pdu_.bits, sizeof pdu_.voice.data * 8), carrier)) {
      return true;
    }
    l3_.Trace("%s", failure);
    return false;
  }

  // False for a content a traffic slot does not carry.
  bool TraceContent() const {
    // Traces what was decoded. GPS and talker-alias LCs are taken on as well as voice LCs.
    switch (kind_) {
      case PduContent_LcGroupEmbedded:
      case PduContent_LcUnitEmbedded:
      case PduContent_LcGroupHeader:
      case PduContent_LcUnitHeader:
      case PduContent_LcGroupTerminator:
      case PduContent_LcUnitTerminator:
        l3_.Trace("ContentKind %u: SO 0x%02X, %u -> %u", kind_, d_.lc_voice.service_options, d_.lc_voice.source,
                  d_.lc_voice.target);
        return true;
      case PduContent_LcGps:
        l3_.Trace("ContentKind %u: GPS %u %u %u %u", kind_, d_.lc_gps.reserved, d_.lc_gps.position_error,
                  d_.lc_gps.longitude, d_.lc_gps.latitude);
        return true;
      case PduContent_LcTalkerAliasHeader:
      case PduContent_LcTalkerAliasBlock:
        l3_.Trace("ContentKind %u: alias format %u, length %u", kind_, d_.lc_alias.format, d_.lc_alias.length);
        return true;
      case PduContent_None: return true;
      default: l3_.Trace("Not expected/supported PDU"); return false;
    }
  }

  void FollowContent() {
    // The group's SSI is a second valid target besides protect_target. It is 0 for a private call.
    group_ssi_ = IsGroupCall(slot_) ? Raw_Convert_Address2VoiceSsi(Group(slot_).address, false) : 0;
    switch (kind_) {
      case PduContent_LcGroupEmbedded:
      case PduContent_LcGroupHeader: GroupLc(); return;
      case PduContent_LcUnitEmbedded:
      case PduContent_LcUnitHeader: UnitLc(); return;
      case PduContent_LcGps:
      case PduContent_LcTalkerAliasHeader:
      case PduContent_LcTalkerAliasBlock: return;
      case PduContent_LcGroupTerminator: GroupTerminator(); return;
      // A unit terminator needs no checks here; it is repeated unless the upper MAC made it
      // itself.
      case PduContent_LcUnitTerminator: repeat_ = !own_; return;
      default: VoiceBurst(); return;
    }
  }

  // A talkgroup call's LC: a new source is the call's new talker; a mobile's header is repeated.
  void GroupLc() {
    if (!IsGroupCall(slot_)) {
      l3_.Trace("### P2MP pdus call but P2P call: %u", Type(slot_));
      l3_.CheckFailed();
      return;
    }
    const LcVoiceUser& lc = d_.lc_voice;
    // An LC for another target is flagged and dropped: no talker change and no repeat.
    if (lc.target != v_.protect_target && lc.target != group_ssi_) {
      l3_.Trace("Message not for expected P2MP call!");
      l3_.CheckFailed();
      return;
    }
    if (lc.source != v_.lc_source) {
      l3_.Trace("New P2MP call speaker");
      v_.lc_source = lc.source;
      DmrAddress talker = AddressAt(slot_.call_message, kGroupTalker);
      // The new talker replaces the stored one with only its id set. Number and digits are
      // cleared, and it becomes a device address when it is the auto-play source.
      talker.kind = lc.source == v_.ms_address ? DmrAddressKind_Device : DmrAddressKind_Mobile;
      talker.network = l3_.OwnNetwork();
      talker.id = lc.source;
      talker.number = 0;
      std::memset(talker.digits, 0, sizeof talker.digits);
      Put<DmrAddress>(slot_.call_message, kGroupTalker, talker);
      changed_ = true;
    }
    // Only a header from a mobile is repeated by this step. An embedded LC is not, nor is a header
    // the upper MAC made.
    repeat_ = kind_ == PduContent_LcGroupHeader && !own_;
  }

  // A private call's LC: a new source must be the other party of the call,
  // known to the site, in a call that is not ambient listening; otherwise
  // the talker is released and nothing is repeated.
  void UnitLc() {
    if (!IsP2PCall(slot_)) {
      l3_.Trace("### P2P pdus call but P2MP call: %u", Type(slot_));
      l3_.CheckFailed();
      return;
    }
    const LcVoiceUser& lc = d_.lc_voice;
    // Repeat is decided first, so an LC from the current talker is repeated. Each rejection below
    // clears it again through ReleaseTalker.
    repeat_ = kind_ == PduContent_LcUnitHeader && !own_;
    if (lc.source == v_.lc_source) return;
    // Only the call's other party may take over. Any other source is flagged and its PTT released.
    if (lc.source != v_.lc_target) {
      l3_.Trace("New P2P call speaker, but unexpected mobile!");
      l3_.CheckFailed();
      ReleaseTalker();
      return;
    }
    l3_.Trace("New P2P call speaker, by full LC");
    if ((P2POptions(slot_) & kP2PAls) != 0) {
      l3_.Trace("but in ALS call, never possible!");
      l3_.CheckFailed();
      ReleaseTalker();
      return;
    }
    DmrAddress who{};
    who.kind = DmrAddressKind_Mobile;
    who.network = l3_.OwnNetwork();
    who.id = lc.source;
    // An unknown mobile may talk only when it is the auto-play source on an auto-play downlink.
    if (l3_.Raw_Mobile_Get(who, false) == nullptr) {
      if (v_.dl_source == Voice_Dl_Source_Auto && lc.source == v_.ms_address) {
        l3_.Trace("Auto play source pushes PTT");
      } else {
        l3_.Trace("Source MS not known, stop PTT!");
        ReleaseTalker();
        return;
      }
    }
    TakeUnitSpeaker(who, lc);
  }

  // The call's speaker side from the new talker (or, failing that, from its
  // target) among the call's parties, and the LC's addresses as the call's.
  void TakeUnitSpeaker(const DmrAddress& who, const LcVoiceUser& lc) {
    // The speaker side is found from the new talker, and failing that from its target. For
    // example, a talker that is the calling party clears the called bit; a target that is the
    // calling party sets it. With no match, the old side is kept and flagged.
    const DmrAddress calling = AddressAt(slot_.call_message, kCalling), called = AddressAt(slot_.call_message, kCalled);
    DmrAddress lc_target = who;
    lc_target.id = lc.target;
    const std::uint16_t own = l3_.OwnNetwork();
    std::uint8_t& speaker = slot_.call_message[kSpeaker];
    if (Raw_Is_Call_Party(who, calling, own)) {
      speaker = 0;
    } else if (Raw_Is_Call_Party(who, called, own)) {
      speaker = kSpeakerCalled;
    } else if (Raw_Is_Call_Party(lc_target, calling, own)) {
      speaker = kSpeakerCalled;
    } else if (Raw_Is_Call_Party(lc_target, called, own)) {
      speaker = 0;
    } else {
      l3_.CheckFailed();
    }
    // Only the from-cell bit is rebuilt, from whether a mobile now speaks on the slot. Other bits
    // of the speaker byte are kept.
    speaker = static_cast<std::uint8_t>((speaker & ~kSpeakerFromCell) |
                                        (Raw_Slot_Voice_MsSpeaks(slot_) ? kSpeakerFromCell : 0));
    v_.lc_source = lc.source;
    v_.lc_target = lc.target;
    changed_ = true;
  }

  void ReleaseTalker() {
    // The release is queued as a call-control action; the current PDU is not repeated.
    l3_.Raw_Slot_State_Voice_CcAction_Add_TxRequest(slot_, RequestTxAction_PTT_ReleaseCmd);
    repeat_ = false;
  }

  // A talkgroup call's terminator is repeated unless it names another call
  // while a push to talk of the site waits.
  void GroupTerminator() {
    const CcAction& first = slot_.actions[0];
    const std::uint8_t tx = first.request[l3msg::kTxCallAction];
    // A push is pending when the first queued action is a transmit request with no action or a PTT
    // push.
    const bool push_pending = slot_.action_count != 0 && first.kind == kCcActionTxRequest &&
                              (tx == RequestTxAction_None || tx == RequestTxAction_PTT_Push);
    // A terminator for another target is dropped only while such a push waits; otherwise it is
    // repeated like any other mobile terminator.
    if (d_.lc_voice.target != v_.protect_target && d_.lc_voice.target != group_ssi_ && push_pending) {
      l3_.Trace("DmrMsg_L3_VTERMINATOR_FullLc_Grp_V_Ch_Usr: Rejected by ulChannelTargetAddress");
      return;
    }
    repeat_ = !own_;
  }

  // A voice burst or PI header.
  void VoiceBurst() {
    // A voice burst changes nothing. The trace only records that a called-party speaker talks
    // without a header.
    if (pdu_.kind == PayLoadRequest_Voice_Payload && IsP2PCall(slot_) &&
        (slot_.call_message[kSpeaker] & kSpeakerCalled) != 0) {
      l3_.Trace("New P2P call speaker (called), by full headerless voice");
    }
  }

  void MirrorBack() {
    l3_.Trace("Mirror back message");
    // The indication becomes a request on the same slot with handle 0, so no confirm of the repeat
    // is tracked.
    UMacMsg& request = l3_.inst_->umac_request;
    request = ind_;
    request.w[0] = UMacMsgType_Req_Pdu;
    request.w[1] = 0;
    // Only voice LCs (headers, embedded LCs, terminators) get the call's own service options and
    // LC addresses. GPS, alias and burst data are repeated unchanged.
    if (kind_ != PduContent_None && kind_ != PduContent_LcGps && kind_ != PduContent_LcTalkerAliasHeader &&
        kind_ != PduContent_LcTalkerAliasBlock) {
      // The repeated link control carries the call's own addresses.
      Req_Pdu out = FromUMacMsg<Req_Pdu>(request);
      std::memset(out.voice.data, 0, sizeof out.voice.data);
      try {
        Writer w(out.voice.data, sizeof out.voice.data * 8);
        w.Write_AddressPart(LcServiceOptions(v_.lc_service_options), v_.lc_target, v_.lc_source);
      } catch (const stk::CAnalyseDataException&) {
        l3_.CheckFailed();
      }
      l3_.Trace("Mirror LC: SO 0x%02X, %u -> %u", v_.lc_service_options, v_.lc_source, v_.lc_target);
      ToUMacMsg(out, request);
    }
    // The result of queueing is not checked; a repeat that cannot be queued is lost.
    l3_.port_.AddToMsgQueue_UMac(request);
  }

  CBowline_L3& l3_;
  const UMacMsg& ind_;
  const Req_Pdu pdu_;
  L3Slot& slot_;
  ChannelVoice& v_;
  DecodedPdu& d_;
  const bool own_;  // generated by the upper MAC itself
  // Content kind from the decoder. It stays 0 when Analyse failed, and then nothing further runs.
  std::uint32_t kind_ = 0;
  std::uint32_t group_ssi_ = 0;
  // Set by the analysis and content steps and cleared by any rejection. It decides whether
  // MirrorBack runs.
  bool repeat_ = false;
  // Set when the talker or speaker side changed, so that Run updates the slot once after following
  // the content.
  bool changed_ = false;
};

void CBowline_L3::Raw_Slot_State_Voice_UMac_Pdu(const UMacMsg& ind) {
  // The slot comes from the PDU and is checked against the capped slot count before indexing.
  const std::uint8_t s = FromUMacMsg<Req_Pdu>(ind).slot;
  if (s >= std::min<std::size_t>(inst_->timeslots, kL3Slots)) {
    Trace("### CBowline_L3::Raw_Slot_State_Voice_UMac_Pdu: slot %u", s);
    CheckFailed();
    return;
  }
  L3Slot& slot = inst_->slots[s];
  // A slot is skipped only when it has neither a call handle nor the voice state. A slot with a
  // handle but another state is still handled.
  if (Handle(slot) == 0 && slot.state != L3SlotState_Voice) {
    Trace("Raw_Slot_State_Voice_UMac_Pdu(): no call on slot %u", s);
    return;
  }
  TrafficPdu(*this, ind, slot).Run();
}

void CBowline_L3::Raw_Slot_State_Voice_NAck(L3MobileRecord& mobile) {
  // A refused call is answered with a UDT start NACK through the default gateway, with reason
  // kReasonRefused.
  Raw_Handle_UDT_Start_NAck(mobile, kGatewayDefault, kReasonRefused, 0);
}

}  // namespace bowline
