#include "stacks/framework/fir_filter.h"

#include <algorithm>
#include <new>

namespace stk {
namespace {

// y = sum over j of h[j] x(w + j), in that order.
template <class T, class Get>
T PlainWindow(const std::vector<float>& h, std::int64_t w, Get&& x) {
  T y{};
  for (std::size_t j = 0; j < h.size(); ++j) y = y + h[j] * x(w + static_cast<std::int64_t>(j));
  return y;
}

// The same for symmetric h, folded: pairs of samples share a coefficient.
template <class T, class Get>
T FoldedWindow(const std::vector<float>& h, std::int64_t w, Get&& x) {
  const auto n = static_cast<std::int64_t>(h.size());
  T y{};
  for (std::int64_t j = 0; j < n / 2; ++j) y = y + h[j] * (x(w + j) + x(w + n - 1 - j));
  if (n % 2 != 0) y = y + h[n / 2] * x(w + n / 2);
  return y;
}

// The real path sums plainly; the complex path folds windows that lie
// wholly inside the block.
template <class T, class Get>
T Window(const std::vector<float>& h, std::int64_t w, bool inside, Get&& x) {
  if constexpr (std::is_same_v<T, ComplexSample>) {
    if (inside) return FoldedWindow<T>(h, w, x);
  }
  return PlainWindow<T>(h, w, x);
}

}  // namespace

Filter* Filter::Create(const float* coefficients, std::uint32_t taps, std::uint32_t edge_mode,
                       std::uint32_t ring_length, std::uint32_t type) {
  if (coefficients == nullptr || taps == 0) return nullptr;
  auto* filter = new (std::nothrow) Filter;
  if (filter == nullptr) return nullptr;
  try {
    filter->coefficients_.assign(coefficients, coefficients + taps);
    filter->half_ = taps / 2 + 1;
    filter->taps_ = taps;
    filter->edge_mode_ = edge_mode;
    filter->type_ = type;
    filter->ring_length_ = ring_length;
    filter->complex_family_ = type == kFilterComplex || type == kFilterComplexRing;
    filter->has_history_ = type <= kFilterComplexRing;
    if (filter->has_history_) {
      filter->history_.assign(static_cast<std::size_t>(taps - 1) * (filter->complex_family_ ? 2 : 1),
                              0.0f);
    }
  } catch (const std::bad_alloc&) {
    delete filter;
    return nullptr;
  }
  return filter;
}

std::uint32_t Filter::SetType(std::uint32_t ring_length, std::uint32_t type) {
  // The history was sized for the family the filter was made with.
  const bool complex = type == kFilterComplex || type == kFilterComplexRing;
  if (type <= kFilterComplexRing && has_history_ && complex != complex_family_) return type_;
  ring_length_ = ring_length;
  type_ = type;
  return type_;
}

template <class T>
T* Filter::History() {
  return reinterpret_cast<T*>(history_.data());
}

template <class T>
std::uint32_t Filter::Run(const T* samples, std::uint32_t n, std::uint32_t start,
                          std::uint32_t ring, T* out, std::uint32_t capacity) {
  const std::uint32_t taps = taps_;
  if (samples == nullptr || out == nullptr || n < taps || capacity < taps) return 0;
  // Block sample i: straight from `samples`, or around a ring of `ring`.
  auto block = [&](std::int64_t i) -> T {
    return ring == 0 ? samples[i] : samples[(start + static_cast<std::uint64_t>(i)) % ring];
  };
  const std::int64_t length = n;
  const std::int64_t width = taps;
  switch (edge_mode_) {
    case kFilterPad: {
      auto padded = [&](std::int64_t i) { return i >= 0 && i < length ? block(i) : T{}; };
      const std::uint32_t count = std::min(n, capacity);
      for (std::uint32_t k = 0; k < count; ++k) {
        const std::int64_t w = static_cast<std::int64_t>(k) - (width + 1) / 2 + 1;
        out[k] = Window<T>(coefficients_, w, w >= 0 && w + width <= length, padded);
      }
      return count;
    }
    case kFilterValid: {
      const std::uint32_t count = std::min(n - taps + 1, capacity);
      for (std::uint32_t k = 0; k < count; ++k) out[k] = Window<T>(coefficients_, k, true, block);
      return count;
    }
    case kFilterContinuous: {
      if (!has_history_) return 0;
      if (std::is_same_v<T, ComplexSample> && !complex_family_) return 0;
      T* history = History<T>();
      const std::int64_t held = width - 1;
      auto x = [&](std::int64_t i) { return i < held ? history[i] : block(i - held); };
      const std::uint32_t count = std::min(n, capacity);
      for (std::uint32_t k = 0; k < count; ++k) {
        out[k] = Window<T>(coefficients_, k, k >= held, x);
      }
      // The history becomes the N-1 samples that begin at the first window
      // not produced; reading ahead of the write keeps the shift in place.
      for (std::int64_t i = 0; i < held; ++i) history[i] = x(count + i);
      return count;
    }
    default:
      return 0;
  }
}

std::uint32_t Filter::FilterFloat(const float* in, std::uint32_t n, float* out,
                                  std::uint32_t capacity) {
  return Run(in, n, 0, 0, out, capacity);
}

std::uint32_t Filter::FilterComplex(const ComplexSample* in, std::uint32_t n, ComplexSample* out,
                                    std::uint32_t capacity) {
  return Run(in, n, 0, 0, out, capacity);
}

std::uint32_t Filter::FilterComplexBuffers(const SampleBuffer& in, const SampleBuffer& out) {
  return FilterComplex(static_cast<const ComplexSample*>(in.samples), in.count,
                       static_cast<ComplexSample*>(out.samples), out.count);
}

template <class T>
std::uint32_t Filter::RunAt(const T* ring, std::uint32_t n, std::uint32_t start, T* out,
                            std::uint32_t capacity, std::uint32_t ring_type) {
  if (n < taps_ || capacity < taps_ || type_ != ring_type || ring == nullptr) return 0;
  if (ring_length_ > static_cast<std::uint64_t>(start) + n) {
    return Run(ring + start, n, 0, 0, out, capacity);  // the block does not wrap
  }
  if (ring_length_ == 0 || edge_mode_ == kFilterPad) return 0;
  return Run(ring, n, start % ring_length_, ring_length_, out, capacity);
}

std::uint32_t Filter::FilterFloatAt(const float* ring, std::uint32_t n, std::uint32_t start,
                                    float* out, std::uint32_t capacity) {
  return RunAt(ring, n, start, out, capacity, kFilterRealRing);
}

std::uint32_t Filter::FilterComplexAt(const ComplexSample* ring, std::uint32_t n,
                                      std::uint32_t start, ComplexSample* out,
                                      std::uint32_t capacity) {
  return RunAt(ring, n, start, out, capacity, kFilterComplexRing);
}

std::uint32_t Filter::FilterComplexAtBuffers(const SampleBuffer& in, std::uint32_t start,
                                             const SampleBuffer& out) {
  return FilterComplexAt(static_cast<const ComplexSample*>(in.samples), in.count, start,
                         static_cast<ComplexSample*>(out.samples), out.count);
}

void Filter::ResetState() { std::fill(history_.begin(), history_.end(), 0.0f); }

void Filter::GetTaps(std::uint32_t* out) {
  if (out != nullptr) *out = taps_;
}

}  // namespace stk
