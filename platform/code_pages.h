// Single-byte code pages in place of the Windows conversions: the ISO 8859
// pages 1 to 9, 13 and 15 (by their Windows numbers 28591 to 28605), the IBM
// (DOS) pages 437, 737, 850, 852, 855, 857, 860, 861, 863, 865, 866 and 869,
// and Windows 1258. Tables, no locale and no iconv.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// True for the pages listed above.
bool IsKnownCodePage(std::uint32_t code_page);

// Bytes of `code_page` as UTF-16; a byte the page leaves undefined becomes
// U+FFFD. Null for an unknown page.
std::optional<std::u16string> CodePageToUtf16(std::uint32_t code_page, std::string_view bytes);

// UTF-16 text in `code_page`; a character the page cannot hold becomes '_'
// (never an approximation) and sets `*replaced`. Null for an unknown page.
std::optional<std::string> Utf16ToCodePage(std::uint32_t code_page, std::u16string_view text,
                                           bool* replaced = nullptr);

}  // namespace plat
