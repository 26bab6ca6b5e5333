// A command-port round trip: the front end's request for one value on port
// 1, the port thread's receive, command and reply, read back whole. Beside it
// the floor of the same exchange on this machine: a thread that echoes a
// request of the same length with a reply of the same length over loopback
// TCP, nothing else. The counter ratio_to_tcp_echo is the port's time over
// the floor's, measured in this run; the target is below 1.2.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ratio.h"
#include "signal_service/cmd_port.h"
#include "signal_service/cmd_table.h"
#include "signal_service/run_states.h"
#include "signal_service/service.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

int Listener(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  port = ntohs(at.sin_port);
  return fd;
}

int Connect(int port) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      return fd;
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

bool ReadAll(int fd, std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

std::uint32_t Big32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The request of one command without values, as the front end frames it.
Bytes RequestOf(int cmd) {
  Bytes b{0, static_cast<std::uint8_t>(cmd / 32), 0, 0};
  const auto put = [&b](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  put(1u << (cmd % 32));
  put(20);
  put(1);
  std::uint32_t sum = 0;
  for (std::uint8_t byte : b) sum += byte;
  put(sum);
  return b;
}

// One exchange: the request sent whole, the reply read whole (its header,
// then the length the header gives). The reply's length, 0 on failure.
std::size_t Exchange(int fd, const Bytes& request, std::array<std::uint8_t, 256>& reply) {
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return 0;
  if (!ReadAll(fd, reply.data(), 16)) return 0;
  const std::uint32_t len = Big32(&reply[8]);
  if (len < 20 || len > reply.size() || !ReadAll(fd, reply.data() + 16, len - 16)) return 0;
  return len;
}

// The floor: a thread that answers each request of `request_bytes` with
// `reply_bytes` echoing its header, until the client closes.
class EchoServer {
 public:
  EchoServer(std::size_t request_bytes, std::size_t reply_bytes) {
    listener_ = Listener(port_);
    thread_ = std::thread([this, request_bytes, reply_bytes] {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      std::array<std::uint8_t, 256> buffer{};
      buffer[11] = static_cast<std::uint8_t>(reply_bytes);
      while (ReadAll(fd, buffer.data(), request_bytes)) {
        buffer[8] = buffer[9] = buffer[10] = 0;
        buffer[11] = static_cast<std::uint8_t>(reply_bytes);
        if (::send(fd, buffer.data(), reply_bytes, MSG_NOSIGNAL) != static_cast<ssize_t>(reply_bytes)) break;
      }
      ::close(fd);
    });
  }
  ~EchoServer() {
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

void BM_CmdPortRoundTrip(benchmark::State& state) {
  using namespace sheave;
  // Three free ports in a row from the one the system hands out.
  int base = 0;
  const int probe = Listener(base);
  if (probe >= 0) ::close(probe);
  ::setenv("Q4700_PORT_BASE", std::to_string(base).c_str(), 1);
  ResetServiceState();
  ClearStop();
  if (StartPortThreads() != 0) {
    state.SkipWithError("socket layer");
    return;
  }
  const int port = Connect(CommandPortNumber(1));
  const Bytes request = RequestOf(CMD_GET_FREQ_OFFSET);
  std::array<std::uint8_t, 256> reply{};
  const std::size_t reply_bytes = port >= 0 ? Exchange(port, request, reply) : 0;
  if (reply_bytes == 0) {
    state.SkipWithError("no reply from port 1");
  } else {
    const auto port_exchange = [&] { benchmark::DoNotOptimize(Exchange(port, request, reply)); };
    for (auto _ : state) port_exchange();
    EchoServer echo(request.size(), reply_bytes);
    const int echo_fd = Connect(echo.port());
    std::array<std::uint8_t, 256> echoed{};
    const auto echo_exchange = [&] { benchmark::DoNotOptimize(Exchange(echo_fd, request, echoed)); };
    const bench::Comparison c = bench::Interleaved(port_exchange, echo_exchange, 200, 20);
    state.counters["port_us"] = 1e6 * c.ours_s;
    state.counters["tcp_echo_us"] = 1e6 * c.reference_s;
    state.counters["ratio_to_tcp_echo"] = c.ratio();
    ::close(echo_fd);
  }
  if (port >= 0) ::close(port);
  StopPortThreads();
  ClearStop();
}
BENCHMARK(BM_CmdPortRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
