// The once-a-second clock work: the SNTP countdown that asks the time
// server every `Ntp_Periode` seconds (at once after a clock jump), and the
// clock offset and answer counter taken from the server's answer, which the
// upper MAC's local-time broadcast reads.
#include <algorithm>
#include <atomic>
#include <optional>
#include <string_view>

#include "platform/clock.h"
#include "stacks/bowline/shell/bowline_system.h"
#include "stacks/bowline/shell/instance_lock.h"

namespace bowline {

namespace {

// A clock that moved more than this between two ticks jumped.
constexpr std::int64_t kClockJumpSeconds = 10;
// Answer counter after a good answer; each failure lowers it by one.
constexpr std::uint8_t kSntpAnswersGood = 3;

void SntpResult(void* context, int status, const std::uint8_t* reply) {
  static_cast<CBowline_System*>(context)->Raw_Sntp_Result(status, reply);
}

}  // namespace

void CBowline_System::Raw_Thread_System_Timer() {
  if (inst_ == nullptr || sntp_ == nullptr) return;
  // The stack side (or a copy on its own) does the clock work.
  if (shared_ != nullptr && side() == Side::kApi) return;
  char16_t server[std::size(stk::stBowlineSettings{}.Local_Time.Ntp_Server)];
  {
    // The countdown and tick time live in the Instance block, which a token
    // save copies under this lock.
    SemaphoreGuard lock(*this, instance_lock_.get(), "CBowline_System::Raw_Thread_System_Timer");
    if (!lock.taken()) return;
    const auto& local_time = inst_->settings.Local_Time;
    if (local_time.Ntp_Periode <= 0 || local_time.Ntp_Server[0] == 0) return;
    const std::int64_t now = plat::UnixTimeMs() / 1000;
    const std::int64_t last = inst_->last_tick_s;
    if (last != 0 && (now - last > kClockJumpSeconds || last - now > kClockJumpSeconds)) inst_->sntp_countdown_s = 0;
    inst_->last_tick_s = now;
    if (inst_->sntp_countdown_s > 0) --inst_->sntp_countdown_s;
    if (inst_->sntp_countdown_s != 0) return;
    inst_->sntp_countdown_s = static_cast<std::uint32_t>(local_time.Ntp_Periode);
    std::copy(std::begin(local_time.Ntp_Server), std::end(local_time.Ntp_Server), server);
  }
  const std::u16string_view text(server, std::size(server));
  sntp_->SetServerText(text.substr(0, text.find(u'\0')));
  if (!sntp_->HasWorkerThread()) return;
  sntp_->SetResultCallback(&SntpResult, this);
  sntp_->Trigger();
}

void CBowline_System::Raw_Sntp_Result(int status, const std::uint8_t* reply) {
  if (inst_ == nullptr) return;
  // The server's seconds are taken in the NTP era nearest our clock, so an
  // answer after 2036 (and after 2038) still gives the right offset.
  const std::optional<std::int64_t> offset =
      status == 0 && reply != nullptr ? SntpClockOffset(reply, plat::UnixTimeMs()) : std::nullopt;
  // Under the instance lock, so that a token file holds both values whole.
  SemaphoreGuard lock(*this, instance_lock_.get(), "CBowline_System::Raw_Sntp_Result");
  if (!lock.taken()) return;
  if (offset.has_value()) {
    inst_->clock_offset_s = *offset;
    inst_->sntp_answers = kSntpAnswersGood;
  } else if (inst_->sntp_answers > 0) {
    --inst_->sntp_answers;
  }
}

}  // namespace bowline
