// The test radio's reading of a downlink's MAC PDUs from decoded slots, on
// blocks built here bit by bit from EN 300 392-2 clause 21: PDUs that a
// cell's traffic channel sends in its frame 18 (SACCH) beside others,
// fragmented across multiframes or ending with their block.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testing/tetra_radio/downlink_sdus.h"
#include "testing/tetra_radio/tetra_radio.h"

namespace tetra_radio {
namespace {

constexpr std::size_t kSchF = 268;
constexpr std::size_t kSchHd = 124;
constexpr std::uint32_t kTalker = 0x00ABCE;
constexpr std::uint32_t kGroup = 0x00F123;

Bits Pattern(std::size_t n) {
  Bits b;
  for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>((i * 7 + 3) % 5 < 2));
  return b;
}

// Channel allocation (21.5.2): quit and go (type 2), no timeslot, up and
// downlink, carrier 3600, monitoring pattern 3: 25 bits.
Bits Deassignment() {
  Bits b;
  PutField(b, 2, 2), PutField(b, 0, 4), PutField(b, 3, 2), PutField(b, 1, 1), PutField(b, 0, 1);
  PutField(b, 3600, 12), PutField(b, 0, 1), PutField(b, 3, 2);
  return b;
}

// MAC-RESOURCE (21.4.3.1) to an SSI with length indication `li` (63: the
// start of a fragmentation), an optional channel allocation and the
// TM-SDU's bits; `fill` says whether fill bits follow.
Bits Resource(std::uint32_t ssi, unsigned li, bool fill, const Bits& tm_sdu, bool deassign = false) {
  Bits b;
  PutField(b, 0, 2), PutField(b, fill ? 1 : 0, 1), PutField(b, 0, 1), PutField(b, 0, 2), PutField(b, 0, 1);
  PutField(b, li, 6), PutField(b, 1, 3), PutField(b, ssi, 24);
  PutField(b, 0, 1), PutField(b, 0, 1), PutField(b, deassign ? 1 : 0, 1);
  if (deassign) {
    const Bits a = Deassignment();
    b.insert(b.end(), a.begin(), a.end());
  }
  b.insert(b.end(), tm_sdu.begin(), tm_sdu.end());
  return b;
}

// MAC-END (21.4.3.3) with a channel allocation and the rest of the TM-SDU.
Bits End(unsigned li, bool fill, const Bits& rest) {
  Bits b;
  PutField(b, 1, 2), PutField(b, 1, 1), PutField(b, fill ? 1 : 0, 1), PutField(b, 0, 1), PutField(b, li, 6);
  PutField(b, 0, 1), PutField(b, 1, 1);
  const Bits a = Deassignment();
  b.insert(b.end(), a.begin(), a.end());
  b.insert(b.end(), rest.begin(), rest.end());
  if (fill) b.push_back(1);
  b.resize(li * 8, 0);
  return b;
}

// PDUs one after the other, fill bits (a 1, then 0s) to `size`.
Bits BlockOf(const std::vector<Bits>& pdus, std::size_t size) {
  Bits b;
  for (const Bits& p : pdus) b.insert(b.end(), p.begin(), p.end());
  if (b.size() < size) b.push_back(1);
  b.resize(size, 0);
  return b;
}

// The null PDU that ends a block (address type 0).
Bits Null() {
  Bits b;
  PutField(b, 0, 2), PutField(b, 1, 1), PutField(b, 0, 4), PutField(b, 2, 6), PutField(b, 0, 3);
  return b;
}

DownlinkSlot FullSlot(const Bits& block) {
  DownlinkSlot s{};
  s.kind = DownlinkSlot::Kind::kNormal1;
  s.block1 = block;
  s.block1_ok = true;
  return s;
}

DownlinkSlot HalfSlots(bool ok1 = true, bool ok2 = true) {
  DownlinkSlot s{};
  s.kind = DownlinkSlot::Kind::kNormal2;
  s.block1 = BlockOf({Null()}, kSchHd);
  s.block2 = BlockOf({Null()}, kSchHd);
  s.block1_ok = ok1;
  s.block2_ok = ok2;
  return s;
}

// A synchronisation burst: the BSCH, and the broadcast in block 2.
DownlinkSlot Sync() {
  DownlinkSlot s{};
  s.kind = DownlinkSlot::Kind::kSync;
  s.block1.assign(60, 0);
  s.block2 = BlockOf({Bits{1, 0, 0, 0}}, kSchHd);  // SYSINFO
  s.block1_ok = s.block2_ok = true;
  return s;
}

std::vector<DownlinkSdu> To(const std::vector<DownlinkSdu>& sdus, std::uint32_t ssi) {
  std::vector<DownlinkSdu> out;
  for (const DownlinkSdu& s : sdus)
    if (s.address == ssi) out.push_back(s);
  return out;
}

// A traffic channel's frame 18 (a full slot) carries two PDUs to the
// talker and the start of a deassigning PDU to the group, which its next
// frame 18 without the broadcast ends with a MAC-END holding the channel
// allocation alone: the slots between, on its timeslot and the others,
// carry stolen half slots with null PDUs, or the broadcast. A lost block
// on its timeslot ends the reassembly; one on another timeslot does not.
TEST(DownlinkSdus, ATmSduStartedInAFullSlotEndsInTheMacEndOfALaterFrame18) {
  const Bits release = Pattern(32);  // the LLC PDU with its CMCE D-RELEASE
  const Bits first = BlockOf({Resource(kTalker, 11, false, Pattern(45)), Resource(kTalker, 13, false, Pattern(36), true),
                              Resource(kGroup, 63, true, release)},
                             kSchF);
  ASSERT_EQ(first.size(), kSchF);
  struct Case {
    std::string name;
    std::vector<DownlinkSlot> between;  // on the channel's timeslot
    DownlinkSlot beside;                // on the other timeslots
    bool read;
  };
  const std::vector<Case> cases = {
      {"stolen half slots", {HalfSlots(), HalfSlots()}, HalfSlots(), true},
      {"the broadcast in a frame 18", {HalfSlots(), Sync(), HalfSlots()}, Sync(), true},
      {"a full slot of signalling", {FullSlot(BlockOf({Null()}, kSchF))}, HalfSlots(), true},
      {"a block lost on another timeslot", {HalfSlots()}, HalfSlots(false, false), true},
      {"a block lost on its timeslot", {HalfSlots(), HalfSlots(true, false)}, HalfSlots(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownlinkReading reading;
    reading.slots.push_back(FullSlot(first));
    for (const DownlinkSlot& s : c.between) {
      for (int other = 0; other < 3; ++other) reading.slots.push_back(c.beside);
      reading.slots.push_back(s);
    }
    for (int other = 0; other < 3; ++other) reading.slots.push_back(c.beside);
    const std::size_t end_slot = reading.slots.size();
    reading.slots.push_back(FullSlot(BlockOf({End(5, true, {}), Null()}, kSchF)));

    const std::vector<DownlinkSdu> sdus = ReadDownlinkSdus(reading);
    EXPECT_EQ(To(sdus, kTalker).size(), 2u);
    const std::vector<DownlinkSdu> group = To(sdus, kGroup);
    if (!c.read) {
      EXPECT_TRUE(group.empty());
      continue;
    }
    ASSERT_EQ(group.size(), 1u);
    EXPECT_EQ(group[0].tm_sdu, release);
    EXPECT_EQ(group[0].slot, end_slot);
    EXPECT_EQ(group[0].allocated_timeslots, 0u);
  }
}

// The length indication counts whole octets; a PDU that ends with a block
// of 268 or 124 bits has it rounded up (SCH/F's largest is 34 octets, 272
// bits). One that runs an octet or more past its block is not read.
TEST(DownlinkSdus, APduEndingWithItsBlockHasItsLengthRoundedUp) {
  struct Case {
    std::string name;
    std::size_t block, before, tm_bits;
    unsigned li;
    bool read;
  };
  const std::vector<Case> cases = {
      {"third PDU of a full slot, 100 bits as 13 octets", kSchF, 168, 57, 13, true},
      {"a full slot's single PDU as 34 octets", kSchF, 0, 225, 34, true},
      {"a half slot's single PDU as 16 octets", kSchHd, 0, 81, 16, true},
      {"an octet and a half past the block", kSchF, 168, 57, 14, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bits> pdus;
    if (c.before > 0) {
      pdus.push_back(Resource(kTalker, 11, false, Pattern(45)));
      pdus.push_back(Resource(kTalker, static_cast<unsigned>((c.before - 88) / 8), false, Pattern(c.before - 88 - 43)));
    }
    pdus.push_back(Resource(kGroup, c.li, false, Pattern(c.tm_bits)));
    const Bits block = BlockOf(pdus, c.block);
    ASSERT_EQ(block.size(), c.block);
    DownlinkReading reading;
    if (c.block == kSchF) {
      reading.slots.push_back(FullSlot(block));
    } else {
      DownlinkSlot s = HalfSlots();
      s.block1 = block;
      reading.slots.push_back(s);
    }
    const std::vector<DownlinkSdu> sdus = ReadDownlinkSdus(reading);
    EXPECT_EQ(To(sdus, kTalker).size(), c.before > 0 ? 2u : 0u);
    const std::vector<DownlinkSdu> group = To(sdus, kGroup);
    if (!c.read) {
      EXPECT_TRUE(group.empty());
      continue;
    }
    ASSERT_EQ(group.size(), 1u);
    EXPECT_EQ(group[0].tm_sdu, Pattern(c.tm_bits));
  }
}

}  // namespace
}  // namespace tetra_radio
