#include "support/battery_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include <unistd.h>

#include "testing/wait_until.h"

namespace {

using support::BatteryMonitor;

// A scripted bridge with a smart battery behind it: registers by command,
// commands it refuses, a transfer status that fails, a bridge that is absent
// or will not open. It counts opens, closes and resets.
class ScriptedBridge final : public plat::SmbusBridge {
 public:
  bool present = true;
  bool open_fails = false;
  std::map<std::uint8_t, std::uint16_t> registers;
  std::set<std::uint8_t> refused;          // address not acknowledged
  std::set<std::uint8_t> status_fails;     // the transfer status cannot be had
  std::atomic<int> opens{0};
  std::atomic<int> closes{0};
  std::atomic<int> resets{0};
  std::atomic<int> open_now{0};
  std::atomic<int> most_open{0};

  plat::HID_SMBUS_STATUS HidSmbus_GetNumDevices(std::uint32_t* count, std::uint16_t vid, std::uint16_t pid) override {
    *count = (present && vid == plat::kCp2112Vendor && pid == plat::kCp2112Product) ? 1 : 0;
    return 0;
  }
  plat::HID_SMBUS_STATUS HidSmbus_Open(plat::HID_SMBUS_DEVICE* device, std::uint32_t index, std::uint16_t,
                                       std::uint16_t) override {
    if (!present || index != 0) return plat::kHidSmbusDeviceNotFound;
    if (open_fails) return plat::kHidSmbusDeviceAccessError;
    *device = this;
    ++opens;
    most_open = std::max(most_open.load(), ++open_now);
    return 0;
  }
  plat::HID_SMBUS_STATUS HidSmbus_IsOpened(plat::HID_SMBUS_DEVICE device, std::int32_t* opened) override {
    *opened = device == this ? 1 : 0;
    return 0;
  }
  plat::HID_SMBUS_STATUS HidSmbus_SetSmbusConfig(plat::HID_SMBUS_DEVICE, std::uint32_t, std::uint8_t, std::int32_t,
                                                 std::uint16_t, std::uint16_t, std::int32_t,
                                                 std::uint16_t) override {
    return 0;
  }
  plat::HID_SMBUS_STATUS HidSmbus_SetTimeouts(plat::HID_SMBUS_DEVICE, std::uint32_t) override { return 0; }
  plat::HID_SMBUS_STATUS HidSmbus_AddressReadRequest(plat::HID_SMBUS_DEVICE device, std::uint8_t address,
                                                     std::uint16_t bytes, std::uint8_t size,
                                                     const std::uint8_t* target) override {
    EXPECT_EQ(device, this);
    EXPECT_EQ(address, 0x16);
    EXPECT_EQ(bytes, 2);
    EXPECT_EQ(size, 1);
    command_ = *target;
    return 0;
  }
  plat::HID_SMBUS_STATUS HidSmbus_TransferStatusRequest(plat::HID_SMBUS_DEVICE) override { return 0; }
  plat::HID_SMBUS_STATUS HidSmbus_GetTransferStatusResponse(plat::HID_SMBUS_DEVICE, std::uint8_t* status,
                                                            std::uint8_t* detailed, std::uint16_t* retries,
                                                            std::uint16_t* bytes) override {
    if (status_fails.count(command_)) return plat::kHidSmbusReadError;
    *retries = 0;
    if (refused.count(command_) || !registers.count(command_)) {
      *status = plat::kSmbusBusy;
      *detailed = plat::kSmbusBusyAddressNacked;
      *bytes = 0;
    } else {
      *status = plat::kSmbusComplete;
      *detailed = 0;
      *bytes = 2;
    }
    return 0;
  }
  plat::HID_SMBUS_STATUS HidSmbus_ForceReadResponse(plat::HID_SMBUS_DEVICE, std::uint16_t) override { return 0; }
  plat::HID_SMBUS_STATUS HidSmbus_GetReadResponse(plat::HID_SMBUS_DEVICE, std::uint8_t* status, std::uint8_t* buffer,
                                                  std::uint8_t, std::uint8_t* read) override {
    const std::uint16_t word = registers.at(command_);
    buffer[0] = static_cast<std::uint8_t>(word & 0xFF);
    buffer[1] = static_cast<std::uint8_t>(word >> 8);
    *status = plat::kSmbusComplete;
    *read = 2;
    return 0;
  }
  plat::HID_SMBUS_STATUS HidSmbus_Reset(plat::HID_SMBUS_DEVICE) override {
    ++resets;
    return 0;
  }
  plat::HID_SMBUS_STATUS HidSmbus_Close(plat::HID_SMBUS_DEVICE device) override {
    if (device != this) return plat::kHidSmbusInvalidHandle;
    ++closes;
    --open_now;
    return 0;
  }

 private:
  std::uint8_t command_ = 0;
};

// A battery whose every register answers a distinct word.
std::map<std::uint8_t, std::uint16_t> FullBattery() {
  return {{0x0D, 87}, {0x16, 0x00C0}, {0x09, 12600}, {0x1C, 4711}, {0x17, 12}, {0x12, 340}, {0x13, 65535}};
}

struct Snapshot {
  double soc = -1, voltage = -1, cycles = -1, to_empty = -1, to_full = -1;
  int status = -1, status_valid = -1, info_valid = -1;
  unsigned serial = 0, battery = 9, adapter = 9;
};

Snapshot Read(const BatteryMonitor& m) {
  Snapshot s;
  m.GetStatus(&s.soc, &s.status, &s.status_valid);
  m.GetInfo(&s.voltage, &s.cycles, &s.to_empty, &s.to_full, &s.info_valid, &s.serial);
  m.BatteryPresent(&s.battery);
  m.AdapterPresent(&s.adapter);
  return s;
}

class BatteryMonitorTest : public ::testing::Test {
 protected:
  void Cycles(int n) {
    for (int k = 0; k < n; ++k) monitor_.RunCycle();
  }
  ScriptedBridge bridge_;
  std::atomic<std::uint64_t> slept_ms_{0};
  BatteryMonitor monitor_{bridge_, [this](std::uint32_t ms) { slept_ms_ += ms; }};
};

// A full set of values takes five cycles (one slow value a cycle); each
// value is the battery's word as its unit reads.
TEST_F(BatteryMonitorTest, ReadsEveryValueInFiveCycles) {
  bridge_.registers = FullBattery();
  Cycles(1);
  Snapshot s = Read(monitor_);
  EXPECT_EQ(s.adapter, 1u);
  EXPECT_EQ(s.battery, 1u);
  EXPECT_EQ(s.status_valid, 1);
  EXPECT_EQ(s.info_valid, 0);
  EXPECT_EQ(s.soc, 87.0);
  EXPECT_EQ(s.status, 0xC0);
  EXPECT_EQ(s.voltage, static_cast<double>(12600 * 0.001f));  // 12.6 V in single precision
  EXPECT_EQ(slept_ms_.load(), 3 * 200u + 100u);  // two waits a read and the closing wait

  Cycles(3);
  EXPECT_EQ(Read(monitor_).info_valid, 0);
  Cycles(1);
  s = Read(monitor_);
  EXPECT_EQ(s.info_valid, 1);
  EXPECT_EQ(s.serial, 4711u);
  EXPECT_EQ(s.cycles, 12.0);
  EXPECT_EQ(s.to_empty, 340.0);
  EXPECT_EQ(s.to_full, 65535.0);
  EXPECT_EQ(bridge_.opens.load(), 5);
  EXPECT_EQ(bridge_.closes.load(), 5);
  EXPECT_EQ(bridge_.resets.load(), 0);
}

// No bridge, or one that will not open: nothing present, nothing valid,
// also after values had been read; the monitor keeps trying.
TEST_F(BatteryMonitorTest, BridgeMissingOrNotOpening) {
  for (const bool absent : {true, false}) {
    SCOPED_TRACE(absent ? "absent" : "open fails");
    bridge_.present = true;
    bridge_.open_fails = false;
    bridge_.registers = FullBattery();
    Cycles(5);
    ASSERT_EQ(Read(monitor_).info_valid, 1);
    (absent ? bridge_.present : bridge_.open_fails) = absent ? false : true;
    Cycles(1);
    const Snapshot s = Read(monitor_);
    EXPECT_EQ(s.adapter, 0u);
    EXPECT_EQ(s.battery, 0u);
    EXPECT_EQ(s.status_valid, 0);
    EXPECT_EQ(s.info_valid, 0);
    EXPECT_EQ(s.soc, 87.0);  // the last values read stay
  }
}

// Five refusals in a row lose the battery; a transfer status that fails asks
// for a bridge reset (and a second's wait) but loses nothing.
TEST_F(BatteryMonitorTest, RefusalsLoseTheBatteryBridgeErrorsReset) {
  bridge_.registers = FullBattery();
  Cycles(5);
  bridge_.status_fails = {0x0D};
  const std::uint64_t before = slept_ms_.load();
  Cycles(1);
  EXPECT_EQ(bridge_.resets.load(), 1);
  EXPECT_EQ(slept_ms_.load() - before, 100u + 2 * 200u + 1000u + 100u);
  Snapshot s = Read(monitor_);
  EXPECT_EQ(s.status_valid, 1);
  EXPECT_EQ(s.battery, 1u);

  bridge_.status_fails.clear();
  bridge_.refused = {0x0D, 0x16, 0x09, 0x1C, 0x17, 0x12, 0x13};
  Cycles(1);  // three refusals
  EXPECT_EQ(Read(monitor_).battery, 1u);
  Cycles(1);  // six
  s = Read(monitor_);
  EXPECT_EQ(s.battery, 0u);
  EXPECT_EQ(s.status_valid, 0);
  EXPECT_EQ(s.info_valid, 0);
  EXPECT_EQ(s.adapter, 1u);
}

// State of charge and status answer, the slow values only say "no data"
// (0x17 0x17): info stays invalid, values untouched, and the eleventh
// incomplete cycle resets the bridge.
TEST_F(BatteryMonitorTest, NoSlowValuesResetsOnTheEleventhIncompleteCycle) {
  bridge_.registers = {{0x0D, 50}, {0x16, 0x0080}, {0x09, 0x1717}, {0x1C, 0x1717},
                       {0x17, 0x1717}, {0x12, 0x1717}, {0x13, 0x1717}};
  Cycles(10);
  EXPECT_EQ(bridge_.resets.load(), 0);
  Snapshot s = Read(monitor_);
  EXPECT_EQ(s.status_valid, 1);
  EXPECT_EQ(s.info_valid, 0);
  EXPECT_EQ(s.voltage, 0.0);
  Cycles(1);
  EXPECT_EQ(bridge_.resets.load(), 1);
}

// The same two bytes four times in a row, across commands, is a stuck
// bridge: the fourth answer is not taken and the bridge is reset.
TEST_F(BatteryMonitorTest, FourEqualAnswersInARowAreABridgeError) {
  bridge_.registers = {{0x0D, 0x0155}, {0x16, 0x0155}, {0x09, 0x0155}, {0x1C, 0x0155},
                       {0x17, 0x0155}, {0x12, 0x0155}, {0x13, 0x0155}};
  Cycles(1);  // three equal answers
  EXPECT_EQ(bridge_.resets.load(), 0);
  Cycles(1);  // the fourth
  EXPECT_EQ(bridge_.resets.load(), 1);
  bridge_.registers[0x0D] = 0x0100;
  Cycles(1);  // counting starts again after the reset
  EXPECT_EQ(bridge_.resets.load(), 1);
}

// The thread: a stop without a start does nothing; a second start while it
// runs is refused, and the one thread stops; a restarted monitor polls again.
TEST_F(BatteryMonitorTest, ThreadStartsOnceStopsAndRestarts) {
  bridge_.registers = FullBattery();
  BatteryMonitor monitor(bridge_, [](std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::microseconds(10 * ms)); });
  monitor.Stop();
  EXPECT_EQ(bridge_.opens.load(), 0);

  ASSERT_TRUE(monitor.Start());
  EXPECT_FALSE(monitor.Start());
  ASSERT_TRUE(q4700_test::WaitUntil([&] { return bridge_.opens.load() >= 3; }, 10000));
  monitor.Stop();
  const int after_stop = bridge_.opens.load();
  EXPECT_EQ(bridge_.closes.load(), after_stop);
  EXPECT_EQ(bridge_.most_open.load(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(bridge_.opens.load(), after_stop) << "a thread still polls after the stop";

  ASSERT_TRUE(monitor.Start());
  ASSERT_TRUE(q4700_test::WaitUntil([&] { return bridge_.opens.load() >= after_stop + 3; }, 10000))
      << "a restarted monitor polls again";
  monitor.Stop();
  unsigned adapter = 0;
  monitor.AdapterPresent(&adapter);
  EXPECT_EQ(adapter, 1u);
}

// The monitor on the bridge of the kernel's hid-cp2112 driver: a stand-in
// sysfs lists the bridge's adapter and a stand-in node opens for it; the
// driver's reads are scripted with the errno values the driver gives. A
// battery taken out answers every read with the driver's error (ETIMEDOUT
// for "timeout, address NACK" or "timeout, bus"; ENXIO or EREMOTEIO on
// other adapters) and is lost after five in a row; a failed transfer (EIO)
// gives no data and loses nothing.
class KernelDriverBattery : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    root_ = fs::temp_directory_path() / ("q4700_battery_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    const fs::path adapter = root_ / "devices/pci0000:00/usb1/1-3/1-3:1.0/0003:10C4:EA90.0001/i2c-7";
    fs::create_directories(adapter);
    fs::create_directories(root_ / "bus/i2c/devices");
    fs::create_directory_symlink(adapter, root_ / "bus/i2c/devices/i2c-7");
    fs::create_directories(root_ / "dev");
    std::ofstream(root_ / "dev/i2c-7").put('\0');
    ::setenv("Q4700_SYSFS_ROOT", root_.c_str(), 1);
    ::setenv("Q4700_DEV_ROOT", (root_ / "dev").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("Q4700_SYSFS_ROOT");
    ::unsetenv("Q4700_DEV_ROOT");
    std::filesystem::remove_all(root_);
  }

  std::filesystem::path root_;
  std::map<std::uint8_t, std::uint16_t> registers_ = FullBattery();
  int driver_error_ = 0;  // what every read answers; 0: the battery's word
  plat::Cp2112Bridge bridge_{[this](int, std::uint8_t address, std::uint8_t command, std::uint16_t* word) {
    EXPECT_EQ(address, 0x0B);
    if (driver_error_ != 0) return driver_error_;
    *word = registers_.at(command);
    return 0;
  }};
  BatteryMonitor monitor_{bridge_, [](std::uint32_t) {}};
};

TEST_F(KernelDriverBattery, ABatteryTakenOutIsLostAfterFiveRefusals) {
  struct Case {
    int error;
    bool lost;
  };
  const Case cases[] = {{ETIMEDOUT, true}, {ENXIO, true}, {EREMOTEIO, true}, {EIO, false}, {EBUSY, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    driver_error_ = 0;
    for (int k = 0; k < 5; ++k) monitor_.RunCycle();
    Snapshot s = Read(monitor_);
    ASSERT_EQ(s.battery, 1u);
    ASSERT_EQ(s.status_valid, 1);
    ASSERT_EQ(s.info_valid, 1);
    EXPECT_EQ(s.soc, 87.0);

    driver_error_ = c.error;
    monitor_.RunCycle();  // three refusals
    EXPECT_EQ(Read(monitor_).battery, 1u);
    monitor_.RunCycle();  // six
    s = Read(monitor_);
    EXPECT_EQ(s.adapter, 1u);
    EXPECT_EQ(s.battery, c.lost ? 0u : 1u);
    EXPECT_EQ(s.status_valid, c.lost ? 0 : 1);
    EXPECT_EQ(s.info_valid, c.lost ? 0 : 1);
    EXPECT_EQ(s.soc, 87.0);  // the last values read stay
  }
}

}  // namespace
