// The receive samples of simulation mode: a recorded I/Q file played back,
// or a synthesized FM or AM tone 100 Hz above the tuned frequency, brought to
// the simulated level and given noise, at the card's pace.
#pragma once

#include <cstdint>
#include <cstdio>

#include "signal_service/chain_common.h"
#include "signal_service/library_binding.h"
#include "signal_service/selectors.h"

namespace sheave {

inline constexpr std::uint32_t kSimRxRate = 208000;  // pairs per second

// Reads up to `count` pairs of the playback file (PlaybackFile) into
// `block`, opening the file at need. Fewer pairs than asked (end of file)
// close it, so that the next block opens it and starts at its beginning. A file
// that cannot be opened gives `count` zero pairs and is reported on the
// console once (again after a new name or a successful open). Answers the
// pairs of the block; does not sleep.
std::uint32_t ReadPlaybackBlock(IqPair* block, std::uint32_t count, bool* opened);

// The synthesized test signal for samples counter, counter + 1, ...: FM
// with a peak phase deviation of 30.2 rad at
// `baseband_hz`, AM with 33 % depth, silence for the other types.
// Advances the counter by `count`.
void SynthesizeBlock(std::uint32_t& counter, IqPair* block, std::uint32_t count, ModulationType modulation_type,
                     std::int32_t baseband_hz, std::int32_t amplitude);

// Multiplies every component by 2^-((attenuation - gain) / 6): 6 dB halve it.
void ApplySimLevel(IqPair* block, std::uint32_t count, double attenuation_db, int gain_db);

// Adds uniform noise of about noise / 2 peak to every component.
void AddSimNoise(IqPair* block, std::uint32_t count, int noise);

// One simulated receive block with its pacing: the playback file while
// Playback is set, else the synthesized tone, then level and noise.
//
// Test knob for a whole Sheave process, the receive side's counterpart of
// Q4700_SIM_TX_CAPTURE: the environment variable Q4700_SIM_RX_CAPTURE (read
// when the receive thread starts, in simulation only) names a file that
// receives every simulated block as received (after level, noise and the RF
// loop-back), 208,000 pairs a second as 16-bit I, Q pairs, appended and
// flushed block by block; emptied when the thread starts. Unset or empty:
// nothing is captured.
inline constexpr const char* kRxCaptureVariable = "Q4700_SIM_RX_CAPTURE";

class SimulatedReceiver {
 public:
  SimulatedReceiver() = default;
  SimulatedReceiver(const SimulatedReceiver&) = delete;
  SimulatedReceiver& operator=(const SimulatedReceiver&) = delete;
  ~SimulatedReceiver();

  // Fills up to `count` pairs; answers the pairs of the block.
  std::uint32_t NextBlock(IqPair* block, std::uint32_t count);

  // Opens (emptied) the capture file `path`; null or empty closes it. False
  // when the file cannot be opened.
  bool CaptureTo(const char* path);

 private:
  std::FILE* capture_ = nullptr;
  std::uint32_t sample_counter_ = 0;
  PacingRecord pacing_;
  RateWarning warning_{"Inaccurate RX sample rate ~ %gksps\n"};
};

}  // namespace sheave
