#include "options/bollard/receiver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "options/bollard/dmr_codes.h"
#include "options/bollard/shaping.h"
#include "options/common/rx_kernels.h"

namespace bollard {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kHzPerRadian = 33104.22816311423;  // 208000 / (2 pi)
constexpr double kChannelCutoffHz = 16000.0;
constexpr std::uint32_t kDecimatorLag = kDecimationTaps - 1;  // R starts 434 behind W
constexpr unsigned kDecimationCentre = kDecimationTaps / 2;   // 217
constexpr std::uint64_t kHuntLookahead = 209;  // decimated samples a correlation needs
constexpr double kSliceLookahead = 9.666666666666668;
constexpr std::uint32_t kBurstLeadSymbols = 54;  // payload symbols before the sync
constexpr double kProfileLead = 3026.3999999999996;  // 349.2 symbols before the sync
constexpr double kSymbolUnitHz = 648.0;
constexpr double kOuterLevelHz = 1944.0;

std::array<double, kChannelTaps> MakeChannelTaps() {
  // Windowed sinc (Hamming), 10 kHz cut-off: passes the 4FSK signal
  // (deviation 1944 Hz, 4800 symbols per second) and little else.
  std::array<double, kChannelTaps> h{};
  const double centre = (kChannelTaps - 1) / 2.0;
  const double wc = 2.0 * kChannelCutoffHz / kRxRate;
  double sum = 0.0;
  for (unsigned n = 0; n < kChannelTaps; ++n) {
    const double x = n - centre;
    const double sinc = std::sin(std::numbers::pi * wc * x) / (std::numbers::pi * wc * x);
    const double window = 0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * n / (kChannelTaps - 1));
    h[n] = sinc * window;
    sum += h[n];
  }
  for (double& v : h) v /= sum;
  return h;
}

std::array<double, kDecimationTaps> MakeDecimationTaps() {
  std::array<double, kDecimationTaps> h{};
  Dsp_RootRaisedCosineTaps(h, kRxRate / 4800.0, kRollOff);
  return h;
}

constexpr std::uint32_t RingDistance(std::uint32_t to, std::uint32_t from) {
  return (to - from) & kRxRingMask;
}

// Samples handled at a time by the filter and the discriminator.
constexpr std::uint32_t kChunk = 512;

// The block through the channel filter into the complex ring at W.
void Bollard_ChannelFilter(ReceiverShared& rx, RxProcessState& proc, const IqPair* samples, std::uint32_t count) {
  const double* half = Bollard_ChannelTaps().data();  // the first kChannelTaps / 2 of the symmetric taps
  double y[2][kChunk];
  for (std::uint32_t at = 0; at < count; at += kChunk) {
    const std::uint32_t m = std::min(kChunk, count - at);
    opt::Dsp_SymmetricFirPairs(half, kChannelTaps, proc.channel_history[0], proc.channel_history[1], samples + at, m,
                               y[0], y[1]);
    for (std::uint32_t j = 0; j < m; ++j) {
      rx.complex_ring[rx.write][0] = y[0][j];
      rx.complex_ring[rx.write][1] = y[1][j];
      rx.write = (rx.write + 1) & kRxRingMask;
    }
  }
}

// Frequency from the phase step between neighbours of the complex ring, up
// to W; a zero sample gives 0 Hz (its phase still becomes the last one).
void Bollard_Discriminator(ReceiverShared& rx, RxProcessState& proc) {
  double phase[kChunk];
  while (rx.discriminator != rx.write) {
    const std::uint32_t from = rx.discriminator;
    const std::uint32_t end = rx.write > from ? rx.write : kRxRingSize;
    const std::uint32_t n = std::min(kChunk, end - from);
    opt::Dsp_FastPhases(rx.complex_ring[from], phase, n);
    double last = proc.last_phase;
    for (std::uint32_t k = 0; k < n; ++k) {
      const double* c = rx.complex_ring[from + k];
      double d = phase[k] - last;
      d = d > std::numbers::pi ? d - 2.0 * std::numbers::pi : (d < -std::numbers::pi ? d + 2.0 * std::numbers::pi : d);
      rx.frequency_ring[from + k] = c[0] != 0.0 || c[1] != 0.0 ? d * kHzPerRadian : 0.0;
      last = phase[k];
    }
    proc.last_phase = last;
    rx.discriminator = (from + n) & kRxRingMask;
  }
}

// The decimation filter (symmetric taps, four partial sums) over the
// kDecimationTaps samples from r, which wrap at the ring's end.
double SymmetricFirWrapped(const std::array<double, kDecimationTaps>& h, const double* ring, std::uint32_t r) {
  double x[kDecimationTaps];
  for (unsigned k = 0; k < kDecimationTaps; ++k) x[k] = ring[(r + k) & kRxRingMask];
  double f = 0.0;
  opt::Dsp_SymmetricFirPoints(h.data(), kDecimationTaps, x, kDecimation, &f, 1);
  return f;
}

// 1 when the decimated ring overflowed.
int Bollard_Decimate(ReceiverShared& rx) {
  const std::array<double, kDecimationTaps>& h = Bollard_DecimationTaps();
  constexpr std::uint32_t kBatch = 64;
  double f[kBatch];
  while (RingDistance(rx.discriminator, rx.read) >= kDecimationTaps) {
    if (rx.decimated - rx.slicer >= kRxRingSize) return 1;
    const std::uint32_t r = rx.read;
    // Outputs in a row: those whose samples the discriminator has written,
    // that lie before the ring's end, and that the decimated ring holds
    // ahead of the slicer.
    std::uint32_t n = 1;
    if (r + kDecimationTaps <= kRxRingSize) {
      n = 1 + (RingDistance(rx.discriminator, r) - kDecimationTaps) / kDecimation;
      n = std::min(n, 1 + (kRxRingSize - r - kDecimationTaps) / kDecimation);
      n = std::min<std::uint64_t>(n, kRxRingSize - (rx.decimated - rx.slicer));
      n = std::min(n, kBatch);
      opt::Dsp_SymmetricFirPoints(h.data(), kDecimationTaps, &rx.frequency_ring[r], kDecimation, f, n);
    } else {
      f[0] = SymmetricFirWrapped(h, rx.frequency_ring, r);
    }
    for (std::uint32_t m = 0; m < n; ++m) {
      const double* c = rx.complex_ring[(rx.read + kDecimationCentre) & kRxRingMask];
      const std::uint32_t d = static_cast<std::uint32_t>(rx.decimated) & kRxRingMask;
      rx.decimated_frequency[d] = f[m];
      rx.decimated_power[d] = static_cast<float>(c[0] * c[0] + c[1] * c[1]);
      ++rx.decimated;
      rx.read = (rx.read + kDecimation) & kRxRingMask;
    }
  }
  return 0;
}

double RoundHalfAway(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

// On a sync peak: the power profile around the burst that carries it.
void CopyPowerProfile(ReceiverShared& rx) {
  const double start = RoundHalfAway(static_cast<double>(rx.slicer) + rx.fraction - kProfileLead);
  const auto first = static_cast<std::int64_t>(start);
  for (unsigned k = 0; k < kProfileSamples; ++k) {
    rx.power_profile[k] =
        rx.decimated_power[static_cast<std::uint64_t>(first + k) & kRxRingMask];
  }
  rx.profile_fresh = 1;
}

// Correlates at the slicer position; true on a peak, with the slicer moved
// onto it.
bool Bollard_SyncCorrelate(ReceiverShared& rx, RxProcessState& proc, std::uint32_t mode) {
  const double r = Bollard_SyncCorrelation(rx, static_cast<double>(rx.slicer) + rx.fraction, mode);
  double* kept = proc.correlation;
  kept[0] = kept[1];
  kept[1] = kept[2];
  kept[2] = r;
  const double r2 = kept[0], r1 = kept[1];
  if (!(r1 > r2 && r1 > r && r1 > kSyncThreshold)) return false;
  // The peak lies one sample back; the parabola through the three values
  // places it between samples.
  // The correlations were taken at the slicer position plus its fraction, so
  // the peak lies at that fraction plus the parabola's offset.
  const double offset = -(0.5 * r - 0.5 * r2) / (2.0 * (0.5 * r2 - r1 + 0.5 * r));
  const double peak = rx.fraction + offset;
  const double whole = std::floor(peak);
  rx.slicer = static_cast<std::uint64_t>(static_cast<std::int64_t>(rx.slicer) +
                                         static_cast<std::int64_t>(whole) - 1);
  rx.fraction = peak - whole;
  kept[0] = kept[1] = kept[2] = 0.0;
  return true;
}

void Bollard_Hunt(ReceiverShared& rx, RxProcessState& proc, std::uint32_t mode) {
  while (rx.decimated - rx.slicer >= kHuntLookahead) {
    if (Bollard_SyncCorrelate(rx, proc, mode)) {
      CopyPowerProfile(rx);
      rx.sync_time = (static_cast<double>(rx.slicer) + rx.fraction) / kDecimatedRate;
      rx.sync_frequency = Bollard_SyncFrequency(rx, rx.sync_time);
      proc.symbols_left = kSymbolsPerCycle;
      proc.first_after_sync = true;
      rx.state = rx.state == kRxHunting ? kRxSyncRegained : kRxCycleDone;
      return;
    }
    ++rx.slicer;
    rx.sync_frequency = kNaN;
    if (rx.state != kRxHunting && --proc.hunt_budget <= 0) rx.state = kRxHunting;
  }
}

// 1 when the symbol ring overflowed.
int Bollard_Slice(ReceiverShared& rx, RxProcessState& proc) {
  while (rx.state != kRxHunting && proc.symbols_left > 0 &&
         static_cast<double>(rx.decimated - rx.slicer) > kSliceLookahead) {
    rx.symbol_write = (rx.symbol_write + 1) & kSymbolRingMask;
    if (rx.symbol_write == rx.measure_read) return 1;
    if (proc.first_after_sync) {
      proc.first_after_sync = false;
      rx.cycle_start = (rx.symbol_write - kBurstLeadSymbols) & kSymbolRingMask;
      rx.measure_read = (rx.cycle_start - kSymbolsPerCycle) & kSymbolRingMask;
    }
    const auto s = static_cast<std::uint32_t>(rx.slicer) & kRxRingMask;
    const double value = rx.decimated_frequency[s] * (1.0 - rx.fraction) +
                         rx.decimated_frequency[(s + 1) & kRxRingMask] * rx.fraction;
    // The decision is taken on the value with the sync frequency removed, as
    // it is stored: a carrier offset would otherwise move the levels across
    // the decision thresholds (+-1296 Hz, 0 Hz) long before the radios' own
    // frequency tolerance.
    const double centred = value - rx.sync_frequency;
    rx.symbol_value[rx.symbol_write] = centred;
    rx.symbol_magnitude[rx.symbol_write] = std::sqrt(rx.decimated_power[s]);
    rx.symbol_decision[rx.symbol_write] = Bollard_Decide(centred);
    if (--proc.symbols_left > 0) {
      rx.fraction += kSamplesPerSymbol;
      const double whole = std::floor(rx.fraction);
      rx.slicer += static_cast<std::uint64_t>(whole);
      rx.fraction -= whole;
    } else {
      proc.hunt_budget = kHuntBudget;
    }
  }
  return 0;
}

}  // namespace

const std::array<double, kChannelTaps>& Bollard_ChannelTaps() {
  static const std::array<double, kChannelTaps> taps = MakeChannelTaps();
  return taps;
}

const std::array<double, kDecimationTaps>& Bollard_DecimationTaps() {
  static const std::array<double, kDecimationTaps> taps = MakeDecimationTaps();
  return taps;
}

std::int8_t Bollard_Decide(double frequency_hz) {
  constexpr double kLevelHz[4] = {kSymbolUnitHz, kOuterLevelHz, -kSymbolUnitHz, -kOuterLevelHz};
  constexpr std::int8_t kSymbol[4] = {1, 3, -1, -3};
  unsigned best = 0;
  for (unsigned k = 1; k < 4; ++k) {
    if (std::fabs(frequency_hz - kLevelHz[k]) < std::fabs(frequency_hz - kLevelHz[best])) best = k;
  }
  return kSymbol[best];
}

double Bollard_DecimatedAt(const ReceiverShared& rx, double position) {
  const double whole = std::floor(position);
  const double frac = position - whole;
  const auto i = static_cast<std::uint64_t>(static_cast<std::int64_t>(whole)) & kRxRingMask;
  return rx.decimated_frequency[i] * (1.0 - frac) +
         rx.decimated_frequency[(i + 1) & kRxRingMask] * frac;
}

double Bollard_SyncCorrelation(const ReceiverShared& rx, double position, std::uint32_t type) {
  const std::array<std::int8_t, kSyncSymbols> sync = Dmr_SyncSymbols(type % kSyncTypes);
  double x[kSyncSymbols];
  double mean = 0.0;
  for (unsigned k = 0; k < kSyncSymbols; ++k) {
    x[k] = Bollard_DecimatedAt(rx, position + kSamplesPerSymbol * k);
    mean += x[k];
  }
  mean /= kSyncSymbols;
  double dot = 0.0, power = 0.0;
  for (unsigned k = 0; k < kSyncSymbols; ++k) {
    dot += sync[k] * kSymbolUnitHz * (x[k] - mean);
    power += (x[k] - mean) * (x[k] - mean);
  }
  const double rms = std::sqrt(power / kSyncSymbols);
  if (!(rms > 0.0)) return 0.0;
  return dot / (rms * kOuterLevelHz) / kSyncSymbols;
}

double Bollard_SyncFrequency(const ReceiverShared& rx, double t) {
  double sum = 0.0;
  for (unsigned k = 0; k < kSyncSymbols; ++k) {
    sum += Bollard_DecimatedAt(rx, t * kDecimatedRate + kSamplesPerSymbol * k);
  }
  return sum / kSyncSymbols;
}

void Bollard_RxReset(BollardRxShared& shared, RxProcessState& proc) {
  ReceiverShared& rx = shared.rx;
  std::memset(rx.complex_ring, 0, sizeof(rx.complex_ring));
  std::memset(rx.frequency_ring, 0, sizeof(rx.frequency_ring));
  rx.write = 0;
  rx.read = (rx.write - kDecimatorLag) & kRxRingMask;
  rx.discriminator = 0;
  rx.decimated = 0;
  rx.slicer = 0;
  rx.symbol_write = kSymbolRingMask;
  rx.measure_read = kSymbolRingMask;
  rx.sync_frequency = kNaN;
  rx.state = kRxHunting;
  shared.measure.burst_level = std::numeric_limits<float>::quiet_NaN();
  shared.measure.symbol_rate_error = kNaN;
  std::memset(shared.measure.histogram, 0, sizeof(shared.measure.histogram));
  const double fraction = rx.fraction;
  proc = RxProcessState{};
  rx.fraction = fraction;
}

int Bollard_RxProcess(ReceiverShared& rx, RxProcessState& proc, std::uint32_t mode) {
  Bollard_Discriminator(rx, proc);
  if (Bollard_Decimate(rx) != 0) return 1;
  if (rx.state == kRxCycleDone || rx.state == kRxSyncRegained) rx.state = kRxSlicing;
  if (rx.state == kRxHunting || proc.symbols_left == 0) Bollard_Hunt(rx, proc, mode);
  return Bollard_Slice(rx, proc);
}

RxBlockResult Bollard_RxBlock(BollardRxShared& shared, RxProcessState& proc,
                              const IqPair* samples, int count, std::uint32_t mode) {
  ReceiverShared& rx = shared.rx;
  if (count > 0) {
    // W may come up to R, not onto it: a block that would reach R is not
    // filtered but resets the receiver.
    const std::uint32_t room = RingDistance(rx.read, rx.write);
    if (static_cast<std::uint32_t>(count) >= (room == 0 ? kRxRingSize : room)) {
      Bollard_RxReset(shared, proc);
      return {1, rx.state};
    }
    Bollard_ChannelFilter(rx, proc, samples, static_cast<std::uint32_t>(count));
  }
  if (Bollard_RxProcess(rx, proc, mode) != 0) {
    Bollard_RxReset(shared, proc);
    return {1, rx.state};
  }
  return {0, rx.state};
}

}  // namespace bollard
