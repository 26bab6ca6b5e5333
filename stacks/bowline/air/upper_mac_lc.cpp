// Upper MAC: the signalling the lower MAC carries beside the burst. The
// embedded full LC and the reverse channel loaded into the lower MAC with
// their confirms and release, and the short LC of the CACH.
#include "stacks/bowline/air/upper_mac.h"

#include <algorithm>
#include <cstring>

#include "stacks/bowline/air/dmr_checks.h"
#include "stacks/bowline/air/upper_mac_internal.h"

namespace bowline {

using namespace umac_internal;

// Loads a pending full LC request into the lower MAC for this slot at most once; bit 2 of
// loaded_flags marks it as loaded until Raw_Confirm_FullLc or Raw_ClearAllSendRequest clears it.
void CBowline_UMac::LoadFullLc(UMacSlot& slot) {
  Req_Pdu& f = slot.full_lc_send;
  // Skips the load if the full LC is already loaded, or if word 0 of the record is not the Req_Pdu
  // type, which happens once the record has been zeroed.
  if ((slot.loaded_flags & 2u) != 0 || f.type != kReqPduType) return;
  bool ok = false;
  if (f.kind == PayLoadRequest_Voice_FullLc && lmac_ != nullptr) {
    std::uint8_t* buf = m_pstInstance->scratch;
    // The scratch buffer is zeroed so that bits the codec skips read as 0. WriteSize is counted in
    // bits, so it is the byte size times 8.
    std::memset(buf, 0, sizeof m_pstInstance->scratch);
    codec_.WriteData = buf;
    codec_.WriteSize = static_cast<std::uint16_t>(sizeof m_pstInstance->scratch * 8);
    codec_.WritePos = 0;
    try {
      // The first 16 bits hold two zero bits, the opcode's low 6 bits and the 8-bit FID, in that
      // order.
      codec_.Put_Bits8(0, 2);
      codec_.Put_Bits8(f.opcode & 0x3Fu, 6);
      codec_.Put_Bits8(f.fid, 8);
      codec_.Put_Bytes(f.voice.data, std::min<std::uint16_t>(f.bits, 56));
      // The write position is forced to 72, which is 16 header bits plus 56 payload bits, so the
      // 5-bit checksum always lands at bits 72..76 however much payload was written.
      codec_.WritePos = 72;
      codec_.Put_Bits8(EmbeddedLcChecksum(buf), 5);
    } catch (const stk::CAnalyseDataException&) {
      // A codec exception is only traced. Whatever had been written by then is still handed to the
      // lower MAC below.
      Trace_Text("Raw_Generate_Slot_Burst_TierIII_Burst( CATCH ): 1");
    }
    Trace("Full LC: handle 0x%08X", f.handle);
    // 77 is the 72 data bits plus the 5 checksum bits.
    ok = lmac_->Build_FullLc(slot.channel_request.slot, buf, 77);
    if (ok) {
      // The request's confirm waits until the loaded full LC is released or confirmed.
      slot.loaded_flags |= 2u;
      return;
    }
    Trace_Text("Failed to build Full-LC");
  }
  // Reached for a wrong kind, a missing lower MAC or a failed build. The request is refused if it
  // has a handle, and zeroing the record stops it from being retried on the next call.
  if (f.handle != 0) Raw_Send_Confirm(f.handle, UMacConfirm_Refused, 0);
  std::memset(&f, 0, sizeof f);
}

// Builds the 11-bit reverse channel command from a pending request and loads it into the lower
// MAC; bit 4 of loaded_flags marks it as loaded.
void CBowline_UMac::LoadReverseChannel(UMacSlot& slot) {
  Req_Pdu& rc = slot.reverse_ch_send;
  if ((slot.loaded_flags & 4u) != 0 || rc.type != kReqPduType) return;
  if (rc.kind == PayLoadRequest_Voice_ReverseCh && lmac_ != nullptr) {
    std::uint8_t* buf = m_pstInstance->scratch;
    std::memset(buf, 0, sizeof m_pstInstance->scratch);
    codec_.WriteData = buf;
    codec_.WriteSize = static_cast<std::uint16_t>(sizeof m_pstInstance->scratch * 8);
    codec_.WritePos = 0;
    // The command is the upper nibble of the first data byte.
    const std::uint8_t c = rc.voice.data[0] >> 4;
    // The forms that use c_sent send command 5 as 4.
    const std::uint8_t c_sent = c == 5 ? 4 : c;
    const std::int32_t option = settings_ != nullptr ? settings_->BehaviouralPatterns.Call_ReverseCh_Crc : 0;
    const std::uint8_t version = m_pstInstance->configuration.aloha_version;
    // 0x80 is ORed into the repeat argument of Build_ReverseCh. The test reads the forms that set
    // it back with the second row inverted.
    std::uint8_t flag = 0;
    try {
      // A 5-bit prefix of 1 for commands 1..3 carries c-1, and a prefix of 2 for commands 4..5
      // carries c-3. For example, c=5 gives 00010 000010. Any other command writes no bits.
      const auto short_form = [&] {
        if (c >= 1 && c <= 3) {
          codec_.Put_Bits8(1, 5);
          codec_.Put_Bits8(static_cast<std::uint8_t>(c - 1), 6);
        } else if (c == 4 || c == 5) {
          codec_.Put_Bits8(2, 5);
          codec_.Put_Bits8(static_cast<std::uint8_t>(c - 3), 6);
        }
      };
      // Writes the 4-bit command and then its 7-bit CRC XOR the mask, 11 bits in all. For example,
      // c=5 at version 2 is sent as 4 with CRC 0x3B, giving 0b0100 followed by 0x3B.
      const auto with_crc = [&](std::uint8_t command, std::uint8_t mask) {
        codec_.Put_Bits8(command, 4);
        codec_.Put_Bits8(static_cast<std::uint8_t>((ReverseChannelCrc7(command) ^ mask) & 0x7Fu), 7);
      };
      // An 11-bit request is sent as given, with the flag set, before any option is looked at.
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
    // The codec's write position is the number of bits written.
    const std::uint32_t bits = codec_.WritePos;
    const std::uint8_t repeat =
        static_cast<std::uint8_t>(settings_ != nullptr ? settings_->BehaviouralPatterns.Call_ReverseCh_SF_Repeat : 0);
    // A command without a form writes no bits: nothing to load.
    if (bits != 0 && lmac_->Build_ReverseCh(slot.channel_request.slot, buf, bits, static_cast<std::uint8_t>(repeat | flag))) {
      // The confirm follows when the loaded reverse channel is released.
      slot.loaded_flags |= 4u;
      return;
    }
    Trace_Text("Failed to build reverse channel");
  }
  // A refusal zeroes the record, so it is not attempted again.
  if (rc.handle != 0) Raw_Send_Confirm(rc.handle, UMacConfirm_Refused, 0);
  std::memset(&rc, 0, sizeof rc);
}

// With starting set, this only switches sending on for a slot that is not in voice payload.
// Otherwise it switches sending off in payload, then unloads the full LC and the reverse channel
// and confirms each as refused.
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
    // A null buffer of length 0 removes the lower MAC's copy.
    if (lmac_ != nullptr) lmac_->Build_FullLc(s, nullptr, 0);
    Raw_Confirm_FullLc(slot, false);
  }
  if ((slot.loaded_flags & 4u) != 0) {
    if (lmac_ != nullptr) lmac_->Build_ReverseCh(s, nullptr, 0, 0);
    Raw_Confirm_ReverseCh(slot, false);
  }
}

// Clears the loaded bit and confirms Sent or Refused only for a pending record with a handle. The
// record is then zeroed whatever its state.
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

// Builds the 36-bit Short LC for the CACH: 28 bits of SLCO, model, net and site, the Reg or
// traffic bit, and frame, followed by a CRC-8 over them.
void CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_ShortLC(std::uint32_t channel) {
  Trace_Text("Raw_Generate_Slot_Burst_TierIII_ShortLC()~#+");
  const Req_Cfg& cfg = m_pstInstance->configuration;
  const UMacSlot& slot0 = m_pstInstance->slot[0];
  // States not listed in the switch keep SLCO 3 with the bit clear.
  std::uint32_t slco = 3, bit = 0;
  switch (slot0.channel_state) {
    case SlotChannel_SelfSync:
      Trace_Text("Raw_Generate_Slot_Burst_TierIII_ShortLC(): unexpected self synchronisation");
      [[fallthrough]];
    // Self synchronisation falls through to the control channel form: SLCO 2 with the Reg bit from
    // the configuration.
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
  // The model picks the site width, and the net gets the rest of the 12 bits. For model 0, the
  // site has 3 bits and the net 9, so net 0x1A5 and site 6 give 0x1A5<<3|6.
  const std::uint32_t model = cfg.model & 3u;
  const unsigned site_w = kSiteWidth[model];
  const std::uint32_t net_site = (cfg.net & Mask(kNetSiteWidth - site_w)) << site_w | (cfg.site & Mask(site_w));
  // The frame is the lower MAC counter divided by 4, modulo 512. For example, counter 40 gives
  // frame 10.
  const std::uint32_t frame = (LmacCounter() >> 2) & 0x1FFu;
  // SLCO takes bits 27..24, the model 23..22, net and site 21..10, the bit 9, and the frame 8..0.
  const std::uint32_t bits28 = slco << 24 | model << 22 | net_site << 10 | bit << 9 | frame;
  const std::uint8_t crc = ShortLcCrc8(bits28);
  // The 28 bits and the CRC are packed MSB first into 5 bytes, with the low nibble of the last
  // byte left as zero.
  const std::uint8_t buffer[5] = {static_cast<std::uint8_t>(bits28 >> 20), static_cast<std::uint8_t>(bits28 >> 12),
                                  static_cast<std::uint8_t>(bits28 >> 4),
                                  static_cast<std::uint8_t>((bits28 & 0x0Fu) << 4 | crc >> 4),
                                  static_cast<std::uint8_t>(crc << 4)};
  if (lmac_ != nullptr && lmac_->Build_ShortLC(channel, buffer, 36)) {
    // Bit 1 marks a Short LC as built. A configuration change clears it.
    m_pstInstance->short_lc_flags |= 1u;
  } else {
    Trace_Text("Failed to buil ShortLC");
  }
  Trace_Text("~#-Raw_Generate_Slot_Burst_TierIII_ShortLC() End");
}

}  // namespace bowline
