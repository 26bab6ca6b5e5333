/*
 * Tests the option-library frame: host detection by program path, data-folder and data-file-table
 * paths, the streaming argument rules, binding into the shared-data library, the generator status
 * byte, the attach skeleton, the export shape and the cross-process mutex. Some tests start the
 * service and front-end helper programs and question them through HostProcess. Others build a
 * temporary directory tree for each test. The attach tests share the g_demo section and the
 * g_demo_steps log.
 */
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "options/common/option_exports.h"
#include "options/common/option_frame.h"
#include "options/common/option_host.h"
#include "options/common/option_paths.h"
#include "platform/module.h"
#include "platform/paths.h"
#include "testing/host_process.h"
#include "testing/own_process.h"

namespace opt {
namespace {

namespace fs = std::filesystem;

// Only the tail of the path is compared, without regard to case. A longer prefix such as "xSheave"
// still matches, because no separator is required before the name. A suffix such as ".bak", or a
// shorter tail, fails.
TEST(StreamingHost, OnlyTheEndOfTheProgramPathCountsWithoutRegardToCase) {
  struct Case {
    const char* path;
    bool streaming;
  };
  const Case cases[] = {
      {"/bin/Sheave", true},     {"/bin/SHEAVE", true},   {"/bin/xSheave", true},
      {"Sheave", true},          {"/bin/Sheave.bak", false}, {"/bin/Sheav", false},
      {"heave", false},          {"", false},             {"/bin/option_front", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Opt_IsStreamingHostPath(c.path), c.streaming);
  }
}

// Each helper answers "is-host" from inside its own process, so the check runs against the real
// program path of a service and of a front end.
TEST(StreamingHost, TellsTheServiceProgramFromAFrontEnd) {
  q4700_test::HostProcess service(OPTION_SERVICE_HOST);
  q4700_test::HostProcess front(OPTION_FRONT_HOST);
  EXPECT_EQ(service.Ask("is-host"), "1");
  EXPECT_EQ(front.Ask("is-host"), "0");
  EXPECT_FALSE(Opt_IsStreamingHost());  // the test program itself
}

// The path is cut in place just after its last '/', and the same buffer is returned. A path with
// no separator becomes empty, and a null path gives null.
TEST(DataFolder, PathToFolderCutsAfterTheLastSeparator) {
  struct Case {
    const char* path;
    const char* folder;
  };
  const Case cases[] = {
      {"/opt/libP25.so", "/opt/"},
      {"/opt/", "/opt/"},
      {"/libP25.so", "/"},
      {"libP25.so", ""},
      {"/a/b/c", "/a/b/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    char buf[kPathBufferSize];
    std::strcpy(buf, c.path);
    EXPECT_EQ(Opt_PathToFolder(buf), buf);
    EXPECT_STREQ(buf, c.folder);
  }
  EXPECT_EQ(Opt_PathToFolder(nullptr), nullptr);
}

// The folder here is '/' plus 259 characters, which is too long for the buffer. The call therefore
// returns null and leaves the text uncut.
TEST(DataFolder, FolderLongerThanTheBufferLeavesThePathUnchanged) {
  std::string path = "/" + std::string(259, 'd') + "/lib.so";
  std::vector<char> buf(path.begin(), path.end());
  buf.push_back('\0');
  EXPECT_EQ(Opt_PathToFolder(buf.data()), nullptr);
  EXPECT_EQ(std::string(buf.data()), path);
}

class DataFolderOnDisk : public ::testing::Test {
 protected:
  // Each test gets its own tree under the temp directory, named by process id and test name, so
  // concurrent runs do not share files. Anything left from an earlier run is removed before the
  // opt folder is created.
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("optframe_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "opt");
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string Library() const { return (root_ / "opt" / "libP25.so").string(); }
  std::string Folder(const char* tail) const { return (root_ / "opt").string() + "/" + tail; }

  fs::path root_;
};

// The library's own data directory, data/P25/, is chosen over the common data folder. It must be a
// directory: a plain file named data/P25 is passed over. Each case removes the data tree before
// building its own.
TEST_F(DataFolderOnDisk, TheLibrarysOwnDataDirectoryElseTheDataFolder) {
  struct Case {
    const char* what;
    const char* directory;  // made beside the library
    const char* file;       // a plain file made there, or none
    const char* expect;
  };
  const Case cases[] = {
      {"the library's own data directory", "data/P25", nullptr, "data/P25/"},
      {"without it, the data folder", "data", nullptr, "data/"},
      {"a file named like the directory does not count", "data", "data/P25", "data/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_ / "opt" / "data");
    fs::create_directories(root_ / "opt" / c.directory);
    if (c.file != nullptr) std::fclose(std::fopen((root_ / "opt" / c.file).c_str(), "w"));
    char buf[kPathBufferSize];
    ASSERT_EQ(Opt_DataFolderOf(Library(), "P25", buf), buf);
    EXPECT_EQ(std::string(buf), Folder(c.expect));
  }
}

// When the result does not fit, the buffer is set to an empty string rather than keeping its old
// "stale" text. A null buffer gives null, both with and without an explicit library path.
TEST(DataFolder, RefusesWhatDoesNotFitAndANullBuffer) {
  char buf[kPathBufferSize] = "stale";
  // A folder of 252 characters + "data/" + "P25" passes 259 characters.
  const std::string deep = "/" + std::string(250, 'd') + "/libP25.so";
  EXPECT_EQ(Opt_DataFolderOf(deep, "P25", buf), nullptr);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(Opt_DataFolderOf("/opt/libP25.so", "P25", nullptr), nullptr);
  EXPECT_EQ(Opt_GetDataFolder("P25", nullptr), nullptr);
}

// NoSuchOption has no data directory of its own, so every entry falls back to the program's data
// folder. Filling the table with '#' beforehand shows that each entry is written, including the
// one left empty.
TEST(DataFileTable, EntriesAreTheDataFolderOfThisImagePlusEachName) {
  // Linked into this test program, the layer finds the program's own folder.
  const std::string expected_folder = plat::FolderOf(plat::ProgramPath()) + "data/";
  ASSERT_FALSE(fs::is_directory(expected_folder + "NoSuchOption"));
  const std::string too_long(kPathMaxChars, 'x');
  const std::array<std::string_view, 3> names = {"first.mat", "second.mat", too_long};
  Opt_DataFileTable<3> table;
  std::memset(&table, '#', sizeof table);
  Opt_BuildDataFileTable("NoSuchOption", names, table);
  EXPECT_EQ(std::string(table[0].text), expected_folder + "first.mat");
  EXPECT_EQ(std::string(table[1].text), expected_folder + "second.mat");
  EXPECT_STREQ(table[2].text, "") << "a path that does not fit is left empty, not cut";
}

// Only numbers from 0 to the table size minus one are looked up. Negative numbers, including the
// most negative int, and numbers at or above the size all give null.
TEST(DataFileTable, NumbersOutsideTheTableAreRefused) {
  Opt_DataFileTable<8> table{};
  std::strcpy(table[0].text, "/d/zero.mat");
  std::strcpy(table[7].text, "/d/seven.mat");
  EXPECT_STREQ(Opt_DataFilePath(table, 0), "/d/zero.mat");
  EXPECT_STREQ(Opt_DataFilePath(table, 7), "/d/seven.mat");
  for (int number : {-1, -2147483647 - 1, 8, 1000}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(Opt_DataFilePath(table, number), nullptr);
  }
}

// Each custom rule shows one field acting on its own. kWholeBlocks refuses 5119, yet a count of 0
// still gives OPT_DONE. kOwnCodes takes the empty block, but a null block still answers
// null_result, since the null check runs first.
TEST(StreamingRules, ReceiveBlock) {
  const IqPair block[1] = {};
  constexpr RxRule kWholeBlocks{.min_pairs = kRxBlockPairs};
  constexpr RxRule kOwnCodes{.null_result = OPT_BAD_ARGUMENT, .takes_empty_block = true, .refused_result = 7};
  struct Case {
    const char* rule_name;
    RxRule rule;
    const IqPair* samples;
    std::uint32_t count;
    std::optional<int> answer;  // nullopt: the block is taken
  };
  const Case cases[] = {
      {"common", kRxCommonRule, nullptr, 100, OPT_DONE},
      {"common", kRxCommonRule, block, 0, OPT_DONE},
      {"common", kRxCommonRule, block, 1, std::nullopt},
      {"common", kRxCommonRule, block, 5120, std::nullopt},
      {"common", kRxCommonRule, block, 5121, OPT_BAD_ARGUMENT},
      {"any count", kRxAnyCountRule, block, 0xFFFFFFFFu, std::nullopt},
      {"any count", kRxAnyCountRule, nullptr, 1, OPT_DONE},
      {"whole blocks", kWholeBlocks, block, 5119, OPT_BAD_ARGUMENT},
      {"whole blocks", kWholeBlocks, block, 5120, std::nullopt},
      {"whole blocks", kWholeBlocks, block, 0, OPT_DONE},
      {"own codes", kOwnCodes, nullptr, 0, OPT_BAD_ARGUMENT},
      {"own codes", kOwnCodes, block, 0, std::nullopt},
      {"own codes", kOwnCodes, block, 5121, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rule_name << ", " << (c.samples ? "" : "null, ") << c.count);
    EXPECT_EQ(Opt_RxBlockRule(c.samples, c.count, c.rule), c.answer);
  }
}

// written_back is the count after the call. A null block never fills, and its count depends only
// on null_block: the common rule writes back 3200 whatever was asked. Under kRefuse, an over-block
// count is left as asked.
TEST(StreamingRules, TransmitFetch) {
  constexpr TxRule kUnboundedDone{.over_block = TxOverBlock::kNoLimit, .null_block = TxNullBlockCount::kUnbounded,
                                  .null_count_result = OPT_DONE};
  constexpr TxRule kNothingToFill{.over_block = TxOverBlock::kNoLimit, .null_block = TxNullBlockCount::kNothing};
  struct Case {
    const char* rule_name;
    TxRule rule;
    bool null_block;
    std::uint32_t asked;
    bool fill;
    int result;
    std::uint32_t written_back;
  };
  const Case cases[] = {
      {"10 per symbol", TxWholeSymbols(10), false, 3205, true, OPT_COUNT_CUT, 3200},
      {"10 per symbol", TxWholeSymbols(10), false, 3195, true, OPT_COUNT_CUT, 3190},
      {"10 per symbol", TxWholeSymbols(10), false, 3200, true, OPT_DONE, 3200},
      {"10 per symbol", TxWholeSymbols(10), false, 5, true, OPT_COUNT_CUT, 0},
      {"10 per symbol", TxWholeSymbols(10), false, 0, true, OPT_DONE, 0},
      {"8 per symbol", TxWholeSymbols(8), false, 4000, true, OPT_COUNT_CUT, 3200},
      {"common", kTxCommonRule, false, 3201, true, OPT_COUNT_CUT, 3200},
      {"common", kTxCommonRule, false, 3199, true, OPT_DONE, 3199},
      {"common", kTxCommonRule, true, 17, false, OPT_DONE, 3200},
      {"refuse over block", kTxRefuseOverBlockRule, false, 3201, false, OPT_COUNT_CUT, 3201},
      {"refuse over block", kTxRefuseOverBlockRule, false, 3200, true, OPT_DONE, 3200},
      {"refuse over block", kTxRefuseOverBlockRule, true, 17, false, OPT_DONE, 17},
      {"refuse over block", kTxRefuseOverBlockRule, true, 5000, false, OPT_DONE, 3200},
      {"no limit", kUnboundedDone, false, 100000, true, OPT_DONE, 100000},
      {"no limit", kUnboundedDone, true, 17, false, OPT_DONE, 0xFFFFFFFFu},
      {"nothing to fill", kNothingToFill, true, 17, false, OPT_DONE, 0},
  };
  IqPair block[1] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rule_name << ", " << (c.null_block ? "null block, " : "") << c.asked
                                      << " asked");
    std::uint32_t count = c.asked;
    const TxFetchRule fetch = Opt_TxFetchRule(c.null_block ? nullptr : block, &count, c.rule);
    EXPECT_EQ(fetch.fill, c.fill);
    EXPECT_EQ(fetch.result, c.result);
    EXPECT_EQ(count, c.written_back);
  }
  // A null count pointer answers null_count_result and fills nothing, whatever the rule's other
  // fields say.
  EXPECT_EQ(Opt_TxFetchRule(block, nullptr, TxWholeSymbols(10)).result, OPT_BAD_ARGUMENT);
  EXPECT_FALSE(Opt_TxFetchRule(block, nullptr).fill);
  EXPECT_EQ(Opt_TxFetchRule(block, nullptr, kUnboundedDone).result, OPT_DONE);
}

TEST(SharedDataBinding, FindsOnlyALoadedLibraryAndNeverLoadsIt) {
  // A binding keeps the library loaded for the rest of the process.
  if (!q4700_test::InOwnProcess()) return;
  ASSERT_EQ(plat::FindLoadedModule(plat::kSharedDataLibrary), nullptr);
  EXPECT_EQ(Opt_BindSharedDataEntry<ExtWriteModDataFn>(kExtWriteModData), nullptr);
  EXPECT_EQ(plat::FindLoadedModule(plat::kSharedDataLibrary), nullptr);

  // Loading the stub makes the library findable as already loaded. The bound entry is then the
  // stub's own, and it records the count it was given.
  void* stub = ::dlopen(OPTION_SHARED_DATA_STUB, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(stub, nullptr) << ::dlerror();
  auto write_mod = Opt_BindSharedDataEntry<ExtWriteModDataFn>(kExtWriteModData);
  ASSERT_NE(write_mod, nullptr);
  const double signal[3] = {};
  unsigned count = 3;
  EXPECT_EQ(write_mod(signal, &count), 0);
  auto last_count = reinterpret_cast<unsigned (*)()>(::dlsym(stub, "StubLastModCount"));
  ASSERT_NE(last_count, nullptr);
  EXPECT_EQ(last_count(), 3u);
  // The stub has no demodulated-data entry, so this binding is null even though the module is
  // found.
  EXPECT_EQ(Opt_BindSharedDataEntry<ExtWriteDemodDataFn>(kExtWriteDemodData), nullptr)
      << "a missing entry only stops the push";
  ::dlclose(stub);
}

// The second take sees 0 because the first one cleared the byte. A take with a null out still
// clears it.
TEST(GeneratorStatus, IsTakenOnceAndCleared) {
  OptMutex tx_mutex;
  tx_mutex.Create(kTxDataMutex);
  std::uint8_t status = 1;
  char out = 9;
  EXPECT_TRUE(Opt_TakeGenStatus(tx_mutex, status, &out));
  EXPECT_EQ(out, 1);
  EXPECT_TRUE(Opt_TakeGenStatus(tx_mutex, status, &out));
  EXPECT_EQ(out, 0);
  status = 1;
  EXPECT_TRUE(Opt_TakeGenStatus(tx_mutex, status, nullptr));
  EXPECT_EQ(status, 0);
}

// A library frame for the attach skeleton: its section and what its steps saw.
struct DemoShared {
  std::int32_t value;
  std::int32_t spare[3];
};
constinit plat::SharedSection<DemoShared> g_demo;
// The steps append to this log in call order, and the attach tests compare it as a whole.
std::vector<std::string> g_demo_steps;

void DemoInit(DemoShared& shared) {
  shared.value = 7;
  g_demo_steps.push_back("init");
}
// The attach step reads the section through g_demo, so it can only report 7 once the section is
// mapped and initialised.
void DemoAttach() { g_demo_steps.push_back("attach sees " + std::to_string(g_demo->value)); }
void DemoDetach() { g_demo_steps.push_back("detach"); }
constexpr OptAttachSteps<DemoShared> kDemoSteps = {"AttachDemo", DemoInit, DemoAttach, DemoDetach};

// init runs only in the process that creates the section. The second SharedSection maps the same
// section and sees 7 without a second init. Reason 2 adds nothing, and detach is logged last.
// g_demo is detached at the end so that the next test can try to attach it again.
TEST(AttachSkeleton, MapsTheSectionBeforeTheStepsAndInitialisesItOnce) {
  g_demo_steps.clear();
  EXPECT_EQ(Opt_RunAttach(g_demo, kDemoSteps, kProcessAttach), 1);
  ASSERT_TRUE(g_demo.attached());
  // A second loader maps the same section without initialising it again.
  plat::SharedSection<DemoShared> second;
  EXPECT_EQ(Opt_RunAttach(second, kDemoSteps, kProcessAttach), 1);
  EXPECT_EQ(Opt_RunAttach(g_demo, kDemoSteps, 2), 1) << "other reasons do nothing";
  EXPECT_EQ(Opt_RunAttach(g_demo, kDemoSteps, kProcessDetach), 1);
  EXPECT_EQ(g_demo_steps,
            (std::vector<std::string>{"init", "attach sees 7", "attach sees 7", "detach"}));
  g_demo.Detach();
}

// A section of int64 already holds the name AttachDemo, so mapping it as DemoShared fails. No step
// runs or logs, and both export shapes skip fn and answer their inert values, 0 and 255.
TEST(AttachSkeleton, ASectionThatCannotBeMappedLeavesTheLibraryInert) {
  g_demo_steps.clear();
  // The name is taken by a section of another size.
  plat::SharedSection<std::int64_t> other;
  ASSERT_TRUE(other.Attach("AttachDemo", [](std::int64_t& v) { v = 1; }));
  EXPECT_EQ(Opt_RunAttach(g_demo, kDemoSteps, kProcessAttach), 1);
  EXPECT_FALSE(g_demo.attached());
  EXPECT_TRUE(g_demo_steps.empty()) << "no attach step runs without the section";

  OptMutex mutex;
  mutex.Create(kRxDataMutex);
  bool ran = false;
  EXPECT_EQ(Opt_UnderMutex(g_demo, mutex, [&](DemoShared&) { ran = true; }), 0);
  EXPECT_EQ(Opt_QueryUnderMutex(g_demo, mutex, 255, [&](DemoShared&) { ran = true; return 1; }), 255);
  EXPECT_FALSE(ran);
}

// Opt_UnderMutex answers 1 because the release succeeded, not because of anything fn did. The
// query that follows sees the 40 just written and answers 42.
TEST(ExportShape, WorksOnTheSectionUnderTheMutexAndAnswersAsTheExportDoes) {
  plat::SharedSection<DemoShared> shared;
  ASSERT_TRUE(shared.Attach("ExportDemo", [](DemoShared& s) { s.value = 3; }));
  OptMutex mutex;
  mutex.Create(kRxDataMutex);
  EXPECT_EQ(Opt_UnderMutex(shared, mutex, [](DemoShared& s) { s.value = 40; }), 1)
      << "the success of the release";
  EXPECT_EQ(Opt_QueryUnderMutex(shared, mutex, 255, [](DemoShared& s) { return s.value + 2; }), 42);
}

// The service program holds the transmit mutex, so CreateOwned on the thread must block until the
// service unlocks it. After 200 ms, owned is still false. Once the thread owns the mutex, its
// first Release succeeds and the second fails, because it no longer holds the mutex.
TEST(OptionMutex, CreateOwnedWaitsWhereTheMutexIsHeldElsewhere) {
  q4700_test::HostProcess service(OPTION_SERVICE_HOST);
  ASSERT_EQ(service.Ask("lock Local\\Tx_data_mutex"), "locked");
  std::atomic<bool> owned{false};
  bool released = false;
  bool released_twice = true;
  OptMutex mutex;
  std::thread opener([&] {
    mutex.CreateOwned(kTxDataMutex);
    owned = true;
    released = mutex.Release();
    released_twice = mutex.Release();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(owned) << "the opener must wait for the other process's hold";
  EXPECT_EQ(service.Ask("unlock"), "1");
  opener.join();
  EXPECT_TRUE(owned);
  EXPECT_TRUE(released) << "the opener owns it on return";
  EXPECT_FALSE(released_twice);
}

}  // namespace
}  // namespace opt
