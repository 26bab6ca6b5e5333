// Test helper: the generator's 48000-pair stream interpolated to the
// receiver's 208000 pairs per second (linear interpolation of I and Q, which
// the narrow P25 Phase 2 signals survive), handed on in 5120-pair blocks.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "streaming/iq_stream.h"

namespace ratline::testing {

class StreamTo208k {
 public:
  // Adds 48000-pair samples; calls `block` for every whole 5120-pair block
  // at 208000 pairs per second they complete.
  void Push(const IqPair* in, std::size_t n, const std::function<void(const IqPair*)>& block) {
    for (std::size_t k = 0; k < n; ++k) {
      i_.push_back(in[k].I);
      q_.push_back(in[k].Q);
    }
    for (;; ++next_) {
      const double t = static_cast<double>(next_) * 3.0 / 13.0 - static_cast<double>(dropped_);
      const auto k = static_cast<std::size_t>(t);
      if (k + 1 >= i_.size()) break;
      const double f = t - static_cast<double>(k);
      pending_.push_back(IqPair{static_cast<std::int16_t>(std::lround(i_[k] * (1 - f) + i_[k + 1] * f)),
                                static_cast<std::int16_t>(std::lround(q_[k] * (1 - f) + q_[k + 1] * f))});
      if (pending_.size() == iq_stream::kRxBlockPairs) {
        block(pending_.data());
        pending_.clear();
      }
    }
    // Keep only what the next output still needs.
    const auto keep_from = static_cast<std::size_t>(static_cast<double>(next_) * 3.0 / 13.0) - dropped_;
    if (keep_from > 0 && keep_from <= i_.size()) {
      i_.erase(i_.begin(), i_.begin() + static_cast<long>(keep_from));
      q_.erase(q_.begin(), q_.begin() + static_cast<long>(keep_from));
      dropped_ += keep_from;
    }
  }

 private:
  std::vector<double> i_, q_;
  std::vector<IqPair> pending_;
  std::size_t next_ = 0;
  std::size_t dropped_ = 0;
};

}  // namespace ratline::testing
