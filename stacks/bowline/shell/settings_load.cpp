// Loading a settings file into the copy, and handing new settings to the
// other copy through the shared mapping.
#include <algorithm>
#include <cstring>

#include "stacks/bowline/shell/bowline_system.h"
#include "stacks/bowline/shell/instance_lock.h"
#include "stacks/bowline/shell/status_codes.h"
#include "stacks/bowline/shell/trace_ids.h"

namespace bowline {

bool CBowline_System::Load_Advanced_Cfg(const char* file_name, char* error_text, std::uint32_t error_size) {
  if (inst_ == nullptr) {
    CopyErrorText(kNotInitializedText, error_text, error_size);
    return false;
  }
  stk::CLoadBowlineSettings reader;
  stk::stBowlineSettings loaded{};
  const bool read = file_name != nullptr ? reader.Read_Settings(file_name, &loaded) : reader.Default_Settings(&loaded);
  CopyErrorText(reader.error_text(), error_text, error_size);
  if (!read) return false;

  SemaphoreGuard lock(*this, instance_lock_.get(), "CBowline_System::Load_Advanced_Cfg");
  if (!lock.taken()) return false;
  inst_->settings = loaded;
  if (side() != Side::kStack && layers_.api != nullptr) layers_.api->NewSettingsLoaded();
  if (shared_ != nullptr && std::memcmp(&shared_->settings, &loaded, sizeof loaded) != 0) {
    shared_->settings = loaded;
    plat::NamedEvent* other = side() == Side::kStack ? change_cfg_2_.get() : change_cfg_1_.get();
    if (other != nullptr) other->Set();
  }
  return true;
}

bool CBowline_System::Raw_Thread_System_SaveNewValues() {
  if (inst_ == nullptr || shared_ == nullptr) return false;
  SemaphoreGuard lock(*this, instance_lock_.get(), "CBowline_System::Raw_Thread_System_SaveNewValues");
  if (!lock.taken()) return false;
  save_at_exit_.store(std::atomic_ref<std::uint8_t>(shared_->save_token_at_exit).load() != 0);
  if (std::memcmp(&inst_->settings, &shared_->settings, sizeof inst_->settings) == 0) {
    stk::Trace_WriteId(ShellId(kTraceSettingsSame), &trace_);
    return false;
  }
  inst_->settings = shared_->settings;
  stk::Trace_WriteId(ShellId(kTraceSettingsTaken), &trace_);
  if (layers_.api != nullptr) layers_.api->NewSettingsLoaded();
  return true;
}

}  // namespace bowline
