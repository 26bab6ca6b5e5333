// The service's parameter table: 86 numbered settings and measured values,
// some copied to FPGA registers on every write or read, some starting an
// action (tuning, span, operation mode, keying, sensor conversions).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "signal_service/param_ids.h"

namespace sheave {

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

// The service's one table, at its defaults from first use on; start-up puts
// it back to them (ResetServiceState).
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
// The stored value of a row as an integer selector or count, through ToInt32
// (a value set to NaN reads 0, one beyond the int range its nearest end).
int ParamInt(int id);
// A selector parameter as its enum (selectors.h), through ParamInt; a value
// outside the set stays what it is, for the user to treat as none.
template <typename Selector>
Selector ParamSelector(int id) {
  return static_cast<Selector>(ParamInt(id));
}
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
