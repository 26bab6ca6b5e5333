#include "signal_service/dsp_hilbert.h"

#include <algorithm>
#include <tuple>

#include "signal_service/dsp_kernels.h"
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

namespace {

// Samples taken per pass of the block form; its buffers live on the stack.
constexpr int kHilbertChunk = 1024;
constexpr int kHilbertHistoryMax = std::tuple_size_v<decltype(HilbertStage::delay)> / 2;

// The stage's length - 1 stored samples, oldest first, then input[0..count):
// line[length - 1 + n] is input n, and the sample k steps before it is
// line[length - 1 + n - k].
void FillLine(const HilbertStage& s, const double* input, int count, double* line) {
  for (int k = 0; k < s.length - 1; ++k) {
    line[s.length - 2 - k] = s.delay[static_cast<std::size_t>(s.position + k)];
  }
  std::copy(input, input + count, line + (s.length - 1));
}

// Stores the newest `length` samples of the line back, each twice, from
// position 0, as HilbertPush leaves them.
void KeepNewest(HilbertStage& s, const double* line, int count) {
  s.position = 0;
  for (int k = 0; k < s.length; ++k) {
    const double v = line[s.length - 1 + count - 1 - k];
    s.delay[static_cast<std::size_t>(k)] = v;
    s.delay[static_cast<std::size_t>(k + s.length)] = v;
  }
}

void DemodulateChunk(HilbertStage& stage_i, HilbertStage& stage_q, double sign, const double* i, const double* q,
                     double* audio, int count) {
  std::array<double, kHilbertHistoryMax + kHilbertChunk> line_i;
  std::array<double, kHilbertHistoryMax + kHilbertChunk> line_q;
  FillLine(stage_i, i, count, line_i.data());
  FillLine(stage_q, q, count, line_q.data());
  // Output n's centre, the sample `centre` steps before input n.
  const double* centre_i = line_i.data() + (stage_i.length - 1 - stage_i.centre);
  const double* centre_q = line_q.data() + (stage_q.length - 1 - stage_q.centre);
  // Transform of Q: g[j] times the sample 2j + 1 before the centre minus the one 2j + 1 after it.
  std::array<double, kHilbertChunk> y{};
  AddPairDifferences(TapPairs{stage_q.g.data(), stage_q.half_count, centre_q - 1, -2, centre_q + 1, 2}, y.data(),
                     count);
  for (int n = 0; n < count; ++n) audio[n] = 0.5 * (centre_i[n] + sign * y[static_cast<std::size_t>(n)]);
  KeepNewest(stage_i, line_i.data(), count);
  KeepNewest(stage_q, line_q.data(), count);
}

}  // namespace

void HilbertDemodulate(HilbertStage& stage_i, HilbertStage& stage_q, Sideband sideband, const double* i,
                       const double* q, double* audio, int count) {
  const double sign = sideband == Sideband::kUpper ? -1.0 : 1.0;
  // Each chunk reads its inputs before it writes over them (audio may alias i).
  for (int done = 0; done < count; done += kHilbertChunk) {
    DemodulateChunk(stage_i, stage_q, sign, i + done, q + done, audio + done, std::min(kHilbertChunk, count - done));
  }
}

}  // namespace sheave
