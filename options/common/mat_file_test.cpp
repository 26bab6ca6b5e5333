#include "options/common/mat_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace opt {

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Fixture(const char* name) {
  return std::string(OPTION_COMMON_SOURCE_DIR) + "/testdata/" + name;
}

Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Symbol k of the fixture patterns (the generator script's formula).
std::int8_t FixtureSymbol(int k) {
  static constexpr std::int8_t kLevels[4] = {1, 3, -1, -3};
  return kLevels[(k * k + k / 3) % 4];
}

// Writes bytes to a file of this test process and removes it afterwards.
class TempMat {
 public:
  explicit TempMat(const Bytes& bytes)
      : path_(::testing::TempDir() + "mat_" + std::to_string(::getpid()) + "_" +
              std::to_string(counter_++) + ".mat") {
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  ~TempMat() { std::remove(path_.c_str()); }
  const char* path() const { return path_.c_str(); }

 private:
  static inline int counter_ = 0;
  std::string path_;
};

Mat_MatrixPtr OpenNamed(const std::string& path, const char* name) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return nullptr;
  Mat_MatrixPtr m = Mat_Open(f, name);
  std::fclose(f);
  return m;
}

// A matrix's real or imaginary part as values of T.
template <typename T>
std::vector<T> PartAs(const std::vector<std::uint8_t>& part) {
  std::vector<T> v(part.size() / sizeof(T));
  std::memcpy(v.data(), part.data(), v.size() * sizeof(T));
  return v;
}

template <typename T>
std::vector<T> RealAs(const Mat_Matrix& m) {
  return PartAs<T>(m.real);
}

template <typename T>
std::vector<T> ImagAs(const Mat_Matrix& m) {
  return PartAs<T>(m.imag);
}

void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}

// Offset of the "Opt_Symbol" element's tag, found from its name's bytes: the
// name follows the 8-byte tag, 32 bytes of flags and dimensions and the name tag.
std::size_t SymbolElementOffset(const Bytes& b) {
  const std::string name = "Opt_Symbol";
  const auto it = std::search(b.begin(), b.end(), name.begin(), name.end());
  return static_cast<std::size_t>(it - b.begin()) - 48;
}

TEST(MatFile, SymbolMatrixIsFoundAmongSeveralWrittenByARealWriter) {
  std::vector<std::int8_t> dest(1200, 0x55);
  std::int32_t count = -1;
  ASSERT_TRUE(Mat_LoadSymbols(Fixture("symbols_among_several.mat").c_str(), dest.data(), 48000, &count));
  ASSERT_EQ(count, 1000);
  for (int k = 0; k < 1000; ++k) ASSERT_EQ(dest[k], FixtureSymbol(k)) << "symbol " << k;
  EXPECT_EQ(dest[1000], 0x55);  // nothing past the pattern

  // Every variable of that file reads by its name: 8- and 16-character names,
  // a 3-byte part in the format's small element form, a trailing matrix.
  const std::string path = Fixture("symbols_among_several.mat");
  const Mat_MatrixPtr eight = OpenNamed(path, "eight_ch");
  ASSERT_NE(eight, nullptr);
  EXPECT_EQ(eight->type, kMatDouble);
  EXPECT_EQ(eight->rows, 2);
  EXPECT_EQ(eight->columns, 3);
  EXPECT_EQ(RealAs<double>(*eight), (std::vector<double>{0, 1.5, 0.5, 2, 1, 2.5}));  // column by column

  const Mat_MatrixPtr sixteen = OpenNamed(path, "sixteen_chars_ab");
  ASSERT_NE(sixteen, nullptr);
  EXPECT_EQ(sixteen->type, kMatInt8);
  EXPECT_EQ(RealAs<std::int8_t>(*sixteen), (std::vector<std::int8_t>{7, -7, 100}));

  const Mat_MatrixPtr last = OpenNamed(path, "trailing_matrix");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->type, kMatUInt8);
  EXPECT_EQ(RealAs<std::uint8_t>(*last), (std::vector<std::uint8_t>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(last->imag.empty());

  EXPECT_EQ(OpenNamed(path, "Opt_Symbo"), nullptr);  // a prefix is not the name
  EXPECT_EQ(OpenNamed(path, "absent_name"), nullptr);
}

TEST(MatFile, LimitCutsTheCopyAndTheCountIsWhatWasCopied) {
  std::vector<std::int8_t> dest(4100, 0x55);
  std::int32_t count = -1;
  ASSERT_TRUE(Mat_LoadSymbols(Fixture("symbols_6000.mat").c_str(), dest.data(), 4096, &count));
  EXPECT_EQ(count, 4096);
  EXPECT_EQ(dest[4095], FixtureSymbol(4095));
  EXPECT_EQ(dest[4096], 0x55);

  // A null destination only counts.
  ASSERT_TRUE(Mat_LoadSymbols(Fixture("symbols_6000.mat").c_str(), nullptr, 48000, &count));
  EXPECT_EQ(count, 6000);
}

TEST(MatFile, DoubleAndComplexMatricesRead) {
  const Mat_MatrixPtr d = OpenNamed(Fixture("double_matrix.mat"), kMatSymbolName);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->type, kMatDouble);
  EXPECT_EQ(d->complex, 0);
  EXPECT_EQ(RealAs<double>(*d), (std::vector<double>{1.5, 4.0, -2.25, 0.125, 3.0, -8.0}));

  // Symbols are 8-bit: a double matrix is not taken as symbols.
  std::int8_t dest[8] = {};
  std::int32_t count = -1;
  EXPECT_FALSE(Mat_LoadSymbols(Fixture("double_matrix.mat").c_str(), dest, 8, &count));
  EXPECT_EQ(count, 0);

  const Mat_MatrixPtr c = OpenNamed(Fixture("complex_pattern.mat"), "tetra_dbl_iq");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->complex, 1);
  EXPECT_EQ(c->rows, 1);
  EXPECT_EQ(c->columns, 20);
  const std::vector<double> re = RealAs<double>(*c);
  const std::vector<double> im = ImagAs<double>(*c);
  ASSERT_EQ(re.size(), 20u);
  ASSERT_EQ(im.size(), 20u);
  for (int t = 0; t < 20; ++t) {
    EXPECT_DOUBLE_EQ(re[t], std::cos(0.3 * t));
    EXPECT_DOUBLE_EQ(im[t], std::sin(0.3 * t));
  }
}

TEST(MatFile, ElementsOtherThanMatricesAreSkippedWithTheirPadding) {
  Bytes b = ReadBytes(Fixture("symbols_among_several.mat"));
  // A 13-byte text element (padded to 16) right after the header.
  Bytes text = {16, 0, 0, 0, 13, 0, 0, 0};
  for (char ch : std::string("not a matrix\0\0\0\0", 16)) text.push_back(static_cast<std::uint8_t>(ch));
  b.insert(b.begin() + kMatHeaderSize, text.begin(), text.end());
  TempMat file(b);
  std::int8_t dest[1000];
  std::int32_t count = 0;
  ASSERT_TRUE(Mat_LoadSymbols(file.path(), dest, 1000, &count));
  EXPECT_EQ(count, 1000);
  EXPECT_EQ(dest[999], FixtureSymbol(999));
}

TEST(MatFile, NewMatrixAllocatesOnlySupportedSizes) {
  const std::int32_t dims[2] = {2, 5};
  const struct {
    std::int32_t type;
    std::size_t size;
  } kTypes[] = {{kMatInt8, 1}, {kMatUInt8, 1}, {kMatInt16, 2}, {kMatUInt16, 2},
                {kMatInt32, 4}, {kMatUInt32, 4}, {kMatDouble, 8}, {7, 0}, {12, 0}, {14, 0}};
  for (const auto& t : kTypes) {
    SCOPED_TRACE(t.type);
    const Mat_MatrixPtr m = Mat_NewMatrix(dims, t.type, 1);
    if (t.size == 0) {
      EXPECT_EQ(m, nullptr);
      continue;
    }
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->one, 1);
    EXPECT_EQ(m->real.size(), 10 * t.size);
    EXPECT_EQ(m->imag.size(), 10 * t.size);
  }
  EXPECT_EQ(Mat_NewMatrix(nullptr, kMatInt8, 0), nullptr);
  const std::int32_t huge[2] = {65536, 65536};
  EXPECT_EQ(Mat_NewMatrix(huge, kMatInt8, 0), nullptr);
  const std::int32_t negative[2] = {-1, 4};
  EXPECT_EQ(Mat_NewMatrix(negative, kMatInt8, 0), nullptr);
  EXPECT_TRUE(Mat_NewMatrix(dims, kMatDouble, 0)->imag.empty());
}

TEST(MatFile, EveryTruncationLoadsOnlyWhenTheSymbolMatrixIsWhole) {
  const Bytes full = ReadBytes(Fixture("symbols_among_several.mat"));
  const std::size_t element = SymbolElementOffset(full);
  std::uint32_t element_bytes = 0;
  std::memcpy(&element_bytes, &full[element + 4], 4);
  const std::size_t element_end = element + 8 + element_bytes;
  for (std::size_t cut = 0; cut < full.size(); ++cut) {
    TempMat file(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut)));
    std::vector<std::int8_t> dest(1000);
    std::int32_t count = -1;
    const bool ok = Mat_LoadSymbols(file.path(), dest.data(), 1000, &count);
    ASSERT_EQ(ok, cut >= element_end) << "cut at " << cut;
    ASSERT_EQ(count, ok ? 1000 : 0) << "cut at " << cut;
  }
}

TEST(MatFile, CorruptedLengthsAndClassesAreRefused) {
  const Bytes good = ReadBytes(Fixture("symbols_among_several.mat"));
  const std::size_t e = SymbolElementOffset(good);
  // Layout from the element's tag: count at +4, array class at +16, rows and
  // columns at +32 and +36, name tag count at +44, real part's tag at +64.
  const struct {
    const char* what;
    std::size_t at;
    std::uint32_t value;
  } kCases[] = {
      {"element longer than the file", e + 4, 0x7FFFFFF0},
      {"name longer than the file", e + 44, 0x7FFFFFF0},
      {"name longer than the element", e + 44, 0x500},
      {"real part longer than its dimensions", e + 68, 2000},
      {"real part shorter than its dimensions", e + 68, 999},
      {"real part past the element", e + 68, 0x10000},
      {"more rows than the limit", e + 32, 100000},
      {"negative columns", e + 36, 0xFFFFFFFF},
      {"unsupported element type (int64)", e + 64, 12},
      {"unsupported element type (single)", e + 64, 7},
      {"cell array", e + 16, 1},
      {"sparse array", e + 16, 5},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Bytes b = good;
    Put32(b, c.at, c.value);
    TempMat file(b);
    std::vector<std::int8_t> dest(48000);
    std::int32_t count = -1;
    EXPECT_FALSE(Mat_LoadSymbols(file.path(), dest.data(), 48000, &count));
    EXPECT_EQ(count, 0);
  }
}

TEST(MatFile, MissingFileAndNullArgumentsFail) {
  std::int32_t count = -1;
  EXPECT_FALSE(Mat_LoadSymbols("/nonexistent/p25tone.mat", nullptr, 10, &count));
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(Mat_LoadSymbols(nullptr, nullptr, 10, nullptr));
  EXPECT_EQ(Mat_Open(nullptr), nullptr);
  std::int32_t offset = 0;
  bool found = true;
  EXPECT_FALSE(Mat_FindVariable(nullptr, &found, &offset));
  EXPECT_EQ(Mat_ReadMatrix(nullptr, 128), nullptr);
}

}  // namespace

}  // namespace opt
