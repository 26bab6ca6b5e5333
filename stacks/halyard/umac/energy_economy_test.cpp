// The energy economy table: requests that add, replace, remove and clear
// entries with their confirms, and the awake frames of each group.
#include "stacks/halyard/umac/energy_economy.h"

#include <gtest/gtest.h>

#include <cstring>

namespace halyard::umac {
namespace energy_economy {

StructBsTetraMsg Request(std::uint8_t mode, std::uint32_t address, std::uint32_t start, std::uint32_t handle = 5,
                         std::uint8_t info = 0, std::uint8_t type = 0) {
  StructBsTetraMsg m{};
  auto* b = reinterpret_cast<std::uint8_t*>(&m);
  b[0] = BsTetraMsgType_EgModeRequest;
  std::memcpy(b + 4, &handle, 4);
  b[8] = type;
  std::memcpy(b + 12, &address, 4);
  b[16] = mode;
  b[17] = info;
  std::memcpy(b + 20, &start, 4);
  return m;
}

struct Table {
  EgModeTable t{};
  StructBsTetraMsg confirm{};
  int Apply(const StructBsTetraMsg& m) {
    if (!Raw_EgMode_Request(t, m, confirm, nullptr)) return -1;
    EXPECT_EQ(confirm.ucType, BsTetraMsgType_EgModeConfirm);
    return reinterpret_cast<const std::uint8_t*>(&confirm)[16];
  }
  int Used() const {
    int n = 0;
    for (const auto& e : t) n += e.ulHandle != 0 ? 1 : 0;
    return n;
  }
};

TEST(HalyardEnergyEconomy, RequestsAddRemoveAndClearWithTheirResults) {
  Table s;
  EXPECT_EQ(s.Apply(Request(0, 100, 0)), kEgDone);  // stay alive, not in the table
  EXPECT_EQ(s.Used(), 0);
  EXPECT_EQ(s.Apply(Request(5, 100, 0)), kEgDone);
  EXPECT_EQ(s.Apply(Request(2, 101, 0, 0)), -1);  // no handle: no answer, stored
  EXPECT_EQ(s.t[1].ulHandle, 0xFFFFFFFFu);
  EXPECT_EQ(s.Apply(Request(3, 102, 0)), kEgDone);
  EXPECT_EQ(s.Apply(Request(7, 100, 9)), kEgDone);  // the same mobile: replaced
  EXPECT_EQ(s.Used(), 3);
  EXPECT_EQ(s.t[0].ucEgMode, 7);
  // Removing the first moves the others forward; the third is still found.
  EXPECT_EQ(s.Apply(Request(0, 100, 0)), kEgDone);
  EXPECT_EQ(s.Used(), 2);
  EXPECT_EQ(s.t[1].ulAddress, 102u);
  EXPECT_FALSE(Raw_EgMode_PduAllowed(s.t, 0, 102, 4, nullptr));  // EG3, frame 1 against frame 0
  const struct {
    StructBsTetraMsg m;
  } invalid[] = {{Request(1, 100, 283115520)}, {Request(1, 100, 0, 5, 0, 1)}, {Request(1, 0, 0)},
                 {Request(1, 0xFFFFFF, 0)},    {Request(1, 100, 0, 5, 12)},   {Request(8, 100, 0)}};
  for (const auto& c : invalid) EXPECT_EQ(s.Apply(c.m), kEgInvalid);
  EXPECT_EQ(s.Used(), 2);
  for (std::uint32_t a = 200; s.Used() < 64; ++a) ASSERT_EQ(s.Apply(Request(1, a, 0)), kEgDone);
  EXPECT_EQ(s.Apply(Request(1, 999, 0)), kEgTableFull);
  EXPECT_EQ(s.Apply(Request(0xFF, 0, 0)), kEgDone);
  EXPECT_EQ(s.Used(), 0);
}

// Awake frames by group against the start slot's frame (here frame 3,
// multiframe 2); the mobile listens in every slot before its start slot and
// for 64 slots after an uplink PDU.
TEST(HalyardEnergyEconomy, AwakeFramesOfEachGroup) {
  const std::uint32_t start = 2 * 72 + 3 * 4;
  const auto slot = [](std::uint32_t multiframe, std::uint32_t frame) { return multiframe * 72 + frame * 4 + 1; };
  const struct {
    std::uint8_t mode;
    std::uint32_t multiframe, frame;
    bool allowed;
  } cases[] = {
      {1, 3, 5, true},   {1, 3, 4, false}, {2, 3, 6, true},   {2, 3, 5, false}, {3, 3, 9, true},
      {3, 3, 6, false},  {4, 3, 12, true}, {4, 3, 4, false},  {5, 9, 3, true},  {5, 9, 4, false},
      {6, 6, 3, true},   {6, 5, 3, false}, {7, 22, 3, true},  {7, 6, 3, false},
  };
  for (const auto& c : cases) {
    Table s;
    s.Apply(Request(c.mode, 100, start));
    EXPECT_TRUE(Raw_EgMode_PduAllowed(s.t, 0, 100, start - 1, nullptr)) << "before its start";
    EXPECT_EQ(Raw_EgMode_PduAllowed(s.t, 0, 100, slot(c.multiframe, c.frame), nullptr), c.allowed)
        << int(c.mode) << " " << c.multiframe << "/" << c.frame;
    EXPECT_TRUE(Raw_EgMode_PduAllowed(s.t, 0, 555, slot(c.multiframe, c.frame), nullptr)) << "not in the table";
  }
  Table s;
  s.Apply(Request(5, 100, start));
  const std::uint32_t sent = slot(4, 7);
  Raw_EgMode_Awake(s.t, 0, 100, sent);
  EXPECT_TRUE(Raw_EgMode_PduAllowed(s.t, 0, 100, sent + 64, nullptr));
  EXPECT_FALSE(Raw_EgMode_PduAllowed(s.t, 0, 100, sent + 65, nullptr));
  EXPECT_TRUE(Raw_EgMode_PduAllowed(s.t, 0, 100, slot(5, 3), nullptr));
}

}  // namespace energy_economy
}  // namespace halyard::umac
