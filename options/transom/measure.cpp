#include "options/transom/measure.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <span>

#include "platform/fast_phase.h"
#include "options/transom/receiver.h"
#include "options/transom/transom_frame.h"

namespace transom {

namespace {

using Cx = std::complex<double>;
constexpr double kPi = std::numbers::pi;
constexpr double kDeg = 180.0 / kPi;
constexpr double kFullTurnDeg = 360.0;

// Level constants per rate: mean and peak scale.
struct LevelScale {
  double k1, k2;
};
constexpr LevelScale kLevel8k = {1.47, 1.0};
constexpr LevelScale kLevel16k = {2.85, 1.1};
// The levels average the 250 entries of their rings.
constexpr double kLevelRingScale = 1.0 / kLevelRing;

// Frequency loop: a second-order low-pass, an integrator and the step gain.
constexpr double kLoopA1 = 1.978128203388701;
constexpr double kLoopA2 = -0.9783648175404668;
constexpr double kLoopB = 0.00005915353794144762;
constexpr double kLoopGain8k = 0.005;
constexpr double kLoopGain16k = 0.01;
constexpr double kLoopS8k = 196.0;
constexpr double kLoopS16k = 394.0;
constexpr int kLoopResetPasses = 100;

// The eight ideal points of unit magnitude at multiples of 45 degrees.
constexpr int kIdealPointCount = 8;
const std::array<Cx, kIdealPointCount> kIdealPoints = [] {
  std::array<Cx, kIdealPointCount> p;
  for (int k = 0; k < kIdealPointCount; ++k) p[static_cast<std::size_t>(k)] = std::polar(1.0, k * kPi / 4.0);
  return p;
}();

// Instants kept for the modulation: power above this fraction of the peak;
// for the I/Q balance, above this fraction of that again.
constexpr double kKeepFraction = 0.01;
constexpr double kBalanceFraction = 0.1;
// Degrees between neighbouring ideal points; an angle more than half of it
// from a point belongs to the neighbour.
constexpr double kPointStepDeg = 45.0;
constexpr double kHalfPointStepDeg = kPointStepDeg / 2.0;
// I/Q balance: points within 30 degrees of the I axis measure I, points 60
// to 120 degrees from it measure Q, the others both (each scaled by sqrt 2).
constexpr double kIAxisDeg = 30.0;
constexpr double kQAxisFromDeg = 60.0;
constexpr double kQAxisToDeg = 120.0;
constexpr double kIAxisBackDeg = 180.0 - kIAxisDeg;
constexpr double kImbalanceScale = 1.414;
constexpr double kPercent = 100.0;
// The discriminator's unit, 10 kHz, in Hz; the eye's scale per rate.
constexpr double kUnitHz = 10000.0;
constexpr double kEyeScale8k = 20000.0;
constexpr double kEyeScale16k = 10000.0;
constexpr int kEyePerSymbol = 2 * kSamplesPerSymbol;
// Passes of 2 to 5 bits add nothing to the eye.
constexpr std::size_t kEyeSkipFromBits = 2;
constexpr std::size_t kEyeSkipToBits = 5;

// A received bit-ring read of `n` bits from the read index, without taking.
int CountErrors(const PatternBerState& b, const std::uint8_t* pattern, int n) {
  int errors = 0;
  for (int k = 0; k < n; ++k) {
    errors += b.ring[(b.ring_read + k) % kBitRing] != pattern[k] ? 1 : 0;
  }
  return errors;
}

void Take(PatternBerState& b, int n) {
  b.ring_read = (b.ring_read + n) % kBitRing;
  b.ring_fill -= n;
}

void Push(PatternBerState& b, std::uint8_t bit) {
  b.ring[b.ring_write] = bit;
  b.ring_write = (b.ring_write + 1) % kBitRing;
  if (b.ring_fill == kBitRing) {
    b.ring_read = (b.ring_read + 1) % kBitRing;
  } else {
    b.ring_fill += 1;
  }
}

void ClearRing(PatternBerState& b) {
  b.ring_read = b.ring_write = b.ring_fill = 0;
}

void ClearStatistics(PatternBerState& b) {
  std::memset(b.pattern_errors, 0, sizeof b.pattern_errors);
  std::memset(b.measured, 0, sizeof b.measured);
}

// Closes a cycle: its BER counts unless the cycle began after a loss of sync
// and did not see all four packets.
void CloseCycle(PatternBerState& b) {
  const bool all = std::all_of(std::begin(b.measured), std::end(b.measured), [](std::int32_t m) { return m != 0; });
  if (b.first_cycle == 0 || all) b.ber = PatternCycleBer(b);
  b.first_cycle = 0;
  ClearStatistics(b);
}

// The pattern identification of a packet's bits 64..111.
void Identify(PatternBerState& b) {
  int diff[kPackets];
  for (int p = 0; p < kPackets; ++p) diff[p] = CountErrors(b, &b.set.bits[p][kHeadBits], kIdentBits);
  if (diff[b.current] <= 5) return;
  int best = b.current;
  for (int p = 0; p < kPackets; ++p) {
    if (p != b.current && diff[p] < diff[best]) best = p;
  }
  if (best == b.current) return;
  if (best < b.current) CloseCycle(b);
  b.current = best;
  b.changes += 1;
}

// Runs the stages the ring holds bits for; true when a packet completed.
bool RunStages(PatternBerState& b) {
  for (;;) {
    const std::uint8_t* pattern = b.set.bits[b.current];
    const int length = std::clamp<int>(b.set.lengths[b.current], kMinPacketBits, kMaxPatternBits);
    switch (b.stage) {
      case kStageHead:
        if (b.ring_fill < kHeadBits) return false;
        b.compared = kHeadBits;
        b.errors = CountErrors(b, pattern, kHeadBits);
        Take(b, kHeadBits);
        b.stage = kStageIdent;
        break;
      case kStageIdent:
        if (b.ring_fill < kIdentBits) return false;
        Identify(b);
        b.errors += CountErrors(b, &b.set.bits[b.current][kHeadBits], kIdentBits);
        b.compared += kIdentBits;
        Take(b, kIdentBits);
        b.stage = kStageRest;
        break;
      default: {
        const int rest = length - kMinPacketBits;
        if (b.ring_fill < rest) return false;
        b.errors += CountErrors(b, &pattern[kMinPacketBits], rest);
        b.compared += rest;
        Take(b, rest);
        b.pattern_errors[b.current] = b.errors;
        b.measured[b.current] = 1;
        if (b.current == kPackets - 1) CloseCycle(b);
        b.packets += 1;
        b.last_index = b.current;
        b.current = (b.current + 1) % kPackets;
        b.stage = kStageHead;
        return true;
      }
    }
  }
}

Cx InstantOf(const ItcrReceiver& rx, const DecidedSymbol& s) {
  const double l = s.fraction;
  return Cx((1.0 - l) * rx.ZI(s.position - 1) + l * rx.ZI(s.position),
            (1.0 - l) * rx.ZQ(s.position - 1) + l * rx.ZQ(s.position));
}

// std::remainder(x, turn) for a positive turn, without the library call for
// the values met here (angles and their differences, within a turn either
// side), to the same last bit: x at most half a turn from zero is its own
// remainder, and within a whole turn the remainder is x minus or plus one
// turn, a difference of two values within a factor of two of each other,
// which floating point forms exactly. Anything else goes to the library.
double RemainderOfTurn(double x, double turn) {
  const double a = std::fabs(x);
  if (a <= turn / 2) return x;
  if (a < turn) return x > 0.0 ? x - turn : x + turn;
  return std::remainder(x, turn);
}

// The residual of a phase step after the nearest odd multiple of pi/4.
double StepResidual(double d) {
  if (d > kPi / 2) return d - 3 * kPi / 4;
  if (d > 0) return d - kPi / 4;
  if (d > -kPi / 2) return d + kPi / 4;
  return d + 3 * kPi / 4;
}

double Fold45(double deg) {
  if (deg > kHalfPointStepDeg) return deg - kPointStepDeg;
  if (deg < -kHalfPointStepDeg) return deg + kPointStepDeg;
  return deg;
}

template <class T, std::size_t N>
void AppendKeepingNewest(T (&buffer)[N], std::int32_t& count, const T* values, std::size_t n) {
  if (n >= N) {
    std::copy(values + (n - N), values + n, buffer);
    count = static_cast<std::int32_t>(N);
    return;
  }
  const std::size_t have = static_cast<std::size_t>(std::clamp<std::int32_t>(count, 0, static_cast<std::int32_t>(N)));
  const std::size_t drop = have + n > N ? have + n - N : 0;
  std::copy(buffer + drop, buffer + have, buffer);
  std::copy(values, values + n, buffer + (have - drop));
  count = static_cast<std::int32_t>(have - drop + n);
}

// What the stages of one modulation measurement hand on.
struct ModulationPass {
  std::size_t n = 0;          // kept instants
  double peak = 0.0;          // largest |z|^2 over the instants but the last
  double a = 0.0;             // mean magnitude of the kept instants
  double phase_offset = 0.0;  // radians
  double a2 = 0.0;            // the ideal points' magnitude after the correction
};

// The filtered samples at the pass's symbol instants; those above a
// hundredth of the peak power are kept, with their magnitudes, their mean
// and their angles. Returns how many were kept.
std::size_t KeepInstants(const ItcrReceiver& receiver, MeasureWork& w, ModulationPass& pass) {
  const std::span<const DecidedSymbol> symbols = receiver.symbols();
  const std::size_t m = symbols.size();
  for (std::size_t k = 0; k < m; ++k) w.z[k] = InstantOf(receiver, symbols[k]);
  double peak = 0.0;
  for (std::size_t k = 0; k + 1 < m; ++k) peak = std::max(peak, std::norm(w.z[k]));
  std::size_t n = 0;
  for (std::size_t k = 0; k < m; ++k) {
    if (std::norm(w.z[k]) > kKeepFraction * peak) w.kept[n++] = w.z[k];
  }
  pass.peak = peak;
  pass.n = n;
  if (n < 2) return n;
  double a = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    w.magnitude_of[k] = std::sqrt(std::norm(w.kept[k]));
    a += w.magnitude_of[k];
  }
  pass.a = a / static_cast<double>(n);
  // The instants' angles, taken once: the steps between them and the
  // angles after the derotation follow from them.
  for (std::size_t k = 0; k < n; ++k) w.angle[k] = plat::FastAtan2(w.kept[k].imag(), w.kept[k].real());
  return n;
}

// The frequency error from the residual phase steps, and the loop that
// steers the receiver's NCO with it.
void FrequencyLoopStep(TransomRxShared& rx, const MeasureWork& w, const ModulationPass& pass, double symbol_rate) {
  const bool fast = rx.rate16k != 0;
  const std::size_t n = pass.n;
  double residual = 0.0;
  for (std::size_t k = 1; k < n; ++k) residual += StepResidual(RemainderOfTurn(w.angle[k] - w.angle[k - 1], 2.0 * kPi));
  const double o = residual / static_cast<double>(n - 1) * (static_cast<double>(n) / (fast ? kLoopS16k : kLoopS8k));
  FrequencyLoop& loop = rx.loop;
  const double y = o + kLoopA1 * loop.y1 + kLoopA2 * loop.y2;
  const double delta = (y + 2.0 * loop.y1 + loop.y2) * kLoopB;
  loop.y2 = loop.y1;
  loop.y1 = y;
  loop.u += delta;
  loop.v = (loop.u + delta) * (fast ? kLoopGain16k : kLoopGain8k);
  rx.results.freq_error = symbol_rate * loop.v / (2.0 * kPi);
}

// Each kept instant's ideal point, with the angle relative to it unwrapped
// against the previous instant's; the mean relative angle is the phase
// offset, and the mean magnitude corrects the ideal points' magnitude.
void DecideIdealPoints(MeasureWork& w, ModulationPass& pass) {
  const std::size_t n = pass.n;
  double angle_sum = 0.0, previous = 0.0, magnitude_sum = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const double deg = w.angle[k] * kDeg;
    int p = static_cast<int>(std::lround(deg / kPointStepDeg));
    double rel = deg - kPointStepDeg * p;
    if (k > 0 && rel > previous + kHalfPointStepDeg) {
      p += 1;
      rel -= kPointStepDeg;
    } else if (k > 0 && rel < previous - kHalfPointStepDeg) {
      p -= 1;
      rel += kPointStepDeg;
    }
    w.point[k] = ((p % kIdealPointCount) + kIdealPointCount) % kIdealPointCount;
    previous = rel;
    angle_sum += rel;
    magnitude_sum += w.magnitude_of[k];
  }
  pass.phase_offset = angle_sum / static_cast<double>(n) / kDeg;
  pass.a2 = pass.a - (magnitude_sum / static_cast<double>(n) - pass.a);
}

// The error vectors against the ideal points after the phase offset is
// taken off, less their mean: EVM, mean error-vector magnitude and phase
// error.
void ErrorVectors(ItcrRxResults& results, MeasureWork& w, const ModulationPass& pass) {
  const std::size_t n = pass.n;
  const Cx derotate = std::polar(1.0, -pass.phase_offset);
  double angle_error = 0.0;
  Cx mean_e = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    w.d[k] = w.kept[k] * derotate;
    const double d_deg = RemainderOfTurn((w.angle[k] - pass.phase_offset) * kDeg, kFullTurnDeg);
    w.d_angle[k] = d_deg;
    const double ideal = kPointStepDeg * w.point[k];
    const double err = Fold45(RemainderOfTurn(d_deg - ideal, kFullTurnDeg));
    angle_error += std::fabs(err);
    const int nearest = static_cast<int>(std::lround(d_deg / kPointStepDeg));
    w.e[k] = w.d[k] - pass.a2 * kIdealPoints[static_cast<std::size_t>((nearest + kIdealPointCount) % kIdealPointCount)];
    mean_e += w.e[k];
  }
  mean_e /= static_cast<double>(n);
  double power = 0.0, magnitude = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    Cx& v = w.e[k];
    v -= mean_e;
    power += std::norm(v);
    magnitude += std::sqrt(std::norm(v));
  }
  results.evm_rms = kPercent * std::sqrt(power / static_cast<double>(n)) / pass.a2;
  results.mean_evm = kPercent * magnitude / static_cast<double>(n) / pass.a2;
  results.phase_error = angle_error / static_cast<double>(n);
}

// The I/Q imbalance from the derotated points on and between the axes,
// averaged over the balance ring.
void IqImbalance(TransomRxShared& rx, const MeasureWork& w, const ModulationPass& pass) {
  double i_sum = 0.0, q_sum = 0.0;
  int i_count = 0, q_count = 0;
  for (std::size_t k = 0; k < pass.n; ++k) {
    const Cx& v = w.d[k];
    if (std::norm(v) <= kBalanceFraction * kKeepFraction * pass.peak) continue;
    const double deg = std::fabs(w.d_angle[k]);
    if (deg <= kIAxisDeg || deg >= kIAxisBackDeg) {
      i_sum += std::fabs(v.real());
      ++i_count;
    } else if (deg >= kQAxisFromDeg && deg <= kQAxisToDeg) {
      q_sum += std::fabs(v.imag());
      ++q_count;
    } else {
      i_sum += std::numbers::sqrt2 * std::fabs(v.real());
      q_sum += std::numbers::sqrt2 * std::fabs(v.imag());
      ++i_count;
      ++q_count;
    }
  }
  if (i_count > 0 && q_count > 0 && q_sum > 0.0 && i_sum > 0.0) {
    const double r = (i_sum / i_count) / (q_sum / q_count);
    const int at = std::clamp(rx.balance_index, 0, kBalanceRing - 1);
    rx.balance[at] = std::min(r, 1.0 / r);
    rx.balance_index = (at + 1) % kBalanceRing;
    rx.balance_fill = std::min(rx.balance_fill + 1, kBalanceRing);
    double mean = 0.0;
    for (int j = 0; j < rx.balance_fill; ++j) mean += rx.balance[j];
    mean /= rx.balance_fill;
    rx.results.iq_imbalance = 20.0 * std::log10(kImbalanceScale * (1.0 - mean));
  }
}

// Constellation: the filtered samples between the first and last kept
// instants, scaled by the mean magnitude and derotated.
void AppendConstellation(TransomRxShared& rx, const ItcrReceiver& receiver, MeasureWork& w) {
  const std::span<const DecidedSymbol> symbols = receiver.symbols();
  const std::size_t m = symbols.size();
  double peak = 0.0;
  for (std::size_t k = 0; k + 1 < m; ++k) peak = std::max(peak, std::norm(InstantOf(receiver, symbols[k])));
  std::size_t first = m, last = 0;
  for (std::size_t k = 0; k < m; ++k) {
    if (std::norm(InstantOf(receiver, symbols[k])) > kKeepFraction * peak) {
      first = std::min(first, k);
      last = k;
    }
  }
  std::size_t count = 0;
  const Cx turn = std::polar(1.0 / rx.mean_magnitude, -rx.phase_offset);
  for (std::size_t k = first; k < last; ++k) {
    const double l = symbols[k].fraction;
    for (int s = 0; s < kSamplesPerSymbol; ++s) {
      const int at = symbols[k].position + s;
      const Cx c = Cx((1.0 - l) * receiver.ZI(at - 1) + l * receiver.ZI(at),
                      (1.0 - l) * receiver.ZQ(at - 1) + l * receiver.ZQ(at)) *
                   turn;
      w.ci[count] = c.real();
      w.cq[count] = c.imag();
      ++count;
    }
  }
  std::int32_t count_q = rx.constellation_count;
  AppendKeepingNewest(rx.constellation_i, rx.constellation_count, w.ci.data(), count);
  AppendKeepingNewest(rx.constellation_q, count_q, w.cq.data(), count);
}

// Frequency constellation: the corrected values of the symbol instants.
void AppendFreqConstellation(TransomRxShared& rx, std::span<const DecidedSymbol> symbols, MeasureWork& w) {
  const std::size_t m = symbols.size();
  for (std::size_t k = 0; k < m; ++k) w.f[k] = static_cast<float>(symbols[k].value);
  AppendKeepingNewest(rx.freq_constellation, rx.freq_constellation_count, w.f.data(), m);
}

// Eye: 26 values a symbol from the smoothed stream, one symbol before the
// instant to one after, until 36 symbols fill the buffer.
void AccumulateEye(TransomRxShared& rx, const ItcrReceiver& receiver) {
  const double scale = rx.rate16k != 0 ? kEyeScale16k : kEyeScale8k;
  const int end = receiver.rate().decimated - 1;
  for (const DecidedSymbol& s : receiver.symbols()) {
    // From one symbol before the instant (position - 1 + fraction).
    const int start = s.position - 1 - kSamplesPerSymbol;
    // A sync found far back in the kept history leaves its first symbols
    // without the symbol before them.
    if (start < -kHistory) continue;
    if (start + kEyePerSymbol > end) break;  // the rest lies past the block
    const double l = s.fraction;
    for (int j = 0; j < kEyePerSymbol; ++j) {
      const double v = (1.0 - l) * receiver.X(start + j) + l * receiver.X(start + j + 1);
      rx.eye[std::clamp(rx.eye_fill, 0, kEyeValues - 1)] = (v + s.offset) * scale;
      rx.eye_fill += 1;
    }
    if (rx.eye_fill >= kEyeValues) {
      rx.eye_fresh = 1;
      rx.eye_fill = 0;
      break;
    }
  }
}

// Histogram of the symbols' frequencies across one symbol rate.
void FillHistogram(TransomRxShared& rx, std::span<const DecidedSymbol> symbols, double symbol_rate) {
  const std::size_t m = symbols.size();
  std::fill(std::begin(rx.histogram), std::end(rx.histogram), 0.0f);
  for (const DecidedSymbol& s : symbols) {
    const double hz = s.value * kUnitHz;
    const int bin = std::clamp(static_cast<int>(std::floor((hz + symbol_rate / 2) * kHistogramBins / symbol_rate)), 0,
                               kHistogramBins - 1);
    rx.histogram[bin] += static_cast<float>(kPercent / static_cast<double>(m));
  }
  rx.histogram_fresh = 1;
}

}  // namespace

void PatternBerRestart(PatternBerState& b) {
  ClearRing(b);
  ClearStatistics(b);
  b.current = 0;
  b.stage = kStageHead;
  b.compared = b.errors = 0;
  b.ber = -1.0;
  b.changes = b.packets = b.last_index = 0;
  b.first_cycle = 0;
}

double PatternCycleBer(const PatternBerState& b) {
  double bits = 0.0, errors = 0.0;
  for (int p = 0; p < kPackets; ++p) {
    if (b.measured[p] == 0) continue;
    bits += b.set.lengths[p];
    errors += b.pattern_errors[p];
  }
  return bits > 0.0 ? 100.0 * errors / bits : -1.0;
}

int PatternBerStep(TransomRxShared& rx, bool synced, std::span<const std::uint8_t> bits) {
  PatternBerState& b = rx.ber;
  std::int32_t& loss = rx.results.sync_loss;
  if (synced && !bits.empty()) {
    if (loss >= kSyncLost) b.first_cycle = 1;
    loss = 0;
    if (b.valid == 0) return -1;
    for (std::uint8_t bit : bits) Push(b, bit);
    if (!RunStages(b)) return -1;
    const int used = static_cast<int>(bits.size()) - b.ring_fill;
    ClearRing(b);
    return std::max(used, 0);
  }
  if (loss >= kSyncLost) {
    ClearStatistics(b);
    ClearRing(b);
    b.stage = kStageHead;
    b.first_cycle = 0;
    b.ber = -1.0;
  } else {
    loss += 1;
  }
  return -1;
}

void MeasureLevel(TransomRxShared& rx, const ItcrReceiver& receiver) {
  const int n = receiver.rate().decimated;
  const LevelScale& k = rx.rate16k != 0 ? kLevel16k : kLevel8k;
  double sum = 0.0, peak = 0.0;
  for (int i = 0; i < n; ++i) {
    const double p = receiver.ZI(i) * receiver.ZI(i) + receiver.ZQ(i) * receiver.ZQ(i);
    sum += p;
    peak = std::max(peak, p);
  }
  const int at = std::clamp(rx.level_index, 0, kLevelRing - 1);
  rx.mean_power[at] = sum * k.k1 / n;
  rx.peak_power[at] = peak * k.k2;
  rx.level_index = (at + 1) % kLevelRing;
  double mean_sum = 0.0, peak_sum = 0.0;
  for (int j = 0; j < kLevelRing; ++j) {
    mean_sum += rx.mean_power[j];
    peak_sum += rx.peak_power[j];
  }
  rx.results.rms_level = 10.0 * std::log10(kLevelRingScale * mean_sum);
  rx.results.peak_level = 10.0 * std::log10(kLevelRingScale * peak_sum);
  rx.results.peak_to_mean = peak_sum / mean_sum;
}

void MeasureModulation(TransomRxShared& rx, const ItcrReceiver& receiver, MeasureWork& work) {
  if (receiver.symbols().size() < 2) return;
  ModulationPass pass;
  if (KeepInstants(receiver, work, pass) < 2) return;
  FrequencyLoopStep(rx, work, pass, receiver.rate().symbol_rate);
  DecideIdealPoints(work, pass);
  rx.mean_magnitude = pass.a;
  rx.phase_offset = pass.phase_offset;
  ErrorVectors(rx.results, work, pass);
  IqImbalance(rx, work, pass);
}

void MeasureDisplays(TransomRxShared& rx, const ItcrReceiver& receiver, std::size_t bits, MeasureWork& work) {
  const std::span<const DecidedSymbol> symbols = receiver.symbols();
  if (symbols.empty()) return;
  if (rx.mean_magnitude > 0.0) AppendConstellation(rx, receiver, work);
  AppendFreqConstellation(rx, symbols, work);
  if (bits < kEyeSkipFromBits || bits > kEyeSkipToBits) AccumulateEye(rx, receiver);
  FillHistogram(rx, symbols, receiver.rate().symbol_rate);
}

void LoopPassDone(TransomRxShared& rx, bool synced_mid_packet) {
  rx.loop_passes = synced_mid_packet ? 0 : rx.loop_passes + 1;
  if (rx.loop_passes >= kLoopResetPasses) {
    rx.loop.y1 = rx.loop.y2 = rx.loop.u = 0.0;
    rx.loop_passes = 0;
  }
}

}  // namespace transom
