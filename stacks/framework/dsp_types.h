// Samples of the framework's signal-processing classes: real 32-bit floats
// and complex samples (a pair of 32-bit floats, I then Q).
#pragma once

#include <cstdint>

namespace stk {

struct ComplexSample {
  float i;
  float q;
};
static_assert(sizeof(ComplexSample) == 8);

constexpr ComplexSample operator+(ComplexSample a, ComplexSample b) { return {a.i + b.i, a.q + b.q}; }
constexpr ComplexSample operator*(float h, ComplexSample x) { return {h * x.i, h * x.q}; }
constexpr bool operator==(ComplexSample a, ComplexSample b) { return a.i == b.i && a.q == b.q; }

// A buffer handed to the buffer-record operations: the samples and their
// count (an input) or capacity (an output).
struct SampleBuffer {
  void* samples;
  std::uint32_t count;
};

}  // namespace stk
