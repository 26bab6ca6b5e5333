// DMA transfers and the firmware download with the simulated card.
#include "signal_service/dma.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/card/card_sim.h"
#include "signal_service/card_access.h"
#include "signal_service/status_codes.h"

namespace sheave {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kTxStartWord = 0x080;
constexpr std::uint32_t kRxStartWord = 0x082;
constexpr std::uint32_t kTxStatusWord = 0x092;
constexpr std::uint32_t kRxStatusWord = 0x094;

std::string Flushed() {
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

std::uint64_t Slot(const int* buffer, std::size_t k) {
  std::uint64_t slot;
  std::memcpy(&slot, reinterpret_cast<const std::uint8_t*>(buffer) + 8 * k, sizeof slot);
  return slot;
}

class Dma : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("Q4700_SIM_CARD", "1", 1);
    scratch_ = fs::temp_directory_path() / ("dma_" + std::to_string(::getpid()));
    fs::create_directories(scratch_ / "Desktop");
    ::setenv("HOME", scratch_.c_str(), 1);
    Open(kCardOpenDefaults);
    cardkit::sim::Reset();
    ASSERT_EQ(MallocDMA(&rx_, &tx_, kRxDmaBytes, kTxDmaBytes), CARD_OK);
  }
  void TearDown() override {
    EXPECT_EQ(FreeDMA(rx_, tx_), CARD_OK);
    RefDesignClose();
    fs::remove_all(scratch_);
  }

  static void Open(CardOpenParams params) {
    testing::internal::CaptureStdout();
    ASSERT_EQ(RefDesignInit(&params), CARD_OK);
    Flushed();
  }

  // Opens the card again with `polls` status polls per handshake.
  static void SetPollCount(std::uint32_t polls) {
    CardOpenParams params = kCardOpenDefaults;
    params.DmaPollCount = polls;
    Open(params);
  }

  fs::path WriteFirmware(const std::string& folder, const std::string& name,
                         const std::vector<std::uint8_t>& bytes) {
    const fs::path dir = scratch_ / folder;
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return dir;
  }

  fs::path scratch_;
  int* rx_ = nullptr;
  int* tx_ = nullptr;
};

TEST_F(Dma, BuffersAreAlignedAndZeroed) {
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(rx_) % 8, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(tx_) % 8, 0u);
  EXPECT_EQ(Slot(rx_, kRxDmaSlots - 1), 0u);
  EXPECT_EQ(Slot(tx_, kTxDmaSlots - 1), 0u);
}

TEST_F(Dma, ReceiveFillsTheAskedSlotsAndCompletesTheHandshake) {
  cardkit::sim::SetReceiveWords({0x00020001, 0xFFFEFFFF});
  EXPECT_EQ(RxDMA(REG_RX_DMA_STATUS, REG_RX_DMA_START, 3072), CARD_OK);
  EXPECT_EQ(Slot(rx_, 0), 0x00020001u);
  EXPECT_EQ(Slot(rx_, 3071), 0xFFFEFFFFu);
  EXPECT_EQ(Slot(rx_, 3072), 0u);  // beyond the count: untouched
  // Start pulsed back to 0; the pulse cleared the status bit.
  EXPECT_EQ(cardkit::sim::PeekWord(kRxStartWord), 0u);
  EXPECT_EQ(cardkit::sim::PeekWord(kRxStatusWord) & 1u, 0u);

  EXPECT_EQ(RxDMA(REG_RX_DMA_STATUS, REG_RX_DMA_START, kRxDmaSlots), CARD_OK);
  // The card's words run on across transfers: word 3072 + 5119 is odd.
  EXPECT_EQ(Slot(rx_, kRxDmaSlots - 1), 0xFFFEFFFFu);
  EXPECT_EQ(cardkit::sim::ReceiveTransfers(), 2u);
}

TEST_F(Dma, CardPacesTransfersAtTheStreamRates) {
  // Four I/Q blocks are 4 x 5120 / 208000 s of signal, two meter blocks
  // 2 x 3072 / 100000 s; the card cannot deliver them sooner.
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < 4; ++k) ASSERT_EQ(RxDMA(REG_RX_DMA_STATUS, REG_RX_DMA_START, 5120), CARD_OK);
  const auto iq_done = std::chrono::steady_clock::now();
  ASSERT_EQ(WriteRegPCI(REG_RX_SAMPLE_MODE, 1), WRITE_REG_DONE);
  for (int k = 0; k < 2; ++k) ASSERT_EQ(RxDMA(REG_RX_DMA_STATUS, REG_RX_DMA_START, 3072), CARD_OK);
  const auto meter_done = std::chrono::steady_clock::now();
  EXPECT_GE(iq_done - start, std::chrono::microseconds(4 * 5120 * 1000000LL / 208000));
  EXPECT_GE(meter_done - iq_done, std::chrono::microseconds(2 * 3072 * 1000000LL / 100000));
}

TEST_F(Dma, ReceiveCountBeyondTheBufferIsRefused) {
  for (int count : {kRxDmaSlots + 1, -1}) {
    SCOPED_TRACE(count);
    EXPECT_EQ(RxDMA(REG_RX_DMA_STATUS, REG_RX_DMA_START, count), DMA_COMMAND_FAILED);
  }
  EXPECT_EQ(cardkit::sim::ReceiveTransfers(), 0u);
}

TEST_F(Dma, TransmitSendsTheLowHalvesOfAllSlots) {
  std::vector<std::uint32_t> words(kTxDmaSlots);
  for (std::size_t k = 0; k < words.size(); ++k) words[k] = static_cast<std::uint32_t>(k * 7 + 1);
  std::memcpy(tx_, words.data(), words.size() * 4);
  SpreadWordsToSlots(tx_, words.size());
  EXPECT_EQ(Slot(tx_, 1), 8u);
  EXPECT_EQ(TxDMA(REG_TX_DMA_STATUS, REG_TX_DMA_START), CARD_OK);
  EXPECT_EQ(cardkit::sim::LastTransmitWords(), words);
  EXPECT_EQ(cardkit::sim::PeekWord(kTxStartWord), 0u);
}

struct HandshakeCase {
  const char* name;
  void (*fault)();
  int expected;
};

TEST_F(Dma, HandshakeFailuresGiveTheirCodes) {
  const HandshakeCase cases[] = {
      {"start write fails", [] { cardkit::sim::FailWritesOf(kTxStartWord); },
       CARD_REG_WRITE_FAILED},
      {"status read fails", [] { cardkit::sim::FailReadsOf(kTxStatusWord); },
       CARD_REG_READ_FAILED},
      {"kit command fails", [] { cardkit::sim::FailDmaRegisters(true); }, DMA_COMMAND_FAILED},
  };
  for (const HandshakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    cardkit::sim::Reset();
    c.fault();
    EXPECT_EQ(TxDMA(REG_TX_DMA_STATUS, REG_TX_DMA_START), c.expected);
  }
  cardkit::sim::Reset();
  cardkit::sim::FailDmaRegisters(true);
  EXPECT_EQ(RxDMA(REG_RX_DMA_STATUS, REG_RX_DMA_START, 5120), DMA_COMMAND_FAILED);
}

TEST_F(Dma, StatusThatNeverRisesTimesOutAfterThePollCount) {
  cardkit::sim::SetStatusRiseAfterReads(-1);
  EXPECT_EQ(RxDMA(REG_RX_DMA_STATUS, REG_RX_DMA_START, 5120), DMA_TIMEOUT);
  EXPECT_EQ(cardkit::sim::ReadCount(kRxStatusWord), 1000u);
}

TEST_F(Dma, StatusRisingOnTheLastPollStillTimesOut) {
  SetPollCount(5);
  cardkit::sim::SetStatusRiseAfterReads(5);
  EXPECT_EQ(TxDMA(REG_TX_DMA_STATUS, REG_TX_DMA_START), DMA_TIMEOUT);
  cardkit::sim::Reset();
  cardkit::sim::SetStatusRiseAfterReads(4);
  EXPECT_EQ(TxDMA(REG_TX_DMA_STATUS, REG_TX_DMA_START), CARD_OK);
  EXPECT_EQ(cardkit::sim::ReadCount(kTxStatusWord), 4u);
}

TEST_F(Dma, FailedBufferLockReleasesTheRecordsOnce) {
  ASSERT_EQ(FreeDMA(rx_, tx_), CARD_OK);
  cardkit::sim::FailBufferLock(true);
  EXPECT_EQ(MallocDMA(&rx_, &tx_, kRxDmaBytes, kTxDmaBytes), DMA_SETUP_FAILED);
  // The host buffers stay usable; FreeDMA does not release the records again.
  ASSERT_NE(tx_, nullptr);
  tx_[kTxDmaBytes / 4 - 1] = 1;
  EXPECT_EQ(FreeDMA(rx_, tx_), CARD_OK);
  cardkit::sim::FailBufferLock(false);
  EXPECT_EQ(MallocDMA(&rx_, &tx_, kRxDmaBytes, kTxDmaBytes), CARD_OK);
}

// The file's bytes as the card must see them: big-endian words.
std::uint32_t BigEndianWord(const std::vector<std::uint8_t>& bytes, std::size_t word) {
  std::uint32_t value = 0;
  for (std::size_t b = 0; b < 4; ++b) {
    const std::size_t at = 4 * word + b;
    value = (value << 8) | (at < bytes.size() ? bytes[at] : 0u);
  }
  return value;
}

struct FirmwareCase {
  std::size_t bytes;
  std::uint32_t blocks;
  const char* words_hex;
};

TEST_F(Dma, FirmwareArrivesInBlocksAsBigEndianWords) {
  const FirmwareCase cases[] = {
      {0, 0, "3e80"}, {63996, 1, "3e80"}, {63997, 2, "7d00"}, {200000, 4, "fa00"},
  };
  for (const FirmwareCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    cardkit::sim::Reset();
    std::vector<std::uint8_t> file(c.bytes);
    for (std::size_t k = 0; k < file.size(); ++k) file[k] = static_cast<std::uint8_t>(k * 13 + k / 256);
    const fs::path dir = WriteFirmware("fw" + std::to_string(c.bytes), "image.rbf", file);

    testing::internal::CaptureStdout();
    EXPECT_EQ(LoadFirmwareFrom(dir.string()), CARD_OK);
    EXPECT_EQ(Flushed(), std::string("FPGA firmware file:image.rbf words:") + c.words_hex +
                             " block:fa00 " + std::string(c.blocks, '.') + "\n");
    EXPECT_EQ(cardkit::sim::TransmitTransfers(), c.blocks);

    const std::vector<std::uint32_t> got = cardkit::sim::FirmwareWords();
    const std::uint32_t words = FirmwareWordCount(c.bytes);
    if (c.blocks == 0) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), words);
    EXPECT_EQ(got[0], words);
    const std::size_t whole = c.bytes / 4;
    std::size_t mismatches = 0;
    for (std::size_t w = 0; w < whole; ++w) mismatches += got[1 + w] != BigEndianWord(file, w);
    EXPECT_EQ(mismatches, 0u);
    if (c.bytes % 4 != 0) {  // the file's last bytes lead their word
      const std::uint32_t mask = 0xFFFFFFFFu << (8 * (4 - c.bytes % 4));
      EXPECT_EQ(got[1 + whole] & mask, BigEndianWord(file, whole) & mask);
    }
  }
}

TEST_F(Dma, FirmwareIsTakenFromTheFirstRbfOfTheFolderBesideTheWorkingDirectory) {
  WriteFirmware("firmware", "b.rbf", {9, 9, 9, 9});
  WriteFirmware("firmware", "a.RBF", {1, 2, 3, 4, 5});
  WriteFirmware("firmware", "0.txt", {7});
  fs::create_directories(scratch_ / "bin");
  const fs::path before = fs::current_path();
  fs::current_path(scratch_ / "bin");
  testing::internal::CaptureStdout();
  const int result = config_rx_tx_fpgas();
  const std::string out = Flushed();
  fs::current_path(before);
  EXPECT_EQ(result, CARD_OK);
  EXPECT_EQ(out, "FPGA firmware file:a.RBF words:3e80 block:fa00 .\n");
  const std::vector<std::uint32_t> got = cardkit::sim::FirmwareWords();
  ASSERT_EQ(got.size(), 16000u);
  EXPECT_EQ(got[1], 0x01020304u);
  EXPECT_EQ(got[2] >> 24, 5u);
}

TEST_F(Dma, MissingOrUnreadableFirmwareGivesFileError) {
  WriteFirmware("only_text", "notes.txt", {1});
  fs::create_directories(scratch_ / "dangling");
  fs::create_symlink(scratch_ / "nowhere.rbf", scratch_ / "dangling" / "image.rbf");
  struct Case {
    fs::path folder;
    const char* message;
  } const cases[] = {
      {scratch_ / "absent", "FPGA firmware file not found!\n"},
      {scratch_ / "only_text", "FPGA firmware file not found!\n"},
      {scratch_ / "dangling", "FPGA firmware file not accessible!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    testing::internal::CaptureStdout();
    EXPECT_EQ(LoadFirmwareFrom(c.folder.string()), FIRMWARE_FILE_ERROR);
    EXPECT_EQ(Flushed(), c.message);
  }
  EXPECT_EQ(cardkit::sim::TransmitTransfers(), 0u);
}

TEST_F(Dma, FirmwareStopsAtTheFirstFailedBlock) {
  const fs::path dir = WriteFirmware("fw", "image.rbf", std::vector<std::uint8_t>(200000, 0x5A));
  cardkit::sim::FailDmaRegisters(true);
  testing::internal::CaptureStdout();
  EXPECT_EQ(LoadFirmwareFrom(dir.string()), DMA_COMMAND_FAILED);
  EXPECT_EQ(Flushed(), "FPGA firmware file:image.rbf words:fa00 block:fa00 .\n");

  cardkit::sim::Reset();
  cardkit::sim::FailReadsOf(kTxStatusWord);
  testing::internal::CaptureStdout();
  EXPECT_EQ(LoadFirmwareFrom(dir.string()), CARD_REG_READ_FAILED);
  Flushed();
  EXPECT_EQ(cardkit::sim::TransmitTransfers(), 1u);
}

TEST(DmaNoCard, BuffersExistButTransfersFail) {
  ::unsetenv("Q4700_SIM_CARD");
  CardOpenParams params = kCardOpenDefaults;
  testing::internal::CaptureStdout();
  EXPECT_EQ(RefDesignInit(&params), CARD_NOT_OPENED);
  Flushed();
  int* rx = nullptr;
  int* tx = nullptr;
  EXPECT_EQ(MallocDMA(&rx, &tx, kRxDmaBytes, kTxDmaBytes), DMA_SETUP_FAILED);
  ASSERT_NE(rx, nullptr);
  ASSERT_NE(tx, nullptr);
  tx[0] = 1;
  rx[kRxDmaBytes / 4 - 1] = 1;
  EXPECT_EQ(RxDMA(REG_RX_DMA_STATUS, REG_RX_DMA_START, 5120), DMA_COMMAND_FAILED);
  EXPECT_EQ(TxDMA(REG_TX_DMA_STATUS, REG_TX_DMA_START), DMA_COMMAND_FAILED);
  EXPECT_EQ(FreeDMA(rx, tx), CARD_OK);
}

TEST(SpreadWords, EachWordMovesToTheLowHalfOfItsSlot) {
  std::vector<std::uint64_t> buffer(6, 0xAAAAAAAAAAAAAAAAull);
  const std::uint32_t words[6] = {10, 11, 12, 13, 14, 15};
  std::memcpy(buffer.data(), words, sizeof words);
  SpreadWordsToSlots(buffer.data(), 6);
  for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(buffer[k], 10 + k) << k;
}

}  // namespace
}  // namespace sheave
