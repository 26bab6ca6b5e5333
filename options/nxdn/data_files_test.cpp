// The pattern data files that tools/make_data_files.py writes: each holds
// an "Opt_Symbol" matrix of 4FSK symbols, and the framed NXDN patterns carry
// frames that this library's decoder reads (an encoder in another language
// against ours).
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "options/common/mat_file.h"
#include "options/nxdn/frame_search.h"
#include "options/nxdn/nxdn_frame.h"
#include "options/nxdn/nxdn_coding.h"

namespace nxdn {
namespace {

std::vector<std::int8_t> Load(const std::string& path) {
  std::vector<std::int8_t> s(48000);
  std::int32_t n = 0;
  EXPECT_TRUE(opt::Mat_LoadSymbols(path.c_str(), s.data(), 48000, &n)) << path;
  s.resize(static_cast<std::size_t>(n));
  return s;
}

TEST(NxdnDataFiles, EveryFileOfTheTableHoldsSymbols) {
  for (std::string_view name : kDataFileNames) {
    const std::string f = NXDN_DATA_FOLDER + std::string(name);
    const auto s = Load(f);
    EXPECT_GE(s.size(), 500u) << f;
    for (auto v : s) ASSERT_TRUE(v == -3 || v == -1 || v == 1 || v == 3) << f;
  }
}

TEST(NxdnDataFiles, FramedPatternsCarryValidFramesWithRanZero) {
  for (const char* name : {"NXDN_1031_HRL", "NXDN_1031_HRH", "NXDN_1011_FRH", "NXDN_O_153_Framed"}) {
    SCOPED_TRACE(name);
    const auto s = Load(std::string(NXDN_DATA_FOLDER) + name + ".mat");
    ASSERT_EQ(s.size() % kFrameSymbols, 0u);
    for (std::size_t f = 0; f < s.size(); f += kFrameSymbols) {
      TrafficRecord rec{};
      ASSERT_TRUE(Nxdn_DecodeTrafficFrame(s.data() + f, rec)) << f;
      EXPECT_EQ(rec.option, 3);
      for (unsigned k = 2; k < 8; ++k) EXPECT_EQ(rec.sacch[k], 0) << f;
    }
  }
}

}  // namespace
}  // namespace nxdn
