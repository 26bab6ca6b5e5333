// Decimating resampler of the option receivers: the I and Q of one stream
// through one prototype, L phases, one output kept in M (L <= M), or one
// channel alone.
//
// It keeps the state of two Dsp_Polyphase records (delay lines, indexes and
// counters as Dsp_Resample leaves them) and gives Dsp_Resample's outputs to
// rounding, but runs both channels and several outputs at once: outputs L
// apart in a block use one phase's taps at inputs M apart, so each tap
// vector loaded serves four outputs of each channel, eight sums in flight.
// Builds for AVX-512, AVX2 and the baseline, the widest the processor runs
// taken (they differ in the last bits).
#pragma once

#include <cstdint>

#include "options/common/dsp_polyphase.h"

namespace opt {

// Which of the outputs are kept: one in `every`, the next kept one after
// `skip` more are dropped (0 .. every - 1, brought up to date by each run).
// A receiver that halves its rate keeps one output in two without computing
// the others.
struct Dsp_OutputPick {
  std::uint32_t every = 1;
  std::uint32_t skip = 0;
};

// Filters `count` inputs of channel a (inA) and of channel b (inB) into outA
// and outB; both records were set up by Dsp_FirInit from one prototype with
// one L and M, and a's taps serve both. With `pick`, only the outputs it
// keeps are computed and stored, one after another. Returns the number of
// outputs stored in each channel. 0 with nothing changed when a pointer is
// missing, a record is not set up, the records differ in L, M, taps a phase
// or decimation counter, L > M, K > 1024, or the pick is not one in `every`
// with skip < every. Each output array needs room for Dsp_OutputCount
// values; in place (inA == outA, inB == outB) is allowed.
std::uint32_t Dsp_ResamplePair(Dsp_PolyphaseRef a, Dsp_PolyphaseRef b, const double* inA, const double* inB,
                               std::uint32_t count, double* outA, double* outB, Dsp_OutputPick* pick = nullptr);

// The same on a chosen build; 0 with nothing changed when the processor
// lacks it.
std::uint32_t Dsp_ResamplePairOn(Dsp_Kernel kernel, Dsp_PolyphaseRef a, Dsp_PolyphaseRef b, const double* inA,
                                 const double* inB, std::uint32_t count, double* outA, double* outB,
                                 Dsp_OutputPick* pick = nullptr);

// One channel on its own (a filter of one phase, L = M = 1, among others):
// Dsp_FirRun's outputs to rounding, and its delay line, index and counter,
// but the phases' accumulators are left as they were. Eight outputs share
// each tap vector loaded. 0 with nothing changed as Dsp_ResamplePair.
std::uint32_t Dsp_ResampleOne(Dsp_PolyphaseRef f, const double* in, std::uint32_t count, double* out);
std::uint32_t Dsp_ResampleOneOn(Dsp_Kernel kernel, Dsp_PolyphaseRef f, const double* in, std::uint32_t count,
                                double* out);

// Single precision: the same runs with samples, taps and sums in float,
// twice the outputs a vector, for streams whose own resolution lies far
// below float's rounding (the 16-bit pairs of the converters, some 3e-5 of
// full scale, against some 1e-7 of the signal). Each output's sum is formed
// in one order whatever the block's length, so a stream fed whole or in
// pieces gives the same outputs. The delay lines keep the inputs as float
// rounds them (16-bit pairs exactly); the taps are rounded to float, and
// each phase's padded with zeros to 16 (whole vectors of every build), for
// each run. 0 with
// nothing changed as the double runs, and also when L x K so padded exceeds
// 4096.
std::uint32_t Dsp_ResamplePairSingle(Dsp_PolyphaseRef a, Dsp_PolyphaseRef b, const double* inA, const double* inB,
                                     std::uint32_t count, double* outA, double* outB,
                                     Dsp_OutputPick* pick = nullptr);
std::uint32_t Dsp_ResamplePairSingleOn(Dsp_Kernel kernel, Dsp_PolyphaseRef a, Dsp_PolyphaseRef b,
                                       const double* inA, const double* inB, std::uint32_t count, double* outA,
                                       double* outB, Dsp_OutputPick* pick = nullptr);
std::uint32_t Dsp_ResampleOneSingle(Dsp_PolyphaseRef f, const double* in, std::uint32_t count, double* out);
std::uint32_t Dsp_ResampleOneSingleOn(Dsp_Kernel kernel, Dsp_PolyphaseRef f, const double* in,
                                      std::uint32_t count, double* out);

}  // namespace opt
