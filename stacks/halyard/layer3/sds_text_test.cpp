#include "stacks/halyard/layer3/sds_text.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sds_text_schemes.h"
#include "testing/command_output.h"

namespace halyard::l3 {
namespace sds_text_test {

std::vector<std::uint32_t> Chars(std::u16string_view s) { return {s.begin(), s.end()}; }

std::string Hex(const std::uint8_t* b, std::size_t n) {
  std::string out;
  char two[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", b[i]);
    out += two;
  }
  return out;
}

struct Written {
  std::array<std::uint8_t, 300> buffer{};
  std::uint32_t end = 0;
};

Written Write(std::uint32_t scheme, std::u16string_view text, std::uint32_t start = 0) {
  Written w;
  w.end = start;
  const std::vector<std::uint32_t> c = Chars(text);
  EXPECT_TRUE(Raw_SL3_WriteSdsText(scheme, static_cast<std::uint32_t>(c.size()), c.data(), w.buffer.data(),
                                   w.buffer.size(), w.end));
  return w;
}

std::u16string Read(std::uint32_t scheme, const Written& w, std::uint32_t start = 0) {
  std::array<char16_t, 128> text{};
  bool unsupported = false;
  const std::uint32_t n = ReadSdsText(scheme, w.buffer.data(), w.buffer.size(), start, w.end, text.data(), unsupported);
  return {text.data(), n};
}

// 3GPP TS 23.038's packing: 8 characters in 7 octets, least significant
// bits first; read back whole, also from a position inside an octet.
TEST(SdsText, SevenBitPacksAsTheGsmAlphabetAndReadsBack) {
  Written w = Write(0, u"hellohello");
  EXPECT_EQ(w.end, 72u);
  EXPECT_EQ(Hex(w.buffer.data(), 9), "e8329bfd4697d9ec37");
  EXPECT_EQ(Read(0, w), u"hellohello");

  w = Write(0, u"ABCDEFGH");
  EXPECT_EQ(w.end, 56u) << "8 characters fill exactly 7 octets";
  EXPECT_EQ(Read(0, w), u"ABCDEFGH");

  w = Write(0, u"Grüße £1'{", 3);
  EXPECT_EQ(Read(0, w, 3).substr(0, 10), u"Grüße £1'_") << "'{' is not in the alphabet: '_'";
}

TEST(SdsText, SevenBitCodesAndReplacements) {
  const std::vector<std::uint32_t> c{u'1', u'\'', u'{', u'@', 0x1F600};
  std::array<std::uint8_t, 128> out{};
  std::uint32_t replaced = 0, n = 0;
  ASSERT_TRUE(Raw_SL3_ConvertText(0, 5, c.data(), out.data(), replaced, n));
  EXPECT_EQ(Hex(out.data(), n), "3127110011");
  EXPECT_EQ(replaced, 1u);
  replaced = 0;
  ASSERT_TRUE(Raw_SL3_ConvertText(0, 2, c.data(), out.data(), replaced, n));
  EXPECT_EQ(replaced, 0u);

  // The escape code reads as a space: septets 'A', ESC, 'B' (0x41 0x1B 0x42).
  Written w;
  w.buffer[0] = 0xC1;
  w.buffer[1] = 0x8D;
  w.buffer[2] = 0x10;
  w.end = 21;
  EXPECT_EQ(Read(0, w), u"A B");
}

// Every single-byte scheme writes and reads a mixed text as Python's codec
// of its code page does, '_' standing for what the page cannot hold.
TEST(SdsText, CodePageSchemesMatchPythonsCodecs) {
  const std::u16string sample = u"Grüße €ΩЖ ağ ő ø";
  int status = 0;
  const std::string out = q4700_test::CommandOutput(
      "/usr/bin/python3 -c \""
      "import sys\n"
      "s = 'Gr\\u00fc\\u00dfe \\u20ac\\u03a9\\u0416 a\\u011f \\u0151 \\u00f8'\n"
      "pages = {1:'iso8859_1',2:'iso8859_2',3:'iso8859_3',4:'iso8859_4',5:'iso8859_5',6:'iso8859_6',"
      "7:'iso8859_7',8:'iso8859_8',9:'iso8859_9',10:'cp865',11:'iso8859_13',13:'iso8859_15',14:'cp437',"
      "15:'cp737',16:'cp850',17:'cp852',18:'cp855',19:'cp857',20:'cp860',21:'cp861',22:'cp863',23:'cp865',"
      "24:'cp866',25:'cp869',27:'cp1258'}\n"
      "for k, p in pages.items():\n"
      "  e = s.encode(p, errors='replace').replace(b'?', b'_')\n"
      "  d = bytes(range(128, 256)).decode(p, errors='replace').replace(chr(0xfffd), '_')\n"
      "  print(k, e.hex(), ''.join('%04x' % ord(c) for c in d))\n"
      "\"",
      status);
  ASSERT_EQ(status, 0) << "the reference needs python3";
  std::istringstream lines(out);
  std::uint32_t scheme = 0;
  std::string encoded, decoded;
  int checked = 0;
  while (lines >> scheme >> encoded >> decoded) {
    SCOPED_TRACE("scheme " + std::to_string(scheme));
    ++checked;
    const Written w = Write(scheme, sample);
    EXPECT_EQ(Hex(w.buffer.data(), w.end / 8), encoded);
    Written upper;
    for (unsigned i = 0; i < 128; ++i) upper.buffer[i] = static_cast<std::uint8_t>(0x80 + i);
    upper.end = 1024;
    std::string got;
    for (char16_t c : Read(scheme, upper)) {
      char four[5];
      std::snprintf(four, sizeof four, "%04x", static_cast<unsigned>(c));
      got += four;
    }
    EXPECT_EQ(got, decoded);
  }
  EXPECT_EQ(checked, 25);
}

TEST(SdsText, SixteenBitCharactersMostSignificantByteFirstUpToBit2047) {
  Written w = Write(26, u"Grüße");
  EXPECT_EQ(w.end, 80u);
  EXPECT_EQ(Hex(w.buffer.data(), 10), "0047007200fc00df0065");
  EXPECT_EQ(Read(26, w), u"Grüße");

  // After a 32-bit header only 125 of 128 characters fit below bit 2047.
  const std::u16string many(128, u'Ж');
  w = Write(26, many, 32);
  EXPECT_EQ(w.end, 2032u);
  EXPECT_EQ(Read(26, w, 32), std::u16string(125, u'Ж'));
}

TEST(SdsText, SchemesWithoutCharacterSet) {
  const std::vector<std::uint32_t> c = Chars(u"abc");
  std::array<std::uint8_t, 300> buffer{};
  std::uint32_t pos = 0;
  for (std::uint32_t scheme : {12u, 28u, 127u}) {
    EXPECT_FALSE(Raw_SL3_WriteSdsText(scheme, 3, c.data(), buffer.data(), buffer.size(), pos)) << scheme;
  }
  EXPECT_EQ(pos, 0u);
  std::uint32_t replaced = 0, n = 0;
  EXPECT_FALSE(Raw_SL3_ConvertText(26, 3, c.data(), buffer.data(), replaced, n));

  // Read: printable ASCII kept, every other octet shown as '_'.
  Written w;
  const std::uint8_t octets[] = {'O', 'k', 0x1F, 0x7F, 0xE4, '~', ' '};
  std::copy(std::begin(octets), std::end(octets), w.buffer.begin());
  w.end = 8 * sizeof octets + 5;  // a partial octet is not read
  std::array<char16_t, 128> text{};
  bool unsupported = false;
  const std::uint32_t got = ReadSdsText(12, w.buffer.data(), w.buffer.size(), 0, w.end, text.data(), unsupported);
  EXPECT_EQ(std::u16string(text.data(), got), u"Ok___~ ");
  EXPECT_TRUE(unsupported);
}

}  // namespace sds_text_test
}  // namespace halyard::l3
