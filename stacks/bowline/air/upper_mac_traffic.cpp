// Upper MAC: the traffic slot. The voice payload states (protected,
// header, payload, terminator, clear) with P_PROTECT and P_CLEAR, the
// replacement LCs and silence, the generated voice of the test patterns and
// the automatic mode's record and replay.
#include "stacks/bowline/air/upper_mac.h"

#include <algorithm>
#include <cstring>

#include "stacks/bowline/air/dmr_checks.h"
#include "stacks/bowline/air/upper_mac_internal.h"

namespace bowline {

using namespace umac_internal;

namespace {

// The test voice frames (one 72-bit vocoder frame each) by pattern selector.
constexpr std::uint8_t kFrame800Hz[9] = {0xFD, 0xA9, 0xAE, 0xA4, 0xB1, 0x2B, 0xCB, 0xC8, 0x40};
constexpr std::uint8_t kFrame1000Hz[9] = {0x8E, 0xCA, 0xC8, 0x83, 0xC2, 0x00, 0x48, 0xC8, 0x8A};
constexpr std::uint8_t kFrame1600Hz[9] = {0x9E, 0xCD, 0xDA, 0xA3, 0x6E, 0xE9, 0x52, 0x2C, 0x4A};
constexpr std::uint8_t kFrame2400Hz[9] = {0xCD, 0xB8, 0xDE, 0xB4, 0xCD, 0x92, 0x79, 0x24, 0x68};
constexpr std::uint8_t kFrame1031[9] = {0xCE, 0xA8, 0xFE, 0x83, 0xAC, 0xC4, 0x58, 0x20, 0x0A};
// The first 216 bits of the ITU-T O.153 pseudo-random sequence 2^9 - 1.
constexpr std::uint8_t kPrbsBurst[27] = {0xFF, 0x83, 0xDF, 0x17, 0x32, 0x09, 0x4E, 0xD1, 0xE7,
                                         0xCD, 0x8A, 0x91, 0xC6, 0xD5, 0xC4, 0xC4, 0x40, 0x21,
                                         0x18, 0x4E, 0x55, 0x86, 0xF4, 0xDC, 0x8A, 0x15, 0xA7};

// One row of the pattern table: the selector value matched against the channel's pattern, the
// 9-byte frame that fills the burst, and the trace text logged when it is chosen.
struct PatternRow {
  std::uint8_t selector;
  const std::uint8_t* frame;
  const char* text;
};
// Selectors 9 to 13 and 15 are looked up here. Selector 14 (user frame) and 16 (PRBS) are handled
// before the lookup in FillGeneratedVoice, and any other value falls back to the 400 Hz frame.
constexpr std::array<PatternRow, 6> kPatterns = {{
    {9, kVoiceFrame400Hz, "Add 400Hz voice"},
    {10, kFrame800Hz, "Add 800Hz voice"},
    {11, kFrame1000Hz, "Add 1000Hz voice"},
    {12, kFrame1600Hz, "Add 1600Hz voice"},
    {13, kFrame2400Hz, "Add 2400Hz voice"},
    {15, kFrame1031, "Add 1031 pattern"},
}};
constexpr std::uint8_t kPatternUser = 14;
constexpr std::uint8_t kPatternPrbs = 16;

// Fills a 27-byte burst payload with three copies of one 9-byte vocoder frame. 3 × 9 bytes = 27
// bytes = 216 bits, which matches the p.bits = 216 set for generated and silence bursts. The
// caller must supply at least 27 bytes at out.
void RepeatFrame(const std::uint8_t frame[9], std::uint8_t* out) {
  for (unsigned k = 0; k < 3; ++k) std::memcpy(out + 9 * k, frame, 9);
}

}  // namespace

// Builds the P_PROTECT CSBK into the slot's control record from the voice channel request.
// Protect, Header and ProtectBurst send it during the start delay and the hang time.
void CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_P_PROTECT(UMacSlot& slot) {
  Trace_Text("Build P_PROTECT");
  const ChannelVoice& v = slot.channel_request.voice;
  std::uint32_t target = v.protect_target, source = v.protect_source;
  // Bit 0x80 of protect_kind swaps the two addresses; only the low three bits are sent as the
  // kind. A group call without that bit sends source 0 instead of the source address.
  if ((v.protect_kind & 0x80u) != 0) {
    Trace_Text("Swap TargetAddress and SourceAddress by ucProtectKind flag: 0x80");
    std::swap(target, source);
  } else if (v.group_call != 0) {
    Trace_Text("P2MP: No Source-Address");
    source = 0;
  }
  // The fields below add up to the 64 bits announced here: 12 + 3 + 1 + 24 + 24. Addresses are
  // masked to 24 bits so larger values cannot spill into neighbouring fields.
  BeginControl(slot, PayLoadRequest_Csbk, kCsbkoPProtect, 0, 64);
  try {
    codec_.Put_Bits16(0, 12);
    codec_.Put_Bits8(v.protect_kind & 7u, 3);
    codec_.Put_Bits8(v.group_call != 0 ? 1 : 0, 1);
    codec_.Put_Bits32(target & 0xFFFFFFu, 24);
    codec_.Put_Bits32(source & 0xFFFFFFu, 24);
  } catch (const stk::CAnalyseDataException&) {
    Trace_Text("Raw_Generate_Slot_Burst_TierIII_P_PROTECT( CATCH )");
  }
}

// Builds the P_CLEAR CSBK. It has the same 64-bit layout as P_PROTECT, but the first 12 bits carry
// the instance's configured channel (masked with 0xFFF), the kind field is 0, and no address swap
// happens.
void CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_P_CLEAR(UMacSlot& slot) {
  Trace_Text("Build P_CLEAR");
  const ChannelVoice& v = slot.channel_request.voice;
  std::uint32_t source = v.protect_source;
  if (v.group_call != 0) {
    Trace_Text("P2MP: No Source-Address");
    source = 0;
  }
  BeginControl(slot, PayLoadRequest_Csbk, kCsbkoPClear, 0, 64);
  try {
    codec_.Put_Bits16(m_pstInstance->configuration.channel & 0xFFFu, 12);
    codec_.Put_Bits8(0, 3);
    codec_.Put_Bits8(v.group_call != 0 ? 1 : 0, 1);
    codec_.Put_Bits32(v.protect_target & 0xFFFFFFu, 24);
    codec_.Put_Bits32(source & 0xFFFFFFu, 24);
  } catch (const stk::CAnalyseDataException&) {
    Trace_Text("Raw_Generate_Slot_Burst_TierIII_P_CLEAR( CATCH )");
  }
}

// Writes the 56-bit link-control address part (service options, then 24-bit target and source)
// into data through the shared codec. Every replacement LC and every own LC built for the
// automatic mode takes its payload from here.
void CBowline_UMac::WriteLcPayload(UMacSlot& slot, std::uint8_t* data) {
  const ChannelVoice& v = slot.channel_request.voice;
  // The codec's write pointer, size and position are reset on each call, because the same codec
  // object also writes CSBKs. 56 matches the p.bits set by both callers.
  codec_.WriteData = data;
  codec_.WriteSize = 56;
  codec_.WritePos = 0;
  try {
    codec_.Write_AddressPart(v.lc_service_options, v.lc_target & 0xFFFFFFu, v.lc_source & 0xFFFFFFu);
  } catch (const stk::CAnalyseDataException&) {
    Trace_Text("WriteLcPayload( CATCH )");
  }
}

// Builds a replacement voice header, embedded full LC or terminator from the channel's own LC
// fields, for when layer 3 has queued none at the current point.
void CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_FullLinkControl(UMacSlot& slot, std::uint32_t kind) {
  Trace_Text(kind == PayLoadRequest_Voice_Header   ? "Replacement Voice-Header"
             : kind == PayLoadRequest_Voice_FullLc ? "Replacement FullLC"
                                                   : "Replacement Voice-Terminator");
  // The embedded full LC goes into its own record, so a voice burst already loaded in main_send is
  // not overwritten. Header and terminator replace main_send.
  Req_Pdu& p = kind == PayLoadRequest_Voice_FullLc ? slot.full_lc_send : slot.main_send;
  // The record is zeroed first so that no field of the previous burst (handle, letter, leftover
  // data) carries over into this one.
  std::memset(&p, 0, sizeof p);
  p.type = kReqPduType;
  p.slot = slot.channel_request.slot;
  p.kind = kind;
  p.opcode = slot.channel_request.voice.lc_flco;
  p.fid = 0;
  p.bits = 56;
  p.voice.sequence = slot.voice_sequence;
  WriteLcPayload(slot, p.voice.data);
  // bits_sent is reset only when main_send was rewritten. A full LC leaves the main burst's
  // progress untouched.
  if (kind != PayLoadRequest_Voice_FullLc) slot.bits_sent = 0;
}

// Puts a generated burst of three silence vocoder frames into main_send, used where the payload
// phase has no frame to send.
void CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_Voice_Silence(UMacSlot& slot) {
  Req_Pdu& p = slot.main_send;
  std::memset(&p, 0, sizeof p);
  p.type = kReqPduType;
  p.slot = slot.channel_request.slot;
  p.kind = PayLoadRequest_Voice_Generated;
  p.bits = 216;
  p.voice.sequence = slot.voice_sequence;
  // Letter of the next burst: a voice_letter of 0 counts as 1, then (letter % 6) + 1. For example
  // 6 gives 1 (A), 0 gives 2, and 3 gives 4.
  p.voice.letter = static_cast<std::uint8_t>((slot.voice_letter == 0 ? 1 : slot.voice_letter) % 6 + 1);
  RepeatFrame(kSilenceVocoderFrame, p.voice.data);
  slot.bits_sent = 0;
}

// Filler for the start delay and the hang time. Bit 0 of hang_flags selects P_PROTECT; otherwise a
// replacement terminator is repeated.
void CBowline_UMac::ProtectBurst(UMacSlot& slot) {
  if ((slot.channel_request.voice.hang_flags & 1u) != 0) {
    Raw_Generate_Slot_Burst_TierIII_P_PROTECT(slot);
  } else {
    Raw_Generate_Slot_Burst_TierIII_FullLinkControl(slot, PayLoadRequest_Voice_Terminator);
  }
}

// Produces one traffic-slot burst. It first tops up the voice queue with generated voice if the
// downlink source asks for it, then runs the handler of the current payload state. The handler
// either loads a burst record or returns true after the slot has gone idle, in which case the idle
// generator fills samples and count instead.
void CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_Voice(UMacSlot& slot, float* samples, std::uint32_t& count) {
  StartSlot(slot);
  const std::uint8_t dl = slot.channel_request.voice.dl_source;
  // The range relies on the enumeration order of the downlink sources: it covers exactly the
  // sources that FillGeneratedVoice handles (test pattern, recorded and automatic).
  if (dl >= Voice_Dl_Source_TestPattern && dl <= Voice_Dl_Source_Auto) {
    Raw_Generate_Slot_Burst_TierIII_Voice_AddInternal(slot);
  }
  bool idle = false;
  switch (slot.voice_payload_state) {
    case VoicePayloadState_Protected: idle = Raw_Generate_Slot_Burst_TierIII_Voice_Protect(slot); break;
    case VoicePayloadState_Header: idle = Raw_Generate_Slot_Burst_TierIII_Voice_Header(slot); break;
    case VoicePayloadState_Payload: idle = Raw_Generate_Slot_Burst_TierIII_Voice_Payload(slot); break;
    case VoicePayloadState_Terminator: idle = Raw_Generate_Slot_Burst_TierIII_Voice_Terminator(slot); break;
    default: idle = Raw_Generate_Slot_Burst_TierIII_Voice_Clear(slot); break;
  }
  if (idle) {
    Raw_Generate_Slot_Burst_TierIII_Idle(slot, samples, count);
    return;
  }
  Raw_Generate_Slot_Burst_TierIII_Burst(slot);
  FinishSlot(slot, samples, count);
  Trace_Text("~#-Raw_Generate_Slot_Burst_TierIII_Voice() End");
}

// Turns the slot idle by feeding a channel request of kind idle, with handle 0, through the same
// handler used for channel requests from outside.
void CBowline_UMac::SlotToIdle(UMacSlot& slot) {
  Req_Channel req{};
  req.type = UMacMsgType_Req_Channel;
  req.handle = 0;
  req.slot = slot.channel_request.slot;
  req.kind = ChannelKind_Idle;
  UMacMsg msg{};
  ToUMacMsg(req, msg);
  Raw_Handle_Req_Channel(msg);
}

bool CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_Voice_Clear(UMacSlot& slot) {
  Trace_Text("Raw_Generate_Slot_Burst_TierIII_Voice_Clear()");
  // Sends P_CLEAR while state_counter, as carried in from the earlier phase, is below
  // clear_bursts. After that the slot confirms Cleared and goes idle, and true tells the caller to
  // build an idle burst.
  if (slot.state_counter < slot.channel_request.voice.clear_bursts) {
    Raw_Release_Loaded(slot, false);
    ++slot.state_counter;
    Raw_Generate_Slot_Burst_TierIII_P_CLEAR(slot);
    return false;
  }
  Trace_Text("VoicePayloadState_None -> IDLE");
  Raw_Send_Confirm(0, UMacConfirm_Cleared, slot.channel_request.slot);
  SlotToIdle(slot);
  return true;
}

// Hang-time state. Queued layer-3 voice restarts the call through the header state within this
// same burst. When hang_slots calls have passed, the clear phase follows. Otherwise a queued PDU,
// or P_PROTECT (or a replacement terminator), is sent and the automatic mode counts its replay
// hang time.
bool CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_Voice_Protect(UMacSlot& slot) {
  Trace_Text("Raw_Generate_Slot_Burst_TierIII_Voice_Protect()~#+");
  Raw_Release_Loaded(slot, false);
  CUMacQueueOps ops = Ops(slot);
  const QueueClassification c = ops.Raw_Queue_Classify(slot.voice_queue, QueueClass::kLayer3Voice, slot.voice_sequence);
  const ChannelVoice& v = slot.channel_request.voice;
  if (c != QueueClassification_Nothing) {
    Trace_Text("VoicePayloadState_Protected -> VoicePayloadState_Header");
    Raw_Voice_ChangeAutoVoiceState(slot, VoicePayloadState_Header);
    Raw_Send_Confirm(0, UMacConfirm_VoiceStarted, slot.channel_request.slot);
    slot.voice_payload_state = VoicePayloadState_Header;
    slot.state_counter = 0;
    // When transmission drives the clock, start_delay = 5 delays the header. The header state's
    // pre-decrement then yields four P_PROTECT bursts before the first header (5→4, 4→3, 3→2, 2→1,
    // with 1→0 proceeding).
    if (area_ != nullptr && area_->tx_drives_clock != 0) slot.start_delay = 5;
    return Raw_Generate_Slot_Burst_TierIII_Voice_Header(slot);
  }
  ops.Raw_Queue_Remove_Old(slot.voice_queue, QueueClass::kSignalling, kSequenceNone, false);
  // state_counter counts hang-time bursts (incremented below), so hang_slots is the hang time
  // measured in bursts of this slot.
  if (v.hang_slots <= slot.state_counter) {
    Trace_Text("VoicePayloadState_Protected -> VoicePayloadState_None");
    Raw_Voice_ChangeAutoVoiceState(slot, VoicePayloadState_Header);
    ClearVoiceBookkeeping(slot);
    ops.Raw_Queue_Remove_Old(slot.signalling_queue, QueueClass::kSignalling, kSequenceNone, false);
    return Raw_Generate_Slot_Burst_TierIII_Voice_Clear(slot);
  }
  ++slot.state_counter;
  // A PDU taken from the queue is sent in place of the hang-time filler, but the burst still
  // counts toward the hang time.
  if (!Raw_Take_Queued_Pdu(slot)) {
    if (v.dl_source == Voice_Dl_Source_Auto) {
      if (slot.voice_auto_state != VoiceAutoState_Replay_Hangtime) {
        SetAutoState(slot, VoiceAutoState_Replay_Hangtime, "stSlot.eVoiceAutoState: VoiceAutoState_Replay_Hangtime");
        slot.channel_request.voice.ul_source = Voice_Ul_Source_Record;
        Trace_Text("eVoiceSource_UL: Voice_Ul_Source_Record");
        slot.auto_counter = 0;
      }
      ++slot.auto_counter;
      const std::int32_t seconds = settings_ != nullptr ? settings_->Timer.T_Call_Replay_HangTime : 3;
      // The replay hang time is compared in calls of this method, 60 ms apart. The default of 3 s
      // gives 3000 / 60 = 50 bursts of P_PROTECT before the own header is queued.
      if (static_cast<std::int32_t>(slot.auto_counter) >= seconds * 1000 / 60) {
        SetAutoState(slot, VoiceAutoState_Replay_Voice, "stSlot.eVoiceAutoState: VoiceAutoState_Replay_Voice");
        slot.channel_request.voice.ul_source = Voice_Source_None;
        Trace_Text("eVoiceSource_UL: Voice_Source_None");
        slot.auto_counter = 0;
        Trace_Text("Auto build voice header");
        Raw_Voice_SetReplayAddresses(slot);
        Raw_Generate_Slot_Burst_TierIII_Voice_AddLc(slot, PayLoadRequest_Voice_Header);
      }
    }
    ProtectBurst(slot);
  }
  Trace_Text("~#-Raw_Generate_Slot_Burst_TierIII_Voice_Protect(): End");
  return false;
}

// Loads the next voice item of class `cls` into the slot's main send record:
// the next in sequence, or one of layer 3 that replaces it by priority; old
// items are removed on the way, and an announced item that cannot be taken
// flushes the queue. `count_state` counts a taken or replacing item in the
// slot's state counter (the header phase). True when an item was loaded.
bool CBowline_UMac::Raw_Take_Voice_Item(UMacSlot& slot, CUMacQueueOps& ops, QueueClass cls, bool count_state,
                                        const char* old_text, const char* priority_text) {
  // Bounded at one round more than the queue can hold. Each Old round removes entries, so the loop
  // ends even if classification keeps reporting Old.
  for (std::uint32_t round = 0; round < kQueueEntries + 1u; ++round) {
    const QueueClassification c = ops.Raw_Queue_Classify(slot.voice_queue, cls, slot.voice_sequence);
    // TakeNext and InOrder both take the front item. The slot's sequence then follows the sequence
    // of the taken item, so later classification is measured against it.
    if (c == QueueClassification_TakeNext || c == QueueClassification_InOrder) {
      if (ops.Raw_Queue_Take(slot.voice_queue, slot.main_send, cls, kSequenceNone)) {
        slot.voice_sequence = slot.main_send.voice.sequence;
        if (count_state) ++slot.state_counter;
        slot.bits_sent = 0;
        return true;
      }
      // The classification announced an item that Take could not return. The whole voice queue is
      // flushed instead of retrying with an inconsistent queue.
      Trace_Text("Announce message but does not return message");
      ops.Raw_Queue_Flush(slot.voice_queue);
      return false;
    }
    if (c == QueueClassification_Old) {
      Trace_Text(old_text);
      ops.Raw_Queue_Remove_Old(slot.voice_queue, cls, slot.voice_sequence, false);
      continue;
    }
    if (c == QueueClassification_Layer3) {
      if (priority_text != nullptr) Trace_Text(priority_text);
      // The state counter is incremented before the replacement attempt, so a layer-3 priority
      // item counts as a header even when the replacement fails.
      if (count_state) ++slot.state_counter;
      if (ops.Raw_Queue_Replace_QuededMsgWithPriority(slot.voice_queue, slot.voice_sequence, slot.main_send, cls)) {
        slot.bits_sent = 0;
        return true;
      }
    }
    // Nothing, or a failed priority replacement, ends the search with nothing loaded.
    return false;
  }
  return false;
}

// Header state. It sends queued headers, then replacement headers with advancing sequence, until
// payload or a terminator is queued. The remaining start delay is filled with protect bursts
// first.
bool CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_Voice_Header(UMacSlot& slot) {
  Trace_Text("Raw_Generate_Slot_Burst_TierIII_Voice_Header()");
  // The pre-decrement means a start_delay of n sends n−1 filler bursts. A zero start_delay skips
  // the delay entirely.
  if (slot.start_delay != 0 && --slot.start_delay != 0) {
    Trace_Text("Delay to start send voice, by bPreProcessed, so send P_PROTECT messages!");
    ProtectBurst(slot);
    return false;
  }
  Raw_Release_Loaded(slot, false);
  CUMacQueueOps ops = Ops(slot);
  // With count_state true, state_counter counts the headers sent.
  // Raw_Generate_Slot_Burst_TierIII_Voice_AddInternal compares it with voice_headers before it
  // generates payload.
  if (Raw_Take_Voice_Item(slot, ops, QueueClass::kVoiceHeader, true, "Old sequence header in UPLane queue", nullptr)) {
    return false;
  }
  // Payload waiting, from layer 3 or generated here (test patterns, recorded
  // voice, the automatic replay), starts the superframes.
  const bool payload_waiting =
      ops.Raw_Queue_Classify(slot.voice_queue, QueueClass::kLayer3Voice, slot.voice_sequence) !=
          QueueClassification_Nothing ||
      ops.Raw_Queue_Classify(slot.voice_queue, QueueClass::kVoicePayload, slot.voice_sequence) !=
          QueueClassification_Nothing;
  if (payload_waiting) {
    Trace_Text("VoicePayloadState_Header -> VoicePayloadState_Payload");
    Raw_Voice_ChangeAutoVoiceState(slot, VoicePayloadState_Payload);
    Raw_Send_Confirm(0, UMacConfirm_VoiceStarted, slot.channel_request.slot);
    Raw_Release_Loaded(slot, true);
    slot.voice_payload_state = VoicePayloadState_Payload;
    slot.state_counter = 0;
    slot.start_delay = 0;
    // A voice_letter of 6 makes the first payload burst letter A, because (6 % 6) + 1 = 1. The
    // superframe bookkeeping in the payload state also runs on its first call.
    slot.voice_letter = 6;
    return Raw_Generate_Slot_Burst_TierIII_Voice_Payload(slot);
  }
  if (ops.Raw_Queue_Classify(slot.voice_queue, QueueClass::kTerminator, slot.voice_sequence) ==
      QueueClassification_Nothing) {
    // With no header queued, a replacement header goes out under the next sequence number, keeping
    // the sequence moving while the header phase lasts.
    slot.voice_sequence = NextVoiceSequence(slot.voice_sequence);
    ++slot.state_counter;
    Raw_Generate_Slot_Burst_TierIII_FullLinkControl(slot, PayLoadRequest_Voice_Header);
    return false;
  }
  Trace_Text("VoicePayloadState_Header -> VoicePayloadState_Terminator");
  Raw_Voice_ChangeAutoVoiceState(slot, VoicePayloadState_Terminator);
  slot.voice_payload_state = VoicePayloadState_Terminator;
  slot.state_counter = 0;
  slot.start_delay = 0;
  return Raw_Generate_Slot_Burst_TierIII_Voice_Terminator(slot);
}

// Payload state. It loads the embedded full LC at letter A, the reverse channel at letter E, and
// the next voice burst. A terminator is taken only at letter F, silence fills gaps, and when no
// layer-3 voice remains the slot drops into the hang time.
bool CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_Voice_Payload(UMacSlot& slot) {
  Trace_Text("Raw_Generate_Slot_Burst_TierIII_Voice_Payload()~#+");
  CUMacQueueOps ops = Ops(slot);
  // A sequence of 0 for the layer-3 voice class ends the transmission. Leftover terminator and
  // payload items are dropped and the hang-time handler builds this burst.
  if (ops.Raw_Queue_Get_VoiceSequence(slot.voice_queue, QueueClass::kLayer3Voice, false) == 0) {
    Trace("VoicePayloadState_Payload -> VoicePayloadState_Protected (Send terminator: %u/%u)", slot.state_counter,
          slot.channel_request.voice.traced26);
    Raw_Voice_ChangeAutoVoiceState(slot, VoicePayloadState_Protected);
    Raw_Send_Confirm(0, UMacConfirm_HangTime, slot.channel_request.slot);
    Raw_Release_Loaded(slot, false);
    ClearVoiceBookkeeping(slot);
    slot.voice_payload_state = VoicePayloadState_Protected;
    ops.Raw_Queue_Remove_Old(slot.voice_queue, QueueClass::kTerminator, kSequenceNone, false);
    ops.Raw_Queue_Remove_Old(slot.voice_queue, QueueClass::kVoicePayload, kSequenceNone, false);
    return Raw_Generate_Slot_Burst_TierIII_Voice_Protect(slot);
  }
  ops.Raw_Queue_Remove_Old(slot.voice_queue, QueueClass::kVoiceHeader, kSequenceNone, false);
  // When the full LC is not loaded yet (loaded_flags bit value 2), it is taken or replaced from
  // the queue, or else generated from the channel's LC fields.
  if (slot.voice_letter == 1 && (slot.loaded_flags & 2u) == 0) {
    bool have = false;
    switch (ops.Raw_Queue_Classify(slot.voice_queue, QueueClass::kFullLc, slot.voice_sequence)) {
      case QueueClassification_TakeNext:
      case QueueClassification_Old:
      case QueueClassification_InOrder:
        have = ops.Raw_Queue_Take(slot.voice_queue, slot.full_lc_send, QueueClass::kFullLc, kSequenceNone);
        if (!have) Trace_Text("Announce fulllc message but does not return message");
        break;
      case QueueClassification_Layer3:
        have = ops.Raw_Queue_Replace_QuededMsgWithPriority(slot.voice_queue, slot.voice_sequence, slot.full_lc_send,
                                                            QueueClass::kFullLc);
        if (!have) Trace_Text("Announce priority fulllc message but does not return message");
        break;
      default: break;
    }
    if (!have) Raw_Generate_Slot_Burst_TierIII_FullLinkControl(slot, PayLoadRequest_Voice_FullLc);
  }
  // At letter 5, a reverse-channel item is taken only if bit value 4 of loaded_flags is clear.
  // Without an item, nothing is loaded and the trace notes that the lower MAC fills it.
  if (slot.voice_letter == 5 && (slot.loaded_flags & 4u) == 0 &&
      !ops.Raw_Queue_Take(slot.voice_queue, slot.reverse_ch_send, QueueClass::kReverseChannel, kSequenceNone)) {
    Trace_Text("No requets, LMAC will fill with null message");
  }
  // At a superframe boundary, voice_bursts_sent is adjusted by state_counter, which counts silence
  // bursts during the payload. With 0 silences it is reset; with 1 to 3 it is reduced by 6, not
  // below 0 (12 becomes 6); with more it is increased by 6. The counter then restarts.
  if (slot.voice_letter == 6) {
    if (slot.state_counter == 0) {
      slot.voice_bursts_sent = 0;
    } else if (slot.state_counter <= 3) {
      slot.voice_bursts_sent = slot.voice_bursts_sent > 6 ? slot.voice_bursts_sent - 6 : 0;
    } else {
      slot.voice_bursts_sent += 6;
    }
    slot.state_counter = 0;
  }
  if (Raw_Take_Voice_Item(slot, ops, QueueClass::kVoicePayload, false,
                          "Raw_Generate_Slot_Burst_TierIII_Voice_Payload(): old payload in UPLane queue",
                          "Priority payload in UPLane queue")) {
    return false;
  }
  // A queued terminator is taken only after letter F, so the voice never ends in the middle of a
  // superframe. The payload, full LC and reverse-channel entries still queued are then removed.
  if (slot.voice_letter == 6 && ops.Raw_Queue_Classify(slot.voice_queue, QueueClass::kTerminator, slot.voice_sequence) !=
                                    QueueClassification_Nothing) {
    Trace_Text("VoicePayloadState_Payload -> VoicePayloadState_Terminator");
    Raw_Voice_ChangeAutoVoiceState(slot, VoicePayloadState_Terminator);
    Raw_Release_Loaded(slot, false);
    slot.voice_payload_state = VoicePayloadState_Terminator;
    slot.state_counter = 0;
    slot.start_delay = 0;
    slot.voice_letter = 0;
    ops.Raw_Queue_Remove_Old(slot.voice_queue, QueueClass::kVoicePayload, kSequenceNone, true);
    ops.Raw_Queue_Remove_Old(slot.voice_queue, QueueClass::kFullLc, kSequenceNone, true);
    ops.Raw_Queue_Remove_Old(slot.voice_queue, QueueClass::kReverseChannel, kSequenceNone, true);
    return Raw_Generate_Slot_Burst_TierIII_Voice_Terminator(slot);
  }
  // No frame to send: silence in its place. While nothing more of the
  // transmission is queued, the frame awaited (reception running behind the
  // transmission under load) keeps its place in the sequence and goes out
  // late when it comes, instead of being dropped as old together with every
  // frame after it; a frame missing before later frames or the terminator is
  // passed over.
  const bool more_queued =
      ops.Raw_Queue_Get_VoiceSequence(slot.voice_queue, QueueClass::kVoicePayload, false) != kSequenceNone ||
      ops.Raw_Queue_Get_VoiceSequence(slot.voice_queue, QueueClass::kTerminator, false) != kSequenceNone;
  // The sequence advances past a missing frame only when later payload or a terminator is queued
  // already. Otherwise it stays, so the awaited frame still classifies as next when it arrives
  // late.
  if (more_queued) slot.voice_sequence = NextVoiceSequence(slot.voice_sequence);
  ++slot.state_counter;
  Raw_Generate_Slot_Burst_TierIII_Voice_Silence(slot);
  Trace_Text("~#-Raw_Generate_Slot_Burst_TierIII_Voice_Payload(): End");
  return false;
}

// Terminator state. It sends queued terminators (or replacement ones with advancing sequence)
// until traced26 have gone or no layer-3 voice remains, then enters the hang time within the same
// burst.
bool CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_Voice_Terminator(UMacSlot& slot) {
  Trace_Text("Raw_Generate_Slot_Burst_TierIII_Voice_Terminator()");
  CUMacQueueOps ops = Ops(slot);
  for (std::uint32_t round = 0; round < kQueueEntries + 1u; ++round) {
    if (slot.state_counter >= slot.channel_request.voice.traced26 ||
        ops.Raw_Queue_Get_VoiceSequence(slot.voice_queue, QueueClass::kLayer3Voice, false) == 0) {
      Trace_Text("VoicePayloadState_Terminator -> VoicePayloadState_Protected");
      Raw_Voice_ChangeAutoVoiceState(slot, VoicePayloadState_Protected);
      Raw_Send_Confirm(0, UMacConfirm_HangTime, slot.channel_request.slot);
      ClearVoiceBookkeeping(slot);
      slot.voice_payload_state = VoicePayloadState_Protected;
      ops.Raw_Queue_Remove_Old(slot.voice_queue, QueueClass::kTerminator, kSequenceNone, false);
      return Raw_Generate_Slot_Burst_TierIII_Voice_Protect(slot);
    }
    // Each round first removes old header, payload, full-LC and reverse-channel entries, so only
    // terminators compete for the burst.
    for (QueueClass cls : {QueueClass::kVoiceHeader, QueueClass::kVoicePayload, QueueClass::kFullLc,
                           QueueClass::kReverseChannel}) {
      ops.Raw_Queue_Remove_Old(slot.voice_queue, cls, kSequenceNone, false);
    }
    const QueueClassification c = ops.Raw_Queue_Classify(slot.voice_queue, QueueClass::kTerminator, slot.voice_sequence);
    if (c == QueueClassification_TakeNext || c == QueueClassification_InOrder) {
      if (ops.Raw_Queue_Take(slot.voice_queue, slot.main_send, QueueClass::kTerminator, kSequenceNone)) {
        ++slot.state_counter;
        slot.voice_sequence = slot.main_send.voice.sequence;
        slot.bits_sent = 0;
        return false;
      }
      Trace_Text("Announce message but does not return message");
      ops.Raw_Queue_Flush(slot.voice_queue);
      break;
    }
    if (c == QueueClassification_Old) {
      ops.Raw_Queue_Remove_Old(slot.voice_queue, QueueClass::kTerminator, slot.voice_sequence, false);
      continue;
    }
    if (c == QueueClassification_Layer3 &&
        ops.Raw_Queue_Replace_QuededMsgWithPriority(slot.voice_queue, slot.voice_sequence, slot.main_send,
                                                    QueueClass::kTerminator)) {
      ++slot.state_counter;
      slot.bits_sent = 0;
      return false;
    }
    break;
  }
  // No queued terminator was usable: a replacement terminator is sent under the next sequence
  // number.
  slot.voice_sequence = NextVoiceSequence(slot.voice_sequence);
  ++slot.state_counter;
  Raw_Generate_Slot_Burst_TierIII_FullLinkControl(slot, PayLoadRequest_Voice_Terminator);
  return false;
}

// Drives the automatic mode's record/replay state from the payload-state changes. It acts only for
// the automatic downlink source with a nonzero hang time, and changes ul_source to start or stop
// recording the mobile's uplink.
void CBowline_UMac::Raw_Voice_ChangeAutoVoiceState(UMacSlot& slot, std::uint8_t payload_state) {
  ChannelVoice& v = slot.channel_request.voice;
  if (v.dl_source != Voice_Dl_Source_Auto) return;
  if (v.hang_slots == 0) {
    Trace_Text("Raw_Voice_ChangeAutoVoiceState(): No hang time, no auto actions...");
    return;
  }
  switch (payload_state) {
    case VoicePayloadState_None:
      Trace_Text("Raw_Voice_ChangeAutoVoiceState( VoicePayloadState_None ): Call done");
      if (slot.voice_auto_state != VoiceAutoState_None) {
        slot.voice_auto_state = VoiceAutoState_None;
        v.ul_source = Voice_Source_None;
        slot.auto_counter = 0;
      }
      break;
    case VoicePayloadState_Protected:
      // A call that was recording goes straight to replay when it enters the hang time. The own
      // header queued here makes the header state start the replay.
      if (slot.voice_auto_state == VoiceAutoState_Record) {
        Trace_Text("Raw_Voice_ChangeAutoVoiceState( VoicePayloadState_Protected ): Come from record, replay now");
        SetAutoState(slot, VoiceAutoState_Replay_Voice, "stSlot.eVoiceAutoState: VoiceAutoState_Replay_Voice");
        v.ul_source = Voice_Source_None;
        slot.auto_counter = 0;
        Trace_Text("Auto build voice header");
        Raw_Voice_SetReplayAddresses(slot);
        Raw_Generate_Slot_Burst_TierIII_Voice_AddLc(slot, PayLoadRequest_Voice_Header);
      } else {
        Trace_Text("Raw_Voice_ChangeAutoVoiceState( VoicePayloadState_Protected ): Come from replay, start hang time");
        if (slot.voice_auto_state != VoiceAutoState_Replay_Hangtime) {
          SetAutoState(slot, VoiceAutoState_Replay_Hangtime, "stSlot.eVoiceAutoState: VoiceAutoState_Replay_Hangtime");
          v.ul_source = Voice_Ul_Source_Record;
          slot.auto_counter = 0;
        }
      }
      break;
    case VoicePayloadState_Header:
    case VoicePayloadState_Payload: {
      const bool header = payload_state == VoicePayloadState_Header;
      const bool replaying = slot.voice_auto_state == VoiceAutoState_Replay_Voice ||
                             slot.voice_auto_state == VoiceAutoState_Replay_Beep;
      // Header or payload that are not part of a replay are the mobile's own voice, so recording
      // starts. During a replay, recording is switched off so the replay is not recorded again.
      if (!replaying) {
        Trace_Text(header ? "Raw_Voice_ChangeAutoVoiceState( VoicePayloadState_Header ): Record new data from MS"
                          : "Raw_Voice_ChangeAutoVoiceState( VoicePayloadState_Payload ): Record new data from MS");
        if (slot.voice_auto_state != VoiceAutoState_Record) {
          SetAutoState(slot, VoiceAutoState_Record, "stSlot.eVoiceAutoState: VoiceAutoState_Record");
          v.ul_source = Voice_Ul_Source_Record;
          slot.auto_counter = 0;
        }
      } else if (v.ul_source != Voice_Source_None) {
        Trace_Text(header ? "Raw_Voice_ChangeAutoVoiceState( VoicePayloadState_Header ): Replay record data"
                          : "Raw_Voice_ChangeAutoVoiceState( VoicePayloadState_Payload ): Replay record data");
        v.ul_source = Voice_Source_None;
      }
      break;
    }
    case VoicePayloadState_Terminator:
      Trace_Text("Raw_Voice_ChangeAutoVoiceState( VoicePayloadState_Terminator ): Voice ends");
      break;
    default: break;
  }
}

// Addresses for the replayed call: the mobile becomes the source, and when lc_flco is nonzero the
// target is whichever protect address is not the mobile. For example, protect_source equal to
// ms_address selects protect_target.
void CBowline_UMac::Raw_Voice_SetReplayAddresses(UMacSlot& slot) {
  ChannelVoice& v = slot.channel_request.voice;
  v.lc_source = v.ms_address;
  if (v.lc_flco != 0) v.lc_target = v.protect_source == v.ms_address ? v.protect_target : v.protect_source;
}

// Builds an own LC (header or terminator) with the next sequence number. It reports the LC to
// layer 3 as an indication with the own handle, then reuses the same record as a request with
// handle 0 and queues it like an LC received from layer 3.
void CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_Voice_AddLc(UMacSlot& slot, std::uint32_t kind) {
  Req_Pdu& p = slot.indication;
  std::memset(&p, 0, sizeof p);
  p.type = UMacMsgType_Ind_Pdu;
  p.handle = kUMacHandleOwn;
  p.slot = slot.channel_request.slot;
  p.kind = kind;
  p.opcode = slot.channel_request.voice.lc_flco;
  p.fid = 0;
  p.bits = 56;
  p.voice.sequence = NextVoiceSequence(slot.voice_sequence);
  WriteLcPayload(slot, p.voice.data);
  Raw_Send_Indication(p);
  p.type = kReqPduType;
  p.handle = 0;
  Raw_Receive_Slot_UPLane_AddMsg(slot, m_pstInstance->voice_record[slot.channel_request.slot & 1u], p, *this);
}

// Fills the 27-byte payload of a generated burst according to the downlink source. For the
// automatic mode it also advances the replay state, and sets terminator when the beep ends.
void CBowline_UMac::FillGeneratedVoice(UMacSlot& slot, Req_Pdu& p, bool& terminator) {
  const ChannelVoice& v = slot.channel_request.voice;
  std::uint8_t* data = p.voice.data;
  VoiceRecord& record = m_pstInstance->voice_record[slot.channel_request.slot & 1u];
  switch (v.dl_source) {
    case Voice_Dl_Source_TestPattern: {
      // A stored user frame whose number equals the selected pattern is sent unchanged, ahead of
      // every built-in pattern.
      if (v.user_frame_number == v.pattern && v.pattern != 0) {
        Trace(v.user_frame_number == kPatternUser ? "Add user defined voice" : "Add user voice %u", v.pattern);
        std::memcpy(data, v.user_frame, sizeof v.user_frame);
        return;
      }
      if (v.pattern == kPatternUser) {
        Trace_Text("Add user defined voice");
        if (v.user_frame_number != 0) std::memcpy(data, v.user_frame, sizeof v.user_frame);
        else RepeatFrame(kVoiceFrame400Hz, data);
        return;
      }
      if (v.pattern == kPatternPrbs) {
        Trace_Text("Add PRBS pattern");
        std::memcpy(data, kPrbsBurst, sizeof kPrbsBurst);
        return;
      }
      for (const PatternRow& row : kPatterns) {
        if (row.selector != v.pattern) continue;
        Trace_Text(row.text);
        RepeatFrame(row.frame, data);
        // The 1600 Hz pattern differs from a plain triple: byte 5 of its second frame (offset 9 +
        // 5) is set to 0x7E.
        if (row.selector == 12) data[9 + 5] = 0x7E;  // the second frame of 1600 Hz
        return;
      }
      Trace("Unknown voice pattern %u", v.pattern);
      RepeatFrame(kVoiceFrame400Hz, data);
      return;
    }
    case Voice_Dl_Source_Recorded:
      // Recorded voice is replayed only when at least one superframe is held; with less, silence
      // keeps the burst timing.
      if (record.held < kSuperframeBursts) {
        Trace_Text("No recorded voice, add empty place holder");
        RepeatFrame(kSilenceVocoderFrame, data);
        return;
      }
      if (slot.auto_counter >= record.held) slot.auto_counter = (slot.voice_letter == 0 ? 1u : slot.voice_letter) % 6u;
      std::memcpy(data, record.frames[slot.auto_counter], kVoiceFrameBytes);
      // auto_counter wraps modulo held, so the recording loops. With held = 12, after frame 11 the
      // next frame is 0.
      slot.auto_counter = (slot.auto_counter + 1) % record.held;
      return;
    case Voice_Dl_Source_Auto:
      switch (slot.voice_auto_state) {
        case VoiceAutoState_Replay_Voice:
          // The recorded frames are replayed once, in order. When they run out, the 400 Hz beep
          // follows with auto_counter restarting at 1.
          if (record.held >= kSuperframeBursts && slot.auto_counter < record.held) {
            std::memcpy(data, record.frames[slot.auto_counter++], kVoiceFrameBytes);
            return;
          }
          SetAutoState(slot, VoiceAutoState_Replay_Beep, "stSlot.eVoiceAutoState: VoiceAutoState_Replay_Beep");
          slot.channel_request.voice.ul_source = Voice_Source_None;
          slot.auto_counter = 1;
          RepeatFrame(kVoiceFrame400Hz, data);
          return;
        case VoiceAutoState_Replay_Beep:
          RepeatFrame(kVoiceFrame400Hz, data);
          ++slot.auto_counter;
          // The beep lasts at least until auto_counter reaches 18, and ends only at a letter-A
          // burst. The own terminator then replaces that burst, so the beep ends on a superframe
          // boundary.
          if (slot.auto_counter >= 18 && p.voice.letter == 1) {
            SetAutoState(slot, VoiceAutoState_Replay_Hangtime, "stSlot.eVoiceAutoState: VoiceAutoState_Replay_Hangtime");
            slot.channel_request.voice.ul_source = Voice_Ul_Source_Record;
            slot.auto_counter = 0;
            Trace_Text("Auto build terminator");
            terminator = true;
          }
          return;
        case VoiceAutoState_None:
        case VoiceAutoState_Record: RepeatFrame(kSilenceVocoderFrame, data); return;
        default:
          Trace("Automatic voice state %u", slot.voice_auto_state);
          RepeatFrame(kSilenceVocoderFrame, data);
          return;
      }
    default: RepeatFrame(kSilenceVocoderFrame, data); return;
  }
}

// Queues one generated voice burst, built from the downlink source, for the next sequence number.
// It does so only in the header or payload state, and only when the queue does not already hold
// the next payload.
void CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_Voice_AddInternal(UMacSlot& slot) {
  const std::uint8_t state = slot.voice_payload_state;
  if (state != VoicePayloadState_Header && state != VoicePayloadState_Payload) return;
  CUMacQueueOps ops = Ops(slot);
  for (std::uint32_t round = 0;; ++round) {
    // The loop is bounded by the queue size because Old rounds remove entries and retry.
    if (round > kQueueEntries) return;
    const QueueClassification c = ops.Raw_Queue_Classify(slot.voice_queue, QueueClass::kVoicePayload, slot.voice_sequence);
    // A TakeNext or Layer3 payload empties the voice queue, and the generated burst is queued in
    // its place.
    if (c == QueueClassification_TakeNext || c == QueueClassification_Layer3) {
      ops.Raw_Queue_Flush(slot.voice_queue);
      break;
    }
    if (c == QueueClassification_Nothing) {
      // At letter 0 or 6 a queued terminator may be taken next, so nothing is generated that would
      // delay it.
      const bool superframe_end = slot.voice_letter == 0 || slot.voice_letter == 6;
      if (superframe_end && ops.Raw_Queue_Get_VoiceSequence(slot.voice_queue, QueueClass::kTerminator, false) !=
                                kSequenceNone) {
        return;
      }
      break;
    }
    if (c == QueueClassification_Old) {
      ops.Raw_Queue_Remove_Old(slot.voice_queue, QueueClass::kVoicePayload, slot.voice_sequence, false);
      continue;
    }
    return;  // the next burst is queued already
  }
  if (state == VoicePayloadState_Header) {
    if (ops.Raw_Queue_Classify(slot.voice_queue, QueueClass::kVoiceHeader, slot.voice_sequence) !=
        QueueClassification_Nothing) {
      return;
    }
    // In the header state, generation waits until no header is queued and voice_headers headers
    // have gone. For example, voice_headers = 2 gives two headers first.
    if (slot.state_counter < slot.channel_request.voice.voice_headers) return;
  }
  Req_Pdu& p = slot.indication;
  std::memset(&p, 0, sizeof p);
  p.type = kReqPduType;
  p.handle = 0;
  p.slot = slot.channel_request.slot;
  p.kind = PayLoadRequest_Voice_Generated;
  // Generated bursts carry the marker values 0xFF in answer_slots, opcode and fid, and take their
  // address from lc_target.
  p.answer_slots = 0xFF;
  p.address = slot.channel_request.voice.lc_target;
  p.opcode = 0xFF;
  p.fid = 0xFF;
  p.bits = 216;
  p.voice.sequence = NextVoiceSequence(slot.voice_sequence);
  p.voice.letter = static_cast<std::uint8_t>((slot.voice_letter == 0 ? 1 : slot.voice_letter) % 6 + 1);
  bool terminator = false;
  FillGeneratedVoice(slot, p, terminator);
  // When the beep ends, the own terminator is queued instead of the voice burst built here.
  if (terminator) {
    Raw_Generate_Slot_Burst_TierIII_Voice_AddLc(slot, PayLoadRequest_Voice_Terminator);
    return;
  }
  // The generated burst enters the queue by the same path as voice received for this slot, using
  // the voice record selected by the slot's parity.
  Raw_Receive_Slot_UPLane_AddMsg(slot, m_pstInstance->voice_record[slot.channel_request.slot & 1u], p, *this);
}

}  // namespace bowline
