// The front of the TETRA receiver: carrier correction by an NCO, 9/26
// decimation from 208000 to 72000 samples per second (four per symbol), the
// rings of samples, magnitude, phase and phase change, and the search for
// bursts by their training sequence, confirmed one TDMA frame later.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "options/tetra/analysis.h"
#include "options/tetra/tetra_frame.h"
#include "options/tetra/tetra_variant.h"

namespace tetra {

inline constexpr double kInputRate = 208000.0;
inline constexpr std::uint32_t kDecimatorPhases = 9;
inline constexpr std::uint32_t kDecimatorStep = 26;
inline constexpr std::uint32_t kDecimatorTaps = 2081;
inline constexpr double kNcoLimit = 1100.0;     // Hz
inline constexpr double kNcoGain = 0.05;        // of the last burst's frequency error
inline constexpr std::uint32_t kFrameWait = 4076;
inline constexpr std::uint32_t kConfirmSpan = 8;
inline constexpr double kPeakThreshold = 0.98;
inline constexpr std::uint32_t kTrainingLead = 539;  // correlation start behind the scan index
inline constexpr std::uint32_t kFineTaps = 41;

// The decimator's prototype: 2081 taps, symmetric, summing to 9.
const std::vector<double>& Tetra_DecimatorPrototype();
// The interpolator's prototype: root-raised-cosine, roll-off 0.35, 8 samples
// per symbol, 161 taps summing to 8.
const std::vector<double>& Tetra_InterpolatorPrototype();

// The fine-timing reference: 41 phase changes at four samples per symbol.
extern const double kFineTimingReference[kFineTaps];

// Pearson correlation of n ring values (start, start + stride, ..., modulo
// the ring) with n reference values; 0 when either has no spread.
double Dsp_NormXCorr(const double* ring, std::uint32_t start, std::uint32_t stride, const double* ref,
                     std::uint32_t n);

// Resets the decimators, rings and sync search; the NCO keeps its frequency
// and forgets the last burst's error.
void Tetra_ResetReceiver(TetraReceiver& rx);

// Moves the NCO by 0.05 x the residual frequency error of the last analysed
// burst, but only while it stays inside +-1100 Hz; a missing (NaN) error
// leaves it.
void Tetra_SteerNco(TetraReceiver& rx, double last_freq_error);

// Ingest (NCO and decimation into the rings) of one block.
void Tetra_Ingest(TetraReceiver& rx, const IqPair* pairs, std::uint32_t count);

// One sync-search step per sample from the scan index up to the write index;
// the last burst reported (its first sighting), if any.
std::optional<std::uint32_t> Tetra_SyncSearch(TetraReceiver& rx);

// Fine timing at ring position s and the burst window around it for
// `variant`; returns the fraction x used.
double Tetra_ExtractWindow(TetraReceiver& rx, const TetraVariant& variant, std::uint32_t s);

// The burst reported at ring position s: its window extracted and analysed
// under the application mutex into the shared results, with the NCO's
// frequency added to the residual the burst shows; then, and only then, the
// NCO steps on that residual. A step thus lands after the analysed burst
// (whose confirmation one frame later reported it) and a frame before the
// next one, never inside an analysed burst.
BurstResult Tetra_AnalyseReported(TetraReceiver& rx, const TetraVariant& variant, std::uint32_t s,
                                  TetraResultSection& results, opt::OptMutex& app_mutex);

// The whole block step: ingest, search, and the analysis of a reported
// burst. True when a burst was analysed.
bool Tetra_BlockStep(TetraReceiver& rx, const TetraVariant& variant, const IqPair* pairs, std::uint32_t count,
                     TetraResultSection& results, opt::OptMutex& app_mutex);

}  // namespace tetra
