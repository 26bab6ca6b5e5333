// The signal service program Sheave as a separate process, for tests that
// drive it as its operator or its front end would: started in a working
// folder of the test's choosing, without a card (simulation), either on a
// pseudo-terminal (the operator's keys) or with no terminal at all (stdin
// from /dev/null, stdout and stderr captured in "out.txt" of the folder).
// It inherits the test's kernel-object namespace and command ports. The
// including test target defines SHEAVE_PROGRAM_PATH; a test may start
// another command instead (an installed copy, or the program under a
// wrapper that execs it, so the process stays the service's).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifndef SHEAVE_PROGRAM_PATH
#error "the test target defines SHEAVE_PROGRAM_PATH, the Sheave program to start"
#endif

extern char** environ;

namespace q4700_test {

// One change to the environment the service inherits: `name` set to
// `value`, or removed when there is no value.
struct EnvChange {
  std::string name;
  std::optional<std::string> value;
};

class SheaveProcess {
 public:
  enum class Streams {
    kTerminal,    // stdin, stdout and stderr on a pseudo-terminal's slave
    kNoTerminal,  // stdin from /dev/null, output to "out.txt" in the folder
  };

  SheaveProcess(const std::filesystem::path& folder, Streams streams, const std::vector<EnvChange>& env = {},
                std::vector<std::string> command = {})
      : terminal_(streams == Streams::kTerminal) {
    // Everything is made before the fork: the child only redirects and execs.
    std::vector<std::string> entries = ChildEnvironment(env);
    std::vector<char*> envp;
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (command.empty()) command = {SHEAVE_PROGRAM_PATH};
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    // The program sees its bare name, as when started from its folder.
    if (command.size() == 1) argv[0] = const_cast<char*>("Sheave");
    const std::string program = command.front();
    const std::string dir = folder.string();

    int child_in = -1;
    int child_out = -1;
    if (terminal_) {
      reader_ = ::posix_openpt(O_RDWR | O_NOCTTY);
      if (reader_ < 0 || ::grantpt(reader_) != 0 || ::unlockpt(reader_) != 0) return;
      ::fcntl(reader_, F_SETFD, FD_CLOEXEC);
      child_in = child_out = ::open(::ptsname(reader_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    } else {
      const std::string out = (folder / "out.txt").string();
      child_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      child_out = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      reader_ = ::open(out.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (child_in >= 0 && child_out >= 0 && reader_ >= 0) {
      pid_ = ::fork();
      if (pid_ == 0) {
        // On a terminal the service runs in a session of its own, apart from
        // the test's terminal and its signals.
        if (terminal_) ::setsid();
        if (::dup2(child_in, 0) < 0 || ::dup2(child_out, 1) < 0 || ::dup2(child_out, 2) < 0) _exit(126);
        if (::chdir(dir.c_str()) != 0) _exit(126);
        ::execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
      }
    }
    if (child_in >= 0) ::close(child_in);
    if (child_out >= 0 && child_out != child_in) ::close(child_out);
  }

  ~SheaveProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (reader_ >= 0) ::close(reader_);
  }

  SheaveProcess(const SheaveProcess&) = delete;
  SheaveProcess& operator=(const SheaveProcess&) = delete;

  bool Started() const { return pid_ > 0 || status_.has_value(); }

  // The process id while it runs, else -1.
  pid_t Pid() const { return pid_; }

  // Sends `signal_number` to the running process; false when it has ended.
  bool Signal(int signal_number) { return !Reap() && ::kill(pid_, signal_number) == 0; }

  // Types `keys` on the terminal, as the operator's key presses.
  void Type(const std::string& keys) {
    ASSERT_TRUE(terminal_) << "keys need a terminal";
    std::size_t written = 0;
    while (written < keys.size()) {
      const ssize_t n = ::write(reader_, keys.data() + written, keys.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    ASSERT_EQ(written, keys.size());
  }

  // Reads output until `text` has appeared after the last match; false when
  // the time runs out, or the output ends, first.
  bool WaitFor(const std::string& text, int timeout_ms = 8000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
      const std::size_t found = output_.find(text, scanned_);
      if (found != std::string::npos) {
        scanned_ = found + text.size();
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (ReadMore(static_cast<int>(left.count())) == Read::kEnded) return false;
    }
  }

  // The output so far; a terminal's "\r\n" reads as "\n".
  const std::string& Output() {
    while (ReadMore(0) == Read::kSome) {
    }
    return output_;
  }

  // Whether the process has not yet ended.
  bool Running() { return !Reap(); }

  // The exit status once the process has ended: 128 + the signal when a
  // signal ended it, -1 while it is still running after `timeout_ms`.
  int WaitExit(int timeout_ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!Reap()) {
      if (std::chrono::steady_clock::now() >= end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!status_) return -1;
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
  }

 private:
  // The test's environment with `extra` applied, without the simulated card.
  static std::vector<std::string> ChildEnvironment(const std::vector<EnvChange>& extra) {
    std::vector<EnvChange> changes{{"Q4700_SIM_CARD", std::nullopt}};
    changes.insert(changes.end(), extra.begin(), extra.end());
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const bool changed = std::any_of(changes.begin(), changes.end(), [&](const EnvChange& c) {
        return entry.size() > c.name.size() && entry.compare(0, c.name.size(), c.name) == 0 &&
               entry[c.name.size()] == '=';
      });
      if (!changed) env.push_back(entry);
    }
    for (const EnvChange& c : changes) {
      if (c.value) env.push_back(c.name + "=" + *c.value);
    }
    return env;
  }

  // True once the process has ended (its status kept); a process that never
  // started counts as ended.
  bool Reap() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    status_ = status;
    pid_ = -1;
    return true;
  }

  enum class Read {
    kSome,   // output added
    kNone,   // nothing new yet
    kEnded,  // no more can come: the terminal closed, or the process ended
             // and its file is read to the end
  };

  // Adds what output is there, waiting up to `wait_ms` for some.
  Read ReadMore(int wait_ms) {
    if (reader_ < 0) return Read::kEnded;
    if (terminal_) {
      pollfd fd{reader_, POLLIN, 0};
      if (::poll(&fd, 1, wait_ms) <= 0) return Read::kNone;
    }
    if (Append() == Read::kSome) return Read::kSome;
    if (terminal_) return Read::kEnded;
    // The file is read to its end; more comes while the process runs, and
    // what it wrote just before it ended is read once it has.
    if (Reap()) return Append() == Read::kSome ? Read::kSome : Read::kEnded;
    if (wait_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wait_ms, 20)));
    return Read::kNone;
  }

  // One read of what is waiting.
  Read Append() {
    char buffer[4096];
    const ssize_t got = ::read(reader_, buffer, sizeof buffer);
    if (got <= 0) return Read::kEnded;
    for (ssize_t k = 0; k < got; ++k) {
      if (!terminal_ || buffer[k] != '\r') output_ += buffer[k];
    }
    return Read::kSome;
  }

  bool terminal_;
  int reader_ = -1;  // the test's end: the terminal's master (read and typed on), or out.txt
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string output_;
  std::size_t scanned_ = 0;
};

}  // namespace q4700_test
