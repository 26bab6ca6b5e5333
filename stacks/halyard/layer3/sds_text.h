// The texts of short data messages: the front end's characters (one code
// per 32-bit word) coded into the user data of an SDS by a text coding
// scheme, and received user data read back into UTF-16 for the status
// record. Scheme 0 is the GSM 7-bit default alphabet, packed 8 characters
// in 7 octets as 3GPP TS 23.038 packs them; schemes 1 to 27 are single-byte
// code pages (26: 16-bit characters, most significant byte first); schemes
// 12 and 28 and above have no character set. A character a scheme cannot
// carry is sent as '_', never approximated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace halyard::l3 {

inline constexpr std::uint32_t kSdsMaxTextChars = 128;
// User data of an SDS type 4 end before this bit (11-bit length field).
inline constexpr std::uint32_t kSdsUserDataEndBit = 2047;

// Codes at most 128 of `count` characters into `out` (room for 128 bytes):
// 7-bit codes for scheme 0 (always true), code-page bytes for the
// single-byte schemes. `replaced` becomes 1 when a character had to be sent
// as '_'. False for schemes without a single-byte coding (12, 26, 28 and
// above) and for a text that gives no bytes.
bool Raw_SL3_ConvertText(std::uint32_t scheme, std::uint32_t count, const std::uint32_t* characters,
                         std::uint8_t* out, std::uint32_t& replaced, std::uint32_t& out_count);

// Writes the coded text into `buffer` (`size` bytes) from bit `pos`, most
// significant bit first, and advances `pos`. Characters that would pass bit
// 2047 are dropped. False when the scheme cannot code the text.
bool Raw_SL3_WriteSdsText(std::uint32_t scheme, std::uint32_t count, const std::uint32_t* characters,
                          std::uint8_t* buffer, std::size_t size, std::uint32_t& pos);

// Reads the text from bit `pos` up to bit `end` of `data` (`size` bytes)
// into `text` (room for 128): whole characters only, at most 128. Scheme 0
// unpacks 7-bit characters (the escape code reads as a space), 26 reads
// 16-bit characters, the others 8-bit octets through their code page; a
// scheme without one keeps the octets 0x20 to 0x7E and shows every other as
// '_' (`unsupported` is set then). Returns the number of characters.
std::uint32_t ReadSdsText(std::uint32_t scheme, const std::uint8_t* data, std::size_t size, std::uint32_t pos,
                          std::uint32_t end, char16_t* text, bool& unsupported);

}  // namespace halyard::l3
