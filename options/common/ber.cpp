#include "options/common/ber.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "options/common/mat_file.h"

namespace opt {

namespace {

constexpr std::uint32_t kPatternRepeatBits = 4096;

// A symbol's two reference values: sign (-1 positive, +1 negative) and
// magnitude (-1 for 1, +1 for 3); 0 is not compared.
void ExpandSymbol(std::int8_t s, double* out) {
  if (s == 0) {
    out[0] = out[1] = 0.0;
    return;
  }
  out[0] = s > 0 ? -1.0 : 1.0;
  out[1] = (s > -2 && s < 2) ? -1.0 : 1.0;
}

void ClearReceivedBlock(Ber_State& ber) {
  std::fill_n(ber.received_re, kDspFftSize, 0.0);
  std::fill_n(ber.received_im, kDspFftSize, 0.0);
  ber.fill = 0;
}

// Block full: the C bits sit at the start of the 8192 entries and again at the
// end, so the circular correlation with the zero-padded reference covers every
// cyclic shift of the block. The product of the block's spectrum with the
// conjugate reference spectrum, transformed forward once more, is the
// correlation times 8192 with the lags reversed: output k holds lag -k, and
// k = 0 .. C are the lags that compare the whole block (shift 0 and the
// shifts into the copy at the end). The other lags overlap the zero gap and
// compare fewer bits; with errors at the block's ends they could score above
// the true alignment and count too few (even half) errors, so the maximum is
// taken over the whole-block lags only.
double MaxCorrelation(Ber_State& ber) {
  const std::uint32_t c = ber.block_bits;
  std::memcpy(ber.received_re + (kDspFftSize - c), ber.received_re, c * sizeof(double));
  Dsp_Fft(ber.received_re, ber.received_im, ber.stages, ber.work_re, ber.work_im, ber.bitrev);
  for (std::uint32_t k = 0; k < kDspFftSize; ++k) {
    const double ar = ber.work_re[k], ai = ber.work_im[k];
    const double br = ber.reference_re[k], bi = -ber.reference_im[k];
    ber.received_re[k] = ar * br - ai * bi;
    ber.received_im[k] = ar * bi + ai * br;
  }
  Dsp_Fft(ber.received_re, ber.received_im, ber.stages, ber.work_re, ber.work_im, ber.bitrev);
  double m = -std::numeric_limits<double>::infinity();
  for (std::uint32_t k = 0; k <= c; ++k) m = std::max(m, ber.work_re[k]);
  // The correlation of +1/-1/0 values is a whole number; drop the FFT's
  // rounding so that an error-free block reads exactly 0.
  return std::round(m / kDspFftSize);
}

void CloseBlock(Ber_State& ber) {
  const double m = MaxCorrelation(ber);
  const double bits = ber.counted_bits;
  ber.ring_bits[ber.ring_position] = bits;
  ber.ring_errors[ber.ring_position] = (bits - std::fabs(m)) / 2.0;
  ber.ring_position = (ber.ring_position + 1) % kBerRingSize;
  ClearReceivedBlock(ber);
}

}  // namespace

void Ber_Reset(Ber_State& ber) {
  std::memset(&ber, 0, sizeof ber);
  ber.stages = Dsp_FftInit(ber.bitrev);
}

void Ber_ClearResults(Ber_State& ber) {
  ClearReceivedBlock(ber);
  std::fill_n(ber.ring_bits, kBerRingSize, 0.0);
  std::fill_n(ber.ring_errors, kBerRingSize, 0.0);
  ber.ring_position = 0;
}

void Ber_SetReference(Ber_State& ber, const std::int8_t* symbols, std::uint32_t count,
                      std::uint32_t counted_per_pattern) {
  if (ber.stages == 0) ber.stages = Dsp_FftInit(ber.bitrev);
  Ber_ClearResults(ber);
  std::fill_n(ber.reference_re, kDspFftSize, 0.0);
  std::fill_n(ber.reference_im, kDspFftSize, 0.0);
  const std::uint32_t n = symbols == nullptr ? 0 : std::min(count, kBerMaxSymbols);
  const std::uint32_t pattern_bits = 2 * n;
  const std::uint32_t repeats = pattern_bits == 0 ? 0 : kPatternRepeatBits / pattern_bits;
  ber.block_bits = repeats * pattern_bits;
  ber.counted_bits = repeats * (counted_per_pattern != 0 ? counted_per_pattern : pattern_bits);
  if (ber.block_bits == 0) return;

  // Expand into the received block's space first, then transform it into the
  // reference spectrum.
  double* values = ber.work_re;
  std::fill_n(values, kDspFftSize, 0.0);
  for (std::uint32_t k = 0; k < n; ++k) ExpandSymbol(symbols[k], values + 2 * k);
  for (std::uint32_t r = 1; r < repeats; ++r) {
    std::memcpy(values + r * pattern_bits, values, pattern_bits * sizeof(double));
  }
  std::fill_n(ber.work_im, kDspFftSize, 0.0);
  Dsp_Fft(values, ber.work_im, ber.stages, ber.reference_re, ber.reference_im, ber.bitrev);
}

bool Ber_LoadReference(Ber_State& ber, const char* path, std::uint32_t counted_per_pattern) {
  std::int8_t symbols[kBerMaxSymbols];
  std::int32_t count = 0;
  if (!Mat_LoadSymbols(path, symbols, kBerMaxSymbols, &count)) return false;
  Ber_SetReference(ber, symbols, static_cast<std::uint32_t>(count), counted_per_pattern);
  return true;
}

void Rx_BerUpdate(Ber_State& ber, const std::uint8_t* bits, std::uint32_t nBits) {
  // Without a reference the block would never close: nothing to fill.
  if (ber.enabled == 0 || nBits == 0 || bits == nullptr || ber.block_bits == 0) return;
  if (ber.block_bits > kBerMaxBlockBits || ber.stages == 0) return;
  for (std::uint32_t k = 0; k < nBits; ++k) {
    ber.received_re[ber.fill++] = bits[k] != 0 ? 1.0 : -1.0;
    if (ber.fill >= ber.block_bits) CloseBlock(ber);
  }
}

double Ber_Percent(const Ber_State& ber) {
  if (ber.block_bits == 0) return 100.0;
  double errors = 0.0, bits = 0.0;
  for (std::uint32_t k = 0; k < kBerRingSize; ++k) {
    errors += ber.ring_errors[k];
    bits += ber.ring_bits[k];
  }
  return bits == 0.0 ? 0.0 : 100.0 * errors / bits;
}

}  // namespace opt
