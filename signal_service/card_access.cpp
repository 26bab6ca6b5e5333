// Card access: the FPGA register map over the device kit.
#include "signal_service/card_access.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/card/card_kit.h"
#include "platform/paths.h"
#include "signal_service/service_locks.h"
#include "signal_service/status_codes.h"

namespace sheave {
namespace {

constexpr int kVersion[4] = {1, 12, 2, 0};
constexpr const char* kKitLogName = "RefDesignLogFile.txt";

bool FieldIsWholeWord(const RegMapEntry& entry) {
  return entry.Shift == 0 && entry.Mask == 0xFFFFFFFFu;
}

// The map row of `index`, or null when the index lies outside the map.
const RegMapEntry* RowOf(const RegMapTable& map, int index) {
  if (index < 0 || index >= REG_COUNT) return nullptr;
  return &map[static_cast<std::size_t>(index)];
}

}  // namespace

void SetCardOpenDefaults(CardOpenParams* params) {
  if (params != nullptr) *params = kCardOpenDefaults;
}

int ReadRegister(const RegMapTable& map, int index, int* value) {
  const RegMapEntry* entry = RowOf(map, index);
  if (entry == nullptr) return CARD_REG_NOT_IN_MAP;
  if (entry->Access == REG_WRITE_ONLY) return CARD_REG_WRITE_ONLY;
  if (entry->Valid != 1) return CARD_REG_NOT_IN_MAP;
  std::lock_guard guard(RegLock);
  std::uint32_t word = 0;
  if (!cardkit::ReadWord(entry->BAR, entry->Offset, &word)) return CARD_REG_READ_FAILED;
  if (value != nullptr) {
    *value = static_cast<int>((word >> entry->Shift) & entry->Mask);
  }
  return CARD_OK;
}

int WriteRegister(const RegMapTable& map, int index, int value) {
  const RegMapEntry* entry = RowOf(map, index);
  if (entry == nullptr || entry->Access == REG_READ_ONLY || entry->Valid != 1) {
    return WRITE_REG_REFUSED;
  }
  std::lock_guard guard(RegLock);
  auto bits = static_cast<std::uint32_t>(value);
  if (!FieldIsWholeWord(*entry)) {
    // Read-modify-write of the field; the value is not masked, callers pass
    // values that fit.
    std::uint32_t word = 0;
    if (!cardkit::ReadWord(entry->BAR, entry->Offset, &word)) return WRITE_REG_REFUSED;
    bits = (word & ~(entry->Mask << entry->Shift)) | (bits << entry->Shift);
  }
  return cardkit::WriteWord(entry->BAR, entry->Offset, bits) ? WRITE_REG_DONE
                                                             : WRITE_REG_REFUSED;
}

DmaPollSettings PollSettings() {
  const cardkit::KitSettings settings = cardkit::Settings();
  return {settings.dma_poll_interval_ms, settings.dma_poll_count};
}

namespace {

int PrintSoftwareVersion() {
  return std::printf("\nPCI software version: %d.%d.%d.%d\n\n", kVersion[0], kVersion[1],
                     kVersion[2], kVersion[3]);
}

void CopyIntoKitSettings(const CardOpenParams& params) {
  cardkit::SetSettings({params.Board, params.KitSetting1, params.KitSetting2, params.KitSetting3,
                        params.DmaPollIntervalMs, params.DmaPollCount});
}

int OpenKit() {
  const std::string log_path = plat::DesktopFolder() + kKitLogName;
  if (cardkit::InitSoftware(log_path) != cardkit::KIT_OK) {
    std::printf("Failed to initialize driver\n");
    return CARD_NOT_OPENED;
  }
  std::printf("Software driver initialized\n");
  return CARD_OK;
}

int ScanForBoards() {
  std::uint32_t boards = 0;
  if (cardkit::ScanBus(&boards) != cardkit::KIT_OK) {
    std::printf("Failed to scan PCI/PCIe bus\n");
    return CARD_NOT_OPENED;
  }
  if (boards == 0) {
    std::printf("No Reference Design found\n");
    return CARD_NOT_OPENED;
  }
  std::printf("Scanning PCI Bus\n");
  std::printf("%d Reference Design board found\n", static_cast<int>(boards));
  for (std::uint32_t board = 0; board < boards; ++board) {
    std::printf("Reference Design#%d\n", static_cast<int>(board));
  }
  return CARD_OK;
}

int OpenBoard(std::uint32_t board) {
  if (cardkit::InitBoard(board) != cardkit::KIT_OK) {
    std::printf("Failed to initialize hardware!\nCheck the board is correctly installed\n");
    return CARD_NOT_OPENED;
  }
  if (!cardkit::BarsAllocated()) {
    std::printf("ERROR : BARs are not allocated\nCheck board installation\n");
    return CARD_NOT_OPENED;
  }
  return CARD_OK;
}

int OpenCard(const CardOpenParams* params) {
  PrintSoftwareVersion();
  const CardOpenParams settings = params != nullptr ? *params : kCardOpenDefaults;
  CopyIntoKitSettings(settings);
  int status = OpenKit();
  if (status == CARD_OK) status = ScanForBoards();
  if (status == CARD_OK) status = OpenBoard(settings.Board);
  std::fflush(stdout);
  return status;
}

}  // namespace
}  // namespace sheave

int PCI_Software_Version() noexcept {
  const int printed = sheave::PrintSoftwareVersion();
  std::fflush(stdout);
  return printed;
}

int RefDesignInit(sheave::CardOpenParams* params) noexcept { return sheave::OpenCard(params); }

int RefDesignClose() noexcept {
  return cardkit::ReleaseSoftware() == cardkit::KIT_NOT_INITIALISED
             ? sheave::CARD_KIT_NOT_INITIALISED
             : sheave::CARD_OK;
}

int ReadRegPCI(int index, int* value) noexcept {
  return sheave::ReadRegister(sheave::RegMap, index, value);
}

int WriteRegPCI(int index, int value) noexcept {
  return sheave::WriteRegister(sheave::RegMap, index, value);
}
