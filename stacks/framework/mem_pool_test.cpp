#include "stacks/framework/mem_pool.h"

#include <gtest/gtest.h>

#include "stacks/framework/test_folder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace stk {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kBowlinePoolBytes = 9'457'840;
constexpr std::uint32_t kTokenbufferId = 0x41D82E23;
constexpr std::uint32_t kInstanceId = 0xE54128CC;
constexpr std::uint32_t kInstanceBytes = 1'060'560;

// A cleared, 8-byte aligned pool.
struct PoolMemory {
  explicit PoolMemory(std::uint32_t size) : words((size + 7) / 8, 0) {
    pool = MemPool{reinterpret_cast<std::uint8_t*>(words.data()), size, 0};
  }
  std::vector<std::uint64_t> words;
  MemPool pool{};
};

using TempDir = testing::TestFolder;

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(MemPoolCrc, CatalogueCheckValueAndTheWorkedBlockFrame) {
  EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);  // CRC-32/ISO-HDLC check value

  std::uint8_t header[32];
  std::uint8_t trailer[32];
  MemPool_Write_BlockHeader(header, {kMemPoolHeaderMagic, 0x800000, kTokenbufferId, "Tokenbuffer"});
  MemPool_Write_BlockHeader(trailer, {kMemPoolTrailerMagic, 0x800000, kTokenbufferId, "Tokenbuffer"});
  Bytes expected{0x12, 0xD4, 0x2F, 0x02, 0x00, 0x80, 0x00, 0x00, 0x41, 0xD8, 0x2E, 0x23};
  for (char c : std::string("Tokenbuffer")) expected.push_back(static_cast<std::uint8_t>(c));
  expected.insert(expected.end(), {0, 0, 0, 0, 0, 0xD1, 0x53, 0xF0, 0xD8});
  EXPECT_EQ(Bytes(header, header + 32), expected);
  EXPECT_EQ(Bytes(trailer + 28, trailer + 32), (Bytes{0x47, 0xE8, 0xDE, 0x06}));

  // A name of 15 bytes or more keeps 15 and a zero.
  MemPool_Write_BlockHeader(header, {kMemPoolHeaderMagic, 1, 2, "ABCDEFGHIJKLMNOPQRS"});
  EXPECT_EQ(std::string(reinterpret_cast<char*>(header + 12)), "ABCDEFGHIJKLMNO");
}

TEST(MemPool, BowlineBlocksSitWhereTheLayoutPutsThem) {
  PoolMemory m(kBowlinePoolBytes);
  std::uint32_t got = 1;
  auto* tokens = static_cast<std::uint8_t*>(
      MemPool_Create_Block(kTokenbufferId, "Tokenbuffer", 0x800000, &got, &m.pool));
  ASSERT_NE(tokens, nullptr);
  EXPECT_EQ(got, 0x800000u);
  EXPECT_EQ(tokens, m.pool.base + 32);
  auto* instance = static_cast<std::uint8_t*>(
      MemPool_Create_Block(kInstanceId, "Instance", kInstanceBytes, &got, &m.pool));
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance, m.pool.base + 8'388'672 + 32);
  EXPECT_EQ(m.pool.used, 9'449'296u);

  // Ids are unique in a pool.
  EXPECT_EQ(MemPool_Create_Block(kInstanceId, "Again", 8, &got, &m.pool), nullptr);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(m.pool.used, 9'449'296u);
}

TEST(MemPool, WholeRestTakesWhatIsLeftAndThenNothingFits) {
  PoolMemory m(204);
  ASSERT_NE(MemPool_Create_Block(1, "a", 40, nullptr, &m.pool), nullptr);  // 104 bytes, no padding after
  std::uint32_t got = 0;
  ASSERT_NE(MemPool_Create_Block(2, "b", kMemPoolWholeRest, &got, &m.pool), nullptr);
  EXPECT_EQ(got, 36u);
  EXPECT_EQ(m.pool.used, 204u);
  EXPECT_EQ(MemPool_Create_Block(3, "c", kMemPoolWholeRest, &got, &m.pool), nullptr);
  EXPECT_EQ(MemPool_Create_Block(3, "c", 0, &got, &m.pool), nullptr);

  // One byte too many is refused.
  PoolMemory tight(100);
  EXPECT_EQ(MemPool_Create_Block(1, "a", 37, &got, &tight.pool), nullptr);
  EXPECT_NE(MemPool_Create_Block(1, "a", 36, &got, &tight.pool), nullptr);
  EXPECT_EQ(MemPool_Create_Block(1, "a", 1, &got, nullptr), nullptr);
}

TEST(MemPool, PaddingPutsTheHeaderOnAnEightByteBoundary) {
  PoolMemory m(400);
  ASSERT_NE(MemPool_Create_Block(1, "odd", 5, nullptr, &m.pool), nullptr);  // used 69
  auto* second = static_cast<std::uint8_t*>(MemPool_Create_Block(2, "next", 8, nullptr, &m.pool));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second - 32 - m.pool.base, 72);
  EXPECT_EQ(m.pool.used, 72u + 64u + 8u);
}

TEST(MemPool, DamagedHeaderNeitherEndsTheSearchNorKeepsItsId) {
  PoolMemory m(1000);
  ASSERT_NE(MemPool_Create_Block(7, "first", 16, nullptr, &m.pool), nullptr);
  ASSERT_NE(MemPool_Create_Block(8, "second", 16, nullptr, &m.pool), nullptr);
  m.pool.base[12] ^= 0xFF;  // a name byte of block 7's header
  EXPECT_NE(MemPool_Create_Block(7, "first", 16, nullptr, &m.pool), nullptr);
  // Block 8 is still found behind the damaged one.
  EXPECT_EQ(MemPool_Create_Block(8, "second", 16, nullptr, &m.pool), nullptr);
}

TEST(MemPool, TokenFileIsTheMagicAndTheWholeViewWithCheckedBlocks) {
  PoolMemory m(kBowlinePoolBytes);
  std::uint32_t got = 0;
  void* tokens = MemPool_Create_Block(kTokenbufferId, "Tokenbuffer", 0x800000, &got, &m.pool);
  ASSERT_NE(MemPool_Create_Block(kInstanceId, "Instance", kInstanceBytes, &got, &m.pool), nullptr);
  TokenBufferHandle handle{};
  ASSERT_TRUE(TokenBuffer_Init(tokens, 0x800000, "1.1.17.0", &handle));
  Trace_WriteValue(0x0108000F, 5, &handle);

  TempDir dir;
  const std::string file = (dir.path / "pool.token").string();
  ASSERT_TRUE(MemPool_Save({m.pool.base, m.pool.size, &handle}, file.c_str()));
  const Bytes saved = ReadFile(file);
  ASSERT_EQ(saved.size(), 9'457'854u);
  EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 14),
            (Bytes{0x4A, 0x39, 0x5F, 0x4D, 0x45, 0x4D, 0x50, 0x4F, 0x4F, 0x4C, 0x5F, 0x56, 0x31, 0}));
  // The save flushed the staged record into the main ring and let the
  // writers in again.
  const auto& header = *static_cast<TokenBufferHeader*>(handle.header);
  EXPECT_EQ(header.staging_fill, 0);
  EXPECT_EQ(header.pause, 0);
  const TokenBufferHandle main = Trace_RingHandle(header, header.main_ring);
  EXPECT_EQ(static_cast<TokenBufferRing*>(main.header)->fill, 8u);

  // An independent reader validates every frame with zlib's CRC-32.
  const std::string command = std::string(PYTHON3_PATH) + " " + FRAMEWORK_SOURCE_DIR +
                              "/tools/walk_token_file.py " + file + " > " +
                              (dir.path / "walk.txt").string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  const Bytes walk = ReadFile(dir.path / "walk.txt");
  EXPECT_EQ(std::string(walk.begin(), walk.end()),
            "Tokenbuffer 41D82E23 8388608 0\n"
            "Instance E54128CC 1060560 8388672\n"
            "size 9457840\n");
}

TEST(MemPool, SaveFailsWithoutViewOrFile) {
  PoolMemory m(64);
  TempDir dir;
  EXPECT_FALSE(MemPool_Save({nullptr, 64, nullptr}, (dir.path / "a.token").c_str()));
  EXPECT_FALSE(std::filesystem::exists(dir.path / "a.token"));
  EXPECT_FALSE(MemPool_Save({m.pool.base, 64, nullptr}, (dir.path / "no/such/b.token").c_str()));

  // A short write is a failure, and the writers are let in again.
  std::vector<std::uint64_t> block(0x800000 / 8);
  TokenBufferHandle handle{};
  ASSERT_TRUE(TokenBuffer_Init(block.data(), 0x800000, "1.1.17.0", &handle));
  EXPECT_FALSE(MemPool_Save({reinterpret_cast<std::uint8_t*>(block.data()), 0x800000, &handle},
                            "/dev/full"));
  EXPECT_EQ(static_cast<TokenBufferHeader*>(handle.header)->pause, 0);
}

TEST(TokenFilePath, NamesFollowTheCopyAndKeepTheExtension) {
  struct Case {
    const char* name;
    bool first;
    const char* expected;
  };
  const Case cases[] = {
      {"/logs/run.bin", true, "/logs/run_First.bin"},
      {"D:\\logs\\run.bin", true, "/logs/run_First.bin"},
      {"trace", true, "trace_First.token"},
      {"/logs/run_Second.token", true, "/logs/run_First.token"},
      {"/logs/RUN_first.tok", false, "/logs/RUN_Second.tok"},
      {"/logs.d/run", false, "/logs.d/run_Second.token"},
      {"/logs/", true, "/logs/Bowline_First.token"},
  };
  for (const Case& c : cases) {
    char out[kTokenPathBytes];
    GetTokenFilePath(c.name, out, c.first);
    EXPECT_STREQ(out, c.expected) << c.name;
  }
}

TEST(TokenFilePath, EmptyNameGoesToTheTempFolderAndLongNamesAreCut) {
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("TMPDIR", "/var//tmp", 1);
  char out[kTokenPathBytes];
  GetTokenFilePath("", out, false);
  EXPECT_STREQ(out, "/var/tmp/Bowline_Second.token");
  if (old != nullptr) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }

  const std::string long_name = "/" + std::string(300, 'n') + ".bin";
  std::memset(out, 0x7F, sizeof out);
  GetTokenFilePath(long_name.c_str(), out, true);
  EXPECT_EQ(std::strlen(out), 259u);
  EXPECT_EQ(out[259], 0);
}

TEST(PathHelpers, NormalizeAndExtension) {
  struct Case {
    std::u16string in, expected;
  };
  const Case cases[] = {
      {u" \t/var//tmp", u"/var/tmp/"},
      {u"C:\\Users\\\\me\\", u"/Users/me/"},
      {u"//server/share", u"/server/share/"},
      {u"/a::b", u"/a:b/"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    std::u16string buffer = c.in;
    buffer.resize(buffer.size() + 2, u'\0');
    Path_Normalize(buffer.data());
    EXPECT_TRUE(std::u16string(buffer.c_str()) == c.expected);
    EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<long>(c.expected.size()), buffer.end(),
                            [](char16_t ch) { return ch == 0; }));
  }

  char16_t ext[kExtensionChars];
  EXPECT_TRUE(Path_GetExtension(u"/a/run.bin", ext));
  EXPECT_TRUE(std::u16string(ext) == u"bin");
  EXPECT_FALSE(Path_GetExtension(u"/a.d/run", ext));
  EXPECT_FALSE(Path_GetExtension(u".profile", ext));
  EXPECT_FALSE(Path_GetExtension(u"/a/run.", ext));
  EXPECT_TRUE(Path_GetExtension(u"x.abcdefghijklmnopqrstuvwxyz", ext));
  EXPECT_EQ(std::u16string(ext).size(), 23u);
}

}  // namespace
}  // namespace stk
