// What the ITCR receiver measures after each pass: the pattern bit-error
// rate over cycles of four packets, RF level, pi/4-DQPSK modulation quality
// with the frequency loop that steers the NCO, I/Q imbalance, and the
// displays (constellation, frequency constellation, eye, histogram).
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>

#include "options/transom/receiver.h"

namespace transom {

struct TransomRxShared;
struct PatternBerState;

// Bits of a packet's head and identification stages.
inline constexpr int kHeadBits = 64;
inline constexpr int kIdentBits = 48;
inline constexpr int kMinPacketBits = kHeadBits + kIdentBits;

// Clears the received-bit ring, the packet and cycle statistics and the
// counts; the loaded set and the BER mode stay.
void PatternBerRestart(PatternBerState& ber);

// The BER of the cycle measured so far (percent), -1 when no bits counted.
double PatternCycleBer(const PatternBerState& ber);

// One pass's pattern bit-error step with the bits it decided. Returns how
// many of those bits belonged to a packet that was completed in this pass
// (the receiver then drops its sync), or -1 when none was completed.
int PatternBerStep(TransomRxShared& rx, bool synced, std::span<const std::uint8_t> bits);

// The measurements' working arrays, one per process, sized for the most
// symbols a pass decides; every value used is written for the pass first.
struct MeasureWork {
  using Cx = std::complex<double>;
  // Modulation: the symbol instants, the kept ones, their magnitudes and
  // angles (radians), ideal points (0..7), the derotated instants, their
  // angles (degrees) and error vectors.
  std::array<Cx, kMaxPassSymbols> z;
  std::array<Cx, kMaxPassSymbols> kept;
  std::array<double, kMaxPassSymbols> magnitude_of;
  std::array<double, kMaxPassSymbols> angle;
  std::array<int, kMaxPassSymbols> point;
  std::array<Cx, kMaxPassSymbols> d;
  std::array<double, kMaxPassSymbols> d_angle;
  std::array<Cx, kMaxPassSymbols> e;
  // Displays: the constellation's samples (13 a symbol) and the symbols'
  // corrected frequencies.
  std::array<double, kMaxPassSymbols * kSamplesPerSymbol> ci, cq;
  std::array<float, kMaxPassSymbols> f;
};

// RF level of the block's filtered samples into the level rings and results.
void MeasureLevel(TransomRxShared& rx, const ItcrReceiver& receiver);

// Modulation quality, frequency loop and I/Q imbalance over the pass's
// symbol instants (at least 10 bits decided).
void MeasureModulation(TransomRxShared& rx, const ItcrReceiver& receiver, MeasureWork& work);

// Constellation, frequency constellation, eye and histogram of the pass.
void MeasureDisplays(TransomRxShared& rx, const ItcrReceiver& receiver, std::size_t bits, MeasureWork& work);

// Counts a pass for the frequency loop's reset: a pass that ended
// synchronised mid-packet restarts the count, any other adds one; at 100 the
// loop's filter and integrator are cleared (its correction stays).
void LoopPassDone(TransomRxShared& rx, bool synced_mid_packet);

}  // namespace transom
