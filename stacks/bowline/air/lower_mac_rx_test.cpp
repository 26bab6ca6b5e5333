// The lower MAC's receive side: mobile bursts from the test's own builder
// (and the site's own base-station bursts where those are what is heard),
// as soft bits or as samples through the air, decoded into SlotBurstRecords.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/dmr_fec.h"
#include "stacks/bowline/air/burst_coding.h"
#include "stacks/bowline/air/lower_mac.h"
#include "stacks/bowline/air/meas_results.h"
#include "stacks/bowline/air/test_bursts/air_channel.h"
#include "stacks/bowline/air/test_bursts/ms_burst.h"

namespace bowline {
namespace {

using stk::ComplexSample;
using test::SlotBits;

// Collects everything the lower MAC reports through its trace hook, so a test can count text
// messages and inspect check/value pairs. SetUp hands it to the MAC under test; the transmitter in
// BsTransmitter has none.
class RecordingTrace : public LMacTrace {
 public:
  void Text(const char* text) override { texts.emplace_back(text); }
  void Value(std::uint32_t check, std::uint32_t value) override { values.push_back({check, value}); }
  // Counts only whole-string matches, so a message that differs by one character counts zero.
  // Tests compare against exact texts such as "Raw_CleanSlotState()".
  std::size_t Count(const std::string& text) const {
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
  }
  std::vector<std::string> texts;
  std::vector<std::array<std::uint32_t, 2>> values;
};

// Gives a repeatable payload: std::mt19937 is fully specified, so the same seed gives the same
// bytes on every platform. Only the low 8 bits of each 32-bit draw are kept.
std::vector<std::uint8_t> Bytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(random());
  return out;
}

// Turns hard bits into full-confidence soft bits, +127 for a 1 and -127 for a 0, so the decoders
// never see an uncertain bit. A burst is 288 bits long.
std::array<std::int8_t, 288> Soft(const SlotBits& bits) {
  std::array<std::int8_t, 288> soft{};
  for (unsigned i = 0; i < 288; ++i) soft[i] = bits[i] != 0 ? 127 : -127;
  return soft;
}

// Works on a copy and XORs each listed position. A position listed twice is flipped back, which is
// why the case tables list distinct positions.
SlotBits Flipped(SlotBits bits, const std::vector<unsigned>& positions) {
  for (unsigned p : positions) bits[p] ^= 1;
  return bits;
}

// The burst positions the error map marks wrong, and how many it checked.
std::vector<unsigned> WrongBits(const SlotBurstRecord& r) {
  // An empty result also stands for a record whose error map was never filled, and that is
  // distinct from a map that marks nothing.
  std::vector<unsigned> out;
  if (r.error_map.eLogicalChannel != LogicalChannel::kErrorMap) return out;
  // Bytes 36 onward hold one flag per burst bit, first bit in the most significant place. For
  // example, burst bit 4 is byte 36, mask 0x80 >> 4 = 0x08. Bits 0..287 span bytes 36..71.
  for (unsigned i = 0; i < 288; ++i) {
    if ((r.error_map.data[36 + i / 8] >> (7 - i % 8)) & 1) out.push_back(i);
  }
  return out;
}
// The first 36 bytes form the mask of burst bits a code checked, one bit per burst position (36 ×
// 8 = 288). The count of set bits is how many bits were checked.
unsigned CheckedBits(const SlotBurstRecord& r) {
  unsigned n = 0;
  for (unsigned g = 0; g < 36; ++g) n += static_cast<unsigned>(std::popcount(r.error_map.data[g]));
  return n;
}
// Copies the first n bytes into a vector so that gtest can compare payloads and print them when
// they differ.
std::vector<std::uint8_t> PartBytes(const std::uint8_t* data, std::size_t n) { return {data, data + n}; }

// The site's own transmitter: base-station bursts.
struct BsTransmitter {
  // A second lower MAC with its own instance, fully initialised and given the same channel
  // parameters as the receiver under test.
  BsTransmitter() {
    mac.Raw_Init_LMac(false);
    mac.Set_Channel_Parameter(0, 1, 0, 0);
  }
  // Stamps the transmitter's current slot counter into the request, so each burst carries the
  // timing of its own slot. A payload longer than the request's buffer is cut to fit, and an empty
  // one leaves the buffer zeroed.
  BurstRequest Request(LogicalChannel kind, const std::vector<std::uint8_t>& payload) const {
    BurstRequest r{};
    r.slot_counter = instance->slot_counter;
    r.kind = static_cast<std::uint32_t>(kind);
    if (!payload.empty()) std::memcpy(r.payload, payload.data(), std::min(payload.size(), sizeof r.payload));
    return r;
  }
  // Copies the built burst out of ucBurstData before the slot counter advances, because the next
  // build overwrites that buffer. Advancing the counter makes consecutive calls produce
  // consecutive slots, for example alternating TACT time slots.
  SlotBits Bits(LogicalChannel kind, const std::vector<std::uint8_t>& payload) {
    mac.Raw_Build_Burst(0, Request(kind, payload), nullptr);
    const SlotBits bits = instance->ucBurstData;
    mac.Raw_Next_SlotCounter();
    return bits;
  }
  // count goes in as the buffer's capacity and comes back as the number of samples written. The
  // vector is trimmed to that number before the slot counter advances.
  std::vector<ComplexSample> Samples(LogicalChannel kind, const std::vector<std::uint8_t>& payload) {
    std::vector<ComplexSample> out(test::kAirSlot);
    std::uint32_t count = test::kAirSlot;
    mac.Raw_Build_Burst_Bits(0, Request(kind, payload), out.data(), count, nullptr);
    out.resize(count);
    mac.Raw_Next_SlotCounter();
    return out;
  }
  // instance is declared before mac, so it is constructed first and destroyed last. mac only holds
  // its raw pointer.
  std::unique_ptr<LMacInstance> instance = std::make_unique<LMacInstance>();
  CBowline_LMac mac{instance.get()};
};

class LowerMacRx : public ::testing::Test {
 protected:
  // mac_ is released before instance_ is replaced, so the old MAC never outlives the instance it
  // points to. Tests call SetUp again inside their case loops, so this order matters there as
  // well.
  void SetUp() override {
    trace_.texts.clear();
    trace_.values.clear();
    mac_.reset();
    instance_ = std::make_unique<LMacInstance>();
    mac_ = std::make_unique<CBowline_LMac>(instance_.get(), &trace_);
    mac_->Raw_Init_LMac(false);
    ASSERT_TRUE(mac_->Set_Channel_Parameter(0, 1, 0, 0));
  }

  // sync_type tells the decoder which sync was found. kNoSync is used for the embedded-voice
  // bursts that carry no sync word. EXPECT rather than ASSERT lets the record still be returned
  // and checked.
  SlotBurstRecord Receive(const SlotBits& bits, std::uint32_t sync_type, std::uint32_t slot_counter = 0) {
    SlotBurstRecord r{};
    r.slot_counter = slot_counter;
    const auto soft = Soft(bits);
    EXPECT_TRUE(mac_->Raw_Receive_Burst(soft.data(), sync_type, &r));
    return r;
  }
  // Direct access to the receive state, so tests can read the lock, trust and positions and can
  // seed values before a call.
  RxChannel& Rx() { return instance_->rx; }

  // Members are destroyed in reverse order, so mac_ goes before trace_ and instance_, both of
  // which it uses.
  std::unique_ptr<LMacInstance> instance_;
  RecordingTrace trace_;
  std::unique_ptr<CBowline_LMac> mac_;
};

// ---- Decoding of soft bits -------------------------------------------------

TEST_F(LowerMacRx, DecodesAMobileVoiceSuperframeWithItsEmbeddedLcAndReverseChannel) {
  const std::uint8_t lc[9] = {0x00, 0x00, 0x20, 0x00, 0x12, 0x34, 0x00, 0x56, 0x78};
  // The checksum is appended to the LC, and test::EmbeddedLcSignalling splits the result into four
  // fragments, one for each of bursts B to E.
  const unsigned checksum = plat::dmr::EmbeddedLcChecksum(lc);
  const auto fragments = test::EmbeddedLcSignalling(lc, checksum);
  const std::uint32_t rows = ReverseChannelRows(0x5A5, true);
  // The LCSS of bursts B to E: first fragment, continuation, continuation, last. Burst F carries
  // the reverse channel with LCSS 0 instead.
  const unsigned kLcss[4] = {1, 3, 3, 2};
  // A second superframe shows that burst A restarts the voice burst index at 1.
  for (unsigned superframe = 0; superframe < 2; ++superframe) {
    for (unsigned k = 0; k < 6; ++k) {
      SCOPED_TRACE(testing::Message() << "superframe " << superframe << " burst " << k);
      // Each burst gets its own seed, for example seed 13 for superframe 1, burst 3.
      const auto voice = Bytes(27, 10 * superframe + k);
      const SlotBits bits =
          k == 0   ? test::MsVoiceBurst(voice.data())
          : k < 5  ? test::MsEmbeddedVoiceBurst(voice.data(), 1, 0, kLcss[k - 1], fragments[k - 1])
                   : test::MsEmbeddedVoiceBurst(voice.data(), 1, 0, 0, ReverseChannelInterleave(rows));
      // Even slot counters keep every burst on the same time slot. For example, superframe 1,
      // burst 2 uses 2 × (6 + 2) = 16. Only burst A is received with a sync type.
      const SlotBurstRecord r = Receive(bits, k == 0 ? kSyncTypeMsVoice : kNoSync, 2 * (6 * superframe + k));
      EXPECT_EQ(r.voice_burst_index, k + 1);
      EXPECT_EQ(r.source0, 1);
      EXPECT_EQ(r.source1, 2);
      EXPECT_EQ(r.time_slot, 1);
      EXPECT_EQ(r.bit_errors, 0);
      EXPECT_TRUE(r.flags & kBurstFlagDecoded);
      EXPECT_EQ(r.stPayLoad.eLogicalChannel, LogicalChannel::kVoice);
      EXPECT_EQ(r.stPayLoad.bits, 216);
      EXPECT_EQ(PartBytes(r.stPayLoad.data, 27), voice);
      EXPECT_EQ(r.stEmbPdu.eLogicalChannel, k == 0 ? LogicalChannel::kSyncMsVoice : LogicalChannel::kEmb);
      EXPECT_EQ(r.stEmbPdu.ucLogicalChannelCrc, 1);
      // Checked: the sync word, else the EMB, and the embedded bits a code completed.
      EXPECT_EQ(CheckedBits(r), k == 0 ? 48u : k == 4 || k == 5 ? 48u : 16u);
      EXPECT_TRUE(WrongBits(r).empty());
      EXPECT_EQ(r.error_map.ucLogicalChannelCrc, 1);
      if (k == 4) {
        EXPECT_EQ(r.stEmbRevData.eLogicalChannel, LogicalChannel::kEmbeddedFullLc);
        // 77 bits are the 72 LC bits plus the 5-bit checksum. The checksum sits in the top five
        // bits of byte 9, hence the shift by 3.
        EXPECT_EQ(r.stEmbRevData.bits, 77);
        EXPECT_EQ(r.stEmbRevData.ucLogicalChannelCrc, 1);
        EXPECT_EQ(PartBytes(r.stEmbRevData.data, 9), PartBytes(lc, 9));
        EXPECT_EQ(r.stEmbRevData.data[9] >> 3, checksum);
      } else if (k == 5) {
        EXPECT_EQ(r.stEmbRevData.eLogicalChannel, LogicalChannel::kReverseChannel);
        EXPECT_EQ(r.stEmbRevData.ucLogicalChannelCrc, 1);
        // The reverse-channel rows are expected back as four big-endian bytes.
        const std::uint8_t sent[4] = {static_cast<std::uint8_t>(rows >> 24), static_cast<std::uint8_t>(rows >> 16),
                                      static_cast<std::uint8_t>(rows >> 8), static_cast<std::uint8_t>(rows)};
        EXPECT_EQ(PartBytes(r.stEmbRevData.data, 4), PartBytes(sent, 4));
      } else {
        EXPECT_EQ(r.stEmbRevData.eLogicalChannel, LogicalChannel::kNothing);
      }
    }
  }
}

// A CSBK from a mobile with bits flipped before reception: what the codes
// correct is counted and marked where it was wrong; past a code's power the
// part fails with the code's fixed count.
TEST_F(LowerMacRx, DataBurstErrorsAreCorrectedCountedAndMapped) {
  const auto csbk = Bytes(12, 3);
  // The arguments give colour code 1 and data type 3, which the slot-type byte 0x13 checks further
  // down.
  const SlotBits clean = test::MsDataBurst(1, 3, csbk.data());
  // R(3), the BPTC block's first bit, is sent at burst bit 24.
  const struct {
    const char* name;
    std::vector<unsigned> flips;
    bool slot_type_ok;
    std::uint16_t bit_errors;
  } kCases[] = {
      {"clean", {}, true, 0},
      {"two sync bits", {140, 171}, true, 2},
      {"three slot-type bits", {122, 127, 185}, true, 3},
      {"four BPTC bits", {30, 77, 200, 251}, true, 4},
      {"R(3) set", {24}, true, 1},
      {"sync, slot type and BPTC", {150, 131, 180, 40, 260}, true, 5},
      {"four slot-type bits", {122, 127, 185, 189}, false, 12},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fully reset MAC, so the lock and trust left by the previous case do
    // not affect it.
    mac_->Raw_Init_LMac(false);
    const SlotBurstRecord r = Receive(Flipped(clean, c.flips), kSyncTypeMsData);
    EXPECT_EQ(r.bit_errors, c.bit_errors);
    EXPECT_EQ(r.stEmbPdu.eLogicalChannel, LogicalChannel::kSyncMsData);
    EXPECT_EQ(r.stSlotType.eLogicalChannel, LogicalChannel::kSlotType);
    EXPECT_EQ(r.stSlotType.ucLogicalChannelCrc, c.slot_type_ok ? 1 : 0);
    if (c.slot_type_ok) {
      EXPECT_EQ(r.stSlotType.data[0], 0x13) << "colour code 1, CSBK";
      EXPECT_EQ(r.stPayLoad.eLogicalChannel, LogicalChannel::kCsbk);
      EXPECT_EQ(r.stPayLoad.ucLogicalChannelCrc, 1);
      EXPECT_EQ(PartBytes(r.stPayLoad.data, 12), csbk);
      std::vector<unsigned> flips = c.flips;
      // WrongBits returns positions in ascending order, so the expected list is sorted before
      // comparing.
      std::sort(flips.begin(), flips.end());
      EXPECT_EQ(WrongBits(r), flips);
      // Checked are the 48 sync bits, the 20 slot-type bits and the 196 BPTC bits.
      EXPECT_EQ(CheckedBits(r), 48u + 20u + 196u);
      // The error map's CRC flag is 1 only when nothing was found wrong.
      EXPECT_EQ(r.error_map.ucLogicalChannelCrc, c.flips.empty() ? 1 : 0);
      EXPECT_TRUE(r.flags & kBurstFlagDecoded);
    } else {
      EXPECT_EQ(r.stPayLoad.eLogicalChannel, LogicalChannel::kNothing);
      // When the slot type fails, the payload is not decoded at all, so only the sync word is
      // counted as checked.
      EXPECT_EQ(CheckedBits(r), 48u) << "only the sync word";
      EXPECT_FALSE(r.flags & kBurstFlagDecoded);
    }
  }
}

// A BPTC block past its code keeps its slot type but not its payload.
TEST_F(LowerMacRx, BptcBeyondItsPowerFailsThePayloadOnly) {
  const auto csbk = Bytes(12, 4);
  const SlotBits clean = test::MsDataBurst(1, 3, csbk.data());
  // Twenty errors spread over the block.
  std::mt19937 random(12);
  std::vector<unsigned> flips;
  while (flips.size() < 20) {
    // Maps a BPTC index to its burst bit: the first 98 lie at 24..121 and the rest at 190..287.
    // For example, q = 100 gives 192. Duplicates are skipped, so exactly 20 different bits are
    // flipped.
    const unsigned q = random() % 196;
    const unsigned p = q < 98 ? 24 + q : 92 + q;
    if (std::find(flips.begin(), flips.end(), p) == flips.end()) flips.push_back(p);
  }
  SlotBits bits = Flipped(clean, flips);
  // The block's rows and columns settle on another code word far from the
  // one received: beyond the code's four errors, that is refused.
  const BptcDecoded direct = DecodeBptc(bits);
  EXPECT_FALSE(direct.ok);
  EXPECT_GT(direct.corrected, 4u);
  const SlotBurstRecord r = Receive(bits, kSyncTypeMsData);
  EXPECT_EQ(r.stSlotType.ucLogicalChannelCrc, 1);
  EXPECT_EQ(r.stPayLoad.eLogicalChannel, LogicalChannel::kCsbk);
  EXPECT_EQ(r.stPayLoad.ucLogicalChannelCrc, 0);
  EXPECT_EQ(r.stPayLoad.bits, 0);
  EXPECT_GT(r.bit_errors, 0);
  // The slot type and sync still count as checked; the failed block adds nothing.
  EXPECT_EQ(CheckedBits(r), 48u + 20u) << "an uncorrectable block marks nothing";
}

// Voice bursts without sync are taken only from the colour code the slot
// trusts: a corrected EMB credits nothing, an uncorrectable one costs 9.
TEST_F(LowerMacRx, EmbErrorsDecideWhetherAVoiceBurstIsKept) {
  const struct {
    const char* name;
    std::vector<unsigned> flips;
    bool emb_ok;
    bool kept;
    std::uint16_t bit_errors;
  } kCases[] = {
      {"clean", {}, true, true, 0},
      {"one EMB bit", {133}, true, false, 1},
      {"two EMB bits", {133, 175}, true, false, 2},
      {"three EMB bits", {133, 136, 175}, false, false, 9},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    mac_->Raw_Init_LMac(false);
    trace_.texts.clear();
    // A burst A on slot counter 0 starts the superframe, so the embedded burst on counter 2 is
    // taken as burst B, with index 2.
    Receive(test::MsVoiceBurst(Bytes(27, 1).data()), kSyncTypeMsVoice, 0);
    const auto voice = Bytes(27, 2);
    const SlotBurstRecord r =
        Receive(Flipped(test::MsEmbeddedVoiceBurst(voice.data(), 1, 0, 1, 0x12345678), c.flips), kNoSync, 2);
    EXPECT_EQ(r.voice_burst_index, 2);
    EXPECT_EQ(r.stEmbPdu.eLogicalChannel, LogicalChannel::kEmb);
    EXPECT_EQ(r.stEmbPdu.ucLogicalChannelCrc, c.emb_ok ? 1 : 0);
    EXPECT_EQ(r.bit_errors, c.bit_errors);
    EXPECT_EQ(r.stPayLoad.eLogicalChannel, c.kept ? LogicalChannel::kVoice : LogicalChannel::kNothing);
    // The trust-level message appears only when the EMB decoded but the burst was dropped. An
    // uncorrectable EMB drops the burst without it.
    EXPECT_EQ(trace_.Count("Receive_Burst: No data by EMB trustlevel"), c.emb_ok && !c.kept ? 1u : 0u);
    if (c.emb_ok) {
      std::vector<unsigned> flips = c.flips;
      std::sort(flips.begin(), flips.end());
      EXPECT_EQ(WrongBits(r), flips);
    }
  }
}

TEST_F(LowerMacRx, RateOneIsTakenAsItIsAndRateThreeQuarterIsCorrected) {
  BsTransmitter tx;
  const auto rate1 = Bytes(24, 5), rate34 = Bytes(18, 6);
  // The site's data bursts sent with the mobile's data sync and no CACH.
  auto mobile = [](SlotBits bits) {
    std::fill(bits.begin(), bits.begin() + 24, 0);
    test::PutBits(bits, test::kSyncStart, test::kMsDataSyncPattern, 48);
    return bits;
  };
  const std::vector<unsigned> flips = {40, 119, 250};
  SlotBurstRecord r = Receive(Flipped(mobile(tx.Bits(LogicalChannel::kRateOneData, rate1)), flips), kSyncTypeMsData);
  EXPECT_EQ(r.stPayLoad.eLogicalChannel, LogicalChannel::kRateOneData);
  EXPECT_EQ(r.stPayLoad.bits, 192);
  EXPECT_EQ(r.stPayLoad.ucLogicalChannelCrc, 1);
  auto expected = rate1;
  for (unsigned p : flips) {
    // Rate-one bits sit at 24..119 and from 192 on. So 40 becomes bit 16 (byte 2, mask 0x80), 119
    // becomes bit 95 (byte 11, mask 0x01), and 250 becomes bit 154 (byte 19, mask 0x20).
    const unsigned bit = p < 120 ? p - 24 : p - 96;
    expected[bit / 8] ^= static_cast<std::uint8_t>(0x80u >> (bit % 8));
  }
  EXPECT_EQ(PartBytes(r.stPayLoad.data, 24), expected) << "no code: the wrong bits stay";
  // Without a code nothing is detected, so no errors are counted even though three bits are wrong.
  EXPECT_EQ(r.bit_errors, 0);

  r = Receive(Flipped(mobile(tx.Bits(LogicalChannel::kRateThreeQuarterData, rate34)), flips), kSyncTypeMsData);
  EXPECT_EQ(r.stPayLoad.eLogicalChannel, LogicalChannel::kRateThreeQuarterData);
  EXPECT_EQ(r.stPayLoad.bits, 144);
  EXPECT_EQ(r.stPayLoad.ucLogicalChannelCrc, 1);
  EXPECT_EQ(PartBytes(r.stPayLoad.data, 18), rate34);
  // The rate three-quarter code corrects all three flips, counts each one and maps each one at its
  // burst position.
  EXPECT_EQ(r.bit_errors, flips.size());
  EXPECT_EQ(WrongBits(r), flips);
}

TEST_F(LowerMacRx, OriginatorLockMovesOnlyWhenAnotherClassEarnsMoreTrust) {
  BsTransmitter tx;
  const auto csbk = Bytes(12, 7);
  // Two mobile data bursts give the mobile class the lock; each reports source1 2.
  for (unsigned k = 0; k < 2; ++k) {
    EXPECT_EQ(Receive(test::MsDataBurst(1, 3, csbk.data()), kSyncTypeMsData).source1, 2);
  }
  EXPECT_EQ(Rx().originator_in_use, kOriginatorMs);
  // Sentinel positions, checked after the lock change to show they survive the reset.
  Rx().sync_position[0] = 1234;
  Rx().sync_position[1] = 2345;
  // Base-station bursts: class 1 gains 12 a burst, the locked class 2 loses 1.
  const std::uint32_t kSource[3] = {2, 2, 1};
  for (unsigned k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const SlotBurstRecord r = Receive(tx.Bits(LogicalChannel::kCsbk, csbk), kSyncTypeBsData);
    EXPECT_EQ(r.source1, kSource[k]);
    // source0 is 0 when source1 is 1, and 1 when source1 is 2.
    EXPECT_EQ(r.source0, kSource[k] == 1 ? 0 : 1);
  }
  EXPECT_EQ(Rx().originator_in_use, kOriginatorBs);
  EXPECT_EQ(Rx().originator_in_use_copy, kOriginatorBs);
  EXPECT_EQ(Rx().trust[kOriginatorMs], 0) << "the lock change resets the receive state";
  EXPECT_EQ(Rx().trust[kOriginatorBs], 36);
  EXPECT_EQ(Rx().sync_position[0], 1234u) << "but keeps the sync positions";
  EXPECT_EQ(Rx().sync_position[1], 2345u);
  // One mobile burst does not take it back.
  EXPECT_EQ(Receive(test::MsDataBurst(1, 3, csbk.data()), kSyncTypeMsData).source1, 1);
}

TEST_F(LowerMacRx, AForcedOriginatorLocksAtOnceAndHolds) {
  BsTransmitter tx;
  // Forcing is refused on channel 1 and for originator value 4, and neither refusal changes the
  // receive state.
  EXPECT_FALSE(mac_->Receive_Force_Originator(1, kOriginatorMs));
  EXPECT_FALSE(mac_->Receive_Force_Originator(0, 4));
  EXPECT_EQ(Rx().forced_originator, 0u);
  EXPECT_EQ(Rx().originator_in_use, kOriginatorNone);

  ASSERT_TRUE(mac_->Receive_Force_Originator(0, kOriginatorMs));
  EXPECT_EQ(Rx().originator_in_use, kOriginatorMs);
  // While forced, twelve base-station bursts with different payloads are all still reported as
  // mobile-sourced.
  for (unsigned k = 0; k < 12; ++k) {
    EXPECT_EQ(Receive(tx.Bits(LogicalChannel::kCsbk, Bytes(12, k)), kSyncTypeBsData).source1, 2) << k;
  }
  // Back to automatic: the base station's trust now decides.
  ASSERT_TRUE(mac_->Receive_Force_Originator(0, kOriginatorNone));
  // After returning to automatic, a single base-station burst is enough to move the lock.
  EXPECT_EQ(Receive(tx.Bits(LogicalChannel::kCsbk, Bytes(12, 99)), kSyncTypeBsData).source1, 1);
}

TEST_F(LowerMacRx, BurstsWithoutSyncCleanAVoiceSlotOnTheTwentyFifth) {
  std::mt19937 random(11);
  // Random bits, so no burst has a sync the receiver accepts.
  auto noise = [&random] {
    SlotBits bits{};
    for (auto& b : bits) b = static_cast<std::uint8_t>(random() & 1);
    return bits;
  };
  for (const bool tscc : {false, true}) {
    SCOPED_TRACE(tscc ? "TSCC slot" : "voice slot with automatic detection");
    // Each mode starts from a full reset, so the six voice syncs begin from zero trust.
    mac_->Raw_Init_LMac(false);
    // Voice syncs enough for the channel to trust the mobile beyond the 25 slots.
    for (unsigned k = 0; k < 6; ++k) Receive(test::MsVoiceBurst(Bytes(27, k).data()), kSyncTypeMsVoice);
    EXPECT_EQ(Rx().stSlot[0].content, kContentVoice);
    if (tscc) {
      // Puts slot 0 into the mode that, as checked below, ends with content kContentControl. In
      // this mode the sync-less count never cleans the slot.
      ASSERT_TRUE(mac_->Set_Slot_Parameter_Receive(0, 0));
    }
    for (unsigned n = 1; n <= 30; ++n) {
      trace_.texts.clear();
      Receive(noise(), kNoSync);
      // In the automatic voice slot the slot state is cleaned exactly once, at the 25th burst
      // without sync. In the TSCC slot it never is.
      EXPECT_EQ(trace_.Count("Raw_CleanSlotState()"), !tscc && n == 25 ? 1u : 0u) << n;
    }
    EXPECT_EQ(Rx().stSlot[0].content, tscc ? kContentControl : kContentUnknown);
  }
}

// The site's own bursts heard back: the CACH's TACT gives the time slot, and
// four fragments LCSS 1, 3, 3, 2 a short LC whose C_SYS_Parms carry the
// common slot counter.
TEST_F(LowerMacRx, CachFragmentsAssembleTheShortLcAndItsCommonSlotCounter) {
  // SLCO 2, 14-bit system code, registration 1, common slot counter 0x15A, an 8-bit CRC.
  const std::uint8_t slc[5] = {0x2A, 0xBC, 0x75, 0xA6, 0x90};
  // The counter takes the low 5 bits of slc[2] and the high 4 bits of slc[3]: 0x75 & 0x1F = 0x15,
  // shifted to 0x150, plus 0xA6 >> 4 = 0xA gives 0x15A.
  ASSERT_EQ((slc[2] & 0x1F) << 4 | slc[3] >> 4, 0x15A);
  for (const bool skip_one : {false, true}) {
    SCOPED_TRACE(skip_one ? "fragments 1, 3, 2" : "fragments 1, 3, 3, 2");
    mac_->Raw_Init_LMac(false);
    BsTransmitter tx;
    // A 36-bit short LC. Eight idle bursts then carry two cycles of four CACH fragments.
    ASSERT_TRUE(tx.mac.Build_ShortLC(0, slc, 36));
    std::vector<SlotBits> bursts;
    for (unsigned k = 0; k < 8; ++k) bursts.push_back(tx.Bits(LogicalChannel::kIdle, {}));
    // One CACH bit of the first burst is flipped, so that burst counts 1 error, mapped at position
    // 4.
    bursts[0][4] ^= 1;  // a TACT bit
    // Dropping the third burst removes the first continuation fragment, so the first short LC
    // never completes.
    if (skip_one) bursts.erase(bursts.begin() + 2);
    for (unsigned k = 0; k < bursts.size(); ++k) {
      SCOPED_TRACE(k);
      const SlotBurstRecord r = Receive(bursts[k], kSyncTypeBsData);
      EXPECT_EQ(r.cach.eLogicalChannel, LogicalChannel::kCachReceived);
      // With a burst dropped, list index k = 2 is sent slot 3. The TC then alternates with the
      // sent slot: even slots give time slot 1.
      const unsigned sent_slot = skip_one && k >= 2 ? k + 1 : k;
      EXPECT_EQ(r.time_slot, sent_slot % 2 + 1) << "TC of the TACT";
      EXPECT_EQ(r.bit_errors, k == 0 ? 1 : 0);
      if (k == 0) {
        EXPECT_EQ(WrongBits(r), std::vector<unsigned>{4});
      }
      // The second cycle carries the null message.
      const bool completed = (!skip_one && sent_slot == 3) || sent_slot == 7;
      EXPECT_EQ(r.short_lc.ucLogicalChannelCrc, completed ? 1 : 0);
      if (completed && sent_slot == 3) {
        EXPECT_EQ(r.short_lc.eLogicalChannel, LogicalChannel::kShortLc);
        EXPECT_EQ(r.short_lc.bits, 36);
        EXPECT_EQ(PartBytes(r.short_lc.data, 4), PartBytes(slc, 4));
        // 36 bits fill four bytes and the top half of the fifth, so only that nibble is compared.
        EXPECT_EQ(r.short_lc.data[4] & 0xF0, slc[4] & 0xF0);
      }
      // Known from the short LC on, and counted every fourth slot.
      const std::uint16_t expected = skip_one || k < 3 ? kCommonSlotCounterUnknown : k < 6 ? 0x15A : 0x15B;
      EXPECT_EQ(r.common_slot_counter, expected);
    }
  }
}

TEST_F(LowerMacRx, SelfSynchronisationBurstsAreTheSitesOwnOnly) {
  BsTransmitter tx;
  tx.mac.Raw_Build_SelfSync_Burst(0, nullptr);
  // The burst is copied out of ucBurstData before Bits builds the next one into the same buffer.
  const SlotBits own = tx.instance->ucBurstData;
  // A data-type 15 burst without the markers.
  const SlotBits stranger = tx.Bits(LogicalChannel::kSelfSync, Bytes(12, 8));
  // The last parameter is set to 1, which later tests show as the base-station-sourced search. The
  // site's own self-sync burst is accepted only in this setting.
  ASSERT_TRUE(mac_->Set_Channel_Parameter(0, 1, 0, 1));
  SlotBurstRecord r = Receive(own, kSyncTypeBsData);
  EXPECT_EQ(r.stPayLoad.eLogicalChannel, LogicalChannel::kSelfSyncReceived);
  EXPECT_EQ(r.stPayLoad.ucLogicalChannelCrc, 1);
  // An accepted self-sync burst gives 96 bits. The stranger burst, without the markers, is typed
  // the same way but gives no bits and CRC 0.
  EXPECT_EQ(r.stPayLoad.bits, 96);
  r = Receive(stranger, kSyncTypeBsData);
  EXPECT_EQ(r.stPayLoad.eLogicalChannel, LogicalChannel::kSelfSyncReceived);
  EXPECT_EQ(r.stPayLoad.ucLogicalChannelCrc, 0);
  EXPECT_EQ(r.stPayLoad.bits, 0);
  // Heard by a site receiving mobiles, its own burst is not taken either.
  ASSERT_TRUE(mac_->Set_Channel_Parameter(0, 1, 0, 0));
  EXPECT_EQ(Receive(own, kSyncTypeBsData).stPayLoad.ucLogicalChannelCrc, 0);
}

TEST_F(LowerMacRx, SyncTypesBeyondNineAreRefused) {
  const auto soft = Soft(test::MsVoiceBurst(Bytes(27, 1).data()));
  SlotBurstRecord r{};
  r.slot_counter = 77;
  const SlotBurstRecord before = r;
  for (std::uint32_t type : {10u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(mac_->Raw_Receive_Burst(soft.data(), type, &r));
    // A refused call leaves the whole record byte-for-byte as it was, including the slot counter
    // of 77.
    EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
    ASSERT_FALSE(trace_.values.empty());
    EXPECT_EQ(trace_.values.back()[0], kCheckRefusedSyncType);
  }
  // The refused bursts took no lock, and the reverse-channel sync type is still accepted
  // afterwards.
  EXPECT_EQ(Rx().originator_in_use, kOriginatorNone);
  EXPECT_TRUE(mac_->Raw_Receive_Burst(soft.data(), kSyncTypeMsReverseChannel, &r));
  EXPECT_EQ(r.stEmbPdu.eLogicalChannel, LogicalChannel::kSyncMsReverseChannel);
}

// ---- Channel and slot parameters of the receive side ----------------------

TEST_F(LowerMacRx, PhysicalModesBuildTheirReceiver) {
  PhyChannel& phy = mac_->Phy();
  ASSERT_NE(phy.receiver, nullptr) << "the start-up receiver";
  // The start-up receiver's window holds three slots of 1440 samples each.
  EXPECT_EQ(phy.receiver->buffer_size(), 3 * 1440u);
  const std::uint32_t mode3[2] = {1, 3}, mode0[2] = {1, 0}, mode2[2] = {1, 2};
  // Mode 3 removes both the receiver and the modulator. Mode 0 creates them again, with the search
  // offset 540.
  ASSERT_TRUE(mac_->Raw_Create_PhyObjects(mode3));
  EXPECT_EQ(phy.receiver, nullptr);
  EXPECT_EQ(phy.modulator, nullptr);
  ASSERT_TRUE(mac_->Raw_Create_PhyObjects(mode0));
  ASSERT_NE(phy.receiver, nullptr);
  EXPECT_NE(phy.modulator, nullptr);
  EXPECT_EQ(phy.receiver->sync_offset(), 540u) << "MS-sourced search";
  ASSERT_TRUE(mac_->Raw_Create_PhyObjects(mode2));
  EXPECT_EQ(phy.receiver->buffer_size(), 2 * 1440u) << "two-slot window";
  EXPECT_EQ(phy.two_slot_receive, 1);

  // The same receive type leaves the receiver as it is; another switches its search.
  ASSERT_TRUE(mac_->Raw_Create_PhyObjects(mode0));
  const dmrRx* receiver = phy.receiver.get();
  // 6240 samples are one slot at 208000/s. They reach the receiver as 1440 samples, the same 30 ms
  // at 48000/s.
  std::vector<ComplexSample> slot(6240, ComplexSample{1, 0});
  std::uint32_t count = 6240;
  SlotBurstRecord info{};
  // A single slot does not yet fill the window, so nothing is decoded. count is unchanged, meaning
  // every sample was consumed.
  EXPECT_FALSE(mac_->Receive_Burst(slot.data(), &count, &info, nullptr));
  EXPECT_EQ(count, 6240u);
  const std::uint32_t filled = phy.receiver->fill_level();
  EXPECT_EQ(filled, 1440u);
  // The same receive type keeps the same receiver object and its buffered samples.
  ASSERT_TRUE(mac_->Set_Channel_Parameter(0, 2, 0, 0));
  EXPECT_EQ(phy.receiver.get(), receiver);
  EXPECT_EQ(phy.receiver->fill_level(), filled);
  ASSERT_TRUE(mac_->Set_Channel_Parameter(0, 2, 0, 1));
  EXPECT_EQ(phy.receiver->sync_offset(), 660u) << "BS-sourced search";
  // The value 16 is refused and the search offset stays as it was.
  EXPECT_FALSE(mac_->Set_Channel_Parameter(0, 16, 0, 0));
  EXPECT_EQ(phy.receiver->sync_offset(), 660u);
  // A receiver made again keeps the stored receive type.
  ASSERT_TRUE(mac_->Raw_Create_PhyObjects(mode3));
  ASSERT_TRUE(mac_->Raw_Create_PhyObjects(mode0));
  EXPECT_EQ(phy.receiver->sync_offset(), 660u);
  // Without a receiver (mode 3) a slot of samples is stamped, not decoded.
  ASSERT_TRUE(mac_->Raw_Create_PhyObjects(mode3));
  count = 6240;
  // With no receiver the call still reports the slot as handled, stamps its time and leaves the
  // record undecoded.
  EXPECT_TRUE(mac_->Receive_Burst(slot.data(), &count, &info, nullptr));
  EXPECT_EQ(info.stEmbPdu.eLogicalChannel, LogicalChannel::kNothing);
  EXPECT_NE(info.time_s, 0u);
}

TEST_F(LowerMacRx, SlotReceiveModesAndResets) {
  // Slot 2 and mode 2 are both refused.
  EXPECT_FALSE(mac_->Set_Slot_Parameter_Receive(2, 0));
  EXPECT_FALSE(mac_->Set_Slot_Parameter_Receive(0, 2));
  // Slot counter 1 puts the burst on slot index 1.
  Receive(test::MsVoiceBurst(Bytes(27, 1).data()), kSyncTypeMsVoice, 1);
  EXPECT_EQ(Rx().stSlot[1].voice_burst_index, 1);
  // The stored mode is not the argument: 0 stores 1 with control content, and 1 stores 0 with
  // unknown content. Leaving voice also clears the voice burst index and traces the switch-off
  // once.
  ASSERT_TRUE(mac_->Set_Slot_Parameter_Receive(1, 0));
  EXPECT_EQ(Rx().stSlot[1].mode, 1u);
  EXPECT_EQ(Rx().stSlot[1].content, kContentControl);
  EXPECT_EQ(Rx().stSlot[1].voice_burst_index, 0);
  EXPECT_EQ(trace_.Count("Switch off voice superframe"), 1u);
  ASSERT_TRUE(mac_->Set_Slot_Parameter_Receive(1, 1));
  EXPECT_EQ(Rx().stSlot[1].mode, 0u);
  EXPECT_EQ(Rx().stSlot[1].content, kContentUnknown);

  // A partial reset keeps the forced originator and the sync positions only.
  ASSERT_TRUE(mac_->Receive_Force_Originator(0, kOriginatorMs));
  Rx().sync_position[0] = 818;
  Rx().frequency_offset[0] = 0.5f;
  // A partial reset keeps the forced originator and the sync position. It clears the frequency
  // offset and the lock, makes the common slot counter unknown and sets slot_parity to 1.
  mac_->Raw_Init_LMac(true);
  EXPECT_EQ(Rx().forced_originator, kOriginatorMs);
  EXPECT_EQ(Rx().sync_position[0], 818u);
  EXPECT_EQ(Rx().frequency_offset[0], 0.0f);
  EXPECT_EQ(Rx().originator_in_use, kOriginatorNone);
  EXPECT_EQ(Rx().common_slot_counter, kCommonSlotCounterUnknown);
  EXPECT_EQ(Rx().slot_parity, 1);
  // A full reset also clears what the partial one kept.
  mac_->Raw_Init_LMac(false);
  EXPECT_EQ(Rx().forced_originator, kOriginatorNone);
  EXPECT_EQ(Rx().sync_position[0], 0u);
}

TEST_F(LowerMacRx, ChannelSyncedLocksAveragesAndFrees) {
  dmrRx& receiver = *mac_->Phy().receiver;
  Rx().last_sync_position = 835;
  // With no averaging running, mode 2 sets the search to the last sync position.
  mac_->Set_Channel_Synced(0, 2);  // no averaging running: the last position
  EXPECT_EQ(receiver.search_position(), 835);
  // Mode 1 starts averaging, seeded with the last position, so the count is 1 and the sum is 835.
  mac_->Set_Channel_Synced(0, 1);
  EXPECT_EQ(receiver.search_position(), 835);
  EXPECT_EQ(Rx().position_count, 1u);
  EXPECT_EQ(Rx().position_sum, 835);
  Rx().position_sum += 846 + 840;
  Rx().position_count += 2;
  // Mode 2 ends the averaging: (835 + 846 + 840) / 3 = 840.33, which sets 840 and resets the count
  // to 0.
  mac_->Set_Channel_Synced(0, 2);
  EXPECT_EQ(receiver.search_position(), 840);
  EXPECT_EQ(Rx().position_count, 0u);
  mac_->Set_Channel_Synced(1, 0);
  EXPECT_EQ(receiver.search_position(), 840) << "another channel is refused";
  // Mode 7 sets the search position to -1.
  mac_->Set_Channel_Synced(0, 7);
  EXPECT_EQ(receiver.search_position(), -1);
}

// ---- Slots of samples through the air --------------------------------------

// Physical mode 0: the lower MAC takes 6240 samples a slot at 208000/s.
class LowerMacRxMode0 : public LowerMacRx {
 protected:
  void SetUp() override {
    LowerMacRx::SetUp();
    const std::uint32_t mode0[2] = {1, 0};
    ASSERT_TRUE(mac_->Raw_Create_PhyObjects(mode0));
    // A fresh results object for each SetUp; Feed writes into it.
    measurement_ = std::make_unique<DmrMeasResults>();
  }
  // Hands the slots over one by one; the record of the last.
  SlotBurstRecord Feed(const std::vector<ComplexSample>& at48k, std::size_t slots) {
    // The air is built at 48000/s and interpolated to 208000/s, kMode0Slot samples a slot. Even
    // slot counters keep every slot on the same time slot.
    const auto fast = test::InterpolateTo208k(at48k);
    SlotBurstRecord r{};
    for (std::size_t k = 0; k < slots; ++k) {
      r = SlotBurstRecord{};
      r.slot_counter = static_cast<std::uint32_t>(2 * k);
      // ready is cleared before each slot, so its final value comes from the last slot only.
      measurement_->ready = 0;
      std::uint32_t count = test::kMode0Slot;
      const bool handled = mac_->Receive_Burst(fast.data() + k * test::kMode0Slot, &count, &r, measurement_.get());
      // The first two slots only fill the three-slot window. The third call returns the first
      // burst sent.
      EXPECT_EQ(handled, k >= 2) << "the window holds three slots";
      EXPECT_EQ(count, test::kMode0Slot);
    }
    return r;
  }
  std::unique_ptr<DmrMeasResults> measurement_;
};

TEST_F(LowerMacRxMode0, MobileBurstsAreFoundDecodedAndJudged) {
  const auto csbk = Bytes(12, 21), voice = Bytes(27, 22);
  const SlotBits data = test::MsDataBurst(1, 3, csbk.data());
  // Two slot-type flips and three BPTC flips, within what each code corrects.
  const std::vector<unsigned> correctable = {122, 185, 40, 200, 251};
  // Three slot-type flips and four BPTC flips, each at the most its code corrects.
  const std::vector<unsigned> correctable2 = {131, 183, 189, 30, 77, 120, 266};
  const std::vector<unsigned> beyond = {122, 127, 185, 189};
  enum Payload { kNone, kCsbk, kVoiceFrames };
  const struct {
    const char* name;
    bool base_station;  // the site's own CSBK instead of the mobile's burst
    SlotBits burst;
    test::Channel channel;
    const char* accepted;  // nullptr: not accepted
    Payload payload;
    std::uint8_t slot_type;
    std::vector<unsigned> wrong;
  } kCases[] = {
      {"clean CSBK", false, data, {}, "Data accept by stPayLoad.ucLogicalChannelCrc", kCsbk, 0x13, {}},
      {"clean voice", false, test::MsVoiceBurst(voice.data()), {}, "Voice accept by TS", kVoiceFrames, 0, {}},
      {"CSBK, +500 Hz, noise and errors the codes correct", false, Flipped(data, correctable), {500, 0.3, 0},
       "Data accept by stPayLoad.ucLogicalChannelCrc", kCsbk, 0x13, correctable},
      {"CSBK, -600 Hz, errors the codes correct", false, Flipped(data, correctable2), {-600, 0, 0},
       "Data accept by stPayLoad.ucLogicalChannelCrc", kCsbk, 0x13, correctable2},
      {"CSBK, slot type beyond its code", false, Flipped(data, beyond), {}, nullptr, kNone, 0, {}},
      {"CSBK of colour code 5", false, test::MsDataBurst(5, 3, csbk.data()), {},
       "Data accept by stPayLoad.ucLogicalChannelCrc", kCsbk, 0x53, {}},
      {"base-station CSBK", true, {}, {}, nullptr, kNone, 0, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case restarts from a fresh MAC and receiver, so lock and trust do not carry over
    // between cases.
    SetUp();
    std::vector<ComplexSample> air;
    if (c.base_station) {
      BsTransmitter tx;
      for (unsigned k = 0; k < 4; ++k) {
        const auto s = tx.Samples(LogicalChannel::kCsbk, csbk);
        air.insert(air.end(), s.begin(), s.end());
      }
    } else {
      // Three voice bursts follow the tested one, so the window has the slots it needs.
      air = test::Transmit({c.burst, test::MsVoiceBurst(Bytes(27, 1).data()), test::MsVoiceBurst(Bytes(27, 2).data()),
                            test::MsVoiceBurst(Bytes(27, 3).data())},
                           c.channel);
    }
    const SlotBurstRecord r = Feed(air, 3);
    // Exactly one acceptance message, or exactly one refusal message when the case expects no
    // acceptance.
    EXPECT_EQ(trace_.Count(c.accepted != nullptr ? c.accepted : "Raw_Receive_Burst_Decode: No measurement by not accepted burst!"), 1u);
    EXPECT_EQ(measurement_->ready, c.accepted != nullptr ? 1 : 0) << "a refused burst gives no measurement";
    if (c.base_station) {
      EXPECT_EQ(r.stEmbPdu.eLogicalChannel, LogicalChannel::kNothing) << "no mobile sync";
      EXPECT_FALSE(r.flags & kBurstFlagFrequencyErrorValid);
      continue;
    }
    EXPECT_EQ(r.source1, 2);
    EXPECT_TRUE(r.flags & kBurstFlagFrequencyErrorValid);
    EXPECT_NEAR(r.frequency_error, c.channel.offset_hz, 25.0);
    // The measurement's offset is scaled by 648 and must agree with the channel within 25 Hz, as
    // the record's frequency error does.
    EXPECT_NEAR(measurement_->frequency_offset * 648.0, c.channel.offset_hz, 25.0);
    EXPECT_EQ(r.stEmbPdu.eLogicalChannel, c.payload == kVoiceFrames ? LogicalChannel::kSyncMsVoice
                                                                     : LogicalChannel::kSyncMsData);
    if (c.payload == kCsbk) {
      EXPECT_EQ(r.stSlotType.data[0], c.slot_type);
      EXPECT_EQ(r.stPayLoad.eLogicalChannel, LogicalChannel::kCsbk);
      EXPECT_EQ(r.stPayLoad.ucLogicalChannelCrc, 1);
      EXPECT_EQ(PartBytes(r.stPayLoad.data, 12), csbk);
    } else if (c.payload == kVoiceFrames) {
      EXPECT_EQ(r.stPayLoad.eLogicalChannel, LogicalChannel::kVoice);
      EXPECT_EQ(PartBytes(r.stPayLoad.data, 27), voice);
      EXPECT_EQ(measurement_->voice_burst_index, 1);
    } else {
      EXPECT_EQ(r.stSlotType.ucLogicalChannelCrc, 0);
      EXPECT_EQ(r.stPayLoad.eLogicalChannel, LogicalChannel::kNothing);
      // The failed slot type gives the fixed count of 12, so no per-bit map is checked.
      EXPECT_EQ(r.bit_errors, 12);
      continue;
    }
    // Every error corrected is counted and mapped where it was.
    std::vector<unsigned> wrong = c.wrong;
    std::sort(wrong.begin(), wrong.end());
    EXPECT_EQ(WrongBits(r), wrong);
    // Every corrected error is both mapped and counted, so the count equals the number of flips.
    EXPECT_EQ(r.bit_errors, wrong.size());
  }
}

// In tracked search the burst is timed against the expected position, and
// positions are averaged while the upper MAC aligns.
TEST_F(LowerMacRxMode0, TrackedReceptionTimesBurstsAndAveragesTheirPositions) {
  std::vector<SlotBits> slots;
  for (unsigned k = 0; k < 8; ++k) slots.push_back(test::MsVoiceBurst(Bytes(27, 30 + k).data()));
  // Eight voice bursts on an ideal channel, fed one slot at a time.
  const auto fast = test::InterpolateTo208k(test::Transmit(slots, {}));
  std::uint32_t position = 0;
  for (std::size_t k = 0; k < 7; ++k) {
    SCOPED_TRACE(k);
    SlotBurstRecord r{};
    std::uint32_t count = test::kMode0Slot;
    mac_->Receive_Burst(fast.data() + k * test::kMode0Slot, &count, &r, nullptr);
    // The first two slots only fill the window.
    if (k < 2) continue;
    // The first decoded burst is found in free search. Its position becomes the sync position, and
    // averaging starts.
    if (k == 2) {
      EXPECT_FALSE(r.flags & kBurstFlagTimingValid) << "free search";
      position = Rx().last_sync_position;
      EXPECT_EQ(Rx().sync_position[0], position);
      mac_->Set_Channel_Synced(0, 1);
      continue;
    }
    EXPECT_EQ(r.stEmbPdu.eLogicalChannel, LogicalChannel::kSyncMsVoice);
    EXPECT_TRUE(r.flags & kBurstFlagTimingValid);
    // One sample at 48000/s lasts about 20.8 µs, hence the 21 µs bound.
    EXPECT_LE(std::abs(r.timing_offset_us), 21) << "within a sample of the tracked position";
    // The seed from Set_Channel_Synced counts 1, plus one for each tracked burst. So at k = 3 the
    // count is 2.
    EXPECT_EQ(Rx().position_count, k - 1);
  }
  mac_->Set_Channel_Synced(0, 2);
  // Since every burst sits at the same place, the average lands within one sample of the first
  // position.
  EXPECT_NEAR(mac_->Phy().receiver->search_position(), static_cast<double>(position), 1.0);
}

// Two sync candidates in the window: when the one chosen is refused, the
// other is decoded from the state before, and the slot is dropped once.
TEST_F(LowerMacRx, ARefusedCandidateGivesWayToTheNextAndTheWindowMovesOneSlot) {
  const auto csbk1 = Bytes(12, 41), csbk2 = Bytes(12, 42);
  const std::vector<unsigned> beyond = {122, 127, 185, 189};
  // The first sync is the stronger (the second's first symbols are weakened).
  auto weakened = [](SlotBits slot) {
    for (unsigned k = 0; k < 7; ++k) slot[test::kSyncStart + 2 * k + 1] = 0;
    return slot;
  };
  for (const bool second_good : {true, false}) {
    SCOPED_TRACE(second_good ? "second candidate accepted" : "neither accepted");
    SetUp();  // 48000 samples/s straight to the receiver
    const SlotBits first = Flipped(test::MsDataBurst(1, 3, csbk1.data()), beyond);
    SlotBits second = weakened(test::MsDataBurst(1, 3, csbk2.data()));
    // In the second run the other candidate also fails its slot type.
    if (!second_good) second = Flipped(second, beyond);
    // Starting 255 samples late, the window holds both syncs in its search range.
    const auto air = test::Transmit({first, second, test::MsVoiceBurst(Bytes(27, 3).data()),
                                     test::MsVoiceBurst(Bytes(27, 4).data()), test::MsVoiceBurst(Bytes(27, 5).data())},
                                    {0, 0, 255});
    SlotBurstRecord r{};
    for (std::size_t k = 0; k < 3; ++k) {
      r = SlotBurstRecord{};
      std::uint32_t count = test::kAirSlot;
      mac_->Receive_Burst(air.data() + k * test::kAirSlot, &count, &r, nullptr);
    }
    dmrRx& receiver = *mac_->Phy().receiver;
    // The fallback to the next candidate happens exactly once.
    EXPECT_EQ(trace_.Count("GetNextBurst() from m_ulResultBufferUsed."), 1u);
    // Taking the later candidate drops one slot, so two slots remain buffered.
    EXPECT_EQ(receiver.fill_level(), 2 * test::kAirSlot) << "one slot dropped";
    // The slot counts once towards trust (12) even though two candidates were decoded in it.
    EXPECT_EQ(Rx().trust[kOriginatorMs], 12) << "the slot counted once";
    if (second_good) {
      EXPECT_EQ(PartBytes(r.stPayLoad.data, 12), csbk2);
      EXPECT_EQ(r.stPayLoad.ucLogicalChannelCrc, 1);
      // The sync position comes only from an accepted burst.
      EXPECT_EQ(Rx().sync_position[0], Rx().last_sync_position);
      EXPECT_NE(Rx().sync_position[0], 0u);
    } else {
      EXPECT_EQ(r.stSlotType.ucLogicalChannelCrc, 0) << "the slot as first decoded";
      EXPECT_EQ(r.bit_errors, 12);
      EXPECT_EQ(Rx().sync_position[0], 0u) << "no position taken";
    }
    // The next slot is searched in step.
    std::uint32_t count = test::kAirSlot;
    r = SlotBurstRecord{};
    // After the drop the window is in step, so the next slot is decoded at once and its samples
    // are all consumed.
    EXPECT_TRUE(mac_->Receive_Burst(air.data() + 3 * test::kAirSlot, &count, &r, nullptr));
    EXPECT_EQ(count, test::kAirSlot);
    EXPECT_EQ(receiver.fill_level(), 2 * test::kAirSlot);
  }
}

TEST_F(LowerMacRx, SelfSynchronisationFollowsTheSitesOwnBursts) {
  // Base-station-sourced search, the setting in which the site's own self-sync bursts are
  // accepted.
  ASSERT_TRUE(mac_->Set_Channel_Parameter(0, 1, 0, 1));
  BsTransmitter tx;
  std::vector<ComplexSample> air;
  for (unsigned k = 0; k < 4; ++k) {
    std::vector<ComplexSample> s(test::kAirSlot);
    std::uint32_t count = test::kAirSlot;
    // Each slot is modulated in full, and the counter advances so the four slots are consecutive.
    tx.mac.Raw_Modulate_Burst(0, s.data(), count, nullptr);
    tx.mac.Raw_Next_SlotCounter();
    air.insert(air.end(), s.begin(), s.begin() + count);
  }
  SlotBurstRecord r{};
  // Four slots fed through the three-slot window give two decoded bursts.
  for (std::size_t k = 0; k < 4; ++k) {
    r = SlotBurstRecord{};
    r.slot_counter = static_cast<std::uint32_t>(k);
    std::uint32_t count = test::kAirSlot;
    mac_->Receive_Burst(air.data() + k * test::kAirSlot, &count, &r, nullptr);
  }
  // Both decoded bursts are accepted as the site's own self-sync bursts.
  EXPECT_EQ(trace_.Count("Self-Sync accepted"), 2u);
  EXPECT_EQ(r.stPayLoad.eLogicalChannel, LogicalChannel::kSelfSyncReceived);
  EXPECT_EQ(r.source1, 1);
  // Following the site's own burst sets both time slots' positions to the last sync position.
  EXPECT_EQ(Rx().sync_position[0], Rx().sync_position[1]) << "both slots follow the own burst";
  EXPECT_EQ(Rx().sync_position[0], Rx().last_sync_position);
}

}  // namespace
}  // namespace bowline
