/*
 * Reads the legacy build's pattern in two passes. It skips the fixed header and walks the
 * top-level elements until it finds a matrix whose name is kPatternVariable, then rereads that
 * matrix from its tag in a fixed order: array flags, 2-D dimensions, the name padded to 8 bytes,
 * the real part and the imaginary part. Every step goes through Check, so the first step that
 * fails prints its condition and ends the load. A name that is simply not found prints nothing.
 * Samples and a count are written only after the whole matrix has been read.
 */
#include "options/tetra/legacy_mat.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "options/tetra/playback.h"

namespace tetra {

namespace {

// Size of the fixed file header that FindVariable seeks past before it reads the first element.
constexpr long kHeaderSize = 128;  // 4 x the 32-byte alignment
// Element type of a matrix; elements of any other type are skipped whole.
constexpr std::int32_t kMatrixType = 14;

// The 8-byte element header, type then byte count, read straight into host-order ints.
struct Tag {
  std::int32_t type;
  std::int32_t size;
};
// A dimensions element with its two extents, read as one 16-byte block; the static_assert keeps
// both layouts free of padding so fread fills them byte for byte.
struct DimsTag {
  Tag tag;
  std::int32_t dims[2];
};
static_assert(sizeof(Tag) == 8 && sizeof(DimsTag) == 16);

// One check of the reader: reports a failed one and answers whether it held.
bool Check(bool held, const char* condition, int line) {
  // The message goes to stdout and is flushed at once; the file name printed is a fixed string,
  // not the path being read.
  if (!held) {
    std::printf("ERROR!! Assert  %s failed ", condition);
    std::printf("on file %s, ", ".\\MatFileApi");
    std::printf("in line %d .\n", line);
    std::fflush(stdout);
  }
  return held;
}

// Bytes left after the current position; used to refuse sizes that would read past the end of the
// file.
long Remaining(std::FILE* f, long file_size) { return file_size - std::ftell(f); }

// Finds the matrix element called "tetra_dbl_iq"; its file offset, or -1.
long FindVariable(std::FILE* f, long file_size) {
  // Seeks relative to the current position, so the caller must rewind first, as
  // Mat_LoadIqPatternLegacy does.
  if (!Check(std::fseek(f, kHeaderSize, SEEK_CUR) == 0, "fseek(mfp,SZ_MAT_ALIGNMENT*4,SEEK_CUR) == 0", 415)) return -1;
  for (;;) {
    const long start = std::ftell(f);
    if (start >= file_size) return -1;  // the end of the file: not there
    Tag element;
    if (!Check(std::fread(&element, sizeof element, 1, f) == 1, "fread(&tmpTag,sizeof(tmpTag),1,mfp) == 1", 416)) {
      return -1;
    }
    // Offset of the following element's tag: for a matrix tag at 128 with a 200-byte body, 128 + 8
    // + 200 = 336.
    const long next = start + static_cast<long>(sizeof element) + element.size;
    if (element.size < 0) return -1;
    // A matrix: array flags (16 bytes) and a 2-D dimensions element (16
    // bytes), then the name's tag and the name.
    Tag name_tag{};
    // The checks short-circuit, and no report is printed here. The element is skipped if it is not
    // a matrix, if it is too small to hold flags and dimensions plus a name tag (32 + 8 bytes), or
    // if its name size runs past the end of the file.
    bool named = element.type == kMatrixType && element.size >= 40 && std::fseek(f, 32, SEEK_CUR) == 0 &&
                 std::fread(&name_tag, sizeof name_tag, 1, f) == 1 && name_tag.size >= 0 &&
                 name_tag.size <= Remaining(f, file_size);
    if (named) {
      // nothrow turns an allocation failure into a reported Check instead of an exception; the
      // extra byte holds the terminator.
      std::unique_ptr<char[]> name(new (std::nothrow) char[static_cast<std::size_t>(name_tag.size) + 1]);
      if (!Check(name != nullptr, "locName", 419)) return -1;
      // A zero-length name reads nothing, so a fread result of 0 is accepted in that case.
      if (!Check(std::fread(name.get(), static_cast<std::size_t>(name_tag.size), 1, f) == 1 || name_tag.size == 0,
                 "fread(locName, tmpTag.size, 1, mfp) == 1", 421)) {
        return -1;
      }
      name[name_tag.size] = '\0';
      // Returns the offset of the matrix tag, not of the name, because ReadMatrix rereads
      // everything from the tag.
      if (std::strcmp(name.get(), kPatternVariable) == 0) return start;
    }
    // Jumps from wherever the name read stopped to the next element's tag.
    if (std::fseek(f, next, SEEK_SET) != 0) return -1;
  }
}

// Both parts as read; ReadMatrix's size check makes them the same length, so the loader sizes both
// by the real part.
struct Matrix {
  std::vector<double> real;
  std::vector<double> imag;
};

// Reads a part of `tag.size` bytes (whole doubles only) into `out`.
bool ReadPart(std::FILE* f, long file_size, const Tag& tag, std::vector<double>& out, const char* condition,
              int line) {
  // The size must be whole doubles and fit in what remains. For example, 80 bytes gives 10
  // doubles, while 84 bytes, or 80 bytes with only 40 left, fails with the caller's message. A
  // zero size passes without a read.
  const bool fits = tag.size >= 0 && tag.size % 8 == 0 && tag.size <= Remaining(f, file_size);
  if (fits) out.resize(static_cast<std::size_t>(tag.size) / sizeof(double));
  return Check(fits && (tag.size == 0 || std::fread(out.data(), static_cast<std::size_t>(tag.size), 1, f) == 1),
               condition, line);
}

// Trusts the layout FindVariable accepted: the flags element is read as four words and the
// dimensions as one block, and neither is inspected.
bool ReadMatrix(std::FILE* f, long file_size, long offset, Matrix& m) {
  if (!Check(std::fseek(f, offset, SEEK_SET) == 0, "fseek(mfp,varStartPos,SEEK_SET) == 0", 480)) return false;
  Tag matrix;
  if (!Check(std::fread(&matrix, sizeof matrix, 1, f) == 1, "fread(&mtxTag,sizeof(mtxTag),1,mfp) == 1", 483)) {
    return false;
  }
  std::uint32_t flags[4];
  if (!Check(std::fread(flags, sizeof flags, 1, f) == 1, "fread(&flags,sizeof(matxFlags),1,mfp) == 1", 486)) {
    return false;
  }
  DimsTag dims;
  if (!Check(std::fread(&dims, sizeof dims, 1, f) == 1, "fread(&dt,sizeof(dimsTag),1,mfp) == 1", 489)) return false;
  Tag name;
  // Skips the name rounded up to 8 bytes, so a 12-character name moves 16 bytes and the real
  // part's tag comes next.
  if (!Check(std::fread(&name, sizeof name, 1, f) == 1 && name.size >= 0 &&
                 std::fseek(f, (name.size + 7) / 8 * 8, SEEK_CUR) == 0,
             "fread(&varTag,sizeof(varTag),1,mfp) == 1", 494)) {
    return false;
  }
  Tag real;
  if (!Check(std::fread(&real, sizeof real, 1, f) == 1, "fread(&realTag,sizeof(realTag),1,mfp) == 1", 498)) {
    return false;
  }
  if (!ReadPart(f, file_size, real, m.real, "fread(pa->pReal,realTag.size,1,mfp) == 1", 506)) return false;
  Tag imag;
  if (!Check(std::fread(&imag, sizeof imag, 1, f) == 1, "fread(&imagTag,sizeof(imagTag),1,mfp) == 1", 511)) {
    return false;
  }
  // The imaginary part must match the real part in type and size, so both vectors come out equally
  // long.
  if (!Check(imag.type == real.type, "imagTag.type == realTag.type", 512)) return false;
  if (!Check(imag.size == real.size, "imagTag.size == realTag.size", 513)) return false;
  return ReadPart(f, file_size, imag, m.imag, "fread(pa->pImag,imagTag.size,1,mfp) == 1", 516);
}

}  // namespace

bool Mat_LoadIqPatternLegacy(const char* path, TetraPatternSection& pattern) {
  const PatternFile file = Mat_OpenPattern(path, pattern);
  if (!file) return false;
  // Measures the file by seeking to its end, then rewinds so FindVariable's relative seek starts
  // at the header.
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return false;
  const long file_size = std::ftell(file.get());
  std::rewind(file.get());
  const long offset = FindVariable(file.get(), file_size);
  if (offset < 0) return false;
  Matrix m;
  if (!ReadMatrix(file.get(), file_size, offset, m)) return false;
  // Samples beyond kMaxPatternSamples are dropped; a zero-length part returns false with the count
  // still 0 from Mat_OpenPattern.
  const std::size_t count = std::min<std::size_t>(m.real.size(), kMaxPatternSamples);
  std::copy_n(m.real.begin(), count, pattern.pattern_re);
  std::copy_n(m.imag.begin(), count, pattern.pattern_im);
  pattern.pattern_count = static_cast<std::int32_t>(count);
  return count > 0;
}

}  // namespace tetra
