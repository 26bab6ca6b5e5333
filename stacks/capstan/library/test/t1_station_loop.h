// A T1 base station's downlink (the tests' radio, EN 300 392-2 and
// EN 300 394-1) as a playback file of whole multiframes that the signal
// service plays in a loop without a seam: timeslot 1 of frame 18 carries the
// SB with the BNCH/T, every other slot a TCH/7.2 block of PN9 with chosen
// payload bits flipped.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "stacks/capstan/test_doubles/pn9_reference.h"
#include "streaming/iq_stream.h"
#include "testing/tetra_radio/base_station.h"

namespace capstan {

struct T1StationAir {
  double first_symbol_at = 37.5;  // samples at 208,000 a second
  double amplitude = 6000.0;
  double frequency_hz = 0.0;      // whole turns over the file, so that its end meets its start
};

// `multiframes` multiframes at 208,000 pairs a second, rendered from a
// stream that repeats them (the pulses' tails run across the joint) with PN9
// from phase `pn9` and the payload bits `flips` of each test block flipped.
inline std::vector<IqPair> T1StationLoop(const tetra_radio::T1Cell& cell, std::size_t multiframes, std::uint32_t pn9,
                                         const std::vector<std::size_t>& flips, const T1StationAir& on_air) {
  const std::size_t slots = multiframes * 72;
  std::vector<tetra_radio::Bits> bursts;
  for (std::size_t b = 0; b < slots; ++b) {
    if (b % 72 == 68) {  // frame 18, timeslot 1
      bursts.push_back(cell.SyncBurst(1, 60));
      continue;
    }
    tetra_radio::Bits payload(432);
    for (std::size_t i = 0; i < 432; ++i) payload[i] = o153::Bit(pn9 + i);
    pn9 = (pn9 + 432) % o153::kPeriod;
    tetra_radio::Bits burst = cell.Tch72Burst(payload);
    tetra_radio::FlipPayloadBits(burst, flips);
    bursts.push_back(burst);
  }
  tetra_radio::DownlinkAir air(208000.0, on_air.first_symbol_at, on_air.amplitude, on_air.frequency_hz);
  for (std::size_t b = 0; b < 3 * slots; ++b) air.AddSlot(bursts[b % slots]);
  const std::size_t pairs_count = slots * 8840 / 3;
  std::vector<IqPair> pairs = air.Take(pairs_count, pairs_count);
  // The symbols turn the carrier by eighths of a turn; what the whole file
  // leaves over a whole number of turns (flipped bits are no longer taken
  // back by the phase adjustment bits) is spread over the file, a frequency
  // offset of hundredths of a hertz, so that its end meets its start.
  int eighths = 0;
  for (const tetra_radio::Bits& burst : bursts) {
    for (std::size_t i = 0; i + 1 < burst.size(); i += 2) {
      eighths += burst[i] == 0 ? (burst[i + 1] == 0 ? 1 : 3) : (burst[i + 1] == 0 ? -1 : -3);
    }
  }
  const double turn = (eighths % 8) * 3.14159265358979323846 / 4.0;
  for (std::size_t n = 0; n < pairs.size(); ++n) {
    const std::complex<double> v = std::complex<double>(pairs[n].I, pairs[n].Q) *
                                   std::polar(1.0, -turn * static_cast<double>(n) / static_cast<double>(pairs_count));
    pairs[n] = IqPair{static_cast<std::int16_t>(std::lround(v.real())), static_cast<std::int16_t>(std::lround(v.imag()))};
  }
  return pairs;
}

}  // namespace capstan
