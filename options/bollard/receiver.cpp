#include "options/bollard/receiver.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "options/bollard/dmr_codes.h"
#include "options/bollard/shaping.h"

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

// One input pair through the channel filter. The taps are symmetric, so
// each product takes the sum of the two samples that share a tap.
static_assert(kChannelTaps % 4 == 0);
void Bollard_ChannelFilter(RxProcessState& proc, const std::array<double, kChannelTaps>& h, const IqPair& in,
                           double out[2]) {
  proc.delay_position = (proc.delay_position + kChannelTaps - 1) % kChannelTaps;
  const unsigned p = proc.delay_position;
  proc.delay_line[p][0] = proc.delay_line[p + kChannelTaps][0] = in.I;
  proc.delay_line[p][1] = proc.delay_line[p + kChannelTaps][1] = in.Q;
  const double (*x)[2] = proc.delay_line + p;
  // I and Q side by side; two partial sums keep the additions independent.
  double acc[2][2] = {{0.0, 0.0}, {0.0, 0.0}};
  for (unsigned k = 0; k < kChannelTaps / 2; k += 2) {
    for (unsigned j = 0; j < 2; ++j) {
      const double tap = h[k + j];
      const double (&a)[2] = x[k + j];
      const double (&b)[2] = x[kChannelTaps - 1 - k - j];
      acc[j][0] += tap * (a[0] + b[0]);
      acc[j][1] += tap * (a[1] + b[1]);
    }
  }
  out[0] = acc[0][0] + acc[1][0];
  out[1] = acc[0][1] + acc[1][1];
}

void Bollard_Discriminator(ReceiverShared& rx, RxProcessState& proc) {
  while (rx.discriminator != rx.write) {
    const double* c = rx.complex_ring[rx.discriminator];
    const double phase = std::atan2(c[1], c[0]);
    double f = 0.0;
    if (c[0] != 0.0 || c[1] != 0.0) {
      double d = phase - proc.last_phase;
      if (d > std::numbers::pi) d -= 2.0 * std::numbers::pi;
      else if (d < -std::numbers::pi) d += 2.0 * std::numbers::pi;
      f = d * kHzPerRadian;
    }
    proc.last_phase = phase;
    rx.frequency_ring[rx.discriminator] = f;
    rx.discriminator = (rx.discriminator + 1) & kRxRingMask;
  }
}

// The decimation filter over kDecimationTaps samples in a row: the taps
// are symmetric, so each product takes the sum of the two samples that
// share a tap; four partial sums keep the additions independent.
double SymmetricFir(const std::array<double, kDecimationTaps>& h, const double* x) {
  constexpr unsigned kLast = kDecimationTaps - 1;
  double s[4] = {0.0, 0.0, 0.0, 0.0};
  unsigned k = 0;
  for (; k + 4 <= kDecimationCentre; k += 4) {
    for (unsigned j = 0; j < 4; ++j) s[j] += h[k + j] * (x[k + j] + x[kLast - k - j]);
  }
  for (; k < kDecimationCentre; ++k) s[0] += h[k] * (x[k] + x[kLast - k]);
  return (s[0] + s[1]) + (s[2] + s[3]) + h[kDecimationCentre] * x[kDecimationCentre];
}

// The same where the samples wrap at the ring's end.
double SymmetricFirWrapped(const std::array<double, kDecimationTaps>& h, const double* ring, std::uint32_t r) {
  double x[kDecimationTaps];
  for (unsigned k = 0; k < kDecimationTaps; ++k) x[k] = ring[(r + k) & kRxRingMask];
  return SymmetricFir(h, x);
}

// 1 when the decimated ring overflowed.
int Bollard_Decimate(ReceiverShared& rx) {
  const std::array<double, kDecimationTaps>& h = Bollard_DecimationTaps();
  while (RingDistance(rx.discriminator, rx.read) >= kDecimationTaps) {
    if (rx.decimated - rx.slicer >= kRxRingSize) return 1;
    const std::uint32_t r = rx.read;
    const double f = r + kDecimationTaps <= kRxRingSize ? SymmetricFir(h, &rx.frequency_ring[r])
                                                        : SymmetricFirWrapped(h, rx.frequency_ring, r);
    const double* c = rx.complex_ring[(r + kDecimationCentre) & kRxRingMask];
    const std::uint32_t d = static_cast<std::uint32_t>(rx.decimated) & kRxRingMask;
    rx.decimated_frequency[d] = f;
    rx.decimated_power[d] = static_cast<float>(c[0] * c[0] + c[1] * c[1]);
    ++rx.decimated;
    rx.read = (rx.read + kDecimation) & kRxRingMask;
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
    rx.symbol_value[rx.symbol_write] = value - rx.sync_frequency;
    rx.symbol_magnitude[rx.symbol_write] = std::sqrt(rx.decimated_power[s]);
    rx.symbol_decision[rx.symbol_write] = Bollard_Decide(value);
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
  const std::array<double, kChannelTaps>& taps = Bollard_ChannelTaps();
  for (int n = 0; n < count; ++n) {
    Bollard_ChannelFilter(proc, taps, samples[n], rx.complex_ring[rx.write]);
    rx.write = (rx.write + 1) & kRxRingMask;
    if (rx.write == rx.read) {
      Bollard_RxReset(shared, proc);
      return {1, rx.state};
    }
  }
  if (Bollard_RxProcess(rx, proc, mode) != 0) {
    Bollard_RxReset(shared, proc);
    return {1, rx.state};
  }
  return {0, rx.state};
}

}  // namespace bollard
