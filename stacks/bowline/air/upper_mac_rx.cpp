// Upper MAC, receive side: received samples collected into one-slot chunks
// for the lower MAC's receiver, the slot clock advanced by reception, the
// measurement capture handed to the measurement thread, and each decoded
// burst interpreted by the channel state of its slot: CSBKs, unified single
// block data, multi-block control PDUs, UDTs with their rate 1/2 blocks, PI
// and voice LC headers, terminators, voice bursts with their embedded full
// LC or reverse channel, checked with the codes of ETSI TS 102 361-1 B.3 and
// indicated to layer 3, or held for the uplink grant that awaits them; and
// the self-synchronisation on the site's own bursts.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <limits>

#include "stacks/bowline/air/dmr_checks.h"
#include "stacks/bowline/air/upper_mac.h"

namespace bowline {

namespace {

constexpr std::uint32_t kNotStarted = 0xFFFFFFFFu;
constexpr std::uint32_t kAllOnes = 0xFFFFFFFFu;
constexpr std::uint8_t kNoAnswerSlots = 0xFF;
constexpr std::uint8_t kRawField = 0xFF;
static_assert(kSlotCounterModulo < 0xFFFFu, "a receive counter and one more fit a slot's 16-bit header mark");
constexpr std::int32_t kHalfCounter = static_cast<std::int32_t>(kSlotCounterModulo / 2);

// Receive buffer capacity by sample format: I/Q pairs, or bytes (two slots
// of a sync-type byte and 288 soft bits).
constexpr std::uint32_t kRxBytesMax = 578;

// Bits of the collected PDUs.
constexpr std::uint16_t kMbcMaxBits = 336;
constexpr std::uint16_t kMbcBlockBits = 95;
constexpr std::uint16_t kMbcLastBlockBits = 79;
constexpr std::uint16_t kBlockCrcBits = 16;
constexpr std::size_t kMbcCrcByte = 76 - 28;  // the chained CRC register in the indication record

constexpr std::uint8_t kRevChCrcMask = 0x7A;

std::uint32_t NextCounter(std::uint32_t counter, std::int32_t d) {
  return static_cast<std::uint32_t>((static_cast<std::int64_t>(counter) + d + kSlotCounterModulo) % kSlotCounterModulo);
}
// a - b folded into -12288 .. 12288.
std::int32_t Fold(std::uint32_t a, std::uint32_t b) {
  std::int32_t d = static_cast<std::int32_t>(a % kSlotCounterModulo) - static_cast<std::int32_t>(b % kSlotCounterModulo);
  if (d > kHalfCounter) d -= static_cast<std::int32_t>(kSlotCounterModulo);
  if (d < -kHalfCounter) d += static_cast<std::int32_t>(kSlotCounterModulo);
  return d;
}

std::uint32_t BitsAt(const std::uint8_t* bytes, unsigned at, unsigned n) {
  std::uint32_t v = 0;
  for (unsigned k = 0; k < n; ++k) v = v << 1 | ((bytes[(at + k) / 8] >> (7 - (at + k) % 8)) & 1u);
  return v;
}

// The 16-bit check of a 96-bit block: CRC-CCITT of bits 0-79, masked, against bits 80-95.
bool BlockCrcMatches(const std::uint8_t* block, std::uint16_t mask) {
  return static_cast<std::uint16_t>(Crc16Ccitt(block, 80) ^ mask) == BitsAt(block, 80, 16);
}

constexpr bool IsSyncCode(LogicalChannel c) {
  return c >= LogicalChannel::kSyncBsVoice && c <= LogicalChannel::kSyncMsReverseChannel;
}
constexpr std::uint32_t Code(LogicalChannel c) { return static_cast<std::uint32_t>(c); }
constexpr bool IsControlCode(std::uint32_t code) {
  return (code >= kBurstKindCsbk && code <= 18) || code == 20 || code == kBurstKindUsbd;
}
constexpr bool UplinkVoiceAccepted(const UMacSlot& slot) {
  return slot.channel_request.voice.ul_source == Voice_Ul_Source_Accept ||
         slot.channel_request.voice.ul_source == Voice_Ul_Source_Record;
}
constexpr bool IsSelfSyncRequest(const Req_Cfg& cfg) { return cfg.channel == 0xFFFF && cfg.colour_code == 0xFF; }

// In hang time a voice burst without the sync is taken while the bursts
// counted from A (as 1) are at most this many: B to E.
constexpr std::uint32_t kYoungCount = 4;

void CountUp(UMacSlot& slot) {
  ++slot.voice_bursts_received;
  if (slot.voice_bursts_received == 0 || slot.voice_bursts_received == kAllOnes) slot.voice_bursts_received = 1;
}

// The bit reader over one received part.
template <std::size_t N>
stk::CAnalyseData Reader(const BurstPart<N>& part) {
  stk::CAnalyseData r;
  r.ReadData = part.data;
  r.ReadSize = std::min<std::uint16_t>(part.bits, static_cast<std::uint16_t>(N * 8));
  return r;
}

// A writer into the indication record's bytes from `byte` (28 onwards).
void AimWriter(stk::CAnalyseData& w, Req_Pdu& record, std::size_t byte, std::uint16_t at_bit) {
  w.WriteData = reinterpret_cast<std::uint8_t*>(&record) + byte;
  w.WriteSize = static_cast<std::uint16_t>((sizeof record - byte) * 8);
  w.WritePos = at_bit;
}

// Copies n bits from the reader to the writer, a byte at a time.
void CopyBits(stk::CAnalyseData& from, stk::CAnalyseData& to, std::uint16_t n) {
  std::uint8_t bytes[kReqPduControlBytes] = {};
  from.Get_Bytes(bytes, n);
  to.Put_Bytes(bytes, n);
}

// The first block of a control PDU: a CSBK stands alone (its Last Block flag
// set, the indication ready), an MBC header is followed by continuations.
struct ControlBlockForm {
  std::uint32_t kind;
  std::uint8_t last_block;  // the LB flag the block must carry
  bool single_block;
  const char* wrong_last_block;  // traced when LB is otherwise
  const char* protected_block;   // traced when PF is set
  std::size_t content_byte;      // where the content bits go in the record
  std::uint16_t crc_mask;
};
constexpr ControlBlockForm kCsbkForm{PayLoadRequest_Csbk,
                                     1,
                                     true,
                                     "CSBK failed because Last Block (LB) is not 'Last Block'",
                                     "CSBK failed because Protect Flag(PF) is not 'Not protected'",
                                     28,
                                     kCrcMaskCsbk};
constexpr ControlBlockForm kMbcHeaderForm{PayLoadRequest_Mbc,
                                          0,
                                          false,
                                          "MBC-Header failed because Last Block (LB) is 'Last Block'",
                                          "MBC-Header failed because Protect Flag(PF) is not 'Not protected'",
                                          29,
                                          kCrcMaskMbcHeader};

}  // namespace

// ---- Samples and the slot clock ----------------------------------------------------------

bool CBowline_UMac::Raw_Receive_Samples(const void* samples, std::uint32_t count, const SlotBurstRecord** burst) {
  if (burst != nullptr) *burst = nullptr;
  if (m_pstInstance == nullptr || area_ == nullptr) return false;
  PhySampleArea& a = *area_;
  UMacInstance& inst = *m_pstInstance;
  const std::uint32_t capacity = a.sample_format == 2 ? kRxBytesMax : kPhySamplesMax;
  if (a.sample_format > 2) return false;
  if (a.rx_fill > capacity) a.rx_fill = capacity;
  const std::uint32_t room = capacity - a.rx_fill;
  const std::uint32_t take = samples == nullptr ? 0 : std::min(count, room);
  if (take < count) Trace("Raw_Receive_Samples(): %u samples offered, %u dropped", count, count - take);
  switch (a.sample_format) {
    case 0: {
      // I and Q interleaved in and out; the ranges are kept in lanes of
      // four pairs, even lanes I and odd lanes Q.
      const auto* __restrict in = static_cast<const std::int16_t*>(samples);
      float* __restrict to = &a.rx_buffer[a.rx_fill][0];
      std::int16_t lo[2] = {std::numeric_limits<std::int16_t>::max(), std::numeric_limits<std::int16_t>::max()};
      std::int16_t hi[2] = {std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::min()};
      for (std::uint32_t v = 0; v < 2 * take; ++v) to[v] = static_cast<float>(in[v]);
      // Four pairs a step in one vector of eight values.
      using Lanes = std::int16_t __attribute__((vector_size(16)));
      constexpr std::uint32_t kLanes = 8;
      Lanes lane_lo, lane_hi;
      for (std::uint32_t j = 0; j < kLanes; ++j) {
        lane_lo[j] = lo[0];
        lane_hi[j] = hi[0];
      }
      std::uint32_t v = 0;
      for (; v + kLanes <= 2 * take; v += kLanes) {
        Lanes x;
        std::memcpy(&x, in + v, sizeof x);
        lane_lo = x < lane_lo ? x : lane_lo;
        lane_hi = x > lane_hi ? x : lane_hi;
      }
      for (; v < 2 * take; ++v) {
        lane_lo[v % kLanes] = std::min(lane_lo[v % kLanes], in[v]);
        lane_hi[v % kLanes] = std::max(lane_hi[v % kLanes], in[v]);
      }
      for (std::uint32_t j = 0; j < kLanes; ++j) {
        lo[j % 2] = std::min(lo[j % 2], static_cast<std::int16_t>(lane_lo[j]));
        hi[j % 2] = std::max(hi[j % 2], static_cast<std::int16_t>(lane_hi[j]));
      }
      if (take != 0) Trace("Raw_Receive_Samples(): I %d..%d, Q %d..%d", lo[0], hi[0], lo[1], hi[1]);
      break;
    }
    case 1:
      if (take != 0) std::memcpy(&a.rx_buffer[a.rx_fill][0], samples, static_cast<std::size_t>(take) * 8);
      break;
    default:
      if (take != 0) {
        std::memcpy(reinterpret_cast<std::uint8_t*>(a.rx_buffer) + a.rx_fill, samples, take);
      }
      break;
  }
  a.rx_fill += take;
  const std::uint32_t chunk = a.rx_chunk;
  if (chunk == 0 || a.rx_fill < chunk) {
    Trace("Raw_Receive_Samples(): %u of %u samples held", a.rx_fill, chunk);
    return true;
  }

  if (a.tx_drives_clock != 0 && air_.known) AlignReceiveCounter(chunk);
  inst.burst_record = {};
  const bool received = Raw_Receive_Slot_Burst(inst.burst_record, a.rx_buffer, chunk);
  const std::uint32_t bytes = a.sample_format == 2 ? 1 : 8;
  auto* base = reinterpret_cast<std::uint8_t*>(a.rx_buffer);
  if (a.rx_fill > chunk) {
    std::memmove(base, base + static_cast<std::size_t>(chunk) * bytes, static_cast<std::size_t>(a.rx_fill - chunk) * bytes);
    a.rx_fill -= chunk;
  } else {
    a.rx_fill = 0;
  }
  if (!received) return true;

  if (burst != nullptr) *burst = &inst.burst_record;
  inst.rx_done |= 1u;
  const auto complete = [&inst](std::uint32_t done) { return (done & inst.slot_mask) == inst.slot_mask; };
  if (a.tx_drives_clock != 0) {
    if (complete(inst.rx_done)) {
      inst.rx_done = 0;
      inst.slot_counter = NextCounter(inst.slot_counter, 1);
    }
  } else if (complete(inst.tx_done) && complete(inst.rx_done)) {
    inst.tx_done = 0;
    inst.rx_done = 0;
    if (lmac_ != nullptr && lmac_->HasInstance() && lmac_->Raw_Next_SlotCounter() % 2 == 0) {
      Raw_Generate_Slot_Indication();
    }
    inst.slot_counter = NextCounter(inst.slot_counter, 1);
  }
  Trace("Raw_Receive_Samples(): upper MAC slot counter %u", inst.slot_counter);
  return true;
}

void CBowline_UMac::Set_Air_Queues(std::uint32_t tx_queued, std::uint32_t rx_queued) {
  air_.known = true;
  air_.tx_queued = tx_queued;
  air_.rx_queued = rx_queued;
}

// The transmission drives the slot clock, and a received slot belongs to the
// transmit slot that was on the air while it was received: the slot before
// the one the service reads next (the transmit counter less the slots still
// queued for it), less the received slots still queued behind this one. That
// is the air's own slot count, whenever either stream started and however
// often a transmit read found too little queued and was answered with
// silence (which moves every later transmit slot). The service reads a few
// slots at a time and the threads wake when they are let, so the estimate
// jitters by a few slots about the true one: the receive counter counts on by
// itself, and the difference of each received slot's count from the estimate
// is averaged (over about a second, in 1/256 slot). Once the average is a
// slot and a half or more off, the counter is moved by the nearest whole
// number of frames towards the estimate, so that received slots keep their
// timeslots in turn, and moved again only after the transmit counter has
// moved, and not while an uplink grant is open. The first estimate sets the
// average, which aligns the counter at once after the start. Self-synchronisation sets the counter from the
// site's own bursts instead.
void CBowline_UMac::AlignReceiveCounter(std::uint32_t chunk) {
  constexpr std::int32_t kUnit = 256, kAverageOver = 32, kMoveAt = 3 * kUnit / 2, kFrame = 2 * kUnit;
  const PhySampleArea& a = *area_;
  UMacInstance& inst = *m_pstInstance;
  if (IsSelfSyncRequest(inst.configuration) || a.tx_block == 0 || chunk == 0 || lmac_ == nullptr ||
      !lmac_->HasInstance()) {
    return;
  }
  const std::uint32_t tx_counter = LmacCounter();
  const std::uint64_t tx_ahead = std::uint64_t{air_.tx_queued} + (a.tx_held > a.tx_read ? a.tx_held - a.tx_read : 0);
  const std::uint64_t rx_behind = std::uint64_t{air_.rx_queued} + (a.rx_fill > chunk ? a.rx_fill - chunk : 0);
  const std::uint64_t back = (tx_ahead + a.tx_block - 1) / a.tx_block + 1 + rx_behind / chunk;
  if (back >= static_cast<std::uint64_t>(kHalfCounter)) return;
  const std::uint32_t on_air = NextCounter(tx_counter, -static_cast<std::int32_t>(back));
  const std::int32_t d = Fold(inst.slot_counter, on_air);
  if (!air_.averaging) {
    air_.averaging = true;
    air_.average = d * kUnit;
  } else {
    air_.average += (d * kUnit - air_.average) / kAverageOver;
  }
  if (air_.average > -kMoveAt && air_.average < kMoveAt) return;
  if (air_.aligned && air_.aligned_at == tx_counter) return;  // nothing sent since the last move
  // A move while an uplink grant is open would put the mobile's answer
  // outside the slots granted, counted from the transmit counter when the
  // grant went out: the counter counts on until the grant has ended.
  for (const UMacSlot& s : inst.slot) {
    if (s.grant.handle != 0) return;
  }
  const std::int32_t frames = (air_.average + (air_.average > 0 ? kUnit : -kUnit)) / kFrame;
  const std::uint32_t counter = NextCounter(inst.slot_counter, -2 * frames);
  Trace("Raw_Receive_Samples(): receive counter %u moved to %u, the transmit slot on the air being %u",
        inst.slot_counter, counter, on_air);
  inst.slot_counter = counter;
  air_.average -= frames * kFrame;
  air_.aligned = true;
  air_.aligned_at = tx_counter;
}

void CBowline_UMac::StampReceived(SlotBurstRecord& info, std::uint32_t counter) const {
  info.slot_counter = counter;
  info.time_slot = static_cast<std::uint8_t>((counter & 1u) + 1);
  info.common_slot_counter = static_cast<std::uint16_t>((counter >> 2) & 0x1FFu);
}

DmrMeasResults* CBowline_UMac::OfferedMeasurement(bool self_sync) const {
  if (self_sync || host_ == nullptr || area_ == nullptr || area_->sample_format > 1) return nullptr;
  DmrMeasResults* m = host_->MeasurementRecord();
  // The measurement thread clears the flag once it is done with the capture.
  return m != nullptr && MeasurementReady(*m).load(std::memory_order_acquire) == 0 ? m : nullptr;
}

// A capture is measured only from the bursts the site expects on its
// channels: a sync burst of a control or traffic slot with a sound payload,
// or a voice burst of a superframe.
void CBowline_UMac::CheckMeasurement(const SlotBurstRecord& info, DmrMeasResults& measurement) {
  const char* refused = nullptr;
  if (IsSyncCode(info.stEmbPdu.eLogicalChannel)) {
    const std::uint32_t state = m_pstInstance->slot[info.slot_counter & 1u].channel_state;
    if (state != SlotChannel_Tscc && state != SlotChannel_Voice) {
      refused = "No measurement by not expected in channel!";
    } else if (info.stPayLoad.ucLogicalChannelCrc == 0) {
      refused = "No measurement by no payload channel!";
    }
  } else if (info.stPayLoad.eLogicalChannel != LogicalChannel::kVoice) {
    refused = "No measurement by neither TS nor Superframe!";
  }
  if (refused != nullptr) {
    Trace_Text(refused);
    MeasurementReady(measurement).store(0);
    return;
  }
  Trace_Text("Send measurement signal!");
  if (host_ == nullptr || !host_->SignalMeasurement()) MeasurementReady(measurement).store(0);
}

bool CBowline_UMac::Raw_Receive_Slot_Burst(SlotBurstRecord& info, const void* samples, std::uint32_t chunk) {
  UMacInstance& inst = *m_pstInstance;
  PhySampleArea& a = *area_;
  const Req_Cfg& cfg = inst.configuration;
  const bool self_sync = IsSelfSyncRequest(cfg);

  info = {};
  info.source0 = 1;
  info.source1 = 2;
  StampReceived(info, a.tx_drives_clock != 0 ? inst.slot_counter : LmacCounter());
  if (cfg.uplink_hz != 0) {
    info.flags |= kBurstFlagCarrierValid;
    info.carrier_hz = cfg.uplink_hz;
  }
  Trace("CBowline_UMac::Raw_Receive_Slot_Burst(): counter %u, slot %u", info.slot_counter, info.time_slot);

  DmrMeasResults* measurement = OfferedMeasurement(self_sync);
  switch (a.sample_format) {
    case 0:
    case 1: {
      std::uint32_t n = chunk;
      if (lmac_ == nullptr ||
          !lmac_->Receive_Burst(static_cast<const stk::ComplexSample*>(samples), &n, &info, measurement)) {
        Trace_Text("CBowline_UMac::Raw_Receive_Slot_Burst(): No burst processed");
        return false;
      }
      break;
    }
    case 2: {
      const auto* bytes = static_cast<const std::uint8_t*>(samples);
      const auto sync_type = static_cast<std::int8_t>(bytes[0]);
      if (lmac_ != nullptr) {
        lmac_->Raw_Receive_Burst(reinterpret_cast<const std::int8_t*>(bytes + 1), static_cast<std::uint32_t>(sync_type),
                                 &info);
        PhyChannel& phy = lmac_->Phy();
        if (phy.rx_time_ms == 0) {
          const std::time_t now = host_ != nullptr ? host_->Now() : std::time(nullptr);
          phy.tx_time_ms = phy.rx_time_ms = static_cast<std::uint64_t>(now) * 1000u;
        } else {
          phy.rx_time_ms += 30;
        }
      }
      break;
    }
    default: return false;
  }
  if (measurement != nullptr && MeasurementReady(*measurement).load() != 0) CheckMeasurement(info, *measurement);

  const bool blank = info.stPayLoad.eLogicalChannel == LogicalChannel::kNothing &&
                     (info.stEmbPdu.eLogicalChannel == LogicalChannel::kNothing ||
                      (info.stEmbPdu.ucLogicalChannelCrc & 1u) == 0) &&
                     (info.stSlotType.eLogicalChannel == LogicalChannel::kNothing ||
                      (info.stSlotType.ucLogicalChannelCrc & 1u) == 0) &&
                     info.voice_burst_index == 0;
  if (blank) {
    Trace_Text("<Binary token: None>; Because blank-burst");
  } else {
    Raw_Write_BurstToken(info, false, inst.token_cache, inst.token, host_ != nullptr ? host_->TokenTrace() : nullptr);
  }

  UMacSlot& slot = inst.slot[info.slot_counter & 1u];
  const std::uint32_t code = Code(info.stPayLoad.eLogicalChannel);
  bool valid = false;
  switch (slot.channel_state) {
    case SlotChannel_Idle:
      if (code == kBurstKindUsbd && cfg.aloha_reserved2 != 0) valid = Raw_Receive_Slot_Burst_AddPayload(slot, info);
      break;
    case SlotChannel_Tscc:
      if (code == 0) {
        Trace_Text("Raw_Receive_Slot_Burst_TierIII_Tscc(): Blank-Burst");
      } else if (IsControlCode(code)) {
        valid = Raw_Receive_Slot_Burst_AddPayload(slot, info);
      }
      break;
    case SlotChannel_Voice: Raw_Receive_Slot_Burst_TierIII_Voice(slot, info); return true;
    case SlotChannel_SelfSync: Raw_Receive_Slot_Burst_TierIII_SelfSync(slot, info); return true;
    default:
      if (code != 0) Trace("Raw_Receive_Slot_Burst(): burst %u on a disabled slot", code);
      return true;
  }
  Raw_Receive_Slot_Burst_End(slot, valid, info.slot_counter);
  return true;
}

// The grant step, and a pending indication the grant did not take charge of.
void CBowline_UMac::Raw_Receive_Slot_Burst_End(UMacSlot& slot, bool valid, std::uint32_t counter) {
  if (!Raw_Receive_Slot_Burst_Grant(slot, valid, counter) && slot.indication_pending != 0) {
    Raw_Send_Indication(slot.indication);
    std::memset(&slot.indication, 0, sizeof slot.indication);
    slot.indication_pending = 0;
    slot.indication_failed = 0;
  }
}

// ---- Self synchronisation ------------------------------------------------------------------

void CBowline_UMac::SelfSyncLost(PhySampleArea& a, const char* text) {
  Trace_Text(text);
  a.sync_sub_state = SyncChannelSubState_UnSync;
  if (lmac_ != nullptr) lmac_->Set_Channel_Synced(0, 0);
}

void CBowline_UMac::Raw_Receive_Slot_Burst_TierIII_SelfSync(UMacSlot& slot, SlotBurstRecord& info) {
  (void)slot;
  UMacInstance& inst = *m_pstInstance;
  PhySampleArea& a = *area_;
  const std::int32_t e = inst.configuration.aloha_offset == 1 ? 1 : 0;
  const auto& p = info.stPayLoad;
  if (p.eLogicalChannel == LogicalChannel::kSelfSyncReceived && p.bits != 0 && p.ucLogicalChannelCrc != 0) {
    stk::CAnalyseData reader = Reader(p);
    std::uint32_t r = 0;
    if (!reader.Peek_Bits32(r, 32, 0)) {
      Trace_Text("Can not read counter!");
    } else {
      const std::int32_t d = Fold(r, inst.slot_counter);
      Trace("Raw_Receive_Slot_Burst_TierIII_SelfSync(): counter %u, own %u, difference %d", r, inst.slot_counter, d);
      std::uint8_t state = a.sync_sub_state;
      if (state < SyncChannelSubState_UnSync || state > SyncChannelSubState_Synced) {
        Trace("Raw_Receive_Slot_Burst_TierIII_SelfSync(): sub-state %u", state);
        state = SyncChannelSubState_UnSync;
      }
      switch (state) {
        case SyncChannelSubState_UnSync:
          Trace_Text("eSyncState: SyncChannelSubState_UnSync -> SyncChannelSubState_Align");
          a.sync_sub_state = SyncChannelSubState_Align;
          a.align_count = 4;
          if (lmac_ != nullptr) lmac_->Set_Channel_Synced(0, 1);
          inst.slot_counter = e == 1 ? NextCounter(r % kSlotCounterModulo, -1) : r % kSlotCounterModulo;
          break;
        case SyncChannelSubState_Align:
          if (d == e) {
            if (++a.align_count > 16) {
              Trace_Text("eSyncState: SyncChannelSubState_Align -> SyncChannelSubState_Synced");
              a.sync_sub_state = SyncChannelSubState_Synced;
              if (lmac_ != nullptr) lmac_->Set_Channel_Synced(0, 2);
              Raw_Send_Confirm(inst.configuration.handle, UMacConfirm_SelfSynced, 0);
            }
          } else {
            SelfSyncLost(a, "eSyncState: SyncChannelSubState_Align -> SyncChannelSubState_UnSync");
          }
          break;
        default:
          if (d != e) SelfSyncLost(a, "eSyncState: SyncChannelSubState_Synced -> SyncChannelSubState_UnSync");
          break;
      }
      if (d != e) StampReceived(info, inst.slot_counter);
      return;
    }
  } else if (p.eLogicalChannel == LogicalChannel::kNothing) {
    Trace_Text("Raw_Receive_Slot_Burst_TierIII_SelfSync(): Blank-Burst");
  }
  if (a.sync_sub_state == SyncChannelSubState_Align) {
    a.align_count = static_cast<std::uint8_t>(a.align_count > 2 ? a.align_count - 2 : 0);
    if (a.align_count == 0) SelfSyncLost(a, "eSyncState: SyncChannelSubState_Align -> SyncChannelSubState_UnSync");
  }
}

// ---- Traffic slot ---------------------------------------------------------------------------

// A voice burst in hang time: the MS voice sync starts the count, a burst
// without it is taken only while transmission drives the clock and the
// count is young (the sync burst A and the four after it, B to E); a taken
// one is indicated. A synced burst in the frame right after a header belongs
// to the transmission that header opened and counts on from it: the count
// follows the slots on the air, whether or not the transmit side has left
// hang time by the time the burst is read. The count's youth is that of the
// bursts since the sync, the header not among them: under load the transmit
// side can still be in hang time when burst E comes in.
bool CBowline_UMac::ReceiveVoiceBurst(UMacSlot& slot, const SlotBurstRecord& info, bool accepted) {
  if (!accepted) return false;
  if (info.stEmbPdu.eLogicalChannel == LogicalChannel::kSyncMsVoice) {
    const bool after_header =
        slot.header_received != 0 && info.slot_counter == NextCounter(slot.header_received - 1u, 2);
    slot.header_received = 0;
    slot.received_from_header = after_header ? 1 : 0;
    if (after_header) {
      CountUp(slot);
    } else {
      slot.voice_bursts_received = 1;
    }
  } else if (area_->tx_drives_clock != 0 && slot.voice_bursts_received <= kYoungCount + slot.received_from_header) {
    CountUp(slot);
  } else {
    return false;
  }
  const auto& p = info.stPayLoad;
  if (p.bits == 0 || p.ucLogicalChannelCrc == 0) return false;
  Req_Pdu& rec = slot.indication;
  StartVoiceIndication(rec, slot, PayLoadRequest_Voice_Payload, slot.channel_request.voice.lc_target);
  rec.bits = 216;
  std::memcpy(rec.voice.data, p.data, 27);
  rec.voice.letter = info.voice_burst_index;
  slot.indication_pending = 1;
  slot.indication_failed = 0;
  return true;
}

// A CSBK during a call: only P_MAINT is kept.
bool CBowline_UMac::ReceiveCsbkInCall(UMacSlot& slot, const SlotBurstRecord& info) {
  if (!Raw_Receive_Slot_Burst_AddPayload(slot, info)) return false;
  if (slot.indication.opcode == kCsbkoPMaint && slot.indication.fid == 0) {
    Trace_Text("P_MAINT while voice received!");
    return true;
  }
  std::memset(&slot.indication, 0, sizeof slot.indication);
  slot.indication_pending = 0;
  return false;
}

void CBowline_UMac::Raw_Receive_Slot_Burst_TierIII_Voice(UMacSlot& slot, SlotBurstRecord& info) {
  const std::uint32_t code = Code(info.stPayLoad.eLogicalChannel);
  const bool accepted = UplinkVoiceAccepted(slot);
  bool valid = false;
  const std::uint8_t state = slot.voice_payload_state;
  if (state == VoicePayloadState_Protected) {
    if (code == kBurstKindVoice) {
      valid = ReceiveVoiceBurst(slot, info, accepted);
    } else if (code == 10 || code == kBurstKindVoiceLcHeader) {
      if (accepted) {
        slot.voice_bursts_received = 1;
        slot.header_received = static_cast<std::uint16_t>(info.slot_counter % kSlotCounterModulo + 1u);
        valid = Raw_Receive_Slot_Burst_AddPayload(slot, info);
      }
    } else if (IsControlCode(code)) {
      valid = Raw_Receive_Slot_Burst_AddPayload(slot, info);
    }
  } else if (state >= VoicePayloadState_Header && state <= VoicePayloadState_Terminator && accepted) {
    CountUp(slot);
    if (state == VoicePayloadState_Header) {
      if (code == 0) {
        Trace_Text("Raw_Receive_Slot_Burst_TierIII_Voice(VoicePayloadState_Header): eLogicalChannel: Blank-Burst");
      } else if (code >= kBurstKindVoice && code <= kBurstKindVoiceLcHeader) {
        valid = Raw_Receive_Slot_Burst_AddPayload(slot, info);
      } else if (code == kBurstKindCsbk) {
        valid = ReceiveCsbkInCall(slot, info);
      }
    } else if (state == VoicePayloadState_Payload) {
      const LogicalChannel emb = info.stEmbRevData.eLogicalChannel;
      if ((emb == LogicalChannel::kReverseChannel || emb == LogicalChannel::kEmbeddedFullLc) &&
          Raw_Receive_Slot_Burst_AddEmbRev(slot, info)) {
        Raw_Send_Indication(slot.embedded_indication);
        std::memset(&slot.embedded_indication, 0, sizeof slot.embedded_indication);
      }
      if (code == kBurstKindVoice) {
        Raw_Receive_Slot_Burst_AddPayload(slot, info);  // recorded and looped back, not indicated
      } else if (code == 10 || code == kBurstKindVoiceLcHeader || code == kBurstKindTerminator) {
        if (code != kBurstKindTerminator) Trace("Raw_Receive_Slot_Burst_TierIII_Voice(): unexpected header %u", code);
        valid = Raw_Receive_Slot_Burst_AddPayload(slot, info);
      } else if (code == kBurstKindCsbk) {
        valid = ReceiveCsbkInCall(slot, info);
      }
    } else {
      if (code == kBurstKindTerminator) {
        valid = Raw_Receive_Slot_Burst_AddPayload(slot, info);
      } else if (code == kBurstKindCsbk) {
        valid = ReceiveCsbkInCall(slot, info);
      }
    }
  } else {
    Trace("Raw_Receive_Slot_Burst_TierIII_Voice(): state %u, burst %u", state, code);
  }
  Raw_Receive_Slot_Burst_End(slot, valid, info.slot_counter);
}

// ---- PDU assembly ---------------------------------------------------------------------------

void CBowline_UMac::StartIndication(UMacSlot& slot, std::uint32_t kind, std::uint8_t opcode, std::uint8_t fid,
                                    std::uint16_t bits, std::uint32_t address) {
  Req_Pdu& rec = slot.indication;
  rec.type = UMacMsgType_Ind_Pdu;
  rec.handle = kUMacHandleNone;
  rec.slot = slot.channel_request.slot;
  rec.kind = kind;
  rec.opcode = opcode;
  rec.fid = fid;
  rec.bits = bits;
  rec.address = address;
  rec.answer_slots = kNoAnswerSlots;
}

void CBowline_UMac::StartVoiceIndication(Req_Pdu& record, const UMacSlot& slot, std::uint32_t kind,
                                         std::uint32_t address) {
  std::memset(&record, 0, sizeof record);
  record.type = UMacMsgType_Ind_Pdu;
  record.handle = kUMacHandleNone;
  record.slot = slot.channel_request.slot;
  record.kind = kind;
  record.opcode = kRawField;
  record.fid = kRawField;
  record.address = address;
  record.answer_slots = kNoAnswerSlots;
  record.voice.sequence = slot.voice_bursts_received;
}

// A voice LC header or terminator: the nine LC bytes corrected by RS (12,9).
bool CBowline_UMac::AddLcHeader(UMacSlot& slot, const SlotBurstRecord& info, std::uint32_t kind, std::uint32_t mask) {
  const std::uint8_t* p = info.stPayLoad.data;
  Req_Pdu& rec = slot.indication;
  Rs129Scratch scratch{};
  std::uint8_t corrected[12] = {};
  const bool decoded = ReedSolomon129_Decode(scratch, p, BitsAt(p, 72, 24) ^ mask, corrected);
  StartVoiceIndication(rec, slot, kind, slot.channel_request.voice.lc_target);
  rec.bits = 56;
  slot.indication_pending = 1;
  slot.indication_failed = decoded ? 0 : 1;
  stk::CAnalyseData reader;
  reader.ReadData = decoded ? corrected : p;
  reader.ReadSize = 72;
  std::uint8_t pf = 0;
  reader.Get_Bits8(pf, 1);
  if (pf != 0) {
    Trace_Text("Voice-Header/Terminator failed because Protect Flag(PF) is not 'Not protected'");
    return false;
  }
  reader.Get_Skip(1);
  reader.Get_Bits8(rec.opcode, 6);
  reader.Get_Bits8(rec.fid, 8);
  reader.Get_Bytes(rec.voice.data, 56);
  if (!decoded) return false;
  Trace("Voice LC: FLCO %u, FID %u", rec.opcode, rec.fid);
  if (slot.channel_request.voice.ul_source == Voice_Ul_Source_Record) {
    Raw_Voice_Record_Store(m_pstInstance->voice_record[slot.channel_request.slot & 1u], rec, *this);
  }
  return true;
}

bool CBowline_UMac::AddMbcContinuation(UMacSlot& slot, const SlotBurstRecord& info) {
  Req_Pdu& rec = slot.indication;
  if (rec.type != UMacMsgType_Ind_Pdu || rec.kind != PayLoadRequest_Mbc) {
    Trace_Text("Raw_Receive_Slot_Burst_AddPayload(MBC-Continuation): No fragmentation is running!");
    return false;
  }
  const std::uint8_t* block = info.stPayLoad.data;
  stk::CAnalyseData reader = Reader(info.stPayLoad);
  std::uint8_t lb = 0;
  reader.Get_Bits8(lb, 1);
  const std::uint16_t length = lb != 0 ? kMbcLastBlockBits : kMbcBlockBits;
  if (rec.bits + length > kMbcMaxBits) {
    Trace("Raw_Receive_Slot_Burst_AddPayload(MBC-Continuation): %u + %u bits beyond %u", rec.bits, length, kMbcMaxBits);
    return false;
  }
  stk::CAnalyseData writer;
  AimWriter(writer, rec, 29, rec.bits);
  CopyBits(reader, writer, length);
  rec.bits = static_cast<std::uint16_t>(rec.bits + length);
  std::uint16_t reg = 0;
  std::memcpy(&reg, rec.data + kMbcCrcByte, 2);
  if (lb == 0) {
    reg = Crc16CcittChained(block, 96, reg, 0);
    std::memcpy(rec.data + kMbcCrcByte, &reg, 2);
    return true;
  }
  slot.indication_pending = 1;
  const bool match = Crc16CcittChained(block, 80, reg, 1) == BitsAt(block, 80, 16);
  slot.indication_failed = static_cast<std::uint8_t>(slot.indication_failed != 0 || !match ? 1 : 0);
  std::memset(rec.data + kMbcCrcByte, 0, 2);
  return slot.indication_failed == 0;
}

bool CBowline_UMac::AddDataHeader(UMacSlot& slot, const SlotBurstRecord& info) {
  Req_Pdu& rec = slot.indication;
  std::memset(&rec, 0, sizeof rec);
  const std::uint8_t* block = info.stPayLoad.data;
  const std::uint32_t dpf = BitsAt(block, 4, 4);
  if (dpf != 0) {
    Trace("Raw_Receive_Slot_Burst_AddPayload(Data-Header): DPF %u", dpf);
    return false;
  }
  StartIndication(slot, PayLoadRequest_Udt, kRawField, kRawField, kUdtHeaderBits, kAllOnes);
  const auto uab = static_cast<std::uint8_t>(BitsAt(block, 70, 2));
  rec.answer_slots = static_cast<std::uint8_t>(uab + 1);  // data blocks to follow
  std::memcpy(rec.data, block, kUdtHeaderBits / 8);
  const bool match = BlockCrcMatches(block, kCrcMaskDataHeader);
  slot.indication_failed = match ? 0 : 1;
  if (match) Raw_Update_SlotGranting(slot, uab, info.slot_counter);
  return match;
}

bool CBowline_UMac::AddDataBlock(UMacSlot& slot, const SlotBurstRecord& info) {
  Req_Pdu& rec = slot.indication;
  if (rec.type != UMacMsgType_Ind_Pdu) {
    Trace_Text("Raw_Receive_Slot_Burst_AddPayload(Rate1,1/2,3/4-Data): No fragmentation is running!");
    return false;
  }
  if (rec.kind != PayLoadRequest_Udt) {
    Trace("Raw_Receive_Slot_Burst_AddPayload(Rate1,1/2,3/4-Data): collecting kind %u", rec.kind);
    return false;
  }
  if (rec.answer_slots == 0) {
    Trace_Text("Raw_Receive_Slot_Burst_AddPayload(Rate1,1/2,3/4-Data): All requested slot received!");
    return false;
  }
  --rec.answer_slots;
  const bool last = rec.answer_slots == 0;
  const auto& p = info.stPayLoad;
  const std::uint16_t n = static_cast<std::uint16_t>(p.bits - (last ? kBlockCrcBits : 0));
  if (n + rec.bits > kUdtMaxBits) {
    Trace("Raw_Receive_Slot_Burst_AddPayload(Rate1,1/2,3/4-Data): %u + %u bits beyond %u", rec.bits, n, kUdtMaxBits);
    return false;
  }
  if (p.eLogicalChannel != LogicalChannel::kRateHalfData) {
    Trace_Text("Raw_Receive_Slot_Burst_AddPayload(Rate1,1/2,3/4-Data): Rate 1/2 needed!");
    return false;
  }
  stk::CAnalyseData reader = Reader(p);
  stk::CAnalyseData writer;
  AimWriter(writer, rec, 28, rec.bits);
  CopyBits(reader, writer, n);
  rec.bits = static_cast<std::uint16_t>(rec.bits + n);
  if (!last) return true;
  rec.address = slot.grant.address;
  slot.indication_pending = 1;
  const bool match = Crc16Ccitt(rec.data + kUdtHeaderBits / 8, static_cast<std::uint16_t>(rec.bits - kUdtHeaderBits)) ==
                     BitsAt(p.data, n, kBlockCrcBits);
  slot.indication_failed = match ? 0 : 1;
  return match;
}

bool CBowline_UMac::Raw_Receive_Slot_Burst_AddPayload(UMacSlot& slot, const SlotBurstRecord& info) {
  const auto& p = info.stPayLoad;
  const std::uint32_t code = Code(p.eLogicalChannel);
  Req_Pdu& rec = slot.indication;
  if (p.bits == 0 || p.ucLogicalChannelCrc == 0) {
    Trace("Raw_Receive_Slot_Burst_AddPayload(): burst %u without a sound payload", code);
    std::memset(&rec, 0, sizeof rec);
    slot.indication_pending = 0;
    return false;
  }
  const std::uint8_t* block = p.data;
  const UMacSlot& cslot = slot;
  const std::uint32_t lc_target = cslot.channel_request.voice.lc_target;
  bool result = false;
  try {
    stk::CAnalyseData reader = Reader(p);
    stk::CAnalyseData writer;
    // A CSBK or an MBC header: LB and PF checked, opcode and FID kept, the 64
    // content bits copied into the record and the block's masked CRC checked.
    const auto add_control_block = [&](const ControlBlockForm& form) {
      std::memset(&rec, 0, sizeof rec);
      StartIndication(slot, form.kind, 0, 0, 64, kAllOnes);
      if (form.single_block) slot.indication_pending = 1;
      std::uint8_t lb = 0, pf = 0;
      reader.Get_Bits8(lb, 1);
      reader.Get_Bits8(pf, 1);
      if (lb != form.last_block) {
        Trace_Text(form.wrong_last_block);
        return false;
      }
      if (pf != 0) {
        Trace_Text(form.protected_block);
        return false;
      }
      reader.Get_Bits8(rec.opcode, 6);
      reader.Get_Bits8(rec.fid, 8);
      AimWriter(writer, rec, form.content_byte, 0);
      CopyBits(reader, writer, 64);
      const bool match = BlockCrcMatches(block, form.crc_mask);
      slot.indication_failed = match ? 0 : 1;
      return match;
    };
    switch (code) {
      case kBurstKindVoice: {
        Req_Pdu item{};
        StartVoiceIndication(item, slot, PayLoadRequest_Voice_Generated, lc_target);
        item.type = UMacMsgType_Req_Pdu;
        item.bits = 216;
        item.voice.letter = info.voice_burst_index;
        std::memcpy(item.voice.data, block, 27);
        Raw_Receive_Slot_UPLane_AddMsg(slot, m_pstInstance->voice_record[slot.channel_request.slot & 1u], item, *this);
        break;
      }
      case 10: {
        StartVoiceIndication(rec, slot, PayLoadRequest_Voice_PiHeader, lc_target);
        rec.bits = 80;
        std::memcpy(rec.voice.data, block, 10);
        slot.indication_pending = 1;
        result = BlockCrcMatches(block, kCrcMaskPiHeader);
        slot.indication_failed = result ? 0 : 1;
        break;
      }
      case kBurstKindVoiceLcHeader: result = AddLcHeader(slot, info, PayLoadRequest_Voice_Header, kRsMaskVoiceLcHeader); break;
      case kBurstKindTerminator:
        result = AddLcHeader(slot, info, PayLoadRequest_Voice_Terminator, kRsMaskTerminatorLc);
        break;
      case kBurstKindCsbk: result = add_control_block(kCsbkForm); break;
      case kBurstKindMbcHeader: result = add_control_block(kMbcHeaderForm); break;
      case kBurstKindMbcContinuation: result = AddMbcContinuation(slot, info); break;
      case kBurstKindDataHeader: result = AddDataHeader(slot, info); break;
      case 17:
      case 18:
      case 20: result = AddDataBlock(slot, info); break;
      case kBurstKindUsbd: {
        std::memset(&rec, 0, sizeof rec);
        StartIndication(slot, PayLoadRequest_Usbd, kRawField, kRawField, 76, kAllOnes);
        slot.indication_pending = 1;
        reader.Get_Bits8(rec.data[0], 4);
        AimWriter(writer, rec, 29, 0);
        CopyBits(reader, writer, 76);
        result = BlockCrcMatches(block, kCrcMaskUsbd);
        slot.indication_failed = result ? 0 : 1;
        break;
      }
      default: break;
    }
  } catch (const stk::CAnalyseDataException&) {
    Trace_Text("Raw_Receive_Slot_Burst_AddPayload( CATCH )");
  }
  if (!result) {
    std::memset(&rec, 0, sizeof rec);
    slot.indication_pending = 0;
  }
  return result;
}

bool CBowline_UMac::Raw_Receive_Slot_Burst_AddEmbRev(UMacSlot& slot, const SlotBurstRecord& info) {
  const auto& part = info.stEmbRevData;
  if (part.bits == 0 || part.ucLogicalChannelCrc == 0) {
    Trace_Text("Raw_Receive_Slot_Burst_AddEmbRev(): no sound embedded part");
    return false;
  }
  Req_Pdu& rec = slot.embedded_indication;
  const UMacSlot& cslot = slot;
  bool result = false;
  try {
    stk::CAnalyseData reader = Reader(part);
    switch (part.eLogicalChannel) {
      case LogicalChannel::kEmbeddedFullLc: {
        StartVoiceIndication(rec, slot, PayLoadRequest_Voice_FullLc, cslot.channel_request.voice.lc_target);
        rec.bits = 56;
        std::uint8_t pf = 0;
        reader.Get_Bits8(pf, 1);
        if (pf != 0) {
          Trace_Text("FullLc failed because Protect Flag(PF) is not 'Not protected'");
          break;
        }
        reader.Get_Skip(1);
        reader.Get_Bits8(rec.opcode, 6);
        reader.Get_Bits8(rec.fid, 8);
        reader.Get_Bytes(rec.voice.data, 56);
        result = EmbeddedLcChecksum(part.data) == BitsAt(part.data, 72, 5);
        slot.indication_failed = result ? 0 : 1;
        break;
      }
      case LogicalChannel::kReverseChannel: {
        std::memset(&rec, 0, sizeof rec);
        if (BitsAt(part.data, 0, 32) == 0) {
          Trace_Text("Raw_Receive_Slot_Burst_AddEmbRev(ReverseCh): Null-Msg");
          break;
        }
        StartVoiceIndication(rec, slot, PayLoadRequest_Voice_ReverseCh, cslot.channel_request.voice.lc_source);
        rec.bits = 4;
        const auto command = static_cast<std::uint8_t>(BitsAt(part.data, 0, 4));
        const auto crc = static_cast<std::uint8_t>(BitsAt(part.data, 4, 7));
        rec.voice.data[0] = static_cast<std::uint8_t>(command << 4);
        const std::uint8_t expected = ReverseChannelCrc7(command);
        result = crc == expected || crc == ((expected ^ kRevChCrcMask) & 0x7Fu);
        slot.indication_failed = result ? 0 : 1;
        if (result) Trace_Text("Raw_Receive_Slot_Burst_AddEmbRev(ReverseCh): PDU received");
        break;
      }
      default: break;
    }
  } catch (const stk::CAnalyseDataException&) {
    Trace_Text("Raw_Receive_Slot_Burst_AddEmbRev( CATCH )");
  }
  if (!result) std::memset(&rec, 0, sizeof rec);
  return result;
}

// ---- Uplink grant -------------------------------------------------------------------------

bool CBowline_UMac::DelayedMsSending() const {
  return settings_ == nullptr || settings_->BehaviouralPatterns.Tscc_Delayed_Ms_Sending == 1;
}

void CBowline_UMac::Raw_Update_SlotGranting(UMacSlot& slot, std::uint8_t uab, std::uint32_t counter) {
  UMacGrant& g = slot.grant;
  if (g.handle == 0 || g.first_slot == kNotStarted) {
    Trace_Text("Raw_Update_SlotGranting(): Grant not yet started!");
    return;
  }
  std::uint32_t left = uab + 1u;
  if (DelayedMsSending() && counter == g.first_slot) ++left;
  g.slots_left = static_cast<std::uint8_t>(left);
  g.deadline = NextCounter(counter, static_cast<std::int32_t>(2 * left));
  Trace("Raw_Update_SlotGranting(): slots left %u, deadline %u", left, g.deadline);
}

bool CBowline_UMac::Raw_Receive_Slot_Burst_Grant(UMacSlot& slot, bool valid, std::uint32_t c) {
  UMacGrant& g = slot.grant;
  if (g.handle == 0 || g.first_slot == kNotStarted) {
    Trace_Text("Raw_Receive_Slot_Burst_Grant(): No active grant");
    if (valid && (slot.indication.kind == PayLoadRequest_Mbc || slot.indication.kind == PayLoadRequest_Udt)) {
      Trace_Text("No grant but MBC/UDT, clean...");
      std::memset(&slot.indication, 0, sizeof slot.indication);
      slot.indication_pending = 0;
      slot.indication_failed = 0;
    }
    return false;
  }
  const bool delayed = DelayedMsSending();
  if (delayed && c == g.first_slot && valid && g.slots_left != 0) {
    Trace_Text("Mobile delayed send: Successfully start in first granting slot!");
    g.deadline = NextCounter(g.deadline, -2);
    --g.slots_left;
  }
  if (Fold(c, g.first_slot) < 0) {
    Trace("Raw_Receive_Slot_Burst_Grant(): %u before the first granted slot %u", c, g.first_slot);
    return false;
  }
  const std::int32_t to_deadline = Fold(c, g.deadline);
  if (to_deadline <= 0) {
    g.history = g.history * 2 + (valid ? 0u : 1u);
    if (delayed && c == g.first_slot && g.history == 1) {
      g.history = 0;
      Trace_Text("Mobile delayed send: No start in first granting slot!");
    }
  } else {
    Trace("Raw_Receive_Slot_Burst_Grant(): %u after the deadline %u", c, g.deadline);
  }
  const bool answer = slot.indication_pending != 0 && g.history == 0;
  const auto finish = [&] {
    std::memset(&slot.indication, 0, sizeof slot.indication);
    std::memset(&slot.embedded_indication, 0, sizeof slot.embedded_indication);
    slot.indication_pending = 0;
    slot.indication_failed = 0;
    g = {};
    g.first_slot = g.deadline = kNotStarted;
  };
  const auto indicate = [&] {
    slot.indication.handle = g.handle;
    slot.indication.answer_slots = kNoAnswerSlots;
    Raw_Send_Indication(slot.indication);
  };
  if (to_deadline >= 0) {
    if (answer && slot.indication_failed == 0) {
      indicate();
    } else {
      Raw_Send_Confirm(g.handle, slot.indication_failed != 0 ? UMacConfirm_AnswerFailed : UMacConfirm_NoAnswer, 0);
    }
    finish();
  } else if (answer) {
    indicate();
    finish();
  }
  return true;
}

}  // namespace bowline
