// Received power versus time for the PTC options: every received block is
// folded into a ring of short-term mean powers, the receiver pushes the
// sample position of each detected packet into a trigger history, and a
// query resamples the window placed after the newest usable trigger.
//
// Nothing here locks: the library runs accumulation, pushes and queries
// under its receive mutex.
#pragma once

#include <cstdint>

#include "streaming/iq_stream.h"

namespace ptc {

// Received pairs per second of both PTC receivers.
inline constexpr double kPowerSampleRate = 208000.0;
// Largest count of values one query may ask for.
inline constexpr int kPowerMaxQueryValues = 1000000;
// Smallest window offset and length accepted (seconds).
inline constexpr float kPowerMinOffset = -0.11f;
inline constexpr float kPowerMinLength = 0.00099f;

// What differs between the two libraries.
struct PowerProfileParams {
  std::uint32_t samples_per_entry;  // D
  std::uint32_t entries;            // R
  std::uint32_t history;            // H
  float entry_scale;                // factor from a sum of D powers to the entry
  float max_seconds;                // largest offset and length
  float start_length;               // window length at receiver start (offset 0)
  double EntriesPerSecond() const { return kPowerSampleRate / samples_per_entry; }
  std::uint64_t SamplesKept() const { return std::uint64_t{entries} * samples_per_entry; }
};

inline constexpr PowerProfileParams kGunwalePower = {5, 624000, 60, 0.2f, 7.0f, 0.5f};
inline constexpr PowerProfileParams kTransomPower = {26, 72000, 200, 0.03846154f, 4.0f, 0.1f};

// The shared-section layout of one library's profile.
template <std::uint32_t R, std::uint32_t H>
struct PowerProfileStore {
  float ring[R];                   // mean I^2 + Q^2 per entry
  float partial;                   // running sum of the entry being filled
  std::uint64_t last_sample;       // number of the last sample accumulated
  double history[H];               // detected packet starts, newest first, 0 = empty
  float offset;                    // window offset (s)
  float length;                    // window length (s)
};

// A view of one store with its parameters; what the functions below work on.
struct PowerProfile {
  const PowerProfileParams& params;
  float* ring;
  float& partial;
  std::uint64_t& last_sample;
  double* history;
  float& offset;
  float& length;

  template <std::uint32_t R, std::uint32_t H>
  static PowerProfile Of(const PowerProfileParams& p, PowerProfileStore<R, H>& s) {
    return PowerProfile{p, s.ring, s.partial, s.last_sample, s.history, s.offset, s.length};
  }
};

// Clears the ring, the partial sum and the history and sets the window to
// offset 0 and the start length.
void PowerProfileReset(PowerProfile pp);

// Folds a block whose first sample has number `first` into the ring; a gap
// since the last accumulated sample clears the skipped entries first.
void Opt_PowerProfileAccumulate(PowerProfile pp, std::uint64_t first, const IqPair* block,
                                std::uint32_t count);

// Clears the entries of the samples after the last accumulated one up to
// first - 1 (at most the whole ring).
void Opt_PowerProfileClearGap(PowerProfile pp, std::uint64_t first);

// Pushes a detected packet's start (sample number) as the newest trigger.
void Opt_PowerProfilePushPacketTime(PowerProfile pp, double position);

// The window start (sample number) after the newest trigger whose window
// lies wholly inside the samples kept; false when none does.
bool Opt_PowerProfileFindTrigger(const PowerProfile& pp, double* start);

// Opt_ConfigPower's work: -1 (and length 0) for an offset or length out of
// range, else stores both and 0.
int PowerProfileConfigure(PowerProfile pp, float offset, float length);

// Opt_QueryPower's work (see the export).
int PowerProfileQuery(const PowerProfile& pp, float* values, int* n);

}  // namespace ptc
