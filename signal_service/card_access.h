// Card access: the FPGA register map and the card-open, close and register
// exports of the service program.
#pragma once

#include <array>
#include <cstdint>

#include "platform/export.h"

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

// One row of the register map.
struct RegMapEntry {
  std::uint32_t Index;   // register number, equal to the row
  std::uint32_t Access;  // REG_READ_ONLY, REG_WRITE_ONLY or REG_READ_WRITE
  std::uint32_t Valid;   // 1 when the register exists
  std::uint32_t BAR;     // PCI base address region
  std::uint32_t Offset;  // address in 32-bit words within the BAR
  std::uint32_t Shift;   // position of the field in the word
  std::uint32_t Mask;    // width mask of the field, applied after the shift on reads
};

inline constexpr std::uint32_t REG_READ_ONLY = 0;
inline constexpr std::uint32_t REG_WRITE_ONLY = 1;
inline constexpr std::uint32_t REG_READ_WRITE = 2;

inline constexpr int REG_COUNT = 89;  // registers 0..88
using RegMapTable = std::array<RegMapEntry, REG_COUNT>;

// The FPGA's register map.
extern const RegMapTable RegMap;

// Registers the service gives a meaning.
inline constexpr int REG_TX_DMA_START = 1;
inline constexpr int REG_RX_DMA_START = 2;
inline constexpr int REG_RX_SAMPLE_MODE = 3;
inline constexpr int REG_SAMPLE_STROBE = 4;
inline constexpr int REG_RX_KEY = 5;
inline constexpr std::array<int, 23> REG_SWEEP = {6,  7,  8,  9,  17, 18, 19, 32, 33, 34, 35, 36,
                                                  47, 48, 49, 50, 51, 71, 72, 73, 74, 75, 76};
inline constexpr int REG_TX_DMA_STATUS = 10;
inline constexpr int REG_RX_DMA_STATUS = 11;
inline constexpr int REG_SEQUENCE_STATUS = 13;
inline constexpr int REG_RX_FIFO_LEVEL = 14;
inline constexpr int REG_METER_SAMPLE = 15;
inline constexpr int REG_WIDEBAND = 21;
inline constexpr int REG_RX_NCO = 22;
inline constexpr int REG_ENABLE_29 = 29;
inline constexpr int REG_TX_NCO = 42;
inline constexpr int REG_TX_OUTPUT = 43;
inline constexpr int REG_TX_LEVEL_FINE = 46;
inline constexpr int REG_RX_SYNTH = 55;
inline constexpr int REG_TX_LEVEL_COARSE = 56;
inline constexpr int REG_RX_ATTENUATOR = 57;
inline constexpr int REG_STROBE_58 = 58;
inline constexpr int REG_STROBE_59 = 59;
inline constexpr int REG_TX_LEVEL_STEP = 62;
inline constexpr int REG_CONTROL_63 = 63;
inline constexpr int REG_TX_SYNTH = 66;
inline constexpr int REG_OPERATION_MODE = 69;
inline constexpr int REG_POLLED_STATUS = 81;
inline constexpr int REG_TEMPERATURE = 83;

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
