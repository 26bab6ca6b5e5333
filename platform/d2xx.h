// The USB-serial converter calls the P25 vocoder makes, over the serial
// ports of Linux's own converter driver (termios). The devices are the
// converters that sysfs lists under the ftdi_sio driver, or, when the
// environment variable Q4700_D2XX_PORTS is set, the serial ports it names
// (colon-separated; empty: no device), so tests can point it at a
// pseudo-terminal. Without a device the listing counts 0 and opening fails
// with kFtDeviceNotFound.
#pragma once

#include <cstdint>

namespace plat {

using FT_HANDLE = void*;
using FT_STATUS = std::uint32_t;

// Status codes of every call.
inline constexpr FT_STATUS kFtOk = 0;
inline constexpr FT_STATUS kFtInvalidHandle = 1;     // null or closed handle
inline constexpr FT_STATUS kFtDeviceNotFound = 2;    // no device of that number
inline constexpr FT_STATUS kFtDeviceNotOpened = 3;   // the port could not be opened
inline constexpr FT_STATUS kFtIoError = 4;           // the port failed (device gone)
inline constexpr FT_STATUS kFtInvalidParameter = 6;  // null pointer or a value out of range
inline constexpr FT_STATUS kFtInvalidBaudRate = 7;   // a rate the port cannot take

// Flow control modes.
inline constexpr std::uint16_t kFtFlowNone = 0x0000;
inline constexpr std::uint16_t kFtFlowRtsCts = 0x0100;
inline constexpr std::uint16_t kFtFlowDtrDsr = 0x0200;
inline constexpr std::uint16_t kFtFlowXonXoff = 0x0400;
// Data characteristics.
inline constexpr std::uint8_t kFtBits8 = 8;
inline constexpr std::uint8_t kFtBits7 = 7;
inline constexpr std::uint8_t kFtStopBits1 = 0;
inline constexpr std::uint8_t kFtStopBits2 = 2;
inline constexpr std::uint8_t kFtParityNone = 0;
inline constexpr std::uint8_t kFtParityOdd = 1;
inline constexpr std::uint8_t kFtParityEven = 2;

// One entry of the device list.
struct FT_DEVICE_LIST_INFO_NODE {
  std::uint32_t Flags;         // bit 0 opened, bit 1 high-speed
  std::uint32_t Type;          // device type (8 for a converter of unknown type)
  std::uint32_t ID;            // vendor id << 16 | product id
  std::uint32_t LocId;         // bus << 4 | port, 0 when unknown
  char SerialNumber[16];
  char Description[64];
  FT_HANDLE ftHandle;          // open handle in this process, else null
};

// Lists the devices anew; *count their number.
FT_STATUS FT_CreateDeviceInfoList(std::uint32_t* count);
// Copies up to *count entries of the last listing into `list`; *count the
// number copied.
FT_STATUS FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, std::uint32_t* count);

FT_STATUS FT_Open(int device, FT_HANDLE* handle);
FT_STATUS FT_Close(FT_HANDLE handle);

FT_STATUS FT_SetFlowControl(FT_HANDLE handle, std::uint16_t mode, std::uint8_t xon, std::uint8_t xoff);
FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, std::uint8_t word_length, std::uint8_t stop_bits,
                                    std::uint8_t parity);
FT_STATUS FT_SetRts(FT_HANDLE handle);
FT_STATUS FT_ClrRts(FT_HANDLE handle);
FT_STATUS FT_SetBaudRate(FT_HANDLE handle, std::uint32_t baud);
// Latency timer in ms (1 to 255).
FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, std::uint8_t latency_ms);
// USB transfer sizes: kept, the serial driver chooses its own.
FT_STATUS FT_SetUSBParameters(FT_HANDLE handle, std::uint32_t in_size, std::uint32_t out_size);
// Read and write time-outs in ms; 0 waits without limit.
FT_STATUS FT_SetTimeouts(FT_HANDLE handle, std::uint32_t read_ms, std::uint32_t write_ms);

// Reads `size` bytes or what arrived until the read time-out: kFtOk with
// *returned below `size` on a time-out.
FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, std::uint32_t size, std::uint32_t* returned);
// Writes `size` bytes or what went out until the write time-out.
FT_STATUS FT_Write(FT_HANDLE handle, const void* buffer, std::uint32_t size, std::uint32_t* written);
// Bytes waiting in the receive queue.
FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, std::uint32_t* rx_bytes);

}  // namespace plat
