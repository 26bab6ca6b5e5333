// Card access over the device kit: without a card, and with the simulated one.
#include "signal_service/card_access.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/card/card_sim.h"
#include "signal_service/status_codes.h"

namespace sheave {
namespace {

namespace fs = std::filesystem;
using cardkit::sim::PeekWord;
using cardkit::sim::PokeWord;
using cardkit::sim::ReadCount;

// A home folder with a desktop of its own, for the kit's log.
fs::path MakeHome() {
  const fs::path home = fs::temp_directory_path() / ("card_home_" + std::to_string(::getpid()));
  fs::create_directories(home / "Desktop");
  ::setenv("HOME", home.c_str(), 1);
  return home;
}

std::string Flushed() {
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(CardAccessNoCard, OpenFailsAndRegistersAreRefused) {
  ::unsetenv("Q4700_SIM_CARD");
  const fs::path home = MakeHome();
  CardOpenParams params = kCardOpenDefaults;
  testing::internal::CaptureStdout();
  EXPECT_EQ(RefDesignInit(&params), CARD_NOT_OPENED);
  EXPECT_EQ(Flushed(),
            "\nPCI software version: 1.12.2.0\n\nFailed to initialize driver\n");
  int value = 77;
  EXPECT_EQ(ReadRegPCI(REG_TX_SYNTH, &value), CARD_REG_READ_FAILED);
  EXPECT_EQ(value, 77);
  EXPECT_EQ(WriteRegPCI(REG_TX_SYNTH, 1), WRITE_REG_REFUSED);
  EXPECT_EQ(RefDesignClose(), CARD_KIT_NOT_INITIALISED);
  fs::remove_all(home);
}

TEST(CardAccessNoCard, VersionLineIsPrintedAndCounted) {
  testing::internal::CaptureStdout();
  const int printed = PCI_Software_Version();
  const std::string out = Flushed();
  EXPECT_EQ(out, "\nPCI software version: 1.12.2.0\n\n");
  EXPECT_EQ(printed, static_cast<int>(out.size()));
}

class CardAccess : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("Q4700_SIM_CARD", "1", 1);
    home_ = MakeHome();
    CardOpenParams params;
    SetCardOpenDefaults(&params);
    testing::internal::CaptureStdout();
    ASSERT_EQ(RefDesignInit(&params), CARD_OK);
    open_output_ = Flushed();
    cardkit::sim::Reset();
  }
  void TearDown() override { fs::remove_all(home_); }

  fs::path home_;
  std::string open_output_;
};

TEST_F(CardAccess, OpenReportsTheBoardAndWritesTheKitLog) {
  EXPECT_EQ(open_output_,
            "\nPCI software version: 1.12.2.0\n\n"
            "Software driver initialized\n"
            "Scanning PCI Bus\n"
            "1 Reference Design board found\n"
            "Reference Design#0\n");
  EXPECT_TRUE(fs::exists(home_ / "Desktop" / "RefDesignLogFile.txt"));
  EXPECT_EQ(RefDesignClose(), CARD_OK);
  EXPECT_EQ(RefDesignClose(), CARD_KIT_NOT_INITIALISED);
}

TEST_F(CardAccess, BoardIndexBeyondTheScanFails) {
  CardOpenParams params = kCardOpenDefaults;
  params.Board = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(RefDesignInit(&params), CARD_NOT_OPENED);
  EXPECT_THAT(Flushed(), testing::EndsWith("Failed to initialize hardware!\n"
                                           "Check the board is correctly installed\n"));
}

struct MapRow {
  int index;
  std::uint32_t access;
  std::uint32_t offset;
};

TEST(RegisterMap, RunsHaveTheirAccessAndOffsets) {
  // First and last register of every run.
  const MapRow rows[] = {
      {0, REG_READ_ONLY, 0x000},   {1, REG_READ_WRITE, 0x080},  {9, REG_READ_WRITE, 0x090},
      {10, REG_READ_ONLY, 0x092},  {20, REG_READ_ONLY, 0x0A6},  {21, REG_READ_WRITE, 0x140},
      {36, REG_READ_WRITE, 0x15E}, {37, REG_READ_ONLY, 0x160},  {40, REG_READ_ONLY, 0x166},
      {41, REG_READ_WRITE, 0x200}, {51, REG_READ_WRITE, 0x214}, {52, REG_READ_ONLY, 0x216},
      {53, REG_READ_ONLY, 0x218},  {54, REG_READ_WRITE, 0x2C0}, {76, REG_READ_WRITE, 0x2EC},
      {77, REG_READ_ONLY, 0x2EE},  {88, REG_READ_ONLY, 0x304},
  };
  for (const MapRow& row : rows) {
    SCOPED_TRACE(row.index);
    const RegMapEntry& entry = RegMap[static_cast<std::size_t>(row.index)];
    EXPECT_EQ(entry.Index, static_cast<std::uint32_t>(row.index));
    EXPECT_EQ(entry.Access, row.access);
    EXPECT_EQ(entry.Offset, row.offset);
    EXPECT_EQ(entry.Valid, 1u);
    EXPECT_EQ(entry.BAR, 0u);
    EXPECT_EQ(entry.Shift, 0u);
    EXPECT_EQ(entry.Mask, row.index == 0 ? 0u : 0xFFFFFFFFu);
  }
}

TEST_F(CardAccess, ReadWriteRegistersReachTheirWords) {
  EXPECT_EQ(WriteRegPCI(REG_RX_SYNTH, 0x12345678), WRITE_REG_DONE);
  EXPECT_EQ(PeekWord(0x2C2), 0x12345678u);
  int value = 0;
  EXPECT_EQ(ReadRegPCI(REG_RX_SYNTH, &value), CARD_OK);
  EXPECT_EQ(value, 0x12345678);
  EXPECT_EQ(WriteRegPCI(REG_TX_NCO, -5), WRITE_REG_DONE);
  EXPECT_EQ(ReadRegPCI(REG_TX_NCO, &value), CARD_OK);
  EXPECT_EQ(value, -5);

  PokeWord(0x2F0, 42);  // register 78, set by the FPGA
  EXPECT_EQ(ReadRegPCI(78, &value), CARD_OK);
  EXPECT_EQ(value, 42);
}

TEST_F(CardAccess, RegisterZeroAlwaysReadsZero) {
  PokeWord(0x000, 0xFFFFFFFF);
  int value = 5;
  EXPECT_EQ(ReadRegPCI(0, &value), CARD_OK);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(ReadCount(0x000), 1u);
}

TEST_F(CardAccess, ReadOnlyRegistersRefuseWrites) {
  for (int index : {0, 10, 20, 37, 40, 52, 53, 77, 88}) {
    SCOPED_TRACE(index);
    const std::uint32_t offset = RegMap[static_cast<std::size_t>(index)].Offset;
    PokeWord(offset, 7);
    EXPECT_EQ(WriteRegPCI(index, 99), WRITE_REG_REFUSED);
    EXPECT_EQ(PeekWord(offset), 7u);
  }
}

TEST_F(CardAccess, IndexOutsideTheMapIsRefused) {
  for (int index : {-1, REG_COUNT, 1000, -2147483647 - 1}) {
    SCOPED_TRACE(index);
    int value = 3;
    EXPECT_EQ(ReadRegPCI(index, &value), CARD_REG_NOT_IN_MAP);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(WriteRegPCI(index, 1), WRITE_REG_REFUSED);
  }
}

TEST_F(CardAccess, FailedKitReadGivesReadFailed) {
  cardkit::sim::FailReadsOf(0x2C2);
  int value = 3;
  EXPECT_EQ(ReadRegPCI(REG_RX_SYNTH, &value), CARD_REG_READ_FAILED);
  EXPECT_EQ(value, 3);
  cardkit::sim::FailWritesOf(0x2C4);
  EXPECT_EQ(WriteRegPCI(REG_TX_LEVEL_COARSE, 1), WRITE_REG_REFUSED);
}

TEST_F(CardAccess, ReadWithoutValueStillReads) {
  EXPECT_EQ(ReadRegPCI(REG_TEMPERATURE, nullptr), CARD_OK);
  EXPECT_EQ(ReadCount(RegMap[REG_TEMPERATURE].Offset), 1u);
}

TEST_F(CardAccess, ChangedMapRowsGiveWriteOnlyAndNotValid) {
  RegMapTable map = RegMap;
  map[5].Access = REG_WRITE_ONLY;
  map[6].Valid = 0;
  int value = 3;
  EXPECT_EQ(ReadRegister(map, 5, &value), CARD_REG_WRITE_ONLY);
  EXPECT_EQ(ReadCount(map[5].Offset), 0u);
  EXPECT_EQ(WriteRegister(map, 5, 1), WRITE_REG_DONE);
  EXPECT_EQ(ReadRegister(map, 6, &value), CARD_REG_NOT_IN_MAP);
  EXPECT_EQ(WriteRegister(map, 6, 1), WRITE_REG_REFUSED);
  EXPECT_EQ(value, 3);
}

TEST_F(CardAccess, FieldWriteKeepsTheOtherBits) {
  RegMapTable map = RegMap;
  map[5].Shift = 4;
  map[5].Mask = 0xF;
  PokeWord(map[5].Offset, 0xFFFF00F5);
  EXPECT_EQ(WriteRegister(map, 5, 0xA), WRITE_REG_DONE);
  EXPECT_EQ(PeekWord(map[5].Offset), 0xFFFF00A5u);
  int value = 0;
  EXPECT_EQ(ReadRegister(map, 5, &value), CARD_OK);
  EXPECT_EQ(value, 0xA);

  cardkit::sim::FailReadsOf(map[5].Offset);
  EXPECT_EQ(WriteRegister(map, 5, 0x3), WRITE_REG_REFUSED);
  EXPECT_EQ(PeekWord(map[5].Offset), 0xFFFF00A5u);
}

}  // namespace
}  // namespace sheave
