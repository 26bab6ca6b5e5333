// A UDP socket bound to an ephemeral port of the IPv4 loopback, for tests
// that stand in for a peer (a stream listener, a time server).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <vector>

#include "platform/socket.h"

namespace q4700_test {

// The socket (negative on failure) and the port the system chose.
inline int BindLoopbackUdp(int& port) {
  const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t size = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
  port = ntohs(a.sin_port);
  return s;
}

// A UDP listener on the loopback standing in for a peer that receives
// datagrams (the trace analysis software of a burst stream).
class LoopbackListener {
 public:
  LoopbackListener() { socket_ = BindLoopbackUdp(port_); }
  ~LoopbackListener() { plat::CloseSocket(socket_); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  int port() const { return port_; }
  // The next datagram, empty after the time-out.
  std::vector<std::uint8_t> Next(std::uint32_t timeout_ms = 2000) {
    plat::SetReceiveTimeout(socket_, timeout_ms);
    std::uint8_t buffer[512];
    const int n = plat::SocketRecv(socket_, buffer, sizeof buffer);
    return n > 0 ? std::vector<std::uint8_t>(buffer, buffer + n) : std::vector<std::uint8_t>{};
  }

 private:
  plat::SocketHandle socket_ = -1;
  int port_ = 0;
};

}  // namespace q4700_test
