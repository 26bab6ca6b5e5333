// Test helper: reference outputs from numpy and scipy (tools/dsp_reference.py
// run by the system's python3), and random test signals.
#pragma once

#include <gtest/gtest.h>

#include <complex>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "stacks/framework/dsp_types.h"
#include "stacks/framework/test_folder.h"

namespace stk::testing {

// Each Run writes the coefficients and signal as raw files into this object's TestFolder, runs the
// reference script through the shell, and reads back a flat file of doubles. Later Run calls on
// the same object overwrite the same three file names.
class DspReference {
 public:
  // Real (float) or complex (ComplexSample) signal: runs `command` with the
  // coefficients and signal and returns its output as (I, Q) pairs; Q is 0
  // for real signals.
  template <class T>
  std::vector<std::complex<double>> Run(const std::string& command, const std::vector<float>& h,
                                        const std::vector<T>& x, const std::string& args) {
    constexpr bool complex = std::is_same_v<T, ComplexSample>;
    const std::string kind = complex ? "complex" : "real";
    WriteRaw("h.f32", h.data(), h.size() * sizeof(float));
    WriteRaw("x.f32", x.data(), x.size() * sizeof(T));
    const std::string out = (folder_.path / "out.f64").string();
    // The pieces are joined with single spaces, in this order: command, kind, coefficient path,
    // signal path, the caller's args, output path.
    const std::string line = std::string(PYTHON3_PATH) + " " + FRAMEWORK_SOURCE_DIR +
                             "/tools/dsp_reference.py " + command + " " + kind + " " +
                             (folder_.path / "h.f32").string() + " " +
                             (folder_.path / "x.f32").string() + " " + args + " " + out;
    // EXPECT_EQ does not abort the test, so on a nonzero exit status the output file is still read
    // below.
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    const std::string bytes = folder_.Read("out.f64");
    // Trailing bytes that do not make a whole double are dropped by the integer division.
    std::vector<double> values(bytes.size() / sizeof(double));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(double));
    std::vector<std::complex<double>> result;
    const std::size_t step = complex ? 2 : 1;
    // For complex signals the doubles are taken as I,Q pairs. The test i + step <= size drops an
    // odd final double instead of reading past the end, so 5 doubles give 2 complex outputs.
    for (std::size_t i = 0; i + step <= values.size(); i += step) {
      result.emplace_back(values[i], complex ? values[i + 1] : 0.0);
    }
    return result;
  }

 private:
  void WriteRaw(const std::string& name, const void* data, std::size_t bytes) {
    std::ofstream(folder_.path / name, std::ios::binary)
        .write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
  }
  // Holds h.f32, x.f32 and out.f64 for every Run on this object.
  TestFolder folder_;
};

inline std::complex<double> AsComplex(float v) { return {v, 0.0}; }
inline std::complex<double> AsComplex(ComplexSample v) { return {v.i, v.q}; }

// Outputs equal the reference's values from `offset` on, to float rounding.
template <class T>
void ExpectMatches(const std::vector<T>& got, const std::vector<std::complex<double>>& reference,
                   std::size_t offset = 0, double tolerance = 1e-5) {
  // This assertion is fatal, so a reference shorter than offset plus the output count ends the
  // test before any element is indexed.
  ASSERT_LE(offset + got.size(), reference.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    // The distance is the magnitude of the complex difference, so for real samples it is the plain
    // absolute difference.
    EXPECT_LT(std::abs(AsComplex(got[i]) - reference[offset + i]), tolerance) << "output " << i;
  }
}

inline std::vector<float> RandomFloats(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> out(n);
  for (float& v : out) v = uniform(random);
  return out;
}

inline std::vector<ComplexSample> RandomComplex(std::size_t n, unsigned seed) {
  const std::vector<float> values = RandomFloats(2 * n, seed);
  std::vector<ComplexSample> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = {values[2 * i], values[2 * i + 1]};
  return out;
}

// Random symmetric coefficients (h[j] == h[N-1-j]).
inline std::vector<float> SymmetricTaps(std::size_t n, unsigned seed) {
  std::vector<float> h = RandomFloats(n, seed);
  // Copies the first half onto the mirrored second half. For odd n the middle tap keeps its drawn
  // value; for example, n=5 copies h[0] to h[4] and h[1] to h[3].
  for (std::size_t j = 0; j < n / 2; ++j) h[n - 1 - j] = h[j];
  return h;
}

}  // namespace stk::testing
