// The signal service's command-port frame parser: the front end's messages
// on port 1 (16-byte big-endian header, big-endian doubles, byte-sum
// trailer), taken by the real port thread through a socket layer of this
// file's own that reads the input, with each request's values handed to a
// command table that echoes them. Every reply must be a whole message whose
// length and trailer hold; ports 2 and 3 wait until the service stops.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "signal_service/cmd_port.h"
#include "signal_service/cmd_table.h"
#include "signal_service/run_states.h"
#include "signal_service/socket_api.h"

namespace {

struct Peer {
  std::mutex lock;
  std::condition_variable changed;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;
  bool port1_done = false;
  bool woken[4] = {};
};
Peer g_peer;

std::uint32_t Big32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

// The command table, reduced to what the frame parser relies on: the values
// it was handed, echoed back (at most as many as a reply holds).
namespace sheave {
void DispatchCommands(CmdContext* ctx, double* values, int values_in, int* count) {
  if (values_in < 0 || values_in > kCmdMaxValues) std::abort();
  double sum = 0;
  for (int k = 0; k < values_in; ++k) sum += values[k];
  asm volatile("" : : "g"(&sum) : "memory");
  *count = ctx->BitMap == 0xFFFFFFFFu ? kCmdMaxValues - 1 : values_in;
  ctx->Error = ctx->BitMap & 0xFF;
}

void WakeSocket(int index) {
  std::lock_guard lock(g_peer.lock);
  g_peer.woken[index] = true;
  g_peer.changed.notify_all();
}
void ClearSocketWake(int index) {
  std::lock_guard lock(g_peer.lock);
  g_peer.woken[index] = false;
}
// What the socket holds at each read: the input in pieces of 1 to 61 bytes
// (set by where the read starts), so frames arrive whole, split and run
// together; 0 once it is all read (the peer closed).
int RecvAvailable(int index, char* buffer, int size, int* received, int, char*) {
  if (index != 1 || size < 0) std::abort();
  std::lock_guard lock(g_peer.lock);
  const std::size_t piece = 1 + g_peer.pos % 61;
  const std::size_t n = std::min({static_cast<std::size_t>(size), g_peer.size - g_peer.pos, piece});
  if (n > 0) std::memcpy(buffer, g_peer.data + g_peer.pos, n);
  g_peer.pos += n;
  *received = static_cast<int>(n);
  return 0;
}
}  // namespace sheave

// The socket layer of the ports: port 1 is connected to the input.
extern "C" {
int TCP_WinsockStart(char*) noexcept { return 0; }
int TCP_WinsockStop(char*) noexcept { return 0; }
int TCP_ServerConnect(int index, const char*, int, int, char*) noexcept {
  if (index == 1) return 0;
  std::unique_lock lock(g_peer.lock);
  g_peer.changed.wait(lock, [index] { return g_peer.woken[index]; });
  return 10004;  // interrupted by the service's stop
}
int TCP_Recv(int index, char* buffer, int size, int* received, int, int, char*) noexcept {
  if (index != 1 || size < 0) std::abort();
  std::lock_guard lock(g_peer.lock);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), g_peer.size - g_peer.pos);
  if (n > 0) std::memcpy(buffer, g_peer.data + g_peer.pos, n);
  g_peer.pos += n;
  *received = static_cast<int>(n);
  return 0;
}
int TCP_Send(int index, const char* data, int* sent, int len, int, int, char*) noexcept {
  // A reply: its header's length is what is sent, and the trailer is the
  // byte sum of the rest.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  if (index != 1 || len < static_cast<int>(sheave::kCmdMinLen) || len > static_cast<int>(sheave::kCmdMaxLen)) {
    std::abort();
  }
  if (Big32(bytes + 8) != static_cast<std::uint32_t>(len)) std::abort();
  if (sheave::ByteSum(bytes, static_cast<std::size_t>(len) - 4) != Big32(bytes + len - 4)) std::abort();
  *sent = len;
  return 0;
}
int TCP_EmptyRecvBuffer(int, char*) noexcept {
  // Everything the front end had sent is dropped.
  std::lock_guard lock(g_peer.lock);
  g_peer.pos = g_peer.size;
  return 0;
}
int TCP_Disconnect(int index, char*) noexcept {
  std::lock_guard lock(g_peer.lock);
  if (index == 1) g_peer.port1_done = true;
  g_peer.changed.notify_all();
  return 0;
}
int TCP_ErrorText(int code, char* text) noexcept {
  if (text != nullptr) std::strcpy(text, code == 0 ? "No Error" : "WinSock Error");
  return code;
}
}  // extern "C"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::lock_guard lock(g_peer.lock);
    g_peer.data = data;
    g_peer.size = size;
    g_peer.pos = 0;
    g_peer.port1_done = false;
  }
  sheave::ClearStop();
  if (sheave::StartPortThreads() != 0) std::abort();
  {
    // Port 1 serves the whole input, then the peer's close ends it.
    std::unique_lock lock(g_peer.lock);
    g_peer.changed.wait(lock, [] { return g_peer.port1_done; });
  }
  sheave::StopPortThreads();
  return 0;
}
