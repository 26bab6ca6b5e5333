// The whole DMR site's work per slot in physical mode 0, as the signal
// service streams it: one 30 ms slot of 6240 receive pairs (208000/s) handed
// to the library's receive entry and 1440 transmit pairs (48000/s) taken from
// its transmit entry, with every layer inside the library (standalone, layer
// mode 0), a mobile registered over the air with its talkgroup and a
// talkgroup call of the front end running on the traffic slot. The receive
// slots carry the mobile's voice bursts, so that the receiver finds a sync in
// every one. The work is done by the library's system thread (the receive
// FIFO, the layers' messages, the transmit FIFO's refill), its measurement
// thread and the calling thread (the streaming entries). The slots are
// handed over at the air's pace through the paced harness (paced_stack.h),
// which reports `pct_of_slot` (all threads), the harness's own sleeps
// (`pct_pacing`), the figure above them (`pct_above_pacing`) and each
// thread's share and wake-ups a slot; `BM_PacingAlone` reads the pacing
// without the library in the same run.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "paced_stack.h"
#include "stacks/bowline/air/dmr_checks.h"
#include "stacks/bowline/air/test_bursts/air_channel.h"
#include "stacks/bowline/air/test_bursts/ms_burst.h"
#include "stacks/bowline/entries.h"
#include "stacks/bowline/trunking/application/site_record.h"
#include "stacks/bowline/library.h"
#include "stacks/bowline/trunking/application/config_record.h"
#include "stacks/bowline/trunking/application/status_record.h"
#include "streaming/iq_stream.h"

namespace {

using bowline::test::SlotBits;

constexpr std::uint32_t kRxSlot = 6240, kTxSlot = 1440;
constexpr std::uint32_t kMobile = 1234, kGroup = 100, kColour = 1;
constexpr std::uint32_t kSystemCode = 1u << 12 | 65u << 5 | 1u;

bowline::DmrConfigRecord SiteRecord() {
  bowline::DmrConfigRecord r = bowline::test::SiteRecord();
  r.ulVoiceCallTimeOut = 14;   // 30 minutes: the call outlasts the run
  r.ulVoiceCallHangTime = 60;  // the call stays on its traffic slot between talk spurts
  return r;
}

// The mobile's slots through the air, as int16 pairs at 208000/s.
std::vector<IqPair> Air(const std::vector<SlotBits>& slots) {
  const auto fast = bowline::test::InterpolateTo208k(bowline::test::Transmit(slots, {150, 0.02, 0}));
  std::vector<IqPair> iq(slots.size() * kRxSlot, IqPair{0, 0});
  for (std::size_t k = 0; k < fast.size() && k < iq.size(); ++k) {
    iq[k] = IqPair{static_cast<std::int16_t>(std::lround(fast[k].i * 8000)),
                   static_cast<std::int16_t>(std::lround(fast[k].q * 8000))};
  }
  return iq;
}

std::vector<std::uint32_t> Status() {
  std::vector<std::uint32_t> w(bowline::kStatusWords, 0);
  Ext_Read_StatusMsg_from_DmrDll(w.data());
  return w;
}

// The site of the whole run: started once, the mobile registered and the
// call set up at the air's pace; empty `error` when all went well.
struct Site {
  std::string error;
  std::vector<IqPair> voice;  // the mobile's voice slots, one after another
  std::vector<IqPair> tx = std::vector<IqPair>(kTxSlot);

  Site() {
    ::setenv("Q4700_REMOVABLE_ROOTS", "", 1);
    ::setenv("Q4700_IPC_NAMESPACE", ("bowline_site_bench_" + std::to_string(::getpid())).c_str(), 1);
    bowline::Library_Attach();
    const std::uint32_t init[3] = {1, 0, 8};  // layer mode 0, standalone
    std::uint32_t answer[6] = {1};
    const bowline::DmrConfigRecord record = SiteRecord();
    if (!bowline::SystemReady() || Bowline_Init(init, answer) != 0 ||
        Ext_Write_Config_To_DmrDll(reinterpret_cast<const std::uint32_t*>(&record)) != 0) {
      error = "the site did not start";
      return;
    }
    std::vector<IqPair> silence(kRxSlot, IqPair{0, 0});
    if (!RunUntil(silence, 200, [] { return Status()[bowline::ulWorkState] == bowline::kWorkStateWorking; })) {
      error = "the site did not come to work";
      return;
    }
    // Registration with the talkgroup (mode 1: the group as the target).
    const std::uint64_t c_rand = std::uint64_t{1} << 57 | std::uint64_t{1 << 2} << 52 | std::uint64_t{14} << 48 |
                                 std::uint64_t{kGroup} << 24 | kMobile;
    const SlotBits burst = bowline::test::MsDataBurst(kColour, 3, bowline::test::MobileCsbk(31, c_rand).data());
    const std::vector<IqPair> registration = Air({SlotBits{}, SlotBits{}, burst, burst, SlotBits{}, SlotBits{}});
    for (std::size_t k = 0; k < registration.size(); k += kRxSlot) Slot(registration.data() + k);
    if (!RunUntil(silence, 200, [] { return Status()[bowline::ulMobile_DataPresent] == 1; })) {
      error = "the mobile did not register";
      return;
    }
    // The front end's talkgroup call, the device talking (a test tone).
    const std::uint32_t call[8] = {1, 77, 1, 0, kGroup, 9, 0, 0};
    if (Ext_Write_VoiceCallRequest_To_DmrDll(call) != 0 ||
        !RunUntil(silence, 200, [] { return Status()[bowline::ulVoiceCall_Present] == 1; })) {
      error = "the call did not start";
      return;
    }
    std::uint8_t frame[27];
    for (unsigned k = 0; k < 27; ++k) frame[k] = static_cast<std::uint8_t>(0x3C ^ (k * 29));
    voice = Air(std::vector<SlotBits>(6, bowline::test::MsVoiceBurst(frame)));
  }
  ~Site() { bowline::Library_Detach(); }

  bench::PacedStack paced{std::chrono::milliseconds(30)};

  // The streaming entries of one slot: its receive pairs in, its transmit
  // pairs out.
  void Entries(const IqPair* rx) {
    Ext_Write_RxIQ_Data(rx, kRxSlot);
    std::uint32_t n = kTxSlot;
    Ext_Read_TxIQ_Data(tx.data(), &n);
  }
  // One slot at the air's pace.
  void Slot(const IqPair* rx) {
    paced.Period([&] { Entries(rx); });
  }

  template <class Done>
  bool RunUntil(const std::vector<IqPair>& rx, int slots, Done done) {
    for (int k = 0; k < slots; ++k) {
      Slot(rx.data());
      if (done()) return true;
    }
    return false;
  }
};

Site& TheSite() {
  static Site site;
  return site;
}

// Slots at the air's pace, one every 30 ms as the signal service hands them
// over: the CPU time of all the process's threads over the run, per slot,
// as a share of the slot.
void BM_SiteSlotMode0(benchmark::State& state) {
  Site& site = TheSite();
  if (!site.error.empty()) {
    state.SkipWithError(site.error.c_str());
    return;
  }
  site.paced.Run(state, [&](std::int64_t k) {
    site.Entries(site.voice.data() + (static_cast<std::size_t>(k) * kRxSlot) % site.voice.size());
  });
  const std::vector<std::uint32_t> status = Status();
  if (status[bowline::ulMobile_DataPresent] != 1 || status[bowline::ulVoiceCall_Present] != 1) {
    state.SkipWithError("the mobile or the call was gone by the end of the run");
  }
}
// 200 slots (6 s of the site's time at its pace): the front end's call is
// still on its traffic slot at the end, which the run checks.
BENCHMARK(BM_SiteSlotMode0)->UseRealTime()->Iterations(200)->Unit(benchmark::kMillisecond);

// The pacing alone, without the library: the floor under the site's
// figure, read in the same run.
void BM_PacingAlone(benchmark::State& state) { bench::PacingAlone(state, std::chrono::milliseconds(30)); }
BENCHMARK(BM_PacingAlone)->UseRealTime()->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
