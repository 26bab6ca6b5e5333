#include "platform/console.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace plat {
namespace {

constexpr int kStdin = STDIN_FILENO;
// An Esc followed by nothing within this time is the Esc key itself rather
// than the start of a key's escape sequence.
constexpr int kEscapeWaitMs = 30;
// Longest escape sequence kept; anything longer is not a key we know.
constexpr std::size_t kMaxSequence = 16;
constexpr int kEnter = 13;

// The terminal's escape sequences (after Esc) of the keys that arrive as the
// two-byte codes 224 then the key code. Modifier parameters ("[1;5A", "[3;2~")
// are removed before the look-up.
struct EscapeRow {
  std::string_view sequence;
  int key;
};

constexpr EscapeRow kEscapeTable[] = {
    {"[A", kKeyUp},       {"[B", kKeyDown},      {"[C", kKeyRight},    {"[D", kKeyLeft},
    {"[H", kKeyHome},     {"[F", kKeyEnd},       {"OA", kKeyUp},       {"OB", kKeyDown},
    {"OC", kKeyRight},    {"OD", kKeyLeft},      {"OH", kKeyHome},     {"OF", kKeyEnd},
    {"[1~", kKeyHome},    {"[7~", kKeyHome},     {"[4~", kKeyEnd},     {"[8~", kKeyEnd},
    {"[2~", kKeyInsert},  {"[3~", kKeyDelete},   {"[5~", kKeyPageUp},  {"[6~", kKeyPageDown},
};

// What a raw byte read gave.
constexpr int kTimedOut = -1;
constexpr int kEndOfInput = -2;

// Terminal settings saved at the switch to raw mode, for the restore at exit.
// Kept apart from the reader so that a signal handler may use them.
termios saved_settings{};
volatile std::sig_atomic_t raw_active = 0;

void RestoreTerminal() {
  if (raw_active != 0) {
    ::tcsetattr(kStdin, TCSANOW, &saved_settings);
    raw_active = 0;
  }
}

// A terminating signal puts the terminal back before the default action, so
// the shell is not left without echo.
constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void RestoreAndReraise(int signal_number) {
  RestoreTerminal();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// A stop asked by signal: the signal not yet taken, and whether one came.
std::atomic<int> g_pending_stop_signal{0};
std::atomic<bool> g_stop_signalled{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "used in a signal handler");

void OnStopSignal(int signal_number) {
  if (g_stop_signalled.exchange(true)) {
    RestoreAndReraise(signal_number);
    return;
  }
  g_pending_stop_signal.store(signal_number);
}

void InstallRestoreHandlers() {
  for (int signal_number : kRestoringSignals) {
    struct sigaction current {};
    // Only where nobody else has chosen what the signal does.
    if (::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      struct sigaction restore {};
      restore.sa_handler = RestoreAndReraise;
      sigemptyset(&restore.sa_mask);
      ::sigaction(signal_number, &restore, nullptr);
    }
  }
}

// Key reading from standard input; one per process.
class KeyReader {
 public:
  bool Available() {
    std::lock_guard lock(mutex_);
    if (!pending_.empty()) return true;
    if (!Usable()) return false;
    while (pending_.empty() && !end_of_input_ && (pushed_back_ >= 0 || Readable(0))) {
      DecodeKey(ReadByte(0));
    }
    return !pending_.empty();
  }

  int Read() {
    std::lock_guard lock(mutex_);
    while (pending_.empty()) {
      if (end_of_input_ || !Usable()) return -1;
      DecodeKey(ReadByte(-1));
    }
    const int code = pending_.front();
    pending_.pop_front();
    return code;
  }

 private:
  // A terminal that this process may read: not one whose foreground belongs
  // to another process group (reading it would stop this process).
  bool Usable() {
    if (::isatty(kStdin) != 1) return false;
    const pid_t foreground = ::tcgetpgrp(kStdin);
    if (foreground != -1 && foreground != ::getpgrp()) return false;
    EnterRawMode();
    return true;
  }

  void EnterRawMode() {
    if (raw_active != 0 || raw_tried_) return;
    raw_tried_ = true;
    if (::tcgetattr(kStdin, &saved_settings) != 0) return;
    termios raw = saved_settings;
    // Keys one by one, without echo; Enter arrives as carriage return (13) as
    // on the original console. Ctrl-C still interrupts.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSANOW keeps keys typed before the switch.
    if (::tcsetattr(kStdin, TCSANOW, &raw) != 0) return;
    raw_active = 1;
    std::atexit(RestoreTerminal);
    InstallRestoreHandlers();
  }

  static bool Readable(int timeout_ms) {
    pollfd p{kStdin, POLLIN, 0};
    int n;
    do {
      n = ::poll(&p, 1, timeout_ms);
    } while (n < 0 && errno == EINTR);
    return n > 0;
  }

  // One byte (0..255), kTimedOut, or kEndOfInput; a negative time-out waits.
  int ReadByte(int timeout_ms) {
    if (pushed_back_ >= 0) {
      const int byte = pushed_back_;
      pushed_back_ = -1;
      return byte;
    }
    if (!Readable(timeout_ms)) return kTimedOut;
    unsigned char byte = 0;
    ssize_t n;
    do {
      n = ::read(kStdin, &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n == 1) return byte;
    if (n < 0 && errno == EAGAIN) return kTimedOut;
    end_of_input_ = true;
    return kEndOfInput;
  }

  // Turns the input that begins with `first` into key codes on pending_.
  void DecodeKey(int first) {
    if (first < 0) return;
    if (first != kKeyEsc) {
      pending_.push_back(first);
      return;
    }
    const int introducer = ReadByte(kEscapeWaitMs);
    if (introducer != '[' && introducer != 'O') {
      // Esc alone, or Esc and then an ordinary key.
      pending_.push_back(kKeyEsc);
      if (introducer >= 0) pushed_back_ = introducer;
      return;
    }
    std::string sequence(1, static_cast<char>(introducer));
    while (true) {
      const int byte = ReadByte(kEscapeWaitMs);
      if (byte < 0) {
        // Cut short: hand on what came as ordinary keys.
        pending_.push_back(kKeyEsc);
        for (char c : sequence) pending_.push_back(static_cast<unsigned char>(c));
        return;
      }
      sequence += static_cast<char>(byte);
      if (IsFinalByte(introducer, byte)) break;
      if (sequence.size() > kMaxSequence) return;
    }
    const int key = KeyOfSequence(sequence);
    if (key != 0) {
      pending_.push_back(kExtendedKeyPrefix);
      pending_.push_back(key);
    }
    // A sequence of a key without a code here (a function key) is dropped.
  }

  // In "ESC [" sequences parameters (0x30..0x3F) and intermediates
  // (0x20..0x2F) come before the final byte; "ESC O" has the final byte next.
  static bool IsFinalByte(int introducer, int byte) {
    return introducer == 'O' || (byte >= 0x40 && byte <= 0x7E);
  }

  static int KeyOfSequence(const std::string& sequence) {
    // "[1;5A" -> "[A" and "[3;5~" -> "[3~": the modifier does not change the key.
    std::string plain(1, sequence.front());
    const char final_byte = sequence.back();
    if (final_byte == '~') {
      for (std::size_t i = 1; i + 1 < sequence.size() && sequence[i] != ';'; ++i) plain += sequence[i];
    }
    plain += final_byte;
    for (const EscapeRow& row : kEscapeTable) {
      if (row.sequence == plain) return row.key;
    }
    return 0;
  }

  std::mutex mutex_;
  std::deque<int> pending_;
  int pushed_back_ = -1;
  bool end_of_input_ = false;
  bool raw_tried_ = false;
};

KeyReader& Reader() {
  // Never destroyed: another thread may still read keys while the process exits.
  static KeyReader* reader = new KeyReader();
  return *reader;
}

}  // namespace

bool ConsoleIsTerminal() { return ::isatty(kStdin) == 1; }

bool KeyAvailable() { return Reader().Available(); }

int ReadKey() { return Reader().Read(); }

void PauseForEnter() {
  if (!ConsoleIsTerminal()) return;
  std::fputs("Press Enter to continue . . . ", stdout);
  std::fflush(stdout);
  int key;
  do {
    key = ReadKey();
  } while (key != kEnter && key != '\n' && key != -1);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

void WatchStopSignals() {
  struct sigaction watch {};
  watch.sa_handler = OnStopSignal;
  sigemptyset(&watch.sa_mask);
  // Interrupted calls resume; the platform's waits retry on EINTR anyway.
  watch.sa_flags = SA_RESTART;
  for (int signal_number : {SIGINT, SIGTERM}) ::sigaction(signal_number, &watch, nullptr);
}

int TakeStopSignal() { return g_pending_stop_signal.exchange(0); }

}  // namespace plat
