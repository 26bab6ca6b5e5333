#include "support/serial_ports.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "platform/serial_ports.h"

namespace {

namespace fs = std::filesystem;

// A stand-in of the kernel's tty tree: each port a folder under devices/
// linked from class/tty, with its device link and, for 8250 slots, the UART
// type (0: no hardware).
class SerialTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("q4700_tty_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "class/tty");
    ::setenv("Q4700_SYSFS_ROOT", root_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Adds port `name` of the device at `device` (under devices/); without a
  // device, a virtual terminal.
  void Port(const std::string& name, const std::string& device, std::optional<int> uart_type = std::nullopt) {
    const fs::path own = root_ / "devices" / (device.empty() ? "virtual" : device) / "tty" / name;
    fs::create_directories(own);
    if (!device.empty()) fs::create_directory_symlink(root_ / "devices" / device, own / "device");
    if (uart_type) std::ofstream(own / "type") << *uart_type << "\n";
    fs::create_directory_symlink(own, root_ / "class/tty" / name);
  }

  static std::string Id(const std::string& device, const std::string& name) { return device + "/tty/" + name; }

  // The ports by index up to the count.
  std::vector<std::string> Listed() {
    std::vector<std::string> names;
    std::uint32_t count = 0;
    char name[8] = "";
    if (support::GetPortInfo(0, name, &count) == support::kErrorFileNotFound) return names;
    for (std::uint32_t k = 0; k < count; ++k) {
      EXPECT_EQ(support::GetPortInfo(k, name, &count), 0u) << k;
      names.push_back(name);
    }
    return names;
  }

  // What an index answers, and the name buffer after it (set to "keep" before).
  std::pair<std::uint32_t, std::string> At(std::uint32_t index) {
    char name[8] = "keep";
    std::uint32_t count = 99;
    const std::uint32_t result = support::GetPortInfo(index, name, &count);
    return {result, name};
  }

  fs::path root_;
};

constexpr const char* kUsb = "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0";

// Ports made in an unusual order list in natural order of their names, the
// console port left out wherever it falls, empty UART slots and virtual
// terminals never listed.
TEST_F(SerialTreeTest, ListsPortsInNaturalOrderWithoutTheConsole) {
  Port("ttyUSB1", std::string(kUsb) + "/ttyUSB1");
  Port("ttyS10", "pnp0/00:09", 4);
  Port("ttyS0", "pnp0/00:05", 4);
  Port("ttyACM0", "pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0");
  Port("ttyS1", "platform/serial8250", 0);
  Port("tty0", "");
  Port("ttyS2", "pnp0/00:06", 4);
  Port("ttyUSB0", std::string(kUsb) + "/ttyUSB0");

  EXPECT_EQ(Listed(), (std::vector<std::string>{"ttyACM0", "ttyS2", "ttyS10", "ttyUSB0", "ttyUSB1"}));

  // Each port's identifier and back.
  const std::pair<const char*, std::string> ids[] = {
      {"ttyS0", Id("pnp0/00:05", "ttyS0")},
      {"ttyS10", Id("pnp0/00:09", "ttyS10")},
      {"ttyUSB0", Id(std::string(kUsb) + "/ttyUSB0", "ttyUSB0")},
  };
  for (const auto& [port, id] : ids) {
    char found[256] = "x";
    EXPECT_EQ(support::GetPortIdByName(port, found, sizeof found), 0u);
    EXPECT_EQ(found, id) << port;
    char back[8] = "x";
    EXPECT_EQ(support::GetPortNameById(id.c_str(), back, sizeof back), 0u);
    EXPECT_STREQ(back, port);
  }
}

// The list's edge: an index equal to the count is still a position of the
// whole list when the console port is listed (0, the name buffer as it
// was), and past it without one (259, the name buffer as it was).
TEST_F(SerialTreeTest, IndexAtTheCountLeavesTheNameAsItWas) {
  using Answer = std::pair<std::uint32_t, std::string>;
  Port("ttyS0", "pnp0/00:05", 4);  // the console alone counts nothing
  std::uint32_t count = 9;
  char name[8] = "";
  EXPECT_EQ(support::GetPortInfo(0, name, &count), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(At(0), Answer(0, "keep"));
  EXPECT_EQ(At(1), Answer(support::kErrorNoMoreItems, "keep"));

  Port("ttyS3", "pnp0/00:07", 4);
  Port("ttyS4", "pnp0/00:08", 4);
  EXPECT_EQ(Listed(), (std::vector<std::string>{"ttyS3", "ttyS4"}));
  EXPECT_EQ(At(2), Answer(0, "keep"));
  EXPECT_EQ(At(3), Answer(support::kErrorNoMoreItems, "keep"));

  fs::remove(root_ / "class/tty/ttyS0");  // no console: one port alone is index 0
  fs::remove(root_ / "class/tty/ttyS4");
  EXPECT_EQ(support::GetPortInfo(0, name, &count), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_STREQ(name, "ttyS3");
  EXPECT_EQ(At(1), Answer(support::kErrorNoMoreItems, "keep"));
}

// Names and identifiers match exactly, never by their beginning; a name too
// long for its 8-byte field is reported, and does not stop another lookup.
TEST_F(SerialTreeTest, LookupsMatchExactly) {
  Port("ttyS10", "pnp0/00:09", 4);
  Port("ttyACM10", "pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0");
  Port("ttyUSB2", std::string(kUsb) + "/ttyUSB2");

  char id[256] = "x";
  EXPECT_EQ(support::GetPortIdByName("ttyS1", id, sizeof id), 0u);
  EXPECT_STREQ(id, "") << "ttyS1 must not find ttyS10";
  EXPECT_EQ(support::GetPortIdByName("ttyUSB", id, sizeof id), 0u);
  EXPECT_STREQ(id, "");
  EXPECT_EQ(support::GetPortIdByName("ttyUSB2", id, sizeof id), 0u);
  EXPECT_EQ(std::string(id), Id(std::string(kUsb) + "/ttyUSB2", "ttyUSB2"));
  char name[8] = "x";
  EXPECT_EQ(support::GetPortNameById(std::string(kUsb).c_str(), name, sizeof name), 0u);
  EXPECT_STREQ(name, "") << "an identifier's beginning names no port";

  // ttyACM10, listed first, does not fit a name field; it stopped no lookup above.
  std::uint32_t count = 0;
  EXPECT_EQ(support::GetPortInfo(0, name, &count), support::kErrorMoreData);
  EXPECT_EQ(support::GetPortInfo(1, name, &count), 0u);
  EXPECT_STREQ(name, "ttyS10");
  EXPECT_EQ(support::GetPortIdByName("ttyACM10", id, sizeof id), 0u);
  EXPECT_EQ(support::GetPortNameById(id, name, sizeof name), support::kErrorMoreData);
  EXPECT_EQ(support::GetPortIdByName("ttyS10", id, 8), support::kErrorInsufficientBuffer);
}

TEST_F(SerialTreeTest, NoTreeIsAnError) {
  ::setenv("Q4700_SYSFS_ROOT", (root_ / "missing").c_str(), 1);
  std::uint32_t count = 7;
  char name[8] = "";
  EXPECT_EQ(support::GetPortInfo(0, name, &count), support::kErrorFileNotFound);
  EXPECT_EQ(count, 0u);
  char id[64] = "x";
  EXPECT_EQ(support::GetPortIdByName("ttyS0", id, sizeof id), support::kErrorFileNotFound);
  EXPECT_STREQ(id, "");
}

// The modem's checks: arguments and their lengths, the INF file, the port.
TEST_F(SerialTreeTest, InstallModemChecksItsArguments) {
  Port("ttyUSB0", std::string(kUsb) + "/ttyUSB0");
  const std::string inf = (root_ / "modem.inf").string();
  std::ofstream(inf) << "[Version]\n";
  const std::string long_path = "/" + std::string(259, 'a');
  const std::string missing = (root_ / "none.inf").string();
  struct Case {
    const char* what;
    const char* inf;
    const char* hardware_id;
    const char* port;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"installs", inf.c_str(), "USB\\VID_1234&PID_5678", "ttyUSB0", 0},
      {"again: the same answer", inf.c_str(), "USB\\VID_1234&PID_5678", "ttyUSB0", 0},
      {"port name of eight characters", inf.c_str(), "MDM", "ttyUSB10", support::kEInvalidArg},
      {"no INF path", nullptr, "MDM", "ttyUSB0", support::kEInvalidArg},
      {"INF path of 260 characters", long_path.c_str(), "MDM", "ttyUSB0", support::kEInvalidArg},
      {"no hardware id", inf.c_str(), nullptr, "ttyUSB0", support::kEInvalidArg},
      {"no INF file", missing.c_str(), "MDM", "ttyUSB0", support::kErrorFileNotFound},
      {"no such port", inf.c_str(), "MDM", "ttyS4", support::kErrorDevNotExist},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(support::InstallModem(c.inf, c.hardware_id, c.port), c.expected) << c.what;
  }
}

TEST(NaturalOrder, DigitRunsCompareAsNumbers) {
  const std::vector<std::string> sorted = {"ttyACM0", "ttyS0", "ttyS2", "ttyS10", "ttyUSB0", "ttyUSB9", "ttyUSB10"};
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    for (std::size_t j = 0; j < sorted.size(); ++j) {
      EXPECT_EQ(plat::NaturalLess(sorted[i], sorted[j]), i < j) << sorted[i] << " " << sorted[j];
    }
  }
}

}  // namespace
