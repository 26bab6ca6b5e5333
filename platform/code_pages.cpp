/*
 * Converts between single-byte code pages and UTF-16 using a per-page table that covers only bytes
 * 0x80..0xFF, while bytes and characters below 0x80 pass through unchanged. Each conversion first
 * looks up the page's table and returns nullopt without one. Decoding indexes the table and
 * encoding searches it.
 */
#include "platform/code_pages.h"

#include "platform/code_page_tables.h"

namespace plat {
namespace {

constexpr char16_t kUndefined = 0xFFFD;
constexpr char kDefaultChar = '_';

// Linear scan in table order: the first entry with a matching number wins, so a duplicated number
// would keep the earlier table.
const internal::CodePageTable* TableOf(std::uint32_t code_page) {
  for (const internal::CodePageTable& table : internal::kCodePageTables) {
    if (table.code_page == code_page) return &table;
  }
  return nullptr;
}

}  // namespace

bool IsKnownCodePage(std::uint32_t code_page) { return TableOf(code_page) != nullptr; }

std::optional<std::u16string> CodePageToUtf16(std::uint32_t code_page, std::string_view bytes) {
  const internal::CodePageTable* table = TableOf(code_page);
  if (table == nullptr) return std::nullopt;
  std::u16string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // The table is indexed from 0x80, e.g. byte 0xE9 reads upper[0x69].
    out.push_back(byte < 0x80 ? static_cast<char16_t>(byte) : table->upper[byte - 0x80]);
  }
  return out;
}

std::optional<std::string> Utf16ToCodePage(std::uint32_t code_page, std::u16string_view text,
                                           bool* replaced) {
  // Cleared before the unknown-page return, so the flag reads false even when nullopt comes back.
  if (replaced != nullptr) *replaced = false;
  const internal::CodePageTable* table = TableOf(code_page);
  if (table == nullptr) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    char found = 0;
    bool held = false;
    // The c != kUndefined test skips the search for U+FFFD, so it always becomes '_' and is never
    // mapped back to a slot holding U+FFFD. Otherwise the lowest matching byte wins.
    for (std::size_t i = 0; i < table->upper.size() && c != kUndefined; ++i) {
      if (table->upper[i] == c) {
        // Slot i is byte 0x80 + i, e.g. slot 0x69 gives 0xE9.
        found = static_cast<char>(0x80 + i);
        held = true;
        break;
      }
    }
    if (!held) {
      found = kDefaultChar;
      if (replaced != nullptr) *replaced = true;
    }
    out.push_back(found);
  }
  return out;
}

}  // namespace plat
