#include "stacks/framework/resampler.h"

#include <algorithm>
#include <new>
#include <type_traits>

namespace stk {
namespace {

// The history after a block: its last `held` samples, or for a short block
// the older history shifted left and the block appended.
template <class T>
void KeepLast(std::vector<T>& history, const T* in, std::uint32_t n) {
  const std::size_t held = history.size();
  if (held == 0) return;
  if (n >= held) {
    std::copy(in + (n - held), in + n, history.begin());
  } else {
    std::copy(history.begin() + n, history.end(), history.begin());
    std::copy(in, in + n, history.end() - n);
  }
}

std::uint32_t Raw(Resampler_base& stage, const float* in, std::uint32_t n, float* out,
                  std::uint32_t capacity) {
  return stage.Raw_ProcessFloat(in, n, out, capacity);
}
std::uint32_t Raw(Resampler_base& stage, const ComplexSample* in, std::uint32_t n,
                  ComplexSample* out, std::uint32_t capacity) {
  return stage.Raw_ProcessComplex(in, n, out, capacity);
}
std::uint32_t Select(Resampler_base& stage, const float* in, std::uint32_t n, float* out, std::uint32_t capacity,
                     const std::uint32_t* phase, const OutputSelection& select) {
  return stage.SelectFloat(in, n, out, capacity, phase, select);
}
std::uint32_t Select(Resampler_base& stage, const ComplexSample* in, std::uint32_t n, ComplexSample* out,
                     std::uint32_t capacity, const std::uint32_t* phase, const OutputSelection& select) {
  return stage.SelectComplex(in, n, out, capacity, phase, select);
}
std::uint32_t Process(Resampler_base& stage, const float* in, std::uint32_t n, float* out,
                      std::uint32_t capacity, std::uint32_t phase) {
  return stage.ProcessFloat(in, n, out, capacity, phase);
}
std::uint32_t Process(Resampler_base& stage, const ComplexSample* in, std::uint32_t n,
                      ComplexSample* out, std::uint32_t capacity, std::uint32_t phase) {
  return stage.ProcessComplex(in, n, out, capacity, phase);
}

}  // namespace

// Floats a sample holds: 1 real, 2 complex (I then Q).
template <class T>
constexpr std::uint32_t kFloats = sizeof(T) / sizeof(float);

// `count` taps padded with zeros to whole blocks of the dot products, as
// they are (real samples) or each written twice (complex samples).
std::uint32_t Padded(std::uint64_t floats) {
  return static_cast<std::uint32_t>((floats + plat::kDotBlock - 1) / plat::kDotBlock * plat::kDotBlock);
}
void PutTaps(const float* taps, std::uint32_t count, float* real, float* complex) {
  for (std::uint32_t k = 0; k < count; ++k) {
    real[k] = taps[k];
    complex[2 * k] = complex[2 * k + 1] = taps[k];
  }
}

// Lays out x: `held` samples of history (or zeros), the block, and zeros up
// to `floats` floats in all.
template <class T>
float* FillWindow(float* window, const std::vector<T>* history, std::uint32_t held, const T* in, std::uint32_t n,
                  std::size_t floats) {
  T* w = reinterpret_cast<T*>(window);
  if (history != nullptr) {
    std::copy(history->begin(), history->begin() + held, w);
  } else {
    std::fill(w, w + held, T{});
  }
  std::copy(in, in + n, w + held);
  const std::size_t used = (std::size_t{held} + n) * kFloats<T>;
  if (floats > used) std::fill(window + used, window + floats, 0.0f);
  return window;
}

// Walks a selection's indices upwards: the first at or above `from` (all
// ones past the last), left in place until a later call passes it. An index
// not above the one before is thus passed over.
class SelectionCursor {
 public:
  explicit SelectionCursor(const OutputSelection& select) : select_(select) {}
  std::uint32_t Next(std::uint32_t from) {
    while (next_ < select_.count && select_.indices[next_] < from) ++next_;
    return next_ < select_.count ? select_.indices[next_] : ~0u;
  }

 private:
  OutputSelection select_;  // a copy: the cursor may outlive a temporary
  std::uint32_t next_ = 0;
};

// ---- CDownSampler ----------------------------------------------------------

std::unique_ptr<CDownSampler> CDownSampler::Create(std::uint32_t down, const float* coefficients,
                                                   std::uint32_t taps, std::uint32_t max_input) {
  if (down == 0 || taps == 0 || coefficients == nullptr) return nullptr;
  std::unique_ptr<CDownSampler> stage(new (std::nothrow) CDownSampler);
  if (stage == nullptr) return nullptr;
  try {
    // The filter is taken as symmetric: its first half (and middle) mirrored.
    std::vector<float> symmetric(taps);
    for (std::uint32_t i = 0; i < taps; ++i) symmetric[i] = coefficients[std::min(i, taps - 1 - i)];
    stage->real_taps_.assign(Padded(taps), 0.0f);
    stage->complex_taps_.assign(Padded(2 * std::uint64_t{taps}), 0.0f);
    PutTaps(symmetric.data(), taps, stage->real_taps_.data(), stage->complex_taps_.data());
    stage->complex_history_.assign(taps - 1, ComplexSample{});
    stage->float_history_.assign(taps - 1, 0.0f);
    // The window of the largest block the cascade gives, made now.
    stage->Window((std::size_t{taps} + max_input) * 2 + stage->complex_taps_.size());
    stage->Jobs(max_input / down + 1);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  stage->down_ = down;
  stage->taps_ = taps;
  stage->max_input_ = max_input;
  return stage;
}

// The window is the history and the block; the output whose newest sample
// is block sample e sums the window from sample e on.
template <class T>
std::uint32_t CDownSampler::Kernel(const T* in, std::uint32_t n, T* out, std::uint32_t capacity,
                                   std::vector<T>& history, const OutputSelection* select) {
  if (n == 0 || in == nullptr) return 0;
  const std::uint32_t held = taps_ - 1;
  const std::vector<float>& taps = Taps(in);
  std::uint64_t e = position_;
  std::uint32_t written = 0;
  if (out != nullptr && capacity > 0 && e < n) {
    const std::uint64_t outputs = std::min<std::uint64_t>((n - 1 - e) / down_ + 1, capacity);
    plat::DotJob* jobs = Jobs(outputs);
    std::uint32_t kept = 0;
    if (select == nullptr) {
      for (; kept < outputs; ++kept) jobs[kept] = {static_cast<std::uint32_t>((e + std::uint64_t{kept} * down_) * kFloats<T>), 0, kept};
    } else {
      SelectionCursor cursor(*select);
      for (std::uint32_t i = cursor.Next(0); i < outputs; i = cursor.Next(i + 1)) {
        jobs[kept++] = {static_cast<std::uint32_t>((e + std::uint64_t{i} * down_) * kFloats<T>), 0, i};
      }
    }
    written = static_cast<std::uint32_t>(outputs);
    e += outputs * down_;
    const std::size_t floats = (std::size_t{held} + n) * kFloats<T> + (taps.size() - std::size_t{taps_} * kFloats<T>);
    const float* window = FillWindow(Window(floats), &history, held, in, n, floats);
    plat::DotProducts(taps.data(), static_cast<std::uint32_t>(taps.size()), window, jobs, kept, kFloats<T>,
                      reinterpret_cast<float*>(out));
  }
  // Positions past the capacity are stepped over all the same.
  if (e < n) e += (n - 1 - e) / down_ * down_ + down_;
  if (continuous_ != 0) {
    position_ = static_cast<std::uint32_t>(e - n);
    KeepLast(history, in, n);
  }
  return written;
}

// ---- CUpDownSampler --------------------------------------------------------

std::unique_ptr<CUpDownSampler> CUpDownSampler::Create(std::uint32_t up, std::uint32_t down,
                                                       const float* coefficients,
                                                       std::uint32_t taps,
                                                       std::uint32_t max_input) {
  if (up == 0 || down == 0 || taps == 0 || coefficients == nullptr) return nullptr;
  std::unique_ptr<CUpDownSampler> stage(new (std::nothrow) CUpDownSampler);
  if (stage == nullptr) return nullptr;
  const std::uint64_t rounded = (std::uint64_t{taps} + up - 1) / up * up;
  const auto per_phase = static_cast<std::uint32_t>(rounded / up);
  try {
    // Row φ, entry k holds coefficient L (P-1-k) + φ (0 past the given ones).
    stage->real_stride_ = Padded(per_phase);
    stage->complex_stride_ = Padded(2 * std::uint64_t{per_phase});
    stage->real_rows_.assign(std::size_t{up} * stage->real_stride_, 0.0f);
    stage->complex_rows_.assign(std::size_t{up} * stage->complex_stride_, 0.0f);
    std::vector<float> row(per_phase);
    for (std::uint32_t phase = 0; phase < up; ++phase) {
      for (std::uint32_t k = 0; k < per_phase; ++k) {
        const std::uint64_t index = std::uint64_t{up} * (per_phase - 1 - k) + phase;
        row[k] = index < taps ? coefficients[index] : 0.0f;
      }
      PutTaps(row.data(), per_phase, &stage->real_rows_[std::size_t{phase} * stage->real_stride_],
              &stage->complex_rows_[std::size_t{phase} * stage->complex_stride_]);
    }
    if (per_phase > 1) {
      stage->complex_history_.assign(per_phase - 1, ComplexSample{});
      stage->float_history_.assign(per_phase - 1, 0.0f);
    }
    const std::size_t outputs = std::uint64_t{max_input} * up / down + 2;
    stage->Jobs(outputs);
    for (Places& places : stage->places_) places.jobs.resize(outputs);
    stage->row_starts_.assign(3 * std::size_t{up} + 1, 0u);
    stage->Window((std::size_t{per_phase} + max_input) * 2 + 2 * stage->complex_stride_);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  stage->up_ = up;
  stage->down_ = down;
  stage->taps_ = static_cast<std::uint32_t>(rounded);
  stage->max_input_ = max_input;
  stage->taps_per_phase_ = per_phase;
  return stage;
}

const CUpDownSampler::Places* CUpDownSampler::KeptPlaces(const Plan& key) const {
  for (const Places& places : places_) {
    if (places.valid && places.key == key) return &places;
  }
  return nullptr;
}

// The window is the history (zeros in block mode) and the block, zeros
// after; the output at window sample s on row φ sums row φ against the
// window from s on. The outputs' places and rows are found first, then
// their sums are formed row by row. A call that starts where one of the
// last few did, on its phase, with a block of its length and kind and
// without a selection, has that call's places: a stream whose calls repeat
// in a short cycle finds them once.
template <class T>
std::uint32_t CUpDownSampler::Kernel(const T* in, std::uint32_t n, T* out, std::uint32_t capacity,
                                     std::vector<T>& history, const OutputSelection* select) {
  if (n == 0 || in == nullptr) return 0;
  const std::int64_t per_phase = taps_per_phase_;
  const std::int64_t held = per_phase - 1;
  const std::int64_t length = n;
  const bool continuous = continuous_ != 0;
  const std::uint32_t stride = RowStride(in);
  std::uint32_t written = 0;
  std::int64_t s = continuous ? position_ : per_phase / 2;
  std::int64_t furthest = 0;
  std::uint32_t phase = phase_;
  // At most one output a phase step from the first window to the last
  // (block mode runs P / 2 + 1 windows past the block's end).
  const std::uint64_t steps = (std::uint64_t{n} + taps_per_phase_ + 1) * up_ / down_ + 2;
  const std::uint32_t room = out != nullptr ? static_cast<std::uint32_t>(std::min<std::uint64_t>(capacity, steps)) : 0;
  const Plan key_of_call{s, phase, n, room, kFloats<T>, continuous};
  if (const Places* kept = select == nullptr ? KeptPlaces(key_of_call) : nullptr; kept != nullptr) {
    written = kept->outcome.written;
    s = kept->outcome.end;
    phase = kept->outcome.end_phase;
    Sums(in, out, history, n, *kept);
    if (continuous) {
      phase_ = phase;
      position_ = static_cast<std::uint32_t>(s - length);
      KeepLast(history, in, n);
    }
    return written;
  }
  plat::DotJob* const jobs = Jobs(room);
  const std::uint32_t whole = down_ / up_;
  const std::uint32_t rest = down_ % up_;
  std::uint32_t kept = 0;
  SelectionCursor cursor(select != nullptr ? *select : OutputSelection{nullptr, 0});
  // The outputs from (s, phase) on while the window starts below `bound`:
  // output k of them starts at s + (phase + k M) div L on row
  // (phase + k M) mod L. Those past the room are stepped over.
  auto outputs_below = [&](std::int64_t bound) {
    if (s >= bound) return;
    const std::uint64_t k = (static_cast<std::uint64_t>(bound - s) * up_ - phase + down_ - 1) / down_;
    const auto recorded = static_cast<std::uint32_t>(std::min<std::uint64_t>(k, room - written));
    if (select == nullptr) {
      // phase + M = phase + q L + r: the window moves q, and one more when
      // the phase passes L (no division an output).
      std::int64_t at = s;
      std::uint32_t row = phase;
      for (std::uint32_t i = 0; i < recorded; ++i) {
        jobs[kept++] = {static_cast<std::uint32_t>(at * kFloats<T>), row, written + i};  // the row's taps below
        furthest = at;
        at += whole;
        row += rest;
        if (row >= up_) {
          row -= up_;
          ++at;
        }
      }
    } else {
      // Stepped the same way up to each selected output (a division an
      // output would cost more than the steps between the symbol instants
      // a caller reads).
      std::int64_t at = s;
      std::uint32_t row = phase;
      std::uint32_t stepped = written;
      for (std::uint32_t i = cursor.Next(written); i < written + recorded; i = cursor.Next(i + 1)) {
        for (; stepped < i; ++stepped) {
          at += whole;
          row += rest;
          if (row >= up_) {
            row -= up_;
            ++at;
          }
        }
        jobs[kept++] = {static_cast<std::uint32_t>(at * kFloats<T>), row, i};
        furthest = at;
      }
    }
    written += recorded;
    const std::uint64_t turn = phase + k * down_;
    s += static_cast<std::int64_t>(turn / up_);
    phase = static_cast<std::uint32_t>(turn % up_);
  };
  if (continuous) {
    outputs_below(length);
  } else {
    // Block mode: windows that begin in the zero prefix, then the windows
    // inside the block, then those that run past its end.
    outputs_below(std::min(held, length));
    s = held;
    outputs_below(length);
    outputs_below(length - per_phase / 2 + held + 1);
  }
  // Jobs of one part and row side by side, in output order within a row;
  // each part's windows counted from its own first float.
  const std::int64_t held_floats = held * kFloats<T>;
  const std::int64_t end_floats = (held + length) * kFloats<T>;
  const auto tail_from = static_cast<std::uint32_t>(std::max(held_floats, end_floats - stride));
  const std::uint32_t part_base[3] = {0, static_cast<std::uint32_t>(held_floats), tail_from};
  auto part_of = [&](const plat::DotJob& job) -> std::uint32_t {
    return job.x < held_floats ? 0 : job.x + std::int64_t{stride} <= end_floats ? 1 : 2;
  };
  Places& places = places_[next_places_];
  std::vector<plat::DotJob>& ordered = places.jobs;
  if (ordered.size() < kept) ordered.resize(kept);
  Parts parts{};
  parts.tail_from = tail_from;
  parts.tail_to = static_cast<std::uint32_t>(std::max<std::int64_t>(furthest * kFloats<T> + stride, tail_from));
  if (rest == 0) {
    // M a multiple of L: every output on one row, the windows ascending, so
    // the jobs are in their parts' order already; the counts stay in
    // registers (no division or counter in memory a job).
    std::uint32_t head = 0;
    std::uint32_t tail = 0;
    for (std::uint32_t i = 0; i < kept; ++i) {
      const plat::DotJob& job = jobs[i];
      const std::uint32_t part = part_of(job);
      head += part == 0 ? 1u : 0u;
      tail += part == 2 ? 1u : 0u;
      ordered[i] = {job.x - part_base[part], job.taps * stride, job.out};
    }
    parts.head = head;
    parts.inner = kept - head - tail;
    parts.tail = tail;
  } else {
    // A counting sort by (part, row); the part is kept beside the row so
    // that placing a job divides nothing.
    std::fill(row_starts_.begin(), row_starts_.end(), 0u);
    for (std::uint32_t i = 0; i < kept; ++i) ++row_starts_[part_of(jobs[i]) * up_ + jobs[i].taps + 1];
    for (std::uint32_t k = 0; k < 3 * up_; ++k) row_starts_[k + 1] += row_starts_[k];
    parts.head = row_starts_[up_];
    parts.inner = row_starts_[2 * up_] - parts.head;
    parts.tail = kept - row_starts_[2 * up_];
    for (std::uint32_t i = 0; i < kept; ++i) {
      const plat::DotJob& job = jobs[i];
      const std::uint32_t part = part_of(job);
      ordered[row_starts_[part * up_ + job.taps]++] = {job.x - part_base[part], job.taps * stride, job.out};
    }
  }
  // A selection's places are its own: they take the oldest entry and leave
  // it to the next call's new places.
  places.key = key_of_call;
  places.outcome = {written, s, phase, parts};
  places.valid = select == nullptr;
  if (places.valid) next_places_ = (next_places_ + 1) % kKeptPlaces;
  Sums(in, out, history, n, places);
  if (continuous) {
    phase_ = phase;
    position_ = static_cast<std::uint32_t>(s - length);
    KeepLast(history, in, n);
  }
  return written;
}

namespace {

// Floats [from, to) of a call's window: the history (zeros without one)
// up to `held`, the block up to `end`, zeros after.
void CopyWindow(float* to_buffer, const float* history, std::size_t held, const float* block, std::size_t end,
                std::size_t from, std::size_t to) {
  float* d = to_buffer;
  std::size_t p = from;
  if (p < held) {
    const std::size_t stop = std::min(held, to);
    if (history != nullptr) {
      d = std::copy(history + p, history + stop, d);
    } else {
      d = std::fill_n(d, stop - p, 0.0f);
    }
    p = stop;
  }
  if (p < to && p < end) {
    const std::size_t stop = std::min(end, to);
    d = std::copy(block + (p - held), block + (stop - held), d);
    p = stop;
  }
  if (p < to) std::fill_n(d, to - p, 0.0f);
}

}  // namespace

// The sums of a call's jobs: the inner ones read the block where it lies,
// the head and the tail short copies of the window around it (the whole
// window is copied when the output overlaps the block).
template <class T>
void CUpDownSampler::Sums(const T* in, T* out, const std::vector<T>& history, std::uint32_t n, const Places& places) {
  const Parts& parts = places.outcome.parts;
  if (parts.head + parts.inner + parts.tail == 0) return;
  const std::uint32_t stride = RowStride(in);
  const float* taps = Rows(in).data();
  float* result = reinterpret_cast<float*>(out);
  const std::size_t held = std::size_t{taps_per_phase_ - 1} * kFloats<T>;
  const std::size_t end = held + std::size_t{n} * kFloats<T>;
  const float* hist = continuous_ != 0 && !history.empty() ? reinterpret_cast<const float*>(history.data()) : nullptr;
  const float* block = reinterpret_cast<const float*>(in);
  const plat::DotJob* jobs = places.jobs.data();
  const std::size_t last = std::max<std::size_t>(end, parts.tail_to);
  const float* head_x;
  const float* inner_x;
  const float* tail_x;
  const auto* first_out = reinterpret_cast<const char*>(out);
  const auto* first_in = reinterpret_cast<const char*>(in);
  const bool overlap = first_out < first_in + std::size_t{n} * sizeof(T) &&
                       first_in < first_out + (std::size_t{places.outcome.written} + 1) * sizeof(T);
  if (overlap) {
    float* copy = Window(last);
    CopyWindow(copy, hist, held, block, end, 0, last);
    head_x = copy;
    inner_x = copy + held;
    tail_x = copy + parts.tail_from;
  } else {
    const std::size_t head_floats = parts.head == 0 ? 0 : held + stride;
    const std::size_t tail_floats = parts.tail == 0 ? 0 : parts.tail_to - parts.tail_from;
    float* copy = Window(head_floats + tail_floats);
    CopyWindow(copy, hist, held, block, end, 0, head_floats);
    CopyWindow(copy + head_floats, hist, held, block, end, parts.tail_from, parts.tail_from + tail_floats);
    head_x = copy;
    inner_x = block;
    tail_x = copy + head_floats;
  }
  if (parts.head != 0) plat::DotProducts(taps, stride, head_x, jobs, parts.head, kFloats<T>, result);
  if (parts.inner != 0) {
    plat::DotProducts(taps, stride, inner_x, jobs + parts.head, parts.inner, kFloats<T>, result);
  }
  if (parts.tail != 0) {
    plat::DotProducts(taps, stride, tail_x, jobs + parts.head + parts.inner, parts.tail, kFloats<T>, result);
  }
}

// ---- Resampler -------------------------------------------------------------

Resampler* Resampler::Create(ResamplerKind kind, const ResamplerStageSpec* stages,
                             std::uint32_t count, std::uint32_t max_input) {
  if (stages == nullptr || count == 0) return nullptr;
  std::unique_ptr<Resampler> resampler(new (std::nothrow) Resampler);
  if (resampler == nullptr) return nullptr;
  resampler->kind_ = kind;
  try {
    resampler->stages_.resize(count);
    std::uint32_t most = max_input;  // the largest block this stage is given
    for (std::uint32_t i = 0; i < count; ++i) {
      const ResamplerStageSpec& spec = stages[i];
      Stage& stage = resampler->stages_[i];
      const bool decimator = spec.up < 2;
      if (decimator) {
        stage.stage = CDownSampler::Create(spec.down, spec.coefficients, spec.taps, most);
      } else {
        stage.stage = CUpDownSampler::Create(static_cast<std::uint32_t>(spec.up), spec.down,
                                             spec.coefficients, spec.taps, most);
      }
      if (stage.stage == nullptr) return nullptr;
      if (i + 1 == count) break;  // the last stage writes to the caller
      stage.capacity = decimator ? most / spec.down + 10
                                 : static_cast<std::uint32_t>(spec.up) * most / spec.down + 1;
      stage.owns_buffers = 1;
      if (kind == kResamplerComplex) {
        stage.complex_buffer.assign(stage.capacity, ComplexSample{});
      } else {
        stage.float_buffer.assign(stage.capacity, 0.0f);
      }
      most = stage.capacity;
    }
  } catch (const std::bad_alloc&) {
    return nullptr;  // a resampler without all its buffers is not made
  }
  return resampler.release();
}

template <class T>
std::uint32_t Resampler::Run(const T* in, std::uint32_t n, T* out, std::uint32_t capacity,
                             std::uint32_t phase, const OutputSelection* select) {
  if (select != nullptr && stages_.size() == 1) return Select(*stages_[0].stage, in, n, out, capacity, &phase, *select);
  if (stages_.size() == 1) return Process(*stages_[0].stage, in, n, out, capacity, phase);
  const T* block = in;
  std::uint32_t length = n;
  for (std::size_t i = 0; i + 1 < stages_.size(); ++i) {
    Stage& stage = stages_[i];
    T* buffer;
    if constexpr (std::is_same_v<T, float>) {
      buffer = stage.float_buffer.data();
    } else {
      buffer = stage.complex_buffer.data();
    }
    length = Raw(*stage.stage, block, length, buffer, stage.capacity);
    block = buffer;
  }
  if (select != nullptr) return Select(*stages_.back().stage, block, length, out, capacity, nullptr, *select);
  return Raw(*stages_.back().stage, block, length, out, capacity);
}

std::uint32_t Resampler::ResampleFloatFrom(const float* in, std::uint32_t n, float* out,
                                           std::uint32_t capacity, std::uint32_t phase) {
  if (kind_ != kResamplerFloat) return 0;
  return Run(in, n, out, capacity, phase);
}

std::uint32_t Resampler::ResampleFloatAt(const float* in, std::uint32_t n, float* out, std::uint32_t capacity,
                                         std::uint32_t phase, const std::uint32_t* indices, std::uint32_t count) {
  if (kind_ != kResamplerFloat) return 0;
  const OutputSelection select{indices, count};
  return Run(in, n, out, capacity, phase, &select);
}

std::uint32_t Resampler::ResampleComplexAt(const ComplexSample* in, std::uint32_t n, ComplexSample* out,
                                           std::uint32_t capacity, std::uint32_t phase, const std::uint32_t* indices,
                                           std::uint32_t count) {
  if (kind_ != kResamplerComplex) return 0;
  const OutputSelection select{indices, count};
  return Run(in, n, out, capacity, phase, &select);
}

std::uint32_t Resampler::ResampleFloat(const float* in, std::uint32_t n, float* out,
                                       std::uint32_t capacity) {
  return ResampleFloatFrom(in, n, out, capacity, 0);
}

std::uint32_t Resampler::ResampleComplexFrom(const ComplexSample* in, std::uint32_t n,
                                             ComplexSample* out, std::uint32_t capacity,
                                             std::uint32_t phase) {
  if (kind_ != kResamplerComplex) return 0;
  return Run(in, n, out, capacity, phase);
}

std::uint32_t Resampler::ResampleComplex(const ComplexSample* in, std::uint32_t n,
                                         ComplexSample* out, std::uint32_t capacity) {
  return ResampleComplexFrom(in, n, out, capacity, 0);
}

std::uint32_t Resampler::ResampleComplexBuffersFrom(const SampleBuffer& in,
                                                    const SampleBuffer& out,
                                                    std::uint32_t phase) {
  return ResampleComplexFrom(static_cast<const ComplexSample*>(in.samples), in.count,
                             static_cast<ComplexSample*>(out.samples), out.count, phase);
}

std::uint32_t Resampler::ResampleComplexBuffers(const SampleBuffer& in, const SampleBuffer& out) {
  return ResampleComplexBuffersFrom(in, out, 0);
}

std::uint8_t Resampler::SetContinuous(std::uint8_t on) {
  for (Stage& stage : stages_) stage.stage->SetContinuous(on);
  return on;
}

void Resampler::ResetState() {
  for (Stage& stage : stages_) stage.stage->ResetState();
}

}  // namespace stk
