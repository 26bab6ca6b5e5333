/*
 * Checks every table against the iconv command. For each page, iconv decodes all 128 upper-half
 * bytes, and CodePageToUtf16 must give the same character, or U+FFFD where iconv gives none. Each
 * defined character must then encode back to its byte with no replacement. A second test checks
 * '_' replacement, the replaced flag and unknown pages. The test needs iconv on the path and a
 * writable current directory.
 */
#include "platform/code_pages.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

namespace plat {
namespace {

// Our name of each page and iconv's.
const std::pair<std::uint32_t, const char*> kPages[] = {
    {28591, "ISO-8859-1"}, {28592, "ISO-8859-2"}, {28593, "ISO-8859-3"}, {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"}, {28596, "ISO-8859-6"}, {28597, "ISO-8859-7"}, {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"}, {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"}, {437, "CP437"},
    {737, "CP737"}, {850, "CP850"}, {852, "CP852"}, {855, "CP855"}, {857, "CP857"},
    {860, "CP860"}, {861, "CP861"}, {863, "CP863"}, {865, "CP865"}, {866, "CP866"},
    {869, "CP869"}, {1258, "CP1258"}};

// iconv's reading of bytes 0x80..0xFF of a page, one per line (a byte it
// does not define gives an empty line).
std::u16string IconvUpperHalf(const char* name) {
  const std::filesystem::path dir = std::filesystem::current_path();
  // The process id keeps the scratch file names apart when several test processes share a
  // directory.
  const std::string stem = "code_page_" + std::to_string(::getpid());
  const std::filesystem::path in = dir / (stem + ".in");
  const std::filesystem::path out = dir / (stem + ".out");
  {
    std::ofstream bytes(in, std::ios::binary);
    // Each byte is followed by '\n' so that the output splits into one line per byte. With -c,
    // iconv drops a byte it cannot read, which leaves that line empty.
    for (int b = 0x80; b < 0x100; ++b) bytes << static_cast<char>(b) << '\n';
  }
  const std::string command = std::string("iconv -c -f ") + name + " -t UTF-16LE '" +
                              in.string() + "' > '" + out.string() + "' 2>/dev/null";
  std::system(command.c_str());
  std::ifstream read(out, std::ios::binary);
  const std::string raw(std::istreambuf_iterator<char>(read), {});
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  std::u16string text;
  // UTF-16LE puts the low byte first. A trailing odd byte is ignored by the i + 1 bound.
  for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(raw[i]) |
                                         (static_cast<unsigned char>(raw[i + 1]) << 8)));
  }
  return text;
}

TEST(CodePages, UpperHalvesReadAsIconvReadsThem) {
  for (auto [page, name] : kPages) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(IsKnownCodePage(page));
    const std::u16string lines = IconvUpperHalf(name);
    std::size_t pos = 0;
    for (int b = 0x80; b < 0x100; ++b) {
      // Short or missing iconv output gives npos here, and the assertion stops the test at that
      // byte.
      const std::size_t end = lines.find(u'\n', pos);
      ASSERT_NE(end, std::u16string::npos) << b;
      const std::u16string expected = lines.substr(pos, end - pos);
      pos = end + 1;
      const std::u16string got = *CodePageToUtf16(page, std::string(1, static_cast<char>(b)));
      // iconv dropped this byte, so the page must leave it undefined.
      if (expected.empty()) {
        EXPECT_EQ(got, u"\uFFFD") << "byte " << b;
        continue;
      }
      EXPECT_TRUE(got == expected) << "byte " << b;
      // Every defined byte comes back from its character.
      bool replaced = true;
      EXPECT_EQ(*Utf16ToCodePage(page, got, &replaced), std::string(1, static_cast<char>(b)));
      EXPECT_FALSE(replaced);
    }
  }
}

TEST(CodePages, CharactersAPageLacksBecomeUnderscoresWithoutApproximation) {
  bool replaced = false;
  // A with macron is not in Latin-1; best fit would give 'A'.
  EXPECT_EQ(*Utf16ToCodePage(28591, u"x\u0100\u00E9", &replaced), "x_\xE9");
  EXPECT_TRUE(replaced);
  EXPECT_EQ(*Utf16ToCodePage(437, u"\u20AC1", &replaced), "_1");
  EXPECT_TRUE(replaced);
  // Precomposed Vietnamese letters are not composed into 1258's marks.
  EXPECT_EQ(*Utf16ToCodePage(1258, u"\u1EA0", &replaced), "_");
  // The literal is split so that 'a' and 'b' are not read as further hex digits of the \x86
  // escape.
  EXPECT_EQ(*Utf16ToCodePage(866, u"\u0416ab", &replaced), "\x86" "ab");
  // The previous call left the flag true, so this check shows that each call resets it.
  EXPECT_FALSE(replaced);
  // A page without a table gives nullopt in both directions.
  EXPECT_FALSE(Utf16ToCodePage(1252, u"a").has_value());
  EXPECT_FALSE(CodePageToUtf16(65001, "a").has_value());
}

}  // namespace
}  // namespace plat
