// The sample kernels: each build's outputs equal the definitions' sums (in
// double precision, to float rounding) and every build the processor runs
// gives the baseline's outputs to the last bit, over lengths that take
// every path of the builds (whole groups of vectors, single vectors, the
// plain tail; shared and single taps of the dot products).
#include "platform/sample_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using plat::KernelBuild;

std::vector<float> Random(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = uniform(random);
  return v;
}

// Outputs of one kernel call on the build selected.
using Run = std::vector<float> (*)();

// Every lane of a group of four AVX-512 vectors and the tails.
constexpr std::uint32_t kOutputs = 16 * 4 + 16 + 7;

std::vector<float> Fir(std::uint32_t taps, std::uint32_t spacing) {
  const std::vector<float> h = Random(taps, 1);
  const std::vector<float> x = Random(kOutputs + spacing * taps, 2);
  std::vector<float> y(kOutputs);
  plat::FirLanes(h.data(), taps, spacing, x.data(), y.data(), kOutputs);
  for (std::uint32_t f = 0; f < kOutputs; ++f) {
    double expected = 0.0;
    for (std::uint32_t j = 0; j < taps; ++j) expected += double{h[j]} * x[f + j * spacing];
    EXPECT_NEAR(y[f], expected, 1e-5) << "output " << f;
  }
  return y;
}

// Jobs over a window: runs of shared taps and single ones; two rows.
std::vector<float> Dots(std::uint32_t channels) {
  constexpr std::uint32_t kLength = 3 * plat::kDotBlock;
  const std::vector<float> taps = Random(2 * kLength, 3);
  const std::vector<float> x = Random(kOutputs * 3 * channels + kLength, 4);
  std::vector<plat::DotJob> jobs;
  for (std::uint32_t i = 0; i < kOutputs; ++i) {
    const std::uint32_t row = i < 40 ? 0 : i % 2;
    jobs.push_back({3 * i * channels, row * kLength, i});
  }
  std::vector<float> out(kOutputs * channels, -9.0f);
  plat::DotProducts(taps.data(), kLength, x.data(), jobs.data(), kOutputs, channels, out.data());
  for (const plat::DotJob& job : jobs) {
    for (std::uint32_t c = 0; c < channels; ++c) {
      double expected = 0.0;
      for (std::uint32_t j = c; j < kLength; j += channels) expected += double{taps[job.taps + j]} * x[job.x + j];
      EXPECT_NEAR(out[job.out * channels + c], expected, 1e-5) << "job " << job.out << " channel " << c;
    }
  }
  return out;
}

std::vector<float> CorrelateReal() {
  constexpr std::uint32_t kLength = 24, kSpacing = 10;
  const std::vector<float> pattern = Random(kLength, 5);
  const std::vector<float> x = Random(kOutputs + kLength * kSpacing, 6);
  std::vector<float> sum(kOutputs), energy(kOutputs);
  plat::CorrelateRealLanes(pattern.data(), kLength, kSpacing, x.data(), kOutputs, sum.data(), energy.data());
  for (std::uint32_t p = 0; p < kOutputs; ++p) {
    double s = 0.0, e = 0.0;
    for (std::uint32_t k = 0; k < kLength; ++k) {
      s += double{pattern[k]} * x[p + k * kSpacing];
      e += double{x[p + k * kSpacing]} * x[p + k * kSpacing];
    }
    EXPECT_NEAR(sum[p], s, 1e-5) << p;
    EXPECT_NEAR(energy[p], e, 1e-5) << p;
  }
  sum.insert(sum.end(), energy.begin(), energy.end());
  return sum;
}

std::vector<float> CorrelateComplex() {
  constexpr std::uint32_t kLength = 24, kSpacing = 5;
  const std::vector<float> pattern = Random(2 * kLength, 7);
  const std::vector<float> x = Random(2 * (kOutputs + kLength * kSpacing), 8);
  std::vector<float> sum(2 * kOutputs), energy(2 * kOutputs);
  plat::CorrelateComplexLanes(pattern.data(), kLength, kSpacing, x.data(), kOutputs, sum.data(), energy.data());
  for (std::uint32_t p = 0; p < kOutputs; ++p) {
    std::complex<double> s;
    double e = 0.0;
    for (std::uint32_t k = 0; k < kLength; ++k) {
      const std::complex<double> v(x[2 * (p + k * kSpacing)], x[2 * (p + k * kSpacing) + 1]);
      s += v * std::conj(std::complex<double>(pattern[2 * k], pattern[2 * k + 1]));
      e += std::norm(v);
    }
    EXPECT_NEAR(sum[2 * p], s.real(), 1e-5) << p;
    EXPECT_NEAR(sum[2 * p + 1], s.imag(), 1e-5) << p;
    EXPECT_NEAR(energy[2 * p], e, 1e-5) << p;
    EXPECT_EQ(energy[2 * p], energy[2 * p + 1]) << p;
  }
  sum.insert(sum.end(), energy.begin(), energy.end());
  return sum;
}

// Metrics of sums and energies as the correlation kernels leave them; the
// real ones' energies include a zero, whose metric is left to the caller.
std::vector<float> Metrics(bool complex) {
  const std::uint32_t c = complex ? 2 : 1;
  std::vector<float> sum = Random(c * kOutputs, 9), energy = Random(c * kOutputs, 10);
  for (std::uint32_t p = 0; p < kOutputs; ++p) {
    energy[c * p] = std::fabs(energy[c * p]) + (p == 5 ? 0.0f : 0.01f);
    if (complex) energy[c * p + 1] = energy[c * p];
  }
  if (!complex) energy[5] = 0.0f;
  std::vector<float> metric(kOutputs);
  plat::CorrelationMetrics(sum.data(), energy.data(), 3.0f, kOutputs, complex, metric.data());
  for (std::uint32_t p = 0; p < kOutputs; ++p) {
    if (energy[c * p] == 0.0f) continue;
    const double s = complex ? std::hypot(double{sum[2 * p]}, double{sum[2 * p + 1]}) : sum[p];
    EXPECT_NEAR(metric[p], s / std::sqrt(3.0 * energy[c * p]), 1e-5 * std::fabs(metric[p]) + 1e-6) << p;
    if (p == 5 && !complex) metric[p] = 0.0f;  // no meaning, so not compared between builds
  }
  return metric;
}

// Phase steps from -1 to 1 rad: their cosines and sines, as doubles laid
// in pairs of floats (cosines, then sines).
std::vector<float> PhaseSteps() {
  const float period = 1.0f / 48000.0f;
  const double scale = 2.0 * 3.141592653589793;
  std::vector<float> deviation = Random(kOutputs, 6);
  for (float& d : deviation) d *= 7600.0f;
  std::vector<double> turns(2 * kOutputs);
  plat::PhaseStepTurns(deviation.data(), period, scale, kOutputs, turns.data(), turns.data() + kOutputs);
  for (std::uint32_t i = 0; i < kOutputs; ++i) {
    const double step = static_cast<double>(deviation[i] * period) * scale;
    EXPECT_NEAR(turns[i], std::cos(step), 4e-16) << "sample " << i;
    EXPECT_NEAR(turns[kOutputs + i], std::sin(step), 4e-16) << "sample " << i;
  }
  std::vector<float> bits(2 * turns.size());
  std::memcpy(bits.data(), turns.data(), turns.size() * sizeof(double));
  return bits;
}

struct Case {
  const char* name;
  Run run;
};

const Case kCases[] = {
    {"FIR, real window, 1 tap", [] { return Fir(1, 1); }},
    {"FIR, real window, 37 taps", [] { return Fir(37, 1); }},
    {"FIR, complex window, 21 taps", [] { return Fir(21, 2); }},
    {"dot products, one channel", [] { return Dots(1); }},
    {"dot products, two channels", [] { return Dots(2); }},
    {"real correlation", CorrelateReal},
    {"complex correlation", CorrelateComplex},
    {"real metrics", [] { return Metrics(false); }},
    {"complex metrics", [] { return Metrics(true); }},
    {"phase step turns", PhaseSteps},
};

TEST(SampleKernels, EveryBuildSumsAsDefinedAndAgreesWithTheBaselineToTheLastBit) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(plat::SelectSampleKernels(KernelBuild::kBaseline));
    const std::vector<float> baseline = c.run();
    for (const KernelBuild build : {KernelBuild::kAvx2, KernelBuild::kAvx512}) {
      if (!plat::SelectSampleKernels(build)) continue;
      SCOPED_TRACE("build " + std::to_string(static_cast<int>(build)));
      const std::vector<float> got = c.run();
      ASSERT_EQ(got.size(), baseline.size());
      EXPECT_EQ(std::memcmp(got.data(), baseline.data(), got.size() * sizeof(float)), 0);
    }
  }
  // Back to the widest build for the tests that follow.
  if (!plat::SelectSampleKernels(KernelBuild::kAvx512)) plat::SelectSampleKernels(KernelBuild::kAvx2);
}

}  // namespace
