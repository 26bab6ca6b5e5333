// Outside check of the generator: dsdcc's decoder (Debian package dsdcc)
// recognises the base-station and mobile patterns, FM-demodulated here to
// 48 kHz discriminator audio, by their sync type, colour code and slot.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "options/bollard/etsi_base_station.h"
#include "options/bollard/generator.h"
#include "options/bollard/loopback_signal.h"
#include "testing/dsdcc.h"

namespace bollard {
namespace {

// `cycles` cycles of pattern p with colour code c, FM-demodulated: the
// frequency between successive pairs (48000 per second), 4.6 units a hertz
// (+3 at about 9000), 0 where the generator is silent.
std::vector<std::int16_t> DemodulatedPattern(unsigned p, unsigned c, int cycles) {
  auto tx = testing::MakeGenerator();
  EXPECT_TRUE(Bollard_ConfigGen(*tx, p, 1, c, 0));
  const std::vector<IqPair> iq = testing::Generate(*tx, cycles * static_cast<int>(kCyclePairs));
  std::vector<std::int16_t> audio(iq.size(), 0);
  for (std::size_t k = 1; k < iq.size(); ++k) {
    const std::complex<double> a(iq[k - 1].I, iq[k - 1].Q), b(iq[k].I, iq[k].Q);
    const double hz = std::arg(b * std::conj(a)) * kTxRate / (2 * std::numbers::pi);
    audio[k] = static_cast<std::int16_t>(std::lround(hz * 4.6));
  }
  return audio;
}

// dsdcc's status lines ("-M"): station type, then per slot the channel
// state from the CACH ('.' idle, '*' busy), colour code and burst type. It
// prints no colour code for voice bursts, and reads the slot type of a
// mobile data burst 12 symbols late, so the mobile pattern is checked by its
// sync type and slot only.
TEST(BollardDsdcc, RecognisesBaseStationAndMobilePatterns) {
  ASSERT_TRUE(q4700_test::HaveDsdcc()) << "dsdccx not found: install the Debian package dsdcc";
  const struct {
    unsigned pattern;
    unsigned colour_code;
    const char* status;
  } cases[] = {
      {5, 7, "DMR>Sta: BS S1: .07 IDL                    S2: .07 IDL"},   // BS_IDLE
      {4, 12, "DMR>Sta: BS S1: *12 IDL                    S2: *12 IDL"},  // BS_BUSY
      {0, 3, "DMR>Sta: MS S1:     VOX                    S2:         "},  // MS_1031
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const std::string messages = q4700_test::RunDsdcc(DemodulatedPattern(c.pattern, c.colour_code, 6), "-fr -T 3");
    // One status line each 0.1 s of the 2.16 s of signal, nearly all with
    // the pattern's state.
    int lines = 0;
    for (std::size_t at = 0; (at = messages.find(c.status, at)) != std::string::npos; ++at) ++lines;
    EXPECT_GE(lines, 15) << messages;
  }
}

// The test side's own base station, built from the standard alone, is what
// dsdcc takes it for: time slot 1 a voice call whose embedded LC (checked by
// its Hamming codes and checksum) names source 3112233 and group 1111, time
// slot 2 idle bursts of colour code 9. The access-type mark before each
// slot's state is dsdcc's reading of the CACH, not checked here.
TEST(BollardDsdcc, RecognisesTheStandardsBaseStationSignal) {
  ASSERT_TRUE(q4700_test::HaveDsdcc()) << "dsdccx not found: install the Debian package dsdcc";
  const auto lc = etsi_dmr::GroupVoiceLc(0x00, 1111, 3112233);
  const std::vector<double> hz = etsi_dmr::Frequency(etsi_dmr::Symbols(etsi_dmr::BaseStationBits(9, lc, 6)), 48000);
  std::vector<std::int16_t> audio(hz.size());
  for (std::size_t k = 0; k < hz.size(); ++k) audio[k] = static_cast<std::int16_t>(std::lround(hz[k] * 4.6));
  const std::string messages = q4700_test::RunDsdcc(audio, "-fr -T 3");
  // Time slot 1's state, then time slot 2's, each after its CACH mark.
  const std::string voice = "   VOX 03112233>G00001111 S2: ";
  const std::string idle = "09 IDL";
  int lines = 0;
  for (std::size_t at = 0; (at = messages.find(voice, at)) != std::string::npos; at += voice.size()) {
    lines += messages.compare(at + voice.size() + 1, idle.size(), idle) == 0 ? 1 : 0;
  }
  // One status line each 0.1 s of the 2.16 s; the addresses once the first
  // superframe has brought the whole LC.
  EXPECT_GE(lines, 12) << messages;
}

}  // namespace
}  // namespace bollard
