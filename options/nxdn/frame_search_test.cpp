/*
 * Checks the frame-sync search, field extraction over the decision ring and SACCH rewriting on
 * frames built by Nxdn_BuildTrafficFrame, so each SACCH carries a correct CRC-6 unless a test
 * breaks it. Ring tests fill 65536 entries with +1 and place syncs where 16-bit positions wrap.
 */
#include "options/nxdn/frame_search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "options/nxdn/nxdn_coding.h"

namespace nxdn {
namespace {

// A traffic frame whose SACCH carries `ran` (structure bits 11).
std::vector<std::int8_t> FrameWithRan(std::uint8_t ran) {
  TrafficRecord rec{};
  rec.sacch[0] = rec.sacch[1] = 1;
  // The RAN fills SACCH bits 2 to 7, most significant bit first, the order it is read back in; RAN
  // 5 gives 0,0,0,1,0,1.
  for (unsigned k = 0; k < 6; ++k) rec.sacch[2 + k] = (ran >> (5 - k)) & 1;
  rec.sacch[20] = 1;
  // Option 3 sends raw bits in both halves, so no FACCH1 is encoded.
  rec.option = 3;
  std::vector<std::int8_t> frame(kFrameSymbols);
  Nxdn_BuildTrafficFrame(rec, frame.data());
  return frame;
}

// Reads the RAN whatever the CRC, unlike Fields_Extract, which zeroes it on a failed CRC.
std::uint8_t SacchRan(const std::int8_t* frame, bool* ok = nullptr) {
  std::uint8_t info[kSacchInfoBits];
  const bool good = Nxdn_DecodeSacch(frame, info) == 0;
  if (ok) *ok = good;
  std::uint8_t ran = 0;
  for (unsigned k = 0; k < 6; ++k) ran = static_cast<std::uint8_t>((ran << 1) | info[2 + k]);
  return ran;
}

// Squared distance decides each case: +1 read as +3 adds 4, below 8; two such errors add 8, not
// below 8; -3 read as +3 adds 36.
TEST(NxdnFindFsw, ToleratesOneLevelErrorOnly) {
  struct Case {
    const char* name;
    std::vector<std::pair<unsigned, std::int8_t>> changes;
    bool found;
  } cases[] = {
      {"exact", {}, true},
      {"one +1 read as +3", {{1, +3}}, true},
      {"one -1 read as -3", {{8, -3}}, true},
      {"two level errors", {{1, +3}, {8, -3}}, false},
      {"first -3 read as +3", {{0, +3}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The sync straddles the end of the ring.
    std::vector<std::int8_t> ring(kDecisionRingSize, +1);
    // The sync covers 65531 to 65535 and 0 to 4; end at + 40 wraps to 35, a span of 71 from 65500.
    const std::uint16_t at = 65531;
    for (unsigned k = 0; k < kFswSymbols; ++k)
      ring[static_cast<std::uint16_t>(at + k)] = kFswSymbolValues[k];
    for (const auto& [k, v] : c.changes) ring[static_cast<std::uint16_t>(at + k)] = v;
    EXPECT_EQ(Nxdn_FindFsw(static_cast<std::uint16_t>(at + 40), 65500, ring.data()),
              c.found ? at : -1);
  }
  // The last start position searched is end - 9.
  std::vector<std::int8_t> ring(kDecisionRingSize, +1);
  // Sync at 100 to 109: with end 109 the last start is 100, found; with end 108 it is 99, so none.
  std::memcpy(ring.data() + 100, kFswSymbolValues.data(), kFswSymbols);
  EXPECT_EQ(Nxdn_FindFsw(109, 50, ring.data()), 100);
  EXPECT_EQ(Nxdn_FindFsw(108, 50, ring.data()), -1);
}

// The ring of decisions with one frame written so that its sync starts at `at`.
struct Ring {
  std::vector<std::int8_t> d = std::vector<std::int8_t>(kDecisionRingSize, +1);
  void Put(std::uint16_t at, const std::vector<std::int8_t>& frame) {
    for (unsigned k = 0; k < frame.size(); ++k) d[static_cast<std::uint16_t>(at + k)] = frame[k];
  }
};

TEST(NxdnExtractFields, ReadsRanOfAFrameInTheNewestDecisions) {
  Ring ring;
  // write - 383 wraps to 65453 and the frame starts 50 later; search = 65436 leaves 400 decisions,
  // enough for a search.
  const std::uint16_t write = 300;  // the ring has wrapped before
  ring.Put(static_cast<std::uint16_t>(write - 383 + 50), FrameWithRan(5));
  std::uint16_t search = static_cast<std::uint16_t>(write - 400);
  const FieldsResult r = Fields_Extract(ring.d.data(), write, search);
  EXPECT_TRUE(r.found);
  EXPECT_TRUE(r.sacch_ok);
  EXPECT_EQ(r.ran, 5);
  EXPECT_EQ(search, static_cast<std::uint16_t>(write - 191));
}

TEST(NxdnExtractFields, TooFewDecisionsOrBadSacch) {
  Ring ring;
  auto frame = FrameWithRan(9);
  std::uint16_t search = 1000;
  // 1382 - 1000 = 382 decisions, one short of 383, so no search and search is kept.
  EXPECT_FALSE(Fields_Extract(ring.d.data(), 1382, search).searched);
  EXPECT_EQ(search, 1000);

  // A sync whose SACCH fails its CRC is still found.
  for (unsigned k = 18; k < 28; ++k) frame[k] = static_cast<std::int8_t>(-frame[k]);
  // At 1100, inside the range 1000 to 1201 searched at write 1383; the flipped symbols 18 to 27
  // are SACCH symbols, so the sync stays intact.
  ring.Put(1100, frame);
  const FieldsResult r = Fields_Extract(ring.d.data(), 1383, search);
  EXPECT_TRUE(r.found);
  EXPECT_FALSE(r.sacch_ok);
  EXPECT_EQ(search, 1383 - 191);
}

TEST(NxdnReencodeSacch, RewritesEveryFrameReachingPastItsSacch) {
  std::vector<std::int8_t> symbols;
  for (std::uint8_t ran : {1, 2, 3}) {
    const auto f = FrameWithRan(ran);
    symbols.insert(symbols.end(), f.begin(), f.end());
  }
  // Frames 0 and 1 stay whole; frame 2 keeps 16 symbols, not past its SACCH end at 47, so it is
  // left alone.
  symbols.resize(400);
  const auto before = symbols;
  EXPECT_EQ(Nxdn_ReencodeSacch(symbols.data(), 400, 42), 1);
  for (unsigned f = 0; f < 2; ++f) {
    bool ok = false;
    EXPECT_EQ(SacchRan(symbols.data() + 192 * f, &ok), 42) << f;
    EXPECT_TRUE(ok) << f;
    // Only the SACCH changed.
    for (unsigned k = 0; k < 192; ++k) {
      if (k < 18 || k >= 48) {
        EXPECT_EQ(symbols[192 * f + k], before[192 * f + k]) << f << " " << k;
      }
    }
  }
  EXPECT_TRUE(std::equal(symbols.begin() + 384, symbols.end(), before.begin() + 384));

  // A broken SACCH is rewritten too, and reported.
  for (unsigned k = 18; k < 30; ++k) symbols[k] = static_cast<std::int8_t>(-symbols[k]);
  // Negating symbols 18 to 29 breaks frame 0's CRC, so the result is 0, yet its SACCH is still
  // rewritten with RAN 7 and a correct CRC.
  EXPECT_EQ(Nxdn_ReencodeSacch(symbols.data(), 192, 7), 0);
  EXPECT_EQ(SacchRan(symbols.data()), 7);
}

}  // namespace
}  // namespace nxdn
