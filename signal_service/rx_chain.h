// The receive chain: one block per pass from the card (or, in simulation,
// played back or synthesized), the receiver keying register kept in step
// with the keying state, and the block's distribution: meter samples to the
// shared-data library, I/Q pairs to the spectrum's "Rx FFT IQ Stream", to the
// bound option library and the "VLB IQ Stream", and in analogue operation
// through the demodulator as 48 kHz audio (or to the CF analyzer).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/shared_data/circ_buf_record.h"
#include "signal_service/circ_buf.h"
#include "signal_service/demod.h"
#include "signal_service/dsp_filters.h"
#include "signal_service/library_binding.h"
#include "signal_service/playback.h"

namespace sheave {

using iq_stream::kRxBlockPairs;  // one card block, 24.6 ms
inline constexpr std::uint32_t kMeterBlockSamples = 3072;  // one meter block at 100000 per second
inline constexpr double kMeterRate = 100000.0;

// Receiver keying state, written by parameter sets, span changes and sweeps.
inline constexpr std::int32_t kKeyingIdle = 0;
inline constexpr std::int32_t kKeyingKeyed = 1;
inline constexpr std::int32_t kKeyingPulse = 2;  // raise and drop register 5 once
extern std::atomic<std::int32_t> KeyingState;
// Mirrors register 5.
extern std::atomic<std::uint8_t> ReceiverKeyed;
// Set by the stepped spectrum sweeps while they run: the receive thread then
// takes meter blocks only.
extern std::atomic<std::uint8_t> SweepActive;

// Restarts the level monitor's count (a non-zero range correction was read).
void RestartLevelMonitor();

// The record of the "Rx FFT IQ Stream", read by the FFT spectrum.
CircBuf& RxFftStream();

// Opens the "VLB IQ Stream" on the record that the shared-data library lends.
int OpenVlbStream();

// The receive thread's pause before its first block: kRxFirstBlockDelayMs,
// unless a test shortens it.
void SetRxFirstBlockDelayForTests(std::uint32_t ms);

// Test knob for a whole Sheave process: the environment variable
// Q4700_RX_FIRST_BLOCK_DELAY_MS, read once at start-up, replaces the pause
// before the first receive block (decimal milliseconds, 0 allowed). Unset,
// empty or not a whole number in range: kRxFirstBlockDelayMs. The in-process
// setter above still overrides it.
inline constexpr const char* kRxFirstBlockDelayVariable = "Q4700_RX_FIRST_BLOCK_DELAY_MS";

// The pause that a value of that variable asks for (null: unset), or
// `fallback` when the text is not a whole number of milliseconds in range.
std::uint32_t RxFirstBlockDelayFromText(const char* text, std::uint32_t fallback);

// Level monitor: every 15 I/Q blocks, the peak of passes 11 to 14 proposes a
// receive range correction when it lies outside PARAM_RX_RANGE_LOW..HIGH.
class LevelMonitor {
 public:
  void Run(const double* i, const double* q, int count);

 private:
  int pass_ = 0;
  double peak_ = 0.0;
};

// The receive chain's buffers and filter states, set up once.
class RxChain {
 public:
  RxChain();
  ~RxChain();
  RxChain(const RxChain&) = delete;
  RxChain& operator=(const RxChain&) = delete;

  // Opens the two streams and registers the demodulator's filter sets.
  // False when a filter set could not be registered.
  bool SetUp();
  // The simulation's capture of the received blocks (see playback.h).
  bool CaptureReceivedTo(const char* path) { return simulated_.CaptureTo(path); }
  // Frees the two streams' storage.
  void TearDown();

  // Steps 2 and 3 of every turn: raise register 5 when keying is wanted,
  // drop it (and return the state to idle) when it is not 1.
  void KeyingTurn();

  // One pass: a block from the card, or in simulation from the simulated
  // receiver (meter_only is then ignored).
  void ProcessBlock(bool meter_only);

  // The distribution of one block, for the card's and the simulated passes.
  void MeterPath(const std::int16_t* samples, int count);
  void IqPath(const IqPair* block, std::uint32_t count);

 private:
  void CardPass(bool meter_only);
  void DeliverToVlbStream(std::uint32_t count);
  void Demodulate(std::uint32_t count);

  struct Buffers;
  std::unique_ptr<Buffers> buffers_;
  SimulatedReceiver simulated_;
  LevelMonitor monitor_;
  StreamStatusReporter fft_status_;
  StreamStatusReporter vlb_status_;
};

// The receive thread body (LaunchThreads starts it).
void RxThread();

// One pass of the running receive thread's chain.
void RxProcessBlock(bool meterOnly);

}  // namespace sheave
