// The front end's short-data text (one character per 32-bit word) to coded
// bytes and back, by the text coding scheme of the request and status words
// (`ulSdsTextCodingScheme`, `ulSds_TextCodingScheme`):
//   0       the 7-bit default alphabet of 3GPP TS 23.038, 7 bits a character;
//   1..27   8-bit character sets through the platform's code pages, 8 bits a
//           character (12 has no code page);
//   26      16-bit characters, the low 16 bits of each word.
// A character the coding cannot hold is sent as the coding's '_'; a byte
// that has no character is shown as '_'.
#pragma once

#include <cstdint>

namespace bowline {

inline constexpr std::uint32_t kTextScheme7Bit = 0;
inline constexpr std::uint32_t kTextScheme16Bit = 26;
inline constexpr std::uint32_t kTextMaxChars = 128;  // what a request and the status record hold

// 3GPP TS 23.038 6.2.1: position 0x1B escapes to the extension table. It is
// shown as a no-break space (as the Unicode mapping of the alphabet shows
// it) and never sent.
inline constexpr std::uint8_t k7BitEscape = 0x1B;
inline constexpr std::uint8_t k7BitUnderscore = 0x11;

// The character of each 7-bit code.
char16_t Alphabet7Bit(std::uint8_t code);

// The code page of an 8-bit scheme, 0 for a scheme that has none.
std::uint32_t TextSchemeCodePage(std::uint32_t scheme);

// Up to 128 of `count` characters into one byte each; `n` the bytes written.
// False for schemes 12, 26 and above 27, and for an 8-bit text that gives no
// bytes.
bool Raw_Convert_Text2Bytes(std::uint32_t scheme, std::uint32_t count, const std::uint32_t* text,
                            std::uint8_t* bytes, std::uint32_t& n);

// Up to 128 of `count` bytes into one character per word; `n` the characters
// written. False for schemes 12, 26 and above 27, and for 8-bit bytes that give
// no characters (7-bit: true also for none).
bool Raw_Convert_Bytes2Text(std::uint32_t scheme, std::uint32_t count, const std::uint8_t* bytes,
                            std::uint32_t* text, std::uint32_t& n);

}  // namespace bowline
