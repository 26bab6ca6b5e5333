/*
 * Builds DMR bursts for the lower MAC and turns them into IQ samples or soft bytes. The setters
 * (Set_Channel_Parameter, Build_ShortLC, Build_FullLc, Build_ReverseCh) store pending content in
 * the LMacInstance. Raw_Build_Burst then fills one burst from its CACH, payload and embedded
 * middle part, ORs the flags each builder returns, and can report every part in a SlotBurstRecord.
 * Raw_Build_Burst_Bits and Raw_Modulate_Burst pass the built burst to Modulate, which uses the
 * modulator and resamplers that Raw_Create_PhyObjects builds from a table of physical modes.
 * Raw_Init_LMac resets the instance and prepares the idle and self-sync requests that burst
 * building draws on.
 */
#include "stacks/bowline/air/lower_mac.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "platform/dmr_fec.h"
#include "stacks/bowline/air/burst_coding.h"
#include "stacks/bowline/air/dmr_checks.h"
#include "stacks/bowline/air/receive_tables.h"
#include "stacks/bowline/air/rx_resamplers.h"
#include "stacks/bowline/air/shaping_tables.h"
#include "stacks/bowline/air/tx_interpolators.h"

namespace bowline {
namespace {

// ETSI TS 102 361-1 D.2: the idle message, 96 bits.
constexpr std::uint8_t kIdleMessage[12] = {0xFF, 0x83, 0xDF, 0x17, 0x32, 0x09, 0x4E, 0xD1, 0xE7, 0xCD, 0x8A, 0x91};

// Null embedded LC: FLCO 8 (2 zero bits, 001000), 12 zero bits, 111, 49 zero bits.
constexpr std::uint8_t kNullEmbeddedLc[9] = {0x08, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Length of one slot in milliseconds; each advance of the tx or rx clock adds it, e.g. 12000
// becomes 12030.
constexpr std::uint32_t kSlotMs = 30;
// Bit count a Short LC must have to be stored; Raw_Build_ShortLC uses the pending one only at
// exactly this length.
constexpr std::uint32_t kShortLcBits = 36;
// Bit count of a stored full LC: 72 LC bits in nine bytes plus a 5-bit checksum at the top of byte
// 9.
constexpr std::uint32_t kFullLcBits = 77;
// The low two bits of cach_state and emb_state count the LC fragment 0..3 being sent, wrapping
// from 3 to 0.
constexpr std::uint8_t kStateFragmentMask = 0x03;
// Set in the same state byte when the fragments come from a real PDU rather than the null message;
// it decides the null flags in the result.
constexpr std::uint8_t kStateRealContent = 0x10;
// The low three bits of reverse-channel flags hold the remaining repeat count.
constexpr std::uint8_t kRepeatMask = 0x07;
// Build_ReverseCh caps a requested repeat count at this value.
constexpr std::uint8_t kMaxRepeat = 6;
// Flag bit asking for the second Hamming row of an 11-bit reverse channel message to be inverted.
constexpr std::uint8_t kInvertSecondRow = 0x80;
// Soft byte written for a one bit when there is no modulator.
constexpr std::uint8_t kSoftOne = 0x40;
// Soft byte written for a zero bit when there is no modulator.
constexpr std::uint8_t kSoftZero = 0xC0;

// Codes of the LCSS of a fragment.
constexpr unsigned kLcssSingle = 0, kLcssFirst = 1, kLcssLast = 2, kLcssContinuation = 3;
// LCSS by fragment counter 0..3.
constexpr std::array<unsigned, 4> kLcssOfFragment = {kLcssFirst, kLcssContinuation, kLcssContinuation, kLcssLast};

// Embedded modes of a request.
enum EmbeddedMode : std::uint8_t { kEmbAuto = 0, kEmbSync = 1, kEmbFullLc = 2, kEmbReverse = 3, kEmbRaw = 4 };


// How a payload is placed: voice without a slot type, the three other codings followed by a slot
// type.
enum class Coding { kVoice, kBptc, kRate34, kRate1 };
// One row per logical channel kind, holding the trace text, the coding, the slot-type data type
// and the payload bit count reported in the record.
struct PayloadRow {
  LogicalChannel kind;
  const char* trace;
  Coding coding;
  std::uint8_t data_type;
  std::uint16_t bits;
};
// Searched linearly by FindPayloadRow; a kind missing here is built as idle and returns no payload
// flag.
constexpr PayloadRow kPayloadRows[] = {
    {LogicalChannel::kVoice, "Raw_Build_PayLoad(): Voice-Payload", Coding::kVoice, 0, 216},
    {LogicalChannel::kPiHeader, "Raw_Build_PayLoad(): PI_Header", Coding::kBptc, 0, 96},
    {LogicalChannel::kVoiceLcHeader, "Raw_Build_PayLoad(): Voice-Header", Coding::kBptc, 1, 96},
    {LogicalChannel::kTerminatorWithLc, "Raw_Build_PayLoad(): Voice-Terminator", Coding::kBptc, 2, 96},
    {LogicalChannel::kCsbk, "Raw_Build_PayLoad(): CSBK", Coding::kBptc, 3, 96},
    {LogicalChannel::kMbcHeader, "Raw_Build_PayLoad(): MBC-Header", Coding::kBptc, 4, 96},
    {LogicalChannel::kMbcContinuation, "Raw_Build_PayLoad(): MBC-Continuation", Coding::kBptc, 5, 96},
    {LogicalChannel::kDataHeader, "Raw_Build_PayLoad(): Data-Header", Coding::kBptc, 6, 96},
    {LogicalChannel::kRateHalfData, "Raw_Build_PayLoad(): Rate 1/2 Data", Coding::kBptc, 7, 96},
    {LogicalChannel::kRateThreeQuarterData, "Raw_Build_PayLoad(): Rate 3/4 Data", Coding::kRate34, 8, 144},
    {LogicalChannel::kIdle, "Raw_Build_PayLoad(): Idle", Coding::kBptc, 9, 96},
    {LogicalChannel::kRateOneData, "Raw_Build_PayLoad(): Rate 1 Data", Coding::kRate1, 10, 192},
    {LogicalChannel::kUnifiedSingleBlockData, "Raw_Build_PayLoad(): Unified Single Block Data", Coding::kBptc, 11, 96},
    {LogicalChannel::kSelfSync, "Raw_Build_PayLoad(): SelfSync", Coding::kBptc, 15, 96},
};

// Returns the first row whose kind equals the raw request kind, or null when none matches.
const PayloadRow* FindPayloadRow(std::uint32_t kind) {
  for (const PayloadRow& row : kPayloadRows) {
    if (static_cast<std::uint32_t>(row.kind) == kind) return &row;
  }
  return nullptr;
}

// Fills one part of the burst record with its code, its bit count and a CRC flag of 1; at most N
// bytes are copied, so a longer source is cut short.
template <std::size_t N>
void SetPart(BurstPart<N>& part, LogicalChannel code, std::uint16_t bits, const std::uint8_t* data,
             std::size_t bytes) {
  part.eLogicalChannel = code;
  part.bits = bits;
  part.ucLogicalChannelCrc = 1;
  // A part without data (a sync) passes no source at all.
  if (bytes != 0) std::memcpy(part.data, data, std::min(bytes, N));
}

// Burst bits of the instance, held one bit per byte.
BurstBits& Burst(LMacInstance& inst) { return inst.ucBurstData; }

// Wall-clock time since the epoch cut to whole seconds and given in milliseconds, e.g. 12.7 s
// gives 12000; it seeds the slot clocks.
std::uint64_t NowWholeSecondsMs() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count()) * 1000;
}

// What each physical mode transmits with.
struct PhyModeRow {
  // With 0, Raw_Create_PhyObjects drops the modulator and the receiver, and Modulate writes soft
  // bytes instead.
  std::uint16_t oversampling;  // 0: no modulator, soft bytes
  // Shaping filter and its tap count, handed to FourFskModulator together with the modulator mode.
  const float* shaping;
  std::uint32_t shaping_taps;
  // Only kContinuous marks the PHY as continuously modulating.
  std::uint32_t modulator_mode;
  // When nonzero, a single-stage complex tx resampler is built from this factor and the
  // interpolator taps.
  std::int32_t interpolator_up;  // 0: modulator output sent directly
  const float* interpolator;
  std::uint32_t interpolator_taps;
  // Output samples of one slot; Modulate never writes more than this.
  std::uint32_t tx_samples_per_slot;
  // Stages of the complex receive resampler, built with rx_largest_input as its largest input.
  std::uint32_t rx_stages;  // 0: no receive resampler
  stk::ResamplerStageSpec rx[2];
  std::uint32_t rx_largest_input;
  std::uint8_t two_slot_receive;  // the receiver's window holds two slots
};
constexpr std::uint32_t kLargestInterpolatorInput = 4896;  // two slots at 81600/s
// Receiver oversampling used in every receiver configuration.
constexpr std::uint32_t kRxOversampling = 10;
// Correlation threshold passed to every receiver configuration.
constexpr float kRxCorrelationThreshold = 0.9f;
// Indexed by the physical mode 0..3 given to Raw_Create_PhyObjects; row 0 also sets up the
// modulator built in the constructor, and row 3 has no modulator, so its bursts leave as soft
// bytes.
const PhyModeRow kPhyModes[] = {
    {10, kShapingTaps10.data(), 120, FourFskModulator::kContinuous, 0, nullptr, 0, 1440,
     1, {{3, 13, 112, kRxResampler0.data()}, {}}, 12672, 0},
    {17, kShapingTaps17.data(), 204, FourFskModulator::kSelfContained, 3, kTxInterpolator3.data(), 61, 7344,
     2, {{2, 3, 57, kRxResampler1First.data()}, {5, 17, 94, kRxResampler1Second.data()}}, 14688, 0},
    {17, kShapingTaps17.data(), 204, FourFskModulator::kSelfContained, 5, kTxInterpolator5.data(), 88, 12240,
     1, {{2, 17, 146, kRxResampler2.data()}, {}}, 24480, 1},
    {0, nullptr, 0, 0, 0, nullptr, 0, 0, 0, {{}, {}}, 0, 0},
};

}  // namespace

// The raw middle at bytes 132..179 and the soft-byte loop index this buffer, so its size is
// checked at compile time.
static_assert(sizeof(BurstBits) == 288);

// Starts with a mode-0 modulator marked continuous and a receiver searching MS-sourced syncs; both
// resamplers stay empty until Raw_Create_PhyObjects runs.
CBowline_LMac::CBowline_LMac(LMacInstance* instance, LMacTrace* trace) : m_pstInstance(instance), trace_(trace) {
  const PhyModeRow& mode0 = kPhyModes[0];
  phy_.modulator = std::make_unique<FourFskModulator>(mode0.oversampling, mode0.shaping, mode0.shaping_taps,
                                                      mode0.modulator_mode);
  phy_.tx_samples_per_slot = mode0.tx_samples_per_slot;
  phy_.continuous_modulation = 1;
  phy_.receiver = std::make_unique<dmrRx>(ReceiverConfig(kSearchMsSourced), trace_);
}

// Combines the fixed receive filter taps, oversampling and threshold with the current two-slot
// flag; the search type is passed through unchanged.
RxPhyConfig CBowline_LMac::ReceiverConfig(std::uint32_t search_type) const {
  return RxPhyConfig{kRxOversampling, kReceiveFilterTaps.data(), static_cast<std::uint32_t>(kReceiveFilterTaps.size()),
                     phy_.two_slot_receive, search_type, kRxCorrelationThreshold};
}

// Rebuilds the PHY for mode settings[1] (0..3) and accepts only settings[0] equal to 1. Resamplers
// and the slot sample count are cleared first, so a failed resampler creation returns false with
// tx_samples_per_slot at 0, and Modulate then produces nothing while a modulator still exists.
bool CBowline_LMac::Raw_Create_PhyObjects(const std::uint32_t* settings) {
  if (settings == nullptr || settings[0] != 1 || settings[1] > 3) return false;
  phy_.tx_resampler.reset();
  phy_.rx_resampler.reset();
  phy_.tx_samples_per_slot = 0;
  phy_.physical_mode = settings[1];
  // Both flags are set again below only for modes with a modulator; a soft-byte mode leaves them
  // at 0.
  phy_.two_slot_receive = phy_.continuous_modulation = 0;
  const PhyModeRow& row = kPhyModes[settings[1]];
  if (row.rx_stages != 0) {
    phy_.rx_resampler.reset(stk::Resampler::Create(stk::kResamplerComplex, row.rx, row.rx_stages, row.rx_largest_input));
    if (!phy_.rx_resampler) return false;
    phy_.rx_resampler->SetContinuous(1);
  }
  if (row.interpolator_up != 0) {
    const stk::ResamplerStageSpec stage{row.interpolator_up, 1, row.interpolator_taps, row.interpolator};
    phy_.tx_resampler.reset(stk::Resampler::Create(stk::kResamplerComplex, &stage, 1, kLargestInterpolatorInput));
    if (!phy_.tx_resampler) return false;
    phy_.tx_resampler->SetContinuous(1);
  }
  // Without a modulator the receiver is dropped as well, and Modulate falls back to soft bytes.
  if (row.oversampling == 0) {
    phy_.modulator.reset();
    phy_.receiver.reset();
  } else {
    phy_.modulator = std::make_unique<FourFskModulator>(row.oversampling, row.shaping, row.shaping_taps,
                                                        row.modulator_mode);
    phy_.continuous_modulation = row.modulator_mode == FourFskModulator::kContinuous ? 1 : 0;
    phy_.two_slot_receive = row.two_slot_receive;
    // The receive type stored by Set_Channel_Parameter picks the sync search, a nonzero value
    // searching BS-sourced bursts.
    const bool self_sync = m_pstInstance != nullptr && m_pstInstance->receive_type != 0;
    const RxPhyConfig config = ReceiverConfig(self_sync ? kSearchBsSourced : kSearchMsSourced);
    // An existing receiver is reset in place with the new configuration rather than replaced.
    if (phy_.receiver) {
      phy_.receiver->Reset(config);
    } else {
      phy_.receiver = std::make_unique<dmrRx>(config, trace_);
    }
  }
  phy_.tx_samples_per_slot = row.tx_samples_per_slot;
  return true;
}


// With no trace sink the helpers do nothing, so every check below also runs without tracing.
void CBowline_LMac::Trace(const char* text) const {
  if (trace_ != nullptr) trace_->Text(text);
}
void CBowline_LMac::TraceValue(std::uint32_t check, std::uint32_t value) const {
  if (trace_ != nullptr) trace_->Value(check, value);
}

// Prepares the two built-in requests: the idle request carries the idle message and stands in for
// unknown payload kinds, while the self-sync request asks for a sync middle with at set to 1.
void CBowline_LMac::SetupRequests() {
  LMacInstance& inst = *m_pstInstance;
  inst.idle_request = {};
  inst.idle_request.kind = static_cast<std::uint32_t>(LogicalChannel::kIdle);
  std::memcpy(inst.idle_request.payload, kIdleMessage, sizeof kIdleMessage);
  inst.self_sync_request = {};
  inst.self_sync_request.at = 1;
  inst.self_sync_request.embedded_mode = kEmbSync;
  inst.self_sync_request.kind = static_cast<std::uint32_t>(LogicalChannel::kSelfSync);
}

// A full init zeroes the whole instance except block_marker and resets every PHY object; a partial
// init keeps state such as the slot counter and receive settings and clears only the requests, the
// burst and the scratch areas. Both paths then clear the tx channel and slot state, reset the
// receive side and rebuild the requests.
void CBowline_LMac::Raw_Init_LMac(bool partial) {
  if (m_pstInstance == nullptr) return;
  LMacInstance& inst = *m_pstInstance;
  if (!partial) {
    // block_marker is saved because the memset below wipes the whole instance, slot counter,
    // receive type and reverse channel selector included.
    const std::uint32_t marker = inst.block_marker;
    std::memset(static_cast<void*>(&inst), 0, sizeof inst);
    inst.block_marker = marker;
    if (phy_.modulator) phy_.modulator->ResetState();
    if (phy_.receiver) phy_.receiver->Reset();
    if (phy_.tx_resampler) phy_.tx_resampler->ResetState();
    if (phy_.rx_resampler) phy_.rx_resampler->ResetState();
  } else {
    inst.idle_request = {};
    inst.self_sync_request = {};
    inst.ucBurstData.fill(0);
    std::memset(inst.coding_scratch, 0, sizeof inst.coding_scratch);
    std::memset(inst.interleave_scratch, 0, sizeof inst.interleave_scratch);
    std::memset(inst.code_rows, 0, sizeof inst.code_rows);
    std::memset(static_cast<void*>(inst.sample_area), 0, sizeof inst.sample_area);
  }
  inst.tx.colour_code = 0;
  inst.tx.short_lc_length = 0;
  std::memset(inst.tx.short_lc, 0, sizeof inst.tx.short_lc);
  inst.tx.cach_state = 0;
  inst.tx.slot[0] = {};
  inst.tx.slot[1] = {};
  // -1 marks that no burst has been built since init; Raw_Build_Burst overwrites it before the
  // CACH reads it.
  inst.tx.last_tx_slot_counter = -1;
  ResetRxChannel(partial);
  // The requests are rebuilt last because both paths cleared them.
  SetupRequests();
}

// Accepts only channel 0 and colour codes 0..15; a refusal is traced as a value and changes
// nothing. On success, e.g. (0, 3, 0, 0), colour code 3 is stored, and the receiver is switched or
// created only when the receive type changed or no receiver exists.
bool CBowline_LMac::Set_Channel_Parameter(std::uint32_t channel, std::uint8_t colour_code, std::uint8_t selector,
                                          std::uint8_t receive_type) {
  if (m_pstInstance == nullptr) return false;
  if (channel != 0) {
    TraceValue(kCheckRefusedChannel, channel);
    return false;
  }
  if (colour_code >= 16) {
    TraceValue(kCheckRefusedColourCode, colour_code);
    return false;
  }
  m_pstInstance->tx.colour_code = colour_code;
  // The receive type is the receiver's sync search: MS-sourced bursts (0) or
  // the site's own BS-sourced ones (1).
  if (receive_type != m_pstInstance->receive_type || !phy_.receiver) {
    if (phy_.receiver) {
      // An existing receiver only changes its sync search; it is not rebuilt.
      phy_.receiver->SetTsType(receive_type);
    } else {
      // With no receiver, e.g. after a soft-byte mode, one is created with the receive type used
      // directly as the search type.
      phy_.receiver = std::make_unique<dmrRx>(ReceiverConfig(receive_type), trace_);
    }
  }
  // Selector 1 makes Raw_Build_Embedded send the reverse channel of the same slot; any other value
  // sends that of the other slot.
  m_pstInstance->reverse_channel_selector = selector;
  m_pstInstance->receive_type = receive_type;
  Trace("~#-Set_Channel_Parameter(): End");
  return true;
}

// Accepts slots 0 and 1 and modes 0 and 1; the first refusal is traced with the refused value.
bool CBowline_LMac::SlotAndModeAccepted(std::uint32_t slot_id, std::uint8_t mode) const {
  if (slot_id > 1) {
    TraceValue(kCheckRefusedSlot, slot_id);
    return false;
  }
  if (mode > 1) {
    TraceValue(kCheckRefusedMode, mode);
    return false;
  }
  return true;
}

// Mode 1 lets the slot run voice superframes; any other mode stops a running superframe by zeroing
// its burst index.
bool CBowline_LMac::Set_Slot_Parameter_Send(std::uint32_t slot_id, std::uint8_t mode) {
  if (m_pstInstance == nullptr) return false;
  if (!SlotAndModeAccepted(slot_id, mode)) return false;
  TxSlot& slot = m_pstInstance->tx.slot[slot_id];
  slot.send_mode = mode;
  if (mode != 1 && slot.voice_burst_index != 0) {
    Trace("Switch off voice superframe");
    slot.voice_burst_index = 0;
  }
  Trace("~#-Set_Slot_Parameter_Send(): End");
  return true;
}

// Advances the slot counter modulo kSlotCounterModulo and returns it; 0xFFFFFFFF means there is no
// instance.
std::uint32_t CBowline_LMac::Raw_Next_SlotCounter() {
  if (m_pstInstance == nullptr) return 0xFFFFFFFFu;
  m_pstInstance->slot_counter = (m_pstInstance->slot_counter + 1) % kSlotCounterModulo;
  return m_pstInstance->slot_counter;
}

// Without data: empties the buffer, true when it was empty already. With
// data of the wanted bit count: stores it and marks the buffer full.
bool CBowline_LMac::StoreOrClear(std::uint8_t& length, std::uint8_t* buffer, std::size_t size,
                                 const std::uint8_t* data, std::uint32_t bits, std::uint32_t wanted,
                                 const char* clear_text) {
  if (data == nullptr || bits == 0) {
    Trace(clear_text);
    const bool was_empty = length == 0;
    length = 0;
    return was_empty;
  }
  // A wrong length is refused without touching the pending content.
  if (bits != wanted) {
    TraceValue(kCheckRefusedBits, bits);
    return false;
  }
  // The whole buffer size is copied, so the caller's data must provide that many bytes even though
  // only the wanted bits count.
  std::memcpy(buffer, data, size);
  // The length doubles as the pending flag: the build steps use the content only when it equals
  // the wanted bit count, and then zero it.
  length = static_cast<std::uint8_t>(wanted);
  return true;
}

// Queues a 36-bit Short LC for the next CACH cycle on channel 0, or clears it when no data is
// given.
bool CBowline_LMac::Build_ShortLC(std::uint32_t channel, const std::uint8_t* data, std::uint32_t bits) {
  if (m_pstInstance == nullptr) return false;
  if (channel != 0) {
    TraceValue(kCheckRefusedChannel, channel);
    return false;
  }
  TxChannel& tx = m_pstInstance->tx;
  const bool result = StoreOrClear(tx.short_lc_length, tx.short_lc, sizeof tx.short_lc, data, bits, kShortLcBits,
                                   "Clear ShortLC");
  Trace("~#-Build_ShortLC(): End");
  return result;
}

// The entry text is traced before the slot check, so a refused slot leaves an entry without an end
// text.
bool CBowline_LMac::Build_FullLc(std::uint32_t slot_id, const std::uint8_t* data, std::uint32_t bits) {
  if (m_pstInstance == nullptr) return false;
  Trace("CBowline_LMac:Build_FullLc()~#+");
  if (slot_id > 1) {
    TraceValue(kCheckRefusedSlot, slot_id);
    return false;
  }
  TxSlot& slot = m_pstInstance->tx.slot[slot_id];
  const bool result = StoreOrClear(slot.full_lc_length, slot.full_lc, sizeof slot.full_lc, data, bits, kFullLcBits,
                                   "Clear FullLC");
  Trace("~#-Build_FullLc(): End");
  return result;
}

// Stores an 11- or 32-bit reverse channel message; the upper five flag bits are kept and the
// repeat count is capped at 6, e.g. flags 0x87 are stored as 0x86.
bool CBowline_LMac::Build_ReverseCh(std::uint32_t slot_id, const std::uint8_t* data, std::uint32_t bits,
                                    std::uint8_t flags) {
  if (m_pstInstance == nullptr) return false;
  if (slot_id > 1) {
    TraceValue(kCheckRefusedSlot, slot_id);
    return false;
  }
  ReverseChannelRecord& rc = m_pstInstance->tx.slot[slot_id].reverse_channel;
  bool result = false;
  if (data == nullptr || bits == 0) {
    Trace("Clear RcCH");
    result = rc.length == 0;
    rc.length = 0;
  } else if (bits != 11 && bits != 32) {
    TraceValue(kCheckRefusedBits, bits);
  } else {
    // Zeroing first removes bytes of an earlier, longer message; 11 bits copy 2 bytes and 32 bits
    // copy 4.
    std::memset(rc.data, 0, sizeof rc.data);
    std::memcpy(rc.data, data, (bits + 7) / 8);
    rc.length = static_cast<std::uint8_t>(bits);
    rc.flags = static_cast<std::uint8_t>((flags & 0xF8) | std::min<std::uint8_t>(flags & kRepeatMask, kMaxRepeat));
    result = true;
  }
  Trace("~#-Build_ReverseCh(): End");
  return result;
}

// Reports the tx clock split into seconds and milliseconds; a zero tx clock is first seeded from
// the wall clock, and the rx clock is set to the same value.
void CBowline_LMac::Raw_Get_SlotTime(SlotBurstRecord* info) {
  if (phy_.tx_time_ms == 0) phy_.tx_time_ms = phy_.rx_time_ms = NowWholeSecondsMs();
  info->time_s = phy_.tx_time_ms / 1000;
  info->time_ms = static_cast<std::uint16_t>(phy_.tx_time_ms % 1000);
}

// Reports the rx clock the same way; a zero tx clock is seeded with it, while a running one is
// left alone.
void CBowline_LMac::Raw_Get_RxTime(SlotBurstRecord* info) {
  if (phy_.rx_time_ms == 0) {
    phy_.rx_time_ms = NowWholeSecondsMs();
    if (phy_.tx_time_ms == 0) phy_.tx_time_ms = phy_.rx_time_ms;
  }
  info->time_s = phy_.rx_time_ms / 1000;
  info->time_ms = static_cast<std::uint16_t>(phy_.rx_time_ms % 1000);
}

// Moves the rx clock on by one slot, seeding it first when it is zero.
void CBowline_LMac::Raw_Advance_RxTime() {
  if (phy_.rx_time_ms == 0) {
    phy_.rx_time_ms = NowWholeSecondsMs();
    if (phy_.tx_time_ms == 0) phy_.tx_time_ms = phy_.rx_time_ms;
  }
  phy_.rx_time_ms += kSlotMs;
}

// Moves the tx clock on by one slot; Modulate calls this after each burst it outputs.
void CBowline_LMac::Raw_Advance_SlotTime() {
  if (phy_.tx_time_ms == 0) phy_.tx_time_ms = phy_.rx_time_ms = NowWholeSecondsMs();
  phy_.tx_time_ms += kSlotMs;
}

// Builds one burst for channel 0: clears the burst bits, records the slot counter, and lets the
// CACH, payload and embedded builders fill their parts. The slot is the counter's low bit,
// reported 1-based as time_slot. A counter that differs from the instance's is traced but still
// built.
std::uint32_t CBowline_LMac::Raw_Build_Burst(std::uint32_t channel, const BurstRequest& request,
                                             SlotBurstRecord* info) {
  if (m_pstInstance == nullptr || channel != 0) return 0;
  LMacInstance& inst = *m_pstInstance;
  if (request.slot_counter != inst.slot_counter) TraceValue(kCheckSlotCounterMismatch, request.slot_counter);
  const unsigned p = request.slot_counter & 1u;
  if (info != nullptr) {
    *info = {};
    info->source0 = 0;
    info->source1 = 1;
    Raw_Get_SlotTime(info);
    info->slot_counter = request.slot_counter;
    info->common_slot_counter = 0xFFFF;
    info->voice_burst_index = inst.tx.slot[p].voice_burst_index;
    info->time_slot = static_cast<std::uint8_t>(p + 1);
  }
  inst.ucBurstData.fill(0);
  inst.tx.last_tx_slot_counter = static_cast<std::int32_t>(request.slot_counter);
  // The three builders write separate parts and all of them run; a zero result makes
  // Raw_Build_Burst_Bits skip modulation.
  return Raw_Build_Cach(request, info) | Raw_Build_PayLoad(request, info) | Raw_Build_Embedded(request, info);
}

// Fills the self-sync request's 96 payload bits with the current slot counter, the marker words
// and a masked CRC over the first 80 bits, then builds it like any other request.
std::uint32_t CBowline_LMac::Raw_Build_SelfSync_Burst(std::uint32_t channel, SlotBurstRecord* info) {
  if (m_pstInstance == nullptr || channel != 0) return 0;
  BurstRequest& req = m_pstInstance->self_sync_request;
  req.slot_counter = m_pstInstance->slot_counter;
  std::memset(req.payload, 0, sizeof req.payload);
  // Slot counter, three marker words, and the masked CRC of the 80 bits.
  codec_.WriteData = req.payload;
  codec_.WriteSize = 96;
  codec_.WritePos = 0;
  // A write past the 96 bits throws; it is traced and the burst is still built from what was
  // written.
  try {
    codec_.Put_Bits32(req.slot_counter, 32);
    for (std::uint16_t marker : kSelfSyncMarkers) codec_.Put_Bits16(marker, 16);
    codec_.Put_Bits16(static_cast<std::uint16_t>(Crc16Ccitt(req.payload, 80) ^ kSelfSyncCrcMask), 16);
  } catch (const stk::CAnalyseDataException&) {
    Trace("Raw_Build_SelfSync_Burst( CATCH ): 1");
  }
  return Raw_Build_Burst(channel, req, info);
}

// Sends one of four Short LC fragments per burst, chosen by the counter in cach_state. Fragment 0
// first rebuilds the fragments from the pending or null Short LC, and fragment 3 reports the
// completed Short LC. The TACT comes from at, the last slot's low bit and the fragment's LCSS,
// e.g. fragment 1 uses continuation.
std::uint32_t CBowline_LMac::Raw_Build_Cach(const BurstRequest& request, SlotBurstRecord* info) {
  TxChannel& tx = m_pstInstance->tx;
  const unsigned s = tx.cach_state & kStateFragmentMask;
  std::uint32_t result = 0;
  if (s == 0) Raw_Build_ShortLC();
  if (s == 3) {
    result |= kBuiltShortLc;
    if ((tx.cach_state & kStateRealContent) == 0) result |= kBuiltNullShortLc;
    // Five bytes hold the 36 Short LC bits.
    if (info != nullptr) SetPart(info->short_lc, LogicalChannel::kShortLc, kShortLcBits, tx.short_lc, 5);
  }
  const std::uint32_t tact = Tact(request.at, static_cast<unsigned>(tx.last_tx_slot_counter) & 1u, kLcssOfFragment[s]);
  PlaceCach(Burst(*m_pstInstance), tact, tx.cach_fragments[s]);
  if (info != nullptr) {
    // The 7 TACT bits are reported shifted up by one within the byte.
    const std::uint8_t byte = static_cast<std::uint8_t>(tact << 1);
    SetPart(info->cach, LogicalChannel::kCachTact, 7, &byte, 1);
  }
  // The counter wraps from 3 to 0 and keeps the real-content bit.
  tx.cach_state = static_cast<std::uint8_t>((tx.cach_state & ~kStateFragmentMask) | ((s + 1) & kStateFragmentMask));
  return result;
}

// Uses the pending Short LC when it has 36 bits and consumes it; otherwise the buffer is zeroed as
// the null message. Either way the four CACH fragments are computed again.
void CBowline_LMac::Raw_Build_ShortLC() {
  TxChannel& tx = m_pstInstance->tx;
  if (tx.short_lc_length == kShortLcBits) {
    Trace("Raw_Build_ShortLC(): PDU");
    tx.short_lc_length = 0;
    tx.cach_state |= kStateRealContent;
  } else {
    Trace("Raw_Build_ShortLC(): Null Message");
    std::memset(tx.short_lc, 0, sizeof tx.short_lc);
    tx.cach_state &= static_cast<std::uint8_t>(~kStateRealContent);
  }
  const auto fragments = ShortLcFragments(tx.short_lc);
  std::copy(fragments.begin(), fragments.end(), tx.cach_fragments);
}

// Places the colour code and data type in the slot type field; the returned 20-bit word is
// reported in three bytes, its low 4 bits at the top of the third byte.
void CBowline_LMac::Raw_Build_SlotType(std::uint8_t data_type, SlotBurstRecord* info) {
  const std::uint32_t word = PlaceSlotType(Burst(*m_pstInstance), m_pstInstance->tx.colour_code, data_type);
  if (info != nullptr) {
    const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(word >> 12), static_cast<std::uint8_t>(word >> 4),
                                   static_cast<std::uint8_t>(word << 4)};
    SetPart(info->stSlotType, LogicalChannel::kSlotType, 20, bytes, 3);
  }
}

// Idle and unknown kinds send the idle request's payload, taking the slot counter and at from the
// request; an unknown kind returns 0 instead of kBuiltPayload. Voice is placed without a slot
// type, and every other coding adds one with the row's data type.
std::uint32_t CBowline_LMac::Raw_Build_PayLoad(const BurstRequest& request, SlotBurstRecord* info) {
  LMacInstance& inst = *m_pstInstance;
  const PayloadRow* row = FindPayloadRow(request.kind);
  const BurstRequest* source = &request;
  std::uint32_t result = kBuiltPayload;
  if (row == nullptr || row->kind == LogicalChannel::kIdle) {
    // The idle request carries the idle message; it stands in for unknown kinds.
    inst.idle_request.slot_counter = request.slot_counter;
    inst.idle_request.at = request.at;
    source = &inst.idle_request;
    if (row == nullptr) result = 0;
    row = FindPayloadRow(static_cast<std::uint32_t>(LogicalChannel::kIdle));
  }
  Trace(row->trace);
  BurstBits& burst = Burst(inst);
  switch (row->coding) {
    case Coding::kVoice:
      PlaceVoice(burst, source->payload);
      break;
    case Coding::kBptc:
      PlaceBptc(burst, source->payload);
      Raw_Build_SlotType(row->data_type, info);
      break;
    case Coding::kRate34:
      PlaceRate34(burst, source->payload);
      Raw_Build_SlotType(row->data_type, info);
      break;
    case Coding::kRate1:
      PlaceRate1(burst, source->payload);
      Raw_Build_SlotType(row->data_type, info);
      break;
  }
  if (info != nullptr) {
    // A self-sync burst is reported under the self-sync received kind.
    const LogicalChannel reported = row->kind == LogicalChannel::kSelfSync ? LogicalChannel::kSelfSyncReceived : row->kind;
    // Whole bytes covering the row's bits are reported, e.g. 216 bits give 27 bytes and 96 give
    // 12.
    SetPart(info->stPayLoad, reported, row->bits, source->payload, (row->bits + 7) / 8);
  }
  return result;
}

// Places the BS voice or BS data sync pattern in the middle; its record part carries the sync kind
// and zero bits.
void CBowline_LMac::BuildSync(bool voice, SlotBurstRecord* info) {
  using plat::dmr::SyncType;
  const SyncType type = voice ? SyncType::kBsVoice : SyncType::kBsData;
  PlaceSync(Burst(*m_pstInstance), plat::dmr::kSyncPatterns[static_cast<unsigned>(type)]);
  if (info != nullptr) {
    SetPart(info->stEmbPdu, voice ? LogicalChannel::kSyncBsVoice : LogicalChannel::kSyncBsData, 0, nullptr, 0);
  }
}

// A pending 77-bit full LC is consumed, and its 72 LC bits plus the 5-bit checksum from the top of
// byte 9 feed the fragments. Otherwise the null embedded LC and its computed checksum are written
// back into full_lc, so the record reports them.
void CBowline_LMac::Raw_Build_EmbeddedLc(TxSlot& slot) {
  std::uint8_t lc[9];
  unsigned checksum = 0;
  if (slot.full_lc_length == kFullLcBits) {
    std::memcpy(lc, slot.full_lc, sizeof lc);
    checksum = slot.full_lc[9] >> 3;
    slot.full_lc_length = 0;
    slot.emb_state |= kStateRealContent;
  } else {
    std::memcpy(lc, kNullEmbeddedLc, sizeof lc);
    checksum = EmbeddedLcChecksum(lc);
    std::memcpy(slot.full_lc, lc, sizeof lc);
    slot.full_lc[9] = static_cast<std::uint8_t>(checksum << 3);
    slot.emb_state &= static_cast<std::uint8_t>(~kStateRealContent);
  }
  const auto fragments = EmbeddedLcFragments(lc, checksum);
  std::copy(fragments.begin(), fragments.end(), slot.emb_fragments);
}

// Runs the same four-step cycle on emb_state as the CACH does: fragment 0 rebuilds the fragments
// and fragment 3 reports the full LC. Fragment f is sent with LCSS first, continuation,
// continuation, last.
std::uint32_t CBowline_LMac::BuildEmbeddedLcBurst(TxSlot& slot, SlotBurstRecord* info) {
  const unsigned f = slot.emb_state & kStateFragmentMask;
  std::uint32_t result = 0;
  if (f == 0) Raw_Build_EmbeddedLc(slot);
  if (f == 3) {
    result |= kBuiltFullLc;
    if ((slot.emb_state & kStateRealContent) == 0) result |= kBuiltNullFullLc;
    if (info != nullptr) SetPart(info->stEmbRevData, LogicalChannel::kEmbeddedFullLc, kFullLcBits, slot.full_lc, 10);
  }
  const std::uint32_t emb =
      PlaceEmbedded(Burst(*m_pstInstance), m_pstInstance->tx.colour_code, 0, kLcssOfFragment[f], slot.emb_fragments[f]);
  if (info != nullptr) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(emb >> 8), static_cast<std::uint8_t>(emb)};
    SetPart(info->stEmbPdu, LogicalChannel::kEmb, 16, bytes, 2);
  }
  slot.emb_state = static_cast<std::uint8_t>((slot.emb_state & ~kStateFragmentMask) | ((f + 1) & kStateFragmentMask));
  return result;
}

// An empty record becomes an 11-bit null message with cleared flags. A 32-bit message is used as
// stored and counts as real when nonzero. An 11-bit message comes from the top 11 bits of
// data[0..1], e.g. 0xAB 0xE0 gives 0x55F, and its two coded rows are written back into data.
void CBowline_LMac::Raw_Build_ReverseChannel(ReverseChannelRecord& rc) {
  bool null_message = false;
  if (rc.length == 0) {
    rc.length = 11;
    rc.flags = 0;
    std::memset(rc.data, 0, sizeof rc.data);
    null_message = true;
  }
  std::uint32_t word = 0;
  if (rc.length == 32) {
    word = static_cast<std::uint32_t>(rc.data[0]) << 24 | static_cast<std::uint32_t>(rc.data[1]) << 16 |
           static_cast<std::uint32_t>(rc.data[2]) << 8 | rc.data[3];
    rc.coded_flag = word != 0 ? 1 : 0;
  } else {
    // Two Hamming (16,11) rows of the message, the second inverted when asked.
    const std::uint32_t message = (static_cast<std::uint32_t>(rc.data[0]) << 3) | (rc.data[1] >> 5);
    word = ReverseChannelRows(message, (rc.flags & kInvertSecondRow) != 0);
    for (unsigned k = 0; k < 4; ++k) rc.data[k] = static_cast<std::uint8_t>(word >> (24 - 8 * k));
    rc.coded_flag = null_message ? 0 : 1;
  }
  rc.coded = ReverseChannelInterleave(word);
}

// Lowers the repeat count by one, counting 0 as 1, e.g. 3 becomes 2 and 0 or 1 become 0. At 0 the
// message is consumed, and the result tells which slot's channel was sent and whether it was null.
// PI is set only for a real message sent for the other slot.
std::uint32_t CBowline_LMac::BuildSingleBurstEmbedded(ReverseChannelRecord& rc, SlotBurstRecord* info) {
  Raw_Build_ReverseChannel(rc);
  const bool real = rc.coded_flag != 0;
  if (info != nullptr) SetPart(info->stEmbRevData, LogicalChannel::kReverseChannel, 32, rc.data, 9);
  std::uint32_t result = 0;
  const unsigned repeat = std::max<unsigned>(rc.flags & kRepeatMask, 1u) - 1;
  rc.flags = static_cast<std::uint8_t>((rc.flags & ~kRepeatMask) | repeat);
  const std::uint8_t selector = m_pstInstance->reverse_channel_selector;
  if (repeat == 0) {
    rc.length = 0;
    result |= selector == 0 ? kBuiltReverseChannelOtherSlot : kBuiltReverseChannelOwnSlot;
    if (!real) result |= kBuiltNullReverseChannel;
  }
  const unsigned pi = selector == 0 && real ? 1 : 0;
  const std::uint32_t emb = PlaceEmbedded(Burst(*m_pstInstance), m_pstInstance->tx.colour_code, pi, kLcssSingle, rc.coded);
  if (info != nullptr) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(emb >> 8), static_cast<std::uint8_t>(emb)};
    SetPart(info->stEmbPdu, LogicalChannel::kEmb, 16, bytes, 2);
  }
  return result;
}

// Chooses the middle of the burst. A forced mode wins, except a forced full LC with nothing
// pending, which falls back to auto. In auto, a voice burst of a superframe slot follows its
// index: 1 gives sync, 2..5 embedded LC, 6 the reverse channel. Other superframe slots send sync,
// and otherwise a waiting reverse channel goes out when it is repeating or in the last of every
// six slot pairs.
std::uint32_t CBowline_LMac::Raw_Build_Embedded(const BurstRequest& request, SlotBurstRecord* info) {
  LMacInstance& inst = *m_pstInstance;
  const unsigned p = request.slot_counter & 1u;
  TxSlot& own = inst.tx.slot[p];
  // Selector 1 takes this slot's reverse channel, any other value that of the other slot.
  ReverseChannelRecord& rc = inst.tx.slot[inst.reverse_channel_selector == 1 ? p : 1 - p].reverse_channel;
  const bool voice = request.kind == static_cast<std::uint32_t>(LogicalChannel::kVoice);
  enum class Middle { kSync, kFullLc, kReverse, kRaw, kAuto } middle = Middle::kAuto;
  switch (request.embedded_mode) {
    case kEmbSync:
      if (voice && own.send_mode == 1) {
        // Forcing sync in the middle of a running superframe restarts it at index 1, and the
        // restart is traced.
        if (own.voice_burst_index > 1) TraceValue(kCheckSuperframeRestart, own.voice_burst_index);
        own.voice_burst_index = 1;
        if (info != nullptr) info->voice_burst_index = 1;
      }
      middle = Middle::kSync;
      break;
    case kEmbFullLc:
      if (own.full_lc_length == 0) {
        Trace("Warning, FULL-LC forced, but none present, stay by auto decission!");
      } else {
        middle = Middle::kFullLc;
      }
      break;
    case kEmbReverse:
      if (rc.length == 0) Trace("Warning, Reverse CH forced, but none present, build Null-Msg!");
      middle = Middle::kReverse;
      break;
    case kEmbRaw:
      middle = Middle::kRaw;
      break;
    default:
      break;
  }
  if (middle == Middle::kAuto) {
    if (own.send_mode == 1 && voice) {
      if (own.voice_burst_index == 0) {
        own.voice_burst_index = 1;
        Trace("Superframe count started");
        if (info != nullptr) info->voice_burst_index = 1;
      }
      if (own.voice_burst_index == 1) {
        middle = Middle::kSync;
      } else if (own.voice_burst_index <= 5) {
        middle = Middle::kFullLc;
      } else {
        // Clearing the repeat count means the message is sent once and consumed in this burst.
        rc.flags &= static_cast<std::uint8_t>(~kRepeatMask);
        middle = Middle::kReverse;
      }
    } else if (own.send_mode == 1) {
      middle = Middle::kSync;
    } else {
      const bool waiting = rc.length != 0;
      const bool repeating = (rc.flags & kRepeatMask) != 0;
      const bool its_turn = (request.slot_counter / 2) % 6 == 5;
      middle = waiting && (repeating || its_turn) ? Middle::kReverse : Middle::kSync;
    }
  }
  std::uint32_t result = 0;
  switch (middle) {
    case Middle::kSync:
      BuildSync(voice, info);
      break;
    case Middle::kFullLc:
      result |= BuildEmbeddedLcBurst(own, info);
      break;
    case Middle::kReverse:
      result |= BuildSingleBurstEmbedded(rc, info);
      break;
    case Middle::kRaw:
      // Copies 48 bits MSB-first from request.middle into bytes 132..179 and returns early, so the
      // superframe index is not advanced.
      for (unsigned k = 0; k < 48; ++k) {
        inst.ucBurstData[132 + k] = static_cast<std::uint8_t>((request.middle[k / 8] >> (7 - k % 8)) & 1u);
      }
      return result;
    case Middle::kAuto:
      break;
  }
  // The index is reported in the result and then stepped through 1..6 in a cycle, e.g. 6 becomes
  // 1.
  if (own.send_mode == 1 && own.voice_burst_index != 0) {
    result |= static_cast<std::uint32_t>(own.voice_burst_index) << kBuiltVoiceIndexShift;
    own.voice_burst_index = static_cast<std::uint8_t>(own.voice_burst_index % 6 + 1);
  }
  return result;
}

// count holds the room on entry and the amount written on return. With a modulator, output is
// capped at the smaller of the room and the slot's samples, passing through sample_area and the tx
// resampler when one exists. Without one, each burst bit becomes a soft byte, which needs room for
// a whole burst. Both early returns leave the tx clock unchanged.
std::uint32_t CBowline_LMac::Modulate(void* out, std::uint32_t& count) {
  LMacInstance& inst = *m_pstInstance;
  const std::uint32_t room = count;
  count = 0;
  if (phy_.modulator) {
    if (phy_.tx_samples_per_slot == 0) return 0;
    const std::uint32_t capacity = std::min(room, phy_.tx_samples_per_slot);
    auto* samples = static_cast<stk::ComplexSample*>(out);
    if (!phy_.tx_resampler) {
      count = phy_.modulator->ModulateBurst(inst.ucBurstData.data(), samples, capacity);
    } else {
      const std::uint32_t n =
          phy_.modulator->ModulateBurst(inst.ucBurstData.data(), inst.sample_area, kMaxSamplesPerSlot);
      count = phy_.tx_resampler->ResampleComplex(inst.sample_area, n, samples, capacity);
    }
  } else {
    if (room < kBurstBits) return 0;
    Trace("Make content of 'm_pstInstance->ucBurstData' to softbits");
    auto* soft = static_cast<std::uint8_t*>(out);
    for (unsigned i = 0; i < kBurstBits; ++i) soft[i] = inst.ucBurstData[i] != 0 ? kSoftOne : kSoftZero;
    count = kBurstBits;
  }
  Raw_Advance_SlotTime();
  return count;
}

std::uint32_t CBowline_LMac::Raw_Build_Burst_Bits(std::uint32_t channel, const BurstRequest& request, void* out,
                                                  std::uint32_t& count, SlotBurstRecord* info) {
  if (m_pstInstance == nullptr || count == 0 || channel != 0 || out == nullptr) {
    count = 0;
    return 0;
  }
  const std::uint32_t result = Raw_Build_Burst(channel, request, info);
  // A zero result skips modulation and reports no samples.
  if (result == 0) {
    count = 0;
    return 0;
  }
  Modulate(out, count);
  return result;
}

// Builds the self-sync burst from the current slot counter and modulates it like
// Raw_Build_Burst_Bits does.
std::uint32_t CBowline_LMac::Raw_Modulate_Burst(std::uint32_t channel, void* out, std::uint32_t& count,
                                                SlotBurstRecord* info) {
  if (m_pstInstance == nullptr || count == 0 || channel != 0 || out == nullptr) {
    count = 0;
    return 0;
  }
  const std::uint32_t result = Raw_Build_SelfSync_Burst(channel, info);
  if (result == 0) {
    count = 0;
    return 0;
  }
  if (phy_.modulator && !phy_.tx_resampler) Trace("Modulate to IQ data (direct to output...)");
  Modulate(out, count);
  return result;
}

}  // namespace bowline
