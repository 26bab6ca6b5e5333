// The copy's pool and trace header, Halyard's record ids and time stamps,
// the token file as a reader of the file format sees it, and the names of
// token files and the SAP log.
#include "stacks/halyard/shell/trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "stacks/framework/test_folder.h"
#include "stacks/halyard/shell/names.h"
#include "stacks/framework/shell/sap_log.h"
#include "stacks/framework/shell/temp_folder.h"
#include "stacks/framework/shell/token_files.h"

namespace halyard {
namespace {

std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

class CopyPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view_.assign(kTokenMappingBytes / 8 + 1, 0xFFFFFFFFFFFFFFFFull);
    ASSERT_EQ(LayCopyPool(Bytes(), kTokenMappingBytes, pool_), PoolStep::kLaid);
  }
  void TearDown() override { plat::SetTestClock(std::nullopt); }

  std::uint8_t* Bytes() { return reinterpret_cast<std::uint8_t*>(view_.data()); }
  stk::TokenBufferHeader& Header() { return *static_cast<stk::TokenBufferHeader*>(pool_.trace.header); }

  std::vector<std::uint64_t> view_;
  CopyPool pool_;
};

TEST_F(CopyPoolTest, HeaderCarriesHalyardsValuesAndTheInstanceIsZero) {
  const auto* h = reinterpret_cast<const std::uint8_t*>(&Header());
  EXPECT_EQ(Header().magic, stk::kTokenBufferHeaderMagic);
  EXPECT_EQ(Header().second_ring_bytes, 0x80000u);
  EXPECT_EQ(Header().word16, 0x01122FFFu);
  EXPECT_EQ(h[20], 1);
  EXPECT_EQ(std::memcmp(h + 21, "\x52\x4E\x57\x50", 4), 0);
  EXPECT_EQ(Be32(h + 25), Header().second_ring.usable);
  EXPECT_STREQ(reinterpret_cast<const char*>(h + 45), "1.1.0.5");
  // The second ring starts at the first 8-byte boundary 4,300 bytes or
  // more behind the header, the main ring right after its 0x80000 bytes.
  EXPECT_EQ(Header().second_ring.ring_offset, 4304u);
  EXPECT_EQ(Header().main_ring.ring_offset, 4304u + 0x80000u);

  ASSERT_NE(pool_.instance, nullptr);
  const auto* instance = reinterpret_cast<const std::uint8_t*>(pool_.instance);
  for (std::size_t i = 0; i < kInstanceBytes; ++i) ASSERT_EQ(instance[i], 0) << i;
  // A block is made once: asking for either again fails.
  std::uint32_t size = 0;
  EXPECT_EQ(stk::MemPool_Create_Block(kInstanceBlockId, "again", 16, &size, &pool_.pool), nullptr);
}

TEST_F(CopyPoolTest, TooSmallAViewIsRefusedAtItsStep) {
  CopyPool pool;
  EXPECT_EQ(LayCopyPool(nullptr, kTokenMappingBytes, pool), PoolStep::kNoView);
  EXPECT_EQ(LayCopyPool(Bytes(), kTokenMappingBytes - 1, pool), PoolStep::kNoView);
}

TEST_F(CopyPoolTest, RecordsCarryTheirKindAndAWallClockStamp) {
  // 2026-03-01 12:00:00.500 UTC; TZ is the zone the stamp reads it in.
  const std::int64_t noon_ms = 1772366400000 + 500;
  plat::SetTestClock(noon_ms);
  const std::optional<std::string> old_zone = plat::TimeZoneVariable();
  struct Zone {
    const char* tz;
    std::int64_t offset_seconds;  // local = UTC + offset
  };
  for (const Zone zone : {Zone{"UTC0", 0}, Zone{"CET-1", 3600}}) {
    SCOPED_TRACE(zone.tz);
    ASSERT_TRUE(plat::SetTimeZoneVariable(zone.tz));
    Header().staging_fill = 0;
    stk::Trace_WriteText(0x800C0042, "Halyard_Init()", &pool_.trace);
    stk::Trace_WriteText(kTraceInit, "dropped", &pool_.trace);  // kind 1: the id alone
    stk::Trace_WriteValue(TraceId(Module::kShell, 3, stk::TokenKind::kId), 7, &pool_.trace);
    const std::uint8_t raw[3] = {1, 2, 3};
    stk::Trace_WriteBytes(3, raw, &pool_.trace);

    const std::uint8_t* s = Header().staging;
    EXPECT_EQ(Be32(s), 0x840C0042u);  // kind 4 set by the writer
    EXPECT_EQ(Be16(s + 4), 14);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s + 6), 14), "Halyard_Init()");
    // Seconds of UTC read as local time: local = UTC + offset, so the
    // stamp is UTC - offset.
    EXPECT_EQ(Be32(s + 20), static_cast<std::uint32_t>(noon_ms / 1000 - zone.offset_seconds));
    EXPECT_EQ(Be16(s + 24), 500 * 64);
    EXPECT_EQ(Be32(s + 26), 0x810C0001u);
    const std::size_t value = 26 + 4 + 6;
    EXPECT_EQ(Be32(s + value), 0x020C0003u);
    EXPECT_EQ(Be32(s + value + 4), 7u);
    EXPECT_EQ(Be32(s + value + 8), stk::kTetraBytesRecordId);
    EXPECT_EQ(Be16(s + value + 12), 3);
    EXPECT_EQ(Header().staging_fill, value + 8 + 6 + 3 + 6);
  }
  if (old_zone) {
    plat::SetTimeZoneVariable(*old_zone);
  } else {
    plat::SetTimeZoneVariable("");
  }
}

TEST(HalyardTimestamp, SubMillisecondFraction) {
  struct Case {
    std::int64_t units;  // 100-ns units within the second
    std::uint16_t field;
  };
  for (const Case c : {Case{5000000, 32000}, Case{5009999, 32000 + 63}, Case{5000157, 32001},
                       Case{0, 0}, Case{9999999, 999 * 64 + 63}}) {
    std::uint8_t out[6];
    stk::Trace_MakeWallClockTimestamp(std::int64_t{1772366400} * 10000000 + c.units, out);
    EXPECT_EQ(Be16(out + 4), c.field) << c.units;
  }
}

TEST_F(CopyPoolTest, StagingIsEmptiedBeforeARecordWouldPassItsEnd) {
  const stk::TokenBufferHandle main = stk::Trace_RingHandle(Header(), Header().main_ring);
  const auto* ring = static_cast<const stk::TokenBufferRing*>(main.header);
  const std::string text(70, 't');
  std::uint32_t flushed = 0;
  for (int i = 0; i < 400; ++i) {
    const std::uint32_t before = Header().staging_fill;
    const std::uint32_t ring_before = ring->write_pos;
    if (i % 3 == 0) {
      std::vector<std::uint8_t> bytes(1000 + i, 0x42);
      stk::Trace_WriteBytes(static_cast<std::uint16_t>(bytes.size()), bytes.data(), &pool_.trace);
    } else {
      stk::Trace_WriteText(0x840C0100, text.c_str(), &pool_.trace);
    }
    const std::uint32_t after = Header().staging_fill;
    ASSERT_LE(after, stk::kStagingBytes);
    if (after < before) {
      // The staging bytes went whole into the main ring first.
      EXPECT_EQ(ring->write_pos - ring_before, before);
      ++flushed;
    }
  }
  EXPECT_GT(flushed, 10u);
}

TEST_F(CopyPoolTest, TokenFileWalksAsThePoolsBlocks) {
  stk::testing::TestFolder folder;
  const std::string path = (folder.path / "Halyard_First.token").string();
  stk::Trace_WriteText(kTraceInit, "Halyard_Init()", &pool_.trace);
  pool_.instance->ucCopy = 1;
  ASSERT_TRUE(stk::MemPool_Save(PoolView(pool_), path.c_str()));

  const std::string command = std::string(PYTHON3_PATH) + " " FRAMEWORK_SOURCE_DIR
                              "/tools/walk_token_file.py " + path;
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  EXPECT_EQ(::pclose(pipe), 0);
  // The "Tokenbuffer" block first, then "Instance" behind it at an 8-byte
  // boundary, and the whole mapping.
  const std::uint32_t token_size = kTokenBlockAsked;
  const std::uint32_t instance_at = (token_size + 64 + 7) / 8 * 8;
  EXPECT_EQ(out, "Tokenbuffer 41D82E23 " + std::to_string(token_size) + " 0\nInstance 99EC3398 " +
                     std::to_string(kInstanceBlockAsked) + " " + std::to_string(instance_at) +
                     "\nsize " + std::to_string(kTokenMappingBytes) + "\n");
}

TEST(HalyardNames, TokenFilesAndTheSapLogLieInThePrivateFolder) {
  const std::string folder = stk::shell::StackTempFolder("halyard");
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(folder.find("halyard-"), std::string::npos);
  struct Case {
    const char* name;
    bool running;
    std::string path;
  };
  const Case cases[] = {
      {"", true, folder + "Halyard_First.token"},
      {"", false, folder + "Halyard_Second.token"},
      {"trace_Second.bin", true, "trace_First.bin"},
      {"/data/logs/", false, "/data/logs/Halyard_Second.token"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stk::shell::TokenFilePath(kHalyardNames, c.name, c.running), c.path) << c.name;
  }
  EXPECT_EQ(CheckTokenPath(), folder + "Halyard.token");
  EXPECT_EQ(stk::shell::LocalName(kHalyardNames, "MEMORY"), kSharedMemoryName);
  EXPECT_EQ(stk::shell::GlobalName(kHalyardNames, "INSTANCE"), kInstanceMutexName);
  // The log's path fits its 92 bytes with the NUL, or there is no log.
  const std::string fits = "/" + std::string(68, 'f') + "/";
  EXPECT_EQ(stk::shell::BoundedLogPath(fits, kSapLogFileName, kSapLogPathBytes), fits + kSapLogFileName);
  EXPECT_EQ(stk::shell::BoundedLogPath(fits + "g", kSapLogFileName, kSapLogPathBytes), "");
}

}  // namespace
}  // namespace halyard
