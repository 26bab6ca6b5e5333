// What the receive and transmit chains share: the parameters they read and
// write, the clock pacing of simulated streams, the rate warning, and the
// conversion of a block's samples to 16 bits.
#pragma once

#include <cstdint>

namespace sheave {

// Rows of the service's parameter table that the chains read or write.
// (PARAM_SPAN, PARAM_MODULATION_TYPE, PARAM_OPERATION_MODE and
// PARAM_TEST_MODE_DATA come with the frame, service.h.)
namespace chain_param {
inline constexpr int PARAM_AM_DEPTH_NEG = 2;
inline constexpr int PARAM_AM_DEPTH_POS = 3;
inline constexpr int PARAM_RX_RANGE_CORRECTION = 4;
inline constexpr int PARAM_RX_RANGE_HIGH = 5;
inline constexpr int PARAM_RX_RANGE_LOW = 6;
inline constexpr int PARAM_DEMOD_RATE = 17;
inline constexpr int PARAM_DEVIATION_METER = 19;
inline constexpr int PARAM_DEVIATION_NEG = 21;
inline constexpr int PARAM_DEVIATION_POS = 22;
inline constexpr int PARAM_EMPHASIS = 23;
inline constexpr int PARAM_FREQ_COUNTER = 24;
inline constexpr int PARAM_FREQ_OFFSET = 25;
inline constexpr int PARAM_AUDIO_FILTER1 = 31;
inline constexpr int PARAM_CHANNEL_BANDWIDTH = 33;
inline constexpr int PARAM_COUNTER_ENABLE = 34;
inline constexpr int PARAM_RX_POWER_AVG = 36;
inline constexpr int PARAM_RX_POWER_PEAK = 37;
inline constexpr int PARAM_AUDIO_WEIGHTING = 38;
inline constexpr int PARAM_AUDIO_FILTER2 = 39;
inline constexpr int PARAM_METER_FILTER = 41;
inline constexpr int PARAM_COUNTER_MODE = 42;
inline constexpr int PARAM_COUNTER_GATE = 43;
inline constexpr int PARAM_RX_ATTENUATION = 55;
inline constexpr int PARAM_TONE_DEPTH_AM = 64;
inline constexpr int PARAM_TONE_DEVIATION_FM = 65;
inline constexpr int PARAM_TONE_FREQUENCY = 66;
inline constexpr int PARAM_TONE_ENABLE = 67;
}  // namespace chain_param

// Stores a measured value into its row (read-only rows included).
void StoreParam(int id, double value);

// Clock pacing of a simulated stream: the blocks leave, on average, at the
// nominal rate however long their processing takes.
struct PacingRecord {
  bool started = false;          // a clock reading has been taken
  std::int32_t last_ms = 0;      // the last clock reading
  double smoothed_ms = 0.0;      // smoothed block duration
  double measured_rate = 0.0;    // pairs per ms (printed as ksps)
  double carry_ms = 0.0;         // sleep time carried to the next block
};

// One pacing step at clock reading `now_ms` for a block of `count` pairs at
// `rate` pairs per second; answers the ms to sleep (truncated).
//   d = 0.01 x elapsed + 0.99 x (count / measured rate); measured = count / d;
//   s = count / rate x 1000 - d + previous s, at least 0, kept as the carry.
// The first block has no elapsed time to measure: the smoothed duration and
// the carried sleep start at the nominal block time (as if processing took no
// time) instead of the time since the clock's origin, which would let the
// stream run unpaced for about a thousand blocks.
std::uint32_t PacingStep(PacingRecord& record, double rate, std::uint32_t count, std::int32_t now_ms);

// PacingStep on the service clock, then the sleep. Answers the ms slept.
std::uint32_t PaceToRate(PacingRecord& record, double rate, std::uint32_t count);

// Counts the blocks whose pacing slept 0 ms and prints every 100th of them,
// the first included, with the measured rate in thousands of pairs per second.
class RateWarning {
 public:
  // `format` takes one %g: "Inaccurate RX sample rate ~ %gksps\n".
  explicit RateWarning(const char* format) : format_(format) {}
  void Note(std::uint32_t slept_ms, double measured_rate);

 private:
  const char* format_;
  std::uint32_t zero_sleeps_ = 0;
};

}  // namespace sheave
