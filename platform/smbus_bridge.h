// The USB-to-SMBus bridge (CP2112, USB 10C4:EA90) with the calls the battery
// monitor makes. `SmbusBridge` is the call set; `Cp2112Bridge` serves it on
// Linux through the kernel's hid-cp2112 driver, whose I2C adapter is found in
// sysfs (under plat::SysfsRoot()) by the bridge's USB ids and opened as
// /dev/i2c-N (under plat::DeviceRoot()); a read request is one SMBus read of
// a word, and the transfer status reports how it went. Tests give the monitor
// a scripted bridge of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace plat {

using HID_SMBUS_DEVICE = void*;
using HID_SMBUS_STATUS = std::int32_t;

// Results of every call.
inline constexpr HID_SMBUS_STATUS kHidSmbusSuccess = 0x00;
inline constexpr HID_SMBUS_STATUS kHidSmbusDeviceNotFound = 0x01;    // no bridge of that index
inline constexpr HID_SMBUS_STATUS kHidSmbusInvalidHandle = 0x02;     // null or closed device
inline constexpr HID_SMBUS_STATUS kHidSmbusInvalidParameter = 0x04;  // null pointer, unsupported transfer
inline constexpr HID_SMBUS_STATUS kHidSmbusReadError = 0x10;         // nothing to read
inline constexpr HID_SMBUS_STATUS kHidSmbusDeviceAccessError = 0x15; // the adapter's node cannot be opened

// Transfer status (first byte) and detailed status (second byte).
inline constexpr std::uint8_t kSmbusIdle = 0;
inline constexpr std::uint8_t kSmbusBusy = 1;
inline constexpr std::uint8_t kSmbusComplete = 2;
inline constexpr std::uint8_t kSmbusError = 3;
// Detailed status while busy.
inline constexpr std::uint8_t kSmbusBusyAddressNacked = 1;
// Detailed status of an error.
inline constexpr std::uint8_t kSmbusErrorTimeout = 0;
inline constexpr std::uint8_t kSmbusErrorBusNotFree = 1;
inline constexpr std::uint8_t kSmbusErrorReadIncomplete = 3;
inline constexpr std::uint8_t kSmbusErrorSucceededAfterRetry = 5;

inline constexpr std::uint16_t kCp2112Vendor = 0x10C4;
inline constexpr std::uint16_t kCp2112Product = 0xEA90;

class SmbusBridge {
 public:
  virtual ~SmbusBridge() = default;
  virtual HID_SMBUS_STATUS HidSmbus_GetNumDevices(std::uint32_t* count, std::uint16_t vid, std::uint16_t pid) = 0;
  virtual HID_SMBUS_STATUS HidSmbus_Open(HID_SMBUS_DEVICE* device, std::uint32_t index, std::uint16_t vid,
                                         std::uint16_t pid) = 0;
  virtual HID_SMBUS_STATUS HidSmbus_IsOpened(HID_SMBUS_DEVICE device, std::int32_t* opened) = 0;
  virtual HID_SMBUS_STATUS HidSmbus_SetSmbusConfig(HID_SMBUS_DEVICE device, std::uint32_t bit_rate,
                                                   std::uint8_t own_address, std::int32_t auto_read_respond,
                                                   std::uint16_t write_timeout_ms, std::uint16_t read_timeout_ms,
                                                   std::int32_t scl_low_timeout, std::uint16_t transfer_retries) = 0;
  virtual HID_SMBUS_STATUS HidSmbus_SetTimeouts(HID_SMBUS_DEVICE device, std::uint32_t response_timeout_ms) = 0;
  // `slave_address` in the 8-bit form (0x16 for a smart battery).
  virtual HID_SMBUS_STATUS HidSmbus_AddressReadRequest(HID_SMBUS_DEVICE device, std::uint8_t slave_address,
                                                       std::uint16_t bytes_to_read, std::uint8_t target_address_size,
                                                       const std::uint8_t* target_address) = 0;
  virtual HID_SMBUS_STATUS HidSmbus_TransferStatusRequest(HID_SMBUS_DEVICE device) = 0;
  virtual HID_SMBUS_STATUS HidSmbus_GetTransferStatusResponse(HID_SMBUS_DEVICE device, std::uint8_t* status,
                                                              std::uint8_t* detailed_status, std::uint16_t* retries,
                                                              std::uint16_t* bytes_read) = 0;
  virtual HID_SMBUS_STATUS HidSmbus_ForceReadResponse(HID_SMBUS_DEVICE device, std::uint16_t bytes_to_read) = 0;
  virtual HID_SMBUS_STATUS HidSmbus_GetReadResponse(HID_SMBUS_DEVICE device, std::uint8_t* status,
                                                    std::uint8_t* buffer, std::uint8_t buffer_size,
                                                    std::uint8_t* bytes_read) = 0;
  virtual HID_SMBUS_STATUS HidSmbus_Reset(HID_SMBUS_DEVICE device) = 0;
  virtual HID_SMBUS_STATUS HidSmbus_Close(HID_SMBUS_DEVICE device) = 0;
};

// The kernel's I2C adapters of CP2112 bridges of the given USB ids, by
// adapter number: "i2c-<n>" names under <sysfs>/bus/i2c/devices whose device
// lies below a HID device "<bus>:<vid>:<pid>.<instance>".
std::vector<std::string> Cp2112Adapters(std::uint16_t vid, std::uint16_t pid);

// One SMBus read of a word from the device at a 7-bit address: 0, or the
// errno value the adapter's driver gave.
using SmbusWordRead = std::function<int(int fd, std::uint8_t address, std::uint8_t command, std::uint16_t* word)>;

// A read's outcome as the bridge's transfer status reports it. The kernel's
// hid-cp2112 driver ends a transfer that the bridge reports as "timeout,
// address NACK" or "timeout, bus" with ETIMEDOUT and other transfer errors
// with EIO; other adapters report an address not acknowledged as ENXIO or
// EREMOTEIO. Each of those three is the battery not acknowledging (the
// monitor's refusal, five in a row: no battery); anything else is a read
// that gave no data.
struct SmbusTransferOutcome {
  std::uint8_t status;
  std::uint8_t detailed;
};
SmbusTransferOutcome SmbusOutcomeOfErrno(int error);

class Cp2112Bridge final : public SmbusBridge {
 public:
  // `read_word` makes the adapter's reads (tests script the driver's
  // answers); by default the kernel's i2c-dev interface.
  explicit Cp2112Bridge(SmbusWordRead read_word = nullptr);
  HID_SMBUS_STATUS HidSmbus_GetNumDevices(std::uint32_t* count, std::uint16_t vid, std::uint16_t pid) override;
  HID_SMBUS_STATUS HidSmbus_Open(HID_SMBUS_DEVICE* device, std::uint32_t index, std::uint16_t vid,
                                 std::uint16_t pid) override;
  HID_SMBUS_STATUS HidSmbus_IsOpened(HID_SMBUS_DEVICE device, std::int32_t* opened) override;
  HID_SMBUS_STATUS HidSmbus_SetSmbusConfig(HID_SMBUS_DEVICE device, std::uint32_t bit_rate, std::uint8_t own_address,
                                           std::int32_t auto_read_respond, std::uint16_t write_timeout_ms,
                                           std::uint16_t read_timeout_ms, std::int32_t scl_low_timeout,
                                           std::uint16_t transfer_retries) override;
  HID_SMBUS_STATUS HidSmbus_SetTimeouts(HID_SMBUS_DEVICE device, std::uint32_t response_timeout_ms) override;
  HID_SMBUS_STATUS HidSmbus_AddressReadRequest(HID_SMBUS_DEVICE device, std::uint8_t slave_address,
                                               std::uint16_t bytes_to_read, std::uint8_t target_address_size,
                                               const std::uint8_t* target_address) override;
  HID_SMBUS_STATUS HidSmbus_TransferStatusRequest(HID_SMBUS_DEVICE device) override;
  HID_SMBUS_STATUS HidSmbus_GetTransferStatusResponse(HID_SMBUS_DEVICE device, std::uint8_t* status,
                                                      std::uint8_t* detailed_status, std::uint16_t* retries,
                                                      std::uint16_t* bytes_read) override;
  HID_SMBUS_STATUS HidSmbus_ForceReadResponse(HID_SMBUS_DEVICE device, std::uint16_t bytes_to_read) override;
  HID_SMBUS_STATUS HidSmbus_GetReadResponse(HID_SMBUS_DEVICE device, std::uint8_t* status, std::uint8_t* buffer,
                                            std::uint8_t buffer_size, std::uint8_t* bytes_read) override;
  HID_SMBUS_STATUS HidSmbus_Reset(HID_SMBUS_DEVICE device) override;
  HID_SMBUS_STATUS HidSmbus_Close(HID_SMBUS_DEVICE device) override;

 private:
  SmbusWordRead read_word_;
};

}  // namespace plat
