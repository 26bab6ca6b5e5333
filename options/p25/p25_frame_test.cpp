/*
 * Exercises the P25 option library across processes. Helper host processes load the library by
 * path and answer text commands, while the test process maps the same named shared section and
 * reads or writes its parameter tables, generator status, flags and data-file table directly. The
 * P25Section fixture attaches first, so the section outlives each host process. P25Streaming
 * instead loads the library into this process with dlopen and calls its receive, transmit and BER
 * entries through their exported symbols. The tests cover which loader builds the section, the
 * front end's reset of live parameters, the mutex shared by name, data-file lookup, an unmappable
 * section, and the entries' argument rules.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "options/p25/p25_frame.h"
#include "platform/named_mapping.h"
#include "streaming/iq_stream.h"
#include "testing/host_process.h"
#include "testing/own_process.h"

namespace p25 {
namespace {

namespace fs = std::filesystem;
using q4700_test::HostProcess;

// The command each host process runs to load the library from its build path; a successful load
// answers "ok".
const std::string kLoadP25 = std::string("load ") + P25_LIBRARY_PATH;

// Builds the string up to the slot's first NUL, so comparing with a literal ignores the rest of
// the fixed-size buffer.
std::string Slot(const ParamTable& table, std::size_t slot) { return table[slot].data(); }

// The test process maps the library's section as a third party, which also
// keeps it alive between the host processes.
class P25Section : public ::testing::Test {
 protected:
  // A failed attach stops the test before any host process starts.
  void SetUp() override { ASSERT_TRUE(section_.Attach(kLibraryName, P25_InitShared)); }
  P25Shared& shared() { return section_.get(); }

  plat::SharedSection<P25Shared> section_;
};

TEST_F(P25Section, AFrontEndLoadingAfterTheServiceResetsTheLiveParameters) {
  HostProcess service(OPTION_SERVICE_HOST);
  // The answer to "is-host" tells the service ("1") from the front end ("0"), and only the front
  // end's load is expected to reset the parameters.
  ASSERT_EQ(service.Ask("is-host"), "1");
  ASSERT_EQ(service.Ask(kLoadP25), "ok");
  // The service side has been configured.
  std::strcpy(shared().params[3].data(), "2A5");
  // Changed slots, so a reset is visible when the front end loads.
  std::strcpy(shared().params[28].data(), "VHF");
  std::strcpy(shared().params[34].data(), "x");

  HostProcess front(OPTION_FRONT_HOST);
  ASSERT_EQ(front.Ask("is-host"), "0");
  ASSERT_EQ(front.Ask(kLoadP25), "ok");
  // Expected values of a few slots after the reset; slot 34 resets to the empty string.
  const struct {
    std::size_t slot;
    const char* text;
  } defaults[] = {{0, "0"},   {3, "293"},   {5, "000000000001000001"}, {10, "80"},
                  {14, "00001"}, {21, "100"}, {28, "UHF//VHF"}, {31, "0"}, {34, ""}};
  for (const auto& d : defaults) {
    SCOPED_TRACE(d.slot);
    EXPECT_EQ(Slot(shared().params, d.slot), d.text);
    EXPECT_EQ(Slot(shared().param_defaults, d.slot), d.text);
  }
  // The whole-table comparison also covers the slots not listed above.
  EXPECT_EQ(shared().params, shared().param_defaults);
}

// No fixture here: the service attaches first and builds the section, so the test's own attach
// must find it and never call its builder.
TEST(P25SharedInit, TheFirstLoaderBuildsTheSectionAndLaterOnesKeepIt) {
  HostProcess service(OPTION_SERVICE_HOST);
  ASSERT_EQ(service.Ask(kLoadP25), "ok");
  plat::SharedSection<P25Shared> section;
  // Starts true, so EXPECT_FALSE below proves that Attach wrote the flag.
  bool created = true;
  ASSERT_TRUE(section.Attach(kLibraryName, [](P25Shared&) { ADD_FAILURE() << "built twice"; },
                             &created));
  EXPECT_FALSE(created);
  const P25Shared& shared = section.get();
  EXPECT_EQ(Slot(shared.param_defaults, 5), "000000000001000001");
  EXPECT_EQ(Slot(shared.param_defaults, 28), "UHF//VHF");
  EXPECT_EQ(shared.params, shared.param_defaults);
  // Frame lengths in bits by DUID: header 792, terminator 144, LDU1 and
  // LDU2 1728, trunking block 316, terminator with link control 432; the
  // sync and NID alone (64) for the others.
  const std::int32_t frame_bits[16] = {792, 64, 64, 144, 64, 1728, 64, 316, 64, 64, 1728, 64, 64, 64, 64, 432};
  // One expected length for each of the 16 DUID values.
  for (std::size_t duid = 0; duid < 16; ++duid) {
    EXPECT_EQ(shared.duid_frame_bits[duid], frame_bits[duid]) << duid;
  }
  EXPECT_EQ(shared.gen_status, 0);
  EXPECT_EQ(shared.tx_impairment_mode, 0);
}

// The second field of the "statusgen" answer is the shared status byte, and reading it clears the
// byte for both processes: the front end sees 1, then the service sees 0.
TEST_F(P25Section, BothProcessesSeeOneGeneratorStatusByte) {
  HostProcess service(OPTION_SERVICE_HOST);
  HostProcess front(OPTION_FRONT_HOST);
  ASSERT_EQ(service.Ask(kLoadP25), "ok");
  ASSERT_EQ(front.Ask(kLoadP25), "ok");
  shared().gen_status = 1;  // pattern playback reached its end
  EXPECT_EQ(front.Ask("statusgen"), "1 1");
  EXPECT_EQ(service.Ask("statusgen"), "1 0") << "cleared by the other process";
  shared().gen_status = 1;
  EXPECT_EQ(service.Ask("statusgen"), "1 1");
  EXPECT_EQ(shared().gen_status, 0);
}

// While the service holds the mutex, the front end's "statusgen" blocks, which shows that both
// processes open the same kernel mutex by its name.
TEST_F(P25Section, BothProcessesShareOneKernelMutexPerName) {
  HostProcess service(OPTION_SERVICE_HOST);
  HostProcess front(OPTION_FRONT_HOST);
  ASSERT_EQ(service.Ask(kLoadP25), "ok");
  ASSERT_EQ(front.Ask(kLoadP25), "ok");
  ASSERT_EQ(service.Ask("lock Local\\Tx_data_mutex"), "locked");
  front.Send("statusgen");
  EXPECT_FALSE(front.AnswerWithin(200)) << "the front end's export must wait for the service";
  EXPECT_EQ(service.Ask("unlock"), "1");
  EXPECT_EQ(front.Answer(), "1 0");
}

// The front end's attach takes the generator mutex before resetting the parameters, so while the
// service holds it the load gives no answer and slot 3 keeps "2A5"; after the unlock the reset
// writes the default "293".
TEST_F(P25Section, AFrontEndLoadingWhileTheGeneratorIsHeldWaitsInAttach) {
  HostProcess service(OPTION_SERVICE_HOST);
  ASSERT_EQ(service.Ask(kLoadP25), "ok");
  ASSERT_EQ(service.Ask("lock Local\\Tx_data_mutex"), "locked");
  std::strcpy(shared().params[3].data(), "2A5");
  HostProcess front(OPTION_FRONT_HOST);
  front.Send(kLoadP25);
  EXPECT_FALSE(front.AnswerWithin(200));
  EXPECT_EQ(Slot(shared().params, 3), "2A5") << "no reset while the generator is held";
  EXPECT_EQ(service.Ask("unlock"), "1");
  EXPECT_EQ(front.Answer(), "ok");
  EXPECT_EQ(Slot(shared().params, 3), "293");
}

// Copies the library into a temporary tree, so a data/P25 directory can be created or removed
// beside the copy.
class P25DataFiles : public P25Section {
 protected:
  void SetUp() override {
    P25Section::SetUp();
    // The process ID keeps the trees of concurrent runs apart.
    root_ = fs::temp_directory_path() / ("p25_data_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "opt" / "data");
    fs::copy_file(P25_LIBRARY_PATH, root_ / "opt" / "libP25.so");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Loads the copy, so the library's own folder is root_/opt.
  std::string Load() const { return "load " + (root_ / "opt" / "libP25.so").string(); }
  std::string Entry(std::size_t k) { return shared().data_files[k].text; }

  fs::path root_;
};

TEST_F(P25DataFiles, TableLiesInDataP25BesideTheLibraryElseInData) {
  struct Case {
    const char* what;
    const char* host;
    bool own_directory;  // data/P25 beside the library
    std::vector<std::pair<std::size_t, const char*>> entries;
  };
  // In order: the table is built again at every attach, in every process.
  const Case cases[] = {
      {"data/P25, front end", OPTION_FRONT_HOST, true,
       {{0, "data/P25/p25tone.mat"}, {2, "data/P25/p25standard_transmitter.mat"}, {7, "data/P25/p25_modified_1011.mat"}}},
      {"data, service", OPTION_SERVICE_HOST, false, {{0, "data/p25tone.mat"}, {7, "data/p25_modified_1011.mat"}}},
  };
  // The expected entries are absolute: the library's folder followed by the relative path.
  const std::string folder = (root_ / "opt").string() + "/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.own_directory) {
      fs::create_directories(root_ / "opt" / "data" / "P25");
    } else {
      // The directory is empty here, so fs::remove deletes it.
      fs::remove(root_ / "opt" / "data" / "P25");
    }
    HostProcess host(c.host);
    ASSERT_EQ(host.Ask(Load()), "ok");
    for (const auto& [k, file] : c.entries) EXPECT_EQ(Entry(k), folder + file) << k;
  }
}

// Runs only when the test has a process of its own, because the 16-byte mapping under the
// section's name must be the first mapping of that name.
TEST(P25Inert, ALibraryWhoseSectionCannotBeMappedRefusesItsWork) {
  // The section's name must be free: no library of an earlier test holds it.
  if (!q4700_test::InOwnProcess()) return;
  // A mapping of the section's name but another size: the section cannot be mapped.
  auto squatter = plat::NamedMapping::Create(plat::SharedSectionName(kLibraryName), 16);
  ASSERT_NE(squatter, nullptr);
  HostProcess service(OPTION_SERVICE_HOST);
  ASSERT_EQ(service.Ask(kLoadP25), "ok");
  // An inert library answers 0 for both status fields, fails the transmit fetch while still
  // writing back 3200, and accepts the receive block doing nothing.
  EXPECT_EQ(service.Ask("statusgen"), "0 0");
  EXPECT_EQ(service.Ask("tx 3200"), "-1 3200") << "the service then sends its carrier";
  EXPECT_EQ(service.Ask("rx 5120"), "0");
}

// The streaming entries called in this process, as the signal service calls them.
class P25Streaming : public ::testing::Test {
 protected:
  // RTLD_NOW resolves every symbol at load; RTLD_LOCAL keeps the library's symbols out of the
  // global namespace. A missing entry leaves its pointer null, which each test checks.
  static void SetUpTestSuite() {
    library_ = ::dlopen(P25_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << ::dlerror();
    write_rx_ = reinterpret_cast<WriteRx>(::dlsym(library_, "Ext_Write_RxIQ_Data"));
    read_tx_ = reinterpret_cast<ReadTx>(::dlsym(library_, "Ext_Read_TxIQ_Data"));
  }
  static void TearDownTestSuite() { ::dlclose(library_); }

  using WriteRx = iq_stream::RxIqEntry;
  using ReadTx = iq_stream::TxIqEntry;
  static inline void* library_ = nullptr;
  static inline WriteRx write_rx_ = nullptr;
  static inline ReadTx read_tx_ = nullptr;
};

// A count of 5121 is above the limit and fails with -1; a zero count or a null block returns 0, as
// does a full 5120-pair block.
TEST_F(P25Streaming, ReceiveEntryArgumentRules) {
  ASSERT_NE(write_rx_, nullptr);
  static IqPair block[5121];
  EXPECT_EQ(write_rx_(block, 5121), -1);
  EXPECT_EQ(write_rx_(block, 0), 0);
  EXPECT_EQ(write_rx_(nullptr, 5120), 0);
  EXPECT_EQ(write_rx_(block, 5120), 0);
}

// The fetch's argument rules through the loaded library, and a fill of
// exactly the count written back: pairs past it stay as they were.
TEST_F(P25Streaming, TransmitFetchFillsTheCountItWritesBack) {
  // Static, so the 3300-pair block stays off the stack.
  ASSERT_NE(read_tx_, nullptr);
  static IqPair block[3300];
  const struct {
    unsigned asked;
    unsigned written_back;
    int result;
  } cases[] = {{3205, 3200, 2}, {3195, 3190, 2}, {3200, 3200, 0}, {10, 10, 0}, {9, 0, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    // The -7 fill marks the pairs the fetch never writes.
    std::fill(std::begin(block), std::end(block), IqPair{-7, -7});
    unsigned count = c.asked;
    EXPECT_EQ(read_tx_(block, &count), c.result);
    EXPECT_EQ(count, c.written_back);
    // The generator is off: an unmodulated carrier of full scale.
    for (unsigned k = 0; k < count; ++k) {
      // The magnitude of each written pair must stay within 2 of 29490.
      ASSERT_NEAR(std::hypot(block[k].I, block[k].Q), 29490.0, 2.0) << k;
    }
    EXPECT_EQ(block[count].I, -7);
    EXPECT_EQ(block[count].Q, -7);
  }
  unsigned count = 0;
  // A null block still writes back the count 3200; a null count fails with -1.
  EXPECT_EQ(read_tx_(nullptr, &count), 0);
  EXPECT_EQ(count, 3200u);
  EXPECT_EQ(read_tx_(block, nullptr), -1);
}

TEST_F(P25Streaming, BerRefusesFileNumbersOutsideTheTable) {
  using ConfigBer = int (*)(int, int);
  // The BER entry is looked up here rather than in SetUpTestSuite, since only this test uses it.
  auto config_ber = reinterpret_cast<ConfigBer>(::dlsym(library_, "P25_ConfigBER"));
  ASSERT_NE(config_ber, nullptr);
  plat::SharedSection<P25Shared> section;
  // Attaches this process to the section so the BER flag can be read after each call.
  ASSERT_TRUE(section.Attach(kLibraryName, P25_InitShared));
  // -1, 8 and 1000 all fall outside the file table and must leave the BER flag clear; 7 is
  // accepted.
  for (int file : {-1, 8, 1000}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(config_ber(file, 1), 0);
    EXPECT_EQ(section->flags & kFlagBerOn, 0u);
  }
  EXPECT_EQ(config_ber(7, 1), 1);
  EXPECT_NE(section->flags & kFlagBerOn, 0u);
  EXPECT_EQ(config_ber(7, 0), 1);
  EXPECT_EQ(section->flags & kFlagBerOn, 0u);
}

}  // namespace
}  // namespace p25
