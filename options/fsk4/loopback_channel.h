// A radio channel for looping the 4FSK generator into the receiver, used by
// the tests and the benchmark: the generator's 48000 pairs/s are
// interpolated to the receiver's 208000 pairs/s (13/3), optionally played
// slightly fast or slow (a symbol-rate offset) and turned by a carrier
// offset.
#pragma once

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <numbers>
#include <vector>

#include "options/common/dsp_polyphase.h"
#include "streaming/iq_stream.h"

namespace fsk4 {

class LoopbackChannel {
 public:
  // rate_offset: relative (2e-4 plays the signal 200 ppm fast).
  explicit LoopbackChannel(double carrier_offset_hz = 0.0, double rate_offset = 0.0)
      : offset_hz_(carrier_offset_hz), step_(1.0 + rate_offset) {
    // Kaiser-windowed sinc at 624000 samples/s, cut-off 12 kHz, 13 x 24
    // taps summing to 13 (unit gain after interpolation by 13).
    constexpr int n = kPhases * kTapsPerPhase;
    std::vector<double> proto(n);
    const double centre = (n - 1) / 2.0;
    double sum = 0.0;
    for (int k = 0; k < n; ++k) {
      const double t = k - centre;
      const double x = 2.0 * 12000.0 / 624000.0 * t;
      const double sinc = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
      const double r = t / centre;
      proto[k] = sinc * I0(6.0 * std::sqrt(std::max(0.0, 1.0 - r * r)));
      sum += proto[k];
    }
    for (double& v : proto) v *= kPhases / sum;
    opt::Dsp_FirInit(i_.Ref(), kPhases, proto.data(), n, 3);
    opt::Dsp_FirInit(q_.Ref(), kPhases, proto.data(), n, 3);
  }

  // Takes a block of generator pairs.
  void Push(const IqPair* pairs, std::uint32_t count) {
    in_i_.resize(count);
    in_q_.resize(count);
    for (std::uint32_t k = 0; k < count; ++k) {
      in_i_[k] = pairs[k].I;
      in_q_[k] = pairs[k].Q;
    }
    const std::uint32_t cap = opt::Dsp_OutputCount(i_.record, count) + 1;
    out_i_.resize(cap);
    out_q_.resize(cap);
    const std::uint32_t n = opt::Dsp_FirRun(i_.Ref(), in_i_.data(), count, out_i_.data(), cap);
    opt::Dsp_FirRun(q_.Ref(), in_q_.data(), count, out_q_.data(), cap);
    fast_.erase(fast_.begin(), fast_.begin() + static_cast<std::ptrdiff_t>(consumed_));
    consumed_ = 0;
    for (std::uint32_t k = 0; k < n; ++k) fast_.push_back({out_i_[k], out_q_[k]});
    // Read the 208000 pairs/s stream at the rate asked for, linearly
    // interpolated (the signal is far oversampled), then turn it by a
    // phasor advanced by multiplication.
    const double w = 2.0 * std::numbers::pi * offset_hz_ / 208000.0;
    const double wc = std::cos(w), ws = std::sin(w);
    while (position_ + 1.0 < static_cast<double>(fast_.size())) {
      const auto k = static_cast<std::size_t>(position_);
      const double u = position_ - k;
      const double re = fast_[k].re * (1.0 - u) + fast_[k + 1].re * u;
      const double im = fast_[k].im * (1.0 - u) + fast_[k + 1].im * u;
      out_.push_back({Clamp(re * rot_re_ - im * rot_im_), Clamp(re * rot_im_ + im * rot_re_)});
      const double r = rot_re_ * wc - rot_im_ * ws;
      rot_im_ = rot_re_ * ws + rot_im_ * wc;
      rot_re_ = r;
      position_ += step_;
    }
    const double norm = 1.0 / std::hypot(rot_re_, rot_im_);
    rot_re_ *= norm;
    rot_im_ *= norm;
    consumed_ = static_cast<std::size_t>(position_);
    position_ -= static_cast<double>(consumed_);
  }

  std::size_t available() const { return out_.size() - taken_; }
  // Takes `count` receiver pairs (count <= available()).
  void Pop(IqPair* pairs, std::uint32_t count) {
    std::copy_n(out_.begin() + static_cast<std::ptrdiff_t>(taken_), count, pairs);
    taken_ += count;
    if (taken_ > 65536) {
      out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(taken_));
      taken_ = 0;
    }
  }

 private:
  static constexpr std::uint32_t kPhases = 13;
  static constexpr std::uint32_t kTapsPerPhase = 24;
  struct Complex {
    double re, im;
  };
  static double I0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k) {
      term *= (x / (2.0 * k)) * (x / (2.0 * k));
      sum += term;
    }
    return sum;
  }
  static std::int16_t Clamp(double v) {
    return static_cast<std::int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v))));
  }

  double offset_hz_;
  double step_;
  double position_ = 0.0;
  double rot_re_ = 1.0;
  double rot_im_ = 0.0;
  std::size_t consumed_ = 0;
  std::size_t taken_ = 0;
  opt::Dsp_PolyphaseStore<kPhases, kTapsPerPhase> i_{};
  opt::Dsp_PolyphaseStore<kPhases, kTapsPerPhase> q_{};
  std::vector<double> in_i_, in_q_, out_i_, out_q_;
  std::vector<Complex> fast_;
  std::vector<IqPair> out_;
};

}  // namespace fsk4
