#include "stacks/bowline/shell/sap_log.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace bowline {
namespace {

namespace fs = std::filesystem;

class SapLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("bowline_sap_" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    path_ = (folder_ / kSapLogFileName).string();
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Contents() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path folder_;
  std::string path_;
  std::uint32_t tick_ = 1000;
};

TEST_F(SapLogTest, RestartIntervalIsClampedAndZeroMeansAnHour) {
  SapLog log(path_, [this] { return tick_; });
  const struct {
    std::uint32_t seconds, interval_ms;
  } cases[] = {{10, 30000}, {0, 3600000}, {100000, 86400000}, {600, 600000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(log.WriteDllSapLog(0, c.seconds), 0);
    EXPECT_EQ(log.interval_ms(), c.interval_ms);
  }
}

TEST_F(SapLogTest, SwitchingOnTwiceWritesTheLineOnceAndOffClosesTheLog) {
  SapLog log(path_, [this] { return tick_; });
  log.WriteDllSapLog(1, 0);
  log.WriteDllSapLog(1, 60);
  EXPECT_EQ(Contents(), "Bowline_WriteDllSapLog(): preparation of BowlineSapDataOut.txt done \n");
  log.WriteDllSapLog(0, 60);
  EXPECT_EQ(Contents(),
            "Bowline_WriteDllSapLog(): preparation of BowlineSapDataOut.txt done \n"
            "Bowline_WriteDllSapLogl() ulEnable set to false - close log file\n");
  {
    SapLog::Call call(log, "Ext_Write_PagingRequest_To_DmrDll", false);
    call.End(0);
  }
  log.Unload();
  EXPECT_EQ(Contents().find("Paging"), std::string::npos) << "a log that is off writes nothing";
}

TEST_F(SapLogTest, WithTheLogOffNoCallCreatesTheFile) {
  SapLog log(path_, [this] { return tick_; });
  {
    SapLog::Call call(log, "Ext_Read_StatusMsg_from_DmrDll", true);
    call.Word(0, "ulVersion", 1);
  }
  log.Unload();
  EXPECT_FALSE(fs::exists(path_));
}

// A request's call, word and end lines; each call's lines are in the file
// as soon as the call is over (the log stays open).
TEST_F(SapLogTest, CallWordAndEndLines) {
  SapLog log(path_, [this] { return tick_; });
  log.WriteDllSapLog(1, 0);
  tick_ = 1500;
  {
    SapLog::Call call(log, "Ext_Write_SdsSendRequest_To_DmrDll", false);
    call.Word(0, "ulVersion", 1);
    call.Word(2, "ulColourCode", 12);
    call.Word(12, "ulResult_Present", 0);
    call.Element(68, "ulSdsText", 0, 65);
    call.Element(195, "ulSdsText", 127, 4294967295u);
    call.End(-1);
  }
  EXPECT_NE(Contents().find("Ext_Write_SdsSendRequest_To_DmrDll() called\n"
                            "  read out on array index  0 (ulVersion)                     value = 1 \n"
                            "  read out on array index  2 (ulColourCode)                  value = 12 \n"
                            "  read out on array index 12 (ulResult_Present)              value = 0 \n"
                            "  read out on array index 68 (ulSdsText[0])                  value = 65 \n"
                            "  read out on array index 195 (ulSdsText[127])               value = 4294967295 \n"
                            "Ext_Write_SdsSendRequest_To_DmrDll() End returning: -1\n\n"),
            std::string::npos)
      << Contents();
}

TEST_F(SapLogTest, TimedCallsTellTheTimeSinceTheLastAndRestartTheFileAfterTheInterval) {
  SapLog log(path_, [this] { return tick_; });
  log.WriteDllSapLog(1, 30);
  tick_ = 2000;
  { SapLog::Call call(log, "Ext_Write_Config_To_DmrDll", true, true); }
  tick_ = 2250;
  { SapLog::Call call(log, "Ext_Read_StatusMsg_from_DmrDll", true); }
  const std::string before = Contents();
  EXPECT_NE(before.find("Ext_Write_Config_To_DmrDll() called at tick count = 2000; milliseconds elapsed since last "
                        "call = 2000 \n"),
            std::string::npos)
      << before;
  EXPECT_NE(before.find("Ext_Read_StatusMsg_from_DmrDll() called at tick count = 2250; milliseconds elapsed since "
                        "last call = 250 \n"),
            std::string::npos);

  tick_ = 1000 + 30001;  // more than the interval after the start
  { SapLog::Call call(log, "Ext_Read_StatusMsg_from_DmrDll", true); }
  const std::string after = Contents();
  const std::string restarted = "Ext_Read_StatusMsg_from_DmrDll() called at tick count = 31001;";
  EXPECT_EQ(after.rfind(restarted, 0), 0u) << "the file starts again at its first byte:\n" << after;
  EXPECT_EQ(after.size(), before.size()) << "older text beyond the new lines remains";

  log.Unload();
  EXPECT_NE(Contents().find("Bowline_DeInit():  BowlineSapDataOut.txt written on tick = 31001 \n"), std::string::npos);
}

TEST_F(SapLogTest, TheLogIsNeverWrittenThroughALink) {
  const fs::path target = folder_ / "elsewhere.txt";
  { std::ofstream(target) << "kept\n"; }
  fs::create_symlink(target, path_);
  SapLog log(path_, [this] { return tick_; });
  log.WriteDllSapLog(1, 0);
  { SapLog::Call call(log, "Ext_Read_StatusMsg_from_DmrDll", true); }
  std::ifstream in(target);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "kept\n");
}

}  // namespace
}  // namespace bowline
