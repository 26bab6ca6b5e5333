// The signal service's shared DSP kernels: the filter-set registry (IIR sets
// in transposed direct form), biquad cascades with the weighting and emphasis
// tables, the half-band decimator, the cubic resampler, zero-stuffing, a short
// FIR stage and the saturating conversion to 16 bits.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "signal_service/dsp_tables.h"

namespace sheave {

// ---------------------------------------------------------------------------
// Filter sets

// At most this many sets are registered at a time; a set is named by its
// 1-based index, 0 names none.
inline constexpr int FILTER_SETS_MAX = 36;

// Copies a[0..order] (denominator, a[0] = 1) and b[0..order] (numerator) into
// a new set with cleared state. Returns the set's index, or 0 when the table
// is full (printing "Error:  RegisterFilter() FILTER_SETS_MAX exceeded!\n")
// or the arguments are unusable (null coefficients, negative order).
int RegisterFilter(const double* a, const double* b, int order);

template <int N>
int RegisterFilter(const FilterSetDesign<N>& design) {
  return RegisterFilter(design.a.data(), design.b.data(), N);
}

// Filters data[0..count) in place with set `set`. Non-finite state values are
// cleared first, and denormal numbers are flushed to zero while it runs.
// Returns 0 (and leaves the data) for an index that names no set, else 1.
int ApplyFilterSet(int count, double* data, int set);

// Filters data[0..count) with each set of `sets` in turn, as ApplyFilterSet
// called once per set would, to the last bit. Up to kChainedSetsMax sets of
// order 4 run together sample by sample, so that their recursions overlap
// instead of following one another.
inline constexpr std::size_t kChainedSetsMax = 3;
void ApplyFilterSets(int count, double* data, std::span<const int> sets);

// Clears the state of one set (a restarted stream); unknown indexes are ignored.
void ClearFilterSet(int set);

// Frees every set; indexes handed out before are no longer valid.
void FreeFilterSets();

// Flushes denormal results and inputs to zero for its lifetime (x86 MXCSR
// FTZ and DAZ), restoring the previous mode after.
class DenormalsFlushed {
 public:
  DenormalsFlushed();
  ~DenormalsFlushed();
  DenormalsFlushed(const DenormalsFlushed&) = delete;
  DenormalsFlushed& operator=(const DenormalsFlushed&) = delete;

 private:
  unsigned saved_;
};

// ---------------------------------------------------------------------------
// Biquad cascades: per section c0..c6,
//   w = x - c4 w1 - c5 w2;  y = c6 (c0 w + c1 w1 + c2 w2);  c3 = 1, unused.
using BiquadCoefficients = std::array<double, 7>;

// Audio weighting A, 48 kHz (0 dB at 1 kHz, -3 dB near 3 kHz).
inline constexpr std::array<BiquadCoefficients, 4> kWeightingA = {{
    {0.0, 7.309236802274056e-05, 0.0006382846437688993, 1.0, -1.7228508514533603, 0.8224918816948896, 1.0},
    {1.0, 0.9929302537042881, 0.08348067531690154, 1.0, -1.6567324283993738, 0.845882345974112, 1.0},
    {1.0, -0.9989464451605814, 0.0, 1.0, -1.8891800478938383, 0.9033682512877101, 1.0},
    {1.0, -2.0010535433516754, 1.0010546567145424, 1.0, -1.9377104649446046, 0.9393347816211346, 1.0},
}};

// Audio weighting B, 48 kHz (0 dB at 800 Hz, +1 dB at 1 kHz).
inline constexpr std::array<BiquadCoefficients, 7> kWeightingB = {{
    {1.0, 0.6119479884452035, 0.03421023404576737, 1.0, -1.0671386527634694, 0.09391585989330468, -0.000380772495650389},
    {1.0, -0.0817954821028343, 0.0008703871244408999, 1.0, -1.7748078629187378, 0.8272785952024737, 1.0},
    {1.0, -0.28692783501302727, 0.019806311016159418, 1.0, -1.7178919635331866, 0.8502793414336539, 1.0},
    {1.0, -1.7483602885569591, 0.7484194459166941, 1.0, -1.6695932647184408, 0.8971510054850872, 1.0},
    {1.0, -1.3881159128439304, 0.4932399738839134, 1.0, -1.883753130560386, 0.9001277033340797, 1.0},
    {1.0, -1.99931659981199, 0.9993167172381623, 1.0, -1.943585790501155, 0.9460498349420774, 1.0},
    {1.0, -1.0, 0.0, 1.0, -0.9869949626815514, 0.0, 1.0},
}};

// FM de-emphasis C, 48 kHz: 750 us, 0 dB at 1 kHz.
inline constexpr std::array<BiquadCoefficients, 1> kDeemphasisC = {{
    {0.0660793056202946, 0.0660793056202946, 0.0, 1.0, -0.9726273142961758, 0.0, 1.0},
}};

// FM pre-emphasis D of the transmit chain, 48 kHz: 0 dB at 1 kHz.
inline constexpr std::array<BiquadCoefficients, 2> kPreemphasisD = {{
    {0.8671431165776315, 0.8671431210238447, 0.0, 1.0, -0.4931454260313046, 0.0, 1.0},
    {1.0, -5.12742626135e-09, -0.9999999948725735, 1.0, -0.30756635979221025, 0.1883451608840448, 1.0},
}};

inline constexpr int kBiquadSectionsMax = 7;

// One cascade instance: a constant table and its own state (w1, w2 per section).
struct BiquadFilter {
  std::span<const BiquadCoefficients> sections;
  std::array<std::array<double, 2>, kBiquadSectionsMax> state{};
};

template <std::size_t N>
BiquadFilter MakeBiquadFilter(const std::array<BiquadCoefficients, N>& table) {
  static_assert(N <= kBiquadSectionsMax);
  return BiquadFilter{std::span<const BiquadCoefficients>(table), {}};
}

// Filters data[0..count) in place; non-finite state is cleared first.
void BiquadCascade(BiquadFilter& filter, double* data, int count);

// ---------------------------------------------------------------------------
// Half-band decimator: 115 taps, centre 0.5, the others at odd distances
// 1, 3, .., 57 from it (listed from the centre outward), symmetric.
inline constexpr std::array<double, 29> kHalfBandTaps = {
    0.31791954338976075, -0.10493741591872427, 0.061735763519885516, -0.04281126242769873,
    0.032004807027667274, -0.0249151661102995, 0.019853470870737328, -0.016034252693836445,
    0.013043057469280079, -0.010640566553031623, 0.00867835387668871, -0.007058940596878755,
    0.005714763882880136, -0.004596887815735467, 0.00366813012277441, -0.00289925850402255,
    0.002266314522204254, -0.0017492692829736208, 0.001330830418068022, -0.000996027939928455,
    0.0007315846526294972, -0.0005259043299282576, 0.00036863488322313315, -0.0002508360475150382,
    0.0001645938723325064, -0.00010323402322878575, 6.098577886705515e-05, -3.313061242769723e-05,
    1.897129426159821e-05};
inline constexpr int kHalfBandCentre = 57;  // samples of delay

struct HalfBandStage {
  std::array<double, 128> delay{};
  unsigned position = 0;  // next write index, modulo 128
  unsigned phase = 0;     // 1: the next input sample completes an output
};

// Pushes input[0..count) and writes one output per second input sample, the
// phase carrying over between calls. Returns the number written (count / 2,
// or one more or less for odd counts). input and output may be the same array.
int HalfBandDecimate(HalfBandStage& stage, const double* input, double* output, int count);

// ---------------------------------------------------------------------------
// Cubic resampler from P to Q samples per second: Lagrange interpolation
// through the last three inputs and the new one, between the middle two.
struct CubicResampler {
  double p = 52000.0;  // input rate
  double q = 48000.0;  // output rate
  double f = 0.0;      // oldest of the three previous samples
  double c = 0.0;
  double d = 0.0;      // newest previous sample
  double e = 0.0;      // phase, input samples
};

CubicResampler MakeCubicResampler(double p, double q);

// The most outputs `count` inputs can give.
int CubicResampleCapacity(const CubicResampler& r, int count);

// Resamples input[0..count) into output (room for `capacity` samples, at least
// CubicResampleCapacity). Returns the number of samples written.
int CubicResample(CubicResampler& r, double* output, int count, const double* input, int capacity);

// Each input sample multiplied by `factor`, followed by factor - 1 zeros.
void ZeroStuff(int count, int factor, const double* input, double* output);

// ---------------------------------------------------------------------------
// A short FIR filter with its own delay line (channel filters, smoothing).
inline constexpr int kFirTapsMax = 64;

struct FirStage {
  std::array<double, kFirTapsMax> taps{};
  int tap_count = 0;
  std::array<double, 2 * kFirTapsMax> delay{};  // each sample stored twice
  int position = 0;
};

// Copies taps (at most kFirTapsMax), optionally scaled to a sum of 1.
FirStage MakeFirStage(std::span<const double> taps, bool normalise_to_unit_sum);

// Filters data[0..count) in place.
void RunFir(FirStage& fir, double* data, int count);

// ---------------------------------------------------------------------------
// A sample converted to 16 bits: truncated toward zero and held within
// -32767..32767 (never wrapped); not-a-number gives 0.
std::int16_t SaturateToInt16(double v);

}  // namespace sheave
