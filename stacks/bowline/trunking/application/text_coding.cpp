#include "stacks/bowline/trunking/application/text_coding.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "platform/code_pages.h"
#include "platform/sds_text_schemes.h"

namespace bowline {

namespace {

constexpr std::uint32_t kUnmappedChar = u'_';
constexpr char16_t kUndefined = 0xFFFD;  // what the platform gives for a byte the page leaves undefined

}  // namespace

char16_t Alphabet7Bit(std::uint8_t code) { return code < plat::kGsm7Alphabet.size() ? plat::kGsm7Alphabet[code] : u'_'; }

std::uint32_t TextSchemeCodePage(std::uint32_t scheme) { return plat::SdsSchemeCodePage(scheme); }

bool Raw_Convert_Text2Bytes(std::uint32_t scheme, std::uint32_t count, const std::uint32_t* text,
                            std::uint8_t* bytes, std::uint32_t& n) {
  n = 0;
  count = std::min(count, kTextMaxChars);
  if (scheme == kTextScheme7Bit) {
    for (std::uint32_t i = 0; i < count; ++i) bytes[i] = plat::Gsm7Encode(text[i]);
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
    for (std::uint32_t i = 0; i < count; ++i) text[i] = bytes[i] < 0x80 ? plat::kGsm7Alphabet[bytes[i]] : kUnmappedChar;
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
