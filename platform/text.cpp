#include "platform/text.h"

#include <cstddef>
#include <cstdint>

namespace plat {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxCodePoint = 0x10FFFF;

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Range of the second byte allowed after each lead byte (Unicode table 3-7);
// this rejects overlong forms, surrogates and code points above U+10FFFF.
struct LeadRule {
  int length;             // bytes in the sequence, 0 for a byte that cannot lead
  unsigned char low2;     // smallest second byte
  unsigned char high2;    // largest second byte
};

LeadRule RuleFor(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// Decodes one code point at `pos` and advances past it. An ill-formed
// sequence gives U+FFFD for its longest valid prefix (at least one byte), the
// substitution Unicode recommends.
char32_t DecodeUtf8(std::string_view in, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(in[pos++]);
  if (lead < 0x80) return lead;
  const LeadRule rule = RuleFor(lead);
  if (rule.length == 0) return kReplacement;
  char32_t cp = lead & (0xFF >> (rule.length + 1));
  for (int i = 1; i < rule.length; ++i) {
    if (pos >= in.size()) return kReplacement;
    const auto b = static_cast<unsigned char>(in[pos]);
    const bool ok = i == 1 ? (b >= rule.low2 && b <= rule.high2) : IsContinuation(b);
    if (!ok) return kReplacement;
    cp = (cp << 6) | (b & 0x3F);
    ++pos;
  }
  return cp;
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
    return;
  }
  cp -= 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
}

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Decodes one code point at `pos`; an unpaired surrogate gives U+FFFD.
char32_t DecodeUtf16(std::u16string_view in, std::size_t& pos) {
  const char16_t u = in[pos++];
  if (IsHighSurrogate(u)) {
    if (pos < in.size() && IsLowSurrogate(in[pos])) {
      const char16_t low = in[pos++];
      return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00);
    }
    return kReplacement;
  }
  if (IsLowSurrogate(u)) return kReplacement;
  return u;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp > kMaxCodePoint) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) AppendUtf16(out, DecodeUtf8(utf8, pos));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size() * 3);
  std::size_t pos = 0;
  while (pos < utf16.size()) AppendUtf8(out, DecodeUtf16(utf16, pos));
  return out;
}

}  // namespace plat
