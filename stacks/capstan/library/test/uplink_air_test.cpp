// The delivered library's uplink timing on the air, in real processes: the
// signal service Sheave in simulation streams libCapstan.so with its
// transmit side reading about 1/3 s ahead of what it receives, as a card's
// does, its transmitter looped back into its receiver 40 dB down and, from
// the search on, a T1 base station's downlink (the tests' radio,
// EN 300 392-2 and EN 300 394-1) in its test receive mode played as the
// received signal; a front end configures the test. Once the test runs, the copy's stack thread is held
// for 300 ms (as a long token save would hold it), so that the transmit side
// runs through the slots generated ahead and must generate them itself.
//
// Both streams are captured. The loop-back defines the air: the base
// station's slot begins where the received stream has its symbol 0, and a
// transmitted pair is on the air where the received stream hears it looped
// back. EN 300 392-2 puts uplink timeslot 1 two timeslots after downlink
// timeslot 1; the base station's reading of it there must find the burst and
// decode it as the SCH/F block the base station asked for.
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "stacks/capstan/library/test/t1_station_loop.h"
#include "testing/host_process.h"
#include "testing/streaming_service.h"
#include "testing/tetra_radio/base_station.h"
#include "testing/tetra_radio/tetra_radio.h"
#include "testing/wait_until.h"

namespace capstan {
namespace {

namespace fs = std::filesystem;
using Complex = std::complex<double>;

constexpr double kRxPerTx = 208000.0 / 48000.0;  // received samples a transmitted pair
constexpr double kSlotRx = 8840.0 / 3.0;          // received samples a slot
constexpr std::size_t kSilentFile = 20 * 5120;    // the service's first playback file, in pairs
// The loop times the set's self-sync burst from 432 samples (72 kS/s) before
// its training sequence, the base station's SB from 428: the uplink's
// symbol 0 follows one symbol later (8/3 pairs at 48 kS/s).
constexpr double kBurstOffsetPairs = 8.0 / 3.0;

std::vector<IqPair> ReadPairs(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<IqPair> pairs(bytes.size() / sizeof(IqPair));
  std::memcpy(pairs.data(), bytes.data(), pairs.size() * sizeof(IqPair));
  return pairs;
}

Complex Value(const IqPair& p) { return {static_cast<double>(p.I), static_cast<double>(p.Q)}; }

// `pairs` between samples, Catmull-Rom; 0 outside.
Complex Interpolate(const std::vector<IqPair>& pairs, double x) {
  const auto i = static_cast<long>(std::floor(x));
  if (i < 1 || i + 2 >= static_cast<long>(pairs.size())) return 0.0;
  const double t = x - static_cast<double>(i);
  const Complex p0 = Value(pairs[i - 1]), p1 = Value(pairs[i]), p2 = Value(pairs[i + 1]), p3 = Value(pairs[i + 2]);
  return p1 + 0.5 * t * (p2 - p0 + t * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3 + t * (3.0 * (p1 - p2) + p3 - p0)));
}

// The thread of process `pid` named `name`; 0 when none.
pid_t ThreadNamed(pid_t pid, const std::string& name) {
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm == name) return static_cast<pid_t>(std::stol(task.path().filename().string()));
  }
  return 0;
}

// Stops thread `tid` of a child process for `ms` while its other threads
// run on; false when it could not be stopped.
bool HoldThread(pid_t tid, int ms) {
  if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) return false;
  int status = 0;
  const bool stopped =
      ::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) == 0 && ::waitpid(tid, &status, __WALL) == tid;
  if (stopped) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
  return stopped;
}

// What the captures show of the air.
class Air {
 public:
  Air(std::vector<IqPair> received, std::vector<IqPair> sent, const std::vector<IqPair>& station)
      : rx_(std::move(received)), tx_(std::move(sent)), station_(station) {}

  // Where the station's file begins in the received stream: after whole
  // playings of the first (silent) file, where taking the station out of
  // the received stream takes the most energy away. False when nowhere.
  bool FindStation() {
    double best = 0.0;
    for (std::size_t f = 0; f + 20000 < rx_.size() && f < 40 * kSilentFile; f += kSilentFile) {
      Complex cross = 0.0;
      double own = 0.0;
      for (std::size_t r = f + 1000; r < f + 20000; ++r) {
        const Complex s = Value(station_[(r - f) % station_.size()]);
        cross += Value(rx_[r]) * std::conj(s);
        own += std::norm(s);
      }
      const double removed = std::norm(cross) / own;
      if (removed > best) {
        best = removed;
        station_at_ = f;
        scale_ = cross / own;
      }
    }
    return best > 0.0 && std::abs(scale_) > 0.1;
  }

  // The received stream less the station: what the loop-back added.
  Complex Looped(std::size_t r) const {
    Complex v = Value(rx_[r]);
    if (r >= station_at_) v -= scale_ * Value(station_[(r - station_at_) % station_.size()]);
    return v;
  }

  // The loop's delay: received sample r hears transmitted pair
  // (r - delay) / kRxPerTx. Found from where the first transmitted pair is
  // heard, then to 1/16 sample where the transmitted pairs account best for
  // the looped signal around received sample `near`. False when they do not
  // account for it.
  bool FindDelay(std::size_t near) {
    std::size_t first_sent = 0;
    while (first_sent < tx_.size() && Value(tx_[first_sent]) == 0.0) ++first_sent;
    std::size_t first_heard = 0;
    while (first_heard < rx_.size() && std::abs(Looped(first_heard)) < 8.0) ++first_heard;
    if (first_sent == tx_.size() || first_heard == rx_.size()) return false;
    const double rough = static_cast<double>(first_heard) - static_cast<double>(first_sent) * kRxPerTx;
    double best = 1e300;
    const auto fit = [&](double delay, double& left) {
      Complex cross = 0.0;
      double own = 0.0, all = 0.0;
      for (std::size_t r = near; r < near + 3000; r += 3) {
        const Complex t = Interpolate(tx_, (static_cast<double>(r) - delay) / kRxPerTx);
        const Complex l = Looped(r);
        cross += l * std::conj(t);
        own += std::norm(t);
        all += std::norm(l);
      }
      left = own > 0.0 ? (all - std::norm(cross) / own) / all : 1.0;
      return own > 0.0 ? all - std::norm(cross) / own : 1e300;
    };
    double centre = rough;
    for (const double step : {1.0, 1.0 / 16.0}) {
      const double span = step == 1.0 ? 3000.0 : 1.0;
      const double from = centre - span;
      for (double d = from; d <= centre + span + step / 2; d += step) {
        double left = 0.0;
        const double cost = fit(d, left);
        if (cost < best) {
          best = cost;
          delay_ = d;
          fit_left_ = left;
        }
      }
      centre = delay_;
    }
    return fit_left_ < 0.02;
  }

  // The received sample at which the station's slot `b` (of its file) has
  // symbol 0 in the file's playing `n`.
  double StationSlot(std::size_t n, std::size_t b, double first_symbol_at) const {
    return static_cast<double>(station_at_ + n * station_.size()) + first_symbol_at + static_cast<double>(b) * kSlotRx;
  }

  // The base station's reading of the uplink burst whose symbol 0 belongs
  // on the air at received sample `air`: pairs from there to where it was
  // found; none when no SCH/F block of the cell lies there.
  std::optional<double> UplinkOffset(double air, const tetra_radio::T1Cell& cell) const {
    const double expected = (air - delay_) / kRxPerTx;
    if (expected < 20.0) return std::nullopt;
    const auto from = static_cast<std::size_t>(std::floor(expected - 10.0));
    if (from + 800 > tx_.size()) return std::nullopt;
    const std::vector<IqPair> window(tx_.begin() + static_cast<long>(from), tx_.begin() + static_cast<long>(from + 800));
    const std::optional<tetra_radio::UplinkBurstReading> reading = tetra_radio::LocateUplinkBurst(window);
    if (!reading.has_value()) return std::nullopt;
    tetra_radio::Soft soft;
    for (const auto& [at, n] : {std::pair<std::size_t, std::size_t>{38, 216}, {276, 216}}) {
      for (std::size_t i = 0; i < n; ++i) soft.push_back(reading->frame[at + i] ? 1.0 : -1.0);
    }
    bool ok = false;
    tetra_radio::DecodeChannel(tetra_radio::Channel::kSchF, soft, cell.Scrambling(432), ok);
    if (!ok) return std::nullopt;
    return static_cast<double>(from) + reading->symbol0_at - expected;
  }

  std::size_t received() const { return rx_.size(); }
  double delay() const { return delay_; }
  double fit_left() const { return fit_left_; }
  std::size_t station_at() const { return station_at_; }

 private:
  std::vector<IqPair> rx_, tx_;
  const std::vector<IqPair>& station_;
  std::size_t station_at_ = 0;
  Complex scale_ = 1.0;
  double delay_ = 0.0;
  double fit_left_ = 1.0;
};

std::size_t PairsIn(const fs::path& file) {
  std::error_code ec;
  const auto bytes = fs::file_size(file, ec);
  return ec ? 0 : static_cast<std::size_t>(bytes / sizeof(IqPair));
}

TEST(CapstanOnTheAir, UplinkTimeslot1LeavesTwoSlotsAfterDownlinkTimeslot1) {
  const fs::path folder = fs::current_path() / ("capstan_uplink_air_" + std::to_string(::getpid()));
  const fs::path captures = fs::current_path() / ("capstan_uplink_air_captures_" + std::to_string(::getpid()));
  struct Remove {
    std::vector<fs::path> paths;
    ~Remove() {
      for (const fs::path& p : paths) fs::remove_all(p);
    }
  } remove{{folder, captures}};
  fs::create_directories(captures);
  const fs::path sent = captures / "tx.bin";
  const fs::path received = captures / "rx.bin";

  // The base station in its test receive mode asks for SCH/F in uplink
  // timeslot 1: its CRC tells that block from the other timeslots' TCH/7.2.
  tetra_radio::T1Cell cell;
  cell.bnch_t.tx_on = 0;
  cell.bnch_t.burst_type = 8;
  const T1StationAir on_air{20.0, 6000.0, 0.0};
  const std::vector<IqPair> station = T1StationLoop(cell, 8, 5, {}, on_air);

  q4700_test::HostProcess front(CAPSTAN_TEST_FRONT);
  ASSERT_EQ(front.Ask("load " CAPSTAN_LIBRARY_PATH), "ok");
  const auto work_state = [&] {
    std::istringstream text(front.Ask("status"));
    std::uint32_t w0 = 0, w1 = 0;
    text >> w0 >> w1;
    return w1;
  };
  q4700_test::StreamingService service(folder, CAPSTAN_LIBRARY_PATH,
                                       {{"Q4700_SIM_RF_LOOPBACK", "1,40,0"},
                                        {"Q4700_SIM_TX_LEAD_MS", "333"},
                                        {"Q4700_SIM_TX_CAPTURE", sent.string()},
                                        {"Q4700_SIM_RX_CAPTURE", received.string()}});
  ASSERT_TRUE(service.Stream()) << service.Output();
  ASSERT_EQ(front.Ask("config 8=262 9=1 10=5"), "0");
  // Once the device loop held and the search began, the base station's
  // downlink takes the silent playback file's place from the end of a
  // playing of it, 40 dB above what the set hears of itself.
  ASSERT_TRUE(q4700_test::WaitUntil([&] { return work_state() == 2; }, 60000)) << service.Output();
  {
    std::ofstream(folder / "RX_IQ.new", std::ios::binary)
        .write(reinterpret_cast<const char*>(station.data()),
               static_cast<std::streamsize>(station.size() * sizeof(IqPair)));
    fs::rename(folder / "RX_IQ.new", folder / "RX_IQ.bin");
  }
  ASSERT_TRUE(q4700_test::WaitUntil([&] { return work_state() == 8; }, 60000)) << service.Output();
  const std::size_t working_at = PairsIn(received);

  // 1.2 s into the test the stack thread stops for 300 ms (21 slots; the
  // transmit side holds at most 16 generated ahead), then the test runs on
  // for five more multiframes.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  const pid_t stack = ThreadNamed(service.Pid(), "capstan stack");
  ASSERT_NE(stack, 0) << "no stack thread in the service";
  const std::size_t sent_before_hold = PairsIn(sent);
  const std::size_t received_before_hold = PairsIn(received);
  ASSERT_TRUE(HoldThread(stack, 300)) << "the stack thread could not be held";
  const std::size_t held_at = PairsIn(received);
  std::this_thread::sleep_for(std::chrono::milliseconds(5300));
  EXPECT_EQ(work_state(), 8u) << service.Output();
  service.Stop();
  EXPECT_EQ(front.Exit(), 0);

  Air air(ReadPairs(received), ReadPairs(sent), station);
  ASSERT_TRUE(air.FindStation()) << "the station's downlink is not in the received stream";
  // Judged from one multiframe into the test (the search's corrections
  // have settled) to the end of what was sent.
  const double judge_from = static_cast<double>(working_at) + 72 * kSlotRx;
  ASSERT_TRUE(air.FindDelay(static_cast<std::size_t>(judge_from)))
      << "the loop-back does not account for the received stream: " << air.fit_left();
  const double delay = air.delay();
  std::size_t measured = 0, found = 0;
  bool across_hold = false;
  double worst = 0.0, lowest = 1e9, highest = -1e9;
  for (std::size_t n = 0;; ++n) {
    bool past_end = false;
    for (std::size_t b = 0; b < station.size() * 3 / 8840; b += 4) {
      const double downlink = air.StationSlot(n, b, on_air.first_symbol_at);
      if (downlink < judge_from) continue;
      const double uplink = downlink + 2 * kSlotRx + kBurstOffsetPairs * kRxPerTx;
      if (uplink + 3 * kSlotRx > static_cast<double>(air.received())) {
        past_end = true;
        break;
      }
      ++measured;
      if (downlink > static_cast<double>(held_at)) across_hold = true;
      const std::optional<double> offset = air.UplinkOffset(uplink, cell);
      if (!offset.has_value()) continue;
      ++found;
      worst = std::max(worst, std::fabs(*offset));
      lowest = std::min(lowest, *offset);
      highest = std::max(highest, *offset);
    }
    if (past_end) break;
  }
  // The loop's delay held over the run: fitted again at its end.
  ASSERT_TRUE(air.FindDelay(air.received() - 4 * static_cast<std::size_t>(kSlotRx)));
  EXPECT_NEAR(air.delay(), delay, 0.25) << "the loop-back's delay moved";
  EXPECT_TRUE(across_hold) << "nothing judged after the stack thread was held";
  // The transmit side read about 1/3 s ahead: what it had sent when the
  // stack thread was held is heard that much after what had been received
  // (each capture grows by whole blocks: 67 ms sent, 25 ms received, so
  // the two sizes read one after the other show 0.31 to 0.43 s).
  const double lead =
      (static_cast<double>(sent_before_hold) * kRxPerTx + delay - static_cast<double>(received_before_hold)) / 208000.0;
  EXPECT_GT(lead, 0.28) << "s the transmit side read ahead";
  EXPECT_LT(lead, 0.5) << "s the transmit side read ahead";
  EXPECT_GT(measured, 60u);
  EXPECT_EQ(found, measured) << "uplink timeslot 1 missing where the base station looks for it";
  // Within 1.5 pairs; a slip is a symbol (8/3 pairs) or more.
  EXPECT_LE(worst, 1.5) << "pairs from two slots after downlink timeslot 1";
  std::printf("[ timing  ] %zu of %zu uplink TN1 found, offset %.3f..%.3f pairs (loop %.2f samples, lead %.3f s)\n",
              found, measured, lowest, highest, delay, lead);
}

}  // namespace
}  // namespace capstan
