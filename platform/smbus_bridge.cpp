#include "platform/smbus_bridge.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/paths.h"

namespace plat {

namespace {

namespace fs = std::filesystem;

// One opened adapter and the outcome of its last read request.
struct Cp2112Device {
  int fd = -1;
  std::uint8_t status = kSmbusIdle;
  std::uint8_t detailed = 0;
  std::uint16_t bytes_read = 0;
  std::uint8_t data[2] = {0, 0};
};

// The devices this process opened: a handle is valid only while listed.
std::mutex g_devices_lock;
std::set<Cp2112Device*> g_devices;

Cp2112Device* Valid(HID_SMBUS_DEVICE device) {
  std::lock_guard lock(g_devices_lock);
  auto* d = static_cast<Cp2112Device*>(device);
  return g_devices.count(d) != 0 ? d : nullptr;
}

// The number of "i2c-<n>", or -1.
long AdapterNumber(const std::string& name) {
  if (name.rfind("i2c-", 0) != 0 || name.size() == 4) return -1;
  long n = 0;
  for (char c : name.substr(4)) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
    if (n > 1'000'000) return -1;
  }
  return n;
}

// True for a HID device folder "<bus>:<VID>:<PID>.<instance>" of these ids.
bool IsHidDeviceOf(const std::string& name, std::uint16_t vid, std::uint16_t pid) {
  unsigned bus = 0, v = 0, p = 0, instance = 0;
  char tail = 0;
  return std::sscanf(name.c_str(), "%4x:%4x:%4x.%4x%c", &bus, &v, &p, &instance, &tail) == 4 && v == vid &&
         p == pid;
}

// SMBus read-word through the adapter (Linux i2c-dev): the device's address
// selected, then the read; 0 or the errno of the step that failed.
int KernelReadWord(int fd, std::uint8_t address, std::uint8_t command, std::uint16_t* word) {
  if (::ioctl(fd, I2C_SLAVE, static_cast<unsigned long>(address)) < 0) return errno;
  i2c_smbus_data data{};
  i2c_smbus_ioctl_data request{};
  request.read_write = I2C_SMBUS_READ;
  request.command = command;
  request.size = I2C_SMBUS_WORD_DATA;
  request.data = &data;
  if (::ioctl(fd, I2C_SMBUS, &request) < 0) return errno;
  *word = data.word;
  return 0;
}

struct ErrnoOutcome {
  int error;
  SmbusTransferOutcome outcome;
};

// The drivers' failures that mean the device did not acknowledge its
// address, reported as the bridge reports a refused address (busy, address
// not acknowledged); the address in use by a kernel driver as a bus that is
// not free.
constexpr ErrnoOutcome kErrnoOutcomes[] = {
    {ETIMEDOUT, {kSmbusBusy, kSmbusBusyAddressNacked}},  // hid-cp2112: address NACK or bus time-out
    {ENXIO, {kSmbusBusy, kSmbusBusyAddressNacked}},      // other adapters' NACK
    {EREMOTEIO, {kSmbusBusy, kSmbusBusyAddressNacked}},
    {EBUSY, {kSmbusError, kSmbusErrorBusNotFree}},
};

}  // namespace

SmbusTransferOutcome SmbusOutcomeOfErrno(int error) {
  if (error == 0) return {kSmbusComplete, 0};
  for (const ErrnoOutcome& row : kErrnoOutcomes) {
    if (row.error == error) return row.outcome;
  }
  return {kSmbusError, kSmbusErrorReadIncomplete};  // hid-cp2112's EIO and every other failure
}

std::vector<std::string> Cp2112Adapters(std::uint16_t vid, std::uint16_t pid) {
  std::vector<std::pair<long, std::string>> found;
  std::error_code error;
  const fs::path devices = fs::path(SysfsRoot()) / "bus/i2c/devices";
  for (fs::directory_iterator it(devices, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const long number = AdapterNumber(name);
    if (number < 0) continue;
    std::error_code resolve_error;
    const fs::path target = fs::canonical(it->path(), resolve_error);
    if (resolve_error) continue;
    for (fs::path up = target.parent_path(); up.has_filename(); up = up.parent_path()) {
      if (IsHidDeviceOf(up.filename().string(), vid, pid)) {
        found.emplace_back(number, name);
        break;
      }
    }
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  for (auto& [number, name] : found) names.push_back(name);
  return names;
}

Cp2112Bridge::Cp2112Bridge(SmbusWordRead read_word)
    : read_word_(read_word ? std::move(read_word) : SmbusWordRead(KernelReadWord)) {}

HID_SMBUS_STATUS Cp2112Bridge::HidSmbus_GetNumDevices(std::uint32_t* count, std::uint16_t vid, std::uint16_t pid) {
  if (count == nullptr) return kHidSmbusInvalidParameter;
  *count = static_cast<std::uint32_t>(Cp2112Adapters(vid, pid).size());
  return kHidSmbusSuccess;
}

HID_SMBUS_STATUS Cp2112Bridge::HidSmbus_Open(HID_SMBUS_DEVICE* device, std::uint32_t index, std::uint16_t vid,
                                             std::uint16_t pid) {
  if (device == nullptr) return kHidSmbusInvalidParameter;
  *device = nullptr;
  const std::vector<std::string> adapters = Cp2112Adapters(vid, pid);
  if (index >= adapters.size()) return kHidSmbusDeviceNotFound;
  const std::string node = DeviceRoot() + "/" + adapters[index];
  const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return kHidSmbusDeviceAccessError;
  auto* d = new Cp2112Device;
  d->fd = fd;
  std::lock_guard lock(g_devices_lock);
  g_devices.insert(d);
  *device = d;
  return kHidSmbusSuccess;
}

HID_SMBUS_STATUS Cp2112Bridge::HidSmbus_IsOpened(HID_SMBUS_DEVICE device, std::int32_t* opened) {
  if (opened == nullptr) return kHidSmbusInvalidParameter;
  *opened = Valid(device) != nullptr ? 1 : 0;
  return kHidSmbusSuccess;
}

// The driver fixes the bus clock; the read time-out and retries go to the
// adapter (time-out in units of 10 ms).
HID_SMBUS_STATUS Cp2112Bridge::HidSmbus_SetSmbusConfig(HID_SMBUS_DEVICE device, std::uint32_t, std::uint8_t,
                                                       std::int32_t, std::uint16_t, std::uint16_t read_timeout_ms,
                                                       std::int32_t, std::uint16_t transfer_retries) {
  Cp2112Device* d = Valid(device);
  if (d == nullptr) return kHidSmbusInvalidHandle;
  if (read_timeout_ms != 0) ::ioctl(d->fd, I2C_TIMEOUT, std::max(1, read_timeout_ms / 10));
  ::ioctl(d->fd, I2C_RETRIES, static_cast<unsigned long>(transfer_retries));
  return kHidSmbusSuccess;
}

HID_SMBUS_STATUS Cp2112Bridge::HidSmbus_SetTimeouts(HID_SMBUS_DEVICE device, std::uint32_t) {
  return Valid(device) != nullptr ? kHidSmbusSuccess : kHidSmbusInvalidHandle;
}

// A read of one word at a one-byte command: made at once; its outcome is
// what the transfer status then reports.
HID_SMBUS_STATUS Cp2112Bridge::HidSmbus_AddressReadRequest(HID_SMBUS_DEVICE device, std::uint8_t slave_address,
                                                           std::uint16_t bytes_to_read,
                                                           std::uint8_t target_address_size,
                                                           const std::uint8_t* target_address) {
  Cp2112Device* d = Valid(device);
  if (d == nullptr) return kHidSmbusInvalidHandle;
  if (bytes_to_read != 2 || target_address_size != 1 || target_address == nullptr) return kHidSmbusInvalidParameter;
  std::uint16_t word = 0;
  const int error = read_word_(d->fd, static_cast<std::uint8_t>(slave_address >> 1), target_address[0], &word);
  const SmbusTransferOutcome outcome = SmbusOutcomeOfErrno(error);
  d->status = outcome.status;
  d->detailed = outcome.detailed;
  d->bytes_read = error == 0 ? 2 : 0;
  d->data[0] = static_cast<std::uint8_t>(word & 0xFF);
  d->data[1] = static_cast<std::uint8_t>(word >> 8);
  return kHidSmbusSuccess;
}

HID_SMBUS_STATUS Cp2112Bridge::HidSmbus_TransferStatusRequest(HID_SMBUS_DEVICE device) {
  return Valid(device) != nullptr ? kHidSmbusSuccess : kHidSmbusInvalidHandle;
}

HID_SMBUS_STATUS Cp2112Bridge::HidSmbus_GetTransferStatusResponse(HID_SMBUS_DEVICE device, std::uint8_t* status,
                                                                  std::uint8_t* detailed_status,
                                                                  std::uint16_t* retries, std::uint16_t* bytes_read) {
  Cp2112Device* d = Valid(device);
  if (d == nullptr) return kHidSmbusInvalidHandle;
  if (status == nullptr || detailed_status == nullptr || retries == nullptr || bytes_read == nullptr) {
    return kHidSmbusInvalidParameter;
  }
  *status = d->status;
  *detailed_status = d->detailed;
  *retries = 0;
  *bytes_read = d->bytes_read;
  return kHidSmbusSuccess;
}

HID_SMBUS_STATUS Cp2112Bridge::HidSmbus_ForceReadResponse(HID_SMBUS_DEVICE device, std::uint16_t) {
  return Valid(device) != nullptr ? kHidSmbusSuccess : kHidSmbusInvalidHandle;
}

HID_SMBUS_STATUS Cp2112Bridge::HidSmbus_GetReadResponse(HID_SMBUS_DEVICE device, std::uint8_t* status,
                                                        std::uint8_t* buffer, std::uint8_t buffer_size,
                                                        std::uint8_t* bytes_read) {
  Cp2112Device* d = Valid(device);
  if (d == nullptr) return kHidSmbusInvalidHandle;
  if (status == nullptr || buffer == nullptr || bytes_read == nullptr) return kHidSmbusInvalidParameter;
  *status = d->status;
  if (d->bytes_read == 0) {
    *bytes_read = 0;
    return kHidSmbusReadError;
  }
  const auto n = static_cast<std::uint8_t>(std::min<std::uint16_t>(d->bytes_read, buffer_size));
  std::memcpy(buffer, d->data, n);
  *bytes_read = n;
  d->bytes_read = 0;
  return kHidSmbusSuccess;
}

// Nothing of the bridge is left pending between transfers; the adapter needs no reset.
HID_SMBUS_STATUS Cp2112Bridge::HidSmbus_Reset(HID_SMBUS_DEVICE device) {
  return Valid(device) != nullptr ? kHidSmbusSuccess : kHidSmbusInvalidHandle;
}

HID_SMBUS_STATUS Cp2112Bridge::HidSmbus_Close(HID_SMBUS_DEVICE device) {
  Cp2112Device* d = nullptr;
  {
    std::lock_guard lock(g_devices_lock);
    auto* candidate = static_cast<Cp2112Device*>(device);
    if (g_devices.erase(candidate) == 0) return kHidSmbusInvalidHandle;
    d = candidate;
  }
  ::close(d->fd);
  delete d;
  return kHidSmbusSuccess;
}

}  // namespace plat
