// The USB vocoder: the interpolation against a plain convolution, the
// channel packet, the LDUs the frame decoder hands over, the start without a
// device, and the chip simulated behind a pseudo-terminal decoding LDU
// codewords into speech frames, with its faults and the vocoder option.
#include "options/p25/vocoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "options/p25/frame_sync.h"
#include "options/p25/rx_test_signal.h"
#include "platform/ipc_peer/peer_process.h"
#include "platform/vocoder_sim/vocoder_packets.h"

namespace p25 {
namespace {

// Taps as the interpolator's definition gives them (first halves).
std::vector<double> FullTaps(const std::vector<double>& half) {
  std::vector<double> taps(half);
  for (std::size_t k = half.size() - 1; k-- > 0;) taps.push_back(half[k]);
  return taps;
}
const std::vector<double> kTaps91 = FullTaps(
    {-0.00669803, -0.00339992, 0.00087513,  0.00687443,  0.0101896,   0.0075594,  0.000172133, -0.00638877,
     -0.00632397, 0.00111074,  0.00999559,  0.0120455,   0.00391202,  -0.00880019, -0.0151727, -0.00824769,
     0.00776861,  0.0195084,   0.0153189,   -0.00363047, -0.0222762,  -0.0233116, -0.00289082, 0.0236332,
     0.0327065,   0.0130056,   -0.0220695,  -0.0426392,  -0.0271014,  0.0165006,  0.0527116,   0.0463911,
     -0.00484779, -0.0621757,  -0.0730126,  -0.0164816,  0.0704058,   0.11287,    0.0567791,   -0.0767815,
     -0.18706,    -0.152697,   0.0808197,   0.44711,     0.782373,    0.917804});
const std::vector<double> kTaps15 =
    FullTaps({0.0064603, -0.00971246, -0.0500872, -0.067243, 0.0254059, 0.255171, 0.516404, 0.632669});

// Zero-stuffing by `factor` and a plain convolution from rest.
std::vector<double> Interpolate(const std::vector<double>& in, int factor, const std::vector<double>& taps) {
  std::vector<double> stuffed(in.size() * factor, 0.0);
  for (std::size_t k = 0; k < in.size(); ++k) stuffed[k * factor] = in[k];
  std::vector<double> out(stuffed.size(), 0.0);
  for (std::size_t n = 0; n < out.size(); ++n) {
    for (std::size_t k = 0; k < taps.size() && k <= n; ++k) out[n] += taps[k] * stuffed[n - k];
  }
  return out;
}

TEST(Vocoder, UpsampleFrameByFrameEqualsOneConvolution) {
  constexpr int kFrames = 3;
  std::vector<double> tone(kFrames * kVocSpeechSamples);
  for (std::size_t n = 0; n < tone.size(); ++n) tone[n] = 0.25 * std::sin(2 * std::numbers::pi * 1000.0 * n / 8000.0);
  const std::vector<double> reference = Interpolate(Interpolate(tone, 3, kTaps91), 2, kTaps15);

  VocUpsampler state{};
  for (int f = 0; f < kFrames; ++f) {
    std::array<double, kVocAudioSamples> out{};
    Voc_Upsample(state, std::span<const double, kVocSpeechSamples>(tone.data() + f * kVocSpeechSamples, kVocSpeechSamples), out);
    for (std::size_t k = 0; k < out.size(); ++k) {
      ASSERT_NEAR(out[k], reference[f * kVocAudioSamples + k], 1e-12) << "frame " << f << ", sample " << k;
    }
  }
  // Unity gain overall, about: the last frame's peak is the tone's.
  double peak = 0;
  for (std::size_t k = (kFrames - 1) * kVocAudioSamples; k < reference.size(); ++k) peak = std::max(peak, std::abs(reference[k]));
  EXPECT_NEAR(peak, 0.25, 0.02);
}

TEST(Vocoder, ChannelPacketPacksTheCodewordAndItsCheckByte) {
  std::array<std::uint8_t, kVocCodewordBits> bits{};
  bits[0] = 1;    // top bit of byte 6
  bits[15] = 1;   // low bit of byte 7
  bits[143] = 1;  // low bit of byte 23
  const auto p = Voc_ChannelPacket(bits);
  const std::uint8_t head[] = {0x61, 0x00, 0x16, 0x01, 0x01, 0x90, 0x80, 0x01};
  EXPECT_TRUE(std::equal(std::begin(head), std::end(head), p.begin()));
  EXPECT_EQ(p[23], 0x01);
  EXPECT_EQ(p[24], 0x2F);
  std::uint8_t check = 0;
  for (std::size_t k = 1; k < 25; ++k) check ^= p[k];
  EXPECT_EQ(p[25], check);
}

TEST(Vocoder, VoiceBitsSkipStatusAndSignallingDibits) {
  std::vector<std::uint8_t> frame(2 * 864, 0);
  for (unsigned d : {57u, 862u}) frame[2 * d] = frame[2 * d + 1] = 1;   // first and last voice dibit
  for (unsigned d : {71u, 143u, 205u, 863u}) frame[2 * d] = 1;     // status and link control
  std::array<std::uint8_t, kVocLduVoiceBits> voice{};
  Voc_TakeVoiceBits(frame.data(), voice);
  EXPECT_EQ(voice[0] + voice[1], 2);
  EXPECT_EQ(voice[1294] + voice[1295], 2);
  int ones = 0;
  for (std::uint8_t b : voice) ones += b;
  EXPECT_EQ(ones, 4);
}

// The decoder's frame buffer is overwritten by the next frame once an LDU is
// complete: the held voice bits must be the LDU's own, even when the next
// frame follows in the same run of bits. Headers and terminators are not held.
VocHeldLdus g_held;
void HoldInto(const std::uint8_t* frame, std::uint32_t nBits) { Voc_HoldFrame(g_held, frame, nBits); }

TEST(Vocoder, EachLduIsHeldWithItsOwnVoiceBitsWhenItCompletes) {
  std::mt19937 rng(5);
  auto random_bits = [&](std::size_t n) {
    std::vector<std::uint8_t> bits(n);
    for (auto& b : bits) b = rng() & 1;
    return bits;
  };
  const auto header = p25_test::FrameBits(0x293, 0, 792, random_bits(792));
  const auto ldu1 = p25_test::FrameBits(0x293, 5, 1728, random_bits(1728));
  const auto ldu2 = p25_test::FrameBits(0x293, 10, 1728, random_bits(1728));
  const auto tdu = p25_test::FrameBits(0x293, 3, 144);
  std::vector<std::uint8_t> bits = random_bits(100);
  for (const auto* frame : {&header, &ldu1, &ldu2, &tdu}) bits.insert(bits.end(), frame->begin(), frame->end());

  g_held = {};
  FrameDecoderState decoder{};
  Frame_DecoderReset(decoder);
  const opt::Shm_Queue no_queue{};
  Frame_Decode(decoder, kFrameBitsByDuid.data(), bits.data(), static_cast<std::uint32_t>(bits.size()), no_queue,
               HoldInto);
  ASSERT_EQ(g_held.count, 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    std::array<std::uint8_t, kVocLduVoiceBits> expected{};
    Voc_TakeVoiceBits((k == 0 ? ldu1 : ldu2).data(), expected);
    EXPECT_EQ(g_held.voice[k], expected) << "LDU " << k + 1;
  }
}

// A console that the test reads back.
struct Console {
  std::FILE* file = std::tmpfile();
  ~Console() { std::fclose(file); }
  std::string Text() {
    std::fflush(file);
    std::rewind(file);
    std::string s;
    for (int c; (c = std::fgetc(file)) != EOF;) s += static_cast<char>(c);
    return s;
  }
};

TEST(Vocoder, StartWithoutDeviceSaysSoAndDecodesNothing) {
  plat::vocoder::PortsEnvironment none("");
  Console console;
  VocDevice dev;
  dev.console = console.file;
  EXPECT_EQ(Voc_Start(dev, true), kVocNotPlugged);
  EXPECT_FALSE(dev.plugged_in);
  const std::string text = console.Text();
  EXPECT_NE(text.find("Number of devices is 0\n"), std::string::npos);
  EXPECT_NE(text.find("Number of VOCODER devices is 0\n"), std::string::npos);
  EXPECT_NE(text.find("\nNo vocoder installed!"), std::string::npos);
  std::array<std::uint8_t, kVocLduVoiceBits> voice{};
  EXPECT_EQ(Voc_DecodeVoice(dev, voice.data()), 0);
}


std::vector<double> g_audio;
int CollectAudio(const double* samples, int count) {
  g_audio.insert(g_audio.end(), samples, samples + count);
  return 0;
}

// The chip started as a second process and the vocoder brought up on it.
struct StartedChip {
  explicit StartedChip(const std::vector<std::string>& args) : chip(Q4700_VOCODER_SIM_PATH, args) {
    g_audio.clear();
    dev.console = console.file;
    dev.sink = CollectAudio;
    if (auto path = chip.ReadLine()) {
      env.emplace(*path);
      start = Voc_Start(dev, true);
      service.ready = start == kVocOk;
    }
  }
  ~StartedChip() {
    if (dev.handle != nullptr) plat::FT_Close(dev.handle);
  }
  // Decodes until `frames` speech frames came, or a bounded wait ends.
  int DecodeUntil(const std::uint8_t* voice, int frames) {
    int total = Voc_DecodeVoice(dev, voice);
    for (int k = 0; k < 100 && total < frames; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      total += Voc_DecodeVoice(dev, nullptr);
    }
    return total;
  }
  plat::testing::PeerProcess chip;
  std::optional<plat::vocoder::PortsEnvironment> env;
  Console console;
  VocService service;
  VocDevice& dev = service.dev;
  int start = -99;
};

TEST(Vocoder, SimulatedChipTurnsAnLduIntoNineSpeechFrames) {
  StartedChip s({});
  ASSERT_EQ(s.start, kVocOk) << s.console.Text();
  const std::string text = s.console.Text();
  EXPECT_NE(text.find("Number of devices is 1\n"), std::string::npos);
  EXPECT_NE(text.find("\n Vocoder Rate Index Set correctly"), std::string::npos);
  EXPECT_NE(text.find("\n VOCODER ENABLED and PLUGGLED IN"), std::string::npos);

  std::array<std::uint8_t, kVocLduVoiceBits> voice{};
  EXPECT_EQ(s.DecodeUntil(voice.data(), 9), 9);
  ASSERT_EQ(g_audio.size(), 9 * kVocAudioSamples);
  // The chip's 1 kHz tone of amplitude 8000 comes out at 48 kHz: after the
  // filters settle, peaks of 8000 / 32768 with a period of 48 samples.
  double peak = 0;
  for (std::size_t k = kVocAudioSamples; k < g_audio.size(); ++k) peak = std::max(peak, std::abs(g_audio[k]));
  EXPECT_NEAR(peak, 8000.0 / 32768.0, 0.02);
  for (std::size_t k = 2 * kVocAudioSamples; k < 3 * kVocAudioSamples; ++k) {
    ASSERT_NEAR(g_audio[k], g_audio[k + 48], 1e-3) << k;
  }
}

TEST(Vocoder, FaultyChipIsSurvivedAndResynchronised) {
  struct Case {
    const char* fault;
    int frames;  // of the nine codewords sent
  } cases[] = {{"--fault=bad-length", 1}, {"--fault=silence", 1}, {"--fault=short", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    StartedChip s({c.fault, "--fault-after=1"});
    ASSERT_EQ(s.start, kVocOk);
    std::array<std::uint8_t, kVocLduVoiceBits> voice{};
    EXPECT_EQ(s.DecodeUntil(voice.data(), 9), c.frames);
    EXPECT_EQ(g_audio.size(), c.frames * kVocAudioSamples);
  }
}

// A port whose settings take but whose output is held: the identity query
// and every packet after it cannot be written. Only a failed flow control
// ends the start, so it goes on to its end and reports the vocoder enabled.
TEST(Vocoder, StartGoesOnWhenOnlyThePortSetUpFails) {
  StartedChip s({"--fault=stopped"});
  const std::string text = s.console.Text();
  EXPECT_EQ(s.start, kVocOk) << text;
  EXPECT_NE(text.find("failed writing to device\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Failed initialize vocoder"), std::string::npos) << text;
  EXPECT_EQ(text.find("Vocoder Rate Index Set correctly"), std::string::npos) << text;
  EXPECT_NE(text.find("\n VOCODER ENABLED and PLUGGLED IN"), std::string::npos) << text;
}

// The service after each receive block: held LDUs go to the chip only with
// the vocoder option on; with it off they are forgotten and nothing is sent.
TEST(Vocoder, ServiceSendsHeldLdusOnlyWithTheOptionOn) {
  StartedChip s({});
  ASSERT_EQ(s.start, kVocOk) << s.console.Text();
  // Runs the service after holding two LDUs, then while speech still comes.
  auto frames_for_two_ldus = [&](bool option) {
    s.service.held.count = 2;
    int total = Voc_Service(s.service, option);
    EXPECT_EQ(s.service.held.count, 0u);
    for (int quiet = 0; quiet < 20; ++quiet) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const int more = Voc_Service(s.service, true);
      total += more;
      if (more > 0) quiet = 0;
    }
    return total;
  };
  EXPECT_EQ(frames_for_two_ldus(false), 0);
  EXPECT_EQ(frames_for_two_ldus(true), 18) << "nine codewords of each LDU";
  EXPECT_EQ(g_audio.size(), 18 * kVocAudioSamples);
}

}  // namespace
}  // namespace p25
