// The library's entries: the two streaming entries of the signal service,
// and the status, queue, measurement and log entries of the front end.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/export.h"
#include "stacks/bowline/library.h"
#include "stacks/bowline/shell/sap_log.h"
#include "stacks/bowline/shell/status_codes.h"
#include "streaming/iq_stream.h"

namespace bowline {

namespace {

std::atomic<bool> g_ready{false};

}  // namespace

CBowline_System& TheSystem() {
  static CBowline_System system;
  return system;
}

bool SystemReady() { return g_ready.load(); }

void Library_Attach() {
  g_ready.store(TheSystem().System_Init());
  ProcessSapLog();
}

void Library_Detach() {
  g_ready.store(false);
  TheSystem().System_DeInit();
  ProcessSapLog().Unload();
}

namespace {

// The status words the log shows, by the application layer's conditions.
void LogStatus(SapLog::Call& log, const std::uint32_t* s) {
  static constexpr const char* kAlways[] = {"ulVersion", "ulWorkState", "ulMobile_DataPresent"};
  for (std::uint32_t k = 0; k < 3; ++k) log.Word(k, kAlways[k], s[k]);
  if (s[ulMobile_DataPresent] == 1) {
    log.Word(ulMobile_Ssi, "ulMobile_Ssi", s[ulMobile_Ssi]);
    log.Word(ulMobile_SelectedGroup, "ulMobile_SelectedGroup", s[ulMobile_SelectedGroup]);
    for (std::uint32_t k = 0; k < kScannedGroups; ++k) {
      if (s[ulMobile_ScannedGroups + k] != 0) {
        log.Element(ulMobile_ScannedGroups + k, "ulMobile_ScannedGroups", k, s[ulMobile_ScannedGroups + k]);
      }
    }
  }
  if (s[ulResult_Present] != 0) {
    log.Word(ulResult_Handle, "ulResult_Handle", s[ulResult_Handle]);
    log.Word(ulResult, "ulResult", s[ulResult]);
  }
  if (s[ulVoiceCall_Present] != 0) {
    static constexpr const char* kCall[] = {"ulVoiceCall_Handle",         "ulVoiceCall_Type",
                                            "ulVoiceCall_P2P_Hook",       "ulVoiceCall_Priority",
                                            "ulVoiceCall_DestinationSsi", "ulVoiceCall_SpeechTxStatus",
                                            "ulVoiceCall_End2EndEncrypted", "ulVoiceCall_PhoneCallType"};
    for (std::uint32_t k = 0; k < 8; ++k) log.Word(ulVoiceCall_Handle + k, kCall[k], s[ulVoiceCall_Handle + k]);
    if (s[ulVoiceCall_PhoneCallType] != 0) {
      for (std::uint32_t k = 0; k < kPhoneCallDigits; ++k) {
        log.Element(ulVoiceCall_PhoneCallNumber + k, "ulVoiceCall_PhoneCallNumber", k,
                    s[ulVoiceCall_PhoneCallNumber + k]);
      }
    }
  }
  if (s[ulSdsIndication_Present] != 0) {
    static constexpr const char* kSds[] = {"ulSds_Type", "ulSds_PhoneType", "ulSds_Number", "ulSds_DestinationSsi",
                                           "ulSds_TextCodingScheme"};
    for (std::uint32_t k = 0; k < 5; ++k) log.Word(ulSds_Type + k, kSds[k], s[ulSds_Type + k]);
    log.Word(ulSds_TextLength, "ulSds_TextLength", s[ulSds_TextLength]);
    for (std::uint32_t k = 0; k < kSdsTextWords; ++k) log.Element(ulSds_Text + k, "ulSds_Text", k, s[ulSds_Text + k]);
  }
}

}  // namespace

}  // namespace bowline

using bowline::DLL_FAILURE;
using bowline::DLL_NOT_AVAILABLE;
using bowline::DLL_NOTHING;
using bowline::DLL_SUCCESS;
using bowline::LayerMode;
using bowline::TheSystem;

Q4700_EXPORT int Ext_Write_RxIQ_Data(const IqPair* samples, std::uint32_t count) noexcept {
  if (!bowline::SystemReady()) return DLL_FAILURE;
  return TheSystem().Protect_NewIqData(samples, count) ? DLL_SUCCESS : DLL_FAILURE;
}

Q4700_EXPORT int Ext_Read_TxIQ_Data(IqPair* samples, std::uint32_t* count) noexcept {
  if (!bowline::SystemReady() || count == nullptr) return DLL_FAILURE;
  std::uint32_t n = *count;
  const bool ok = TheSystem().Protect_GetIqData(samples, &n);
  *count = n;
  return ok ? DLL_SUCCESS : DLL_FAILURE;
}

Q4700_EXPORT int Ext_Read_StatusMsg_from_DmrDll(std::uint32_t* status) noexcept {
  if (!bowline::SystemReady() || status == nullptr) return DLL_FAILURE;
  TheSystem().RecFromSimpelApi_StatusMsg(status);
  bowline::SapLog::Call log(bowline::ProcessSapLog(), "Ext_Read_StatusMsg_from_DmrDll", true);
  bowline::LogStatus(log, status);
  log.Text("Ext_Read_StatusMsg_from_DmrDll() End\n\n");
  return DLL_SUCCESS;
}

Q4700_EXPORT int Bowline_WriteDllSapLog(std::uint32_t enable, std::uint32_t seconds) noexcept {
  return bowline::ProcessSapLog().WriteDllSapLog(enable, seconds);
}

// ---- Queue entries of a front end that takes a layer's place ----

Q4700_EXPORT int Bowline_UMac_Send(const std::uint32_t* message) noexcept {
  if (!bowline::SystemReady() || message == nullptr) return DLL_FAILURE;
  bowline::UMacMsg msg;
  std::memcpy(msg.w, message, sizeof msg.w);
  switch (TheSystem().layer_mode()) {
    case LayerMode::kFrontIsApi:
      return TheSystem().Protect_AddToMsgQueue_L3(msg) ? DLL_SUCCESS : DLL_NOT_AVAILABLE;
    case LayerMode::kFrontIsL3:
      return TheSystem().Protect_AddToMsgQueue_UMac(msg) ? DLL_SUCCESS : DLL_NOT_AVAILABLE;
    case LayerMode::kAllInside:
    case LayerMode::kRequestsHeld:
      return DLL_NOT_AVAILABLE;
  }
  return DLL_NOT_AVAILABLE;
}

Q4700_EXPORT int Bowline_UMac_Receive(std::uint32_t* message) noexcept {
  if (!bowline::SystemReady() || message == nullptr) return DLL_FAILURE;
  bowline::UMacMsg msg;
  bool taken = false;
  switch (TheSystem().layer_mode()) {
    case LayerMode::kFrontIsApi:
      taken = TheSystem().Protect_RecFromMsgQueue_UMac(msg);
      break;
    case LayerMode::kFrontIsL3:
      taken = TheSystem().Protect_RecFromMsgQueue_L3(msg);
      break;
    case LayerMode::kAllInside:
    case LayerMode::kRequestsHeld:
      return DLL_NOT_AVAILABLE;
  }
  if (!taken) return DLL_NOTHING;
  std::memcpy(message, msg.w, sizeof msg.w);
  return DLL_SUCCESS;
}

Q4700_EXPORT int Bowline_L3_Send(const std::uint32_t* message) noexcept {
  if (!bowline::SystemReady() || message == nullptr) return DLL_FAILURE;
  if (TheSystem().layer_mode() != LayerMode::kFrontIsApi) return DLL_NOT_AVAILABLE;
  bowline::BowlineL3Msg msg;
  std::memcpy(msg.w, message, sizeof msg.w);
  return TheSystem().Protect_AddToMsgQueue_L3(msg) ? DLL_SUCCESS : DLL_NOT_AVAILABLE;
}

Q4700_EXPORT int Bowline_L3_Receive(std::uint32_t* message) noexcept {
  if (!bowline::SystemReady() || message == nullptr) return DLL_FAILURE;
  if (TheSystem().layer_mode() != LayerMode::kFrontIsApi) return DLL_NOT_AVAILABLE;
  bowline::BowlineL3Msg msg;
  if (!TheSystem().Protect_RecFromMsgQueue_L3(msg)) return DLL_NOTHING;
  std::memcpy(message, msg.w, sizeof msg.w);
  return DLL_SUCCESS;
}

Q4700_EXPORT int Bowline_API_Receive(const std::uint32_t* message) noexcept {
  if (!bowline::SystemReady() || message == nullptr) return DLL_FAILURE;
  bowline::BowlineL3Msg msg;
  std::memcpy(msg.w, message, sizeof msg.w);
  return TheSystem().AddToMsgQueue_Api(msg) ? DLL_SUCCESS : DLL_NOTHING;
}

// ---- Measurement queries ----

Q4700_EXPORT int Opt_RFMeasurementsDmr(float* rf1, float* rf2) noexcept {
  return bowline::SystemReady() ? TheSystem().Measurement_RFMeasurements(rf1, rf2) : DLL_FAILURE;
}

Q4700_EXPORT int Opt_QueryPower(float* out, std::uint16_t n) noexcept {
  return bowline::SystemReady() ? TheSystem().Measurement_QueryPower(out, n) : DLL_FAILURE;
}

Q4700_EXPORT int Opt_ProvideEyeData(double* out, std::uint32_t* fresh) noexcept {
  return bowline::SystemReady() ? TheSystem().Measurement_ProvideEyeData(out, fresh) : DLL_FAILURE;
}

Q4700_EXPORT int Opt_QueryDistribution(float* out, std::uint32_t* count) noexcept {
  return bowline::SystemReady() ? TheSystem().Measurement_QueryDistribution(out, count) : DLL_FAILURE;
}

Q4700_EXPORT int Opt_QuerySymbols(bowline::SymbolStatistics* s1, bowline::SymbolStatistics* s2,
                                  bowline::SymbolStatistics* s3, bowline::SymbolStatistics* s4,
                                  bowline::SymbolStatistics* s5) noexcept {
  return bowline::SystemReady() ? TheSystem().Measurement_QuerySymbols(s1, s2, s3, s4, s5) : DLL_FAILURE;
}

Q4700_EXPORT int Opt_ProcessQuality(float* q1, float* q2, float* q3, double* profile, float* q5) noexcept {
  return bowline::SystemReady() ? TheSystem().Measurement_ProcessQuality(q1, q2, q3, profile, q5) : DLL_FAILURE;
}

Q4700_EXPORT int Opt_ResetMeasurementData() noexcept {
  return bowline::SystemReady() ? TheSystem().Measurement_ResetMeasurementData() : DLL_FAILURE;
}
