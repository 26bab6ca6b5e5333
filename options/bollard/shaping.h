// Root-raised-cosine pulses of the DMR 4FSK signal (roll-off 0.2): the
// generator's shaping filter and the receiver's symbol filter are each one
// half of the raised-cosine channel, so symbol centres are free of
// intersymbol interference.
#pragma once

#include <cstddef>
#include <span>

namespace bollard {

inline constexpr double kRollOff = 0.2;

// The root raised cosine at t symbols from its centre.
double RootRaisedCosine(double t, double roll_off);

// Fills taps with the pulse sampled at samples_per_symbol, centred on the
// middle tap, scaled to unit sum.
void Dsp_RootRaisedCosineTaps(std::span<double> taps, double samples_per_symbol, double roll_off);

}  // namespace bollard
