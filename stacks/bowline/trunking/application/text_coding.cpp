#include "stacks/bowline/trunking/application/text_coding.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "platform/code_pages.h"

namespace bowline {

namespace {

// 3GPP TS 23.038 6.2.1, the GSM 7-bit default alphabet by code.
inline constexpr std::array<char16_t, 128> kAlphabet7Bit = {
    u'@',    u'\u00A3', u'$',    u'\u00A5', u'\u00E8', u'\u00E9', u'\u00F9', u'\u00EC',  // 0x00
    u'\u00F2', u'\u00C7', u'\n', u'\u00D8', u'\u00F8', u'\r',     u'\u00C5', u'\u00E5',
    u'\u0394', u'_',    u'\u03A6', u'\u0393', u'\u039B', u'\u03A9', u'\u03A0', u'\u03A8',  // 0x10
    u'\u03A3', u'\u0398', u'\u039E', u'\u00A0', u'\u00C6', u'\u00E6', u'\u00DF', u'\u00C9',
    u' ',    u'!',      u'"',    u'#',      u'\u00A4', u'%',      u'&',      u'\'',      // 0x20
    u'(',    u')',      u'*',    u'+',      u',',      u'-',      u'.',      u'/',
    u'0',    u'1',      u'2',    u'3',      u'4',      u'5',      u'6',      u'7',       // 0x30
    u'8',    u'9',      u':',    u';',      u'<',      u'=',      u'>',      u'?',
    u'\u00A1', u'A',    u'B',    u'C',      u'D',      u'E',      u'F',      u'G',       // 0x40
    u'H',    u'I',      u'J',    u'K',      u'L',      u'M',      u'N',      u'O',
    u'P',    u'Q',      u'R',    u'S',      u'T',      u'U',      u'V',      u'W',       // 0x50
    u'X',    u'Y',      u'Z',    u'\u00C4', u'\u00D6', u'\u00D1', u'\u00DC', u'\u00A7',
    u'\u00BF', u'a',    u'b',    u'c',      u'd',      u'e',      u'f',      u'g',       // 0x60
    u'h',    u'i',      u'j',    u'k',      u'l',      u'm',      u'n',      u'o',
    u'p',    u'q',      u'r',    u's',      u't',      u'u',      u'v',      u'w',       // 0x70
    u'x',    u'y',      u'z',    u'\u00E4', u'\u00F6', u'\u00F1', u'\u00FC', u'\u00E0',
};

// The code page of each scheme from 1 to 27; 0 where there is none (12 and
// the 16-bit scheme 26).
inline constexpr std::array<std::uint32_t, 28> kSchemeCodePages = {
    0,     28591, 28592, 28593, 28594, 28595, 28596, 28597, 28598, 28599,  // 0-9: ISO 8859-1 to -9
    865,   28603, 0,     28605, 437,   737,   850,   852,   855,   857,    // 10-19
    860,   861,   863,   865,   866,   869,   0,     1258,                 // 20-27
};

constexpr std::uint32_t kUnmappedChar = u'_';
constexpr char16_t kUndefined = 0xFFFD;  // what the platform gives for a byte the page leaves undefined

std::uint8_t Encode7Bit(std::uint32_t c) {
  for (std::size_t code = 0; code < kAlphabet7Bit.size(); ++code) {
    if (code != k7BitEscape && kAlphabet7Bit[code] == c) return static_cast<std::uint8_t>(code);
  }
  return k7BitUnderscore;
}

}  // namespace

char16_t Alphabet7Bit(std::uint8_t code) { return code < kAlphabet7Bit.size() ? kAlphabet7Bit[code] : u'_'; }

std::uint32_t TextSchemeCodePage(std::uint32_t scheme) {
  return scheme < kSchemeCodePages.size() ? kSchemeCodePages[scheme] : 0;
}

bool Raw_Convert_Text2Bytes(std::uint32_t scheme, std::uint32_t count, const std::uint32_t* text,
                            std::uint8_t* bytes, std::uint32_t& n) {
  n = 0;
  count = std::min(count, kTextMaxChars);
  if (scheme == kTextScheme7Bit) {
    for (std::uint32_t i = 0; i < count; ++i) bytes[i] = Encode7Bit(text[i]);
    n = count;
    return true;
  }
  const std::uint32_t page = TextSchemeCodePage(scheme);
  if (page == 0 || count == 0) return false;
  std::u16string wide;
  for (std::uint32_t i = 0; i < count; ++i) {
    // A character beyond 16 bits is in no code page; its low 16 bits would be another one.
    wide.push_back(text[i] > 0xFFFF ? char16_t{kUnmappedChar} : static_cast<char16_t>(text[i]));
  }
  const std::optional<std::string> coded = plat::Utf16ToCodePage(page, wide);
  if (!coded || coded->empty()) return false;
  n = static_cast<std::uint32_t>(std::min<std::size_t>(coded->size(), count));
  std::copy_n(coded->begin(), n, bytes);
  return true;
}

bool Raw_Convert_Bytes2Text(std::uint32_t scheme, std::uint32_t count, const std::uint8_t* bytes,
                            std::uint32_t* text, std::uint32_t& n) {
  n = 0;
  count = std::min(count, kTextMaxChars);
  if (scheme == kTextScheme7Bit) {
    for (std::uint32_t i = 0; i < count; ++i) text[i] = bytes[i] < 0x80 ? kAlphabet7Bit[bytes[i]] : kUnmappedChar;
    n = count;
    return true;
  }
  const std::uint32_t page = TextSchemeCodePage(scheme);
  if (page == 0 || count == 0) return false;
  const std::optional<std::u16string> wide =
      plat::CodePageToUtf16(page, std::string_view(reinterpret_cast<const char*>(bytes), count));
  if (!wide || wide->empty()) return false;
  for (char16_t c : *wide) {
    if (n == count) break;
    text[n++] = c == kUndefined ? kUnmappedChar : c;
  }
  return true;
}

}  // namespace bowline
