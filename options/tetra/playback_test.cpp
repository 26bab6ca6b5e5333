// Pattern playback: the complex pattern files, the interpolator, the
// transmit fetch's rules, and where each build looks for its patterns.
#include "options/tetra/playback.h"

#include "options/tetra/legacy_mat.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace tetra {
namespace {
// Kept apart from the other test sources compiled in the same unit.
namespace playback_test {

namespace fs = std::filesystem;
constexpr double kPi = std::numbers::pi;

// Appends one element as the readers expect: an 8-byte tag of type and byte count in host order,
// then the data, then zero padding to a multiple of 8. A 12-byte name gets 4 pad bytes, and 80
// bytes of doubles get none.
void PutElement(std::vector<std::uint8_t>& out, std::int32_t type, const void* data, std::size_t size) {
  const std::int32_t tag[2] = {type, static_cast<std::int32_t>(size)};
  const auto* t = reinterpret_cast<const std::uint8_t*>(tag);
  out.insert(out.end(), t, t + 8);
  const auto* d = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), d, d + size);
  out.resize(out.size() + (8 - size % 8) % 8, 0);
}

// A MAT file with one 1 x N double matrix "tetra_dbl_iq", complex when `im`
// is given.
void WritePattern(const fs::path& path, const std::vector<double>& re, const std::vector<double>* im) {
  std::vector<std::uint8_t> body;
  // The flags word carries one extra bit only when `im` is given. The real-only file lacks that
  // bit and the imaginary part, and the current reader refuses it.
  const std::uint32_t flags[2] = {6u | (im != nullptr ? 0x0800u : 0u), 0};
  PutElement(body, 6, flags, sizeof flags);
  const std::int32_t dims[2] = {1, static_cast<std::int32_t>(re.size())};
  PutElement(body, 5, dims, sizeof dims);
  // The name is written without a terminator, so its tag's size is the string length, 12.
  PutElement(body, 1, kPatternVariable, std::strlen(kPatternVariable));
  PutElement(body, 9, re.data(), re.size() * sizeof(double));
  if (im != nullptr) PutElement(body, 9, im->data(), im->size() * sizeof(double));
  // A 128-byte header of spaces with four fixed closing bytes; the legacy reader skips it by size
  // alone.
  std::vector<std::uint8_t> file(128, ' ');
  file[124] = 0x00;
  file[125] = 0x01;
  file[126] = 'I';
  file[127] = 'M';
  // The whole body sits inside one matrix element at offset 128. With 10 samples, the real tag
  // lands at 192 and the imaginary one at 280.
  PutElement(file, 14, body.data(), body.size());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
}

class TetraPlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    // One folder per process id, so test processes running at once do not share files.
    folder_ = fs::temp_directory_path() / ("tetra_playback_" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    process_ = std::make_unique<TetraProcess>();
    // Set so the first Tetra_ConfigGen builds the interpolator records before it resamples.
    process_->tx_reset_pending = true;
    pattern_ = std::make_unique<TetraPatternSection>();
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Points a pattern slot straight at a test file, bypassing Tetra_BuildPatternPaths; copies at
  // most kPathBytes - 1 characters.
  void UsePattern(int number, const fs::path& path) {
    std::strncpy(pattern_->paths[number], path.c_str(), kPathBytes - 1);
  }

  fs::path folder_;
  std::unique_ptr<TetraProcess> process_;
  std::unique_ptr<TetraPatternSection> pattern_;
};

TEST_F(TetraPlayback, FetchRules) {
  std::uint32_t count = 5;
  // Null samples answer 0 and set the count to all ones; a null count also answers 0.
  EXPECT_EQ(Tetra_ReadTx(*pattern_, nullptr, &count), 0);
  EXPECT_EQ(count, 0xFFFFFFFFu);
  EXPECT_EQ(Tetra_ReadTx(*pattern_, nullptr, nullptr), 0);
  std::vector<IqPair> block(5000, IqPair{1, 1});
  EXPECT_EQ(Tetra_ReadTx(*pattern_, block.data(), nullptr), 0);

  count = 5000;
  // A fresh record is not playing, so a full request gets the idle carrier.
  EXPECT_EQ(Tetra_ReadTx(*pattern_, block.data(), &count), 0);
  EXPECT_EQ(count, 5000u);
  EXPECT_EQ(block[4999].I, 14745) << "idle carrier while not playing";
  EXPECT_EQ(block[4999].Q, 0);

  // Playing, but the pattern file is missing or its complex matrix empty:
  // nothing to play.
  const std::vector<double> none;
  // An empty complex matrix: both parts are present with no samples.
  WritePattern(folder_ / "empty.mat", none, &none);
  for (const char* file : {"missing.mat", "empty.mat"}) {
    SCOPED_TRACE(file);
    UsePattern(0, folder_ / file);
    // Loading fails in both cases, yet playing is set. The fetch therefore answers 2 with a count
    // of 0 instead of sending the idle carrier.
    Tetra_ConfigGen(*process_, *pattern_, 0, 1);
    EXPECT_EQ(pattern_->pattern_count, 0);
    count = 3200;
    EXPECT_EQ(Tetra_ReadTx(*pattern_, block.data(), &count), 2);
    EXPECT_EQ(count, 0u);
  }
}

TEST_F(TetraPlayback, PatternIsInterpolatedByEightThirdsAndPlayedInALoopWithoutBlockLimit) {
  // 3000 symbols of a tone of +pi/4 per symbol (2250 Hz).
  std::vector<double> re(3000);
  std::vector<double> im(3000);
  // A step of pi/4 is an eighth of a turn, so at 18000 symbols per second the tone sits at 18000/8
  // = 2250 Hz.
  for (int k = 0; k < 3000; ++k) {
    re[k] = 10000.0 * std::cos(k * kPi / 4);
    im[k] = 10000.0 * std::sin(k * kPi / 4);
  }
  WritePattern(folder_ / "tone.mat", re, &im);
  UsePattern(0, folder_ / "tone.mat");
  Tetra_ConfigGen(*process_, *pattern_, 0, 1);
  ASSERT_EQ(pattern_->pattern_count, 3000);
  // 3000 × 8/3 = 8000 output samples at 48000 per second, allowed to be off by one.
  EXPECT_NEAR(pattern_->output_length, 8000, 1);

  const std::uint32_t length = static_cast<std::uint32_t>(pattern_->output_length);
  // 1000 pairs longer than the output, so one fetch must wrap once.
  std::vector<IqPair> block(length + 1000);
  std::uint32_t count = static_cast<std::uint32_t>(block.size());
  ASSERT_EQ(Tetra_ReadTx(*pattern_, block.data(), &count), 0);
  EXPECT_EQ(count, block.size()) << "more than 3200 pairs in one fetch";
  EXPECT_EQ(block[length + 500].I, block[500].I) << "the output plays in a loop";
  EXPECT_EQ(block[length + 500].Q, block[500].Q);
  // After the filter's start, a steady 2250 Hz tone at the pattern's level.
  std::complex<double> tone = 0.0;
  double power = 0.0;
  for (std::uint32_t n = 1000; n < 7000; ++n) {
    const std::complex<double> z(block[n].I, block[n].Q);
    // Correlates with a 2250 Hz phasor at the 48000 Hz output rate. A pure tone of amplitude A
    // gives |tone| ≈ 6000·A and |tone|²/6000 equal to the summed power.
    tone += z * std::polar(1.0, -2.0 * kPi * 2250.0 * n / 48000.0);
    power += std::norm(z);
  }
  EXPECT_NEAR(std::abs(tone) / 6000.0, 10000.0, 200.0);
  EXPECT_NEAR(std::norm(tone) / 6000.0 / power, 1.0, 0.01) << "nothing but the tone";
}

TEST_F(TetraPlayback, PatternNumbersOutsideTheTableKeepThePreviousOutput) {
  std::vector<double> re(300, 1000.0);
  std::vector<double> im(300, 0.0);
  WritePattern(folder_ / "p.mat", re, &im);
  UsePattern(0, folder_ / "p.mat");
  Tetra_ConfigGen(*process_, *pattern_, 0, 1);
  const std::int32_t length = pattern_->output_length;
  ASSERT_GT(length, 0);
  // Zeroed by hand so any load by the calls below would show up as a count of 300.
  pattern_->pattern_count = 0;
  // INT_MIN is written as -2147483647 - 1 because 2147483648 alone is not an int literal.
  for (const int number : {-1, -2147483647 - 1, 2, 7}) {
    Tetra_ConfigGen(*process_, *pattern_, number, 1);
    EXPECT_EQ(pattern_->output_length, length) << number;
    EXPECT_EQ(pattern_->pattern_count, 0) << "nothing loaded for " << number;
    EXPECT_EQ(pattern_->playing, 1);
  }
  Tetra_ConfigGen(*process_, *pattern_, 0, 0);
  EXPECT_EQ(pattern_->playing, 0) << "stopped: idle carrier";
}

TEST_F(TetraPlayback, OnlyComplexDoublePatternsLoad) {
  std::vector<double> re(100, 1.0);
  // The real-only file has neither the complex bit nor an imaginary part.
  WritePattern(folder_ / "real.mat", re, nullptr);
  EXPECT_FALSE(Mat_LoadIqPattern((folder_ / "real.mat").c_str(), *pattern_));
  EXPECT_EQ(pattern_->pattern_count, 0);
  // 100 samples past the limit: the load succeeds, clipped to kMaxPatternSamples, and the last
  // kept imaginary sample is checked.
  std::vector<double> long_re(kMaxPatternSamples + 100, 2.0);
  std::vector<double> long_im(kMaxPatternSamples + 100, -2.0);
  WritePattern(folder_ / "long.mat", long_re, &long_im);
  EXPECT_TRUE(Mat_LoadIqPattern((folder_ / "long.mat").c_str(), *pattern_));
  EXPECT_EQ(pattern_->pattern_count, kMaxPatternSamples) << "at most 18360 samples";
  EXPECT_EQ(pattern_->pattern_im[kMaxPatternSamples - 1], -2.0);
  // A missing file and an empty path both fail in Mat_OpenPattern.
  EXPECT_FALSE(Mat_LoadIqPattern((folder_ / "none.mat").c_str(), *pattern_));
  EXPECT_FALSE(Mat_LoadIqPattern("", *pattern_));
}

// The legacy reader stops at the first step that fails, reports it as the
// legacy build did, and loads nothing.
TEST_F(TetraPlayback, LegacyReaderReportsTheFirstFailedStepAndLoadsNothing) {
  std::vector<double> re(10, 3.0);
  std::vector<double> im(10, -4.0);
  const fs::path good = folder_ / "good.mat";
  WritePattern(good, re, &im);
  std::vector<char> bytes(fs::file_size(good));
  {
    std::FILE* f = std::fopen(good.c_str(), "rb");
    ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
  }
  // Real part's tag at 192, its data at 200, the imaginary part's tag at 280.
  const auto patched = [&](std::size_t at, std::int32_t value, std::size_t keep) {
    std::vector<char> b(bytes.begin(), bytes.begin() + static_cast<long>(std::min(keep, bytes.size())));
    if (at + 4 <= b.size()) std::memcpy(b.data() + at, &value, 4);
    return b;
  };
  struct Case {
    const char* name;
    std::vector<char> file;
    const char* message;  // empty: none
  };
  // The legacy reader has no complex check, so this file fails only when the imaginary tag cannot
  // be read at its end.
  std::vector<double> real_only(10, 1.0);
  WritePattern(folder_ / "real.mat", real_only, nullptr);
  std::vector<char> real_bytes(fs::file_size(folder_ / "real.mat"));
  {
    std::FILE* f = std::fopen((folder_ / "real.mat").c_str(), "rb");
    ASSERT_EQ(std::fread(real_bytes.data(), 1, real_bytes.size(), f), real_bytes.size());
    std::fclose(f);
  }
  // Offsets follow the layout. 280 is the imaginary tag's type and 284 its size, where 88 differs
  // from the real part's 80. A 240-byte cut leaves 40 of the real part's 80 bytes, and a 330-byte
  // cut leaves 42 of the imaginary part's. 184 falls inside the name's bytes at 176, so no name
  // matches and the search ends silently. The patches at 0 only touch the skipped header.
  const Case cases[] = {
      {"real only", real_bytes, "ERROR!! Assert  fread(&imagTag,sizeof(imagTag),1,mfp) == 1 failed on file .\\MatFileApi, in line 511 .\n"},
      {"imaginary type", patched(280, 5, bytes.size()), "ERROR!! Assert  imagTag.type == realTag.type failed on file .\\MatFileApi, in line 512 .\n"},
      {"imaginary larger", patched(284, 88, bytes.size()), "ERROR!! Assert  imagTag.size == realTag.size failed on file .\\MatFileApi, in line 513 .\n"},
      {"real cut short", patched(0, 0, 240), "ERROR!! Assert  fread(pa->pReal,realTag.size,1,mfp) == 1 failed on file .\\MatFileApi, in line 506 .\n"},
      {"imaginary cut short", patched(0, 0, 330), "ERROR!! Assert  fread(pa->pImag,imagTag.size,1,mfp) == 1 failed on file .\\MatFileApi, in line 516 .\n"},
      {"other name", patched(184, 0x72746574, bytes.size()), ""},
  };
  for (const Case& c : cases) {
    const fs::path path = folder_ / "case.mat";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(c.file.data(), 1, c.file.size(), f);
    std::fclose(f);
    // Set nonzero so the check below shows that the failed load zeroed it.
    pattern_->pattern_count = 5;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(Mat_LoadIqPatternLegacy(path.c_str(), *pattern_)) << c.name;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.message) << c.name;
    EXPECT_EQ(pattern_->pattern_count, 0) << c.name;
  }
  ::testing::internal::CaptureStdout();
  // The intact file loads with no output.
  ASSERT_TRUE(Mat_LoadIqPatternLegacy(good.c_str(), *pattern_));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(pattern_->pattern_count, 10);
  EXPECT_EQ(pattern_->pattern_im[9], -4.0);
}

TEST(TetraPatternFiles, GeneratedToneAndSilence) {
  auto pattern = std::make_unique<TetraPatternSection>();
  // Both data folders must hold tone and silence files of exactly kMaxPatternSamples symbols.
  for (const char* folder : {TETRA_DATA_FOLDER, TETRA_LEGACY_DATA_FOLDER}) {
    ASSERT_TRUE(Mat_LoadIqPattern((std::string(folder) + "tetra_tone.mat").c_str(), *pattern)) << folder;
    ASSERT_EQ(pattern->pattern_count, kMaxPatternSamples);
    // Samples every 997th symbol; each step must turn by pi/4.
    for (int k = 1; k < kMaxPatternSamples; k += 997) {
      const std::complex<double> step = std::complex<double>(pattern->pattern_re[k], pattern->pattern_im[k]) /
                                        std::complex<double>(pattern->pattern_re[k - 1], pattern->pattern_im[k - 1]);
      EXPECT_NEAR(std::arg(step), kPi / 4, 1e-9) << "dibit 00 at symbol " << k;
    }
    ASSERT_TRUE(Mat_LoadIqPattern((std::string(folder) + "tetra_silence.mat").c_str(), *pattern));
    ASSERT_EQ(pattern->pattern_count, kMaxPatternSamples);
    EXPECT_EQ(pattern->pattern_re[100], 0.0);
  }
}

TEST(TetraInt16, RoundsHalfAwayFromZeroAndSaturates) {
  // 0.5 and -0.5 round away from zero, and 32767.4 rounds to 32767. Out-of-range and infinite
  // values clamp, and NaN gives 0.
  const std::pair<double, int> cases[] = {{0.5, 1},          {-0.5, -1},    {2.4, 2},        {32767.4, 32767},
                                          {40000.0, 32767},  {-40000.0, -32768}, {1e300, 32767},
                                          {-std::numeric_limits<double>::infinity(), -32768}, {std::nan(""), 0}};
  for (const auto& [value, expected] : cases) EXPECT_EQ(Tetra_ToInt16(value), expected) << value;
}

TEST(TetraDataFolder, EachBuildsRule) {
  struct Case {
    const char* module;
    const char* legacy;
  };
  // Only an exact last folder name Debug, Release or UnitTest is dropped; "debug" and "MyDebug"
  // stay and get data/tetra/ appended.
  const Case cases[] = {
      {"/opt/q4700/Debug/libtetra.so", "/opt/q4700/data/"},
      {"/opt/q4700/Release/libtetra.so", "/opt/q4700/data/"},
      {"/opt/q4700/UnitTest/libtetra.so", "/opt/q4700/data/"},
      {"/opt/q4700/debug/libtetra.so", "/opt/q4700/debug/data/tetra/"},
      {"/opt/q4700/MyDebug/libtetra.so", "/opt/q4700/MyDebug/data/tetra/"},
      {"/opt/q4700/lib/libtetra.so", "/opt/q4700/lib/data/tetra/"},
  };
  for (const Case& c : cases) EXPECT_EQ(Tetra_LegacyDataFolder(c.module, 256), c.legacy) << c.module;

  // A path that does not fit its buffer (256 bytes legacy, 260 current)
  // leaves the pattern paths empty, so loading fails.
  auto pattern = std::make_unique<TetraPatternSection>();
  // The 231-character folder plus "/data/tetra/" makes 243 characters, which fits 256. Adding
  // "tetra_tone.mat" makes 257 plus the terminator, which does not fit.
  const std::string deep = "/" + std::string(230, 'd') + "/lib.so";  // folder fits, names do not
  Tetra_BuildPatternPaths(kLegacyVariant, deep, *pattern);
  EXPECT_EQ(pattern->paths_built, 1u);
  EXPECT_STREQ(pattern->paths[0], "");
  EXPECT_STREQ(pattern->paths[1], "");
  const std::string fits = "/" + std::string(200, 'd') + "/lib.so";
  // With 200 d's the folder is 213 characters, and adding the 17-character silence name gives 230,
  // which fits.
  Tetra_BuildPatternPaths(kLegacyVariant, fits, *pattern);
  EXPECT_EQ(std::string(pattern->paths[1]), "/" + std::string(200, 'd') + "/data/tetra/tetra_silence.mat");
  // 240 d's are too long for the current build's buffer as well.
  Tetra_BuildPatternPaths(kCurrentVariant, "/" + std::string(240, 'd') + "/lib.so", *pattern);
  EXPECT_STREQ(pattern->paths[0], "");
  // The real library path resolves to the configured data folder.
  Tetra_BuildPatternPaths(kCurrentVariant, std::string(TETRA_LIBRARY_PATH), *pattern);
  EXPECT_EQ(std::string(pattern->paths[0]), std::string(TETRA_DATA_FOLDER) + "tetra_tone.mat");
}

}  // namespace playback_test
}  // namespace
}  // namespace tetra
