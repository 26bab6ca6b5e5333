// The delivered library over the air, as the shell's process tests drive
// it: the front-end host process (front_main.cpp) one command a line, the
// test mobile's bursts written for the receive entry, and the site's CSBKs
// read back from its transmitted samples. The including test target defines
// BOWLINE_TEST_FRONT and BOWLINE_LIBRARY_PATH.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/crc.h"
#include "platform/dmr_fec.h"
#include "stacks/bowline/air/dmr_checks.h"
#include "stacks/bowline/air/test_bursts/air_channel.h"
#include "stacks/bowline/air/test_bursts/ms_burst.h"
#include "stacks/bowline/shell/test_layers/test_support.h"
#include "stacks/bowline/shell/test_layers/token_reader.h"
#include "stacks/bowline/trunking/application/config_record.h"
#include "stacks/bowline/trunking/application/site_fixture.h"
#include "stacks/bowline/trunking/application/status_record.h"
#include "testing/dsdcc.h"
#include "testing/host_process.h"

#ifndef BOWLINE_TEST_FRONT
#error "the test target defines BOWLINE_TEST_FRONT, the front-end host program"
#endif

namespace bowline::over_air {

namespace fs = std::filesystem;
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
inline constexpr std::uint32_t kRegistrationGateway = 0xFFFEC6;  // REGI, ETSI TS 102 361-4 A.4

inline std::string ConfigLine(const DmrConfigRecord& r) {
  std::uint32_t words[kConfigRecordWords];
  std::memcpy(words, &r, sizeof words);
  std::string line = "config";
  for (std::uint32_t w : words) line += ' ' + std::to_string(w);
  return line;
}

// A mobile's CSBK (ETSI TS 102 361-2 7.2.0): LB set, the opcode, FID 0, the
// 64 data bits, the CRC-CCITT masked with the CSBK mask.
inline std::array<std::uint8_t, 12> MobileCsbk(std::uint8_t opcode, std::uint64_t data) {
  std::array<std::uint8_t, 12> b{};
  b[0] = static_cast<std::uint8_t>(0x80 | (opcode & 0x3F));
  for (unsigned k = 0; k < 8; ++k) b[2 + k] = static_cast<std::uint8_t>(data >> (56 - 8 * k));
  const std::uint16_t crc = static_cast<std::uint16_t>(Crc16Ccitt(b.data(), 80) ^ kCrcMaskCsbk);
  b[10] = static_cast<std::uint8_t>(crc >> 8);
  b[11] = static_cast<std::uint8_t>(crc);
  return b;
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
// type and the BPTC (196,96) block read around it (9.1.3, B.1.1: the 181
// interleave, information bits in rows 0 to 8, columns 0 to 10, after the
// four reserved bits); only blocks whose CSBK CRC holds are kept.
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
    std::array<std::uint8_t, 196> sent{}, block{};
    for (unsigned k = 0; k < 98; ++k) {
      sent[k] = bits[k];
      sent[98 + k] = bits[166 + k];
    }
    for (unsigned a = 0; a < 196; ++a) block[a] = sent[a * 181 % 196];
    std::array<std::uint8_t, 12> info{};
    unsigned n = 0;
    for (unsigned r = 0; r < 9; ++r) {
      for (unsigned c = r == 0 ? 3 : 0; c < 11; ++c, ++n) {
        info[n / 8] = static_cast<std::uint8_t>(info[n / 8] | block[1 + 15 * r + c] << (7 - n % 8));
      }
    }
    // The slot type's 20 bits through the Golay (20,8) decoder: a symbol
    // next to larger ones can be sliced one level out by the plain
    // discriminator.
    std::uint32_t received = 0;
    for (unsigned k = 0; k < 10; ++k) received = received << 1 | bits[98 + k];
    for (unsigned k = 0; k < 10; ++k) received = received << 1 | bits[156 + k];
    const plat::dmr::FecDecoded decoded = plat::dmr::GolayDecode(received);
    if (!decoded.ok) continue;
    const unsigned slot_type = decoded.data;
    const std::uint16_t crc = static_cast<std::uint16_t>(Crc16Ccitt(info.data(), 80) ^ kCrcMaskCsbk);
    if (crc != (info[10] << 8 | info[11])) continue;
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

  ::testing::AssertionResult Start() {
    if (front.Ask("load " BOWLINE_LIBRARY_PATH) != "ok\n") return ::testing::AssertionFailure() << "load";
    if (front.Ask("init 8") != "0\n") return ::testing::AssertionFailure() << "init";  // layer mode 0, standalone
    if (front.Ask(ConfigLine(test::SiteRecord())) != "0\n") return ::testing::AssertionFailure() << "config";
    std::vector<long long> status;
    const bool working = WaitUntil([&] {
      front.Ask("txfile 1440 10 " + (folder_ / "settle.iq").string());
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

}  // namespace bowline::over_air
