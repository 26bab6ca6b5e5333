// Test fixture: P25 Phase 1 C4FM signals built from the modulation's
// definition (TIA-102.BAAA): 4FSK symbols +3 +1 -1 -3 at 4800 baud, shaped by
// the raised-cosine Nyquist filter (flat to 1920 Hz, zero from 2880 Hz) and
// the shaping filter P(f) = (pi f / 4800) / sin(pi f / 4800), frequency
// modulated at 600 Hz per symbol unit (+-1800 Hz for +-3) and sampled at
// 208000 pairs/s. Frames: the 48-bit sync 5575F5FF77FF, the network
// identifier (NAC and DUID with their 48 BCH check bits) and status symbols
// after every 70 data bits.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "streaming/iq_stream.h"

namespace p25_test {

inline constexpr double kInputRate = 208000.0;
inline constexpr double kBaud = 4800.0;

// Symbol of a dibit, most significant bit first: 00 +1, 01 +3, 10 -1, 11 -3.
inline std::int8_t SymbolOfDibit(std::uint8_t hi, std::uint8_t lo) {
  static constexpr std::int8_t kSymbols[4] = {1, 3, -1, -3};
  return kSymbols[(hi << 1) | lo];
}

// Random 4FSK symbols, the same for the same seed.
inline std::vector<std::int8_t> RandomSymbols(std::size_t count, unsigned seed) {
  static constexpr std::int8_t kValues[4] = {1, 3, -1, -3};
  std::mt19937 rng(seed);
  std::vector<std::int8_t> symbols(count);
  for (auto& s : symbols) s = kValues[rng() % 4];
  return symbols;
}

inline std::vector<std::int8_t> SymbolsOfBits(const std::vector<std::uint8_t>& bits) {
  std::vector<std::int8_t> symbols;
  for (std::size_t k = 0; k + 1 < bits.size(); k += 2) symbols.push_back(SymbolOfDibit(bits[k], bits[k + 1]));
  return symbols;
}

inline void AppendBits(std::vector<std::uint8_t>& bits, std::uint64_t value, unsigned count) {
  for (unsigned k = count; k-- > 0;) bits.push_back(static_cast<std::uint8_t>((value >> k) & 1));
}

// Network identifier: NAC x 16 + DUID followed by its (63,16,23) BCH check
// bits and the parity bit, each the parity of the word under its mask.
inline std::vector<std::uint8_t> NidBits(unsigned nac, unsigned duid) {
  static constexpr std::array<std::uint16_t, 48> kMasks = {
      0xEC47, 0x9A64, 0x4D32, 0x2699, 0xFF0B, 0x93C2, 0x49E1, 0xC8B7, 0x881C, 0x440E, 0x2207, 0xFD44,
      0x7EA2, 0x3F51, 0xF3EF, 0x95B0, 0x4AD8, 0x256C, 0x12B6, 0x095B, 0xE8EA, 0x7475, 0xD67D, 0x8779,
      0xAFFB, 0xBBBA, 0x5DDD, 0xC2A9, 0x8D13, 0xAACE, 0x5567, 0xC6F4, 0x637A, 0x31BD, 0xF499, 0x960B,
      0xA742, 0x53A1, 0xC597, 0x8E8C, 0x4746, 0x23A3, 0xFD96, 0x7ECB, 0xD322, 0x6991, 0xD88F, 0x0003};
  const std::uint16_t word = static_cast<std::uint16_t>((nac << 4) | (duid & 15));
  std::vector<std::uint8_t> bits;
  AppendBits(bits, word, 16);
  for (std::uint16_t mask : kMasks) bits.push_back(static_cast<std::uint8_t>(std::popcount(static_cast<unsigned>(word & mask)) & 1));
  return bits;
}

inline constexpr std::uint64_t kSync = 0x5575F5FF77FFull;

// One frame of `frame_bits` bits: sync, NID, then `payload` (zeros past its
// end), with a status dibit (01) at bits 70-71 and every 72 bits after.
inline std::vector<std::uint8_t> FrameBits(unsigned nac, unsigned duid, unsigned frame_bits,
                                           const std::vector<std::uint8_t>& payload = {}) {
  std::vector<std::uint8_t> data = NidBits(nac, duid);
  data.insert(data.end(), payload.begin(), payload.end());
  std::vector<std::uint8_t> bits;
  AppendBits(bits, kSync, 48);
  std::size_t next = 0;
  while (bits.size() < frame_bits) {
    if (bits.size() % 72 == 70) {
      bits.push_back(0);
      bits.push_back(1);
      continue;
    }
    bits.push_back(next < data.size() ? data[next] : 0);
    ++next;
  }
  bits.resize(frame_bits);
  return bits;
}

// Impulse response of H(f) P(f), scaled so that a symbol integrated over
// one symbol period (the receiver's averaging) reads its nominal value; at
// steps of 1/624000 s (624000 = 3 x 208000 = 130 x 4800), out to +-8 symbols.
inline constexpr int kPulseSpan = 8 * 130;
inline std::vector<double> C4fmPulse() {
  constexpr double pi = std::numbers::pi;
  auto response = [&](double f) {
    const double h = f <= 1920.0 ? 1.0 : f >= 2880.0 ? 0.0 : 0.5 + 0.5 * std::cos(2 * pi * f / 1920.0);
    const double x = pi * f / kBaud;
    const double p = f == 0.0 ? 1.0 : x / std::sin(x);
    return h * p;
  };
  constexpr int kSteps = 2880;
  std::vector<double> pulse(2 * kPulseSpan + 1);
  for (int m = -kPulseSpan; m <= kPulseSpan; ++m) {
    const double t = m / 624000.0;
    double sum = 0.0;
    for (int s = 0; s <= kSteps; ++s) {
      const double f = 2880.0 * s / kSteps;
      const double weight = (s == 0 || s == kSteps) ? 1.0 : (s % 2 == 1 ? 4.0 : 2.0);
      sum += weight * response(f) * std::cos(2 * pi * f * t);
    }
    pulse[m + kPulseSpan] = 2.0 / kBaud * sum * (2880.0 / kSteps) / 3.0;
  }
  return pulse;
}

// The C4FM signal of `symbols` (symbol k centred at k / 4800 s), with a
// carrier offset, as I/Q pairs of the given amplitude at 208000 pairs/s.
// The largest and smallest deviation (Hz, offset not included) go to
// `extremes` when it is not null.
struct Extremes {
  double max_hz = 0.0;
  double min_hz = 0.0;
};
inline std::vector<IqPair> C4fmSignal(const std::vector<std::int8_t>& symbols, double offset_hz,
                                      double amplitude = 8000.0, Extremes* extremes = nullptr) {
  static const std::vector<double> pulse = C4fmPulse();
  const std::size_t n = static_cast<std::size_t>(symbols.size() * (kInputRate / kBaud));
  std::vector<IqPair> out(n);
  double phase = 0.0;
  for (std::size_t s = 0; s < n; ++s) {
    const long long t = 3 * static_cast<long long>(s);  // in 1/624000 s
    long long k0 = (t - kPulseSpan + 129) / 130;
    if (k0 < 0) k0 = 0;
    double deviation = 0.0;
    for (long long k = k0; k < static_cast<long long>(symbols.size()) && 130 * k <= t + kPulseSpan; ++k) {
      deviation += 600.0 * symbols[k] * pulse[t - 130 * k + kPulseSpan];
    }
    if (extremes != nullptr) {
      extremes->max_hz = std::max(extremes->max_hz, deviation);
      extremes->min_hz = std::min(extremes->min_hz, deviation);
    }
    phase += 2 * std::numbers::pi * (deviation + offset_hz) / kInputRate;
    phase = std::remainder(phase, 2 * std::numbers::pi);
    out[s].I = static_cast<std::int16_t>(std::lround(amplitude * std::cos(phase)));
    out[s].Q = static_cast<std::int16_t>(std::lround(amplitude * std::sin(phase)));
  }
  return out;
}

// A steady carrier `offset_hz` from the tuned frequency.
inline std::vector<IqPair> Carrier(std::size_t pairs, double offset_hz, double amplitude = 8000.0) {
  std::vector<IqPair> out(pairs);
  for (std::size_t s = 0; s < pairs; ++s) {
    const double phase = 2 * std::numbers::pi * offset_hz * s / kInputRate;
    out[s].I = static_cast<std::int16_t>(std::lround(amplitude * std::cos(phase)));
    out[s].Q = static_cast<std::int16_t>(std::lround(amplitude * std::sin(phase)));
  }
  return out;
}

}  // namespace p25_test
