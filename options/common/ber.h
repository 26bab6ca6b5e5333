// Bit-error rate of a received 4FSK bit stream against a repeating reference
// pattern, aligned by FFT correlation: every cyclic shift of a received block
// is compared with the reference at once, so the result does not depend on
// where in the pattern the block began.
#pragma once

#include <cstdint>
#include <type_traits>

#include "options/common/dsp_fft.h"

namespace opt {

// Reference symbols taken from a pattern file; longer patterns are cut.
inline constexpr std::uint32_t kBerMaxSymbols = 4096;
// Longest reference block, in bits.
inline constexpr std::uint32_t kBerMaxBlockBits = 4096;
inline constexpr std::uint32_t kBerRingSize = 8;

// BER state of one library. Fixed arrays only, so that it may live in a
// shared section; the work arrays keep the receive path free of allocation.
struct Ber_State {
  std::uint8_t enabled;            // BER switch
  std::uint32_t block_bits;        // C: reference block length, 0 = no usable reference
  std::uint32_t counted_bits;      // B: bits counted per block
  std::uint32_t fill;              // received bits in the present block
  std::uint32_t stages;            // FFT stage count (13)
  std::uint32_t ring_position;     // 0 .. 7
  double ring_bits[kBerRingSize];
  double ring_errors[kBerRingSize];
  std::int32_t bitrev[kDspFftSize];
  double reference_re[kDspFftSize];  // spectrum of the reference block
  double reference_im[kDspFftSize];
  double received_re[kDspFftSize];   // +1 / -1 per received bit, then zeros
  double received_im[kDspFftSize];
  double work_re[kDspFftSize];
  double work_im[kDspFftSize];
};
static_assert(std::is_trivially_copyable_v<Ber_State>);

// Clears everything (switch off, no reference) and sets up the FFT tables.
void Ber_Reset(Ber_State& ber);

// Clears the received block and the result ring, keeping the reference and
// the switch: what switching BER on does before a reference is loaded.
void Ber_ClearResults(Ber_State& ber);

// Builds the reference from the pattern's first min(count, 4096) symbols: two
// values per symbol (sign: -1 positive, +1 negative; magnitude: -1 for |s| < 2,
// +1 otherwise; a symbol 0 gives two zeros, not compared), repeated
// R = floor(4096 / 2N) times. C = R x 2N. Counted bits B = C, or
// R x counted_per_pattern when the pattern is sparse (counted_per_pattern
// not 0). A pattern too long to repeat once gives C = 0. Clears the received
// block and the ring.
void Ber_SetReference(Ber_State& ber, const std::int8_t* symbols, std::uint32_t count,
                      std::uint32_t counted_per_pattern);

// Loads up to 4096 symbols of the pattern file's "Opt_Symbol" matrix and
// builds the reference from them. False, with the state unchanged, when the
// file cannot be read.
bool Ber_LoadReference(Ber_State& ber, const char* path, std::uint32_t counted_per_pattern);

// Feeds nBits received bits (one a byte, 1 or 0). Each time C bits have
// arrived, the block is correlated with the reference over every cyclic shift
// and (B, errors) goes into the ring, errors = (B - |max correlation|) / 2.
// Nothing happens while the switch is off, without a reference, or for
// nBits 0.
void Rx_BerUpdate(Ber_State& ber, const std::uint8_t* bits, std::uint32_t nBits);

// The rate over the ring, in percent: 100 while there is no reference, 0
// while no bit has been counted, else 100 x errors / bits.
double Ber_Percent(const Ber_State& ber);

}  // namespace opt
