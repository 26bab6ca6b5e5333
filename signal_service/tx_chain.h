// The transmit chain: one block of 16000 pairs at 240000 pairs per second
// for the card's generator per pass, from the option library and the "VLB IQ
// Stream" (I/Q streaming), from the service's own analogue modulators fed by
// the shared-data library, a steady carrier, or a square wave.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "signal_service/chain_common.h"
#include "signal_service/dsp_filters.h"
#include "signal_service/dsp_tables.h"
#include "signal_service/library_binding.h"

namespace sheave {

inline constexpr std::uint32_t kInterpolation = 5;
inline constexpr std::uint32_t kCardBlockPairs = kTxBlockPairs * kInterpolation;  // 16000
inline constexpr double kCardTxRate = 240000.0;  // pairs per second

// The interpolation low-pass of every transmit path (elliptic, order 8, at
// 240000 per second: 0.1 dB ripple to 20 kHz, 60 dB down from 24 kHz).
inline constexpr FilterSetDesign<8> kInterpolationFilter{
    {0.0020838717781763738, -0.008473306299811145, 0.018388297829369096, -0.02665021025666188,
     0.029890360399482112, -0.026650210256661876, 0.018388297829369092, -0.008473306299811143,
     0.0020838717781763733},
    {1.0, -6.543033174156096, 19.310241368099856, -33.46860334326759, 37.18745445046222, -27.089550705032046,
     12.624072265445795, -3.439381905648188, 0.4193955154550532}};

// Square wave of operation mode 4: the sign flips after every 3011 samples.
inline constexpr std::uint32_t kSquareHalfPeriod = 3011;

// Test knob for a whole Sheave process: in simulation, where no card takes
// the transmitted samples, the environment variable Q4700_SIM_TX_CAPTURE
// (read when the transmit thread starts) names a file that receives them:
// the I/Q source pairs of every streamed block (48000 per second, as the
// library and the stream gave them, before the interpolation to the card's
// rate) as 16-bit I, Q pairs, appended and flushed block by block. The file
// is emptied when the thread starts. Unset or empty: nothing is captured.
inline constexpr const char* kTxCaptureVariable = "Q4700_SIM_TX_CAPTURE";
inline constexpr std::int16_t kSquareLevel = 32767;

// The transmit chain's buffers and modulator states, set up once.
class TxChain {
 public:
  TxChain();
  ~TxChain();
  TxChain(const TxChain&) = delete;
  TxChain& operator=(const TxChain&) = delete;

  // Registers the five interpolation filter sets; false when the table is full.
  bool SetUp();

  // Builds and sends one block; the DMA status (0 in simulation, which
  // paces the block instead of sending it, after appending its I/Q source
  // pairs to the capture file when one is open).
  int ProcessBlock();

  // Opens (emptied) the simulation's capture file `path`; null or empty
  // closes it. False when the file cannot be opened.
  bool CaptureTo(const char* path);

  // Builds the block of the current source without sending it.
  void BuildBlock();

  // The I/Q source: 3200 pairs from the stream, the library and the carrier,
  // interpolated to the block. Answers the stream read's status.
  int ReadIqBlock();
  // The analogue modulators, from the shared-data library's modulating signal.
  void ModulateBlock();
  void SquareWaveBlock();
  void CarrierBlock();

  // The block as built (16000 pairs) and the 3200 source pairs of the last
  // I/Q block.
  const IqPair* Block() const;
  const IqPair* SourcePairs() const;

 private:
  int SendBlock();
  // 3200 samples zero-stuffed by 5 (gain 5) and filtered in place with one set.
  void Interpolate(const double* input, double* output, int set);
  void Capture(SimFollow follow);

  struct Buffers;
  std::unique_ptr<Buffers> buffers_;
  PacingRecord pacing_;
  std::uint64_t blocks_ = 0;  // simulated blocks sent: the stream's time
  RateWarning warning_{"Inaccurate TX sample rate ~ %gksps\n"};
  std::FILE* capture_ = nullptr;
  bool iq_block_ = false;  // the last block built came from the I/Q source
};

// The transmit thread body (LaunchThreads starts it).
void TxThread();

}  // namespace sheave
