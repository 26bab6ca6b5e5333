// Upper MAC: the control channel's own CSBKs. The system identity code, the
// Aloha, the C_BCAST announcements (call timers, mass registration, logical
// channel and frequency, general site parameters, local time) and the
// user's broadcasts, each written into the slot's main send record.
#include "stacks/bowline/air/upper_mac.h"

#include <cstring>
#include <ctime>

#include "stacks/bowline/air/dmr_checks.h"
#include "stacks/bowline/air/upper_mac_internal.h"

namespace bowline {

using namespace umac_internal;

// Packs model << 14, the net and site field shifted above the two partition bits, and the
// partition. With 9 net bits and a site width of 3, model 0, net 0x1A5, site 6 and partition 1
// give 0x1A5 << 3 | 6 = 0xD2E, then 0xD2E << 2 | 1 = 0x34B9.
std::uint16_t CBowline_UMac::Raw_System_Identity_Code(std::uint8_t partition) const {
  const Req_Cfg& cfg = m_pstInstance->configuration;
  const std::uint32_t par = partition & 3u;
  // Models above 3 skip the kSiteWidth lookup, which is indexed by model, and carry no net or site
  // bits.
  if (cfg.model > 3) return static_cast<std::uint16_t>(static_cast<std::uint32_t>(cfg.model) << 14 | par);
  const unsigned site_w = kSiteWidth[cfg.model];
  const std::uint32_t net_site = (cfg.net & Mask(kNetSiteWidth - site_w)) << site_w | (cfg.site & Mask(site_w));
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(cfg.model) << 14 | net_site << 2 | par);
}

// Each control writer calls this first: it resets the slot's main send record and aims the codec's
// write cursor at its data, so the following Put_Bits calls fill p.data from bit 0.
void CBowline_UMac::BeginControl(UMacSlot& slot, std::uint32_t kind, std::uint8_t opcode, std::uint8_t fid,
                                 std::uint16_t bits) {
  Req_Pdu& p = slot.main_send;
  // Clears any earlier record, so bits the writer leaves untouched stay zero.
  std::memset(&p, 0, sizeof p);
  p.type = kReqPduType;
  // With handle 0 the burst coder sends no confirm for this record.
  p.handle = 0;
  p.slot = slot.channel_request.slot;
  p.kind = kind;
  p.opcode = opcode;
  p.fid = fid;
  p.bits = bits;
  // Zero marks the first block, which CodeMbcBlock codes as the header.
  slot.bits_sent = 0;
  codec_.WriteData = p.data;
  codec_.WriteSize = static_cast<std::uint16_t>(sizeof p.data * 8);
  codec_.WritePos = 0;
}

void CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_Aloha(UMacSlot& slot) {
  const Req_Cfg& cfg = m_pstInstance->configuration;
  const ChannelTscc& tscc = slot.channel_request.tscc;
  BeginControl(slot, PayLoadRequest_Csbk, kCsbkoAloha, 0, 64);
  // The fields add up to the 64 bits declared, 1+1+1+3+1+1+5+2+4+1+4+16+24, each masked to its
  // width.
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
    // A codec exception is only traced; the record keeps what was written.
    Trace_Text("Raw_Generate_Slot_Burst_TierIII_Aloha( CATCH )");
  }
}

// The record is value-initialised, so every field a caller leaves unset is zero.
BroadcastRecord CBowline_UMac::BcastBase(const UMacSlot& slot, std::uint8_t type) const {
  const Req_Cfg& cfg = m_pstInstance->configuration;
  BroadcastRecord r{};
  r.type = type;
  r.reg = cfg.reg & 1u;
  r.backoff = cfg.backoff & 0x0Fu;
  r.system_code = Raw_System_Identity_Code(slot.channel_request.tscc.par);
  return r;
}

// Opens a 64-bit C_BCAST CSBK for the codec to lay out; name only labels the trace.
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
  // Each timer is cut to its field width, so an emergency timer of 512 or more loses its high
  // bits.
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
  // Without a settings record, or with any send option but 2, the channel goes out as one C_BCAST.
  const bool as_mbc = settings_ != nullptr && settings_->Chan_Freq.Send_Option == 2;
  if (!as_mbc) {
    r.raw_params2 = cfg.channel & Mask(12);
    BuildBcast(slot, r, "Raw_Generate_Slot_Burst_TierIII_LogChFreq");
    return;
  }
  // A header block and one continuation with the channel's frequencies.
  BeginControl(slot, PayLoadRequest_Mbc, kCsbkoBcast, 0, 136);
  // Format byte 1 is neither raw (2) nor 0, so CodeMbcBlock gives the last block the opcode and 72
  // bits: 64 header bits + 72 = the 136 declared.
  slot.main_send.data[0] = 1;
  codec_.WriteData = slot.main_send.data + 1;
  codec_.WriteSize = static_cast<std::uint16_t>((sizeof slot.main_send.data - 1) * 8);
  // The header names channel 4095; the real channel follows in the channel definition.
  r.raw_params2 = 4095;
  // The step reached, for the trace: 1 in the header, 2 in the definition, 3 when done.
  int site = 1;
  try {
    codec_.BuildBroadcastCsbk(r);
    site = 2;
    ChannelDefinition d{};
    d.channel = static_cast<std::uint16_t>(cfg.channel & Mask(12));
    // Whole MHz in 10 bits and the rest in 125 Hz steps: 441012500 Hz gives 441 and 12500 / 125 =
    // 100.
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
  // SNTP counts as used only with settings, a positive send period and a non-empty server name.
  const bool sntp_used = settings_ != nullptr && settings_->Local_Time.Send_Periode > 0 &&
                         settings_->Local_Time.Ntp_Server[0] != u'\0';
  if (sntp_used) {
    std::int64_t offset = 0;
    const bool synced = host_ != nullptr && host_->SntpState(offset);
    if (!synced) {
      Trace_Text("Raw_Generate_Slot_Burst_TierIII_LocalTime(): SNTP not synchronised");
      // An unsynchronised clock is not broadcast; the slot sends an Aloha instead.
      Raw_Generate_Slot_Burst_TierIII_Aloha(slot);
      return;
    }
    now += static_cast<std::time_t>(offset);
  }
  std::tm local{};
  std::int32_t offset_min = 900;  // marker: the offset is not known
  // Reading the local fields back as UTC gives local minus UTC: TZ XST-5:30 at 1700000000 gives
  // 19800 s, so 330 minutes. If localtime fails the fields come from UTC and the marker stays.
  if (::localtime_r(&now, &local) != nullptr) {
    std::tm as_utc = local;
    const std::time_t back = ::timegm(&as_utc);
    if (back != static_cast<std::time_t>(-1)) offset_min = static_cast<std::int32_t>((back - now) / 60);
  } else {
    ::gmtime_r(&now, &local);
  }
  // With the marker, 900 minutes puts 15 in the 4-bit hours field and the fraction stays 0.
  const std::uint32_t magnitude = static_cast<std::uint32_t>(offset_min < 0 ? -offset_min : offset_min);
  std::uint32_t fraction = 0;
  if (offset_min != 900) {
    const std::uint32_t rest = magnitude % 60;
    // Leftover minutes to quarter hours: 0-6 give 0, 7-21 give 1, 22-36 give 2, 37-59 give 3; 30
    // gives 2, 45 gives 3.
    fraction = rest < 7 ? 0 : rest < 22 ? 1 : rest < 37 ? 2 : 3;
  }
  BroadcastRecord r = BcastBase(slot, 3);
  r.fields1[0] = static_cast<std::uint32_t>(local.tm_mday) & Mask(5);
  // tm_mon counts from 0, so November goes out as 11.
  r.fields1[1] = static_cast<std::uint32_t>(local.tm_mon + 1) & Mask(4);
  r.fields1[2] = magnitude / 60 & Mask(4);
  // Sign 1 means west of UTC: TZ XST+3 gives -180 minutes, hours 3, sign 1.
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
    // A 96-bit broadcast goes out as a raw CSBK; raw coding writes neither this opcode nor FID.
    BeginControl(slot, PayLoadRequest_Csbk, 0xFF, 0xFF, 96);
    std::memcpy(slot.main_send.data, user.pdu, 12);
  } else if (user.bits == 192) {
    BeginControl(slot, PayLoadRequest_Mbc, 0xFF, 0xFF, 192);
    // Format byte 2 makes CodeMbcBlock send the 24 bytes as two raw 96-bit blocks.
    slot.main_send.data[0] = 2;
    std::memcpy(slot.main_send.data + 1, user.pdu, 24);
  } else {
    Trace("Raw_Generate_Slot_Burst_TierIII_BcUser(): %u bits", user.bits);
    // Any other length is traced and an Aloha goes out instead.
    Raw_Generate_Slot_Burst_TierIII_Aloha(slot);
  }
}

}  // namespace bowline
