#include "stacks/halyard/shell/settings_load.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "stacks/halyard/shell/settings.h"
#include "stacks/framework/shell/removable_drives.h"

namespace halyard {
namespace {

constexpr std::uint32_t kTraceLoadResult = 0x800C004E;
constexpr std::uint32_t kTraceLoadFile = 0x040C004F;
constexpr std::uint32_t kTraceLoadDefaults = 0x010C0050;
constexpr std::uint32_t kTraceLoadError = 0x040C0051;
constexpr std::uint32_t kTraceSharedEvent = 0x010C0052;
constexpr std::uint32_t kTraceEqual = 0x010C0053;
constexpr std::uint32_t kTraceLocal = 0x010C0054;
constexpr std::uint32_t kTraceLoadEnd = 0x810C0056;

void CopyText(const char* text, char* out, std::uint32_t size) {
  if (out == nullptr || size == 0) return;
  const std::size_t n = std::min<std::size_t>(std::strlen(text), size - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

}  // namespace

bool Halyard_Load_Advanced_Cfg(const CfgLoadTarget& target, const char* file, char* error, std::uint32_t size) {
  if (target.instance == nullptr) {
    CopyText("DLL is not initialized", error, size);
    return false;
  }
  auto settings = std::make_unique<CLoadHalyardSettings>();
  auto local = std::make_unique<StructCfgData>();
  std::memset(local.get(), 0, sizeof *local);
  const bool result = file != nullptr ? settings->Read_Settings(file, local.get()) : settings->Default_Settings(local.get());
  CopyText(settings->error_text(), error, size);

  bool events_due = false;
  {
    if (target.l3 != nullptr) target.l3->LockCfg();
    stk::Trace_WriteValueNow(kTraceLoadResult, result ? 1 : 0, target.trace);
    if (file != nullptr) {
      stk::Trace_WriteTextNow(kTraceLoadFile, file, target.trace);
    } else {
      stk::Trace_WriteId(kTraceLoadDefaults, target.trace);
    }
    if (settings->error_text()[0] != '\0') stk::Trace_WriteTextNow(kTraceLoadError, settings->error_text(), target.trace);
    if (result) {
      if (target.shared == nullptr) {
        stk::Trace_WriteId(kTraceLocal, target.trace);
        std::memcpy(&target.instance->stCfgData, local.get(), sizeof *local);
      } else if (std::memcmp(&target.shared->stCfgData, local.get(), sizeof *local) != 0) {
        std::memcpy(&target.shared->stCfgData, local.get(), sizeof *local);
        events_due = true;
        stk::Trace_WriteId(kTraceSharedEvent, target.trace);
      } else {
        stk::Trace_WriteId(kTraceEqual, target.trace);
      }
    }
    stk::Trace_WriteId(kTraceLoadEnd, target.trace);
    if (target.l3 != nullptr) target.l3->UnlockCfg();
  }
  if (events_due) {
    if (target.new_cfg_loaded_1 != nullptr) target.new_cfg_loaded_1->Set();
    if (target.new_cfg_loaded_2 != nullptr) target.new_cfg_loaded_2->Set();
  }
  return result;
}

bool LoadCfgFromRemovableDrives(const CfgLoadTarget& target) {
  return !stk::shell::LoadFromRemovableDrives(kRemovableCfgFile, [&](const std::string& path) {
            char error[80];
            return Halyard_Load_Advanced_Cfg(target, path.c_str(), error, sizeof error);
          }).empty();
}

bool Halyard_Save_Advanced_Cfg(const char* file) {
  if (file == nullptr) return false;
  auto settings = std::make_unique<CLoadHalyardSettings>();
  return settings->Write_Settings(file);
}

}  // namespace halyard
