// Reader of the option libraries' pattern files: MAT-file Level 5,
// uncompressed, little-endian. It finds the matrix of a given name (by
// default "Opt_Symbol", a 1 x N matrix of signed 8-bit 4FSK symbols) and
// reads it into a Mat_Matrix.
//
// The files come from a folder the user fills, so every length read from a
// file is checked against the file and the allocation; a file that does not
// hold together is refused (null or false), never read past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace opt {

inline constexpr char kMatSymbolName[] = "Opt_Symbol";

// Size of the file header: 126 bytes of text, then version and endian mark.
inline constexpr std::int32_t kMatHeaderSize = 128;

// Largest matrix the reader takes (rows x columns); the largest pattern of
// any option is a few tens of thousands of elements.
inline constexpr std::int64_t kMatMaxElements = 1 << 20;

// Data types of the format's element tags.
enum MatDataType : std::int32_t {
  kMatInt8 = 1,
  kMatUInt8 = 2,
  kMatInt16 = 3,
  kMatUInt16 = 4,
  kMatInt32 = 5,
  kMatUInt32 = 6,
  kMatDouble = 9,
  kMatMatrix = 14,
};

// Bytes per element of a supported data type (1, 2, 4 or 8), 0 for any other.
std::size_t Mat_ElementSize(std::int32_t type);

// A matrix read from a data file. The element arrays hold the file's
// little-endian element bytes, rows x columns elements each, column by column.
struct Mat_Matrix {
  std::int32_t one = 1;
  std::int32_t complex = 0;  // 0 or 1
  std::int32_t type = 0;     // data type of the real part's tag
  std::int32_t rows = 0;
  std::int32_t columns = 0;
  std::vector<std::uint8_t> real;
  std::vector<std::uint8_t> imag;  // empty unless complex

  std::size_t Elements() const {
    return static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
  }
};
using Mat_MatrixPtr = std::unique_ptr<Mat_Matrix>;

// A zero-filled matrix of dims[0] rows and dims[1] columns of the given type,
// with a zero-filled imaginary part when complex is 1. Null for null dims, an
// unsupported type, a negative dimension or more than kMatMaxElements.
Mat_MatrixPtr Mat_NewMatrix(const std::int32_t dims[2], std::int32_t type, std::int32_t complex);

// From the current position (just after the header), looks for the matrix
// element called `name`. True, with found set and offset the file offset of
// the element's tag, when it is there; false when the file ends, an element
// runs past it, or the file or offset pointer is null.
bool Mat_FindVariable(std::FILE* f, bool* found, std::int32_t* offset,
                      const char* name = kMatSymbolName);

// Reads the matrix element whose tag is at offset. Null when the element is
// not a numeric matrix of a supported type, a part's length does not match
// its dimensions, or anything lies beyond the element or the file.
Mat_MatrixPtr Mat_ReadMatrix(std::FILE* f, std::int32_t offset);

// Reads the header, finds the matrix `name` and reads it. Null when the file
// is null, the header is short or the matrix is not there.
Mat_MatrixPtr Mat_Open(std::FILE* f, const char* name = kMatSymbolName);

// Loads the symbols of the file's "Opt_Symbol" matrix: copies the first
// min(limit, columns) bytes of its 8-bit real part into dest (when dest is not
// null) and sets count (when not null) to that number. False with a count of
// 0 when the file is missing or unreadable, holds no such matrix, or its
// elements are not 8-bit.
bool Mat_LoadSymbols(const char* path, void* dest, unsigned limit, std::int32_t* count);

}  // namespace opt
