// Test side of a host program that loads a library and answers one command
// a line (the option test host, a stack's front-end host): starts it as a
// child process (which inherits the test's kernel-object namespace) and talks
// to it one line at a time.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace q4700_test {

class HostProcess {
 public:
  explicit HostProcess(const std::string& program) {
    int to_child[2];
    int from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_addclose(&actions, to_child[1]);
    ::posix_spawn_file_actions_addclose(&actions, from_child[0]);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
  }

  // Asks a host still running to exit, and waits for it.
  ~HostProcess() {
    if (pid_ > 0) Send("exit");
    ::close(in_);
    ::close(out_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  bool started() const { return pid_ > 0; }

  // Sends one command without waiting for its answer.
  void Send(const std::string& command) {
    const std::string line = command + "\n";
    [[maybe_unused]] const ssize_t written = ::write(in_, line.data(), line.size());
  }

  // True when an answer arrives within `timeout_ms`.
  bool AnswerWithin(int timeout_ms) {
    if (buffer_.find('\n') != std::string::npos) return true;
    pollfd ready = {out_, POLLIN, 0};
    return ::poll(&ready, 1, timeout_ms) > 0;
  }

  // Reads the next answer line ("" when the host has gone).
  std::string Answer() {
    for (;;) {
      const std::size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      char chunk[256];
      const ssize_t got = ::read(out_, chunk, sizeof chunk);
      if (got <= 0) return "";
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  std::string Ask(const std::string& command) {
    Send(command);
    return Answer();
  }

  // Ends the host normally ("exit": it unloads what it loaded) and returns
  // its wait status (-1 when it is not running).
  int Exit() {
    if (pid_ <= 0) return -1;
    Send("exit");
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  // Ends the host at once (SIGKILL), as a crash would.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

}  // namespace q4700_test
