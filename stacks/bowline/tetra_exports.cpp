// The entries the front end knows from the TETRA stack library: requests
// converted into the DMR arrays and handed to the DMR entries, the status
// converted back, the measurements repacked, and the rest as stand-still
// entries.
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/export.h"
#include "stacks/bowline/entries.h"
#include "stacks/bowline/library.h"
#include "stacks/bowline/shell/status_codes.h"
#include "stacks/bowline/shell/tetra_convert.h"


namespace bowline {
namespace {

TetraConfigState& ProcessTetraConfig() {
  static TetraConfigState state;
  return state;
}

const double kQuietNaN = [] {
  double v;
  std::memcpy(&v, &kQuietNaN64, sizeof v);
  return v;
}();

// Converts a copy of the caller's array with `convert` (false: refused) and
// hands it to the DMR entry.
template <class Record, class Convert>
int ConvertAndWrite(const std::uint32_t* words, Convert convert, int (*write)(const std::uint32_t*) noexcept) {
  if (words == nullptr) return DLL_FAILURE;
  Record record;
  std::memcpy(&record, words, sizeof record);
  if (!convert(record)) return DLL_FAILURE;
  std::uint32_t out[sizeof(Record) / 4];
  std::memcpy(out, &record, sizeof out);
  return write(out);
}

}  // namespace
}  // namespace bowline

using bowline::DLL_FAILURE;
using bowline::DLL_SUCCESS;

Q4700_EXPORT int Ext_Write_TetraDllRequest() noexcept { return 1; }
Q4700_EXPORT void Ext_Read_TetraDllIndication() noexcept {}
Q4700_EXPORT void Opt_ConfigGen() noexcept {}
Q4700_EXPORT void Opt_RxReset() noexcept {}
Q4700_EXPORT void Opt_TxReset() noexcept {}
Q4700_EXPORT int Halyard_WriteToken(const char* name) noexcept { return Bowline_WriteToken(name); }
Q4700_EXPORT int Halyard_WriteToken_AtExit() noexcept { return DLL_FAILURE; }
Q4700_EXPORT int Halyard_WriteDllSapLog() noexcept { return DLL_FAILURE; }
Q4700_EXPORT int Opt_QueryConstellation() noexcept { return DLL_FAILURE; }
Q4700_EXPORT int Opt_QueryModulationSpectrum() noexcept { return DLL_FAILURE; }
Q4700_EXPORT int Opt_ConfigMon() noexcept { return DLL_SUCCESS; }

Q4700_EXPORT void Opt_RFMeasurements(double* a, double* b, double* c, double* d) noexcept {
  if (c != nullptr) *c = bowline::kQuietNaN;
  if (d != nullptr) *d = bowline::kQuietNaN;
  float rf1 = 0, rf2 = 0;
  const bool ok = bowline::SystemReady() && bowline::TheSystem().Measurement_RFMeasurements(&rf1, &rf2) == 0;
  if (a != nullptr) *a = ok ? rf1 : bowline::kQuietNaN;
  if (b != nullptr) *b = ok ? rf2 : bowline::kQuietNaN;
}

Q4700_EXPORT void Opt_TestMeasurements(double* p1, double* p2, double* p3, double* p4, double* p5,
                                       double* p6) noexcept {
  for (double* p : {p1, p2, p3, p4, p5, p6}) {
    if (p != nullptr) *p = bowline::kQuietNaN;
  }
  float q1 = 0, q2 = 0, q3 = 0, q5 = 0;
  if (!bowline::SystemReady() ||
      bowline::TheSystem().Measurement_ProcessQuality(&q1, &q2, &q3, nullptr, &q5) != 0) {
    return;
  }
  if (p4 != nullptr) *p4 = q1;
  if (p2 != nullptr) *p2 = q2;
  if (p3 != nullptr) *p3 = q3;
  if (p6 != nullptr) *p6 = q5 * 1e-6;
}

Q4700_EXPORT int Ext_Write_Config_To_TetraDll(const std::uint32_t* request) noexcept {
  if (request == nullptr) return DLL_FAILURE;
  bowline::TetraConfigState& state = bowline::ProcessTetraConfig();
  std::lock_guard<std::mutex> hold(state.mutex);
  bowline::DmrConfigRequest config;
  std::memcpy(&config, request, sizeof config);
  if (!bowline::ConvertTetraConfig(config, state)) return DLL_FAILURE;
  std::uint32_t out[sizeof config / 4];
  std::memcpy(out, &state.config, sizeof out);
  return Ext_Write_Config_To_DmrDll(out);
}

Q4700_EXPORT int Ext_Write_CommandRegistration_To_TetraDll(const std::uint32_t* request) noexcept {
  return Ext_Write_CommandRegistration_To_DmrDll(request);
}
Q4700_EXPORT int Ext_Write_PagingRequest_To_TetraDll(const std::uint32_t* request) noexcept {
  return Ext_Write_PagingRequest_To_DmrDll(request);
}
Q4700_EXPORT int Ext_Write_DtmfRequest_To_TetraDll(const std::uint32_t* request) noexcept {
  return Ext_Write_DtmfRequest_To_DmrDll(request);
}

Q4700_EXPORT int Ext_Write_SdsSendRequest_To_TetraDll(const std::uint32_t* request) noexcept {
  return bowline::ConvertAndWrite<bowline::DmrSdsSendRequest>(request, bowline::ConvertTetraSds,
                                                              Ext_Write_SdsSendRequest_To_DmrDll);
}
Q4700_EXPORT int Ext_Write_DgnaRequest_To_TetraDll(const std::uint32_t* request) noexcept {
  return bowline::ConvertAndWrite<bowline::DmrDgnaRequest>(
      request, [](bowline::DmrDgnaRequest& r) { return bowline::ConvertTetraDgna(r), true; },
      Ext_Write_DgnaRequest_To_DmrDll);
}
Q4700_EXPORT int Ext_Write_VoiceCallRequest_To_TetraDll(const std::uint32_t* request) noexcept {
  return bowline::ConvertAndWrite<bowline::DmrVoiceCallRequest>(
      request, [](bowline::DmrVoiceCallRequest& r) { return bowline::ConvertTetraVoiceCall(r), true; },
      Ext_Write_VoiceCallRequest_To_DmrDll);
}
Q4700_EXPORT int Ext_Write_VoiceCallTxRequest_To_TetraDll(const std::uint32_t* request) noexcept {
  return bowline::ConvertAndWrite<bowline::DmrVoiceCallTxRequest>(
      request, [](bowline::DmrVoiceCallTxRequest& r) { return bowline::ConvertTetraVoiceCallTx(r), true; },
      Ext_Write_VoiceCallTxRequest_To_DmrDll);
}

Q4700_EXPORT void Ext_Read_StatusMsg_from_TetraDll(std::uint32_t* status) noexcept {
  if (status == nullptr) return;
  std::uint32_t words[bowline::kStatusWords] = {1};
  Ext_Read_StatusMsg_from_DmrDll(words);
  bowline::ConvertDmrStatusToTetra(words);
  std::memcpy(status, words, sizeof words);
}
