// Test helpers: the generator's 48000-pair stream interpolated to the
// receiver's 208000 pairs per second, as the instrument's loop from its
// generator to its receiver would deliver it.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "options/bollard/generator.h"
#include "streaming/iq_stream.h"

namespace bollard::testing {

// A generator with every pattern file loaded from the build's data folder.
inline std::unique_ptr<BollardTxShared> MakeGenerator() {
  auto tx = std::make_unique<BollardTxShared>();
  Bollard_TxClear(*tx);
  for (unsigned p = 0; p < kPatternCount; ++p) {
    const std::string path = std::string(BOLLARD_DATA_FOLDER) + std::string(kPatterns[p].file);
    Bollard_LoadPattern(tx->patterns, p, path.c_str());
  }
  return tx;
}

// Interpolation by 13/3 (48000 to 208000 pairs per second): amplitude and
// unwrapped phase are interpolated linearly, so the instantaneous frequency of
// the FM signal is kept (interpolating I and Q would bend its sidebands).
// The stream arrives in blocks: Push adds
// 48000-pair blocks, Pull takes the 208000-pair samples they cover, the
// first `delay_samples` of them silence.
class StreamTo208k {
 public:
  explicit StreamTo208k(double delay_samples = 0.0) : delay_(delay_samples) {}

  void Push(const IqPair* in, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
      const double p = std::atan2(in[k].Q, in[k].I);
      double d = p - last_;
      while (d > M_PI) d -= 2 * M_PI;
      while (d < -M_PI) d += 2 * M_PI;
      unwrapped_ += phase_.empty() ? p : d;
      last_ = p;
      phase_.push_back(unwrapped_);
      magnitude_.push_back(std::hypot(in[k].I, in[k].Q));
    }
  }

  // Every output sample whose interpolation the pushed input covers.
  std::vector<IqPair> Pull() {
    std::vector<IqPair> out;
    for (;; ++next_) {
      const double t = (static_cast<double>(next_) - delay_) * 3.0 / 13.0;
      if (t < 0) {
        out.push_back(IqPair{0, 0});
        continue;
      }
      const auto k = static_cast<std::size_t>(t);
      if (k + 1 >= phase_.size()) break;
      const double f = t - static_cast<double>(k);
      const double a = magnitude_[k] * (1.0 - f) + magnitude_[k + 1] * f;
      const double p = phase_[k] * (1.0 - f) + phase_[k + 1] * f;
      out.push_back(IqPair{static_cast<std::int16_t>(std::lround(a * std::cos(p))),
                           static_cast<std::int16_t>(std::lround(a * std::sin(p)))});
    }
    return out;
  }

 private:
  double delay_;
  std::vector<double> phase_;
  std::vector<double> magnitude_;
  double unwrapped_ = 0.0;
  double last_ = 0.0;
  std::size_t next_ = 0;
};

// Interpolation by 13/3 (48000 to 208000 pairs per second) of a whole
// stream, with a delay in output samples.
inline std::vector<IqPair> To208k(const std::vector<IqPair>& in, double delay_samples = 0.0) {
  StreamTo208k stream(delay_samples);
  stream.Push(in.data(), in.size());
  return stream.Pull();
}

// `pairs` pairs of the generator's stream.
inline std::vector<IqPair> Generate(BollardTxShared& tx, int pairs) {
  std::vector<IqPair> out(static_cast<std::size_t>(pairs));
  std::uint32_t count = static_cast<std::uint32_t>(pairs);
  Bollard_TxFetch(tx, out.data(), &count);
  return out;
}

}  // namespace bollard::testing
