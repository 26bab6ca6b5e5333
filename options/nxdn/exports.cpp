// The NXDN library's exports: the streaming entries, receiver results,
// bit-error rate and generator of the 4FSK path; the field extraction; the
// trunked site's, which take "NXDNTrunk_Mutex" (re-entrant for its owner)
// and answer the success of its release.
#include "options/common/option_exports.h"
#include "options/fsk4/fsk4.h"
#include "options/nxdn/nxdn_frame.h"
#include "platform/export.h"
#include "streaming/iq_stream.h"

using nxdn::g_process;
using nxdn::g_shared;

namespace {

// Runs fn(site) under "NXDNTrunk_Mutex"; 0 for an inert library.
template <class Fn>
int UnderTrunkMutex(Fn&& fn) {
  return opt::Opt_UnderMutex(g_shared, g_process.trunk_mutex,
                             [&](nxdn::NxdnShared&) { fn(nxdn::Nxdn_Site()); });
}

}  // namespace

// ---- The 4FSK path; an inert library answers before it ----

Q4700_EXPORT int Ext_Write_RxIQ_Data(const IqPair* samples, std::uint32_t count) noexcept {
  if (!g_shared.attached()) return iq_stream::IQ_DONE;
  return fsk4::Fsk4_WriteRxIQ(nxdn::Nxdn_Path(), samples, count);
}

Q4700_EXPORT int Ext_Read_TxIQ_Data(IqPair* samples, std::uint32_t* count) noexcept {
  if (!g_shared.attached()) return iq_stream::IQ_BAD_ARGUMENT;
  return fsk4::Fsk4_ReadTxIQ(nxdn::Nxdn_Path(), samples, count);
}

Q4700_EXPORT int Opt_BitRateSet(int rate) noexcept {
  return g_shared.attached() ? fsk4::Fsk4_BitRateSet(nxdn::Nxdn_Path(), rate) : 0;
}

Q4700_EXPORT int Opt_ConfigGen(int mode, unsigned pattern, int play, int ran) noexcept {
  return g_shared.attached() ? fsk4::Fsk4_ConfigGen(nxdn::Nxdn_Path(), mode, pattern, play, ran) : 0;
}

Q4700_EXPORT int Opt_StatusGen(char* status) noexcept {
  return g_shared.attached() ? fsk4::Fsk4_StatusGen(nxdn::Nxdn_Path(), status) : 0;
}

Q4700_EXPORT int Opt_TxReset() noexcept {
  return g_shared.attached() ? fsk4::Fsk4_TxReset(nxdn::Nxdn_Path()) : 0;
}

Q4700_EXPORT int Opt_ConfigVoiceLoop(int seconds) noexcept {
  return g_shared.attached() ? fsk4::Fsk4_ConfigVoiceLoop(nxdn::Nxdn_Path(), seconds) : 0;
}

Q4700_EXPORT double* Opt_VoiceLoopStatus(double* progress) noexcept {
  return g_shared.attached() ? fsk4::Fsk4_VoiceLoopStatus(nxdn::Nxdn_Path(), progress) : progress;
}

Q4700_EXPORT int Opt_RxReset() noexcept {
  return g_shared.attached() ? fsk4::Fsk4_RxReset(nxdn::Nxdn_Path()) : 0;
}

Q4700_EXPORT int Opt_RFMeasurements(double* power_db, double* deviation_hz, double* peak_pos_khz,
                                    double* peak_neg_khz, double* offset_hz, double* fsk_error_percent) noexcept {
  if (!g_shared.attached()) return 0;
  return fsk4::Fsk4_RFMeasurements(nxdn::Nxdn_Path(), power_db, deviation_hz, peak_pos_khz, peak_neg_khz,
                                   offset_hz, fsk_error_percent);
}

Q4700_EXPORT int Opt_ProvideEyeData(double* trace, int* fresh) noexcept {
  return g_shared.attached() ? fsk4::Fsk4_ProvideEyeData(nxdn::Nxdn_Path(), trace, fresh) : 0;
}

Q4700_EXPORT int Opt_QueryDistribution(float* values, float* percent, int* count) noexcept {
  return g_shared.attached() ? fsk4::Fsk4_QueryDistribution(nxdn::Nxdn_Path(), values, percent, count) : 255;
}

Q4700_EXPORT int Opt_ConfigBER(int pattern, int on, char reencode, char ran) noexcept {
  return g_shared.attached() ? fsk4::Fsk4_ConfigBER(nxdn::Nxdn_Path(), pattern, on, reencode, ran) : 0;
}

Q4700_EXPORT int Opt_ProcessBER(double* percent) noexcept {
  return g_shared.attached() ? fsk4::Fsk4_ProcessBER(nxdn::Nxdn_Path(), percent) : 0;
}

Q4700_EXPORT int NXDN_TestMeasurements(float* out) noexcept {
  return g_shared.attached() ? fsk4::Fsk4_TestMeasurements(nxdn::Nxdn_Path(), out) : 0;
}

Q4700_EXPORT int NXDN_ConfigSRE() noexcept {
  return g_shared.attached() ? fsk4::Fsk4_ConfigSRE(nxdn::Nxdn_Path()) : 0;
}

// ---- Frame search ----

// 1 when a frame sync was found among the newest decisions and its SACCH
// read with a correct CRC (its RAN then in bits 5-0 of out[0]), else 0.
Q4700_EXPORT int Opt_ExtractFields(char* out) noexcept {
  return g_shared.attached() ? nxdn::Nxdn_ExtractFields(out) : 0;
}

// ---- Trunked site ----

// Type 0: "NXDN Trunk" switches the site on (with a reset), any other text
// off; types 1 to 9 set a site parameter from its decimal text.
Q4700_EXPORT int Opt_Configure(int type, const char* text) noexcept {
  if (!g_shared.attached()) return 0;
  if (type == 0) {
    nxdn::NxdnTrk_Configure(nxdn::Nxdn_Site(), type, text);
    return 1;
  }
  return UnderTrunkMutex([&](const nxdn::TrunkSite& site) { nxdn::NxdnTrk_Configure(site, type, text); });
}

Q4700_EXPORT int Opt_ResetTrunkingModule() noexcept {
  return UnderTrunkMutex([](const nxdn::TrunkSite& site) { nxdn::NxdnTrk_Reset(site); });
}

Q4700_EXPORT int Opt_ResetTrunkingParameters() noexcept {
  return UnderTrunkMutex([](const nxdn::TrunkSite& site) { nxdn::NxdnTrk_ResetParameters(site.sh->params); });
}

Q4700_EXPORT int Opt_TrunkingStatusInquiryRequested() noexcept {
  return UnderTrunkMutex([](const nxdn::TrunkSite& site) { nxdn::NxdnTrk_RequestStatusInquiry(site); });
}

Q4700_EXPORT int Opt_TrunkingVoiceCallRequested() noexcept {
  return UnderTrunkMutex([](const nxdn::TrunkSite& site) { nxdn::NxdnTrk_RequestVoiceCall(site); });
}

Q4700_EXPORT int Opt_TrunkingVoiceCallEndRequested() noexcept {
  return UnderTrunkMutex([](const nxdn::TrunkSite& site) { nxdn::NxdnTrk_RequestCallEnd(site); });
}

// The next status text with its suffix, at most 55 bytes with the NUL. A
// null buffer takes nothing (0).
Q4700_EXPORT int Opt_TrunkingQueryStatus(char* text) noexcept {
  if (text == nullptr) return 0;
  return UnderTrunkMutex([&](const nxdn::TrunkSite& site) { nxdn::NxdnTrk_QueryStatus(site, text); });
}

// The frequency pair the site wants (0 control, 1 traffic); a change since
// the last poll moves the site.
Q4700_EXPORT void Opt_TrunkingQueryFrequencyPair(int* pair) noexcept {
  if (!g_shared.attached()) return;
  nxdn::NxdnTrk_QueryFrequencyPair(nxdn::Nxdn_Site(), pair);
}
