// Port I/O of the download cable in the calls the updater makes of its
// port-I/O driver library. On Linux the parallel port is reached through the
// kernel's ppdev driver (<dev>/parportN, plat::DeviceRoot()), never by direct
// port instructions: a port's registers are addressed as on a PC (base,
// base + 1 status, base + 2 control), and the port device is the one whose
// base address the kernel's parport table
// (<proc>/sys/dev/parport/parportN/base-addr, plat::ProcRoot()) gives.
// - InitializeWinIo reads the table once and opens the port devices it
//   lists: false when none is there or one cannot be opened (no permission:
//   the user must be in the port's group). The ports found are kept until
//   ShutdownWinIo; an access looks its address up among them alone.
// - InstallWinIoDriver cannot load a kernel driver: true when the ppdev
//   devices exist (the driver is loaded), false otherwise.
// - SetPortVal / GetPortVal claim the addressed port at its first access.
// - PortIoFailure says in the system's words why the last InitializeWinIo or
//   InstallWinIoDriver failed ("" after a success).
// With a stand-in in force (cable_standin.h) every call reaches the
// stand-in: its port answers at any base address.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace plat {

bool InitializeWinIo();
// `driver_file` and `demand_start` are the Windows driver's; kept for the
// call's form.
bool InstallWinIoDriver(const std::string& driver_file, bool demand_start);
void ShutdownWinIo();
std::string PortIoFailure();

// One byte to or from a port register (`size` 1; other sizes fail).
bool SetPortVal(std::uint16_t port_address, std::uint32_t value, std::uint8_t size);
bool GetPortVal(std::uint16_t port_address, std::uint32_t* value, std::uint8_t size);

namespace cable_internal {

// The parport number whose base address is `base` in the kernel's parport
// table under `sysctl_root` (normally /proc/sys/dev/parport).
std::optional<int> ParportWithBase(const std::filesystem::path& sysctl_root, std::uint16_t base);

}  // namespace cable_internal
}  // namespace plat
