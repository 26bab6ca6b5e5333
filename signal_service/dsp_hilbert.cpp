#include "signal_service/dsp_hilbert.h"

#include <tuple>

#include "signal_service/dsp_tables.h"

namespace sheave {
namespace {

template <std::size_t N>
HilbertStage MakeStage(const std::array<double, N>& taps) {
  static_assert(N % 4 == 3, "odd length with an odd centre");
  static_assert(2 * N <= std::tuple_size_v<decltype(HilbertStage::delay)>);
  HilbertStage s;
  s.length = static_cast<int>(N);
  s.centre = static_cast<int>(N / 2);
  s.half_count = (s.centre + 1) / 2;
  for (int j = 0; j < s.half_count; ++j) s.g[static_cast<std::size_t>(j)] = taps[static_cast<std::size_t>(s.centre + 2 * j + 1)];
  return s;
}

}  // namespace

HilbertStage MakeHilbertTx() { return MakeStage(kHilbertTx167); }
HilbertStage MakeHilbertRx() { return MakeStage(kHilbertRx163); }

void HilbertPush(HilbertStage& s, double x, double& delayed, double& transformed) {
  const int len = s.length;
  s.position = (s.position == 0 ? len : s.position) - 1;
  s.delay[static_cast<std::size_t>(s.position)] = x;
  s.delay[static_cast<std::size_t>(s.position + len)] = x;
  // y = sum h[k] x[n - k], x[n - k] at hist[k]; h[centre + d] = g, h[centre - d] = -g.
  const double* hist = &s.delay[static_cast<std::size_t>(s.position)];
  const int c = s.centre;
  double y = 0.0;
  for (int j = 0; j < s.half_count; ++j) {
    const int d = 2 * j + 1;
    y += s.g[static_cast<std::size_t>(j)] * (hist[c + d] - hist[c - d]);
  }
  delayed = hist[c];
  transformed = y;
}

void HilbertModulate(HilbertStage& stage, Sideband sideband, const double* input, double* i, double* q, int count) {
  const double sign = sideband == Sideband::kUpper ? -1.0 : 1.0;
  for (int n = 0; n < count; ++n) {
    double delayed = 0.0;
    double transformed = 0.0;
    HilbertPush(stage, input[n], delayed, transformed);
    i[n] = sign * transformed;
    q[n] = delayed;
  }
}

void HilbertDemodulate(HilbertStage& stage_i, HilbertStage& stage_q, Sideband sideband, const double* i,
                       const double* q, double* audio, int count) {
  const double sign = sideband == Sideband::kUpper ? -1.0 : 1.0;
  for (int n = 0; n < count; ++n) {
    double i_delayed = 0.0;
    double unused = 0.0;
    double q_delayed = 0.0;
    double q_transformed = 0.0;
    HilbertPush(stage_i, i[n], i_delayed, unused);
    HilbertPush(stage_q, q[n], q_delayed, q_transformed);
    audio[n] = 0.5 * (i_delayed + sign * q_transformed);
  }
}

}  // namespace sheave
