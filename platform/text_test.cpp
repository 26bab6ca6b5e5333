#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Utf8Case {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

// Well-formed text: one to four bytes, the edges of each length, surrogate pairs.
const Utf8Case kWellFormed[] = {
    {"empty", "", u""},
    {"ascii with NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    {"two bytes", "\xC3\xA9\xDF\xBF", u"\u00E9\u07FF"},
    {"three bytes", "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF", u"\u0800\u20AC\uFFFF"},
    {"four bytes", "\xF0\x90\x80\x80\xF0\x9D\x84\x9E\xF4\x8F\xBF\xBF",
     {0xD800, 0xDC00, 0xD834, 0xDD1E, 0xDBFF, 0xDFFF}},
};

TEST(Text, WellFormedTextConvertsBothWays) {
  for (const Utf8Case& c : kWellFormed) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plat::Utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(plat::Utf16ToUtf8(c.utf16), c.utf8);
  }
}

// Each maximal ill-formed subpart becomes one U+FFFD.
const Utf8Case kIllFormedUtf8[] = {
    {"unicode table 3-8 example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
     u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
    {"overlong two-byte slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
    {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
    {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"byte that never leads", "x\xF5y\xFF", u"x\uFFFDy\uFFFD"},
    {"truncated at the end", "ok\xE2\x82", u"ok\uFFFD"},
};

TEST(Text, IllFormedUtf8BecomesReplacementCharacters) {
  for (const Utf8Case& c : kIllFormedUtf8) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plat::Utf8ToUtf16(c.utf8), c.utf16);
  }
}

TEST(Text, UnpairedSurrogatesBecomeReplacementCharacters) {
  const struct {
    const char* name;
    std::u16string utf16;
    std::string utf8;
  } cases[] = {
      {"high at the end", {u'a', 0xD800}, "a\xEF\xBF\xBD"},
      {"high before a letter", {0xDBFF, u'b'}, "\xEF\xBF\xBD" "b"},
      {"lone low", {0xDC00, u'c'}, "\xEF\xBF\xBD" "c"},
      {"pair in reverse order", {0xDC00, 0xD800}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plat::Utf16ToUtf8(c.utf16), c.utf8);
  }
}

TEST(Text, EveryScalarValueSurvivesTheRoundTrip) {
  std::u16string all;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (cp < 0x10000) {
      all.push_back(static_cast<char16_t>(cp));
    } else {
      all.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      all.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
  }
  const std::string utf8 = plat::Utf16ToUtf8(all);
  // 128 one-byte, 1920 two-byte, 61440 three-byte and 1048576 four-byte values.
  EXPECT_EQ(utf8.size(), 128u + 1920u * 2 + 61440u * 3 + 1048576u * 4);
  EXPECT_EQ(plat::Utf8ToUtf16(utf8), all);
}

}  // namespace
