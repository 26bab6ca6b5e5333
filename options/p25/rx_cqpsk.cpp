#include "options/p25/rx_cqpsk.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "options/common/fast_phase.h"

namespace p25 {
namespace {

// Carrier-offset smoothing: two poles just inside the unit circle.
constexpr double kSmoothA1 = 1.999814879877811;
constexpr double kSmoothA2 = 0.9998148970109552;
constexpr double kSmoothGain = 4.283286003659015e-9;

constexpr double kLoopPi = 3.14159;
constexpr double kLoopTwoPi = 6.28318;
constexpr double kPhaseErrorScale = 776.5419;
constexpr double kPhaseLoopGain = 0.01;
constexpr double kPhaseRotationScale = 0.0314159;
constexpr double kPhaseFrequencyLimit = 50.0;
constexpr double kPhaseFrequencyCheckScale = 0.005;
// The four pi/4-DQPSK phase steps.
constexpr std::array<double, 4> kDqpskSteps = {-2.3562, -0.7854, 0.7854, 2.3562};

constexpr double kFoldStep = 0.7853975;   // pi/4 as the analysis writes it
constexpr double kFoldLimit = 0.39269875; // pi/8

// The ideal constellation: nine points by angle (pi and -pi both listed).
struct IdealPoint {
  double angle;
  double i;
  double q;
};
constexpr double kPi = 3.141592653589793;
constexpr std::array<IdealPoint, 9> kIdeal = {{
    {0.0, 1.0, 0.0},
    {kPi / 4, 0.707, 0.707},
    {kPi / 2, 0.0, 1.0},
    {3 * kPi / 4, -0.707, 0.707},
    {kPi, -1.0, 0.0},
    {-kPi, -1.0, 0.0},
    {-3 * kPi / 4, -0.707, -0.707},
    {-kPi / 2, 0.0, -1.0},
    {-kPi / 4, 0.707, -0.707},
}};

double SmoothOffset(CqpskState& st, double x) {
  const double w = x + kSmoothA1 * st.offset_w1 - kSmoothA2 * st.offset_w2;
  const double fc = (w + 2.0 * st.offset_w1 + st.offset_w2) * kSmoothGain;
  st.offset_w2 = st.offset_w1;
  st.offset_w1 = w;
  return fc;
}

double NearestStep(double d) {
  double best = kDqpskSteps[0];
  for (double step : kDqpskSteps) {
    if (std::fabs(d - step) < std::fabs(d - best)) best = step;
  }
  return best;
}

double HistorySum(const double* history) {
  double sum = 0.0;
  for (std::uint32_t k = 0; k < kCqpskHistory; ++k) sum += history[k];
  return sum;
}

void Push(double* history, std::uint32_t& next, double value) {
  history[next] = value;
  next = (next + 1) % kCqpskHistory;
}

// Carrier and phase loop: rotates every sample by the smoothed carrier offset
// and the phase-correction frequency, which the phase errors at the symbol
// instants steer. The angle theta1 + theta2 = -(6.28318 fc + 0.0314159 fp) t
// grows by a fixed step per sample while fp holds, so the rotation phasor is
// recomputed only where fp changes (at the instants) and turned by that step
// in between.
void CarrierPhaseLoop(CqpskState& st, const double* i, const double* q, std::uint32_t n,
                      std::uint32_t phase, std::uint32_t symbols, double fc) {
  constexpr double kDt = 1.0 / kRxSampleRate;
  double t = 0.0, previous_angle = 0.0;
  double rot_i = 1.0, rot_q = 0.0;    // e^(j (theta1 + theta2)), angle 0 at the block's start
  double step_i = 1.0, step_q = 0.0;  // its turn per sample
  std::uint32_t instant = 0;
  // The symbol instants: phase, phase + 13, ..., `symbols` of them.
  std::uint32_t next_instant = phase;
  for (std::uint32_t s = 0; s < n; ++s) {
    const double ri = i[s] * rot_i - q[s] * rot_q;
    const double rq = i[s] * rot_q + q[s] * rot_i;
    st.rotated_i[s] = ri;
    st.rotated_q[s] = rq;
    const bool at_instant = s == next_instant && instant < symbols;
    if (at_instant) {
      next_instant += kSamplesPerSymbol;
      const double angle = opt::FastAtan2(rq, ri);
      double error = 0.0;
      if (instant >= 2) {
        double d = angle - previous_angle;
        if (d > kLoopPi) d -= kLoopTwoPi;
        if (d < -kLoopPi) d += kLoopTwoPi;
        error = (d - NearestStep(d)) * kPhaseErrorScale;
      }
      Push(st.phase_errors, st.phase_error_next, error);
      previous_angle = angle;
      ++instant;
      st.phase_frequency += kPhaseLoopGain * HistorySum(st.phase_errors);
    }
    t += kDt;
    if (at_instant || s == 0) {
      const double rate = -kLoopTwoPi * fc - kPhaseRotationScale * st.phase_frequency;
      rot_i = std::cos(rate * t);
      rot_q = std::sin(rate * t);
      step_i = std::cos(rate * kDt);
      step_q = std::sin(rate * kDt);
    } else {
      const double next_i = rot_i * step_i - rot_q * step_q;
      rot_q = rot_i * step_q + rot_q * step_i;
      rot_i = next_i;
    }
  }
  if (std::fabs(st.phase_frequency * kPhaseFrequencyCheckScale) > kPhaseFrequencyLimit) {
    st.phase_frequency = 0.0;
    std::fill(std::begin(st.phase_errors), std::end(st.phase_errors), 0.0);
  }
}

double FoldAngle(double a) {
  while (std::fabs(a) > kFoldLimit) a -= std::copysign(kFoldStep, a);
  return a;
}

// Mean folded angle of the symbol instants; every sample is derotated by it
// (and turned by a quarter) into the shared constellation.
void Derotate(const CqpskState& st, P25RxShared& rx, std::uint32_t n, std::uint32_t phase,
              std::uint32_t symbols) {
  double pos_sum = 0.0, neg_sum = 0.0;
  std::uint32_t pos_count = 0, neg_count = 0;
  for (std::uint32_t k = 0; k < symbols; ++k) {
    const std::uint32_t s = phase + kSamplesPerSymbol * k;
    const double a = FoldAngle(opt::FastAtan2(st.rotated_q[s], st.rotated_i[s]));
    if (a > 0.0) {
      pos_sum += a;
      ++pos_count;
    } else if (a < 0.0) {
      neg_sum += a;
      ++neg_count;
    }
  }
  // Points straddling +-pi/8: the negative ones belong a step further on.
  if (pos_count > 0 && neg_count > 0 && pos_sum / pos_count - neg_sum / neg_count > kFoldLimit) {
    neg_sum += kFoldStep * neg_count;
  }
  const double alpha = (pos_sum + neg_sum) / symbols;
  const double ca = std::cos(alpha), sa = std::sin(alpha);
  for (std::uint32_t s = 0; s < n; ++s) {
    const double ri = st.rotated_i[s], rq = st.rotated_q[s];
    rx.constellation_i[s] = rq * ca - ri * sa;
    rx.constellation_q[s] = -(ri * ca + rq * sa);
  }
}

const IdealPoint& NearestByAngle(double i, double q) {
  const double angle = opt::FastAtan2(q, i);
  const IdealPoint* best = &kIdeal[0];
  for (const IdealPoint& p : kIdeal) {
    if (std::fabs(angle - p.angle) < std::fabs(angle - best->angle)) best = &p;
  }
  return *best;
}

void Centroid(P25RxShared& rx, std::uint32_t n, std::uint32_t phase, std::uint32_t symbols) {
  double di = 0.0, dq = 0.0;
  for (std::uint32_t k = 0; k < symbols; ++k) {
    const std::uint32_t s = phase + kSamplesPerSymbol * k;
    const IdealPoint& p = NearestByAngle(rx.constellation_i[s], rx.constellation_q[s]);
    di += rx.constellation_i[s] - p.i;
    dq += rx.constellation_q[s] - p.q;
  }
  di /= symbols;
  dq /= symbols;
  for (std::uint32_t s = 0; s < n; ++s) {
    rx.constellation_i[s] -= di;
    rx.constellation_q[s] -= dq;
  }
}

double ErrorFigure(const P25RxShared& rx, std::uint32_t phase, std::uint32_t symbols) {
  double sum = 0.0;
  for (std::uint32_t k = 0; k < symbols; ++k) {
    const std::uint32_t s = phase + kSamplesPerSymbol * k;
    double nearest = INFINITY;
    for (const IdealPoint& p : kIdeal) {
      const double di = rx.constellation_i[s] - p.i, dq = rx.constellation_q[s] - p.q;
      nearest = std::min(nearest, di * di + dq * dq);
    }
    sum += nearest;
  }
  return 100.0 * std::sqrt(sum / symbols);
}

}  // namespace

std::uint32_t Rx_CqpskFindPhase(const double* i, const double* q, std::uint32_t n) {
  const std::uint32_t symbols = n / kSamplesPerSymbol;
  std::uint32_t best = 1;
  double best_sum = 0.0;
  for (std::uint32_t p = 0; p < kSamplesPerSymbol; ++p) {
    double sum = 0.0;
    for (std::uint32_t k = 0; k < symbols; ++k) {
      const std::uint32_t s = p + kSamplesPerSymbol * k;
      sum += i[s] * i[s] + q[s] * q[s];
    }
    if (sum > best_sum) {
      best_sum = sum;
      best = p;
    }
  }
  return best;
}

double Rx_CqpskAnalyse(CqpskState& st, P25RxShared& rx, const double* i, const double* q,
                       std::uint32_t n, double carrier_offset_hz) {
  n = std::min(n, kConstellationSize);
  const double fc = SmoothOffset(st, carrier_offset_hz);
  const std::uint32_t symbols = n / kSamplesPerSymbol;
  const std::uint32_t phase = Rx_CqpskFindPhase(i, q, n);
  rx.constellation_phase = phase;
  rx.constellation_new = n;
  CarrierPhaseLoop(st, i, q, n, phase, symbols, fc);

  double magnitude = 0.0;
  for (std::uint32_t k = 0; k < symbols; ++k) {
    const std::uint32_t s = phase + kSamplesPerSymbol * k;
    magnitude += std::hypot(st.rotated_i[s], st.rotated_q[s]);
  }
  magnitude = symbols == 0 ? 0.0 : magnitude / symbols;
  if (!(magnitude > 0.0)) {
    // Nothing to normalise by: the points go out as they are and the figure
    // history keeps its last 100 meaningful blocks.
    std::copy_n(st.rotated_i, n, rx.constellation_i);
    std::copy_n(st.rotated_q, n, rx.constellation_q);
    return HistorySum(st.figures) * 0.01;
  }
  for (std::uint32_t s = 0; s < n; ++s) {
    st.rotated_i[s] /= magnitude;
    st.rotated_q[s] /= magnitude;
  }
  Derotate(st, rx, n, phase, symbols);
  Centroid(rx, n, phase, symbols);
  Push(st.figures, st.figure_next, ErrorFigure(rx, phase, symbols));
  return HistorySum(st.figures) * 0.01;
}

}  // namespace p25
