#include "signal_service/library_binding.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/module.h"
#include "platform/shared_data/sheave_data.h"
#include "signal_service/circ_buf.h"
#include "signal_service/param_ids.h"
#include "signal_service/params.h"
#include "signal_service/service.h"
#include "signal_service/status_codes.h"

namespace sheave {
namespace {

const std::string kFixtures = std::string(SHEAVE_TEST_BINARY_DIR) + "/test_lib/";
const std::string kRxOnly = kFixtures + "librx_only_option.so";
const std::string kIqOption = kFixtures + "libiq_option.so";

// The unmodulated carrier: I at 0.9 of full scale (29490), Q 0.
bool IsCarrier(const IqPair& p) { return p.I == 29490 && p.Q == 0; }

// Runs the front-end probe in its own process; answers its output.
std::string FrontEnd(const std::string& args) {
  const std::string command = kFixtures + "front_end_probe " + args;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

TEST(LibraryBinding, ReceiveOnlyLibraryLeavesTransmitOnCarrierAndQueuesAreFlushed) {
  // The service's process holds the shared data, as it does from start-up.
  ASSERT_EQ(VLB_Get_ConfigTx(), 0);
  FrontEnd("write " + kRxOnly);
  ASSERT_EQ(FrontEnd("count"), "demod=100 mod=100\n");
  FrontEnd("write " + kRxOnly);

  EXPECT_EQ(LoadTestLibrary(), 0);
  ASSERT_NE(BoundRxEntry(), nullptr);
  EXPECT_EQ(BoundTxEntry(), nullptr);
  EXPECT_EQ(FrontEnd("count"), "demod=0 mod=0\n");

  std::vector<IqPair> block(5120, IqPair{3, 4});
  EXPECT_EQ(BoundRxEntry()(block.data(), 5120), 5120);
  EXPECT_TRUE(DeliverRxBlock(block.data(), 5120, 158000.0, 0.0));
  EXPECT_FALSE(DeliverRxBlock(block.data(), 5120, 200000.0, 0.0));
  EXPECT_FALSE(DeliverRxBlock(block.data(), 5120, 158000.0, 1.0));

  std::vector<IqPair> tx(kTxBlockPairs, IqPair{7, 7});
  EXPECT_EQ(TxReadIqBlock(tx.data(), nullptr), 0);
  for (const IqPair& p : tx) ASSERT_TRUE(IsCarrier(p));

  // An empty path unbinds both directions and flushes again.
  FrontEnd("write ''");
  FrontEnd("write ''");
  EXPECT_EQ(LoadTestLibrary(), 0);
  EXPECT_EQ(BoundRxEntry(), nullptr);
  EXPECT_EQ(BoundTxEntry(), nullptr);
  EXPECT_EQ(FrontEnd("count"), "demod=0 mod=0\n");
}

TEST(LibraryBinding, FailedLoadAndTestModeOneUnbind) {
  Ext_Write_Test_Lib_Path(kIqOption.c_str());
  LoadTestLibrary();
  ASSERT_NE(BoundTxEntry(), nullptr);
  Ext_Write_Test_Lib_Path((kFixtures + "libmissing.so").c_str());
  LoadTestLibrary();
  EXPECT_EQ(BoundRxEntry(), nullptr);
  EXPECT_EQ(BoundTxEntry(), nullptr);

  Ext_Write_Test_Lib_Path(kIqOption.c_str());
  LoadTestLibrary();
  ResetServiceState();
  EXPECT_EQ(Cmd_SetTestModeData(0), 1);
  EXPECT_EQ(State().Playback, 1);
  EXPECT_NE(BoundTxEntry(), nullptr);
  EXPECT_EQ(Cmd_SetTestModeData(1), 1);
  EXPECT_EQ(State().Playback, 0);
  EXPECT_EQ(BoundRxEntry(), nullptr);
  EXPECT_EQ(BoundTxEntry(), nullptr);
  EXPECT_EQ(ParamValue(PARAM_TEST_MODE_DATA), 1.0);
}

TEST(LibraryBinding, PathOfTheFullBufferLengthStaysTerminated) {
  // 260 characters: the shared-data library fills the whole buffer; no
  // such library, so the load fails and nothing is bound.
  const std::string path = "/" + std::string(259, 'p');
  Ext_Write_Test_Lib_Path(path.c_str());
  EXPECT_EQ(LoadTestLibrary(), LIBRARY_LOAD_FAILED);
  EXPECT_EQ(BoundRxEntry(), nullptr);
}

struct TxCase {
  const char* name;
  int result;
  int fill;        // pairs the library writes, -1: all asked
  int count_back;  // count written back, -1: unchanged
  std::uint32_t first_carrier;  // first pair holding the carrier
  std::uint32_t untouched_from;  // pairs from here keep the old contents
};

TEST(LibraryBinding, TransmitResultsDecideWhatIsCarrier) {
  Ext_Write_Test_Lib_Path(kIqOption.c_str());
  LoadTestLibrary();
  auto set_tx = plat::BindEntryAs<void (*)(int, int, int)>(plat::LoadModule(kIqOption), "IqOption_SetTx");
  ASSERT_NE(set_tx, nullptr);
  const TxCase cases[] = {
      {"full", 0, -1, -1, kTxBlockPairs, kTxBlockPairs},
      {"short by 2", 2, 1000, 1000, 1000, kTxBlockPairs},
      {"0 with fewer written", 0, 1000, -1, kTxBlockPairs, 1000},
      {"error 1", 1, -1, -1, 0, kTxBlockPairs},
      {"error 3", 3, -1, -1, 0, kTxBlockPairs},
      {"2 with a larger count", 2, -1, 5000, kTxBlockPairs, kTxBlockPairs},
  };
  for (const TxCase& c : cases) {
    SCOPED_TRACE(c.name);
    set_tx(c.result, c.fill, c.count_back);
    std::vector<IqPair> tx(kTxBlockPairs, IqPair{-5, -5});
    EXPECT_EQ(TxReadIqBlock(tx.data(), nullptr), 0);
    for (std::uint32_t k = 0; k < kTxBlockPairs; ++k) {
      const IqPair& p = tx[k];
      if (k >= c.untouched_from) {
        ASSERT_TRUE(p.I == -5 && p.Q == -5) << k;
      } else if (k >= c.first_carrier) {
        ASSERT_TRUE(IsCarrier(p)) << k;
      } else {
        ASSERT_EQ(p.I, 1000 + static_cast<int>(k)) << k;
      }
    }
  }
  set_tx(0, -1, -1);
}

TEST(LibraryBinding, StreamPairsComeFirstAndTheLibraryGetsTheRest) {
  Ext_Write_Test_Lib_Path(kIqOption.c_str());
  LoadTestLibrary();
  auto module = plat::LoadModule(kIqOption);
  auto set_tx = plat::BindEntryAs<void (*)(int, int, int)>(module, "IqOption_SetTx");
  auto last_count = plat::BindEntryAs<std::uint32_t (*)()>(module, "IqOption_LastCount");
  set_tx(0, -1, -1);
  VLB_Set_ConfigTx(1);

  CircBuf stream{};
  ASSERT_EQ(CircBufOpen(&stream, kTxBlockPairs * 2, sizeof(IqPair), kCircNoTimeout, "Tx Test Stream"), kCircOk);
  for (std::uint32_t supplied : {1200u, kTxBlockPairs}) {
    SCOPED_TRACE(supplied);
    // A constant level: every pair is brought to 29490.3 in I.
    std::vector<IqPair> pairs(supplied, IqPair{100, 0});
    ASSERT_EQ(CircBufWrite(supplied, &stream, pairs.data()), kCircOk);
    std::vector<IqPair> tx(kTxBlockPairs, IqPair{-5, -5});
    EXPECT_EQ(TxReadIqBlock(tx.data(), &stream), 0);
    EXPECT_EQ(last_count(), kTxBlockPairs - supplied);
    EXPECT_EQ(tx[0].I, 29490);
    EXPECT_EQ(tx[supplied - 1].I, 29490);
    if (supplied < kTxBlockPairs) {
      EXPECT_EQ(tx[supplied].I, 1000);
    }
  }
  VLB_Set_ConfigTx(0);
  CircBufFree(&stream);
}

TEST(LibraryBinding, StreamLevelHandlesSilenceAndPeaks) {
  std::vector<IqPair> silence(8, IqPair{0, 0});
  NormaliseStreamLevel(silence.data(), 8);
  for (const IqPair& p : silence) EXPECT_TRUE(p.I == 0 && p.Q == 0);

  // Pairs well above the mean level are held at +-32767 rather than wrapping.
  std::vector<IqPair> peaks = {{100, 0}, {100, 0}, {100, 0}, {400, 0}, {-400, 0}};
  NormaliseStreamLevel(peaks.data(), 5);
  EXPECT_EQ(peaks[3].I, 32767);
  EXPECT_EQ(peaks[4].I, -32767);
}

}  // namespace
}  // namespace sheave
