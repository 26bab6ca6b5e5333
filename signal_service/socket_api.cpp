/*
 * Keeps a fixed table of sockets addressed by index and implements the exported calls that
 * connect, send, receive, drain and close them, each reporting its status through TCP_ErrorText
 * into the caller's buffer. A server or client connect stores its socket in the slot's handle, and
 * later transfers load that handle atomically and poll before each step that could block.
 * WakeSocket sets a slot's woken flag and nudges whatever is blocked on its listener or handle;
 * TCP_ServerConnect checks that flag before and after accept, and ClearSocketWake must clear it
 * before the slot can accept again. RecvAvailable waits through the socket's own receive time-out,
 * cached per slot and reset to -1 whenever the slot gets a new handle.
 */
#include "signal_service/socket_api.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "platform/clock.h"
#include "platform/socket.h"

namespace {

constexpr int kNoSocket = plat::kInvalidSocket;
// Returned, with a fixed text, when a poll reports the socket ready only for something other than
// the transfer, or when draining never finds the buffer quiet.
constexpr int kUnableCode = -1;
// TCP_EmptyRecvBuffer reads at most 2000 bytes per round for at most 101 rounds, pausing 50 ms
// after each, so it gives up after about 5 s and 202000 bytes.
constexpr int kEmptyChunkBytes = 2000;
constexpr int kEmptyRoundsMax = 101;
constexpr std::uint32_t kEmptyPauseMs = 50;

// Fields are atomic so that WakeSocket, on another thread, can read the handles while a call on
// the same slot is blocked.
struct SocketSlot {
  std::atomic<int> handle{kNoSocket};
  // Holds a socket only while TCP_ServerConnect runs; it is closed before that call returns.
  std::atomic<int> listener{kNoSocket};
  std::atomic<int> type{0};
  // Set by WakeSocket and cleared only by ClearSocketWake; while it is set, TCP_ServerConnect
  // refuses to hand out a client.
  std::atomic<bool> woken{false};
  // The receive time-out set on the handle for RecvAvailable; -1 none yet.
  std::atomic<int> receive_timeout_ms{-1};
};
std::array<SocketSlot, sheave::kSocketSlots> g_sockets;

struct ErrorTextRow {
  int code;
  const char* text;
};

// Texts of the Winsock error numbers the callers report.
constexpr ErrorTextRow kErrorTexts[] = {
    {1, ""},
    {10014, "Invalid parameter"},
    {10022, "Invalid parameter"},
    {10024, "No more socket descriptors are available"},
    {10036, "A blocking Windows Sockets 1.1 operation is in progress"},
    {10038, "The descriptor is not a socket"},
    {10039, "A destination address is required"},
    {10040, "The socket is message oriented, and the message is larger than the maximum supported by the "
            "underlying transport"},
    {10041, "The specified protocol is the wrong type for this socket"},
    {10043, "The specified protocol is not supported"},
    {10044, "The specified socket type is not supported in this address family"},
    {10045, "Operation not supported"},
    {10047, "Address family not supported by protocol family"},
    {10048, "Address already in use"},
    {10049, "Address already in use"},
    {10050, "The network subsystem has failed"},
    {10051, "The network cannot be reached at this time"},
    {10065, "The network cannot be reached at this time"},
    {10052, "The connection has been broken due to keep-alive activity detecting a failure while the operation "
            "was in progress"},
    {10053, "The virtual circuit was terminated due to a time-out or other failure"},
    {10054, "The virtual circuit was reset by the remote side executing a hard or abortive close"},
    {10055, "No buffer space is available. The socket cannot be created"},
    {10056, "The socket is already connected (connection-oriented sockets only)"},
    {10057, "Socket is not connected"},
    {10058, "The socket has been shut down"},
    {10060, "Operation timed out"},
    {10061, "The attempt to connect was forcefully rejected"},
    {10067, "Limit on the number of tasks supported has been reached"},
    {10091, "Network subsystem is not ready for network communication"},
    {10092, "The version of Windows Sockets support requested is not available"},
    {10093, "WSAStartup call must occur before using this function"},
};

// Truncates to kErrTextBytes including the terminator; a null buffer is ignored.
void WriteText(char* errText, const char* text) {
  if (errText != nullptr) std::snprintf(errText, sheave::kErrTextBytes, "%s", text);
}

// Reports `code` through the error text and returns it.
int Fail(int code, char* errText) { return TCP_ErrorText(code, errText); }

bool ValidIndex(int index) { return index >= 0 && index < sheave::kSocketSlots; }

// Microseconds below 1000 are dropped: 2 s and 500000 us give 2500 ms, while 0 s and 999 us give
// 0, a poll that does not wait. Negative totals become 0, and totals above INT_MAX are clamped.
int TimeoutMs(int seconds, int microseconds) {
  const long long ms = static_cast<long long>(seconds) * 1000 + microseconds / 1000;
  if (ms < 0) return 0;
  return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

enum class Ready { kReady, kTimedOut, kNotReady, kError };

// Retries on EINTR with the full time-out again, so an interrupted wait can last longer than
// timeout_ms in total.
Ready WaitFor(int handle, short events, int timeout_ms) {
  pollfd p{handle, events, 0};
  int n;
  do {
    n = ::poll(&p, 1, timeout_ms);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Ready::kError;
  if (n == 0) return Ready::kTimedOut;
  // A hang-up counts as readable, so the following recv returns 0 (peer closed) rather than the
  // read being reported as unable; any other event gives kNotReady.
  if ((p.revents & events) != 0 || (events == POLLIN && (p.revents & POLLHUP) != 0)) return Ready::kReady;
  return Ready::kNotReady;
}

// A wait within a transfer: ready, or the transfer ends — with `code` set
// (time-out or socket error), or unable (the socket is ready for something
// other than the transfer).
enum class Waited { kReady, kFailed, kUnable };

// `code` is written only when the wait fails; on kReady and kUnable it keeps the caller's value.
Waited WaitWithin(int handle, short events, int timeout_ms, int& code) {
  switch (WaitFor(handle, events, timeout_ms)) {
    case Ready::kReady:
      return Waited::kReady;
    case Ready::kTimedOut:
      code = plat::kWsaETimedOut;
      return Waited::kFailed;
    case Ready::kError:
      code = plat::LastSocketError();
      return Waited::kFailed;
    case Ready::kNotReady:
      break;
  }
  return Waited::kUnable;
}

// One send that does not wait for room: the count sent, or -1 with errno
// (EAGAIN when the send buffer is full).
int SendNoWait(int handle, const char* data, int len) {
  // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE.
  ssize_t n;
  do {
    n = ::send(handle, data, static_cast<std::size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<int>(n);
}

// The exchange takes the handle out of the slot first, so two closers cannot both close the same
// descriptor.
void CloseSlotHandle(std::atomic<int>& slot) {
  const int handle = slot.exchange(kNoSocket);
  if (handle != kNoSocket) plat::CloseSocket(handle);
}

}  // namespace

namespace sheave {

// The flag is set before waking, so a TCP_ServerConnect that returns from accept afterwards sees
// it and discards its client.
void WakeSocket(int index) {
  if (!ValidIndex(index)) return;
  SocketSlot& slot = g_sockets[index];
  slot.woken = true;
  if (const int listener = slot.listener.load(); listener != kNoSocket) plat::WakeBlockedSocket(listener);
  if (const int handle = slot.handle.load(); handle != kNoSocket) plat::WakeBlockedSocket(handle);
}

void ClearSocketWake(int index) {
  if (ValidIndex(index)) g_sockets[index].woken = false;
}

int RecvAvailable(int index, char* buffer, int size, int* received, int timeout_ms, char* errText) {
  if (received != nullptr) *received = 0;
  if (!ValidIndex(index) || buffer == nullptr || size <= 0) return Fail(plat::kWsaEFault, errText);
  SocketSlot& slot = g_sockets[index];
  const int handle = slot.handle.load();
  if (handle == kNoSocket) return Fail(plat::kWsaENotSock, errText);
  // Negative time-outs are treated as 0, the no-wait case.
  timeout_ms = std::max(timeout_ms, 0);
  if (timeout_ms == 0) {
    // A receive time-out of 0 would wait for ever: ask whether anything is there.
    if (WaitFor(handle, POLLIN, 0) == Ready::kTimedOut) return Fail(plat::kWsaETimedOut, errText);
  } else if (slot.receive_timeout_ms.load() != timeout_ms) {
    // The wait is the socket's own receive time-out, set once while it stays
    // the same: a blocking read that returns what has arrived, no poll first.
    if (!plat::SetReceiveTimeout(static_cast<plat::SocketHandle>(handle), static_cast<std::uint32_t>(timeout_ms))) {
      return Fail(plat::LastSocketError(), errText);
    }
    // Cached so that repeated reads with the same time-out skip the setsockopt call; each new
    // handle resets the cache to -1.
    slot.receive_timeout_ms = timeout_ms;
  }
  const int n = plat::SocketRecv(handle, buffer, size);
  if (n < 0) return Fail(plat::LastSocketError(), errText);
  if (received != nullptr) *received = n;
  // A recv of 0 bytes, a closed peer, also ends here: status 0 with *received 0.
  return Fail(0, errText);
}

}  // namespace sheave

// Codes are looked up in table order and the first match wins; a code with an empty text, such as
// 1, yields "WinSock Error: " with nothing after it.
int TCP_ErrorText(int code, char* errText) noexcept {
  if (code < 0 || errText == nullptr) return code;
  if (code == 0) {
    WriteText(errText, "No Error");
    return code;
  }
  const char* text = "Undefined error";
  for (const ErrorTextRow& row : kErrorTexts) {
    if (row.code == code) {
      text = row.text;
      break;
    }
  }
  std::snprintf(errText, sheave::kErrTextBytes, "WinSock Error: %s", text);
  return code;
}

int TCP_WinsockStart(char* errText) noexcept {
  return Fail(plat::SocketStartup() ? 0 : plat::kWsaENetDown, errText);
}

int TCP_WinsockStop(char* errText) noexcept {
  plat::SocketCleanup();
  return Fail(0, errText);
}

// The slot's earlier client is replaced only on success; on any failure it stays in place.
int TCP_ServerConnect(int index, const char* host, int port, int type, char* errText) noexcept {
  if (!ValidIndex(index)) return Fail(plat::kWsaEInval, errText);
  SocketSlot& slot = g_sockets[index];
  const bool stream = type == sheave::kSocketStream;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = stream ? SOCK_STREAM : SOCK_DGRAM;
  hints.ai_protocol = stream ? IPPROTO_TCP : IPPROTO_UDP;
  // With a null host, AI_PASSIVE gives the wildcard address, so the socket binds on every
  // interface.
  hints.ai_flags = AI_PASSIVE;
  const std::string service = std::to_string(port);
  addrinfo* found = nullptr;
  if (::getaddrinfo(host, service.c_str(), &hints, &found) != 0 || found == nullptr) {
    return Fail(plat::kWsaEInval, errText);
  }
  const int listener = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  if (listener < 0) {
    const int code = plat::LastSocketError();
    ::freeaddrinfo(found);
    return Fail(code, errText);
  }
  // Stored in the slot so that WakeSocket can reach the listener while this thread is blocked in
  // accept.
  slot.listener = listener;
  const int reuse = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  int code = 0;
  // Failures from here on are kept in `code` rather than returned, so that freeaddrinfo and the
  // listener's close still run.
  if (::bind(listener, found->ai_addr, found->ai_addrlen) != 0) code = plat::LastSocketError();
  ::freeaddrinfo(found);
  const int receive_buffer = sheave::kServerReceiveBuffer;
  if (code == 0 && ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer) != 0) {
    code = plat::LastSocketError();
  }
  if (code == 0 && ::listen(listener, SOMAXCONN) != 0) code = plat::LastSocketError();
  int client = kNoSocket;
  // A slot already woken skips accept altogether.
  if (code == 0 && !slot.woken.load()) {
    do {
      client = ::accept(listener, nullptr, nullptr);
    } while (client < 0 && errno == EINTR);
    if (client < 0) code = plat::LastSocketError();
  }
  // One client per port: the listening socket is closed once it is taken.
  CloseSlotHandle(slot.listener);
  // Woken while accept was blocked: any client accepted is closed and the call reports 10058 (shut
  // down).
  if (code == 0 && slot.woken.load()) {
    if (client >= 0) plat::CloseSocket(client);
    client = kNoSocket;
    code = plat::kWsaEShutdown;
  }
  if (code != 0) return Fail(code, errText);
  // The old client is closed only now that a new one is ready; the cached receive time-out is
  // reset because the new socket has none set.
  CloseSlotHandle(slot.handle);
  slot.receive_timeout_ms = -1;
  slot.handle = client;
  slot.type = type;
  return Fail(0, errText);
}

int TCP_ClientConnect(int index, const char* ipText, int port, int type, char* errText) noexcept {
  if (!ValidIndex(index)) return Fail(plat::kWsaEInval, errText);
  SocketSlot& slot = g_sockets[index];
  const bool stream = type == sheave::kSocketStream;
  const int handle = ::socket(AF_INET, stream ? SOCK_STREAM : SOCK_DGRAM, stream ? IPPROTO_TCP : IPPROTO_UDP);
  if (handle < 0) return Fail(plat::LastSocketError(), errText);
  // The new socket is stored before connecting, so after a failed connect the slot holds it
  // unconnected, with its type unchanged.
  CloseSlotHandle(slot.handle);
  slot.receive_timeout_ms = -1;
  slot.handle = handle;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  // A null address text gives 0.0.0.0.
  to.sin_addr.s_addr = ipText != nullptr ? ::inet_addr(ipText) : 0;
  int result;
  do {
    result = ::connect(handle, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return Fail(plat::LastSocketError(), errText);
  slot.type = type;
  return Fail(0, errText);
}

int TCP_Send(int index, const char* data, int* sent, int len, int seconds, int microseconds,
             char* errText) noexcept {
  if (sent != nullptr) *sent = 0;
  // A length of 0 sends nothing and returns 0 without waiting.
  if (!ValidIndex(index) || (data == nullptr && len > 0) || len < 0) return Fail(plat::kWsaEFault, errText);
  const int handle = g_sockets[index].handle.load();
  if (handle == kNoSocket) return Fail(plat::kWsaENotSock, errText);
  const int timeout_ms = TimeoutMs(seconds, microseconds);
  int done = 0;
  int code = 0;
  // Straight to the socket; a wait only when its send buffer is full.
  for (;;) {
    const int n = SendNoWait(handle, data + done, len - done);
    // EAGAIN or EWOULDBLOCK means the send buffer is full and leads to a wait; every other send
    // error ends the transfer.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      code = plat::LastSocketError();
      break;
    }
    if (n > 0) done += n;
    if (done >= len) break;
    // Each wait gets the full time-out, so a slow peer can hold a long send for several time-outs
    // in total.
    const Waited waited = WaitWithin(handle, POLLOUT, timeout_ms, code);
    if (waited == Waited::kFailed) break;
    if (waited == Waited::kUnable) {
      if (sent != nullptr) *sent = done;
      WriteText(errText, "Unable to send data");
      return kUnableCode;
    }
  }
  if (sent != nullptr) *sent = done;
  return Fail(code, errText);
}

int TCP_Recv(int index, char* buffer, int size, int* received, int seconds, int microseconds,
             char* errText) noexcept {
  if (received != nullptr) *received = 0;
  // A size of 0 returns 0 at once with nothing read.
  if (!ValidIndex(index) || (buffer == nullptr && size > 0) || size < 0) return Fail(plat::kWsaEFault, errText);
  const int handle = g_sockets[index].handle.load();
  if (handle == kNoSocket) return Fail(plat::kWsaENotSock, errText);
  const int timeout_ms = TimeoutMs(seconds, microseconds);
  int got = 0;
  int code = 0;
  // Every chunk is waited for with the time-out, so a peer that stops
  // part-way through a message cannot hold the caller for ever.
  while (got < size) {
    const Waited waited = WaitWithin(handle, POLLIN, timeout_ms, code);
    if (waited == Waited::kFailed) break;
    if (waited == Waited::kUnable) {
      if (received != nullptr) *received = got;
      WriteText(errText, "Unable to receive data");
      return kUnableCode;
    }
    const int n = plat::SocketRecv(handle, buffer + got, size - got);
    if (n < 0) {
      code = plat::LastSocketError();
      break;
    }
    // Peer closed: the loop ends with status 0 and whatever had arrived.
    if (n == 0) break;
    got += n;
  }
  if (received != nullptr) *received = got;
  return Fail(code, errText);
}

int TCP_EmptyRecvBuffer(int index, char* errText) noexcept {
  if (!ValidIndex(index)) return Fail(plat::kWsaEInval, errText);
  const int handle = g_sockets[index].handle.load();
  if (handle == kNoSocket) return Fail(plat::kWsaENotSock, errText);
  char chunk[kEmptyChunkBytes];
  // Each round reads one chunk if data is waiting and then pauses; the first round that finds
  // nothing returns 0, so even a quiet socket costs one 50 ms pause. A peer that closes also ends
  // the loop here, because its recv returns 0.
  for (int round = 0; round < kEmptyRoundsMax; ++round) {
    bool read_some = false;
    if (WaitFor(handle, POLLIN, 0) == Ready::kReady) {
      const int n = plat::SocketRecv(handle, chunk, kEmptyChunkBytes);
      if (n < 0) return Fail(plat::LastSocketError(), errText);
      read_some = n > 0;
    }
    plat::SleepMs(kEmptyPauseMs);
    if (!read_some) return Fail(0, errText);
  }
  WriteText(errText, "Unable to Empty Receive Buffer");
  return kUnableCode;
}

// Only the client handle is closed; the woken flag and the cached time-out stay as they are, and
// an empty slot is not an error.
int TCP_Disconnect(int index, char* errText) noexcept {
  if (!ValidIndex(index)) return Fail(plat::kWsaEInval, errText);
  CloseSlotHandle(g_sockets[index].handle);
  return Fail(0, errText);
}
