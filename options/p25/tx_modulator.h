// The P25 generator's modulators: C4FM (4FSK symbols shaped by a 600-tap
// prototype in a 10-phase interpolator, then frequency modulated at 600 Hz a
// symbol unit), and LSM and wide CQPSK (pi/4-DQPSK points shaped by FIR
// filters). Each makes 10 samples a symbol at 48000 samples per second, as
// doubles of full scale 1. The state is this process's own: only the signal
// service's transmit thread runs it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "options/common/dsp_polyphase.h"
#include "options/p25/tx_state.h"
#include "streaming/iq_stream.h"

namespace p25 {

// Samples per 4FSK symbol at the transmit boundary (48000 pairs/s, 4800 symbols/s).
inline constexpr unsigned kTxSamplesPerSymbol = 10;
inline constexpr std::uint32_t kTxBlockSymbols = iq_stream::kTxBlockPairs / kTxSamplesPerSymbol;

// C4FM interpolator: 10 phases of a 600-tap prototype.
inline constexpr std::uint32_t kC4fmPhases = kTxSamplesPerSymbol;
inline constexpr std::uint32_t kC4fmTaps = 600;
inline constexpr std::uint32_t kC4fmTapsPerPhase = opt::Dsp_TapsPerPhase(kC4fmTaps, kC4fmPhases);
static_assert(kC4fmTapsPerPhase == 60);
// Hz of one symbol unit, and the phase step it makes a sample (2 pi 600 / 48000).
inline constexpr double kC4fmHzPerUnit = 600.0;
inline constexpr double kC4fmPhaseStep = 0.07853981633974483;

// Amplitude of the unmodulated carrier that LSM and CQPSK send while off.
inline constexpr double kTxOffCarrier = 0.501;
// Constellation scale of the two phase modulations.
inline constexpr double kLsmScale = 0.5485;
inline constexpr double kCqpskScale = 0.5274;
// LSM impairment of I: scale or offset.
inline constexpr double kImpairmentScale = 0.9;
inline constexpr double kImpairmentOffset = 0.03;

// Shaping filters of the phase modulations (symmetric, odd lengths).
inline constexpr std::uint32_t kLsmFirstTaps = 53;
inline constexpr std::uint32_t kLsmSecondTaps = 73;
inline constexpr std::uint32_t kCqpskTaps = 79;
extern const std::array<double, kLsmFirstTaps> kLsmFirstFilter;
extern const std::array<double, kLsmSecondTaps> kLsmSecondFilter;
extern const std::array<double, kCqpskTaps> kCqpskFilter;

// History of one FIR filter channel: the last N - 1 inputs, zeros before the
// first block.
template <std::uint32_t kTaps>
struct TxFirHistory {
  std::array<double, kTaps - 1> last{};
};

// One process's modulator state and work buffers.
struct TxModulator {
  opt::Dsp_PolyphaseStore<kC4fmPhases, kC4fmTapsPerPhase> c4fm{};
  double shaping_in[kTxBlockSymbols] = {};
  double out_i[iq_stream::kTxBlockPairs] = {};
  double out_q[iq_stream::kTxBlockPairs] = {};
  double modulating[iq_stream::kTxBlockPairs] = {};  // Hz, renewed by C4FM only
  double fir_work[iq_stream::kTxBlockPairs + kCqpskTaps] = {};
  std::int8_t symbols[kTxBlockSymbols] = {};
  double fm_phase = 0.0;       // rad, -pi..pi
  std::uint32_t diff_state = 0;  // 0..7, multiples of 45 degrees
  TxFirHistory<kLsmFirstTaps> lsm_first_i, lsm_first_q;
  TxFirHistory<kLsmSecondTaps> lsm_second_i, lsm_second_q;
  TxFirHistory<kCqpskTaps> cqpsk_i, cqpsk_q;
};

// Sets the C4FM interpolator up (L 10, M 1, the 600-tap prototype) and
// clears every state. False when the interpolator refused its set-up.
bool Tx_ModulatorInit(TxModulator& m);

// y[n] = sum over k of taps[k] x[n - k] over n inputs, with the previous
// block's last N - 1 inputs as history; `in` and `out` may be one array.
// `history` holds taps.size() - 1 values; `work` room for n + taps.size().
void P25_TxFir(std::span<const double> taps, std::span<double> history, double* work,
               const double* in, double* out, std::uint32_t n);

// Modulates s symbols (at most kTxBlockSymbols) from m.symbols into 10 s
// samples of m.out_i and m.out_q. `play` 0 makes LSM and CQPSK send the
// unmodulated carrier; an unknown modulation leaves the outputs as they were.
void P25_TxModulate(TxModulator& m, std::int32_t modulation, std::int32_t play,
                    std::int32_t impairment, std::uint32_t s);

// The differential step of a symbol: index 0 for +1 (and 0), 1 for +3, 2 for
// -1, 3 for -3; -1 for any other value.
int Tx_SymbolIndex(std::int8_t symbol);

}  // namespace p25
