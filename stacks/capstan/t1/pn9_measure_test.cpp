#include "stacks/capstan/t1/pn9_measure.h"

#include <gtest/gtest.h>

#include <vector>

#include "stacks/capstan/test_doubles/pn9_reference.h"

namespace capstan {
namespace {

bool Pn9At(std::uint32_t phase) { return o153::Bit(phase) != 0; }

// `n` bits of the O.153 sequence from `phase` into the block from bit `at`.
void PutPn9(LMacBurst& block, std::uint32_t at, std::uint32_t n, std::uint32_t phase) {
  for (std::uint32_t i = 0; i < n; ++i) PutBits(block, at + i, 1, Pn9At(phase + i) ? 1u : 0u);
}

// The uplink stream runs on across the end of its 4,088 bits without a seam.
TEST(CapstanPn9, UplinkStreamWrapsWithoutAGap) {
  LMacBurst block{};
  std::uint32_t phase = 4080 + 4088;  // reduced first
  Pn9Fill(block, 216, 64, phase);
  EXPECT_EQ(phase, 56u);
  for (std::uint32_t i = 0; i < 64; ++i) ASSERT_EQ(GetBits(block, 216 + i, 1), Pn9At(4080 + i) ? 1u : 0u) << i;
  EXPECT_EQ(GetBits(block, 0, 32), 0u);  // nothing outside the block
}

TEST(CapstanPn9, CountingFindsThePhaseAndTheErrors) {
  LMacBurst block{};
  PutPn9(block, 0, 432, 1000);
  std::uint32_t found = 0;
  EXPECT_EQ(Raw_CountPn9Errors(block.aucBits, 0, found, 432), 0);
  EXPECT_EQ(found, 1000u % 511u);
  for (const std::uint32_t b : {3u, 77u, 200u, 301u, 431u}) PutBits(block, b, 1, GetBits(block, b, 1) ^ 1u);
  EXPECT_EQ(Raw_CountPn9Errors(block.aucBits, 0, found, 432), 5);
  // Without bits the phase only advances, modulo the 4,088-bit stream.
  std::uint32_t advancing = 4000;
  EXPECT_EQ(Raw_CountPn9Errors(nullptr, 0, advancing, 100), 0);
  EXPECT_EQ(advancing, 12u);
}

// A looped block by the T1 burst type: the blocks counted, their bit counts,
// the errors injected and the base station's bad-frame flags.
TEST(CapstanPn9, LoopBackBlocksByBurstType) {
  struct Case {
    std::uint8_t stored_type;
    std::uint32_t bits1, bits2;
    std::vector<std::uint32_t> flips;  // bit-area positions
    bool bad431, bad430;
    std::uint8_t kind;
    std::uint32_t errors1, errors2;
  };
  const Case cases[] = {
      {7, 432, 0, {}, false, false, 1, 0, 0},
      {7, 432, 0, {10}, false, false, 1, 1, 0},
      {8, 268, 0, {1, 2, 3, 4, 5}, true, false, 1, 5, 0},
      {9, 124, 124, {0, 216, 217}, false, true, 1, 1, 2},
      {0x80 | 9, 124, 124, {5}, true, true, 1, 1, 0},  // a forced type counts as its low 5 bits
      {11, 92, 92, {}, false, false, 1, 0, 0},
      {16, 137, 137, {300}, false, false, 1, 0, 1},
      {20, 137, 137, {0, 216}, false, false, 1, 0, 0},  // speech codec test: nothing counted
      {10, 0, 0, {}, false, false, 0, 0, 0},            // not a T1 loop-back type
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << int{c.stored_type} << " flips " << c.flips.size());
    LMacBurst block{};
    block.ucKind = LMacBurst_Tch72;
    block.ucStatus = kLMacBlock1;
    const std::uint32_t bits1 = c.bits1 == 0 ? 432 : c.bits1;
    PutPn9(block, 0, bits1, 77);
    if (c.bits2 != 0) PutPn9(block, 216, c.bits2, 77 + bits1);
    for (std::uint32_t f : c.flips) PutBits(block, f, 1, GetBits(block, f, 1) ^ 1u);
    if (c.bits1 != 432) {  // bits 430 and 431 lie outside the PN9 blocks
      PutBits(block, 430, 1, c.bad430 ? 1u : 0u);
      PutBits(block, 431, 1, c.bad431 ? 1u : 0u);
    }
    BsT1SlotResult r{};
    Raw_DL_Handle_T1_LOOP(block, c.stored_type, r);
    EXPECT_EQ(r.ucKind, c.kind);
    EXPECT_EQ(r.ulBits1, c.bits1);
    EXPECT_EQ(r.ulBits2, c.bits2);
    EXPECT_EQ(r.ulErrors1, c.errors1);
    EXPECT_EQ(r.ulErrors2, c.errors2);
    const bool flags = c.kind == 1 && c.stored_type != 7 && c.stored_type != 20;
    EXPECT_EQ(r.ucFirstBlockBad, flags && c.bad431 ? 1 : 0);
    EXPECT_EQ(r.ucSecondBlockBad, flags && c.bits2 != 0 && c.bad430 ? 1 : 0);
  }
}

TEST(CapstanPn9, LoopBackNeedsADecodedFullSlotBlock) {
  for (const auto& [kind, status] : {std::pair<std::uint8_t, std::uint8_t>{LMacBurst_Tch72, 0},
                                     {LMacBurst_SchF, kLMacBlock1}, {LMacBurst_Sync, 7}}) {
    LMacBurst block{};
    block.ucKind = kind;
    block.ucStatus = status;
    BsT1SlotResult r{};
    r.ucKind = 9;
    Raw_DL_Handle_T1_LOOP(block, 7, r);
    EXPECT_EQ(r.ucKind, BsT1Slot_Nothing);
    EXPECT_EQ(r.ulBits1, 0u);
  }
}

}  // namespace
}  // namespace capstan
