// The dPMR library's exports: the streaming entries, receiver results,
// bit-error rate and generator of the 4FSK path at 2400 symbols per second,
// with its deviation and receive filter settings. An inert library (its
// section not mapped) answers before the path.
#include "options/dpmr/dpmr_frame.h"
#include "options/fsk4/fsk4.h"
#include "platform/export.h"
#include "streaming/iq_stream.h"

using dpmr::g_shared;

Q4700_EXPORT int Ext_Write_RxIQ_Data(const IqPair* samples, std::uint32_t count) noexcept {
  if (!g_shared.attached()) return iq_stream::IQ_DONE;
  return fsk4::Fsk4_WriteRxIQ(dpmr::Dpmr_Path(), samples, count);
}

Q4700_EXPORT int Ext_Read_TxIQ_Data(IqPair* samples, std::uint32_t* count) noexcept {
  if (!g_shared.attached()) return iq_stream::IQ_BAD_ARGUMENT;
  return fsk4::Fsk4_ReadTxIQ(dpmr::Dpmr_Path(), samples, count);
}

// Files 0 to 4; no RAN in dPMR.
Q4700_EXPORT int Opt_ConfigGen(int mode, unsigned file, int play) noexcept {
  return g_shared.attached() ? fsk4::Fsk4_ConfigGen(dpmr::Dpmr_Path(), mode, file, play, 0) : 0;
}

Q4700_EXPORT int Opt_StatusGen(char* status) noexcept {
  return g_shared.attached() ? fsk4::Fsk4_StatusGen(dpmr::Dpmr_Path(), status) : 0;
}

Q4700_EXPORT int Opt_TxReset() noexcept {
  return g_shared.attached() ? fsk4::Fsk4_TxReset(dpmr::Dpmr_Path()) : 0;
}

Q4700_EXPORT int Opt_ConfigVoiceLoop(int seconds) noexcept {
  return g_shared.attached() ? fsk4::Fsk4_ConfigVoiceLoop(dpmr::Dpmr_Path(), seconds) : 0;
}

Q4700_EXPORT double* Opt_VoiceLoopStatus(double* progress) noexcept {
  return g_shared.attached() ? fsk4::Fsk4_VoiceLoopStatus(dpmr::Dpmr_Path(), progress) : progress;
}

// The outer symbol deviation in Hz (three unit deviations).
Q4700_EXPORT void Opt_Config_Sym_Dev(double hz) noexcept {
  if (g_shared.attached()) fsk4::Fsk4_ConfigSymDev(dpmr::Dpmr_Path(), hz);
}

Q4700_EXPORT void Opt_Config_Filter(int choice) noexcept {
  if (g_shared.attached()) fsk4::Fsk4_ConfigFilter(dpmr::Dpmr_Path(), choice);
}

Q4700_EXPORT int Opt_RxReset() noexcept {
  return g_shared.attached() ? fsk4::Fsk4_RxReset(dpmr::Dpmr_Path()) : 0;
}

Q4700_EXPORT int Opt_RFMeasurements(double* power_db, double* deviation_hz, double* peak_pos_khz,
                                    double* peak_neg_khz, double* offset_hz, double* fsk_error_percent) noexcept {
  if (!g_shared.attached()) return 0;
  return fsk4::Fsk4_RFMeasurements(dpmr::Dpmr_Path(), power_db, deviation_hz, peak_pos_khz, peak_neg_khz,
                                   offset_hz, fsk_error_percent);
}

Q4700_EXPORT int Opt_ProvideEyeData(double* trace, int* fresh) noexcept {
  return g_shared.attached() ? fsk4::Fsk4_ProvideEyeData(dpmr::Dpmr_Path(), trace, fresh) : 0;
}

// Files 0 to 4, without re-encoding.
Q4700_EXPORT int Opt_ConfigBER(int file, int on) noexcept {
  return g_shared.attached() ? fsk4::Fsk4_ConfigBER(dpmr::Dpmr_Path(), file, on, 0, 0) : 0;
}

Q4700_EXPORT int Opt_ProcessBER(double* percent) noexcept {
  return g_shared.attached() ? fsk4::Fsk4_ProcessBER(dpmr::Dpmr_Path(), percent) : 0;
}
