// Hilbert transformers of single sideband. Both branches of a sideband pair
// come from one delay line: the signal delayed by the filter's centre, and the
// filter's output. The filters are zero at even distances from the centre
// and antisymmetric, so only the odd-distance taps are stored and used.
#pragma once

#include <array>
#include <span>

namespace sheave {

enum class Sideband { kUpper, kLower };

inline constexpr int kHilbertTxTaps = 167;  // transmit, centre 83
inline constexpr int kHilbertRxTaps = 163;  // receive, centre 81

struct HilbertStage {
  // g[j] = tap at distance 2j + 1 after the centre (2 / (pi d) ideally).
  std::array<double, 42> g{};
  int half_count = 0;  // odd distances 1, 3, .., centre
  int centre = 0;      // delay of both branches, samples
  int length = 0;      // taps
  std::array<double, 2 * 256> delay{};  // each sample stored twice
  int position = 0;
};

HilbertStage MakeHilbertTx();
HilbertStage MakeHilbertRx();

// One sample in: returns the delayed sample in `delayed` and the Hilbert
// transform (standard sign, cos -> sin) in `transformed`.
void HilbertPush(HilbertStage& stage, double x, double& delayed, double& transformed);

// Transmit side: Q = the input delayed, I = the transform (negated for the
// upper sideband), so that I + jQ carries only the chosen sideband.
void HilbertModulate(HilbertStage& stage, Sideband sideband, const double* input, double* i, double* q, int count);

// Receive side: audio = (I delayed -/+ transform of Q) / 2 (minus for the
// upper sideband), which cancels the other sideband. The two stages carry
// I and Q; audio may alias i.
void HilbertDemodulate(HilbertStage& stage_i, HilbertStage& stage_q, Sideband sideband, const double* i,
                       const double* q, double* audio, int count);

}  // namespace sheave
