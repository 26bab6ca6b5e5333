// The character sets of the TETRA short-data text coding schemes
// (EN 300 392-2 29.5.4.1), shared by every stack that codes SDS texts:
// scheme 0 is the GSM 7-bit default alphabet of 3GPP TS 23.038 (6.2.1, no
// extension table), schemes 1 to 27 are single-byte code pages (see
// code_pages.h), 26 is 16-bit characters, 12 and 28 and above have no
// character set here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace plat {

inline constexpr std::uint32_t kSdsScheme7Bit = 0;
inline constexpr std::uint32_t kSdsScheme16Bit = 26;

// 3GPP TS 23.038 6.2.1: position 0x1B escapes to the extension table; the
// alphabet's Unicode mapping shows it as a no-break space.
inline constexpr std::uint8_t kGsm7Escape = 0x1B;
inline constexpr std::uint8_t kGsm7Underscore = 0x11;

// The character of each 7-bit code.
inline constexpr std::array<char16_t, 128> kGsm7Alphabet = {
    u'@',      u'\u00A3', u'$',      u'\u00A5', u'\u00E8', u'\u00E9', u'\u00F9', u'\u00EC',  // 0x00
    u'\u00F2', u'\u00C7', u'\n',     u'\u00D8', u'\u00F8', u'\r',     u'\u00C5', u'\u00E5',
    u'\u0394', u'_',      u'\u03A6', u'\u0393', u'\u039B', u'\u03A9', u'\u03A0', u'\u03A8',  // 0x10
    u'\u03A3', u'\u0398', u'\u039E', u'\u00A0', u'\u00C6', u'\u00E6', u'\u00DF', u'\u00C9',
    u' ',      u'!',      u'"',      u'#',      u'\u00A4', u'%',      u'&',      u'\'',      // 0x20
    u'(',      u')',      u'*',      u'+',      u',',      u'-',      u'.',      u'/',
    u'0',      u'1',      u'2',      u'3',      u'4',      u'5',      u'6',      u'7',       // 0x30
    u'8',      u'9',      u':',      u';',      u'<',      u'=',      u'>',      u'?',
    u'\u00A1', u'A',      u'B',      u'C',      u'D',      u'E',      u'F',      u'G',       // 0x40
    u'H',      u'I',      u'J',      u'K',      u'L',      u'M',      u'N',      u'O',
    u'P',      u'Q',      u'R',      u'S',      u'T',      u'U',      u'V',      u'W',       // 0x50
    u'X',      u'Y',      u'Z',      u'\u00C4', u'\u00D6', u'\u00D1', u'\u00DC', u'\u00A7',
    u'\u00BF', u'a',      u'b',      u'c',      u'd',      u'e',      u'f',      u'g',       // 0x60
    u'h',      u'i',      u'j',      u'k',      u'l',      u'm',      u'n',      u'o',
    u'p',      u'q',      u'r',      u's',      u't',      u'u',      u'v',      u'w',       // 0x70
    u'x',      u'y',      u'z',      u'\u00E4', u'\u00F6', u'\u00F1', u'\u00FC', u'\u00E0',
};

// The 7-bit code of a character, searched from code 0 with the escape left
// out; a character the alphabet lacks (anything above 16 bits included)
// gives the underscore's code. `missing` (when given) is set then.
constexpr std::uint8_t Gsm7Encode(std::uint32_t c, bool* missing = nullptr) {
  for (std::size_t code = 0; code < kGsm7Alphabet.size(); ++code) {
    if (code != kGsm7Escape && kGsm7Alphabet[code] == c) return static_cast<std::uint8_t>(code);
  }
  if (missing != nullptr) *missing = true;
  return kGsm7Underscore;
}

// The single-byte code page of each scheme from 1 to 27; 0 where there is
// none (0, 12, the 16-bit scheme 26, 28 and above).
constexpr std::uint32_t SdsSchemeCodePage(std::uint32_t scheme) {
  constexpr std::array<std::uint32_t, 28> kPages = {
      0,   28591, 28592, 28593, 28594, 28595, 28596, 28597, 28598, 28599,  // 0-9: ISO 8859-1 to -9
      865, 28603, 0,     28605, 437,   737,   850,   852,   855,   857,    // 10-19
      860, 861,   863,   865,   866,   869,   0,     1258,                 // 20-27
  };
  return scheme < kPages.size() ? kPages[scheme] : 0;
}

}  // namespace plat
