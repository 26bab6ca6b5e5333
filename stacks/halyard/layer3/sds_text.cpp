#include "stacks/halyard/layer3/sds_text.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "platform/code_pages.h"
#include "platform/sds_text_schemes.h"
#include "stacks/halyard/layer3/bit_routines.h"

namespace halyard::l3 {
namespace {

constexpr char16_t kUnmapped = u'_';
constexpr char16_t kUndefined = 0xFFFD;  // what the code pages give for a byte they leave undefined

// 3GPP TS 23.038 6.1.2.1.1: septet i occupies bits 7i .. 7i+6 of the octet
// string, counted from the least significant bit of octet 0.
std::uint32_t PackSeptets(const std::uint8_t* septets, std::uint32_t n, std::uint8_t* octets) {
  const std::uint32_t bytes = (7 * n + 7) / 8;
  std::fill_n(octets, bytes, std::uint8_t{0});
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t bit = 7 * i;
    const std::uint32_t v = static_cast<std::uint32_t>(septets[i] & 0x7F) << (bit % 8);
    octets[bit / 8] |= static_cast<std::uint8_t>(v);
    if (v > 0xFF) octets[bit / 8 + 1] |= static_cast<std::uint8_t>(v >> 8);
  }
  return bytes;
}

std::uint8_t Septet(const std::uint8_t* octets, std::uint32_t i) {
  const std::uint32_t bit = 7 * i;
  std::uint32_t v = octets[bit / 8] >> (bit % 8);
  if (bit % 8 > 1) v |= static_cast<std::uint32_t>(octets[bit / 8 + 1]) << (8 - bit % 8);
  return static_cast<std::uint8_t>(v & 0x7F);
}

bool WriteField(std::uint32_t value, std::uint8_t bits, std::uint8_t* buffer, std::size_t size, std::uint32_t& pos) {
  if (!Raw_WriteBitsAt(value, bits, pos, buffer, size)) return false;
  pos += bits;
  return true;
}

}  // namespace

bool Raw_SL3_ConvertText(std::uint32_t scheme, std::uint32_t count, const std::uint32_t* characters,
                         std::uint8_t* out, std::uint32_t& replaced, std::uint32_t& out_count) {
  out_count = 0;
  count = std::min(count, kSdsMaxTextChars);
  if (scheme == plat::kSdsScheme7Bit) {
    for (std::uint32_t i = 0; i < count; ++i) {
      bool missing = false;
      out[i] = plat::Gsm7Encode(characters[i], &missing);
      if (missing) replaced = 1;
    }
    out_count = count;
    return true;
  }
  const std::uint32_t page = plat::SdsSchemeCodePage(scheme);
  if (page == 0 || count == 0) return false;
  std::u16string wide;
  for (std::uint32_t i = 0; i < count; ++i) wide.push_back(static_cast<char16_t>(characters[i] & 0xFFFF));
  bool used_default = false;
  const std::optional<std::string> coded = plat::Utf16ToCodePage(page, wide, &used_default);
  if (!coded || coded->empty()) return false;
  if (used_default) replaced = 1;
  out_count = static_cast<std::uint32_t>(std::min<std::size_t>(coded->size(), kSdsMaxTextChars));
  std::copy_n(coded->begin(), out_count, out);
  return true;
}

bool Raw_SL3_WriteSdsText(std::uint32_t scheme, std::uint32_t count, const std::uint32_t* characters,
                          std::uint8_t* buffer, std::size_t size, std::uint32_t& pos) {
  if (scheme == plat::kSdsScheme16Bit) {
    for (std::uint32_t i = 0; i < count && pos + 16 <= kSdsUserDataEndBit; ++i) {
      if (!WriteField(characters[i] & 0xFFFF, 16, buffer, size, pos)) break;
    }
    return true;
  }
  std::array<std::uint8_t, kSdsMaxTextChars> coded{};
  std::uint32_t replaced = 0;
  std::uint32_t n = 0;
  if (!Raw_SL3_ConvertText(scheme, count, characters, coded.data(), replaced, n)) return false;
  std::array<std::uint8_t, kSdsMaxTextChars> octets{};
  std::uint32_t bytes = n;
  const std::uint8_t* from = coded.data();
  if (scheme == plat::kSdsScheme7Bit) {
    bytes = PackSeptets(coded.data(), n, octets.data());
    from = octets.data();
  }
  for (std::uint32_t i = 0; i < bytes && pos + 8 <= kSdsUserDataEndBit; ++i) {
    if (!WriteField(from[i], 8, buffer, size, pos)) break;
  }
  return true;
}

std::uint32_t ReadSdsText(std::uint32_t scheme, const std::uint8_t* data, std::size_t size, std::uint32_t pos,
                          std::uint32_t end, char16_t* text, bool& unsupported) {
  unsupported = false;
  std::uint32_t n = 0;
  std::uint32_t value = 0;
  if (pos >= end) return 0;
  if (scheme == plat::kSdsScheme16Bit) {
    while (end - pos >= 16 && n < kSdsMaxTextChars && Raw_ReadBits(data, size, 16, value, pos)) {
      text[n++] = static_cast<char16_t>(value);
    }
    return n;
  }
  if (scheme == plat::kSdsScheme7Bit) {
    // The octets the characters lie in (a last partial octet filled with
    // zeros), then every whole septet.
    const std::uint32_t chars = std::min((end - pos) / 7, kSdsMaxTextChars);
    std::array<std::uint8_t, kSdsMaxTextChars + 1> octets{};
    const std::uint32_t bytes = (7 * chars + 7) / 8;
    for (std::uint32_t i = 0; i < bytes; ++i) {
      const std::uint8_t bits = static_cast<std::uint8_t>(std::min<std::uint32_t>(8, end - pos));
      if (!Raw_ReadBits(data, size, bits, value, pos)) return 0;
      octets[i] = static_cast<std::uint8_t>(value << (8 - bits));
    }
    for (; n < chars; ++n) {
      const std::uint8_t code = Septet(octets.data(), n);
      text[n] = code == plat::kGsm7Escape ? u' ' : plat::kGsm7Alphabet[code];
    }
    return n;
  }
  std::array<char, kSdsMaxTextChars> octets{};
  std::uint32_t count = 0;
  while (end - pos >= 8 && count < kSdsMaxTextChars && Raw_ReadBits(data, size, 8, value, pos)) {
    octets[count++] = static_cast<char>(value);
  }
  const std::uint32_t page = plat::SdsSchemeCodePage(scheme);
  if (page == 0) {
    unsupported = true;
    for (; n < count; ++n) {
      const auto o = static_cast<std::uint8_t>(octets[n]);
      text[n] = o >= 0x20 && o <= 0x7E ? char16_t{o} : kUnmapped;
    }
    return n;
  }
  const std::optional<std::u16string> wide = plat::CodePageToUtf16(page, std::string_view(octets.data(), count));
  if (!wide) return 0;
  for (char16_t c : *wide) {
    if (n == kSdsMaxTextChars) break;
    text[n++] = c == kUndefined ? kUnmapped : c;
  }
  return n;
}

}  // namespace halyard::l3
