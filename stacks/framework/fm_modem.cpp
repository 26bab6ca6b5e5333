#include "stacks/framework/fm_modem.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace stk {
namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

std::int8_t Soft(float value) { return static_cast<std::int8_t>(value); }

}  // namespace

FmModulator* FmModulator::Create(std::uint32_t numerator, std::uint32_t level_count,
                                 float denominator, const std::uint32_t* levels,
                                 std::uint32_t rate, std::uint32_t capacity, IFilter* filter) {
  if (levels == nullptr && level_count > 0) return nullptr;
  auto* modulator = new (std::nothrow) FmModulator;
  if (modulator == nullptr) return nullptr;
  try {
    const float scale = static_cast<float>(numerator) / denominator * 0.5f;
    modulator->level_table_.assign(static_cast<std::size_t>(level_count) + 1, 0);
    for (std::uint32_t i = 0; i < level_count; ++i) {
      modulator->level_table_[i] =
          static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<float>(levels[i]) * scale));
    }
    modulator->buffer_size_ = capacity / 2;
    modulator->symbols_.assign(modulator->buffer_size_, 0.0f);
    modulator->filtered_.assign(modulator->buffer_size_, 0.0f);
  } catch (const std::bad_alloc&) {
    delete modulator;
    return nullptr;
  }
  modulator->level_count_ = level_count;
  modulator->rate_ = rate;
  modulator->rate_reciprocal_ = 1.0f / static_cast<float>(rate);
  modulator->filter_ = filter;
  return modulator;
}

std::uint32_t FmModulator::Modulate(const std::uint8_t* bits, std::uint32_t n, ComplexSample* out,
                                    std::uint32_t capacity) {
  if (filter_ == nullptr || (bits == nullptr && n > 0)) return 0;
  // Symbols beyond the output's capacity or the object's buffers are not made.
  const std::uint32_t symbols = std::min({n / 2, capacity, buffer_size_});
  for (std::uint32_t i = 0; i < symbols; ++i) {
    // A bit pair naming a level beyond the table takes the closing 0 entry.
    const std::uint32_t index = std::min<std::uint32_t>(
        2u * (bits[2 * i] & 1u) + (bits[2 * i + 1] & 1u), level_count_);
    symbols_[i] = static_cast<float>(level_table_[index]);
  }
  // Only what the filter produced in this call is passed on.
  const std::uint32_t produced = std::min(
      filter_->FilterFloat(symbols_.data(), symbols, filtered_.data(), buffer_size_), symbols);
  if (out == nullptr) return 0;
  for (std::uint32_t i = 0; i < produced; ++i) {
    const float angle = filtered_[i] * kTwoPi * rate_reciprocal_;
    const auto c = static_cast<float>(std::cos(static_cast<double>(angle)));
    const auto s = static_cast<float>(std::sin(static_cast<double>(angle)));
    const ComplexSample next{phasor_.i * c - phasor_.q * s, phasor_.q * c + phasor_.i * s};
    out[i] = next;
    phasor_ = next;
  }
  return produced;
}

void FmModulator::ResetState() { phasor_ = {1.0f, 0.0f}; }

FmDemodulator* FmDemodulator::Create(float deviation, std::uint32_t length, IFilter* filter) {
  auto* demodulator = new (std::nothrow) FmDemodulator;
  if (demodulator == nullptr) return nullptr;
  try {
    demodulator->smoothing_.assign(length, 0.0f);
  } catch (const std::bad_alloc&) {
    delete demodulator;
    return nullptr;
  }
  demodulator->length_ = length;
  demodulator->gain_ = static_cast<float>(length) / (deviation * kPi);
  demodulator->filter_ = filter;
  return demodulator;
}

std::uint32_t FmDemodulator::DemodulateRange(const ComplexSample* samples, std::uint32_t size,
                                             std::uint32_t start, std::uint32_t end, float* out,
                                             std::uint32_t count) {
  if (samples == nullptr || out == nullptr || count == 0 || size == 0 || start >= size) return 0;
  ComplexSample p = previous_;
  std::uint32_t index = start;
  std::uint32_t written = 0;
  for (;;) {
    const ComplexSample z = samples[index];
    const float d = z.i * p.i + z.q * p.q;
    // The principal arctangent: phase steps beyond a quarter turn fold back.
    out[written++] = d == 0.0f ? 0.0f : gain_ * std::atan((z.q * p.i - z.i * p.q) / d);
    p = z;
    if (written == count) break;
    std::uint32_t next = index + 1;
    if (next == size) {
      if (end == size) break;  // read as a plain array
      next = 0;
    }
    if (next == end) break;
    index = next;
  }
  previous_ = p;
  return written;
}

std::uint32_t FmDemodulator::DemodulateAll(const ComplexSample* samples, std::uint32_t n,
                                           float* out, std::uint32_t count) {
  return DemodulateRange(samples, n, 0, n, out, count);
}

std::uint32_t FmDemodulator::Smooth(const float* in, std::uint32_t n, float* out,
                                    std::uint32_t capacity) {
  if (in == nullptr || out == nullptr) return 0;
  const std::uint32_t count = std::min(n, capacity);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i < length_) {
      // Samples before the block count as 0.
      float sum = 0.0f;
      for (std::uint32_t j = 0; j <= i; ++j) sum += in[j];
      out[i] = sum;
    } else {
      out[i] = out[i - 1] - in[i - length_] + in[i];
    }
  }
  return count;
}

std::uint32_t FmDemodulator::DecideBits(const float* values, std::uint32_t n, float offset,
                                        std::uint32_t start, std::int8_t* out,
                                        std::uint32_t count) {
  if (std::uint64_t{length_} * (count / 2) + start >= n) return 0;
  if (count < 2) return count;
  if (values == nullptr || out == nullptr) return 0;
  for (std::uint32_t i = 0; i < count / 2; ++i) {
    const float v = values[start + static_cast<std::uint64_t>(i) * length_] - offset;
    const float a = std::fabs(v);
    out[2 * i] = v > 1.0f ? -127 : v < -1.0f ? 127 : Soft(-127.0f * v);
    out[2 * i + 1] = a > 3.0f ? 127 : a < 1.0f ? -127 : Soft((a - 2.0f) * 127.0f);
  }
  return count;
}

float FmDemodulator::MeanOffset(const float* values, std::uint32_t n, const float* reference,
                                std::uint32_t count, std::uint32_t start, std::uint8_t invert) {
  if (std::uint64_t{length_} * count + start >= n) return 0.0f;
  if (values == nullptr || (reference == nullptr && count > 0)) return 0.0f;
  float sum = 0.0f;
  for (std::uint32_t i = 0; i < count; ++i) {
    const float r = invert != 0 ? -reference[i] : reference[i];
    sum += values[start + static_cast<std::uint64_t>(i) * length_] - r;
  }
  return sum / static_cast<float>(count);
}

void FmDemodulator::ResetState() {
  previous_ = {1.0f, 0.0f};
  std::fill(smoothing_.begin(), smoothing_.end(), 0.0f);
}

}  // namespace stk
