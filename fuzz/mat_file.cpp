// The pattern-file reader of the options (MAT-file Level 5): the input is the
// file. Every matrix it finds under either name must hold together.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "options/common/mat_file.h"

namespace {

void Check(const opt::Mat_Matrix& m) {
  const std::size_t bytes = m.Elements() * opt::Mat_ElementSize(m.type);
  if (m.rows < 0 || m.columns < 0 || m.Elements() > static_cast<std::size_t>(opt::kMatMaxElements)) std::abort();
  if (m.real.size() < bytes) std::abort();
  if (m.complex == 1 && m.imag.size() < bytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const char* name : {opt::kMatSymbolName, "tetra_dbl_iq"}) {
    std::FILE* f = ::fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (f == nullptr) return 0;  // fmemopen refuses an empty buffer
    if (const opt::Mat_MatrixPtr m = opt::Mat_Open(f, name)) Check(*m);
    std::fclose(f);
  }
  // The options' symbol loader, through a path, into a buffer of its limit.
  static fuzz::InputFile file;
  file.Write(data, size);
  std::uint8_t symbols[4096];
  std::int32_t count = -1;
  const bool loaded = opt::Mat_LoadSymbols(file.Path().c_str(), symbols, sizeof symbols, &count);
  if (count < 0 || count > static_cast<std::int32_t>(sizeof symbols) || (!loaded && count != 0)) std::abort();
  return 0;
}
