#include "options/common/dsp_polyphase.h"

#include <algorithm>
#include <cstring>

namespace {

bool IsUsable(const Dsp_PolyphaseRef& f) {
  if (f.record == nullptr || f.taps == nullptr || f.delay == nullptr) return false;
  const Dsp_Polyphase& r = *f.record;
  return r.phases != 0 && r.decimation != 0 && r.taps_per_phase != 0 &&
         r.phases <= f.max_phases && r.taps_per_phase <= f.max_taps_per_phase &&
         r.delay_index < r.taps_per_phase && r.decimation_counter < r.decimation;
}

// Sum over j of taps[j] x delay[(i + j) mod K]: the newest sample at j = 0,
// older ones at rising j, read as the run from i to the end of the delay line
// and then the run from its start. Four partial sums keep the multiply-adds
// independent; the result equals a plain sum to rounding.
double DotRun(const double* taps, const double* samples, std::uint32_t n) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  std::uint32_t j = 0;
  for (; j + 4 <= n; j += 4) {
    s0 += taps[j] * samples[j];
    s1 += taps[j + 1] * samples[j + 1];
    s2 += taps[j + 2] * samples[j + 2];
    s3 += taps[j + 3] * samples[j + 3];
  }
  for (; j < n; ++j) s0 += taps[j] * samples[j];
  return (s0 + s1) + (s2 + s3);
}

double DotProduct(const double* taps, const double* delay, std::uint32_t i, std::uint32_t k) {
  const std::uint32_t head = k - i;
  return DotRun(taps, delay + i, head) + DotRun(taps + head, delay, i);
}

// Filters one input: stores it in the delay line, emits the phases whose turn
// the decimation counter gives, advances the counter by L and steps the index
// back. Only the kept outputs are computed.
template <bool kKeepAccumulators>
std::uint32_t FilterOne(Dsp_PolyphaseRef& f, double x, double* out) {
  Dsp_Polyphase& r = *f.record;
  const std::uint32_t k = r.taps_per_phase;
  const std::uint32_t l = r.phases;
  const std::uint32_t m = r.decimation;
  f.delay[r.delay_index] = x;
  std::uint32_t emitted = 0;
  // The counter is 0 at phase p when (counter + p) is a multiple of M.
  for (std::uint32_t p = (m - r.decimation_counter) % m; p < l; p += m) {
    const double y = DotProduct(f.taps + static_cast<std::size_t>(p) * k, f.delay, r.delay_index, k);
    out[emitted++] = y;
    if constexpr (kKeepAccumulators) f.accumulators[p] = y;
  }
  r.decimation_counter = static_cast<std::uint32_t>((r.decimation_counter + static_cast<std::uint64_t>(l)) % m);
  r.delay_index = r.delay_index == 0 ? k - 1 : r.delay_index - 1;
  return emitted;
}

template <bool kKeepAccumulators>
std::uint32_t Run(Dsp_PolyphaseRef& f, const double* in, std::uint32_t count, double* out) {
  std::uint32_t produced = 0;
  for (std::uint32_t n = 0; n < count; ++n) {
    const double x = in[n];  // read before any output of this input is written
    produced += FilterOne<kKeepAccumulators>(f, x, out + produced);
  }
  return produced;
}

}  // namespace

bool Dsp_FirInit(Dsp_PolyphaseRef f, std::uint32_t phases, const double* prototype,
                 std::uint32_t prototype_length, std::uint32_t decimation) {
  if (f.record == nullptr || f.taps == nullptr || f.delay == nullptr ||
      f.accumulators == nullptr || prototype == nullptr) {
    return false;
  }
  if (phases == 0 || decimation == 0 || prototype_length == 0) return false;
  const std::uint32_t k = Dsp_TapsPerPhase(prototype_length, phases);
  if (phases > f.max_phases || k > f.max_taps_per_phase) return false;

  Dsp_Polyphase& r = *f.record;
  r = Dsp_Polyphase{};
  r.taps_per_phase = k;
  r.phases = phases;
  r.decimation = decimation;
  r.prototype_length = prototype_length;
  std::fill_n(f.accumulators, phases, 0.0);
  std::fill_n(f.delay, k, 0.0);
  for (std::uint32_t p = 0; p < phases; ++p) {
    for (std::uint32_t j = 0; j < k; ++j) {
      const std::uint64_t source = static_cast<std::uint64_t>(j) * phases + p;
      f.taps[static_cast<std::size_t>(p) * k + j] = source < prototype_length ? prototype[source] : 0.0;
    }
  }
  return true;
}

std::uint32_t Dsp_OutputCount(const Dsp_Polyphase& f, std::uint32_t count) {
  if (f.decimation == 0) return 0;
  // Outputs are the positions t in [c, c + count x L) with t a multiple of M,
  // where c is the present counter.
  const std::uint64_t c = f.decimation_counter;
  const std::uint64_t end = c + static_cast<std::uint64_t>(count) * f.phases;
  const std::uint64_t m = f.decimation;
  const std::uint64_t first = (c + m - 1) / m;
  const std::uint64_t last = (end + m - 1) / m;
  return static_cast<std::uint32_t>(last - first);
}

std::uint32_t Dsp_FirRun(Dsp_PolyphaseRef f, const double* in, std::uint32_t count, double* out,
                         std::uint32_t out_capacity) {
  if (in == nullptr || out == nullptr || f.accumulators == nullptr || !IsUsable(f)) return 0;
  if (Dsp_OutputCount(*f.record, count) > out_capacity) return 0;
  return Run<true>(f, in, count, out);
}

std::uint32_t Dsp_Resample(Dsp_PolyphaseRef a, Dsp_PolyphaseRef b, const double* inA,
                           const double* inB, std::uint32_t count, double* outA, double* outB) {
  if (inA == nullptr || inB == nullptr || outA == nullptr || outB == nullptr) return 0;
  if (!IsUsable(a) || !IsUsable(b)) return 0;
  Run<false>(b, inB, count, outB);
  return Run<false>(a, inA, count, outA);
}
