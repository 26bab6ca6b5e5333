// The transmitter measurement of the mobile under test on its uplink bursts:
// modulation accuracy (RMS and peak vector error, I/Q origin offset), carrier
// frequency error, burst timing, burst power with its profile, the power
// outside the burst, and the constellation. The measurement thread runs
// MeasureVovDouble on a four-slot capture (4 samples a symbol) and writes the
// shared results record, each group of fields under the MEASURE semaphore;
// the query functions are what the front end's exports read it with.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "stacks/framework/dsp_types.h"
#include "stacks/framework/trace_token.h"

namespace halyard::measure {

inline constexpr std::size_t kCaptureSamples = 4084;  // four slots of 1,021
inline constexpr std::size_t kPowerProfileValues = 262;
inline constexpr std::size_t kConstellationPoints = 231;
inline constexpr std::size_t kConstellationCapacity = 1024;
inline constexpr std::size_t kModulationSpectrumValues = 600;
inline constexpr double kDefaultLevelDb = -95.0;
inline constexpr double kFailedEvm = 100.0;
inline constexpr std::uint32_t kMeasureSemaphoreWaitMs = 200;

// The shared results record (little-endian, 25,376 bytes in the shared mapping).
struct StructMeasurementResults {
  double dEvmRms;          // percent; 100.0 after a failed measurement
  double dEvmPeak;         // percent
  double dBurstPowerDb;    // 10 log10 dBurstPower
  double dBurstPower;      // mean squared magnitude of the 231 burst symbols
  double dOriginOffset;    // fraction of the reference amplitude
  double dOffPowerDb;      // 10 log10 of the mean squared magnitude outside the burst
  double dFrequencyError;  // Hz
  double dTimingOffset;    // symbols
  float afPowerProfile[kPowerProfileValues];  // 16 before, 231 burst symbols, 15 after
  std::uint8_t aucReserved[3064];
  double adConstellationI[kConstellationCapacity];  // first 231 used
  double adConstellationQ[kConstellationCapacity];
  double dConstellationScale;  // fitted circle radius
  std::uint32_t ulConstellationValid;
  std::uint8_t aucPadding[4];
  double adModulationSpectrum[kModulationSpectrumValues];  // no measurement writes it
};
static_assert(sizeof(StructMeasurementResults) == 25376);
static_assert(offsetof(StructMeasurementResults, dTimingOffset) == 56);
static_assert(offsetof(StructMeasurementResults, afPowerProfile) == 64);
static_assert(offsetof(StructMeasurementResults, adConstellationI) == 4176);
static_assert(offsetof(StructMeasurementResults, adConstellationQ) == 12368);
static_assert(offsetof(StructMeasurementResults, dConstellationScale) == 20560);
static_assert(offsetof(StructMeasurementResults, ulConstellationValid) == 20568);
static_assert(offsetof(StructMeasurementResults, adModulationSpectrum) == 20576);

// All zero but the two levels at -95 dB.
StructMeasurementResults DefaultMeasurementResults();

// What the measurement reads of the stack thread's capture.
struct UplinkCaptureView {
  const stk::ComplexSample* samples;     // kCaptureSamples; slot 1 (the burst's) from 1,021
  std::uint32_t ulUplinkBurstStart;      // samples from slot 1's start to the first symbol
  std::uint32_t ulUplinkBurstFinePosition;  // 1/32 sample, signed: read through FinePosition
};

// The fine position the decoder wrote into its unsigned word: a signed count
// of 1/32 samples, negative for a burst found before the nominal position.
inline std::int32_t FinePosition(std::uint32_t word) { return std::bit_cast<std::int32_t>(word); }

// The MEASURE semaphore. A wait that times out writes or reads nothing and
// releases nothing.
class MeasureSemaphore {
 public:
  virtual bool Wait(std::uint32_t timeout_ms) = 0;
  virtual void Release() = 0;

 protected:
  ~MeasureSemaphore() = default;
};

class UplinkMeasurement {
 public:
  UplinkMeasurement();  // allocates the work buffers once
  ~UplinkMeasurement();
  UplinkMeasurement(const UplinkMeasurement&) = delete;
  UplinkMeasurement& operator=(const UplinkMeasurement&) = delete;

  // `semaphore` and `trace` may be null (no lock, no trace).
  void Attach(StructMeasurementResults* results, MeasureSemaphore* semaphore,
              const stk::TokenBufferHandle* trace);
  // Measures one capture; the capture is copied first, nothing is allocated.
  void MeasureVovDouble(const UplinkCaptureView& capture);

  struct Work;

 private:
  void Fail();
  std::unique_ptr<Work> work_;
  StructMeasurementResults* results_ = nullptr;
  MeasureSemaphore* semaphore_ = nullptr;
  const stk::TokenBufferHandle* trace_ = nullptr;
};

// The front end's reads of the record (`results` null: no shared mapping).
// Each returns 0 when it copied and -1 otherwise.
int QueryPower(const StructMeasurementResults* results, MeasureSemaphore* semaphore, float* profile, int count,
               const stk::TokenBufferHandle* trace);
// Copies at most *count points (the caller's capacity) of the 231 and writes
// back how many it copied.
int QueryConstellation(const StructMeasurementResults* results, MeasureSemaphore* semaphore, double* i,
                       double* q, unsigned* count, const stk::TokenBufferHandle* trace);
int QueryModulationSpectrum(const StructMeasurementResults* results, MeasureSemaphore* semaphore, double* values,
                            unsigned count);
// power, frequency, then two not-a-number outputs; null outputs are skipped.
void RFMeasurements(const StructMeasurementResults* results, MeasureSemaphore* semaphore, double* power,
                    double* frequency, double* third, double* fourth, const stk::TokenBufferHandle* trace);
// not-a-number, RMS EVM, peak EVM, off power, origin offset (percent), timing.
void TestMeasurements(const StructMeasurementResults* results, MeasureSemaphore* semaphore, double* out[6],
                      const stk::TokenBufferHandle* trace);

}  // namespace halyard::measure
