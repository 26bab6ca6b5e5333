// Upper MAC: the burst of a slot. The main send record coded into the burst
// request by PDU kind (CSBK, USBD, multi-block control, UDT, voice LC header
// and terminator, voice), the state's filler where a kind cannot be sent,
// and the burst built and modulated by the lower MAC with the confirms of
// what it sent and the uplink grant a sent PDU opens.
#include "stacks/bowline/air/upper_mac.h"

#include <algorithm>
#include <cstring>

#include "stacks/bowline/air/dmr_checks.h"
#include "stacks/bowline/air/upper_mac_internal.h"

namespace bowline {

using namespace umac_internal;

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
  try {
    switch (p.kind) {
      case PayLoadRequest_Csbk: CodeCsbk(slot); return true;
      case PayLoadRequest_Usbd: CodeUsbd(slot); return true;
      case PayLoadRequest_Mbc: CodeMbcBlock(slot); return true;
      case PayLoadRequest_Udt: CodeUdtBlock(slot); return true;
      case PayLoadRequest_Voice_Header:
      case PayLoadRequest_Voice_Terminator: CodeVoiceLc(slot); return true;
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

// Bits [from, from + n) of `data`, MSB first, into the burst payload.
void CBowline_UMac::PutBitsFrom(const std::uint8_t* data, std::uint32_t from, std::uint32_t n) {
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint32_t b = from + k;
    codec_.Put_Bits8(static_cast<std::uint8_t>(data[b / 8] >> (7 - b % 8) & 1u), 1);
  }
}

std::uint16_t CBowline_UMac::PayloadCrc16(std::uint16_t bits) const {
  return Crc16Ccitt(m_pstInstance->burst_request.payload, bits);
}

// A CSBK: a raw 96-bit block as it is, else opcode, FID and 64 bits with the CSBK's masked CRC.
void CBowline_UMac::CodeCsbk(UMacSlot& slot) {
  const Req_Pdu& p = slot.main_send;
  if (p.bits == 96) {
    Trace_Text("Raw_Generate_Slot_Burst_TierIII_Burst(): Build CSBK(RAW)");
    codec_.Put_Bytes(p.data, 96);
  } else {
    codec_.Put_Bits8(2, 2);
    codec_.Put_Bits8(p.opcode & 0x3Fu, 6);
    codec_.Put_Bits8(p.fid, 8);
    codec_.Put_Bytes(p.data, std::min<std::uint16_t>(p.bits, 64));
    codec_.WritePos = 80;
    codec_.Put_Bits16(static_cast<std::uint16_t>(PayloadCrc16(80) ^ kCrcMaskCsbk), 16);
  }
  slot.bits_sent = static_cast<std::uint16_t>(slot.bits_sent + p.bits);
  m_pstInstance->burst_request.kind = kBurstKindCsbk;
}

// Unified single block data: the format nibble, 76 bits and the USBD's masked CRC.
void CBowline_UMac::CodeUsbd(UMacSlot& slot) {
  const Req_Pdu& p = slot.main_send;
  codec_.Put_Bits8(p.data[0] & 0x0Fu, 4);
  codec_.Put_Bytes(p.data + 1, std::min<std::uint16_t>(p.bits, 76));
  codec_.WritePos = 80;
  codec_.Put_Bits16(static_cast<std::uint16_t>(PayloadCrc16(80) ^ kCrcMaskUsbd), 16);
  slot.bits_sent = p.bits;
  m_pstInstance->burst_request.kind = kBurstKindUsbd;
}

// The next block of a multi-block control PDU (data[0]: 2 raw 96-bit
// blocks, else the header with its CRC, continuations of 95 bits and a last
// block of 79 bits, or 72 after the opcode, with the chained CRC).
void CBowline_UMac::CodeMbcBlock(UMacSlot& slot) {
  const Req_Pdu& p = slot.main_send;
  BurstRequest& r = m_pstInstance->burst_request;
  std::uint32_t& mbc_reg = mbc_crc_[slot.channel_request.slot & 1u];
  const std::uint8_t f = p.data[0];
  const std::uint8_t* bits = p.data + 1;
  if (f == 2) {
    if (slot.bits_sent >= p.bits) {
      Trace_Text("Raw_Generate_Slot_Burst_TierIII_Burst(): raw MBC restarts");
      slot.bits_sent = 0;
    }
    r.kind = slot.bits_sent == 0 ? kBurstKindMbcHeader : kBurstKindMbcContinuation;
    PutBitsFrom(bits, slot.bits_sent, 96);
    slot.bits_sent = static_cast<std::uint16_t>(slot.bits_sent + 96);
    return;
  }
  if (slot.bits_sent == 0) {
    codec_.Put_Bits8(0, 2);
    codec_.Put_Bits8(p.opcode & 0x3Fu, 6);
    codec_.Put_Bits8(p.fid, 8);
    PutBitsFrom(bits, 0, 64);
    codec_.Put_Bits16(static_cast<std::uint16_t>(PayloadCrc16(80) ^ kCrcMaskMbcHeader), 16);
    slot.bits_sent = 64;
    mbc_reg = 0;
    r.kind = kBurstKindMbcHeader;
    return;
  }
  const std::uint32_t last_bits = f == 0 ? 79 : 72;
  r.kind = kBurstKindMbcContinuation;
  if (slot.bits_sent + last_bits < p.bits) {
    codec_.Put_Bits8(0, 1);
    PutBitsFrom(bits, slot.bits_sent, 95);
    slot.bits_sent = static_cast<std::uint16_t>(slot.bits_sent + 95);
    mbc_reg = Crc16CcittChained(r.payload, 96, static_cast<std::uint16_t>(mbc_reg), 0);
    return;
  }
  codec_.Put_Bits8(1, 1);
  if (f != 0) {
    codec_.Put_Bits8(0, 1);
    codec_.Put_Bits8(p.opcode & 0x3Fu, 6);
  }
  PutBitsFrom(bits, slot.bits_sent, last_bits);
  slot.bits_sent = static_cast<std::uint16_t>(slot.bits_sent + last_bits);
  codec_.Put_Bits16(Crc16CcittChained(r.payload, 80, static_cast<std::uint16_t>(mbc_reg), 1), 16);
}

// The next block of a UDT: the 80-bit header with its masked CRC, 96-bit
// blocks, and a last block of 80 bits with the CRC over the data.
void CBowline_UMac::CodeUdtBlock(UMacSlot& slot) {
  const Req_Pdu& p = slot.main_send;
  BurstRequest& r = m_pstInstance->burst_request;
  if (slot.bits_sent == 0) {
    PutBitsFrom(p.data, 0, 80);
    codec_.Put_Bits16(static_cast<std::uint16_t>(PayloadCrc16(80) ^ kCrcMaskDataHeader), 16);
    slot.bits_sent = 80;
    r.kind = kBurstKindDataHeader;
    return;
  }
  r.kind = kBurstKindDataContinuation;
  if (slot.bits_sent + 80u < p.bits) {
    PutBitsFrom(p.data, slot.bits_sent, 96);
    slot.bits_sent = static_cast<std::uint16_t>(slot.bits_sent + 96);
    return;
  }
  PutBitsFrom(p.data, slot.bits_sent, 80);
  slot.bits_sent = static_cast<std::uint16_t>(slot.bits_sent + 80);
  codec_.Put_Bits16(Crc16Ccitt(p.data + 10, static_cast<std::uint16_t>(slot.bits_sent - 80)), 16);
}

// A voice LC header or terminator: the full LC with its masked Reed-Solomon parity.
void CBowline_UMac::CodeVoiceLc(UMacSlot& slot) {
  const Req_Pdu& p = slot.main_send;
  BurstRequest& r = m_pstInstance->burst_request;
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

}  // namespace bowline
