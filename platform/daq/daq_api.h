// The calls the current meter makes into the DAQ library, as the stand-in
// exports them (plain C names, bound by name after a load on demand).
#pragma once

#include <cstdint>

namespace daq {

// Results of every call: 0 done, else an error code.
inline constexpr int kNoErrors = 0;
inline constexpr int kBadBoard = 1;        // no device created on the board number
inline constexpr int kBadMemHandle = 2;    // null or unknown sample buffer
inline constexpr int kBadArgument = 3;     // null pointer, bad count or channel
inline constexpr int kDeviceNotFound = 4;  // the descriptor names no attached device
inline constexpr int kBoardInUse = 5;      // a device is already created on the board

// Background scan status (cbGetIOStatus).
inline constexpr short kIdle = 0;
inline constexpr short kRunning = 1;
inline constexpr int kAiFunction = 1;       // the analogue input function
inline constexpr int kUsbInterface = 1;     // device inventory of USB devices
inline constexpr int kDigitalPortA = 10;    // the device's first digital port
inline constexpr int kBackground = 0x0001;  // cbAInScan option: return at once

// One entry of the device inventory.
struct DeviceDescriptor {
  char ProductName[64];
  std::uint32_t ProductID;
  std::int32_t InterfaceType;
  char UniqueID[64];
};

using DeclareRevisionFn = int (*)(float* revision);
using ErrHandlingFn = int (*)(int reporting, int handling);
using IgnoreInstaCalFn = int (*)();
using GetDaqDeviceInventoryFn = int (*)(int interface_type, DeviceDescriptor* inventory, int* count);
using CreateDaqDeviceFn = int (*)(int board, DeviceDescriptor descriptor);
using AInputModeFn = int (*)(int board, int mode);
using WinBufAllocFn = void* (*)(long count);
using DInFn = int (*)(int board, int port, unsigned short* value);
using GetIOStatusFn = int (*)(int board, short* status, long* cur_count, long* cur_index, int function);
using AInScanFn = int (*)(int board, int low_channel, int high_channel, long count, long* rate, int range,
                          void* buffer, int options);
using StopIOBackgroundFn = int (*)(int board, int function);
using AInFn = int (*)(int board, int channel, int range, unsigned short* value);
using WinBufFreeFn = int (*)(void* buffer);
using ReleaseDaqDeviceFn = int (*)(int board);

}  // namespace daq
