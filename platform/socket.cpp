#include "platform/socket.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace plat {
namespace {

struct ErrnoRow {
  int errno_value;
  int wsa;
};

// errno values and the Winsock numbers the callers test for.
constexpr ErrnoRow kErrnoTable[] = {
    {0, 0},
    {EINTR, kWsaEIntr},
    {EACCES, kWsaEAcces},
    {EPERM, kWsaEAcces},
    {EFAULT, kWsaEFault},
    {EINVAL, kWsaEInval},
    {EMFILE, kWsaEMFile},
    {ENFILE, kWsaEMFile},
    {EAGAIN, kWsaEWouldBlock},
    // A non-blocking connect under way: Winsock reports it as would-block.
    {EINPROGRESS, kWsaEWouldBlock},
    {EALREADY, kWsaEAlready},
    {EBADF, kWsaENotSock},
    {ENOTSOCK, kWsaENotSock},
    {EDESTADDRREQ, kWsaEDestAddrReq},
    {EMSGSIZE, kWsaEMsgSize},
    {EPROTOTYPE, kWsaEProtoType},
    {ENOPROTOOPT, kWsaENoProtoOpt},
    {EPROTONOSUPPORT, kWsaEProtoNoSupport},
    {ESOCKTNOSUPPORT, kWsaESocktNoSupport},
    {EOPNOTSUPP, kWsaEOpNotSupp},
    {EPFNOSUPPORT, kWsaEPfNoSupport},
    {EAFNOSUPPORT, kWsaEAfNoSupport},
    {EADDRINUSE, kWsaEAddrInUse},
    {EADDRNOTAVAIL, kWsaEAddrNotAvail},
    {ENETDOWN, kWsaENetDown},
    {ENETUNREACH, kWsaENetUnreach},
    {ENETRESET, kWsaENetReset},
    {ECONNABORTED, kWsaEConnAborted},
    {ECONNRESET, kWsaEConnReset},
    {ENOBUFS, kWsaENoBufs},
    {ENOMEM, kWsaENoBufs},
    {EISCONN, kWsaEIsConn},
    {ENOTCONN, kWsaENotConn},
    {ESHUTDOWN, kWsaEShutdown},
    {EPIPE, kWsaEShutdown},
    {ETIMEDOUT, kWsaETimedOut},
    {ECONNREFUSED, kWsaEConnRefused},
    {EHOSTDOWN, kWsaEHostDown},
    {EHOSTUNREACH, kWsaEHostUnreach},
};

bool IsBlocking(SocketHandle s) {
  const int flags = ::fcntl(s, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) == 0;
}

// Runs one transfer call, resuming after signals (a Winsock call is not
// interrupted by them), and turns an expired time-out of a blocking socket
// into ETIMEDOUT so that it reads as the time-out it is.
template <class Call>
int Transfer(SocketHandle s, int length, Call call) {
  if (length < 0) {
    errno = EINVAL;
    return -1;
  }
  ssize_t n;
  do {
    n = call(static_cast<std::size_t>(length));
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && IsBlocking(s)) {
    errno = ETIMEDOUT;
  }
  return n < 0 ? -1 : static_cast<int>(n);
}

}  // namespace

bool SocketStartup() { return true; }

void SocketCleanup() {}

int WsaErrorFromErrno(int errno_value) {
  for (const ErrnoRow& row : kErrnoTable) {
    if (row.errno_value == errno_value) return row.wsa;
  }
  return kWsaEInval;
}

int LastSocketError() { return WsaErrorFromErrno(errno); }

int SocketSend(SocketHandle s, const void* data, int length) {
  return Transfer(s, length, [&](std::size_t n) { return ::send(s, data, n, MSG_NOSIGNAL); });
}

int SocketRecv(SocketHandle s, void* data, int length) {
  return Transfer(s, length, [&](std::size_t n) { return ::recv(s, data, n, 0); });
}

int SocketSendTo(SocketHandle s, const void* data, int length, const sockaddr* to, unsigned to_length) {
  return Transfer(s, length, [&](std::size_t n) {
    return ::sendto(s, data, n, MSG_NOSIGNAL, to, static_cast<socklen_t>(to_length));
  });
}

int SocketRecvFrom(SocketHandle s, void* data, int length, sockaddr* from, unsigned* from_length) {
  return Transfer(s, length, [&](std::size_t n) {
    socklen_t size = from_length != nullptr ? static_cast<socklen_t>(*from_length) : 0;
    const ssize_t got = ::recvfrom(s, data, n, 0, from_length != nullptr ? from : nullptr,
                                   from_length != nullptr ? &size : nullptr);
    if (got >= 0 && from_length != nullptr) *from_length = static_cast<unsigned>(size);
    return got;
  });
}

bool SetSocketNonBlocking(SocketHandle s, bool non_blocking) {
  const int flags = ::fcntl(s, F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(s, F_SETFL, non_blocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

bool WaitSocketReadable(SocketHandle s, std::uint32_t timeout_ms) {
  pollfd p{s, POLLIN, 0};
  const int timeout = timeout_ms > 0x7FFFFFFFu ? -1 : static_cast<int>(timeout_ms);
  int n;
  do {
    n = ::poll(&p, 1, timeout);
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

std::unique_ptr<SocketWakeUp> SocketWakeUp::Create() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return nullptr;
  return std::unique_ptr<SocketWakeUp>(new SocketWakeUp(fd));
}

SocketWakeUp::~SocketWakeUp() { ::close(fd_); }

void SocketWakeUp::Ring() {
  const std::uint64_t one = 1;
  // A full counter (never reached) is still readable: the ring stands.
  [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

SocketWait WaitSocketReadableOrWokenUp(SocketHandle s, SocketWakeUp& wake_up, std::uint32_t timeout_ms) {
  pollfd p[2] = {{wake_up.descriptor(), POLLIN, 0}, {s, POLLIN, 0}};
  const int timeout = timeout_ms > 0x7FFFFFFFu ? -1 : static_cast<int>(timeout_ms);
  int n;
  do {
    n = ::poll(p, 2, timeout);
  } while (n < 0 && errno == EINTR);
  if (n > 0 && (p[0].revents & POLLIN) != 0) {
    std::uint64_t rings = 0;
    [[maybe_unused]] const ssize_t r = ::read(wake_up.descriptor(), &rings, sizeof rings);
    return SocketWait::kWokenUp;
  }
  return n > 0 ? SocketWait::kReadable : SocketWait::kTimedOut;
}

bool SetReceiveTimeout(SocketHandle s, std::uint32_t timeout_ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout_ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>(timeout_ms % 1000) * 1000;
  return ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

void WakeBlockedSocket(SocketHandle s) {
  // Both directions: recv then sees the end of the stream, and accept on a
  // listening socket fails, so a waiting thread returns and can see it must end.
  if (s != kInvalidSocket) (void)::shutdown(s, SHUT_RDWR);
}

void CloseSocket(SocketHandle s) {
  if (s != kInvalidSocket) (void)::close(s);
}

}  // namespace plat
