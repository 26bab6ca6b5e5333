// Reproducible test signals: n values uniform in [-1, 1) from a seeded
// Mersenne twister, so that a failing case can be run again as it was.
#pragma once

#include <cstddef>
#include <random>
#include <vector>

inline std::vector<double> RandomSignal(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> v(n);
  for (double& x : v) x = dist(gen);
  return v;
}
