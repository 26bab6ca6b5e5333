/*
 * Implements the converter calls on top of Linux serial ports. FT_CreateDeviceInfoList builds a
 * snapshot of devices, either from the environment list or from sysfs, and FT_GetDeviceInfoList
 * and FT_Open index into that snapshot, so a listing must come before either of them. FT_Open
 * creates a Port and records it in a registry of open handles. Every later call first looks its
 * handle up in that registry. Settings go through termios, and reads and writes run on a
 * non-blocking descriptor that waits with poll against one deadline. Both the snapshot and the
 * registry are shared and guarded by one mutex.
 */
#include "platform/d2xx.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace plat {
namespace {

namespace fs = std::filesystem;

// A listed device: its serial port, its sysfs folder (empty for a port named
// in the environment) and its list entry.
struct Device {
  std::string port;
  std::string sysfs;
  FT_DEVICE_LIST_INFO_NODE node;
};

// An open port. fd is the non-blocking descriptor from FT_Open. sysfs is copied from the listing
// entry and used only by FT_SetLatencyTimer. The time-outs start at 0, meaning no limit, until
// FT_SetTimeouts changes them.
struct Port {
  int fd;
  std::string sysfs;
  std::uint32_t read_ms;
  std::uint32_t write_ms;
};

// Guards g_devices and g_ports. Listing, opening, closing and every handle look-up take it.
std::mutex g_lock;
// Replaced whole by each FT_CreateDeviceInfoList. FT_Open's device number is an index into this
// vector.
std::vector<Device> g_devices;  // the last listing
// A handle counts as valid only while its pointer is in this vector. FT_Open adds it and FT_Close
// erases and deletes it.
std::vector<Port*> g_ports;     // open handles of this process

constexpr std::uint32_t kTypeUnknown = 8;
// Bit 0 of Flags: FT_Open sets it and FT_Close clears it.
constexpr std::uint32_t kFlagOpened = 1;

// Copies at most size - 1 characters and always ends with a NUL, so size must be at least 1. For
// example, a 20-character serial number put into the 16-byte field keeps 15 characters.
void CopyText(char* out, std::size_t size, const std::string& text) {
  const std::size_t n = std::min(size - 1, text.size());
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// A file that is missing or unreadable gives an empty string, because getline on a failed stream
// leaves the line empty.
std::string ReadLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// Empty or non-hex text gives 0 from strtoul. "1a2b" gives 0x1A2B.
std::uint32_t ReadHex(const fs::path& file) {
  return static_cast<std::uint32_t>(std::strtoul(ReadLine(file).c_str(), nullptr, 16));
}

// Ports named in Q4700_D2XX_PORTS, in the order given.
std::vector<Device> DevicesFromEnvironment(const char* list) {
  std::vector<Device> devices;
  // Splits on ':' and skips empty pieces, so "" and "::" give no devices.
  // "/dev/pts/3:/dev/ttyUSB0" gives two devices, described as "3" and "ttyUSB0".
  std::string rest = list;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string port = rest.substr(0, colon);
    // With no colon left, the rest is cleared, which ends the loop after this piece.
    rest = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
    if (port.empty()) continue;
    // The entry is value-initialised, so Flags, ID, LocId, SerialNumber and ftHandle start at
    // zero. The sysfs folder stays empty, so the latency timer is never written for these ports.
    Device d{port, {}, {}};
    d.node.Type = kTypeUnknown;
    CopyText(d.node.Description, sizeof d.node.Description, fs::path(port).filename().string());
    devices.push_back(d);
  }
  return devices;
}

// The serial ports of the ftdi_sio driver, by name: the USB device two
// folders above the port gives ids, serial number and description.
std::vector<Device> DevicesFromSysfs() {
  std::vector<Device> devices;
  const fs::path root = "/sys/bus/usb-serial/devices";
  std::error_code ec;
  std::vector<fs::path> entries;
  // With the error_code overload, a missing folder gives an empty iteration, so the result is no
  // devices.
  for (const auto& e : fs::directory_iterator(root, ec)) entries.push_back(e.path());
  // Directory order is unspecified, so the entries are sorted to make device numbers follow port
  // names. The sort is lexicographic, so ttyUSB10 comes before ttyUSB2.
  std::sort(entries.begin(), entries.end());
  for (const fs::path& entry : entries) {
    // On error read_symlink gives an empty path, whose filename never matches, so entries without
    // a driver link are skipped.
    if (fs::read_symlink(entry / "driver", ec).filename() != "ftdi_sio") continue;
    const fs::path usb = fs::canonical(entry, ec).parent_path().parent_path();
    Device d{"/dev/" + entry.filename().string(), entry.string(), {}};
    d.node.Type = kTypeUnknown;
    // Vendor 0x1A2B and product 0x3C4D give 0x1A2B3C4D.
    d.node.ID = ReadHex(usb / "idVendor") << 16 | ReadHex(usb / "idProduct");
    // Bus 2 with device number 18 gives 2 << 4 | (18 & 0xF) = 0x22. Only the low four bits of the
    // device number are kept.
    d.node.LocId = static_cast<std::uint32_t>(std::atoi(ReadLine(usb / "busnum").c_str())) << 4 |
                   static_cast<std::uint32_t>(std::atoi(ReadLine(usb / "devnum").c_str()) & 0xF);
    CopyText(d.node.SerialNumber, sizeof d.node.SerialNumber, ReadLine(usb / "serial"));
    CopyText(d.node.Description, sizeof d.node.Description, ReadLine(usb / "product"));
    devices.push_back(d);
  }
  return devices;
}

// Validates the handle by membership only, so a null or stray pointer is never dereferenced here.
// A null result makes callers return kFtInvalidHandle.
Port* Checked(FT_HANDLE handle) {
  auto* port = static_cast<Port*>(handle);
  std::lock_guard guard(g_lock);
  return std::find(g_ports.begin(), g_ports.end(), port) != g_ports.end() ? port : nullptr;
}

// Changes the port's settings; a pseudo-terminal takes what applies to it.
template <typename Change>
FT_STATUS ChangeTermios(FT_HANDLE handle, Change change) {
  // The handle is checked before the change runs, so a bad handle reports kFtInvalidHandle even
  // when the parameters are also bad.
  Port* port = Checked(handle);
  if (port == nullptr) return kFtInvalidHandle;
  termios t{};
  if (tcgetattr(port->fd, &t) != 0) return kFtIoError;
  // A change that returns false rejects its arguments before tcsetattr runs, so the port keeps its
  // earlier settings.
  if (!change(t)) return kFtInvalidParameter;
  return tcsetattr(port->fd, TCSANOW, &t) == 0 ? kFtOk : kFtIoError;
}

FT_STATUS ModemLine(FT_HANDLE handle, unsigned long request, int line) {
  Port* port = Checked(handle);
  if (port == nullptr) return kFtInvalidHandle;
  // TIOCMBIS sets, and TIOCMBIC clears, the bits given in `line`.
  if (ioctl(port->fd, request, &line) == 0) return kFtOk;
  // A pseudo-terminal has no modem lines: nothing to change.
  return errno == ENOTTY || errno == EINVAL ? kFtOk : kFtIoError;
}

struct BaudCode {
  std::uint32_t baud;
  speed_t code;
};
// Only these exact rates are accepted. Any other rate gives kFtInvalidBaudRate.
constexpr BaudCode kBauds[] = {
    {300, B300},       {1200, B1200},     {2400, B2400},     {4800, B4800},       {9600, B9600},
    {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},   {230400, B230400},
    {460800, B460800}, {500000, B500000}, {921600, B921600}, {1000000, B1000000}, {2000000, B2000000},
    {3000000, B3000000}};

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`; -1 (no limit) when the time-out is 0.
int MsLeft(std::uint32_t timeout_ms, Clock::time_point deadline) {
  if (timeout_ms == 0) return -1;
  // Rounded down to whole milliseconds and clamped at 0 once the deadline has passed. With a
  // time-out of 100 and 30 ms gone, it gives 70.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

// Moves `size` bytes by `io` (read or write from an offset), waiting for the
// port with `events` until the time-out; *done counts what moved.
template <typename Io>
FT_STATUS Transfer(int fd, short events, std::uint32_t timeout_ms, std::uint32_t size, std::uint32_t* done,
                   Io io) {
  *done = 0;
  // Computed once, so several partial transfers share one time-out instead of restarting it after
  // each chunk.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (*done < size) {
    const ssize_t n = io(*done);
    if (n > 0) {
      *done += static_cast<std::uint32_t>(n);
      continue;
    }
    // On the non-blocking descriptor, "nothing ready yet" is -1 with EAGAIN, and only that case or
    // EINTR goes on to wait. A zero count, such as a read at end of file, fails the call.
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) return kFtIoError;
    const int left = MsLeft(timeout_ms, deadline);
    // The time-out has run out, and the call returns kFtOk with the partial count in *done. With a
    // time-out of 0, left is -1, so this never happens.
    if (left == 0) break;
    pollfd p{fd, events, 0};
    // Whether poll reports readiness or times out, the loop tries io again. A time-out shows up on
    // the next pass as left == 0.
    if (poll(&p, 1, left) < 0 && errno != EINTR) return kFtIoError;
  }
  return kFtOk;
}

}  // namespace

FT_STATUS FT_CreateDeviceInfoList(std::uint32_t* count) {
  if (count == nullptr) return kFtInvalidParameter;
  const char* list = std::getenv("Q4700_D2XX_PORTS");
  // The file system is read outside the lock. Open ports stay valid, because they live in g_ports,
  // but the new entries start with Flags 0 and no handle.
  std::vector<Device> devices = list != nullptr ? DevicesFromEnvironment(list) : DevicesFromSysfs();
  std::lock_guard guard(g_lock);
  g_devices = std::move(devices);
  *count = static_cast<std::uint32_t>(g_devices.size());
  return kFtOk;
}

FT_STATUS FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, std::uint32_t* count) {
  if (list == nullptr || count == nullptr) return kFtInvalidParameter;
  std::lock_guard guard(g_lock);
  // *count comes in as the capacity of `list` and goes out as the number copied.
  const std::uint32_t n = std::min<std::uint32_t>(*count, static_cast<std::uint32_t>(g_devices.size()));
  for (std::uint32_t k = 0; k < n; ++k) list[k] = g_devices[k].node;
  *count = n;
  return kFtOk;
}

FT_STATUS FT_Open(int device, FT_HANDLE* handle) {
  if (handle == nullptr) return kFtInvalidParameter;
  *handle = nullptr;
  std::lock_guard guard(g_lock);
  // Before any listing, g_devices is empty, so every number gives kFtDeviceNotFound.
  if (device < 0 || static_cast<std::size_t>(device) >= g_devices.size()) return kFtDeviceNotFound;
  Device& d = g_devices[static_cast<std::size_t>(device)];
  // O_NONBLOCK lets Transfer do all the waiting with poll and its deadline. O_NOCTTY keeps the
  // port from becoming the process's controlling terminal.
  const int fd = open(d.port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return kFtDeviceNotOpened;
  termios t{};
  if (tcgetattr(fd, &t) != 0) {
    close(fd);
    return kFtDeviceNotOpened;
  }
  // Raw bytes both ways, no echo, no line editing.
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  tcsetattr(fd, TCSANOW, &t);
  // Drops bytes queued before the open, so reads see only what arrives afterwards.
  tcflush(fd, TCIOFLUSH);
  auto* port = new Port{fd, d.sysfs, 0, 0};
  g_ports.push_back(port);
  // Records the open state on the listing entry so that FT_GetDeviceInfoList can report it.
  d.node.Flags |= kFlagOpened;
  d.node.ftHandle = port;
  *handle = port;
  return kFtOk;
}

FT_STATUS FT_Close(FT_HANDLE handle) {
  // The look-up, the erase and the entry reset happen under one lock, so no other call can find
  // this handle once it is being closed.
  std::lock_guard guard(g_lock);
  auto* port = static_cast<Port*>(handle);
  const auto it = std::find(g_ports.begin(), g_ports.end(), port);
  if (it == g_ports.end()) return kFtInvalidHandle;
  g_ports.erase(it);
  for (Device& d : g_devices) {
    if (d.node.ftHandle == port) {
      d.node.ftHandle = nullptr;
      d.node.Flags &= ~kFlagOpened;
    }
  }
  close(port->fd);
  delete port;
  return kFtOk;
}

FT_STATUS FT_SetFlowControl(FT_HANDLE handle, std::uint16_t mode, std::uint8_t xon, std::uint8_t xoff) {
  return ChangeTermios(handle, [&](termios& t) {
    // Both handshakes are cleared first, so changing the mode never leaves the earlier one
    // switched on.
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    switch (mode) {
      case kFtFlowNone:
      case kFtFlowDtrDsr:  // no DTR/DSR handshake in termios: none
        return true;
      case kFtFlowRtsCts:
        t.c_cflag |= CRTSCTS;
        return true;
      case kFtFlowXonXoff:
        t.c_iflag |= IXON | IXOFF;
        t.c_cc[VSTART] = xon;
        t.c_cc[VSTOP] = xoff;
        return true;
      default:
        // An unknown mode leaves the settings untouched and gives kFtInvalidParameter.
        return false;
    }
  });
}

FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, std::uint8_t word_length, std::uint8_t stop_bits,
                                    std::uint8_t parity) {
  return ChangeTermios(handle, [&](termios& t) {
    // Any parity above kFtParityEven is rejected, as are word lengths and stop bits other than the
    // listed values.
    if ((word_length != kFtBits7 && word_length != kFtBits8) ||
        (stop_bits != kFtStopBits1 && stop_bits != kFtStopBits2) || parity > kFtParityEven) {
      return false;
    }
    // For example, 7 bits, 2 stop bits and odd parity give CS7 | CSTOPB | PARENB | PARODD.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD);
    t.c_cflag |= word_length == kFtBits8 ? CS8 : CS7;
    if (stop_bits == kFtStopBits2) t.c_cflag |= CSTOPB;
    if (parity != kFtParityNone) t.c_cflag |= PARENB;
    if (parity == kFtParityOdd) t.c_cflag |= PARODD;
    return true;
  });
}

FT_STATUS FT_SetRts(FT_HANDLE handle) { return ModemLine(handle, TIOCMBIS, TIOCM_RTS); }
FT_STATUS FT_ClrRts(FT_HANDLE handle) { return ModemLine(handle, TIOCMBIC, TIOCM_RTS); }

FT_STATUS FT_SetBaudRate(FT_HANDLE handle, std::uint32_t baud) {
  const auto it = std::find_if(std::begin(kBauds), std::end(kBauds), [&](const BaudCode& b) { return b.baud == baud; });
  // An unlisted rate is still checked against the handle, so a bad handle reports kFtInvalidHandle
  // first.
  if (it == std::end(kBauds)) return Checked(handle) == nullptr ? kFtInvalidHandle : kFtInvalidBaudRate;
  return ChangeTermios(handle, [&](termios& t) {
    return cfsetispeed(&t, it->code) == 0 && cfsetospeed(&t, it->code) == 0;
  });
}

FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, std::uint8_t latency_ms) {
  Port* port = Checked(handle);
  if (port == nullptr) return kFtInvalidHandle;
  // 0 is refused, as the allowed range starts at 1.
  if (latency_ms == 0) return kFtInvalidParameter;
  // The converter driver's own setting; where it cannot be written (no
  // permission, a pseudo-terminal) the port works with the driver's default.
  if (!port->sysfs.empty()) {
    std::ofstream(fs::path(port->sysfs) / "latency_timer") << static_cast<unsigned>(latency_ms);
  }
  return kFtOk;
}

FT_STATUS FT_SetUSBParameters(FT_HANDLE handle, std::uint32_t, std::uint32_t) {
  // Both sizes are ignored, and only the handle is validated.
  return Checked(handle) == nullptr ? kFtInvalidHandle : kFtOk;
}

FT_STATUS FT_SetTimeouts(FT_HANDLE handle, std::uint32_t read_ms, std::uint32_t write_ms) {
  Port* port = Checked(handle);
  if (port == nullptr) return kFtInvalidHandle;
  // Transfer reads these on each call, so they take effect from the next read or write.
  port->read_ms = read_ms;
  port->write_ms = write_ms;
  return kFtOk;
}

FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, std::uint32_t size, std::uint32_t* returned) {
  Port* port = Checked(handle);
  if (port == nullptr) return kFtInvalidHandle;
  // A zero-size read may pass a null buffer. Transfer then returns at once with *returned 0.
  if (returned == nullptr || (buffer == nullptr && size > 0)) return kFtInvalidParameter;
  auto* out = static_cast<std::uint8_t*>(buffer);
  // With read_ms 200, if 100 bytes are asked for and 60 arrive, the call returns kFtOk and 60 once
  // the 200 ms have passed.
  return Transfer(port->fd, POLLIN, port->read_ms, size, returned,
                  [&](std::uint32_t at) { return read(port->fd, out + at, size - at); });
}

FT_STATUS FT_Write(FT_HANDLE handle, const void* buffer, std::uint32_t size, std::uint32_t* written) {
  Port* port = Checked(handle);
  if (port == nullptr) return kFtInvalidHandle;
  if (written == nullptr || (buffer == nullptr && size > 0)) return kFtInvalidParameter;
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  return Transfer(port->fd, POLLOUT, port->write_ms, size, written,
                  [&](std::uint32_t at) { return write(port->fd, in + at, size - at); });
}

FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, std::uint32_t* rx_bytes) {
  Port* port = Checked(handle);
  if (port == nullptr) return kFtInvalidHandle;
  if (rx_bytes == nullptr) return kFtInvalidParameter;
  int n = 0;
  if (ioctl(port->fd, FIONREAD, &n) != 0) return kFtIoError;
  // A port whose device went away reads as an error, not as an empty queue.
  pollfd p{port->fd, POLLIN, 0};
  // The hang-up is checked only when the queue is empty, so bytes already buffered are still
  // reported after the device goes away. A poll time-out of 0 makes this check wait for nothing.
  if (n == 0 && poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0) return kFtIoError;
  *rx_bytes = static_cast<std::uint32_t>(n);
  return kFtOk;
}

}  // namespace plat
