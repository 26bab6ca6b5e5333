// Test side: a DMR base station's outbound channel built from ETSI TS 102
// 361-1 alone, without the library's tables or generator. Time slot 1
// carries a voice superframe (bursts A to F: the voice sync in A, the EMB
// and the embedded LC of a group call in B to E, a null fragment in F) whose
// voice frames are the 1031 Hz test tone frame; time slot 2 carries idle
// data bursts. Every burst follows its CACH (TACT with its Hamming code, and
// a null payload). The symbols are shaped by a root-raised-cosine filter
// (roll-off 0.2) at 4800 symbols per second into a frequency of +-648 Hz
// and +-1944 Hz, which FM-modulates a carrier at any sample rate, with a
// carrier offset, or gives the discriminator audio for dsdcc.
#pragma once

#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <numeric>
#include <vector>

#include "options/common/test_host/pulses.h"
#include "streaming/iq_stream.h"

namespace etsi_dmr {

using Bits = std::vector<std::uint8_t>;

// 9.1.1: base station sourced voice and data sync.
inline constexpr std::uint64_t kBsVoiceSync = 0x755FD7DF75F7;
inline constexpr std::uint64_t kBsDataSync = 0xDFF57D75DF5D;
// 9.3.6 data type: idle.
inline constexpr unsigned kDataTypeIdle = 9;
// The 1031 Hz test tone's voice frame (72 bits), three to a burst.
inline constexpr std::uint8_t kToneFrame[9] = {0xCE, 0xA8, 0xFE, 0x83, 0xAC, 0xC4, 0x58, 0x20, 0x0A};

inline void Append(Bits& out, std::uint64_t value, unsigned n) {
  for (unsigned k = 0; k < n; ++k) out.push_back(static_cast<std::uint8_t>((value >> (n - 1 - k)) & 1));
}

// Remainder of data(x) x^m modulo the generator g (degree m).
inline std::uint32_t PolyRemainder(std::uint32_t data, unsigned data_bits, std::uint32_t g, unsigned m) {
  std::uint32_t r = data << m;
  for (int bit = static_cast<int>(data_bits + m) - 1; bit >= static_cast<int>(m); --bit) {
    if ((r >> bit) & 1) r ^= g << (bit - m);
  }
  return r;
}

inline unsigned Parity(std::uint32_t v) { return static_cast<unsigned>(__builtin_popcount(v) & 1); }

// B.3.1 Golay (20,8): the (23,12) Golay code of generator
// x^11 + x^10 + x^6 + x^5 + x^4 + x^2 + 1, extended by an even parity bit
// and shortened to 8 data bits: 12 parity bits.
inline std::uint32_t Golay2087(std::uint32_t data) {
  const std::uint32_t p11 = PolyRemainder(data, 8, 0xC75, 11);
  return p11 << 1 | Parity(data ^ p11);
}

// B.3.2 quadratic residue (16,7,6): the (15,7) code of generator
// x^8 + x^5 + x^4 + x^3 + 1 and an even parity bit: the 16-bit code word.
inline std::uint32_t Qr1676(std::uint32_t data) {
  const std::uint32_t p8 = PolyRemainder(data, 7, 0x139, 8);
  return data << 9 | p8 << 1 | Parity(data ^ p8);
}

// B.3.5 Hamming (7,4,3) of the TACT: AT, TC, LCSS then H2, H1, H0.
inline std::uint32_t Tact(unsigned at, unsigned tc, unsigned lcss) {
  const unsigned ls1 = lcss >> 1 & 1, ls0 = lcss & 1;
  const unsigned h2 = at ^ tc ^ ls1, h1 = tc ^ ls1 ^ ls0, h0 = at ^ tc ^ ls0;
  return at << 6 | tc << 5 | lcss << 3 | h2 << 2 | h1 << 1 | h0;
}

// 9.1.4: the CACH's 24 bits, the TACT's 7 at positions 0, 4, 8, 12, 14, 18
// and 22 and the 17 payload bits in the others.
inline void AppendCach(Bits& out, std::uint32_t tact, std::uint32_t payload) {
  constexpr bool kTactAt[24] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
  unsigned t = 0, p = 0;
  for (unsigned k = 0; k < 24; ++k) {
    out.push_back(kTactAt[k] ? static_cast<std::uint8_t>(tact >> (6 - t++) & 1)
                             : static_cast<std::uint8_t>(payload >> (16 - p++) & 1));
  }
}

// B.3.4 Hamming (16,11,4): the 5 parity bits of row d[0..10] into d[11..15].
inline void Hamming16114(std::uint8_t* d) {
  d[11] = d[0] ^ d[1] ^ d[2] ^ d[3] ^ d[5] ^ d[7] ^ d[8];
  d[12] = d[1] ^ d[2] ^ d[3] ^ d[4] ^ d[6] ^ d[8] ^ d[9];
  d[13] = d[2] ^ d[3] ^ d[4] ^ d[5] ^ d[7] ^ d[9] ^ d[10];
  d[14] = d[0] ^ d[1] ^ d[2] ^ d[4] ^ d[6] ^ d[7] ^ d[10];
  d[15] = d[0] ^ d[2] ^ d[5] ^ d[6] ^ d[8] ^ d[9] ^ d[10];
}

// B.2.1 embedded signalling: the 72 LC bits and the 5-bit checksum (B.3.11,
// the LC bytes' sum modulo 31) in a 16 x 8 matrix, rows 0 to 6 Hamming
// (16,11,4) coded, row 7 the columns' even parity, sent column by column:
// four 32-bit fragments for bursts B to E.
inline std::array<std::uint32_t, 4> EmbeddedLc(const std::uint8_t lc[9]) {
  const unsigned checksum = std::accumulate(lc, lc + 9, 0u) % 31;
  std::uint8_t m[8][16] = {};
  unsigned bit = 0;
  const auto lc_bit = [&] { const unsigned b = bit++; return static_cast<std::uint8_t>(lc[b / 8] >> (7 - b % 8) & 1); };
  for (unsigned row = 0; row < 7; ++row) {
    const unsigned data_columns = row < 2 ? 11 : 10;
    for (unsigned col = 0; col < data_columns; ++col) m[row][col] = lc_bit();
    if (row >= 2) m[row][10] = static_cast<std::uint8_t>(checksum >> (6 - row) & 1);
    Hamming16114(m[row]);
  }
  for (unsigned col = 0; col < 16; ++col) {
    for (unsigned row = 0; row < 7; ++row) m[7][col] ^= m[row][col];
  }
  std::array<std::uint32_t, 4> fragments{};
  for (unsigned k = 0; k < 128; ++k) {
    const unsigned col = k / 8, row = k % 8;
    fragments[k / 32] = fragments[k / 32] << 1 | m[row][col];
  }
  return fragments;
}

// 7.1.1 full LC of a group voice call (FLCO 0, FID 0).
inline std::array<std::uint8_t, 9> GroupVoiceLc(std::uint8_t service_options, std::uint32_t group,
                                                std::uint32_t source) {
  return {0x00, 0x00, service_options, static_cast<std::uint8_t>(group >> 16), static_cast<std::uint8_t>(group >> 8),
          static_cast<std::uint8_t>(group), static_cast<std::uint8_t>(source >> 16),
          static_cast<std::uint8_t>(source >> 8), static_cast<std::uint8_t>(source)};
}

inline void AppendToneBits(Bits& out, unsigned from, unsigned n) {
  for (unsigned k = from; k < from + n; ++k) out.push_back(kToneFrame[(k % 72) / 8] >> (7 - k % 8) & 1);
}

// 9.1.2 voice burst: 108 voice bits, 48 sync or EMB/embedded bits, 108 voice
// bits; the voice bits are three tone frames.
inline void AppendVoiceBurst(Bits& out, const Bits& middle) {
  AppendToneBits(out, 0, 108);
  out.insert(out.end(), middle.begin(), middle.end());
  AppendToneBits(out, 108, 108);
}

// Fill bits of an idle burst's info field: a PN9 sequence (x^9 + x^5 + 1),
// balanced as the coded idle message is.
inline void AppendFill(Bits& out, std::uint32_t& pn9, unsigned n) {
  for (unsigned k = 0; k < n; ++k) {
    const unsigned bit = (pn9 >> 8 ^ pn9 >> 4) & 1;
    pn9 = (pn9 << 1 | bit) & 0x1FF;
    out.push_back(static_cast<std::uint8_t>(bit));
  }
}

// 9.1.3 data burst: 98 info bits, slot type (colour code, data type, Golay
// parity) split 10 and 10 around the data sync, 98 info bits.
inline void AppendIdleBurst(Bits& out, unsigned colour_code, std::uint32_t& pn9) {
  const std::uint32_t data = colour_code << 4 | kDataTypeIdle;
  const std::uint32_t slot_type = data << 12 | Golay2087(data);
  AppendFill(out, pn9, 98);
  Append(out, slot_type >> 10, 10);
  Append(out, kBsDataSync, 48);
  Append(out, slot_type & 0x3FF, 10);
  AppendFill(out, pn9, 98);
}

// `superframes` x 360 ms of the channel: the bits in the order sent.
inline Bits BaseStationBits(unsigned colour_code, const std::array<std::uint8_t, 9>& lc, unsigned superframes) {
  const std::array<std::uint32_t, 4> fragments = EmbeddedLc(lc.data());
  // 9.3.3 LCSS of the bursts B to F: first, continuation, continuation, last,
  // single (the null fragment).
  constexpr unsigned kLcss[5] = {1, 3, 3, 2, 0};
  Bits out;
  std::uint32_t pn9 = 0x1FF;
  for (unsigned s = 0; s < superframes; ++s) {
    for (unsigned burst = 0; burst < 6; ++burst) {
      // Time slot 1 (TC 0): the voice burst.
      AppendCach(out, Tact(1, 0, 0), 0);
      Bits middle;
      if (burst == 0) {
        Append(middle, kBsVoiceSync, 48);
      } else {
        const std::uint32_t emb = Qr1676(colour_code << 3 | 0 << 2 | kLcss[burst - 1]);
        Append(middle, emb >> 8, 8);
        Append(middle, burst < 5 ? fragments[burst - 1] : 0, 32);
        Append(middle, emb & 0xFF, 8);
      }
      AppendVoiceBurst(out, middle);
      // Time slot 2 (TC 1): idle.
      AppendCach(out, Tact(0, 1, 0), 0);
      AppendIdleBurst(out, colour_code, pn9);
    }
  }
  return out;
}

// 10.2.1 dibit to symbol: 01 +3, 00 +1, 10 -1, 11 -3.
inline std::vector<int> Symbols(const Bits& bits) {
  std::vector<int> out;
  for (std::size_t k = 0; k + 1 < bits.size(); k += 2) {
    const unsigned dibit = bits[k] << 1 | bits[k + 1];
    constexpr int kSymbol[4] = {1, 3, -1, -3};
    out.push_back(kSymbol[dibit]);
  }
  return out;
}

// The transmitter's frequency (Hz) at `rate` samples per second: each symbol
// s a pulse of s x 648 Hz, 4800 symbols per second, root-raised-cosine of
// roll-off 0.2 (10.2.2).
inline std::vector<double> Frequency(const std::vector<int>& symbols, unsigned rate) {
  constexpr unsigned kSymbolRate = 4800;
  constexpr int kSpan = 16;  // symbols each side of a pulse
  const unsigned g = std::gcd(rate, kSymbolRate);
  const unsigned cycle_samples = rate / g, cycle_symbols = kSymbolRate / g;
  constexpr int kTaps = 2 * kSpan + 1;
  std::vector<int> centre(cycle_samples);
  std::vector<double> taps(cycle_samples * kTaps);
  for (unsigned r = 0; r < cycle_samples; ++r) {
    const double t = static_cast<double>(r) * cycle_symbols / cycle_samples;
    centre[r] = static_cast<int>(std::floor(t));
    for (int j = -kSpan; j <= kSpan; ++j) {
      taps[r * kTaps + j + kSpan] = opt_test::RootRaisedCosine(t - centre[r] - j, 0.2);
    }
  }
  const std::size_t samples = symbols.size() * cycle_samples / cycle_symbols;
  std::vector<double> hz(samples);
  for (std::size_t n = 0; n < samples; ++n) {
    const unsigned r = static_cast<unsigned>(n % cycle_samples);
    const int c = static_cast<int>(n / cycle_samples * cycle_symbols) + centre[r];
    double f = 0.0;
    for (int j = -kSpan; j <= kSpan; ++j) {
      // The channel repeats: the pulses wrap around its ends.
      const int count = static_cast<int>(symbols.size());
      const auto at = static_cast<std::size_t>((c + j + count) % count);
      f += symbols[at] * 648.0 * taps[r * kTaps + j + kSpan];
    }
    hz[n] = f;
  }
  return hz;
}

// FM: the carrier of `amplitude`, `offset_hz` off, moved by the frequency.
inline std::vector<IqPair> Modulate(const std::vector<double>& hz, unsigned rate, double offset_hz,
                                    double amplitude = 10000.0) {
  std::vector<IqPair> out(hz.size());
  double phase = 0.0;
  for (std::size_t n = 0; n < hz.size(); ++n) {
    phase = std::remainder(phase + 2.0 * std::numbers::pi * (hz[n] + offset_hz) / rate, 2.0 * std::numbers::pi);
    out[n] = IqPair{static_cast<std::int16_t>(std::lround(amplitude * std::cos(phase))),
                    static_cast<std::int16_t>(std::lround(amplitude * std::sin(phase)))};
  }
  return out;
}

}  // namespace etsi_dmr
