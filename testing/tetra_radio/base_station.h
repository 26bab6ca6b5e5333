// The tests' TETRA base station in the T1 test mode of EN 300 394-1, built on
// the radio of tetra_radio.h (its own coding, nothing of the product):
// continuous downlink bursts of EN 300 392-2 clause 9 (normal and
// synchronisation bursts with their phase adjustment bits), the BSCH (SYNC)
// and BNCH/T of frame 18, TCH/7.2 or SCH/F payloads, and bit errors placed at
// chosen positions of a burst's payload.
#pragma once

#include <complex>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "testing/tetra_radio/tetra_radio.h"

namespace tetra_radio {

// 9.4.4.3.6: the two phase adjustment bits that bring the phase change of
// burst bits [first, last] (0-based, whole symbols) back to a multiple of 2π.
Bits PhaseAdjustment(const Bits& burst, std::size_t first, std::size_t last);

// 9.4.4.2.6 normal continuous downlink burst (510 bits): q11..q22, HA,
// block 1 (216), broadcast block (14), training sequence 1 (one full-slot
// block) or 2 (two half-slot blocks), broadcast block (16), block 2 (216),
// HB, q1..q10. `aach` is the 30-bit coded broadcast block.
Bits NormalDownlinkBurst(const Bits& block1, const Bits& aach, const Bits& block2, bool half_slots);
// 9.4.4.2.5 synchronisation continuous downlink burst (510 bits): q11..q22,
// HC, frequency correction (80), coded BSCH (120), synchronisation training
// sequence (38), broadcast block (30), SB2 block (216), HD, q1..q10.
Bits SyncDownlinkBurst(const Bits& bsch, const Bits& aach, const Bits& sb2);

// The SB2 block of a base station in the T1 test mode (EN 300 394-1 BNCH/T):
// the SYSINFO fields up to RADIO_DOWNLINK_TIMEOUT, then Tx_on, the second T1
// flag, the T1 burst type (5 bits), the loop-back flag, the third flag and a
// 5-bit field; 124 bits with fill.
struct BnchT {
  unsigned main_carrier = 1000, band = 4, offset = 0, duplex_spacing = 0, reverse = 0;
  unsigned tx_on = 1, second_flag = 0, burst_type = 7, loop_back = 0, third_flag = 0, last_field = 0;
};
Bits BnchTBits(const BnchT& b);

// A T1 base station's cell: its identity and the slot it sends.
struct T1Cell {
  unsigned mcc = 262, mnc = 1, colour_code = 5;
  BnchT bnch_t;
  Bits Scrambling(std::size_t count = 432) const { return ScramblingSequence(mcc, mnc, colour_code, count); }
  // The synchronisation burst of timeslot `tn` (1..4), frame 18, multiframe `mn`.
  Bits SyncBurst(unsigned tn, unsigned mn, std::uint32_t aach_info = 0) const;
  // A normal burst carrying 432 TCH/7.2 bits (scrambled, not coded).
  Bits Tch72Burst(const Bits& payload432, std::uint32_t aach_info = 0) const;
  // A normal burst carrying one SCH/F block (268 bits).
  Bits SchFBurst(const Bits& payload268, std::uint32_t aach_info = 0) const;
  // A normal burst carrying two SCH/HD blocks (124 bits each).
  Bits HalfSlotBurst(const Bits& block1, const Bits& block2, std::uint32_t aach_info = 0) const;
};

// The positions of a normal downlink burst's two 216-bit blocks.
inline constexpr std::size_t kBlock1At = 14;
inline constexpr std::size_t kBlock2At = 282;
// Flips bits `positions` (indices into the 432 payload bits: block 1 then
// block 2) of a normal downlink burst.
void FlipPayloadBits(Bits& burst, const std::vector<std::size_t>& positions);

// The base station's continuous downlink on the air, rendered slot after
// slot (255 symbols of a 510-bit burst each, the phase running on from burst
// to burst) at `rate`, with a carrier offset; samples are taken once the
// slots that reach them have been added.
class DownlinkAir {
 public:
  DownlinkAir(double rate, double first_symbol_at, double amplitude, double frequency_hz);
  void AddSlot(const Bits& burst510);
  // Samples [from, from + count); those not rendered yet read 0.
  std::vector<IqPair> Take(std::size_t from, std::size_t count) const;
  // Samples that no slot still to come reaches.
  std::size_t complete() const;

 private:
  // The pulse's samples around a symbol, by the symbol's sub-sample place
  // (few places recur when the rate is a rational multiple of the symbol rate).
  const std::vector<double>& PulseAt(double fraction);

  double rate_, first_at_, amplitude_, frequency_;
  double phase_ = 0.0;
  std::size_t symbols_ = 0;
  std::vector<std::complex<double>> signal_;
  std::map<long long, std::vector<double>> pulses_;
};

// An RF loop from the test set's transmitter (48,000 pairs a second) back to
// its receiver (`rate`): band-limited interpolation, a delay in receive
// samples and a carrier offset.
class RfLoop {
 public:
  RfLoop(double rate, double delay_samples, double frequency_hz);
  void AddUplink(const IqPair* pairs, std::size_t count);
  // Receive samples [from, from + count).
  std::vector<IqPair> Take(std::size_t from, std::size_t count) const;
  // Receive samples the uplink given so far determines completely.
  std::size_t complete() const;

 private:
  // The interpolation taps for a place between two uplink samples.
  const std::vector<double>& TapsAt(double fraction) const;

  double rate_, delay_, frequency_;
  std::vector<std::complex<double>> uplink_;
  mutable std::map<long long, std::vector<double>> taps_;
};

// The base station's reading of one uplink slot of the test set (680 pairs
// at 48,000 a second): the burst found by normal training sequence 1 or 2,
// demodulated through the matched filter. The 510-bit frame of the burst
// with bits 36..495 read (the rest 0), nothing when no training sequence is
// found.
std::optional<Bits> ReadUplinkBurst(const std::vector<IqPair>& slot);

// The same reading with the place of the burst's symbol 0 in `slot`, in
// pairs (searched from -20 to 80, to 1/16 pair).
struct UplinkBurstReading {
  Bits frame;
  double symbol0_at = 0.0;
};
std::optional<UplinkBurstReading> LocateUplinkBurst(const std::vector<IqPair>& slot);

}  // namespace tetra_radio
