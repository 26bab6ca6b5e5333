// Test helper: the generator's 48000-pair stream interpolated to the
// receiver's 208000 pairs per second (linear interpolation of I and Q, which
// the narrow P25 Phase 2 signals survive), handed on in 5120-pair blocks.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "options/common/mat_file.h"
#include "options/common/option_mutex.h"
#include "options/ratline/generator.h"
#include "options/ratline/ratline_frame.h"
#include "streaming/iq_stream.h"

namespace ratline::testing {

// The symbols of data file `file` as the build wrote it.
inline std::vector<std::int8_t> PatternFile(int file) {
  const std::string path = std::string(RATLINE_DATA_FOLDER) + std::string(kDataFileNames[file]);
  std::vector<std::int8_t> symbols(kMaxPatternSymbols);
  std::int32_t count = 0;
  opt::Mat_LoadSymbols(path.c_str(), symbols.data(), kMaxPatternSymbols, &count);
  symbols.resize(static_cast<std::size_t>(count));
  return symbols;
}

// An inbound signal from the generator's inbound pattern (shaped into
// bursts by envelope table 1: slots 0, 2, 4, 6, 8 and 11), made in the
// test's process as a radio under test would send it.
class InboundRadio {
 public:
  InboundRadio() {
    tx_ = std::make_unique<RatlineTxShared>();
    buf_.Create(opt::kTxBufMutex);
    Ratline_TxStart(proc_);
    Ratline_ConfigGen(*tx_, proc_, buf_, 0, 0, 1, 1, 0, [](int file, std::int8_t* dest, std::int32_t* count) {
      const std::vector<std::int8_t> symbols = PatternFile(file);
      std::copy(symbols.begin(), symbols.end(), dest);
      *count = static_cast<std::int32_t>(symbols.size());
    });
  }
  // One 3200-pair transmit block.
  void Fetch(IqPair* out) {
    std::uint32_t n = iq_stream::kTxBlockPairs;
    Ratline_TxFetch(*tx_, proc_, buf_, out, &n);
  }

 private:
  std::unique_ptr<RatlineTxShared> tx_;
  TxProcess proc_;
  opt::OptMutex buf_;
};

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
