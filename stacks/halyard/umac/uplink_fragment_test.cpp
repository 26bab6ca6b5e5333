#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "stacks/halyard/umac/uplink_fragment.h"
#include "testing/tetra_radio/tetra_radio.h"

namespace halyard::umac {
namespace {

using tetra_radio::Bits;

// A slot's bits with `piece` placed at bit `at`.
std::vector<std::uint8_t> SlotWith(const Bits& piece, std::size_t at) {
  Bits b(at, 1);
  b.insert(b.end(), piece.begin(), piece.end());
  std::vector<std::uint8_t> bytes = tetra_radio::BytesOfBits(b);
  bytes.resize(bytes.size() + 4, 0);
  return bytes;
}

Bits Piece(std::size_t n, unsigned seed) {
  Bits b;
  for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>((i * i + seed) % 3 == 0));
  return b;
}

void Grant(StructUplinkReassembly& f, std::uint32_t slot) {
  f.ucGrantIndex = static_cast<std::uint8_t>((f.ucGrantIndex + 1) % 8);
  f.aucGrantOpen[f.ucGrantIndex] = 1;
  f.aulGrantSlot[f.ucGrantIndex] = slot;
}

AddFragResult Add(StructUplinkReassembly& f, const Bits& piece, std::size_t at, bool first, std::uint32_t slot,
                  bool second_half = false) {
  const auto bytes = SlotWith(piece, at);
  return Raw_Handle_Uplink_ProcessMsg_AddFrag(f, bytes.data(), static_cast<std::uint32_t>(at),
                                              static_cast<std::uint32_t>(piece.size()), first, slot, second_half,
                                              nullptr);
}

TEST(HalyardUplinkFragments, PiecesInGrantedSlotsReassembleBitForBit) {
  StructUplinkReassembly f;
  const Bits a = Piece(227, 1), b = Piece(264, 2), c = Piece(85, 3), d = Piece(37, 4);
  ASSERT_EQ(Add(f, a, 41, true, 1000), AddFragResult::kAdded);
  Grant(f, 1004);
  Grant(f, 1008);
  ASSERT_EQ(Add(f, b, 4, false, 1004), AddFragResult::kAdded);
  ASSERT_EQ(Add(f, c, 220, false, 1008, true), AddFragResult::kAdded);  // second half: not checked
  ASSERT_EQ(Add(f, d, 7, false, 1008), AddFragResult::kAdded);
  Bits want = a;
  for (const Bits* p : {&b, &c, &d}) want.insert(want.end(), p->begin(), p->end());
  ASSERT_EQ(f.ulTotalBits, want.size());
  const Bits got = tetra_radio::BitsOfBytes(f.aucData, sizeof f.aucData);
  EXPECT_EQ(Bits(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(want.size())), want);
  // Nothing beyond the reassembled bits.
  EXPECT_EQ(std::count(got.begin() + static_cast<std::ptrdiff_t>(want.size()), got.end(), 1), 0);
}

TEST(HalyardUplinkFragments, UngrantedMissedAndOversizedFragmentsAreRefused) {
  StructUplinkReassembly f;
  ASSERT_EQ(Add(f, Piece(200, 1), 0, true, 10), AddFragResult::kAdded);
  EXPECT_EQ(Add(f, Piece(200, 2), 0, false, 14), AddFragResult::kNotGranted);
  Grant(f, 14);
  Grant(f, 18);
  EXPECT_EQ(Add(f, Piece(200, 2), 0, false, 18), AddFragResult::kMissedGrant);  // slot 14 went by
  EXPECT_EQ(f.ulTotalBits, 200u);

  // Exactly 2,632 bits fit; one more does not.
  ASSERT_EQ(Add(f, Piece(2000, 1), 0, true, 30), AddFragResult::kAdded);
  ASSERT_EQ(Add(f, Piece(632, 1), 0, false, 30, true), AddFragResult::kAdded);
  EXPECT_EQ(f.ulTotalBits, kMaxReassembledBits);
  EXPECT_EQ(Add(f, Piece(1, 1), 0, false, 31, true), AddFragResult::kTooLong);
  // A new start resets the reassembly and its grants.
  ASSERT_EQ(Add(f, Piece(9, 1), 0, true, 40), AddFragResult::kAdded);
  EXPECT_EQ(f.ulTotalBits, 9u);
  EXPECT_EQ(Add(f, Piece(9, 1), 0, false, 18), AddFragResult::kNotGranted);
}

}  // namespace
}  // namespace halyard::umac
