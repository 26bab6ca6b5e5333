// BSD sockets with the Winsock error numbers the system tests.
#pragma once

#include <cstdint>

namespace plat {

using SocketHandle = int;
inline constexpr SocketHandle kInvalidSocket = -1;

// Winsock error numbers reported for the matching errno values.
inline constexpr int kWsaEIntr = 10004;
inline constexpr int kWsaEInval = 10022;
inline constexpr int kWsaEWouldBlock = 10035;
inline constexpr int kWsaEMsgSize = 10040;
inline constexpr int kWsaEAddrInUse = 10048;
inline constexpr int kWsaEAddrNotAvail = 10049;
inline constexpr int kWsaENetDown = 10050;
inline constexpr int kWsaENetUnreach = 10051;
inline constexpr int kWsaEConnAborted = 10053;
inline constexpr int kWsaEConnReset = 10054;
inline constexpr int kWsaENotConn = 10057;
inline constexpr int kWsaEShutdown = 10058;
inline constexpr int kWsaETimedOut = 10060;
inline constexpr int kWsaEConnRefused = 10061;
inline constexpr int kWsaEHostUnreach = 10065;

// Starting and stopping the socket library: no-ops that succeed.
bool SocketStartup();
void SocketCleanup();

// Winsock number for an errno value (unknown ones give kWsaEInval), and for
// the calling thread's last socket failure.
int WsaErrorFromErrno(int errno_value);
int LastSocketError();

// Send that never raises SIGPIPE; bytes sent or -1.
int SocketSend(SocketHandle s, const void* data, int length);
// Bytes received, 0 when the peer closed, -1 on failure (LastSocketError).
int SocketRecv(SocketHandle s, void* data, int length);
// Receive time-out in ms (0: none).
bool SetReceiveTimeout(SocketHandle s, std::uint32_t timeout_ms);
// Wakes a thread blocked in accept or recv on `s` (shutdown of both directions).
void WakeBlockedSocket(SocketHandle s);
void CloseSocket(SocketHandle s);

}  // namespace plat
