// Test side of the ipc_peer helper: starts it as a real second process and
// reads its report lines.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace plat::testing {

class PeerProcess {
 public:
  // Starts ipc_peer with `args`; it inherits the environment, and so the
  // test's kernel-object namespace.
#ifdef Q4700_IPC_PEER_PATH
  explicit PeerProcess(const std::vector<std::string>& args) : PeerProcess(Q4700_IPC_PEER_PATH, args) {}
#endif

  // Starts another helper program the same way.
  PeerProcess(const std::string& program, const std::vector<std::string>& args) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    out_ = pipe_fds[0];
  }
  ~PeerProcess() {
    if (pid_ > 0) {
      Kill();
      Wait();
    }
    if (out_ >= 0) ::close(out_);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool started() const { return pid_ > 0; }

  // The next line the peer writes; nullopt when none comes within `timeout_ms`
  // or the peer ended.
  std::optional<std::string> ReadLine(int timeout_ms = 10000) {
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      pollfd ready{out_, POLLIN, 0};
      if (::poll(&ready, 1, timeout_ms) <= 0) return std::nullopt;
      char chunk[256];
      const ssize_t got = ::read(out_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  void Kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }

  // Reaps the peer: its exit code, or -1 when it did not exit normally.
  int Wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// The first `count` lines `peers` write, one a peer, in the order they came,
// and the peers that wrote none by then. Fewer lines when none comes within
// `timeout_ms`.
struct FirstLines {
  std::vector<std::string> lines;
  std::vector<PeerProcess*> silent;
};

inline FirstLines FirstLinesOf(std::vector<PeerProcess*> peers, std::size_t count, int timeout_ms = 10000) {
  constexpr int kSliceMs = 10;
  FirstLines first;
  for (int waited = 0; first.lines.size() < count && !peers.empty() && waited < timeout_ms;
       waited += kSliceMs * static_cast<int>(peers.size())) {
    for (std::size_t i = 0; i < peers.size(); ++i) {
      if (auto line = peers[i]->ReadLine(kSliceMs)) {
        first.lines.push_back(*line);
        peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
  }
  first.silent = std::move(peers);
  return first;
}

}  // namespace plat::testing
