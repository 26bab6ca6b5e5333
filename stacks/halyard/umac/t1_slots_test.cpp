// The T1 test mode run by the upper MAC: its T1 timeslots carry the PHY's
// test signal, the mobile's loop-back of the PN9 payload is evaluated slot by
// slot, and each multiframe's counts (the first after the switch excepted)
// reach layer 3 as one T1 indication.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "stacks/halyard/phy/t1_mode.h"
#include "stacks/halyard/umac/umac_fixture.h"

namespace halyard::umac {
namespace t1_slots {

using testing::UmacFixture;

StructBsTetraMsg T1ModeRequest(std::uint8_t loopback_type) {
  StructBsTetraMsg m = testing::ModeRequest(BsTetraMsgType_T1ModeRequest);
  std::uint8_t* b = reinterpret_cast<std::uint8_t*>(&m);
  b[2] = 17;  // colour code
  const std::uint16_t mcc = 262, mnc = 1001, carrier = 1234;
  std::memcpy(b + 4, &mcc, 2);
  std::memcpy(b + 6, &mnc, 2);
  std::memcpy(b + 8, &carrier, 2);
  b[10] = 4, b[11] = 2, b[12] = 5;
  b[19] = loopback_type;
  b[20] = 1;  // loop-back
  return m;
}

TEST(HalyardT1Slots, LoopBackErrorsOfEachFrameReachLayer3InTheMultiframeReport) {
  UmacFixture f;
  f.umac.HandleMsg(T1ModeRequest(1));
  // Errors the mobile's echo carries in frames 1, 2 and 3 of timeslot 1 of
  // the second multiframe (the first is not reported).
  const std::vector<std::vector<std::size_t>> flips = {{}, {100}, {0, 7, 215, 216, 431}};
  IqPair pairs[681];
  for (int k = 0; k < 3 * 72; ++k) {
    std::uint32_t count = 0;
    const std::uint32_t n = f.umac.GenerateNextDownlinkSlot(pairs, count);
    const std::uint32_t frame = (n % 72) / 4;  // 0-based
    if (n % 4 != 0 || n < 72 || n >= 144 || frame >= flips.size()) continue;
    // The test signal's TCH/7.2 payload, echoed with the frame's errors.
    phy::SlotBlock echo = f.data->astSlotBlock[0];
    ASSERT_EQ(echo.burst_kind, phy::kBurstTch72);
    for (const std::size_t bit : flips[frame]) echo.payload[bit / 8] ^= static_cast<std::uint8_t>(0x80u >> (bit % 8));
    echo.handled = 1;
    echo.check_flags = phy::kCheckBlock1;
    f.umac.HandleDecodedUplink(echo);
  }
  phy::SlotBlock next{};
  next.slot_counter = 144;  // the third multiframe begins: the second is reported
  next.handled = 1;
  f.umac.HandleDecodedUplink(next);

  std::vector<const StructBsTetraMsg*> reports;
  for (const auto& m : f.to_l3) {
    if (m.ucType == BsTetraMsgType_T1Indication) reports.push_back(&m);
  }
  ASSERT_EQ(reports.size(), 1u);
  phy::StructT1Indication r;
  std::memcpy(&r, reports[0], sizeof r);
  EXPECT_EQ(r.ucMode, 4);
  EXPECT_EQ(r.ucLoopbackType, 1);
  for (std::size_t frame = 0; frame < flips.size(); ++frame) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(r.astEntry[frame].ulBlock1Bits, 432u);
    EXPECT_EQ(r.astEntry[frame].ulBlock1Errors, flips[frame].size());
  }
  EXPECT_EQ(r.astEntry[flips.size()].ucBurstCode, 0);
}

TEST(HalyardT1Slots, FrameEighteenCarriesTheT1SynchronisationAndOtherSlotsNullPdus) {
  UmacFixture f;
  f.umac.HandleMsg(T1ModeRequest(2));
  IqPair pairs[681];
  int half_slot_nulls = 0;
  for (int k = 0; k < 72; ++k) {
    std::uint32_t count = 0;
    const std::uint32_t n = f.umac.GenerateNextDownlinkSlot(pairs, count);
    const phy::SlotBlock& b = f.data->astSlotBlock[n % 4];
    const std::uint32_t frame = (n % 72) / 4 + 1, tn = n % 4 + 1;
    SCOPED_TRACE(n);
    if (frame == 18 && (tn == 1 || tn == 3)) {
      EXPECT_EQ(b.burst_kind, phy::kBurstSync);
    } else if (frame < 18 && tn == 1) {
      EXPECT_EQ(b.burst_kind, phy::kBurstSchF);  // loop-back type 2's test channel
    } else {
      EXPECT_EQ(b.burst_kind, phy::kBurstStchStch);  // a null PDU in each half slot (SCH/HD)
      ++half_slot_nulls;
    }
  }
  EXPECT_EQ(half_slot_nulls, 53);
}

}  // namespace t1_slots
}  // namespace halyard::umac
