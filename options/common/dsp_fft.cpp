#include "options/common/dsp_fft.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

namespace opt {

namespace {

constexpr std::uint32_t ReverseBits(std::uint32_t i, std::uint32_t bits) {
  std::uint32_t r = 0;
  for (std::uint32_t b = 0; b < bits; ++b) r = (r << 1) | ((i >> b) & 1U);
  return r;
}

// Twiddles of every stage, side by side: the stage of half-size h keeps
// w_j = e^(-i pi j / h), j < h, at index h + j. Computed once, directly from
// the angle rather than by repeated multiplication, so no rounding builds up.
struct Twiddles {
  double re[kDspFftSize];
  double im[kDspFftSize];
  Twiddles() {
    re[0] = im[0] = 0.0;
    for (std::uint32_t h = 1; h < kDspFftSize; h *= 2) {
      for (std::uint32_t j = 0; j < h; ++j) {
        const double angle = -std::numbers::pi * j / h;
        re[h + j] = std::cos(angle);
        im[h + j] = std::sin(angle);
      }
    }
  }
};

const Twiddles& StageTwiddles() {
  static const Twiddles table;
  return table;
}

// Puts the copied input into bit-reversed order in place.
void PermuteBitReversed(double* re, double* im, const std::int32_t* bitrev) {
  for (std::uint32_t i = 0; i < kDspFftSize; ++i) {
    const std::uint32_t r = bitrev != nullptr
                                ? static_cast<std::uint32_t>(bitrev[i]) & (kDspFftSize - 1)
                                : ReverseBits(i, kDspFftStages);
    if (i < r) {
      std::swap(re[i], re[r]);
      std::swap(im[i], im[r]);
    }
  }
}

// One stage of butterflies: each pair (k, k + h) becomes (a + w b, a - w b).
void Butterflies(double* re, double* im, std::uint32_t h, std::uint32_t points) {
  const Twiddles& tw = StageTwiddles();
  const double* wr = tw.re + h;
  const double* wi = tw.im + h;
  for (std::uint32_t k0 = 0; k0 + h < points; k0 += 2 * h) {
    double* ar = re + k0;
    double* ai = im + k0;
    double* br = re + k0 + h;
    double* bi = im + k0 + h;
    for (std::uint32_t j = 0; j < h; ++j) {
      const double tr = wr[j] * br[j] - wi[j] * bi[j];
      const double ti = wr[j] * bi[j] + wi[j] * br[j];
      br[j] = ar[j] - tr;
      bi[j] = ai[j] - ti;
      ar[j] += tr;
      ai[j] += ti;
    }
  }
}

// The first two stages have the twiddles 1 and -i only: done as one pass of
// plain additions over each group of four points.
void FirstTwoStages(double* re, double* im, std::uint32_t points) {
  for (std::uint32_t k = 0; k + 3 < points; k += 4) {
    const double r0 = re[k] + re[k + 1], i0 = im[k] + im[k + 1];
    const double r1 = re[k] - re[k + 1], i1 = im[k] - im[k + 1];
    const double r2 = re[k + 2] + re[k + 3], i2 = im[k + 2] + im[k + 3];
    const double r3 = re[k + 2] - re[k + 3], i3 = im[k + 2] - im[k + 3];
    // Stage h = 2: w0 = 1 on (0, 2), w1 = -i on (1, 3); -i (r3 + i i3) = i3 - i r3.
    re[k] = r0 + r2;
    im[k] = i0 + i2;
    re[k + 2] = r0 - r2;
    im[k + 2] = i0 - i2;
    re[k + 1] = r1 + i3;
    im[k + 1] = i1 - r3;
    re[k + 3] = r1 - i3;
    im[k + 3] = i1 + r3;
  }
}

}  // namespace

std::uint32_t Dsp_FftInit(std::int32_t* bitrev) {
  const auto stages = static_cast<std::uint32_t>(std::log(8191.0) / std::log(2.0)) + 1;
  if (bitrev != nullptr) {
    for (std::uint32_t i = 0; i < kDspFftSize; ++i) {
      bitrev[i] = static_cast<std::int32_t>(ReverseBits(i, kDspFftStages));
    }
  }
  return stages;
}

void Dsp_Fft(const double* reIn, const double* imIn, std::uint32_t stages, double* reOut,
             double* imOut, const std::int32_t* bitrev) {
  if (reIn == nullptr || imIn == nullptr || reOut == nullptr || imOut == nullptr) return;
  if (stages == 0 || stages > kDspFftStages) return;
  if (reOut != reIn) std::memmove(reOut, reIn, kDspFftSize * sizeof(double));
  if (imOut != imIn) std::memmove(imOut, imIn, kDspFftSize * sizeof(double));
  PermuteBitReversed(reOut, imOut, bitrev);
  const std::uint32_t points = 1U << stages;
  std::uint32_t h = 1;
  if (points >= 4) {
    FirstTwoStages(reOut, imOut, points);
    h = 4;
  }
  for (; h < points; h *= 2) Butterflies(reOut, imOut, h, points);
}

}  // namespace opt
