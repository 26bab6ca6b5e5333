// Outside check of the NXDN coding: dsdcc's decoder (Debian package dsdcc)
// reads the RAN and the call of a pattern whose SACCH was rewritten here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "options/common/mat_file.h"
#include "options/common/test_host/dsdcc.h"
#include "options/nxdn/frame_search.h"
#include "options/nxdn/nxdn_coding.h"

namespace nxdn {
namespace {

// Discriminator audio of a 4800 bit/s NXDN signal at 48000 samples per
// second: the preamble once, then the frames; 20 samples a symbol smoothed
// over half a symbol; +3 at 9000.
std::vector<std::int16_t> DiscriminatorAudio(const std::vector<std::int8_t>& symbols) {
  std::uint8_t pre_bits[24];
  for (unsigned k = 0; k < 24; ++k) pre_bits[k] = (0x5775FD >> (23 - k)) & 1;
  std::int8_t preamble[12];
  Bits_ToSymbols(pre_bits, 12, preamble);
  std::vector<double> steps(4800, 0.0);
  auto add = [&](std::int8_t s) { steps.insert(steps.end(), 20, s); };
  for (auto s : preamble) add(s);
  for (auto s : symbols) add(s);
  steps.insert(steps.end(), 4800, 0.0);
  std::vector<std::int16_t> audio(steps.size());
  double sum = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    sum += steps[i] - (i >= 10 ? steps[i - 10] : 0.0);
    audio[i] = static_cast<std::int16_t>(sum / 10 * 3000);
  }
  return audio;
}

TEST(NxdnDsdcc, ReadsTheRanOfARewrittenPattern) {
  ASSERT_TRUE(opt_test::HaveDsdcc()) << "dsdccx not found: install the Debian package dsdcc";
  std::vector<std::int8_t> symbols(48000);
  std::int32_t n = 0;
  ASSERT_TRUE(opt::Mat_LoadSymbols(NXDN_DATA_FOLDER "NXDN_1031_HRL.mat", symbols.data(), 48000, &n));
  ASSERT_EQ(n % 192, 0);
  symbols.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(Nxdn_ReencodeSacch(symbols.data(), static_cast<std::uint32_t>(n), 5), 1);
  std::vector<std::int8_t> signal;
  for (int r = 0; r < 3; ++r) signal.insert(signal.end(), symbols.begin(), symbols.end());

  const std::string messages = opt_test::RunDsdcc(DiscriminatorAudio(signal), "-fi");
  // Voice call on a traffic channel, RAN 05 (the file's frames carry 0),
  // from unit 2 to group 1, read again and again over the 48 frames.
  int calls = 0;
  for (std::size_t at = 0; (at = messages.find("NXD>H RT 05 01 00002>G00001", at)) != std::string::npos; ++at)
    ++calls;
  EXPECT_GE(calls, 20) << messages;
}

}  // namespace
}  // namespace nxdn
