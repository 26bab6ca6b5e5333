#include "stacks/framework/shell/sap_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"

namespace stk::shell {

namespace {

constexpr std::uint32_t kMinIntervalS = 30;
constexpr std::uint32_t kMaxIntervalS = 86400;
constexpr std::uint32_t kDefaultIntervalS = 3600;

}  // namespace

std::string BoundedLogPath(const std::string& folder, std::string_view file, std::size_t buffer_bytes) {
  if (folder.empty() || folder.size() + file.size() + 1 > buffer_bytes) return {};
  return folder + std::string(file);
}

SapLog::SapLog(const SapLogTexts& texts, std::string path, TickSource ticks)
    : texts_(texts), path_(std::move(path)), ticks_(std::move(ticks)) {}

SapLog::~SapLog() { Close(); }

std::uint32_t SapLog::Now() const { return ticks_ ? ticks_() : plat::TickCount32(); }

void SapLog::Start() {
  if (path_.empty()) return;
  // From the first byte (cutting the older text where the stack asks it);
  // never through a link.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (restart_cuts_ ? O_TRUNC : 0),
               0600);
}

void SapLog::AppendOpen() {
  if (path_.empty() || fd_ >= 0) return;
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
}

void SapLog::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void SapLog::Write(const char* line) {
  if (fd_ < 0) return;
  const std::size_t length = std::strlen(line);
  (void)!::write(fd_, line, length);
}

void SapLog::Commit() {
  if (fd_ >= 0) ::fdatasync(fd_);
}

int SapLog::WriteDllSapLog(std::uint32_t enable, std::uint32_t seconds) {
  std::lock_guard<std::mutex> hold(mutex_);
  const std::uint32_t s = seconds == 0 ? kDefaultIntervalS : std::clamp(seconds, kMinIntervalS, kMaxIntervalS);
  interval_ms_ = s * 1000;
  const bool was = enabled_;
  enabled_ = enable != 0;
  if (!enabled_ && fd_ >= 0) {
    if (texts_.closed_line != nullptr) Write(texts_.closed_line);
    Close();
  } else if (enabled_ && !was) {
    Close();
    Start();
    start_tick_ = Now();
    Write(texts_.prepared_line);
    Commit();
  }
  return 0;
}

void SapLog::Unload() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!enabled_) return;
  AppendOpen();
  std::snprintf(line_, sizeof line_, "%s%u \n", texts_.unload_prefix, Now());
  Write(line_);
  Close();
}

std::uint32_t SapLog::Call::Begin(bool timed, bool start_when_zero) {
  const std::uint32_t now = tick_ = log_.Now();
  if (timed) {
    if (start_when_zero && log_.start_tick_ == 0) log_.start_tick_ = now;
    if (now - log_.start_tick_ > log_.interval_ms_) {
      log_.Close();
      if (log_.enabled_) log_.Start();
      log_.start_tick_ = now;
    }
  }
  if (log_.enabled_) log_.AppendOpen();
  if (!timed) return 0;
  const std::uint32_t elapsed = now > log_.last_call_tick_ ? now - log_.last_call_tick_ : 0;
  log_.last_call_tick_ = now;
  return elapsed;
}

SapLog::Call::Call(SapLog& log, const char* name, bool timed, bool start_when_zero)
    : log_(log), hold_(log.mutex_), name_(name) {
  const std::uint32_t elapsed = Begin(timed, start_when_zero);
  if (timed) {
    std::snprintf(log_.line_, sizeof log_.line_,
                  "%s() called at tick count = %u; milliseconds elapsed since last call = %u \n", name, tick_,
                  elapsed);
  } else {
    std::snprintf(log_.line_, sizeof log_.line_, "%s() called\n", name);
  }
  log_.Write(log_.line_);
}

SapLog::Call::Call(SapLog& log, bool timed, bool start_when_zero, const char* line)
    : log_(log), hold_(log.mutex_), name_("") {
  const std::uint32_t elapsed = Begin(timed, start_when_zero);
  if (line == nullptr) return;
  if (timed) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(log_.line_, sizeof log_.line_, line, tick_, elapsed);
#pragma GCC diagnostic pop
    log_.Write(log_.line_);
  } else {
    log_.Write(line);
  }
}

SapLog::Call::~Call() { log_.Commit(); }

namespace {

// "  read out on array index <index> (<name>)<blanks>value = <value> \n"
void FormatWord(char (&line)[kSapLineBytes], const char* index_text, const char* name_text, std::uint32_t value) {
  int n = std::snprintf(line, sizeof line, "  read out on array index %s %s", index_text, name_text);
  if (n < 0) return;
  const int column = std::max<int>(n + 1, kSapValueColumn);
  if (column < static_cast<int>(sizeof line)) {
    std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "%*svalue = %u \n", column - n, "", value);
  }
}

}  // namespace

void SapLog::Call::Word(std::uint32_t index, const char* name, std::uint32_t value) {
  char index_text[16];
  char name_text[80];
  std::snprintf(index_text, sizeof index_text, "%2u", index);
  std::snprintf(name_text, sizeof name_text, "(%s)", name);
  FormatWord(log_.line_, index_text, name_text, value);
  log_.Write(log_.line_);
}

void SapLog::Call::Element(std::uint32_t index, const char* name, std::uint32_t element, std::uint32_t value) {
  char index_text[16];
  char name_text[80];
  std::snprintf(index_text, sizeof index_text, "%u", index);
  std::snprintf(name_text, sizeof name_text, "(%s[%u])", name, element);
  FormatWord(log_.line_, index_text, name_text, value);
  log_.Write(log_.line_);
}

void SapLog::Call::Text(const char* text) { log_.Write(text); }

void SapLog::Call::End(int result) {
  std::snprintf(log_.line_, sizeof log_.line_, "%s() End returning: %d\n\n", name_, result);
  log_.Write(log_.line_);
}

}  // namespace stk::shell
