#include "stacks/framework/trace_token.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc_peer/peer_process.h"
#include "platform/named_event.h"
#include "platform/named_mapping.h"

namespace stk {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kBlockBytes = 0x800000;  // Bowline's "Tokenbuffer" block

// An 8-byte aligned "Tokenbuffer" block with its header set up.
class TokenHeaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_.assign(kBlockBytes / 8, 0);
    ASSERT_TRUE(TokenBuffer_Init(memory_.data(), kBlockBytes, "1.1.17.0", &handle_));
  }
  TokenBufferHeader& header() { return *static_cast<TokenBufferHeader*>(handle_.header); }
  Bytes Staging() {
    return Bytes(header().staging, header().staging + header().staging_fill);
  }
  // The readable bytes of a ring: the `fill` bytes before its write position.
  static Bytes RingContent(const TokenBufferHandle& ring_handle) {
    const auto* ring = static_cast<const TokenBufferRing*>(ring_handle.header);
    const auto* data = reinterpret_cast<const std::uint8_t*>(ring) + ring->data_offset;
    Bytes out;
    for (std::uint32_t i = 0; i < ring->fill; ++i) {
      out.push_back(data[(ring->write_pos + ring->data_size - ring->fill + i) % ring->data_size]);
    }
    return out;
  }
  Bytes MainRing() { return RingContent(Trace_RingHandle(header(), header().main_ring)); }
  Bytes SecondRing() { return RingContent(Trace_RingHandle(header(), header().second_ring)); }

  std::vector<std::uint64_t> memory_;
  TokenBufferHandle handle_{};
};

struct RecordCase {
  const char* name;
  std::function<void(const TokenBufferHandle*)> write;
  Bytes expected;  // the record before any time stamp
  bool timestamp;
};

TEST_F(TokenHeaderTest, WritersStageBigEndianRecordsWithTheirOwnKind) {
  const std::string seventy(70, 'x');
  Bytes text_record{0x04, 0x00, 0x00, 0x04, 0x00, 0x40};
  text_record.insert(text_record.end(), 64, 'x');
  const std::vector<RecordCase> cases = {
      {"value", [](auto* h) { Trace_WriteValue(0x0108000F, 5, h); },
       {0x02, 0x08, 0x00, 0x0F, 0, 0, 0, 5}, false},
      {"value stamped", [](auto* h) { Trace_WriteValue(0x8108000F, 5, h); },
       {0x82, 0x08, 0x00, 0x0F, 0, 0, 0, 5}, true},
      {"id with another kind", [](auto* h) { Trace_WriteId(0x0306ABCD, h); },
       {0x01, 0x06, 0xAB, 0xCD}, false},
      {"four values", [](auto* h) { Trace_WriteValues(0x00020001, 1, 2, 3, 0xA1B2C3D4, h); },
       {0x03, 0x02, 0x00, 0x01, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0xA1, 0xB2, 0xC3, 0xD4},
       false},
      {"text switched off by kind 1", [](auto* h) { Trace_WriteText(0x81060008, "ignored", h); },
       {0x81, 0x06, 0x00, 0x08}, true},
      {"text cut to 64", [&](auto* h) { Trace_WriteText(0x04000004, seventy.c_str(), h); },
       text_record, false},
      {"raw bytes", [](auto* h) {
         const std::uint8_t raw[3] = {7, 8, 9};
         Trace_WriteBytes(3, raw, h);
       },
       {0x85, 0x00, 0x99, 0x02, 0x00, 0x03, 7, 8, 9}, true},
      {"raw bytes above 4080", [](auto* h) {
         static const Bytes raw(4081, 1);
         Trace_WriteBytes(4081, raw.data(), h);
       },
       {}, false},
      {"null text", [](auto* h) { Trace_WriteText(0x04000004, nullptr, h); }, {}, false},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.write(&handle_);
    const Bytes staged = Staging();
    ASSERT_EQ(staged.size(), c.expected.size() + (c.timestamp ? kTimestampBytes : 0));
    EXPECT_EQ(Bytes(staged.begin(), staged.begin() + c.expected.size()), c.expected);
  }
}

TEST(TraceTimestamp, FractionFollowsTheCounterFrequency) {
  struct Case {
    std::int64_t counter, frequency;
    Bytes expected;
  };
  const Case cases[] = {
      // 1e9 Hz: 3.5 s -> 3 s and 32000/64000.
      {3'500'000'000, 1'000'000'000, {0, 0, 0, 3, 0x7D, 0x00}},
      // 10 kHz: 2.0125 s -> 12 whole ms x 64 = 768.
      {20'125, 10'000, {0, 0, 0, 2, 0x03, 0x00}},
      // Below 1 kHz the fraction is 0.
      {1'234, 500, {0, 0, 0, 2, 0, 0}},
  };
  for (const Case& c : cases) {
    std::uint8_t out[6];
    Trace_MakeTimestamp(c.counter, c.frequency, out);
    EXPECT_EQ(Bytes(out, out + 6), c.expected) << c.frequency;
  }
}

TEST_F(TokenHeaderTest, HeaderLayoutAndBowlineRingGeometry) {
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&header());
  EXPECT_EQ(header().magic, kTokenBufferHeaderMagic);
  EXPECT_EQ(header().word16, 0x01122FFFu);
  EXPECT_EQ(raw[20], 1);
  EXPECT_EQ(Bytes(raw + 21, raw + 25), (Bytes{0x77, 0x6E, 0x46, 0x9D}));
  EXPECT_STREQ(header().version_text, "1.1.17.0");
  EXPECT_EQ(header().second_ring_bytes, 0x80000u);

  struct Expected {
    const char* name;
    StoredRingHandle stored;
    std::uint32_t slot_size, slots;
  };
  const Expected rings[] = {{"second", header().second_ring, 4096, 127},
                            {"main", header().main_ring, 8192, 958}};
  for (const Expected& e : rings) {
    SCOPED_TRACE(e.name);
    const TokenBufferHandle h = Trace_RingHandle(header(), e.stored);
    const auto* ring = static_cast<const TokenBufferRing*>(h.header);
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(ring) % 8, 0u);
    EXPECT_EQ(ring->slot_size, e.slot_size);
    EXPECT_EQ(ring->slot_count, e.slots);
    EXPECT_EQ(ring->data_size, e.slots * e.slot_size);
    // The data area ends inside the memory given to the ring.
    EXPECT_LE(ring->data_offset + ring->data_size, h.usable);
  }
  // The main ring's memory runs to the end of the block.
  const TokenBufferHandle main = Trace_RingHandle(header(), header().main_ring);
  EXPECT_EQ(static_cast<std::uint8_t*>(main.header) + main.usable,
            reinterpret_cast<std::uint8_t*>(memory_.data()) + kBlockBytes);
  std::uint8_t usable_be[4];
  std::memcpy(usable_be, header().second_usable_be, 4);
  EXPECT_EQ(Bytes(usable_be, usable_be + 4), (Bytes{0x00, 0x08, 0x00, 0x00}));
}

TEST(TokenBufferGeometry, LargestSlotCountThatKeepsTheDataInside) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {7860016, 8192}, {524288, 4096}, {963, 16}, {100003, 333}, {4096 * 5 + 80, 4096}};
  for (auto [usable, g] : cases) {
    RingGeometry geometry{};
    ASSERT_TRUE(TokenBuffer_Geometry(usable, g, geometry)) << usable << " " << g;
    auto offset = [](std::uint64_t n) { return (56 + 4 * n + 7) & ~7ull; };
    const std::uint64_t n = geometry.slot_count;
    EXPECT_EQ(geometry.data_offset, offset(n));
    EXPECT_LE(offset(n) + n * g, usable);
    EXPECT_GT(offset(n + 1) + (n + 1) * g, usable);
  }
}

TEST(TokenBuffer, CreateRefusesTooLittleMemoryOrTooFewSlots) {
  std::vector<std::uint64_t> memory(200, 0);
  TokenBufferHandle h{};
  EXPECT_FALSE(TokenBuffer_Create(memory.data(), 962, 0, &h));
  EXPECT_FALSE(TokenBuffer_Create(memory.data(), 963, 300, &h));  // 2 slots fit
  EXPECT_FALSE(TokenBuffer_Create(nullptr, 1000, 0, &h));
  EXPECT_TRUE(TokenBuffer_Create(memory.data(), 963, 200, &h));   // 4 slots
  EXPECT_EQ(static_cast<TokenBufferRing*>(h.header)->slot_count, 4u);
}

// A ring of 4 slots of 16 bytes, laid out by hand (too small for Create).
struct SmallRing {
  SmallRing() {
    auto* ring = reinterpret_cast<TokenBufferRing*>(memory.data());
    *ring = TokenBufferRing{kTokenBufferMagic, 4, 72, 0, 64, 0, 0, 0, 16, 4, 0, 56, 0};
    handle = {ring, 0, 136};
  }
  TokenBufferRing& ring() { return *static_cast<TokenBufferRing*>(handle.header); }
  std::vector<std::uint64_t> memory = std::vector<std::uint64_t>(17, 0);
  TokenBufferHandle handle{};
};

TEST(TokenBuffer, SlotIndexKeepsTheFillAtARecordBoundaryAfterWrapping) {
  SmallRing small;
  const std::uint8_t unit[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (int i = 1; i <= 20; ++i) {
    ASSERT_TRUE(TokenBuffer_Write(unit, 8, &small.handle));
    if (i == 7) {
      EXPECT_EQ(small.ring().fill, 56u);
    }
    if (i == 8) {
      EXPECT_EQ(small.ring().write_pos, 0u);
      EXPECT_EQ(small.ring().fill, 48u);
    }
  }
  EXPECT_EQ(small.ring().wrapped, 1u);
  EXPECT_EQ(small.ring().write_pos, 32u);
  EXPECT_EQ(small.ring().fill, 48u);

  // A unit larger than a slot is refused and changes nothing.
  const std::vector<std::uint64_t> before = small.memory;
  const std::uint8_t big[17] = {};
  EXPECT_FALSE(TokenBuffer_Write(big, 17, &small.handle));
  EXPECT_EQ(small.memory, before);

  EXPECT_TRUE(TokenBuffer_Reset(&small.handle));
  EXPECT_EQ(small.ring().fill, 0u);
  EXPECT_EQ(small.ring().wrapped, 0u);
}

TEST_F(TokenHeaderTest, WriterAtItsThresholdFlushesTheStagingAreaFirst) {
  const Bytes raw(4070, 0x5A);
  Trace_WriteBytes(4070, raw.data(), &handle_);
  ASSERT_EQ(header().staging_fill, 4082);
  const Bytes staged = Staging();
  EXPECT_TRUE(MainRing().empty());

  Trace_WriteId(0x00080001, &handle_);
  EXPECT_EQ(MainRing(), staged);
  EXPECT_EQ(Staging(), (Bytes{0x01, 0x08, 0x00, 0x01}));
}

TEST_F(TokenHeaderTest, NowWritersCopyTheNewRecordIntoTheSecondRing) {
  Trace_WriteValue(0x00080001, 1, &handle_);
  Trace_WriteValueNow(0x00080002, 2, &handle_);
  Trace_WriteTextNow(0x04080003, "ab", &handle_);
  EXPECT_EQ(SecondRing(), (Bytes{0x02, 0x08, 0x00, 0x02, 0, 0, 0, 2,  //
                                 0x04, 0x08, 0x00, 0x03, 0x00, 0x02, 'a', 'b'}));
  EXPECT_TRUE(MainRing().empty());

  // After a flush inside the writer, the copy starts at staging offset 0.
  const Bytes raw(4070, 0);
  Trace_WriteBytes(4070, raw.data(), &handle_);
  Trace_WriteValuesNow(0x00080004, 1, 2, 3, 4, &handle_);
  const Bytes second = SecondRing();
  ASSERT_EQ(second.size(), 16u + 20u);
  EXPECT_EQ(Bytes(second.end() - 20, second.end()), Staging());
}

TEST_F(TokenHeaderTest, PausedHeaderTakesNoRecords) {
  header().pause = 1;
  Trace_WriteValueNow(0x00080002, 2, &handle_);
  Trace_WriteId(0x00080002, &handle_);
  EXPECT_EQ(header().staging_fill, 0);
  EXPECT_TRUE(SecondRing().empty());
  EXPECT_TRUE(MainRing().empty());
  header().pause = 0;
  Trace_WriteId(0x00080002, &handle_);
  EXPECT_EQ(header().staging_fill, 4);
}

// Writers on several threads of one header never interleave their records:
// every record that reaches the rings or the staging area is whole.
TEST_F(TokenHeaderTest, ConcurrentWritersKeepRecordsWhole) {
  constexpr int kThreads = 4;
  constexpr std::uint32_t kRecords = 3000;  // 96000 bytes: the staging area flushes often
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([this, t] {
      for (std::uint32_t i = 0; i < kRecords; ++i) {
        Trace_WriteValue(0x00080000u | static_cast<std::uint32_t>(t), (i << 8) | t, &handle_);
      }
    });
  }
  for (std::thread& w : writers) w.join();
  Trace_Flush(&handle_);
  const Bytes records = MainRing();
  ASSERT_EQ(records.size(), kThreads * kRecords * 8u);
  std::vector<std::uint32_t> next(kThreads, 0);
  for (std::size_t at = 0; at < records.size(); at += 8) {
    const std::uint8_t* r = &records[at];
    ASSERT_EQ(r[0], 0x02);
    ASSERT_EQ(r[1], 0x08);
    const std::uint32_t writer = r[3];
    ASSERT_LT(writer, static_cast<std::uint32_t>(kThreads));
    const std::uint32_t value = (std::uint32_t{r[4]} << 24) | (r[5] << 16) | (r[6] << 8) | r[7];
    ASSERT_EQ(value, (next[writer]++ << 8) | writer) << "at " << at;
  }
}

// A header whose positions lie outside its areas is refused: the writers
// touch nothing outside the staging area, and nothing faults.
TEST_F(TokenHeaderTest, DamagedPositionsAreRefused) {
  struct DamageCase {
    const char* name;
    std::function<void(TokenBufferHeader&)> damage;
  };
  auto main_ring = [](TokenBufferHeader& h) -> TokenBufferRing& {
    return *static_cast<TokenBufferRing*>(Trace_RingHandle(h, h.main_ring).header);
  };
  auto second_ring = [](TokenBufferHeader& h) -> TokenBufferRing& {
    return *static_cast<TokenBufferRing*>(Trace_RingHandle(h, h.second_ring).header);
  };
  const std::vector<DamageCase> cases = {
      {"write position at the end", [&](auto& h) { main_ring(h).write_pos = main_ring(h).data_size; }},
      {"write position far past the end", [&](auto& h) { main_ring(h).write_pos = 0xFFFFFFF0u; }},
      {"second ring's write position past the end",
       [&](auto& h) { second_ring(h).write_pos = second_ring(h).data_size + 100; }},
      {"misaligned index table", [&](auto& h) { second_ring(h).index_offset += 2; }},
      {"ring offset past the block", [](auto& h) { h.main_ring.ring_offset = 0xFFFFFF00u; }},
      {"misaligned ring offset", [](auto& h) { h.second_ring.ring_offset += 2; }},
      {"ring memory past the block", [](auto& h) { h.second_ring.usable = kBlockBytes; }},
      {"staging fill past the staging area", [](auto& h) { h.staging_fill = 5000; }},
  };
  const Bytes raw(4070, 0x5A);
  constexpr std::size_t kStagingEnd = offsetof(TokenBufferHeader, pause);
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(TokenBuffer_Init(memory_.data(), kBlockBytes, "1.1.17.0", &handle_));
    Trace_WriteValue(0x00080001, 1, &handle_);
    c.damage(header());
    const std::vector<std::uint64_t> before = memory_;

    Trace_WriteValueNow(0x00080002, 2, &handle_);
    Trace_WriteBytes(4070, raw.data(), &handle_);  // flushes at the next record
    Trace_WriteTextNow(0x04080003, "ab", &handle_);
    Trace_Flush(&handle_);

    const auto* now = reinterpret_cast<const std::uint8_t*>(memory_.data());
    const auto* then = reinterpret_cast<const std::uint8_t*>(before.data());
    constexpr std::size_t kStaging = offsetof(TokenBufferHeader, staging);
    EXPECT_EQ(std::memcmp(now, then, kStaging), 0);
    EXPECT_EQ(std::memcmp(now + kStagingEnd, then + kStagingEnd, kBlockBytes - kStagingEnd), 0);
  }
}

// Two processes writing into one header in a named mapping never interleave
// their records: each process's records reach the ring whole and in order.
TEST(TokenHeaderTwoProcesses, WritersOfTwoProcessesKeepRecordsWhole) {
  constexpr std::uint32_t kRecords = 450000;  // each; 7.2 MB in all, inside the main ring
  const auto mapping = plat::NamedMapping::Create("Local\\token_fill_test", kBlockBytes);
  const auto go = plat::NamedEvent::Create("Local\\token_fill_go", true, false);
  ASSERT_NE(mapping, nullptr);
  ASSERT_NE(go, nullptr);
  TokenBufferHandle handle{};
  ASSERT_TRUE(TokenBuffer_Init(mapping->data(), kBlockBytes, "1.1.17.0", &handle));

  const std::string count = std::to_string(kRecords);
  plat::testing::PeerProcess first({"fill", "Local\\token_fill_test", "Local\\token_fill_go", "0", count});
  plat::testing::PeerProcess second({"fill", "Local\\token_fill_test", "Local\\token_fill_go", "1", count});
  ASSERT_EQ(first.ReadLine(), "ready");
  ASSERT_EQ(second.ReadLine(), "ready");
  go->Set();
  EXPECT_EQ(first.ReadLine(60000), "done");
  EXPECT_EQ(second.ReadLine(60000), "done");
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(second.Wait(), 0);

  Trace_Flush(&handle);
  const auto& header = *static_cast<const TokenBufferHeader*>(handle.header);
  const auto* ring =
      static_cast<const TokenBufferRing*>(Trace_RingHandle(header, header.main_ring).header);
  ASSERT_EQ(ring->wrapped, 0u);
  ASSERT_EQ(ring->fill, 2 * kRecords * 8u);
  const auto* data = reinterpret_cast<const std::uint8_t*>(ring) + ring->data_offset;
  std::uint32_t next[2] = {0, 0};
  for (std::uint32_t at = 0; at < ring->fill; at += 8) {
    const std::uint8_t* r = data + at;
    ASSERT_EQ(r[0], 0x02) << "at " << at;
    ASSERT_EQ(r[1], 0x08) << "at " << at;
    const std::uint32_t writer = r[3];
    ASSERT_LT(writer, 2u) << "at " << at;
    const std::uint32_t value = (std::uint32_t{r[4]} << 24) | (r[5] << 16) | (r[6] << 8) | r[7];
    ASSERT_EQ(value, (next[writer]++ << 8) | writer) << "at " << at;
  }
}

// A header in a named mapping, written by another process that maps it at
// its own address, reads back here through the stored ring offsets.
TEST(TokenHeaderTwoProcesses, RecordsWrittenByThePeerReadHere) {
  const auto mapping = plat::NamedMapping::Create("Local\\token_peer_test", kBlockBytes);
  ASSERT_NE(mapping, nullptr);
  TokenBufferHandle handle{};
  ASSERT_TRUE(TokenBuffer_Init(mapping->data(), kBlockBytes, "1.1.17.0", &handle));

  plat::testing::PeerProcess peer({"write", "Local\\token_peer_test"});
  ASSERT_TRUE(peer.started());
  EXPECT_EQ(peer.ReadLine(), "done");
  EXPECT_EQ(peer.Wait(), 0);

  auto& header = *static_cast<TokenBufferHeader*>(handle.header);
  const Bytes value{0x02, 0x08, 0x00, 0x0F, 0, 0, 0, 5};
  const Bytes text{0x04, 0x08, 0x00, 0x04, 0x00, 0x04, 'p', 'e', 'e', 'r'};
  Bytes both = value;
  both.insert(both.end(), text.begin(), text.end());
  EXPECT_EQ(header.staging_fill, 0);
  auto content = [](const TokenBufferHandle& h) {
    const auto* ring = static_cast<const TokenBufferRing*>(h.header);
    const auto* data = reinterpret_cast<const std::uint8_t*>(ring) + ring->data_offset;
    return Bytes(data, data + ring->fill);
  };
  EXPECT_EQ(content(Trace_RingHandle(header, header.main_ring)), both);
  EXPECT_EQ(content(Trace_RingHandle(header, header.second_ring)), both);
}

}  // namespace
}  // namespace stk
