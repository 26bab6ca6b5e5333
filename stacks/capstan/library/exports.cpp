// The library's entries: the two streaming entries of the signal service,
// the front end's configuration, request, indication, status and
// measurement entries, and the token-file and SAP-log entries. Each is a
// thin adapter over the process's one copy; a copy that did not start
// answers as the entry's failure.
#include <cstdint>

#include "platform/export.h"
#include "stacks/capstan/library/library.h"
#include "streaming/iq_stream.h"

using capstan::TheLibrary;

// ---- Streaming (the signal service) ------------------------------------------------

Q4700_EXPORT int Ext_Write_RxIQ_Data(const IqPair* samples, std::uint32_t count) noexcept {
  if (samples == nullptr || !TheLibrary().ready()) return iq_stream::IQ_BAD_ARGUMENT;
  return TheLibrary().copy().ring().WriteRxIq(samples, count);
}

Q4700_EXPORT int Ext_Read_TxIQ_Data(IqPair* samples, std::uint32_t* count) noexcept {
  if (samples == nullptr || count == nullptr || !TheLibrary().ready()) return iq_stream::IQ_BAD_ARGUMENT;
  return TheLibrary().copy().ring().ReadTxIq(samples, count);
}

// ---- The front end's service-access point ------------------------------------------

Q4700_EXPORT int Ext_Write_Config_To_TetraDll(const std::uint32_t* cfg) noexcept {
  return TheLibrary().front_end().WriteConfig(cfg);
}

Q4700_EXPORT std::uint8_t Ext_Write_TetraDllRequest(const capstan::StructTetraDllSapBs* msg) noexcept {
  return TheLibrary().front_end().WriteRequest(msg);
}

Q4700_EXPORT void Ext_Read_TetraDllIndication(capstan::StructTetraDllSapBs* out) noexcept {
  TheLibrary().front_end().ReadIndication(out);
}

Q4700_EXPORT void Ext_Read_StatusMsg_from_TetraDll(std::uint32_t* status) noexcept {
  TheLibrary().front_end().ReadStatus(status);
}

// ---- Measurement queries -----------------------------------------------------------

Q4700_EXPORT int Opt_QueryPower(float* out, std::uint32_t n) noexcept {
  return TheLibrary().front_end().QueryPower(out, n);
}

Q4700_EXPORT int Opt_QueryConstellation(double* i, double* q, std::uint32_t* n) noexcept {
  return TheLibrary().front_end().QueryConstellation(i, q, n);
}

Q4700_EXPORT void Opt_RFMeasurements(double* a, double* b, double* c, double* d) noexcept {
  TheLibrary().front_end().RFMeasurements(a, b, c, d);
}

Q4700_EXPORT void Opt_TestMeasurements(double* a, double* b, double* c, double* d, double* e,
                                       double* f) noexcept {
  TheLibrary().front_end().TestMeasurements(a, b, c, d, e, f);
}

Q4700_EXPORT int Opt_QueryModulationSpectrum(double* out, std::uint32_t n) noexcept {
  return TheLibrary().front_end().QueryModulationSpectrum(out, n);
}

// The common measurement interface's settings and resets: this library
// has none to change.
Q4700_EXPORT void Opt_ConfigGen(std::uint32_t a, std::uint32_t b) noexcept { TheLibrary().front_end().ConfigGen(a, b); }
Q4700_EXPORT int Opt_ConfigMon(std::uint32_t a, std::uint32_t b, std::uint32_t c) noexcept {
  return TheLibrary().front_end().ConfigMon(a, b, c);
}
Q4700_EXPORT void Opt_TxReset() noexcept { TheLibrary().front_end().TxReset(); }
Q4700_EXPORT void Opt_RxReset() noexcept { TheLibrary().front_end().RxReset(); }

// ---- Token files and the SAP text log ----------------------------------------------

Q4700_EXPORT int Capstan_WriteToken(const char* name) noexcept {
  return TheLibrary().copy().WriteToken(name != nullptr ? name : "");
}

Q4700_EXPORT int Capstan_WriteToken_AtExit(int on) noexcept {
  TheLibrary().copy().WriteTokenAtExit(on != 0);
  return 0;
}

Q4700_EXPORT int Capstan_WriteDllSapLog(int on, std::uint32_t seconds) noexcept {
  return TheLibrary().sap_log().WriteDllSapLog(on != 0 ? 1u : 0u, seconds);
}
