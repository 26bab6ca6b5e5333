// The cell on the air as operators run it: the real signal service Sheave in
// simulation streams the cell library (the real upper MAC under a layer 3
// of the test tree) with its transmitter looped back, a front-end process
// configures the cell, which synchronises to its own downlink and then
// works, and loads a settings file; the transmission, taken from the
// simulation's capture file, is read by the test radio written from EN 300 392-2: SYNC with the
// cell's code and each slot's time, frame 18's synchronisation burst,
// SYSINFO's carrier, every slot's AACH; the running copy's trace (through
// its token file) holds the configuration it took over, key by key.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "stacks/halyard/library/test/capture_file.h"
#include "stacks/halyard/shell/test_doubles/trace_records.h"
#include "testing/host_process.h"
#include "testing/private_temp.h"
#include "testing/streaming_service.h"
#include "testing/tetra_radio/tetra_radio.h"
#include "testing/wait_until.h"

namespace halyard {
namespace {

namespace fs = std::filesystem;
namespace radio = tetra_radio;

[[maybe_unused]] const bool kOwnTempFolder = q4700_test::UseOwnTempFolder();

constexpr std::uint32_t kSlotPairs = 680;
constexpr std::uint64_t kMarginPairs = 48000;  // a second of air after a change, before reading

// The front end's cell: 390,006,250 Hz is band 3, carrier 3600, offset
// +6.25 kHz (code 1).
struct Cell {
  unsigned mcc = 262, mnc = 1001, colour_code = 17, carrier = 3600, band = 3, offset = 1, location_area = 0x1234;
};
constexpr std::int64_t kCellHz = 390006250;

// The test front end's command that configures `cell`.
std::string CellCommand(const Cell& cell) {
  std::string command = "cell";
  for (unsigned v : {cell.mcc, cell.mnc, cell.colour_code, cell.carrier, cell.band, cell.offset, cell.location_area}) {
    command += " " + std::to_string(v);
  }
  return command;
}

struct Tdma {
  unsigned tn, fn, mn;  // from 1
};
Tdma TimeOf(std::int64_t n) {
  const auto m = static_cast<unsigned>(((n % 4320) + 4320) % 4320);
  return {m % 4 + 1, m % 72 / 4 + 1, m / 72 + 1};
}

// What one reading showed.
struct Seen {
  int syncs = 0, frame18_syncs = 0, sysinfos = 0, control_aachs = 0;
};

// Reads two multiframes and a bit of the air from pair `from` and checks
// every slot against the cell: `mcc`, `mnc`, `colour_code` in SYNC, each
// slot's time advancing by one, frame 18 as EN 300 392-2 lays it out (BSCH
// where (MN + TN) mod 4 = 3, BNCH where it is 1), SYSINFO naming the cell's
// frequency, every AACH decoded, the control channel's (timeslot 1, frames 1
// to 17) giving `control_aach`.
Seen ReadCell(const fs::path& capture, std::uint64_t from, unsigned mcc, unsigned mnc, unsigned colour_code,
              std::uint32_t control_aach) {
  Seen seen;
  const std::vector<IqPair> iq = ReadCapture(capture, from, (2 * 72 + 8) * kSlotPairs);
  EXPECT_FALSE(iq.empty()) << "the capture did not grow";
  const radio::DownlinkReading reading = radio::ReadDownlink(iq);
  EXPECT_TRUE(reading.synchronised);
  if (!reading.synchronised || !reading.sync.has_value()) return seen;
  EXPECT_EQ(reading.sync->mcc, mcc);
  EXPECT_EQ(reading.sync->mnc, mnc);
  EXPECT_EQ(reading.sync->colour_code, colour_code);
  // The time of each slot read, from the first SYNC.
  std::int64_t first = -1;
  std::size_t first_index = 0;
  for (std::size_t i = 0; i < reading.slots.size() && first < 0; ++i) {
    const radio::DownlinkSlot& s = reading.slots[i];
    if (s.kind != radio::DownlinkSlot::Kind::kSync || !s.block1_ok) continue;
    const radio::SyncPdu p = radio::ParseSync(s.block1);
    first = std::int64_t{p.multiframe - 1} * 72 + std::int64_t{p.frame - 1} * 4 + p.timeslot;
    first_index = i;
  }
  EXPECT_GE(first, 0);
  EXPECT_GE(reading.slots.size(), 2u * 72);
  for (std::size_t i = 0; i < reading.slots.size(); ++i) {
    const radio::DownlinkSlot& s = reading.slots[i];
    const Tdma t = TimeOf(first + static_cast<std::int64_t>(i) - static_cast<std::int64_t>(first_index));
    SCOPED_TRACE(::testing::Message() << "slot " << i << " TN " << t.tn << " FN " << t.fn << " MN " << t.mn);
    EXPECT_EQ(s.aach_errors, 0u);
    const unsigned position = (t.mn + t.tn) % 4;
    if (t.fn == 18 && position == 3) {
      EXPECT_EQ(s.kind, radio::DownlinkSlot::Kind::kSync);
    }
    if (t.fn == 18 && position == 1) {
      EXPECT_EQ(s.kind, radio::DownlinkSlot::Kind::kNormal2);
    }
    if (t.tn == 1 && t.fn == 18 && position % 2 == 0) {
      EXPECT_NE(s.kind, radio::DownlinkSlot::Kind::kSync);
    }
    if (t.tn == 1 && t.fn < 18) {
      EXPECT_EQ(s.aach, control_aach);
      ++seen.control_aachs;
    }
    if (s.kind == radio::DownlinkSlot::Kind::kSync) {
      EXPECT_TRUE(s.block1_ok);
      if (!s.block1_ok) continue;
      const radio::SyncPdu p = radio::ParseSync(s.block1);
      EXPECT_EQ(p.timeslot + 1, t.tn);
      EXPECT_EQ(p.frame, t.fn);
      EXPECT_EQ(p.multiframe, t.mn);
      EXPECT_EQ(p.mcc, mcc);
      EXPECT_EQ(p.mnc, mnc);
      EXPECT_EQ(p.colour_code, colour_code);
      ++seen.syncs;
      seen.frame18_syncs += t.fn == 18 ? 1 : 0;
    }
    for (const radio::Bits* b : {&s.block1, &s.block2}) {
      const bool ok = b == &s.block1 ? s.block1_ok : s.block2_ok;
      if (b == &s.block1 && s.kind != radio::DownlinkSlot::Kind::kNormal2) continue;
      if (!ok || radio::Field(*b, 0, 4) != 0b1000u) continue;  // broadcast, SYSINFO
      const radio::SysinfoPdu si = radio::ParseSysinfo(*b);
      // EN 300 392-2 21.4.4.1: band x 100 MHz + carrier x 25 kHz + offset.
      static constexpr int kOffsetHz[4] = {0, 6250, -6250, 12500};
      EXPECT_EQ(std::int64_t{si.band} * 100000000 + std::int64_t{si.main_carrier} * 25000 + kOffsetHz[si.offset],
                kCellHz);
      ++seen.sysinfos;
    }
  }
  return seen;
}

// Folders the test made, removed however it ends.
struct Folders {
  ~Folders() {
    for (const fs::path& p : paths) fs::remove_all(p);
  }
  std::vector<fs::path> paths;
};

std::uint32_t Aach(std::uint32_t header, std::uint32_t field1, std::uint32_t field2) {
  return header << 12 | field1 << 6 | field2;
}

TEST(HalyardCell, TheServiceStreamsTheCellTheFrontEndConfiguresAndASettingsFileChanges) {
  const fs::path folder = fs::current_path() / ("halyard_cell_" + std::to_string(::getpid()));
  const fs::path files = folder.string() + "_files";
  const fs::path drive = files / "drive";
  const Folders made{{folder, files}};
  fs::remove_all(files);
  fs::create_directories(drive);
  // A removable drive at the service's start: its settings give the
  // network code.
  std::ofstream(drive / "Vov_CFG.csv") << "[SYNC]\nMnc;77\n";
  const fs::path capture = files / "tx.iq";
  {
    q4700_test::HostProcess front(HALYARD_TEST_FRONT);
    ASSERT_EQ(front.Ask("load " HALYARD_CELL_LIBRARY_PATH), "ok");
    EXPECT_EQ(front.Ask("state"), "1 0 0");
    // The transmitter looped back into the receiver: the cell synchronises
    // to its own downlink before it works.
    q4700_test::StreamingService service(folder, HALYARD_CELL_LIBRARY_PATH,
                                         {{"Q4700_SIM_TX_CAPTURE", capture.string()},
                                          {"Q4700_SIM_RF_LOOPBACK", "1,20,0"},
                                          {"Q4700_REMOVABLE_ROOTS", drive.string() + "/"}});
    ASSERT_TRUE(service.Stream()) << service.Output();
    ASSERT_TRUE(q4700_test::WaitUntil([&] { return CapturedPairs(capture) > 0; }, 20000)) << service.Output();

    // The front end's cell, through the shared request ring to the copy
    // that streams.
    const Cell cell;
    ASSERT_EQ(front.Ask(CellCommand(cell)), "0");
    ASSERT_TRUE(q4700_test::WaitUntil([&] { return front.Ask("state") == "1 0 3"; }, 30000))
        << front.Ask("state") << "\n" << service.Output();
    Seen seen = ReadCell(capture, CapturedPairs(capture) + kMarginPairs, cell.mcc, 77, cell.colour_code,
                         Aach(0, 2, 2));
    EXPECT_GT(seen.syncs, 100);
    EXPECT_GE(seen.frame18_syncs, 2);
    EXPECT_GT(seen.sysinfos, 20);
    EXPECT_GT(seen.control_aachs, 30);  // timeslot 1 of frames 1 to 17

    // A settings file: another country code and the control channel's
    // frame length; the network code not in it is the default again (keep
    // the front end's).
    const fs::path settings = files / "cell.csv";
    std::ofstream(settings) << "[SYNC]\nMcc;901\n[UMAC_CHANNEL_CFG]\nCcch_BaseFrameLength_A_1;5\n";
    const std::string loaded = front.Ask("cfg " + settings.string());
    ASSERT_EQ(loaded.rfind("0", 0), 0u) << loaded;
    seen = ReadCell(capture, CapturedPairs(capture) + kMarginPairs, 901, cell.mnc, cell.colour_code, Aach(0, 5, 2));
    EXPECT_GT(seen.syncs, 100);

    // The running copy's trace, in its token file: the configuration it took
    // over, key by key (Mcc is key 11, Ccch_BaseFrameLength_A_1 key 60).
    const std::string base = (files / "cell").string();
    ASSERT_EQ(front.Ask("token " + base + ".tok"), "0");
    const fs::path running = base + "_First.tok";
    ASSERT_TRUE(q4700_test::WaitUntil(
        [&] { return fs::exists(running) && fs::file_size(running) == 14 + 5473776; }, 10000));
    const std::vector<testing::TraceRecord> records = testing::TokenFileRecords(running.string());
    const std::vector<std::uint32_t> mcc = testing::ValuesOf(records, 0x0208000B);
    const std::vector<std::uint32_t> frame_length = testing::ValuesOf(records, 0x0208003C);
    ASSERT_FALSE(mcc.empty());
    ASSERT_FALSE(frame_length.empty());
    EXPECT_EQ(mcc.back(), 901u);
    EXPECT_EQ(frame_length.back(), 5u);
    EXPECT_EQ(frame_length.front(), 2u);  // the take-over at the start
    service.Stop();
    EXPECT_EQ(front.Exit(), 0);
  }
}

// As users meet it, in the orders they run the service and the guide's
// front end: the cell synchronises to its own looped transmission and works
// whichever stream ran first, with the transmit side's lead as it comes and
// with a card's lead of 1/3 s (Q4700_SIM_TX_LEAD_MS):
// - the service a receiver for seconds before the front end chooses the
//   cell (on the same command port): the receive stream has long read on
//   when the cell's transmission starts;
// - the front end at once after the service started, as the guide says:
//   the service's receive thread waits its settling time (here 3 s, not the
//   instrument's 10) before its first block, so the transmit stream runs
//   first;
// - the service's generator on (with the receiver keyed) for five seconds
//   after it started, before the front end chooses the cell: the transmit
//   stream runs first, then both, with blocks not of the library's I/Q
//   pairs.
// In the guide's order, the cell also works with the lowest and the highest
// lead the setting takes, and with one beyond them, which the service
// refuses on its console and runs as with none set.
TEST(HalyardCell, TheCellWorksWhicheverStreamRanFirst) {
  const struct {
    const char* name;
    const char* lead_ms;             // none: the lead as it comes
    const char* first_block_ms;      // the receive thread's settling time
    std::optional<double> mode;      // the operation mode set first, if any
    std::chrono::milliseconds held;  // how long it is held
    const char* console;             // a line the service must print, if any
  } kOrders[] = {
      {"a receiver for three seconds first", nullptr, "100", q4700_test::kReceiverMode, std::chrono::seconds(3),
       nullptr},
      {"as the guide says, lead 333 ms", "333", "3000", std::nullopt, {}, nullptr},
      {"the generator on for five seconds first, lead 333 ms", "333", "3000", q4700_test::kDuplexKeyedMode,
       std::chrono::seconds(5), nullptr},
      {"as the guide says, the lowest lead", "60", "3000", std::nullopt, {}, nullptr},
      {"as the guide says, the highest lead", "1000", "3000", std::nullopt, {}, nullptr},
      {"as the guide says, a lead beyond the highest", "2000", "3000", std::nullopt, {},
       "Transmit lead 2000 is not a number of milliseconds from 60 to 1000: kept as it comes\n"},
  };
  for (const auto& order : kOrders) {
    SCOPED_TRACE(order.name);
    const fs::path folder = fs::current_path() / ("halyard_orders_" + std::to_string(::getpid()));
    const Folders made{{folder}};
    q4700_test::HostProcess front(HALYARD_TEST_FRONT);
    ASSERT_EQ(front.Ask("load " HALYARD_CELL_LIBRARY_PATH), "ok");
    std::vector<q4700_test::EnvChange> env = {{"Q4700_SIM_RF_LOOPBACK", "1,20,0"},
                                              {"Q4700_RX_FIRST_BLOCK_DELAY_MS", order.first_block_ms}};
    if (order.lead_ms != nullptr) env.push_back({"Q4700_SIM_TX_LEAD_MS", order.lead_ms});
    q4700_test::StreamingService service(folder, HALYARD_CELL_LIBRARY_PATH, env);
    if (order.mode) {
      ASSERT_TRUE(service.SetOperationMode(*order.mode)) << service.Output();
      std::this_thread::sleep_for(order.held);
    }
    ASSERT_TRUE(service.Stream()) << service.Output();
    const Cell cell;
    ASSERT_EQ(front.Ask(CellCommand(cell)), "0");
    EXPECT_TRUE(q4700_test::WaitUntil([&] { return front.Ask("state") == "1 0 3"; }, 30000))
        << front.Ask("state") << "\n" << service.Output();
    if (order.console != nullptr) {
      EXPECT_NE(service.Output().find(order.console), std::string::npos) << service.Output();
    }
    service.Stop();
    EXPECT_EQ(front.Exit(), 0);
  }
}

}  // namespace
}  // namespace halyard
