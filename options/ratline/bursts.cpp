#include "options/ratline/bursts.h"

#include <array>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "options/ratline/generator.h"
#include "options/ratline/rx_front.h"

namespace ratline {

namespace {

// The receiver's DUID table: 15 codewords numbered 0 to 14 (the (8,4,4)
// code without its all-zero word); eight bits equal to none of them are
// DUID 15 (kNoDuid). The BER's skip rule and descrambling take these
// numbers.
constexpr std::array<std::uint8_t, 15> kDuidCodewords = {0x17, 0x2E, 0x39, 0x4B, 0x5C, 0x65, 0x72, 0x8D,
                                                         0x9A, 0xA3, 0xB4, 0xC6, 0xD1, 0xE8, 0xFF};
static_assert(kDuidCodewords.size() == kNoDuid);

constexpr int kSyncLead = 25;           // template samples ahead of the sync's first symbol
constexpr int kCarrierWindow = 200;     // deviation values from the sync summed for the carrier offset
// A sync is taken where the correlation reaches this share of the
// template's correlation with the shape it was made from.
constexpr double kSyncThresholdShare = 0.75;
// The correlation's coarse pass looks at every fourth start: its peak is
// about a symbol (10 starts) wide.
constexpr int kCoarseStep = 4;

// Sync spacing and searches. Outbound: one sync a superframe; inbound: one
// every four slots. A sync is accepted within one sample of its spacing.
constexpr std::int32_t kOutboundSpacing = kSuperframe;
constexpr std::int32_t kInboundSpacing = 4 * kSlot;
constexpr std::int32_t kSpacingTolerance = 1;
// After a sync the search starts again this far on (the gate).
constexpr std::int32_t kOutboundGate = 20123;
constexpr std::int32_t kInboundGate = 5723;
// The outbound search waits until this many samples lie beyond the block
// it searches, and reads this many values beyond the block.
constexpr std::int64_t kOutboundSearchReserve = 3600;
constexpr int kOutboundSearchExtra = 210;
// The inbound search reads one pattern's length beyond the block.
constexpr int kInboundSearchExtra = kSyncTaps;
// Timing error per sample of spacing error, before the factor 1000.
constexpr double kOutboundTimingScale = -0.2777778;
constexpr double kInboundTimingScale = -0.8333333;
// Carrier offset from the sum of the carrier window less its ideal sum.
constexpr double kOutboundCarrierDivisor = 180.0;
constexpr double kInboundCarrierScale = 0.005;
// Slot-placement decision: the signal's magnitude over 25 samples 500
// before the sync against the same from the sync.
constexpr int kEnergySamples = 25;
constexpr std::int32_t kEnergyLead = 500;

// Bursts: two slots each, one every two slots; six a superframe outbound,
// two after each sync inbound. A burst is cut once the circle holds this
// many samples beyond its position.
constexpr std::int64_t kBurstSpacing = 2 * kSlot;
constexpr int kOutboundBursts = 6;
constexpr int kInboundBursts = 2;
constexpr std::int64_t kCutMargin = 7200;
// Where a burst's values are taken and its first symbol instant lies,
// relative to its position.
constexpr std::int64_t kOutboundCutFrom = 10;
constexpr std::int64_t kOutboundStartAt = 9;
constexpr std::int64_t kInboundStartAt = -2;
// The outbound burst index that placement mode 1 cuts one slot late.
constexpr int kLateOutboundBurst = 5;

// Inbound fields: the DUID's four symbols and the 10 slot-information
// symbols of the first and the second burst after a sync.
constexpr int kInboundDuidSymbols[4] = {10, 47, 132, 169};
constexpr int kSlotInfoFirst = 350;
constexpr int kSlotInfoSecond = 170;

// Symbol bytes a burst's area holds before its decisions.
constexpr std::int8_t kOutboundFill = 0;
constexpr std::int8_t kInboundFill = 6;
// Decisions: +-3 beyond 2000 Hz; an outbound value of exactly -5000 Hz
// (the clipped deviation) decides no symbol.
constexpr double kOuterLevelHz = 2000.0;
constexpr double kOutboundNoSymbolHz = -5000.0;

constexpr std::int8_t kSymbolOfDibit[4] = {1, 3, -1, -3};
constexpr double kInboundDeviationLimit = 3500.0;  // Hz, above the 3000 of a run of +-3 symbols
// The index (within each symbol's 10) where an inbound symbol's 10-value
// window ends: every tenth value from the fifth on.
constexpr int kInboundPhase = 4;

// The symbol-instant fraction: the sync's parabola fraction plus the link's
// base; when the mean of the last 25 strays past a limit the fraction is
// replaced and the ring refilled with it.
struct FractionRule {
  double base;
  double high;     // mean above base and not below this: ...
  double high_to;  // ... the fraction becomes this
  double low;      // mean not above base and not above this: ...
  double low_to;   // ... the fraction becomes this
};
constexpr FractionRule kOutboundFraction = {1.32, 1.82, 0.83, 0.81, 1.81};
constexpr FractionRule kInboundFraction = {1.0, 1.5, 0.51, 0.5, 1.49};

// The outbound superframe sync (20 symbols) and this library's inbound sync
// word (21 symbols), as their pattern files carry them.
constexpr std::uint64_t kOutboundSync = 0x575D57F7FFull;
constexpr int kOutboundSyncSymbols = 20;
constexpr std::uint64_t kInboundSync = 0x3DF57F5DD75ull;
constexpr int kInboundSyncSymbols = 21;

// Where bursts lie relative to a sync (the correlation window's start):
// the outbound sync's first symbol opens the window's 26th value and is
// symbol 170 of slot 11, so slot 0 of the next superframe starts 125
// samples on; the inbound sync's first symbol is symbol 79 of its slot, so
// that slot started 765 samples before the window. Outbound cuts start 12
// values before the slot, which puts the symbol instants on every tenth
// value from the sixth of the values cut from 10 on; inbound
// cuts 4 before it, which centres each symbol's 10-value window (ending at
// its fifth value) on the symbol (decisions hold from 3 to 6 before).
constexpr std::int64_t kOutboundFirstBurst = kSyncLead + 100 - 10 - 2;  // slot placement 1
constexpr std::int64_t kInboundFirstBurst = kSyncLead - 790 - 4;    // slot placement 0

struct SyncTemplate {
  std::array<double, kSyncTaps> taps{};
  double ideal_sum = 0.0;  // sum of the 200 ideal deviation values from the sync's first symbol
  double threshold = 0.0;
};

// The template's signal: the sync word between fill symbols, modulated at
// 48000 per second, then taken to 60000 per second by linear interpolation
// (0.8 transmit samples a receive sample).
constexpr int kTemplateFill = 24;
constexpr int kTemplateSymbols = 2 * kTemplateFill + kInboundSyncSymbols;
constexpr double kTxPerRxSample = 0.8;
constexpr double kRxPerTxSample = 1.25;
// The modulators' delays: the H-DQPSK filter's centre (25 samples), the
// H-CPM pulse's centre (15 samples) and half a symbol to the symbol's
// middle, at 48000 per second.
constexpr double kDqpskTemplateDelay = 25.0;
constexpr double kCpmTemplateDelay = 15.0 + 4.0;

// The fill, the sync word and the fill again, as symbols; their count.
int TemplateSymbols(std::uint64_t word, int symbols, std::array<std::int8_t, kTemplateSymbols>& s) {
  int n = 0;
  for (int k = 0; k < kTemplateFill; ++k) s[n++] = k % 2 == 0 ? 1 : -1;
  for (int m = 0; m < symbols; ++m) s[n++] = kSymbolOfDibit[(word >> (2 * (symbols - 1 - m))) & 3];
  for (int k = 0; k < kTemplateFill; ++k) s[n++] = k % 2 == 0 ? -1 : 1;
  return n;
}

// A sync word between fill symbols through the generator's modulator,
// taken to 60000 samples per second by linear interpolation: the kBefore +
// 250 values from kBefore samples before the template's window, which
// starts 25 samples before the sync's first symbol instant.
constexpr int kBefore = kSymbolSpan;
void TemplateSignal(std::uint64_t word, int symbols, bool outbound, std::array<double, kBefore + kSyncTaps>& zi,
                    std::array<double, kBefore + kSyncTaps>& zq) {
  std::array<std::int8_t, kTemplateSymbols> s{};
  const int n = TemplateSymbols(word, symbols, s);
  std::array<double, kTxSamplesPerSymbol * kTemplateSymbols> i{}, q{};
  double delay = 0.0;
  if (outbound) {
    DqpskState st;
    Ratline_DqpskModulate(st, s.data(), n, i.data(), q.data());
    delay = kDqpskTemplateDelay;
  } else {
    CpmState st;
    Ratline_CpmModulate(st, s.data(), n, i.data(), q.data());
    delay = kCpmTemplateDelay;
  }
  const double first = (8.0 * kTemplateFill + delay) * kRxPerTxSample;  // sync's first symbol at 60000 per second
  const int from = static_cast<int>(std::lround(first)) - kSyncLead;
  for (int m = 0; m < kBefore + kSyncTaps; ++m) {
    const double x = (from - kBefore + m) * kTxPerRxSample;
    const int k = static_cast<int>(x);
    const double f = x - k;
    zi[m] = i[k] * (1 - f) + i[k + 1] * f;
    zq[m] = q[k] * (1 - f) + q[k + 1] * f;
  }
}

// The shape a sync word gives the receiver, found by sending it through
// the generator's modulator (with fill symbols around it), taking the
// signal to 60000 samples per second and measuring it as the receiver does:
// inbound its instantaneous frequency, outbound the phase turned over each
// 10 samples (Ratline_SymbolTurn). The template is that shape normalised to
// -1..1, its window starting 25 samples before the sync's first symbol
// instant.
SyncTemplate MakeTemplate(std::uint64_t word, int symbols, bool outbound) {
  std::array<double, kBefore + kSyncTaps> zi{}, zq{};
  TemplateSignal(word, symbols, outbound, zi, zq);
  std::array<double, kSyncTaps> shape{};
  if (outbound) {
    Ratline_SymbolTurn(zi.data() + kBefore, zq.data() + kBefore, kSyncTaps, shape.data());
  } else {
    for (int k = 0; k < kSyncTaps; ++k) {
      const double a = std::atan2(zq[kBefore + k - 1], zi[kBefore + k - 1]);
      const double b = std::atan2(zq[kBefore + k], zi[kBefore + k]);
      shape[k] = std::remainder(b - a, 2.0 * std::numbers::pi) * kHzPerRadian;
    }
  }
  SyncTemplate t;
  double peak = 0.0;
  for (int k = 0; k < kSyncTaps; ++k) peak = std::max(peak, std::fabs(shape[k]));
  for (int k = 0; k < kSyncTaps; ++k) {
    t.taps[k] = shape[k] / peak;
    t.threshold += kSyncThresholdShare * t.taps[k] * shape[k];
  }
  for (int k = 0; k < kCarrierWindow; ++k) t.ideal_sum += shape[kSyncLead + k];
  return t;
}

const SyncTemplate& OutboundTemplate() {
  static const SyncTemplate t = MakeTemplate(kOutboundSync, kOutboundSyncSymbols, true);
  return t;
}
const SyncTemplate& InboundTemplate() {
  static const SyncTemplate t = MakeTemplate(kInboundSync, kInboundSyncSymbols, false);
  return t;
}

// Outbound decision values: the mean deviation over a symbol times 4/3, so
// that symbols of +-1 read +-1000 Hz and +-3 read +-3000 Hz (45 and 135
// degrees a symbol are 750 and 2250 Hz).
constexpr double kDecisionGain = 4.0 / 3.0;

// The phase turned over the symbol span ending at each of n circle
// positions from `from`, as mean hertz (positions near the circle's head
// read the samples before them from its mirrored tail).
void OutboundTurns(const RatlineRxShared& rx, std::int32_t from, int n, double* out) {
  if (from < kSymbolSpan) from += kCircle;
  Ratline_SymbolTurn(rx.i + from, rx.q + from, n, out);
}

struct SyncResult {
  bool found = false;
  int offset = 0;
  double fraction = 0.0;
  double carrier = 0.0;
};

double Correlate(const double* d, int i, const SyncTemplate& tmpl) {
  return Ratline_Dot(tmpl.taps.data(), d + i, kSyncTaps);
}

// The start of the largest correlation over starts 1 .. n - 250: a coarse
// pass every kCoarseStep starts, then every start around the coarse best
// (the peak is about a symbol wide, so this finds the full pass's largest
// value); -1 when no start fits.
int FindPeak(const double* d, int n, const SyncTemplate& tmpl, double& best) {
  int coarse = -1;
  double coarse_best = 0.0;
  // Two starts at a time, their sums side by side, taken in order.
  auto take = [&](int i, double acc) {
    if (coarse < 0 || acc > coarse_best) {
      coarse_best = acc;
      coarse = i;
    }
  };
  int i = 1;
  for (; i + kCoarseStep + kSyncTaps <= n; i += 2 * kCoarseStep) {
    double first = 0.0;
    double second = 0.0;
    Ratline_Dot2(tmpl.taps.data(), d + i, d + i + kCoarseStep, kSyncTaps, first, second);
    take(i, first);
    take(i + kCoarseStep, second);
  }
  for (; i + kSyncTaps <= n; i += kCoarseStep) take(i, Correlate(d, i, tmpl));
  int best_i = -1;
  best = 0.0;
  for (int i = std::max(1, coarse - kCoarseStep + 1); coarse >= 0 && i < coarse + kCoarseStep && i + kSyncTaps <= n;
       ++i) {
    const double acc = Correlate(d, i, tmpl);
    if (best_i < 0 || acc > best) {
      best = acc;
      best_i = i;
    }
  }
  return best_i;
}

// Climbs to the peak itself where it lies beyond the fine pass's reach, so
// that the parabola's fraction stays within half a sample. The climb may
// look one start beyond the window at either end (d holds n + 1 values);
// a peak found there belongs to the neighbouring window: one beyond the
// last start is the next search's, whose window overlaps this one by the
// pattern's length.
int ClimbToPeak(const double* d, int n, const SyncTemplate& tmpl, int best_i, double& best) {
  for (bool moved = best_i >= 0; moved;) {
    moved = false;
    for (const int step : {1, -1}) {
      const int i = best_i + step;
      if (i < 0 || i + kSyncTaps > n + 1) continue;
      const double acc = Correlate(d, i, tmpl);
      if (acc > best) {
        best = acc;
        best_i = i;
        moved = true;
      }
    }
  }
  return best_i;
}

// The parabola through the correlation at g - 1, g, g + 1: the peak's
// fraction of a sample, 0 when the three lie on a line.
double ParabolaFraction(const double* d, int g, double y0, const SyncTemplate& tmpl) {
  const double ym = Correlate(d, g - 1, tmpl), yp = Correlate(d, g + 1, tmpl);
  const double den = 2.0 * (ym - 2.0 * y0 + yp);
  return den == 0.0 ? 0.0 : (ym - yp) / den;
}

// Correlates the template over n values d (of which one more is readable).
SyncResult FindSync(const double* d, int n, const SyncTemplate& tmpl) {
  SyncResult r;
  double best = 0.0;
  int best_i = FindPeak(d, n, tmpl, best);
  best_i = ClimbToPeak(d, n, tmpl, best_i, best);
  if (best_i < 1 || best_i + kSyncTaps > n || best <= tmpl.threshold) return r;
  r.found = true;
  r.offset = best_i;
  r.fraction = ParabolaFraction(d, best_i, best, tmpl);
  double sum = 0.0;
  for (int k = 0; k < kCarrierWindow; ++k) sum += d[best_i + kSyncLead + k];
  r.carrier = sum - tmpl.ideal_sum;
  return r;
}

// Symbol-instant fraction: the sync's fraction plus the link's base, kept
// within one sample by the mean of the last 25.
double SymbolFraction(LinkTiming& bt, double fraction, bool outbound) {
  const FractionRule& rule = outbound ? kOutboundFraction : kInboundFraction;
  double f = fraction + rule.base;
  bt.fraction_ring[bt.fraction_next] = f;
  bt.fraction_next = (bt.fraction_next + 1) % kFractionRing;
  bt.fraction_fill = std::min(bt.fraction_fill + 1, kFractionRing);
  double m = 0.0;
  for (int k = 0; k < bt.fraction_fill; ++k) m += bt.fraction_ring[k];
  m /= bt.fraction_fill;
  bool replaced = false;
  if (m > rule.base && m >= rule.high) { f = rule.high_to; replaced = true; }
  if (m <= rule.base && m <= rule.low) { f = rule.low_to; replaced = true; }
  if (replaced) {
    bt.fraction_ring.fill(f);
    bt.fraction_fill = kFractionRing;
  }
  return f;
}

// Cubic Lagrange interpolation at offset f over n values from circle
// position `from` (value k from samples k-2 .. k+1). Positions near the
// circle's head are read from its mirrored tail, so that the samples before
// them are there.
void Interpolate(const double* x, std::int32_t from, int n, double f, double* out) {
  if (from < 2) from += kCircle;
  const double w0 = -(f - 1) * (f - 2) * (f - 3) / 6.0;
  const double w1 = f * (f - 2) * (f - 3) / 2.0;
  const double w2 = -f * (f - 1) * (f - 3) / 2.0;
  const double w3 = f * (f - 1) * (f - 2) / 6.0;
  for (int k = 0; k < n; ++k) {
    const std::int32_t at = from + k;
    out[k] = w0 * x[at - 2] + w1 * x[at - 1] + w2 * x[at] + w3 * x[at + 1];
  }
}

std::int8_t Decide(double v, bool outbound) {
  if (v > kOuterLevelHz) return 3;
  if (v > 0.0) return 1;
  if (v < -kOuterLevelHz) return -3;
  if (outbound && v == kOutboundNoSymbolHz) return 0;
  return -1;
}

// Writes the symbol-value area of a burst onto the circle from `start`.
void StoreValues(RatlineRxShared& rx, std::int32_t start, const double* values) {
  for (int k = 0; k < kBurstValues; ++k) rx.symbol_values[(start + k) % kCircle] = values[k];
}

// H-CPM's frequency pulse spans four symbols, so the deviation integrated
// over one symbol holds, besides the symbol's own share (about two thirds at
// the best instant), a sixth of each next neighbour's: two +3 neighbours
// turn a -1 over. A short symbol-spaced equaliser, the least-squares inverse
// of those shares, gives each symbol its own value back (1000 Hz a unit).
constexpr int kShareReach = 2;      // neighbour shares on each side
constexpr int kEqualizerReach = 3;  // equaliser taps on each side
constexpr int kEqualizerTaps = 2 * kEqualizerReach + 1;

// Share of a symbol's frequency pulse in the symbol interval j away from its
// own, the intervals centred on the pulse's centre.
std::array<double, 2 * kShareReach + 1> CpmShares() {
  const auto& p = Ratline_CpmPulse();
  constexpr int kCentre = kCpmTaps / 2;
  constexpr int kHalfSymbol = kTxSamplesPerSymbol / 2;
  double total = 0.0;
  for (double v : p) total += v;
  std::array<double, 2 * kShareReach + 1> shares{};
  for (int j = -kShareReach; j <= kShareReach; ++j) {
    // The samples of the interval, its two edge samples half inside it.
    const int lo = kCentre + kTxSamplesPerSymbol * j - kHalfSymbol;
    const int hi = kCentre + kTxSamplesPerSymbol * j + kHalfSymbol;
    double s = 0.0;
    for (int t = lo; t <= hi; ++t) {
      if (t < 0 || t >= kCpmTaps) continue;
      s += (t == lo || t == hi ? 0.5 : 1.0) * p[t];
    }
    shares[j + kShareReach] = s / total;
  }
  return shares;
}

// Least-squares equaliser: taps e minimising the distance of e * shares
// from a unit impulse (normal equations, solved by Gauss-Jordan elimination).
std::array<double, kEqualizerTaps> MakeCpmEqualizer() {
  const auto shares = CpmShares();
  const auto share = [&](int m) { return m < -kShareReach || m > kShareReach ? 0.0 : shares[m + kShareReach]; };
  constexpr int kReach = kEqualizerReach + kShareReach;
  double a[kEqualizerTaps][kEqualizerTaps + 1] = {};
  for (int t = 0; t < kEqualizerTaps; ++t) {
    for (int u = 0; u < kEqualizerTaps; ++u) {
      for (int n = -kReach; n <= kReach; ++n) {
        a[t][u] += share(n - (t - kEqualizerReach)) * share(n - (u - kEqualizerReach));
      }
    }
    a[t][kEqualizerTaps] = share(-(t - kEqualizerReach));
  }
  for (int c = 0; c < kEqualizerTaps; ++c) {
    int pivot = c;
    for (int r = c + 1; r < kEqualizerTaps; ++r) {
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    }
    std::swap(a[c], a[pivot]);
    for (int r = 0; r < kEqualizerTaps; ++r) {
      if (r == c) continue;
      const double g = a[r][c] / a[c][c];
      for (int k = c; k <= kEqualizerTaps; ++k) a[r][k] -= g * a[c][k];
    }
  }
  std::array<double, kEqualizerTaps> taps{};
  for (int t = 0; t < kEqualizerTaps; ++t) taps[t] = a[t][kEqualizerTaps] / a[t][t];
  return taps;
}

const std::array<double, kEqualizerTaps>& CpmEqualizer() {
  static const auto taps = MakeCpmEqualizer();
  return taps;
}

// Inbound decisions: the deviation integrated over each symbol (the mean of
// the 10 values ending at its instant), less the carrier offset, through the
// equaliser. `ext` holds the burst's 3600 interpolated values with
// kInboundMargin values on either side.
void InboundDecisions(const double* ext, double carrier, std::int8_t* bytes) {
  const auto& e = CpmEqualizer();
  constexpr int kSymbolsAround = kBurstSymbols + 2 * kEqualizerReach;
  double y[kSymbolsAround];
  for (int j = 0; j < kSymbolsAround; ++j) {
    const double* w = ext + kInboundMargin + kSymbolSpan * (j - kEqualizerReach) + kInboundPhase - (kSymbolSpan - 1);
    double sum = 0.0;
    for (int k = 0; k < kSymbolSpan; ++k) sum += w[k];
    y[j] = sum * 0.1 - carrier;
  }
  for (int j = 0; j < kBurstSymbols; ++j) {
    double z = 0.0;
    for (int t = 0; t < kEqualizerTaps; ++t) z += e[t] * y[j + kEqualizerTaps - 1 - t];
    bytes[j] = Decide(z, false);
  }
}

// Outbound symbols are phase steps of 45 or 135 degrees: each value is the
// phase turned over the symbol span ending there, taken from the
// interpolated I and Q (the deviation's 5000 Hz clipping flattens the 135
// degree steps), scaled as the decision filter's integrator scales the
// deviation (4/3: 1000 a unit symbol). Decisions at every tenth value from
// the sixth.
void OutboundSymbols(const RatlineRxShared& rx, BurstTiming& bt, const LinkTiming& lt, std::int32_t from, double f,
                     double* v, std::int8_t* bytes) {
  const std::int32_t before = (from - kSymbolSpan + kCircle) % kCircle;
  double* zi = bt.interpolated.data() + kInboundMargin - kSymbolSpan;
  double* zq = bt.interpolated_q.data();
  Interpolate(rx.i, before, kBurstValues + kSymbolSpan, f, zi);
  Interpolate(rx.q, before, kBurstValues + kSymbolSpan, f, zq);
  Ratline_SymbolTurn(zi + kSymbolSpan, zq + kSymbolSpan, kBurstValues, v);
  for (int k = 0; k < kBurstValues; ++k) v[k] *= kDecisionGain;
  std::fill(bytes, bytes + kBurstSymbols, kOutboundFill);
  for (int j = 0; j < kBurstSymbols; ++j) {
    bytes[j] = Decide(v[kSymbolSpan * j + kSymbolSpan / 2] - lt.carrier_offset, true);
  }
}

// Inbound symbols: the interpolated deviation with the equaliser's margins;
// the symbol values are its 10-value moving average (carried across
// bursts), the decisions the equalised symbol means.
void InboundSymbols(const RatlineRxShared& rx, BurstTiming& bt, const LinkTiming& lt, std::int32_t from, double f,
                    double* v, std::int8_t* bytes) {
  const double* y = bt.interpolated.data() + kInboundMargin;
  Interpolate(rx.deviation, (from - kInboundMargin + kCircle) % kCircle, kBurstValues + 2 * kInboundMargin, f,
              bt.interpolated.data());
  std::fill(bytes, bytes + kBurstSymbols, kInboundFill);
  for (int k = 0; k < kBurstValues; ++k) {
    bt.inbound_ma_sum += y[k] - bt.inbound_ma[bt.inbound_ma_next];
    bt.inbound_ma[bt.inbound_ma_next] = y[k];
    bt.inbound_ma_next = (bt.inbound_ma_next + 1) % kSymbolSpan;
    v[k] = bt.inbound_ma_sum * 0.1;
  }
  InboundDecisions(bt.interpolated.data(), lt.carrier_offset, bytes);
}

// Symbol timing and decisions of one burst: the symbol bytes go to the ring
// at the cursor; the values to the circle from `start`.
void CutBurst(RatlineRxShared& rx, BurstTiming& bt, LinkTiming& lt, std::int32_t from, std::int32_t start,
              bool outbound) {
  const double f = SymbolFraction(lt, lt.fraction, outbound);
  double* v = bt.values.data();
  std::int8_t* bytes = rx.symbol_bytes + bt.cursor;
  if (outbound) {
    OutboundSymbols(rx, bt, lt, from, f, v, bytes);
  } else {
    InboundSymbols(rx, bt, lt, from, f, v, bytes);
  }
  StoreValues(rx, start, v);
}

void AdvanceCursor(BurstTiming& bt) {
  bt.cursor += kBurstSymbols;
  if (bt.cursor > kSymbolBytes - 1) bt.cursor = 0;
}

void ClearLog(RatlineBurstLog& log) {
  for (RatlineBurstRecord& r : log.records) r.key = 0;
  log.fill = 0;
}

// A sync found by the search: accepted when it lies one spacing after the
// last accepted one (or is the first). Sets the timing error and the
// RF-valid flag; the gate and the last sync move either way.
bool AcceptSync(RatlineRxShared& rx, LinkTiming& lt, const SyncResult& s, std::int32_t spacing, double scale,
                std::int32_t gate_step) {
  const std::int64_t sync = lt.search + s.offset;
  const double refined = static_cast<double>(sync) + s.fraction;
  const std::int64_t d = sync - lt.last_sync;
  const bool accepted = !lt.first_sync || (d >= spacing - kSpacingTolerance && d <= spacing + kSpacingTolerance);
  if (accepted) {
    if (lt.first_sync) {
      rx.results.timing = static_cast<float>(static_cast<float>(refined - lt.refined - spacing) *
                                             static_cast<float>(scale) * 1000.0f);
    }
    lt.first_sync = true;
    rx.rf_valid = 1;
  } else {
    rx.rf_valid = 0;
  }
  lt.gate = lt.search + gate_step;
  lt.last_sync = sync;
  lt.refined = refined;
  lt.fraction = s.fraction;
  return accepted;
}

// Outbound start: placement undecided, timing and flags cleared, the
// search from this block on.
void OutboundStart(RatlineRxShared& rx, LinkTiming& lt, int count) {
  rx.slot_mode = kSlotModeUndecided;
  rx.rf_valid = 0;
  rx.results.timing = 0.0f;
  lt.search = lt.block_end - count;
  lt.gate = lt.search;
  lt.first_sync = false;
  lt.state = kOutboundSearch;
}

// The energy ahead of the sync tells which slots the base station fills.
void DecideSlotMode(RatlineRxShared& rx, std::int32_t at) {
  double e1 = 0.0, e2 = 0.0;
  for (int k = 0; k < kEnergySamples; ++k) {
    const std::int32_t p1 = (at - kEnergyLead + k + kCircle) % kCircle;
    e1 += std::hypot(rx.i[p1], rx.q[p1]);
    e2 += std::hypot(rx.i[at + k], rx.q[at + k]);
  }
  rx.slot_mode = (e1 > e2 / 2 || rx.ber.symmetric != 0) ? kSlotMode0 : kSlotMode1;
}

// The bursts to cut after a sync, one every two slots from `first`; the
// timing turns to cutting them.
void PlaceBursts(LinkTiming& lt, std::int64_t first, int bursts, std::int32_t cut_state) {
  for (int i = 0; i < bursts; ++i) lt.positions[i] = first + kBurstSpacing * i;
  lt.burst_index = 0;
  lt.next_burst = lt.positions[0];
  lt.state = cut_state;
}

// The six bursts of the superframe after an accepted outbound sync.
void PlaceOutboundBursts(const RatlineRxShared& rx, LinkTiming& lt, std::int64_t sync) {
  const std::int64_t v = (rx.slot_mode != kSlotMode0 || rx.ber.symmetric != 0) ? kOutboundFirstBurst
                                                                               : kOutboundFirstBurst + kSlot;
  PlaceBursts(lt, sync + v, kOutboundBursts, kOutboundCut);
}

// Whether the sync search runs in this block: once the search position has
// passed the gate (until then it moves on with the blocks) and more than
// count + `reserve` samples lie between it and the block end.
bool SearchDue(LinkTiming& lt, int count, std::int64_t reserve) {
  if (lt.search < lt.gate) {
    lt.search = std::min(lt.search + count, lt.gate);
    return false;
  }
  return lt.block_end - lt.search > count + reserve;
}

// Outbound search: past the gate and with enough samples beyond, the sync
// search over the block; an accepted sync places the superframe's bursts,
// a refused one undoes the placement (and clears the log when the timing
// has just been lost).
void OutboundSearch(RatlineRxShared& rx, BurstTiming& bt, LinkTiming& lt, int count) {
  if (!SearchDue(lt, count, kOutboundSearchReserve)) return;
  const int n = count + kOutboundSearchExtra;
  // The search runs on the phase turned over each symbol's span, which the
  // 5000 Hz clipping of the deviation leaves whole.
  OutboundTurns(rx, Ratline_CirclePos(lt.search), n + 1, bt.turns.data());
  const SyncResult s = FindSync(bt.turns.data(), n, OutboundTemplate());
  if (!s.found) {
    lt.search += count;
    return;
  }
  lt.carrier_offset = s.carrier / kOutboundCarrierDivisor;
  if (rx.slot_mode == kSlotModeUndecided) DecideSlotMode(rx, Ratline_CirclePos(lt.search + s.offset));
  const std::int64_t sync = lt.search + s.offset;
  if (AcceptSync(rx, lt, s, kOutboundSpacing, kOutboundTimingScale, kOutboundGate)) {
    PlaceOutboundBursts(rx, lt, sync);
  } else {
    rx.slot_mode = kSlotModeUndecided;
    if (bt.prev_rf_valid) ClearLog(rx.log);
    lt.search += count;
  }
}

// The fields of a burst's record that both links fill alike.
RatlineBurstRecord RecordOf(const RatlineRxShared& rx, const BurstTiming& bt, const LinkTiming& lt,
                            std::int32_t kind, std::uint32_t link_type) {
  RatlineBurstRecord r{};
  r.kind = kind;
  r.carrier_offset = lt.carrier_offset;
  r.sync = Ratline_CirclePos(lt.last_sync);
  r.slot_mode = rx.slot_mode;
  r.link_type = static_cast<std::int32_t>(link_type);
  r.byte_offset = bt.cursor;
  return r;
}

// Logs a cut burst and moves on to the next; after the sync's last burst
// the search starts again at the gate in `search_state`.
void LogAndMoveOn(RatlineRxShared& rx, BurstTiming& bt, LinkTiming& lt, const RatlineBurstRecord& r, int bursts,
                  std::int32_t search_state) {
  Ratline_LogBurst(rx.log, r);
  AdvanceCursor(bt);
  lt.next_burst += kBurstSpacing;
  if (++lt.burst_index >= bursts) {
    lt.burst_index = 0;
    lt.search = lt.gate;
    lt.state = search_state;
  }
}

// Cuts and logs the outbound burst awaited; after the superframe's sixth
// the search starts again at the gate.
void OutboundCutOne(RatlineRxShared& rx, BurstTiming& bt, LinkTiming& lt) {
  const int i = lt.burst_index;
  const bool mode0 = rx.slot_mode == kSlotMode0;
  const bool shifted = rx.ber.symmetric != 0 || (!mode0 && i == kLateOutboundBurst) ||
                       (mode0 && i < kLateOutboundBurst);
  const std::int64_t burst = lt.next_burst + (shifted ? kSlot : 0);
  const std::int32_t start = Ratline_CirclePos(burst + kOutboundStartAt);
  CutBurst(rx, bt, lt, Ratline_CirclePos(burst + kOutboundCutFrom), start, true);
  RatlineBurstRecord r = RecordOf(rx, bt, lt, kBurstOutbound, kRxOutbound);
  r.start = r.start_copy = start;
  r.burst_position = Ratline_CirclePos(burst);
  r.index = i;
  r.duid = kNoDuid;
  r.symmetric = rx.ber.symmetric;
  LogAndMoveOn(rx, bt, lt, r, kOutboundBursts, kOutboundSearch);
}

// Outbound cut: each burst once the circle holds it.
void OutboundCut(RatlineRxShared& rx, BurstTiming& bt, LinkTiming& lt, int count) {
  while (lt.state == kOutboundCut && lt.block_end - lt.next_burst >= kCutMargin) OutboundCutOne(rx, bt, lt);
  // While waiting the search position moves on with the blocks; once the
  // six bursts are cut it stays at the gate, behind the block end, so that
  // the next superframe's sync (already received) is searched for there.
  if (lt.state == kOutboundCut) lt.search = std::max(lt.search, lt.block_end - count);
}

void OutboundBlock(RatlineRxShared& rx, BurstTiming& bt, std::int64_t block_end, int count) {
  LinkTiming& lt = bt.outbound;
  lt.block_end = block_end;
  if (lt.state == kOutboundStart) OutboundStart(rx, lt, count);
  if (lt.state == kOutboundSearch) {
    OutboundSearch(rx, bt, lt, count);
    return;
  }
  OutboundCut(rx, bt, lt, count);
}

// Inbound start: acquisition from this block on.
void InboundStart(LinkTiming& lt, int count) {
  lt.search = std::max(lt.search, lt.block_end - count);
  lt.first_sync = false;
  lt.last_sync = -1;
  lt.state = kInboundAcquire;
}

// Acquisition: two syncs one burst pair apart start the cutting. False
// while it goes on.
bool AcquireSync(LinkTiming& lt, const SyncResult& s, std::int64_t sync) {
  const std::int64_t d = sync - lt.last_sync;
  lt.last_sync = sync;
  lt.refined = static_cast<double>(sync) + s.fraction;
  lt.fraction = s.fraction;
  lt.search += s.offset + kSlot;
  if (d < kInboundSpacing - kSpacingTolerance || d > kInboundSpacing + kSpacingTolerance) return false;
  lt.first_sync = true;
  lt.gate = sync + kInboundGate;
  return true;
}

// The two bursts after an inbound sync.
void PlaceInboundBursts(RatlineRxShared& rx, LinkTiming& lt, const SyncResult& s, std::int64_t sync) {
  rx.rf_valid = 1;
  lt.carrier_offset = (s.carrier) * kInboundCarrierScale;
  const std::int64_t v = rx.slot_mode == kSlotMode0 ? kInboundFirstBurst : kInboundFirstBurst + kSlot;
  lt.search = lt.gate;
  PlaceBursts(lt, sync + v, kInboundBursts, kInboundCut);
}

// Inbound acquisition and tracking: the sync search over the block, on the
// deviation held within the largest an H-CPM signal makes (between a
// radio's bursts the discriminator turns noise into tens of kilohertz,
// which would outweigh the sync word's match).
void InboundSearch(RatlineRxShared& rx, BurstTiming& bt, LinkTiming& lt, int count) {
  if (!SearchDue(lt, count, kInboundSearchExtra)) return;
  const int n = count + kInboundSearchExtra;
  const double* d = rx.deviation + Ratline_CirclePos(lt.search);
  for (int k = 0; k <= n; ++k) bt.turns[k] = std::clamp(d[k], -kInboundDeviationLimit, kInboundDeviationLimit);
  const SyncResult s = FindSync(bt.turns.data(), n, InboundTemplate());
  if (!s.found) {
    lt.search += count;
    return;
  }
  const std::int64_t sync = lt.search + s.offset;
  if (lt.state == kInboundAcquire) {
    if (!AcquireSync(lt, s, sync)) return;
  } else if (!AcceptSync(rx, lt, s, kInboundSpacing, kInboundTimingScale, kInboundGate)) {
    if (bt.prev_rf_valid) ClearLog(rx.log);
    lt.state = kInboundStart;
    return;
  }
  PlaceInboundBursts(rx, lt, s, sync);
}

// Cuts, decodes and logs the inbound burst awaited; after the second the
// tracking search starts again at the gate.
void InboundCutOne(RatlineRxShared& rx, BurstTiming& bt, LinkTiming& lt) {
  const std::int64_t burst = lt.next_burst;
  const std::int32_t start = Ratline_CirclePos(burst + kInboundStartAt);
  CutBurst(rx, bt, lt, Ratline_CirclePos(burst), start, false);
  const std::int8_t* bytes = rx.symbol_bytes + bt.cursor;
  const bool first = lt.burst_index == 0;
  RatlineBurstRecord r = RecordOf(rx, bt, lt, first ? kBurstInboundFirst : kBurstInboundSecond, kRxInbound);
  r.start = r.start_copy = r.burst_position = r.start_again = start;
  r.duid = Ratline_DecodeDuid(bytes[kInboundDuidSymbols[0]], bytes[kInboundDuidSymbols[1]],
                              bytes[kInboundDuidSymbols[2]], bytes[kInboundDuidSymbols[3]]);
  r.decoded = 1;
  r.index = Ratline_SlotNumber(bytes + (first ? kSlotInfoFirst : kSlotInfoSecond), first);
  LogAndMoveOn(rx, bt, lt, r, kInboundBursts, kInboundTrack);
}

void InboundBlock(RatlineRxShared& rx, BurstTiming& bt, std::int64_t block_end, int count) {
  LinkTiming& lt = bt.inbound;
  lt.block_end = block_end;
  if (lt.state == kInboundStart) InboundStart(lt, count);
  if (lt.state == kInboundAcquire || lt.state == kInboundTrack) InboundSearch(rx, bt, lt, count);
  while (lt.state == kInboundCut && lt.block_end - lt.next_burst >= kCutMargin) InboundCutOne(rx, bt, lt);
}

}  // namespace

void Ratline_SymbolTurn(const double* i, const double* q, int n, double* out) {
  for (int k = 0; k < n; ++k) {
    // z[k] times the conjugate of z[k - 10].
    const double re = i[k] * i[k - kSymbolSpan] + q[k] * q[k - kSymbolSpan];
    const double im = q[k] * i[k - kSymbolSpan] - i[k] * q[k - kSymbolSpan];
    out[k] = std::atan2(im, re) * (kHzPerRadian / kSymbolSpan);
  }
}

std::int32_t Ratline_CirclePos(std::int64_t t) {
  return static_cast<std::int32_t>(((t + kFirstBlockStart) % kCircle + kCircle) % kCircle);
}

int Ratline_DecodeDuid(std::int8_t s0, std::int8_t s1, std::int8_t s2, std::int8_t s3) {
  const std::int8_t symbols[4] = {s0, s1, s2, s3};
  unsigned bits = 0;
  for (std::int8_t s : symbols) bits = (bits << 2) | (Ratline_SignBit(s) << 1) | Ratline_MagnitudeBit(s);
  for (int index = 0; index < static_cast<int>(kDuidCodewords.size()); ++index) {
    if (kDuidCodewords[index] == bits) return index;
  }
  return kNoDuid;
}

int Ratline_SlotNumber(const std::int8_t* info, bool first) {
  int bits[20];
  for (int k = 0; k < 10; ++k) {
    bits[2 * k] = Ratline_SignBit(info[k]);
    bits[2 * k + 1] = Ratline_MagnitudeBit(info[k]);
  }
  const int b6 = bits[6], b7 = bits[7], b9 = bits[9] ^ 1, b10 = bits[10];
  return (2 * (2 * b6 + b7) - (first ? 1 : 0) + 6 * (2 * b9 + b10) + 24) % 24;
}

const RatlineBurstRecord* Ratline_FindRecord(const RatlineBurstLog& log, std::int64_t key) {
  if (key <= 0) return nullptr;
  for (int k = 0; k < kLogRing; ++k) {
    if (log.records[k].key == key) return &log.records[k];
  }
  return nullptr;
}

void Ratline_LogBurst(RatlineBurstLog& log, RatlineBurstRecord record) {
  // The placement mode in force now belongs to the record before.
  log.records[log.current].slot_mode = record.slot_mode;
  log.current = log.next;
  log.next = (log.current + 1) % kLogRing;
  ++log.counter;
  if (log.fill < kLogRecords) ++log.fill;
  record.key = log.counter;
  log.records[log.current] = record;
}

void Ratline_BurstBlock(RatlineRxShared& rx, BurstTiming& bt, std::int64_t block_end, int count) {
  // A branch that missed blocks while the other link ran starts over: its
  // search and burst positions name samples that the circle has overwritten
  // since. The sync search's buffer holds a block of at most the long yield.
  const auto missed = [&](const LinkTiming& lt) { return lt.block_end != block_end - count; };
  if (count <= kLongYield && rx.link_type == kRxOutbound) {
    if (bt.outbound.state != kOutboundStart && missed(bt.outbound)) bt.outbound.state = kOutboundStart;
    OutboundBlock(rx, bt, block_end, count);
  } else if (count <= kLongYield && rx.link_type == kRxInbound) {
    if (bt.inbound.state != kInboundStart && missed(bt.inbound)) bt.inbound.state = kInboundStart;
    InboundBlock(rx, bt, block_end, count);
  }
  bt.prev_rf_valid = rx.rf_valid != 0;
}

}  // namespace ratline
