// The library as the front end and the signal service see it: loaded with
// the dynamic loader, driven through its exports, its shared section looked
// at from this process.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "options/common/mat_file.h"
#include "options/ratline/bursts.h"
#include "options/ratline/ratline_frame.h"
#include "streaming/iq_stream.h"
#include "testing/dynamic_symbols.h"
#include "testing/host_process.h"

namespace ratline {
namespace {

using q4700_test::Entry;

class RatlineExports : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = ::dlopen(RATLINE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << ::dlerror();
    write_rx_ = Entry<iq_stream::RxIqEntry>(library_, "Ext_Write_RxIQ_Data");
    config_mon_ = Entry<int (*)(unsigned, unsigned)>(library_, "Opt_ConfigMon");
    rf_ = Entry<int (*)(double*, double*, double*, double*, double*, double*)>(library_, "Opt_RFMeasurements");
    ASSERT_TRUE(write_rx_ && config_mon_ && rf_);
    ASSERT_TRUE(section_.Attach(kLibraryName, Ratline_InitShared));
  }
  void TearDown() override {
    section_.Detach();
    if (library_ != nullptr) ::dlclose(library_);
  }

  // One block of a tone at `hz`, continuing from the last.
  std::vector<IqPair> ToneBlock(double hz) {
    std::vector<IqPair> block(kBlockPairs);
    for (IqPair& p : block) {
      const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(t_++) / 208000.0;
      p = IqPair{static_cast<std::int16_t>(std::lround(20000 * std::cos(phase))),
                 static_cast<std::int16_t>(std::lround(20000 * std::sin(phase)))};
    }
    return block;
  }

  void* library_ = nullptr;
  iq_stream::RxIqEntry write_rx_ = nullptr;
  int (*config_mon_)(unsigned, unsigned) = nullptr;
  int (*rf_)(double*, double*, double*, double*, double*, double*) = nullptr;
  plat::SharedSection<RatlineShared> section_;
  std::int64_t t_ = 0;
};

TEST_F(RatlineExports, ReceiveEntryTakesWholeBlocksOnly) {
  const std::vector<IqPair> block = ToneBlock(1000);
  const int first = section_->rx.block_index;
  const std::int32_t start = Ratline_BlockStart(first);
  section_->rx.i[start] = 12345.0;
  EXPECT_EQ(write_rx_(nullptr, 5120), 0);
  EXPECT_EQ(write_rx_(block.data(), 0), 0);
  EXPECT_EQ(write_rx_(block.data(), 5119), -1);
  EXPECT_EQ(write_rx_(block.data(), 5121), -1);
  EXPECT_EQ(section_->rx.block_index, first);
  EXPECT_EQ(section_->rx.i[start], 12345.0) << "a refused block leaves the circle alone";
  EXPECT_EQ(write_rx_(block.data(), 5120), 0);
  EXPECT_EQ(section_->rx.block_index, (first + 1) % kBlocksPerTurn);
}

// One turn of 117 blocks: the index wraps and blocks 111 to 116 repeat at
// the circle's head, I, Q and deviation alike.
TEST_F(RatlineExports, OneTurnWrapsTheIndexAndMirrorsTheTail) {
  ASSERT_EQ(config_mon_(0, 0), 1);
  // The library stays loaded across tests: blocks up to block 0 first, so
  // that the turn ends with the tail's blocks (block 110's raw samples,
  // written over the tail before the chain shortens them, would otherwise
  // still stand there).
  while (section_->rx.block_index != 0) {
    const std::vector<IqPair> block = ToneBlock(1200);
    ASSERT_EQ(write_rx_(block.data(), kBlockPairs), 0);
  }
  const int first = section_->rx.block_index;
  for (int b = 0; b < kBlocksPerTurn; ++b) {
    ASSERT_EQ(section_->rx.block_index, (first + b) % kBlocksPerTurn);
    const std::vector<IqPair> block = ToneBlock(1200);
    ASSERT_EQ(write_rx_(block.data(), kBlockPairs), 0);
  }
  EXPECT_EQ(section_->rx.block_index, first);
  const RatlineRxShared& rx = section_->rx;
  for (std::int32_t k = 0; k < kFirstBlockStart; k += 7) {
    ASSERT_EQ(rx.i[k], rx.i[kCircle + k]) << k;
    ASSERT_EQ(rx.q[k], rx.q[kCircle + k]) << k;
    ASSERT_EQ(rx.deviation[k], rx.deviation[kCircle + k]) << k;
  }
  EXPECT_NEAR(rx.deviation[100], 1200.0, 2.0);
  EXPECT_NEAR(std::hypot(rx.i[100], rx.q[100]), 20000.0, 400.0) << "the chain keeps the level within 2%";
}

TEST_F(RatlineExports, IllegalLinkTypeIsReportedPerBlockAndTheIndexStillAdvances) {
  ASSERT_EQ(config_mon_(2, 0), 1);
  const std::vector<IqPair> block = ToneBlock(0);
  const int first = section_->rx.block_index;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(write_rx_(block.data(), kBlockPairs), 0);
  ASSERT_EQ(write_rx_(block.data(), kBlockPairs), 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  std::size_t messages = 0;
  for (std::size_t at = out.find("rx: compute_deviations, illegal LINK_TYPE \n"); at != std::string::npos;
       at = out.find("rx: compute_deviations, illegal LINK_TYPE \n", at + 1)) {
    ++messages;
  }
  EXPECT_EQ(messages, 2u);
  EXPECT_EQ(section_->rx.block_index, (first + 2) % kBlocksPerTurn);
}

TEST_F(RatlineExports, MonitorConfigurationSetsPlacementMode) {
  struct Case {
    unsigned link, offset;
    std::uint32_t link_type;
    std::int32_t mode;
  };
  for (const Case c : {Case{1, 7, 1, 0}, Case{0, 3, 0, 2}}) {
    ASSERT_EQ(config_mon_(c.link, c.offset), 1);
    EXPECT_EQ(section_->rx.link_type, c.link_type);
    EXPECT_EQ(section_->rx.slot_mode, c.mode);
  }
  double power = 0.0;
  section_->rx.rf_valid = 0;
  EXPECT_EQ(rf_(&power, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_TRUE(std::isnan(power)) << "no valid signal, no power";
}

TEST(RatlinePatterns, MapChoosesTheFileByPatternAndLink) {
  struct Case {
    std::uint32_t pattern, link;
    std::int32_t file;
  };
  const Case cases[] = {{0, 0, 3}, {0, 1, 0}, {1, 0, 4}, {1, 1, 0}, {2, 1, 1}, {3, 0, 6},
                        {3, 1, 2}, {6, 0, 9}, {6, 1, 9}, {7, 0, 10}, {0, 2, 10}};
  for (const Case& c : cases) EXPECT_EQ(RatlinePatternMap(c.pattern, c.link), c.file) << c.pattern << "/" << c.link;
}

// The ten files the build writes: whole superframes of P25 symbols; the
// outbound files carry the superframe sync across every superframe's end.
TEST(RatlinePatterns, DataFilesHoldWholeSuperframesOfSymbols) {
  const std::int8_t sync[20] = {3, 3, 3, -3, 3, 3, -3, 3, 3, 3, 3, -3, -3, -3, 3, -3, -3, -3, -3, -3};
  for (std::size_t f = 0; f < kDataFiles; ++f) {
    const std::string path = std::string(RATLINE_DATA_FOLDER) + std::string(kDataFileNames[f]);
    std::vector<std::int8_t> symbols(kMaxPatternSymbols);
    std::int32_t count = 0;
    ASSERT_TRUE(opt::Mat_LoadSymbols(path.c_str(), symbols.data(), kMaxPatternSymbols, &count)) << path;
    ASSERT_GT(count, 0);
    EXPECT_EQ(count % 2160, 0) << path;
    for (std::int32_t k = 0; k < count; ++k) {
      ASSERT_TRUE(symbols[k] == 1 || symbols[k] == 3 || symbols[k] == -1 || symbols[k] == -3) << path << " " << k;
    }
    if (f < 3) {
      for (std::int32_t end = 2160; end <= count; end += 2160) {
        for (int k = 0; k < 20; ++k) ASSERT_EQ(symbols[(end - 10 + k) % count], sync[k]) << path << " " << end;
      }
    }
  }
}

// Another process loading the library resets the receiver configuration
// for both; only the streaming host clears the results.
TEST_F(RatlineExports, LoadingInAnotherProcessResetsLinkTypeAndOnlyTheServiceClearsResults) {
  ASSERT_EQ(config_mon_(1, 0), 1);
  section_->rx.results.deviation = 2500.0;
  {
    q4700_test::HostProcess front(OPTION_FRONT_HOST);
    ASSERT_EQ(front.Ask(std::string("load ") + RATLINE_LIBRARY_PATH), "ok");
  }
  EXPECT_EQ(section_->rx.link_type, 0u);
  EXPECT_EQ(section_->rx.results.deviation, 2500.0) << "the front end leaves the service's results";
  {
    q4700_test::HostProcess service(OPTION_SERVICE_HOST);
    ASSERT_EQ(service.Ask(std::string("load ") + RATLINE_LIBRARY_PATH), "ok");
    ASSERT_EQ(service.Ask("is-host"), "1");
  }
  EXPECT_EQ(section_->rx.results.deviation, 0.0);
}

}  // namespace
}  // namespace ratline
