#include "stacks/framework/correlator.h"

#include <algorithm>
#include <cmath>

#include "platform/sample_kernels.h"

namespace stk {
namespace {

// Positions whose sums are formed together, ahead of the search.
constexpr std::uint32_t kStretch = 256;

}  // namespace

float ParabolaFraction(float a, float b, float c) {
  const float curvature = a - 2.0f * b + c;
  if (curvature == 0.0f) return 0.0f;
  return (a - c) / (2.0f * curvature);
}

Correlator::Correlator(std::uint32_t samples_per_symbol, std::uint32_t mode, float threshold)
    : samples_per_symbol_(samples_per_symbol),
      mode_(mode),
      threshold_(mode == kCorrelateHighest || mode == kCorrelateHighestAbove ? std::fabs(threshold)
                                                                             : threshold) {}

// One pass over `positions` positions, a stretch at a time.
// `fill(first, count, metric_needed)` forms the sums of positions first ..
// first + count - 1; then `valid(i)` tells whether position first + i has a
// metric (none where the signal energy is 0: the position is skipped) and
// `metric(i)` gives it. Where the bar a peak must pass never falls below a
// positive threshold, the fill also marks the candidates that may pass it
// (`candidate(i)`), and only those and the positions around a peak have
// their metrics formed; else every metric is formed ahead of the search.
template <class Source>
std::uint32_t Correlator::Search(std::uint32_t positions, Source& source, CorrelationPeak* results,
                                 std::uint32_t capacity) const {
  if (results == nullptr || capacity == 0) return 0;
  results[0] = CorrelationPeak{0, 0.0f, 0.0f};
  const bool magnitude = mode_ % 2 == 1;
  const bool above = mode_ >= kCorrelateHighestAbove;
  const bool every_peak = mode_ >= kCorrelatePeaksAbove;
  const bool filtered = above && threshold_ > 0.0f;
  auto compared = [magnitude](float m) { return magnitude ? std::fabs(m) : m; };

  float best = 0.0f;
  float previous = 0.0f;
  float before_previous = 0.0f;
  bool pending = false;
  std::uint32_t count = 0;
  CorrelationPeak* candidate = &results[0];

  auto complete = [&](float current) {
    candidate->fraction =
        ParabolaFraction(std::fabs(before_previous), std::fabs(previous), std::fabs(current));
    ++count;
    pending = false;
  };

  // One position's step; false when the results are full.
  auto step = [&](std::uint32_t p, float m) {
    const float v = compared(m);
    bool go_on = true;
    if (!every_peak) {
      if ((!above || v > threshold_) && v > best) {
        best = v;
        results[0] = CorrelationPeak{static_cast<std::int32_t>(p), m, 0.0f};
        count = 0;
        pending = true;
      } else if (pending) {
        complete(m);
      }
    } else if (v > threshold_ && v > compared(previous)) {
      candidate = &results[count];
      *candidate = CorrelationPeak{static_cast<std::int32_t>(p), m, 0.0f};
      pending = true;
    } else if (pending) {
      complete(m);
      go_on = count < capacity;
    }
    before_previous = previous;
    previous = m;
    return go_on;
  };

  bool full = false;
  for (std::uint32_t first = 0; first < positions && !full; first += kStretch) {
    const std::uint32_t stretch = std::min(kStretch, positions - first);
    source.Fill(first, stretch, filtered);
    std::uint32_t i = 0;
    while (i < stretch) {
      if (!pending) {
        // With no peak open, a position that does not pass the bar (the
        // threshold, or the best so far) changes nothing but the last two
        // metrics: such runs are passed over in a tight loop.
        const float bar = every_peak ? threshold_ : above ? std::max(threshold_, best) : best;
        if (filtered) {
          // Past the positions that cannot pass; the last two with a
          // metric among them become the last two metrics.
          const std::uint32_t from = i;
          while (i < stretch && !source.Candidate(i)) ++i;
          float last[2];
          std::uint32_t found = 0;
          for (std::uint32_t j = i; j > from && found < 2;) {
            --j;
            if (source.Valid(j)) last[found++] = source.Metric(j);
          }
          if (found == 2) before_previous = last[1];
          if (found == 1) before_previous = previous;
          if (found != 0) previous = last[0];
          if (i == stretch) break;
          const float m = source.Metric(i);
          if (!(compared(m) > bar)) {
            before_previous = previous;
            previous = m;
            ++i;
            continue;
          }
        } else {
          while (i < stretch && !(source.Valid(i) && compared(source.Metric(i)) > bar)) {
            if (source.Valid(i)) {
              before_previous = previous;
              previous = source.Metric(i);
            }
            ++i;
          }
          if (i == stretch) break;
        }
      }
      if (source.Valid(i) && !step(first + i, source.Metric(i))) {
        full = true;
        break;
      }
      ++i;
    }
  }
  if (pending) {
    // The last position's peak: its fraction against 0, not counted.
    candidate->fraction = ParabolaFraction(std::fabs(before_previous), std::fabs(previous), 0.0f);
  }
  return count;
}

namespace {

// The sums of a stretch of positions, in vector lanes, with their metrics
// formed ahead (all of them) or on demand (the candidates' and their
// neighbours').
class RealStretch {
 public:
  RealStretch(const float* signal, const float* pattern, std::uint32_t length, std::uint32_t spacing,
              float scale, float threshold, bool signed_sum)
      : signal_(signal), pattern_(pattern), length_(length), spacing_(spacing), scale_(scale),
        threshold_(threshold), signed_sum_(signed_sum) {}
  void Fill(std::uint32_t first, std::uint32_t count, bool filtered) {
    plat::CorrelateRealLanes(pattern_, length_, spacing_, signal_ + first, count, sums_, energies_);
    filtered_ = filtered;
    if (filtered) {
      plat::CorrelationCandidates(sums_, energies_, scale_, threshold_, count, false, signed_sum_, candidates_);
    } else {
      plat::CorrelationMetrics(sums_, energies_, scale_, count, false, metrics_);
    }
  }
  bool Valid(std::uint32_t i) const { return energies_[i] != 0.0f; }
  bool Candidate(std::uint32_t i) const { return candidates_[i] != 0; }
  float Metric(std::uint32_t i) const {
    return filtered_ ? plat::CorrelationMetricReal(sums_[i], energies_[i], scale_) : metrics_[i];
  }

 private:
  const float* signal_;
  const float* pattern_;
  std::uint32_t length_, spacing_;
  float scale_, threshold_;
  bool signed_sum_;
  bool filtered_ = false;
  float sums_[kStretch];
  float energies_[kStretch];
  float metrics_[kStretch];
  std::uint8_t candidates_[kStretch];
};

class ComplexStretch {
 public:
  ComplexStretch(const ComplexSample* signal, const ComplexSample* pattern, std::uint32_t length,
                 std::uint32_t spacing, float scale, float threshold)
      : signal_(signal), pattern_(pattern), length_(length), spacing_(spacing), scale_(scale),
        threshold_(threshold) {}
  void Fill(std::uint32_t first, std::uint32_t count, bool filtered) {
    plat::CorrelateComplexLanes(reinterpret_cast<const float*>(pattern_), length_, spacing_,
                                reinterpret_cast<const float*>(signal_ + first), count, sums_, energies_);
    filtered_ = filtered;
    if (filtered) {
      plat::CorrelationCandidates(sums_, energies_, scale_, threshold_, count, true, false, candidates_);
    } else {
      plat::CorrelationMetrics(sums_, energies_, scale_, count, true, metrics_);
    }
  }
  bool Valid(std::uint32_t i) const { return energies_[2 * i] != 0.0f; }
  bool Candidate(std::uint32_t i) const { return candidates_[i] != 0; }
  float Metric(std::uint32_t i) const {
    return filtered_ ? plat::CorrelationMetricComplex(sums_[2 * i], sums_[2 * i + 1], energies_[2 * i], scale_)
                     : metrics_[i];
  }

 private:
  const ComplexSample* signal_;
  const ComplexSample* pattern_;
  std::uint32_t length_, spacing_;
  float scale_, threshold_;
  bool filtered_ = false;
  float sums_[2 * kStretch];
  float energies_[2 * kStretch];
  float metrics_[kStretch];
  std::uint8_t candidates_[kStretch];
};

}  // namespace

std::uint32_t Correlator::CorrelateFloat(const float* signal, std::uint32_t n,
                                         const float* pattern, std::uint32_t length,
                                         float pattern_energy, CorrelationPeak* results,
                                         std::uint32_t capacity) {
  if (signal == nullptr || pattern == nullptr || length == 0) return 0;
  // Positions p < n - (L-1) x spacing; none when the signal is shorter.
  const std::uint64_t span = std::uint64_t{length - 1} * samples_per_symbol_;
  // A pattern of no energy gives no metric anywhere.
  const std::uint32_t positions =
      n > span && pattern_energy > 0.0f ? static_cast<std::uint32_t>(n - span) : 0;
  RealStretch source(signal, pattern, length, samples_per_symbol_, pattern_energy, threshold_, mode_ % 2 == 0);
  return Search(positions, source, results, capacity);
}

std::uint32_t Correlator::CorrelateComplex(const ComplexSample* signal, std::uint32_t n,
                                           const ComplexSample* pattern, std::uint32_t length,
                                           float, CorrelationPeak* results,
                                           std::uint32_t capacity) {
  if (signal == nullptr || pattern == nullptr || length == 0) return 0;
  const std::uint64_t span = std::uint64_t{length - 1} * samples_per_symbol_;
  float reference_energy = 0.0f;
  for (std::uint32_t k = 0; k < length; ++k) {
    reference_energy += pattern[k].i * pattern[k].i + pattern[k].q * pattern[k].q;
  }
  // A pattern of no energy gives no metric anywhere.
  const std::uint32_t positions = n > span && reference_energy != 0.0f ? static_cast<std::uint32_t>(n - span) : 0;
  ComplexStretch source(signal, pattern, length, samples_per_symbol_, reference_energy, threshold_);
  return Search(positions, source, results, capacity);
}

std::uint32_t Correlator::CorrelateBuffers(const SampleBuffer& signal,
                                           const CorrelatorReference& reference,
                                           const SampleBuffer& results) {
  if (reference.format != kCorrelatorComplexFormat) return 0;
  return CorrelateComplex(static_cast<const ComplexSample*>(signal.samples), signal.count,
                          reference.samples, reference.length, reference.energy,
                          static_cast<CorrelationPeak*>(results.samples), results.count);
}

std::uint32_t Correlator::CorrelateWindow(const SampleBuffer& signal, std::uint32_t start,
                                          const CorrelatorReference& reference,
                                          std::uint32_t count, const SampleBuffer& results) {
  if (results.samples == nullptr || reference.format != kCorrelatorComplexFormat) return 0;
  const std::uint64_t span = std::uint64_t{samples_per_symbol_} * reference.length;
  if (!(signal.count > span + start + count) || signal.samples == nullptr) return 0;
  auto* peaks = static_cast<CorrelationPeak*>(results.samples);
  const std::uint32_t found =
      CorrelateComplex(static_cast<const ComplexSample*>(signal.samples) + start,
                       static_cast<std::uint32_t>(count + span), reference.samples,
                       reference.length, reference.energy, peaks, results.count);
  for (std::uint32_t i = 0; i < found; ++i) peaks[i].position += static_cast<std::int32_t>(start);
  return found;
}

void Correlator::ResetState() {}

}  // namespace stk
