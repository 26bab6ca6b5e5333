// One or two copies of the shell in this process, on the layers' stand-ins:
// the roles, the side decision, the queues and their routing, the I/Q
// hand-over and the measurement queries.
#include "stacks/bowline/shell/bowline_system.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "platform/named_mutex.h"
#include "platform/names.h"
#include "stacks/bowline/shell/instance_lock.h"
#include "stacks/bowline/shell/status_codes.h"
#include "stacks/bowline/shell/test_layers/layer_doubles.h"
#include "stacks/bowline/shell/test_layers/test_support.h"
#include "stacks/bowline/shell/test_layers/token_reader.h"
#include "stacks/bowline/shell/trace_ids.h"

namespace bowline {
namespace {

using test::ApiArea;
using test::WaitUntil;
using test::ApiDoubleArea;
using test::UMacDoubleArea;
using test::L3Area;
using test::UMacArea;

// The stand-ins' areas are written under the copy's instance lock by
// whichever thread runs the layers; the tests read and change them under it.
template <class F>
void Locked(CBowline_System& copy, F&& f) {
  SemaphoreGuard lock(copy, copy.instance_lock(), "test");
  ASSERT_TRUE(lock.taken());
  f(*copy.Instance());
}
UMacDoubleArea UMac(CBowline_System& copy) {
  UMacDoubleArea a{};
  Locked(copy, [&](BowlineInstance& i) { a = UMacArea(i); });
  return a;
}
test::L3DoubleArea L3(CBowline_System& copy) {
  test::L3DoubleArea a{};
  Locked(copy, [&](BowlineInstance& i) { a = L3Area(i); });
  return a;
}
ApiDoubleArea Api(CBowline_System& copy) {
  ApiDoubleArea a{};
  Locked(copy, [&](BowlineInstance& i) { a = ApiArea(i); });
  return a;
}
void SetGenerateLimit(CBowline_System& copy, std::uint32_t limit) {
  Locked(copy, [&](BowlineInstance& i) { UMacArea(i).generate_limit = limit; });
}
// A flag another thread or process writes.
std::uint8_t Flag(std::uint8_t& flag) { return std::atomic_ref<std::uint8_t>(flag).load(); }

std::unique_ptr<CBowline_System> StartCopy() {
  auto copy = std::make_unique<CBowline_System>();
  if (!copy->System_Init()) return nullptr;
  return copy;
}

BowlineL3Msg L3Msg(std::uint32_t type, std::uint32_t word2 = 0) {
  BowlineL3Msg m{};
  m.w[0] = type;
  m.w[2] = word2;
  return m;
}

UMacMsg UMsg(std::uint32_t type, std::uint32_t kind = 0) {
  UMacMsg m{};
  m.w[0] = type;
  m.w[3] = kind;
  return m;
}

// ---- Process model ----

TEST(BowlineProcessModel, FirstCopyIsServerSecondClientThirdRefusedAndAStopLeavesNothing) {
  {
    auto server = StartCopy();
    ASSERT_NE(server, nullptr);
    auto client = StartCopy();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(server->pool_mode(), PoolMode::kServer);
    EXPECT_EQ(client->pool_mode(), PoolMode::kClient);
    EXPECT_EQ(server->Instance()->pool_mode, PoolMode::kServer);
    // Both see one shared mapping, set up by the server.
    EXPECT_EQ(client->Shared()->results.block_marker, kTokenID);
    EXPECT_EQ(std::memcmp(server->Instance()->lmac_area, &kTokenID, 4), 0);

    // A third copy neither clears nor joins the two.
    UMacArea(*client->Instance()).rx_calls = 7;
    CBowline_System third;
    EXPECT_FALSE(third.System_Init());
    EXPECT_EQ(third.Instance(), nullptr);
    EXPECT_EQ(UMacArea(*client->Instance()).rx_calls, 7u);
    char error[32];
    EXPECT_FALSE(third.Load_Advanced_Cfg(nullptr, error, sizeof error));
    EXPECT_STREQ(error, kNotInitializedText);
    char small[5];
    EXPECT_FALSE(third.Load_Advanced_Cfg(nullptr, small, sizeof small));
    EXPECT_STREQ(small, "DLL ");
  }
  EXPECT_EQ(test::BowlineFiles(), std::vector<std::string>{}) << "a clean stop leaves nothing in /dev/shm";
}

TEST(BowlineProcessModel, ShutdownTwiceDoesItsWorkOnceAndTheNextCopyIsServerAgain) {
  auto copy = StartCopy();
  ASSERT_NE(copy, nullptr);
  copy->System_DeInit();
  copy->System_DeInit();
  EXPECT_EQ(copy->Instance(), nullptr);
  auto next = StartCopy();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->pool_mode(), PoolMode::kServer);
}

TEST(BowlineProcessModel, TheFirstCallDecidesTheSideForGood) {
  auto stack = StartCopy();
  auto api = StartCopy();
  ASSERT_TRUE(stack && api);
  EXPECT_EQ(stack->side(), Side::kUndecided);
  std::vector<IqPair> block(5120);
  ASSERT_TRUE(stack->Protect_NewIqData(block.data(), 5120));
  std::uint32_t status[kStatusWords];
  ASSERT_TRUE(stack->RecFromSimpelApi_StatusMsg(status));
  EXPECT_EQ(stack->side(), Side::kStack);

  ASSERT_TRUE(api->RecFromSimpelApi_StatusMsg(status));
  std::uint32_t count = 100;
  api->Protect_GetIqData(block.data(), &count);
  EXPECT_EQ(api->side(), Side::kApi);
  EXPECT_EQ(status[test::kApiSide], 2u);
  EXPECT_EQ(status[test::kApiPoolMode], 2u);

  // Each side's system thread runs and says so in the shared mapping.
  EXPECT_TRUE(WaitUntil([&] { return Flag(stack->Shared()->stack_side_running) == 1 && Flag(api->Shared()->api_side_running) == 1; }));
  stack->System_DeInit();
  EXPECT_EQ(Flag(api->Shared()->stack_side_running), 0) << "a stopped stack side says so";
}

// The settings file of the first removable drive that holds one that loads.
TEST(BowlineProcessModel, StartUpLoadsTheFirstRemovableDriveSettingsFileThatLoads) {
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() / ("bowline_drives_" + std::to_string(::getpid()));
  std::filesystem::remove_all(base);
  const char* files[] = {"no settings here\n", "[ALOHA]\nMask;5;;\n", "[ALOHA]\nMask;7;;\n"};
  std::string roots;
  for (int k = 0; k < 3; ++k) {
    const auto root = base / ("drive" + std::to_string(k));
    std::filesystem::create_directories(root);
    std::ofstream(root / "Bowline_CFG.csv") << files[k];
    roots += (k == 0 ? "" : ":") + root.string() + "/";
  }
  ::setenv("Q4700_REMOVABLE_ROOTS", roots.c_str(), 1);
  {
    auto copy = StartCopy();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Instance()->settings.ALOHA.Mask, 5);
    EXPECT_EQ(copy->Shared()->settings.ALOHA.Mask, 5) << "handed on to the other copy";
    EXPECT_EQ(Api(*copy).settings_loaded, 1u);
  }
  std::filesystem::remove_all(base);
}

// A settings file found at start-up that is not applied (the search goes on)
// or applied with a faulty line is reported in the trace and on the
// loading program's console.
TEST(BowlineProcessModel, StartUpSettingsErrorsAreReportedInTheTraceAndOnTheConsole) {
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() / ("bowline_damaged_" + std::to_string(::getpid()));
  std::filesystem::remove_all(base);
  const std::filesystem::path damaged = base / "damaged", faulty = base / "faulty";
  for (const auto& root : {damaged, faulty}) std::filesystem::create_directories(root);
  std::ofstream(damaged / "Bowline_CFG.csv") << "[A";
  std::ofstream(faulty / "Bowline_CFG.csv") << "[ALOHA]\nMask;5\nVersion;9\n";
  ::setenv("Q4700_REMOVABLE_ROOTS", (damaged.string() + "/:" + faulty.string() + "/").c_str(), 1);
  testing::internal::CaptureStdout();
  auto copy = StartCopy();
  const std::string console = testing::internal::GetCapturedStdout();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Instance()->settings.ALOHA.Mask, 5) << "the faulty file's good lines are applied";
  const std::string refused = "File shorter than four bytes (empty or cut short)";
  const std::string fault = "Line 3: decimal number 9 not in range from 0 to 4, <9>";
  EXPECT_NE(console.find("Bowline: settings file " + (damaged / "Bowline_CFG.csv").string() + " not applied: " +
                         refused + "\n"),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("Bowline: settings file " + (faulty / "Bowline_CFG.csv").string() +
                         " applied with an error: " + fault + "\n"),
            std::string::npos)
      << console;

  ASSERT_TRUE(copy->WriteToken((base / "start.token").c_str()));
  std::vector<test::TraceRecord> records;
  for (const auto& entry : std::filesystem::directory_iterator(base)) {
    if (entry.path().extension() == ".token") records = test::ReadTokenFile(entry.path().string());
  }
  std::vector<std::pair<std::uint32_t, std::string>> texts;
  for (const test::TraceRecord& r : records) {
    const std::uint32_t id = r.id & 0x0FFFFFFFu;
    if (id == ShellText(kTraceSettingsFileRefused) || id == ShellText(kTraceSettingsFileFaulty)) {
      texts.emplace_back(id, r.text.substr(0, r.text.find('\0')));
    }
  }
  EXPECT_EQ(texts, (std::vector<std::pair<std::uint32_t, std::string>>{
                       {ShellText(kTraceSettingsFileRefused), refused}, {ShellText(kTraceSettingsFileFaulty), fault}}));
  copy.reset();
  ::setenv("Q4700_REMOVABLE_ROOTS", "", 1);
  std::filesystem::remove_all(base);
}

// ---- Queues ----

TEST(BowlineQueues, HandlesCarryTheRoleInBit31AndSkipZeroAndAllOnes) {
  auto server = StartCopy();
  auto client = StartCopy();
  ASSERT_TRUE(server && client);
  EXPECT_EQ(server->Next_Handle(), 0x80000001u);
  EXPECT_EQ(client->Next_Handle(), 0x00000001u);
  server->Instance()->handle_counter = 0xFFFFFFFDu;
  EXPECT_EQ(server->Next_Handle(), 0xFFFFFFFEu);
  EXPECT_EQ(server->Next_Handle(), 0x80000001u) << "0xFFFFFFFF is never a counter value";
}

TEST(BowlineQueues, SeventeenWritesKeepTheLastSixteenAndAnEmptyReadLeavesTheBuffer) {
  auto copy = StartCopy();
  ASSERT_NE(copy, nullptr);
  copy->SetModeWord(static_cast<std::uint32_t>(LayerMode::kFrontIsL3));  // the indication queue is the front end's
  for (std::uint32_t k = 1; k <= 17; ++k) {
    UMacMsg m = UMsg(UMacMsgType_Ind_Slot);
    m.w[1] = k;
    ASSERT_TRUE(copy->Protect_AddToMsgQueue_L3(m));
  }
  std::vector<std::uint32_t> seen;
  UMacMsg out{};
  while (copy->Protect_RecFromMsgQueue_L3(out)) seen.push_back(out.w[1]);
  std::vector<std::uint32_t> expected;
  for (std::uint32_t k = 2; k <= 17; ++k) expected.push_back(k);
  EXPECT_EQ(seen, expected);
  out.w[1] = 0xABCD;
  EXPECT_FALSE(copy->Protect_RecFromMsgQueue_L3(out));
  EXPECT_EQ(out.w[1], 0xABCDu);
  EXPECT_EQ(L3Area(*copy->Instance()).timers, 0u) << "layer mode 2 leaves the indication queue alone";
}

TEST(BowlineQueues, RequestsOfUnknownTypesAreRefusedWithoutUsingAHandle) {
  auto copy = StartCopy();
  ASSERT_NE(copy, nullptr);
  const std::uint32_t request[137] = {1, 7, 42};
  for (std::uint32_t type : {0u, 2u, 10u}) EXPECT_FALSE(copy->AddToMsgQueue_Api(request, type)) << type;
  EXPECT_EQ(copy->Instance()->handle_counter, 0u);
  EXPECT_EQ(copy->side(), Side::kUndecided);
  ASSERT_TRUE(copy->AddToMsgQueue_Api(request, 9));
  EXPECT_EQ(copy->side(), Side::kApi);
  ASSERT_TRUE(WaitUntil([&] { return Api(*copy).dtmf_state == 4; }));
  EXPECT_EQ(Api(*copy).dtmf_digit, 7u) << "word 3 of the request message is the digit";
  EXPECT_EQ(Api(*copy).last_handle, 0u);  // DTMF goes to the state, not a handler
  ASSERT_TRUE(copy->AddToMsgQueue_Api(request, 5));
  ASSERT_TRUE(WaitUntil([&] { return Api(*copy).dll_requests[5] == 1; }));
  EXPECT_EQ(Api(*copy).last_handle, 0x80000002u);
}

// Which local queues the system thread serves in each layer mode.
TEST(BowlineRouting, LayerModesLeaveTheirQueueToTheFrontEnd) {
  const struct {
    LayerMode mode;
    bool indications, l3_requests, api_messages, dll_requests;
  } cases[] = {
      {LayerMode::kAllInside, true, true, true, true},
      {LayerMode::kFrontIsApi, true, true, false, true},
      {LayerMode::kFrontIsL3, false, true, true, true},
      {LayerMode::kRequestsHeld, true, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    auto copy = StartCopy();
    ASSERT_NE(copy, nullptr);
    copy->SetModeWord(static_cast<std::uint32_t>(c.mode));
    // While the copy has no side, layer-3 and API messages stay local (an
    // API message is layer 3's; here it is written straight in).
    ASSERT_TRUE(copy->Protect_AddToMsgQueue_L3(UMsg(UMacMsgType_Confirm)));
    ASSERT_TRUE(copy->Protect_AddToMsgQueue_L3(L3Msg(5, 1)));
    ASSERT_TRUE(copy->Protect_AddToMsgQueue_UMac(UMsg(UMacMsgType_Req_Cfg)));
    ASSERT_TRUE(copy->AddToMsgQueue_Api(L3Msg(6)));
    const std::uint32_t ptt[3] = {1, 0, 0};
    ASSERT_TRUE(copy->AddToMsgQueue_Api(ptt, 8));  // the copy becomes the API side
    copy->Raw_Thread_System_HandleMsg();
    EXPECT_EQ(UMac(*copy).handled[UMacMsgType_Req_Cfg], 1u) << "the upper-MAC queue is always served";
    EXPECT_EQ(L3(*copy).confirms, c.indications ? 1u : 0u);
    EXPECT_EQ(L3(*copy).api_requests, c.l3_requests ? 1u : 0u);
    EXPECT_EQ(Api(*copy).l3_messages, c.api_messages ? 1u : 0u);
    EXPECT_EQ(Api(*copy).dll_requests[8], c.dll_requests ? 1u : 0u);
  }
}

TEST(BowlineRouting, AMessagePostedDuringASweepIsHandledInTheSameWakeUpAndBadPduKindsAreDropped) {
  auto copy = StartCopy();
  ASSERT_NE(copy, nullptr);
  BowlineInstance& inst = *copy->Instance();
  ASSERT_TRUE(copy->Protect_AddToMsgQueue_L3(L3Msg(5, test::kEchoToUMac)));
  for (std::uint32_t kind : {1u, 2u, 3u, 4u, 5u, 11u, 12u}) {
    ASSERT_TRUE(copy->Protect_AddToMsgQueue_L3(UMsg(UMacMsgType_Ind_Pdu, kind)));
  }
  ASSERT_TRUE(copy->Protect_AddToMsgQueue_UMac(UMsg(UMacMsgType_Disable)));
  copy->Raw_Thread_System_HandleMsg();
  EXPECT_EQ(UMacArea(inst).handled[UMacMsgType_Req_Pdu], 1u) << "layer 3's request to the upper MAC";
  EXPECT_EQ(L3Area(inst).csbks, 1u);
  EXPECT_EQ(L3Area(inst).udts, 1u);
  EXPECT_EQ(L3Area(inst).voices, 2u);
  EXPECT_EQ(UMacArea(inst).disabled, 1u);
  EXPECT_EQ(UMacArea(inst).cleared_slots, 3u);
}

// Layer 3 on the stack side and the application layer on the API side meet
// only through the shared queues; with no API side running, layer 3's
// messages for it are refused.
TEST(BowlineRouting, SharedQueuesCarryMessagesBetweenTheSides) {
  auto stack = StartCopy();
  auto api = StartCopy();
  ASSERT_TRUE(stack && api);
  std::vector<IqPair> block(100);
  ASSERT_TRUE(stack->Protect_NewIqData(block.data(), 100));
  ASSERT_TRUE(WaitUntil([&] { return Flag(stack->Shared()->stack_side_running) == 1; }));
  EXPECT_FALSE(stack->AddToMsgQueue_Api(L3Msg(6))) << "no API side runs yet";

  std::uint32_t status[kStatusWords];
  ASSERT_TRUE(api->RecFromSimpelApi_StatusMsg(status));
  ASSERT_TRUE(WaitUntil([&] { return Flag(api->Shared()->api_side_running) == 1; }));
  ASSERT_TRUE(stack->AddToMsgQueue_Api(L3Msg(6)));
  EXPECT_TRUE(WaitUntil([&] { return Api(*api).l3_messages >= 1; }));
  ASSERT_TRUE(api->AddToMsgQueue_L3(L3Msg(5, 0x77)));
  EXPECT_TRUE(WaitUntil([&] { return L3(*stack).last_api_word2 == 0x77; }));
  EXPECT_EQ(L3(*api).api_requests, 0u) << "the API side's own layer 3 is not used";
}

// Messages for the stack side while none runs wait in the shared queue for
// the next one, which takes them when it starts; a full queue refuses the
// next message (and the front end's next request) instead of overwriting
// one. The application layer hears that the stack side it saw has ended and
// that a new one runs.
TEST(BowlineRouting, MessagesWaitForTheNextStackSideAndAFullQueueRefuses) {
  auto stack = StartCopy();
  auto api = StartCopy();
  ASSERT_TRUE(stack && api);
  std::vector<IqPair> block(100);
  ASSERT_TRUE(stack->Protect_NewIqData(block.data(), 100));
  std::uint32_t status[kStatusWords];
  ASSERT_TRUE(WaitUntil([&] { return Flag(stack->Shared()->stack_side_running) == 1; }));
  ASSERT_TRUE(api->RecFromSimpelApi_StatusMsg(status));
  stack.reset();
  ASSERT_TRUE(api->RecFromSimpelApi_StatusMsg(status));
  EXPECT_EQ(Api(*api).stack_lost, 1u);
  EXPECT_EQ(Api(*api).stack_started, 0u);

  for (std::uint32_t k = 1; k <= kQueueSlots; ++k) ASSERT_TRUE(api->AddToMsgQueue_L3(L3Msg(5, k))) << k;
  EXPECT_FALSE(api->AddToMsgQueue_L3(L3Msg(5, 99))) << "a full queue keeps its messages";
  const std::uint32_t paging[2] = {1, 7};
  EXPECT_FALSE(api->AddToMsgQueue_Api(paging, 4)) << "a request that cannot go on is refused";

  auto next = StartCopy();
  ASSERT_NE(next, nullptr);
  ASSERT_TRUE(next->Protect_NewIqData(block.data(), 100));
  EXPECT_TRUE(WaitUntil([&] { return L3(*next).api_requests == kQueueSlots; })) << L3(*next).api_requests;
  EXPECT_EQ(L3(*next).last_api_word2, kQueueSlots) << "in the order they were queued";
  ASSERT_TRUE(api->RecFromSimpelApi_StatusMsg(status));
  EXPECT_EQ(Api(*api).stack_started, 1u);
  EXPECT_TRUE(api->AddToMsgQueue_Api(paging, 4));
}

// Layer 3 and the application layer answer each other across the shared
// queues, several exchanges at once, so both system threads often handle a
// message while the other posts to them: every answer arrives.
TEST(BowlineRouting, AnswersCrossingBetweenTheSidesAreNeitherLostNorHeldUp) {
  auto stack = StartCopy();
  auto api = StartCopy();
  ASSERT_TRUE(stack && api);
  std::vector<IqPair> block(100);
  ASSERT_TRUE(stack->Protect_NewIqData(block.data(), 100));
  std::uint32_t status[kStatusWords];
  ASSERT_TRUE(api->RecFromSimpelApi_StatusMsg(status));
  ASSERT_TRUE(WaitUntil([&] {
    return Flag(stack->Shared()->stack_side_running) == 1 && Flag(api->Shared()->api_side_running) == 1;
  }));
  constexpr std::uint32_t kExchanges = 8;
  constexpr std::uint32_t kRounds = 200;
  for (std::uint32_t k = 0; k < kExchanges; ++k) {
    BowlineL3Msg ping = L3Msg(5, test::kPing);
    ping.w[3] = kRounds - 1;
    SemaphoreGuard lock(*api, api->instance_lock(), "test");
    ASSERT_TRUE(api->AddToMsgQueue_L3(ping));
  }
  EXPECT_TRUE(WaitUntil([&] { return Api(*api).pongs == kExchanges * kRounds; }, 10000)) << Api(*api).pongs;
}

// A bounded wait that does not succeed skips the work and raises no lock's count.
TEST(BowlineQueues, AFailedWaitForTheInstanceLockSkipsTheWorkAndReleasesNothing) {
  auto copy = StartCopy();
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->instance_lock()->Wait(0), plat::WaitStatus::kSignaled);
  EXPECT_FALSE(copy->Protect_AddToMsgQueue_UMac(UMsg(UMacMsgType_Req_Cfg)));
  UMacMsg out{};
  EXPECT_FALSE(copy->Protect_RecFromMsgQueue_UMac(out));
  EXPECT_EQ(copy->Measurement_ResetMeasurementData(), -1);
  ASSERT_TRUE(copy->instance_lock()->Release());
  EXPECT_EQ(copy->instance_lock()->Wait(0), plat::WaitStatus::kSignaled);
  EXPECT_EQ(copy->instance_lock()->Wait(0), plat::WaitStatus::kTimedOut) << "the count is still 1";
  copy->instance_lock()->Release();
  EXPECT_FALSE(copy->Protect_RecFromMsgQueue_UMac(out)) << "nothing was queued while the lock was held";
}

// A message step of the system thread that cannot take the instance lock
// (another thread holds it) runs no layer, and the messages it left are
// handled once the lock is free, without a new message to wake it.
TEST(BowlineQueues, AMessageStepWithoutTheLockRunsNoLayerAndIsTriedAgain) {
  auto copy = StartCopy();
  ASSERT_NE(copy, nullptr);
  std::vector<IqPair> block(100);
  ASSERT_TRUE(copy->Protect_NewIqData(block.data(), 100));
  ASSERT_TRUE(WaitUntil([&] { return copy->system_thread_running(); }));
  std::uint32_t handled_while_held = 99;
  std::thread holder([&] {
    SemaphoreGuard lock(*copy, copy->instance_lock(), "test");
    ASSERT_TRUE(lock.taken());
    ASSERT_TRUE(copy->AddToMsgQueue_UMac(UMsg(UMacMsgType_Req_Cfg)));
    // Several of the system thread's bounded waits pass meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    handled_while_held = UMacArea(*copy->Instance()).handled[UMacMsgType_Req_Cfg];
  });
  holder.join();
  EXPECT_EQ(handled_while_held, 0u) << "no layer ran while another thread held the lock";
  EXPECT_TRUE(WaitUntil([&] { return UMac(*copy).handled[UMacMsgType_Req_Cfg] == 1; }));
}

// The measurement thread measures on its own record and writes the results
// only under their lock: while another thread holds it the results keep
// their old validity and the capture stays marked new; once it is free the
// values arrive.
TEST(BowlineMeasurement, ResultsAreWrittenOnlyUnderTheirLock) {
  auto copy = StartCopy();
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->Shared(), nullptr);
  DmrMeasurementResults& results = *copy->Results();
  const auto validity = [&] { return std::atomic_ref<std::uint32_t>(results.result_flags).load(); };
  const auto fresh = [&] { return std::atomic_ref<std::uint8_t>(results.ready).load(); };
  test::SetMeasurement(kValidRf1);
  std::atomic<int> stage{0};
  std::thread holder([&] {
    auto lock = plat::NamedMutex::Open(kMeasResultsName);
    ASSERT_NE(lock, nullptr);
    ASSERT_EQ(lock->Wait(1000), plat::WaitStatus::kSignaled);
    stage = 1;
    while (stage != 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    lock->Release();
  });
  ASSERT_TRUE(WaitUntil([&] { return stage == 1; }));
  std::vector<IqPair> block(100);
  ASSERT_TRUE(copy->Protect_NewIqData(block.data(), 100));
  EXPECT_TRUE(WaitUntil([&] { return fresh() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  EXPECT_EQ(validity(), 0u) << "nothing written while the lock is held";
  EXPECT_EQ(fresh(), 1) << "the capture is still waiting";
  stage = 2;
  holder.join();
  EXPECT_TRUE(WaitUntil([&] { return validity() == kValidRf1 && fresh() == 0; }));
  float rf1 = 0;
  EXPECT_EQ(copy->Measurement_RFMeasurements(&rf1, nullptr), 0);
  EXPECT_EQ(rf1, 1.5f);
}

// ---- I/Q hand-over ----

TEST(BowlineIqHandover, QueuedModeHandsTheReceiverPiecesWithinFifoBlocks) {
  auto copy = StartCopy();
  ASSERT_NE(copy, nullptr);
  std::vector<IqPair> block(5120);
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(copy->Protect_NewIqData(block.data(), 5120));
    ASSERT_TRUE(WaitUntil([&] { return UMac(*copy).rx_samples == 5120u * (k + 1); }));
  }
  const UMacDoubleArea umac = UMac(*copy);
  EXPECT_EQ(std::vector<std::uint32_t>(umac.rx_pieces, umac.rx_pieces + umac.rx_calls),
            (std::vector<std::uint32_t>{5120, 1120, 4000, 2240, 2880}));
  EXPECT_EQ(copy->side(), Side::kStack);
  EXPECT_TRUE(WaitUntil([&] { return L3(*copy).timers == umac.rx_calls; }))
      << "the receive path's indications reach layer 3";
}

// Once the service transmits, each received piece comes with the queues
// around the air (the transmit pairs not yet read, the received pairs
// behind the piece), from which the upper MAC counts the slot on the air.
TEST(BowlineIqHandover, ReceivedPiecesComeWithTheQueuesAroundTheAirOnceTheServiceTransmits) {
  auto copy = StartCopy();
  ASSERT_NE(copy, nullptr);
  std::vector<IqPair> block(5120);
  ASSERT_TRUE(copy->Protect_NewIqData(block.data(), 5120));
  ASSERT_TRUE(WaitUntil([&] { return UMac(*copy).rx_calls == 1; }));
  std::vector<IqPair> out(3200);
  std::uint32_t count = 3200;
  ASSERT_TRUE(copy->Protect_GetIqData(out.data(), &count));
  ASSERT_TRUE(WaitUntil([&] { return copy->tx_fifo().Available() >= 3200; }));
  // This block fills the first FIFO block (1120) and goes on in the next (4000).
  ASSERT_TRUE(copy->Protect_NewIqData(block.data(), 5120));
  ASSERT_TRUE(WaitUntil([&] { return UMac(*copy).rx_calls == 3; }));
  const UMacDoubleArea umac = UMac(*copy);
  EXPECT_EQ(std::vector<std::uint32_t>(umac.air_rx_queued, umac.air_rx_queued + 3),
            (std::vector<std::uint32_t>{0, 4000 + 1, 0 + 1}))
      << "none before the service transmits, then the received pairs behind each piece";
  EXPECT_EQ(umac.air_tx_queued, copy->tx_fifo().Available());
}

TEST(BowlineIqHandover, FirstTransmitCallPrimesTheFifoInSlotBlocksAndLaterCallsFindItReady) {
  auto copy = StartCopy();
  ASSERT_NE(copy, nullptr);
  std::vector<IqPair> out(3200);
  std::uint32_t count = 3200;
  ASSERT_TRUE(copy->Protect_GetIqData(out.data(), &count));
  EXPECT_EQ(count, 3200u);
  EXPECT_EQ(std::atomic_ref<std::uint32_t>(copy->Instance()->physical.tx_queue_target).load(), 3200u);
  EXPECT_EQ(UMac(*copy).tx_largest_request, 1440u);
  EXPECT_GE(UMac(*copy).tx_samples, 3200u);
  for (std::int16_t k = 0; k < 3200; ++k) ASSERT_EQ(out[k].I, k) << "the generated samples in order";
  for (int call = 1; call < 6; ++call) {
    // The system thread refills between the service's calls (66.7 ms apart).
    ASSERT_TRUE(WaitUntil([&] { return copy->tx_fifo().Available() >= 3200; }));
    count = 3200;
    ASSERT_TRUE(copy->Protect_GetIqData(out.data(), &count));
    ASSERT_EQ(count, 3200u);
    ASSERT_EQ(static_cast<std::uint16_t>(out[0].I), static_cast<std::uint16_t>(3200 * call));
  }
  EXPECT_EQ(UMac(*copy).tx_largest_request, 1440u);
}

TEST(BowlineIqHandover, TheTransmitFifoIsRefilledWithTheNextReceivedBlockOrWhenANextReadWouldFallShort) {
  auto copy = StartCopy();
  ASSERT_NE(copy, nullptr);
  std::vector<IqPair> out(3200);
  std::uint32_t count = 3200;
  ASSERT_TRUE(copy->Protect_GetIqData(out.data(), &count));
  ASSERT_TRUE(WaitUntil([&] { return copy->tx_fifo().Available() >= 3200; }));
  // A read that leaves the next one queued wakes nobody for a refill ...
  const std::int64_t queued = copy->tx_fifo().Available();
  count = 1000;
  ASSERT_TRUE(copy->Protect_GetIqData(out.data(), &count));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(copy->tx_fifo().Available(), queued - 1000);
  // ... the next received block tops the FIFO up in its own wake-up ...
  std::vector<IqPair> block(5120);
  ASSERT_TRUE(copy->Protect_NewIqData(block.data(), 5120));
  EXPECT_TRUE(WaitUntil([&] { return copy->tx_fifo().Available() >= 3200; }));
  // ... and without received blocks, a read that leaves the next one short
  // has the FIFO refilled at once.
  for (int read = 0; read < 8; ++read) {
    count = 1000;
    ASSERT_TRUE(copy->Protect_GetIqData(out.data(), &count));
    ASSERT_EQ(count, 1000u);
    ASSERT_TRUE(WaitUntil([&] { return copy->tx_fifo().Available() >= 1000; })) << read;
  }
}

TEST(BowlineIqHandover, AShortTransmitAnswerIsFollowedBySilence) {
  auto copy = StartCopy();
  ASSERT_NE(copy, nullptr);
  SetGenerateLimit(*copy, 0);
  std::vector<IqPair> out(3200, IqPair{99, 99});
  std::uint32_t count = 3200;
  EXPECT_FALSE(copy->Protect_GetIqData(out.data(), &count)) << "nothing generated, nothing handed out";
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(out[0].I, 0);
  // The priming pass, the empty-FIFO pass, then the system thread's refill.
  ASSERT_TRUE(WaitUntil([&] { return UMac(*copy).tx_calls >= 3; }));

  SetGenerateLimit(*copy, 500);
  std::fill(out.begin(), out.end(), IqPair{99, 99});
  count = 3200;
  ASSERT_TRUE(copy->Protect_GetIqData(out.data(), &count));
  EXPECT_EQ(count, 500u);
  for (std::uint32_t k = count; k < 3200; ++k) ASSERT_EQ(out[k].I, 0) << k;
}

TEST(BowlineIqHandover, DirectModeRunsTheLayersOnTheCallingThreadInReceiveChunks) {
  auto copy = StartCopy();
  ASSERT_NE(copy, nullptr);
  const std::uint32_t option1[3] = {1, 1, 0};
  ASSERT_TRUE(copy->layers().umac->Set_Physical_Option(option1));
  std::vector<float> samples(2 * 20000);
  ASSERT_TRUE(copy->Protect_NewIqData(samples.data(), 20000));
  const UMacDoubleArea umac = UMac(*copy);
  EXPECT_EQ(std::vector<std::uint32_t>(umac.rx_pieces, umac.rx_pieces + umac.rx_calls),
            (std::vector<std::uint32_t>{7344, 7344, 5312}));

  SetGenerateLimit(*copy, 3000);
  std::vector<float> out(2 * 8000, 7.0f);
  std::uint32_t count = 8000;
  ASSERT_TRUE(copy->Protect_GetIqData(out.data(), &count));
  EXPECT_EQ(count, 8000u);
  EXPECT_EQ(out[2 * 7999], 7999.0f) << "each pass writes behind the last";

  // A generator that gives nothing ends the call instead of spinning.
  SetGenerateLimit(*copy, 0);
  const std::uint32_t calls = UMac(*copy).tx_calls;
  count = 8000;
  EXPECT_FALSE(copy->Protect_GetIqData(out.data(), &count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(UMac(*copy).tx_calls, calls + 1);
  EXPECT_EQ(out[0], 0.0f);

  // A call that cannot take the lock (another thread holds it) generates
  // nothing and answers silence.
  SetGenerateLimit(*copy, 3000);
  std::fill(out.begin(), out.end(), 7.0f);
  std::atomic<int> stage{0};
  std::thread holder([&] {
    SemaphoreGuard lock(*copy, copy->instance_lock(), "test");
    stage = lock.taken() ? 1 : -1;
    while (stage == 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  EXPECT_TRUE(WaitUntil([&] { return stage != 0; }));
  EXPECT_EQ(stage.load(), 1) << "the other thread holds the lock";
  count = 8000;
  const bool handed_out = copy->Protect_GetIqData(out.data(), &count);
  stage = 2;
  holder.join();
  EXPECT_FALSE(handed_out);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(UMac(*copy).tx_calls, calls + 1) << "the upper MAC did not run";
  EXPECT_EQ(std::count(out.begin(), out.end(), 0.0f), static_cast<std::ptrdiff_t>(out.size()));
}

TEST(BowlineIqHandover, MissingSamplesOrCountAreRefused) {
  auto copy = StartCopy();
  ASSERT_NE(copy, nullptr);
  IqPair one{};
  EXPECT_FALSE(copy->Protect_NewIqData(nullptr, 10));
  EXPECT_FALSE(copy->Protect_NewIqData(&one, 0));
  std::uint32_t count = 10;
  EXPECT_FALSE(copy->Protect_GetIqData(nullptr, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(copy->side(), Side::kUndecided);
}

// ---- Measurement ----

float AsFloat(std::uint32_t bits) { return std::bit_cast<float>(bits); }

TEST(BowlineMeasurement, QueriesAnswerByValidityBits) {
  auto copy = StartCopy();
  ASSERT_NE(copy, nullptr);
  float rf1 = 0, rf2 = 0;
  EXPECT_EQ(copy->Measurement_RFMeasurements(&rf1, &rf2), -1) << "before the first measurement";
  EXPECT_EQ(std::bit_cast<std::uint32_t>(rf1), kQuietNaN32);

  test::SetMeasurement(kValidRf1 | kValidPowerProfile | kValidDistribution | (kValidSymbols0 << 2) |
                       kValidQuality1);
  std::vector<IqPair> block(100);
  ASSERT_TRUE(copy->Protect_NewIqData(block.data(), 100));
  ASSERT_TRUE(WaitUntil([&] { return std::atomic_ref<std::uint32_t>(copy->Results()->result_flags).load() != 0; }));

  EXPECT_EQ(copy->Measurement_RFMeasurements(&rf1, &rf2), 0);
  EXPECT_EQ(rf1, 1.5f);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(rf2), kQuietNaN32);

  std::vector<float> power(288);
  EXPECT_EQ(copy->Measurement_QueryPower(power.data(), 144), 1);
  EXPECT_EQ(copy->Measurement_QueryPower(power.data(), 72), 0);
  EXPECT_EQ(power[1], 2.0f);
  EXPECT_EQ(power[71], 142.0f);
  EXPECT_EQ(copy->Measurement_QueryPower(power.data(), 288), 0);
  EXPECT_EQ(power[2], 1.0f);
  EXPECT_EQ(power[3], 1.0f);

  std::vector<float> dist(596);
  std::uint32_t n = 595;
  EXPECT_EQ(copy->Measurement_QueryDistribution(dist.data(), &n), -1);
  EXPECT_EQ(n, 595u);
  n = 596;
  EXPECT_EQ(copy->Measurement_QueryDistribution(dist.data(), &n), 0);
  EXPECT_EQ(dist[595], 595.0f);

  std::vector<double> eye(936);
  std::uint32_t fresh = 9;
  EXPECT_EQ(copy->Measurement_ProvideEyeData(eye.data(), &fresh), -1) << "eye data not in this measurement";
  EXPECT_EQ(fresh, 0u);

  SymbolStatistics s[5];
  EXPECT_EQ(copy->Measurement_QuerySymbols(&s[0], &s[1], &s[2], &s[3], &s[4]), 0);
  EXPECT_EQ(s[2].v[1], 21.0f);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(s[0].v[0]), kQuietNaN32);

  float q[4];
  double profile[132] = {};
  EXPECT_EQ(copy->Measurement_ProcessQuality(&q[0], &q[1], &q[2], profile, &q[3]), 0);
  EXPECT_EQ(q[0], 1.0f);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(q[1]), kQuietNaN32);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(profile[0]), kQuietNaN64);

  EXPECT_EQ(copy->Measurement_ResetMeasurementData(), 0);
  EXPECT_EQ(copy->Measurement_RFMeasurements(&rf1, &rf2), -1);
  EXPECT_EQ(copy->Measurement_QueryPower(power.data(), 144), -1);
  EXPECT_EQ(AsFloat(kQuietNaN32) != AsFloat(kQuietNaN32), true);
}

}  // namespace
}  // namespace bowline
