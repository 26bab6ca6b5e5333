// The 4FSK receive chain: resampling to 13 samples a symbol, power,
// discriminator, peak deviation, symbol filter, symbol timing with its fit of
// deviation, carrier offset and FSK error, slicing into the symbol ring, and
// the bit-error-rate and symbol-rate-error feeds.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "options/common/ber.h"
#include "options/common/dsp_pair_decimator.h"
#include "options/common/rx_kernels.h"
#include "options/common/option_frame.h"
#include "options/fsk4/fsk4_internal.h"

namespace fsk4 {
namespace {

constexpr double kPi = std::numbers::pi;
// Discriminator scale at 31200 samples/s: Hz per radian of phase step.
constexpr double kHzPerRadian = 31200.0 / (2.0 * kPi);

// Peak-deviation low-pass: fourth order, unit gain at 0 Hz.
constexpr double kPeakB[5] = {0.00036095099706043, 0.00144380398824172, 0.00216570598236258,
                              0.00144380398824172, 0.00036095099706043};
constexpr double kPeakA[4] = {-3.2120420298897914, 3.9319632383574996, -2.166671625219908,
                              0.452525632705166};

// NXDN frame-sync word as symbols; its squares sum to 74 and its mean is 0.
constexpr double kFswTemplate[10] = {-3, 1, -3, 3, -3, -3, 3, 3, -1, 3};
constexpr double kFswEnergy = 74.0;
constexpr double kSyncThreshold = 0.982;

double PeakFilterStep(double* s, double x) {
  const double y = kPeakB[0] * x + s[0];
  s[0] = s[1] + kPeakB[1] * x - kPeakA[0] * y;
  s[1] = s[2] + kPeakB[2] * x - kPeakA[1] * y;
  s[2] = s[3] + kPeakB[3] * x - kPeakA[2] * y;
  s[3] = kPeakB[4] * x - kPeakA[3] * y;
  return y;
}

double WrapPosition(double k, double n) {
  k = std::fmod(k, n);
  return k < 0.0 ? k + n : k;
}

// Nearest 4FSK level of v; a tie goes to the lower level.
std::int8_t NearestLevel(double v, double h) {
  static constexpr std::int8_t kLevels[4] = {-3, -1, 1, 3};
  std::int8_t best = kLevels[0];
  double best_distance = std::abs(v - kLevels[0] * h);
  for (int k = 1; k < 4; ++k) {
    const double distance = std::abs(v - kLevels[k] * h);
    if (distance < best_distance) {
      best_distance = distance;
      best = kLevels[k];
    }
  }
  return best;
}

struct Fit {
  bool ok;
  double slope, intercept, rms;
};

// Decides the 72 values and fits a line of value over symbol.
Fit FitLevels(const double* v, double h) {
  double x[kTimingSymbols];
  for (std::uint32_t k = 0; k < kTimingSymbols; ++k) x[k] = NearestLevel(v[k], h);
  Fit fit{};
  fit.ok = opt::Dsp_LineFit(x, v, &fit.slope, &fit.intercept, &fit.rms) == 0;
  return fit;
}

// ---- Steps of one block -----------------------------------------------------

void Rx_MeasurePower(Fsk4Shared& sh, Fsk4Local& local, std::uint32_t n) {
  for (std::uint32_t j = 0; j < n; ++j) {
    // The resampler's interpolation by 3 lost a factor 9 of power.
    local.power_accumulator +=
        9.0 * (local.work_i[j] * local.work_i[j] + local.work_q[j] * local.work_q[j]);
    if (--local.power_countdown == 0) {
      sh.results.power_db = 10.0 * std::log10(local.power_accumulator / kPowerWindow);
      local.power_accumulator = 0.0;
      local.power_countdown = kPowerWindow;
    }
  }
}

// Discriminator into the ring at W, with the peak-deviation filter.
void Rx_Demodulate(Fsk4Shared& sh, Fsk4Local& local, std::uint32_t n) {
  const std::uint32_t mask = RingMask(sh);
  const double scale =
      sh.variant == Fsk4Variant::kNxdn && sh.rate_9600 != 0 ? 2.0 * kHzPerRadian : kHzPerRadian;
  // The phases of the block in one vector run (within 2e-15 rad of atan2).
  double iq[2 * iq_stream::kRxBlockPairs];
  double phases[iq_stream::kRxBlockPairs];
  for (std::uint32_t j = 0; j < n; ++j) {
    iq[2 * j] = local.work_i[j];
    iq[2 * j + 1] = local.work_q[j];
  }
  opt::Dsp_FastPhases(iq, phases, n);
  for (std::uint32_t j = 0; j < n; ++j) {
    const double phase = phases[j];
    double step = phase - local.last_phase;
    if (step > kPi) {
      step -= 2.0 * kPi;
    } else if (step < -kPi) {
      step += 2.0 * kPi;
    }
    local.last_phase = phase;
    const double f = step * scale;
    sh.ring.samples[sh.ring.w & mask] = f;
    local.work_i[j] = f;  // the symbol filter's input
    ++sh.ring.w;

    const double y = PeakFilterStep(local.peak_filter, f);
    sh.peak_max_hz = std::max(sh.peak_max_hz, y);
    sh.peak_min_hz = std::min(sh.peak_min_hz, y);
    if (++sh.peak_count >= kPeakWindow) {
      sh.results.peak_positive_khz = (sh.peak_max_hz - sh.results.carrier_offset_hz) / 1000.0;
      sh.results.peak_negative_khz = (sh.peak_min_hz - sh.results.carrier_offset_hz) / 1000.0;
      sh.peak_max_hz = 0.0;
      sh.peak_min_hz = 0.0;
      sh.peak_count = 0;
    }
  }
}

// Symbol filter: each output overwrites the oldest sample of its own
// window in the ring, the window ending at the newest sample. The window's
// raw samples come from the filter's own delay line (fed with the block's
// discriminator output), so the products run in the vector kernel.
void Rx_SymbolFilter(Fsk4Shared& sh, Fsk4Local& local, std::uint32_t n) {
  const std::uint32_t mask = RingMask(sh);
  const int choice = sh.variant == Fsk4Variant::kDpmr && sh.dpmr_filter != 0 ? 1 : 0;
  // Single precision: the discriminator's hertz keep some 1e-4 Hz of
  // float's rounding, far below the symbol levels' spread.
  opt::Dsp_ResampleOneSingle(local.symbol_filter[choice].Ref(), local.work_i, n, local.filtered);
  // dPMR keeps the other choice's delay line current for a switch.
  if (sh.variant == Fsk4Variant::kDpmr) {
    opt::Dsp_ResampleOneSingle(local.symbol_filter[1 - choice].Ref(), local.work_i, n, local.push);
  }
  for (std::uint32_t j = 0; j < n; ++j) sh.ring.samples[(sh.ring.f + j) & mask] = local.filtered[j];
  sh.ring.f += n;
}

// Cubic Lagrange interpolation at P + u through the samples P - 1 .. P + 2,
// read by at(i).
template <class At>
double Lagrange(At at, std::int64_t p, double u) {
  const double y0 = at(p - 1), y1 = at(p), y2 = at(p + 1), y3 = at(p + 2);
  return -u * (u - 1) * (u - 2) / 6.0 * y0 + (u + 1) * (u - 1) * (u - 2) / 2.0 * y1 -
         (u + 1) * u * (u - 2) / 2.0 * y2 + (u + 1) * u * (u - 1) / 6.0 * y3;
}

// Deviation, carrier offset and FSK error from the final fit over values
// from which the offset track x0 was taken.
void Rx_StoreFit(Fsk4Shared& sh, const Fit& fit, double x0) {
  if (!fit.ok) {
    sh.results.deviation_hz = std::bit_cast<double>(std::uint64_t{0x7FFFFFFFFFFFFFFF});
    sh.results.fsk_error_percent = 100.0;
    return;
  }
  sh.results.deviation_hz = 3.0 * std::abs(fit.slope);
  // The fit's intercept is the offset left after the track was taken off.
  sh.results.carrier_offset_hz = x0 + fit.intercept;
  const double error = 100.0 * fit.rms / sh.results.deviation_hz;
  sh.results.fsk_error_percent = error < 100.0 ? error : 100.0;
}

// Offset taken off the values of the phase search: the carrier offset
// result, blended toward the track as the FSK error grows.
double BlendedOffset(const Fsk4Shared& sh) {
  const double e = sh.results.fsk_error_percent / 100.0;
  return (1.0 - e) * sh.results.carrier_offset_hz + e * sh.offset_track_hz;
}

// Phase of the smallest cost (the lowest among equals) and the parabola's
// fraction through it and its cyclic neighbours; a negative fraction steps
// the phase back one, so the optimum lies at phase + fraction, fraction in
// [0, 1).
struct PhaseChoice {
  std::int32_t chosen;  // before the step back
  std::int32_t phase;
  double frac;
};
PhaseChoice ChoosePhase(const double* cost) {
  std::int32_t q = 0;
  for (std::int32_t p = 1; p < static_cast<std::int32_t>(kSamplesPerSymbol); ++p) {
    if (cost[p] < cost[q]) q = p;
  }
  const double left = cost[(q + 12) % 13];
  const double right = cost[(q + 1) % 13];
  const double c2 = (right + left - 2.0 * cost[q]) / 2.0;
  PhaseChoice c{q, q, c2 == 0.0 ? 0.0 : (left - right) / (4.0 * c2)};
  if (c.frac < 0.0) {
    c.frac += 1.0;
    c.phase -= 1;
  }
  return c;
}

// The 13 phases' costs over 72 symbols read by at(phase + 13k), minus the
// offset o: how far the fitted unit deviation is from h, plus the fit's
// residual; 4h where the fit fails. Then the phase chosen.
template <class At>
PhaseChoice SearchPhase(At at, double h, double o) {
  double cost[kSamplesPerSymbol];
  double v[kTimingSymbols];
  for (std::uint32_t p = 0; p < kSamplesPerSymbol; ++p) {
    for (std::uint32_t k = 0; k < kTimingSymbols; ++k) {
      v[k] = at(static_cast<std::int64_t>(p + kSamplesPerSymbol * k)) - o;
    }
    const Fit fit = FitLevels(v, h);
    cost[p] = fit.ok ? std::abs(std::abs(fit.slope) - h) + fit.rms : 4.0 * h;
  }
  return ChoosePhase(cost);
}

// The fit over the 72 symbols at the optimum, interpolated between samples,
// minus the offset track x0.
template <class At>
Fit FinalFit(At at, std::int32_t q, double frac, double h, double x0) {
  double v[kTimingSymbols];
  for (std::uint32_t k = 0; k < kTimingSymbols; ++k) {
    v[k] = Lagrange(at, q + static_cast<std::int64_t>(kSamplesPerSymbol * k), frac) - x0;
  }
  return FitLevels(v, h);
}

// After a measurement in a block of n samples: the next window starts one
// timing interval on, moved by the measured shift (samples); part of it may
// lie in this block already.
void ScheduleNextWindow(TimingState& tm, std::uint32_t n, std::int64_t shift) {
  const std::int64_t next = static_cast<std::int64_t>(kTimingInterval) + shift;
  if (next < static_cast<std::int64_t>(n)) {
    tm.skip = 0;
    tm.gathered = static_cast<std::uint32_t>(n - next);
  } else {
    tm.skip = static_cast<std::uint32_t>(next - n);
    tm.gathered = 0;
  }
}

}  // namespace

// Measures the symbol timing over the newest 72 symbols of the ring, fits
// deviation, carrier offset and FSK error, and returns the drift of the
// symbol clock, in (-6.5, 6.5] samples.
double Rx_SymbolTiming(Fsk4Shared& sh) {
  const std::uint32_t size = RingSize(sh);
  const std::uint32_t mask = size - 1;
  const double* ring = sh.ring.samples;
  const double h = UnitDeviation(sh);
  const std::uint32_t start = sh.ring.f - kTimingBack;
  const double x0 = sh.offset_track_hz;
  const double o = BlendedOffset(sh);

  auto at = [&](std::int64_t i) { return ring[(start + static_cast<std::uint32_t>(i)) & mask]; };
  const PhaseChoice choice = SearchPhase(at, h, o);
  const std::int32_t q = choice.phase;
  const double frac = choice.frac;

  // The position just past the 72nd symbol, reduced into the ring before
  // the drift is taken, so that a wrapped window does not add a whole ring.
  const std::uint32_t first = start + static_cast<std::uint32_t>(q);
  sh.timing.t = WrapPosition(static_cast<double>(first & mask) + kEyePoints + frac, size);
  // The distance from the clock, taken the short way round the ring: with
  // short blocks the measurement can end just behind the clock, and a whole
  // ring added there would shift the clock by 8 samples mod 13.
  double drift = sh.timing.t - sh.timing.k;
  if (drift > size / 2.0) {
    drift -= size;
  } else if (drift < -(size / 2.0)) {
    drift += size;
  }
  double r = (drift / 13.0 - std::floor(drift / 13.0)) * 13.0;
  const double d = r > 6.5 ? r - 13.0 : r;

  Rx_StoreFit(sh, FinalFit(at, q, frac, h, x0), x0);
  return d;
}

// Decides whether the timing measurement runs in this block of n samples
// and schedules the next window. Returns the drift (0 when it did not run).
double Rx_TimingWindow(Fsk4Shared& sh, std::uint32_t n, bool* ran) {
  TimingState& tm = sh.timing;
  *ran = false;
  if (tm.skip >= n) {
    tm.skip -= n;
    return 0.0;
  }
  const std::uint32_t a = n - tm.skip;
  if (tm.gathered + a < kTimingWindow) {
    tm.gathered += a;
    tm.skip = 0;
    return 0.0;
  }
  const double d = Rx_SymbolTiming(sh);
  *ran = true;
  ScheduleNextWindow(tm, n, static_cast<std::int64_t>(d));  // toward zero
  return d;
}

// Timed slicer: symbols at the symbol clock K, linearly interpolated.
std::uint32_t Rx_SliceTimed(Fsk4Shared& sh, Fsk4Local& local, std::uint32_t n, double d) {
  const std::uint32_t size = RingSize(sh);
  const std::uint32_t mask = size - 1;
  const double* ring = sh.ring.samples;
  const double offset = sh.results.carrier_offset_hz;
  const double h = UnitDeviation(sh);
  sh.ring.s += n;
  sh.ring.c += n;
  for (std::uint32_t j = 0; j < n; ++j) local.push[j] = ring[(sh.ring.f - n + j) & mask] - offset;

  double k = WrapPosition(sh.timing.k + d, size);
  if (local.timed_skipped) {
    // Back from a state without the timed slicer: restart at this block,
    // keeping the clock's phase, rather than emit the stale symbols.
    const std::uint32_t behind = (sh.ring.f - kSlicerLag - static_cast<std::uint32_t>(k)) & mask;
    if (behind > n + kSamplesPerSymbol && behind < size / 2) {
      k = WrapPosition(k + kSamplesPerSymbol * ((behind - n) / kSamplesPerSymbol), size);
    }
    local.timed_skipped = false;
  }
  const auto kf = static_cast<std::uint32_t>(k);
  const double u = k - kf;
  std::uint32_t avail = (sh.ring.f - kf - kSlicerLag) & mask;
  // A clock ahead of the filter (a very short block) waits for samples.
  if (avail >= size / 2) avail = 0;
  const std::uint32_t m0 = avail / kSamplesPerSymbol;
  sh.timing.k = WrapPosition(k + kSamplesPerSymbol * m0, size);
  const std::uint32_t m = std::min(m0, kMaxSymbolsPerBlock);
  for (std::uint32_t i = 0; i < m; ++i) {
    const std::uint32_t pos = kf + kSamplesPerSymbol * i;
    const double v = ring[pos & mask] * (1.0 - u) + ring[(pos + 1) & mask] * u - offset;
    local.block_values[i] = static_cast<float>(v);
    local.block_decisions[i] = Decide(v, h);
  }
  return m;
}

// Frame-sync correlation of the ten samples at P, P + 13, ..., P + 117.
double Rx_FswCorrelation(const Fsk4Shared& sh, std::uint32_t pos, double* mean) {
  const std::uint32_t mask = RingMask(sh);
  double x[10];
  double mu = 0.0;
  for (int k = 0; k < 10; ++k) {
    x[k] = sh.ring.samples[(pos + kSamplesPerSymbol * k) & mask];
    mu += x[k];
  }
  mu /= 10.0;
  double energy = 0.0, dot = 0.0;
  for (int k = 0; k < 10; ++k) {
    energy += (x[k] - mu) * (x[k] - mu);
    dot += kFswTemplate[k] * (x[k] - mu);
  }
  if (mean != nullptr) *mean = mu;
  const double t = kFswEnergy * energy;
  return std::abs(t) <= 1e-40 ? 0.0 : dot / std::sqrt(t);
}

// Control-channel slicer: hunts for the frame sync while the average symbol
// error is high, then takes one decision every 13 samples from the sync on.
std::uint32_t Rx_SliceSynced(Fsk4Shared& sh, Fsk4Local& local, std::uint32_t n) {
  SyncedSlicer& sl = local.synced;
  const std::uint32_t mask = RingMask(sh);
  const double h = UnitDeviation(sh);
  const double hunt_above = sh.rate_9600 != 0 ? 266.0 : 116.0;
  std::uint32_t m = 0;
  for (std::uint32_t j = 0; j < n; ++j) {
    if (sl.average_error > hunt_above) {
      double mu = 0.0;
      const double r = Rx_FswCorrelation(sh, sh.ring.s, &mu);
      if (sl.correlation[0] >= sl.correlation[1] && r < sl.correlation[0] &&
          sl.correlation[0] > kSyncThreshold) {
        // The sync began one sample back.
        sl.average_error = sl.template_deviation;
        sl.correlation[0] = sl.correlation[1] = sl.correlation[2] = 0.0;
        sl.offset = sl.mean;
        sl.countdown = 0;
      } else {
        double deviation = 0.0;
        for (int k = 0; k < 10; ++k) {
          deviation += std::abs(sh.ring.samples[(sh.ring.s + kSamplesPerSymbol * k) & mask] - mu -
                                kFswTemplate[k] * h);
        }
        sl.mean = mu;
        sl.template_deviation = deviation / 10.0;
        sl.correlation[2] = sl.correlation[1];
        sl.correlation[1] = sl.correlation[0];
        sl.correlation[0] = r;
      }
    }
    ++sh.ring.s;
    const double v = sh.ring.samples[sh.ring.c & mask] - sl.offset;
    local.push[j] = v;
    ++sh.ring.c;
    const std::int8_t before = sl.countdown--;
    if (before <= 1) {
      sl.countdown = 13;
      const std::int8_t decision = Decide(v, h);
      sl.average_error = 0.95 * sl.average_error + 0.05 * std::abs(v - decision * h);
      local.block_values[m] = static_cast<float>(v);
      local.block_decisions[m] = decision;
      ++m;
    }
  }
  local.timed_skipped = true;
  return m;
}

// Symbol-rate error after a block of m symbols; published in blocks where
// the timing measurement ran.
void Rx_SymbolRateError(Fsk4Shared& sh, std::uint32_t m, bool measured) {
  SymbolRateState& e = sh.sre;
  const double size = RingSize(sh);
  double error = 0.0;
  if (m == 0) {
    e.symbols = 0;
    e.elapsed = 0.0;
  } else {
    e.symbols += m;
    double step = sh.timing.k - e.k_last;
    if (sh.timing.k < e.k_last) step += size;
    e.elapsed += step;
    e.k_last = sh.timing.k;
    const bool fast = sh.rate_9600 != 0;
    if (e.elapsed != 0.0) {
      error = e.symbols / e.elapsed * (fast ? 62400.0 : 31200.0) - (fast ? 4800.0 : 2400.0);
    }
  }
  if (!measured) return;
  if (e.restart != 0) {
    e.elapsed = 0.0;
    e.k_last = sh.timing.k;
    e.symbols = 0;
    e.restart = 0;
    e.published = 0.0f;
  } else {
    e.published = static_cast<float>(error * 1000.0);
  }
}

// ---- dPMR: timing over a linear copy of the window, slicing on whole
// samples from a carried symbol position ---------------------------------------

// The slicer's phase relative to the phase of the smallest cost in the
// copied window. The copy and the slicer's input are the same filtered
// samples, so the slicer takes that phase itself: a lead would put every
// decision off the eye's centre.
constexpr std::int32_t kDpmrPhaseLead = 0;

// Measures over the copied window: results, the ready eye trace, and the
// phase of the smallest cost plus the lead.
std::int32_t Rx_SymbolTimingDpmr(Fsk4Shared& sh) {
  const double* w = sh.timing.window;
  const double h = UnitDeviation(sh);
  const double x0 = sh.offset_track_hz;
  auto at = [w](std::int64_t i) {
    return w[std::clamp<std::int64_t>(i, 0, kTimingWindow - 1)];
  };
  const PhaseChoice choice = SearchPhase(at, h, BlendedOffset(sh));
  Rx_StoreFit(sh, FinalFit(at, choice.phase, choice.frac, h, x0), x0);
  // The eye: from half a sample before the optimum, minus the new offset.
  const double a = choice.phase + choice.frac - 0.5;
  const double base = std::floor(a);
  const double phi = a - base;
  const auto b = static_cast<std::int64_t>(base);
  for (std::uint32_t k = 0; k < kEyePoints; ++k) {
    sh.timing.eye[k] =
        at(b + k) * (1.0 - phi) + at(b + k + 1) * phi - sh.results.carrier_offset_hz;
  }
  sh.timing.eye_fresh = 1;
  return choice.chosen + kDpmrPhaseLead;
}

// The window's schedule as in NXDN, copying the counted samples (the
// block's newest n filtered samples from the skip on) into the window.
DpmrTiming Rx_TimingWindowDpmr(Fsk4Shared& sh, std::uint32_t n) {
  TimingState& tm = sh.timing;
  DpmrTiming r{false, 0, tm.skip, tm.gathered};
  if (tm.skip >= n) {
    tm.skip -= n;
    return r;
  }
  const std::uint32_t mask = RingMask(sh);
  const std::uint32_t a = n - tm.skip;
  const std::uint32_t take = std::min(a, kTimingWindow - tm.gathered);
  const std::uint32_t first = sh.ring.f - n + tm.skip;
  for (std::uint32_t j = 0; j < take; ++j) tm.window[tm.gathered + j] = sh.ring.samples[(first + j) & mask];
  if (tm.gathered + a < kTimingWindow) {
    tm.gathered += a;
    tm.skip = 0;
    return r;
  }
  r.measured = true;
  r.value = Rx_SymbolTimingDpmr(sh);
  ScheduleNextWindow(tm, n, r.value);
  return r;
}

// Slices the block's offset-corrected samples every 13 from the carried
// position, or from the phase a measurement in this block found.
std::uint32_t Rx_SliceDpmr(Fsk4Shared& sh, Fsk4Local& local, std::uint32_t n, const DpmrTiming& t) {
  TimingState& tm = sh.timing;
  const std::uint32_t mask = RingMask(sh);
  const double offset = sh.results.carrier_offset_hz;
  const double h = UnitDeviation(sh);
  for (std::uint32_t j = 0; j < n; ++j) local.push[j] = sh.ring.samples[(sh.ring.f - n + j) & mask] - offset;
  std::uint32_t m = 0;
  auto decide = [&](double v) {
    local.block_values[m] = static_cast<float>(v);
    local.block_decisions[m] = Decide(v, h);
    ++m;
  };
  std::int64_t pos = tm.next_symbol;
  if (t.measured) {
    const std::int64_t phase = static_cast<std::int64_t>(t.skip_before) + t.value -
                               static_cast<std::int64_t>(t.gathered_before);
    const std::int64_t s = ((phase % 13) + 13) % 13;
    if (pos - s > 6) {
      pos = s + 13;
    } else if (s - pos > 6) {
      // The symbol due before this block's first: from the previous block.
      decide(tm.tail[s]);
      pos = s;
    } else {
      pos = s;
    }
  }
  for (; pos < static_cast<std::int64_t>(n); pos += kSamplesPerSymbol) {
    if (pos >= 0) decide(local.push[pos]);
  }
  tm.next_symbol = static_cast<std::int32_t>(pos - n);
  // The last 13 samples, reaching back into earlier blocks when this one
  // is shorter.
  const std::uint32_t keep = std::min(n, kSamplesPerSymbol);
  std::copy(tm.tail + keep, tm.tail + kSamplesPerSymbol, tm.tail);
  std::copy_n(local.push + (n - keep), keep, tm.tail + (kSamplesPerSymbol - keep));
  return m;
}

void VoiceLoop_Progress(Fsk4Shared& sh, std::uint32_t m) {
  const std::uint32_t capacity = VoiceLoop_Capacity(sh);
  sh.voice.captured = std::min<std::uint64_t>(std::uint64_t{sh.voice.captured} + m, capacity);
  sh.voice.progress = VoiceLoop_Fraction(sh, sh.voice.captured);
}

int Fsk4_WriteRxIQ(const Fsk4Path& p, const IqPair* samples, std::uint32_t count) {
  if (!Usable(p)) return opt::OPT_DONE;
  Fsk4Local& local = *p.local;
  if (!local.rx_bound) {
    local.rx_bound = true;
    local.push_demod = opt::Opt_BindSharedDataEntry<opt::ExtWriteDemodDataFn>(opt::kExtWriteDemodData);
  }
  if (const auto rule = opt::Opt_RxBlockRule(samples, count)) return *rule;
  Fsk4Shared& sh = *p.sh;
  const bool nxdn = sh.variant == Fsk4Variant::kNxdn;
  const std::int32_t trunk = TrunkState(p);

  for (std::uint32_t j = 0; j < count; ++j) {
    local.work_i[j] = samples[j].I;
    local.work_q[j] = samples[j].Q;
  }
  // Below NXDN's 9600 bit/s the stream is halved: only every other output
  // of the resampler is computed.
  opt::Dsp_OutputPick pick{1, 0};
  if (!nxdn || sh.rate_9600 == 0) pick = {2, local.decimation_phase};
  // Single precision: the 16-bit pairs lie far below float's rounding.
  const std::uint32_t n = opt::Dsp_ResamplePairSingle(local.rx_i.Ref(), local.rx_q.Ref(), local.work_i,
                                                      local.work_q, count, local.work_i, local.work_q, &pick);
  if (pick.every == 2) local.decimation_phase = pick.skip;

  std::uint32_t m = 0;
  {
    opt::OptLock rx(*p.rx_mutex);
    Rx_MeasurePower(sh, local, n);
    Rx_Demodulate(sh, local, n);
    Rx_SymbolFilter(sh, local, n);
    bool measured = false;
    double d = 0.0;
    DpmrTiming dpmr{};
    if (nxdn) {
      d = Rx_TimingWindow(sh, n, &measured);
    } else {
      dpmr = Rx_TimingWindowDpmr(sh, n);
      measured = dpmr.measured;
    }
    sh.timing.measured = measured ? 1 : 0;
    sh.offset_track_hz =
        opt::Rx_OffsetFilter(local.offset_filter, sh.ring.samples, RingSize(sh), sh.ring.f & RingMask(sh), n);
    if (!nxdn) {
      m = Rx_SliceDpmr(sh, local, n, dpmr);
    } else if (trunk == kTrunkControl) {
      m = Rx_SliceSynced(sh, local, n);
    } else {
      m = Rx_SliceTimed(sh, local, n, d);
    }
    if (sh.ber.enabled != 0) {
      const std::uint32_t bits = opt::Bits_FromSymbols(local.block_decisions, m, local.block_bits,
                                                       2 * m);
      opt::Rx_BerUpdate(sh.ber, local.block_bits, bits);
    }
    if (nxdn) Rx_SymbolRateError(sh, m, measured);
  }
  {
    opt::OptLock rxtx(*p.rxtx_mutex);
    SymbolRing& ring = sh.symbols;
    for (std::uint32_t i = 0; i < m; ++i) {
      ring.values[ring.write] = local.block_values[i];
      ring.decisions[ring.write] = local.block_decisions[i];
      ++ring.write;
      if (ring.write == ring.search) ++ring.search;
    }
    if (nxdn && (trunk == kTrunkControl || trunk == kTrunkTraffic)) {
      if (p.frame->trunk.receive_step != nullptr) {
        p.frame->trunk.receive_step(ring.decisions, ring.write, m);
      }
    } else if (sh.voice.armed != 0) {
      VoiceLoop_Progress(sh, m);
    }
  }
  if (local.push_demod != nullptr) local.push_demod(local.push, static_cast<int>(n));
  return opt::OPT_DONE;
}

}  // namespace fsk4
