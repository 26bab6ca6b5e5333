// Downlink bursts and modulation: burst edges and training sequences as EN
// 300 392-2 9.4.4.3 gives them, whole turns of phase over each half, the
// shaper's taps against scipy, and the test radio reading the cell's
// modulated downlink.
#include "stacks/halyard/phy/tx_burst.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "stacks/halyard/phy/phy_object.h"
#include "testing/command_output.h"
#include "testing/tetra_radio/tetra_radio.h"

namespace {
namespace tx_burst_test {

using namespace halyard::phy;
namespace radio = tetra_radio;

struct PhyDeleter {
  void operator()(PhyObject* p) const { PhyDestroy(p); }
};
using Phy = std::unique_ptr<PhyObject, PhyDeleter>;

Phy MakePhy(std::uint16_t mcc, std::uint16_t mnc, std::uint8_t cc) {
  Phy phy(PhyCreate());
  PhySetScramblingCode(*phy, mcc, mnc, cc);
  return phy;
}

std::vector<std::uint8_t> BitsOf(const char* text) {
  std::vector<std::uint8_t> b;
  for (const char* c = text; *c != 0; ++c) b.push_back(static_cast<std::uint8_t>(*c - '0'));
  return b;
}
std::vector<std::uint8_t> Range(const std::vector<std::uint8_t>& burst, std::size_t first, std::size_t last) {
  return {burst.begin() + static_cast<long>(first), burst.begin() + static_cast<long>(last) + 1};
}

// The phase of a run of dibits, in eighths of a turn, modulo a turn.
std::uint32_t PhaseEighths(const std::vector<std::uint8_t>& burst, std::size_t first, std::size_t last) {
  std::uint32_t sum = 0;
  for (std::size_t i = first; i + 1 <= last; i += 2) {
    const int b1 = burst[i], b2 = burst[i + 1];
    sum += b1 == 0 ? (b2 == 0 ? 1 : 3) : (b2 == 0 ? 7 : 5);
  }
  return sum % 8;
}

// 9.4.4.3.2: normal training sequences 1 and 2, 3 split over the burst's edges.
TEST(HalyardTxBurst, EdgesTrainingAndWholeTurnsOfPhaseForEveryKind) {
  Phy phy = MakePhy(262, 1001, 17);
  std::mt19937 random(4);
  for (std::uint8_t kind : {kBurstSync, kBurstSchF, kBurstTch72, kBurstTch48, kBurstTch24, kBurstTchS,
                            kBurstStchTchS, kBurstStchStch}) {
    SlotBlock block{};
    block.burst_kind = kind;
    for (auto& b : block.payload) b = kind == kBurstSchF ? 0 : static_cast<std::uint8_t>(random());
    if (kind != kBurstSchF) block.aach[0] = 0x5A;
    std::vector<std::uint8_t> burst(510, 7);
    BuildTxBurst(*phy, block, burst.data());
    SCOPED_TRACE(static_cast<int>(kind));
    EXPECT_EQ(Range(burst, 0, 11), BitsOf("000110101101"));
    EXPECT_EQ(Range(burst, 500, 509), BitsOf("1011011100"));
    if (kind == kBurstSync) {
      EXPECT_EQ(Range(burst, 14, 93), BitsOf("11111111" "0000000000000000000000000000000000000000000000000000000000000000"
                                             "11111111"));
      EXPECT_EQ(Range(burst, 214, 251), BitsOf("11000001100111001110100111000001100111"));
      EXPECT_EQ(PhaseEighths(burst, 12, 215), 0u);
      EXPECT_EQ(PhaseEighths(burst, 216, 499), 0u);
    } else {
      EXPECT_EQ(Range(burst, 244, 265),
                BitsOf(kind >= kBurstStchTchS ? "0111101001000011011110" : "1101000011101001110100"));
      EXPECT_EQ(PhaseEighths(burst, 12, 243), 0u);
      EXPECT_EQ(PhaseEighths(burst, 244, 499), 0u);
    }
  }
}

// The BSCH of a cell whose code is all zero is scrambled with the all-ones
// code's sequence, otherwise with the all-zero code's (as the standard has it).
TEST(HalyardTxBurst, SyncBurstBschScrambling) {
  SlotBlock block{};
  block.burst_kind = kBurstSync;
  const radio::SyncPdu sync{1, 17, 0, 18, 1, 262, 1001};
  const auto bsch = radio::BytesOfBits(radio::SyncPduBits(sync));
  std::copy(bsch.begin(), bsch.end(), block.payload);
  const radio::Bits expected = radio::EncodeChannel(radio::Channel::kBsch, radio::SyncPduBits(sync),
                                                    radio::ScramblingSequence(0, 0, 0, 120));
  std::vector<std::uint8_t> burst(510);
  Phy cell = MakePhy(262, 1001, 17);
  BuildTxBurst(*cell, block, burst.data());
  EXPECT_EQ(Range(burst, 94, 213), expected);
  Phy zero = MakePhy(0, 0, 0);
  BuildTxBurst(*zero, block, burst.data());
  EXPECT_EQ(Range(burst, 94, 213), radio::EncodeChannel(radio::Channel::kBsch, radio::SyncPduBits(sync),
                                                         radio::ScramblingSequence(1023, 16383, 63, 120)));
}

TEST(HalyardTxBurst, RawAndUndefinedKinds) {
  Phy phy = MakePhy(1, 1, 1);
  SlotBlock block{};
  block.burst_kind = kBurstRaw;
  for (std::size_t i = 0; i < kPayloadBytes; ++i) block.payload[i] = static_cast<std::uint8_t>(i * 37 + 1);
  std::vector<std::uint8_t> burst(510);
  BuildTxBurst(*phy, block, burst.data());
  radio::Bits raw = radio::BitsOfBytes(block.payload, 64);
  raw.resize(510);
  EXPECT_EQ(burst, raw);
  // A kind with no burst writes only the training edges; the rest stays.
  for (std::uint8_t kind : {std::uint8_t{kBurstNone}, std::uint8_t{kBurstControlBoth}, std::uint8_t{13}}) {
    std::vector<std::uint8_t> stale(510, 1);
    block.burst_kind = kind;
    BuildTxBurst(*phy, block, stale.data());
    EXPECT_EQ(Range(stale, 0, 11), BitsOf("000110101101"));
    EXPECT_EQ(Range(stale, 12, 499), std::vector<std::uint8_t>(488, 1));
  }
}

TEST(HalyardModulation, SlotsOf680PairsAtTheAmplitudeFromPhaseZero) {
  Phy phy = MakePhy(1, 2, 3);
  SlotBlock block{};
  block.burst_kind = kBurstSchF;
  std::vector<IqPair> out(681);
  std::mt19937 random(2);
  for (int slot = 0; slot < 6; ++slot) {
    for (auto& b : block.payload) b = static_cast<std::uint8_t>(random());
    BuildTxBurst(*phy, block, phy->tx_bits.data());
    std::uint32_t count = 0;
    ModulateBurst(*phy, out.data(), count);
    EXPECT_EQ(count, 680u) << "slot " << slot;
    // The first symbol is one dibit's step from phase 0: bits 0-1 (0, 0) give +pi/4.
    EXPECT_NEAR(std::atan2(phy->tx_symbols[0].q, phy->tx_symbols[0].i), std::numbers::pi / 4, 1e-6);
    EXPECT_NEAR(std::hypot(phy->tx_symbols[0].i, phy->tx_symbols[0].q), 14745.1494, 0.01);
    EXPECT_NEAR(phy->tx_symbols[0].i, 10426.3945, 0.01);
    // Each half (bits 12-243 and 244-499) turns the modulated phase a whole
    // number of times: symbols 5 (bits 10-11), 121 (242-243) and 249
    // (498-499) are one point.
    for (std::size_t k : {121u, 249u}) {
      EXPECT_NEAR(phy->tx_symbols[k].i, phy->tx_symbols[5].i, 0.01) << "symbol " << k;
      EXPECT_NEAR(phy->tx_symbols[k].q, phy->tx_symbols[5].q, 0.01) << "symbol " << k;
    }
  }
}

// scipy's frequency response of the shaper's taps: the square root of a
// raised-cosine spectrum of roll-off 0.35 (flat to 5850 Hz, half power at
// 9 kHz, nothing beyond 12150 Hz), within the ripple of a +-10 symbol filter.
TEST(HalyardModulation, PulseShaperTapsAgainstScipy) {
  const auto& taps = PulseShaperTaps();
  EXPECT_NEAR(taps[80], 1.094484f, 5e-6f);
  std::ostringstream list;
  for (float t : taps) list << t << ",";
  const std::string script =
      "import numpy as np\nfrom scipy.signal import freqz\n"
      "h=np.array([" + list.str() + "])\n"
      "fs=144000.0\nf=np.linspace(0,20000,401)\n_,H=freqz(h,worN=f,fs=fs)\nH=np.abs(H)/8\n"
      "a=0.35\nfn=9000.0\n"
      "rc=np.where(f<=fn*(1-a),1.0,np.where(f>=fn*(1+a),0.0,0.5*(1+np.cos(np.pi/(2*a*fn)*(f-fn*(1-a))))))\n"
      "print('%.5f' % np.max(np.abs(H-np.sqrt(rc))))\n";
  // The process's own script file, removed once read: copies of this test
  // run side by side.
  const std::string path = ::testing::TempDir() + "/halyard_rrc_check_" + std::to_string(::getpid()) + ".py";
  std::FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs(script.c_str(), file);
  std::fclose(file);
  int status = 0;
  const std::string output = q4700_test::CommandOutput(std::string(PYTHON3_PATH) + " " + path, status);
  std::remove(path.c_str());
  ASSERT_EQ(status, 0) << "python3 with numpy and scipy is needed";
  EXPECT_LT(std::stod(output), 0.03) << output;
}

// The cell's downlink as a mobile hears it: the test radio finds the
// synchronisation burst, reads SYNC, SYSINFO, the AACH, a MAC-RESOURCE on
// SCH/F and two STCH, through noise and a carrier offset.
TEST(HalyardModulation, TestRadioReadsTheCellsDownlink) {
  struct Case {
    double frequency_hz;
    double noise_power;  // per sample, against symbols of about 14745
  };
  const Case cases[] = {{0.0, 0.0}, {100.0, 2e6}, {-100.0, 2e6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frequency_hz);
    Phy phy = MakePhy(262, 1001, 17);
    const radio::SyncPdu sync{1, 17, 2, 18, 5, 262, 1001};
    radio::SysinfoPdu sysinfo{};
    sysinfo.main_carrier = 1234;
    sysinfo.band = 4;
    sysinfo.duplex_spacing = 2;
    sysinfo.hyperframe_present = true;
    sysinfo.hyperframe = 777;
    const radio::Bits resource = radio::MacResourceBits(0x123456, radio::LlcMmLocationUpdateDemand(1, 3), 268);
    const radio::Bits stch1 = radio::MacResourceBits(0x00ABCD, {}, 124);
    const radio::Bits stch2 = radio::MacResourceBits(0x0FEDCB, {1, 0, 1}, 124);
    std::vector<SlotBlock> slots(5);
    auto put = [](SlotBlock& b, const radio::Bits& bits, std::size_t byte) {
      const auto bytes = radio::BytesOfBits(bits);
      std::copy(bytes.begin(), bytes.end(), b.payload + byte);
    };
    slots[0].burst_kind = kBurstSchF;
    put(slots[0], resource, 0);
    slots[1].burst_kind = kBurstSync;
    put(slots[1], radio::SyncPduBits(sync), 0);
    put(slots[1], radio::SysinfoPduBits(sysinfo), kBlock2Byte);
    slots[2].burst_kind = kBurstSchF;
    put(slots[2], resource, 0);
    slots[3].burst_kind = kBurstStchStch;
    put(slots[3], stch1, 0);
    put(slots[3], stch2, kBlock2Byte);
    slots[4] = slots[1];
    for (std::size_t i = 0; i < slots.size(); ++i) {
      slots[i].aach[0] = static_cast<std::uint8_t>(0x40 + i);
      slots[i].aach[1] = 0x9C;
    }
    std::vector<IqPair> stream;
    for (const SlotBlock& s : slots) {
      BuildTxBurst(*phy, s, phy->tx_bits.data());
      std::vector<IqPair> out(681);
      std::uint32_t count = 0;
      ModulateBurst(*phy, out.data(), count);
      stream.insert(stream.end(), out.begin(), out.begin() + count);
    }
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0.0, std::sqrt(c.noise_power / 2.0));
    for (std::size_t n = 0; n < stream.size(); ++n) {
      const std::complex<double> v =
          std::complex<double>(stream[n].I, stream[n].Q) *
              std::polar(1.0, 2 * std::numbers::pi * c.frequency_hz * n / 48000.0) +
          (c.noise_power > 0 ? std::complex<double>(noise(random), noise(random)) : 0.0);
      stream[n] = IqPair{static_cast<std::int16_t>(std::lround(v.real())), static_cast<std::int16_t>(std::lround(v.imag()))};
    }
    const radio::DownlinkReading reading = radio::ReadDownlink(stream);
    ASSERT_TRUE(reading.synchronised);
    ASSERT_TRUE(reading.sync.has_value());
    EXPECT_EQ(reading.sync->colour_code, 17u);
    EXPECT_EQ(reading.sync->mcc, 262u);
    EXPECT_EQ(reading.sync->mnc, 1001u);
    EXPECT_EQ(reading.sync->timeslot, 2u);
    // The shaper delays the signal by its 10 symbols: the last slot is not whole.
    ASSERT_EQ(reading.slots.size(), 4u);
    EXPECT_NEAR(reading.symbol_offset, 10 * 48000.0 / 18000.0, 0.5);
    EXPECT_TRUE(reading.slots[0].block1_ok);
    EXPECT_EQ(reading.slots[0].block1, resource);
    const radio::DownlinkSlot& s1 = reading.slots[1];
    ASSERT_EQ(s1.kind, radio::DownlinkSlot::Kind::kSync);
    EXPECT_TRUE(s1.block1_ok);
    EXPECT_TRUE(s1.block2_ok);
    const radio::SysinfoPdu got = radio::ParseSysinfo(s1.block2);
    EXPECT_EQ(got.main_carrier, 1234u);
    EXPECT_EQ(got.band, 4u);
    EXPECT_EQ(got.duplex_spacing, 2u);
    EXPECT_EQ(got.hyperframe, 777u);
    EXPECT_EQ(s1.aach, (0x41u << 6) | (0x9Cu >> 2));
    const radio::DownlinkSlot& s2 = reading.slots[2];
    ASSERT_EQ(s2.kind, radio::DownlinkSlot::Kind::kNormal1);
    EXPECT_TRUE(s2.block1_ok);
    EXPECT_EQ(s2.block1, resource);
    EXPECT_EQ(radio::ParseMacResource(s2.block1).address, 0x123456u);
    EXPECT_EQ(s2.aach, (0x42u << 6) | (0x9Cu >> 2));
    EXPECT_EQ(s2.aach_errors, 0u);
    const radio::DownlinkSlot& s3 = reading.slots[3];
    ASSERT_EQ(s3.kind, radio::DownlinkSlot::Kind::kNormal2);
    EXPECT_TRUE(s3.block1_ok && s3.block2_ok);
    EXPECT_EQ(s3.block1, stch1);
    EXPECT_EQ(s3.block2, stch2);
  }
}

}  // namespace tx_burst_test
}  // namespace
