#include "options/p25/tx_modulator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "options/p25/c4fm_prototype.h"

namespace p25 {

namespace {

// A symmetric filter from its first half up to and including the centre tap.
template <std::size_t kTaps, std::size_t kHalf>
constexpr std::array<double, kTaps> Symmetric(const std::array<double, kHalf>& half) {
  // Only odd lengths work: the centre tap is half's last value, written once from each side.
  static_assert(kTaps == 2 * kHalf - 1);
  std::array<double, kTaps> taps{};
  // At k = kHalf - 1 both indices point at the centre, so it is written twice with the same value;
  // e.g. 27 values give 53 taps.
  for (std::size_t k = 0; k < kHalf; ++k) taps[k] = taps[kTaps - 1 - k] = half[k];
  return taps;
}

constexpr std::array<double, 27> kLsmFirstHalf = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1e-06, 5e-06, 2e-05, 7.2e-05, 0.000236, 0.000699, 0.001862, 0.004478, 0.009711, 0.018995,
    0.033511, 0.053321, 0.076523, 0.09905, 0.115636, 0.12176};

constexpr std::array<double, 37> kLsmSecondHalf = {
    0.0058031596333, -0.0082520454357, -0.0019335370838, 0.0019326635085, 0.0037071697827,
    0.0031345216806, 0.0004289845536,  -0.0029774963822, -0.0048351408002, -0.0034718941841,
    0.0007641562683, 0.0053131611247,  0.0068066984516,  0.0034915751119,  -0.00315153119,
    -0.0088160904302, -0.0090726785549, -0.0026058941653, 0.0071465976428, 0.0136236186871,
    0.0113235962669, 8.22318177e-05,   -0.0136834814783, -0.0203476168419, -0.0133682847054,
    0.0053361634601, 0.0248482306788,  0.0308323918238,  0.0149852445,     -0.0177284955643,
    -0.0486511165228, -0.0535980820333, -0.0160480800247, 0.0619764736109, 0.1576382088084,
    0.2361246483177, 0.2663958821062};

constexpr std::array<double, 40> kCqpskHalf = {
    0.000214821602, 0.000210085202, 0.000208823784, 0.000218721173, 0.000237483919,
    0.00025199143,  0.000248468977, 0.000226268937, 0.00020313874,  0.000204971049,
    0.00024517529,  0.000309030538, 0.00035785568,  0.000354854768, 0.000296968253,
    0.000228035504, 0.000217144651, 0.000309639204, 0.000482203616, 0.000639421597,
    0.000667934226, 0.000524460872, 0.000299951042, 0.00020068367,  0.000429003615,
    0.001015199398, 0.001708592772, 0.002038446265, 0.001585620102, 0.000386344799,
    -0.000721649314, -3.5671727e-05, 0.004647575379, 0.01527330854, 0.032613527072,
    0.055564077617, 0.081002126712, 0.104367716794, 0.120850135918, 0.126797937808};

// Differential advance (in 45-degree steps) by symbol index.
constexpr std::array<std::uint32_t, 4> kAdvance = {1, 3, 7, 5};

// The eight constellation points, 45 degrees apart.
struct Point {
  double i;
  double q;
};
// Point i lies at i times 45 degrees on the unit circle, so diff_state indexes it directly.
constexpr double kHalfRoot2 = std::numbers::sqrt2 / 2;
constexpr std::array<Point, 8> kPoints = {{{1, 0},
                                           {kHalfRoot2, kHalfRoot2},
                                           {0, 1},
                                           {-kHalfRoot2, kHalfRoot2},
                                           {-1, 0},
                                           {-kHalfRoot2, -kHalfRoot2},
                                           {0, -1},
                                           {kHalfRoot2, -kHalfRoot2}}};

// C4FM: shaping by the interpolator, then the FM modulator. The modulating
// signal is the shaped value in Hz.
void ModulateC4fm(TxModulator& m, std::uint32_t s) {
  // Weighting by 10 offsets the interpolator's per-phase gain of about 0.1, so a held +3 shapes to
  // about 3 units, which is 3 x 600 = 1800 Hz.
  for (std::uint32_t k = 0; k < s; ++k) m.shaping_in[k] = m.symbols[k] * double{kTxSamplesPerSymbol};
  // With 10 phases and no decimation, s symbols give up to 10 s outputs, capped at the block size.
  const std::uint32_t n =
      opt::Dsp_FirRun(m.c4fm.Ref(), m.shaping_in, s, m.modulating, iq_stream::kTxBlockPairs);
  double phase = m.fm_phase;
  for (std::uint32_t k = 0; k < n; ++k) {
    const double x = m.modulating[k];
    // One unit advances 2 pi 600 / 48000 rad a sample; 3 units give 0.2356 rad, which is 1800 Hz
    // at 48000/s.
    phase += x * kC4fmPhaseStep;
    // A single correction per sample is enough while a step stays well under 2 pi.
    if (phase > std::numbers::pi) phase -= 2 * std::numbers::pi;
    if (phase < -std::numbers::pi) phase += 2 * std::numbers::pi;
    m.out_i[k] = std::cos(phase);
    m.out_q[k] = std::sin(phase);
    // The value is read into x first, so turning it into Hz in place does not disturb the phase.
    m.modulating[k] = x * kC4fmHzPerUnit;
  }
  // Saving the phase keeps it continuous across blocks; without it each block would start with a
  // phase jump.
  m.fm_phase = phase;
}

// LSM and CQPSK: differential points, one every 10 samples with 9 zeros
// between, weighted by 10, then the modulation's filters.
void ModulatePhase(TxModulator& m, std::int32_t modulation, std::int32_t impairment,
                   std::uint32_t s) {
  // The factor 10 offsets the 9 zeros placed between points, as the C4FM path does.
  const double scale = (modulation == kModLsm ? kLsmScale : kCqpskScale) * kTxSamplesPerSymbol;
  const std::uint32_t n = s * kTxSamplesPerSymbol;
  // Only every tenth sample is written below, so the zeros between points must be set here.
  std::fill(m.out_i, m.out_i + n, 0.0);
  std::fill(m.out_q, m.out_q + n, 0.0);
  for (std::uint32_t k = 0; k < s; ++k) {
    int index = Tx_SymbolIndex(m.symbols[k]);
    // A value outside the four levels is reported and then stepped as +1.
    if (index < 0) {
      std::printf("Bad symbol case (upper_idx = %4d  lower_idx = %4d  idx = %4d  sym = %4d) in file %s at line %d\n",
                  static_cast<int>(k), static_cast<int>(k * kTxSamplesPerSymbol), index, m.symbols[k],
                  __FILE__, __LINE__);
      index = 0;
    }
    // Masking with 7 wraps modulo 8: state 6 plus advance 3 gives 9, which becomes 1.
    m.diff_state = (m.diff_state + kAdvance[index]) & 7u;
    m.out_i[k * kTxSamplesPerSymbol] = kPoints[m.diff_state].i * scale;
    m.out_q[k * kTxSamplesPerSymbol] = kPoints[m.diff_state].q * scale;
  }
  if (modulation == kModLsm) {
    // Filtering in place works because P25_TxFir copies its input into work before it writes out;
    // each stage and channel has its own history, and fir_work fits n plus the longest filter, 79
    // taps.
    P25_TxFir(kLsmFirstFilter, m.lsm_first_i.last, m.fir_work, m.out_i, m.out_i, n);
    P25_TxFir(kLsmFirstFilter, m.lsm_first_q.last, m.fir_work, m.out_q, m.out_q, n);
    P25_TxFir(kLsmSecondFilter, m.lsm_second_i.last, m.fir_work, m.out_i, m.out_i, n);
    P25_TxFir(kLsmSecondFilter, m.lsm_second_q.last, m.fir_work, m.out_q, m.out_q, n);
    // The impairment comes after both filters and changes only I.
    if (impairment == kImpairScale) {
      for (std::uint32_t k = 0; k < n; ++k) m.out_i[k] *= kImpairmentScale;
    } else if (impairment == kImpairOffset) {
      for (std::uint32_t k = 0; k < n; ++k) m.out_i[k] += kImpairmentOffset;
    }
  } else {
    P25_TxFir(kCqpskFilter, m.cqpsk_i.last, m.fir_work, m.out_i, m.out_i, n);
    P25_TxFir(kCqpskFilter, m.cqpsk_q.last, m.fir_work, m.out_q, m.out_q, n);
  }
}

}  // namespace

const std::array<double, kLsmFirstTaps> kLsmFirstFilter = Symmetric<kLsmFirstTaps>(kLsmFirstHalf);
const std::array<double, kLsmSecondTaps> kLsmSecondFilter = Symmetric<kLsmSecondTaps>(kLsmSecondHalf);
const std::array<double, kCqpskTaps> kCqpskFilter = Symmetric<kCqpskTaps>(kCqpskHalf);

static_assert(kC4fmPrototype.size() == kC4fmTaps);

// Clears the phase, the differential state and every FIR history; only the interpolator's set-up
// can fail.
bool Tx_ModulatorInit(TxModulator& m) {
  m.fm_phase = 0.0;
  m.diff_state = 0;
  m.lsm_first_i = m.lsm_first_q = {};
  m.lsm_second_i = m.lsm_second_q = {};
  m.cqpsk_i = m.cqpsk_q = {};
  return opt::Dsp_FirInit(m.c4fm.Ref(), kC4fmPhases, kC4fmPrototype.data(), kC4fmTaps, 1);
}

// N is the tap count; work holds the last N - 1 inputs followed by the n new ones.
void P25_TxFir(std::span<const double> taps, std::span<double> history, double* work,
               const double* in, double* out, std::uint32_t n) {
  // work = history then the block's inputs; output k ends at work[k + N - 1].
  const std::size_t kept = history.size();
  std::copy(history.begin(), history.end(), work);
  std::copy(in, in + n, work + kept);
  for (std::uint32_t k = 0; k < n; ++k) {
    // Tap t reaches back to work[k + kept - t], so output 0 of a 79-tap filter uses the 78 history
    // values and input 0.
    const double* x = work + k + kept;  // x[0] is input k
    double sum = 0.0;
    for (std::size_t t = 0; t < taps.size(); ++t) sum += taps[t] * x[-static_cast<std::ptrdiff_t>(t)];
    out[k] = sum;
  }
  // The last N - 1 entries of work become the history; when n is less than N - 1 these still mix
  // old history with the new inputs in order.
  std::copy(work + n, work + n + kept, history.begin());
}

int Tx_SymbolIndex(std::int8_t symbol) {
  switch (symbol) {
    // Symbol 0, which the feed sends while off, steps like +1.
    case 0:
    case 1:
      return 0;
    case 3:
      return 1;
    case -1:
      return 2;
    case -3:
      return 3;
    default:
      return -1;
  }
}

void P25_TxModulate(TxModulator& m, std::int32_t modulation, std::int32_t play,
                    std::int32_t impairment, std::uint32_t s) {
  // s is capped so that 10 s samples fit the output arrays.
  s = std::min(s, kTxBlockSymbols);
  const std::uint32_t n = s * kTxSamplesPerSymbol;
  switch (modulation) {
    // C4FM ignores play and modulates whatever symbols it is given.
    case kModC4fm:
      ModulateC4fm(m, s);
      break;
    case kModLsm:
    case kModCqpsk:
      if (play == kPlayOff) {
        std::fill(m.out_i, m.out_i + n, kTxOffCarrier);
        std::fill(m.out_q, m.out_q + n, 0.0);
      } else {
        ModulatePhase(m, modulation, impairment, s);
      }
      break;
    default:
      // The outputs keep the previous block's samples.
      std::printf("Encountered an illegal modulation type in file %s at line %d\n", __FILE__, 238);
      break;
  }
}

}  // namespace p25
