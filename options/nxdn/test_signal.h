// Test helpers: the air between a radio and the library (the 4FSK path's
// loopback channel carries 48000 pairs per second to the receiver's
// 208000): a radio's 4FSK signal, and the generator's symbols read back from
// its stream by a plain discriminator.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "options/fsk4/fsk4_internal.h"
#include "options/fsk4/loopback_channel.h"
#include "streaming/iq_stream.h"

namespace nxdn_test {

inline constexpr double kRxPairsPerSecond = 208000.0;
inline constexpr double kTxPairsPerSecond = 48000.0;

inline std::vector<std::int8_t> RandomSymbols(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  static constexpr std::int8_t kLevels[4] = {-3, -1, 1, 3};
  std::vector<std::int8_t> s(n);
  for (auto& v : s) v = kLevels[rng() & 3];
  return s;
}

// The pairs the channel holds for the receiver, taken.
inline std::vector<IqPair> TakeAll(fsk4::LoopbackChannel& air) {
  std::vector<IqPair> out(air.available());
  air.Pop(out.data(), static_cast<std::uint32_t>(out.size()));
  return out;
}

// A radio's signal at 2400 symbols per second and `unit_hz` per level
// step, shaped as the generator shapes its own (the 220-tap prototype at 20
// pairs a symbol), made at 48000 pairs per second and carried to 208000.
// A symbol value is its level in steps (2: a carrier between +1 and +3).
inline std::vector<IqPair> RadioSignal(const std::vector<std::int8_t>& symbols, double unit_hz,
                                       double amplitude = 8000.0) {
  const auto& h = fsk4::ShapingPrototype20(fsk4::Fsk4Variant::kNxdn, 0);
  constexpr unsigned kPairs = 20;
  std::vector<double> hz(symbols.size() * kPairs + h.size(), 0.0);
  for (std::size_t k = 0; k < symbols.size(); ++k)
    for (std::size_t t = 0; t < h.size(); ++t) hz[k * kPairs + t] += symbols[k] * unit_hz * kPairs * h[t];
  std::vector<IqPair> iq(hz.size());
  double phase = 0.0;
  for (std::size_t i = 0; i < hz.size(); ++i) {
    phase += 2.0 * std::numbers::pi * hz[i] / kTxPairsPerSecond;
    iq[i] = IqPair{static_cast<std::int16_t>(std::lround(amplitude * std::cos(phase))),
                   static_cast<std::int16_t>(std::lround(amplitude * std::sin(phase)))};
  }
  fsk4::LoopbackChannel air;
  air.Push(iq.data(), static_cast<std::uint32_t>(iq.size()));
  return TakeAll(air);
}

// Symbol decisions of a 48000-pair FM stream: the discriminator's frequency
// sampled every `pairs_per_symbol` pairs from `first` and sliced at 0 and
// +-2 unit steps.
inline std::vector<std::int8_t> Discriminate(const std::vector<IqPair>& iq, unsigned pairs_per_symbol,
                                             unsigned first, double unit_hz) {
  std::vector<std::int8_t> out;
  for (std::size_t i = first + 1; i < iq.size(); i += pairs_per_symbol) {
    const double re = double(iq[i].I) * iq[i - 1].I + double(iq[i].Q) * iq[i - 1].Q;
    const double im = double(iq[i].Q) * iq[i - 1].I - double(iq[i].I) * iq[i - 1].Q;
    const double hz = std::atan2(im, re) * kTxPairsPerSecond / (2.0 * std::numbers::pi) / unit_hz;
    out.push_back(static_cast<std::int8_t>(hz > 2 ? 3 : hz > 0 ? 1 : hz > -2 ? -1 : -3));
  }
  return out;
}

}  // namespace nxdn_test
