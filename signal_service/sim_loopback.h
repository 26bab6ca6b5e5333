// The simulation's RF loop-back, a test facility: where no card and no RF
// path exist, the transmitted I/Q source pairs (48,000 per second) are fed
// back into the receive stream (208,000 per second) as if the instrument's
// own transmitter were cabled to its receiver, after a set delay, with an
// attenuation and noise, added to the playback file's (or the synthesized)
// samples. A cell that synchronises to its own downlink can so run end to
// end through the service in simulation.
//
// As on a cable, a transmission is heard from its first pair on, the delay
// after the receive stream's place when that pair was sent, whichever
// stream started first or idled meanwhile, and its pairs follow without a
// gap: the stream clock (chain_common.h) puts the transmit stream on the
// receive stream's time by the same rule, so that while both run each pair
// is heard at most the transmit stream's lead, the delay and a block after
// it was sent, and the delay holds whichever side runs late. A transmission
// starts where the clock has the transmit stream take its lead anew; as a
// transmitter started afresh, it replaces what the one before had read
// ahead but not yet put on the air. A receive side that has
// read a place before its pair was transmitted heard nothing there, and
// that pair, transmitted late, is dropped; the pairs after it keep their
// places. While no receive stream plays, nothing is heard: what is sent
// then is lost, and what was on its way when the receive stream stopped for
// over a second is not heard when it plays again. A receive side that stops
// reading for longer than the loop holds loses its oldest pairs.
//
// The environment variable Q4700_SIM_RF_LOOPBACK (read when the transmit
// thread starts, in simulation only) holds "delay_ms,attenuation_db,noise":
// three decimal numbers, none negative: the delay in milliseconds before the
// first transmitted pair is heard, the attenuation in dB, and the RMS of the
// Gaussian noise added to each component of every received pair (16-bit
// units). Unset or empty: off. Anything else: off, and said on the console.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "signal_service/chain_common.h"
#include "signal_service/dsp_filters.h"
#include "streaming/iq_stream.h"

namespace sheave {

inline constexpr const char* kSimRfLoopBackVariable = "Q4700_SIM_RF_LOOPBACK";
inline constexpr double kLoopBackTxRate = 48000.0;
inline constexpr double kLoopBackRxRate = 208000.0;
// Pairs held at most (received rate): four seconds.
inline constexpr std::uint32_t kLoopBackCapacity = 4 * 208000;

struct SimLoopBackSettings {
  double delay_ms = 0.0;
  double attenuation_db = 0.0;
  double noise_rms = 0.0;
};

// The settings of the variable's text; none when the text is null, empty or
// not three numbers as above.
std::optional<SimLoopBackSettings> SimLoopBackFromText(const char* text);

class SimLoopBack {
 public:
  // Switches the loop on with `settings` (emptied, the delay filled with
  // silence) or off (none).
  void Configure(const std::optional<SimLoopBackSettings>& settings);
  bool On() const;

  // The transmit side: `count` pairs at 48,000 per second, sent as the
  // stream clock says (`follow`, and `air_place`, the receive stream's place
  // where they go on the air): lost while no receive stream plays; when the
  // transmit stream takes its lead anew (after it idled, after blocks not of
  // I/Q pairs, ...) the start of a transmission, heard the delay after
  // that place (or after the receive side's place, if that has passed it
  // meanwhile); else after the pairs before them.
  void PushTransmitted(const IqPair* pairs, std::uint32_t count, SimFollow follow, double air_place);
  // The receive side: adds the `count` looped pairs (208,000 per second)
  // from the place the stream clock gives (`received`) and the noise to
  // `block`, saturating; what was on its way is dropped first when the
  // receive stream plays again. Places whose pair is not transmitted yet add
  // nothing (the receive side ran ahead), and the stream moves on past them
  // all the same. Answers the places that held a pair (the delay's silence
  // included).
  std::uint32_t MixInto(IqPair* block, std::uint32_t count, const SimReceived& received);

 private:
  mutable std::mutex lock_;
  bool on_ = false;
  double gain_ = 1.0;
  double noise_rms_ = 0.0;
  CubicResampler resample_i_{};
  CubicResampler resample_q_{};
  std::vector<double> in_i_, in_q_, out_i_, out_q_;
  // Indexed by received place modulo the capacity.
  std::vector<float> ring_i_, ring_q_;
  std::uint64_t next_read_ = 0;    // the receive side's next place, as the stream clock counts
  std::uint64_t next_looped_ = 0;  // the place of the next transmitted pair (the delay included)
  std::uint64_t delay_places_ = 0;
  enum class Transmission { kPaused, kOn };
  Transmission transmission_ = Transmission::kPaused;
  std::mt19937 random_{4729};

  void StartTransmission(double air_place);
  void ClearFrom(std::uint64_t place);
  void SkipTo(std::uint64_t place);
};

// The service's one loop-back.
SimLoopBack& SimRfLoopBack();

}  // namespace sheave
