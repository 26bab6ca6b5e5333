#include "stacks/capstan/copy.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "stacks/capstan/sap_log.h"
#include "stacks/capstan/test_doubles/layer_doubles.h"
#include "testing/wait_until.h"

namespace capstan {
namespace {

using testing::Layer3Double;
using testing::T1EngineDouble;

// Waits for another thread's progress. The deadline is generous: it only
// bounds a hung test, and a loaded machine may hold the other thread back for
// seconds.
template <class Done>
bool Eventually(Done&& done) {
  return q4700_test::WaitUntil(done, 15000, std::chrono::milliseconds(10));
}

// The streaming copy (copy 1, its stack thread running once a block came
// in) and the front end's copy (copy 2), each over its own layer doubles.
struct TwoCopies {
  T1EngineDouble engine1, engine2;
  Layer3Double l3_1, l3_2;
  std::unique_ptr<CapstanCopy> service = std::make_unique<CapstanCopy>();
  std::unique_ptr<CapstanCopy> front = std::make_unique<CapstanCopy>();

  void Start() {
    ASSERT_EQ(service->Init(1, {&engine1, &l3_1}), InitStep::kReady);
    ASSERT_EQ(front->Init(2, {&engine2, &l3_2}), InitStep::kReady);
    std::vector<IqPair> block(100);
    service->ring().WriteRxIq(block.data(), 100);
    ASSERT_TRUE(Eventually([&] { return service->thread_running(); }));
  }
};

std::vector<std::uint32_t> GoodConfigWords() {
  std::vector<std::uint32_t> w(kConfigWords, 0);
  w[0] = 1;
  w[1] = 1;
  w[2] = 9;
  return w;
}

// Two copies as the front end and the signal service hold them: the front
// end's copy queues a configuration, which waits until the other copy's first
// streaming call releases its stack thread; then the stack thread hands it to
// layer 3 and the received slots to the engine. Shutdown joins the threads.
TEST(CapstanCopy, RequestsWaitForStreamingAndReachLayer3) {
  T1EngineDouble engine1, engine2;
  Layer3Double l3_1, l3_2;
  auto service = std::make_unique<CapstanCopy>();
  auto front = std::make_unique<CapstanCopy>();
  ASSERT_EQ(service->Init(1, {&engine1, &l3_1}), InitStep::kReady);
  ASSERT_EQ(front->Init(2, {&engine2, &l3_2}), InitStep::kReady);
  EXPECT_EQ(service->instance()->ucCopy, 1);
  EXPECT_EQ(front->instance()->ucCopy, 2);
  EXPECT_EQ(front->shared()->stMeasurementResults.dPowerLevel, -95.0);
  EXPECT_TRUE(l3_1.attached);

  auto log = MakeSapLog("");
  FrontEnd front_end(front->port(), *log);
  const std::vector<std::uint32_t> cfg = GoodConfigWords();
  ASSERT_EQ(front_end.WriteConfig(cfg.data()), DLL_SUCCESS);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(l3_1.api_count.load() + l3_2.api_count.load(), 0);  // nobody streams yet
  EXPECT_FALSE(service->streaming());

  std::vector<IqPair> block(5120, IqPair{100, -100});
  EXPECT_EQ(service->ring().WriteRxIq(block.data(), 5120), 0);
  EXPECT_TRUE(service->streaming());
  EXPECT_TRUE(Eventually([&] { return l3_1.api_count.load() == 1; }));
  EXPECT_TRUE(Eventually([&] { return engine1.downlink_calls.load() == 1; }));
  std::vector<IqPair> tx(3200);
  std::uint32_t count = 3200;
  EXPECT_EQ(service->ring().ReadTxIq(tx.data(), &count), 0);

  // The service's copy goes while the front end's stays: the shared mapping
  // stays usable; a request is queued again.
  service->DeInit();
  EXPECT_FALSE(service->started());
  ASSERT_EQ(front_end.WriteConfig(cfg.data()), DLL_SUCCESS);
  front->DeInit();

  ASSERT_EQ(l3_1.api_messages.size(), 1u);
  EXPECT_EQ(l3_1.api_messages[0].BsTestDataType, BSTEST_SIMPLE_L3_CONFIG_MESSAGE);
  EXPECT_EQ(l3_1.api_messages[0].aulPayload[2], 9u);
  EXPECT_TRUE(l3_2.api_messages.empty());
  EXPECT_EQ(engine1.generated.size(), kUplinkSlotsAtStart + 1);  // 13 ahead, one refill
  EXPECT_EQ(engine1.calls[0].count, 2947u);
}

// A token file asked for in the front end's copy: that copy saves its pool
// as "..._Second", and the streaming copy, asked through the shared name and
// its trigger, saves its own as "..._First" on a saving thread that its
// shutdown joins.
TEST(CapstanCopy, EachCopySavesItsOwnTokenFile) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("capstan_copy_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  TwoCopies copies;
  ASSERT_NO_FATAL_FAILURE(copies.Start());
  CapstanCopy* service = copies.service.get();
  CapstanCopy* front = copies.front.get();

  const std::string name = (folder / "run_second.tkn").string();
  EXPECT_EQ(front->WriteToken(name.c_str()), 0);
  const std::filesystem::path first = folder / "run_First.tkn";
  const std::filesystem::path second = folder / "run_Second.tkn";
  EXPECT_TRUE(Eventually([&] {
    return std::filesystem::exists(first) &&
           std::filesystem::file_size(first) == kTokenMappingBytes + stk::kTokenFileMagicBytes;
  }));
  service->DeInit();
  front->DeInit();
  ASSERT_TRUE(std::filesystem::exists(second));
  EXPECT_EQ(std::filesystem::file_size(second), kTokenMappingBytes + stk::kTokenFileMagicBytes);
  std::ifstream in(first, std::ios::binary);
  char magic[14] = {};
  in.read(magic, 14);
  EXPECT_EQ(std::string(magic, 14), std::string("J9_MEMPOOL_V1\0", 14));
  std::filesystem::remove_all(folder);
}

// A failed check of the engine, on the transmit thread with the engine's
// lock held, has the streaming copy's pool saved by its stack thread's
// saver: "Capstan_First.token" in the library's private folder.
TEST(CapstanCopy, AFailedEngineCheckSavesThePool) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("capstan_fault_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  ::setenv("TMPDIR", folder.c_str(), 1);
  TwoCopies copies;
  ASSERT_NO_FATAL_FAILURE(copies.Start());
  CapstanCopy* service = copies.service.get();
  CapstanCopy* front = copies.front.get();
  const std::filesystem::path token = folder / ("capstan-" + std::to_string(::getuid())) / "Capstan_First.token";
  EXPECT_FALSE(std::filesystem::exists(token));
  std::thread transmit([&] { copies.engine1.FailCheck(); });
  transmit.join();
  EXPECT_TRUE(Eventually([&] {
    return std::filesystem::exists(token) &&
           std::filesystem::file_size(token) == kTokenMappingBytes + stk::kTokenFileMagicBytes;
  }));
  service->DeInit();
  front->DeInit();
  std::filesystem::remove_all(folder);
}

// The front end's status shows the streaming copy's work state while its
// stack side runs, and none (work state 0) before it runs and once it
// stopped, whatever the last record says.
TEST(CapstanCopy, StatusShowsNoWorkWhileNoStackSideRuns) {
  T1EngineDouble engine1, engine2;
  Layer3Double l3_1, l3_2;
  l3_2.work_state = 8;
  auto service = std::make_unique<CapstanCopy>();
  CapstanCopy front;
  ASSERT_EQ(service->Init(1, {&engine1, &l3_1}), InitStep::kReady);
  ASSERT_EQ(front.Init(2, {&engine2, &l3_2}), InitStep::kReady);
  std::uint32_t status[kStatusWords];
  front.port().ReadStatus(status);
  EXPECT_EQ(status[1], 0u) << "no stack side has streamed yet";
  std::vector<IqPair> block(100);
  service->ring().WriteRxIq(block.data(), 100);
  ASSERT_TRUE(Eventually([&] { return service->thread_running(); }));
  front.port().ReadStatus(status);
  EXPECT_EQ(status[1], 8u);
  service->DeInit();
  front.port().ReadStatus(status);
  EXPECT_EQ(status[1], 0u) << "the stack side stopped";
  front.DeInit();
}

TEST(CapstanCopy, MissingLayersOrASecondCopyAloneDoNotStart) {
  T1EngineDouble engine;
  Layer3Double l3;
  CapstanCopy copy;
  EXPECT_EQ(copy.Init(1, {nullptr, &l3}), InitStep::kTokenMapping);
  EXPECT_EQ(copy.Init(2, {&engine, &l3}), InitStep::kSharedObjects);  // no copy 1 made the objects
  EXPECT_FALSE(copy.started());
}

}  // namespace
}  // namespace capstan
