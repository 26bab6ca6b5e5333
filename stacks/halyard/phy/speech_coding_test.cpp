// The test radio's speech traffic channel (TCH/S) held to the standard's
// rules, and the cell's speech coding held to the test radio's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "platform/tetra_coding.h"
#include "stacks/halyard/phy/channel_coding.h"
#include "stacks/halyard/phy/phy_object.h"
#include "stacks/halyard/phy/tx_burst.h"
#include "testing/tetra_radio/tetra_radio.h"

namespace {
namespace speech_coding_test {

namespace radio = tetra_radio;
using radio::Bits;
using radio::Soft;

Bits RandomBits(std::size_t n, std::mt19937& random) {
  Bits b(n);
  for (auto& v : b) v = static_cast<std::uint8_t>(random() & 1u);
  return b;
}

Soft Noisy(const Bits& bits, double sigma, std::mt19937& random) {
  std::normal_distribution<double> noise(0.0, sigma);
  Soft soft(bits.size());
  for (std::size_t i = 0; i < bits.size(); ++i) soft[i] = (bits[i] != 0 ? 1.0 : -1.0) + noise(random);
  return soft;
}

// The positions of the ones in a slot coded without scrambling.
std::set<std::size_t> Ones(const Bits& coded) {
  std::set<std::size_t> ones;
  for (std::size_t i = 0; i < coded.size(); ++i)
    if (coded[i] != 0) ones.insert(i);
  return ones;
}

// One speech bit (1-based in its ACELP frame) set, everything else 0 and no
// scrambling: the coded slot's ones where the standard's rules put them,
// worked out by hand. Class 0 goes uncoded; a full slot alternates the two
// frames' bits through each class and writes the 432 coded bits into 24
// rows of 18, read by columns; a half slot takes the (216, 101) block
// interleaver. Class 1's first bit (frame bit 58) starts the trellis: its
// rate-1/3 response G1 11111, G2 11011, G3 10101 kept at 8/12 (G1 every
// step, G2 every other, G3 never) gives coded class-1 bits 0, 1, 2, 3, 5, 6,
// 7, i.e. coded bits 102..109 but 106.
TEST(TestRadioSpeech, ASpeechBitLandsWhereTheStandardPutsIt) {
  struct Case {
    bool full;
    std::size_t frame, bit;  // frame 0 or 1; bit 1..137
    std::set<std::size_t> ones;
  };
  const Case cases[] = {
      {true, 0, 35, {0}},                              // class 0, first entry: coded bit 0
      {true, 1, 35, {24}},                             // frame 2's turn: coded bit 1, the second row
      {true, 0, 137, {245}},                           // class 0's last entry of frame 1: coded bit 100
      {true, 1, 137, {269}},                           // and of frame 2: coded bit 101
      {true, 0, 58, {6, 30, 293, 317, 341, 365, 413}},  // class 1's first bit
      {false, 0, 35, {101}},                           // half slot, class 0's first entry
      {false, 0, 137, {(51 * 101) % 216}},             // its last
  };
  const Bits clear(432, 0);
  for (const Case& c : cases) {
    Bits frames(c.full ? 274 : 137, 0);
    frames[c.frame * radio::kSpeechFrameBits + c.bit - 1] = 1;
    const Bits coded = c.full ? radio::EncodeSpeech(frames, clear) : radio::EncodeSpeechHalf(frames, clear);
    ASSERT_EQ(coded.size(), c.full ? 432u : 216u);
    EXPECT_EQ(Ones(coded), c.ones) << (c.full ? "full" : "half") << " slot, frame " << c.frame + 1 << " bit " << c.bit;
  }
  // The code is linear: silence codes to the scrambling sequence itself.
  const Bits sequence = radio::ScramblingSequence(262, 1001, 17, 432);
  EXPECT_EQ(radio::EncodeSpeech(Bits(274, 0), sequence), sequence);
}

// The uncoded class 0 of an ACELP frame (bit numbers 1..137).
const std::set<std::size_t> kClass0Bits = {35,  36,  37,  38,  39,  40,  41,  42,  43,  47,  48,  56,  61,
                                           62,  63,  64,  65,  66,  67,  68,  69,  70,  74,  75,  83,  88,
                                           89,  90,  91,  92,  93,  94,  95,  96,  97,  101, 102, 110, 115,
                                           116, 117, 118, 119, 120, 121, 122, 123, 124, 128, 129, 137};
// And its class 2, the bits the check bits cover.
const std::set<std::size_t> kClass2Bits = {1,  2,  3,  4,  9,  10, 11,  12,  18,  19,  20,  21,  27,  28, 29,
                                           30, 31, 32, 51, 52, 53, 78, 79, 80, 105, 106, 107, 132, 133, 134};

// Through noise the coded classes come back whole while the uncoded class 0
// takes the channel's errors; the class-2 check bits flag every block whose
// class 2 came out wrong.
TEST(TestRadioSpeech, TheProtectedClassesSurviveNoiseAndTheCheckFlagsClassTwoErrors) {
  std::mt19937 random(54);
  const Bits sequence = radio::ScramblingSequence(262, 1001, 17, 432);
  constexpr std::size_t kBlocks = 40;
  for (const bool full : {true, false}) {
    const std::size_t frames_bits = full ? 274 : 137;
    std::size_t class0_hit = 0, coded_hit = 0, passed = 0;
    for (std::size_t n = 0; n < kBlocks; ++n) {
      const Bits frames = RandomBits(frames_bits, random);
      const Bits coded = full ? radio::EncodeSpeech(frames, sequence) : radio::EncodeSpeechHalf(frames, sequence);
      bool ok = false;
      const Soft soft = Noisy(coded, 0.5, random);  // about 2.3 % of the bits wrong
      const Bits decoded = full ? radio::DecodeSpeech(soft, sequence, ok) : radio::DecodeSpeechHalf(soft, sequence, ok);
      ASSERT_EQ(decoded.size(), frames_bits);
      bool class0_wrong = false, coded_wrong = false;
      for (std::size_t i = 0; i < frames_bits; ++i) {
        if (decoded[i] != frames[i]) (kClass0Bits.contains(i % radio::kSpeechFrameBits + 1) ? class0_wrong : coded_wrong) = true;
      }
      class0_hit += class0_wrong ? 1 : 0;
      coded_hit += coded_wrong ? 1 : 0;
      passed += ok ? 1 : 0;
    }
    const char* what = full ? "full slot" : "half slot";
    EXPECT_GE(class0_hit, kBlocks / 2) << what;
    EXPECT_LE(coded_hit, 2u) << what;
    EXPECT_GE(passed, kBlocks - 2) << what;
  }
  // Much more noise: whatever the decoder makes of class 2, a wrong one is flagged.
  std::size_t wrong = 0;
  for (std::size_t n = 0; n < 60; ++n) {
    const Bits frames = RandomBits(274, random);
    bool ok = true;
    const Bits decoded = radio::DecodeSpeech(Noisy(radio::EncodeSpeech(frames, sequence), 1.3, random), sequence, ok);
    bool class2_right = true;
    for (std::size_t i = 0; i < frames.size(); ++i)
      if (kClass2Bits.contains(i % radio::kSpeechFrameBits + 1)) class2_right = class2_right && decoded[i] == frames[i];
    if (class2_right) continue;
    ++wrong;
    EXPECT_FALSE(ok) << "block " << n;
  }
  EXPECT_GT(wrong, 20u);
}

// The cell's speech coder against the test radio's (written apart, from the
// standard), bit for bit on random frames, and each decoding the other's.
TEST(TestRadioSpeech, TheCellsSpeechCodingAgreesWithTheTestRadios) {
  using namespace halyard::phy;
  std::vector<std::uint8_t> sequence(kScramblingBits);
  plat::tetra::ScramblingSequence(plat::tetra::ExtendedColourCode(262, 1001, 17), sequence.data(), sequence.size());
  const Bits radio_sequence(sequence.begin(), sequence.end());
  std::mt19937 random(4700);
  CoderWork work{};
  for (const LogicalChannelCode code : {kTchSFull, kTchSHalf}) {
    const std::size_t k1 = ChannelCodingTable[code].k1, k3 = ChannelCodingTable[code].k3;
    for (int n = 0; n < 20; ++n) {
      const Bits frames = RandomBits(k1, random);
      const std::vector<std::uint8_t> bytes = radio::BytesOfBits(frames);
      std::vector<std::uint8_t> burst(432, 9);
      EncodeSpeechBlock(work, bytes.data(), code, sequence.data(), burst.data());
      const Bits expected =
          code == kTchSFull ? radio::EncodeSpeech(frames, radio_sequence) : radio::EncodeSpeechHalf(frames, radio_sequence);
      ASSERT_EQ(Bits(burst.begin(), burst.begin() + static_cast<long>(k3)), expected) << "code " << code << " frames " << n;

      std::vector<std::int8_t> soft(k3);
      Soft radio_soft(k3);
      for (std::size_t i = 0; i < k3; ++i) {
        soft[i] = expected[i] != 0 ? 90 : -90;
        radio_soft[i] = expected[i] != 0 ? 1.0 : -1.0;
      }
      std::vector<std::uint8_t> out(64, 0xEE);
      EXPECT_TRUE(DecodeSpeechBlock(work, soft.data(), code, sequence.data(), out.data())) << "code " << code;
      EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + static_cast<long>(bytes.size())), bytes);
      bool ok = false;
      const Bits back = code == kTchSFull ? radio::DecodeSpeech(radio_soft, radio_sequence, ok)
                                          : radio::DecodeSpeechHalf(radio_soft, radio_sequence, ok);
      EXPECT_TRUE(ok);
      EXPECT_EQ(back, frames);
    }
  }
}

// The cell's downlink speech slots, built and modulated by the cell, read
// by the test radio: a full slot of two frames (training sequence 1) and a
// slot whose first half is stolen (STCH) beside one frame.
TEST(TestRadioSpeech, TheTestRadioReadsTheCellsSpeechSlots) {
  using namespace halyard::phy;
  struct PhyDeleter {
    void operator()(PhyObject* p) const { PhyDestroy(p); }
  };
  const std::unique_ptr<PhyObject, PhyDeleter> phy(PhyCreate());
  PhySetScramblingCode(*phy, 262, 1001, 17);
  std::mt19937 random(18);
  const Bits two = RandomBits(274, random), one = RandomBits(137, random);
  const Bits stch = radio::MacResourceBits(0x00ABCD, {}, 124);
  auto put = [](SlotBlock& b, const Bits& bits, std::size_t byte) {
    const auto bytes = radio::BytesOfBits(bits);
    std::copy(bytes.begin(), bytes.end(), b.payload + byte);
  };
  std::vector<SlotBlock> slots(4);
  slots[0].burst_kind = kBurstSync;
  put(slots[0], radio::SyncPduBits({1, 17, 1, 18, 5, 262, 1001}), 0);
  put(slots[0], radio::SysinfoPduBits({}), kBlock2Byte);
  slots[1].burst_kind = kBurstTchS;
  put(slots[1], two, 0);
  slots[2].burst_kind = kBurstStchTchS;
  put(slots[2], stch, 0);
  put(slots[2], one, kBlock2Byte);
  slots[3] = slots[0];
  std::vector<IqPair> stream;
  for (const SlotBlock& b : slots) {
    BuildTxBurst(*phy, b, phy->tx_bits.data());
    std::vector<IqPair> out(681);
    std::uint32_t count = 0;
    ModulateBurst(*phy, out.data(), count);
    stream.insert(stream.end(), out.begin(), out.begin() + count);
  }
  const radio::DownlinkReading reading = radio::ReadDownlink(stream);
  ASSERT_TRUE(reading.sync.has_value());
  ASSERT_GE(reading.slots.size(), 3u);
  const Bits cell = radio::ScramblingSequence(262, 1001, 17, 432);
  bool ok = false;
  ASSERT_EQ(reading.slots[1].kind, radio::DownlinkSlot::Kind::kNormal1);
  EXPECT_FALSE(reading.slots[1].block1_ok);  // not signalling: its SCH/F check fails
  EXPECT_EQ(radio::DownlinkSpeech(reading.slots[1], cell, ok), two);
  EXPECT_TRUE(ok);
  const radio::DownlinkSlot& stolen = reading.slots[2];
  ASSERT_EQ(stolen.kind, radio::DownlinkSlot::Kind::kNormal2);
  EXPECT_TRUE(stolen.block1_ok);
  EXPECT_EQ(stolen.block1, stch);
  ok = false;
  EXPECT_EQ(radio::DownlinkSpeech(stolen, cell, ok), one);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(radio::DownlinkSpeech(reading.slots[0], cell, ok).has_value());  // a synchronisation burst
}

}  // namespace speech_coding_test
}  // namespace
