#include "platform/console.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ostream>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Codes the key-reading child sends besides key codes.
constexpr int kReady = 0x10000;
constexpr int kPauseDone = 0x10001;
constexpr int kQuitKey = 'q';

enum class ChildMode { kBlockingRead, kPollAvailable, kPauseFirst };

void PrintTo(ChildMode mode, std::ostream* os) {
  *os << (mode == ChildMode::kBlockingRead ? "ReadKey" : mode == ChildMode::kPollAvailable ? "KeyAvailable" : "Pause");
}

// Writes one int to the report pipe.
void Report(int fd, int value) { (void)!::write(fd, &value, sizeof value); }

// The child: its standard input is the pty's slave. It reads keys with the
// platform functions and reports each code until 'q' or the end of input,
// then exits normally so that the terminal's settings are restored.
[[noreturn]] void RunKeyChild(const char* slave_name, int report_fd, ChildMode mode) {
  for (int fd = STDERR_FILENO + 1; fd < 64; ++fd) {
    // Only the report pipe stays: a master held here would keep the terminal up.
    if (fd != report_fd) ::close(fd);
  }
  const int slave = ::open(slave_name, O_RDWR | O_NOCTTY);
  if (slave < 0 || ::dup2(slave, STDIN_FILENO) < 0) ::_exit(2);
  ::close(slave);
  // Switches to raw mode before the parent types.
  (void)plat::KeyAvailable();
  Report(report_fd, kReady);
  if (mode == ChildMode::kPauseFirst) {
    plat::PauseForEnter();
    Report(report_fd, kPauseDone);
  }
  while (true) {
    if (mode == ChildMode::kPollAvailable) {
      while (!plat::KeyAvailable()) ::usleep(1000);
    }
    const int code = plat::ReadKey();
    Report(report_fd, code);
    if (code == kQuitKey || code == -1) break;
  }
  std::exit(0);
}

// A pseudo-terminal with a child reading keys from it.
class KeyChild {
 public:
  explicit KeyChild(ChildMode mode) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const std::string slave_name = ::ptsname(master_);
    // Held here too, to read the terminal's settings after the child is gone.
    slave_ = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    int fds[2];
    if (::pipe(fds) != 0) return;
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      RunKeyChild(slave_name.c_str(), fds[1], mode);
    }
    ::close(fds[1]);
    report_ = fds[0];
  }

  ~KeyChild() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {master_, slave_, report_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  bool Started() const { return pid_ > 0 && slave_ >= 0 && report_ >= 0; }

  void Type(const std::string& bytes) const {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // The next code the child reported; kReportMissing when none came in time.
  static constexpr int kReportMissing = -100;
  int NextReport() const {
    pollfd p{report_, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return kReportMissing;
    int value = 0;
    return ::read(report_, &value, sizeof value) == sizeof value ? value : kReportMissing;
  }

  std::vector<int> Reports(std::size_t count) const {
    std::vector<int> codes;
    while (codes.size() < count) {
      const int code = NextReport();
      if (code == kReportMissing) break;
      codes.push_back(code);
    }
    return codes;
  }

  void HangUp() {
    ::close(master_);
    ::close(slave_);
    master_ = slave_ = -1;
  }

  // The child's wait status, waiting at most a few seconds for its end.
  int Status() {
    int status = 0;
    for (int i = 0; i < 500 && !reaped_; ++i) {
      reaped_ = ::waitpid(pid_, &status, WNOHANG) == pid_;
      if (!reaped_) ::usleep(10000);
    }
    return reaped_ ? status : -1;
  }

  bool ExitedCleanly() {
    const int status = Status();
    return reaped_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  void Signal(int signal_number) const { ::kill(pid_, signal_number); }

  termios Settings() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
  }

  // Whatever the terminal echoed back to the typing side.
  std::string Echoed() const {
    std::string out;
    pollfd p{master_, POLLIN, 0};
    char buffer[256];
    while (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  int report_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// An extended key reads as 224 and then its PC keyboard scan code (set 1),
// written out here apart from the console's constants.
constexpr int kHome = 71, kUp = 72, kPageUp = 73, kLeft = 75, kRight = 77;
constexpr int kEnd = 79, kDown = 80, kPageDown = 81, kInsert = 82, kDelete = 83;

struct KeyCase {
  const char* name;
  std::string typed;
  std::vector<int> codes;
};

const KeyCase kKeyCases[] = {
    {"letter", "a", {'a'}},
    {"enter", "\r", {13}},
    {"several keys at once", "+-S", {'+', '-', 'S'}},
    {"up", "\x1b[A", {224, kUp}},
    {"down", "\x1b[B", {224, kDown}},
    {"right", "\x1b[C", {224, kRight}},
    {"left", "\x1b[D", {224, kLeft}},
    {"up, application mode", "\x1bOA", {224, kUp}},
    {"page up", "\x1b[5~", {224, kPageUp}},
    {"page down", "\x1b[6~", {224, kPageDown}},
    {"insert", "\x1b[2~", {224, kInsert}},
    {"delete", "\x1b[3~", {224, kDelete}},
    {"home", "\x1b[H", {224, kHome}},
    {"end", "\x1b[F", {224, kEnd}},
    {"home, application mode", "\x1bOH", {224, kHome}},
    {"end, application mode", "\x1bOF", {224, kEnd}},
    {"home, vt form", "\x1b[1~", {224, kHome}},
    {"end, vt form", "\x1b[4~", {224, kEnd}},
    {"ctrl+up", "\x1b[1;5A", {224, kUp}},
    {"shift+delete", "\x1b[3;2~", {224, kDelete}},
    {"two arrows at once", "\x1b[A\x1b[B", {224, kUp, 224, kDown}},
    {"esc alone", "\x1b", {27}},
    {"esc then a key", "\x1bx", {27, 'x'}},
    {"function key has no code", "\x1b[15~y", {'y'}},
};

class ConsoleKeys : public ::testing::TestWithParam<ChildMode> {};

TEST_P(ConsoleKeys, TerminalKeysArriveAsTheirCodes) {
  KeyChild child(GetParam());
  ASSERT_TRUE(child.Started());
  ASSERT_EQ(child.NextReport(), kReady);
  const termios before = child.Settings();
  EXPECT_EQ(before.c_lflag & (ECHO | ICANON), 0u) << "raw mode while reading";

  for (const KeyCase& c : kKeyCases) {
    SCOPED_TRACE(c.name);
    child.Type(c.typed);
    // Waiting for each case's codes before the next is typed keeps an Esc
    // alone apart from what follows.
    EXPECT_EQ(child.Reports(c.codes.size()), c.codes);
  }
  child.Type("q");
  EXPECT_EQ(child.NextReport(), kQuitKey);
  ASSERT_TRUE(child.ExitedCleanly());

  EXPECT_EQ(child.Echoed(), "") << "keys must not be echoed";
  const termios after = child.Settings();
  EXPECT_EQ(after.c_lflag & (ECHO | ICANON), static_cast<tcflag_t>(ECHO | ICANON)) << "restored at exit";
  EXPECT_NE(after.c_iflag & ICRNL, 0u);
}

INSTANTIATE_TEST_SUITE_P(ReadOrPoll, ConsoleKeys,
                         ::testing::Values(ChildMode::kBlockingRead, ChildMode::kPollAvailable),
                         [](const ::testing::TestParamInfo<ChildMode>& info) {
                           return info.param == ChildMode::kBlockingRead ? "ReadKey" : "KeyAvailable";
                         });

TEST(Console, PauseWaitsForEnterOnATerminal) {
  KeyChild child(ChildMode::kPauseFirst);
  ASSERT_TRUE(child.Started());
  ASSERT_EQ(child.NextReport(), kReady);
  // Keys before Enter are taken by the pause; the key after it is not.
  child.Type("ab\x1b[A\rz");
  EXPECT_EQ(child.Reports(2), (std::vector<int>{kPauseDone, 'z'}));
  child.Type("q");
  EXPECT_EQ(child.NextReport(), kQuitKey);
  EXPECT_TRUE(child.ExitedCleanly());
}

TEST(Console, EndOfTerminalInputReadsAsMinusOne) {
  KeyChild child(ChildMode::kBlockingRead);
  ASSERT_TRUE(child.Started());
  ASSERT_EQ(child.NextReport(), kReady);
  child.Type("k");
  EXPECT_EQ(child.NextReport(), 'k');
  // The terminal goes away while the child waits for a key.
  child.HangUp();
  EXPECT_EQ(child.NextReport(), -1);
  EXPECT_TRUE(child.ExitedCleanly());
}

TEST(Console, TerminalIsRestoredWhenTheReaderIsTerminated) {
  KeyChild child(ChildMode::kBlockingRead);
  ASSERT_TRUE(child.Started());
  ASSERT_EQ(child.NextReport(), kReady);
  child.Signal(SIGTERM);
  const int status = child.Status();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(child.Settings().c_lflag & (ECHO | ICANON), static_cast<tcflag_t>(ECHO | ICANON));
}

TEST(Console, WithoutATerminalNoKeyEverArrives) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "x\r\n", 3), 3);
  const int saved_stdin = ::dup(STDIN_FILENO);
  ASSERT_EQ(::dup2(fds[0], STDIN_FILENO), STDIN_FILENO);

  EXPECT_FALSE(plat::ConsoleIsTerminal());
  EXPECT_FALSE(plat::KeyAvailable());
  EXPECT_EQ(plat::ReadKey(), -1);
  plat::PauseForEnter();  // returns at once
  // The input was left alone.
  char left[3] = {};
  EXPECT_EQ(::read(STDIN_FILENO, left, 3), 3);

  ::dup2(saved_stdin, STDIN_FILENO);
  ::close(saved_stdin);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
