// BSD sockets with the Winsock error numbers the system tests.
#pragma once

#include <cstdint>
#include <memory>

struct sockaddr;

namespace plat {

using SocketHandle = int;
inline constexpr SocketHandle kInvalidSocket = -1;

// Winsock error numbers reported for the matching errno values.
inline constexpr int kWsaEIntr = 10004;
inline constexpr int kWsaEAcces = 10013;
inline constexpr int kWsaEFault = 10014;
inline constexpr int kWsaEInval = 10022;
inline constexpr int kWsaEMFile = 10024;
inline constexpr int kWsaEWouldBlock = 10035;
inline constexpr int kWsaEAlready = 10037;
inline constexpr int kWsaENotSock = 10038;
inline constexpr int kWsaEDestAddrReq = 10039;
inline constexpr int kWsaEMsgSize = 10040;
inline constexpr int kWsaEProtoType = 10041;
inline constexpr int kWsaENoProtoOpt = 10042;
inline constexpr int kWsaEProtoNoSupport = 10043;
inline constexpr int kWsaESocktNoSupport = 10044;
inline constexpr int kWsaEOpNotSupp = 10045;
inline constexpr int kWsaEPfNoSupport = 10046;
inline constexpr int kWsaEAfNoSupport = 10047;
inline constexpr int kWsaEAddrInUse = 10048;
inline constexpr int kWsaEAddrNotAvail = 10049;
inline constexpr int kWsaENetDown = 10050;
inline constexpr int kWsaENetUnreach = 10051;
inline constexpr int kWsaENetReset = 10052;
inline constexpr int kWsaEConnAborted = 10053;
inline constexpr int kWsaEConnReset = 10054;
inline constexpr int kWsaENoBufs = 10055;
inline constexpr int kWsaEIsConn = 10056;
inline constexpr int kWsaENotConn = 10057;
inline constexpr int kWsaEShutdown = 10058;
inline constexpr int kWsaETimedOut = 10060;
inline constexpr int kWsaEConnRefused = 10061;
inline constexpr int kWsaEHostDown = 10064;
inline constexpr int kWsaEHostUnreach = 10065;

// Starting and stopping the socket library: no-ops that succeed.
bool SocketStartup();
void SocketCleanup();

// Winsock number for an errno value (0 gives 0, unknown ones kWsaEInval), and
// for the calling thread's last socket failure (its errno, so it also serves
// after the plain BSD calls: socket, bind, listen, accept, connect).
// EAGAIN is kWsaEWouldBlock (a non-blocking socket); a receive or send
// time-out of a blocking socket in the functions below is kWsaETimedOut.
// EPIPE (this end can no longer send) is kWsaEShutdown; a connection the
// peer reset reports ECONNRESET, kWsaEConnReset, first.
int WsaErrorFromErrno(int errno_value);
int LastSocketError();

// Send that never raises SIGPIPE; bytes sent or -1.
int SocketSend(SocketHandle s, const void* data, int length);
// Bytes received, 0 when the peer closed, -1 on failure (LastSocketError).
int SocketRecv(SocketHandle s, void* data, int length);
// The datagram forms of the two above; `from` and `from_length` may be null.
int SocketSendTo(SocketHandle s, const void* data, int length, const sockaddr* to, unsigned to_length);
int SocketRecvFrom(SocketHandle s, void* data, int length, sockaddr* from, unsigned* from_length);
// Switches a socket between blocking and non-blocking calls.
bool SetSocketNonBlocking(SocketHandle s, bool non_blocking);
// Waits up to `timeout_ms` until `s` has data to read or a pending error
// (which the next receive reports); false after the time-out.
bool WaitSocketReadable(SocketHandle s, std::uint32_t timeout_ms);
// A wake-up that one thread of the process gives another waiting on a socket
// in WaitSocketReadableOrWokenUp (an eventfd): a ring given before the wait
// is kept for it, so none is lost.
class SocketWakeUp {
 public:
  // Null when the system has no descriptor left.
  static std::unique_ptr<SocketWakeUp> Create();
  ~SocketWakeUp();
  SocketWakeUp(const SocketWakeUp&) = delete;
  SocketWakeUp& operator=(const SocketWakeUp&) = delete;
  void Ring();
  int descriptor() const { return fd_; }

 private:
  explicit SocketWakeUp(int fd) : fd_(fd) {}
  int fd_;
};
enum class SocketWait { kReadable, kWokenUp, kTimedOut };
// Waits up to `timeout_ms` until `s` has data to read or a pending error, or
// `wake_up` rings (the ring is then taken): one sleep, no polling.
SocketWait WaitSocketReadableOrWokenUp(SocketHandle s, SocketWakeUp& wake_up, std::uint32_t timeout_ms);
// Receive time-out in ms (0: none).
bool SetReceiveTimeout(SocketHandle s, std::uint32_t timeout_ms);
// Wakes a thread blocked in accept or recv on `s` (shutdown of both directions).
void WakeBlockedSocket(SocketHandle s);
void CloseSocket(SocketHandle s);

}  // namespace plat
