#include "stacks/bowline/frontend/sntp_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/named_event.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/wait_any.h"

namespace bowline {

namespace {

// Seconds from the NTP epoch (1900) to 1970.
inline constexpr std::int64_t kNtpTo1970Seconds = 2208988800;
inline constexpr std::size_t kTransmitSecondsAt = 40;
inline constexpr std::uint8_t kModeServer = 4;
inline constexpr std::uint8_t kLeapUnsynchronised = 3;
inline constexpr std::uint8_t kStratumMax = 15;
// StopWorkerThread: how long the worker has to end.
inline constexpr std::uint32_t kStopWaitMs = 1000;
// A send that would block is given a deadline already past.
inline constexpr std::uint32_t kDeadlinePastMs = 100;

std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

bool SntpReplyUsable(const std::uint8_t* reply) {
  if (reply == nullptr) return false;
  const std::uint8_t leap = reply[0] >> 6;
  const std::uint8_t mode = reply[0] & 0x07u;
  const std::uint8_t stratum = reply[1];
  const bool transmit = Be32(reply + kTransmitSecondsAt) != 0 || Be32(reply + kTransmitSecondsAt + 4) != 0;
  return mode == kModeServer && leap != kLeapUnsynchronised && stratum >= 1 && stratum <= kStratumMax && transmit;
}

std::string SntpReplyRefusal(const std::uint8_t* reply) {
  if (reply == nullptr) return "no reply";
  const std::uint8_t leap = reply[0] >> 6;
  const std::uint8_t mode = reply[0] & 0x07u;
  const std::uint8_t stratum = reply[1];
  // A kiss code is four printable ASCII characters in the reference id.
  std::string kiss;
  for (std::size_t k = 12; k < 16 && reply[k] >= 0x20 && reply[k] < 0x7F; ++k) kiss.push_back(static_cast<char>(reply[k]));
  if (stratum == 0 && kiss.size() == 4) return "Kiss-o'-Death " + kiss;
  if (leap == kLeapUnsynchronised) return "server not synchronised";
  if (mode != kModeServer) return "not a server's answer (mode " + std::to_string(mode) + ")";
  if (stratum == 0 || stratum > kStratumMax) return "stratum " + std::to_string(stratum);
  if (Be32(reply + kTransmitSecondsAt) == 0 && Be32(reply + kTransmitSecondsAt + 4) == 0) return "no transmit time";
  return {};
}

std::optional<std::int64_t> SntpClockOffset(const std::uint8_t* reply, std::int64_t now_ms) {
  if (!SntpReplyUsable(reply)) return std::nullopt;
  // Our clock in NTP time, 32.32 fixed point, wrapped into the 64-bit
  // time stamp's range: the difference of two such stamps taken as signed
  // is right in any era while the clocks are within 68 years.
  const auto now_ntp_ms = static_cast<std::uint64_t>(now_ms + kNtpTo1970Seconds * 1000);
  const std::uint64_t now_stamp = ((now_ntp_ms / 1000) << 32) + ((now_ntp_ms % 1000) << 32) / 1000;
  const std::uint64_t server_stamp =
      (std::uint64_t{Be32(reply + kTransmitSecondsAt)} << 32) | Be32(reply + kTransmitSecondsAt + 4);
  const auto difference = static_cast<std::int64_t>(server_stamp - now_stamp);
  // To whole seconds, rounded.
  const std::int64_t half = std::int64_t{1} << 31;
  const std::int64_t seconds = (difference >= 0 ? difference + half : difference - half) / (std::int64_t{1} << 32);
  return seconds >= -1 && seconds <= 1 ? 0 : seconds;
}

struct SntpClient::State {
  std::unique_ptr<plat::NamedEvent> stop;     // manual reset
  std::unique_ptr<plat::NamedEvent> ended;    // manual reset, set by the worker as it leaves
  std::unique_ptr<plat::NamedEvent> trigger;  // automatic reset
  // Rung with the stop and the trigger, for the worker waiting on its socket.
  std::unique_ptr<plat::SocketWakeUp> wake_up;

  // Written by the caller before the trigger; the refusal also by the worker.
  mutable std::mutex query_mutex;
  std::string refusal;
  std::array<char16_t, kSntpServerChars + 1> server{};
  SntpResultCallback callback = nullptr;
  void* context = nullptr;

  // The worker's own.
  std::array<char16_t, kSntpServerChars + 1> query_server{};
  SntpResultCallback query_callback = nullptr;
  void* query_context = nullptr;
  std::uint8_t count = 0;
  std::uint8_t index = 0;
  std::array<sockaddr_storage, kSntpMaxAddresses> addresses{};
  plat::SocketHandle socket = plat::kInvalidSocket;
  int last_error = 0;
  std::uint32_t timeout_ms = kSntpTimeoutMs;
  std::uint8_t request[kSntpPacketBytes] = {};
  std::uint8_t reply[kSntpPacketBytes] = {};
  std::uint32_t sent = 0;
  std::uint32_t received = 0;
  std::uint32_t deadline = 0;  // tick count, ms
};

namespace {

using State = SntpClient::State;

enum class WorkerEvent { kStop, kTrigger, kReadable, kTimeOut };

bool Stopping(State& s) { return s.stop->Wait(0) == plat::WaitStatus::kSignaled; }

void CloseSocket(State& s) {
  plat::CloseSocket(s.socket);
  s.socket = plat::kInvalidSocket;
}

// The refusal of the query being reported, for its callback on this thread.
thread_local std::string t_refusal;

void Report(State& s, int error, const std::uint8_t* reply) {
  {
    std::lock_guard lock(s.query_mutex);
    t_refusal = s.refusal;
  }
  if (s.query_callback != nullptr && !Stopping(s)) s.query_callback(s.query_context, error, reply);
}

// Milliseconds left until the deadline, 0 once it has passed.
std::uint32_t Remaining(const State& s) {
  const auto left = static_cast<std::int32_t>(s.deadline - plat::TickCount32());
  return left > 0 ? static_cast<std::uint32_t>(left) : 0;
}

// Waits for the stop or trigger event and, while a socket is open, for its
// data or the deadline: asleep on the socket until one of them, the events
// reaching it through their wake-up.
WorkerEvent WaitForWork(State& s) {
  const plat::Waitable events[] = {s.stop.get(), s.trigger.get()};
  for (;;) {
    const std::uint32_t events_wait = s.socket == plat::kInvalidSocket ? plat::kInfinite : 0;
    const plat::WaitAnyResult r = plat::WaitForAny(events, events_wait);
    if (r.status == plat::WaitStatus::kSignaled) return r.index == 0 ? WorkerEvent::kStop : WorkerEvent::kTrigger;
    if (r.status != plat::WaitStatus::kTimedOut) return WorkerEvent::kStop;
    const std::uint32_t left = Remaining(s);
    if (left == 0) return WorkerEvent::kTimeOut;
    // A ring (the stop or a trigger) goes round the loop to its event.
    if (plat::WaitSocketReadableOrWokenUp(s.socket, *s.wake_up, left) == plat::SocketWait::kReadable) {
      return WorkerEvent::kReadable;
    }
  }
}

void SetPort(sockaddr_storage& a, std::uint16_t port) {
  if (a.ss_family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(a);
    if (v4.sin_port == 0) v4.sin_port = htons(port);
  } else if (a.ss_family == AF_INET6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(a);
    if (v6.sin6_port == 0) v6.sin6_port = htons(port);
  }
}

// The port behind the colon; 0 or no number gives the default.
std::uint16_t PortOf(std::string_view digits) {
  std::uint32_t port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9' || port > 0xFFFF) break;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return port == 0 || port > 0xFFFF ? kSntpDefaultPort : static_cast<std::uint16_t>(port);
}

void SntpClient_Resolve(State& s) {
  s.addresses = {};
  s.count = 0;
  s.index = 0;
  const std::u16string_view wide(s.query_server.data());
  const std::string text = plat::Utf16ToUtf8(wide);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&s.addresses[0]);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&s.addresses[0]);
  if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(kSntpDefaultPort);
    s.count = 1;
    return;
  }
  s.addresses[0] = {};
  if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(kSntpDefaultPort);
    s.count = 1;
    return;
  }
  s.addresses[0] = {};
  const std::size_t colon = text.find(':');
  const std::string host = text.substr(0, colon);
  const std::uint16_t port = colon == std::string::npos ? kSntpDefaultPort : PortOf(std::string_view(text).substr(colon + 1));
  if (host.empty()) return;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return;
  for (const addrinfo* a = found; a != nullptr && s.count < kSntpMaxAddresses; a = a->ai_next) {
    if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    std::memcpy(&s.addresses[s.count], a->ai_addr, a->ai_addrlen);
    SetPort(s.addresses[s.count], port);
    ++s.count;
  }
  ::freeaddrinfo(found);
}

// Sends the rest of the request. A send that would block sets a deadline
// already past, so that the next address is started.
void SntpClient_Request(State& s) {
  if (s.sent >= kSntpPacketBytes) return;
  if (s.sent == 0) s.deadline = plat::TickCount32() + s.timeout_ms;
  const int n = plat::SocketSend(s.socket, s.request + s.sent, static_cast<int>(kSntpPacketBytes - s.sent));
  if (n > 0) {
    s.sent += static_cast<std::uint32_t>(n);
  } else if (plat::LastSocketError() == plat::kWsaEWouldBlock) {
    s.deadline = plat::TickCount32() - kDeadlinePastMs;
  }
  // Any other failure is left to the time-out.
}

void Fail(State& s, int error) {
  s.last_error = error;
  CloseSocket(s);
  Report(s, error, nullptr);
}

// Starts the next address; false when none is left or a socket call failed
// (the callback has then had the error).
bool SntpClient_Connect(State& s) {
  for (;;) {
    if (s.index >= s.count) {
      Fail(s, s.count != 0 ? plat::kWsaEConnRefused : plat::kWsaEDestAddrReq);
      return false;
    }
    const sockaddr_storage& address = s.addresses[s.index++];
    if (address.ss_family != AF_INET && address.ss_family != AF_INET6) continue;
    std::memset(s.request, 0, sizeof s.request);
    std::memset(s.reply, 0, sizeof s.reply);
    s.sent = s.received = 0;
    s.request[0] = kSntpRequestByte0;
    CloseSocket(s);
    s.socket = ::socket(address.ss_family, SOCK_DGRAM, 0);
    if (s.socket == plat::kInvalidSocket || !plat::SetSocketNonBlocking(s.socket, true)) {
      Fail(s, plat::LastSocketError());
      return false;
    }
    const socklen_t length = address.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (::connect(s.socket, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
      Fail(s, plat::LastSocketError());
      return false;
    }
    SntpClient_Request(s);
    return true;
  }
}

void Receive(State& s) {
  const int n = plat::SocketRecv(s.socket, s.reply + s.received, static_cast<int>(kSntpPacketBytes - s.received));
  if (n < 0) {
    if (plat::LastSocketError() == plat::kWsaEWouldBlock) SntpClient_Connect(s);
    return;  // another failure (an ICMP refusal) waits for the deadline
  }
  s.received += static_cast<std::uint32_t>(n);
  if (s.received < kSntpPacketBytes) return;
  // A reply no clock may be set from counts as this address failing; why is
  // kept for the caller.
  if (!SntpReplyUsable(s.reply)) {
    {
      std::lock_guard lock(s.query_mutex);
      s.refusal = SntpReplyRefusal(s.reply);
    }
    SntpClient_Connect(s);
    return;
  }
  CloseSocket(s);
  Report(s, 0, s.reply);
}

void SntpClient_ThreadProc(const std::shared_ptr<State>& state) {
  State& s = *state;
  plat::SetCurrentThreadPriority(plat::ThreadPriority::kBelowNormal);
  for (;;) {
    const WorkerEvent e = WaitForWork(s);
    if (e == WorkerEvent::kStop) break;
    switch (e) {
      case WorkerEvent::kTrigger: {
        {
          std::lock_guard lock(s.query_mutex);
          s.query_server = s.server;
          s.query_callback = s.callback;
          s.query_context = s.context;
          s.refusal.clear();
        }
        if (s.query_callback == nullptr) {
          CloseSocket(s);
          break;
        }
        SntpClient_Resolve(s);
        SntpClient_Connect(s);
        break;
      }
      case WorkerEvent::kReadable:
        Receive(s);
        break;
      case WorkerEvent::kTimeOut:
        SntpClient_Connect(s);
        break;
      case WorkerEvent::kStop:
        break;
    }
  }
  CloseSocket(s);
  s.ended->Set();
}

}  // namespace

std::string SntpRefusalOfThisQuery() { return t_refusal; }

std::unique_ptr<SntpClient> SntpClient::Create() {
  std::unique_ptr<SntpClient> client(new SntpClient());
  auto state = std::make_shared<State>();
  state->stop = plat::NamedEvent::Create("", true, false);
  state->ended = plat::NamedEvent::Create("", true, false);
  state->trigger = plat::NamedEvent::Create("", false, false);
  state->wake_up = plat::SocketWakeUp::Create();
  if (!state->stop || !state->ended || !state->trigger || !state->wake_up) return nullptr;
  client->state_ = state;
  client->worker_ = plat::StartNamedThread("SntpClient", [state] { SntpClient_ThreadProc(state); });
  return client;
}

SntpClient::~SntpClient() { StopWorkerThread(); }

void SntpClient::StopWorkerThread() {
  if (!worker_.joinable()) return;
  state_->stop->Set();
  state_->wake_up->Ring();
  if (state_->ended->Wait(kStopWaitMs) == plat::WaitStatus::kSignaled) {
    worker_.join();
  } else {
    // A thread cannot be ended from outside safely: it keeps its own share
    // of the state, sees the stop event when its call returns, reports
    // nothing more and ends by itself.
    worker_.detach();
  }
}

void SntpClient::SetServerText(std::u16string_view server) {
  std::lock_guard lock(state_->query_mutex);
  const std::size_t n = std::min<std::size_t>(server.substr(0, server.find(u'\0')).size(), kSntpServerChars);
  std::copy_n(server.begin(), n, state_->server.begin());
  state_->server[n] = 0;
}

void SntpClient::SetResultCallback(SntpResultCallback callback, void* context) {
  std::lock_guard lock(state_->query_mutex);
  state_->callback = callback;
  state_->context = context;
}

void SntpClient::Trigger() {
  state_->trigger->Set();
  state_->wake_up->Ring();
}

bool SntpClient::HasWorkerThread() const { return worker_.joinable(); }

std::string SntpClient::LastRefusal() const {
  std::lock_guard lock(state_->query_mutex);
  return state_->refusal;
}

}  // namespace bowline
