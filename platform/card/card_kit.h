// The PCIe device kit behind the FPGA card: driver and card open, bus scan,
// BAR check, 32-bit register words, DMA-capable host buffers and the kit's
// own DMA registers.
//
// Without the card the driver does not open. In a build with the tests, the
// environment variable Q4700_SIM_CARD=1 makes a simulated card answer (see
// card_sim.h).
#pragma once

#include <cstdint>
#include <string>

namespace cardkit {

// Results of the kit's calls.
inline constexpr int KIT_OK = 0;
inline constexpr int KIT_NOT_INITIALISED = 1;  // the software layer was not initialised
inline constexpr int KIT_FAILED = 2;           // any other failure
inline constexpr int KIT_NO_DRIVER = 3;        // the driver is not installed (no card here)

// Settings copied from the service's card-open parameters.
struct KitSettings {
  std::uint32_t board;
  std::uint32_t setting1;
  std::uint32_t setting2;
  std::uint32_t setting3;
  std::uint32_t dma_poll_interval_ms;
  std::uint32_t dma_poll_count;
};
void SetSettings(const KitSettings& settings);
KitSettings Settings();

// Initialises the kit's software layer; the kit writes its own lines into the
// log file at `log_path`.
int InitSoftware(const std::string& log_path);
// Releases the software layer; KIT_NOT_INITIALISED when it was not.
int ReleaseSoftware();
// Scans the bus for boards of the kit; KIT_OK and the count found.
int ScanBus(std::uint32_t* boards);
// Initialises the hardware of the board `index` of the last scan.
int InitBoard(std::uint32_t index);
// Whether the board's BARs are allocated.
bool BarsAllocated();

// 32-bit word at (bar, word offset); false when the access failed.
bool ReadWord(std::uint32_t bar, std::uint32_t word_offset, std::uint32_t* value);
bool WriteWord(std::uint32_t bar, std::uint32_t word_offset, std::uint32_t value);

// Writes one of the kit's own DMA registers; false on failure.
bool WriteDmaRegister(std::uint32_t reg, std::uint32_t value);

// A host buffer locked for DMA. The caller allocates it zero-filled; the kit
// fills it when locking.
struct DmaBuffer {
  void* host;                  // start of the locked host memory
  std::uint32_t bytes;         // its size
  std::uint32_t phys_first;    // physical address, first half (low 32 bits)
  std::uint32_t phys_second;   // physical address, second half (high 32 bits)
  std::uint32_t locked;        // 1 while locked
};
// Locks `bytes` bytes at `host` for DMA; KIT_OK or a failure code.
int LockDmaBuffer(DmaBuffer* buffer, void* host, std::uint32_t bytes);
// Releases a locked buffer; KIT_OK or a failure code.
int UnlockDmaBuffer(DmaBuffer* buffer);

}  // namespace cardkit
