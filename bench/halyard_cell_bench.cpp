// Halyard's whole cell at work, as the signal service streams it: the
// delivered libHalyard.so loaded standalone (this process is its front end
// and its streaming side at once, so its copy runs every layer: layer 3,
// the upper MAC, the PHY, the measurement and the stack threads), every
// three slots (42.5 ms) 8,840 received pairs handed to its receive entry and
// 2,040 transmitted pairs taken from its transmit entry, the transmission
// looped back into the reception (tetra_loop.h). The test radio's mobiles
// (testing/tetra_radio, written from EN 300 392-2) register over the air one
// after another: each sends its U-LOCATION UPDATE DEMAND in a random access
// and, once the status record shows it, the BL-ACK of the cell's accept, so
// that it stays registered. The first also attaches to the call's group
// (U-ATTACH/DETACH GROUP IDENTITY), and then the front end sets up a group
// call with the device talking (a tone on the traffic timeslot). The
// benchmark's argument is the number of test mobiles registered: 1, 16 and
// 63 (with the instrument's own subscriber, 2, 17 and all 64 mobile
// records), run in that order on one copy, the mobiles registering before
// each run while the call goes on. Each measured run
// reports, through the paced harness (paced_stack.h), the CPU of every
// thread as a share of the slot's 14.17 ms (`pct_of_slot`, a plain number,
// with the harness's own sleeps and work apart), and the memory of the
// running copy: the process's resident set (`rss_MiB`) with the cell at work
// and its growth from before the library was loaded (`rss_growth_MiB`).
// Before each measured run the mobiles are counted in layer 3's table, read
// from the copy's token file: the run fails unless all are there.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/tetra_radio/layer3_pdus.h"
#include "testing/tetra_radio/llc_pdus.h"
#include "testing/tetra_radio/tetra_radio.h"
#include "tetra_site.h"

namespace {

namespace radio = tetra_radio;

using bench::kTetraRxPeriod;
using bench::kTetraTxPeriod;
constexpr double kSlotPairs = 2946.0 + 2.0 / 3.0;  // received pairs a slot
constexpr std::uint32_t kStatusWords = 199;
constexpr std::uint32_t kMcc = 262, kMnc = 1001, kColour = 17;  // HalyardCellConfig's
constexpr std::uint32_t kGroup = 3001;
constexpr std::uint32_t kFirstMobile = 0x010001;
constexpr int kMaxMobiles = 63;  // with the device's record, the 64 mobile records
constexpr int kBurstSlots = 36;  // a mobile's bursts: one every slot for 36 slots

// The cell (tetra_site.h) with calls on timeslot 2 and the longest call
// time-out.
std::vector<std::uint32_t> CellConfig() {
  std::vector<std::uint32_t> w = bench::HalyardCellConfig();
  w[12] = 7;
  w[13] = 14;
  return w;
}

// The process's resident set, MiB.
double RssMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

struct Cell : bench::TetraSite {
  Words call = nullptr;
  std::uint64_t received = 0;  // pairs of the received stream made so far
  // The mobiles' bursts still to add to the reception, from stream pair
  // `air_from` on.
  std::vector<IqPair> air;
  std::uint64_t air_from = 0;
  double rss_before_MiB = 0;
  double rss_MiB = 0;
  int registered = 0;  // test mobiles registered
  int held = 0;
  std::string missing;  // the test mobiles (from 1) not found in layer 3's table
  std::vector<int> missing_list;  // the same, from 0
  double offset = -1;  // where the cell's uplink slots lie, quarter symbols into the slot
  int retries = 0;
  std::string stage;

  explicit Cell(benchmark::State& state) : TetraSite(kStatusWords) {
    rss_before_MiB = RssMiB();
    if (!Load(state, HALYARD_LIBRARY_PATH, "halyard_cell_bench_", "libHalyard.so")) return;
    call = BenchEntry<Words>(library, "Ext_Write_VoiceCallRequest_To_TetraDll");
    if (call == nullptr) {
      error = "an entry is missing";
      return;
    }
    Period();  // the first streaming call makes this copy the one that runs the layers
    if (config(CellConfig().data()) != 0) {
      error = "the configuration was refused";
      return;
    }
    if (!RunUntil(1000, [&] { return Word(1) == 3; })) {
      error = "the cell did not come to work (work state " + std::to_string(Word(1)) + ")";
      return;
    }
    RegisterFirst();
    if (!error.empty()) return;
    registered = 1;
    // The front end's group call, the device talking (a tone).
    const std::uint32_t request[8] = {1, 55, 1, 0, kGroup, 9, 0, 0};
    if (call(request) != 0) {
      error = "the call request was refused";
      return;
    }
    std::uint32_t result = 0;
    if (!RunUntil(400, [&] {
          std::vector<std::uint32_t> w(kStatusWords, 0);
          status(w.data());
          if (w[12] == 5 && w[13] == request[1]) result = w[14];  // the call request's result
          return w[24] == 1;
        })) {
      error = "the call did not start (result " + std::to_string(result) + ")";
    }
  }

  // Registers test mobiles until `mobiles` are registered, then counts them
  // in layer 3's table; false, with `error` saying why, when one does not
  // register or is not held.
  bool GrowTo(int mobiles) {
    if (mobiles > kMaxMobiles) mobiles = kMaxMobiles;
    while (error.empty() && registered < mobiles) {
      const std::uint32_t ssi = kFirstMobile + static_cast<std::uint32_t>(registered);
      bool done = false;
      for (int attempt = 0; attempt < 3 && !done; ++attempt) {
        done = Register(ssi, offset);
        if (!done) ++retries;
      }
      if (!done) {
        error = "mobile " + std::to_string(registered + 1) + " did not register (" + stage + ", shown " +
                std::to_string(Word(3)) + ")";
      } else {
        ++registered;
      }
    }
    if (!error.empty()) return false;
    // Past the cell's last repeat of an accept (a mobile whose accept went
    // unacknowledged is gone by then), the mobiles in layer 3's table, read
    // from the running copy's token file.
    // A mobile dropped meanwhile (its acknowledgement lost beside the call's
    // signalling) registers again, at most twice. The resident set is read
    // before the token file's image is read into this process.
    auto count = [&] {
      RunUntil(40, [] { return false; });
      rss_MiB = RssMiB();
      held = MobilesInTable();
    };
    count();
    for (int round = 0; round < 2 && held >= 0 && held != registered; ++round) {
      for (const int k : missing_list) {
        ++retries;
        Register(kFirstMobile + static_cast<std::uint32_t>(k), offset);
      }
      count();
    }
    if (held != registered) {
      error = std::to_string(held) + " of the " + std::to_string(registered) +
              " mobiles are in layer 3's table (missing:" + missing + ")";
      return false;
    }
    return true;
  }

  // The first mobile finds where the cell's uplink slots lie (a quarter
  // symbol is 26/9 received pairs); the others use the same place. It
  // attaches to the group the call goes to: U-ATTACH/DETACH GROUP IDENTITY
  // in a BL-DATA (its second, N(S) 1) in a MAC-DATA on a full slot, then
  // the BL-ACK of the cell's acknowledgement (N(S) 0).
  void RegisterFirst() {
    for (double o = 0; o < 1020 && offset < 0; o += 80) {
      if (Register(kFirstMobile, o)) offset = o;
    }
    if (offset < 0) {
      error = "the first mobile did not register";
      return;
    }
    radio::UAttachDetachGroupIdentity attach;
    attach.groups = {{0, 1, 0, kGroup, 0, 0, 0}};
    const radio::Bits llc =
        radio::BlPdu(radio::BlKind::kData, false, 0, 1, radio::BuildUAttachDetachGroupIdentity(attach));
    SendBursts(radio::NormalUplinkBurstSchF(radio::MacData(kFirstMobile, llc, 268), Scrambling()), offset);
    RunUntil(14, [] { return false; });
    Send(kFirstMobile, radio::BlPdu(radio::BlKind::kAck, false, 0, 0, {}), offset);
    RunUntil(14, [] { return false; });
  }

  // The test mobiles whose record is in layer 3's table in the copy's token
  // file: in use, SSI and ITSI SSI the mobile's, the cell's MCC and MNC
  // (the record's first 16 bytes).
  int MobilesInTable() {
    using Token = int (*)(const char*);
    const auto token = BenchEntry<Token>(library, "Halyard_WriteToken");
    const std::string base = "/tmp/halyard_cell_bench_" + std::to_string(::getpid());
    if (token == nullptr || token((base + ".token").c_str()) != 0) return -1;
    const std::string path = base + "_First.token";
    // Mapped rather than read into the heap, so that the image leaves no
    // resident memory behind for a later run's figure.
    const int fd = ::open(path.c_str(), O_RDONLY);
    struct stat st {};
    void* mapped = MAP_FAILED;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > 0) {
      mapped = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    }
    if (fd >= 0) ::close(fd);
    std::remove(path.c_str());
    if (mapped == MAP_FAILED) return -1;
    const std::string_view image(static_cast<const char*>(mapped), static_cast<std::size_t>(st.st_size));
    int found = 0;
    missing.clear();
    missing_list.clear();
    for (int k = 0; k < registered; ++k) {
      const std::uint32_t ssi = kFirstMobile + static_cast<std::uint32_t>(k);
      std::string record = {'\x01', '\0', '\0', '\0'};
      for (int copy = 0; copy < 2; ++copy) {
        for (int b = 0; b < 4; ++b) record.push_back(static_cast<char>((ssi >> (8 * b)) & 0xFF));
      }
      for (const std::uint32_t code : {kMcc, kMnc}) {
        record.push_back(static_cast<char>(code & 0xFF));
        record.push_back(static_cast<char>(code >> 8));
      }
      if (image.find(record) != std::string_view::npos) {
        ++found;
      } else {
        missing.push_back(' ');
        missing.append(std::to_string(k + 1));
        missing_list.push_back(k);
      }
    }
    ::munmap(mapped, static_cast<std::size_t>(st.st_size));
    return found;
  }

  // A mobile's MAC-ACCESS carrying `tm_sdu` as a control uplink burst.
  static radio::Bits Scrambling() { return radio::ScramblingSequence(kMcc, kMnc, kColour, 432); }
  void Send(std::uint32_t ssi, const radio::Bits& tm_sdu, double offset) {
    SendBursts(radio::ControlUplinkBurst(radio::MacAccess(ssi, tm_sdu), Scrambling()), offset);
  }
  // A burst in each of the next 36 slots, `offset` quarter symbols into the
  // slot.
  void SendBursts(const radio::Bits& burst, double offset) {
    const auto symbols = radio::DqpskSymbols(burst);
    air_from = received;
    const double first = std::ceil(static_cast<double>(received) / kSlotPairs) * kSlotPairs - static_cast<double>(received);
    std::vector<std::complex<double>> signal(static_cast<std::size_t>((kBurstSlots + 2) * kSlotPairs));
    for (int n = 0; n < kBurstSlots; ++n) {
      radio::RenderSpec spec;
      spec.first_symbol_at = first + n * kSlotPairs + offset * 26.0 / 9.0;
      spec.amplitude = 4000.0;
      radio::Render(symbols, spec, signal);
    }
    air = radio::ToPairs(signal);
  }

  // Registration: the demand until the status record shows the mobile,
  // then the BL-ACK of the cell's accept (its first BL-DATA to the mobile,
  // N(S) 1) and a wait past the accept's last repeat: a mobile whose accept
  // went unacknowledged is removed by then, and the status record shows
  // the mobile heard before it.
  bool Register(std::uint32_t ssi, double offset) {
    stage = "demand";
    Send(ssi, radio::LlcMmLocationUpdateDemand(0, 3), offset);
    if (!RunUntil(40, [&] { return Word(2) == 1 && Word(3) == ssi; })) return false;
    stage = "acknowledgement";
    Send(ssi, radio::BlPdu(radio::BlKind::kAck, false, 1, 0, {}), offset);
    RunUntil(30, [] { return false; });
    return Word(2) == 1 && Word(3) == ssi;
  }

  // The next period's reception: what was sent, looped back, and the
  // mobiles' bursts due in it.
  void Loop() {
    const IqPair* add = nullptr;
    std::vector<IqPair> part;
    if (received >= air_from && received < air_from + air.size()) {
      part.assign(kTetraRxPeriod, IqPair{0, 0});
      const std::size_t at = received - air_from;
      for (std::size_t k = 0; k < kTetraRxPeriod && at + k < air.size(); ++k) part[k] = air[at + k];
      add = part.data();
    }
    loop.Next(tx.data(), kTetraTxPeriod, add, rx.data(), kTetraRxPeriod);
    received += kTetraRxPeriod;
  }
  void Period() { paced.Period([&] { Entries(); }, [&] { Loop(); }); }
  template <class Done>
  bool RunUntil(int periods, Done done) {
    for (int k = 0; k < periods; ++k) {
      Period();
      if (done()) return true;
    }
    return false;
  }
};

void BM_CellWithMobilesAndCall(benchmark::State& state) {
  static Cell cell(state);
  if (cell.error.empty()) cell.GrowTo(static_cast<int>(state.range(0)));
  if (!cell.error.empty()) {
    state.SkipWithError(cell.error.c_str());
    return;
  }
  cell.paced.Run(state, [&](std::int64_t) { cell.Entries(); }, [&] { cell.Loop(); });
  if (cell.Word(1) != 3 || cell.Word(24) != 1) state.SkipWithError("the cell or the call stopped during the run");
  state.counters["mobiles"] = cell.held + 1;
  state.counters["registration_retries"] = cell.retries;
  state.counters["rss_MiB"] = cell.rss_MiB;
  state.counters["rss_growth_MiB"] = cell.rss_MiB - cell.rss_before_MiB;
}
// 1, 16 and 63 test mobiles (registered in that order on one copy); 150
// periods each (6.4 s of the cell's time at its pace).
BENCHMARK(BM_CellWithMobilesAndCall)
    ->Arg(1)
    ->Arg(16)
    ->Arg(kMaxMobiles)
    ->UseRealTime()
    ->Iterations(150)
    ->Unit(benchmark::kMillisecond);

}  // namespace
