// Rational polyphase FIR resampler of the option libraries: interpolate by L,
// filter with an N-tap prototype low-pass, keep one output in M.
//
// The record and its arrays may live in a library's shared section (P25 keeps
// its receive filters there), so the storage is fixed arrays without pointers;
// the functions reach it through a Dsp_PolyphaseRef formed at each call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/kernel_builds.h"

namespace opt {

// State of one filter channel. Sizes live here; the arrays live beside it.
struct Dsp_Polyphase {
  std::uint32_t reserved[2];        // 0 after set-up
  std::uint32_t taps_per_phase;     // K = ceil(N / L)
  std::uint32_t phases;             // L
  std::uint32_t decimation;         // M
  std::uint32_t delay_index;        // 0 .. K-1: slot the next input takes
  std::uint32_t prototype_length;   // N
  std::uint32_t decimation_counter; // 0 .. M-1
};
static_assert(sizeof(Dsp_Polyphase) == 32);
static_assert(std::is_trivially_copyable_v<Dsp_Polyphase>);

// One channel's record and where its arrays are, with their capacities.
// Formed per call from the caller's storage; never stored in shared memory.
struct Dsp_PolyphaseRef {
  Dsp_Polyphase* record = nullptr;
  double* taps = nullptr;          // L x K regrouped taps, row p = phase p
  double* delay = nullptr;         // K samples
  double* accumulators = nullptr;  // L: last output of each phase
  std::uint32_t max_phases = 0;
  std::uint32_t max_taps_per_phase = 0;
};

// Fixed storage for one channel with room for up to kMaxPhases phases of
// kMaxTapsPerPhase taps; trivially copyable, fit for a shared section.
template <std::uint32_t kMaxPhases, std::uint32_t kMaxTapsPerPhase>
struct Dsp_PolyphaseStore {
  static_assert(kMaxPhases > 0 && kMaxTapsPerPhase > 0);
  Dsp_Polyphase record;
  double taps[kMaxPhases * kMaxTapsPerPhase];
  double delay[kMaxTapsPerPhase];
  double accumulators[kMaxPhases];

  Dsp_PolyphaseRef Ref() {
    return {&record, taps, delay, accumulators, kMaxPhases, kMaxTapsPerPhase};
  }
};

// Taps per phase for an N-tap prototype split into L phases.
constexpr std::uint32_t Dsp_TapsPerPhase(std::uint32_t n, std::uint32_t l) {
  return l == 0 ? 0 : (n + l - 1) / l;
}

// Builds of the filter kernels: each output's dot product runs in the
// widest vectors the processor has. All compute the same outputs to rounding.
using Dsp_Kernel = plat::KernelBuild;

// Makes every filter of this process run on `kernel` (the widest that the
// processor runs is taken at start-up). False, with nothing changed, when the
// processor lacks it or the filter has no build for it (AVX-512).
bool Dsp_SelectKernel(Dsp_Kernel kernel);

// Sets up the record: indexes and spare words 0, accumulators and delay line
// zeroed, prototype regrouped so that taps[p x K + j] = prototype[j x L + p]
// (0 past the prototype's end). False, with nothing changed, when L, M or N
// is 0, the prototype or an array is missing, or the arrays are too small.
bool Dsp_FirInit(Dsp_PolyphaseRef f, std::uint32_t phases, const double* prototype,
                 std::uint32_t prototype_length, std::uint32_t decimation);

// Number of outputs that `count` inputs give from the record's present
// decimation counter.
std::uint32_t Dsp_OutputCount(const Dsp_Polyphase& f, std::uint32_t count);

// Single-channel run: filters `count` inputs into `out`, in order of input and,
// within one input, of phase; each output is also left in its phase's
// accumulator. Returns the number of outputs; 0 with nothing changed when a
// pointer is missing, the record is not set up or `out_capacity` is below
// Dsp_OutputCount. `in` and `out` may be one array when L <= M.
std::uint32_t Dsp_FirRun(Dsp_PolyphaseRef f, const double* in, std::uint32_t count, double* out,
                         std::uint32_t out_capacity);

// Two-channel resampler (I and Q): runs record b over inB, then record a over
// inA, each over `count` inputs. Returns the number of outputs of one channel;
// 0 with nothing done when any of the five pointers or a record's delay line
// or taps is missing. Each output array needs room for Dsp_OutputCount
// values; in place (inA == outA) is allowed when L <= M.
std::uint32_t Dsp_Resample(Dsp_PolyphaseRef a, Dsp_PolyphaseRef b, const double* inA,
                           const double* inB, std::uint32_t count, double* outA, double* outB);

}  // namespace opt
