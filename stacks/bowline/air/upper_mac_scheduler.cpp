// Upper MAC: the generation of every 30 ms slot. Samples handed out in any
// pieces, the slot clock and the slot tick to layer 3, each channel state's
// slot (idle, control channel, self synchronisation, disabled), the control
// channel's choice of PDU (a queued PDU, the due broadcasts, the Aloha), and
// the access-type bit with the uplink grant timing.
#include "stacks/bowline/air/upper_mac.h"

#include <algorithm>
#include <cstring>

#include "stacks/bowline/air/dmr_checks.h"
#include "stacks/bowline/air/upper_mac_internal.h"

namespace bowline {

using namespace umac_internal;

namespace {

// A float sample of 1.0 becomes 21298.549 + 0.5, which truncates to 21299.
constexpr float kInt16Scale = 21298.549f;  // 0.65 of full scale

// Maps a slot's channel state to the channel kind reported to layer 3; any other state, such as
// disabled, reports 0.
constexpr std::uint32_t ChannelKindOf(std::uint32_t state) {
  switch (state) {
    case SlotChannel_Idle: return ChannelKind_Idle;
    case SlotChannel_Tscc: return ChannelKind_Tscc;
    case SlotChannel_Voice: return ChannelKind_Voice;
    case SlotChannel_SelfSync: return ChannelKind_SelfSync;
    default: return 0;
  }
}

}  // namespace

// Returns false with count 0 when there is no instance or sample area, or the sample format is
// above 2. Otherwise it first hands out what is left of the held slot and generates a new slot
// only if that falls short. So each call generates at most one slot, and count on return can be
// below the request: asked 8000 with a 7344-sample slot gives 7344.
bool CBowline_UMac::Raw_Generate_Slots(void* out, std::uint32_t& count, const SlotBurstRecord** burst) {
  if (burst != nullptr) *burst = nullptr;
  if (m_pstInstance == nullptr || area_ == nullptr) {
    count = 0;
    return false;
  }
  PhySampleArea& a = *area_;
  // Format 0 converts float pairs to interleaved int16 pairs; formats 1 and 2 are copied as raw
  // bytes, bytes_per_sample wide each.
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
      // The output is interleaved int16 pairs, so sample position at starts 2 * at int16 values
      // in; each tx_buffer row holds the two float components.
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
    // Advancing the read position lets the next call resume mid-slot.
    a.tx_read += n;
  };
  std::uint32_t handed = 0;
  // Example: with 1440 samples held and tx_read at 1000, a request for 1000 takes 440 here and the
  // other 560 from a freshly generated slot below.
  if (a.tx_held > a.tx_read) {
    handed = std::min(asked, a.tx_held - a.tx_read);
    hand_out(0, handed);
    if (handed == asked) {
      count = handed;
      return true;
    }
  }
  UMacInstance& inst = *m_pstInstance;
  // The record is cleared for each generated slot, and the pointer returned through burst refers
  // to it, so the next generated slot overwrites it.
  inst.burst_record = {};
  if (burst != nullptr) *burst = &inst.burst_record;
  // The slot is chosen by the parity of the lower MAC's counter; without a lower MAC instance it
  // is always slot 0.
  UMacSlot& slot = inst.slot[lmac_ != nullptr && lmac_->HasInstance() ? (LmacCounter() & 1u) : 0u];
  // tx_held is passed as the capacity, by reference, so the burst code can set the number of
  // samples actually produced.
  a.tx_held = kPhySamplesMax;
  a.tx_read = 0;
  Raw_Generate_Slot_Burst(slot, &a.tx_buffer[0][0], a.tx_held);

  // The slot clock.
  inst.tx_done |= 1u;
  // Steps the lower MAC's slot counter and sends the slot tick to layer 3 only when the new
  // counter is even, i.e. once per two-slot frame (ticks 2, 4, 6, 8 over eight slots).
  const auto advance = [&] {
    if (lmac_ == nullptr) return;
    if (lmac_->HasInstance() && lmac_->Raw_Next_SlotCounter() % 2 == 0) Raw_Generate_Slot_Indication();
  };
  // If transmit drives the clock, every generated slot advances it. Otherwise the clock waits
  // until rx_done holds every bit of slot_mask, and only on that path is the instance's own
  // slot_counter also stepped.
  if (a.tx_drives_clock != 0) {
    inst.tx_done = 0;
    advance();
  } else if ((inst.rx_done & inst.slot_mask) == inst.slot_mask) {
    inst.tx_done = 0;
    inst.rx_done = 0;
    advance();
    inst.slot_counter = Add(inst.slot_counter, 1);
  }

  // Capped by tx_held, so one call never hands out more than the remainder plus one slot.
  const std::uint32_t more = std::min(a.tx_held, asked - handed);
  a.tx_read = 0;
  hand_out(handed, more);
  count = handed + more;
  return true;
}

// Any state not listed falls to the disabled burst. After the burst, one token describing it is
// written into the burst record, using the token cache.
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

// Clears the burst request and stamps the lower MAC counter; later steps read
// burst_request.slot_counter, so this must run first.
void CBowline_UMac::StartSlot(UMacSlot& slot) {
  BurstRequest& r = m_pstInstance->burst_request;
  r = {};
  r.slot_counter = LmacCounter();
  Trace("Slot %u: counter %u, state %u", slot.channel_request.slot, r.slot_counter, slot.channel_state);
}

// Unlike the idle and control-channel paths, this sequence does not release loaded PDUs before
// building the AT bit and samples.
void CBowline_UMac::FinishSlot(UMacSlot& slot, float* samples, std::uint32_t& count) {
  // Short LC is built only while bit 0 of short_lc_flags is clear.
  if ((m_pstInstance->short_lc_flags & 1u) == 0) Raw_Generate_Slot_Burst_TierIII_ShortLC(0);
  BurstRequest& r = m_pstInstance->burst_request;
  r.at = Raw_Generate_Slot_Burst_TierIII_AT(slot);
  r.embedded_mode = 0;
  Raw_Generate_Slot_Burst_TierIII_IqData(slot, samples, count);
}

void CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_Idle(UMacSlot& slot, float* samples, std::uint32_t& count) {
  StartSlot(slot);
  // An idle slot carries a queued signalling PDU when one can be taken; otherwise it sends an idle
  // burst.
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
  // A false result means no queued PDU and no due broadcast, so the Aloha fills the slot; a burst
  // is built either way.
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
  // Self synchronisation fixes AT at 1 and skips PDU choice and short LC.
  m_pstInstance->burst_request.at = 1;
  Raw_Generate_Slot_Burst_TierIII_IqData(slot, samples, count);
  Trace_Text("~#-Raw_Generate_Slot_Burst_TierIII_SelfSync() End");
}

void CBowline_UMac::Raw_Generate_Slot_Burst_Disabled(UMacSlot& slot, float* samples, std::uint32_t& count) {
  StartSlot(slot);
  m_pstInstance->burst_request.kind = kBurstKindIdle;
  // Clears any active short LC in the lower MAC with an empty build and drops the flag bit.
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

// Message layout: w[0] type, w[1] 0, w[2] counter, then two 12-byte slot records at bytes 12 and
// 24 (words 3 and 6 hold the kinds). Bytes 4 and 5 of a record hold a sub-state and an
// uplink-source code, and bytes 8 to 11 hold the bursts sent while a voice payload runs.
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
          // Accept or record gives 2, other gives 4, and none or any unknown source gives 3; an
          // unknown source is traced.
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

// While a grant is open, only the no-answer class is asked for, and when aloha_offset is 0 only
// the grant's address. Otherwise any signalling PDU to any address may be taken. bits_sent
// restarts for each PDU taken.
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

// Works only for a control-channel request. The order is: mark due broadcasts, keep a layer-3 PDU
// already in progress, take a queued PDU, then send the chosen due broadcast.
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
  // Recording the send counter lets ChooseBroadcast rotate among due broadcasts by age.
  slot.broadcast_last_sent[n] = counter;
  slot.broadcast_due[n] = 0;
  return true;
}

// The counter is rounded down to even, the period is raised to at least 8 and made even, and
// broadcasts after 0 are staggered by (p / 9 * n). Example: period 8 gives offset 0 for all, so at
// counter 0 only broadcast 0 is due, and at counter 8 every enabled one is. Period 166 puts
// broadcast 2 at offset 36.
void CBowline_UMac::MarkDueBroadcasts(UMacSlot& slot, std::uint32_t counter) {
  const ChannelTscc& tscc = slot.channel_request.tscc;
  const std::uint32_t t = counter & ~1u;
  for (std::uint32_t n = 0; n < kBroadcasts; ++n) {
    if (n > 0 && (tscc.broadcast_enable >> n & 1u) == 0) continue;
    std::uint32_t p = std::max<std::uint32_t>(tscc.broadcast_period[n], 8) & ~1u;
    const std::uint32_t o = n == 0 ? 0 : (p / 9 * n) & ~1u;
    // Wraps across kSlotCounterModulo when the counter is below the offset.
    const std::uint32_t d = t >= o ? t - o : t + kSlotCounterModulo - o;
    // A staggered broadcast is not marked at its own offset, only at whole periods after it.
    if (d % p == 0 && !(n > 0 && d == 0)) {
      if (slot.broadcast_due[n] == 0) Trace("Broadcast %u due at %u", n, counter);
      slot.broadcast_due[n] = 1;
    }
  }
}

// First the lowest-index due broadcast whose last-sent counter is at or above the modulo, i.e.
// never sent. Failing that, the due one sent longest ago; ties keep the lower index, since the
// comparison is strict.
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

// Indices 0 to 5 are fixed kinds; 6 and above go to the user broadcasts as n - 6.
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

// ---- AT bit and grant timing ----------------------------------------------------------------

std::uint8_t CBowline_UMac::Raw_Generate_Slot_Burst_TierIII_AT(UMacSlot& slot) {
  // With aloha_offset 0, the other slot's state and grant decide the bit. Control channel and
  // protected voice give 0. Idle with aloha_reserved2 set continues to the grant handling with 1.
  // The remaining cases return 1 without touching the grant.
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
  // A pending one-slot delay yields a single 0 and resets the window, so the next slot opens it.
  if (g.slots_left != 0 && g.one_slot_delay != 0) {
    Trace_Text("Raw_Generate_Slot_Burst_TierIII_AT(): one slot delay");
    g.one_slot_delay = 0;
    g.first_slot = g.deadline = kNever;
    return 0;
  }
  // The first use opens the window: first_slot is the counter plus 1 (when aloha_offset is 0), and
  // the deadline is first_slot + 2 * slots_left - 2. The extra slot added by default widens it by
  // one. Example: 2 answer slots at counter 1 become 3, so first is 2, the deadline is 6, and AT
  // is 1 at counters 1, 3 and 5.
  if (g.slots_left != 0) {
    if (g.first_slot == kNever) {
      if (settings_ == nullptr || settings_->BehaviouralPatterns.Tscc_Delayed_Ms_Sending == 1) ++g.slots_left;
      g.first_slot = Add(counter, cfg.aloha_offset == 0 ? 1 : 0);
      g.deadline = Add(g.first_slot, -2 + 2 * static_cast<std::int32_t>(g.slots_left));
    }
    --g.slots_left;
    return 1;
  }
  // Once the counter is more than 21 past the deadline, a no-answer confirm is sent and the grant
  // and indications are cleared; with deadline 6, counter 28 is the first that qualifies.
  if (g.deadline != kNever && CounterDiff(counter, g.deadline) > 21) {
    Trace("Grant 0x%08X: no answer", g.handle);
    Raw_Send_Confirm(g.handle, UMacConfirm_NoAnswer, 0);
    std::memset(&rec.indication, 0, sizeof rec.indication);
    std::memset(&rec.embedded_indication, 0, sizeof rec.embedded_indication);
    // kNever, not zero, marks unset slots, so both are restored after clearing.
    g = {};
    g.first_slot = g.deadline = kNever;
  }
  return at;
}

}  // namespace bowline
