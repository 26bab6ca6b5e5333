// Outside check of the NXDN coding and generator: dsdcc's decoder (Debian
// package dsdcc) reads the RAN and the call of a pattern whose SACCH was
// rewritten here, and of the library's generator sending that pattern.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "options/common/mat_file.h"
#include "testing/dsdcc.h"
#include "options/fsk4/fsk4_internal.h"
#include "options/nxdn/frame_search.h"
#include "options/nxdn/nxdn_coding.h"
#include "streaming/iq_stream.h"
#include "testing/own_process.h"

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

// How often dsdcc read the voice call on RAN 05 from unit 2 to group 1.
int CallsOnRan5(const std::string& messages) {
  int calls = 0;
  for (std::size_t at = 0; (at = messages.find("NXD>H RT 05 01 00002>G00001", at)) != std::string::npos; ++at)
    ++calls;
  return calls;
}

TEST(NxdnDsdcc, ReadsTheRanOfARewrittenPattern) {
  ASSERT_TRUE(q4700_test::HaveDsdcc()) << "dsdccx not found: install the Debian package dsdcc";
  std::vector<std::int8_t> symbols(48000);
  std::int32_t n = 0;
  ASSERT_TRUE(opt::Mat_LoadSymbols(NXDN_DATA_FOLDER "NXDN_1031_HRL.mat", symbols.data(), 48000, &n));
  ASSERT_EQ(n % 192, 0);
  symbols.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(Nxdn_ReencodeSacch(symbols.data(), static_cast<std::uint32_t>(n), 5), 1);
  std::vector<std::int8_t> signal;
  for (int r = 0; r < 3; ++r) signal.insert(signal.end(), symbols.begin(), symbols.end());

  const std::string messages = q4700_test::RunDsdcc(DiscriminatorAudio(signal), "-fi");
  // Voice call on a traffic channel, RAN 05 (the file's frames carry 0),
  // from unit 2 to group 1, read again and again over the 48 frames.
  EXPECT_GE(CallsOnRan5(messages), 20) << messages;
}

// The library's generator sends the half-rate test-tone pattern with RAN 5
// at 4800 bit/s; its stream, through a discriminator, is dsdcc's input.
TEST(NxdnDsdcc, ReadsTheRanFromTheGeneratorsSignal) {
  // The library stays loaded once loaded: a process of its own.
  if (!q4700_test::InOwnProcess()) return;
  ASSERT_TRUE(q4700_test::HaveDsdcc()) << "dsdccx not found: install the Debian package dsdcc";
  void* library = ::dlopen(NXDN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  auto bit_rate = reinterpret_cast<int (*)(int)>(::dlsym(library, "Opt_BitRateSet"));
  auto config_gen = reinterpret_cast<int (*)(int, unsigned, int, int)>(::dlsym(library, "Opt_ConfigGen"));
  auto read_tx = reinterpret_cast<int (*)(IqPair*, std::uint32_t*)>(::dlsym(library, "Ext_Read_TxIQ_Data"));
  ASSERT_TRUE(bit_rate && config_gen && read_tx);
  ASSERT_NE(bit_rate(4800), 0);
  ASSERT_NE(config_gen(0, 0, 1, 5), 0);
  // 48 frames of 192 symbols at 20 pairs a symbol, and a margin.
  std::vector<IqPair> iq;
  std::vector<IqPair> block(3200);
  while (iq.size() < 48 * 192 * 20 + 9600) {
    std::uint32_t n = 3200;
    ASSERT_EQ(read_tx(block.data(), &n), 0);
    iq.insert(iq.end(), block.begin(), block.begin() + n);
  }
  // The generator's stream through a discriminator (Hz), led by the
  // preamble that opens a radio's transmission, shaped as the generator
  // shapes (so as if it had sent it: the frequencies add), after half a
  // second of silence; 8 units a Hz.
  static constexpr std::int8_t kPreamble[12] = {3, 3, 3, -3, 3, -3, 3, 3, -3, -3, -3, 3};
  const auto& h = fsk4::ShapingPrototype20(fsk4::Fsk4Variant::kNxdn, 0);
  std::vector<double> hz(12 * 20 + iq.size(), 0.0);
  for (unsigned k = 0; k < 12; ++k)
    for (std::size_t t = 0; t < h.size(); ++t) hz[20 * k + t] += kPreamble[k] * 350.0 * 20.0 * h[t];
  for (std::size_t i = 1; i < iq.size(); ++i) {
    const double re = double(iq[i].I) * iq[i - 1].I + double(iq[i].Q) * iq[i - 1].Q;
    const double im = double(iq[i].Q) * iq[i - 1].I - double(iq[i].I) * iq[i - 1].Q;
    hz[12 * 20 + i] += std::atan2(im, re) * 48000.0 / (2.0 * M_PI);
  }
  std::vector<std::int16_t> audio(24000, 0);
  for (double f : hz) audio.push_back(static_cast<std::int16_t>(std::lround(f * 8.0)));
  config_gen(0, 0, 0, 0);
  const std::string messages = q4700_test::RunDsdcc(audio, "-fi");
  // dsdcc slices the shaped pulses without a matched filter of its own and
  // misses many frames; some are read whole, with RAN 5.
  EXPECT_GE(CallsOnRan5(messages), 5) << messages;
}

}  // namespace
}  // namespace nxdn
