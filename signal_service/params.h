// The service's parameter table: 86 numbered settings and measured values,
// some copied to FPGA registers on every write or read, some starting an
// action (tuning, span, operation mode, keying, sensor conversions).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "signal_service/service.h"

namespace sheave {

// Parameter ids (rows of the table). The frame's own header names the rows it
// reads itself: PARAM_SPECTRUM_DETECTOR, PARAM_SPAN, PARAM_MODULATION_TYPE,
// PARAM_POLLED_STATUS, PARAM_OPERATION_MODE, PARAM_TEST_MODE_DATA.
inline constexpr int PARAM_SPARE_0 = 0;
inline constexpr int PARAM_SPARE_1 = 1;
inline constexpr int PARAM_AM_DEPTH_NEG = 2;
inline constexpr int PARAM_AM_DEPTH_POS = 3;
inline constexpr int PARAM_RX_RANGE_CORRECTION = 4;
inline constexpr int PARAM_RX_RANGE_HIGH = 5;
inline constexpr int PARAM_RX_RANGE_LOW = 6;
inline constexpr int PARAM_REG63_BIT0 = 7;
inline constexpr int PARAM_REG63_FIELD12 = 8;
inline constexpr int PARAM_RX_FREQUENCY = 9;
inline constexpr int PARAM_CF_LOSS = 10;
inline constexpr int PARAM_CF_FREQUENCY = 11;
inline constexpr int PARAM_CF_RANGE = 12;
inline constexpr int PARAM_CF_RUN_MODE = 13;
inline constexpr int PARAM_CF_PROGRESS = 14;
inline constexpr int PARAM_CF_VELOCITY_FACTOR = 15;
inline constexpr int PARAM_REG27 = 16;
inline constexpr int PARAM_DEMOD_RATE = 17;
inline constexpr int PARAM_DEVIATION_METER = 19;
inline constexpr int PARAM_REG63_BIT1 = 20;
inline constexpr int PARAM_DEVIATION_NEG = 21;
inline constexpr int PARAM_DEVIATION_POS = 22;
inline constexpr int PARAM_EMPHASIS = 23;
inline constexpr int PARAM_FREQ_COUNTER = 24;
inline constexpr int PARAM_FREQ_OFFSET = 25;
inline constexpr int PARAM_REG68_LOW7 = 27;
inline constexpr int PARAM_REG63_BIT2 = 28;
inline constexpr int PARAM_TX_FREQUENCY = 29;
inline constexpr int PARAM_REG65_STROBE59 = 30;
inline constexpr int PARAM_AUDIO_FILTER1 = 31;
inline constexpr int PARAM_REG28_SCALED = 32;
inline constexpr int PARAM_CHANNEL_BANDWIDTH = 33;
inline constexpr int PARAM_COUNTER_ENABLE = 34;
inline constexpr int PARAM_REG30 = 35;
inline constexpr int PARAM_RX_POWER_AVG = 36;
inline constexpr int PARAM_RX_POWER_PEAK = 37;
inline constexpr int PARAM_AUDIO_WEIGHTING = 38;
inline constexpr int PARAM_AUDIO_FILTER2 = 39;
inline constexpr int PARAM_SENSOR_REG77 = 40;
inline constexpr int PARAM_METER_FILTER = 41;
inline constexpr int PARAM_COUNTER_MODE = 42;
inline constexpr int PARAM_COUNTER_GATE = 43;
inline constexpr int PARAM_MEASURE_44 = 44;
inline constexpr int PARAM_REG70 = 45;
inline constexpr int PARAM_REG61_STROBE58 = 47;
inline constexpr int PARAM_REG80 = 48;
inline constexpr int PARAM_REG60 = 49;
inline constexpr int PARAM_REG78 = 50;
inline constexpr int PARAM_REG64 = 51;
inline constexpr int PARAM_REG39 = 52;
inline constexpr int PARAM_TX_OUTPUT = 53;
inline constexpr int PARAM_RX_ATTENUATION = 55;
inline constexpr int PARAM_KEY_REQUEST = 56;
inline constexpr int PARAM_DETECTOR_REG85 = 57;
inline constexpr int PARAM_DETECTOR_REG84 = 58;
inline constexpr int PARAM_SENSOR_REG82 = 59;
inline constexpr int PARAM_REG31_SEQUENCE = 60;
inline constexpr int PARAM_REG79_RATIO = 61;
inline constexpr int PARAM_TONE_DEPTH_AM = 64;
inline constexpr int PARAM_TONE_DEVIATION_FM = 65;
inline constexpr int PARAM_TONE_FREQUENCY = 66;
inline constexpr int PARAM_TONE_ENABLE = 67;
inline constexpr int PARAM_SWEEP_68 = 68;
inline constexpr int PARAM_REG26 = 69;
inline constexpr int PARAM_REG24_OFFSET = 70;
inline constexpr int PARAM_REG23 = 71;
inline constexpr int PARAM_REG25 = 72;
inline constexpr int PARAM_TX_LEVEL = 73;
inline constexpr int PARAM_DETECTOR_REG86 = 74;
inline constexpr int PARAM_TEMPERATURE = 75;
inline constexpr int PARAM_REG88 = 76;
inline constexpr int PARAM_REG20 = 77;
inline constexpr int PARAM_REG40 = 78;
inline constexpr int PARAM_REG53 = 79;
inline constexpr int PARAM_REG12 = 80;
inline constexpr int PARAM_REG87 = 81;
inline constexpr int PARAM_REG29_THRESHOLD = 82;
inline constexpr int PARAM_REG63_LEVEL_REF = 83;
inline constexpr int PARAM_REG63_BIT28 = 84;
inline constexpr int PARAM_COUNT = 85;

// Access of a row: a set refuses PARAM_READ_ONLY, a get PARAM_WRITE_ONLY.
inline constexpr std::uint32_t PARAM_READ_ONLY = 0;
inline constexpr std::uint32_t PARAM_WRITE_ONLY = 1;
inline constexpr std::uint32_t PARAM_READ_WRITE = 2;

// Register column of a row that copies no FPGA register.
inline constexpr std::uint32_t PARAM_NO_REGISTER = 90;

// One row of the table.
struct ParamEntry {
  std::atomic<double> Value;  // the default at start, then the current value
  std::uint32_t Access;       // PARAM_READ_ONLY, PARAM_WRITE_ONLY or PARAM_READ_WRITE
  double Min;                 // descriptive, except for the span, held within Min..Max
  double Max;
  const char* Units;          // "Hz", "dB", "'C", ... or ""
  std::uint32_t Register;     // FPGA register copied on plain writes and reads, or 90
  std::uint32_t Id;           // row + 1, descriptive
};

using ParamTable = std::array<ParamEntry, kParamRows>;

// The service's one table.
ParamTable& Params();
// Puts every row back to its default and clears the access state (the
// register-31 sequence, the frequency counter, the simulated alternations).
void ResetParameters();

// Sets parameter `id` from a value of the front end or the console, under
// MainLock and then DmaLock. 1 done, 0 refused (id above 85, a read-only
// row), or the result of the register access it made.
int SetParameter(int id, double value);

// Gets parameter `id` into values[0] (and values[1] for the two pairs: the
// AM depths and the deviations), under MainLock. 1 done, 0 refused (id above
// 85, a write-only row), or the status of the register read it made.
int GetParameter(int id, double* values);

// The stored value of a row, without any register access or side effect
// (0 for an id outside the table).
double ParamValue(int id);
// Stores a value into a row, read-only rows included (measured values of
// the receive chain and the console's status poll).
void StoreParameter(int id, double value);

// Register 63 as composed from the stored field values.
std::uint32_t ComposeReg63();
// The 4-bit level field of register 63 for a reference and the hottest of
// the three temperature sensors.
int Reg63Level(double level_ref, double hottest_celsius);

// Sensor conversions of raw register readings.
// Registers 77 and 82: low 14 bits as a signed number, 1/32 degree Celsius.
double SensorCelsius(std::uint32_t raw);
// Register 83: 0.6103515625 K per count.
double TemperatureCelsius(std::uint32_t raw);
// Register 84: RF detector in dBm.
double DetectorDbmReg84(std::uint32_t raw);
// Registers 85 and 86: RF detector in dBm.
double DetectorDbmReg85(std::uint32_t raw);

// The frequency counter's reading for an event-count difference over a
// microsecond difference at a resolution in Hz, rounded to that resolution
// (half away from zero).
double CounterReading(std::uint32_t events, std::uint32_t elapsed_us, double resolution_hz);

// Converts a value from the front end to a 32-bit register word: NaN gives
// 0, values are held within -2^31 .. 2^32 - 1 and truncated, and values of
// 2^31 and above keep their unsigned bit pattern.
std::int32_t ToRegisterWord(double value);
// Converts to a signed 32-bit integer, NaN giving 0 and the value held within
// the int range before truncation.
std::int32_t ToInt32(double value);

}  // namespace sheave
