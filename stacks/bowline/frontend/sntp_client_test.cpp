// The SNTP client against a real NTP server (chronyd on loopback, its clock
// shifted by a preloaded libfaketime, no control of the system clock) and against
// a small responder of the test that answers what a case needs.
#include "stacks/bowline/frontend/sntp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "testing/wait_until.h"

namespace bowline {
namespace {

constexpr std::int64_t kNtpTo1970 = 2208988800;

// What the callback was given.
struct Outcome {
  int error;
  std::array<std::uint8_t, kSntpPacketBytes> reply;
  bool has_reply;
  std::int64_t now_ms;  // our clock when the answer came
  std::string refusal;  // as the callback saw it
};

class Results {
 public:
  static void Callback(void* context, int error, const std::uint8_t* reply) {
    auto* self = static_cast<Results*>(context);
    Outcome o{error, {}, reply != nullptr, plat::UnixTimeMs(), SntpRefusalOfThisQuery()};
    if (reply != nullptr) std::copy_n(reply, kSntpPacketBytes, o.reply.begin());
    std::lock_guard lock(self->mutex_);
    self->outcomes_.push_back(o);
    self->changed_.notify_all();
  }
  std::optional<Outcome> Next(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return taken_ < outcomes_.size(); })) return std::nullopt;
    return outcomes_[taken_++];
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return outcomes_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Outcome> outcomes_;
  std::size_t taken_ = 0;
};

std::optional<Outcome> Ask(SntpClient& client, Results& results, const std::u16string& server) {
  client.SetServerText(server);
  client.SetResultCallback(&Results::Callback, &results);
  client.Trigger();
  return results.Next();
}

void PutBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// A reply with the given first byte and stratum whose transmit time is our
// clock plus `offset_ms` (or 0).
std::array<std::uint8_t, 48> Reply(std::uint8_t byte0, std::uint8_t stratum, std::int64_t offset_ms,
                                   bool transmit = true, const char* reference = "LOCL") {
  std::array<std::uint8_t, 48> r{};
  r[0] = byte0;
  r[1] = stratum;
  std::memcpy(r.data() + 12, reference, 4);
  if (transmit) {
    const std::int64_t t = plat::UnixTimeMs() + offset_ms + kNtpTo1970 * 1000;
    PutBe32(r.data() + 40, static_cast<std::uint32_t>(t / 1000));
    PutBe32(r.data() + 44, static_cast<std::uint32_t>(((t % 1000) << 32) / 1000));
  }
  return r;
}

// A UDP responder on loopback that answers each request with `answer` (or
// stays silent when it is empty) and counts the requests.
class Responder {
 public:
  explicit Responder(int family = AF_INET, std::uint16_t port = 0) : family_(family) {
    socket_ = ::socket(family, SOCK_DGRAM, 0);
    sockaddr_storage a{};
    socklen_t size;
    if (family == AF_INET) {
      auto& v4 = reinterpret_cast<sockaddr_in&>(a);
      v4.sin_family = AF_INET;
      v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      v4.sin_port = htons(port);
      size = sizeof v4;
    } else {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(a);
      v6.sin6_family = AF_INET6;
      v6.sin6_addr = in6addr_loopback;
      v6.sin6_port = htons(port);
      size = sizeof v6;
    }
    bound_ = ::bind(socket_, reinterpret_cast<sockaddr*>(&a), size) == 0;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(a).sin_port
                                    : reinterpret_cast<sockaddr_in6&>(a).sin6_port);
    plat::SetReceiveTimeout(socket_, 50);
    if (bound_) thread_ = std::thread([this] { Serve(); });
  }
  ~Responder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    plat::CloseSocket(socket_);
  }
  bool bound() const { return bound_; }
  std::uint16_t port() const { return port_; }
  int requests() const { return requests_; }
  void Answer(std::function<std::array<std::uint8_t, 48>()> make) {
    std::lock_guard lock(mutex_);
    make_ = std::move(make);
  }

 private:
  void Serve() {
    while (!stop_) {
      std::uint8_t request[64];
      sockaddr_storage from{};
      unsigned from_size = sizeof from;
      const int n = plat::SocketRecvFrom(socket_, request, sizeof request, reinterpret_cast<sockaddr*>(&from), &from_size);
      if (n != 48 || request[0] != kSntpRequestByte0) continue;
      ++requests_;
      std::function<std::array<std::uint8_t, 48>()> make;
      {
        std::lock_guard lock(mutex_);
        make = make_;
      }
      if (!make) continue;
      const auto answer = make();
      plat::SocketSendTo(socket_, answer.data(), 48, reinterpret_cast<sockaddr*>(&from), from_size);
    }
  }

  int family_;
  plat::SocketHandle socket_;
  bool bound_ = false;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::function<std::array<std::uint8_t, 48>()> make_;
  std::thread thread_;
};

// The server text of a server the test started on 127.0.0.1: a host with a
// port, which the client looks up as a name. Not "localhost", which a machine
// may resolve to ::1 first, where the test's servers do not listen: each query
// would then spend the first address's time-out there, or end on its error.
std::u16string LocalName(std::uint16_t port) { return plat::Utf8ToUtf16("127.0.0.1:" + std::to_string(port)); }

// ---- Against chronyd ------------------------------------------------------------

// chronyd serving its own clock on 127.0.0.1 at a port of its own, with
// libfaketime preloaded so that its clock is ours plus `offset`, without control of the
// system clock, as the test's user, in a folder of its own.
class Chronyd {
 public:
  // `synchronised` false: chronyd has no reference and answers as an
  // unsynchronised server.
  explicit Chronyd(const std::string& offset, bool synchronised = true) {
    folder_ = std::filesystem::current_path() / ("chronyd_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    {
      Responder probe;  // a free port: taken, then given up for chronyd
      port_ = probe.port();
    }
    const std::string conf = (folder_ / "chrony.conf").string();
    std::ofstream(conf) << "port " << port_ << "\n"
                        << "bindaddress 127.0.0.1\n"
                        << "allow 127.0.0.1\n"
                        << (synchronised ? "local stratum 8\n" : "")
                        << "cmdport 0\n"
                        << "bindcmdaddress " << (folder_ / "chronyd.sock").string() << "\n"
                        << "pidfile " << (folder_ / "chronyd.pid").string() << "\n";
    const passwd* user = ::getpwuid(::geteuid());
    const std::string user_name = user != nullptr ? user->pw_name : "root";
    const std::string log = (folder_ / "chronyd.log").string();
    // Everything the child needs is made before the fork.
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0 && std::strncmp(*e, "FAKETIME=", 9) != 0) environment.emplace_back(*e);
    }
    environment.push_back(std::string("LD_PRELOAD=") + LIBFAKETIME_PATH);
    environment.push_back("FAKETIME=" + offset);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      std::freopen(log.c_str(), "w", stdout);
      std::freopen(log.c_str(), "a", stderr);
      ::execle(CHRONYD_PATH, "chronyd", "-x", "-d", "-U", "-u", user_name.c_str(), "-f", conf.c_str(),
               static_cast<char*>(nullptr), envp.data());
      ::_exit(127);
    }
    if (pid_ > 0) ::setpgid(pid_, pid_);
  }
  ~Chronyd() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::uint16_t port() const { return port_; }
  std::string log() const {
    std::ifstream in(folder_ / "chronyd.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Waits until chronyd answers a plain SNTP request.
  bool Ready() const {
    const plat::SocketHandle s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    plat::SetReceiveTimeout(s, 200);
    bool ready = false;
    for (int attempt = 0; attempt < 50 && !ready; ++attempt) {
      std::uint8_t request[48] = {kSntpRequestByte0};
      std::uint8_t reply[48];
      plat::SocketSendTo(s, request, 48, reinterpret_cast<sockaddr*>(&to), sizeof to);
      ready = plat::SocketRecv(s, reply, 48) == 48;
      if (!ready) plat::SleepMs(100);
    }
    plat::CloseSocket(s);
    return ready;
  }

 private:
  std::filesystem::path folder_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

TEST(SntpClient, OffsetAgainstChronydUnderFaketimeIsItsSetOffset) {
  ASSERT_TRUE(std::filesystem::exists(CHRONYD_PATH) && std::filesystem::exists(LIBFAKETIME_PATH))
      << "chrony and libfaketime are needed (.ci/run installs them)";
  for (const auto& [offset_text, offset] : {std::pair<std::string, std::int64_t>{"+5s", 5}, {"-7s", -7}}) {
    SCOPED_TRACE(offset_text);
    Chronyd chronyd(offset_text);
    ASSERT_TRUE(chronyd.Ready()) << "chronyd did not answer; its log:\n" << chronyd.log();
    auto client = SntpClient::Create();
    ASSERT_TRUE(client);
    Results results;
    const auto o = Ask(*client, results, LocalName(chronyd.port()));
    ASSERT_TRUE(o.has_value());
    ASSERT_EQ(o->error, 0);
    ASSERT_TRUE(o->has_reply);
    EXPECT_EQ(o->reply[0] & 7, 4);
    EXPECT_EQ(o->reply[1], 8);
    EXPECT_EQ(SntpClockOffset(o->reply.data(), o->now_ms), offset);
  }
}

// chronyd without a reference answers unsynchronised: no offset is taken
// from it, and the client says why.
TEST(SntpClient, AnUnsynchronisedChronydIsRefusedAndSaysWhy) {
  ASSERT_TRUE(std::filesystem::exists(CHRONYD_PATH) && std::filesystem::exists(LIBFAKETIME_PATH))
      << "chrony and libfaketime are needed (.ci/run installs them)";
  Chronyd chronyd("+5s", false);
  ASSERT_TRUE(chronyd.Ready()) << "chronyd did not answer; its log:\n" << chronyd.log();
  auto client = SntpClient::Create();
  ASSERT_TRUE(client);
  Results results;
  const auto o = Ask(*client, results, LocalName(chronyd.port()));
  ASSERT_TRUE(o.has_value()) << "no answer; chronyd's log:\n" << chronyd.log();
  EXPECT_EQ(o->error, plat::kWsaEConnRefused) << chronyd.log();
  EXPECT_FALSE(o->has_reply);
  EXPECT_EQ(client->LastRefusal(), "server not synchronised") << chronyd.log();
}

// ---- Against the test's responder --------------------------------------------------

TEST(SntpClient, RepliesNoClockMayBeSetFromAreRefused) {
  struct Case {
    const char* name;
    std::array<std::uint8_t, 48> reply;
    std::string why;
  };
  const Case cases[] = {
      {"Kiss-o'-Death RATE (stratum 0, unsynchronised)", Reply(0xE4, 0, 0, true, "RATE"), "Kiss-o'-Death RATE"},
      {"Kiss-o'-Death DENY with leap indicator 0", Reply(0x24, 0, 0, true, "DENY"), "Kiss-o'-Death DENY"},
      {"unsynchronised server", Reply(0xDC, 3, 0), "server not synchronised"},
      {"unsynchronised, stratum 0, no kiss code", Reply(0xDC, 0, 0, true, "\0\0\0"),
       "server not synchronised"},
      {"stratum 16", Reply(0x1C, 16, 0), "stratum 16"},
      {"mode 3 echoed", Reply(0x1B, 2, 0), "not a server's answer (mode 3)"},
      {"mode 5 broadcast", Reply(0x1D, 2, 0), "not a server's answer (mode 5)"},
      {"no transmit time", Reply(0x1C, 2, 0, false), "no transmit time"},
  };
  Responder responder;
  auto client = SntpClient::Create();
  ASSERT_TRUE(client);
  Results results;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = c.reply;
    EXPECT_FALSE(SntpReplyUsable(reply.data()));
    EXPECT_EQ(SntpReplyRefusal(reply.data()), c.why);
    EXPECT_FALSE(SntpClockOffset(reply.data(), plat::UnixTimeMs()).has_value());
    responder.Answer([reply] { return reply; });
    const int before = responder.requests();
    const auto o = Ask(*client, results, LocalName(responder.port()));
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(o->error, plat::kWsaEConnRefused);
    EXPECT_FALSE(o->has_reply);
    EXPECT_EQ(client->LastRefusal(), c.why);
    EXPECT_EQ(o->refusal, c.why) << "the callback is told why";
    EXPECT_EQ(responder.requests(), before + 1);
  }
  // A synchronised server 7 s ahead, leap second announced.
  responder.Answer([] { return Reply(0x5C, 2, 7000); });
  const auto o = Ask(*client, results, LocalName(responder.port()));
  ASSERT_TRUE(o.has_value());
  ASSERT_EQ(o->error, 0);
  EXPECT_EQ(SntpReplyRefusal(o->reply.data()), "");
  EXPECT_EQ(client->LastRefusal(), "") << "a new query forgets the last one's refusal";
  EXPECT_EQ(SntpClockOffset(o->reply.data(), o->now_ms), 7);
}

// Numeric addresses take port 123: a responder there on IPv4 and IPv6 loopback.
TEST(SntpClient, NumericIpv4AndIpv6LoopbackOnTheDefaultPort) {
  for (const auto& [family, text] : {std::pair<int, std::u16string>{AF_INET, u"127.0.0.1"}, {AF_INET6, u"::1"}}) {
    SCOPED_TRACE(plat::Utf16ToUtf8(text));
    Responder responder(family, kSntpDefaultPort);
    if (!responder.bound()) GTEST_SKIP() << "port 123 on loopback cannot be bound by this user";
    responder.Answer([] { return Reply(0x1C, 1, -3000); });
    auto client = SntpClient::Create();
    Results results;
    const auto o = Ask(*client, results, text);
    ASSERT_TRUE(o.has_value());
    ASSERT_EQ(o->error, 0);
    EXPECT_EQ(SntpClockOffset(o->reply.data(), o->now_ms), -3);
  }
}

TEST(SntpClient, EmptyTextOrEmptyHostResolvesToNothing) {
  auto client = SntpClient::Create();
  Results results;
  for (const std::u16string text : {u"", u":123", u":"}) {
    SCOPED_TRACE(plat::Utf16ToUtf8(text));
    const auto o = Ask(*client, results, text);
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(o->error, plat::kWsaEDestAddrReq);
  }
}

TEST(SntpClient, SilentServerGivesUpAfterItsTimeOut) {
  Responder silent;
  auto client = SntpClient::Create();
  Results results;
  const std::int64_t start = plat::UnixTimeMs();
  const auto o = Ask(*client, results, LocalName(silent.port()));
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->error, plat::kWsaEConnRefused);
  EXPECT_GE(o->now_ms - start, kSntpTimeoutMs - 100);
  EXPECT_EQ(silent.requests(), 1);
}

// The worker sleeps on its socket while a query is open; a trigger or the
// stop wakes it there at once, not when the query's time-out ends.
TEST(SntpClient, StoppingWhileWaitingReportsNothing) {
  Responder silent;
  Results results;
  std::chrono::steady_clock::time_point stop;
  {
    auto client = SntpClient::Create();
    client->SetServerText(LocalName(silent.port()));
    client->SetResultCallback(&Results::Callback, &results);
    client->Trigger();
    ASSERT_TRUE(q4700_test::WaitUntil([&] { return silent.requests() >= 1; }, 10000));
    ASSERT_EQ(silent.requests(), 1);
    // A new query while the first waits: its request goes out at once, long
    // before the open query's time-out would have let the worker see it.
    const auto second = std::chrono::steady_clock::now();
    client->Trigger();
    ASSERT_TRUE(q4700_test::WaitUntil([&] { return silent.requests() >= 2; }, 10000));
    EXPECT_LT(std::chrono::steady_clock::now() - second, std::chrono::milliseconds(kSntpTimeoutMs - 1000))
        << "the trigger waited for the open query's time-out";
    EXPECT_EQ(silent.requests(), 2);
    stop = std::chrono::steady_clock::now();
  }
  // The stop ended the worker, rather than leaving it behind after the
  // stop's wait of a second.
  EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::milliseconds(900));
  EXPECT_EQ(results.count(), 0u);
}

// Transmit seconds are taken in the NTP era nearest our clock: era 0 ends
// in February 2036, the signed 32-bit seconds since 1970 in January 2038.
TEST(SntpClient, ClockOffsetAcrossEras) {
  struct Case {
    const char* name;
    std::int64_t now_s;
    std::int64_t server_minus_now_ms;
    std::int64_t offset;
  };
  const Case cases[] = {
      {"2026, 5 s ahead", 1798761599, 5000, 5},
      {"2026, 7 s behind", 1798761599, -7000, -7},
      {"1 s ahead counts as 0", 1798761599, 1000, 0},
      {"1 s behind counts as 0", 1798761599, -1000, 0},
      {"2 s ahead", 1798761599, 2000, 2},
      {"1.6 s ahead rounds to 2", 1798761599, 1600, 2},
      {"crossing into era 1", 2085978494, 5000, 5},
      {"in era 1 past 2038", 2147483648 + 100, 5000, 5},
      {"2100, an hour behind", 4102444800, -3600000, -3600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t server_ntp_ms = (c.now_s * 1000 + c.server_minus_now_ms) + kNtpTo1970 * 1000;
    std::array<std::uint8_t, 48> reply{};
    reply[0] = 0x1C;
    reply[1] = 2;
    PutBe32(reply.data() + 40, static_cast<std::uint32_t>(server_ntp_ms / 1000));  // wraps into its era
    PutBe32(reply.data() + 44, static_cast<std::uint32_t>(((server_ntp_ms % 1000) << 32) / 1000));
    EXPECT_EQ(SntpClockOffset(reply.data(), c.now_s * 1000), c.offset);
  }
}

}  // namespace
}  // namespace bowline
