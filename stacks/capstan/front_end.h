// What Capstan's front-end exports do, over the copy's shell: the
// configuration and request queues with their checks, the indication and
// status reads, and the measurement queries, each writing its SAP log lines.
// The exports are thin adapters over one FrontEnd of the process; the shell
// gives it the shared mapping and the waits on the named objects.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

#include "stacks/capstan/records.h"
#include "stacks/capstan/sap_log.h"
#include "stacks/framework/trace_token.h"

namespace capstan {

// Results of the configuration and measurement exports.
inline constexpr int DLL_SUCCESS = 0;
inline constexpr int DLL_FAILURE = -1;
// Results of Ext_Write_TetraDllRequest.
inline constexpr std::uint8_t REPORT_SUCCESS = 0;
inline constexpr std::uint8_t REPORT_PARAMETER_FAILURE = 1;
// Opt_QueryModulationSpectrum: the buffer was good, there is no spectrum.
inline constexpr int kNoSpectrum = 1;

// The shell as the exports reach it. Every Take is a bounded wait (500 ms
// for the queues, 200 ms for the measurement results); after a false one the
// record is not touched and nothing is given back.
class ShellPort {
 public:
  // The mapped shared block; null when the copy failed to initialise.
  virtual StructBsTestSharedMemory* Shared() = 0;
  // The instance with its FromApiQueue semaphore and APIMSG event.
  virtual bool HasRequestPath() = 0;
  virtual bool HasIndicationPath() = 0;  // the instance and its ToApiQueue semaphore
  virtual bool TakeFromApiQueue() = 0;
  virtual void GiveFromApiQueue() = 0;
  virtual bool TakeToApiQueue() = 0;
  virtual void GiveToApiQueue() = 0;
  virtual bool TakeMeasure() = 0;
  virtual void GiveMeasure() = 0;
  virtual void SignalApiMsg() = 0;
  // Layer 3's status copy (GetL3Status) into 38 words, under the status
  // semaphore without time-out.
  virtual void ReadStatus(std::uint32_t (&out)[kStatusWords]) = 0;
  // The copy's trace; null while there is none.
  virtual const stk::TokenBufferHandle* Trace() { return nullptr; }

 protected:
  ~ShellPort() = default;
};

class ApiTrace;

class FrontEnd {
 public:
  FrontEnd(ShellPort& shell, SapLog& log) : shell_(shell), log_(log) {}

  int WriteConfig(const std::uint32_t* cfg);
  // The configuration this front end queued last, queued again as it was
  // (for a stack side that started anew); false when there is none or the
  // queue cannot take it.
  bool RequeueLastConfig();
  std::uint8_t WriteRequest(const StructTetraDllSapBs* msg);
  void ReadIndication(StructTetraDllSapBs* out);
  void ReadStatus(std::uint32_t* out);

  int QueryPower(float* out, std::uint32_t n);
  // Copies as many of the 231 points as the caller's count asks and writes
  // back how many it copied.
  int QueryConstellation(double* i, double* q, std::uint32_t* n);
  void RFMeasurements(double* level_db, double* frequency_hz, double* c, double* d);
  void TestMeasurements(double* a, double* rms, double* peak, double* level_db, double* origin,
                        double* f);
  int QueryModulationSpectrum(double* out, std::uint32_t n);
  // The generator and monitor entries, which change nothing: their
  // arguments and steps go to the trace.
  void ConfigGen(std::uint32_t a, std::uint32_t b);
  int ConfigMon(std::uint32_t a, std::uint32_t b, std::uint32_t c);
  void TxReset();
  void RxReset();

  // True when the request is rejected; its lines go to `call`, its type to
  // `trace` (null: none).
  static bool ApiSapWatch(const StructTetraDllSapBs* sap, SapLog::Call& call,
                          const stk::TokenBufferHandle* trace = nullptr);

 private:
  // Queues the configuration; its position goes to the trace.
  bool Queue(const std::uint32_t* words, const ApiTrace& trace);

  ShellPort& shell_;
  SapLog& log_;
  std::mutex last_config_lock_;
  std::optional<std::array<std::uint32_t, kConfigWords>> last_config_;
};

}  // namespace capstan
