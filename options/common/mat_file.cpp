#include "options/common/mat_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace opt {

namespace {

// Array classes the reader takes: the numeric ones, double to uint64. Cell,
// structure, object, character and sparse arrays hold no plain element part.
constexpr std::uint8_t kFirstNumericClass = 6;
constexpr std::uint8_t kLastNumericClass = 15;

// Complex flag: bit 3 of the flags word's second byte.
constexpr std::uint8_t kComplexFlag = 0x08;

// Array flags and dimensions subelements: tag and 8 bytes each.
constexpr std::int64_t kFlagsAndDimsSize = 32;

std::uint32_t LoadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::int32_t LoadI32(const std::uint8_t* p) { return static_cast<std::int32_t>(LoadU32(p)); }

constexpr std::int64_t PadTo8(std::int64_t n) { return (n + 7) & ~std::int64_t{7}; }

// A FILE with its size, so that no length read from it is trusted.
class BoundedFile {
 public:
  explicit BoundedFile(std::FILE* f) : f_(f) {
    const long here = std::ftell(f_);
    if (here >= 0 && std::fseek(f_, 0, SEEK_END) == 0) {
      const long end = std::ftell(f_);
      if (end >= 0) size_ = std::min<std::int64_t>(end, std::numeric_limits<std::int32_t>::max());
      std::fseek(f_, here, SEEK_SET);
    }
  }

  std::int64_t Size() const { return size_; }
  std::int64_t Position() const { return std::ftell(f_); }

  bool Seek(std::int64_t pos) {
    return pos >= 0 && pos <= size_ && std::fseek(f_, static_cast<long>(pos), SEEK_SET) == 0;
  }
  bool Read(void* dest, std::size_t n) { return std::fread(dest, 1, n, f_) == n; }

 private:
  std::FILE* f_;
  std::int64_t size_ = 0;
};

// A subelement tag in either form: the long form (type word, byte count word,
// data after it, padded to 8) or the small form (count in the type word's high
// half, at most 4 bytes of data inside the tag's second word).
struct SubTag {
  std::int32_t type = 0;
  std::int64_t count = 0;
  bool small = false;
  std::array<std::uint8_t, 4> small_data{};
  // Bytes the data takes after the 8-byte tag.
  std::int64_t Stored() const { return small ? 0 : PadTo8(count); }
};

bool ReadSubTag(BoundedFile& file, SubTag& tag) {
  std::uint8_t raw[8];
  if (!file.Read(raw, sizeof raw)) return false;
  const std::uint32_t word = LoadU32(raw);
  if ((word >> 16) != 0) {
    tag.small = true;
    tag.type = static_cast<std::int32_t>(word & 0xFFFF);
    tag.count = word >> 16;
    if (tag.count > 4) return false;
    std::memcpy(tag.small_data.data(), raw + 4, 4);
  } else {
    tag.small = false;
    tag.type = static_cast<std::int32_t>(word);
    tag.count = LoadU32(raw + 4);
  }
  return true;
}

// Reads a tag whose data must lie wholly before `limit` (the element's end).
bool ReadSubTagWithin(BoundedFile& file, std::int64_t limit, SubTag& tag) {
  if (file.Position() + 8 > limit || !ReadSubTag(file, tag)) return false;
  return file.Position() + tag.Stored() <= limit;
}

// Reads a subelement's data into dest (exactly tag.count bytes) and skips its
// padding.
bool ReadSubData(BoundedFile& file, const SubTag& tag, std::uint8_t* dest) {
  if (tag.small) {
    std::memcpy(dest, tag.small_data.data(), static_cast<std::size_t>(tag.count));
    return true;
  }
  const std::int64_t end = file.Position() + tag.Stored();
  return file.Read(dest, static_cast<std::size_t>(tag.count)) && file.Seek(end);
}

// Reads the name subelement at the present position (inside an element ending
// at limit) and says whether it equals `name`; the position ends after it.
bool ReadNameMatches(BoundedFile& file, std::int64_t limit, const char* name, bool& matches) {
  SubTag tag;
  if (!ReadSubTagWithin(file, limit, tag)) return false;
  const std::size_t wanted = std::strlen(name);
  std::vector<std::uint8_t> stored(static_cast<std::size_t>(tag.count));
  if (!ReadSubData(file, tag, stored.data())) return false;
  matches = stored.size() == wanted && std::memcmp(stored.data(), name, wanted) == 0;
  return true;
}

// Reads one element part (real or imaginary) into `dest`, which must be the
// exact size the part's byte count gives.
bool ReadPart(BoundedFile& file, std::int64_t limit, std::int32_t type,
              std::vector<std::uint8_t>& dest) {
  SubTag tag;
  if (!ReadSubTagWithin(file, limit, tag)) return false;
  if (tag.type != type || tag.count != static_cast<std::int64_t>(dest.size())) return false;
  return ReadSubData(file, tag, dest.data());
}

struct MatrixHeader {
  std::int32_t complex = 0;
  std::int32_t dims[2] = {0, 0};
};

// The array flags and dimensions subelements, for a two-dimensional numeric
// array.
bool ReadFlagsAndDims(BoundedFile& file, std::int64_t limit, MatrixHeader& h) {
  std::uint8_t raw[kFlagsAndDimsSize];
  if (file.Position() + kFlagsAndDimsSize > limit || !file.Read(raw, sizeof raw)) return false;
  const bool flags_ok = LoadU32(raw) == kMatUInt32 && LoadU32(raw + 4) == 8;
  const std::uint8_t array_class = raw[8];
  const bool dims_ok = LoadU32(raw + 16) == kMatInt32 && LoadU32(raw + 20) == 8;
  if (!flags_ok || !dims_ok) return false;
  if (array_class < kFirstNumericClass || array_class > kLastNumericClass) return false;
  h.complex = (raw[9] & kComplexFlag) != 0 ? 1 : 0;
  h.dims[0] = LoadI32(raw + 24);
  h.dims[1] = LoadI32(raw + 28);
  return true;
}

}  // namespace

std::size_t Mat_ElementSize(std::int32_t type) {
  switch (type) {
    case kMatInt8:
    case kMatUInt8:
      return 1;
    case kMatInt16:
    case kMatUInt16:
      return 2;
    case kMatInt32:
    case kMatUInt32:
      return 4;
    case kMatDouble:
      return 8;
    default:
      return 0;
  }
}

Mat_MatrixPtr Mat_NewMatrix(const std::int32_t dims[2], std::int32_t type, std::int32_t complex) {
  if (dims == nullptr) return nullptr;
  const std::size_t size = Mat_ElementSize(type);
  if (size == 0 || dims[0] < 0 || dims[1] < 0) return nullptr;
  const std::int64_t elements = static_cast<std::int64_t>(dims[0]) * dims[1];
  if (elements > kMatMaxElements) return nullptr;
  auto m = std::make_unique<Mat_Matrix>();
  m->complex = complex == 1 ? 1 : 0;
  m->type = type;
  m->rows = dims[0];
  m->columns = dims[1];
  m->real.assign(static_cast<std::size_t>(elements) * size, 0);
  if (m->complex != 0) m->imag.assign(m->real.size(), 0);
  return m;
}

bool Mat_FindVariable(std::FILE* f, bool* found, std::int32_t* offset, const char* name) {
  if (f == nullptr || offset == nullptr) return false;
  if (found != nullptr) *found = false;
  const char* wanted = name != nullptr ? name : kMatSymbolName;
  BoundedFile file(f);
  for (;;) {
    const std::int64_t start = file.Position();
    SubTag tag;
    if (start < 0 || start + 8 > file.Size() || !ReadSubTag(file, tag)) return false;
    if (tag.small) continue;  // a small element's data is inside its tag
    const std::int64_t end = start + 8 + (tag.type == kMatMatrix ? tag.count : PadTo8(tag.count));
    if (end > file.Size()) return false;
    if (tag.type == kMatMatrix) {
      bool matches = false;
      if (file.Seek(start + 8 + kFlagsAndDimsSize) && ReadNameMatches(file, end, wanted, matches) &&
          matches) {
        if (found != nullptr) *found = true;
        *offset = static_cast<std::int32_t>(start);
        return true;
      }
    }
    if (!file.Seek(end)) return false;
  }
}

Mat_MatrixPtr Mat_ReadMatrix(std::FILE* f, std::int32_t offset) {
  if (f == nullptr) return nullptr;
  BoundedFile file(f);
  SubTag element;
  if (!file.Seek(offset) || !ReadSubTag(file, element)) return nullptr;
  if (element.small || element.type != kMatMatrix) return nullptr;
  const std::int64_t end = static_cast<std::int64_t>(offset) + 8 + element.count;
  if (end > file.Size()) return nullptr;

  MatrixHeader header;
  if (!ReadFlagsAndDims(file, end, header)) return nullptr;
  SubTag name;
  if (!ReadSubTagWithin(file, end, name) || !file.Seek(file.Position() + name.Stored())) {
    return nullptr;
  }

  // The real part's tag gives the element type; peek at it, then read it whole.
  const std::int64_t real_at = file.Position();
  SubTag real;
  if (!ReadSubTagWithin(file, end, real) || !file.Seek(real_at)) return nullptr;
  Mat_MatrixPtr m = Mat_NewMatrix(header.dims, real.type, header.complex);
  if (m == nullptr) return nullptr;
  if (!ReadPart(file, end, m->type, m->real)) return nullptr;
  if (m->complex != 0 && !ReadPart(file, end, m->type, m->imag)) return nullptr;
  return m;
}

Mat_MatrixPtr Mat_Open(std::FILE* f, const char* name) {
  if (f == nullptr) return nullptr;
  std::uint8_t header[kMatHeaderSize];
  if (std::fread(header, 1, sizeof header, f) != sizeof header) return nullptr;
  bool found = false;
  std::int32_t offset = 0;
  if (!Mat_FindVariable(f, &found, &offset, name) || !found) return nullptr;
  return Mat_ReadMatrix(f, offset);
}

bool Mat_LoadSymbols(const char* path, void* dest, unsigned limit, std::int32_t* count) {
  if (count != nullptr) *count = 0;
  if (path == nullptr) return false;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  const Mat_MatrixPtr m = Mat_Open(f);
  std::fclose(f);
  if (m == nullptr || Mat_ElementSize(m->type) != 1) return false;
  // Never more than the matrix holds: a 0 x N matrix has no elements at all.
  const std::size_t n = std::min({static_cast<std::size_t>(limit),
                                  static_cast<std::size_t>(m->columns), m->real.size()});
  if (dest != nullptr && n != 0) std::memcpy(dest, m->real.data(), n);
  if (count != nullptr) *count = static_cast<std::int32_t>(n);
  return true;
}

}  // namespace opt
