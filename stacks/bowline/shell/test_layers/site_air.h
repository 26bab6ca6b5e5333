// The delivered site as its operator runs it: the signal service Sheave in
// simulation streaming the library (loaded on the front end's command), the
// front-end host process configuring the site and polling its status, the
// test's mobile played into the receive samples that the simulation reads
// from "RX_IQ.bin", and what the site transmits read back from the
// simulation's transmit capture file. The including test target defines
// BOWLINE_TEST_FRONT, BOWLINE_LIBRARY_PATH, SHEAVE_PROGRAM_PATH and
// SHEAVE_DATA_LIBRARY_PATH.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "stacks/bowline/shell/test_layers/over_air.h"
#include "testing/cmd_client.h"
#include "testing/kept_folder.h"
#include "testing/service_front.h"
#include "testing/sheave_process.h"

namespace bowline::site_air {

namespace fs = std::filesystem;
using namespace bowline::over_air;

// Slots of one played recording: the mobile's slots at its start, silence to
// the end. Long enough that the test sees the service reading it before it
// ends, so that it is played exactly once.
inline constexpr std::uint32_t kPlaySlots = 60;
// The silence played between the mobile's transmissions: one frame, so that
// a new recording is taken up within 60 ms.
inline constexpr std::uint32_t kSilenceSlots = 2;

// The int16 pairs of `slots` through the air at 208000 pairs a second (as
// WriteAir makes them), followed by silence up to `total_slots` slots.
inline std::vector<std::int16_t> AirPairs(const std::vector<test::SlotBits>& slots, std::uint32_t total_slots) {
  std::vector<std::int16_t> iq(2 * std::size_t{total_slots} * test::kMode0Slot, 0);
  if (slots.empty()) return iq;
  // Two silent slots after the last burst keep its end from being cut with
  // the shaping filter's tail.
  std::vector<test::SlotBits> padded = slots;
  padded.resize(slots.size() + 2);
  const auto fast = test::InterpolateTo208k(test::Transmit(padded, {150, 0.02, 0}));
  const std::size_t n = std::min(fast.size(), padded.size() * test::kMode0Slot);
  for (std::size_t k = 0; k < n && 2 * k + 1 < iq.size(); ++k) {
    iq[2 * k] = static_cast<std::int16_t>(std::lround(fast[k].i * 8000));
    iq[2 * k + 1] = static_cast<std::int16_t>(std::lround(fast[k].q * 8000));
  }
  return iq;
}

inline void WritePairs(const fs::path& file, const std::vector<std::int16_t>& iq) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(iq.data()), static_cast<std::streamsize>(iq.size() * sizeof iq[0]));
}

// Whether process `pid` holds the file of inode `ino` open.
inline bool HoldsOpen(pid_t pid, ino_t ino) {
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    struct stat st {};
    if (::stat(fd.path().c_str(), &st) == 0 && st.st_ino == ino) return true;
  }
  return false;
}

class SheaveSite {
 public:
  SheaveSite() : folder_(TestFolder("site")) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    WritePairs(folder_ / "RX_IQ.bin", AirPairs({}, kSilenceSlots));
  }
  // A failed case keeps the site's folder (its receive recordings and
  // transmit captures) under a name of its own, for reading after the run.
  ~SheaveSite() {
    service_.reset();
    q4700_test::RemoveOrKeepOnFailure(folder_);
  }

  // The front end loads the library and reads the status (it is the API
  // side), names the library for Sheave and has it stream I/Q through it,
  // then configures the site and waits until the site works.
  ::testing::AssertionResult Start(const DmrConfigRecord& config = test::SiteRecord()) {
    ::testing::AssertionResult loaded = Load();
    if (!loaded) return loaded;
    ::testing::AssertionResult streaming = StartService();
    if (!streaming) return streaming;
    return Configure(config);
  }

  // Configures the streaming site until it works.
  ::testing::AssertionResult Configure(const DmrConfigRecord& config = test::SiteRecord()) {
    // The service's copy of the library takes the stack side at its first
    // block of samples; the front end waits until the site transmits and
    // configures once: a configuration answered 0 is taken.
    if (!WaitUntil([&] { return Mark() > 0; }, 10000)) return ::testing::AssertionFailure() << "no transmission";
    if (front.Ask(ConfigLine(config)) != "0\n") return ::testing::AssertionFailure() << "config";
    std::vector<long long> status;
    if (WaitUntil([&] { return Word(status = front.Status(), ulWorkState) == kWorkStateWorking; }, 10000)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "work state " << Word(status, ulWorkState) << "\n" << Output();
  }

  // The front end loads the library and reads the status: it is the API side.
  ::testing::AssertionResult Load() {
    if (front.Ask("load " BOWLINE_LIBRARY_PATH) != "ok\n") return ::testing::AssertionFailure() << "load";
    if (front.Status().size() != 1 + kStatusWords) return ::testing::AssertionFailure() << "status";
    return ::testing::AssertionSuccess();
  }

  // A signal service started (again): it streams the library, its
  // transmission captured into a file of its own.
  ::testing::AssertionResult StartService() {
    ++services_;
    service_ = std::make_unique<q4700_test::SheaveProcess>(
        folder_, q4700_test::SheaveProcess::Streams::kNoTerminal,
        [this] {
          auto env = q4700_test::ServiceHome(folder_);
          env.push_back({"Q4700_SIM_TX_CAPTURE", Capture().string()});
          return env;
        }());
    return q4700_test::StartStreaming(*service_, port_, BOWLINE_LIBRARY_PATH, q4700_test::kDuplexMode);
  }

  // A signal service started as StartService does, with `between` run once
  // the service has loaded the library (command 72) and before it streams
  // through it (commands 9 and 19).
  template <class Between>
  ::testing::AssertionResult StartServiceWith(Between&& between) {
    ++services_;
    service_ = std::make_unique<q4700_test::SheaveProcess>(
        folder_, q4700_test::SheaveProcess::Streams::kNoTerminal,
        [this] {
          auto env = q4700_test::ServiceHome(folder_);
          env.push_back({"Q4700_SIM_TX_CAPTURE", Capture().string()});
          return env;
        }());
    if (!service_->Started()) return ::testing::AssertionFailure() << "the signal service did not start";
    if (!q4700_test::NameLibraryForService(BOWLINE_LIBRARY_PATH)) return ::testing::AssertionFailure() << "no name";
    if (!port_.Connect(q4700_test::CmdPort(1))) return ::testing::AssertionFailure() << "no command port";
    const std::vector<std::pair<int, std::vector<double>>> commands = {
        {q4700_test::kCmdLoadTestLibrary, {}},
        {q4700_test::kCmdSetTestModeData, {q4700_test::kStreamIq}},
        {q4700_test::kCmdSetOperationMode, {q4700_test::kDuplexMode}}};
    for (const auto& [cmd, values] : commands) {
      const q4700_test::CmdReply reply = port_.Command(cmd, values);
      if (!reply.complete || !reply.checksum_ok || reply.error != 0) {
        return ::testing::AssertionFailure() << "command " << cmd << "\n" << service_->Output();
      }
      if (cmd == q4700_test::kCmdLoadTestLibrary) between();
    }
    return ::testing::AssertionSuccess();
  }

  // The service killed (SIGKILL), as a crash ends it, and reaped.
  void KillService() {
    ASSERT_NE(service_, nullptr);
    EXPECT_TRUE(service_->Signal(SIGKILL));
    service_->WaitExit(15000);
    port_.Close();
    service_.reset();
  }

  // The service ended as the operator ends it: its command port closed.
  void StopService() {
    ASSERT_NE(service_, nullptr);
    q4700_test::ExpectStopsOnClose(*service_, port_);
    service_.reset();
  }

  // The status poll once the site works (or the last poll after `ms`).
  std::vector<long long> WorkingStatus(int ms = 10000) {
    return StatusWhen([](const auto& s) { return Word(s, ulWorkState) == kWorkStateWorking; }, ms);
  }

  // The front end loads a settings file of `text` into the site, as an
  // operator loads the site's settings.
  ::testing::AssertionResult LoadSettings(const std::string& text) {
    const fs::path file = folder_ / "site.csv";
    std::ofstream(file) << text;
    const std::string answer = front.Ask("cfg " + file.string());
    if (answer.rfind("0 ", 0) != 0) return ::testing::AssertionFailure() << "settings: " << answer;
    return ::testing::AssertionSuccess();
  }

  // Closing the command port ends the service; then the front end exits.
  void Stop() {
    if (service_ != nullptr) q4700_test::ExpectStopsOnClose(*service_, port_);
    service_.reset();
    EXPECT_EQ(front.Exit(), 0);
  }

  // The mobile transmits `slots` once: the recording is put in place of the
  // receive file, and once the service reads it, silence again, which the
  // service takes up when the recording ends.
  void Play(const std::vector<test::SlotBits>& slots) { PlayPrepared(Prepare(slots)); }

  // A recording made ahead, to be played at once when its moment comes.
  fs::path Prepare(const std::vector<test::SlotBits>& slots) {
    const fs::path file = folder_ / ("prepared" + std::to_string(prepared_++) + ".bin");
    const auto total = static_cast<std::uint32_t>(std::max<std::size_t>(kPlaySlots, (slots.size() + 5) / 2 * 2));
    WritePairs(file, AirPairs(slots, total));
    return file;
  }
  void PlayPrepared(const fs::path& recording) {
    struct stat st {};
    ASSERT_EQ(::stat(recording.c_str(), &st), 0);
    fs::rename(recording, folder_ / "RX_IQ.bin");
    EXPECT_TRUE(WaitUntil([&] { return HoldsOpen(service_->Pid(), st.st_ino); }, 5000)) << "the recording was not read";
    playing_ = st.st_ino;
    const fs::path next = folder_ / "next.bin";
    WritePairs(next, AirPairs({}, kSilenceSlots));
    fs::rename(next, folder_ / "RX_IQ.bin");
  }

  // Waits until the service has played the last recording to its end (its
  // silent tail included), so that the next one is played as soon as it is
  // put in place: a mobile's answer that must fall in the site's answer
  // window after its call cannot wait behind the tail.
  void WaitUntilPlayed() {
    EXPECT_TRUE(WaitUntil([&] { return !HoldsOpen(service_->Pid(), playing_); }, 5000))
        << "the recording is still playing";
  }

  // The mobile's CSBK on both slots of a frame (whichever the receive clock
  // counts as the control slot carries it), `times` times two frames apart:
  // an answer that must fall in the site's answer window after its call is
  // repeated, as a mobile repeats its random access, so that the test's
  // reaction time does not decide whether it is taken.
  static std::vector<test::SlotBits> CsbkSlots(std::uint8_t opcode, std::uint64_t data, unsigned times = 1) {
    const test::SlotBits burst = test::MsDataBurst(kOverAirColour, 3, MobileCsbk(opcode, data).data());
    std::vector<test::SlotBits> slots;
    for (unsigned k = 0; k < times; ++k) {
      for (const test::SlotBits& s : {test::SlotBits{}, test::SlotBits{}, burst, burst}) slots.push_back(s);
    }
    slots.insert(slots.end(), 2, test::SlotBits{});
    return slots;
  }
  void PlayCsbk(std::uint8_t opcode, std::uint64_t data, unsigned times = 1) { Play(CsbkSlots(opcode, data, times)); }

  // Each of the mobile's slots on both slots of a frame, as CsbkSlots does.
  static std::vector<test::SlotBits> BothSlots(const std::vector<test::SlotBits>& slots) {
    std::vector<test::SlotBits> both;
    for (const test::SlotBits& s : slots) both.insert(both.end(), 2, s);
    return both;
  }

  // Pairs captured so far: a mark to read from.
  std::size_t Mark() const {
    std::error_code ec;
    const auto bytes = fs::file_size(Capture(), ec);
    return ec ? 0 : static_cast<std::size_t>(bytes / 4);
  }

  // The pairs the site transmitted from `mark` on, as int16 I, Q.
  std::vector<std::int16_t> Sent(std::size_t mark) const {
    std::ifstream in(Capture(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(mark * 4));
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> iq(bytes.size() / 4 * 2);
    if (!iq.empty()) std::memcpy(iq.data(), bytes.data(), iq.size() * sizeof iq[0]);
    return iq;
  }

  // The CSBKs sent from `mark` on, once `done` holds for them (or after
  // `ms`, the last ones read). The capture is read as it grows, each new
  // part decoded with one burst before it, so that the test reacts within a
  // few slots of the site's sending; a CSBK may be listed twice.
  template <class Pred>
  std::vector<SentCsbk> SentCsbksUntil(std::size_t mark, Pred done, int ms = 8000) {
    constexpr std::size_t kOverlap = 2 * test::kAirSlot;  // pairs decoded again
    std::vector<SentCsbk> csbks;
    std::size_t from = mark;
    q4700_test::WaitUntil(
        [&] {
          const std::vector<std::int16_t> iq = Sent(from);
          if (iq.size() / 2 > kOverlap) {
            const std::vector<SentCsbk> more = SentCsbks(iq);
            csbks.insert(csbks.end(), more.begin(), more.end());
            from += iq.size() / 2 - kOverlap;
          }
          return done(csbks);
        },
        ms, std::chrono::milliseconds(20));
    return csbks;
  }

  // The downlink bursts sent from `mark` on, read slot by slot, once `done`
  // holds for them (or after `ms`, the last ones read).
  template <class Pred>
  std::vector<DownlinkBurst> SentBurstsUntil(std::size_t mark, Pred done, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    return ReadBurstsUntil(mark, done, [end] { return std::chrono::steady_clock::now() >= end; });
  }

  // As SentBurstsUntil, but the wait ends once the site has sent `slots`
  // slots from capture mark `from` on: a deadline on the air's own slot
  // count, whatever pace the loaded machine lets the stream keep. A
  // transmission that stops growing for 10 s ends it too.
  template <class Pred>
  std::vector<DownlinkBurst> SentBurstsWithin(std::size_t mark, Pred done, std::size_t from, std::size_t slots) {
    std::size_t last = Mark();
    auto grew = std::chrono::steady_clock::now();
    return ReadBurstsUntil(mark, done, [&] {
      const std::size_t now = Mark();
      if (now != last) {
        last = now;
        grew = std::chrono::steady_clock::now();
      }
      return now >= from + slots * test::kAirSlot || std::chrono::steady_clock::now() - grew > std::chrono::seconds(10);
    });
  }

  // The bursts from `mark` on, read as the capture grows until `done` holds
  // for them or `stop` says so. Each poll decodes only what was added since
  // the last, with two slots before it, so that reading a long transmission
  // does not take the processor from the streaming service on a loaded
  // machine; a burst is kept once, by its place in the capture, and only
  // once its whole slot is in the part decoded. Each part takes its slot
  // grid anew from its first sync, as a receiver does after a gap.
  template <class Pred, class Stop>
  std::vector<DownlinkBurst> ReadBurstsUntil(std::size_t mark, Pred done, Stop stop) {
    constexpr std::size_t kOverlap = 2 * test::kAirSlot;  // pairs decoded again
    std::vector<DownlinkBurst> bursts;
    std::size_t from = mark;
    while (true) {
      const std::vector<std::int16_t> iq = Sent(from);
      const std::size_t pairs = iq.size() / 2;
      if (pairs > kOverlap) {
        for (DownlinkBurst b : DownlinkBursts(iq)) {
          if (b.at + test::kAirSlot > pairs) continue;  // read again, whole, in the next part
          b.at += from - mark;
          if (!bursts.empty() && b.at < bursts.back().at + test::kAirSlot / 2) continue;  // read before
          b.index = b.at / test::kAirSlot;
          bursts.push_back(b);
        }
        from += pairs - kOverlap;
      }
      if (done(bursts) || stop()) return bursts;
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  }

  // The status poll once `done` holds for it (or the last poll).
  template <class Pred>
  std::vector<long long> StatusWhen(Pred done, int ms = 5000) {
    std::vector<long long> status;
    WaitUntil([&] { return done(status = front.Status()); }, ms);
    return status;
  }

  std::string Output() { return service_ != nullptr ? service_->Output() : std::string(); }
  // The current service's transmit capture.
  fs::path Capture() const { return folder_ / ("tx" + std::to_string(services_) + ".bin"); }

  Front front;

 private:
  fs::path folder_;
  std::unique_ptr<q4700_test::SheaveProcess> service_;
  q4700_test::CmdClient port_;
  unsigned prepared_ = 0;
  ino_t playing_ = 0;  // the last recording played
  unsigned services_ = 0;  // services started
};

}  // namespace bowline::site_air
