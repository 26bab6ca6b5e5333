#include "signal_service/dsp_filters.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

#include "signal_service/dsp_kernels.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace sheave {
namespace {

// One IIR set: a[0..order], b[0..order], state s[0..order] (s[order] unused,
// kept so the record matches the documented shape).
struct FilterSet {
  std::vector<double> a;
  std::vector<double> b;
  std::vector<double> state;
  int order = 0;
};

// The registry is filled by the receive and transmit threads at their start
// and emptied at shutdown, after both have ended; registration takes the
// lock, filtering of a set touches only that set. A set is complete before
// the count that makes it visible is published, so one thread may filter
// while the other is still registering.
std::mutex g_sets_lock;
std::array<FilterSet, FILTER_SETS_MAX> g_sets;
std::atomic<int> g_set_count{0};

FilterSet* FindSet(int set) {
  if (set < 1 || set > g_set_count.load(std::memory_order_acquire)) return nullptr;
  return &g_sets[static_cast<std::size_t>(set - 1)];
}

void ClearNonFinite(std::span<double> values) {
  for (double& v : values) {
    if (!std::isfinite(v)) v = 0.0;
  }
}

}  // namespace

DenormalsFlushed::DenormalsFlushed() {
#if defined(__SSE__)
  saved_ = _mm_getcsr();
  _mm_setcsr(saved_ | 0x8040u);  // FTZ (bit 15) and DAZ (bit 6)
#else
  saved_ = 0;
#endif
}

DenormalsFlushed::~DenormalsFlushed() {
#if defined(__SSE__)
  _mm_setcsr(saved_);
#endif
}

int RegisterFilter(const double* a, const double* b, int order) {
  if (a == nullptr || b == nullptr || order < 0) return 0;
  std::lock_guard<std::mutex> hold(g_sets_lock);
  const int count = g_set_count.load(std::memory_order_relaxed);
  if (count >= FILTER_SETS_MAX) {
    std::printf("Error:  RegisterFilter() FILTER_SETS_MAX exceeded!\n");
    std::fflush(stdout);
    return 0;
  }
  FilterSet& s = g_sets[static_cast<std::size_t>(count)];
  const auto n = static_cast<std::size_t>(order) + 1;
  s.a.assign(a, a + n);
  s.b.assign(b, b + n);
  s.state.assign(n, 0.0);
  s.order = order;
  g_set_count.store(count + 1, std::memory_order_release);
  return count + 1;
}

namespace {

// The transposed direct form of a set whose order is known when compiled:
// coefficients and state held in registers across the block.
template <int N>
void RunOrder(const double* a_in, const double* b_in, double* s_io, double* data, int count) {
  std::array<double, N + 1> a;
  std::array<double, N + 1> b;
  std::array<double, N> s;
  std::copy(a_in, a_in + N + 1, a.begin());
  std::copy(b_in, b_in + N + 1, b.begin());
  std::copy(s_io, s_io + N, s.begin());
  for (int n = 0; n < count; ++n) {
    const double x = data[n];
    const double y = b[0] * x + s[0];
    for (int k = 0; k + 1 < N; ++k) s[static_cast<std::size_t>(k)] = b[static_cast<std::size_t>(k + 1)] * x + s[static_cast<std::size_t>(k + 1)] - a[static_cast<std::size_t>(k + 1)] * y;
    s[N - 1] = b[N] * x - a[N] * y;
    data[n] = y;
  }
  std::copy(s.begin(), s.end(), s_io);
}

}  // namespace

int ApplyFilterSet(int count, double* data, int set) {
  FilterSet* fs = FindSet(set);
  if (fs == nullptr) return 0;
  if (data == nullptr || count <= 0) return 1;
  const int order = fs->order;
  const double* a = fs->a.data();
  const double* b = fs->b.data();
  double* s = fs->state.data();
  ClearNonFinite(fs->state);
  DenormalsFlushed flush;
  if (order == 0) {
    for (int n = 0; n < count; ++n) data[n] *= b[0];
    return 1;
  }
  switch (order) {
    case 2: RunOrder<2>(a, b, s, data, count); break;
    case 4: RunOrder<4>(a, b, s, data, count); break;
    case 8: RunOrder<8>(a, b, s, data, count); break;
    default:
      for (int n = 0; n < count; ++n) {
        const double x = data[n];
        const double y = b[0] * x + s[0];
        for (int k = 0; k + 1 < order; ++k) s[k] = b[k + 1] * x + s[k + 1] - a[k + 1] * y;
        s[order - 1] = b[order] * x - a[order] * y;
        data[n] = y;
      }
      break;
  }
  return 1;
}

namespace {

// Order-4 sets one after another on each sample, with the arithmetic of
// RunOrder<4>: each set's recursion waits only on its own previous sample.
template <std::size_t K>
void RunOrder4Chain(const std::array<FilterSet*, kChainedSetsMax>& sets, double* data, int count) {
  std::array<std::array<double, 5>, K> a;
  std::array<std::array<double, 5>, K> b;
  std::array<std::array<double, 4>, K> s;
  for (std::size_t j = 0; j < K; ++j) {
    std::copy(sets[j]->a.begin(), sets[j]->a.begin() + 5, a[j].begin());
    std::copy(sets[j]->b.begin(), sets[j]->b.begin() + 5, b[j].begin());
    std::copy(sets[j]->state.begin(), sets[j]->state.begin() + 4, s[j].begin());
  }
  for (int n = 0; n < count; ++n) {
    double x = data[n];
    for (std::size_t j = 0; j < K; ++j) {
      const double y = b[j][0] * x + s[j][0];
      s[j][0] = b[j][1] * x + s[j][1] - a[j][1] * y;
      s[j][1] = b[j][2] * x + s[j][2] - a[j][2] * y;
      s[j][2] = b[j][3] * x + s[j][3] - a[j][3] * y;
      s[j][3] = b[j][4] * x - a[j][4] * y;
      x = y;
    }
    data[n] = x;
  }
  for (std::size_t j = 0; j < K; ++j) std::copy(s[j].begin(), s[j].end(), sets[j]->state.begin());
}

}  // namespace

void ApplyFilterSets(int count, double* data, std::span<const int> sets) {
  std::array<FilterSet*, kChainedSetsMax> chain{};
  bool together = sets.size() >= 2 && sets.size() <= kChainedSetsMax && data != nullptr && count > 0;
  for (std::size_t j = 0; together && j < sets.size(); ++j) {
    chain[j] = FindSet(sets[j]);
    together = chain[j] != nullptr && chain[j]->order == 4;
  }
  if (!together) {
    for (const int set : sets) ApplyFilterSet(count, data, set);
    return;
  }
  for (std::size_t j = 0; j < sets.size(); ++j) ClearNonFinite(chain[j]->state);
  DenormalsFlushed flush;
  if (sets.size() == 2) {
    RunOrder4Chain<2>(chain, data, count);
  } else {
    RunOrder4Chain<3>(chain, data, count);
  }
}

void ClearFilterSet(int set) {
  if (FilterSet* fs = FindSet(set)) std::fill(fs->state.begin(), fs->state.end(), 0.0);
}

void FreeFilterSets() {
  std::lock_guard<std::mutex> hold(g_sets_lock);
  g_set_count.store(0, std::memory_order_release);
  for (FilterSet& s : g_sets) s = FilterSet{};
}

void BiquadCascade(BiquadFilter& filter, double* data, int count) {
  DenormalsFlushed flush;
  for (std::size_t k = 0; k < filter.sections.size(); ++k) {
    const BiquadCoefficients& c = filter.sections[k];
    auto& st = filter.state[k];
    ClearNonFinite(st);
    double w1 = st[0];
    double w2 = st[1];
    for (int n = 0; n < count; ++n) {
      const double w = data[n] - c[4] * w1 - c[5] * w2;
      data[n] = c[6] * (c[0] * w + c[1] * w1 + c[2] * w2);
      w2 = w1;
      w1 = w;
    }
    st = {w1, w2};
  }
}

namespace {

// Inputs taken per pass of the polyphase form; its buffers live on the stack.
constexpr int kHalfBandChunk = 1024;
constexpr int kHalfBandHistory = 2 * kHalfBandCentre;  // samples before the newest that an output reads

// One chunk of at most kHalfBandChunk inputs. The samples an output reads
// sit at even distances from the oldest one it needs, so with the history
// and the chunk laid out in one line, the centres (every second sample from
// 57 on) and the tap samples (every second sample from 0 on) form two
// contiguous arrays, and each tap runs over consecutive outputs.
int HalfBandChunk(HalfBandStage& stage, const double* input, double* output, int count) {
  constexpr unsigned kMask = 127;
  std::array<double, kHalfBandHistory + kHalfBandChunk> line;
  for (int k = 0; k < kHalfBandHistory; ++k) {
    line[static_cast<std::size_t>(k)] = stage.delay[(stage.position - kHalfBandHistory + static_cast<unsigned>(k)) & kMask];
  }
  std::copy(input, input + count, line.begin() + kHalfBandHistory);
  // The first input completes an output when the phase is 1, else the second.
  const int first = stage.phase != 0 ? 0 : 1;
  const int outputs = count > first ? (count - first + 1) / 2 : 0;
  std::array<double, kHalfBandChunk / 2 + 1> centre;
  std::array<double, kHalfBandChunk / 2 + kHalfBandCentre + 1> taps;
  for (int m = 0; m < outputs; ++m) centre[static_cast<std::size_t>(m)] = line[static_cast<std::size_t>(first + kHalfBandCentre + 2 * m)];
  for (int j = 0; j < outputs + kHalfBandCentre; ++j) taps[static_cast<std::size_t>(j)] = line[static_cast<std::size_t>(first + 2 * j)];
  std::array<double, kHalfBandChunk / 2 + 1> y;
  for (int m = 0; m < outputs; ++m) y[static_cast<std::size_t>(m)] = 0.5 * centre[static_cast<std::size_t>(m)];
  // Output m: distance 2k + 1 before its centre is taps[m + 28 - k], after it taps[m + 29 + k].
  constexpr int kSide = static_cast<int>(kHalfBandTaps.size());
  AddPairSums(TapPairs{kHalfBandTaps.data(), kSide, taps.data() + (kSide - 1), -1, taps.data() + kSide, 1}, y.data(),
              outputs);
  std::copy(y.begin(), y.begin() + outputs, output);
  const int kept = std::min(count, static_cast<int>(stage.delay.size()));
  // From the line's copy: the output may already have overwritten the input.
  for (int n = count - kept; n < count; ++n) {
    stage.delay[(stage.position + static_cast<unsigned>(n)) & kMask] = line[static_cast<std::size_t>(kHalfBandHistory + n)];
  }
  stage.position += static_cast<unsigned>(count);
  stage.phase ^= static_cast<unsigned>(count) & 1u;
  return outputs;
}

static_assert(kHalfBandTaps.size() * 2 - 1 == kHalfBandCentre);

}  // namespace

int HalfBandDecimate(HalfBandStage& stage, const double* input, double* output, int count) {
  int written = 0;
  // Outputs never pass the inputs still to be read, so input and output may
  // be one array.
  for (int done = 0; done < count; done += kHalfBandChunk) {
    written += HalfBandChunk(stage, input + done, output + written, std::min(kHalfBandChunk, count - done));
  }
  return written;
}

CubicResampler MakeCubicResampler(double p, double q) {
  CubicResampler r;
  r.p = p;
  r.q = q;
  return r;
}

int CubicResampleCapacity(const CubicResampler& r, int count) {
  if (count <= 0) return 0;
  return static_cast<int>(std::ceil(count * r.q / r.p)) + 1;
}

int CubicResample(CubicResampler& r, double* output, int count, const double* input, int capacity) {
  const double step = r.p / r.q;
  int written = 0;
  for (int n = 0; n < count; ++n) {
    const double v = input[n];
    while (r.e < 1.0) {
      const double g = r.e + 1.0;
      const double y = (g - 3) * (g - 2) * g * 0.5 * r.c - (g - 3) * (g - 1) * g * 0.5 * r.d -
                       (g - 3) * (g - 2) * (g - 1) / 6.0 * r.f + (g - 2) * (g - 1) * g / 6.0 * v;
      if (written < capacity) output[written++] = y;
      r.e += step;
    }
    r.e -= 1.0;
    r.f = r.c;
    r.c = r.d;
    r.d = v;
  }
  return written;
}

void ZeroStuff(int count, int factor, const double* input, double* output) {
  if (factor < 1) return;
  const double gain = factor;
  for (int n = count - 1; n >= 0; --n) {  // backwards, so output may alias input
    const double v = input[n] * gain;
    double* out = output + static_cast<std::ptrdiff_t>(n) * factor;
    for (int k = factor - 1; k >= 1; --k) out[k] = 0.0;
    out[0] = v;
  }
}

FirStage MakeFirStage(std::span<const double> taps, bool normalise_to_unit_sum) {
  FirStage fir;
  fir.tap_count = static_cast<int>(std::min<std::size_t>(taps.size(), kFirTapsMax));
  double sum = 0.0;
  for (int k = 0; k < fir.tap_count; ++k) sum += taps[static_cast<std::size_t>(k)];
  const double scale = (normalise_to_unit_sum && sum != 0.0) ? 1.0 / sum : 1.0;
  for (int k = 0; k < fir.tap_count; ++k) fir.taps[static_cast<std::size_t>(k)] = taps[static_cast<std::size_t>(k)] * scale;
  return fir;
}

namespace {

constexpr int kFirChunk = 1024;

// One chunk of at most kFirChunk samples. The history (the len - 1 samples
// before the chunk, oldest first) and the chunk lie in one line, so each tap
// runs over consecutive outputs; the taps are summed in the same order as a
// sample-by-sample dot product.
void FirChunk(FirStage& fir, double* data, int count) {
  const int len = fir.tap_count;
  std::array<double, kFirTapsMax - 1 + kFirChunk> line;
  // delay[position + k] is the sample k steps before the newest.
  for (int k = 0; k < len - 1; ++k) {
    line[static_cast<std::size_t>(len - 2 - k)] = fir.delay[static_cast<std::size_t>(fir.position + k)];
  }
  std::copy(data, data + count, line.begin() + (len - 1));
  std::array<double, kFirChunk> y{};
  // Tap k reads the sample k steps before the output's own.
  AddTapSums(fir.taps.data(), len, line.data() + (len - 1), -1, y.data(), count);
  std::copy(y.begin(), y.begin() + count, data);
  // The newest len samples, each twice, from position 0.
  fir.position = 0;
  for (int k = 0; k < len; ++k) {
    const double v = line[static_cast<std::size_t>(len - 1 + count - 1 - k)];
    fir.delay[static_cast<std::size_t>(k)] = v;
    fir.delay[static_cast<std::size_t>(k + len)] = v;
  }
}

}  // namespace

void RunFir(FirStage& fir, double* data, int count) {
  if (fir.tap_count == 0) return;
  for (int done = 0; done < count; done += kFirChunk) FirChunk(fir, data + done, std::min(kFirChunk, count - done));
}

std::int16_t SaturateToInt16(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 32767.0) return 32767;
  if (v <= -32767.0) return -32767;
  return static_cast<std::int16_t>(v);
}

}  // namespace sheave
