// The current meter: a USB data-acquisition device driven through the DAQ
// library, loaded by name when the meter's thread first turns, exchanging
// its enable switch, status and readings with the front end through the
// shared-data library's I/O channels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sheave {

// Shared-data library channels.
inline constexpr int kCmStatusChannel = 0;   // last DAQ error code, 0 when all is well
inline constexpr int kCmEnableChannel = 1;   // non-zero turns the meter on
inline constexpr int kCmCurrentChannel = 2;  // current, float bits
inline constexpr int kCmSecondChannel = 3;   // second reading, float bits

// Status when the first USB device is not the meter (or there is none).
inline constexpr int kCmNoSuitableDevice = 343;
inline constexpr std::uint32_t kCmProductId = 233;
inline constexpr int kCmBoard = 0;
inline constexpr long kCmScanSamples = 16384;
inline constexpr long kCmScanRate = 32768;  // samples per second
inline constexpr int kCmScanRange = 0;
inline constexpr int kCmSecondChannelRange = 15;
inline constexpr int kCmSecondInput = 1;
inline constexpr float kCmRevision = 6.5f;

// Pauses after a turn.
inline constexpr std::uint32_t kCmPauseMs = 1000;
inline constexpr std::uint32_t kCmPauseAfterStepMs = 100;

// Range settings read from the device's digital port when it is opened.
struct CurrentMeterRange {
  double offset = 0.5;         // O, volts
  double scale = 0.0;          // S, volts per ampere (0: no valid range)
  double second_factor = 1.0;  // G
};
CurrentMeterRange RangeFromPort(unsigned port_value);

// Current from the mean raw sample: (mean x 0.00061035156 - 5 - O) / S.
double CurrentFromMean(double mean_raw, const CurrentMeterRange& range);
// Second reading from a raw single read: (raw x 0.0024414063 - 20) x G.
double SecondReading(unsigned raw, const CurrentMeterRange& range);

// The DAQ library's file names, tried in order: beside the program's search
// path, then the two folders relative to the working directory. When
// Q4700_DAQ_LIBRARY_DIR is set, the first is looked up in that folder.
std::vector<std::string> DaqLibraryCandidates();

// The start of the current-meter thread: loads the DAQ library (or shows
// that it was not found) and prepares it, before the thread reports itself
// started.
void CurrentMeterStart();
// One turn of the current-meter thread: reads the enable channel and opens,
// measures or closes the device (loading the library first if the thread did
// not start through CurrentMeterStart). Returns the pause before the next turn.
std::uint32_t CurrentMeterTurn();
// The end of the thread: stops the scan, frees the buffer and releases the
// device if open.
void CurrentMeterEnd();

}  // namespace sheave
