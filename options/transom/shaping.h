// Pulse-shaping filters of the ITCR receiver and generator.
#pragma once

#include <array>
#include <vector>

namespace transom {

// Root-raised-cosine taps with roll-off `beta` at `samples_per_symbol`,
// centred, normalised to a tap sum of 1.
std::vector<double> RootRaisedCosine(int taps, double beta, double samples_per_symbol);

// The generator's shaping filter at 16000 symbols per second (tap sum 1.4).
extern const std::array<double, 67> kShaping16k;

}  // namespace transom
