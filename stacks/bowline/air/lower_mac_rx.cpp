// Lower MAC, receive side: one received slot through the receiver into soft
// bits, then the burst decoded with the codes of ETSI TS 102 361-1: the
// transmitter class it comes from (with trust levels, so that a stray burst
// does not move the channel), the CACH and its short LC, the sync word or the
// EMB with its embedded signalling, the slot type and the payload, each bit a
// code checks entered in the burst's error map; and whether the burst is
// accepted as the channel's own.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/dmr_fec.h"
#include "stacks/bowline/air/burst_coding.h"
#include "stacks/bowline/air/dmr_checks.h"
#include "stacks/bowline/air/lower_mac.h"

namespace bowline {
namespace {

using plat::dmr::FecDecoded;

// Transmitter class of each sync type 0..9.
constexpr std::array<std::uint32_t, 10> kOriginatorOfSync = {
    kOriginatorNone, kOriginatorBs,     kOriginatorBs,     kOriginatorMs,     kOriginatorMs,
    kOriginatorDirect, kOriginatorDirect, kOriginatorDirect, kOriginatorDirect, kOriginatorNone};
// Highest sync type decoded: Raw_Receive_Burst refuses any type above it and Raw_Receive_CheckSync
// skips them, so kOriginatorOfSync and the sync pattern table are only indexed within range.
constexpr std::uint32_t kLastSyncType = kSyncTypeMsReverseChannel;

// Credit a sync adds to its transmitter class's trust; with the decay of one per burst in
// Raw_Update_TrustLevel, a class gains a net 12 a burst, 24 while it is the class in use.
constexpr std::uint8_t kTrustStep = 12;
// Cap applied before the +1 and the decay, so a class's trust stays within 120 and fits its byte.
constexpr std::uint8_t kTrustLimit = 120;
// A clean credit raises a colour code's trust to min(trust, 18) + 2, so at most 20, while every
// other code loses 1.
constexpr std::uint32_t kColourTrustLimit = 18;
constexpr std::uint32_t kColourTrustStep = 2;
// One clean credit from zero gives 2, enough for TrustedColourCode to name that code if no other
// code is higher.
constexpr std::uint32_t kColourTrustedAt = 2;
// Marks "no colour code" in last_colour_code and in TrustedColourCode's result; it lies outside
// the 0..15 of a 4-bit code.
constexpr std::uint8_t kNoColourCode = 255;
// An unforced automatic slot may miss this many syncs in a row; the 25th burst without sync resets
// its state.
constexpr std::uint8_t kMissedSyncLimit = 24;

// Bit errors an undecodable word adds.
constexpr std::uint16_t kEmbFailureErrors = 9;
// Added when the first Hamming row of a reverse-channel word cannot be corrected.
constexpr std::uint16_t kReverseChannelFailureErrors = 5;
// Added when the 20-bit Golay slot-type word cannot be decoded.
constexpr std::uint16_t kSlotTypeFailureErrors = 12;

// Burst positions: the middle and its parts.
constexpr unsigned kSyncStart = 132;
// The 48 sync bits span 132..179; in an embedded burst the same span holds EMB bits 132..139, the
// 32-bit fragment 140..171 and EMB bits 172..179.
constexpr unsigned kSyncBits = 48;
constexpr unsigned kEmbFirstHalf = 132;
constexpr unsigned kFragmentStart = 140;
constexpr unsigned kEmbSecondHalf = 172;

// LCSS of a CACH or embedded fragment.
constexpr unsigned kLcssSingle = 0, kLcssFirst = 1, kLcssLast = 2, kLcssContinuation = 3;
// Short LCs whose last 9 payload bits are the common slot counter
// (C_SYS_Parms and P_SYS_Parms, ETSI TS 102 361-4).
constexpr unsigned kSlcoSysParmsC = 2, kSlcoSysParmsP = 3;
// Wrap of the 9-bit common slot counter: 511 advances to 0, while 512 stays the "not known"
// marker.
constexpr std::uint16_t kCommonSlotCounterModulo = 512;

// Symbols a second; Raw_Receive_Burst_Decode divides a sample offset by oversampling times this to
// get microseconds.
constexpr std::uint32_t kSymbolRate = 4800;
// 4800 symbols a second expressed per microsecond, turning a timing offset in microseconds into
// symbols.
constexpr double kSymbolsPerMicrosecond = 0.0048;

// All four fragment bits 0..3 set in short_lc_assembly or emb_assembly: the LC is complete.
constexpr unsigned kRowsAllReceived = 0xF;

// Odd sync types 1, 3, 5, 7 are voice and even types 2 to 8 data; 0 and 9 are neither.
constexpr bool IsVoiceSync(std::uint32_t t) { return t == 1 || t == 3 || t == 5 || t == 7; }
constexpr bool IsDataSync(std::uint32_t t) { return t == 2 || t == 4 || t == 6 || t == 8; }

// Bit routines on packed bytes, MSB first.
void Put_BitsAt(std::uint8_t* bytes, unsigned at, std::uint32_t value, unsigned n) {
  // Writes the low n bits of value MSB first from bit `at`, leaving the other bits of the touched
  // bytes alone; e.g. at 7, n 2 sets bit mask 0x01 of byte 0 and 0x80 of byte 1.
  for (unsigned k = 0; k < n; ++k) {
    const unsigned i = at + k;
    const auto mask = static_cast<std::uint8_t>(0x80u >> (i % 8));
    if (((value >> (n - 1 - k)) & 1u) != 0) {
      bytes[i / 8] = static_cast<std::uint8_t>(bytes[i / 8] | mask);
    } else {
      bytes[i / 8] = static_cast<std::uint8_t>(bytes[i / 8] & ~mask);
    }
  }
}
// Reads n bits (at most 32) from bit `at`, the first most significant: the inverse of Put_BitsAt.
std::uint32_t Get_BitsAt(const std::uint8_t* bytes, unsigned at, unsigned n) {
  std::uint32_t v = 0;
  for (unsigned k = 0; k < n; ++k) v = (v << 1) | ((bytes[(at + k) / 8] >> (7 - (at + k) % 8)) & 1u);
  return v;
}

// n burst bits from `at`, the first the most significant.
std::uint64_t BurstField(const BurstBits& bits, unsigned at, unsigned n) {
  // Burst bits are one a byte, 0 or 1, so they shift straight in; n must stay within 64.
  std::uint64_t v = 0;
  for (unsigned k = 0; k < n; ++k) v = (v << 1) | bits[at + k];
  return v;
}

// A received part: its head, its data cleared for the bits to come.
template <std::size_t N>
void StartPart(BurstPart<N>& part, LogicalChannel code, std::uint16_t bits, bool ok) {
  // The whole data array is zeroed, not only `bits`, so a shorter write later leaves no stale
  // bits; the CRC flag is 1 only when ok.
  part.eLogicalChannel = code;
  part.bits = bits;
  part.ucLogicalChannelCrc = ok ? 1 : 0;
  std::memset(part.data, 0, N);
}

// Burst position of bit a of a de-interleaved BPTC or rate 3/4 block.
constexpr unsigned BlockPosition(unsigned interleaved) { return interleaved < 98 ? 24 + interleaved : 92 + interleaved; }

// Picks the code with strictly the highest trust, so ties go to the lower code; below
// kColourTrustedAt no code is trusted.
std::uint8_t TrustedColourCode(const RxSlot& slot) {
  std::uint8_t best = kNoColourCode;
  std::uint32_t most = 0;
  for (unsigned c = 0; c < 16; ++c) {
    if (slot.colour_trust[c] > most) {
      most = slot.colour_trust[c];
      best = static_cast<std::uint8_t>(c);
    }
  }
  return most >= kColourTrustedAt ? best : kNoColourCode;
}

// The sync type a burst without sync is read by, from what its slot carries.
std::uint32_t PredictSyncType(const RxSlot& slot, const RxChannel& rx) {
  // For a burst without sync: what the slot is known to carry and the class in use decide which
  // sync type its payload is read by.
  const bool voice = slot.content == kContentVoice;
  const bool data = slot.content == kContentControl || slot.content == kContentPacketData ||
                    slot.content == kContentDualSlotData;
  switch (rx.originator_in_use) {
    case kOriginatorBs:
      return voice ? kSyncTypeBsVoice : data ? kSyncTypeBsData : kNoSync;
    case kOriginatorMs:
      // MS uplink reads only bursts after A to E (index 1..5 before the advance) as voice; with
      // index 0 or 6 nothing is read.
      return voice && slot.voice_burst_index >= 1 && slot.voice_burst_index <= 5 ? kSyncTypeMsVoice : kNoSync;
    case kOriginatorDirect:
      // Direct mode picks the slot-2 types when slot_parity is 0 and the slot-1 types otherwise.
      if (voice) return rx.slot_parity == 0 ? kSyncTypeDirectSlot2Voice : kSyncTypeDirectSlot1Voice;
      if (data) return rx.slot_parity == 0 ? kSyncTypeDirectSlot2Data : kSyncTypeDirectSlot1Data;
      return kNoSync;
    default:
      return kNoSync;
  }
}

}  // namespace

// Sends the text both to the trace writer and to standard output.
void CBowline_LMac::TraceAndPrint(const char* text) const {
  Trace(text);
  std::printf("%s\n", text);
}

// Clears every field of the receive channel, trust, fragments, slot states and averaging included;
// with keep, the forced class and both slots' sync positions survive, the frequency offsets do
// not.
void CBowline_LMac::ResetRxChannel(bool keep) {
  RxChannel& rx = m_pstInstance->rx;
  const std::uint32_t forced = rx.forced_originator;
  const std::uint32_t positions[2] = {rx.sync_position[0], rx.sync_position[1]};
  rx = RxChannel{};
  if (keep) {
    rx.forced_originator = forced;
    rx.sync_position[0] = positions[0];
    rx.sync_position[1] = positions[1];
  }
  // Every bit unchecked, so a later burst's map shows only what its own codes judged.
  std::fill(std::begin(rx.error_map), std::end(rx.error_map), kBitUnchecked);
  rx.common_slot_counter = kCommonSlotCounterUnknown;
  // Parity 1 until a slot counter or CACH sets it; both slots start with no colour code.
  rx.slot_parity = 1;
  for (RxSlot& slot : rx.stSlot) slot.last_colour_code = kNoColourCode;
}

// Source codes by class in use: BS 0 and 1, MS 1 and 2, direct 1 and 3 or 4 by slot parity; with
// no class only source1 is set, to 0.
void CBowline_LMac::SetSourceCodes(SlotBurstRecord* info) const {
  const RxChannel& rx = m_pstInstance->rx;
  switch (rx.originator_in_use) {
    case kOriginatorBs:
      info->source0 = 0;
      info->source1 = 1;
      break;
    case kOriginatorMs:
      info->source0 = 1;
      info->source1 = 2;
      break;
    case kOriginatorDirect:
      info->source0 = 1;
      info->source1 = rx.slot_parity == 0 ? 3 : 4;
      break;
    default:
      info->source1 = 0;
      break;
  }
}

// The stored mode is the inverse of the argument: argument 1 stores mode 0, under which the data
// type and the syncs decide the content.
bool CBowline_LMac::Set_Slot_Parameter_Receive(std::uint32_t slot_id, std::uint8_t mode) {
  if (m_pstInstance == nullptr) return false;
  if (!SlotAndModeAccepted(slot_id, mode)) return false;
  RxSlot& slot = m_pstInstance->rx.stSlot[slot_id];
  if (mode == 1) {
    Trace("Set to Voice channel, auto detect");
    slot.mode = 0;
    // Unknown, so that Raw_Receive_SlotType and the voice syncs settle it.
    slot.content = kContentUnknown;
  } else {
    Trace("Set to Idle, TSCC, Payload-Data");
    slot.mode = 1;
    // A fixed data slot: Raw_Receive_SlotType leaves its content alone while mode is 1.
    slot.content = kContentControl;
    if (slot.voice_burst_index != 0) {
      Trace("Switch off voice superframe");
      slot.voice_burst_index = 0;
    }
  }
  // The count of missed syncs starts over with the new mode.
  slot.missed_sync = 0;
  Trace("~#-Set_Slot_Parameter_Receive(): End");
  return true;
}

void CBowline_LMac::Set_Channel_Synced(std::uint32_t channel, std::uint32_t mode) {
  if (m_pstInstance == nullptr) return;
  if (channel != 0) {
    TraceValue(kCheckRefusedChannel, channel);
    return;
  }
  RxChannel& rx = m_pstInstance->rx;
  std::int32_t position = -1;
  switch (mode) {
    case 1:
      // Averaging starts with the last sync as its first sample; Receive_Burst adds each later
      // sync position while position_count is non-zero.
      position = static_cast<std::int32_t>(rx.last_sync_position);
      rx.position_sum = position;
      rx.position_count = 1;
      break;
    case 2:
      // Integer mean, e.g. a sum of 3002 over 3 positions gives 1000; without averaging the last
      // position is taken.
      position = rx.position_count != 0 ? rx.position_sum / static_cast<std::int32_t>(rx.position_count)
                                        : static_cast<std::int32_t>(rx.last_sync_position);
      rx.position_count = 0;
      break;
    default:
      // Any other mode stops averaging and passes -1.
      rx.position_count = 0;
      break;
  }
  // Without a receiver (physical mode 3) only the averaging state changes.
  if (phy_.receiver) phy_.receiver->SetTsSearchRange(position);
  Trace("~#-Set_Channel_Synced(): End");
}

bool CBowline_LMac::Receive_Force_Originator(std::uint32_t channel, std::uint32_t originator) {
  if (m_pstInstance == nullptr) return false;
  if (channel != 0) {
    TraceValue(kCheckRefusedChannel, channel);
    return false;
  }
  // Only the three classes lock the channel; any other value would lock it
  // to a class without trust level or source code.
  if (originator > kOriginatorDirect) {
    TraceValue(kCheckRefusedOriginator, originator);
    return false;
  }
  m_pstInstance->rx.forced_originator = originator;
  // One data sync type of each class, so the trust update credits the forced class and,
  // forced_originator being set already, switches to it at once.
  constexpr std::uint32_t kSyncOfClass[4] = {kNoSync, kSyncTypeBsData, kSyncTypeMsData, kSyncTypeDirectSlot1Data};
  // Releasing the lock leaves the class in use until the next burst's trust update chooses by
  // trust.
  if (originator != kOriginatorNone) Raw_Update_TrustLevel(kSyncOfClass[originator]);
  Trace("~#-Receive_Force_Originator(): End");
  return true;
}

// Called once a burst and by a forced lock: credits the sync's class, decays every class by 1,
// then follows the strongest class unless one is forced.
void CBowline_LMac::Raw_Update_TrustLevel(std::uint32_t sync_type) {
  RxChannel& rx = m_pstInstance->rx;
  const std::uint32_t c = kOriginatorOfSync[sync_type];
  if (c != kOriginatorNone) {
    // The +1 offsets this burst's decay: trust 0 becomes 13, then 12 after the loop, a net 12;
    // sync types 0 and 9 credit nothing.
    rx.trust[c] = static_cast<std::uint8_t>(std::min<unsigned>(rx.trust[c] + kTrustStep, kTrustLimit) + 1);
    if (c == rx.originator_in_use) {
      // The class in use is credited twice: from 0 it goes to 13, then 25, then 24 after the
      // decay.
      rx.trust[c] = static_cast<std::uint8_t>(std::min<unsigned>(rx.trust[c] + kTrustStep, kTrustLimit));
    }
  }
  std::uint32_t best = kOriginatorNone;
  // trust[0] is never credited, so a class needs trust above it to be chosen; on equal trust the
  // lower class number wins.
  for (std::uint32_t k = kOriginatorBs; k <= kOriginatorDirect; ++k) {
    if (rx.trust[k] != 0) --rx.trust[k];
    if (rx.trust[k] > rx.trust[best]) best = k;
  }
  const std::uint32_t chosen = rx.forced_originator != kOriginatorNone ? rx.forced_originator : best;
  if (chosen == rx.originator_in_use) return;
  // A new class: what was learnt of the old one no longer holds.
  const std::uint8_t kept = rx.trust[chosen];
  ResetRxChannel(true);
  rx.originator_in_use = rx.originator_in_use_copy = chosen;
  rx.trust[chosen] = kept;
}

// Direct-mode syncs name their slot and set slot_parity; every other sync type keeps the parity
// taken from the slot counter or CACH.
RxSlot& CBowline_LMac::Raw_Receive_GetSlot(std::uint32_t sync_type) {
  RxChannel& rx = m_pstInstance->rx;
  if (sync_type == kSyncTypeDirectSlot1Voice || sync_type == kSyncTypeDirectSlot1Data) {
    Trace("Raw_Receive_GetSlot( Tdma1 ): stSlot[0]");
    rx.slot_parity = 0;
  } else if (sync_type == kSyncTypeDirectSlot2Voice || sync_type == kSyncTypeDirectSlot2Data) {
    Trace("Raw_Receive_GetSlot( Tdma2 ): stSlot[1]");
    rx.slot_parity = 1;
  }
  RxSlot& slot = rx.stSlot[rx.slot_parity & 1u];
  // Slot 1 of dual-slot data shares slot 0's record, so both halves build one state.
  if (slot.content == kContentDualSlotData && rx.slot_parity == 1) {
    Trace("Raw_Receive_GetSlot( DualSlot ): stSlot[0]");
    return rx.stSlot[0];
  }
  return slot;
}

// Resets all of the slot's state but its mode; content takes the mode's value, so a data slot
// (mode 1) returns to kContentControl and an automatic one (mode 0) to kContentUnknown.
void CBowline_LMac::Raw_CleanSlotState(RxSlot& slot) {
  Trace("Raw_CleanSlotState()");
  const std::uint32_t mode = slot.mode;
  slot = RxSlot{};
  slot.mode = mode;
  slot.content = mode;
}

// Every code but a cleanly read one decays by 1; a clean read then lifts its own code to
// min(trust, 18) + 2, e.g. 0 to 2, and 19 or 20 to 20.
void CBowline_LMac::CreditColourCode(RxSlot& slot, bool clean, unsigned colour_code) {
  for (unsigned c = 0; c < 16; ++c) {
    if (slot.colour_trust[c] != 0 && (!clean || c != colour_code)) --slot.colour_trust[c];
  }
  // An unclean read credits nothing and leaves no last colour code, so Raw_Receive_Burst drops an
  // embedded burst's payload.
  if (!clean) {
    slot.last_colour_code = kNoColourCode;
    return;
  }
  slot.colour_trust[colour_code] = std::min(slot.colour_trust[colour_code], kColourTrustLimit) + kColourTrustStep;
  slot.last_colour_code = static_cast<std::uint8_t>(colour_code);
}

// Reads the 7-bit TACT and the 17-bit fragment, records the time slot and assembles first, two
// continuations and last into a short LC; false only for a single-fragment CACH, where the caller
// keeps the counter's parity.
bool CBowline_LMac::Raw_Receive_DecodeCach(SlotBurstRecord* info) {
  RxChannel& rx = m_pstInstance->rx;
  std::uint32_t tact = 0, fragment = 0;
  for (unsigned p : kCachTactPositions) tact = (tact << 1) | rx_bits_[p];
  for (unsigned p : kCachFragmentPositions) fragment = (fragment << 1) | rx_bits_[p];
  const FecDecoded t = plat::dmr::TactDecode(tact);
  // TACT data is 4 bits with 3 parity: the corrected word re-encoded shows which received bits
  // were flipped.
  const std::uint32_t corrected_tact = (t.data << 3) | plat::dmr::TactParity(t.data);
  bit_errors_ = static_cast<std::uint16_t>(bit_errors_ + t.corrected);
  for (unsigned k = 0; k < kCachTactPositions.size(); ++k) {
    // Bit k of the 7-bit word, first the most significant, belongs to TACT position k.
    rx.error_map[kCachTactPositions[k]] = static_cast<std::uint8_t>(((tact ^ corrected_tact) >> (6 - k)) & 1u);
  }
  // The low two data bits are the LCSS; the next bit set selects time slot 2, clear slot 1.
  const unsigned lcss = t.data & 3u;
  info->time_slot = ((t.data >> 2) & 1u) != 0 ? 2 : 1;
  // The CACH part holds the 7 corrected TACT bits, then the 17 fragment bits as received.
  StartPart(info->cach, LogicalChannel::kCachReceived, 24, true);
  Put_BitsAt(info->cach.data, 0, corrected_tact, 7);
  Put_BitsAt(info->cach.data, 7, fragment, 17);

  int index = -1;
  switch (lcss) {
    case kLcssSingle:
      // A single fragment drops any short LC being assembled.
      rx.short_lc_assembly = 0;
      return false;
    case kLcssFirst:
      rx.short_lc_assembly = 0;
      index = 0;
      break;
    case kLcssContinuation:
      // Continuations are taken only in order: after fragment 0 (0x1) as 1, after 0 and 1 (0x3) as
      // 2; anything else restarts the assembly.
      if (rx.short_lc_assembly == 0x1) {
        index = 1;
      } else if (rx.short_lc_assembly == 0x3) {
        index = 2;
      } else {
        rx.short_lc_assembly = 0;
      }
      break;
    case kLcssLast:
      // The last fragment always leaves a short-LC part, empty and failed unless it completes the
      // LC below.
      StartPart(info->short_lc, LogicalChannel::kShortLc, 0, false);
      if (rx.short_lc_assembly == 0x7) {
        index = 3;
      } else {
        rx.short_lc_assembly = 0;
      }
      break;
  }
  // An out-of-order fragment is discarded; still true, as the TACT itself was decoded.
  if (index < 0) return true;
  rx.short_lc_fragments[index] = fragment;
  rx.short_lc_assembly = static_cast<std::uint8_t>(rx.short_lc_assembly | (1u << index));
  if (rx.short_lc_assembly != kRowsAllReceived) return true;
  rx.short_lc_assembly = 0;

  // The four fragments read back into the three Hamming (17,12) rows and
  // their column parity row: fragment bit k is row k mod 4, column k div 4.
  std::uint32_t rows[4] = {};
  // 68 = 4 × 17 bits; e.g. k 5 is fragment 0 bit 5, row 1, column 1.
  for (unsigned k = 0; k < 68; ++k) {
    const std::uint32_t bit = (rx.short_lc_fragments[k / 17] >> (16 - k % 17)) & 1u;
    rows[k % 4] |= bit << (16 - k / 4);
  }
  std::uint32_t data[4] = {}, fixed[4] = {};
  unsigned corrected = 0;
  bool ok = true;
  for (unsigned r = 0; r < 4; ++r) {
    const FecDecoded d = Hamming17Decode(rows[r]);
    ok = ok && d.ok;
    corrected += d.corrected;
    data[r] = d.data;
    // Each row re-encoded from its 12 data bits and 5 parity bits, so the column check below works
    // on corrected rows.
    fixed[r] = (d.data << 5) | Hamming17Parity(d.data);
  }
  bit_errors_ = static_cast<std::uint16_t>(bit_errors_ + corrected);
  // A failed row or column check leaves the short-LC part empty and failed from the last-fragment
  // case; the TACT still counts.
  if (!ok) {
    Trace("Raw_Receive_DecodeCach(): CACH blockcode failure");
    return true;
  }
  // Row 3 carries the column parity: it must equal the XOR of rows 0 to 2.
  if ((fixed[0] ^ fixed[1] ^ fixed[2]) != fixed[3]) {
    Trace("Raw_Receive_DecodeCach(): CACH parity failure");
    return true;
  }
  StartPart(info->short_lc, LogicalChannel::kShortLc, 36, true);
  // 36 short-LC bits, 12 from each of the three data rows.
  for (unsigned r = 0; r < 3; ++r) Put_BitsAt(info->short_lc.data, 12 * r, data[r], 12);
  // The first 4 bits are the SLCO.
  const std::uint32_t slco = Get_BitsAt(info->short_lc.data, 0, 4);
  if (slco == kSlcoSysParmsC || slco == kSlcoSysParmsP) {
    // Bits 19 to 27 of the short LC; the sub count restarts so the counter advances after every
    // four bursts from here.
    rx.common_slot_counter = static_cast<std::uint16_t>(Get_BitsAt(info->short_lc.data, 19, 9));
    rx.common_sub_count = 0;
  }
  Trace("Raw_Receive_DecodeCach(): CACH decoded");
  return true;
}

// Decodes the 16-bit EMB around the fragment; on success credits its colour code and sends the 32
// middle bits to the reverse channel (LCSS single) or the embedded LC assembly; false only when
// the EMB fails.
bool CBowline_LMac::Raw_Receive_Embedded(RxSlot& slot, SlotBurstRecord* info) {
  RxChannel& rx = m_pstInstance->rx;
  // The EMB's two 8-bit halves lie either side of the fragment, at 132 and 172.
  const auto emb = static_cast<std::uint32_t>(BurstField(rx_bits_, kEmbFirstHalf, 8) << 8 |
                                              BurstField(rx_bits_, kEmbSecondHalf, 8));
  const FecDecoded d = plat::dmr::QrDecode(emb);
  StartPart(info->stEmbPdu, LogicalChannel::kEmb, 16, d.ok);
  if (!d.ok) {
    // A failed EMB keeps the received bits, leaves the error map unchecked and adds
    // kEmbFailureErrors.
    bit_errors_ = static_cast<std::uint16_t>(bit_errors_ + kEmbFailureErrors);
    Put_BitsAt(info->stEmbPdu.data, 0, emb, 16);
    return false;
  }
  const std::uint32_t fixed = plat::dmr::QrCodeword(d.data);
  Put_BitsAt(info->stEmbPdu.data, 0, fixed, 16);
  bit_errors_ = static_cast<std::uint16_t>(bit_errors_ + d.corrected);
  for (unsigned k = 0; k < 8; ++k) {
    rx.error_map[kEmbFirstHalf + k] = static_cast<std::uint8_t>(((emb ^ fixed) >> (15 - k)) & 1u);
    rx.error_map[kEmbSecondHalf + k] = static_cast<std::uint8_t>(((emb ^ fixed) >> (7 - k)) & 1u);
  }
  // The colour code is the top 4 of the 7 data bits; clean means no bit error in the whole burst
  // so far, CACH and EMB corrections included.
  CreditColourCode(slot, bit_errors_ == 0, d.data >> 3);
  // The low 2 data bits are the LCSS.
  const unsigned lcss = d.data & 3u;
  const auto middle = static_cast<std::uint32_t>(BurstField(rx_bits_, kFragmentStart, 32));
  if (lcss == kLcssSingle) {
    Raw_Receive_ReverseChannel(middle, info);
  } else {
    Raw_Receive_EmbeddedLc(slot, lcss, middle, info);
  }
  // True even when the reverse channel or embedded LC fails, as the EMB alone decides.
  return true;
}

// Both rows must give the same 11 bits, the second as sent or inverted; on a match the corrected
// 32 bits and their error map are stored.
bool CBowline_LMac::Raw_Receive_ReverseChannel(std::uint32_t middle32, SlotBurstRecord* info) {
  RxChannel& rx = m_pstInstance->rx;
  // Empty and failed until both rows agree.
  StartPart(info->stEmbRevData, LogicalChannel::kReverseChannel, 0, false);
  // Two Hamming (16,11) rows of one 11-bit message, the second sent as it
  // is or inverted.
  const std::uint32_t word = ReverseChannelDeinterleave(middle32);
  const FecDecoded first = plat::dmr::Hamming16Decode(word >> 16);
  if (!first.ok) {
    bit_errors_ = static_cast<std::uint16_t>(bit_errors_ + kReverseChannelFailureErrors);
    return false;
  }
  const std::uint32_t second_row = word & 0xFFFFu;
  const FecDecoded plain = plat::dmr::Hamming16Decode(second_row);
  const FecDecoded inverted = plat::dmr::Hamming16Decode(~second_row & 0xFFFFu);
  const bool plain_matches = plain.ok && plain.data == first.data;
  // The plain reading is preferred; the inverted one counts only when the plain one does not
  // match.
  const bool inverted_matches = !plain_matches && inverted.ok && inverted.data == first.data;
  if (!plain_matches && !inverted_matches) {
    // Without a match, the errors counted are the first row's and the lower of the two second-row
    // readings.
    bit_errors_ = static_cast<std::uint16_t>(bit_errors_ + first.corrected + std::min(plain.corrected, inverted.corrected));
    return false;
  }
  const FecDecoded& second = plain_matches ? plain : inverted;
  bit_errors_ = static_cast<std::uint16_t>(bit_errors_ + first.corrected + second.corrected);
  // The row re-encoded as 11 data bits and 5 parity bits, then repeated plainly or inverted as
  // received.
  const std::uint32_t row = (first.data << 5) | plat::dmr::Hamming16Parity(first.data);
  const std::uint32_t fixed = (row << 16) | (plain_matches ? row : (~row & 0xFFFFu));
  StartPart(info->stEmbRevData, LogicalChannel::kReverseChannel, 32, true);
  Put_BitsAt(info->stEmbRevData.data, 0, fixed, 32);
  // Sent bit i is the word's bit T(i).
  const std::uint32_t errors = word ^ fixed;
  for (unsigned i = 0; i < 32; ++i) {
    // Each burst position gets the error of the word bit kReverseChannelOrder maps it to.
    rx.error_map[kFragmentStart + i] = static_cast<std::uint8_t>((errors >> (31 - kReverseChannelOrder[i])) & 1u);
  }
  return true;
}

// Collects a slot's four embedded fragments in order; true while assembling or once a full LC is
// decoded, false for an out-of-order fragment or a failed row or parity check.
bool CBowline_LMac::Raw_Receive_EmbeddedLc(RxSlot& slot, unsigned lcss, std::uint32_t middle32,
                                           SlotBurstRecord* info) {
  RxChannel& rx = m_pstInstance->rx;
  int index = -1;
  switch (lcss) {
    case kLcssFirst:
      slot.emb_assembly = 0;
      index = 0;
      break;
    case kLcssContinuation:
      if (slot.emb_assembly == 0x1) {
        index = 1;
      } else if (slot.emb_assembly == 0x3) {
        index = 2;
      } else {
        slot.emb_assembly = 0;
      }
      break;
    // Only LCSS 2 reaches here; single fragments go to the reverse channel.
    default:  // last
      StartPart(info->stEmbRevData, LogicalChannel::kEmbeddedFullLc, 0, false);
      if (slot.emb_assembly == 0x7) {
        index = 3;
      } else {
        slot.emb_assembly = 0;
      }
      break;
  }
  if (index < 0) return false;
  slot.emb_fragments[index] = middle32;
  slot.emb_assembly = static_cast<std::uint8_t>(slot.emb_assembly | (1u << index));
  if (slot.emb_assembly != kRowsAllReceived) return true;
  slot.emb_assembly = 0;

  // Fragment bit k is row k mod 8, column k div 8 of seven Hamming (16,11)
  // rows and their column parity row.
  std::uint32_t rows[8] = {};
  // 128 = 4 × 32 bits into 8 rows of 16; e.g. k 100 is fragment 3 bit 4, row 4, column 12.
  for (unsigned k = 0; k < 128; ++k) {
    const std::uint32_t bit = (slot.emb_fragments[k / 32] >> (31 - k % 32)) & 1u;
    rows[k % 8] |= bit << (15 - k / 8);
  }
  std::uint32_t data[8] = {}, fixed[8] = {};
  std::uint32_t parity = 0;
  for (unsigned r = 0; r < 8; ++r) {
    const FecDecoded d = plat::dmr::Hamming16Decode(rows[r]);
    // Any row beyond correction drops the whole LC without counting its errors.
    if (!d.ok) return false;
    data[r] = d.data;
    fixed[r] = (d.data << 5) | plat::dmr::Hamming16Parity(d.data);
    if (r < 7) parity ^= fixed[r];
  }
  // Row 7 must equal the XOR of the corrected rows 0 to 6.
  if (parity != fixed[7]) return false;
  // 11 LC bits from rows 0 and 1, 10 from rows 2 to 6, whose last data bit
  // is one checksum bit each.
  StartPart(info->stEmbRevData, LogicalChannel::kEmbeddedFullLc, 77, true);
  // Rows 0 and 1 give 22 bits and rows 2 to 6 give 50, so the LC fills bits 0..71 and the checksum
  // 72..76, 77 in all.
  unsigned at = 0;
  std::uint32_t checksum = 0;
  for (unsigned r = 0; r < 7; ++r) {
    if (r < 2) {
      Put_BitsAt(info->stEmbRevData.data, at, data[r], 11);
      at += 11;
    } else {
      Put_BitsAt(info->stEmbRevData.data, at, data[r] >> 1, 10);
      at += 10;
      checksum = (checksum << 1) | (data[r] & 1u);
    }
  }
  Put_BitsAt(info->stEmbRevData.data, 72, checksum, 5);
  // The corrections within this burst's fragment, the last of the four.
  for (unsigned k = 96; k < 128; ++k) {
    const unsigned r = k % 8, column = k / 8;
    const auto wrong = static_cast<std::uint8_t>(((rows[r] ^ fixed[r]) >> (15 - column)) & 1u);
    rx.error_map[kFragmentStart + k - 96] = wrong;
    bit_errors_ = static_cast<std::uint16_t>(bit_errors_ + wrong);
  }
  return true;
}

// Decodes the Golay slot type, credits its colour code and, on an automatic voice slot, lets the
// data type settle what the slot carries.
bool CBowline_LMac::Raw_Receive_SlotType(RxSlot& slot, SlotBurstRecord* info) {
  RxChannel& rx = m_pstInstance->rx;
  // Ten bits before the sync span (122..131) and ten after it (180..189).
  const auto word = static_cast<std::uint32_t>(BurstField(rx_bits_, 122, 10) << 10 | BurstField(rx_bits_, 180, 10));
  const FecDecoded d = plat::dmr::GolayDecode(word);
  StartPart(info->stSlotType, LogicalChannel::kSlotType, 20, d.ok);
  if (!d.ok) {
    bit_errors_ = static_cast<std::uint16_t>(bit_errors_ + kSlotTypeFailureErrors);
    Put_BitsAt(info->stSlotType.data, 0, word, 20);
    return false;
  }
  // The 8 data bits re-encoded with 12 parity bits; the upper 4 are the colour code, the lower 4
  // the data type.
  const std::uint32_t fixed = (d.data << 12) | plat::dmr::GolayParity(d.data);
  Put_BitsAt(info->stSlotType.data, 0, fixed, 20);
  bit_errors_ = static_cast<std::uint16_t>(bit_errors_ + d.corrected);
  for (unsigned k = 0; k < 10; ++k) {
    rx.error_map[122 + k] = static_cast<std::uint8_t>(((word ^ fixed) >> (19 - k)) & 1u);
    rx.error_map[180 + k] = static_cast<std::uint8_t>(((word ^ fixed) >> (9 - k)) & 1u);
  }
  // Unlike the EMB, clean here means only that this word needed no correction.
  CreditColourCode(slot, d.corrected == 0, d.data >> 4);
  // A fixed data slot (mode 1) keeps its content.
  if (slot.mode != 0) return true;
  // On a voice slot with automatic detection the data type tells what the slot carries.
  const bool settled = slot.content == kContentControl || slot.content == kContentDualSlotData;
  switch (d.data & 0xFu) {
    case 0:  // PI header
    case 1:  // voice LC header
      slot.content = kContentVoice;
      slot.missed_sync = 0;
      break;
    case 2:  // terminator with LC
    case 9:  // idle
      if (slot.content == kContentVoice) {
        // Off the BS downlink a terminator or idle also clears the slot's voice state before it
        // becomes control.
        if (rx.originator_in_use != kOriginatorBs) Raw_CleanSlotState(slot);
        slot.content = kContentControl;
      } else if (slot.content == kContentUnknown && bit_errors_ == 0) {
        slot.content = kContentControl;
      }
      break;
    case 3:   // CSBK
    case 4:   // MBC header
    case 5:   // MBC continuation
    case 11:  // unified single block data
      if (!settled) slot.content = kContentControl;
      break;
    case 6:   // data header
    case 7:   // rate 1/2 data
    case 8:   // rate 3/4 data
    case 10:  // rate 1 data
      if (!settled) slot.content = kContentPacketData;
      break;
    default:
      break;
  }
  return true;
}

// Logical channel code 10 + data type, e.g. data type 3 gives code 13; empty and failed until a
// decoder fills it.
bool CBowline_LMac::Raw_Receive_PayLoad(std::uint8_t data_type, const std::int8_t* soft, SlotBurstRecord* info) {
  const auto code = static_cast<LogicalChannel>(10u + data_type);
  StartPart(info->stPayLoad, code, 0, false);
  switch (data_type) {
    case 8:
      return Raw_Receive_Rate34(soft, info);
    case 10:
      // Rate 1 data carries no code.
      StartPart(info->stPayLoad, code, 192, true);
      for (unsigned k = 0; k < 96; ++k) {
        Put_BitsAt(info->stPayLoad.data, k, rx_bits_[24 + k], 1);
        Put_BitsAt(info->stPayLoad.data, 96 + k, rx_bits_[192 + k], 1);
      }
      return true;
    case 12:
    case 13:
    case 14:
      // Types 12 to 14 are not decoded: the payload stays empty and failed.
      return false;
    case 15: {
      // The site's own self-synchronisation burst: slot counter, the three
      // markers and their masked CRC.
      const bool own = m_pstInstance->receive_type == 1 &&
                       info->stEmbPdu.eLogicalChannel == LogicalChannel::kSyncBsData && Raw_Receive_Bptc(info);
      const std::uint8_t* p = info->stPayLoad.data;
      bool marked = own;
      // The markers at payload bits 32, 48 and 64.
      for (unsigned k = 0; k < 3 && marked; ++k) marked = Get_BitsAt(p, 32 + 16 * k, 16) == kSelfSyncMarkers[k];
      // CRC over the first 80 payload bits (10 bytes), XORed with kSelfSyncCrcMask, expected at
      // bits 80..95.
      if (marked && Get_BitsAt(p, 80, 16) == static_cast<std::uint32_t>(Crc16Ccitt(p, 80) ^ kSelfSyncCrcMask)) {
        return true;
      }
      // A failed check keeps the part's code but no bits and a failed CRC flag.
      info->stPayLoad.bits = 0;
      info->stPayLoad.ucLogicalChannelCrc = 0;
      return false;
    }
    default:
      return Raw_Receive_Bptc(info);
  }
}

// Decodes the 196-bit BPTC block into 96 bits; on success every block position is marked right or
// wrong, on failure only the row codes' corrections are counted.
bool CBowline_LMac::Raw_Receive_Bptc(SlotBurstRecord* info) {
  RxChannel& rx = m_pstInstance->rx;
  const BptcDecoded d = DecodeBptc(rx_bits_);
  std::memcpy(info->stPayLoad.data, d.data.data(), d.data.size());
  if (!d.ok) {
    // Counted as far as each row's own Hamming (15,11) code tells.
    for (unsigned r = 0; r < 13; ++r) {
      std::uint32_t row = 0;
      // Row r is de-interleaved bits 1 + 15r to 15 + 15r; bit 0, R(3), lies in no row.
      for (unsigned c = 0; c < 15; ++c) row = (row << 1) | rx_bits_[BlockPosition(BptcInterleave(1 + 15 * r + c))];
      bit_errors_ = static_cast<std::uint16_t>(bit_errors_ + Hamming15Decode(row).corrected);
    }
    info->stPayLoad.bits = 0;
    info->stPayLoad.ucLogicalChannelCrc = 0;
    return false;
  }
  // R(3), which no code covers, is sent as 0: set, it counts as wrong.
  bit_errors_ = static_cast<std::uint16_t>(bit_errors_ + d.corrected + (d.reserved_bit ? 1 : 0));
  for (unsigned a = 0; a < 196; ++a) {
    // BlockPosition maps block bits below 98 to burst bits 24..121 and the rest to 190..287,
    // skipping slot type and sync: e.g. 98 goes to 190.
    const unsigned position = BlockPosition(BptcInterleave(a));
    // Bit 0 is judged by its value alone, the others against the corrected block.
    const bool wrong = a == 0 ? d.reserved_bit : rx_bits_[position] != d.block[a];
    rx.error_map[position] = wrong ? kBitWrong : kBitRight;
  }
  info->stPayLoad.bits = 96;
  info->stPayLoad.ucLogicalChannelCrc = 1;
  return true;
}

// Decodes the rate 3/4 payload from the soft values into 144 bits; its errors come from re-coding
// the decoded data against the hard decisions.
bool CBowline_LMac::Raw_Receive_Rate34(const std::int8_t* soft, SlotBurstRecord* info) {
  RxChannel& rx = m_pstInstance->rx;
  std::uint8_t data[18];
  DecodeRate34(soft, data);
  std::memcpy(info->stPayLoad.data, data, sizeof data);
  info->stPayLoad.bits = 144;
  // Marked passed whatever the data; its errors show only in the count and map below.
  info->stPayLoad.ucLogicalChannelCrc = 1;
  // The decoded path coded again shows which received bits it overruled.
  BurstBits coded{};
  PlaceRate34(coded, data);
  for (unsigned q = 0; q < 196; ++q) {
    const unsigned position = BlockPosition(q);
    const bool wrong = coded[position] != rx_bits_[position];
    rx.error_map[position] = wrong ? kBitWrong : kBitRight;
    bit_errors_ = static_cast<std::uint16_t>(bit_errors_ + (wrong ? 1 : 0));
  }
  return true;
}

// Compares the 48 received sync bits with the found type's pattern, table entry type − 1; no sync
// and types above kLastSyncType leave those bits unchecked.
void CBowline_LMac::Raw_Receive_CheckSync(std::uint32_t sync_type) {
  if (sync_type == kNoSync || sync_type > kLastSyncType) return;
  RxChannel& rx = m_pstInstance->rx;
  const std::uint64_t pattern = plat::dmr::kSyncPatterns[sync_type - 1];
  for (unsigned k = 0; k < kSyncBits; ++k) {
    const auto wrong = static_cast<std::uint8_t>(((pattern >> (kSyncBits - 1 - k)) & 1u) != rx_bits_[kSyncStart + k]);
    rx.error_map[kSyncStart + k] = wrong;
    bit_errors_ = static_cast<std::uint16_t>(bit_errors_ + wrong);
  }
}

// Packs the map into 72 bytes: bytes 0..35 mark each group's checked bits, 36..71 its wrong ones;
// e.g. bits 0..3 checked with bit 2 wrong give mask 0xF0 and value 0x20.
void CBowline_LMac::Raw_Receive_ErrorMap(SlotBurstRecord* info) {
  const RxChannel& rx = m_pstInstance->rx;
  BurstPart<72>& part = info->error_map;
  bool any = false, wrong = false;
  for (unsigned g = 0; g < kBurstBits / 8; ++g) {
    std::uint8_t mask = 0, value = 0;
    for (unsigned b = 0; b < 8; ++b) {
      const std::uint8_t m = rx.error_map[8 * g + b];
      if (m == kBitUnchecked) continue;
      mask = static_cast<std::uint8_t>(mask | (0x80u >> b));
      if (m == kBitWrong) value = static_cast<std::uint8_t>(value | (0x80u >> b));
    }
    // A group with no checked bit stays as it is; the part is started only at the first checked
    // group.
    if (mask == 0) continue;
    if (!any) StartPart(part, LogicalChannel::kErrorMap, 576, true);
    any = true;
    part.data[g] = mask;
    part.data[36 + g] = value;
    wrong = wrong || value != 0;
  }
  // CRC flag 1 when no checked bit was wrong; with nothing checked the part is left untouched.
  if (any) part.ucLogicalChannelCrc = wrong ? 0 : 1;
}

// Order: hard decisions, trust update, slot choice, CACH on the BS downlink, sync or EMB, slot
// type and payload, sync check, error map; true once decoding starts, kBurstFlagDecoded telling
// whether anything decoded.
bool CBowline_LMac::Raw_Receive_Burst(const std::int8_t* soft, std::uint32_t sync_type, SlotBurstRecord* info) {
  if (m_pstInstance == nullptr || soft == nullptr || info == nullptr) return false;
  if (sync_type > kLastSyncType) {
    TraceValue(kCheckRefusedSyncType, sync_type);
    return false;
  }
  LMacInstance& inst = *m_pstInstance;
  RxChannel& rx = inst.rx;
  // A positive soft value is a 1; zero counts as 0.
  for (unsigned i = 0; i < kBurstBits; ++i) rx_bits_[i] = soft[i] > 0 ? 1 : 0;
  bit_errors_ = 0;
  Raw_Get_RxTime(info);
  // Every bit starts unchecked; only the codes below mark bits.
  std::fill(std::begin(rx.error_map), std::end(rx.error_map), kBitUnchecked);
  Raw_Update_TrustLevel(sync_type);
  // Physical mode 0 takes the slot counter the caller set in info, the other modes the instance's
  // counter.
  const std::uint32_t counter = phy_.physical_mode == 0 ? info->slot_counter : inst.slot_counter;
  rx.slot_parity = static_cast<std::uint8_t>(counter & 1u);
  RxSlot* slot = &Raw_Receive_GetSlot(sync_type);
  bool decoded = false;
  // On the BS downlink the CACH names the slot: time slot 1 or 2 gives parity 0 or 1 and the slot
  // is chosen again.
  if (rx.originator_in_use == kOriginatorBs && Raw_Receive_DecodeCach(info)) {
    rx.slot_parity = static_cast<std::uint8_t>(info->time_slot - 1);
    slot = &Raw_Receive_GetSlot(sync_type);
    decoded = true;
  } else {
    // Otherwise the time slot follows the parity.
    info->time_slot = static_cast<std::uint8_t>(rx.slot_parity + 1);
  }
  SetSourceCodes(info);

  // The sync type the payload is read by: the one found, or for a burst
  // without sync the one its slot leads to expect.
  std::uint32_t payload_sync = sync_type;
  if (sync_type == kNoSync) {
    // Missed syncs count only on an unforced automatic (mode 0) slot; the 25th in a row resets it
    // and its payload is skipped.
    const bool counting = rx.forced_originator == kOriginatorNone && slot->mode == 0;
    if (counting && ++slot->missed_sync > kMissedSyncLimit) {
      Raw_CleanSlotState(*slot);
    } else {
      payload_sync = PredictSyncType(*slot, rx);
      if (payload_sync != kNoSync) {
        // Kept only from the colour code the slot has come to trust.
        const bool emb = Raw_Receive_Embedded(*slot, info);
        // e.g. a first clean EMB of colour code 5 gives that code trust 2 and makes it the last
        // code, so its payload is kept.
        if (!emb || slot->last_colour_code == kNoColourCode || slot->last_colour_code != TrustedColourCode(*slot)) {
          if (emb) Trace("Receive_Burst: No data by EMB trustlevel");
          payload_sync = kNoSync;
        }
      }
    }
  } else {
    if (IsVoiceSync(sync_type)) {
      if (sync_type == kSyncTypeDirectSlot1Voice || sync_type == kSyncTypeDirectSlot2Voice) {
        // A direct-mode sync leaves the common slot counter unknown.
        rx.common_slot_counter = kCommonSlotCounterUnknown;
      }
      if (slot->mode == 0) {
        slot->content = kContentVoice;
        slot->missed_sync = 0;
        // 6, so the advance below wraps to 1.
        slot->voice_burst_index = 6;  // advanced below: a voice sync starts burst A
      }
    } else {
      if (sync_type == kSyncTypeDirectSlot1Data || sync_type == kSyncTypeDirectSlot2Data) {
        rx.common_slot_counter = kCommonSlotCounterUnknown;
      }
      slot->missed_sync = 0;
      // A data sync ends any voice superframe.
      slot->voice_burst_index = 0;
    }
    // stEmbPdu holds the sync's code, sync type + 26, which later tells a sync from an EMB.
    StartPart(info->stEmbPdu, static_cast<LogicalChannel>(sync_type + 26), 0, true);
  }
  // Voice bursts cycle 1..6: 6 % 6 + 1 is 1, and 5 becomes 6.
  if (slot->voice_burst_index != 0) slot->voice_burst_index = static_cast<std::uint8_t>(slot->voice_burst_index % 6 + 1);
  // With the counter known, every fourth burst advances it, 511 wrapping to 0.
  if (rx.common_slot_counter < kCommonSlotCounterUnknown && ++rx.common_sub_count >= 4) {
    rx.common_sub_count = 0;
    rx.common_slot_counter = static_cast<std::uint16_t>((rx.common_slot_counter + 1) % kCommonSlotCounterModulo);
  }
  info->voice_burst_index = slot->voice_burst_index;
  info->common_slot_counter = rx.common_slot_counter;

  if (payload_sync != kNoSync && !IsDataSync(payload_sync)) {
    // 108 bits each side of the middle: burst bits 24..131 and 180..287.
    StartPart(info->stPayLoad, LogicalChannel::kVoice, 216, true);
    for (unsigned k = 0; k < 108; ++k) {
      Put_BitsAt(info->stPayLoad.data, k, rx_bits_[24 + k], 1);
      Put_BitsAt(info->stPayLoad.data, 108 + k, rx_bits_[180 + k], 1);
    }
    decoded = true;
  } else if (IsDataSync(payload_sync) && Raw_Receive_SlotType(*slot, info)) {
    decoded = true;
    // The data type is slot-type bits 4..7.
    Raw_Receive_PayLoad(static_cast<std::uint8_t>(Get_BitsAt(info->stSlotType.data, 4, 4)), soft, info);
  }
  // Sync bits are checked last and add their errors to the count.
  Raw_Receive_CheckSync(sync_type);
  Raw_Receive_ErrorMap(info);
  info->bit_errors = bit_errors_;
  if (decoded) info->flags = static_cast<std::uint8_t>(info->flags | kBurstFlagDecoded);
  Trace("~#-Raw_Receive_Burst(): End");
  return true;
}

// Decodes one candidate, fills its frequency and timing figures and decides whether it is the
// channel's own; true only when accepted.
bool CBowline_LMac::Raw_Receive_Burst_Decode(const SoftBurst& burst, SlotBurstRecord* info,
                                             DmrMeasResults* measurement) {
  Raw_Receive_Burst(burst.soft_bits, burst.sync_type, info);
  const bool sync = burst.sync_type != kNoSync;
  bool timed = false;
  double offset_us = 0;
  if (sync) {
    const long hz = std::lround(burst.frequency_figure_hz);
    // Rounded and clamped to the int16 range.
    info->frequency_error = static_cast<std::int16_t>(
        std::clamp<long>(hz, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
    info->flags = static_cast<std::uint8_t>(info->flags | kBurstFlagFrequencyErrorValid);
    // With no receiver or a negative search position, no timing is given.
    const std::int32_t search = phy_.receiver ? phy_.receiver->search_position() : -1;
    if (search >= 0) {
      // e.g. 24 samples at 10 samples a symbol are 24e6 / 48000 = 500 µs, and 500 × 0.0048 = 2.4
      // symbols.
      const double samples = static_cast<double>(burst.sync_position) - search + burst.correlation_fraction;
      offset_us = samples * 1e6 / (static_cast<double>(phy_.receiver->oversampling()) * kSymbolRate);
      info->timing_offset_us = static_cast<std::int32_t>(std::lround(offset_us));
      info->flags = static_cast<std::uint8_t>(info->flags | kBurstFlagTimingValid);
      timed = true;
    }
  }
  if (measurement != nullptr) {
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    measurement->frequency_offset = sync ? burst.frequency_offset : kNan;
    measurement->frame_alignment_capture_us = timed ? static_cast<float>(offset_us) : 0.0f;
    measurement->frame_alignment_capture_symbols = timed ? static_cast<float>(offset_us * kSymbolsPerMicrosecond) : kNan;
    measurement->correlation_fraction = burst.correlation_fraction;
    measurement->voice_burst_index = info->voice_burst_index;
  }

  const auto payload = static_cast<std::uint32_t>(info->stPayLoad.eLogicalChannel);
  const bool payload_ok = info->stPayLoad.ucLogicalChannelCrc != 0;
  bool accepted = false;
  // When receiving its own bursts, only a self-sync payload that passed its checks is accepted.
  if (m_pstInstance->receive_type == 1) {
    if (info->stPayLoad.eLogicalChannel == LogicalChannel::kSelfSyncReceived && payload_ok) {
      Trace("Self-Sync accepted");
      std::printf("Self-Sync accepted, lPosition: %d (%d)\n", static_cast<int>(burst.sync_position),
                  static_cast<int>(burst.sync_position % 1440));
      accepted = true;
    }
  } else if (info->stPayLoad.eLogicalChannel == LogicalChannel::kVoice) {
    const auto emb = info->stEmbPdu.eLogicalChannel;
    // A voice payload counts only when a voice sync was found, not when read from an EMB.
    if (emb == LogicalChannel::kSyncBsVoice || emb == LogicalChannel::kSyncMsVoice ||
        emb == LogicalChannel::kSyncDirectSlot1Voice || emb == LogicalChannel::kSyncDirectSlot2Voice) {
      TraceAndPrint("Voice accept by TS");
      accepted = true;
    }
  } else if (payload >= static_cast<std::uint32_t>(LogicalChannel::kPiHeader) &&
             payload <= static_cast<std::uint32_t>(LogicalChannel::kUnifiedSingleBlockData)) {
    // A data payload passes on its own CRC or, failing that, on a decoded slot type.
    if (payload_ok) {
      TraceAndPrint("Data accept by stPayLoad.ucLogicalChannelCrc");
      accepted = true;
    } else if (info->stSlotType.eLogicalChannel == LogicalChannel::kSlotType && info->stSlotType.ucLogicalChannelCrc != 0) {
      TraceAndPrint("Data accept by stSlotType.ucLogicalChannelCrc");
      accepted = true;
    }
  }
  if (accepted) return true;
  // A refused burst outside a voice superframe withdraws a measurement already marked ready.
  if (info->voice_burst_index == 0 && measurement != nullptr &&
      MeasurementReady(*measurement).load() != 0) {
    MeasurementReady(*measurement).store(0);
    Trace("Raw_Receive_Burst_Decode: No measurement by not accepted burst!");
  }
  return false;
}

bool CBowline_LMac::Receive_Burst(const stk::ComplexSample* samples, std::uint32_t* count, SlotBurstRecord* info,
                                  DmrMeasResults* measurement) {
  if (m_pstInstance == nullptr || count == nullptr || info == nullptr) return false;
  LMacInstance& inst = *m_pstInstance;
  RxChannel& rx = inst.rx;
  // MS uplink keeps receiver state per slot by counter parity; self-sync always uses entry 0.
  const unsigned s = inst.receive_type == 0 ? info->slot_counter & 1u : 0u;
  if (samples == nullptr) {
    *count = 0;
    return false;
  }
  // Without a receiver (physical mode 3) nothing is demodulated: only the time and source codes
  // are filled.
  if (!phy_.receiver) {
    Raw_Get_RxTime(info);
    SetSourceCodes(info);
    return true;
  }
  dmrRx& receiver = *phy_.receiver;
  const stk::ComplexSample* in = samples;
  std::uint32_t n = *count;
  if (phy_.rx_resampler) {
    // Resampled into the instance's sample area, at most kMaxSamplesPerSlot samples.
    n = phy_.rx_resampler->ResampleComplex(samples, *count, inst.sample_area, kMaxSamplesPerSlot);
    in = inst.sample_area;
  }
  std::uint32_t taken = n;
  const bool searched = receiver.AnalyzeBuffer(in, &taken);
  if (!phy_.rx_resampler) *count = taken;  // resampled samples are all taken
  // The window is still filling: nothing is decoded and the time does not advance.
  if (!searched) {
    Trace("~#-CBowline_LMac::Receive_Burst( Fill IQ data )");
    return false;
  }

  SoftBurst burst{};
  // The stored sync position and frequency offset of slot s guide the soft decisions; `more` tells
  // whether other candidates remain.
  const bool more = receiver.Raw_MakeSoftBits(&burst, rx.sync_position[s], measurement, rx.frequency_offset[s]);
  // A retry decodes from the state before the first decoding, so that a
  // burst is counted once whichever candidate carries it.
  const RxChannel before = rx;
  const SlotBurstRecord offered = *info;
  bool ok = Raw_Receive_Burst_Decode(burst, info, measurement);
  // Each further candidate is decoded from the same starting state until one is accepted or the
  // receiver has none left.
  if (!ok && more) {
    const RxChannel first_rx = rx;
    const SlotBurstRecord first_info = *info;
    SoftBurst next{};
    while (!ok) {
      rx = before;
      *info = offered;
      if (!receiver.GetNextBurst(&next, rx.sync_position[s], measurement, rx.frequency_offset[s])) break;
      ok = Raw_Receive_Burst_Decode(next, info, measurement);
      if (ok) burst = next;
    }
    if (!ok) {
      // No candidate was the channel's: the slot stands as first decoded,
      // and the window moves on by one slot as for any other.
      rx = first_rx;
      *info = first_info;
      receiver.Raw_Drop_Samples();
      Raw_Advance_RxTime();
      return true;
    }
  }
  // MS uplink stores position and offset for this slot only; an accepted self-sync moves both
  // slots to the site's own timing.
  if (inst.receive_type == 0) {
    rx.frequency_offset[s] = burst.frequency_offset;
    rx.sync_position[s] = burst.sync_position;
  } else if (info->stPayLoad.eLogicalChannel == LogicalChannel::kSelfSyncReceived) {
    for (unsigned k = 0; k < 2; ++k) {
      rx.frequency_offset[k] = burst.frequency_offset;
      rx.sync_position[k] = burst.sync_position;
    }
  }
  rx.last_sync_position = burst.sync_position;
  // While averaging, each burst's sync position is added for Set_Channel_Synced mode 2.
  if (rx.position_count != 0) {
    rx.position_sum += static_cast<std::int32_t>(burst.sync_position);
    ++rx.position_count;
  }
  // The slot's samples leave the window before the receive time advances.
  receiver.Raw_Drop_Samples();
  Raw_Advance_RxTime();
  return true;
}

}  // namespace bowline
