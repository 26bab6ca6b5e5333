/*
 * Checks the tick arithmetic, the sorted timer list and the pending ring against worked values.
 * The fixture binds one TimerList to a test record and to its own `now`, which the list holds by
 * reference, so a test moves time by assigning `now` and then starts, stops or expires timers.
 * Order and Expire read the list back through its offset links. The ring tests call the free
 * functions on a local PendingRing.
 */
#include "stacks/bowline/trunking/layer3/soft_timer.h"

#include <gtest/gtest.h>

#include <vector>

namespace bowline {
namespace {

// A layer record with a list and a few timers in it.
struct Owner {
  // This first field keeps every timer away from offset 0, which the links and the owner use to
  // mean no record.
  std::uint32_t version = 100;
  TimerListHead list{};
  SoftTimer timers[6]{};
};

struct TimerFixture : ::testing::Test {
  Owner rec;
  std::uint32_t now = 0;
  // Declared after rec and now, so both exist when the list binds to them; the list keeps a
  // reference to now, so each later assignment to now moves its tick.
  TimerList list{&rec, rec.list, now};

  std::vector<std::uint32_t> Order() {
    std::vector<std::uint32_t> ids;
    // Follows the next offsets from the head; the walk ends when At gives null for the tail's 0
    // link.
    for (SoftTimer* t = list.Head(); t != nullptr; t = list.At(t->next)) ids.push_back(t->id);
    return ids;
  }
  // Expires and stops every timer due at `now`, in list order.
  std::vector<std::uint32_t> Expire() {
    std::vector<std::uint32_t> ids;
    // Each due timer must be stopped, or ExpiredHead would return the same head again and the loop
    // would not end.
    while (SoftTimer* t = list.ExpiredHead()) {
      ids.push_back(t->id);
      list.Stop(*t);
    }
    return ids;
  }
};

TEST(TickDiff, WrapsAtTheCounterAndStaysWithinHalf) {
  struct Row {
    std::uint32_t a, b;
    std::int32_t d;
  };
  // Row{224, 24000, 800}: 224 - 24000 = -23776 is below -12288, so 24576 is added to give 800;
  // 12288 stays as it is, while 12289 becomes -12287.
  for (const Row& r : {Row{224, 24000, 800}, Row{24000, 224, -800}, Row{12288, 0, 12288}, Row{0, 12288, -12288},
                       Row{12289, 0, -12287}, Row{0, 12289, 12287}, Row{5, 5, 0}, Row{24575, 0, -1}}) {
    EXPECT_EQ(TickDiff(r.a, r.b), r.d) << r.a << " - " << r.b;
  }
}

// Ticks beyond the counter (a front end's timer indication carries any
// word) count modulo the counter instead of overflowing the difference.
TEST(TickDiff, TakesTicksBeyondTheCounterModuloIt) {
  struct Row {
    std::uint32_t a, b;
    std::int32_t d;
  };
  // 0x80000000 is 8192 modulo 24576, so 34 minus it gives -8158; all ones is 16383 modulo 24576,
  // so 0xFFFFFFFF - 0 gives 16383 - 24576 = -8193.
  for (const Row& r : {Row{34, 0x80000000u, -8158}, Row{0x80000000u, 34, 8158}, Row{0xFFFFFFFFu, 0, -8193},
                       Row{0xFFFFFFFFu, 16383, 0}, Row{0, 0xFFFFFFFFu, 8193}}) {
    EXPECT_EQ(TickDiff(r.a, r.b), r.d) << r.a << " - " << r.b;
  }
}

TEST_F(TimerFixture, StartSetsTheExpiryWithWrapAndLimit) {
  struct Row {
    std::uint32_t now;
    std::uint64_t frames;
    std::uint32_t expiry;
  };
  // 24000 + 2 x 400 = 24800 wraps to 224; 6144 frames ask for 12288 ticks and are held to 12287,
  // and so is 2 x 0x80000000, which the 64-bit count takes without overflow.
  for (const Row& r : {Row{0, 0, 0}, Row{100, 17, 134}, Row{24000, 400, 224}, Row{0, 6143, 12286},
                       Row{0, 6144, 12287}, Row{0, 7000, 12287}, Row{24000, 7000, (24000 + 12287) % 24576},
                       Row{0, 0x80000000ull, 12287}}) {
    now = r.now;
    // The same record is started again in each row; with expiry 0 it still counts as linked,
    // because Running then finds it as the list's head.
    list.Start(rec.timers[0], 1, r.frames, 2, nullptr);
    EXPECT_EQ(rec.timers[0].expiry, r.expiry) << r.now << " + " << r.frames;
    EXPECT_EQ(Order(), std::vector<std::uint32_t>{1});  // a restart keeps one entry
  }
}

TEST_F(TimerFixture, SortsAcrossTheWrapAndExpiresInOrder) {
  now = 24000;
  list.Start(rec.timers[0], 0, 400, 2, nullptr);  // 224
  list.Start(rec.timers[1], 1, 438, 2, nullptr);  // 300
  now = 23980;
  // 23990 lies before 224 across the wrap: TickDiff(224, 23990) is 810, so the walk stops at the
  // head and the new timer goes first.
  list.Start(rec.timers[2], 2, 5, 2, nullptr);  // 23990
  EXPECT_EQ(Order(), (std::vector<std::uint32_t>{2, 0, 1}));
  now = 23990;
  EXPECT_EQ(Expire(), std::vector<std::uint32_t>{2});
  // At 222 the head at 224 is still 2 ticks away, so nothing is due.
  now = 222;
  EXPECT_TRUE(Expire().empty());
  now = 224;
  EXPECT_EQ(Expire(), std::vector<std::uint32_t>{0});
  now = 400;
  EXPECT_EQ(Expire(), std::vector<std::uint32_t>{1});
  EXPECT_EQ(rec.list.head, 0u);
  EXPECT_EQ(rec.list.tail, 0u);
}

TEST_F(TimerFixture, EqualExpiriesKeepTheirStartOrderAndStopUnlinks) {
  now = 50;
  // All four expire at 50 + 20 = 70; an equal expiry gives TickDiff 0, which the walk passes over,
  // so each timer goes behind the earlier ones.
  for (std::uint32_t i = 0; i < 4; ++i) list.Start(rec.timers[i], i, 10, 2, &rec.timers[5]);
  list.Stop(rec.timers[1]);
  // Stop clears the whole record, so the expiry reads 0 as well.
  EXPECT_EQ(rec.timers[1].expiry, 0u);
  EXPECT_FALSE(list.Running(rec.timers[1]));
  list.Start(rec.timers[0], 0, 10, 2, nullptr);  // restarted: goes behind the equal ones
  EXPECT_EQ(Order(), (std::vector<std::uint32_t>{2, 3, 0}));
  // Only the restarted timer lost its owner, because Start stores the owner it is given and
  // timers[0] was given null.
  EXPECT_EQ(list.At<SoftTimer>(rec.timers[2].owner), &rec.timers[5]);
  EXPECT_EQ(list.At<SoftTimer>(rec.list.tail), &rec.timers[0]);
}

TEST_F(TimerFixture, TheLongestTimerExpiresHalfACounterLater) {
  now = 20000;
  // 12287 is the largest count that is not due at once: TickDiff(7711, 20000) is 12287, while
  // 12288 ticks would give -12288 and the timer would be due as soon as it started.
  list.Start(rec.timers[0], 1, 7000, 2, nullptr);  // 12287 ticks: expiry 7711 after the wrap
  EXPECT_EQ(rec.timers[0].expiry, 7711u);
  for (std::uint32_t t : {20000u, 24575u, 0u, 7709u}) {
    now = t;
    EXPECT_EQ(list.ExpiredHead(), nullptr) << t;
  }
  now = 7711;
  EXPECT_EQ(list.ExpiredHead(), &rec.timers[0]);
}

TEST_F(TimerFixture, RemainingInFramesOrRaw) {
  EXPECT_EQ(list.Remaining(rec.timers[0], false), 0u);
  EXPECT_EQ(list.Remaining(rec.timers[0], true), 0xFFFFFFFFu);
  now = 24570;
  // 24570 + 12 ticks wraps to 6.
  list.Start(rec.timers[0], 0, 6, 2, nullptr);  // expiry 6
  now = 1;
  EXPECT_EQ(list.Remaining(rec.timers[0], false), 2u);  // 5 ticks to go
  EXPECT_EQ(list.Remaining(rec.timers[0], true), 6u);
  // TickDiff(6, 8) is -2, which is clamped to 0 before halving.
  now = 8;
  EXPECT_EQ(list.Remaining(rec.timers[0], false), 0u);
}

TEST_F(TimerFixture, ListSurvivesACopyOfTheRecord) {
  now = 10;
  list.Start(rec.timers[0], 7, 3, 2, nullptr);
  list.Start(rec.timers[1], 8, 1, 2, nullptr);
  // The links are offsets from the record, so the copy's list points into the copy and not back
  // into rec.
  Owner copy = rec;  // a reloaded token file
  TimerList reloaded{&copy, copy.list, now};
  now = 16;
  std::vector<std::uint32_t> ids;
  while (SoftTimer* t = reloaded.ExpiredHead()) {
    ids.push_back(t->id);
    reloaded.Stop(*t);
  }
  // Timer 8 expires at 10 + 2 = 12 and timer 7 at 10 + 6 = 16, so both are due at 16 and 8 comes
  // first.
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{8, 7}));
  EXPECT_TRUE(list.Running(rec.timers[0]));  // the original is untouched
}

TEST(PendingRing, AddsRemovesLooksUpAndOverwrites) {
  PendingRing ring{};
  Raw_Pending_Add(ring, 0, 12, 1);
  Raw_Pending_Add(ring, 0xFFFFFFFFu, 12, 1);
  // Add moves the index before it writes, so the first recorded handle lands in entry 1.
  EXPECT_EQ(ring.write_index, 0);  // neither is recorded
  // Handle 100 + h goes to entry h for h up to 31, handle 132 to entry 0, and handle 133 back to
  // entry 1.
  for (std::uint32_t h = 1; h <= 33; ++h) Raw_Pending_Add(ring, 100 + h, static_cast<std::uint8_t>(12 + h % 9), h);
  PendingEntry e{};
  EXPECT_EQ(Raw_Pending_Lookup(ring, 101, e), nullptr);  // the 33rd overwrote the 1st
  ASSERT_NE(Raw_Pending_Lookup(ring, 133, e), nullptr);
  EXPECT_EQ(e.value, 33u);
  // The kind is 12 + 33 % 9 = 18.
  EXPECT_EQ(e.kind, 12 + 33 % 9);
  ASSERT_NE(Raw_Pending_Lookup(ring, 102, e), nullptr);  // the lookup leaves it
  EXPECT_TRUE(Raw_Pending_Remove(ring, 102));
  EXPECT_FALSE(Raw_Pending_Remove(ring, 102));
  EXPECT_EQ(Raw_Pending_Lookup(ring, 102, e), nullptr);
  // Handle 0 is refused before any search.
  EXPECT_FALSE(Raw_Pending_Remove(ring, 0));
}

TEST(PendingRing, TheSearchTakesTheFirstCopyFromItsStart) {
  // The same handle twice: the removal searches from write index - 3, the
  // lookup from write index - 4, each going upwards with wrap.
  PendingRing ring{};
  // Lookup starts at 10 - 4 = 6 and finds the value 6; removal starts at 10 - 3 = 7 and clears
  // entry 7, so entry 6 stays.
  ring.write_index = 10;
  ring.handles[6] = 9;
  ring.values[6] = 6;
  ring.handles[7] = 9;
  ring.values[7] = 7;
  PendingEntry e{};
  ASSERT_NE(Raw_Pending_Lookup(ring, 9, e), nullptr);
  EXPECT_EQ(e.value, 6u);
  EXPECT_TRUE(Raw_Pending_Remove(ring, 9));
  EXPECT_EQ(ring.handles[7], 0u);
  EXPECT_EQ(ring.handles[6], 9u);
}

}  // namespace
}  // namespace bowline
