// The code-page conversions and the UTF-8 / UTF-16 conversions of texts from
// files and peers. The first byte picks the page; the rest is the text, read
// once as bytes of the page and once as UTF-16 code units. Bytes the page
// defines convert back to themselves.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "platform/code_pages.h"
#include "platform/text.h"

namespace {

constexpr std::uint32_t kPages[] = {28591, 28592, 28593, 28594, 28595, 28596, 28597, 28598, 28599, 28603,
                                    28605, 437,   737,   850,   852,   855,   857,   860,   861,   863,
                                    865,   866,   869,   1258,  1252,  65001, 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Cursor in(data, size);
  const std::uint32_t page = kPages[in.Byte() % std::size(kPages)];
  const std::string_view bytes(reinterpret_cast<const char*>(in.Rest()), in.RestSize());

  const auto wide = plat::CodePageToUtf16(page, bytes);
  if (wide.has_value() != plat::IsKnownCodePage(page)) std::abort();
  if (wide) {
    if (wide->size() != bytes.size()) std::abort();
    bool replaced = false;
    const auto back = plat::Utf16ToCodePage(page, *wide, &replaced);
    if (!back || back->size() != wide->size()) std::abort();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      // A defined byte comes back as itself; an undefined one as '_'.
      if ((*wide)[i] != 0xFFFD && (*back)[i] != bytes[i]) std::abort();
    }
  }
  std::u16string units(in.RestSize() / 2, u'\0');
  std::memcpy(units.data(), in.Rest(), units.size() * 2);
  bool replaced = false;
  const auto narrowed = plat::Utf16ToCodePage(page, units, &replaced);
  if (narrowed && narrowed->size() != units.size()) std::abort();

  const std::string utf8 = plat::Utf16ToUtf8(units);
  // Text without surrogate halves survives the trip through UTF-8.
  bool surrogates = false;
  for (char16_t c : units) surrogates |= c >= 0xD800 && c <= 0xDFFF;
  if (!surrogates && plat::Utf8ToUtf16(utf8) != units) std::abort();
  (void)plat::Utf16ToUtf8(plat::Utf8ToUtf16(bytes));
  return 0;
}
