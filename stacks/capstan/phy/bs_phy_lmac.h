// The physical layer and lower MAC of the base-station test's mobile
// station: pi/4-DQPSK soft demodulation and block decoding of the base
// station's downlink bursts at 72,000 samples a second (4 a symbol), and the
// uplink slot: burst coding, modulation with ramps and shaping into 680
// pairs at 48,000 a second. Owned and driven by the T1 engine.
#pragma once

#include <cstdint>
#include <memory>

#include "stacks/capstan/phy/channel_coding.h"
#include "stacks/capstan/phy/lmac_burst.h"
#include "stacks/capstan/resampler.h"
#include "stacks/framework/correlator.h"
#include "stacks/framework/dsp_types.h"
#include "stacks/framework/trace_token.h"
#include "streaming/iq_stream.h"

namespace capstan {

// The kind of burst the receiver found (by its training sequence).
enum class RxBurst : std::uint8_t {
  kNone = 0,
  kFullSlot = 1,      // normal training sequence 1: one full-slot block
  kHalfSlots = 2,     // normal training sequence 2: two half-slot blocks
  kSync = 3,          // synchronisation training sequence
  kSlotBoundary = 4,  // normal training sequence 3: between two bursts
  kDeviceSync = 6,    // the device loop's own synchronisation burst
  kRaw = 7,           // the symbol-PRBS receiver's 216 symbols
};

inline constexpr std::uint32_t kRxSymbols = 244;        // the demodulated window
inline constexpr std::uint32_t kRxWindowBits = 2 * kRxSymbols;
inline constexpr std::uint32_t kRawSymbols = 216;
inline constexpr std::uint32_t kTxFrameBits = 510;
inline constexpr std::uint32_t kTxSymbols = 255;
inline constexpr std::uint32_t kTxSlotPairs = 680;
inline constexpr std::uint32_t kTxOutputCapacity = 691;
inline constexpr std::uint32_t kRxInputPairs = 2947;     // the longest downlink slot at 208 kS/s
inline constexpr std::uint32_t kRxSlotSamples = 1020;    // one slot at 72 kS/s
inline constexpr std::uint32_t kRxWindowSamples = 2042;  // a slot, the carry and room for the next
inline constexpr float kTxSymbolAmplitude = 14745.15f;  // 0.45 of full scale

// Trace ids of the physical layer (T1 engine's component, 6).
inline constexpr std::uint32_t kTracePhyModulateOverflow = 0x81060201;  // "BsPhyLmac - Modulate Dqpsk - output buffer too small"
inline constexpr std::uint32_t kTracePhyEvenPhase = 0x82060202;         // phase adjustment over an even total
inline constexpr std::uint32_t kTracePhyTxCut = 0x82060203;             // transmit outputs above 680, cut
inline constexpr std::uint32_t kTracePhyCarryShort = 0x82060204;        // too few samples: carry set to 0
inline constexpr std::uint32_t kTracePhyCarryLong = 0x82060205;         // carry above 1, set to 1
inline constexpr std::uint32_t kTracePhySyncDecoded = 0x81060206;       // "Decoding of SYNC-Burst successful"
inline constexpr std::uint32_t kTracePhyNoHyperframe = 0x81060207;      // "Hyperframe is not present"
inline constexpr std::uint32_t kTracePhyPrbsMiss = 0x81060208;          // "no Correlation found - but already synced"
inline constexpr std::uint32_t kTracePhyPrbsLost = 0x81060209;          // "no Correlation found over 10 burst - but already synced"

class BsPhyLmac {
 public:
  // PhyCreate: every buffer allocated once and cleared; null when the
  // transmit resampler cannot be built. PhyDestroy is the destructor.
  static std::unique_ptr<BsPhyLmac> PhyCreate(const stk::TokenBufferHandle* trace = nullptr);
  ~BsPhyLmac();
  BsPhyLmac(const BsPhyLmac&) = delete;
  BsPhyLmac& operator=(const BsPhyLmac&) = delete;

  // The cell's scrambling sequence (432 bits) from its extended colour code.
  void SetScramblingCode(std::uint32_t mcc, std::uint32_t mnc, std::uint32_t colour_code);

  // ---- Receive ----
  // The receive front end: one downlink slot of up to 2,947 pairs at
  // 208 kS/s (more are cut) converted to 72 kS/s behind the samples kept
  // from the last call: after a receive call the carry beyond the slot's
  // 1,020, after a device-loop call the newest slot whole (the device loop
  // searches two slots at once); `reset` clears the window first. Returns
  // the window's fill; its first 1,020 + carry samples are the slot.
  std::uint32_t ReceiveFrontEnd(const IqPair* samples, std::uint32_t count, bool reset, bool device_loop);
  const stk::ComplexSample* window() const { return window_; }

  // ProcessRxDownlink: finds, times and decodes one downlink slot into
  // `block` (its kind on entry the expected class of a full-slot burst).
  // `searching`: the whole window is searched, the slot-boundary sequence
  // first; else only around the nominal place. The burst filter's output
  // goes to `burst_copy` when given (1,020 samples). False when nothing was
  // found, or the burst was the set's own self-sync burst.
  struct RxDownlinkOutput {
    std::int32_t burst_position = 0;  // 1/32 samples at 72 kS/s
    std::int32_t downlink_shift = 0;  // samples at 208 kS/s
    std::int32_t uplink_shift = 0;    // pairs at 48 kS/s
  };
  bool ProcessRxDownlink(const IqPair* samples, std::uint32_t count, bool searching, LMacBurst& block,
                         stk::ComplexSample* burst_copy, RxDownlinkOutput& out);

  // ProcessRxDownlinkSync, the device loop: looks for the set's own
  // self-sync burst in the last two slots; `decoded_slot` gets the slot
  // number it carries and `shift` the receive stream's correction (208 kS/s
  // samples), both 0 when nothing decoded. True only for the set's own burst.
  bool ProcessRxDownlinkSync(const IqPair* samples, std::uint32_t count, bool reset, std::uint32_t& decoded_slot,
                             std::int32_t& shift);
  std::uint32_t carry() const { return carry_; }

  // The symbol-PRBS mode of the receiver (the base station sends a
  // symbol-level pseudo-random signal, no bursts).
  // On or off, the receiver starts unsynchronised.
  void SetSymbolPrbs(bool on) {
    symbol_prbs_ = on;
    prbs_synced_ = false;
    prbs_misses_ = 0;
  }
  bool symbol_prbs() const { return symbol_prbs_; }
  static constexpr std::uint32_t kPrbsMissesKept = 10;  // slots decoded with the last timing
  std::uint32_t newest_start() const { return newest_start_; }

  // Soft bits (positive for 1, saturated to ±127) and hard bits of the
  // symbols at burst[start + 4m]: 244 symbols against the phase reference
  // 1 + 0j for the normal, synchronisation and device-loop kinds, else the
  // first symbol as reference and 216 following. `count` bounds the burst;
  // false when the symbols do not fit in it.
  bool DemodDqpskSoftBits(const stk::ComplexSample* burst, std::uint32_t count, std::uint32_t start, RxBurst kind);
  // Decodes the demodulated window as `kind` into `block` (its kind on entry
  // is the expected class of a full-slot burst: LMacBurst_Tch72 or SchF).
  void Raw_DecodeBurst(RxBurst kind, LMacBurst& block);
  const std::int8_t* soft_bits() const { return soft_; }
  const std::uint8_t* hard_bits() const { return hard_; }

  // ---- Transmit ----
  // The uplink slot of `block` into `out`: *count zero pairs for kind 0,
  // else the 680 pairs of the burst (the count returned in *count).
  void BuildTxBurst(const LMacBurst& block, IqPair* out, std::uint32_t* count);
  // The 510-bit frame and the 255 symbols of the last burst built.
  const std::uint8_t* tx_frame() const { return frame_; }
  const stk::ComplexSample* tx_symbols() const { return symbols_; }

  // The two bits whose phase step brings the steps of frame bits
  // [first, last] back to 0 (as 2 b1 + b2).
  std::uint32_t PhaseAdjustBits(std::uint32_t first, std::uint32_t last) const;

 private:
  BsPhyLmac() = default;
  void BuildSyncBurstBits(const LMacBurst& block);
  bool EncodeBurstBits(const LMacBurst& block);
  void ModulateDqpsk(const std::uint8_t* bits, std::uint32_t bit_count, std::uint32_t first_symbol);
  void Ramp(std::uint32_t from, std::uint32_t to, std::uint32_t source, float numerator_offset, float denominator,
            bool rising);
  bool DecodeBlock(std::uint32_t entry, std::uint32_t window_at, const std::uint8_t* sequence, LMacBurst& block,
                   std::size_t bit_at);
  void DecodeAccessAssignFrom(const std::uint32_t* positions, LMacBurst& block);
  void TraceValue(std::uint32_t id, std::uint32_t value) const;
  bool ProcessRxSymbolPrbs(std::uint32_t fill, LMacBurst& block, stk::ComplexSample* burst_copy,
                           RxDownlinkOutput& out);

  const stk::TokenBufferHandle* trace_ = nullptr;
  std::uint8_t scrambling_[432] = {};
  std::uint8_t bsch_scrambling_[120] = {};
  CodingWork coding_{};
  std::int8_t soft_[kRxWindowBits] = {};
  std::uint8_t hard_[kRxWindowBits] = {};
  std::uint8_t frame_[kTxFrameBits] = {};
  std::uint8_t coded_[432] = {};
  stk::ComplexSample symbols_[kTxSymbols] = {};
  stk::ComplexSample tx_out_[kTxOutputCapacity] = {};
  std::unique_ptr<Resampler> tx_resampler_;
  std::unique_ptr<Resampler> rx_resampler_;
  stk::ComplexSample input_[kRxInputPairs] = {};
  stk::ComplexSample window_[kRxWindowSamples] = {};
  std::uint32_t fill_ = 0;
  std::uint32_t newest_start_ = 0;
  std::uint32_t carry_ = 0;
  std::uint8_t call_state_ = 0;
  bool symbol_prbs_ = false;
  bool prbs_synced_ = false;
  std::uint32_t prbs_misses_ = 0;
  std::int32_t prbs_start_ = 0;
  std::uint32_t prbs_filter_phase_ = 0;
  std::unique_ptr<stk::Correlator> prbs_correlator_;
  stk::ComplexSample ref_prbs_[2][20] = {};  // 1 after a device-loop call, 2 after a receive call
  std::unique_ptr<Resampler> burst_resampler_;
  std::unique_ptr<stk::Correlator> correlator_;
  std::unique_ptr<stk::Correlator> sync_correlator_;
  stk::ComplexSample filtered_[kRxWindowSamples] = {};
  stk::ComplexSample burst_[kRxSlotSamples + 1] = {};
  // Correlation references: normal training sequences 1, 2, 3 (11 symbols),
  // synchronisation training sequence (19).
  stk::ComplexSample ref_normal_[3][11] = {};
  stk::ComplexSample ref_sync_[19] = {};
};

}  // namespace capstan
