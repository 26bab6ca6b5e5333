// The NXDN library as the front end and the signal service see it: loaded
// with the dynamic loader and driven through its exports only.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <set>
#include <string>

#include "options/common/test_host/dynamic_symbols.h"
#include "options/common/test_host/host_client.h"
#include "options/nxdn/nxdn_frame.h"

namespace {

template <class Fn>
void Bind(void* library, const char* name, Fn*& entry) {
  entry = reinterpret_cast<Fn*>(::dlsym(library, name));
  ASSERT_NE(entry, nullptr) << name;
}

struct TrunkExports {
  int (*configure)(int, const char*);
  int (*reset_module)();
  int (*query_status)(char*);
  void (*query_pair)(int*);
};

class NxdnExports : public ::testing::Test {
 protected:
  // Loads the library (which stays resident once loaded, with its section)
  // and binds its exports. `fresh`: the site reset and its queue emptied,
  // as after a first load.
  void Load(bool fresh) {
    library_ = ::dlopen(NXDN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << ::dlerror();
    Bind(library_, "Opt_Configure", x.configure);
    Bind(library_, "Opt_ResetTrunkingModule", x.reset_module);
    Bind(library_, "Opt_TrunkingQueryStatus", x.query_status);
    Bind(library_, "Opt_TrunkingQueryFrequencyPair", x.query_pair);
    if (!fresh) return;
    opt::Shm_Queue queue;
    opt::Shm_QueueOpen(queue, nxdn::kTrunkStatusQueue);
    char text[256];
    unsigned len = 1;
    while (len != 0) opt::Shm_QueueGet(queue, text, &len);
    ASSERT_NE(x.reset_module(), 0);
  }
  void TearDown() override {
    if (library_ != nullptr) {
      x.configure(0, "");
      ::dlclose(library_);
    }
  }
  // The status query's text; the bytes after its 55-byte buffer untouched.
  std::string Status() {
    char text[64];
    std::memset(text, 0x55, sizeof text);
    EXPECT_NE(x.query_status(text), 0);
    for (unsigned i = 55; i < sizeof text; ++i) EXPECT_EQ(text[i], 0x55);
    return text;
  }

  TrunkExports x{};
  void* library_ = nullptr;
};

TEST_F(NxdnExports, ExportListIsTheLibrarysDynamicSymbols) {
  const auto functions = opt_test::ExportedFunctions(NXDN_LIBRARY_PATH);
  ASSERT_TRUE(functions) << "nm (binutils) could not list " << NXDN_LIBRARY_PATH;
  const std::set<std::string> expected = {
      "Ext_Write_RxIQ_Data", "Ext_Read_TxIQ_Data", "Opt_BitRateSet", "Opt_ConfigGen",
      "Opt_StatusGen", "Opt_TxReset", "Opt_ConfigVoiceLoop", "Opt_VoiceLoopStatus",
      "Opt_RxReset", "Opt_RFMeasurements", "Opt_ProvideEyeData", "Opt_QueryDistribution",
      "Opt_ConfigBER", "Opt_ProcessBER", "NXDN_TestMeasurements", "NXDN_ConfigSRE",
      "Opt_ExtractFields", "Opt_Configure", "Opt_ResetTrunkingModule", "Opt_ResetTrunkingParameters",
      "Opt_TrunkingStatusInquiryRequested", "Opt_TrunkingVoiceCallRequested",
      "Opt_TrunkingVoiceCallEndRequested", "Opt_TrunkingQueryStatus", "Opt_TrunkingQueryFrequencyPair"};
  EXPECT_EQ(*functions, expected);
}

// The front end's process makes the status queue and a text lies in it;
// this process loads the library second: its attach opens the queue without
// clearing it, and the status query hands the text out once.
TEST_F(NxdnExports, SecondLoaderKeepsTheStatusTextsOfTheFirst) {
  opt_test::HostProcess front(OPTION_FRONT_HOST);
  ASSERT_TRUE(front.started());
  ASSERT_EQ(front.Ask(std::string("load ") + NXDN_LIBRARY_PATH), "ok");
  ASSERT_EQ(front.Ask("qopen Global\\NXDN_APP_TrkStat_Msg_Q 36 5"), "ok");
  while (front.Ask("qcount") != "0") front.Ask("qget");  // an earlier test's, run in this process
  // "Voice Call In Progress" with its NUL.
  ASSERT_EQ(front.Ask("qput 566f6963652043616c6c20496e2050726f677265737300"), "1");

  Load(false);
  EXPECT_EQ(Status(), "Voice Call In Progress,,,");
  EXPECT_EQ(front.Ask("qcount"), "0");
  // The last text is given again while the queue is empty.
  EXPECT_EQ(Status(), "Voice Call In Progress,,,");
  int pair = -1;
  x.query_pair(&pair);
  EXPECT_EQ(pair, 0);
}

TEST_F(NxdnExports, FirstStatusAndRefusedBuffer) {
  Load(true);
  EXPECT_EQ(Status(), "No current status,,,");
  EXPECT_EQ(x.query_status(nullptr), 0);
  EXPECT_NE(x.configure(0, "NXDN Trunk"), 0);
  EXPECT_NE(x.configure(3, "not a number"), 0);
  EXPECT_NE(x.reset_module(), 0);
}

}  // namespace
