// Test vectors packed field by field, most significant bit first, from the
// PDU tables of the standards, independently of the codec under test.
#pragma once

#include <cstdint>
#include <vector>

namespace bowline::test {

struct Field {
  unsigned width;
  std::uint64_t value;
};
using Fields = std::vector<Field>;

inline std::vector<std::uint8_t> Pack(const Fields& fields, unsigned* bits_out = nullptr) {
  std::vector<std::uint8_t> out;
  unsigned bits = 0;
  for (const Field& f : fields) {
    for (unsigned i = f.width; i-- > 0;) {
      if (bits % 8 == 0) out.push_back(0);
      if (i < 64 && ((f.value >> i) & 1)) out.back() |= static_cast<std::uint8_t>(0x80u >> (bits % 8));
      ++bits;
    }
  }
  if (bits_out != nullptr) *bits_out = bits;
  return out;
}

inline Fields operator+(Fields a, const Fields& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace bowline::test
