// The front end's side of the signal service's command ports, for tests.
// Written from the protocol, apart from the service's own framing: a 16-byte
// big-endian header (0, bank, error, bitmap, length, sequence), then 8-byte
// big-endian doubles, then a 4-byte big-endian trailer holding the 32-bit sum
// of every byte before it. Command c is bit c % 32 of bank c / 32.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace q4700_test {

using CmdBytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kCmdHeaderBytes = 16;
inline constexpr std::size_t kCmdTrailerBytes = 4;
inline constexpr std::uint32_t kCmdLongestMessage = 65552;  // header + 65536 payload bytes

inline void PutBig32(CmdBytes& b, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline std::uint32_t GetBig32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// A request of `bank` with `bitmap`, its values and its trailer; a non-zero
// `checksum_offset` spoils the trailer by that much.
inline CmdBytes CmdRequest(std::uint8_t bank, std::uint32_t bitmap, std::uint32_t seq,
                           const std::vector<double>& values, int checksum_offset = 0) {
  CmdBytes b{0, bank, 0, 0};
  PutBig32(b, bitmap);
  PutBig32(b, static_cast<std::uint32_t>(kCmdHeaderBytes + 8 * values.size() + kCmdTrailerBytes));
  PutBig32(b, seq);
  for (double v : values) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int shift = 56; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(bits >> shift));
  }
  std::uint32_t sum = 0;
  for (std::uint8_t byte : b) sum += byte;
  PutBig32(b, sum + static_cast<std::uint32_t>(checksum_offset));
  return b;
}

// A request that runs the single command `cmd` (0..95 and beyond).
inline CmdBytes CmdRequestOf(int cmd, std::uint32_t seq, const std::vector<double>& values = {}) {
  return CmdRequest(static_cast<std::uint8_t>(cmd / 32), 1u << (cmd % 32), seq, values);
}

// One reply as read: the raw bytes and what they say. `complete` when the
// whole message its length announced arrived.
struct CmdReply {
  CmdBytes bytes;
  bool complete = false;
  int bank = -1;
  int error = -1;
  std::uint32_t bitmap = 0;
  std::uint32_t len = 0;
  std::uint32_t seq = 0;
  std::vector<double> values;
  bool checksum_ok = false;
};

// The port of index 1..3: the block the test entry claimed for this process
// (Q4700_PORT_BASE), else the instrument's 4001..4003.
inline int CmdPort(int index) {
  const char* base = std::getenv("Q4700_PORT_BASE");
  return (base != nullptr && *base != '\0' ? std::atoi(base) : 4001) + index - 1;
}

class CmdClient {
 public:
  CmdClient() = default;
  // Connects to localhost `port`, retrying until `give_up_ms` has passed (the
  // service opens its ports about a second after it starts).
  explicit CmdClient(int port, int give_up_ms = 8000) { Connect(port, give_up_ms); }
  ~CmdClient() { Close(); }
  CmdClient(const CmdClient&) = delete;
  CmdClient& operator=(const CmdClient&) = delete;
  CmdClient(CmdClient&& other) noexcept : fd_(other.fd_), seq_(other.seq_) { other.fd_ = -1; }

  bool Connect(int port, int give_up_ms = 8000) {
    Close();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(give_up_ms);
    do {
      fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd_ < 0) return false;
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(static_cast<std::uint16_t>(port));
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return true;
      ::close(fd_);
      fd_ = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < give_up);
    return false;
  }

  bool Connected() const { return fd_ >= 0; }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Sends the message in one piece, as the service expects. True when all
  // of it was sent.
  bool Send(const CmdBytes& b) {
    if (fd_ < 0) return false;
    return ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
  }

  // Reads one reply: the header, then what its length announces, each part
  // waited for up to `wait_ms`.
  CmdReply Receive(int wait_ms = 5000) {
    CmdReply r;
    r.bytes = Read(kCmdHeaderBytes, wait_ms);
    if (r.bytes.size() < kCmdHeaderBytes) return r;
    r.bank = r.bytes[1];
    r.error = r.bytes[2] << 8 | r.bytes[3];
    r.bitmap = GetBig32(&r.bytes[4]);
    r.len = GetBig32(&r.bytes[8]);
    r.seq = GetBig32(&r.bytes[12]);
    if (r.len < kCmdHeaderBytes + kCmdTrailerBytes || r.len > kCmdLongestMessage) return r;
    const CmdBytes rest = Read(r.len - kCmdHeaderBytes, wait_ms);
    r.bytes.insert(r.bytes.end(), rest.begin(), rest.end());
    if (r.bytes.size() != r.len) return r;
    r.complete = true;
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + kCmdTrailerBytes < r.bytes.size(); ++i) sum += r.bytes[i];
    r.checksum_ok = sum == GetBig32(&r.bytes[r.len - kCmdTrailerBytes]);
    for (std::size_t at = kCmdHeaderBytes; at + kCmdTrailerBytes < r.len; at += 8) {
      std::uint64_t bits = 0;
      for (int i = 0; i < 8; ++i) bits = bits << 8 | r.bytes[at + i];
      double v;
      std::memcpy(&v, &bits, sizeof v);
      r.values.push_back(v);
    }
    return r;
  }

  // Sends a request and reads its reply (an incomplete reply when the send
  // failed).
  CmdReply Exchange(const CmdBytes& request) {
    if (!Send(request)) return {};
    return Receive();
  }

  // Runs the single command `cmd` with its values; the sequence numbers
  // count up from 1.
  CmdReply Command(int cmd, const std::vector<double>& values = {}) {
    return Exchange(CmdRequestOf(cmd, ++seq_, values));
  }

  // True when the service closed its end within `ms`: an orderly end of
  // stream, or a reset, which is how a close reaches this side while the
  // service still had bytes of ours unread (a partial message, say). Data
  // that still arrives is no close.
  bool ClosedByPeer(int ms) {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char c;
    const ssize_t k = ::recv(fd_, &c, 1, 0);
    return k == 0 || (k < 0 && (errno == ECONNRESET || errno == EPIPE));
  }

 private:
  CmdBytes Read(std::size_t n, int wait_ms) {
    CmdBytes b(n);
    std::size_t got = 0;
    while (got < n && fd_ >= 0) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, wait_ms) <= 0) break;
      const ssize_t k = ::recv(fd_, b.data() + got, n - got, 0);
      if (k <= 0) break;
      got += static_cast<std::size_t>(k);
    }
    b.resize(got);
    return b;
  }

  int fd_ = -1;
  std::uint32_t seq_ = 0;
};

}  // namespace q4700_test
