#include "stacks/bowline/air/upper_mac.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "stacks/bowline/air/dmr_checks.h"

namespace bowline {

namespace {

constexpr std::uint32_t kNever = 0xFFFFFFFFu;
constexpr std::uint32_t kReqPduType = UMacMsgType_Req_Pdu;  // word 0 of a record still to be sent
constexpr float kInt16Scale = 21298.549f;  // 0.65 of full scale

constexpr std::uint32_t Mask(unsigned width) { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u; }
constexpr std::uint32_t Add(std::uint32_t counter, std::int32_t d) {
  return static_cast<std::uint32_t>((static_cast<std::int64_t>(counter) + d + kSlotCounterModulo) % kSlotCounterModulo);
}
// a - b modulo the slot counter, into -12288 .. 12287.
constexpr std::int32_t CounterDiff(std::uint32_t a, std::uint32_t b) {
  std::int32_t d = static_cast<std::int32_t>((a + kSlotCounterModulo - b % kSlotCounterModulo) % kSlotCounterModulo);
  if (d >= static_cast<std::int32_t>(kSlotCounterModulo / 2)) d -= static_cast<std::int32_t>(kSlotCounterModulo);
  return d;
}

// Net and site widths by system model (tiny, small, large, huge).
constexpr std::array<std::uint8_t, 4> kSiteWidth = {3, 5, 8, 10};
constexpr unsigned kNetSiteWidth = 12;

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

struct PatternRow {
  std::uint8_t selector;
  const std::uint8_t* frame;
  const char* text;
};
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

void RepeatFrame(const std::uint8_t frame[9], std::uint8_t* out) {
  for (unsigned k = 0; k < 3; ++k) std::memcpy(out + 9 * k, frame, 9);
}

constexpr std::uint32_t ChannelKindOf(std::uint32_t state) {
  switch (state) {
    case SlotChannel_Idle: return ChannelKind_Idle;
    case SlotChannel_Tscc: return ChannelKind_Tscc;
    case SlotChannel_Voice: return ChannelKind_Voice;
    case SlotChannel_SelfSync: return ChannelKind_SelfSync;
    default: return 0;
  }
}

constexpr bool IsSelfSyncCfg(const Req_Cfg& cfg) { return cfg.channel == 0xFFFF && cfg.colour_code == 0xFF; }

}  // namespace

CBowline_UMac::CBowline_UMac(UMacInstance* instance, PhySampleArea* area, CBowline_LMac* lmac,
                             const stk::stBowlineSettings* settings, UMacHost* host)
    : m_pstInstance(instance), area_(area), lmac_(lmac), settings_(settings), host_(host) {}

void CBowline_UMac::Trace(const char* format, ...) const {
  if (host_ == nullptr) return;
  char text[192];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  host_->Text(text);
}

void CBowline_UMac::Trace_Text(const char* text) {
  if (host_ != nullptr) host_->Text(text);
}

std::uint32_t CBowline_UMac::LmacCounter() const { return lmac_ == nullptr ? 0 : lmac_->SlotCounter(); }

// ---- Confirms and indications --------------------------------------------------

void CBowline_UMac::Raw_Send_Confirm(std::uint32_t handle, std::int32_t result, std::uint32_t extra) {
  if (m_pstInstance == nullptr) return;
  UMacMsg& out = m_pstInstance->outgoing;
  out.w[0] = UMacMsgType_Confirm;
  out.w[1] = handle;
  out.w[2] = static_cast<std::uint32_t>(result);
  out.w[3] = extra;
  Trace("Raw_Send_Confirm(): handle 0x%08X, result %d, extra %u", handle, result, extra);
  if (host_ != nullptr) host_->AddToMsgQueue_L3Ind(out);
}

void CBowline_UMac::Raw_Send_Indication(const Req_Pdu& record) {
  if (m_pstInstance == nullptr) return;
  std::memcpy(m_pstInstance->outgoing.w, &record, sizeof record);
  if (host_ != nullptr) host_->AddToMsgQueue_L3Ind(m_pstInstance->outgoing);
}

// ---- Physical option and initialisation ------------------------------------------

bool CBowline_UMac::Set_Physical_Option(const std::uint32_t* record) {
  if (m_pstInstance == nullptr || area_ == nullptr || record == nullptr) {
    Trace_Text("Set_Physical_Option(): No instance or settings");
    return false;
  }
  Trace("Set_Physical_Option(): %u, %u, %u", record[0], record[1], record[2]);
  const bool known = FillPhySampleArea(*area_, record[1]);
  const bool built = lmac_ != nullptr && lmac_->Raw_Create_PhyObjects(record);
  return known && built;
}

void CBowline_UMac::Raw_Init_Instance(bool keep) {
  if (m_pstInstance == nullptr) return;
  Trace("Raw_Init_Instance(): keep %u", keep ? 1u : 0u);
  UMacInstance& inst = *m_pstInstance;
  air_.averaging = false;
  air_.aligned = false;
  const std::uint8_t mask_size = inst.slot_mask_size;
  const std::uint32_t mask = inst.slot_mask, tx_done = inst.tx_done, rx_done = inst.rx_done;
  const std::uint32_t counter = inst.slot_counter;
  const std::uint32_t marker = inst.marker;
  std::memset(&inst, 0, sizeof inst);
  inst.marker = marker;
  for (std::uint32_t s = 0; s < 2; ++s) {
    UMacSlot& slot = inst.slot[s];
    slot.channel_request.slot = static_cast<std::uint8_t>(s);
    CUMacQueueOps::Raw_Queue_Init(slot.signalling_queue);
    CUMacQueueOps::Raw_Queue_Init(slot.voice_queue);
    std::fill(std::begin(slot.broadcast_last_sent), std::end(slot.broadcast_last_sent), kNever);
    slot.grant.first_slot = slot.grant.deadline = kNever;
  }
  if (lmac_ != nullptr) {
    lmac_->Raw_Init_LMac(keep);
    lmac_->Set_Channel_Parameter(0, 0, 0, 0);
    // The site hears mobiles: reception locks on MS-sourced bursts.
    lmac_->Receive_Force_Originator(0, 2);
    lmac_->Set_Slot_Parameter_Send(0, 0);
    lmac_->Set_Slot_Parameter_Send(1, 0);
    lmac_->Set_Slot_Parameter_Receive(0, 0);
    lmac_->Set_Slot_Parameter_Receive(1, 0);
  }
  inst.slot_mask_size = 1;
  inst.slot_mask = 1;
  inst.slot_counter = LmacCounter();
  if (keep) {
    inst.slot_mask_size = mask_size;
    inst.slot_mask = mask;
    inst.tx_done = tx_done;
    inst.rx_done = rx_done;
    inst.slot_counter = counter;
  } else {
    std::uint32_t record[24] = {1, 0, 1};
    Set_Physical_Option(record);
  }
  Trace_Text("~#-Raw_Init_Instance(): End");
}

// ---- Requests -----------------------------------------------------------------------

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

void CBowline_UMac::Raw_Handle_Req_Cfg(const UMacMsg& msg) {
  if (m_pstInstance == nullptr) return;
  UMacInstance& inst = *m_pstInstance;
  const Req_Cfg req = FromUMacMsg<Req_Cfg>(msg);
  const Req_Cfg old = inst.configuration;
  Trace("Raw_Handle_Req_Cfg(): channel %u, colour %u, model %u, net %u, site %u", req.channel, req.colour_code,
        req.model, req.net, req.site);
  inst.configuration = req;
  const bool self_sync = IsSelfSyncCfg(req);
  const bool changed = old.channel != req.channel || old.colour_code != req.colour_code ||
                       old.aloha_offset != req.aloha_offset || old.model != req.model || old.net != req.net ||
                       old.site != req.site || old.downlink_hz != req.downlink_hz || old.uplink_hz != req.uplink_hz;
  if (self_sync || changed) {
    Trace_Text(self_sync ? "New SELF-SYNC detected!" : "New cell parameter detected!");
    if (lmac_ != nullptr) {
      lmac_->Raw_Init_LMac(true);
      if (self_sync) {
        lmac_->Set_Channel_Parameter(0, 15, 0, 1);
      } else {
        lmac_->Set_Channel_Parameter(0, static_cast<std::uint8_t>(req.colour_code & 0x0F),
                                     req.aloha_offset == 1 ? 1 : 0, 0);
      }
      // Self synchronisation listens to a BS; the site otherwise to mobiles.
      lmac_->Receive_Force_Originator(0, self_sync ? 1 : 2);
      lmac_->Set_Slot_Parameter_Send(0, 0);
      lmac_->Set_Slot_Parameter_Send(1, 0);
      lmac_->Set_Slot_Parameter_Receive(0, 0);
      lmac_->Set_Slot_Parameter_Receive(1, 0);
    }
    // The lower MAC's reset dropped the Short LC it held: build a new one.
    inst.short_lc_flags = 0;
    if (old.aloha_offset == 0 && req.aloha_offset != 0) inst.slot_counter = Add(inst.slot_counter, 1);
    if (old.aloha_offset != 0 && req.aloha_offset == 0) inst.slot_counter = Add(inst.slot_counter, -1);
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

void CBowline_UMac::Current_Frequencies(std::uint32_t& uplink_hz, std::uint32_t& downlink_hz) const {
  uplink_hz = m_pstInstance != nullptr ? m_pstInstance->configuration.uplink_hz : 0;
  downlink_hz = m_pstInstance != nullptr ? m_pstInstance->configuration.downlink_hz : 0;
}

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
  if (stays_traffic && old_dl == voice.dl_source && old_dl == Voice_Dl_Source_Auto) voice.ul_source = old_ul;

  if (state != old_state) {
    Trace("Raw_Handle_Req_Channel(): slot %u, state %u -> %u", req.slot, old_state, state);
    // Release with the old state's view of the voice payload.
    const std::uint32_t kept_state = slot.channel_state;
    slot.channel_state = old_state;
    Raw_Release_Loaded(slot, false);
    slot.channel_state = kept_state;
    if (old_state != SlotChannel_Voice && state == SlotChannel_Voice) {
      Trace_Text("Start voice state: -> VoicePayloadState_Protected");
      if (lmac_ != nullptr) lmac_->Set_Slot_Parameter_Receive(req.slot, 1);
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
      if (slot.voice_payload_state != VoicePayloadState_None && lmac_ != nullptr) {
        lmac_->Set_Slot_Parameter_Receive(req.slot, 0);
      }
      ClearVoiceBookkeeping(slot);
      slot.voice_auto_state = VoiceAutoState_None;
      slot.auto_counter = 0;
    }
    slot.channel_state = state;
    Raw_ClearAllSendRequest(req.slot);
    std::fill(std::begin(slot.broadcast_due), std::end(slot.broadcast_due), 0);
    std::fill(std::begin(slot.broadcast_last_sent), std::end(slot.broadcast_last_sent), kNever);
    return;
  }
  if (state != SlotChannel_Voice) return;

  if (old_dl != voice.dl_source) {
    if (old_dl == Voice_Dl_Source_Auto) {
      Trace_Text("Clear down automode: eVoiceAutoState: VoiceAutoState_None, ulVoiceRead: 0");
      slot.voice_auto_state = VoiceAutoState_None;
      slot.auto_counter = 0;
    } else if (voice.dl_source == Voice_Dl_Source_Auto) {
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
  }
  if (voice.hang_slots == 0 && slot.voice_payload_state == VoicePayloadState_Protected) {
    Trace_Text("VoicePayloadState_Protected -> VoicePayloadState_None");
    Raw_Voice_ChangeAutoVoiceState(slot, VoicePayloadState_Header);
    if (lmac_ != nullptr) lmac_->Set_Slot_Parameter_Receive(req.slot, 0);
    ClearVoiceBookkeeping(slot);
    Ops(slot).Raw_Queue_Flush(slot.signalling_queue);
    Ops(slot).Raw_Queue_Flush(slot.voice_queue);
  }
}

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

// ---- Slot generation ------------------------------------------------------------------

bool CBowline_UMac::Raw_Generate_Slots(void* out, std::uint32_t& count, const SlotBurstRecord** burst) {
  if (burst != nullptr) *burst = nullptr;
  if (m_pstInstance == nullptr || area_ == nullptr) {
    count = 0;
    return false;
  }
  PhySampleArea& a = *area_;
  if (a.sample_format > 2) {
    count = 0;
    return false;
  }
  const std::uint32_t asked = count;
  Trace("Raw_Generate_Slots(): %u", asked);
  // Hands out n samples of the held slot from the read position.
  const auto hand_out = [&](std::uint32_t at, std::uint32_t n) {
    auto* dst = static_cast<std::uint8_t*>(out);
    if (a.sample_format == 0) {
      auto* pairs = reinterpret_cast<std::int16_t*>(dst) + 2 * static_cast<std::size_t>(at);
      for (std::uint32_t k = 0; k < n; ++k) {
        for (unsigned c = 0; c < 2; ++c) {
          pairs[2 * k + c] = static_cast<std::int16_t>(a.tx_buffer[a.tx_read + k][c] * kInt16Scale + 0.5f);
        }
      }
    } else {
      const std::uint32_t bytes = a.bytes_per_sample;
      std::memcpy(dst + static_cast<std::size_t>(at) * bytes,
                  reinterpret_cast<const std::uint8_t*>(a.tx_buffer) + static_cast<std::size_t>(a.tx_read) * bytes,
                  static_cast<std::size_t>(n) * bytes);
    }
    a.tx_read += n;
  };
  std::uint32_t handed = 0;
  if (a.tx_held > a.tx_read) {
    handed = std::min(asked, a.tx_held - a.tx_read);
    hand_out(0, handed);
    if (handed == asked) {
      count = handed;
      return true;
    }
  }
  UMacInstance& inst = *m_pstInstance;
  inst.burst_record = {};
  if (burst != nullptr) *burst = &inst.burst_record;
  UMacSlot& slot = inst.slot[lmac_ != nullptr && lmac_->HasInstance() ? (LmacCounter() & 1u) : 0u];
  a.tx_held = kPhySamplesMax;
  a.tx_read = 0;
  Raw_Generate_Slot_Burst(slot, &a.tx_buffer[0][0], a.tx_held);

  // The slot clock.
  inst.tx_done |= 1u;
  const auto advance = [&] {
    if (lmac_ == nullptr) return;
    if (lmac_->HasInstance() && lmac_->Raw_Next_SlotCounter() % 2 == 0) Raw_Generate_Slot_Indication();
  };
  if (a.tx_drives_clock != 0) {
    inst.tx_done = 0;
    advance();
  } else if ((inst.rx_done & inst.slot_mask) == inst.slot_mask) {
    inst.tx_done = 0;
    inst.rx_done = 0;
    advance();
    inst.slot_counter = Add(inst.slot_counter, 1);
  }

  const std::uint32_t more = std::min(a.tx_held, asked - handed);
  a.tx_read = 0;
  hand_out(handed, more);
  count = handed + more;
  return true;
}

void CBowline_UMac::Raw_Generate_Slot_Burst(UMacSlot& slot, float* samples, std::uint32_t& count) {
  switch (slot.channel_state) {
    case SlotChannel_Idle: Raw_Generate_Slot_Burst_TierIII_Idle(slot, samples, count); break;
    case SlotChannel_Tscc: Raw_Generate_Slot_Burst_TierIII_Tscc(slot, samples, count); break;
    case SlotChannel_Voice: Raw_Generate_Slot_Burst_TierIII_Voice(slot, samples, count); break;
    case SlotChannel_SelfSync: Raw_Generate_Slot_Burst_TierIII_SelfSync(slot, samples, count); break;
    default: Raw_Generate_Slot_Burst_Disabled(slot, samples, count); break;
  }
  UMacInstance& inst = *m_pstInstance;
  Raw_Write_BurstToken(inst.burst_record, true, inst.token_cache, inst.token,
                       host_ != nullptr ? host_->TokenTrace() : nullptr);
}

void CBowline_UMac::StartSlot(UMacSlot& slot) {
  BurstRequest& r = m_pstInstance->burst_request;
  r = {};
  r.slot_counter = LmacCounter();
  Trace("Slot %u: counter %u, state %u", slot.channel_request.slot, r.slot_counter, slot.channel_state);
}

void CBowline_UMac::FinishSlot(UMacSlot& slot, float* samples, std::uint32_t& count) {
  if ((m_pstInstance->short_lc_flags & 1u) == 0) Raw_Generate_Slot_Burst_TierIII_ShortLC(0);
  BurstRequest& r = m_pstInstance->burst_request;
  r.at = Raw_Generate_Slot_Burst_TierIII_AT(slot);
  r.embedded_mode = 0;
  Raw_Generate_Slot_Burst_TierIII_IqData(slot, samples, count);
}

void CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_Idle(UMacSlot& slot, float* samples, std::uint32_t& count) {
  StartSlot(slot);
  if (Raw_Take_Queued_Pdu(slot)) {
    Raw_Generate_Slot_Burst_TierIII_Burst(slot);
  } else {
    m_pstInstance->burst_request.kind = kBurstKindIdle;
  }
  if ((m_pstInstance->short_lc_flags & 1u) == 0) Raw_Generate_Slot_Burst_TierIII_ShortLC(0);
  Raw_Release_Loaded(slot, false);
  BurstRequest& r = m_pstInstance->burst_request;
  r.at = Raw_Generate_Slot_Burst_TierIII_AT(slot);
  r.embedded_mode = 0;
  Raw_Generate_Slot_Burst_TierIII_IqData(slot, samples, count);
  Trace_Text("~#-Raw_Generate_Slot_Burst_TierIII_Idle() End");
}

void CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_Tscc(UMacSlot& slot, float* samples, std::uint32_t& count) {
  StartSlot(slot);
  if (!Raw_Generate_Slot_Burst_TierIII_CheckForNextPdu(slot)) Raw_Generate_Slot_Burst_TierIII_Aloha(slot);
  Raw_Generate_Slot_Burst_TierIII_Burst(slot);
  if ((m_pstInstance->short_lc_flags & 1u) == 0) Raw_Generate_Slot_Burst_TierIII_ShortLC(0);
  Raw_Release_Loaded(slot, false);
  BurstRequest& r = m_pstInstance->burst_request;
  r.at = Raw_Generate_Slot_Burst_TierIII_AT(slot);
  r.embedded_mode = 0;
  Raw_Generate_Slot_Burst_TierIII_IqData(slot, samples, count);
}

void CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_SelfSync(UMacSlot& slot, float* samples,
                                                             std::uint32_t& count) {
  StartSlot(slot);
  m_pstInstance->burst_request.at = 1;
  Raw_Generate_Slot_Burst_TierIII_IqData(slot, samples, count);
  Trace_Text("~#-Raw_Generate_Slot_Burst_TierIII_SelfSync() End");
}

void CBowline_UMac::Raw_Generate_Slot_Burst_Disabled(UMacSlot& slot, float* samples, std::uint32_t& count) {
  StartSlot(slot);
  m_pstInstance->burst_request.kind = kBurstKindIdle;
  if ((m_pstInstance->short_lc_flags & 1u) != 0) {
    Trace_Text("Clear Short LC");
    if (lmac_ != nullptr) lmac_->Build_ShortLC(0, nullptr, 0);
    m_pstInstance->short_lc_flags &= ~1u;
  }
  Raw_Release_Loaded(slot, false);
  m_pstInstance->burst_request.at = 1;
  Raw_Generate_Slot_Burst_TierIII_IqData(slot, samples, count);
  Trace_Text("~#-Raw_Generate_Slot_Burst_Disabled() End");
}

void CBowline_UMac::Raw_Generate_Slot_Indication() {
  Trace_Text("Raw_Generate_Slot_Indication()~#+");
  UMacMsg& out = m_pstInstance->outgoing;
  std::memset(&out, 0, sizeof out);
  out.w[0] = UMacMsgType_Ind_Slot;
  out.w[1] = 0;
  out.w[2] = LmacCounter();
  for (std::uint32_t s = 0; s < 2; ++s) {
    const UMacSlot& slot = m_pstInstance->slot[s];
    std::uint8_t status[12] = {};
    const std::uint32_t kind = ChannelKindOf(slot.channel_state);
    std::memcpy(status, &kind, 4);
    if (slot.channel_state == SlotChannel_SelfSync && area_ != nullptr) {
      status[4] = area_->sync_sub_state;
    } else if (slot.channel_state == SlotChannel_Voice) {
      const std::uint8_t ul = slot.channel_request.voice.ul_source;
      switch (slot.voice_payload_state) {
        case VoicePayloadState_None: break;
        case VoicePayloadState_Header:
        case VoicePayloadState_Payload:
          status[4] = 1;
          if (ul == Voice_Ul_Source_Accept || ul == Voice_Ul_Source_Record) {
            status[5] = 2;
          } else if (ul == Voice_Ul_Source_Other) {
            status[5] = 4;
          } else {
            if (ul != Voice_Source_None) Trace("Raw_Generate_Slot_Indication(): uplink source %u", ul);
            status[5] = 3;
          }
          break;
        case VoicePayloadState_Protected:
        case VoicePayloadState_Terminator: status[4] = 3; break;
        default: break;
      }
      if (slot.voice_payload_state == VoicePayloadState_Payload) std::memcpy(status + 8, &slot.voice_bursts_sent, 4);
    }
    std::memcpy(reinterpret_cast<std::uint8_t*>(out.w) + 12 + 12 * s, status, sizeof status);
    Trace("Slot %u: kind %u, %u, %u", s, kind, status[4], status[5]);
  }
  if (host_ != nullptr) host_->AddToMsgQueue_L3Ind(out);
  Trace_Text("~#-Raw_Generate_Slot_Indication(): End");
}

bool CBowline_UMac::Raw_Take_Queued_Pdu(UMacSlot& slot) {
  const bool grant = slot.grant.handle != 0;
  const QueueClass cls = grant ? QueueClass::kSignallingNoAnswer : QueueClass::kSignalling;
  const std::uint32_t address =
      grant && m_pstInstance->configuration.aloha_offset == 0 ? slot.grant.address : kAddressAny;
  if (!Ops(slot).Raw_Queue_Take(slot.signalling_queue, slot.main_send, cls, address)) return false;
  slot.bits_sent = 0;
  Trace("Raw_Take_Queued_Pdu(): handle 0x%08X, kind %u", slot.main_send.handle, slot.main_send.kind);
  return true;
}

bool CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_CheckForNextPdu(UMacSlot& slot) {
  if (slot.channel_request.kind != ChannelKind_Tscc) {
    Trace_Text("Raw_Generate_Slot_Burst_TierIII_CheckForNextPdu(): no control channel request");
    return false;
  }
  // The schedule runs at every control-channel slot, so that a broadcast that
  // falls due while a PDU of layer 3 goes out stays due.
  const std::uint32_t counter = m_pstInstance->burst_request.slot_counter;
  MarkDueBroadcasts(slot, counter);
  if (slot.main_send.type == kReqPduType) return true;
  if (Raw_Take_Queued_Pdu(slot)) return true;
  const int n = ChooseBroadcast(slot);
  if (n < 0) return false;
  BuildBroadcast(slot, n);
  slot.broadcast_last_sent[n] = counter;
  slot.broadcast_due[n] = 0;
  return true;
}

void CBowline_UMac::MarkDueBroadcasts(UMacSlot& slot, std::uint32_t counter) {
  const ChannelTscc& tscc = slot.channel_request.tscc;
  const std::uint32_t t = counter & ~1u;
  for (std::uint32_t n = 0; n < kBroadcasts; ++n) {
    if (n > 0 && (tscc.broadcast_enable >> n & 1u) == 0) continue;
    std::uint32_t p = std::max<std::uint32_t>(tscc.broadcast_period[n], 8) & ~1u;
    const std::uint32_t o = n == 0 ? 0 : (p / 9 * n) & ~1u;
    const std::uint32_t d = t >= o ? t - o : t + kSlotCounterModulo - o;
    if (d % p == 0 && !(n > 0 && d == 0)) {
      if (slot.broadcast_due[n] == 0) Trace("Broadcast %u due at %u", n, counter);
      slot.broadcast_due[n] = 1;
    }
  }
}

int CBowline_UMac::ChooseBroadcast(const UMacSlot& slot) const {
  int chosen = -1;
  for (std::uint32_t n = 0; n < kBroadcasts && chosen < 0; ++n) {
    if (slot.broadcast_due[n] != 0 && slot.broadcast_last_sent[n] >= kSlotCounterModulo) chosen = static_cast<int>(n);
  }
  if (chosen >= 0) return chosen;
  for (std::uint32_t n = 0; n < kBroadcasts; ++n) {
    if (slot.broadcast_due[n] == 0) continue;
    if (chosen < 0 || CounterDiff(slot.broadcast_last_sent[n], slot.broadcast_last_sent[chosen]) < 0) {
      chosen = static_cast<int>(n);
    }
  }
  return chosen;
}

void CBowline_UMac::BuildBroadcast(UMacSlot& slot, int n) {
  switch (n) {
    case 0: Raw_Generate_Slot_Burst_TierIII_Aloha(slot); break;
    case 1: Raw_Generate_Slot_Burst_TierIII_CallTimer(slot); break;
    case 2: Raw_Generate_Slot_Burst_TierIII_MassReg(slot); break;
    case 3: Raw_Generate_Slot_Burst_TierIII_LogChFreq(slot); break;
    case 4: Raw_Generate_Slot_Burst_TierIII_GeneralSite(slot); break;
    case 5: Raw_Generate_Slot_Burst_TierIII_LocalTime(slot); break;
    default: Raw_Generate_Slot_Burst_TierIII_BcUser(slot, static_cast<unsigned>(n - 6)); break;
  }
}

std::uint16_t CBowline_UMac::Raw_System_Identity_Code(std::uint8_t partition) const {
  const Req_Cfg& cfg = m_pstInstance->configuration;
  const std::uint32_t par = partition & 3u;
  if (cfg.model > 3) return static_cast<std::uint16_t>(static_cast<std::uint32_t>(cfg.model) << 14 | par);
  const unsigned site_w = kSiteWidth[cfg.model];
  const std::uint32_t net_site = (cfg.net & Mask(kNetSiteWidth - site_w)) << site_w | (cfg.site & Mask(site_w));
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(cfg.model) << 14 | net_site << 2 | par);
}

// ---- Broadcast builders ------------------------------------------------------------------

void CBowline_UMac::BeginControl(UMacSlot& slot, std::uint32_t kind, std::uint8_t opcode, std::uint8_t fid,
                                 std::uint16_t bits) {
  Req_Pdu& p = slot.main_send;
  std::memset(&p, 0, sizeof p);
  p.type = kReqPduType;
  p.handle = 0;
  p.slot = slot.channel_request.slot;
  p.kind = kind;
  p.opcode = opcode;
  p.fid = fid;
  p.bits = bits;
  slot.bits_sent = 0;
  codec_.WriteData = p.data;
  codec_.WriteSize = static_cast<std::uint16_t>(sizeof p.data * 8);
  codec_.WritePos = 0;
}

void CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_Aloha(UMacSlot& slot) {
  const Req_Cfg& cfg = m_pstInstance->configuration;
  const ChannelTscc& tscc = slot.channel_request.tscc;
  BeginControl(slot, PayLoadRequest_Csbk, kCsbkoAloha, 0, 64);
  try {
    codec_.Put_Bits8(cfg.aloha_reserved1 & 1u, 1);
    codec_.Put_Bits8(cfg.aloha_reserved2 & 1u, 1);
    codec_.Put_Bits8(cfg.aloha_tsync & 1u, 1);
    codec_.Put_Bits8(cfg.aloha_version & 7u, 3);
    codec_.Put_Bits8(cfg.aloha_offset & 1u, 1);
    codec_.Put_Bits8(cfg.aloha_active_conn & 1u, 1);
    codec_.Put_Bits8(tscc.aloha_mask & 0x1Fu, 5);
    codec_.Put_Bits8(tscc.aloha_service_function & 3u, 2);
    codec_.Put_Bits8(cfg.nrand_wait & 0x0Fu, 4);
    codec_.Put_Bits8(cfg.reg & 1u, 1);
    codec_.Put_Bits8(cfg.backoff & 0x0Fu, 4);
    codec_.Put_Bits16(Raw_System_Identity_Code(tscc.par), 16);
    codec_.Put_Bits32(tscc.aloha_ms_address & 0xFFFFFFu, 24);
  } catch (const stk::CAnalyseDataException&) {
    Trace_Text("Raw_Generate_Slot_Burst_TierIII_Aloha( CATCH )");
  }
}

BroadcastRecord CBowline_UMac::BcastBase(const UMacSlot& slot, std::uint8_t type) const {
  const Req_Cfg& cfg = m_pstInstance->configuration;
  BroadcastRecord r{};
  r.type = type;
  r.reg = cfg.reg & 1u;
  r.backoff = cfg.backoff & 0x0Fu;
  r.system_code = Raw_System_Identity_Code(slot.channel_request.tscc.par);
  return r;
}

void CBowline_UMac::BuildBcast(UMacSlot& slot, const BroadcastRecord& record, const char* name) {
  BeginControl(slot, PayLoadRequest_Csbk, kCsbkoBcast, 0, 64);
  try {
    codec_.BuildBroadcastCsbk(record);
  } catch (const stk::CAnalyseDataException&) {
    Trace("%s( CATCH )", name);
  }
}

void CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_CallTimer(UMacSlot& slot) {
  const Req_Cfg& cfg = m_pstInstance->configuration;
  BroadcastRecord r = BcastBase(slot, 1);
  r.fields1[0] = cfg.t_emerg_timer & Mask(9);
  r.fields1[1] = cfg.t_packet_timer & Mask(5);
  r.fields2[0] = cfg.t_ms_ms_timer & Mask(12);
  r.fields2[1] = cfg.t_ms_line_timer & Mask(12);
  BuildBcast(slot, r, "Raw_Generate_Slot_Burst_TierIII_CallTimer");
}

void CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_MassReg(UMacSlot& slot) {
  const ChannelTscc& tscc = slot.channel_request.tscc;
  BroadcastRecord r = BcastBase(slot, 4);
  r.fields1[0] = 0;
  r.fields1[1] = tscc.reg_window & Mask(4);
  r.fields1[2] = tscc.aloha_mask & Mask(5);
  r.fields2[0] = tscc.aloha_ms_address & Mask(24);
  BuildBcast(slot, r, "Raw_Generate_Slot_Burst_TierIII_MassReg");
}

void CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_LogChFreq(UMacSlot& slot) {
  const Req_Cfg& cfg = m_pstInstance->configuration;
  BroadcastRecord r = BcastBase(slot, 5);
  r.raw_params1 = 0;
  const bool as_mbc = settings_ != nullptr && settings_->Chan_Freq.Send_Option == 2;
  if (!as_mbc) {
    r.raw_params2 = cfg.channel & Mask(12);
    BuildBcast(slot, r, "Raw_Generate_Slot_Burst_TierIII_LogChFreq");
    return;
  }
  // A header block and one continuation with the channel's frequencies.
  BeginControl(slot, PayLoadRequest_Mbc, kCsbkoBcast, 0, 136);
  slot.main_send.data[0] = 1;
  codec_.WriteData = slot.main_send.data + 1;
  codec_.WriteSize = static_cast<std::uint16_t>((sizeof slot.main_send.data - 1) * 8);
  r.raw_params2 = 4095;
  int site = 1;
  try {
    codec_.BuildBroadcastCsbk(r);
    site = 2;
    ChannelDefinition d{};
    d.channel = static_cast<std::uint16_t>(cfg.channel & Mask(12));
    d.tx_mhz = static_cast<std::uint16_t>(cfg.uplink_hz / 1000000u & Mask(10));
    d.tx_steps = static_cast<std::uint16_t>(cfg.uplink_hz % 1000000u / 125u & Mask(13));
    d.rx_mhz = static_cast<std::uint16_t>(cfg.downlink_hz / 1000000u & Mask(10));
    d.rx_steps = static_cast<std::uint16_t>(cfg.downlink_hz % 1000000u / 125u & Mask(13));
    codec_.Write_ChannelDefinition(d);
    site = 3;
  } catch (const stk::CAnalyseDataException&) {
    Trace("Raw_Generate_Slot_Burst_TierIII_LogChFreq( CATCH ): %d", site);
  }
}

void CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_GeneralSite(UMacSlot& slot) {
  const Req_Cfg& cfg = m_pstInstance->configuration;
  BroadcastRecord r = BcastBase(slot, 7);
  r.fields1[0] = 0;
  r.fields2[1] = cfg.site_params_flag1 != 0 ? 1 : 0;  // bit 22
  r.fields2[4] = cfg.site_params_flag2 != 0 ? 1 : 0;  // bit 7
  BuildBcast(slot, r, "Raw_Generate_Slot_Burst_TierIII_GeneralSite");
}

void CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_LocalTime(UMacSlot& slot) {
  std::time_t now = host_ != nullptr ? host_->Now() : std::time(nullptr);
  const bool sntp_used = settings_ != nullptr && settings_->Local_Time.Send_Periode > 0 &&
                         settings_->Local_Time.Ntp_Server[0] != u'\0';
  if (sntp_used) {
    std::int64_t offset = 0;
    const bool synced = host_ != nullptr && host_->SntpState(offset);
    if (!synced) {
      Trace_Text("Raw_Generate_Slot_Burst_TierIII_LocalTime(): SNTP not synchronised");
      Raw_Generate_Slot_Burst_TierIII_Aloha(slot);
      return;
    }
    now += static_cast<std::time_t>(offset);
  }
  std::tm local{};
  std::int32_t offset_min = 900;  // marker: the offset is not known
  if (::localtime_r(&now, &local) != nullptr) {
    std::tm as_utc = local;
    const std::time_t back = ::timegm(&as_utc);
    if (back != static_cast<std::time_t>(-1)) offset_min = static_cast<std::int32_t>((back - now) / 60);
  } else {
    ::gmtime_r(&now, &local);
  }
  const std::uint32_t magnitude = static_cast<std::uint32_t>(offset_min < 0 ? -offset_min : offset_min);
  std::uint32_t fraction = 0;
  if (offset_min != 900) {
    const std::uint32_t rest = magnitude % 60;
    fraction = rest < 7 ? 0 : rest < 22 ? 1 : rest < 37 ? 2 : 3;
  }
  BroadcastRecord r = BcastBase(slot, 3);
  r.fields1[0] = static_cast<std::uint32_t>(local.tm_mday) & Mask(5);
  r.fields1[1] = static_cast<std::uint32_t>(local.tm_mon + 1) & Mask(4);
  r.fields1[2] = magnitude / 60 & Mask(4);
  r.fields1[3] = offset_min < 0 ? 1 : 0;
  r.fields2[0] = static_cast<std::uint32_t>(local.tm_hour) & Mask(5);
  r.fields2[1] = static_cast<std::uint32_t>(local.tm_min) & Mask(6);
  r.fields2[2] = static_cast<std::uint32_t>(local.tm_sec) & Mask(6);
  r.fields2[3] = static_cast<std::uint32_t>(local.tm_wday) & Mask(3);
  r.fields2[4] = fraction;
  r.fields2[5] = 0;
  BuildBcast(slot, r, "Raw_Generate_Slot_Burst_TierIII_LocalTime");
}

void CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_BcUser(UMacSlot& slot, unsigned k) {
  const UserBroadcast& user = slot.channel_request.tscc.user_broadcast[k & 3u];
  if (user.bits == 96) {
    BeginControl(slot, PayLoadRequest_Csbk, 0xFF, 0xFF, 96);
    std::memcpy(slot.main_send.data, user.pdu, 12);
  } else if (user.bits == 192) {
    BeginControl(slot, PayLoadRequest_Mbc, 0xFF, 0xFF, 192);
    slot.main_send.data[0] = 2;
    std::memcpy(slot.main_send.data + 1, user.pdu, 24);
  } else {
    Trace("Raw_Generate_Slot_Burst_TierIII_BcUser(): %u bits", user.bits);
    Raw_Generate_Slot_Burst_TierIII_Aloha(slot);
  }
}

// ---- AT bit and grant timing ----------------------------------------------------------------

std::uint8_t CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_AT(UMacSlot& slot) {
  const Req_Cfg& cfg = m_pstInstance->configuration;
  UMacSlot& rec = cfg.aloha_offset != 0 ? slot : Other(slot);
  std::uint8_t at = 1;
  switch (rec.channel_state) {
    case SlotChannel_Idle:
      if (cfg.aloha_reserved2 == 0) return 1;
      at = 1;
      break;
    case SlotChannel_Tscc: at = 0; break;
    case SlotChannel_Voice:
      if (rec.voice_payload_state != VoicePayloadState_Protected) return 1;
      Trace_Text("Raw_Generate_Slot_Burst_TierIII_AT(): grant on a protected traffic slot");
      at = 0;
      break;
    case SlotChannel_SelfSync: Trace_Text("Raw_Generate_Slot_Burst_TierIII_AT(): self synchronisation"); return 1;
    default: return 1;
  }
  UMacGrant& g = rec.grant;
  if (g.handle == 0) return at;
  const std::uint32_t counter = m_pstInstance->burst_request.slot_counter;
  Trace("Grant 0x%08X: slots left %u, first %u, deadline %u", g.handle, g.slots_left, g.first_slot, g.deadline);
  if (g.slots_left != 0 && g.one_slot_delay != 0) {
    Trace_Text("Raw_Generate_Slot_Burst_TierIII_AT(): one slot delay");
    g.one_slot_delay = 0;
    g.first_slot = g.deadline = kNever;
    return 0;
  }
  if (g.slots_left != 0) {
    if (g.first_slot == kNever) {
      if (settings_ == nullptr || settings_->BehaviouralPatterns.Tscc_Delayed_Ms_Sending == 1) ++g.slots_left;
      g.first_slot = Add(counter, cfg.aloha_offset == 0 ? 1 : 0);
      g.deadline = Add(g.first_slot, -2 + 2 * static_cast<std::int32_t>(g.slots_left));
    }
    --g.slots_left;
    return 1;
  }
  if (g.deadline != kNever && CounterDiff(counter, g.deadline) > 21) {
    Trace("Grant 0x%08X: no answer", g.handle);
    Raw_Send_Confirm(g.handle, UMacConfirm_NoAnswer, 0);
    std::memset(&rec.indication, 0, sizeof rec.indication);
    std::memset(&rec.embedded_indication, 0, sizeof rec.embedded_indication);
    g = {};
    g.first_slot = g.deadline = kNever;
  }
  return at;
}

// ---- Burst content -----------------------------------------------------------------------------

void CBowline_UMac::LoadFullLc(UMacSlot& slot) {
  Req_Pdu& f = slot.full_lc_send;
  if ((slot.loaded_flags & 2u) != 0 || f.type != kReqPduType) return;
  bool ok = false;
  if (f.kind == PayLoadRequest_Voice_FullLc && lmac_ != nullptr) {
    std::uint8_t* buf = m_pstInstance->scratch;
    std::memset(buf, 0, sizeof m_pstInstance->scratch);
    codec_.WriteData = buf;
    codec_.WriteSize = static_cast<std::uint16_t>(sizeof m_pstInstance->scratch * 8);
    codec_.WritePos = 0;
    try {
      codec_.Put_Bits8(0, 2);
      codec_.Put_Bits8(f.opcode & 0x3Fu, 6);
      codec_.Put_Bits8(f.fid, 8);
      codec_.Put_Bytes(f.voice.data, std::min<std::uint16_t>(f.bits, 56));
      codec_.WritePos = 72;
      codec_.Put_Bits8(EmbeddedLcChecksum(buf), 5);
    } catch (const stk::CAnalyseDataException&) {
      Trace_Text("Raw_Generate_Slot_Burst_TierIII_Burst( CATCH ): 1");
    }
    Trace("Full LC: handle 0x%08X", f.handle);
    ok = lmac_->Build_FullLc(slot.channel_request.slot, buf, 77);
    if (ok) {
      slot.loaded_flags |= 2u;
      return;
    }
    Trace_Text("Failed to build Full-LC");
  }
  if (f.handle != 0) Raw_Send_Confirm(f.handle, UMacConfirm_Refused, 0);
  std::memset(&f, 0, sizeof f);
}

void CBowline_UMac::LoadReverseChannel(UMacSlot& slot) {
  Req_Pdu& rc = slot.reverse_ch_send;
  if ((slot.loaded_flags & 4u) != 0 || rc.type != kReqPduType) return;
  if (rc.kind == PayLoadRequest_Voice_ReverseCh && lmac_ != nullptr) {
    std::uint8_t* buf = m_pstInstance->scratch;
    std::memset(buf, 0, sizeof m_pstInstance->scratch);
    codec_.WriteData = buf;
    codec_.WriteSize = static_cast<std::uint16_t>(sizeof m_pstInstance->scratch * 8);
    codec_.WritePos = 0;
    const std::uint8_t c = rc.voice.data[0] >> 4;
    const std::uint8_t c_sent = c == 5 ? 4 : c;
    const std::int32_t option = settings_ != nullptr ? settings_->BehaviouralPatterns.Call_ReverseCh_Crc : 0;
    const std::uint8_t version = m_pstInstance->configuration.aloha_version;
    std::uint8_t flag = 0;
    try {
      const auto short_form = [&] {
        if (c >= 1 && c <= 3) {
          codec_.Put_Bits8(1, 5);
          codec_.Put_Bits8(static_cast<std::uint8_t>(c - 1), 6);
        } else if (c == 4 || c == 5) {
          codec_.Put_Bits8(2, 5);
          codec_.Put_Bits8(static_cast<std::uint8_t>(c - 3), 6);
        }
      };
      const auto with_crc = [&](std::uint8_t command, std::uint8_t mask) {
        codec_.Put_Bits8(command, 4);
        codec_.Put_Bits8(static_cast<std::uint8_t>((ReverseChannelCrc7(command) ^ mask) & 0x7Fu), 7);
      };
      if (rc.bits == 11) {
        codec_.Put_Bytes(rc.voice.data, 11);
        flag = 0x80;
      } else if (option == 1) {
        codec_.Put_Bytes(rc.voice.data, std::min<std::uint16_t>(rc.bits, 4));
        codec_.Put_Bits8(static_cast<std::uint8_t>((ReverseChannelCrc7(c) ^ 0x7A) & 0x7Fu), 7);
      } else if (option == 2) {
        with_crc(c_sent, 0);
        flag = 0x80;
      } else if (option == 3) {
        short_form();
        flag = 0x80;
      } else if (version <= 1) {
        short_form();
      } else if (version == 2) {
        with_crc(c_sent, 0);
      } else {
        with_crc(c, 0x7A);
        flag = 0x80;
      }
    } catch (const stk::CAnalyseDataException&) {
      Trace_Text("Raw_Generate_Slot_Burst_TierIII_Burst( CATCH ): 2");
    }
    const std::uint32_t bits = codec_.WritePos;
    const std::uint8_t repeat =
        static_cast<std::uint8_t>(settings_ != nullptr ? settings_->BehaviouralPatterns.Call_ReverseCh_SF_Repeat : 0);
    // A command without a form writes no bits: nothing to load.
    if (bits != 0 && lmac_->Build_ReverseCh(slot.channel_request.slot, buf, bits, static_cast<std::uint8_t>(repeat | flag))) {
      slot.loaded_flags |= 4u;
      return;
    }
    Trace_Text("Failed to build reverse channel");
  }
  if (rc.handle != 0) Raw_Send_Confirm(rc.handle, UMacConfirm_Refused, 0);
  std::memset(&rc, 0, sizeof rc);
}

void CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_Burst(UMacSlot& slot) {
  LoadFullLc(slot);
  LoadReverseChannel(slot);
  BurstRequest& r = m_pstInstance->burst_request;
  for (int round = 0; round < 3; ++round) {
    if (slot.main_send.type != kReqPduType) {
      Trace_Text("Build fail indicator IDLE-BURST");
      r.kind = kBurstKindIdle;
      return;
    }
    if (CodeMainPdu(slot)) return;
    // A kind the main burst cannot carry: the state's filler in its place.
    Trace("Raw_Generate_Slot_Burst_TierIII_Burst(): kind %u not sendable", slot.main_send.kind);
    if (slot.main_send.handle != 0) Raw_Send_Confirm(slot.main_send.handle, UMacConfirm_Refused, 0);
    switch (slot.channel_state) {
      case SlotChannel_Tscc: Raw_Generate_Slot_Burst_TierIII_Aloha(slot); break;
      case SlotChannel_Voice:
        switch (slot.voice_payload_state) {
          case VoicePayloadState_None: Raw_Generate_Slot_Burst_TierIII_P_CLEAR(slot); break;
          case VoicePayloadState_Protected: ProtectBurst(slot); break;
          case VoicePayloadState_Header: Raw_Generate_Slot_Burst_TierIII_FullLinkControl(slot, 5); break;
          case VoicePayloadState_Payload: Raw_Generate_Slot_Burst_TierIII_Voice_Silence(slot); break;
          default: Raw_Generate_Slot_Burst_TierIII_FullLinkControl(slot, 11); break;
        }
        break;
      default:
        std::memset(&slot.main_send, 0, sizeof slot.main_send);
        r.kind = kBurstKindIdle;
        return;
    }
  }
}

// Codes the main send record into the burst request; false for a kind the
// main burst cannot carry.
bool CBowline_UMac::CodeMainPdu(UMacSlot& slot) {
  Req_Pdu& p = slot.main_send;
  BurstRequest& r = m_pstInstance->burst_request;
  std::memset(r.payload, 0, sizeof r.payload);
  codec_.WriteData = r.payload;
  codec_.WriteSize = static_cast<std::uint16_t>(sizeof r.payload * 8);
  codec_.WritePos = 0;
  const auto put_bits_from = [&](const std::uint8_t* data, std::uint32_t from, std::uint32_t n) {
    for (std::uint32_t k = 0; k < n; ++k) {
      const std::uint32_t b = from + k;
      codec_.Put_Bits8(static_cast<std::uint8_t>(data[b / 8] >> (7 - b % 8) & 1u), 1);
    }
  };
  const auto crc16_of_payload = [&](std::uint16_t bits) { return Crc16Ccitt(r.payload, bits); };
  std::uint32_t& mbc_reg = mbc_crc_[slot.channel_request.slot & 1u];
  try {
    switch (p.kind) {
      case PayLoadRequest_Csbk:
        if (p.bits == 96) {
          Trace_Text("Raw_Generate_Slot_Burst_TierIII_Burst(): Build CSBK(RAW)");
          codec_.Put_Bytes(p.data, 96);
        } else {
          codec_.Put_Bits8(2, 2);
          codec_.Put_Bits8(p.opcode & 0x3Fu, 6);
          codec_.Put_Bits8(p.fid, 8);
          codec_.Put_Bytes(p.data, std::min<std::uint16_t>(p.bits, 64));
          codec_.WritePos = 80;
          codec_.Put_Bits16(static_cast<std::uint16_t>(crc16_of_payload(80) ^ kCrcMaskCsbk), 16);
        }
        slot.bits_sent = static_cast<std::uint16_t>(slot.bits_sent + p.bits);
        r.kind = kBurstKindCsbk;
        return true;
      case PayLoadRequest_Usbd:
        codec_.Put_Bits8(p.data[0] & 0x0Fu, 4);
        codec_.Put_Bytes(p.data + 1, std::min<std::uint16_t>(p.bits, 76));
        codec_.WritePos = 80;
        codec_.Put_Bits16(static_cast<std::uint16_t>(crc16_of_payload(80) ^ kCrcMaskUsbd), 16);
        slot.bits_sent = p.bits;
        r.kind = kBurstKindUsbd;
        return true;
      case PayLoadRequest_Mbc: {
        const std::uint8_t f = p.data[0];
        const std::uint8_t* bits = p.data + 1;
        if (f == 2) {
          if (slot.bits_sent >= p.bits) {
            Trace_Text("Raw_Generate_Slot_Burst_TierIII_Burst(): raw MBC restarts");
            slot.bits_sent = 0;
          }
          r.kind = slot.bits_sent == 0 ? kBurstKindMbcHeader : kBurstKindMbcContinuation;
          put_bits_from(bits, slot.bits_sent, 96);
          slot.bits_sent = static_cast<std::uint16_t>(slot.bits_sent + 96);
          return true;
        }
        if (slot.bits_sent == 0) {
          codec_.Put_Bits8(0, 2);
          codec_.Put_Bits8(p.opcode & 0x3Fu, 6);
          codec_.Put_Bits8(p.fid, 8);
          put_bits_from(bits, 0, 64);
          codec_.Put_Bits16(static_cast<std::uint16_t>(crc16_of_payload(80) ^ kCrcMaskMbcHeader), 16);
          slot.bits_sent = 64;
          mbc_reg = 0;
          r.kind = kBurstKindMbcHeader;
          return true;
        }
        const std::uint32_t last_bits = f == 0 ? 79 : 72;
        r.kind = kBurstKindMbcContinuation;
        if (slot.bits_sent + last_bits < p.bits) {
          codec_.Put_Bits8(0, 1);
          put_bits_from(bits, slot.bits_sent, 95);
          slot.bits_sent = static_cast<std::uint16_t>(slot.bits_sent + 95);
          mbc_reg = Crc16CcittChained(r.payload, 96, static_cast<std::uint16_t>(mbc_reg), 0);
          return true;
        }
        codec_.Put_Bits8(1, 1);
        if (f != 0) {
          codec_.Put_Bits8(0, 1);
          codec_.Put_Bits8(p.opcode & 0x3Fu, 6);
        }
        put_bits_from(bits, slot.bits_sent, last_bits);
        slot.bits_sent = static_cast<std::uint16_t>(slot.bits_sent + last_bits);
        codec_.Put_Bits16(Crc16CcittChained(r.payload, 80, static_cast<std::uint16_t>(mbc_reg), 1), 16);
        return true;
      }
      case PayLoadRequest_Udt:
        if (slot.bits_sent == 0) {
          put_bits_from(p.data, 0, 80);
          codec_.Put_Bits16(static_cast<std::uint16_t>(crc16_of_payload(80) ^ kCrcMaskDataHeader), 16);
          slot.bits_sent = 80;
          r.kind = kBurstKindDataHeader;
          return true;
        }
        r.kind = kBurstKindDataContinuation;
        if (slot.bits_sent + 80u < p.bits) {
          put_bits_from(p.data, slot.bits_sent, 96);
          slot.bits_sent = static_cast<std::uint16_t>(slot.bits_sent + 96);
          return true;
        }
        put_bits_from(p.data, slot.bits_sent, 80);
        slot.bits_sent = static_cast<std::uint16_t>(slot.bits_sent + 80);
        codec_.Put_Bits16(Crc16Ccitt(p.data + 10, static_cast<std::uint16_t>(slot.bits_sent - 80)), 16);
        return true;
      case PayLoadRequest_Voice_Header:
      case PayLoadRequest_Voice_Terminator: {
        codec_.Put_Bits8(0, 2);
        codec_.Put_Bits8(p.opcode & 0x3Fu, 6);
        codec_.Put_Bits8(p.fid, 8);
        codec_.Put_Bytes(p.voice.data, 56);
        const bool header = p.kind == PayLoadRequest_Voice_Header;
        const std::uint32_t parity = ReedSolomon129(r.payload) ^ (header ? kRsMaskVoiceLcHeader : kRsMaskTerminatorLc);
        codec_.Put_Bits32(parity & 0xFFFFFFu, 24);
        r.kind = header ? kBurstKindVoiceLcHeader : kBurstKindTerminator;
        slot.bits_sent = p.bits;
        slot.auto_counter = 0;
        return true;
      }
      case PayLoadRequest_Voice_Payload:
      case PayLoadRequest_Voice_Generated:
        codec_.Put_Bytes(p.voice.data, 216);
        r.kind = kBurstKindVoice;
        slot.bits_sent = p.bits;
        return true;
      default: return false;
    }
  } catch (const stk::CAnalyseDataException&) {
    Trace("Raw_Generate_Slot_Burst_TierIII_Burst( CATCH ): %u", 3 + p.kind);
    slot.bits_sent = p.bits;
    return true;
  }
}

void CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_P_PROTECT(UMacSlot& slot) {
  Trace_Text("Build P_PROTECT");
  const ChannelVoice& v = slot.channel_request.voice;
  std::uint32_t target = v.protect_target, source = v.protect_source;
  if ((v.protect_kind & 0x80u) != 0) {
    Trace_Text("Swap TargetAddress and SourceAddress by ucProtectKind flag: 0x80");
    std::swap(target, source);
  } else if (v.group_call != 0) {
    Trace_Text("P2MP: No Source-Address");
    source = 0;
  }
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

void CBowline_UMac::WriteLcPayload(UMacSlot& slot, std::uint8_t* data) {
  const ChannelVoice& v = slot.channel_request.voice;
  codec_.WriteData = data;
  codec_.WriteSize = 56;
  codec_.WritePos = 0;
  try {
    codec_.Write_AddressPart(v.lc_service_options, v.lc_target & 0xFFFFFFu, v.lc_source & 0xFFFFFFu);
  } catch (const stk::CAnalyseDataException&) {
    Trace_Text("WriteLcPayload( CATCH )");
  }
}

void CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_FullLinkControl(UMacSlot& slot, std::uint32_t kind) {
  Trace_Text(kind == PayLoadRequest_Voice_Header   ? "Replacement Voice-Header"
             : kind == PayLoadRequest_Voice_FullLc ? "Replacement FullLC"
                                                   : "Replacement Voice-Terminator");
  Req_Pdu& p = kind == PayLoadRequest_Voice_FullLc ? slot.full_lc_send : slot.main_send;
  std::memset(&p, 0, sizeof p);
  p.type = kReqPduType;
  p.slot = slot.channel_request.slot;
  p.kind = kind;
  p.opcode = slot.channel_request.voice.lc_flco;
  p.fid = 0;
  p.bits = 56;
  p.voice.sequence = slot.voice_sequence;
  WriteLcPayload(slot, p.voice.data);
  if (kind != PayLoadRequest_Voice_FullLc) slot.bits_sent = 0;
}

void CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_Voice_Silence(UMacSlot& slot) {
  Req_Pdu& p = slot.main_send;
  std::memset(&p, 0, sizeof p);
  p.type = kReqPduType;
  p.slot = slot.channel_request.slot;
  p.kind = PayLoadRequest_Voice_Generated;
  p.bits = 216;
  p.voice.sequence = slot.voice_sequence;
  p.voice.letter = static_cast<std::uint8_t>((slot.voice_letter == 0 ? 1 : slot.voice_letter) % 6 + 1);
  RepeatFrame(kSilenceVocoderFrame, p.voice.data);
  slot.bits_sent = 0;
}

void CBowline_UMac::ProtectBurst(UMacSlot& slot) {
  if ((slot.channel_request.voice.hang_flags & 1u) != 0) {
    Raw_Generate_Slot_Burst_TierIII_P_PROTECT(slot);
  } else {
    Raw_Generate_Slot_Burst_TierIII_FullLinkControl(slot, PayLoadRequest_Voice_Terminator);
  }
}

void CBowline_UMac::Raw_Release_Loaded(UMacSlot& slot, bool starting) {
  const std::uint32_t s = slot.channel_request.slot;
  const bool in_payload =
      slot.channel_state == SlotChannel_Voice && slot.voice_payload_state == VoicePayloadState_Payload;
  if (starting) {
    if (!in_payload && lmac_ != nullptr) lmac_->Set_Slot_Parameter_Send(s, 1);
    return;
  }
  if (in_payload && lmac_ != nullptr) lmac_->Set_Slot_Parameter_Send(s, 0);
  if ((slot.loaded_flags & 2u) != 0) {
    if (lmac_ != nullptr) lmac_->Build_FullLc(s, nullptr, 0);
    Raw_Confirm_FullLc(slot, false);
  }
  if ((slot.loaded_flags & 4u) != 0) {
    if (lmac_ != nullptr) lmac_->Build_ReverseCh(s, nullptr, 0, 0);
    Raw_Confirm_ReverseCh(slot, false);
  }
}

void CBowline_UMac::Raw_Confirm_FullLc(UMacSlot& slot, bool delivered) {
  slot.loaded_flags &= ~2u;
  if (slot.full_lc_send.type == kReqPduType && slot.full_lc_send.handle != 0) {
    Raw_Send_Confirm(slot.full_lc_send.handle, delivered ? UMacConfirm_Sent : UMacConfirm_Refused, 0);
  }
  std::memset(&slot.full_lc_send, 0, sizeof slot.full_lc_send);
}

void CBowline_UMac::Raw_Confirm_ReverseCh(UMacSlot& slot, bool delivered) {
  slot.loaded_flags &= ~4u;
  if (slot.reverse_ch_send.type == kReqPduType && slot.reverse_ch_send.handle != 0) {
    Raw_Send_Confirm(slot.reverse_ch_send.handle, delivered ? UMacConfirm_Sent : UMacConfirm_Refused, 0);
  }
  std::memset(&slot.reverse_ch_send, 0, sizeof slot.reverse_ch_send);
}

void CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_ShortLC(std::uint32_t channel) {
  Trace_Text("Raw_Generate_Slot_Burst_TierIII_ShortLC()~#+");
  const Req_Cfg& cfg = m_pstInstance->configuration;
  const UMacSlot& slot0 = m_pstInstance->slot[0];
  std::uint32_t slco = 3, bit = 0;
  switch (slot0.channel_state) {
    case SlotChannel_SelfSync:
      Trace_Text("Raw_Generate_Slot_Burst_TierIII_ShortLC(): unexpected self synchronisation");
      [[fallthrough]];
    case SlotChannel_Tscc:
      slco = 2;
      bit = cfg.reg & 1u;
      break;
    case SlotChannel_Voice:
      Trace_Text("Raw_Generate_Slot_Burst_TierIII_ShortLC(): unexpected traffic channel");
      if (slot0.channel_request.voice.traced16 != 0) {
        Trace_Text("Raw_Generate_Slot_Burst_TierIII_ShortLC(): traffic Short LC");
        slco = 3;
        bit = 1;
      } else {
        slco = 2;
        bit = cfg.reg & 1u;
      }
      break;
    default: break;
  }
  const std::uint32_t model = cfg.model & 3u;
  const unsigned site_w = kSiteWidth[model];
  const std::uint32_t net_site = (cfg.net & Mask(kNetSiteWidth - site_w)) << site_w | (cfg.site & Mask(site_w));
  const std::uint32_t frame = (LmacCounter() >> 2) & 0x1FFu;
  const std::uint32_t bits28 = slco << 24 | model << 22 | net_site << 10 | bit << 9 | frame;
  const std::uint8_t crc = ShortLcCrc8(bits28);
  const std::uint8_t buffer[5] = {static_cast<std::uint8_t>(bits28 >> 20), static_cast<std::uint8_t>(bits28 >> 12),
                                  static_cast<std::uint8_t>(bits28 >> 4),
                                  static_cast<std::uint8_t>((bits28 & 0x0Fu) << 4 | crc >> 4),
                                  static_cast<std::uint8_t>(crc << 4)};
  if (lmac_ != nullptr && lmac_->Build_ShortLC(channel, buffer, 36)) {
    m_pstInstance->short_lc_flags |= 1u;
  } else {
    Trace_Text("Failed to buil ShortLC");
  }
  Trace_Text("~#-Raw_Generate_Slot_Burst_TierIII_ShortLC() End");
}

void CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_IqData(UMacSlot& slot, float* samples, std::uint32_t& count) {
  UMacInstance& inst = *m_pstInstance;
  const Req_Cfg& cfg = inst.configuration;
  BurstRequest& r = inst.burst_request;
  SlotBurstRecord& rec = inst.burst_record;
  std::uint32_t answer = 0;
  if (lmac_ == nullptr) {
    count = 0;
  } else if (IsSelfSyncCfg(cfg)) {
    Trace_Text("Raw_Generate_Slot_Burst_TierIII_IqData( SELF-SYNC )~#+");
    answer = lmac_->Raw_Modulate_Burst(0, samples, count, &rec);
  } else {
    Trace("Raw_Generate_Slot_Burst_TierIII_IqData()~#+ counter %u, AT %u, mode %u, kind %u, frame %u", r.slot_counter,
          r.at, r.embedded_mode, r.kind, (r.slot_counter >> 2) & 0x1FFu);
    answer = lmac_->Raw_Build_Burst_Bits(0, r, samples, count, &rec);
  }
  const std::uint32_t frame = (r.slot_counter >> 2) & 0x1FFu;
  rec.common_slot_counter = static_cast<std::uint16_t>(frame == 0 ? 0x1FFu : frame - 1);
  if (cfg.downlink_hz != 0) {
    rec.flags |= kBurstFlagCarrierValid;
    rec.carrier_hz = cfg.downlink_hz;
  }
  // Embedded and CACH signalling the lower MAC sent with the burst: a real
  // message is confirmed to its slot (the short LC clears its waiting flag),
  // a null or replacement message is only traced.
  enum class SentAction { kShortLc, kFullLc, kReverseOwn, kReverseOther };
  struct SentSignalling {
    std::uint32_t built, null_flag;
    const char* payload_text;
    const char* null_text;
    SentAction action;
  };
  static constexpr SentSignalling kSent[] = {
      {kBuiltShortLc, kBuiltNullShortLc, "Short-LC: Payload send", "Short-LC: Null-PDU send", SentAction::kShortLc},
      {kBuiltFullLc, kBuiltNullFullLc, "Full-LC: Payload send", "Full-LC: Replacement send", SentAction::kFullLc},
      {kBuiltReverseChannelOwnSlot, kBuiltNullReverseChannel, "Reverse-CH:: Payload send",
       "Reverse-CH: Null-Message send", SentAction::kReverseOwn},
      {kBuiltReverseChannelOtherSlot, kBuiltNullReverseChannel, "Reverse-CH:: Payload (Other Channel) send",
       "Reverse-CH: Null-Message (Other Channel) send", SentAction::kReverseOther},
  };
  for (const SentSignalling& sent : kSent) {
    if ((answer & sent.built) == 0) continue;
    if ((answer & sent.null_flag) != 0) {
      Trace_Text(sent.null_text);
      continue;
    }
    Trace_Text(sent.payload_text);
    switch (sent.action) {
      case SentAction::kShortLc: inst.short_lc_flags &= ~1u; break;
      case SentAction::kFullLc: Raw_Confirm_FullLc(slot, true); break;
      case SentAction::kReverseOwn: Raw_Confirm_ReverseCh(slot, true); break;
      case SentAction::kReverseOther: Raw_Confirm_ReverseCh(Other(slot), true); break;
    }
  }
  Req_Pdu& p = slot.main_send;
  if (p.type == kReqPduType) {
    if ((answer & kBuiltPayload) == 0) {
      Trace_Text("######### Payload: Failed");
      if (p.handle != 0) Raw_Send_Confirm(p.handle, UMacConfirm_Refused, 0);
      std::memset(&p, 0, sizeof p);
    } else if (slot.bits_sent < p.bits) {
      Trace("Payload: %u of %u bits sent", slot.bits_sent, p.bits);
    } else {
      Trace_Text("Payload: Payload");
      if (p.answer_slots != 0 && p.answer_slots != 0xFF) {
        if (slot.grant.handle != 0) Trace("Raw_Generate_Slot_Burst_TierIII_SlotGranting(): 0x%08X overwritten",
                                          slot.grant.handle);
        slot.grant = {};
        slot.grant.handle = p.handle;
        slot.grant.address = p.address;
        slot.grant.slots_left = p.answer_slots;
        slot.grant.one_slot_delay = cfg.aloha_offset != 0 ? 1 : 0;
        slot.grant.first_slot = slot.grant.deadline = kNever;
        if (p.handle != 0) Raw_Send_Confirm(p.handle, UMacConfirm_SentGrantStarted, 0);
      } else if (p.handle != 0) {
        Raw_Send_Confirm(p.handle, UMacConfirm_Sent, 0);
      }
      std::memset(&p, 0, sizeof p);
    }
  } else if ((answer & kBuiltPayload) == 0) {
    Trace_Text("######### Payload: Failed (no return)");
  }
  slot.voice_letter = static_cast<std::uint16_t>(answer >> kBuiltVoiceIndexShift & 7u);
  if (slot.voice_letter != 0) Trace("Voice burst letter %u", slot.voice_letter);
  Trace_Text("~#-Raw_Generate_Slot_Burst_TierIII_IqData() End");
}

// ---- Traffic slot ---------------------------------------------------------------------------------

void CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_Voice(UMacSlot& slot, float* samples, std::uint32_t& count) {
  StartSlot(slot);
  const std::uint8_t dl = slot.channel_request.voice.dl_source;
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
    if (area_ != nullptr && area_->tx_drives_clock != 0) slot.start_delay = 5;
    return Raw_Generate_Slot_Burst_TierIII_Voice_Header(slot);
  }
  ops.Raw_Queue_Remove_Old(slot.voice_queue, QueueClass::kSignalling, kSequenceNone, false);
  if (v.hang_slots <= slot.state_counter) {
    Trace_Text("VoicePayloadState_Protected -> VoicePayloadState_None");
    Raw_Voice_ChangeAutoVoiceState(slot, VoicePayloadState_Header);
    ClearVoiceBookkeeping(slot);
    ops.Raw_Queue_Remove_Old(slot.signalling_queue, QueueClass::kSignalling, kSequenceNone, false);
    return Raw_Generate_Slot_Burst_TierIII_Voice_Clear(slot);
  }
  ++slot.state_counter;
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
  for (std::uint32_t round = 0; round < kQueueEntries + 1u; ++round) {
    const QueueClassification c = ops.Raw_Queue_Classify(slot.voice_queue, cls, slot.voice_sequence);
    if (c == QueueClassification_TakeNext || c == QueueClassification_InOrder) {
      if (ops.Raw_Queue_Take(slot.voice_queue, slot.main_send, cls, kSequenceNone)) {
        slot.voice_sequence = slot.main_send.voice.sequence;
        if (count_state) ++slot.state_counter;
        slot.bits_sent = 0;
        return true;
      }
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
      if (count_state) ++slot.state_counter;
      if (ops.Raw_Queue_Replace_QuededMsgWithPriority(slot.voice_queue, slot.voice_sequence, slot.main_send, cls)) {
        slot.bits_sent = 0;
        return true;
      }
    }
    return false;
  }
  return false;
}

bool CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_Voice_Header(UMacSlot& slot) {
  Trace_Text("Raw_Generate_Slot_Burst_TierIII_Voice_Header()");
  if (slot.start_delay != 0 && --slot.start_delay != 0) {
    Trace_Text("Delay to start send voice, by bPreProcessed, so send P_PROTECT messages!");
    ProtectBurst(slot);
    return false;
  }
  Raw_Release_Loaded(slot, false);
  CUMacQueueOps ops = Ops(slot);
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
    slot.voice_letter = 6;
    return Raw_Generate_Slot_Burst_TierIII_Voice_Payload(slot);
  }
  if (ops.Raw_Queue_Classify(slot.voice_queue, QueueClass::kTerminator, slot.voice_sequence) ==
      QueueClassification_Nothing) {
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

bool CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_Voice_Payload(UMacSlot& slot) {
  Trace_Text("Raw_Generate_Slot_Burst_TierIII_Voice_Payload()~#+");
  CUMacQueueOps ops = Ops(slot);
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
  if (slot.voice_letter == 5 && (slot.loaded_flags & 4u) == 0 &&
      !ops.Raw_Queue_Take(slot.voice_queue, slot.reverse_ch_send, QueueClass::kReverseChannel, kSequenceNone)) {
    Trace_Text("No requets, LMAC will fill with null message");
  }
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
  if (more_queued) slot.voice_sequence = NextVoiceSequence(slot.voice_sequence);
  ++slot.state_counter;
  Raw_Generate_Slot_Burst_TierIII_Voice_Silence(slot);
  Trace_Text("~#-Raw_Generate_Slot_Burst_TierIII_Voice_Payload(): End");
  return false;
}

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
  slot.voice_sequence = NextVoiceSequence(slot.voice_sequence);
  ++slot.state_counter;
  Raw_Generate_Slot_Burst_TierIII_FullLinkControl(slot, PayLoadRequest_Voice_Terminator);
  return false;
}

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

void CBowline_UMac::Raw_Voice_SetReplayAddresses(UMacSlot& slot) {
  ChannelVoice& v = slot.channel_request.voice;
  v.lc_source = v.ms_address;
  if (v.lc_flco != 0) v.lc_target = v.protect_source == v.ms_address ? v.protect_target : v.protect_source;
}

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

void CBowline_UMac::FillGeneratedVoice(UMacSlot& slot, Req_Pdu& p, bool& terminator) {
  const ChannelVoice& v = slot.channel_request.voice;
  std::uint8_t* data = p.voice.data;
  VoiceRecord& record = m_pstInstance->voice_record[slot.channel_request.slot & 1u];
  switch (v.dl_source) {
    case Voice_Dl_Source_TestPattern: {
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
        if (row.selector == 12) data[9 + 5] = 0x7E;  // the second frame of 1600 Hz
        return;
      }
      Trace("Unknown voice pattern %u", v.pattern);
      RepeatFrame(kVoiceFrame400Hz, data);
      return;
    }
    case Voice_Dl_Source_Recorded:
      if (record.held < kSuperframeBursts) {
        Trace_Text("No recorded voice, add empty place holder");
        RepeatFrame(kSilenceVocoderFrame, data);
        return;
      }
      if (slot.auto_counter >= record.held) slot.auto_counter = (slot.voice_letter == 0 ? 1u : slot.voice_letter) % 6u;
      std::memcpy(data, record.frames[slot.auto_counter], kVoiceFrameBytes);
      slot.auto_counter = (slot.auto_counter + 1) % record.held;
      return;
    case Voice_Dl_Source_Auto:
      switch (slot.voice_auto_state) {
        case VoiceAutoState_Replay_Voice:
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

void CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_Voice_AddInternal(UMacSlot& slot) {
  const std::uint8_t state = slot.voice_payload_state;
  if (state != VoicePayloadState_Header && state != VoicePayloadState_Payload) return;
  CUMacQueueOps ops = Ops(slot);
  for (std::uint32_t round = 0;; ++round) {
    if (round > kQueueEntries) return;
    const QueueClassification c = ops.Raw_Queue_Classify(slot.voice_queue, QueueClass::kVoicePayload, slot.voice_sequence);
    if (c == QueueClassification_TakeNext || c == QueueClassification_Layer3) {
      ops.Raw_Queue_Flush(slot.voice_queue);
      break;
    }
    if (c == QueueClassification_Nothing) {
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
    if (slot.state_counter < slot.channel_request.voice.voice_headers) return;
  }
  Req_Pdu& p = slot.indication;
  std::memset(&p, 0, sizeof p);
  p.type = kReqPduType;
  p.handle = 0;
  p.slot = slot.channel_request.slot;
  p.kind = PayLoadRequest_Voice_Generated;
  p.answer_slots = 0xFF;
  p.address = slot.channel_request.voice.lc_target;
  p.opcode = 0xFF;
  p.fid = 0xFF;
  p.bits = 216;
  p.voice.sequence = NextVoiceSequence(slot.voice_sequence);
  p.voice.letter = static_cast<std::uint8_t>((slot.voice_letter == 0 ? 1 : slot.voice_letter) % 6 + 1);
  bool terminator = false;
  FillGeneratedVoice(slot, p, terminator);
  if (terminator) {
    Raw_Generate_Slot_Burst_TierIII_Voice_AddLc(slot, PayLoadRequest_Voice_Terminator);
    return;
  }
  Raw_Receive_Slot_UPLane_AddMsg(slot, m_pstInstance->voice_record[slot.channel_request.slot & 1u], p, *this);
}

}  // namespace bowline
