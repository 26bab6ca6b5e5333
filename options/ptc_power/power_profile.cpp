/*
 * Tracks received power over time in a ring of entries, each the scaled sum of I^2 + Q^2 over D
 * consecutive samples. Each entry sits at its absolute entry number modulo R, so sample numbers
 * alone locate past power. Accumulation carries the partial sum and last_sample across calls and
 * clears entries a gap skipped. Pushed packet starts act as triggers; a query places the
 * configured window after the newest trigger still fully inside the kept samples and resamples it.
 * PowerProfile holds references into its store, so functions taking it by value still change the
 * store.
 */
#include "options/ptc_power/power_profile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ptc {

namespace {

// NaN fails both comparisons, so a NaN offset or length is refused.
bool InRange(float v, float lo, float hi) { return v >= lo && v <= hi; }

bool WindowValid(const PowerProfile& pp) {
  return InRange(pp.offset, kPowerMinOffset, pp.params.max_seconds) &&
         InRange(pp.length, kPowerMinLength, pp.params.max_seconds);
}

float RingAt(const PowerProfile& pp, double index) {
  const auto R = static_cast<std::uint64_t>(pp.params.entries);
  // The modulo lets a window run past the ring's end into its start; callers pass non-negative
  // positions.
  return pp.ring[static_cast<std::uint64_t>(index) % R];
}

// Linear interpolation of the ring at real position x (x >= 0).
float Interpolate(const PowerProfile& pp, double x) {
  const double base = std::floor(x);
  const double frac = x - base;
  return static_cast<float>(RingAt(pp, base) * (1.0 - frac) + RingAt(pp, base + 1.0) * frac);
}

// Mean of the ring over [a, b), b - a > 1, partial entries weighted by the
// part of them inside the interval.
float Average(const PowerProfile& pp, double a, double b) {
  const double first = std::floor(a);
  const double last = std::floor(b);
  // Example: a = 1200.5 and b = 1202.5 sum half of entry 1200, all of 1201 and half of 1202, then
  // divide by 2.
  double sum = RingAt(pp, first) * (1.0 - (a - first));
  for (double k = first + 1.0; k < last; k += 1.0) sum += RingAt(pp, k);
  sum += RingAt(pp, last) * (b - last);
  return static_cast<float>(sum / (b - a));
}

}  // namespace

void PowerProfileReset(PowerProfile pp) {
  std::fill_n(pp.ring, pp.params.entries, 0.0f);
  std::fill_n(pp.history, pp.params.history, 0.0);
  pp.partial = 0.0f;
  pp.offset = 0.0f;
  pp.length = pp.params.start_length;
}

void Opt_PowerProfileClearGap(PowerProfile pp, std::uint64_t first) {
  const std::uint64_t D = pp.params.samples_per_entry;
  const std::uint64_t R = pp.params.entries;
  std::uint64_t from = pp.last_sample + 1;
  if (first <= from) return;
  // A gap longer than the ring only needs its last ring's worth cleared, which reaches every slot.
  if (first - from > pp.params.SamplesKept()) from = first - pp.params.SamplesKept();
  // Example with D = 26: from = 52 and first = 130 clear entries 2, 3 and 4. Entry 5 is the one
  // the new block fills.
  for (std::uint64_t x = (from + D - 1) / D * D; x < first; x += D) pp.ring[(x / D) % R] = 0.0f;
}

void Opt_PowerProfileAccumulate(PowerProfile pp, std::uint64_t first, const IqPair* block,
                                std::uint32_t count) {
  if (block == nullptr || count == 0) return;
  const std::uint32_t D = pp.params.samples_per_entry;
  const std::uint64_t R = pp.params.entries;
  // A discontinuity drops the half-summed entry, since its samples no longer belong together.
  if (first != pp.last_sample + 1) {
    pp.partial = 0.0f;
    Opt_PowerProfileClearGap(pp, first);
  }
  std::uint32_t phase = static_cast<std::uint32_t>(first % D);
  float partial = pp.partial;
  // The entry the block's samples complete next; each completed entry is
  // the one after it, so the ring's place is counted on, not divided out.
  std::uint64_t entry = ((first + (D - 1 - phase)) / D) % R;
  for (std::uint32_t i = 0; i < count;) {
    const std::uint32_t take = std::min(count - i, D - phase);
    for (std::uint32_t q = i; q < i + take; ++q) {
      const float re = block[q].I;
      const float im = block[q].Q;
      partial += re * re + im * im;
    }
    i += take;
    phase += take;
    if (phase == D) {
      pp.ring[entry] = partial * pp.params.entry_scale;
      partial = 0.0f;
      phase = 0;
      // Counting the slot on matches entry number modulo R without a division per entry.
      if (++entry == R) entry = 0;
    }
  }
  pp.partial = partial;
  // The unfinished entry's sum carries over only if the next call starts at last_sample + 1.
  pp.last_sample = first + count - 1;
}

void Opt_PowerProfilePushPacketTime(PowerProfile pp, double position) {
  std::memmove(pp.history + 1, pp.history, (pp.params.history - 1) * sizeof(double));
  pp.history[0] = position;
}

bool Opt_PowerProfileFindTrigger(const PowerProfile& pp, double* start) {
  const double o = static_cast<double>(pp.offset) * kPowerSampleRate;
  const double w = static_cast<double>(pp.length) * kPowerSampleRate;
  const double newest = static_cast<double>(pp.last_sample);
  const double oldest = newest - static_cast<double>(pp.params.SamplesKept());
  for (std::uint32_t h = 0; h < pp.params.history; ++h) {
    const double t = pp.history[h];
    // Slots at 0 or below are empty. A trigger whose window would end past the newest sample, or
    // start before the oldest kept one, is passed over for an older one.
    if (t > 0.0 && o + t > oldest && o + t + w <= newest) {
      *start = o + t;
      return true;
    }
  }
  return false;
}

int PowerProfileConfigure(PowerProfile pp, float offset, float length) {
  if (!InRange(offset, kPowerMinOffset, pp.params.max_seconds) ||
      !InRange(length, kPowerMinLength, pp.params.max_seconds)) {
    // Length 0 is below kPowerMinLength, so queries return -1 until a valid window is configured.
    pp.length = 0.0f;
    return -1;
  }
  pp.offset = offset;
  pp.length = length;
  return 0;
}

int PowerProfileQuery(const PowerProfile& pp, float* values, int* n) {
  if (n == nullptr) return -1;
  if (values == nullptr || *n < 0 || *n > kPowerMaxQueryValues || !WindowValid(pp)) {
    *n = 0;
    return -1;
  }
  if (*n == 0) return 1;
  double start = 0.0;
  if (!Opt_PowerProfileFindTrigger(pp, &start)) {
    *n = 0;
    return 1;
  }
  // f is entries per value. Example: 0.1 s at 8000 entries/s spread over 400 values gives 2.
  const double f = pp.length * pp.params.EntriesPerSecond() / *n;
  double r = std::fmod(start / pp.params.samples_per_entry, pp.params.entries);
  // fmod keeps the sign, so a negative start is brought into 0..R.
  if (r < 0.0) r += pp.params.entries;
  for (int i = 0; i < *n; ++i) {
    // At one entry per value or fewer, each value interpolates at the centre of its span; for f =
    // 0.5 that is r + 0.25 + 0.5i. Above that, each value is the span's weighted mean, and Average
    // needs that width to be over 1.
    values[i] = f <= 1.0 ? Interpolate(pp, r + f / 2 + i * f) : Average(pp, r + i * f, r + (i + 1) * f);
  }
  return 0;
}

}  // namespace ptc
