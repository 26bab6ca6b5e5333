// Upper MAC: the requests of layer 3. The site's configuration, a slot's
// channel state (idle, control channel, traffic, self synchronisation) with
// what a change of state releases and resets, the PDUs to send queued by
// kind and channel state, and the clearing of a slot's send requests.
#include "stacks/bowline/air/upper_mac.h"

#include <algorithm>
#include <cstring>

#include "stacks/bowline/air/dmr_checks.h"
#include "stacks/bowline/air/upper_mac_internal.h"

namespace bowline {

using namespace umac_internal;

// Dispatches a layer 3 message on word 0 and ignores unknown types. Disable clears both slots'
// send requests, so their handles get confirms, before the instance is reinitialised.
void CBowline_UMac::UMac_HandleMsg(const UMacMsg& msg) {
  Trace("CBowline_UMac::UMac_HandleMsg(): type %u, handle 0x%08X", msg.w[0], msg.w[1]);
  switch (msg.w[0]) {
    case UMacMsgType_Disable:
      Trace_Text("Raw_Handle_Req_Disable()~#+");
      Raw_ClearAllSendRequest(0);
      Raw_ClearAllSendRequest(1);
      Raw_Init_Instance(true);
      Trace_Text("~#-Raw_Handle_Req_Disable(): End");
      break;
    case UMacMsgType_Req_Cfg: Raw_Handle_Req_Cfg(msg); break;
    case UMacMsgType_Req_Channel: Raw_Handle_Req_Channel(msg); break;
    case UMacMsgType_Req_Pdu: Raw_Handle_Req_Pdu(msg); break;
    default: break;
  }
  Trace_Text("~#-CBowline_UMac::UMac_HandleMsg(): End\n");
}

// Stores the configuration. If the request is self-sync or any listed cell parameter differs, it
// resets the lower MAC and its slot parameters. The request is confirmed as Done either way.
void CBowline_UMac::Raw_Handle_Req_Cfg(const UMacMsg& msg) {
  if (m_pstInstance == nullptr) return;
  UMacInstance& inst = *m_pstInstance;
  const Req_Cfg req = FromUMacMsg<Req_Cfg>(msg);
  const Req_Cfg old = inst.configuration;
  Trace("Raw_Handle_Req_Cfg(): channel %u, colour %u, model %u, net %u, site %u", req.channel, req.colour_code,
        req.model, req.net, req.site);
  inst.configuration = req;
  const bool self_sync = IsSelfSyncCfg(req);
  // Fields outside this list, such as reg or aloha_version, are stored without a reset.
  const bool changed = old.channel != req.channel || old.colour_code != req.colour_code ||
                       old.aloha_offset != req.aloha_offset || old.model != req.model || old.net != req.net ||
                       old.site != req.site || old.downlink_hz != req.downlink_hz || old.uplink_hz != req.uplink_hz;
  if (self_sync || changed) {
    Trace_Text(self_sync ? "New SELF-SYNC detected!" : "New cell parameter detected!");
    if (lmac_ != nullptr) {
      lmac_->Raw_Init_LMac(true);
      if (self_sync) {
        // The non-self-sync call passes the low 4 bits of the colour code, and 1 only when
        // aloha_offset is exactly 1.
        lmac_->Set_Channel_Parameter(0, 15, 0, 1);
      } else {
        lmac_->Set_Channel_Parameter(0, static_cast<std::uint8_t>(req.colour_code & 0x0F),
                                     req.aloha_offset == 1 ? 1 : 0, 0);
      }
      // Self synchronisation listens to a BS; the site otherwise to mobiles.
      lmac_->Receive_Force_Originator(0, self_sync ? 1 : 2);
      // After the reset, both slots start with sending and receiving off.
      lmac_->Set_Slot_Parameter_Send(0, 0);
      lmac_->Set_Slot_Parameter_Send(1, 0);
      lmac_->Set_Slot_Parameter_Receive(0, 0);
      lmac_->Set_Slot_Parameter_Receive(1, 0);
    }
    // The lower MAC's reset dropped the Short LC it held: build a new one.
    inst.short_lc_flags = 0;
    // Turning the ALOHA offset on or off moves the slot counter by one, wrapping modulo the
    // counter. For example, 0 stepped back becomes modulo minus 1.
    if (old.aloha_offset == 0 && req.aloha_offset != 0) inst.slot_counter = Add(inst.slot_counter, 1);
    if (old.aloha_offset != 0 && req.aloha_offset == 0) inst.slot_counter = Add(inst.slot_counter, -1);
    // Self synchronisation restarts the area's sync as unsynced, marks channel 0 unsynced, and
    // puts both slots into the self-sync state.
    if (self_sync) {
      Trace_Text("Raw_Handle_SelfSyncReq_Channel()");
      if (area_ != nullptr) {
        area_->sync_sub_state = SyncChannelSubState_UnSync;
        area_->align_count = 0;
      }
      if (lmac_ != nullptr) lmac_->Set_Channel_Synced(0, 0);
      Raw_Enter_SelfSync(inst.slot[0]);
      Raw_Enter_SelfSync(inst.slot[1]);
    }
  }
  Raw_Send_Confirm(req.handle, UMacConfirm_Done, 0);
}

// Both frequencies read 0 when there is no instance.
void CBowline_UMac::Current_Frequencies(std::uint32_t& uplink_hz, std::uint32_t& downlink_hz) const {
  uplink_hz = m_pstInstance != nullptr ? m_pstInstance->configuration.uplink_hz : 0;
  downlink_hz = m_pstInstance != nullptr ? m_pstInstance->configuration.downlink_hz : 0;
}

// The slot's voice and automatic-mode state is reset. Its send requests are cleared with their
// confirms, and every broadcast is marked as never sent and not due.
void CBowline_UMac::Raw_Enter_SelfSync(UMacSlot& slot) {
  slot.channel_state = SlotChannel_SelfSync;
  ClearVoiceBookkeeping(slot);
  slot.voice_payload_state = VoicePayloadState_None;
  SetAutoState(slot, VoiceAutoState_None, "stSlot.eVoiceAutoState: VoiceAutoState_None");
  slot.auto_counter = 0;
  Raw_ClearAllSendRequest(slot.channel_request.slot);
  std::fill(std::begin(slot.broadcast_last_sent), std::end(slot.broadcast_last_sent), kNever);
  std::fill(std::begin(slot.broadcast_due), std::end(slot.broadcast_due), 0);
}

// Zeroes the per-call counters and the payload state. The automatic state and the queues are left
// as they are.
void CBowline_UMac::ClearVoiceBookkeeping(UMacSlot& slot) {
  slot.voice_letter = 0;
  slot.voice_bursts_received = 0;
  slot.header_received = 0;
  slot.received_from_header = 0;
  slot.voice_sequence = 0;
  slot.state_counter = 0;
  slot.start_delay = 0;
  slot.voice_payload_state = VoicePayloadState_None;
}

void CBowline_UMac::SetAutoState(UMacSlot& slot, std::uint8_t state, const char* text) {
  slot.voice_auto_state = state;
  Trace_Text(text);
}

// A slot of 0xFF with bytes 9 and 10 also 0xFF, or any slot of 2 or more, is refused without
// touching a slot. Unlike the configuration, a confirm goes out only when the handle is nonzero.
void CBowline_UMac::Raw_Handle_Req_Channel(const UMacMsg& msg) {
  if (m_pstInstance == nullptr) return;
  const Req_Channel req = FromUMacMsg<Req_Channel>(msg);
  Trace("Raw_Handle_Req_Channel(): slot %u, kind %u", req.slot, req.kind);
  bool error = false;
  if (req.slot == 0xFF && req.byte9 == 0xFF && req.byte10 == 0xFF) {
    Trace_Text("Can not change in Self-SYNC state");
    error = true;
  } else if (req.slot >= 2) {
    error = true;
  }
  if (!error) ApplyChannel(req, error);
  if (req.handle != 0) Raw_Send_Confirm(req.handle, error ? UMacConfirm_Refused : UMacConfirm_Done, 0);
}

// An unknown kind sets the error and leaves the slot untouched. A known kind replaces the slot's
// channel request.
void CBowline_UMac::ApplyChannel(const Req_Channel& req, bool& error) {
  std::uint32_t state = 0;
  switch (req.kind) {
    case ChannelKind_Idle: state = SlotChannel_Idle; break;
    case ChannelKind_Tscc: state = SlotChannel_Tscc; break;
    case ChannelKind_Voice: state = SlotChannel_Voice; break;
    case ChannelKind_SelfSync: state = SlotChannel_SelfSync; break;
    default: error = true; return;
  }
  UMacSlot& slot = m_pstInstance->slot[req.slot];
  const std::uint32_t old_state = slot.channel_state;
  const std::uint8_t old_dl = slot.channel_request.voice.dl_source;
  const std::uint8_t old_ul = slot.channel_request.voice.ul_source;
  const bool stays_traffic = old_state == SlotChannel_Voice && state == SlotChannel_Voice;

  // The request becomes the slot's channel request; the automatic mode keeps
  // managing the uplink source while it stays on.
  slot.channel_request = req;
  ChannelVoice& voice = slot.channel_request.voice;
  // The uplink source is kept only when the slot stays on traffic and the downlink source stays
  // Auto both before and after.
  if (stays_traffic && old_dl == voice.dl_source && old_dl == Voice_Dl_Source_Auto) voice.ul_source = old_ul;

  // A change of state is handled entirely by ChangeChannelState.
  if (state != old_state) {
    ChangeChannelState(slot, old_state, state);
    return;
  }
  if (state != SlotChannel_Voice) return;
  if (old_dl != voice.dl_source) ChangeDownlinkSource(slot, old_dl, old_ul);
  // With no hang slots left while protected, the slot leaves protection. Receiving goes off, the
  // bookkeeping is cleared so the payload state ends at None, and both queues are flushed.
  if (voice.hang_slots == 0 && slot.voice_payload_state == VoicePayloadState_Protected) {
    Trace_Text("VoicePayloadState_Protected -> VoicePayloadState_None");
    Raw_Voice_ChangeAutoVoiceState(slot, VoicePayloadState_Header);
    if (lmac_ != nullptr) lmac_->Set_Slot_Parameter_Receive(req.slot, 0);
    ClearVoiceBookkeeping(slot);
    Ops(slot).Raw_Queue_Flush(slot.signalling_queue);
    Ops(slot).Raw_Queue_Flush(slot.voice_queue);
  }
}

// A slot that changes its channel state: what was loaded is released with
// the old state's view, a traffic channel starts protected (with the
// automatic mode's state) or ends, and the slot's send requests and
// broadcast schedule start afresh.
void CBowline_UMac::ChangeChannelState(UMacSlot& slot, std::uint32_t old_state, std::uint32_t state) {
  const std::uint8_t s = slot.channel_request.slot;
  ChannelVoice& voice = slot.channel_request.voice;
  Trace("Raw_Handle_Req_Channel(): slot %u, state %u -> %u", s, old_state, state);
  // Release with the old state's view of the voice payload.
  const std::uint32_t kept_state = slot.channel_state;
  slot.channel_state = old_state;
  // Loaded full LC and reverse channel requests are unloaded and refused here, so the clearing at
  // the end finds no loaded flags.
  Raw_Release_Loaded(slot, false);
  slot.channel_state = kept_state;
  // Entering traffic switches receiving on and starts protected. The automatic state is None
  // unless the downlink source is Auto; then it is replay hangtime when recording the uplink, or
  // else replay voice.
  if (old_state != SlotChannel_Voice && state == SlotChannel_Voice) {
    Trace_Text("Start voice state: -> VoicePayloadState_Protected");
    if (lmac_ != nullptr) lmac_->Set_Slot_Parameter_Receive(s, 1);
    ClearVoiceBookkeeping(slot);
    slot.voice_payload_state = VoicePayloadState_Protected;
    if (voice.dl_source != Voice_Dl_Source_Auto) {
      SetAutoState(slot, VoiceAutoState_None, "stSlot.eVoiceAutoState: VoiceAutoState_None");
    } else if (voice.ul_source != Voice_Ul_Source_Record) {
      SetAutoState(slot, VoiceAutoState_Replay_Voice, "stSlot.eVoiceAutoState: VoiceAutoState_Replay_Voice");
      Raw_Voice_SetReplayAddresses(slot);
    } else {
      SetAutoState(slot, VoiceAutoState_Replay_Hangtime, "stSlot.eVoiceAutoState: VoiceAutoState_Replay_Hangtime");
    }
    slot.auto_counter = 0;
    Ops(slot).Raw_Queue_Flush(slot.voice_queue);
  } else if (old_state != SlotChannel_Voice && state == SlotChannel_SelfSync) {
    Trace_Text("Start self sync state! But why not already in state");
    Raw_Enter_SelfSync(slot);
  } else if (old_state == SlotChannel_Voice) {
    Trace_Text("End voice state");
    // Receiving is switched off only if a payload state was active.
    if (slot.voice_payload_state != VoicePayloadState_None && lmac_ != nullptr) {
      lmac_->Set_Slot_Parameter_Receive(s, 0);
    }
    ClearVoiceBookkeeping(slot);
    slot.voice_auto_state = VoiceAutoState_None;
    slot.auto_counter = 0;
  }
  // The new state is stored before the send requests are cleared, and the broadcast schedule
  // starts afresh.
  slot.channel_state = state;
  Raw_ClearAllSendRequest(s);
  std::fill(std::begin(slot.broadcast_due), std::end(slot.broadcast_due), 0);
  std::fill(std::begin(slot.broadcast_last_sent), std::end(slot.broadcast_last_sent), kNever);
}

// A traffic slot whose downlink source changes: leaving the automatic mode
// clears it; entering it picks the automatic state from the voice payload
// state (a short hang time, recording the mobile, or replaying).
void CBowline_UMac::ChangeDownlinkSource(UMacSlot& slot, std::uint8_t old_dl, std::uint8_t old_ul) {
  // Leaving Auto resets the automatic mode. A change between two non-Auto sources changes nothing
  // here.
  if (old_dl == Voice_Dl_Source_Auto) {
    Trace_Text("Clear down automode: eVoiceAutoState: VoiceAutoState_None, ulVoiceRead: 0");
    slot.voice_auto_state = VoiceAutoState_None;
    slot.auto_counter = 0;
    return;
  }
  if (slot.channel_request.voice.dl_source != Voice_Dl_Source_Auto) return;
  switch (slot.voice_payload_state) {
    case VoicePayloadState_None:
      Trace_Text("Switch to Voice_Dl_Source_Auto: But in clear mode: eVoiceAutoState: VoiceAutoState_None, "
                 "ulVoiceRead: 0");
      slot.voice_auto_state = VoiceAutoState_None;
      break;
    case VoicePayloadState_Protected:
    case VoicePayloadState_Terminator:
      Trace_Text("Switch to Voice_Dl_Source_Auto: In hang time or terminater mode, go into short hangtime: "
                 "eVoiceAutoState: VoiceAutoState_Replay_Hangtime, ulVoiceRead: MAX");
      slot.voice_auto_state = VoiceAutoState_Replay_Hangtime;
      slot.auto_counter = 0xFFFFFFF5u;  // -11: a short hang time
      break;
    default:
      // In header or payload, the choice is to record if an uplink source was set, or else to
      // replay.
      if (old_ul != Voice_Source_None) {
        Trace_Text("Switch to Voice_Dl_Source_Auto: In Header time or payload mode with MS: eVoiceAutoState: "
                   "VoiceAutoState_Record, ulVoiceRead: 0");
        slot.voice_auto_state = VoiceAutoState_Record;
      } else {
        Trace_Text("Switch to Voice_Dl_Source_Auto: In Header time or payload mode, without MS: "
                   "eVoiceAutoState: VoiceAutoState_Replay_Voice");
        slot.voice_auto_state = VoiceAutoState_Replay_Voice;
      }
      slot.auto_counter = 0;
      break;
  }
}

// Only slots 0 and 1 with a payload that fits are accepted. USBD needs a control channel, or an
// idle slot when aloha_reserved2 is set. CSBK, MBC and UDT need a control channel. Voice kinds go
// to the slot's voice record whatever the state. Anything not accepted is refused.
void CBowline_UMac::Raw_Handle_Req_Pdu(const UMacMsg& msg) {
  if (m_pstInstance == nullptr) return;
  Req_Pdu pdu = FromUMacMsg<Req_Pdu>(msg);
  Trace("Raw_Handle_Req_Pdu(): handle 0x%08X, slot %u, kind %u", pdu.handle, pdu.slot, pdu.kind);
  bool accepted = false;
  if (pdu.slot < 2 && ReqPduPayloadFits(pdu)) {
    UMacSlot& slot = m_pstInstance->slot[pdu.slot];
    const bool tscc = slot.channel_state == SlotChannel_Tscc;
    switch (pdu.kind) {
      case PayLoadRequest_Usbd:
        if (tscc || (slot.channel_state == SlotChannel_Idle && m_pstInstance->configuration.aloha_reserved2 != 0)) {
          accepted = Ops(slot).Raw_Queue_Add(slot.signalling_queue, pdu);
        }
        break;
      case PayLoadRequest_Csbk:
      case PayLoadRequest_Mbc:
      case PayLoadRequest_Udt:
        if (tscc) accepted = Ops(slot).Raw_Queue_Add(slot.signalling_queue, pdu);
        break;
      case PayLoadRequest_Voice_Header:
      case PayLoadRequest_Voice_Payload:
      case PayLoadRequest_Voice_PiHeader:
      case PayLoadRequest_Voice_FullLc:
      case PayLoadRequest_Voice_ReverseCh:
      case PayLoadRequest_Voice_Terminator:
        accepted = Raw_Receive_Slot_UPLane_AddMsg(slot, m_pstInstance->voice_record[pdu.slot], pdu, *this);
        break;
      default: break;
    }
  }
  if (!accepted) Raw_Send_Confirm(pdu.handle, UMacConfirm_Refused, 0);
}

// The main request is refused, while the full LC and reverse channel requests are confirmed as
// Sent. Each is unloaded from the lower MAC only if it was loaded. The flags and both queues are
// then cleared.
void CBowline_UMac::Raw_ClearAllSendRequest(std::uint32_t s) {
  if (m_pstInstance == nullptr || s >= 2) return;
  Trace_Text("Raw_ClearAllSendRequest()");
  UMacSlot& slot = m_pstInstance->slot[s];
  if (slot.main_send.handle != 0) Raw_Send_Confirm(slot.main_send.handle, UMacConfirm_Refused, 0);
  std::memset(&slot.main_send, 0, sizeof slot.main_send);
  if ((slot.loaded_flags & 2u) != 0 && lmac_ != nullptr) lmac_->Build_FullLc(s, nullptr, 0);
  if (slot.full_lc_send.handle != 0) Raw_Send_Confirm(slot.full_lc_send.handle, UMacConfirm_Sent, 0);
  std::memset(&slot.full_lc_send, 0, sizeof slot.full_lc_send);
  if ((slot.loaded_flags & 4u) != 0 && lmac_ != nullptr) lmac_->Build_ReverseCh(s, nullptr, 0, 0);
  if (slot.reverse_ch_send.handle != 0) Raw_Send_Confirm(slot.reverse_ch_send.handle, UMacConfirm_Sent, 0);
  std::memset(&slot.reverse_ch_send, 0, sizeof slot.reverse_ch_send);
  slot.loaded_flags = 0;
  Ops(slot).Raw_Queue_Flush(slot.signalling_queue);
  Ops(slot).Raw_Queue_Flush(slot.voice_queue);
}

}  // namespace bowline
