// Loading a settings file into the copy, and handing new settings to the
// other copy through the shared mapping: the application layer takes them
// over, the burst stream is connected to the new address and the process's
// time zone follows the setting.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/text.h"
#include "stacks/bowline/shell/bowline_system.h"
#include "stacks/bowline/shell/instance_lock.h"
#include "stacks/bowline/shell/status_codes.h"
#include "stacks/bowline/shell/trace_ids.h"
#include "stacks/framework/shell/settings_exchange.h"

namespace bowline {

namespace {

// Wide text of a fixed field, up to its NUL.
std::u16string_view FieldText(const char16_t* field, std::size_t chars) {
  const std::u16string_view all(field, chars);
  return all.substr(0, all.find(u'\0'));
}

bool SameStream(const stk::stBowlineSettings& a, const stk::stBowlineSettings& b) {
  return a.FIELDTRACEPRO.Vur_stream_Port == b.FIELDTRACEPRO.Vur_stream_Port &&
         std::memcmp(a.FIELDTRACEPRO.Vur_stream_Ip, b.FIELDTRACEPRO.Vur_stream_Ip,
                     sizeof a.FIELDTRACEPRO.Vur_stream_Ip) == 0;
}

}  // namespace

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
  const bool stream_changed = !SameStream(inst_->settings, loaded);
  inst_->settings = loaded;
  if (side() != Side::kStack && layers_.api != nullptr) layers_.api->NewSettingsLoaded();
  // The copy's own stream follows a new address at once: the other copy
  // reconnects on the change event, but a copy that loaded the file itself
  // (from a removable drive at start-up) would otherwise never connect
  // when the other one loads the same file later and nothing changes.
  if (stream_changed) ReconnectStream();
  if (shared_ != nullptr) {
    stk::shell::ShareSettings(loaded, shared_->settings,
                              side() == Side::kStack ? change_cfg_2_.get() : change_cfg_1_.get());
  }
  return true;
}

bool CBowline_System::Raw_Thread_System_SaveNewValues() {
  if (inst_ == nullptr) return false;
  bool changed = false;
  if (shared_ != nullptr) {
    SemaphoreGuard lock(*this, instance_lock_.get(), "CBowline_System::Raw_Thread_System_SaveNewValues");
    if (!lock.taken()) {
      // Taken over at the next wake-up: the side's change event is set again.
      plat::NamedEvent* change = side() == Side::kStack ? change_cfg_1_.get() : change_cfg_2_.get();
      if (change != nullptr) change->Set();
    } else {
      save_at_exit_.store(std::atomic_ref<std::uint8_t>(shared_->save_token_at_exit).load() != 0);
      if (!stk::shell::TakeSharedSettings(inst_->settings, shared_->settings)) {
        stk::Trace_WriteId(ShellId(kTraceSettingsSame), &trace_);
      } else {
        stk::Trace_WriteId(ShellId(kTraceSettingsTaken), &trace_);
        if (layers_.api != nullptr) layers_.api->NewSettingsLoaded();
        ReconnectStream();
        changed = true;
      }
    }
  }
  ApplyTimeZone();
  return changed;
}

void CBowline_System::ReconnectStream() {
  const auto& stream = inst_->settings.FIELDTRACEPRO;
  stream_->Reconnect(FieldText(stream.Vur_stream_Ip, std::size(stream.Vur_stream_Ip)), stream.Vur_stream_Port);
}

void CBowline_System::ApplyTimeZone() {
  std::string zone;
  {
    SemaphoreGuard lock(*this, instance_lock_.get(), "CBowline_System::Raw_Thread_System_SaveNewValues");
    if (!lock.taken()) return;
    const auto& tz = inst_->settings.Local_Time.TZ;
    zone = plat::Utf16ToUtf8(FieldText(tz, std::size(tz)));
  }
  constexpr std::size_t kZoneChars = 24;
  const std::optional<std::string> current = plat::TimeZoneVariable();
  if (!current.has_value() && zone.empty()) return;
  if (current.has_value() && current->substr(0, kZoneChars) == zone.substr(0, kZoneChars)) return;
  plat::SetTimeZoneVariable(zone);
}

}  // namespace bowline
