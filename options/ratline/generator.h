// The generator: plays a pattern of P25 Phase 2 symbols as an inbound H-CPM
// signal or an outbound H-DQPSK signal at 48000 pairs per second, shapes
// inbound superframes into bursts, and passes everything through a transmit
// ring whose read position the duplex alignment moves onto the received
// inbound superframes.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "options/common/option_mutex.h"
#include "options/ratline/ratline_state.h"
#include "streaming/iq_stream.h"

namespace ratline {

inline constexpr int kCpmTaps = 31;
inline constexpr int kDqpskTaps = 51;
inline constexpr int kCpmDelay = 11;      // the H-CPM modulator's delay in samples
inline constexpr int kRingWriteAtDuplexOn = 2932;
inline constexpr double kTxFullScale = 29490.3;

const std::array<double, kCpmTaps>& Ratline_CpmPulse();
const std::array<double, kDqpskTaps>& Ratline_DqpskTaps();

struct CpmState {
  std::array<double, kCpmTaps - 1> history{};
  double phase = 0.0;
};

struct DqpskState {
  std::array<double, kDqpskTaps - 1> hist_i{};
  std::array<double, kDqpskTaps - 1> hist_q{};
  std::int64_t accumulated = 0;
};

// The generator's per-process state.
struct TxProcess {
  std::vector<double> ring_i, ring_q;      // the transmit ring's samples
  std::vector<float> envelope[2];          // two tables of 17280 gains
  std::vector<double> outbound_i, outbound_q;  // the built-in two-superframe outbound signal
  CpmState cpm;
  DqpskState dqpsk;
  bool duplex_flag = false;                // the duplex switch as this process last set it
  std::vector<double> work_i, work_q;
};

// Builds the envelope tables and the built-in outbound sequence.
void Ratline_TxStart(TxProcess& tx);

// s symbols to 8 s samples.
void Ratline_CpmModulate(CpmState& st, const std::int8_t* symbols, int s, double* i, double* q);
void Ratline_DqpskModulate(DqpskState& st, const std::int8_t* symbols, int s, double* i, double* q);

// The generator configuration (under "Local\Tx_data_mutex"): see the export.
// `load` reads file `file`'s symbols into the pattern (count 0 when missing).
using LoadPatternFn = void (*)(int file, std::int8_t* dest, std::int32_t* count);
void Ratline_ConfigGen(RatlineTxShared& tx, TxProcess& proc, opt::OptMutex& buf_mutex, std::uint32_t pattern,
                       std::uint32_t link, std::int32_t run, std::int32_t envelope, std::uint8_t duplex,
                       LoadPatternFn load);

// The transmit fetch (under "Local\Tx_data_mutex").
int Ratline_TxFetch(RatlineTxShared& tx, TxProcess& proc, opt::OptMutex& buf_mutex, IqPair* samples,
                    std::uint32_t* count);

// What the duplex alignment reads of the receiver.
struct DuplexInputs {
  std::int64_t now;          // received samples since the process's first block
  bool lock;                 // inbound lock
  std::int64_t locked_sync;  // running count of the locked sync
  bool duplex_on;
};

// One step of the duplex alignment at the start of a received block, under
// "Local\Tx_buf_mutex" (taken here).
void Ratline_DuplexStep(RatlineTxShared& tx, opt::OptMutex& buf_mutex, const DuplexInputs& in);

}  // namespace ratline
