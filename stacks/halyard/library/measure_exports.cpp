// The front end's measurement entries: the results of the last uplink
// measurement, read from the shared record under the MEASURE semaphore, and
// the generator and monitor entries the front end calls for every option,
// which only leave trace records here.
#include "platform/export.h"
#include "stacks/halyard/library/library.h"

namespace {

halyard::Library& Lib() { return halyard::TheLibrary(); }
const stk::TokenBufferHandle* Trace() { return Lib().ready() ? Lib().copy().trace() : nullptr; }

}  // namespace

Q4700_EXPORT void Opt_ConfigGen(std::uint32_t first, std::uint32_t second) {
  stk::Trace_WriteValues(0x800C0080, first, second, 0, 0, Trace());
}

Q4700_EXPORT void Opt_TxReset() { stk::Trace_WriteText(0x810C0081, "~#rAPI: Opt_TxReset()~#+", Trace()); }

Q4700_EXPORT std::int32_t Opt_ConfigMon(std::uint32_t first, std::uint32_t second, std::uint32_t third) {
  stk::Trace_WriteValues(0x800C0082, first, second, third, 0, Trace());
  stk::Trace_WriteText(0x810C0083, "~#-API: End with DLL_FAILURE\n", Trace());
  return -1;
}

Q4700_EXPORT std::int32_t Opt_QueryPower(float* profile, std::int32_t count) {
  return halyard::measure::QueryPower(Lib().results(), &Lib().measure_lock(), profile, count, Trace());
}

Q4700_EXPORT std::int32_t Opt_QueryConstellation(double* i, double* q, std::uint32_t* count) {
  return halyard::measure::QueryConstellation(Lib().results(), &Lib().measure_lock(), i, q, count, Trace());
}

Q4700_EXPORT void Opt_RFMeasurements(double* power, double* frequency, double* third, double* fourth) {
  halyard::measure::RFMeasurements(Lib().results(), &Lib().measure_lock(), power, frequency, third, fourth, Trace());
}

Q4700_EXPORT void Opt_TestMeasurements(double* first, double* evm, double* peak, double* off_power,
                                       double* origin_offset, double* timing) {
  double* out[6] = {first, evm, peak, off_power, origin_offset, timing};
  halyard::measure::TestMeasurements(Lib().results(), &Lib().measure_lock(), out, Trace());
}

Q4700_EXPORT std::int32_t Opt_QueryModulationSpectrum(double* values, std::uint32_t count) {
  return halyard::measure::QueryModulationSpectrum(Lib().results(), &Lib().measure_lock(), values, count);
}

Q4700_EXPORT void Opt_RxReset() {
  stk::Trace_WriteText(0x810C00A3, "~#rOpt_RxReset()", Trace());
  stk::Trace_WriteText(0x810C00A4, "~#-API: End\n", Trace());
}
