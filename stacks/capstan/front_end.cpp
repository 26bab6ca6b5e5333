#include "stacks/capstan/front_end.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <limits>

#include "stacks/capstan/config.h"
#include "stacks/capstan/queues.h"
#include "stacks/capstan/trace_ids.h"

namespace capstan {

// The export's trace: texts, one value or four values (nothing without a
// trace).
class ApiTrace {
 public:
  explicit ApiTrace(const stk::TokenBufferHandle* trace) : trace_(trace) {}
  void Text(const char* text) const {
    if (trace_ != nullptr) stk::Trace_WriteText(kTraceApiText, text, trace_);
  }
  void Value(std::uint32_t value) const {
    if (trace_ != nullptr) stk::Trace_WriteValue(kTraceApiValue, value, trace_);
  }
  void Values(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) const {
    if (trace_ != nullptr) stk::Trace_WriteValues(kTraceApiValues, a, b, c, d, trace_);
  }
  // A measured value in thousandths, as the trace carries it.
  void Milli(double a, double b) const {
    Values(static_cast<std::uint32_t>(static_cast<std::int64_t>(std::llround(a * 1000.0))),
           static_cast<std::uint32_t>(static_cast<std::int64_t>(std::llround(b * 1000.0))), 0, 0);
  }

 private:
  const stk::TokenBufferHandle* trace_;
};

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
  const ApiTrace trace(shell_.Trace());
  trace.Text("~#rExt_Write_Config_To_TetraDll()");
  SapLog::Call call(log_, true, true,
                    "Ext_Write_Config_To_TetraDll() called at tick count = %u; milliseconds elapsed "
                    "since last call = %u \n");
  if (cfg == nullptr) {
    call.Text("Ext_Write_Config_To_TetraDll() NULL message\n");
    trace.Text("Ext_Write_Config_To_TetraDll() NULL message");
    return DLL_FAILURE;
  }
  std::uint32_t words[kConfigWords];
  std::memcpy(words, cfg, sizeof words);
  char line[kSapLineBytes];
  for (std::uint32_t i = 0; i < kConfigWords; ++i) {
    FormatConfigWordLine(i, words[i], line);
    call.Text(line);
  }
  // Words 0..4 and the frequency and MCC/MNC/BCC groups.
  trace.Values(words[0], words[1], words[2], words[3]);
  trace.Value(words[4]);
  trace.Values(words[5], words[6], words[7], 0);
  trace.Values(words[8], words[9], words[10], 0);
  if (words[1] == kConfigModeDisabled) trace.Text("DLL disabled by GUI");
  int result = DLL_SUCCESS;
  if (const auto rejection = CheckConfig(words)) {
    call.Text(rejection->line);
    if (rejection->index == 0) {
      char text[kSapLineBytes];
      std::snprintf(text, sizeof text, " array index 0 received = %u; expected = 1", words[0]);
      trace.Text(text);
    }
    result = DLL_FAILURE;
  } else if (!shell_.HasRequestPath() || shell_.Shared() == nullptr) {
    call.Text("Ext_Write_Config_To_TetraDll() End returning DLL_FAILURE because of g_pstInstance "
              "set to NULL\n");
    trace.Text("Ext_Write_Config_To_TetraDll() End returning DLL_FAILURE because of g_pstInstance set to NULL");
    result = DLL_FAILURE;
  } else if (!Queue(words, trace)) {
    result = DLL_FAILURE;
  } else {
    std::lock_guard<std::mutex> hold(last_config_lock_);
    last_config_.emplace();
    std::memcpy(last_config_->data(), words, sizeof words);
  }
  Linef(call, "Ext_Write_Config_To_TetraDll() End returning: %d\n\n", result);
  trace.Value(static_cast<std::uint32_t>(result));
  return result;
}

bool FrontEnd::Queue(const std::uint32_t* words, const ApiTrace& trace) {
  std::uint32_t entry[kConfigWords];
  std::memcpy(entry, words, sizeof entry);
  if (!shell_.TakeFromApiQueue()) return false;
  const auto position = QueueFromApi(*shell_.Shared(), ConfigEntry(entry));
  shell_.GiveFromApiQueue();
  if (!position) return false;
  trace.Value(*position);
  shell_.SignalApiMsg();
  return true;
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
  const bool queued = Queue(words.data(), ApiTrace(shell_.Trace()));
  Linef(call, "Configuration queued again: %d\n\n", queued ? DLL_SUCCESS : DLL_FAILURE);
  return queued;
}

bool FrontEnd::ApiSapWatch(const StructTetraDllSapBs* sap, SapLog::Call& call,
                           const stk::TokenBufferHandle* trace) {
  if (sap == nullptr) return true;
  ApiTrace(trace).Value(sap->BsTestDataType);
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
  const ApiTrace trace(shell_.Trace());
  if (msg != nullptr) trace.Value(msg->BsTestDataType);
  SapLog::Call call(log_, false, false, "Ext_Write_TetraDllRequest() called\n");
  if (!shell_.HasRequestPath() || shell_.Shared() == nullptr) {
    call.Text("Ext_Write_TetraDllRequest() End returning REPORT_PARAMETER_FAILURE because of "
              "g_pstInstance set to NULL\n");
    return REPORT_PARAMETER_FAILURE;
  }
  if (ApiSapWatch(msg, call, shell_.Trace())) {
    trace.Text("~#-Ext_Write_TetraDllRequest() End returning REPORT_PARAMETER_FAILURE rejected by ApiSapWatch()");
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
      trace.Value(*position);
      Linef(call, "Ext_Write_TetraDllRequest() written to FromApiQueue position = %u\n", *position);
      result = REPORT_SUCCESS;
      shell_.SignalApiMsg();
    }
  }
  trace.Value(result);
  Linef(call, "Ext_Write_TetraDllRequest() End returning %u\n", result);
  return result;
}

void FrontEnd::ReadIndication(StructTetraDllSapBs* out) {
  const ApiTrace trace(shell_.Trace());
  trace.Text("Ext_Read_TetraDllIndication()~#+");
  SapLog::Call call(log_, false, false, "Ext_Read_TetraDllIndication()\n");
  if (out == nullptr) return;
  out->BsTestDataType = BSTEST_NONE;
  if (!shell_.HasIndicationPath() || shell_.Shared() == nullptr) {
    trace.Text("~#-Ext_Read_TetraDllIndication() End returning BSTEST_NONE");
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
  const ApiTrace trace(shell_.Trace());
  trace.Text("~#rExt_Read_StatusMsg_from_TetraDll()");
  SapLog::Call call(log_, true, false,
                    "Ext_Read_StatusMsg_from_TetraDll() start at tick %u; milliseconds elapsed "
                    "since last call = %u");
  if (out == nullptr) {
    trace.Text("Ext_Read_StatusMsg_from_TetraDll(): pointer is to NULL");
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
  // Work state and signal; the cell's fields (the trunked cell's location
  // area, or the T1 mode and burst type); the results.
  trace.Values(words[0], words[1], words[2], 0);
  if (words[2] != 0) {
    trace.Values(words[3], words[4], words[5], words[6]);
    trace.Values(words[7], words[8], words[9], words[10]);
    if (words[2] == 3) {
      trace.Value(words[21]);
    } else {
      trace.Values(words[11], words[12], 0, 0);
    }
  }
  trace.Value(words[13]);
  if (words[13] != 0) {
    trace.Values(words[14], words[15], words[16], words[17]);
    trace.Value(words[18]);
  }
  trace.Text("~#rExt_Read_StatusMsg_from_TetraDll() End\n");
}

int FrontEnd::QueryPower(float* out, std::uint32_t n) {
  const ApiTrace trace(shell_.Trace());
  trace.Value(n);
  SapLog::Call call(log_, false, false, nullptr);
  StructBsTestSharedMemory* shared = shell_.Shared();
  bool copied = false;
  if (out != nullptr && n == kPowerProfileValues && shared != nullptr) {
    MeasureHold hold(shell_);
    if (hold.held()) {
      std::memcpy(out, shared->stMeasurementResults.afPowerProfile, n * sizeof(float));
      copied = true;
    }
  }
  trace.Text(copied ? "~#-API: End with DLL_SUCCESS\n" : "~#-API: End with DLL_FAILURE\n");
  return copied ? DLL_SUCCESS : DLL_FAILURE;
}

int FrontEnd::QueryConstellation(double* i, double* q, std::uint32_t* n) {
  const ApiTrace trace(shell_.Trace());
  SapLog::Call call(log_, false, false, nullptr);
  StructBsTestSharedMemory* shared = shell_.Shared();
  if (i == nullptr || q == nullptr || n == nullptr) {
    trace.Text("API: arguments not initialized\n");
    trace.Text("~#-API: End with DLL_FAILURE\n");
    return DLL_FAILURE;
  }
  if (shared == nullptr) return DLL_FAILURE;
  MeasureHold hold(shell_);
  if (!hold.held()) return DLL_FAILURE;
  const std::uint32_t count = std::min<std::uint32_t>(*n, kConstellationPoints);
  std::memcpy(i, shared->stMeasurementResults.adConstellationI, count * sizeof(double));
  std::memcpy(q, shared->stMeasurementResults.adConstellationQ, count * sizeof(double));
  *n = count;
  return DLL_SUCCESS;
}

void FrontEnd::RFMeasurements(double* level_db, double* frequency_hz, double* c, double* d) {
  const ApiTrace trace(shell_.Trace());
  trace.Text("~#rOpt_RFMeasurements()~#+");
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
  if (level_db != nullptr && frequency_hz != nullptr) trace.Milli(level, frequency);
  trace.Text("~#-API: End \n");
}

void FrontEnd::TestMeasurements(double* a, double* rms, double* peak, double* level_db,
                                double* origin, double* f) {
  const ApiTrace trace(shell_.Trace());
  trace.Text("Opt_TestMeasurements()~#+");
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
  if (rms != nullptr && peak != nullptr) trace.Milli(values[0], values[1]);
  trace.Text("~#-API: End\n");
}

int FrontEnd::QueryModulationSpectrum(double* out, std::uint32_t n) {
  SapLog::Call call(log_, false, false, nullptr);
  if (out == nullptr || n > 600) return DLL_FAILURE;
  MeasureHold hold(shell_);
  return kNoSpectrum;
}

void FrontEnd::ConfigGen(std::uint32_t a, std::uint32_t b) { ApiTrace(shell_.Trace()).Values(a, b, 0, 0); }

int FrontEnd::ConfigMon(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  const ApiTrace trace(shell_.Trace());
  trace.Values(a, b, c, 0);
  trace.Text("~#-API: End with DLL_FAILURE\n");
  return DLL_FAILURE;
}

void FrontEnd::TxReset() { ApiTrace(shell_.Trace()).Text("~#rAPI: Opt_TxReset()~#+"); }

void FrontEnd::RxReset() {
  const ApiTrace trace(shell_.Trace());
  trace.Text("~#rOpt_RxReset()");
  trace.Text("~#-API: End\n");
}

}  // namespace capstan
