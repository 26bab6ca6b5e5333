// The P25 library's exports of the option frame.
#include <atomic>

#include "options/common/option_exports.h"
#include "options/common/option_paths.h"
#include "options/p25/frame_sync.h"
#include "options/p25/p25_frame.h"
#include "options/p25/rx_chain.h"
#include "options/p25/rx_queries.h"
#include "options/p25/trunking.h"
#include "options/p25/tx_frame_builder.h"
#include "options/p25/tx_generator.h"
#include "platform/export.h"

using p25::g_process;
using p25::g_shared;

// Transmit fetch, on the signal service's transmit thread: the generator's
// next symbols, modulated, 10 pairs a symbol.
Q4700_EXPORT int Ext_Read_TxIQ_Data(IqPair* samples, std::uint32_t* count) noexcept {
  return p25::P25_TxRead(samples, count);
}

// Generator settings: mode, pattern number (0 to 7, others refused with 0),
// modulation and play.
Q4700_EXPORT int Opt_ConfigGen(int mode, int pattern, int modulation, int play) noexcept {
  return p25::P25_ConfigGen(mode, pattern, modulation, play);
}

// Pattern position back to its start.
Q4700_EXPORT int P25_TxReset() noexcept { return p25::P25_TxResetExport(); }

// Impairment of the LSM modulator's I channel: 0 none, 1 scale, 2 offset.
Q4700_EXPORT int P25_evmConfigDVT(int mode) noexcept {
  if (!g_shared.attached()) return mode;
  std::atomic_ref<std::int32_t>(g_shared->tx_impairment_mode).store(mode);
  return mode;
}

// Voice loop: arm a recording of `seconds` (a negative or too long time is
// refused with 0), and read its progress.
Q4700_EXPORT int P25_ConfigVoiceLoop(int seconds) noexcept {
  return p25::P25_ConfigVoiceLoopExport(seconds);
}

Q4700_EXPORT int P25_VoiceLoopStatus(double* progress) noexcept {
  return p25::P25_VoiceLoopStatusExport(progress);
}

// Generator status: 1 once after pattern playback reached the pattern's end.
Q4700_EXPORT int Opt_StatusGen(char* status) noexcept {
  if (!g_shared.attached()) return 0;
  return opt::Opt_TakeGenStatus(g_process.tx_mutex, g_shared->gen_status, status) ? 1 : 0;
}

// Parameter texts of the generator's frames, the vocoder and the trunking
// emulation, slots 0 to 34.
Q4700_EXPORT void P25_Configure(unsigned slot, const char* text) noexcept {
  p25::P25_ConfigureParameter(slot, text);
}

// Receiver exports: every one takes "Local\Rx_data_mutex" (the frame queue's
// readers only the queue's own mutex) and releases it before returning.
namespace {

// The front end's result of an export that only ran under the mutex: the
// success of the release. An inert library reports 0.
template <class Fn>
int UnderRxMutex(Fn&& fn) {
  return opt::Opt_UnderMutex(g_shared, g_process.rx_mutex, [&](p25::P25Shared& s) { fn(s.rx); });
}

template <class Fn>
int QueryUnderRxMutex(Fn&& fn) {
  return opt::Opt_QueryUnderMutex(g_shared, g_process.rx_mutex, opt::OPT_BAD_ARGUMENT_BYTE,
                                  [&](p25::P25Shared& s) { return fn(s.rx); });
}

}  // namespace

// Receive entry, on the signal service's receive thread.
Q4700_EXPORT int Ext_Write_RxIQ_Data(const IqPair* samples, std::uint32_t count) noexcept {
  return p25::P25_RxWrite(samples, count);
}

Q4700_EXPORT int P25_RFMeasurements(double* power, double* deviation, double* peak_positive,
                                    double* peak_negative, double* carrier_offset,
                                    double* fsk_error, double* modulation) noexcept {
  return UnderRxMutex([&](p25::P25RxShared& rx) {
    const opt::RFMeasurements& rf = rx.rf;
    if (power != nullptr) *power = rf.power_db;
    if (deviation != nullptr) *deviation = rf.deviation_hz;
    if (peak_positive != nullptr) *peak_positive = rf.peak_positive_khz;
    if (peak_negative != nullptr) *peak_negative = rf.peak_negative_khz;
    if (carrier_offset != nullptr) *carrier_offset = rf.carrier_offset_hz;
    if (fsk_error != nullptr) *fsk_error = rf.fsk_error_percent;
    if (modulation != nullptr) *modulation = rx.modulation_figure;
  });
}

Q4700_EXPORT int P25_TestMeasurements(float* out) noexcept {
  return UnderRxMutex([&](p25::P25RxShared& rx) {
    if (out != nullptr) *out = rx.rate.result;
  });
}

Q4700_EXPORT int P25_ConfigSRE() noexcept {
  return UnderRxMutex([](p25::P25RxShared& rx) { rx.rate.rearm = 1; });
}

Q4700_EXPORT int P25_ConfigMon(int mode) noexcept {
  return UnderRxMutex([&](p25::P25RxShared& rx) { rx.monitor_mode = mode; });
}

// BER on: a fresh state with the reference of data file `file`; off: the
// flag only. A file number outside the table changes nothing and gives 0.
Q4700_EXPORT int P25_ConfigBER(int file, int on) noexcept {
  if (!g_shared.attached()) return 0;
  const char* path = opt::Opt_DataFilePath(g_shared->data_files, file);
  if (path == nullptr) return 0;
  return UnderRxMutex([&](p25::P25RxShared& rx) {
    if (on != 0) {
      p25::Flags_Set(g_shared->flags, p25::kFlagBerOn);
      opt::Ber_Reset(rx.ber);
      opt::Ber_LoadReference(rx.ber, path,
                             file == p25::kSparseBerFile ? p25::kSparseBerCountedBits : 0);
    } else {
      p25::Flags_Clear(g_shared->flags, p25::kFlagBerOn);
    }
    rx.ber.enabled = on != 0 ? 1 : 0;
  });
}

Q4700_EXPORT int P25_ProcessBER(double* percent) noexcept {
  return UnderRxMutex([&](p25::P25RxShared& rx) {
    if (percent != nullptr) *percent = opt::Ber_Percent(rx.ber);
  });
}

Q4700_EXPORT int Opt_QueryDistribution(float* bins, int* n) noexcept {
  return QueryUnderRxMutex([&](p25::P25RxShared& rx) { return p25::Rx_QueryDistribution(rx, bins, n); });
}

Q4700_EXPORT int Opt_QueryConstellation(double* i, double* q, unsigned* n) noexcept {
  return QueryUnderRxMutex([&](p25::P25RxShared& rx) { return p25::Rx_QueryConstellation(rx, i, q, n); });
}

Q4700_EXPORT int Opt_QueryPower(float* values, int* n) noexcept {
  return QueryUnderRxMutex([&](p25::P25RxShared& rx) { return p25::Rx_QueryPower(rx, values, n); });
}

Q4700_EXPORT int Opt_ProvideEyeData(double* out, int* fresh) noexcept {
  return UnderRxMutex([&](p25::P25RxShared& rx) {
    const bool moved = p25::Rx_ProvideEye(rx, out);
    if (fresh != nullptr) *fresh = moved ? 1 : 0;
  });
}

Q4700_EXPORT int P25_FramesReady() noexcept {
  if (!g_shared.attached()) return 0;
  return p25::P25_FramesReadyCount();
}

Q4700_EXPORT int P25_ReadyFrame(char* line) noexcept {
  if (g_shared.attached()) p25::P25_TakeFrame(line);
  return 0;
}

// Trunked-site emulation: a call alert to the configured unit, the next
// status text with the suffix of the last registration and affiliation
// (the suffix's length returned), and the call state the front end follows.
Q4700_EXPORT int P25_SendCallAlert() noexcept { return p25::P25Trk_SendCallAlert(); }

Q4700_EXPORT int P25_TrkQueryStatus(char* text) noexcept { return p25::P25Trk_QueryStatus(text); }

Q4700_EXPORT int* P25_QueryFreqPair(int* state) noexcept { return p25::P25Trk_QueryFreqPair(state); }
