// DMA streams and the FPGA firmware download.
#include "signal_service/dma.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/card/card_kit.h"
#include "platform/clock.h"
#include "signal_service/card_access.h"
#include "signal_service/service_locks.h"
#include "signal_service/status_codes.h"

namespace sheave {
namespace {

// One host DMA buffer: the allocation, its 8-aligned start and the kit's
// record of the locked mapping.
struct HostBuffer {
  void* raw = nullptr;
  std::uint8_t* start = nullptr;
  std::uint32_t bytes = 0;
  cardkit::DmaBuffer* record = nullptr;
};

struct DmaBuffers {
  HostBuffer rx;
  HostBuffer tx;
};

DmaBuffers g_dma;

// Allocates `bytes` zero-filled bytes starting on a multiple of 8.
bool AllocateAligned(HostBuffer& buffer, std::uint32_t bytes) {
  buffer.raw = std::calloc(1, static_cast<std::size_t>(bytes) + 8);
  if (buffer.raw == nullptr) return false;
  const auto address = reinterpret_cast<std::uintptr_t>(buffer.raw);
  buffer.start = static_cast<std::uint8_t*>(buffer.raw) + ((8 - address % 8) % 8);
  buffer.bytes = bytes;
  return true;
}

void FreeHost(HostBuffer& buffer) {
  std::free(buffer.raw);
  buffer.raw = nullptr;
  buffer.start = nullptr;
  buffer.bytes = 0;
}

void FreeRecord(HostBuffer& buffer) {
  std::free(buffer.record);
  buffer.record = nullptr;
}

// Releases the kit record of a buffer; the kit's code, 0 when there was none.
int ReleaseRecord(HostBuffer& buffer) {
  int result = cardkit::KIT_OK;
  if (buffer.record != nullptr) result = cardkit::UnlockDmaBuffer(buffer.record);
  FreeRecord(buffer);
  return result;
}

int ReleaseAll() {
  int result = CARD_OK;
  for (HostBuffer* buffer : {&g_dma.tx, &g_dma.rx}) {
    const int released = ReleaseRecord(*buffer);
    if (released != cardkit::KIT_OK) result = released;
  }
  FreeHost(g_dma.tx);
  FreeHost(g_dma.rx);
  return result;
}

bool WriteKitRegister(std::uint32_t reg, std::uint32_t value) {
  std::lock_guard reg_guard(RegLock);
  return cardkit::WriteDmaRegister(reg, value);
}

// Writes the buffers' addresses and sizes into the kit's DMA registers.
bool RegisterBuffers() {
  const cardkit::DmaBuffer& tx = *g_dma.tx.record;
  const cardkit::DmaBuffer& rx = *g_dma.rx.record;
  const std::pair<std::uint32_t, std::uint32_t> writes[] = {
      {KIT_TX_ADDR_SECOND, tx.phys_second}, {KIT_TX_ADDR_FIRST, tx.phys_first},
      {KIT_TX_LENGTH, g_dma.tx.bytes},      {KIT_RX_ADDR_SECOND, rx.phys_second},
      {KIT_RX_ADDR_FIRST, rx.phys_first},   {KIT_RX_LENGTH, g_dma.rx.bytes},
  };
  for (const auto& [reg, value] : writes) {
    if (!WriteKitRegister(reg, value)) return false;
  }
  return true;
}

int AllocateBuffers(int** rx, int** tx, int rx_bytes, int tx_bytes) {
  if (rx == nullptr || tx == nullptr || rx_bytes <= 0 || tx_bytes <= 0) return DMA_SETUP_FAILED;
  ReleaseAll();
  g_dma.tx.record = static_cast<cardkit::DmaBuffer*>(std::calloc(1, sizeof(cardkit::DmaBuffer)));
  g_dma.rx.record = static_cast<cardkit::DmaBuffer*>(std::calloc(1, sizeof(cardkit::DmaBuffer)));
  if (g_dma.tx.record == nullptr || g_dma.rx.record == nullptr ||
      !AllocateAligned(g_dma.tx, static_cast<std::uint32_t>(tx_bytes)) ||
      !AllocateAligned(g_dma.rx, static_cast<std::uint32_t>(rx_bytes))) {
    ReleaseAll();
    return DMA_SETUP_FAILED;
  }
  *tx = reinterpret_cast<int*>(g_dma.tx.start);
  *rx = reinterpret_cast<int*>(g_dma.rx.start);
  // Without a card the locks fail; the host buffers stay for the simulated
  // streams, and the kit records are released at once so that FreeDMA does
  // not release them a second time.
  if (cardkit::LockDmaBuffer(g_dma.tx.record, g_dma.tx.start, g_dma.tx.bytes) !=
      cardkit::KIT_OK) {
    FreeRecord(g_dma.tx);
    FreeRecord(g_dma.rx);
    return DMA_SETUP_FAILED;
  }
  if (cardkit::LockDmaBuffer(g_dma.rx.record, g_dma.rx.start, g_dma.rx.bytes) !=
      cardkit::KIT_OK) {
    return DMA_SETUP_FAILED;
  }
  return RegisterBuffers() ? CARD_OK : DMA_SETUP_FAILED;
}

// Starts a transfer by the kit register `go`, under DmaLock and RegLock.
bool StartKitTransfer(std::uint32_t go) {
  std::lock_guard dma_guard(DmaLock);
  return WriteKitRegister(go, KIT_DMA_GO);
}

bool StartReceive(int count) {
  std::lock_guard dma_guard(DmaLock);
  // The card writes 8 x count bytes into the receive buffer: a count beyond
  // the buffer would overrun host memory.
  if (count < 0 || g_dma.rx.start == nullptr ||
      static_cast<std::uint64_t>(count) * 8 > g_dma.rx.bytes) {
    return false;
  }
  return WriteKitRegister(KIT_RX_LENGTH, 8u * static_cast<std::uint32_t>(count)) &&
         WriteKitRegister(KIT_RX_START, KIT_DMA_GO);
}

// One register access of the handshake, under DmaLock.
bool WriteStart(int start_reg, int value) {
  std::lock_guard dma_guard(DmaLock);
  return WriteRegPCI(start_reg, value) == WRITE_REG_DONE;
}

int ReadStatus(int status_reg, int* status) {
  std::lock_guard dma_guard(DmaLock);
  return ReadRegPCI(status_reg, status);
}

// --- firmware download ---

bool HasExtension(const std::string& name, const char* extension) {
  const std::string suffix = std::string(".") + extension;
  if (name.size() <= suffix.size()) return false;
  return std::equal(suffix.rbegin(), suffix.rend(), name.rbegin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

// The first firmware file of the folder by name; empty when there is none.
std::string FindFirmwareFile(const std::string& folder) {
  std::error_code error;
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (HasExtension(name, kFirmwareExtension) && !it->is_directory(error)) names.push_back(name);
  }
  if (names.empty()) return {};
  return *std::min_element(names.begin(), names.end());
}

void ReverseWordBytes(std::uint8_t* words, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    std::uint8_t* w = words + 4 * k;
    std::swap(w[0], w[3]);
    std::swap(w[1], w[2]);
  }
}

// Reads the next part of the file into the transmit buffer, as big-endian
// words: the first block behind the header word, every later one from word 0.
std::size_t ReadFirmwareBlock(std::FILE* file, std::uint8_t* buffer, bool first) {
  const std::size_t first_word = first ? 1 : 0;
  const std::size_t bytes = kFirmwareBlockBytes - 4 * first_word;
  std::uint8_t* at = buffer + 4 * first_word;
  const std::size_t got = std::fread(at, 1, bytes, file);
  ReverseWordBytes(at, (got + 3) / 4);
  return got;
}

int SendFirmwareBlock() {
  if (!StartKitTransfer(KIT_TX_START)) return DMA_COMMAND_FAILED;
  return DmaHandshake(REG_TX_DMA_STATUS, REG_TX_DMA_START);
}

}  // namespace

void SpreadWordsToSlots(void* buffer, std::size_t words) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  // From the last word down, so that no word is overwritten before it moved.
  for (std::size_t k = words; k-- > 0;) {
    std::uint32_t word;
    std::memcpy(&word, bytes + 4 * k, sizeof word);
    const std::uint64_t slot = word;
    std::memcpy(bytes + 8 * k, &slot, sizeof slot);
  }
}

int DmaHandshake(int statusReg, int startReg) {
  const DmaPollSettings poll = PollSettings();
  if (!WriteStart(startReg, 0)) return CARD_REG_WRITE_FAILED;
  for (std::uint32_t polls = 0;;) {
    plat::SleepMs(poll.interval_ms);
    int status = 0;
    if (ReadStatus(statusReg, &status) != CARD_OK) return CARD_REG_READ_FAILED;
    // The last allowed poll ends the wait even when its bit is set.
    if (++polls >= poll.count) return DMA_TIMEOUT;
    if ((status & 1) != 0) break;
  }
  if (!WriteStart(startReg, 1) || !WriteStart(startReg, 0)) return CARD_REG_WRITE_FAILED;
  return CARD_OK;
}

std::uint32_t FirmwareWordCount(std::uint64_t file_bytes) {
  const std::uint64_t words = (file_bytes + 7) / 4;
  return static_cast<std::uint32_t>((words + kFirmwareBlockWords - 1) / kFirmwareBlockWords *
                                    kFirmwareBlockWords);
}

int LoadFirmwareFrom(const std::string& folder) {
  const std::string name = FindFirmwareFile(folder);
  if (name.empty()) {
    std::printf("FPGA firmware file not found!\n");
    return FIRMWARE_FILE_ERROR;
  }
  std::FILE* file = std::fopen((folder + "/" + name).c_str(), "rb");
  std::error_code error;
  const std::uint64_t length = std::filesystem::file_size(folder + "/" + name, error);
  if (file == nullptr || error) {
    if (file != nullptr) std::fclose(file);
    std::printf("FPGA firmware file not accessible!\n");
    return FIRMWARE_FILE_ERROR;
  }
  std::uint8_t* buffer = g_dma.tx.start;
  if (buffer == nullptr || g_dma.tx.bytes < 8 * kFirmwareBlockWords) {
    std::fclose(file);
    return DMA_SETUP_FAILED;
  }
  std::lock_guard dma_guard(DmaLock);
  const std::uint32_t words = FirmwareWordCount(length);
  std::memcpy(buffer, &words, sizeof words);
  std::printf("FPGA firmware file:%s words:%x block:%x ", name.c_str(), words,
              kFirmwareBlockBytes);
  int result = CARD_OK;
  std::uint64_t remaining = length;
  for (bool first = true; remaining > 0; first = false) {
    std::printf(".");
    const std::size_t got = ReadFirmwareBlock(file, buffer, first);
    if (got == 0) break;
    SpreadWordsToSlots(buffer, kFirmwareBlockWords);
    result = SendFirmwareBlock();
    remaining -= std::min<std::uint64_t>(got, remaining);
    if (result != CARD_OK) break;
  }
  std::printf("\n");
  std::fflush(stdout);
  std::fclose(file);
  return result;
}

int config_rx_tx_fpgas() { return LoadFirmwareFrom(kFirmwareFolder); }

}  // namespace sheave

int MallocDMA(int** rx, int** tx, int rxBytes, int txBytes) noexcept {
  return sheave::AllocateBuffers(rx, tx, rxBytes, txBytes);
}

int RxDMA(int statusReg, int startReg, int count) noexcept {
  if (!sheave::StartReceive(count)) return sheave::DMA_COMMAND_FAILED;
  return sheave::DmaHandshake(statusReg, startReg);
}

int TxDMA(int statusReg, int startReg) noexcept {
  if (!sheave::StartKitTransfer(sheave::KIT_TX_START)) return sheave::DMA_COMMAND_FAILED;
  return sheave::DmaHandshake(statusReg, startReg);
}

int FreeDMA(int* /*rx*/, int* /*tx*/) noexcept { return sheave::ReleaseAll(); }
