// The delivered library on the air, as the on-air tests share it: the real
// signal service Sheave in simulation streams libHalyard.so with its
// transmitter looped back into its receiver, a front-end process loads the
// same library and configures the cell, and test-radio mobiles (written from
// EN 300 392-2, nothing of the product) send their bursts through the
// service's received-signal file while the test radio reads the cell's
// transmission from the simulation's capture.
//
// The mobiles do not know where the cell's uplink slots lie in the received
// stream. The file they send repeats every 36 slots (nine TDMA frames), so
// each burst keeps its timeslot and its place in it while the file plays in
// a loop; `FindUplinkTiming` finds the place (an offset within the slot) and
// which bursts fall on timeslot 1, the control channel, and from then on each
// mobile sends only where a mobile would: its signalling on timeslot 1, and
// on the traffic slot once a call has one.
//
// The cell takes a burst within a window of offsets around its slot's
// timing. A mobile at the window's edge is read on one play of the file and
// not on the next, so the search keeps every probe the cell answered on the
// downlink and the mobiles send at the middle of the answered offsets; and a
// registration is done once the downlink carries the cell's answer to each
// mobile, its demand sent again until then.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "stacks/halyard/library/test/capture_file.h"
#include "testing/host_process.h"
#include "testing/kept_folder.h"
#include "testing/streaming_service.h"
#include "testing/tetra_radio/downlink_sdus.h"
#include "testing/tetra_radio/layer3_pdus.h"
#include "testing/tetra_radio/llc_pdus.h"
#include "testing/tetra_radio/tetra_radio.h"
#include "testing/wait_until.h"

namespace halyard::air {

namespace fs = std::filesystem;
namespace radio = tetra_radio;

constexpr std::uint32_t kSlotPairs = 680;  // a downlink slot at 48,000 pairs a second

// The front end's configuration array: the simplified interface on
// 390,006,250 Hz (band 3, carrier 3600, offset +6.25 kHz).
// `mode` 16 is the T1 test recording the received I/Q for the token file.
inline std::string ConfigArray(unsigned mcc, unsigned mnc, unsigned colour_code, unsigned location_area,
                               unsigned mode = 2) {
  std::vector<std::uint32_t> w(67, 0);
  w[0] = 1;           // version
  w[1] = mode;        // 2: simplified TETRA layer-3 interface
  w[2] = colour_code;
  w[3] = mcc;
  w[4] = mnc;
  w[5] = location_area;
  w[6] = 390006250;   // downlink Hz
  w[9] = 9000;        // the instrument's own SSI
  w[10] = 2;          // voice call timeslot
  w[14] = 10;         // hang time
  w[15] = w[16] = w[17] = 100;  // gateways
  w[42] = 1;          // no voice
  w[44] = 1;          // T1 burst type
  w[45] = 4;          // MS power class
  std::string text = "array Ext_Write_Config_To_TetraDll";
  for (std::uint32_t v : w) text += " " + std::to_string(v);
  return text;
}

// The cell's settings file of the on-air cases: every mobile is put in the
// background group 0x00F123, and the cell's acknowledged downlink waits long
// enough for the test radio's acknowledgements.
constexpr const char* kCellSettings = "[GROUP_CFG]\nAddCou8Group;61731\n[LLC]\nT251;12\nN252;5\n";

// ---- The mobiles' uplink ------------------------------------------------------

// 36 slots of the received stream (208,000 pairs a second); 36 is a multiple
// of four, so a burst keeps its timeslot from one loop of the file to the next.
constexpr std::size_t kPeriodSlots = 36;
constexpr std::size_t kPeriodPairs = 106080;
constexpr double kSlotInputPairs = 2946.0 + 2.0 / 3.0;

// Control uplink bursts (SCH/HU, scrambled with the cell's code) at burst
// places n of `periods` periods; `pdu_at(n)` gives the MAC PDU of place n or
// nothing; a place given two speech frames (274 bits) instead carries them
// in a normal burst of TCH/S, twice as strong (so that the cell's own
// downlink, looped back beside it, costs none of the uncoded speech bits).
// `offset` (1/4 symbol units) moves every burst within its slot, and
// `earlier(n)`, when given, moves burst n back by as many more. A burst
// that would cross the file's start or end is left out (the file plays in
// a loop, and the one after it may differ). `speech_transmitter` gives the
// speech bursts a transmitter's faults (below).
struct TransmitterFaults {
  double frequency_hz = 0.0;  // carrier offset
  double vector_error = 0.0;  // of each symbol point, in quadrature, alternately ahead and behind (RMS, 0.05 = 5 %)
};
inline std::vector<IqPair> UplinkAir(double offset, std::size_t periods,
                                     const std::function<const radio::Bits*(std::size_t)>& pdu_at,
                                     const std::function<double(std::size_t)>& earlier = nullptr,
                                     const TransmitterFaults& speech_transmitter = {}) {
  const radio::Bits scrambling = radio::ScramblingSequence(262, 1001, 17, 432);
  std::vector<std::complex<double>> air(periods * kPeriodPairs);
  for (std::size_t n = 0; n < periods * kPeriodSlots; ++n) {
    const radio::Bits* pdu = pdu_at(n);
    if (pdu == nullptr) continue;
    radio::RenderSpec spec;
    spec.first_symbol_at = static_cast<double>(n) * kSlotInputPairs + (offset - (earlier ? earlier(n) : 0.0)) * 26.0 / 9.0;
    const bool speech = pdu->size() == 2 * radio::kSpeechFrameBits;
    spec.amplitude = speech ? 8000.0 : 4000.0;
    const radio::Bits burst =
        speech ? radio::NormalUplinkBurstSpeech(*pdu, scrambling) : radio::ControlUplinkBurst(*pdu, scrambling);
    const double end = spec.first_symbol_at + static_cast<double>(burst.size() / 2) * 104.0 / 9.0;
    if (spec.first_symbol_at < 0.0 || end > static_cast<double>(air.size())) continue;
    std::vector<std::complex<double>> symbols = radio::DqpskSymbols(burst);
    if (!speech || (speech_transmitter.frequency_hz == 0.0 && speech_transmitter.vector_error == 0.0)) {
      radio::Render(symbols, spec, air);
      continue;
    }
    for (std::size_t k = 0; k < symbols.size(); ++k)
      symbols[k] *= std::complex<double>(1.0, k % 2 == 0 ? speech_transmitter.vector_error : -speech_transmitter.vector_error);
    // The carrier offset turns all that is rendered with it: the burst in a
    // buffer of its own (ten symbols either side for the pulse's tails).
    constexpr double kTail = 10.0 * 104.0 / 9.0;
    const auto at = static_cast<std::ptrdiff_t>(std::floor(spec.first_symbol_at - kTail));
    std::vector<std::complex<double>> own(static_cast<std::size_t>(end + kTail - static_cast<double>(at)) + 1);
    spec.first_symbol_at -= static_cast<double>(at);
    spec.frequency_hz = speech_transmitter.frequency_hz;
    radio::Render(symbols, spec, own);
    for (std::size_t i = 0; i < own.size(); ++i) {
      const auto to = static_cast<std::ptrdiff_t>(i) + at;
      if (to >= 0 && to < static_cast<std::ptrdiff_t>(air.size())) air[static_cast<std::size_t>(to)] += own[i];
    }
  }
  return radio::ToPairs(air);
}

// A normal burst (speech) fills nearly its whole slot, so the cell reads it
// at the slot's own timing only, while a control burst may take either half
// of the slot: the timing the control bursts found can be half a slot
// (510 quarter symbols) later than the slot's.
constexpr double kHalfSlotOffset = 510.0;

// Several mobiles' MAC PDUs taking every slot in turn (one period).
inline std::vector<IqPair> MobilesAir(double offset, const std::vector<radio::Bits>& sch_hu) {
  return UplinkAir(offset, 1, [&](std::size_t n) { return &sch_hu[n % sch_hu.size()]; });
}

inline radio::Bits RegistrationDemand(std::uint32_t ssi) {
  return radio::MacAccess(ssi, radio::LlcMmLocationUpdateDemand(0, 3));
}

inline std::vector<IqPair> MobileAir(double offset, std::uint32_t ssi) {
  return MobilesAir(offset, {RegistrationDemand(ssi)});
}

// A CMCE PDU of a mobile in an unacknowledged LLC PDU, in a MAC-ACCESS of
// its own.
inline radio::Bits CmceAccess(std::uint32_t ssi, const radio::Bits& cmce) {
  return radio::MacAccessWhole(ssi, radio::BlPdu(radio::BlKind::kUdata, false, 0, 0, cmce));
}

// A mobile's BL-ACK of the cell's BL-DATA N(S) = `nr`.
inline radio::Bits BlAckAccess(std::uint32_t ssi, unsigned nr) {
  return radio::MacAccessWhole(ssi, radio::BlPdu(radio::BlKind::kAck, false, nr, 0, {}));
}

// Puts `pairs` in place of the service's received-signal file; it plays
// from the next time the current one ends. Answers the file's inode.
inline ino_t Transmit(const fs::path& service_folder, const std::vector<IqPair>& pairs) {
  const fs::path next = service_folder / "RX_IQ.next";
  std::ofstream(next, std::ios::binary)
      .write(reinterpret_cast<const char*>(pairs.data()), static_cast<std::streamsize>(pairs.size() * sizeof(IqPair)));
  struct stat written {};
  ::stat(next.c_str(), &written);
  fs::rename(next, service_folder / "RX_IQ.bin");
  return written.st_ino;
}

// Whether process `pid` has the file of inode `inode` open: the service
// plays a received-signal file with it open, from its start to its end.
inline bool HasOpen(pid_t pid, ino_t inode) {
  std::error_code error;
  for (const fs::directory_entry& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    struct stat open {};
    if (::stat(fd.path().c_str(), &open) == 0 && open.st_ino == inode && S_ISREG(open.st_mode)) return true;
  }
  return false;
}

// ---- The front end's status record ---------------------------------------------

struct CellStatus {
  unsigned work_state = 99, mobile_present = 99, mobile_ssi = 0;
};
inline CellStatus Status(q4700_test::HostProcess& front) {
  CellStatus s;
  std::istringstream in(front.Ask("cellstatus"));
  in >> s.work_state >> s.mobile_present >> s.mobile_ssi;
  return s;
}

// What the status record says of the shown mobile's call.
struct CallStatus {
  unsigned present = 99, handle = 0, type = 99, destination = 0;
};
inline CallStatus Call(q4700_test::HostProcess& front) {
  CallStatus s;
  std::istringstream in(front.Ask("callstatus"));
  in >> s.present >> s.handle >> s.type >> s.destination;
  return s;
}

// A request's result as the status record gives it (read once: the read
// clears it).
struct RequestResult {
  unsigned kind = 0, handle = 0, result = 0;
};

// Waits for the status record's result of request `handle` (at most `ms`);
// results of other handles are passed over.
inline std::optional<RequestResult> ResultOf(q4700_test::HostProcess& front, unsigned handle, int ms = 10000) {
  std::optional<RequestResult> found;
  q4700_test::WaitUntil(
      [&] {
        std::istringstream in(front.Ask("status"));
        unsigned version = 0;
        RequestResult r;
        in >> version >> r.kind >> r.handle >> r.result;
        if (r.kind == 0 || r.handle != handle) return false;
        found = r;
        return true;
      },
      ms);
  return found;
}

// ---- The downlink ---------------------------------------------------------------

// MLE protocol discriminators (EN 300 392-2 18.5.21).
enum : unsigned { kMmDiscriminator = 1, kCmceDiscriminator = 2 };

// Downlink CMCE PDU types (EN 300 392-2 14.8.28).
enum : unsigned {
  kDAlert = 0,
  kDCallProceeding = 1,
  kDConnect = 2,
  kDConnectAck = 3,
  kDRelease = 6,
  kDSetup = 7,
  kDTxCeased = 9,
  kDTxGranted = 11,
  kDTxInterrupt = 13,
};

struct DownlinkCmce {
  unsigned type = 0, call_identifier = 0;
  std::uint32_t address = 0;                     // of the MAC-RESOURCE
  std::optional<unsigned> allocated_timeslots;  // its channel allocation
  unsigned timeslot = 0;                         // on which it went, 1..4
  radio::Bits pdu;                               // the CMCE PDU from its type on
  std::size_t at_pair = 0;                       // in the capture, the slot that completed it
};

// The CMCE PDUs addressed to `ssi` in the transmission from pair `from` to
// what is captured now.
inline std::vector<DownlinkCmce> CmceTo(const fs::path& capture, std::uint32_t ssi, std::uint64_t from) {
  std::vector<DownlinkCmce> found;
  const std::uint64_t now = CapturedPairs(capture);
  if (now <= from + 8 * kSlotPairs) return found;
  const radio::DownlinkReading reading = radio::ReadDownlink(ReadCapture(capture, from, now - from), 48000.0, false);
  for (const radio::DownlinkSdu& sdu : radio::ReadDownlinkSdus(reading)) {
    if (sdu.address != ssi) continue;
    const std::optional<radio::Bits> tl = radio::LlcTlSdu(sdu.tm_sdu);
    if (!tl || tl->size() < 3 + 5 + 14 || radio::Field(*tl, 0, 3) != 2) continue;  // CMCE
    DownlinkCmce c;
    c.type = static_cast<unsigned>(radio::Field(*tl, 3, 5));
    c.call_identifier = static_cast<unsigned>(radio::Field(*tl, 8, 14));
    c.address = sdu.address;
    c.allocated_timeslots = sdu.allocated_timeslots;
    c.timeslot = sdu.timeslot;
    c.pdu.assign(tl->begin() + 3, tl->end());
    c.at_pair = static_cast<std::size_t>(from + reading.symbol_offset + sdu.slot * kSlotPairs);
    found.push_back(c);
  }
  return found;
}

// Reads the downlink from pair `from` on as it is captured until a CMCE PDU
// of `type` addressed to `ssi` (and for which `also` holds) turns up (at
// most `ms`): the first one.
inline std::optional<DownlinkCmce> CmceOnAir(
    const fs::path& capture, std::uint32_t ssi, std::uint64_t from, unsigned type, int ms = 15000,
    const std::function<bool(const DownlinkCmce&)>& also = [](const DownlinkCmce&) { return true; }) {
  std::optional<DownlinkCmce> found;
  q4700_test::WaitUntil(
      [&] {
        const std::uint64_t now = CapturedPairs(capture);
        if (now < from + 80 * kSlotPairs) return false;
        for (const DownlinkCmce& c : CmceTo(capture, ssi, from)) {
          if (c.type == type && also(c)) {
            found = c;
            return true;
          }
        }
        // A reading starts at the first synchronisation burst it finds: read
        // again from more than a multiframe back.
        from = now - 80 * kSlotPairs;
        return false;
      },
      ms);
  return found;
}

// Where the slots read lie in the multiframe, from the first SYNC read
// whole: slot i of the reading is slot (origin + i) % 72 counted from
// timeslot 1 of frame 1; none without a SYNC.
inline std::optional<std::size_t> SlotOrigin(const radio::DownlinkReading& reading) {
  for (std::size_t i = 0; i < reading.slots.size(); ++i) {
    const radio::DownlinkSlot& s = reading.slots[i];
    if (s.kind != radio::DownlinkSlot::Kind::kSync || !s.block1_ok) continue;
    const radio::SyncPdu sync = radio::ParseSync(s.block1);
    return (72 + ((sync.frame + 17) % 18) * 4 + sync.timeslot - i % 72) % 72;
  }
  return std::nullopt;
}

// What timeslot `timeslot` (1..4) carried in frames 1 to 17 between pairs
// `from` and `to` of the capture: slots read, and of them those whose second
// half is the cell's broadcast (SYSINFO, as an idle timeslot sends it; a
// traffic channel sends its own there). Nothing is counted until the
// capture reaches `to`.
struct TimeslotContent {
  int slots = 0, broadcast = 0;
};
inline TimeslotContent TimeslotOnAir(const fs::path& capture, std::uint64_t from, std::uint64_t to,
                                     unsigned timeslot) {
  TimeslotContent c;
  // A multiframe before: a SYNC is among what is read.
  const std::uint64_t read_from = from > 80 * kSlotPairs ? from - 80 * kSlotPairs : 0;
  if (CapturedPairs(capture) < to || to <= read_from + 80 * kSlotPairs) return c;
  const radio::DownlinkReading reading =
      radio::ReadDownlink(ReadCapture(capture, read_from, to - read_from), 48000.0, false);
  const std::optional<std::size_t> origin = SlotOrigin(reading);
  if (!origin) return c;
  for (std::size_t i = 0; i < reading.slots.size(); ++i) {
    const std::size_t n = (*origin + i) % 72;
    if (n % 4 + 1 != timeslot || n / 4 == 17) continue;  // another timeslot, or frame 18
    if (read_from + reading.symbol_offset + static_cast<double>(i * kSlotPairs) < static_cast<double>(from)) continue;
    const radio::DownlinkSlot& s = reading.slots[i];
    ++c.slots;
    if (s.block2_ok && s.block2.size() >= 2 && radio::Field(s.block2, 0, 2) == 2) ++c.broadcast;
  }
  return c;
}

// ---- A cell on the air --------------------------------------------------------------

class AirCell {
 public:
  explicit AirCell(const std::string& name)
      : folder(fs::current_path() / (name + "_" + std::to_string(::getpid()))),
        files(folder.string() + "_files"),
        capture(files / "tx.iq") {
    fs::remove_all(files);
    fs::create_directories(files);
  }
  ~AirCell() {
    if (service_) service_->Stop();
    if (front_) {
      EXPECT_EQ(front_->Exit(), 0);
    }
    service_.reset();
    front_.reset();
    fs::remove_all(folder);
    // A failed case keeps its files (the cell's transmission captured, its
    // settings) under a name of its own, for reading after the run.
    q4700_test::RemoveOrKeepOnFailure(files);
  }

  // The front end loads the library, the service streams it, the front end
  // configures the cell, which then works (state 3) once it has found its
  // own downlink in the received signal; `settings` (a settings file's
  // text) is loaded before; `loaded`, when given, looks at the front end
  // once it has loaded the library, before anything streams.
  ::testing::AssertionResult Start(const std::string& settings = "",
                                   const std::function<void(q4700_test::HostProcess&)>& loaded = nullptr) {
    front_ = std::make_unique<q4700_test::HostProcess>(HALYARD_TEST_FRONT);
    if (front_->Ask("load " HALYARD_LIBRARY_PATH) != "ok") return ::testing::AssertionFailure() << "not loaded";
    if (loaded) loaded(*front_);
    if (::testing::AssertionResult r = StreamAgain(); !r) return r;
    if (!q4700_test::WaitUntil([&] { return CapturedPairs(capture) > 0; }, 20000))
      return ::testing::AssertionFailure() << "nothing transmitted\n" << service_->Output();
    if (!settings.empty()) {
      const fs::path file = files / "cell.csv";
      std::ofstream(file) << settings;
      if (front().Ask("cfg " + file.string()).rfind("0", 0) != 0) return ::testing::AssertionFailure() << "settings";
    }
    if (front().Ask(ConfigArray(262, 1001, 17, 0x1234)) != "0") return ::testing::AssertionFailure() << "config";
    if (!q4700_test::WaitUntil([&] { return Status(front()).work_state == 3; }, 30000))
      return ::testing::AssertionFailure() << "work state " << Status(front()).work_state << "\n" << service_->Output();
    return ::testing::AssertionSuccess();
  }

  // The simulated RF loop-back the service starts with (delay ms,
  // attenuation dB, noise), read by `Start` and `StreamAgain`: the cell's
  // own downlink in its receiver, beside the mobiles' bursts.
  std::string loop_back = "1,20,0";
  // Sheave started (anew) in the cell's folder, its transmitter looped back,
  // streaming the library.
  ::testing::AssertionResult StreamAgain() {
    service_ = std::make_unique<q4700_test::StreamingService>(
        folder, HALYARD_LIBRARY_PATH,
        std::vector<q4700_test::EnvChange>{{"Q4700_SIM_TX_CAPTURE", capture.string()},
                                           {"Q4700_SIM_RF_LOOPBACK", loop_back}});
    if (::testing::AssertionResult r = service_->Stream(); !r) return r << service_->Output();
    return ::testing::AssertionSuccess();
  }
  // The signal service ended by SIGKILL, as a crash ends it.
  void KillService() {
    if (service_) service_->Kill();
    service_.reset();
  }

  q4700_test::HostProcess& front() { return *front_; }
  std::string Output() { return service_ ? service_->Output() : std::string(); }
  std::uint64_t Now() const { return CapturedPairs(capture); }
  // The service's process: it plays a received-signal file with it open.
  pid_t ServicePid() const { return service_ ? service_->Pid() : -1; }

  // Finds where the cell takes the mobiles' bursts: probe mobiles demand
  // registration, probe 4 k + p in slot 4 k + p of a file of one period at
  // offset 80 k (1/4 symbols): seven offsets in each of the four timeslot
  // places. The cell answers on the downlink those it reads, which are on
  // timeslot 1 at offsets within its window; the mobiles then send on the
  // place most answered, at the middle of its answered offsets.
  ::testing::AssertionResult FindUplinkTiming(std::uint32_t probe_ssi) {
    std::vector<radio::Bits> probes;
    for (std::uint32_t i = 0; i < 4 * kProbeOffsets; ++i) probes.push_back(RegistrationDemand(probe_ssi + i));
    std::vector<std::complex<double>> air(kPeriodPairs);
    const radio::Bits scrambling = radio::ScramblingSequence(262, 1001, 17, 432);
    for (std::size_t n = 0; n < 4 * kProbeOffsets; ++n) {
      radio::RenderSpec spec;
      spec.first_symbol_at = static_cast<double>(n) * kSlotInputPairs + ProbeOffset(n / 4) * 26.0 / 9.0;
      spec.amplitude = 4000.0;
      radio::Render(radio::DqpskSymbols(radio::ControlUplinkBurst(probes[n], scrambling)), spec, air);
    }
    const std::uint64_t from = Now();
    Transmit(folder, radio::ToPairs(air));
    // Once a probe is answered, every probe the cell takes has sent within
    // one play of the file after it; its answer follows within a second.
    std::set<std::uint32_t> answered;
    std::optional<std::uint64_t> first_answer;
    std::uint64_t read_from = from;
    constexpr std::uint64_t kPeriodCapturePairs = kPeriodPairs * 48000 / 208000;
    q4700_test::WaitUntil(
        [&] {
          const std::uint64_t now = Now();
          for (std::uint32_t ssi : AddressesOnAir(read_from, now)) {
            if (ssi < probe_ssi || ssi >= probe_ssi + 4 * kProbeOffsets) continue;
            answered.insert(ssi - probe_ssi);
            if (!first_answer) first_answer = now;
          }
          if (now > read_from + 80 * kSlotPairs) read_from = now - 80 * kSlotPairs;  // a SYNC among what is read
          return first_answer && now > *first_answer + kPeriodCapturePairs + 48000;
        },
        15000, std::chrono::milliseconds(100));
    Silence();
    if (answered.empty()) return ::testing::AssertionFailure() << "no probe answered\n" << Output();
    std::map<std::size_t, std::vector<double>> by_place;
    for (std::uint32_t i : answered) by_place[i % 4].push_back(ProbeOffset(i / 4));
    const auto most = std::max_element(by_place.begin(), by_place.end(),
                                       [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); });
    control_place_ = most->first;
    offset_ = MiddleOffset(most->second);
    return ::testing::AssertionSuccess();
  }

  // The offset (1/4 symbols) that the mobiles send at, and the place of
  // timeslot 1 among the file's first four slots, as `FindUplinkTiming`
  // found them.
  double UplinkOffset() const { return offset_; }
  std::size_t ControlPlace() const { return control_place_; }

  // The mobiles' signalling from now on: `control` on timeslot 1 and
  // `traffic` on timeslot `traffic_timeslot` (2..4), each list taking the
  // first places of its timeslot (nine a period), in the first of `periods`
  // periods (the file then keeps silent until it plays again).
  // The registered mobiles acknowledge the cell's BL-DATA (either N(S)) in
  // the places of timeslot 1 that `control` leaves free.
  void Send(const std::vector<radio::Bits>& control, const std::vector<radio::Bits>& traffic = {},
            unsigned traffic_timeslot = 2, std::size_t periods = 4) {
    std::vector<radio::Bits> first = control;
    for (std::size_t i = 0; first.size() < kPeriodSlots / 4 && !acks_.empty(); ++i)
      first.push_back(acks_[i % acks_.size()]);
    last_sent_ = Transmit(folder, UplinkAir(offset_, periods, [&](std::size_t n) -> const radio::Bits* {
               if (n >= kPeriodSlots) return nullptr;
               const std::size_t place = (n + 4 - control_place_) % 4;  // 0: timeslot 1
               const std::size_t k = n / 4;
               if (place == 0 && k < first.size()) return &first[k];
               if (place == traffic_timeslot - 1 && k < traffic.size()) return &traffic[k];
               return nullptr;
             }));
  }
  // The acknowledgements alone, in a file of one period (so that the next
  // `Send` plays within half a second).
  void Silence() { Send({}, {}, 2, 1); }

  // As `Send`, but once: the file of two periods carrying the signalling
  // in its first plays once, then the acknowledgements alone (`Silence`).
  // A mobile in a call signals what it must once.
  ::testing::AssertionResult SendOnce(const std::vector<radio::Bits>& control,
                                      const std::vector<radio::Bits>& traffic = {}, unsigned traffic_timeslot = 2) {
    Send(control, traffic, traffic_timeslot, 2);
    const ino_t sent = last_sent_;
    const bool playing = q4700_test::WaitUntil([&] { return HasOpen(service_->Pid(), sent); }, 10000,
                                               std::chrono::milliseconds(5));
    Silence();
    if (!playing) return ::testing::AssertionFailure() << "the file was not played\n" << Output();
    return ::testing::AssertionSuccess();
  }

  // A talking mobile: in every place of timeslot `traffic_timeslot` of each
  // of `periods` periods a full slot of speech, place k of period p (nine
  // places a period) taking `speech[(9 p + k) % speech.size()]` (two ACELP
  // frames, 274 bits), half a slot earlier than the control bursts' timing
  // where `half_slot_early(9 p + k)`, with the transmitter's `faults`; the
  // registered mobiles' acknowledgements go on on timeslot 1.
  void SendSpeech(const std::vector<radio::Bits>& speech, const std::function<bool(std::size_t)>& half_slot_early,
                  unsigned traffic_timeslot = 2, std::size_t periods = 4, const TransmitterFaults& faults = {}) {
    last_sent_ = Transmit(
        folder,
        UplinkAir(
            offset_, periods,
            [&](std::size_t n) -> const radio::Bits* {
              const std::size_t place = (n + 4 - control_place_) % 4;  // 0: timeslot 1
              if (place == 0 && !acks_.empty()) return &acks_[(n / 4) % acks_.size()];
              if (place == traffic_timeslot - 1) return &speech[(n / 4) % speech.size()];
              return nullptr;
            },
            [&](std::size_t n) { return (n + 4 - control_place_) % 4 != 0 && half_slot_early(n / 4) ? kHalfSlotOffset : 0.0; },
            faults));
  }

  // Where the capture stood when the service opened the file last sent
  // (`Send`, `SendSpeech`) to play it (waited for at most 10 s): its
  // first slot goes on the air from about then. None when it did not.
  std::optional<std::uint64_t> PlayingFrom() {
    const ino_t sent = last_sent_;
    if (!q4700_test::WaitUntil([&] { return HasOpen(service_->Pid(), sent); }, 10000, std::chrono::milliseconds(5)))
      return std::nullopt;
    return Now();
  }

  // Registers the mobiles: each demands and acknowledges the cell's
  // D-LOCATION UPDATE ACCEPT (a BL-DATA) with BL-ACKs of either N(S) in its
  // later places on timeslot 1, so that the accept is taken as delivered
  // and the mobile stays registered; then the demands stop (a demand on the
  // control channel would take a mobile out of its calls) while the
  // acknowledgements go on, as they do with every later `Send`. A mobile
  // whose answer the downlink does not carry within a play of the file
  // demands again (at most three times).
  ::testing::AssertionResult Register(const std::vector<std::uint32_t>& ssis) {
    std::vector<radio::Bits> acks;
    for (unsigned nr : {1u, 0u})
      for (std::uint32_t ssi : ssis) acks.push_back(BlAckAccess(ssi, nr));
    std::set<std::uint32_t> waiting(ssis.begin(), ssis.end());
    for (int attempt = 0; attempt < 3 && !waiting.empty(); ++attempt) {
      std::vector<radio::Bits> first;
      for (std::uint32_t ssi : waiting) first.push_back(RegistrationDemand(ssi));
      while (first.size() < 2 * kPeriodSlots / 4) first.insert(first.end(), acks.begin(), acks.end());
      first.resize(kPeriodSlots / 4);
      std::uint64_t read_from = Now();
      TransmitControl(first, acks, 2);
      // The file plays once the current one has, the demands in its first
      // period.
      q4700_test::WaitUntil(
          [&] {
            const std::uint64_t now = Now();
            for (std::uint32_t ssi : AddressesOnAir(read_from, now)) waiting.erase(ssi);
            if (now > read_from + 80 * kSlotPairs) read_from = now - 80 * kSlotPairs;
            return waiting.empty();
          },
          6000, std::chrono::milliseconds(200));
    }
    TransmitControl(acks, acks, 1);
    acks_ = acks;
    if (waiting.empty()) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failed = ::testing::AssertionFailure() << "not answered:";
    for (std::uint32_t ssi : waiting) failed << " " << ssi;
    return failed << "\n" << Output();
  }

  const fs::path folder, files, capture;

 private:
  // `first` in the places of timeslot 1 of the first period, `later` in
  // turn in those of the other periods.
  void TransmitControl(const std::vector<radio::Bits>& first, const std::vector<radio::Bits>& later,
                       std::size_t periods) {
    Transmit(folder, UplinkAir(offset_, periods, [&](std::size_t n) -> const radio::Bits* {
               if ((n + 4 - control_place_) % 4 != 0) return nullptr;
               const std::size_t k = n / 4;
               if (n < kPeriodSlots) return k < first.size() ? &first[k] : nullptr;
               return &later[k % later.size()];
             }));
  }

  static constexpr std::uint32_t kProbeOffsets = 7;  // 0, 80, ... 480 quarter symbols
  static constexpr double kHalfSlot = 510.0;  // quarter symbols
  static double ProbeOffset(std::size_t period) { return 80.0 * static_cast<double>(period); }

  // The middle of offsets (1/4 symbols) on the circle of a half slot: a
  // control burst is taken in either half of a slot, so offsets 480 and 0
  // lie side by side (30 apart).
  static double MiddleOffset(const std::vector<double>& offsets) {
    double x = 0, y = 0;
    for (double o : offsets) {
      x += std::cos(2 * std::numbers::pi * o / kHalfSlot);
      y += std::sin(2 * std::numbers::pi * o / kHalfSlot);
    }
    const double middle = std::atan2(y, x) * kHalfSlot / (2 * std::numbers::pi);
    return middle < 0 ? middle + kHalfSlot : middle;
  }

  // The addresses of the MAC-RESOURCE PDUs in the transmission from pair
  // `from` to `to` of the capture.
  std::vector<std::uint32_t> AddressesOnAir(std::uint64_t from, std::uint64_t to) const {
    std::vector<std::uint32_t> found;
    if (to <= from + 8 * kSlotPairs) return found;
    const radio::DownlinkReading reading = radio::ReadDownlink(ReadCapture(capture, from, to - from), 48000.0, false);
    for (const radio::DownlinkSdu& sdu : radio::ReadDownlinkSdus(reading)) found.push_back(sdu.address);
    return found;
  }

  std::unique_ptr<q4700_test::HostProcess> front_;
  std::unique_ptr<q4700_test::StreamingService> service_;
  double offset_ = 0;
  std::size_t control_place_ = 0;
  std::vector<radio::Bits> acks_;  // of the registered mobiles
  ino_t last_sent_ = 0;            // the file of the last `Send`
};

// A front end's request through its array export; the export's answer.
inline std::string Request(AirCell& cell, const std::string& export_name, const std::vector<std::uint32_t>& words) {
  std::string text = "array " + export_name;
  for (std::uint32_t w : words) text += " " + std::to_string(w);
  return cell.front().Ask(text);
}

// The test radio's mobile `ssi` with its acknowledgements going on,
// answering with `answer` in its control places of timeslot 1 (each play
// of the file: the answer, then BL-ACKs of either N(S) for what the cell
// sends it next).
inline void Answer(AirCell& cell, std::uint32_t ssi, const radio::Bits& answer) {
  const radio::Bits ack1 = BlAckAccess(ssi, 1), ack0 = BlAckAccess(ssi, 0);
  cell.Send({answer, ack1, ack0, ack1, ack0, answer, ack1, ack0, ack1}, {}, 2, 1);
}

// A cell started with `settings`, its uplink timing found with probe
// mobiles from `probe` on, and the test radio's mobile `ssi` registered,
// shown by the status record and acknowledging what the cell sends it.
inline void StartWithMobile(AirCell& cell, const std::string& settings, std::uint32_t probe, std::uint32_t ssi) {
  ASSERT_TRUE(cell.Start(settings));
  ASSERT_TRUE(cell.FindUplinkTiming(probe));
  // A slow run may need the registration again: the mobile demands only at
  // its start.
  bool shown = false;
  for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
    cell.Register({ssi});
    shown = q4700_test::WaitUntil(
        [&] {
          const CellStatus s = Status(cell.front());
          return s.mobile_present == 1 && s.mobile_ssi == ssi;
        },
        5000);
  }
  ASSERT_TRUE(shown) << cell.Output();
  // From now on the mobile's file plays for one period at a time, so that
  // its answers go out soon after it has read what it answers.
  Answer(cell, ssi, BlAckAccess(ssi, 0));
}

}  // namespace halyard::air
