// Card access: the card-open, close and register exports of the service
// program over the FPGA register map.
#pragma once

#include <array>
#include <cstdint>

#include "platform/export.h"
#include "signal_service/reg_map.h"

namespace sheave {

// Card-open parameters, passed to RefDesignInit and copied into the kit's
// settings; the caller frees its record afterwards.
struct CardOpenParams {
  std::uint32_t Board;           // index of the card among those found
  std::uint32_t KitSetting1;     // passed to the kit unchanged (34)
  std::uint32_t KitSetting2;     // passed to the kit unchanged (2048)
  std::uint32_t KitSetting3;     // passed to the kit unchanged (0x100000)
  std::uint32_t DmaPollIntervalMs;  // sleep between DMA status polls
  std::uint32_t DmaPollCount;       // DMA status polls before a time-out
};
static_assert(sizeof(CardOpenParams) == 24);

inline constexpr CardOpenParams kCardOpenDefaults{0, 34, 2048, 0x100000, 1, 1000};

// Sets the service's default card-open parameters.
void SetCardOpenDefaults(CardOpenParams* params);

// Register access over a given map (the exports use RegMap). The exports'
// codes: see ReadRegPCI and WriteRegPCI.
int ReadRegister(const RegMapTable& map, int index, int* value);
int WriteRegister(const RegMapTable& map, int index, int value);

// The DMA status poll settings copied from the card-open parameters
// (1 ms and 1000 polls until RefDesignInit copies others).
struct DmaPollSettings {
  std::uint32_t interval_ms;
  std::uint32_t count;
};
DmaPollSettings PollSettings();

}  // namespace sheave

// Prints the software version line; returns the print's result.
Q4700_EXPORT int PCI_Software_Version() noexcept;
// Opens the kit and the card; 0, or CARD_NOT_OPENED.
Q4700_EXPORT int RefDesignInit(sheave::CardOpenParams* params) noexcept;
// Releases the kit; 0, or CARD_KIT_NOT_INITIALISED.
Q4700_EXPORT int RefDesignClose() noexcept;
// Reads register `index` (0..88); stores the field into *value when value is
// not null. 0, CARD_REG_WRITE_ONLY, CARD_REG_NOT_IN_MAP (also for an index
// outside the map) or CARD_REG_READ_FAILED. Takes RegLock.
Q4700_EXPORT int ReadRegPCI(int index, int* value) noexcept;
// Writes register `index`; 1 written, 0 refused or failed. Takes RegLock.
Q4700_EXPORT int WriteRegPCI(int index, int value) noexcept;
