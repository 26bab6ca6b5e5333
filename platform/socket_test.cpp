#include "platform/socket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

std::uint16_t PortOf(plat::SocketHandle s) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// A socket of `type` bound to 127.0.0.1 on an ephemeral port.
plat::SocketHandle Bound(int type) {
  const plat::SocketHandle s = ::socket(AF_INET, type, 0);
  const sockaddr_in a = Loopback(0);
  if (s < 0 || ::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return plat::kInvalidSocket;
  return s;
}

plat::SocketHandle Listening() {
  const plat::SocketHandle s = Bound(SOCK_STREAM);
  if (s != plat::kInvalidSocket && ::listen(s, 4) != 0) return plat::kInvalidSocket;
  return s;
}

plat::SocketHandle ConnectedTo(std::uint16_t port) {
  const plat::SocketHandle s = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in a = Loopback(port);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return plat::kInvalidSocket;
  }
  return s;
}

// A connected pair on loopback: (client, server side).
struct Pair {
  plat::SocketHandle client = plat::kInvalidSocket;
  plat::SocketHandle server = plat::kInvalidSocket;
  ~Pair() {
    plat::CloseSocket(client);
    plat::CloseSocket(server);
  }
};

void Connect(Pair& pair) {
  const plat::SocketHandle listener = Listening();
  ASSERT_NE(listener, plat::kInvalidSocket);
  pair.client = ConnectedTo(PortOf(listener));
  pair.server = ::accept(listener, nullptr, nullptr);
  plat::CloseSocket(listener);
  ASSERT_NE(pair.client, plat::kInvalidSocket);
  ASSERT_NE(pair.server, plat::kInvalidSocket);
}

TEST(Socket, ErrnoValuesGiveTheirWinsockNumbers) {
  const struct {
    int errno_value;
    int wsa;
  } cases[] = {
      {0, 0},
      {ETIMEDOUT, 10060},
      {EAGAIN, 10035},
      {EINPROGRESS, 10035},
      {ECONNRESET, 10054},
      {ECONNREFUSED, 10061},
      {EADDRINUSE, 10048},
      {EADDRNOTAVAIL, 10049},
      {ENOTCONN, 10057},
      {EPIPE, 10058},
      {ENOTSOCK, 10038},
      {EBADF, 10038},
      {EMSGSIZE, 10040},
      {ENETUNREACH, 10051},
      {EHOSTUNREACH, 10065},
      {ECONNABORTED, 10053},
      {ENOENT, 10022},  // no socket meaning: invalid argument
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::strerror(c.errno_value));
    EXPECT_EQ(plat::WsaErrorFromErrno(c.errno_value), c.wsa);
  }
}

TEST(Socket, PlainCallFailuresReadAsWinsockNumbers) {
  EXPECT_TRUE(plat::SocketStartup());

  // Nobody listens on a port that was just closed.
  const plat::SocketHandle probe = Listening();
  ASSERT_NE(probe, plat::kInvalidSocket);
  const std::uint16_t free_port = PortOf(probe);
  plat::CloseSocket(probe);
  EXPECT_EQ(ConnectedTo(free_port), plat::kInvalidSocket);
  EXPECT_EQ(plat::LastSocketError(), plat::kWsaEConnRefused);

  // A second bind to a port in use.
  const plat::SocketHandle first = Listening();
  const plat::SocketHandle second = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in same = Loopback(PortOf(first));
  EXPECT_NE(::bind(second, reinterpret_cast<const sockaddr*>(&same), sizeof same), 0);
  EXPECT_EQ(plat::LastSocketError(), plat::kWsaEAddrInUse);

  // A stream socket that never connected.
  char byte = 0;
  EXPECT_EQ(plat::SocketRecv(second, &byte, 1), -1);
  EXPECT_EQ(plat::LastSocketError(), plat::kWsaENotConn);
  plat::CloseSocket(first);
  plat::CloseSocket(second);
  plat::SocketCleanup();
}

TEST(Socket, TcpExchangeBetweenTwoProcesses) {
  const plat::SocketHandle listener = Listening();
  ASSERT_NE(listener, plat::kInvalidSocket);
  const std::uint16_t port = PortOf(listener);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The peer process: send a request, expect the answer, close.
    const plat::SocketHandle s = ConnectedTo(port);
    char answer[4] = {};
    const bool ok = s != plat::kInvalidSocket && plat::SocketSend(s, "ping", 4) == 4 &&
                    plat::SocketRecv(s, answer, 4) == 4 && std::memcmp(answer, "pong", 4) == 0;
    plat::CloseSocket(s);
    ::_exit(ok ? 0 : 1);
  }

  const plat::SocketHandle s = ::accept(listener, nullptr, nullptr);
  ASSERT_NE(s, plat::kInvalidSocket);
  ASSERT_TRUE(plat::SetReceiveTimeout(s, 5000));
  char request[4] = {};
  EXPECT_EQ(plat::SocketRecv(s, request, 4), 4);
  EXPECT_EQ(std::string(request, 4), "ping");
  EXPECT_EQ(plat::SocketSend(s, "pong", 4), 4);
  // The peer closed: the end of the stream reads as 0.
  EXPECT_EQ(plat::SocketRecv(s, request, 4), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  plat::CloseSocket(s);
  plat::CloseSocket(listener);
}

TEST(Socket, ReceiveTimeOutReportsWsaETimedOut) {
  Pair pair;
  Connect(pair);
  ASSERT_TRUE(plat::SetReceiveTimeout(pair.server, 30));
  char buffer[8];
  EXPECT_EQ(plat::SocketRecv(pair.server, buffer, sizeof buffer), -1);
  EXPECT_EQ(plat::LastSocketError(), plat::kWsaETimedOut);

  // The same wait on a non-blocking socket is "would block", not a time-out.
  ::fcntl(pair.client, F_SETFL, ::fcntl(pair.client, F_GETFL) | O_NONBLOCK);
  EXPECT_EQ(plat::SocketRecv(pair.client, buffer, sizeof buffer), -1);
  EXPECT_EQ(plat::LastSocketError(), plat::kWsaEWouldBlock);

  // Data that arrives within the time-out is received; 0 removes the time-out.
  ASSERT_TRUE(plat::SetReceiveTimeout(pair.server, 0));
  EXPECT_EQ(plat::SocketSend(pair.client, "abc", 3), 3);
  EXPECT_EQ(plat::SocketRecv(pair.server, buffer, sizeof buffer), 3);
}

TEST(Socket, ShutdownWakesThreadsBlockedInAcceptAndRecv) {
  const plat::SocketHandle listener = Listening();
  ASSERT_NE(listener, plat::kInvalidSocket);
  Pair pair;
  Connect(pair);

  int accepted = 0;
  int received = -2;
  std::thread accepter([&] { accepted = ::accept(listener, nullptr, nullptr); });
  std::thread receiver([&] {
    char buffer[8];
    received = plat::SocketRecv(pair.server, buffer, sizeof buffer);
  });
  // Whether the threads are already waiting or not, both return.
  plat::WakeBlockedSocket(listener);
  plat::WakeBlockedSocket(pair.server);
  accepter.join();
  receiver.join();
  EXPECT_EQ(accepted, -1);
  EXPECT_EQ(received, 0);
  plat::CloseSocket(listener);
}

TEST(Socket, SendingToAResetPeerFailsWithoutASignal) {
  Pair pair;
  Connect(pair);
  // Close with a reset (linger 0), as a peer that went away abruptly.
  const linger abort_close{1, 0};
  ::setsockopt(pair.client, SOL_SOCKET, SO_LINGER, &abort_close, sizeof abort_close);
  plat::CloseSocket(pair.client);
  pair.client = plat::kInvalidSocket;

  // SIGPIPE would end this process; the sends fail instead.
  int first_failure = 0;
  int later_failure = 0;
  for (int i = 0; i < 100 && later_failure == 0; ++i) {
    if (plat::SocketSend(pair.server, "x", 1) == -1) {
      (first_failure == 0 ? first_failure : later_failure) = plat::LastSocketError();
    }
  }
  EXPECT_EQ(first_failure, plat::kWsaEConnReset);
  EXPECT_EQ(later_failure, plat::kWsaEShutdown);
}

TEST(Socket, DatagramsWithTimeOutAndSenderAddress) {
  const plat::SocketHandle rx = Bound(SOCK_DGRAM);
  const plat::SocketHandle tx = Bound(SOCK_DGRAM);
  ASSERT_NE(rx, plat::kInvalidSocket);
  ASSERT_NE(tx, plat::kInvalidSocket);
  ASSERT_TRUE(plat::SetReceiveTimeout(rx, 30));

  char buffer[64];
  EXPECT_EQ(plat::SocketRecvFrom(rx, buffer, sizeof buffer, nullptr, nullptr), -1);
  EXPECT_EQ(plat::LastSocketError(), plat::kWsaETimedOut);

  const sockaddr_in to = Loopback(PortOf(rx));
  EXPECT_EQ(plat::SocketSendTo(tx, "slot 7", 6, reinterpret_cast<const sockaddr*>(&to), sizeof to), 6);
  sockaddr_in from{};
  unsigned from_length = sizeof from;
  EXPECT_EQ(plat::SocketRecvFrom(rx, buffer, sizeof buffer, reinterpret_cast<sockaddr*>(&from), &from_length), 6);
  EXPECT_EQ(std::string(buffer, 6), "slot 7");
  EXPECT_EQ(from_length, sizeof from);
  EXPECT_EQ(ntohs(from.sin_port), PortOf(tx));
  plat::CloseSocket(rx);
  plat::CloseSocket(tx);
}

// A non-blocking receive with nothing there would block; the readable wait
// answers false until a datagram is in.
TEST(Socket, NonBlockingReceiveAndReadableWait) {
  const plat::SocketHandle rx = Bound(SOCK_DGRAM);
  const plat::SocketHandle tx = Bound(SOCK_DGRAM);
  ASSERT_NE(rx, plat::kInvalidSocket);
  ASSERT_NE(tx, plat::kInvalidSocket);
  ASSERT_TRUE(plat::SetSocketNonBlocking(rx, true));
  char buffer[16];
  EXPECT_EQ(plat::SocketRecv(rx, buffer, sizeof buffer), -1);
  EXPECT_EQ(plat::LastSocketError(), plat::kWsaEWouldBlock);
  EXPECT_FALSE(plat::WaitSocketReadable(rx, 20));
  const sockaddr_in to = Loopback(PortOf(rx));
  ASSERT_EQ(plat::SocketSendTo(tx, "ntp", 3, reinterpret_cast<const sockaddr*>(&to), sizeof to), 3);
  EXPECT_TRUE(plat::WaitSocketReadable(rx, 2000));
  EXPECT_EQ(plat::SocketRecv(rx, buffer, sizeof buffer), 3);
  ASSERT_TRUE(plat::SetSocketNonBlocking(rx, false));
  ASSERT_TRUE(plat::SetReceiveTimeout(rx, 20));
  EXPECT_EQ(plat::SocketRecv(rx, buffer, sizeof buffer), -1);
  EXPECT_EQ(plat::LastSocketError(), plat::kWsaETimedOut);
  plat::CloseSocket(rx);
  plat::CloseSocket(tx);
}

}  // namespace

namespace {

// A socket wait is cut short by its wake-up, rung before the wait or during
// it from another thread, and the ring is taken by the wait that sees it.
TEST(Socket, AWakeUpCutsASocketWaitShortAndIsNeverLost) {
  const plat::SocketHandle rx = Bound(SOCK_DGRAM);
  const plat::SocketHandle tx = Bound(SOCK_DGRAM);
  ASSERT_NE(rx, plat::kInvalidSocket);
  ASSERT_NE(tx, plat::kInvalidSocket);
  auto wake_up = plat::SocketWakeUp::Create();
  ASSERT_NE(wake_up, nullptr);
  EXPECT_EQ(plat::WaitSocketReadableOrWokenUp(rx, *wake_up, 20), plat::SocketWait::kTimedOut);
  wake_up->Ring();
  wake_up->Ring();
  EXPECT_EQ(plat::WaitSocketReadableOrWokenUp(rx, *wake_up, 20), plat::SocketWait::kWokenUp);
  EXPECT_EQ(plat::WaitSocketReadableOrWokenUp(rx, *wake_up, 20), plat::SocketWait::kTimedOut) << "both rings taken";
  // Rung while asleep: a wait of a minute returns with it.
  std::thread ringer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    wake_up->Ring();
  });
  EXPECT_EQ(plat::WaitSocketReadableOrWokenUp(rx, *wake_up, 60000), plat::SocketWait::kWokenUp);
  ringer.join();
  const sockaddr_in to = Loopback(PortOf(rx));
  ASSERT_EQ(plat::SocketSendTo(tx, "ntp", 3, reinterpret_cast<const sockaddr*>(&to), sizeof to), 3);
  EXPECT_EQ(plat::WaitSocketReadableOrWokenUp(rx, *wake_up, 2000), plat::SocketWait::kReadable);
  plat::CloseSocket(rx);
  plat::CloseSocket(tx);
}

}  // namespace
