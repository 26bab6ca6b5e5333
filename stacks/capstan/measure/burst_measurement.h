// The modulation measurement of one downlink burst of the base station under
// test: circle fit, frequency error, derotation, vector error (RMS and peak),
// origin offset, power level, a 262-point power profile and a 231-point
// constellation. The stack thread hands over four consecutive bursts at
// 72,000 samples a second (4 a symbol) and the burst timing offset; the
// measurement thread runs MeasureVovDouble and writes the results record of
// the shared mapping, each step's writes under the MEASURE semaphore.
#pragma once

#include <cstdint>
#include <memory>

#include "stacks/capstan/records.h"
#include "stacks/capstan/slot_ring.h"
#include "stacks/framework/trace_token.h"

namespace capstan {

// Trace ids of the measurement (component 10).
inline constexpr std::uint32_t kTraceMeasureStart = 0x810A0101;        // "MeasureVovDouble()~#+"
inline constexpr std::uint32_t kTraceMeasureOffset = 0x820A0102;       // capture word 1: timing offset
inline constexpr std::uint32_t kTraceMeasurePosition = 0x820A0103;     // capture word 2
inline constexpr std::uint32_t kTraceMeasureTooEarly = 0x820A0105;     // message 5: offset below 20
inline constexpr std::uint32_t kTraceMeasureTooLate = 0x820A0106;      // message 6: offset above 44
inline constexpr std::uint32_t kTraceMeasureFailed = 0x810A0107;       // "~#-MeasureVovDouble() End failed\n"
inline constexpr std::uint32_t kTraceMeasurePhase = 0x820A0108;        // sample phase of the symbols, not 0
inline constexpr std::uint32_t kTraceMeasureValues = 0x030A0109;       // RMS, peak, frequency (x 1000)
inline constexpr std::uint32_t kTraceMeasureEnd = 0x810A010A;          // "~#-MeasureVovDouble() End\n"
inline constexpr std::uint32_t kTraceMeasureDegenerate = 0x820A010B;   // 1 fit, 2 radius, 3 amplitude
inline constexpr std::uint32_t kTraceMeasureSemaphore = 0x820A010C;    // step whose write was skipped

// The capture's usable timing offsets, in samples.
inline constexpr std::uint32_t kMeasureOffsetMin = 20;
inline constexpr std::uint32_t kMeasureOffsetMax = 44;
inline constexpr std::uint32_t kMeasureSemaphoreWaitMs = 200;

// The failure values of a burst that cannot be measured.
inline constexpr double kFailedVectorError = 100.0;    // percent
inline constexpr double kFailedOriginOffset = 50.0;    // ratio
inline constexpr double kFailedFrequencyError = 333.3; // Hz

// The MEASURE semaphore as the measurement takes it.
class MeasureSemaphore {
 public:
  virtual bool Wait(std::uint32_t timeout_ms) = 0;  // false: not taken in time
  virtual void Release() = 0;
 protected:
  ~MeasureSemaphore() = default;
};

// The default results (shared_objects.h): everything 0 but both power
// levels, -95 dB.
StructBsTestMeasurementResults DefaultMeasurementResults();

class BurstMeasurement {
 public:
  BurstMeasurement();
  ~BurstMeasurement();
  BurstMeasurement(const BurstMeasurement&) = delete;
  BurstMeasurement& operator=(const BurstMeasurement&) = delete;

  // Allocates the work buffers once (at load); Exit frees them.
  void Init_MeasureGlobals();
  void Exit_MeasureGlobals();
  // Where the results go; `semaphore` and `trace` may be null (no lock, no trace).
  void Attach(StructBsTestMeasurementResults* results, MeasureSemaphore* semaphore,
              const stk::TokenBufferHandle* trace);

  // Measures the capture. The capture is copied first (the stack thread may
  // collect the next one meanwhile); nothing is allocated.
  void MeasureVovDouble(const BsTestBurstCapture* capture);

  struct Work;  // the buffers

 private:
  class Locked;
  void WriteFailure();
  void Trace(std::uint32_t id) const;
  void TraceValue(std::uint32_t id, std::uint32_t value) const;

  std::unique_ptr<Work> work_;
  StructBsTestMeasurementResults* results_ = nullptr;
  MeasureSemaphore* semaphore_ = nullptr;
  const stk::TokenBufferHandle* trace_ = nullptr;
};

}  // namespace capstan
