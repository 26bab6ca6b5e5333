// The SAP text log of a stack library: one line per export call that
// crosses the library's service access point to the front end, the array
// words it carried and what it returned. Off at load; switched by the
// stack's WriteDllSapLog export. One per process; a mutex keeps each
// export's lines together and keeps a restart from closing the file under
// another writer. The file is opened without following links, from its
// start when the log is switched on or restarted (older text beyond the new
// lines stays, unless the stack has its restarts cut the file) and for
// appending afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace stk::shell {

// The stack's own lines of the log.
struct SapLogTexts {
  const char* prepared_line;  // written when the log is switched on
  const char* closed_line;    // written when it is switched off; null: none
  const char* unload_prefix;  // the unload line, before "<tick> \n"
};

// "<folder><file>" when it fits a buffer of `buffer_bytes` with its NUL,
// else empty (no log).
std::string BoundedLogPath(const std::string& folder, std::string_view file, std::size_t buffer_bytes);
inline constexpr std::uint32_t kSapLineBytes = 128;
inline constexpr std::uint32_t kSapValueColumn = 61;

class SapLog {
 public:
  using TickSource = std::function<std::uint32_t()>;

  // `path` empty: the log has no usable path and writes nothing.
  SapLog(const SapLogTexts& texts, std::string path, TickSource ticks = {});
  ~SapLog();
  SapLog(const SapLog&) = delete;
  SapLog& operator=(const SapLog&) = delete;

  // The WriteDllSapLog export: the restart interval (seconds clamped to 30 to
  // 86400, 0 meaning 3600) and the switch. Returns 0.
  int WriteDllSapLog(std::uint32_t enable, std::uint32_t seconds);

  // Unload: when enabled, the unload line, then the log is closed.
  void Unload();

  // A restart (switching on, or a timed call after the interval) begins a
  // new file: older text is cut off rather than left behind the new lines.
  void SetRestartCuts(bool on) { restart_cuts_ = on; }

  bool enabled() const { return enabled_; }
  std::uint32_t interval_ms() const { return interval_ms_; }
  const std::string& path() const { return path_; }

  // One export's lines, written while it is alive: opens the log when it is
  // enabled and closed; its destructor commits the file to disk.
  class Call {
   public:
    // `timed`: the export checks the restart interval and writes the timed
    // call line; `start_when_zero` also sets a start tick still at 0.
    Call(SapLog& log, const char* name, bool timed, bool start_when_zero = false);
    // As above with the stack's own call line: for a timed call `line` is a
    // format given the tick count and the milliseconds since the previous
    // timed call; otherwise it is written as it is (null: no call line).
    Call(SapLog& log, bool timed, bool start_when_zero, const char* line);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // A word named on its own: index in two places.
    void Word(std::uint32_t index, const char* name, std::uint32_t value);
    // Element `element` of a named array, at array index `index`.
    void Element(std::uint32_t index, const char* name, std::uint32_t element, std::uint32_t value);
    void Text(const char* text);
    void End(int result);
    // The tick count the call began at.
    std::uint32_t tick() const { return tick_; }

   private:
    // The restart rule and the elapsed time of a timed call.
    std::uint32_t Begin(bool timed, bool start_when_zero);

    SapLog& log_;
    std::lock_guard<std::mutex> hold_;
    const char* name_;
    std::uint32_t tick_ = 0;
  };

 private:
  void Start();
  void AppendOpen();
  void Close();
  void Write(const char* line);
  void Commit();
  std::uint32_t Now() const;

  std::mutex mutex_;
  SapLogTexts texts_;
  std::string path_;
  TickSource ticks_;
  bool enabled_ = false;
  bool restart_cuts_ = false;
  int fd_ = -1;
  std::uint32_t interval_ms_ = 3600000;
  std::uint32_t start_tick_ = 0;
  std::uint32_t last_call_tick_ = 0;
  char line_[kSapLineBytes] = {};
};

}  // namespace stk::shell
