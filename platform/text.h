// UTF-8 (the ANSI code page here) and UTF-16LE text conversion.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// Invalid input sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace plat
