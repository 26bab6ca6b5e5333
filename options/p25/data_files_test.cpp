// The pattern files the build makes: each an "Opt_Symbol" int8 1 x N matrix
// of 4FSK symbols that the library's reader takes, with the properties of
// the test pattern it stands for.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "options/common/mat_file.h"
#include "options/common/measurements.h"
#include "options/p25/frame_lines_test_helper.h"
#include "options/p25/frame_sync.h"
#include "options/p25/p25_frame.h"

namespace p25 {
namespace {

std::vector<std::int8_t> Load(std::size_t file) {
  const std::string path = std::string(P25_DATA_FOLDER) + std::string(kDataFileNames[file]);
  std::vector<std::int8_t> symbols(kPatternSymbols);
  std::int32_t count = 0;
  EXPECT_TRUE(opt::Mat_LoadSymbols(path.c_str(), symbols.data(), kPatternSymbols, &count)) << path;
  symbols.resize(static_cast<std::size_t>(count));
  return symbols;
}

std::vector<std::uint8_t> Bits(const std::vector<std::int8_t>& symbols) {
  std::vector<std::uint8_t> bits(2 * symbols.size());
  opt::Bits_FromSymbols(symbols.data(), static_cast<std::uint32_t>(symbols.size()), bits.data(),
                        static_cast<std::uint32_t>(bits.size()));
  return bits;
}

TEST(P25PatternFiles, EachHoldsItsPatternsSymbols) {
  const struct {
    std::size_t file;
    std::size_t length;
    std::set<int> values;
  } cases[] = {
      {0, 1728, {-3, -1, 1, 3}}, {1, 1728, {-3, -1, 1, 3}}, {2, 511, {-3, -1, 1, 3}},
      {3, 1728, {-3, -1, 1, 3}}, {4, 1024, {-3, 3}},        {5, 1024, {-1, 1}},
      {6, 1020, {-3, -1, 1, 3}}, {7, 1728, {-3, -1, 0, 1, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(kDataFileNames[c.file]);
    const auto symbols = Load(c.file);
    EXPECT_EQ(symbols.size(), c.length);
    EXPECT_EQ(std::set<int>(symbols.begin(), symbols.end()), c.values);
  }
  // Symbol rate, low deviation and modulation fidelity: their repeating runs.
  const auto symbol_rate = Load(4);
  const auto low_deviation = Load(5);
  EXPECT_EQ(std::vector<int>(symbol_rate.begin(), symbol_rate.begin() + 8), (std::vector<int>{3, 3, -3, -3, 3, 3, -3, -3}));
  EXPECT_EQ(std::vector<int>(low_deviation.begin(), low_deviation.begin() + 4), (std::vector<int>{1, 1, -1, -1}));
  const auto fidelity = Load(6);
  for (std::size_t k = 12; k < fidelity.size(); ++k) ASSERT_EQ(fidelity[k], fidelity[k - 12]) << k;
  EXPECT_EQ(std::vector<int>(fidelity.begin(), fidelity.begin() + 12),
            (std::vector<int>{3, 3, -3, 1, 1, 3, -1, 3, -3, -1, -3, -3}));
}

TEST(P25PatternFiles, StandardTransmitterPatternIsTheO153Sequence) {
  // x^9 + x^5 + 1: b[n] = b[n - 9] xor b[n - 5], period 511, two periods.
  const auto bits = Bits(Load(2));
  ASSERT_EQ(bits.size(), 1022u);
  for (std::size_t n = 9; n < bits.size(); ++n) ASSERT_EQ(bits[n], bits[n - 9] ^ bits[n - 5]) << n;
  for (std::size_t n = 511; n < bits.size(); ++n) ASSERT_EQ(bits[n], bits[n - 511]) << n;
}

TEST(P25PatternFiles, CalibrationHasOneBitInTwentyWrong) {
  const auto tone = Bits(Load(0));
  const auto calibration = Bits(Load(1));
  ASSERT_EQ(tone.size(), 3456u);
  ASSERT_EQ(calibration.size(), tone.size());
  int wrong = 0;
  for (std::size_t n = 0; n < tone.size(); ++n) {
    if (tone[n] != calibration[n]) {
      ++wrong;
      EXPECT_EQ(n % 20, 19u) << n;
    }
  }
  EXPECT_EQ(wrong, 172) << "4.98 %";
}

TEST(P25PatternFiles, FramedPatternsDecodeAsAnLdu1AndLdu2OfTheDefaultNac) {
  opt::Shm_Queue queue;
  opt::Shm_QueueCreate(&queue, "Global\\P25_frame_decode", 255, 16);
  ASSERT_NE(queue.view, nullptr);
  for (std::size_t file : {0u, 3u}) {
    SCOPED_TRACE(kDataFileNames[file]);
    const auto lines = p25_test::DecodedLines(Bits(Load(file)), queue);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(10, 7), ",293,A,") << lines[0];
  }
  // The modified tone: the fields the library builds are left out (0), so
  // the BER counts 2688 of its 3456 bits.
  const auto modified = Load(7);
  std::size_t counted = 0;
  for (std::int8_t s : modified) counted += s != 0 ? 2 : 0;
  EXPECT_EQ(counted, 2688u);
}

}  // namespace
}  // namespace p25
