// The delivered library over the air, as the shell's process tests drive
// it: the front-end host process (front_main.cpp) one command a line, the
// test mobile's bursts written for the receive entry, and the site's CSBKs
// read back from its transmitted samples. The including test target defines
// BOWLINE_TEST_FRONT and BOWLINE_LIBRARY_PATH.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "stacks/bowline/air/test_bursts/air_channel.h"
#include "stacks/bowline/air/test_bursts/ms_burst.h"
#include "stacks/bowline/shell/test_layers/test_support.h"
#include "stacks/bowline/shell/test_layers/token_reader.h"
#include "stacks/bowline/trunking/application/config_record.h"
#include "stacks/bowline/trunking/application/site_fixture.h"
#include "stacks/bowline/trunking/application/status_record.h"
#include "testing/dmr_reference.h"
#include "testing/dsdcc.h"
#include "testing/host_process.h"

#ifndef BOWLINE_TEST_FRONT
#error "the test target defines BOWLINE_TEST_FRONT, the front-end host program"
#endif

namespace bowline::over_air {

namespace fs = std::filesystem;
namespace ref = q4700_test::dmr;
using namespace bowline::test;

// The front-end host (front_main.cpp), one command a line.
class Front {
 public:
  // The answer line as the host wrote it, newline included ("" once the host
  // has gone).
  std::string Ask(const std::string& command) {
    const std::string answer = host_.Ask(command);
    return answer.empty() ? answer : answer + "\n";
  }

  // The status export's result and the 201 words.
  std::vector<long long> Status() {
    std::istringstream in(Ask("status"));
    std::vector<long long> words;
    long long w;
    while (in >> w) words.push_back(w);
    return words;
  }

  // Ends normally: the library is unloaded at exit. The exit status.
  int Exit() { return host_.Exit(); }

  void Kill() { host_.Kill(); }

 private:
  q4700_test::HostProcess host_{BOWLINE_TEST_FRONT};
};

// Word k of the status array in a status answer (after the result).
inline long long Word(const std::vector<long long>& status, std::uint32_t k) {
  return status.size() == 1 + kStatusWords ? status[1 + k] : -1;
}

inline fs::path TestFolder(const char* what) {
  return fs::temp_directory_path() / (std::string("bowline_") + what + "_" + std::to_string(::getpid()));
}

// The system identity code of that site: model in the top bits, then the
// net above 5 bits of site (model 1's split).
inline constexpr std::uint32_t kOverAirSystemCode = 1u << 12 | 65u << 5 | 1u;
inline constexpr std::uint8_t kOverAirColour = 1;
inline constexpr std::uint32_t kOverAirMobile = 1234;
inline constexpr std::uint32_t kSiteChannel = 10;  // the site record's channel number
inline constexpr std::uint32_t kRegistrationGateway = 0xFFFEC6;  // REGI, ETSI TS 102 361-4 A.4

inline std::string ConfigLine(const DmrConfigRecord& r) {
  std::uint32_t words[kConfigRecordWords];
  std::memcpy(words, &r, sizeof words);
  std::string line = "config";
  for (std::uint32_t w : words) line += ' ' + std::to_string(w);
  return line;
}

// C_RAND (ETSI TS 102 361-4): Service_Options 7, Proxy 1, 4 bits (the
// registration mode in their upper two), Service_Kind 4, target 24, source 24.
inline std::uint64_t CRandData(std::uint8_t options, std::uint8_t four_bit, std::uint8_t kind, std::uint32_t target,
                        std::uint32_t source) {
  return std::uint64_t{options & 0x7Fu} << 57 | std::uint64_t{four_bit & 0xFu} << 52 | std::uint64_t{kind & 0xFu} << 48 |
         std::uint64_t{target & 0xFFFFFFu} << 24 | (source & 0xFFFFFFu);
}

// The mobile's slots through the air at the receive rate of physical mode 0
// (208000 pairs a second), as int16 pairs in the file.
inline void WriteAir(const fs::path& file, const std::vector<test::SlotBits>& slots) {
  const auto fast = test::InterpolateTo208k(test::Transmit(slots, {150, 0.02, 0}));
  std::vector<std::int16_t> iq(2 * slots.size() * test::kMode0Slot, 0);
  for (std::size_t k = 0; k < fast.size() && 2 * k + 1 < iq.size(); ++k) {
    iq[2 * k] = static_cast<std::int16_t>(std::lround(fast[k].i * 8000));
    iq[2 * k + 1] = static_cast<std::int16_t>(std::lround(fast[k].q * 8000));
  }
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(iq.data()), static_cast<std::streamsize>(iq.size() * sizeof iq[0]));
}

// A CSBK the site sent, as read back from its transmitted samples.
struct SentCsbk {
  std::uint8_t colour;
  std::uint8_t data_type;
  std::uint8_t opcode;
  std::uint8_t fid;
  std::uint64_t data;
};

// The base-station CSBKs in transmitted samples (48000 pairs a second),
// decoded on their own from the FM discriminator: symbols sliced at +-1296 Hz
// and 0 (ETSI TS 102 361-1 10.2), the BS data sync (9.1.1) found, the slot
// type and the BPTC (196,96) block read around it (9.1.3, B.1.1); only
// blocks whose every row and column checks and whose CRC holds under the
// CSBK mask are kept (the test's own codes and masks, testing/dmr_reference.h).
inline std::vector<SentCsbk> SentCsbks(const std::vector<std::int16_t>& iq) {
  const std::vector<std::int16_t> audio = q4700_test::DiscriminatorAudio(iq);
  constexpr int kOuter = static_cast<int>(1296 * 4.6);
  const auto dibit = [](int v) -> unsigned { return v > kOuter ? 1 : v > 0 ? 0 : v > -kOuter ? 2 : 3; };
  constexpr std::uint64_t kBsDataSync = 0xDFF57D75DF5Dull;
  constexpr std::size_t kSps = 10, kSyncSymbol = 54, kBurstSymbols = 132;
  const auto sync_at = [&](std::size_t t) {
    for (unsigned j = 0; j < 24; ++j) {
      if (dibit(audio[t + kSps * j]) != ((kBsDataSync >> (46 - 2 * j)) & 3)) return false;
    }
    return true;
  };
  std::vector<SentCsbk> out;
  const std::size_t after = kSps * (kBurstSymbols - kSyncSymbol);
  for (std::size_t t = kSps * kSyncSymbol; t + after < audio.size(); ++t) {
    if (!sync_at(t)) continue;
    std::size_t end = t;
    while (end + 1 + after < audio.size() && sync_at(end + 1)) ++end;
    const std::size_t centre = (t + end) / 2;  // the middle of the run of sample phases that match
    t = centre + after;
    std::array<std::uint8_t, 264> bits{};
    for (std::size_t k = 0; k < kBurstSymbols; ++k) {
      const unsigned d = dibit(audio[centre + kSps * k - kSps * kSyncSymbol]);
      bits[2 * k] = static_cast<std::uint8_t>(d >> 1);
      bits[2 * k + 1] = static_cast<std::uint8_t>(d & 1);
    }
    ref::Bptc sent{};
    for (unsigned k = 0; k < 98; ++k) {
      sent[k] = bits[k];
      sent[98 + k] = bits[166 + k];
    }
    const std::optional<std::array<std::uint8_t, 12>> block = ref::BptcDecode(sent);
    if (!block) continue;
    const std::array<std::uint8_t, 12>& info = *block;
    // The slot type's 20 bits through the Golay (20,8) decoder: a symbol
    // next to larger ones can be sliced one level out by the plain
    // discriminator.
    std::uint32_t received = 0;
    for (unsigned k = 0; k < 10; ++k) received = received << 1 | bits[98 + k];
    for (unsigned k = 0; k < 10; ++k) received = received << 1 | bits[156 + k];
    const std::optional<ref::Decoded> decoded = ref::Decode(ref::kGolay20_8, received, 3);
    if (!decoded) continue;
    const unsigned slot_type = decoded->data;
    if (!ref::CrcHolds(info, ref::kMaskCsbk)) continue;
    std::uint64_t data = 0;
    for (unsigned k = 0; k < 8; ++k) data = data << 8 | info[2 + k];
    out.push_back({static_cast<std::uint8_t>(slot_type >> 4), static_cast<std::uint8_t>(slot_type & 0xF),
                   static_cast<std::uint8_t>(info[0] & 0x3F), info[1], data});
  }
  return out;
}

// C_ACKD (ETSI TS 102 361-4): Response_Info 7, Reason_Code 8, 1 reserved,
// target 24, source 24; with the burst's data type.
struct Ackd {
  std::uint32_t data_type, reason, target, source;
  bool operator==(const Ackd&) const = default;
};
inline std::vector<Ackd> AckdsIn(const std::vector<SentCsbk>& csbks) {
  std::vector<Ackd> out;
  for (const SentCsbk& c : csbks) {
    if (c.opcode != 32) continue;
    out.push_back({c.data_type, static_cast<std::uint32_t>(c.data >> 49 & 0xFF), static_cast<std::uint32_t>(c.data >> 24 & 0xFFFFFF),
                   static_cast<std::uint32_t>(c.data & 0xFFFFFF)});
  }
  return out;
}

// A front end that has loaded the delivered library with every layer inside
// it and configured the site through its configuration request; the mobile
// on the receive stream, the site's CSBKs read back from the transmit stream.
class OverAirSite {
 public:
  OverAirSite() : folder_(TestFolder("overair")) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  ~OverAirSite() { fs::remove_all(folder_); }

  ::testing::AssertionResult Start(const DmrConfigRecord& record = test::SiteRecord()) {
    if (front.Ask("load " BOWLINE_LIBRARY_PATH) != "ok\n") return ::testing::AssertionFailure() << "load";
    if (front.Ask("init 8") != "0\n") return ::testing::AssertionFailure() << "init";  // layer mode 0, standalone
    if (front.Ask(ConfigLine(record)) != "0\n") return ::testing::AssertionFailure() << "config";
    std::vector<long long> status;
    const bool working = WaitUntil([&] {
      front.Ask("txfile 1440 10 " + (folder_ / "settle.iq").string());
      tx_slots += 10;
      status = front.Status();
      return Word(status, ulWorkState) == kWorkStateWorking;
    }, 5000);
    if (!working) return ::testing::AssertionFailure() << "work state " << Word(status, ulWorkState);
    return ::testing::AssertionSuccess();
  }

  // The mobile's CSBK on both slots of a frame (whichever the receive clock
  // counts as the control slot carries it to layer 3), then the CSBKs the
  // site sends from there: the transmit stream read at the air's pace, as
  // the signal service reads it, so that the layers' answers across their
  // queues keep step with the slot clock; read until a C_ACKD has gone out
  // and at least `slots` slots, at most ten seconds of air.
  std::vector<SentCsbk> Send(std::uint8_t opcode, std::uint64_t data, std::uint32_t slots = 50) {
    const test::SlotBits burst = test::MsDataBurst(kOverAirColour, 3, MobileCsbk(opcode, data).data());
    const fs::path air = folder_ / "rx.iq";
    fs::remove(air);
    WriteAir(air, {test::SlotBits{}, test::SlotBits{}, burst, burst, test::SlotBits{}, test::SlotBits{}});
    EXPECT_EQ(front.Ask("rxfile 6240 " + air.string()), "0 37440\n");
    rx_slots += 6;
    const fs::path samples = folder_ / "tx.iq";
    fs::remove(samples);
    constexpr std::uint32_t kStep = 5, kMaxSlots = 334;
    const auto start = std::chrono::steady_clock::now();
    std::vector<SentCsbk> csbks;
    for (std::uint32_t read = 0; read < kMaxSlots;) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(30 * read));
      EXPECT_EQ(front.Ask("txfile 1440 " + std::to_string(kStep) + " " + samples.string()),
                "0 " + std::to_string(1440 * kStep) + "\n");
      read += kStep;
      tx_slots += kStep;
      if (read < slots) continue;
      const std::string bytes = ReadFile(samples.string());
      sent.assign(bytes.size() / sizeof(std::int16_t), 0);
      std::memcpy(sent.data(), bytes.data(), sent.size() * sizeof(std::int16_t));
      csbks = SentCsbks(sent);
      if (!AckdsIn(csbks).empty()) break;
    }
    return csbks;
  }

  // The status poll once `present` shows (or its last poll).
  std::vector<long long> StatusOnce(long long present) {
    std::vector<long long> status;
    WaitUntil([&] {
      status = front.Status();
      return Word(status, ulMobile_DataPresent) == present;
    });
    return status;
  }

  Front front;
  std::vector<std::int16_t> sent;  // the transmitted pairs Send read last
  std::uint32_t tx_slots = 0, rx_slots = 0;  // slots of the two streams taken and given so far

 private:
  fs::path folder_;
};

inline constexpr std::uint8_t kCsbkoCRand = 31;
inline constexpr std::uint8_t kServiceKindRegistration = 14;
inline constexpr std::uint8_t kRegister = 0x01, kDeRegister = 0x00, kIpRegister = 0x11;

inline std::uint64_t Registration(std::uint8_t options, std::uint8_t mode = 0) {
  return CRandData(options, static_cast<std::uint8_t>(mode << 2), kServiceKindRegistration, kOverAirSystemCode << 2,
                   kOverAirMobile);
}

// ---- Calls over the air: the mobile's traffic and the site's downlink read back ----

inline constexpr std::uint8_t kCsbkoCAckU = 33, kCsbkoCAhoy = 28, kCsbkoPrivateGrant = 48, kCsbkoGroupGrant = 49,
                              kCsbkoPClear = 46;
inline constexpr std::uint8_t kServiceKindIndividualVoice = 0, kServiceKindTalkgroupVoice = 1;
inline constexpr std::uint8_t kReasonMsAccepted = 0x44;

// A registration C_RAND of mobile `id`.
inline std::uint64_t RegistrationOf(std::uint32_t id) {
  return CRandData(kRegister, 0, kServiceKindRegistration, kOverAirSystemCode << 2, id);
}

// C_ACKU (ETSI TS 102 361-4): Response_Info 7 (the site's low bits), Reason_Code 8, 1 reserved,
// target 24, source 24.
inline std::uint64_t CAckUData(std::uint8_t reason, std::uint32_t target, std::uint32_t source) {
  return std::uint64_t{kOverAirSystemCode & 0x3Fu} << 57 | std::uint64_t{reason} << 49 |
         std::uint64_t{target & 0xFFFFFFu} << 24 | (source & 0xFFFFFFu);
}

// The mobile's CSBK as a slot of the air.
inline test::SlotBits CsbkSlot(std::uint8_t opcode, std::uint64_t data) {
  return test::MsDataBurst(kOverAirColour, 3, MobileCsbk(opcode, data).data());
}

// A grant (ETSI TS 102 361-4 PV_GRANT, TV_GRANT): logical channel 12, logical slot 1, late entry 1,
// emergency 1, offset 1, target 24, source 24.
struct Grant {
  std::uint8_t opcode;
  std::uint32_t channel, slot, target, source;
  bool operator==(const Grant&) const = default;
};
inline std::vector<Grant> GrantsIn(const std::vector<SentCsbk>& csbks) {
  std::vector<Grant> out;
  for (const SentCsbk& c : csbks) {
    if (c.opcode < kCsbkoPrivateGrant || c.opcode > 53) continue;
    out.push_back({c.opcode, static_cast<std::uint32_t>(c.data >> 52), static_cast<std::uint32_t>(c.data >> 51 & 1),
                   static_cast<std::uint32_t>(c.data >> 24 & 0xFFFFFF), static_cast<std::uint32_t>(c.data & 0xFFFFFF)});
  }
  return out;
}

// C_AHOY (ETSI TS 102 361-4): the 24-bit target and source at the end.
struct Ahoy {
  std::uint32_t target, source;
  bool operator==(const Ahoy&) const = default;
};
inline std::vector<Ahoy> AhoysIn(const std::vector<SentCsbk>& csbks) {
  std::vector<Ahoy> out;
  for (const SentCsbk& c : csbks) {
    if (c.opcode == kCsbkoCAhoy) out.push_back({static_cast<std::uint32_t>(c.data >> 24 & 0xFFFFFF),
                                                static_cast<std::uint32_t>(c.data & 0xFFFFFF)});
  }
  return out;
}

// One burst of the site's downlink, read at its place in the TDMA grid.
struct DownlinkBurst {
  enum Kind { kNone, kVoiceSync, kData, kEmbedded } kind = kNone;
  std::size_t index = 0;      // the slot's number in the samples read (30 ms each)
  std::size_t at = 0;         // the sample of the middle of its sync or EMB field in the samples read
  unsigned tc = 2;            // the CACH's TDMA channel bit (2: the TACT did not decode)
  unsigned colour = 0, data_type = 0;      // data bursts: the slot type
  std::array<std::uint8_t, 12> info{};     // data bursts: the BPTC block's 96 bits
  unsigned lcss = 0;                       // voice bursts B to F: the EMB
  std::uint32_t embedded = 0;              // and the 32 bits of embedded signalling
  test::VoiceFrame voice{};                // voice bursts: the 216 payload bits
};

// The site's transmitted samples (48000 pairs a second) slot by slot: the
// sample phase taken from the first BS sync (ETSI TS 102 361-1 9.1.1) the
// FM discriminator shows, then every 1440 samples the CACH's TACT (9.1.2,
// B.3.3: its bits at CACH positions 0, 4, 8, 12, 14, 18 and 22), the sync or
// EMB field (the EMB's QR (16,7) word decoded, 9.1.4), the slot type with its
// Golay (20,8) and the BPTC (196,96) information bits of a data burst, the
// 216 payload bits of a voice burst.
inline std::vector<DownlinkBurst> DownlinkBurstsOnOneGrid(const std::vector<std::int16_t>& iq) {
  // The discriminator through the transmitter's root-raised-cosine shaping
  // once more, the matched filter: raised-cosine pulses, free of
  // intersymbol interference at the symbol instants, scaled back to the
  // discriminator's levels.
  const std::vector<std::int16_t> plain = q4700_test::DiscriminatorAudio(iq);
  const std::vector<double> taps = test::RootRaisedCosine10();
  double energy = 0, peak = 0;
  for (double h : taps) {
    energy += h * h;
    peak = std::max(peak, static_cast<double>(h));
  }
  std::vector<int> audio(plain.size(), 0);
  const std::size_t half = taps.size() / 2;
  for (std::size_t t = half; t + taps.size() < plain.size(); ++t) {
    double y = 0;
    for (std::size_t k = 0; k < taps.size(); ++k) y += taps[k] * plain[t + half - k];
    audio[t] = static_cast<int>(std::lround(y * peak / energy));
  }
  constexpr int kOuter = static_cast<int>(1296 * 4.6);
  const auto dibit = [](int v) -> unsigned { return v > kOuter ? 1 : v > 0 ? 0 : v > -kOuter ? 2 : 3; };
  constexpr std::uint64_t kBsVoiceSync = 0x755FD7DF75F7ull, kBsDataSync = 0xDFF57D75DF5Dull;
  constexpr std::size_t kSps = 10, kSyncSymbol = 54, kBurstSymbols = 132, kCachSymbols = 12, kSlot = 1440;
  const auto field_at = [&](std::size_t t) {  // the 48 bits of the sync field around sample t
    std::uint64_t v = 0;
    for (unsigned j = 0; j < 24; ++j) v = v << 2 | dibit(audio[t + kSps * j]);
    return v;
  };
  // The first BS sync and the middle of the run of sample phases that show it.
  std::size_t centre = 0;
  for (std::size_t t = kSps * (kSyncSymbol + kCachSymbols); t + kSps * kBurstSymbols < audio.size(); ++t) {
    const std::uint64_t f = field_at(t);
    if (f != kBsVoiceSync && f != kBsDataSync) continue;
    std::size_t end = t;
    while (end + 1 + kSps * kBurstSymbols < audio.size() && field_at(end + 1) == f) ++end;
    centre = (t + end) / 2;
    break;
  }
  std::vector<DownlinkBurst> out;
  if (centre == 0) return out;
  const std::size_t first = centre % kSlot + (centre % kSlot < kSps * (kSyncSymbol + kCachSymbols) ? kSlot : 0);
  for (std::size_t c = first; c + kSps * (kBurstSymbols - kSyncSymbol) < audio.size(); c += kSlot) {
    std::array<std::uint8_t, 288> bits{};  // the CACH, then the burst
    for (std::size_t k = 0; k < kCachSymbols + kBurstSymbols; ++k) {
      const unsigned d = dibit(audio[c + kSps * k - kSps * (kSyncSymbol + kCachSymbols)]);
      bits[2 * k] = static_cast<std::uint8_t>(d >> 1);
      bits[2 * k + 1] = static_cast<std::uint8_t>(d & 1);
    }
    const std::uint8_t* b = bits.data() + 24;
    DownlinkBurst burst;
    burst.index = c / kSlot;
    burst.at = c;
    std::uint32_t tact = 0;
    for (unsigned k : {0u, 4u, 8u, 12u, 14u, 18u, 22u}) tact = tact << 1 | bits[k];
    if (const auto t = ref::Decode(ref::kHamming7_4, tact, 1)) burst.tc = t->data >> 2 & 1;
    const auto read = [&](unsigned at, unsigned n) {
      std::uint64_t v = 0;
      for (unsigned k = 0; k < n; ++k) v = v << 1 | b[at + k];
      return v;
    };
    // A symbol next to larger ones can be sliced one level out by the plain
    // discriminator: the sync field is taken within a few bits of its pattern.
    const std::uint64_t field = read(108, 48);
    const auto near = [&](std::uint64_t pattern) { return std::popcount(field ^ pattern) <= 6; };
    const std::uint64_t sync = near(kBsVoiceSync) ? kBsVoiceSync : near(kBsDataSync) ? kBsDataSync : field;
    const auto take_voice = [&] {
      for (unsigned k = 0; k < 216; ++k) {
        const std::uint8_t bit = b[k < 108 ? k : 156 + (k - 108)];
        burst.voice[k / 8] = static_cast<std::uint8_t>(burst.voice[k / 8] | bit << (7 - k % 8));
      }
    };
    if (sync == kBsVoiceSync) {
      burst.kind = DownlinkBurst::kVoiceSync;
      take_voice();
    } else if (sync == kBsDataSync) {
      const std::uint32_t received = static_cast<std::uint32_t>(read(98, 10) << 10 | read(156, 10));
      const std::optional<ref::Decoded> slot_type = ref::Decode(ref::kGolay20_8, received, 3);
      if (!slot_type) continue;
      burst.kind = DownlinkBurst::kData;
      burst.colour = slot_type->data >> 4;
      burst.data_type = slot_type->data & 0xF;
      // The BPTC-coded data types: a block whose rows or columns fail
      // their Hamming checks is not read.
      if (burst.data_type != ref::kDtRateThreeQuarterData && burst.data_type != ref::kDtRateOneData) {
        ref::Bptc sent{};
        for (unsigned k = 0; k < 98; ++k) {
          sent[k] = b[k];
          sent[98 + k] = b[166 + k];
        }
        const std::optional<std::array<std::uint8_t, 12>> info = ref::BptcDecode(sent);
        if (!info) continue;
        burst.info = *info;
      }
    } else {
      const std::optional<ref::Decoded> emb =
          ref::Decode(ref::kQr16_7, static_cast<std::uint32_t>(read(108, 8) << 8 | read(148, 8)), 2);
      if (!emb) continue;
      burst.kind = DownlinkBurst::kEmbedded;
      burst.colour = emb->data >> 3;
      burst.lcss = emb->data & 3;
      burst.embedded = static_cast<std::uint32_t>(read(116, 32));
      take_voice();
    }
    out.push_back(burst);
  }
  return out;
}

// The site's transmitted samples slot by slot, as DownlinkBurstsOnOneGrid
// reads them, in each run of transmission on its own: a block the
// transmitter could not fill in time goes out as silence (zero pairs, which
// the FM carrier's constant envelope never has) and shifts every later
// burst, so the slot grid is taken anew after each silence, as a receiver
// does after a gap. A burst the silence cuts is not read.
inline std::vector<DownlinkBurst> DownlinkBursts(const std::vector<std::int16_t>& iq) {
  constexpr std::size_t kSilentPairs = 8;  // a run of zero pairs this long breaks the transmission
  const std::size_t pairs = iq.size() / 2;
  const auto silent = [&](std::size_t k) { return iq[2 * k] == 0 && iq[2 * k + 1] == 0; };
  std::vector<DownlinkBurst> out;
  const auto read_run = [&](std::size_t begin, std::size_t end) {
    if (end <= begin) return;
    const std::vector<std::int16_t> run(iq.begin() + static_cast<std::ptrdiff_t>(2 * begin),
                                        iq.begin() + static_cast<std::ptrdiff_t>(2 * end));
    for (DownlinkBurst b : DownlinkBurstsOnOneGrid(run)) {
      b.at += begin;
      b.index = b.at / test::kAirSlot;
      out.push_back(b);
    }
  };
  std::size_t begin = 0;
  for (std::size_t k = 0; k < pairs;) {
    if (!silent(k)) {
      ++k;
      continue;
    }
    std::size_t end = k;
    while (end < pairs && silent(end)) ++end;
    if (end - k >= kSilentPairs) {
      read_run(begin, k);
      begin = end;
    }
    k = end;
  }
  read_run(begin, pairs);
  return out;
}

// The full LC of a voice LC header or terminator when its RS (12,9) parity,
// unmasked with the data type's mask, holds.
inline std::optional<std::array<std::uint8_t, 9>> LcOf(const DownlinkBurst& b) {
  if (b.kind != DownlinkBurst::kData ||
      (b.data_type != test::kDataTypeVoiceLcHeader && b.data_type != test::kDataTypeTerminatorWithLc)) {
    return std::nullopt;
  }
  return ref::FullLcOf(b.info, ref::MaskOf(b.data_type));
}

// The bursts of one logical slot (by the CACH's TDMA channel bit).
inline std::vector<DownlinkBurst> OnSlot(const std::vector<DownlinkBurst>& bursts, unsigned tc) {
  std::vector<DownlinkBurst> out;
  for (const DownlinkBurst& b : bursts) {
    if (b.tc == tc) out.push_back(b);
  }
  return out;
}

// The embedded LCs in the voice bursts of one slot: bursts B to E in a row
// (LCSS 1, 3, 3, 2, ETSI TS 102 361-1 B.2.1), their 128 bits back into the
// 8 x 16 matrix, each row's Hamming (16,11) word without error, the column
// parity row and the 5-bit checksum holding.
inline std::vector<std::array<std::uint8_t, 9>> EmbeddedLcs(const std::vector<DownlinkBurst>& slot) {
  std::vector<std::array<std::uint8_t, 9>> out;
  constexpr unsigned kLcss[4] = {1, 3, 3, 2};
  for (std::size_t k = 0; k + 3 < slot.size(); ++k) {
    bool run = true;
    for (unsigned j = 0; j < 4; ++j) {
      run = run && slot[k + j].kind == DownlinkBurst::kEmbedded && slot[k + j].lcss == kLcss[j];
    }
    if (!run) continue;
    std::uint8_t m[8][16] = {};
    for (unsigned n = 0; n < 128; ++n) m[n % 8][n / 8] = (slot[k + n / 32].embedded >> (31 - n % 32)) & 1;
    std::array<std::uint8_t, 9> lc{};
    unsigned next = 0, checksum = 0;
    bool sound = true;
    for (unsigned r = 0; r < 7; ++r) {
      std::uint32_t word = 0;
      for (unsigned c = 0; c < 16; ++c) word = word << 1 | m[r][c];
      sound = sound && ref::Checks(ref::kHamming16_11, word);
      const unsigned width = r < 2 ? 11 : 10;
      for (unsigned c = 0; c < width; ++c, ++next) {
        lc[next / 8] = static_cast<std::uint8_t>(lc[next / 8] | m[r][c] << (7 - next % 8));
      }
      if (r >= 2) checksum = checksum << 1 | m[r][10];
    }
    for (unsigned c = 0; c < 16; ++c) {
      unsigned parity = 0;
      for (unsigned r = 0; r < 8; ++r) parity ^= m[r][c];
      sound = sound && parity == 0;
    }
    if (sound && checksum == ref::EmbeddedLcChecksum(lc.data())) out.push_back(lc);
  }
  return out;
}

// The logical slot of the control channel: the TDMA channel bit of the
// bursts that carry the site's C_ALOHA.
inline unsigned ControlSlot(const std::vector<DownlinkBurst>& bursts) {
  for (const DownlinkBurst& b : bursts) {
    if (b.kind == DownlinkBurst::kData && b.data_type == 3 && (b.info[0] & 0x3F) == 25) return b.tc;
  }
  return 2;
}

// Voice frames of a talker: 216 bits each from a seeded generator.
inline std::vector<test::VoiceFrame> VoiceFrames(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<test::VoiceFrame> frames(n);
  for (test::VoiceFrame& f : frames) {
    for (std::uint8_t& b : f) b = static_cast<std::uint8_t>(random());
  }
  return frames;
}

// A talker's transmission on the traffic slot: the voice LC header, the
// superframes of its voice frames (six a superframe) and the terminator.
inline std::vector<test::SlotBits> Transmission(const std::array<std::uint8_t, 9>& lc, const std::vector<test::VoiceFrame>& frames) {
  std::vector<test::SlotBits> slots = {test::MsLcBurst(kOverAirColour, test::kDataTypeVoiceLcHeader, lc)};
  for (std::size_t k = 0; k + 6 <= frames.size(); k += 6) {
    std::array<test::VoiceFrame, 6> six;
    std::copy(frames.begin() + static_cast<std::ptrdiff_t>(k), frames.begin() + static_cast<std::ptrdiff_t>(k + 6), six.begin());
    for (const test::SlotBits& b : test::MsVoiceSuperframe(kOverAirColour, lc, six)) slots.push_back(b);
  }
  slots.push_back(test::MsLcBurst(kOverAirColour, test::kDataTypeTerminatorWithLc, lc));
  return slots;
}

// The site's traffic slot told burst by burst, runs of the same kept once:
// "P_PROTECT", "P_CLEAR", "idle", "voice", and headers and terminators with
// their LC ("header G100<1234": FLCO group or unit, target, source).
inline std::string LcText(const std::array<std::uint8_t, 9>& lc) {
  const std::uint32_t target = static_cast<std::uint32_t>(lc[3] << 16 | lc[4] << 8 | lc[5]);
  const std::uint32_t source = static_cast<std::uint32_t>(lc[6] << 16 | lc[7] << 8 | lc[8]);
  const char* flco = lc[0] == test::kFlcoGroupVoice ? "G" : lc[0] == test::kFlcoUnitToUnitVoice ? "U" : "?";
  std::string text = flco + std::to_string(target) + "<" + std::to_string(source);
  if (lc[1] != 0 || lc[2] != 0) text += " FID/options " + std::to_string(lc[1]) + "/" + std::to_string(lc[2]);
  return text;
}
inline std::string Events(const std::vector<DownlinkBurst>& slot) {
  std::vector<std::string> events;
  for (const DownlinkBurst& b : slot) {
    std::string e;
    if (b.kind != DownlinkBurst::kData) {
      e = "voice";
    } else if (const auto lc = LcOf(b)) {
      e = (b.data_type == test::kDataTypeVoiceLcHeader ? "header " : "terminator ") + LcText(*lc);
    } else if (b.data_type == 3) {
      const unsigned opcode = b.info[0] & 0x3F;
      e = opcode == 47 ? "P_PROTECT" : opcode == kCsbkoPClear ? "P_CLEAR" : "CSBK " + std::to_string(opcode);
    } else {
      e = b.data_type == 9 ? "idle" : "data type " + std::to_string(b.data_type);
    }
    if (events.empty() || events.back() != e) events.push_back(e);
  }
  std::string text;
  for (const std::string& e : events) text += (text.empty() ? "" : ", ") + e;
  return text;
}

// The voice frames of the slot's voice bursts, in order.
inline std::vector<test::VoiceFrame> VoiceOf(const std::vector<DownlinkBurst>& slot) {
  std::vector<test::VoiceFrame> frames;
  for (const DownlinkBurst& b : slot) {
    if (b.kind == DownlinkBurst::kVoiceSync || b.kind == DownlinkBurst::kEmbedded) frames.push_back(b.voice);
  }
  return frames;
}

// ---- Short data: UDTs both ways (ETSI TS 102 361-4 C_UDTHD / C_UDTHU) ----

inline constexpr unsigned kDataTypeDataHeader = 6, kDataTypeRateHalf = 7;
inline constexpr std::uint8_t kUdtOpcodeUplink = 27;  // C_UDTHU
inline constexpr unsigned kUdtFormatIso8 = 4;

// A UDT header's fields (ETSI TS 102 361-4): G/I 1, A 1, E 1, UDT option 1,
// DPF 4 (0), SAP 4 (0), format 4, destination 24, source 24, pad nibbles 5,
// reserved 1, appended blocks less one 2, SF 1, PF 1, opcode 6, then the
// block's CRC-CCITT masked with the data header's mask.
struct Udt {
  bool group = false, response = false;
  unsigned format = 0, pad_nibbles = 0, appended_blocks = 0, opcode = 0;
  std::uint32_t destination = 0, source = 0;
  std::vector<std::uint8_t> data;  // the appended blocks without their CRC
};

// A mobile's UDT of `chars` coded `width` bits each: the header and the
// appended rate 1/2 blocks, the last ending in the CRC-CCITT over all of them.
inline std::vector<std::array<std::uint8_t, 12>> MobileUdt(unsigned format, unsigned width,
                                                           const std::vector<std::uint16_t>& chars,
                                                           std::uint32_t destination, std::uint32_t source) {
  const std::size_t bits = chars.size() * width;
  const std::size_t blocks = (bits + 16 + 95) / 96;
  const std::size_t pad = blocks * 96 - 16 - bits;
  std::vector<std::array<std::uint8_t, 12>> out(1 + blocks);
  std::array<std::uint8_t, 12>& h = out[0];
  h[1] = static_cast<std::uint8_t>(format & 0xF);
  for (unsigned k = 0; k < 3; ++k) {
    h[2 + k] = static_cast<std::uint8_t>(destination >> (16 - 8 * k));
    h[5 + k] = static_cast<std::uint8_t>(source >> (16 - 8 * k));
  }
  h[8] = static_cast<std::uint8_t>((pad / 4) << 3 | ((blocks - 1) & 3));
  h[9] = kUdtOpcodeUplink;
  h = ref::WithCrc(h, ref::kMaskDataHeader);
  std::vector<std::uint8_t> data(12 * blocks, 0);
  std::size_t at = 0;
  for (std::uint16_t c : chars) {
    for (unsigned k = 0; k < width; ++k, ++at) {
      data[at / 8] = static_cast<std::uint8_t>(data[at / 8] | ((c >> (width - 1 - k)) & 1) << (7 - at % 8));
    }
  }
  const std::uint16_t data_crc = ref::CrcCcitt(data.data(), 8 * data.size() - 16);
  data[data.size() - 2] = static_cast<std::uint8_t>(data_crc >> 8);
  data[data.size() - 1] = static_cast<std::uint8_t>(data_crc);
  for (std::size_t b = 0; b < blocks; ++b) std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(12 * b), 12, out[1 + b].begin());
  return out;
}

// The UDTs on one logical slot of the site's downlink: a data header whose
// masked CRC holds and whose DPF and SAP are 0, followed on that slot by its
// appended rate 1/2 blocks, whose CRC holds.
inline std::vector<Udt> UdtsIn(const std::vector<DownlinkBurst>& slot) {
  std::vector<Udt> out;
  for (std::size_t k = 0; k < slot.size(); ++k) {
    const DownlinkBurst& b = slot[k];
    if (b.kind != DownlinkBurst::kData || b.data_type != kDataTypeDataHeader) continue;
    const std::array<std::uint8_t, 12>& h = b.info;
    if (!ref::CrcHolds(h, ref::kMaskDataHeader) || (h[0] & 0xF) != 0 || (h[1] >> 4) != 0) {
      continue;
    }
    Udt u;
    u.group = (h[0] & 0x80) != 0;
    u.response = (h[0] & 0x40) != 0;
    u.format = h[1] & 0xF;
    u.destination = static_cast<std::uint32_t>(h[2] << 16 | h[3] << 8 | h[4]);
    u.source = static_cast<std::uint32_t>(h[5] << 16 | h[6] << 8 | h[7]);
    u.pad_nibbles = h[8] >> 3;
    u.appended_blocks = (h[8] & 3) + 1u;
    u.opcode = h[9] & 0x3F;
    if (k + u.appended_blocks >= slot.size()) break;
    for (unsigned j = 1; j <= u.appended_blocks; ++j) {
      const DownlinkBurst& a = slot[k + j];
      if (a.kind != DownlinkBurst::kData || a.data_type != kDataTypeRateHalf) break;
      u.data.insert(u.data.end(), a.info.begin(), a.info.end());
    }
    if (u.data.size() != 12 * std::size_t{u.appended_blocks}) continue;
    const std::size_t n = u.data.size() - 2;
    if (ref::CrcCcitt(u.data.data(), 8 * n) != (u.data[n] << 8 | u.data[n + 1])) continue;
    u.data.resize(n);
    out.push_back(u);
  }
  return out;
}

// An 8-bit UDT's characters: the data less its pad nibbles, a byte each.
inline std::vector<std::uint8_t> Characters8(const Udt& u) {
  const std::size_t n = (8 * u.data.size() - 4 * std::size_t{u.pad_nibbles}) / 8;
  return std::vector<std::uint8_t>(u.data.begin(), u.data.begin() + static_cast<std::ptrdiff_t>(std::min(n, u.data.size())));
}

// The test mobiles' side of the air, slot by slot in step with the site's
// transmit stream (the front end's duplex verb): what the mobiles send goes
// in as it is queued, silence otherwise, and every transmitted slot is kept.
class AirLink {
 public:
  explicit AirLink(OverAirSite& site) : site_(site), folder_(TestFolder("calls")) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    CatchUp();
  }
  ~AirLink() { fs::remove_all(folder_); }

  // The mobile's slot on both slots of a frame: which of the two is the
  // control or the traffic slot follows the receive clock.
  void Queue(const test::SlotBits& slot) {
    queued_.push_back(slot);
    queued_.push_back(slot);
  }
  void Queue(const std::vector<test::SlotBits>& slots) {
    for (const test::SlotBits& s : slots) Queue(s);
  }

  // `slots` slots of the air (an even count) with the queued slots first.
  void Run(std::uint32_t slots) {
    std::vector<test::SlotBits> air = queued_;
    queued_.clear();
    if (air.size() < slots) air.resize(slots);
    // The modulator runs on from the slots before: the last frame sent ahead of these.
    std::vector<test::SlotBits> with_lead = {lead_[0], lead_[1]};
    with_lead.insert(with_lead.end(), air.begin(), air.end());
    lead_ = {air[air.size() - 2], air[air.size() - 1]};
    const fs::path rx = folder_ / "rx.iq", lead_file = folder_ / "lead.iq";
    WriteAir(lead_file, with_lead);
    {
      const std::string bytes = ReadFile(lead_file.string());
      const std::size_t lead_bytes = 2 * test::kMode0Slot * 2 * sizeof(std::int16_t);
      std::ofstream(rx, std::ios::binary).write(bytes.data() + lead_bytes, static_cast<std::streamsize>(bytes.size() - lead_bytes));
    }
    const fs::path tx = folder_ / "tx.iq";
    fs::remove(tx);
    EXPECT_EQ(site_.front.Ask("duplex " + std::to_string(air.size()) + " " + rx.string() + " " + tx.string()),
              "0 " + std::to_string(1440 * air.size()) + "\n");
    const std::string bytes = ReadFile(tx.string());
    const std::size_t at = sent_.size();
    sent_.resize(at + bytes.size() / sizeof(std::int16_t));
    std::memcpy(sent_.data() + at, bytes.data(), bytes.size() - bytes.size() % sizeof(std::int16_t));
  }

  // Runs the air `step` slots at a time until `done` holds for what `read`
  // makes of the pairs sent from `from` on, at most `limit` slots; that.
  template <class Read, class Done>
  auto RunUntilRead(Read read, Done done, std::size_t from, std::uint32_t limit, std::uint32_t step) {
    decltype(read(Since(from))) seen{};
    for (std::uint32_t n = 0; n < limit; n += step) {
      Run(step);
      seen = read(Since(from));
      if (done(seen)) break;
    }
    return seen;
  }

  // As RunUntilRead, with `done` on the CSBKs sent.
  template <class Done>
  std::vector<SentCsbk> RunUntil(Done done, std::size_t from, std::uint32_t limit, std::uint32_t step = 10) {
    return RunUntilRead(SentCsbks, done, from, limit, step);
  }

  // The receive stream brought level with the transmit stream: the site
  // counts received slots on its own clock, and the slots taken from it
  // without receiving (its start, the registrations' reads) would leave the
  // mobiles' bursts that many slots behind the site's grants of the uplink.
  // Silence, a few slots at a time as its receive queue takes them.
  void CatchUp() {
    constexpr std::uint32_t kStepSlots = 4;
    const fs::path silence = folder_ / "silence.iq";
    const std::vector<std::int16_t> zeros(2 * test::kMode0Slot * kStepSlots, 0);
    std::ofstream(silence, std::ios::binary)
        .write(reinterpret_cast<const char*>(zeros.data()), static_cast<std::streamsize>(zeros.size() * sizeof zeros[0]));
    while (site_.rx_slots + kStepSlots <= site_.tx_slots) {
      EXPECT_EQ(site_.front.Ask("rxfile 6240 " + silence.string()), "0 " + std::to_string(zeros.size() / 2) + "\n");
      site_.rx_slots += kStepSlots;
      std::this_thread::sleep_for(std::chrono::milliseconds(30 * kStepSlots));
    }
  }

  // As RunUntilRead, with `done` on the downlink bursts sent.
  template <class Done>
  std::vector<DownlinkBurst> RunUntilBursts(Done done, std::size_t from, std::uint32_t limit, std::uint32_t step = 10) {
    return RunUntilRead(DownlinkBursts, done, from, limit, step);
  }

  // The transmitted pairs from sample pair `from` on.
  std::vector<std::int16_t> Since(std::size_t from) const {
    return std::vector<std::int16_t>(sent_.begin() + static_cast<std::ptrdiff_t>(std::min(2 * from, sent_.size())),
                                     sent_.end());
  }
  // Pairs transmitted so far.
  std::size_t Mark() const { return sent_.size() / 2; }
  const std::vector<std::int16_t>& Sent() const { return sent_; }

 private:
  OverAirSite& site_;
  fs::path folder_;
  std::vector<test::SlotBits> queued_;
  std::array<test::SlotBits, 2> lead_{};
  std::vector<std::int16_t> sent_;
};

}  // namespace bowline::over_air
