// The exported timers and socket API.
#include "signal_service/socket_api.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "signal_service/timers.h"
#include "testing/own_process.h"

namespace sheave {
namespace {

TEST(Timers, SlotsAndIgnoredIndices) {
  // The first reading of the clock in a process answers the wall clock.
  if (!q4700_test::InOwnProcess()) return;
  double v = -1;
  StopTimer(3);  // never started: a start of 0, or 0 without a frequency
  GetTimerValue(3, &v);
  EXPECT_GE(v, 0.0);
  EXPECT_NE(StartTimer(2), 0);
  ::usleep(20000);
  StopTimer(2);
  GetTimerValue(2, &v);
  EXPECT_GE(v, 19.0);
  EXPECT_LT(v, 2000.0);
  SetTimerValue(4, 12.5);
  GetTimerValue(4, &v);
  EXPECT_EQ(v, 12.5);
  v = 77;
  GetTimerValue(10, &v);
  SetTimerValue(10, 1);
  StopTimer(-1);
  EXPECT_EQ(StartTimer(10), 0);
  EXPECT_EQ(v, 77);  // left unchanged
  const double whole = GetMS();
  EXPECT_GT(whole, 1.6e12);  // the first call answers the wall clock
  EXPECT_LT(GetMS(), 1000.0);
}

TEST(SocketApi, ErrorTexts) {
  char text[kErrTextBytes] = "unchanged";
  EXPECT_EQ(TCP_ErrorText(-1, text), -1);
  EXPECT_STREQ(text, "unchanged");
  EXPECT_EQ(TCP_ErrorText(0, text), 0);
  EXPECT_STREQ(text, "No Error");
  EXPECT_EQ(TCP_ErrorText(10049, text), 10049);
  EXPECT_STREQ(text, "WinSock Error: Address already in use");
  TCP_ErrorText(10060, text);
  EXPECT_STREQ(text, "WinSock Error: Operation timed out");
  TCP_ErrorText(1, text);
  EXPECT_STREQ(text, "WinSock Error: ");
  TCP_ErrorText(12345, text);
  EXPECT_STREQ(text, "WinSock Error: Undefined error");
}

// A server on index 5 and a client on index 6 over the loopback interface.
class SocketPair : public testing::Test {
 protected:
  void SetUp() override {
    char err[kErrTextBytes];
    ASSERT_EQ(TCP_WinsockStart(err), 0);
    port_ = 30000 + ::getpid() % 20000;
    std::thread server([&] { server_status_ = TCP_ServerConnect(5, "localhost", port_, kSocketStream, server_err_); });
    int status = -1;
    for (int attempt = 0; attempt < 100 && status != 0; ++attempt) {
      status = TCP_ClientConnect(6, "127.0.0.1", port_, kSocketStream, err);
      if (status != 0) ::usleep(20000);
    }
    server.join();
    ASSERT_EQ(status, 0) << err;
    ASSERT_EQ(server_status_, 0) << server_err_;
  }
  void TearDown() override {
    char err[kErrTextBytes];
    TCP_Disconnect(5, err);
    TCP_Disconnect(6, err);
  }
  int port_ = 0;
  int server_status_ = -1;
  char server_err_[kErrTextBytes] = {};
};

TEST_F(SocketPair, SendReceiveTimeOutsAndEmptying) {
  char err[kErrTextBytes];
  char buffer[64] = {};
  int count = -1;
  // No data: a time-out of 0 answers 10060 at once.
  EXPECT_EQ(TCP_Recv(5, buffer, 4, &count, 0, 0, err), 10060);
  EXPECT_EQ(count, 0);
  EXPECT_STREQ(err, "WinSock Error: Operation timed out");

  int sent = 0;
  EXPECT_EQ(TCP_Send(6, "abcdef", &sent, 6, 2, 0, err), 0);
  EXPECT_EQ(sent, 6);
  EXPECT_EQ(TCP_Recv(5, buffer, 6, &count, 2, 0, err), 0);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(std::string(buffer, 6), "abcdef");

  // A message that stops part-way: the receive gives up after the time-out
  // with what arrived, instead of waiting for the rest for ever.
  TCP_Send(6, "xy", &sent, 2, 2, 0, err);
  EXPECT_EQ(TCP_Recv(5, buffer, 8, &count, 0, 200000, err), 10060);
  EXPECT_EQ(count, 2);

  TCP_Send(6, "pending", &sent, 7, 2, 0, err);
  ::usleep(20000);
  EXPECT_EQ(TCP_EmptyRecvBuffer(5, err), 0);
  EXPECT_STREQ(err, "No Error");
  EXPECT_EQ(TCP_Recv(5, buffer, 1, &count, 0, 0, err), 10060);

  // The peer closes: the receive ends with what it had.
  TCP_Disconnect(6, err);
  EXPECT_EQ(TCP_Recv(5, buffer, 4, &count, 1, 0, err), 0);
  EXPECT_EQ(count, 0);
}

// The command ports' read: one call takes everything that has arrived,
// waits only while nothing has, and tells a time-out from a closed peer.
TEST_F(SocketPair, ReceiveAvailableTakesWhatHasArrived) {
  char err[kErrTextBytes];
  char buffer[64] = {};
  int count = -1;
  EXPECT_EQ(RecvAvailable(5, buffer, sizeof buffer, &count, 0, err), 10060);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(RecvAvailable(5, buffer, sizeof buffer, &count, 100, err), 10060);
  EXPECT_EQ(count, 0);

  int sent = 0;
  TCP_Send(6, "first", &sent, 5, 2, 0, err);
  TCP_Send(6, "second", &sent, 6, 2, 0, err);
  ::usleep(20000);
  EXPECT_EQ(RecvAvailable(5, buffer, sizeof buffer, &count, 1000, err), 0);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(count)), "firstsecond");
  // No more than the room given; the rest waits for the next read.
  TCP_Send(6, "abcdef", &sent, 6, 2, 0, err);
  EXPECT_EQ(RecvAvailable(5, buffer, 4, &count, 1000, err), 0);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(count)), "abcd");
  EXPECT_EQ(RecvAvailable(5, buffer, 4, &count, 0, err), 0);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(count)), "ef");

  TCP_Disconnect(6, err);
  EXPECT_EQ(RecvAvailable(5, buffer, sizeof buffer, &count, 1000, err), 0);
  EXPECT_EQ(count, 0);
}

// Wakes index 5 after 100 ms while `read` waits on it (10 s time-out): the
// read returns at once with nothing.
void ExpectWokenReadReturns(const std::function<void(int*)>& read) {
  int count = -1;
  std::thread waker([] {
    ::usleep(100000);
    WakeSocket(5);
  });
  const auto start = std::chrono::steady_clock::now();
  read(&count);
  waker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(count, 0);
  ClearSocketWake(5);
}

TEST_F(SocketPair, WakingABlockedReceive) {
  ExpectWokenReadReturns([](int* count) {
    char err[kErrTextBytes];
    char buffer[4];
    TCP_Recv(5, buffer, 4, count, 10, 0, err);
  });
}

TEST_F(SocketPair, WakingABlockedReceiveAvailable) {
  ExpectWokenReadReturns([](int* count) {
    char err[kErrTextBytes];
    char buffer[4];
    RecvAvailable(5, buffer, 4, count, 10000, err);
  });
}

TEST(SocketApi, BadIndicesAndUnconnectedSlots) {
  char err[kErrTextBytes];
  char buffer[4];
  int count = 0;
  EXPECT_EQ(TCP_Recv(kSocketSlots, buffer, 4, &count, 0, 0, err), 10014);
  EXPECT_EQ(TCP_Recv(9, buffer, 4, &count, 0, 0, err), 10038);
  EXPECT_EQ(TCP_Send(9, "a", &count, 1, 0, 0, err), 10038);
  EXPECT_EQ(TCP_ServerConnect(-1, "localhost", 1, kSocketStream, err), 10022);
}

// The program itself exports the timers and the socket API under their
// plain names, for the libraries it loads.
TEST(SocketApi, ProgramExportsTimersAndSockets) {
  const std::string command = std::string("nm -D --defined-only ") + SHEAVE_PROGRAM_PATH;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> exported;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    char kind = 0;
    char name[400] = {};
    if (std::sscanf(line, "%*s %c %399s", &kind, name) == 2 && kind == 'T') exported.insert(name);
  }
  ASSERT_EQ(::pclose(pipe), 0);
  for (const char* name : {"StartTimer", "StopTimer", "GetTimerValue", "SetTimerValue", "GetMS", "TCP_WinsockStart",
                           "TCP_WinsockStop", "TCP_ServerConnect", "TCP_ClientConnect", "TCP_Send", "TCP_Recv",
                           "TCP_EmptyRecvBuffer", "TCP_Disconnect", "TCP_ErrorText"}) {
    EXPECT_EQ(exported.count(name), 1u) << name;
  }
}

}  // namespace
}  // namespace sheave
