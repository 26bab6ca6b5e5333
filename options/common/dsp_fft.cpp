#include "options/common/dsp_fft.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/fft.h"

namespace opt {

namespace {

constexpr std::uint32_t ReversedIndex(std::uint32_t i, const std::int32_t* bitrev) {
  return bitrev != nullptr ? static_cast<std::uint32_t>(bitrev[i]) & (kDspFftSize - 1)
                           : plat::FftReverseBits(i, kDspFftStages);
}

// Puts the copied input into bit-reversed order in place.
void PermuteBitReversed(double* re, double* im, const std::int32_t* bitrev) {
  for (std::uint32_t i = 0; i < kDspFftSize; ++i) {
    const std::uint32_t r = ReversedIndex(i, bitrev);
    if (i < r) {
      std::swap(re[i], re[r]);
      std::swap(im[i], im[r]);
    }
  }
}

// Copies the input into the output in bit-reversed order; the arrays do not
// overlap. The 13 index bits split as (high 3, middle 7, low 3): out index
// (a, m, b) takes in index (rev3 b, rev7 m, rev3 a), so for each m the copy is
// an 8 x 8 transpose of whole cache lines (8 doubles each) with its rows and
// columns reordered, and every line read or written is used whole while it is
// in the first-level cache, where a gather one pair at a time through the
// table touches a new line for every element. The table of Dsp_FftInit holds
// exactly this reversal, so the result is the same with or without it.
void GatherBitReversed(const double* reIn, const double* imIn, double* reOut, double* imOut) {
  constexpr std::uint32_t kEdgeBits = 3, kMidBits = kDspFftStages - 2 * kEdgeBits;
  constexpr std::uint32_t kEdge = 1U << kEdgeBits, kHighShift = kMidBits + kEdgeBits;
  static_assert(kMidBits > 0);
  constexpr std::uint32_t kRev3[kEdge] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (std::uint32_t m = 0; m < (1U << kMidBits); ++m) {
    const std::uint32_t mid_in = plat::FftReverseBits(m, kMidBits) << kEdgeBits;
    const std::uint32_t mid_out = m << kEdgeBits;
    for (std::uint32_t a = 0; a < kEdge; ++a) {
      const std::uint32_t out = (a << kHighShift) | mid_out;
      const std::uint32_t in = mid_in | kRev3[a];
      for (std::uint32_t b = 0; b < kEdge; ++b) {
        reOut[out + b] = reIn[(kRev3[b] << kHighShift) | in];
        imOut[out + b] = imIn[(kRev3[b] << kHighShift) | in];
      }
    }
  }
}

bool Overlap(const double* a, const double* b) {
  const auto x = reinterpret_cast<std::uintptr_t>(a);
  const auto y = reinterpret_cast<std::uintptr_t>(b);
  const std::uintptr_t bytes = kDspFftSize * sizeof(double);
  return x < y + bytes && y < x + bytes;
}

}  // namespace

std::uint32_t Dsp_FftInit(std::int32_t* bitrev) {
  const auto stages = static_cast<std::uint32_t>(std::log(8191.0) / std::log(2.0)) + 1;
  if (bitrev != nullptr) {
    for (std::uint32_t i = 0; i < kDspFftSize; ++i) {
      bitrev[i] = static_cast<std::int32_t>(plat::FftReverseBits(i, kDspFftStages));
    }
  }
  return stages;
}

void Dsp_Fft(const double* reIn, const double* imIn, std::uint32_t stages, double* reOut,
             double* imOut, const std::int32_t* bitrev) {
  if (reIn == nullptr || imIn == nullptr || reOut == nullptr || imOut == nullptr) return;
  if (stages == 0 || stages > kDspFftStages) return;
  const bool apart = !Overlap(reOut, reIn) && !Overlap(reOut, imIn) && !Overlap(imOut, reIn) &&
                     !Overlap(imOut, imIn) && !Overlap(reOut, imOut);
  if (apart) {
    GatherBitReversed(reIn, imIn, reOut, imOut);
  } else {
    if (reOut != reIn) std::memmove(reOut, reIn, kDspFftSize * sizeof(double));
    if (imOut != imIn) std::memmove(imOut, imIn, kDspFftSize * sizeof(double));
    PermuteBitReversed(reOut, imOut, bitrev);
  }
  // Fewer stages transform the first 2^stages points of the reordered block.
  plat::FftFromBitReversed(reOut, imOut, 1U << stages);
}

}  // namespace opt
