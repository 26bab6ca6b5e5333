/*
 * Carries out the P25 receive chain over the shared receiver record and this process's work
 * buffers, plus the library's reset, init and receive-write entries. P25_RxWrite checks the block,
 * resamples it, then, holding the receive mutex, runs the CQPSK analysis and Rx_ProcessBlock. That
 * step measures power, demodulates into the frequency ring, tracks peak deviation, averages over a
 * symbol, fits symbol timing and carrier offset every measuring period, and slices symbols either
 * at the fitted timing or by frame sync. The bits then go to the BER, the frame decoder and the
 * symbol rings. Ring indexes go through Wrap: the write index W, the average index A and the sync
 * indexes each move n samples a block.
 */
#include "options/p25/rx_chain.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "options/common/dsp_fft.h"
#include "options/common/dsp_pair_decimator.h"
#include "options/common/rx_kernels.h"
#include "options/common/option_frame.h"
#include "options/common/option_host.h"
#include "options/p25/frame_sync.h"
#include "options/p25/p25_frame.h"
#include "options/p25/rx_cqpsk.h"
#include "options/p25/rx_prototype.h"
#include "options/p25/vocoder.h"

namespace p25 {
namespace {

// Instantaneous frequency from the phase step of one resampled sample.
constexpr double kHzPerRadian = 9931.26844893427;  // 62400 / 2 pi

// Peak-deviation low-pass: fourth order, transposed direct form II.
constexpr double kPeakB[5] = {0.00036095099706043, 0.00144380398824172, 0.00216570598236258,
                              0.00144380398824172, 0.00036095099706043};
// Feedback coefficients a1..a4; a0 is 1 and is left out of the filter update.
constexpr double kPeakA[4] = {-3.2120420298897914, 3.9319632383574996, -2.166671625219908,
                              0.452525632705166};

// Symbol timing looks back over 72 symbols (936 samples) ending 16 before A.
constexpr std::uint32_t kTimingLookBack = 951;
// 72 symbols of 13 samples: the eye reference lies this far past the first fitted sample.
constexpr std::uint32_t kEyeSpan = 936;
// Cost given to a phase whose line fit fails.
constexpr double kFitFailedCost = 2400.0;
// The sync pattern's mean deviation is -150 Hz (11 symbols +3, 13 symbols -3).
constexpr double kSyncMeanHz = -150.0;
// Correlation a peak must exceed for the sync slicer to lock.
constexpr double kSyncLockCorrelation = 0.95;
// A decision error above this keeps the sync slicer searching.
constexpr double kSyncSearchError = 200.0;

// Reset positions of the indexes.
constexpr std::uint32_t kResetAverage = 32755;  // W - 13
// Worked number: at reset W is 0, so A starts 13 samples behind it, and Wrap(-13) is 32755.
constexpr double kResetSlice = 32749.0;         // E and P
constexpr std::uint32_t kResetSync = 32456;     // S; decision index S - 1

// Negative int64 indexes keep their low 32 bits in the cast, so the mask brings them back into the
// ring.
std::uint32_t Wrap(std::int64_t index) { return static_cast<std::uint32_t>(index) & kRingMask; }

// fmod keeps the sign of its first operand, so a negative result is moved up by one ring length;
// for example, −0.5 becomes kRingSize − 0.5.
double WrapPosition(double position) {
  double p = std::fmod(position, static_cast<double>(kRingSize));
  if (p < 0.0) p += kRingSize;
  return p;
}

// Linear interpolation of the frequency ring at a fractional position.
double RingAt(const P25RxShared& rx, double position) {
  // Example: position 10.25 gives 0.75 × ring[10] + 0.25 × ring[11]; the slot after the last one
  // wraps to 0.
  const double whole = std::floor(position);
  const double u = position - whole;
  const std::uint32_t i = Wrap(static_cast<std::int64_t>(whole));
  return rx.frequency[i] * (1.0 - u) + rx.frequency[Wrap(i + 1)] * u;
}

// Ideal symbol of a timing-fit sample: the nearest of -1800, -600, +600,
// +1800 Hz, ties to the earlier of that order.
double IdealSymbol(double value_hz) {
  // These ties differ from Rx_Slice: −1200 Hz here is −3, while Rx_Slice makes it −1.
  if (value_hz <= -1200.0) return -3.0;
  if (value_hz <= 0.0) return -1.0;
  if (value_hz <= 1200.0) return 1.0;
  return 3.0;
}

struct Fit {
  bool ok;
  double slope;
  double intercept;
  double rms;
};

// ok is true only when Dsp_LineFit returns 0; the other fields start at zero.
Fit FitLine(const double* symbols, const double* values) {
  Fit fit{};
  fit.ok = opt::Dsp_LineFit(symbols, values, &fit.slope, &fit.intercept, &fit.rms) == 0;
  return fit;
}

// Cost of one sample phase: how far the fitted symbol step is from 600 Hz,
// plus the residual.
double PhaseCost(const P25RxShared& rx, std::uint32_t first, double blended_offset) {
  // Takes 72 samples one symbol apart, starting at `first`, and decides each one against the
  // blended offset. It then fits the samples against their ideal symbols. For example, a slope of
  // 590 Hz and an rms of 20 give a cost of 10 + 20 = 30.
  double values[opt::kLineFitPoints];
  double symbols[opt::kLineFitPoints];
  for (std::uint32_t k = 0; k < opt::kLineFitPoints; ++k) {
    values[k] = rx.frequency[Wrap(first + kSamplesPerSymbol * k)];
    symbols[k] = IdealSymbol(values[k] - blended_offset);
  }
  const Fit fit = FitLine(symbols, values);
  if (!fit.ok) return kFitFailedCost;
  return std::fabs(std::fabs(fit.slope) - opt::kFskSymbolDeviationHz) + fit.rms;
}

// Four-point Lagrange interpolation over the samples at offsets -1, 0, 1, 2
// of `index`, at fraction d.
double Lagrange4(const P25RxShared& rx, std::int64_t index, double d) {
  // Shifting by one puts the four nodes at u = 0..3. At d = 0 the weights are 0, 1, 0, 0, so the
  // result is ring[index]; at d = 1 it is ring[index + 1].
  const double u = d + 1.0;
  const double w0 = -(u - 2.0) * (u - 1.0) * (u - 3.0) / 6.0;
  const double w1 = (u - 3.0) * (u - 2.0) * u / 2.0;
  const double w2 = -(u - 3.0) * (u - 1.0) * u / 2.0;
  const double w3 = (u - 2.0) * (u - 1.0) * u / 6.0;
  return w0 * rx.frequency[Wrap(index - 1)] + w1 * rx.frequency[Wrap(index)] +
         w2 * rx.frequency[Wrap(index + 1)] + w3 * rx.frequency[Wrap(index + 2)];
}

void KeepSymbol(RxBlockWork& work, std::uint32_t& k, double value) {
  // Past kMaxBlockSymbols the value is dropped and k stays put, so k never exceeds the buffers.
  if (k >= kMaxBlockSymbols) return;
  work.values[k] = static_cast<float>(value);
  work.symbols[k] = Rx_Slice(value);
  ++k;
}

// This process's receive state: the entry's work buffers and the modulation
// analysis, made with the process.
constinit RxBlockWork g_work{};
// constinit makes both zero-initialised at compile time, with no dynamic initialisation; each
// process has its own copy, outside the shared section.
constinit CqpskState g_cqpsk{};

}  // namespace

void Rx_FillSyncReference(P25RxShared& rx) {
  for (std::uint32_t k = 0; k < kSyncSymbols; ++k) {
    // Reference symbols of ±1 and ±3 scaled by the symbol deviation; with the 600 Hz step, ±3
    // becomes ±1800 Hz.
    rx.sync_reference_hz[k] = kSyncReference[k] * opt::kFskSymbolDeviationHz;
  }
}

void Rx_ResetState(P25RxShared& rx) {
  opt::Dsp_FirInit(rx.resample_i.Ref(), kRxInterpolation, kRxPrototype.data(), kRxPrototypeTaps,
                   kRxDecimation);
  opt::Dsp_FirInit(rx.resample_q.Ref(), kRxInterpolation, kRxPrototype.data(), kRxPrototypeTaps,
                   kRxDecimation);
  std::fill(std::begin(rx.power), std::end(rx.power), 0.0f);
  std::fill(std::begin(rx.frequency), std::end(rx.frequency), 0.0);
  rx.write_index = 0;
  rx.power_read = 0;
  // A starts 13 behind W, so the 13-sample average always reads frequencies that are already
  // written.
  rx.average_index = kResetAverage;
  rx.offset = {};
  std::fill(std::begin(rx.peak_state), std::end(rx.peak_state), 0.0);
  rx.peak_max = rx.peak_min = 0.0;
  rx.peak_count = 0;
  rx.power_sum = 0.0;
  rx.power_countdown = kMeasurePeriod;
  rx.timing_countdown = 0;
  rx.eye_reference = kResetSlice;
  rx.eye_delivered = kResetSlice;  // no eye trace is fresh before the first fit
  rx.slice_position = kResetSlice;
  rx.sync_index = kResetSync;
  rx.sync_decision = kResetSync - 1;
  std::fill(std::begin(rx.symbol_values), std::end(rx.symbol_values), 0.0f);
  std::fill(std::begin(rx.symbols), std::end(rx.symbols), std::int8_t{0});
  rx.symbol_write = rx.symbol_read = 0;
  rx.rate = {};
  // rearm makes the first fit after a reset clear the rate accumulation instead of reporting it.
  rx.rate.rearm = 1;
  rx.rf = {};
  rx.modulation_figure = 0.0;
  rx.ber.enabled = 0;
  // The FFT stage count comes from Dsp_FftInit, which also fills the bit-reversal table.
  rx.ber.stages = opt::Dsp_FftInit(rx.ber.bitrev);
}

std::uint32_t Rx_ResampleBlock(P25RxShared& rx, RxBlockWork& work, const IqPair* samples,
                               std::uint32_t count) {
  // Blocks longer than kRxBlockPairs are cut to it, so the work buffers are never overrun.
  count = std::min(count, opt::kRxBlockPairs);
  for (std::uint32_t k = 0; k < count; ++k) {
    work.i[k] = samples[k].I;
    work.q[k] = samples[k].Q;
  }
  // Single precision: the 16-bit pairs lie far below float's rounding.
  return opt::Dsp_ResamplePairSingle(rx.resample_i.Ref(), rx.resample_q.Ref(), work.i, work.q, count, work.i,
                                     work.q);
}

void Rx_MeasurePower(P25RxShared& rx, const double* i, const double* q, std::uint32_t n) {
  for (std::uint32_t k = 0; k < n; ++k) {
    rx.power_sum += i[k] * i[k] + q[k] * q[k];
    // The countdown carries across blocks, so each power figure covers exactly kMeasurePeriod
    // samples, whatever the block boundaries.
    if (--rx.power_countdown == 0) {
      rx.rf.power_db = 10.0 * std::log10(rx.power_sum / kMeasurePeriod);
      rx.power_sum = 0.0;
      rx.power_countdown = kMeasurePeriod;
    }
  }
}

void Rx_Demodulate(P25RxShared& rx, RxBlockWork& work, std::uint32_t n) {
  constexpr double kPi = std::numbers::pi;
  // The phases of the block in one vector run (within 2e-15 rad of atan2).
  n = std::min(n, kMaxResampledPairs);
  double* iq = work.iq;
  double* phases = work.phases;
  for (std::uint32_t k = 0; k < n; ++k) {
    iq[2 * k] = work.i[k];
    iq[2 * k + 1] = work.q[k];
  }
  opt::Dsp_FastPhases(iq, phases, n);
  for (std::uint32_t k = 0; k < n; ++k) {
    const double i = work.i[k], q = work.q[k];
    const std::uint32_t w = rx.write_index;
    rx.power[w] = static_cast<float>(i * i + q * q);
    const double phase = phases[k];
    // Brings the phase step into (−π, π]. For example, a step of π/2 per sample gives π/2 ×
    // 9931.27 ≈ 15600 Hz.
    double d = phase - work.previous_phase;
    if (d > kPi) d -= 2.0 * kPi;
    if (d < -kPi) d += 2.0 * kPi;
    // The step that ends at sample w is stored one slot behind w; previous_phase carries the last
    // phase into the next block.
    rx.frequency[Wrap(w - 1)] = d * kHzPerRadian;
    work.previous_phase = phase;
    rx.write_index = Wrap(w + 1);
    // Unreported power samples overwritten: the read mark moves on.
    if (rx.write_index == rx.power_read) rx.power_read = Wrap(rx.power_read + 1);
  }
}

void Rx_PeakDeviation(P25RxShared& rx, std::uint32_t n) {
  double* s = rx.peak_state;
  // This block's frequencies lie at W−1−n .. W−2, because each lands one slot behind its write
  // index.
  std::uint32_t index = Wrap(static_cast<std::int64_t>(rx.write_index) - 1 - n);
  for (std::uint32_t k = 0; k < n; ++k, index = Wrap(index + 1)) {
    const double h = rx.frequency[index];
    const double y = kPeakB[0] * h + s[0];
    s[0] = s[1] + kPeakB[1] * h - kPeakA[0] * y;
    s[1] = s[2] + kPeakB[2] * h - kPeakA[1] * y;
    s[2] = s[3] + kPeakB[3] * h - kPeakA[2] * y;
    s[3] = kPeakB[4] * h - kPeakA[3] * y;
    rx.peak_max = std::max(rx.peak_max, y);
    rx.peak_min = std::min(rx.peak_min, y);
    // Peaks renew after kMeasurePeriod + 1 samples and are reported in kHz relative to the carrier
    // offset. The extremes restart at 0, so the maximum reported is never below 0 and the minimum
    // never above 0.
    if (++rx.peak_count > kMeasurePeriod) {
      rx.rf.peak_positive_khz = (rx.peak_max - rx.rf.carrier_offset_hz) * 0.001;
      rx.rf.peak_negative_khz = (rx.peak_min - rx.rf.carrier_offset_hz) * 0.001;
      rx.peak_max = rx.peak_min = 0.0;
      rx.peak_count = 0;
    }
  }
}

void Rx_SymbolAverage(P25RxShared& rx, std::uint32_t n) {
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint32_t a = rx.average_index;
    double sum = 0.0;
    // Averages in place, reading forward. A stays 13 behind W, so in a block that starts at A0 =
    // W0 − 13 the last sum reaches W − 2, the newest frequency written.
    for (std::uint32_t j = 0; j < kSamplesPerSymbol; ++j) sum += rx.frequency[Wrap(a + j)];
    rx.frequency[a] = sum / kSamplesPerSymbol;
    rx.average_index = Wrap(a + 1);
  }
}

TimingTick Rx_TimingTick(P25RxShared& rx, std::uint32_t n) {
  const auto count = static_cast<std::int32_t>(n);
  // The countdown carries any overshoot: starting from 0 with n = 1536, it becomes 12480 − 1536 =
  // 10944 after a fit, and each later block subtracts its n.
  if (rx.timing_countdown > 0) {
    rx.timing_countdown -= count;
    return {false, 0.0};
  }
  const double correction = Rx_SymbolTiming(rx, rx.offset.track_hz);
  rx.timing_countdown += static_cast<std::int32_t>(kMeasurePeriod) - count;
  return {true, correction};
}

double Rx_SymbolTiming(P25RxShared& rx, double x) {
  // 1. Cost of every sample phase, deciding against the offset blended from
  // the last fit and the track by the last FSK error.
  const std::uint32_t f = Wrap(static_cast<std::int64_t>(rx.average_index) - kTimingLookBack);
  const double e = rx.rf.fsk_error_percent / 100.0;
  // The FSK error sets the mix: at 25 % error, an offset of 100 Hz and a track of 200 Hz give a
  // blended 125 Hz.
  const double blended = (1.0 - e) * rx.rf.carrier_offset_hz + e * x;
  double cost[kSamplesPerSymbol];
  for (std::uint32_t p = 0; p < kSamplesPerSymbol; ++p) cost[p] = PhaseCost(rx, f + p, blended);

  // 2. The cheapest phase and the fraction of the parabola through its
  // neighbours' costs.
  std::uint32_t w = 0;
  for (std::uint32_t p = 1; p < kSamplesPerSymbol; ++p) {
    if (cost[p] < cost[w]) w = p;
  }
  // The parabola through (−1, b), (0, ew), (1, fw) has its vertex at −(fw − b) / (4c); a flat set
  // of costs (c = 0) gives d = 0.
  const double b = cost[(w + kSamplesPerSymbol - 1) % kSamplesPerSymbol];
  const double ew = cost[w];
  const double fw = cost[(w + 1) % kSamplesPerSymbol];
  const double c = (fw - 2.0 * ew + b) / 2.0;
  double d = c == 0.0 ? 0.0 : -(fw - b) / (4.0 * c);
  std::int64_t phase = w;
  // A negative fraction moves back one phase so that d falls in [0, 1); for example, w = 5 and d =
  // −0.3 become phase 4 with d = 0.7. For w = 0 the phase becomes −1, which the int64 arithmetic
  // and Wrap allow.
  if (d < 0.0) {
    d += 1.0;
    phase = static_cast<std::int64_t>(w) - 1;
  }

  // 3. Eye reference and the slicer's correction towards it.
  const std::int64_t first = static_cast<std::int64_t>(f) + phase;
  rx.eye_reference = WrapPosition(static_cast<double>(first) + kEyeSpan + d);
  // The result is the fractional symbol distance from P to E, in samples, brought into (−6.5,
  // 6.5]. For example, 30 samples is 2.31 symbols, so the correction is 0.31 × 13 = 4; a remainder
  // of 8 samples becomes −5.
  double correction = WrapPosition(rx.eye_reference - rx.slice_position) / kSamplesPerSymbol;
  correction = (correction - std::floor(correction)) * kSamplesPerSymbol;
  if (correction > 6.5) correction -= kSamplesPerSymbol;

  // 4. The 72 symbols interpolated at the fraction, decided against the track.
  double values[opt::kLineFitPoints];
  double symbols[opt::kLineFitPoints];
  for (std::uint32_t k = 0; k < opt::kLineFitPoints; ++k) {
    values[k] = Lagrange4(rx, first + static_cast<std::int64_t>(kSamplesPerSymbol * k), d);
    // Unlike the phase search, these decisions use the track x, not the blended offset.
    symbols[k] = IdealSymbol(values[k] - x);
  }
  const Fit fit = FitLine(symbols, values);

  // 5. Results; a failed fit keeps the carrier offset.
  if (!fit.ok) {
    // The carrier offset keeps its last value, and the timing correction is still applied.
    rx.rf.deviation_hz = std::numeric_limits<double>::quiet_NaN();
    rx.rf.fsk_error_percent = 100.0;
    return correction;
  }
  rx.rf.carrier_offset_hz = fit.intercept;
  // Three times the per-step slope is the outer-symbol deviation; for example, a slope of 600 Hz
  // gives 1800 Hz.
  rx.rf.deviation_hz = std::fabs(fit.slope) * 3.0;
  rx.rf.fsk_error_percent = std::min(100.0, fit.rms / rx.rf.deviation_hz * 100.0);
  if (std::isnan(rx.rf.fsk_error_percent)) rx.rf.fsk_error_percent = 100.0;
  return correction;
}

std::int8_t Rx_Slice(double value_hz) {
  if (value_hz < -1200.0) return -3;
  if (value_hz < 0.0) return -1;
  if (value_hz > 1200.0) return 3;
  return 1;
}

std::uint32_t Rx_SliceByTiming(P25RxShared& rx, RxBlockWork& work, std::uint32_t n,
                               double correction) {
  const std::uint32_t a = rx.average_index;
  const double offset = rx.rf.carrier_offset_hz;
  // Removes the carrier offset from the n samples just averaged, A−n .. A−1, before they are
  // sliced.
  for (std::uint32_t k = 0; k < n; ++k) rx.frequency[Wrap(static_cast<std::int64_t>(a) - n + k)] -= offset;
  // The sync indexes move by n even when timing slicing is in use, so the sync slicer finds them
  // in place.
  rx.sync_index = Wrap(rx.sync_index + n);
  rx.sync_decision = Wrap(rx.sync_decision + n);

  rx.slice_position = WrapPosition(rx.slice_position + correction);
  const auto whole = static_cast<std::int64_t>(std::floor(rx.slice_position));
  // The count of whole symbols between P and 6 samples before A; for example, a gap of 40 samples
  // gives 3 symbols.
  const std::uint32_t available = Wrap(static_cast<std::int64_t>(a) - whole - 6) / kSamplesPerSymbol;
  std::uint32_t k = 0;
  double position = rx.slice_position;
  for (std::uint32_t s = 0; s < available && k < kMaxBlockSymbols; ++s) {
    KeepSymbol(work, k, RingAt(rx, position));
    position = WrapPosition(position + kSamplesPerSymbol);
  }
  rx.slice_position = WrapPosition(rx.slice_position + kSamplesPerSymbol * static_cast<double>(available));
  return k;
}

double Rx_SyncCorrelate(const P25RxShared& rx, std::uint32_t start, double* mean_hz) {
  double sx = 0.0, sy = 0.0;
  double x[kSyncSymbols];
  for (std::uint32_t k = 0; k < kSyncSymbols; ++k) {
    x[k] = rx.frequency[Wrap(start + kSamplesPerSymbol * k)];
    sx += x[k];
    sy += kSyncReference[k];
  }
  const double mx = sx / kSyncSymbols, my = sy / kSyncSymbols;
  double sxy = 0.0, sxx = 0.0, syy = 0.0;
  for (std::uint32_t k = 0; k < kSyncSymbols; ++k) {
    const double dx = x[k] - mx, dy = kSyncReference[k] - my;
    sxy += dx * dy;
    sxx += dx * dx;
    syy += dy * dy;
  }
  // mean_hz is optional and is written before the degenerate check.
  if (mean_hz != nullptr) *mean_hz = mx;
  const double variances = sxx * syy;
  // A flat stretch of samples gives a variance near zero, and then the correlation is 0 instead of
  // a division by zero.
  if (std::fabs(variances) <= 1e-40) return 0.0;
  return sxy / std::sqrt(variances);
}

std::uint32_t Rx_SliceBySync(P25RxShared& rx, RxBlockWork& work, std::uint32_t n) {
  SyncSlicerState& st = work.sync;
  // P moves by n so that switching back to timing slicing finds it in step with A.
  rx.slice_position = WrapPosition(rx.slice_position + n);
  std::uint32_t k = 0;
  for (std::uint32_t j = 0; j < n; ++j) {
    // 1. Searching: a correlation peak above 0.95 at the previous position locks.
    if (st.decision_error > kSyncSearchError) {
      double mean = 0.0;
      const double correlation = Rx_SyncCorrelate(rx, rx.sync_index, &mean);
      // Locks when the previous correlation was a local peak above 0.95: it adopts the error and
      // offset measured one sample earlier, and sets the countdown to 1 so that the next sample is
      // a symbol instant.
      if (st.correlation_prev >= st.correlation_prev2 && correlation < st.correlation_prev &&
          st.correlation_prev > kSyncLockCorrelation) {
        st.decision_error = st.lock_error;
        st.offset_hz = st.lock_offset_hz;
        st.countdown = 1;
      } else {
        // Otherwise it measures the offset as the window's mean minus −150 Hz, together with the
        // mean absolute error against the reference, and keeps both for a possible lock at the
        // next sample.
        const double offset = mean - kSyncMeanHz;
        double error = 0.0;
        for (std::uint32_t s = 0; s < kSyncSymbols; ++s) {
          const double v = rx.frequency[Wrap(rx.sync_index + kSamplesPerSymbol * s)];
          error += std::fabs(v - offset - rx.sync_reference_hz[s]);
        }
        st.lock_error = error / kSyncSymbols;
        st.lock_offset_hz = offset;
      }
      st.correlation_prev2 = st.correlation_prev;
      st.correlation_prev = correlation;
    }
    // 2. Both indexes move on; the decision index's sample loses the offset.
    rx.sync_index = Wrap(rx.sync_index + 1);
    double& sample = rx.frequency[rx.sync_decision];
    // The offset is subtracted in place in the ring, at the decision index only.
    sample -= st.offset_hz;
    const double value = sample;
    rx.sync_decision = Wrap(rx.sync_decision + 1);
    // 3. Symbol instants.
    if (--st.countdown <= 0) {
      st.countdown = kSamplesPerSymbol;
      const std::int8_t symbol = Rx_Slice(value);
      // A running average with weight 0.05: starting from 600 with zero errors, it falls to 600 ×
      // 0.95^22 ≈ 194 after 22 symbols, and from above 200 the search starts again.
      st.decision_error = 0.05 * std::fabs(value - opt::kFskSymbolDeviationHz * symbol) +
                          0.95 * st.decision_error;
      KeepSymbol(work, k, value);
    }
  }
  return k;
}

void Rx_SymbolRateError(P25RxShared& rx, std::uint32_t k, bool fit_ran) {
  SymbolRateState& r = rx.rate;
  // A block with no symbols restarts the accumulation.
  if (k == 0) {
    r.symbols = 0.0;
    r.elapsed = 0.0;
  } else {
    r.symbols += k;
    r.elapsed += WrapPosition(rx.slice_position - r.last_slice);
  }
  r.last_slice = rx.slice_position;
  // Symbols per sample times the sample rate, less the nominal rate. For example, 100 symbols over
  // 1300 sample positions at 62400/s is 4800 symbols/s, which at 13 samples a symbol is an error
  // of 0.
  const double rate = r.elapsed > 0.0 ? r.symbols / r.elapsed * kRxSampleRate - kSymbolRate : 0.0;
  // The result is only updated on a block in which the timing fit ran.
  if (!fit_ran) return;
  if (r.rearm != 0) {
    r.symbols = 0.0;
    r.elapsed = 0.0;
    r.rearm = 0;
    r.result = 0.0f;
    return;
  }
  r.result = static_cast<float>(rate * 1000.0);
}

void Rx_AppendSymbols(P25RxShared& rx, const RxBlockWork& work, std::uint32_t k) {
  for (std::uint32_t s = 0; s < k; ++s) {
    rx.symbol_values[rx.symbol_write] = work.values[s];
    rx.symbols[rx.symbol_write] = work.symbols[s];
    rx.symbol_write = (rx.symbol_write + 1) & kSymbolRingMask;
    // When the write index catches the read index, the read index moves on, dropping the oldest
    // unread symbol.
    if (rx.symbol_write == rx.symbol_read) rx.symbol_read = (rx.symbol_read + 1) & kSymbolRingMask;
  }
}

std::uint32_t Rx_ProcessBlock(P25RxShared& rx, RxBlockWork& work, std::uint32_t flags,
                              std::uint32_t n, RxBitSink frames) {
  // The order matters. The peak filter reads the frequencies that Rx_Demodulate has just written,
  // and the timing fit reads samples behind A, which Rx_SymbolAverage has already averaged.
  // Slicing follows the tick so that its correction acts in the same block.
  Rx_MeasurePower(rx, work.i, work.q, n);
  Rx_Demodulate(rx, work, n);
  Rx_PeakDeviation(rx, n);
  Rx_SymbolAverage(rx, n);
  const TimingTick tick = Rx_TimingTick(rx, n);
  opt::Rx_OffsetFilter(rx.offset, rx.frequency, kRingSize, rx.average_index, n);

  // Sync slicing needs the control-slicing flag and the BER switched off; otherwise the timing
  // slicer runs.
  const bool by_sync = (flags & kFlagControlSlicing) != 0 && rx.ber.enabled == 0;
  const std::uint32_t k =
      by_sync ? Rx_SliceBySync(rx, work, n) : Rx_SliceByTiming(rx, work, n, tick.correction);

  const std::uint32_t bits = opt::Bits_FromSymbols(work.symbols, k, work.bits, 2 * k);
  Rx_SymbolRateError(rx, k, tick.ran);
  opt::Rx_BerUpdate(rx.ber, work.bits, bits);
  // The frame decoder sees the bits before the symbols join the rings.
  if (frames != nullptr) frames(work.bits, bits);
  Rx_AppendSymbols(rx, work, k);
  return bits;
}

void P25_RxReset() {
  // Does nothing unless this process is the streaming host and the section is attached.
  if (!opt::Opt_IsStreamingHost() || !g_shared.attached()) return;
  opt::OptLock lock(g_process.rx_mutex);
  Rx_ResetState(g_shared->rx);
  Flags_Clear(g_shared->flags, kFlagBerOn);
}

void P25_RxInit() {
  if (!g_shared.attached()) return;
  // The sync reference is filled in each process that attaches, before the mutex is created.
  Rx_FillSyncReference(g_shared->rx);
  g_process.rx_mutex.CreateOwned(opt::kRxDataMutex);
  P25_RxReset();
  P25_FrameDecodeInit();
  g_process.rx_mutex.Release();
}

int P25_RxWrite(const IqPair* samples, std::uint32_t count) {
  // The vocoder start runs before the block is checked, so even a rejected block reaches it.
  P25_VocStartOnce();
  // Opt_RxBlockRule returns a result for blocks it rejects (over the size limit, null, or empty),
  // and the function returns that result.
  if (const auto result = opt::Opt_RxBlockRule(samples, count)) return *result;
  // An inert library does nothing with the block.
  if (!g_shared.attached()) return opt::OPT_DONE;
  P25RxShared& rx = g_shared->rx;
  // Resampling runs before the receive mutex is taken.
  const std::uint32_t n = Rx_ResampleBlock(rx, g_work, samples, count);
  {
    opt::OptLock lock(g_process.rx_mutex);
    rx.modulation_figure =
        Rx_CqpskAnalyse(g_cqpsk, rx, g_work.i, g_work.q, n, rx.rf.carrier_offset_hz);
    Rx_ProcessBlock(rx, g_work, Flags_Load(g_shared->flags), n, P25_DecodeFrames);
  }
  // The chip exchange runs without the receive mutex: the front end's
  // queries never wait for the vocoder.
  P25_VocService();
  return opt::OPT_DONE;
}

}  // namespace p25
