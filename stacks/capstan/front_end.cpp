#include "stacks/capstan/front_end.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <limits>

#include "stacks/capstan/config.h"
#include "stacks/capstan/queues.h"

namespace capstan {

namespace {

// The not-a-number the RF queries give for what is not measured: every bit
// set but the sign.
double NotMeasured() {
  const std::uint64_t bits = 0x7FFFFFFFFFFFFFFFull;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void Linef(SapLog::Call& call, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Linef(SapLog::Call& call, const char* format, ...) {
  char line[kSapLineBytes];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  call.Text(line);
}

// Holds the measurement results' semaphore while the query reads.
class MeasureHold {
 public:
  explicit MeasureHold(ShellPort& shell) : shell_(shell), held_(shell.TakeMeasure()) {}
  ~MeasureHold() {
    if (held_) shell_.GiveMeasure();
  }
  bool held() const { return held_; }

 private:
  ShellPort& shell_;
  bool held_;
};

}  // namespace

int FrontEnd::WriteConfig(const std::uint32_t* cfg) {
  SapLog::Call call(log_, true, true,
                    "Ext_Write_Config_To_TetraDll() called at tick count = %u; milliseconds elapsed "
                    "since last call = %u \n");
  if (cfg == nullptr) {
    call.Text("Ext_Write_Config_To_TetraDll() NULL message\n");
    return DLL_FAILURE;
  }
  std::uint32_t words[kConfigWords];
  std::memcpy(words, cfg, sizeof words);
  char line[kSapLineBytes];
  for (std::uint32_t i = 0; i < kConfigWords; ++i) {
    FormatConfigWordLine(i, words[i], line);
    call.Text(line);
  }
  int result = DLL_SUCCESS;
  if (const auto rejection = CheckConfig(words)) {
    call.Text(rejection->line);
    result = DLL_FAILURE;
  } else if (!shell_.HasRequestPath() || shell_.Shared() == nullptr) {
    call.Text("Ext_Write_Config_To_TetraDll() End returning DLL_FAILURE because of g_pstInstance "
              "set to NULL\n");
    result = DLL_FAILURE;
  } else if (!Queue(words)) {
    result = DLL_FAILURE;
  } else {
    std::lock_guard<std::mutex> hold(last_config_lock_);
    last_config_.emplace();
    std::memcpy(last_config_->data(), words, sizeof words);
  }
  Linef(call, "Ext_Write_Config_To_TetraDll() End returning: %d\n\n", result);
  return result;
}

bool FrontEnd::Queue(const std::uint32_t* words) {
  std::uint32_t entry[kConfigWords];
  std::memcpy(entry, words, sizeof entry);
  if (!shell_.TakeFromApiQueue()) return false;
  const bool queued = QueueFromApi(*shell_.Shared(), ConfigEntry(entry)).has_value();
  shell_.GiveFromApiQueue();
  if (queued) shell_.SignalApiMsg();
  return queued;
}

bool FrontEnd::RequeueLastConfig() {
  std::array<std::uint32_t, kConfigWords> words;
  {
    std::lock_guard<std::mutex> hold(last_config_lock_);
    if (!last_config_.has_value()) return false;
    words = *last_config_;
  }
  if (!shell_.HasRequestPath() || shell_.Shared() == nullptr) return false;
  SapLog::Call call(log_, false, false, "Configuration queued again for a new stack side\n");
  const bool queued = Queue(words.data());
  Linef(call, "Configuration queued again: %d\n\n", queued ? DLL_SUCCESS : DLL_FAILURE);
  return queued;
}

bool FrontEnd::ApiSapWatch(const StructTetraDllSapBs* sap, SapLog::Call& call) {
  if (sap == nullptr) return true;
  Linef(call, "ApiSapWatch() pstDllSap->BsTestDataType = %u\n", sap->BsTestDataType);
  // Taken as signed: a negative type is not one of these.
  const auto type = static_cast<std::int32_t>(sap->BsTestDataType);
  if (type == BSTEST_NONE || type == BSTEST_ACTIVATE_T1_TEST_MODE_REQUEST ||
      type == BSTEST_ACTIVATE_DL_UL_SYNC) {
    call.Text("ApiSapWatch() End with SUCCESS\n");
    return false;
  }
  call.Text("\t  BsTestDataType unknown\n");
  call.Text("\t  dumpe memory content 4-byte wise (first datum of pointer to StructTetraDllSapBs)\n");
  const std::uint32_t* word = &sap->BsTestDataType;
  for (int row = 0; row < 4; ++row) {
    Linef(call, "\t  0x%8.8x 0x%8.8x 0x%8.8x 0x%8.8x \n", word[4 * row], word[4 * row + 1],
               word[4 * row + 2], word[4 * row + 3]);
  }
  call.Text("ApiSapWatch() End with BsTestDataType unknown\n");
  return true;
}

std::uint8_t FrontEnd::WriteRequest(const StructTetraDllSapBs* msg) {
  SapLog::Call call(log_, false, false, "Ext_Write_TetraDllRequest() called\n");
  if (!shell_.HasRequestPath() || shell_.Shared() == nullptr) {
    call.Text("Ext_Write_TetraDllRequest() End returning REPORT_PARAMETER_FAILURE because of "
              "g_pstInstance set to NULL\n");
    return REPORT_PARAMETER_FAILURE;
  }
  if (ApiSapWatch(msg, call)) {
    call.Text("Ext_Write_TetraDllRequest() End returning REPORT_PARAMETER_FAILURE rejected by "
              "ApiSapWatch()\n");
    return REPORT_PARAMETER_FAILURE;
  }
  call.Text("Ext_Write_TetraDllRequest() ApiSapWatch returned success\n");
  std::uint8_t result = REPORT_PARAMETER_FAILURE;
  if (shell_.TakeFromApiQueue()) {
    const auto position = QueueFromApi(*shell_.Shared(), *msg);
    shell_.GiveFromApiQueue();
    if (position) {
      Linef(call, "Ext_Write_TetraDllRequest() written to FromApiQueue position = %u\n", *position);
      result = REPORT_SUCCESS;
      shell_.SignalApiMsg();
    }
  }
  Linef(call, "Ext_Write_TetraDllRequest() End returning %u\n", result);
  return result;
}

void FrontEnd::ReadIndication(StructTetraDllSapBs* out) {
  SapLog::Call call(log_, false, false, "Ext_Read_TetraDllIndication()\n");
  if (out == nullptr) return;
  out->BsTestDataType = BSTEST_NONE;
  if (!shell_.HasIndicationPath() || shell_.Shared() == nullptr) {
    call.Text("Ext_Read_TetraDllIndication(): BSTEST_NONE\n");
    return;
  }
  if (shell_.TakeToApiQueue()) {
    TakeToApi(*shell_.Shared(), *out);
    shell_.GiveToApiQueue();
  }
  Linef(call, "Ext_Read_TetraDllIndication() End: %u\n", out->BsTestDataType);
}

void FrontEnd::ReadStatus(std::uint32_t* out) {
  SapLog::Call call(log_, true, false,
                    "Ext_Read_StatusMsg_from_TetraDll() start at tick %u; milliseconds elapsed "
                    "since last call = %u");
  if (out == nullptr) {
    Linef(call, "Ext_Read_StatusMsg_from_TetraDll() start with pointer set to NULL at tick %u \n",
               call.tick());
    return;
  }
  std::uint32_t words[kStatusWords];
  shell_.ReadStatus(words);
  std::memcpy(out, words, sizeof words);
  call.Text(" with RC = 1 \n");
  char line[kSapLineBytes];
  for (std::uint32_t i = 0; i < kStatusWordsUsed; ++i) {
    FormatStatusWordLine(i, words[i], line);
    call.Text(line);
  }
  Linef(call, "Ext_Read_StatusMsg_from_TetraDll() End on tick %u \n\n", call.tick());
}

int FrontEnd::QueryPower(float* out, std::uint32_t n) {
  SapLog::Call call(log_, false, false, nullptr);
  StructBsTestSharedMemory* shared = shell_.Shared();
  if (out == nullptr || n != kPowerProfileValues || shared == nullptr) return DLL_FAILURE;
  MeasureHold hold(shell_);
  if (!hold.held()) return DLL_FAILURE;
  std::memcpy(out, shared->stMeasurementResults.afPowerProfile, n * sizeof(float));
  return DLL_SUCCESS;
}

int FrontEnd::QueryConstellation(double* i, double* q, std::uint32_t* n) {
  SapLog::Call call(log_, false, false, nullptr);
  StructBsTestSharedMemory* shared = shell_.Shared();
  if (i == nullptr || q == nullptr || n == nullptr || shared == nullptr) return DLL_FAILURE;
  MeasureHold hold(shell_);
  if (!hold.held()) return DLL_FAILURE;
  const std::uint32_t count = std::min<std::uint32_t>(*n, kConstellationPoints);
  std::memcpy(i, shared->stMeasurementResults.adConstellationI, count * sizeof(double));
  std::memcpy(q, shared->stMeasurementResults.adConstellationQ, count * sizeof(double));
  *n = count;
  return DLL_SUCCESS;
}

void FrontEnd::RFMeasurements(double* level_db, double* frequency_hz, double* c, double* d) {
  SapLog::Call call(log_, false, false, nullptr);
  double level = 0.0;
  double frequency = 0.0;
  if (StructBsTestSharedMemory* shared = shell_.Shared()) {
    MeasureHold hold(shell_);
    if (hold.held()) {
      level = shared->stMeasurementResults.dPowerLevel;
      frequency = shared->stMeasurementResults.dFrequencyError;
    }
  }
  if (level_db != nullptr) *level_db = level;
  if (frequency_hz != nullptr) *frequency_hz = frequency;
  if (c != nullptr) *c = NotMeasured();
  if (d != nullptr) *d = NotMeasured();
}

void FrontEnd::TestMeasurements(double* a, double* rms, double* peak, double* level_db,
                                double* origin, double* f) {
  SapLog::Call call(log_, false, false, nullptr);
  double values[4] = {};
  if (StructBsTestSharedMemory* shared = shell_.Shared()) {
    MeasureHold hold(shell_);
    if (hold.held()) {
      const StructBsTestMeasurementResults& r = shared->stMeasurementResults;
      values[0] = r.dRmsVectorError;
      values[1] = r.dPeakVectorError;
      values[2] = r.dPowerLevelCopy;
      values[3] = r.dOriginOffset * 100.0;
    }
  }
  if (a != nullptr) *a = NotMeasured();
  if (rms != nullptr) *rms = values[0];
  if (peak != nullptr) *peak = values[1];
  if (level_db != nullptr) *level_db = values[2];
  if (origin != nullptr) *origin = values[3];
  if (f != nullptr) *f = 0.0;
}

int FrontEnd::QueryModulationSpectrum(double* out, std::uint32_t n) {
  SapLog::Call call(log_, false, false, nullptr);
  if (out == nullptr || n > 600) return DLL_FAILURE;
  MeasureHold hold(shell_);
  return kNoSpectrum;
}

}  // namespace capstan
