#include "signal_service/dsp_filters.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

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
  for (int n = 0; n < count; ++n) {
    const double x = data[n];
    const double y = b[0] * x + s[0];
    for (int k = 0; k + 1 < order; ++k) s[k] = b[k + 1] * x + s[k + 1] - a[k + 1] * y;
    s[order - 1] = b[order] * x - a[order] * y;
    data[n] = y;
  }
  return 1;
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

int HalfBandDecimate(HalfBandStage& stage, const double* input, double* output, int count) {
  constexpr unsigned kMask = 127;
  int written = 0;
  for (int n = 0; n < count; ++n) {
    stage.delay[stage.position & kMask] = input[n];
    const unsigned newest = stage.position;
    ++stage.position;
    stage.phase ^= 1u;
    if (stage.phase != 0) continue;
    // Centre sits kHalfBandCentre samples behind the newest one.
    const unsigned centre = newest - kHalfBandCentre;
    double y = 0.5 * stage.delay[centre & kMask];
    for (std::size_t k = 0; k < kHalfBandTaps.size(); ++k) {
      const unsigned dist = 2 * static_cast<unsigned>(k) + 1;
      y += kHalfBandTaps[k] * (stage.delay[(centre - dist) & kMask] + stage.delay[(centre + dist) & kMask]);
    }
    output[written++] = y;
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

void RunFir(FirStage& fir, double* data, int count) {
  const int len = fir.tap_count;
  if (len == 0) return;
  for (int n = 0; n < count; ++n) {
    // Newest sample at position; the delay holds it at position and
    // position + len so that taps read one contiguous run.
    fir.position = (fir.position == 0 ? len : fir.position) - 1;
    fir.delay[static_cast<std::size_t>(fir.position)] = data[n];
    fir.delay[static_cast<std::size_t>(fir.position + len)] = data[n];
    const double* x = &fir.delay[static_cast<std::size_t>(fir.position)];
    double y = 0.0;
    for (int k = 0; k < len; ++k) y += fir.taps[static_cast<std::size_t>(k)] * x[k];
    data[n] = y;
  }
}

std::int16_t SaturateToInt16(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 32767.0) return 32767;
  if (v <= -32767.0) return -32767;
  return static_cast<std::int16_t>(v);
}

}  // namespace sheave
