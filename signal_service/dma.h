// DMA streams between the host and the FPGA card, and the FPGA firmware
// download over the transmit path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/export.h"

namespace sheave {

// Host buffer sizes the service asks for: 5120 and 16000 slots of 64 bits.
inline constexpr int kRxDmaBytes = 40960;
inline constexpr int kTxDmaBytes = 128000;
inline constexpr int kRxDmaSlots = kRxDmaBytes / 8;
inline constexpr int kTxDmaSlots = kTxDmaBytes / 8;

// The kit's own DMA registers (not FPGA map registers).
inline constexpr std::uint32_t KIT_TX_ADDR_FIRST = 7;
inline constexpr std::uint32_t KIT_TX_ADDR_SECOND = 8;
inline constexpr std::uint32_t KIT_TX_LENGTH = 9;
inline constexpr std::uint32_t KIT_TX_START = 10;
inline constexpr std::uint32_t KIT_RX_ADDR_FIRST = 13;
inline constexpr std::uint32_t KIT_RX_ADDR_SECOND = 14;
inline constexpr std::uint32_t KIT_RX_LENGTH = 15;
inline constexpr std::uint32_t KIT_RX_START = 16;
inline constexpr std::uint32_t KIT_DMA_GO = 20;  // value that starts a transfer

// Start/status register handshake that ends every transfer: start register
// = 0, poll bit 0 of the status register, then start register = 1, 0.
// 0, CARD_REG_WRITE_FAILED, CARD_REG_READ_FAILED or DMA_TIMEOUT.
int DmaHandshake(int statusReg, int startReg);

// Spreads `words` 32-bit words at the start of `buffer` into as many 64-bit
// slots (word k into the low half of slot k, high half 0). The buffer must
// hold 8 x words bytes.
void SpreadWordsToSlots(void* buffer, std::size_t words);

// Firmware folder and file extension of the download.
inline constexpr const char* kFirmwareFolder = "../firmware";
inline constexpr const char* kFirmwareExtension = "rbf";
inline constexpr std::uint32_t kFirmwareBlockWords = 16000;
inline constexpr std::uint32_t kFirmwareBlockBytes = 64000;

// Downloads the first "*.rbf" file of "../firmware" to the FPGAs through
// the transmit buffer; 0, FIRMWARE_FILE_ERROR, DMA_COMMAND_FAILED or a
// handshake code. Needs MallocDMA's transmit buffer.
int config_rx_tx_fpgas();
// The same from another folder.
int LoadFirmwareFrom(const std::string& folder);

// Words of the download for a file of `file_bytes` bytes: one header word
// and the file's words, rounded up to whole blocks.
std::uint32_t FirmwareWordCount(std::uint64_t file_bytes);

}  // namespace sheave

// Allocates, aligns, zero-fills and registers the receive and transmit
// buffers; stores their addresses through rx and tx. 0 or DMA_SETUP_FAILED
// (the host buffers are still allocated then).
Q4700_EXPORT int MallocDMA(int** rx, int** tx, int rxBytes, int txBytes) noexcept;
// Receives `count` slots into the receive buffer; 0, DMA_COMMAND_FAILED or
// a handshake code. Takes DmaLock and RegLock.
Q4700_EXPORT int RxDMA(int statusReg, int startReg, int count) noexcept;
// Sends the whole transmit buffer; 0, DMA_COMMAND_FAILED or a handshake
// code. The transmit thread holds MainLock around it.
Q4700_EXPORT int TxDMA(int statusReg, int startReg) noexcept;
// Releases and frees both buffers and their kit records (the arguments are
// not used); 0 or the kit's release failure code.
Q4700_EXPORT int FreeDMA(int* rx, int* tx) noexcept;
