// The program's exported socket API: a table of sockets by index, each call
// writing a text into the caller's error buffer (at least 256 bytes) and
// answering 0, a Winsock error number, 10060 for a time-out, or -1.
#pragma once

#include "platform/export.h"

namespace sheave {

// Socket indices 0..15; the command ports use 1, 2 and 3.
inline constexpr int kSocketSlots = 16;
inline constexpr int kErrTextBytes = 256;
// Socket type of TCP_ServerConnect and TCP_ClientConnect: stream with TCP;
// any other value is datagram with UDP.
inline constexpr int kSocketStream = 1;
// Receive buffer asked for on a server's socket.
inline constexpr int kServerReceiveBuffer = 65535;

// Wakes a thread blocked in TCP_ServerConnect or TCP_Recv on `index` (the
// service's shutdown); the woken call fails or returns what it has, and a
// later accept on the index is refused.
void WakeSocket(int index);
// Clears a slot's wake state before it is connected again.
void ClearSocketWake(int index);

// Receives into buffer[0..size) what the socket at `index` holds, in one
// system call: it waits (at most timeout_ms) only while nothing has arrived,
// and takes as much as has arrived, so a whole message costs one read. A
// time-out of 0 does not wait. *received is the count; 0 with status 0 means
// the peer closed its end (or the socket was woken). Returns 0, a Winsock
// error number, 10060 for a time-out.
int RecvAvailable(int index, char* buffer, int size, int* received, int timeout_ms, char* errText);

}  // namespace sheave

Q4700_EXPORT int TCP_WinsockStart(char* errText) noexcept;
Q4700_EXPORT int TCP_WinsockStop(char* errText) noexcept;
// Binds a passive IPv4 socket on host:port, listens, accepts one client and
// keeps the client's socket at `index`.
Q4700_EXPORT int TCP_ServerConnect(int index, const char* host, int port, int type, char* errText) noexcept;
// Connects an IPv4 socket at `index` to the dotted address (0 when null).
Q4700_EXPORT int TCP_ClientConnect(int index, const char* ipText, int port, int type, char* errText) noexcept;
// Sends `len` bytes; a full send buffer is waited for (each wait at most the
// time-out) until all are sent. *sent is the count sent.
Q4700_EXPORT int TCP_Send(int index, const char* data, int* sent, int len, int seconds, int microseconds,
                          char* errText) noexcept;
// Receives until `size` bytes have arrived, the peer closes, or an error;
// each chunk is waited for with the time-out (10060 when it passes).
// *received is the count received.
Q4700_EXPORT int TCP_Recv(int index, char* buffer, int size, int* received, int seconds, int microseconds,
                          char* errText) noexcept;
// Discards pending received data.
Q4700_EXPORT int TCP_EmptyRecvBuffer(int index, char* errText) noexcept;
Q4700_EXPORT int TCP_Disconnect(int index, char* errText) noexcept;
// Writes the text of a Winsock error number: "No Error" for 0,
// "WinSock Error: <text>" above 0, nothing for a negative code. Returns code.
Q4700_EXPORT int TCP_ErrorText(int code, char* errText) noexcept;
