// The roads of P25 through two processes: the signal service Sheave, in
// simulation, plays a recorded C4FM call from "RX_IQ.bin" of its working
// folder into libP25.so, which it loads on the front end's command, and its
// transmit thread fetches the generator's blocks from it; this test, as the
// front end, names the library in libSheave.so, drives the service over a
// command port, reads the library's results and frames, drives the
// generator and the voice loop, and hears the call's speech that the
// service's vocoder (a simulated chip behind a pseudo-terminal) decoded.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "options/p25/rx_test_signal.h"
#include "platform/ipc_peer/peer_process.h"
#include "platform/vocoder_sim/vocoder_packets.h"
#include "testing/cmd_client.h"
#include "testing/own_process.h"
#include "testing/service_front.h"
#include "testing/sheave_process.h"

namespace {

namespace fs = std::filesystem;

using q4700_test::kAnalogue;
using q4700_test::kCmdLoadTestLibrary;
using q4700_test::kCmdSetOperationMode;
using q4700_test::kCmdSetTestModeData;
using q4700_test::kDuplexMode;
using q4700_test::kReceiverMode;
using q4700_test::kStreamIq;
using q4700_test::WaitUntil;

constexpr unsigned kNac = 0x3C7;
constexpr unsigned kDuidLdu1 = 5;
constexpr unsigned kDuidLdu2 = 10;
constexpr unsigned kDuidTdu = 3;
constexpr int kVoicePairs = 4;
constexpr double kCarrierOffsetHz = -450.0;
constexpr double kAmplitude = 8000.0;

std::vector<std::uint8_t> RandomBits(std::size_t count, std::mt19937& rng) {
  std::vector<std::uint8_t> bits(count);
  for (auto& b : bits) b = rng() & 1;
  return bits;
}

// `lead_s` seconds of random symbols for the receiver to settle (half a
// second by default), `pairs` LDU1/LDU2 pairs with random payloads and a
// terminator, then a second of random symbols, so that the front end stops
// the stream long before the recording starts over. The largest and
// smallest deviation made go to `made`.
std::vector<IqPair> VoiceCallRecording(p25_test::Extremes& made, int pairs, double lead_s = 0.5) {
  std::mt19937 rng(47);
  std::vector<std::uint8_t> bits = RandomBits(2 * static_cast<std::size_t>(lead_s * 4800), rng);
  for (int k = 0; k < pairs; ++k) {
    for (unsigned duid : {kDuidLdu1, kDuidLdu2}) {
      const auto frame = p25_test::FrameBits(kNac, duid, 1728, RandomBits(1728, rng));
      bits.insert(bits.end(), frame.begin(), frame.end());
    }
  }
  const auto tdu = p25_test::FrameBits(kNac, kDuidTdu, 144);
  bits.insert(bits.end(), tdu.begin(), tdu.end());
  const auto tail = RandomBits(2 * 4800, rng);
  bits.insert(bits.end(), tail.begin(), tail.end());
  return p25_test::C4fmSignal(p25_test::SymbolsOfBits(bits), kCarrierOffsetHz, kAmplitude, &made);
}

// The front end's libraries load here in the test process and stay, so the
// test runs in a process of its own, where they load in the order a front
// end loads them.
class P25EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    own_process_ = q4700_test::InOwnProcess();
    if (!own_process_) return;
    folder_ = fs::temp_directory_path() / ("p25_e2e_" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void WriteRecording(int pairs, double lead_s = 0.5) {
    const auto recording = VoiceCallRecording(made_, pairs, lead_s);
    std::FILE* f = std::fopen((folder_ / "RX_IQ.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(recording.data(), sizeof(IqPair), recording.size(), f), recording.size());
    std::fclose(f);
  }
  // Starts the service without a terminal (its output in "out.txt" of its
  // folder, which is also its HOME, its receive start delay cut short, and
  // `env` added) and loads the front end's libraries: the shared-data library
  // names the option, the option library holds what both processes see.
  void StartServiceAndLibraries(const std::vector<q4700_test::EnvChange>& env = {}) {
    auto service_env = q4700_test::ServiceHome(folder_);
    service_env.insert(service_env.end(), env.begin(), env.end());
    service_ = std::make_unique<q4700_test::SheaveProcess>(
        folder_, q4700_test::SheaveProcess::Streams::kNoTerminal, service_env);
    ASSERT_TRUE(service_->Started());
    shared_data_ = ::dlopen(SHEAVE_DATA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(shared_data_, nullptr) << ::dlerror();
    ASSERT_TRUE(q4700_test::NameLibraryForService(P25_LIBRARY_PATH));
    p25_ = ::dlopen(P25_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(p25_, nullptr) << ::dlerror();
  }
  // Sends each command with its values; every reply must be complete and 0.
  void Commands(q4700_test::CmdClient& port, const std::vector<std::pair<int, std::vector<double>>>& commands) {
    for (const auto& [cmd, values] : commands) {
      SCOPED_TRACE(cmd);
      const q4700_test::CmdReply reply = port.Command(cmd, values);
      ASSERT_TRUE(reply.complete && reply.checksum_ok) << service_->Output();
      EXPECT_EQ(reply.error, 0);
    }
  }
  // Closing the port ends the service, which shuts down in order and cleanly.
  void CloseAndCheckShutdown(q4700_test::CmdClient& port, const char* stopped) {
    const std::string out = q4700_test::ExpectStopsOnClose(*service_, port);
    EXPECT_NE(out.find(stopped), std::string::npos) << out;
    EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
  }
  void TearDown() override {
    if (p25_ != nullptr) ::dlclose(p25_);
    if (shared_data_ != nullptr) ::dlclose(shared_data_);
    if (!folder_.empty()) fs::remove_all(folder_);
  }

  bool own_process_ = false;
  fs::path folder_;
  p25_test::Extremes made_;
  std::unique_ptr<q4700_test::SheaveProcess> service_;
  void* shared_data_ = nullptr;
  void* p25_ = nullptr;
};

TEST_F(P25EndToEnd, ServicePlaysACallAndTheFrontEndReadsItsMeasurementsAndFrames) {
  if (!own_process_) return;
  WriteRecording(kVoicePairs);
  StartServiceAndLibraries();
  if (HasFatalFailure()) return;
  q4700_test::SheaveProcess& service = *service_;
  auto rf = q4700_test::Entry<int (*)(double*, double*, double*, double*, double*, double*, double*)>(
      p25_, "P25_RFMeasurements");
  auto distribution = q4700_test::Entry<int (*)(float*, int*)>(p25_, "Opt_QueryDistribution");
  auto power = q4700_test::Entry<int (*)(float*, int*)>(p25_, "Opt_QueryPower");
  auto frames_ready = q4700_test::Entry<int (*)()>(p25_, "P25_FramesReady");
  auto ready_frame = q4700_test::Entry<int (*)(char*)>(p25_, "P25_ReadyFrame");
  auto config_sre = q4700_test::Entry<int (*)()>(p25_, "P25_ConfigSRE");
  auto config_mon = q4700_test::Entry<int (*)(int)>(p25_, "P25_ConfigMon");
  auto rate_error = q4700_test::Entry<int (*)(float*)>(p25_, "P25_TestMeasurements");
  ASSERT_TRUE(rf && distribution && power && frames_ready && ready_frame);
  ASSERT_TRUE(config_sre && config_mon && rate_error);
  // Eye trace at the fitted timing, symbol-rate error counted afresh.
  EXPECT_NE(config_mon(0), 0);
  EXPECT_NE(config_sre(), 0);
  EXPECT_EQ(frames_ready(), 0);

  // The service opens its ports about a second after it starts.
  q4700_test::CmdClient port(q4700_test::CmdPort(1));
  ASSERT_TRUE(port.Connected()) << service.Output();
  // Load the named library, stream I/Q through it (which plays RX_IQ.bin
  // in simulation), then let the receive thread run.
  Commands(port, {{kCmdLoadTestLibrary, {}}, {kCmdSetTestModeData, {kStreamIq}}, {kCmdSetOperationMode, {kReceiverMode}}});
  if (HasFatalFailure()) return;

  // The call lasts about 2 s from the recording's start; its terminator's
  // line is the last of the call.
  const int expected_lines = kVoicePairs + 1;
  ASSERT_TRUE(WaitUntil([&] { return frames_ready() >= expected_lines; }, 8000))
      << frames_ready() << " lines\n" << service.Output();
  // The front end leaves I/Q streaming: the service unbinds the library and
  // the results hold still.
  const q4700_test::CmdReply stop = port.Command(kCmdSetTestModeData, {kAnalogue});
  EXPECT_EQ(stop.error, 0);

  double dbm = 0, deviation = 0, peak_pos = 0, peak_neg = 0, offset = 0, fsk = 0, mod = -1;
  EXPECT_NE(rf(&dbm, &deviation, &peak_pos, &peak_neg, &offset, &fsk, &mod), 0);
  EXPECT_NEAR(dbm, 20 * std::log10(kAmplitude), 0.1);
  EXPECT_NEAR(deviation, 1800.0, 18.0);
  EXPECT_NEAR(offset, kCarrierOffsetHz, 7.0);
  EXPECT_LT(fsk, 2.0);
  // Peaks of the last measuring period, never beyond what the recording
  // holds: a sample lost or repeated on the way would jump the phase.
  EXPECT_GT(peak_pos, 1.8);
  EXPECT_LT(peak_pos, made_.max_hz * 0.001 * 1.02);
  EXPECT_LT(peak_neg, -1.8);
  EXPECT_GT(peak_neg, made_.min_hz * 0.001 * 1.02);
  EXPECT_GE(mod, 0.0);
  float rate_mhz = 1e9f;
  EXPECT_NE(rate_error(&rate_mhz), 0);
  EXPECT_NEAR(rate_mhz, 0.0f, 1000.0f) << "4800 baud within 1 Hz (result in mHz)";
  std::printf("Measured: %.2f dB, deviation %.1f Hz, peaks %+.3f / %+.3f kHz, offset %.2f Hz, "
              "FSK error %.3f %%, symbol rate error %.1f mHz\n",
              dbm, deviation, peak_pos, peak_neg, offset, fsk, rate_mhz);

  // One line per LDU1/LDU2 pair and the terminator's, each counting the
  // frames before it but the LDU2s, and no line twice.
  ASSERT_EQ(frames_ready(), expected_lines);
  char nac[8];
  std::snprintf(nac, sizeof nac, ",%03X,", kNac);
  for (int k = 0; k < expected_lines; ++k) {
    char line[256];
    std::fill(std::begin(line), std::end(line), '#');
    EXPECT_EQ(ready_frame(line), 0);
    ASSERT_NE(std::find(std::begin(line), std::end(line), '\0'), std::end(line));
    const std::string text(line);
    SCOPED_TRACE(text);
    std::printf("Frame line: %s\n", text.c_str());
    EXPECT_EQ(std::atoi(text.substr(0, 10).c_str()), k);
    EXPECT_EQ(text.substr(10, 7), std::string(nac) + (k < kVoicePairs ? "A," : "3,"));
  }
  EXPECT_EQ(frames_ready(), 0);

  // 50 Hz bins from -2400 Hz: the four symbol deviations hold nearly all.
  std::vector<float> bins(96);
  int n = 96;
  ASSERT_EQ(distribution(bins.data(), &n), 0);
  ASSERT_EQ(n, 96);
  double total = 0, at_symbols = 0;
  for (float b : bins) total += b;
  for (int centre : {12, 36, 60, 84}) {
    for (int b = centre - 2; b <= centre + 2; ++b) at_symbols += bins[b];
  }
  EXPECT_NEAR(total, 100.0, 0.01);
  EXPECT_GT(at_symbols, 98.0);
  // The envelope's power, a constant A^2 up to the service's simulated noise.
  std::vector<float> values(2520);
  n = 2520;
  ASSERT_EQ(power(values.data(), &n), 0);
  for (int k = 0; k < n; k += 97) EXPECT_NEAR(values[k], kAmplitude * kAmplitude, 64e6 * 0.02) << k;

  CloseAndCheckShutdown(port, "Stopped the receive function");
}

// The transmit road: the service's transmit thread fetches the generator's
// blocks and pushes their modulating signal into the shared-data library,
// where the front end reads it; the front end sees the status byte when a
// pattern played once has ended, and the voice loop's progress rise while
// the receive side records the call and fall while the generator plays the
// recording back.
TEST_F(P25EndToEnd, TransmitThreadPlaysPatternsAndTheVoiceLoopRecording) {
  if (!own_process_) return;
  WriteRecording(8);  // 8 LDU pairs: 13824 bits, more than a second's 9600
  StartServiceAndLibraries();
  if (HasFatalFailure()) return;
  auto config_gen = q4700_test::Entry<int (*)(int, int, int, int)>(p25_, "Opt_ConfigGen");
  auto status_gen = q4700_test::Entry<int (*)(char*)>(p25_, "Opt_StatusGen");
  auto config_voice_loop = q4700_test::Entry<int (*)(int)>(p25_, "P25_ConfigVoiceLoop");
  auto voice_loop_status = q4700_test::Entry<int (*)(double*)>(p25_, "P25_VoiceLoopStatus");
  auto read_mod = q4700_test::Entry<int (*)(double*, int*)>(shared_data_, "Ext_Read_Mod_Data");
  auto flush_mod = q4700_test::Entry<void (*)()>(shared_data_, "Ext_Flush_Mod_Data");
  ASSERT_TRUE(config_gen && status_gen && config_voice_loop && voice_loop_status && read_mod && flush_mod);
  const auto status = [&] {
    char byte = 9;
    EXPECT_NE(status_gen(&byte), 0);
    return static_cast<int>(byte);
  };
  const auto progress = [&] {
    double p = -1;
    EXPECT_NE(voice_loop_status(&p), 0);
    return p;
  };
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(config_voice_loop(-1), 0) << "a negative time is refused";
  ASSERT_NE(config_voice_loop(1), 0);
  EXPECT_EQ(progress(), 0.0);
  // The tone pattern (1728 symbols, 0.36 s) once, C4FM.
  ASSERT_NE(config_gen(0, 0, 0, 2), 0);
  // A pattern number past the table is stored and loads nothing: the tone
  // stays the pattern.
  EXPECT_NE(config_gen(0, 8, 0, 2), 0);
  flush_mod();

  q4700_test::CmdClient port(q4700_test::CmdPort(1));
  ASSERT_TRUE(port.Connected()) << service_->Output();
  Commands(port, {{kCmdLoadTestLibrary, {}}, {kCmdSetTestModeData, {kStreamIq}}, {kCmdSetOperationMode, {kDuplexMode}}});
  if (HasFatalFailure()) return;

  ASSERT_TRUE(WaitUntil([&] { return status() == 1; }, 5000)) << service_->Output();
  // Whole 3200-pair blocks of the C4FM modulating signal: beyond the
  // 1800 Hz of the outer symbols where the shaping overshoots, within what
  // its taps can sum to (4617 Hz).
  std::vector<double> mod(9600);
  int n = static_cast<int>(mod.size());
  read_mod(mod.data(), &n);
  ASSERT_GE(n, 3200);
  EXPECT_EQ(n % 3200, 0);
  double peak = 0;
  for (int k = 0; k < n; ++k) peak = std::max(peak, std::abs(mod[k]));
  EXPECT_GT(peak, 1800.0);
  EXPECT_LT(peak, 4618.0);

  // The voice loop records the call's frames up to a second of them.
  ASSERT_TRUE(WaitUntil([&] { return progress() >= 1.0; }, 8000)) << progress() << "\n" << service_->Output();
  // Mode 2, once: the recording plays; the progress falls as it plays and
  // the status byte tells its end.
  ASSERT_NE(config_gen(2, 0, 0, 2), 0);
  EXPECT_EQ(progress(), 1.0);
  double lowest = 1.0;
  ASSERT_TRUE(WaitUntil([&] {
    lowest = std::min(lowest, progress());
    return status() == 1;
  }, 5000)) << service_->Output();
  EXPECT_LT(lowest, 0.8) << "the progress fell while the recording played";
  EXPECT_EQ(progress(), 1.0) << "back at the recording's start";

  Commands(port, {{kCmdSetTestModeData, {kAnalogue}}});
  CloseAndCheckShutdown(port, "Stopped the transmit function");
}

// The vocoder in the signal service: the service lists the simulated chip
// (the environment names its pseudo-terminal) and starts it at its first
// receive block; with the vocoder option on, every LDU of the call goes to
// the chip as nine codewords, and the nine speech frames of each, 960
// samples at 48 kHz, reach the shared-data library's audio queue, where this
// process reads them.
class P25Vocoder : public P25EndToEnd {
 protected:
  // The simulated chip, whose pseudo-terminal the service is told of.
  void StartChipAndService(int pairs, double lead_s) {
    chip_ = std::make_unique<plat::testing::PeerProcess>(Q4700_VOCODER_SIM_PATH, std::vector<std::string>{});
    const auto port = chip_->ReadLine();
    ASSERT_TRUE(port.has_value());
    StartWithPorts(*port, pairs, lead_s);
  }
  void StartWithPorts(const std::string& ports, int pairs, double lead_s) {
    WriteRecording(pairs, lead_s);
    StartServiceAndLibraries({{"Q4700_D2XX_PORTS", ports}});
    if (HasFatalFailure()) return;
    frames_ready_ = q4700_test::Entry<int (*)()>(p25_, "P25_FramesReady");
    auto configure = q4700_test::Entry<void (*)(unsigned, const char*)>(p25_, "P25_Configure");
    read_demod_ = q4700_test::Entry<int (*)(double*, int*)>(shared_data_, "Ext_Read_Demod_Data");
    auto flush_demod = q4700_test::Entry<void (*)()>(shared_data_, "Ext_Flush_Demod_Data");
    ASSERT_TRUE(frames_ready_ && configure && read_demod_ && flush_demod);
    flush_demod();
    ASSERT_TRUE(port_.Connect(q4700_test::CmdPort(1))) << service_->Output();
    Commands(port_, {{kCmdLoadTestLibrary, {}}});
    configure(1, "1");  // the vocoder option
    Commands(port_, {{kCmdSetTestModeData, {kStreamIq}}, {kCmdSetOperationMode, {kReceiverMode}}});
  }
  // What the audio queue holds now, added to `speech_`.
  void ReadSpeech() {
    std::vector<double> chunk(96000);
    int n = static_cast<int>(chunk.size());
    read_demod_(chunk.data(), &n);
    speech_.insert(speech_.end(), chunk.begin(), chunk.begin() + n);
  }
  // Waits for the call's frame lines (the receive side ran through it) and
  // for the speech of `speech_frames`, reads what more comes in the
  // recording's quiet tail, then stops the stream (after which the service
  // would fill the audio queue with its own demodulation).
  void RunThroughTheCall(int lines, std::size_t speech_frames = 0) {
    EXPECT_TRUE(WaitUntil([&] { return frames_ready_() >= lines; }, 10000))
        << frames_ready_() << " lines\n" << service_->Output();
    EXPECT_TRUE(WaitUntil([&] {
      ReadSpeech();
      return speech_.size() >= speech_frames * 960;
    }, 3000)) << speech_.size() << " samples";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ReadSpeech();
    Commands(port_, {{kCmdSetTestModeData, {kAnalogue}}});
  }
  void TearDown() override {
    if (service_ != nullptr && port_.Connected()) CloseAndCheckShutdown(port_, "Stopped the receive function");
    P25EndToEnd::TearDown();
  }

  std::unique_ptr<plat::testing::PeerProcess> chip_;
  q4700_test::CmdClient port_;
  int (*frames_ready_)() = nullptr;
  int (*read_demod_)(double*, int*) = nullptr;
  std::vector<double> speech_;
};

TEST_F(P25Vocoder, EachLduOfACallBecomesNineSpeechFramesInTheAudioQueue) {
  if (!own_process_) return;
  constexpr int kPairs = 4;
  StartChipAndService(kPairs, 0.5);
  if (HasFatalFailure()) return;
  constexpr std::size_t kSpeechFrames = 2 * kPairs * 9;
  RunThroughTheCall(kPairs + 1, kSpeechFrames);
  const std::string out = service_->Output();
  EXPECT_NE(out.find("Number of devices is 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n VOCODER ENABLED and PLUGGLED IN"), std::string::npos) << out;
  EXPECT_NE(out.find("\n gIsVocoderOptionEnabled=1"), std::string::npos) << out;
  ASSERT_EQ(speech_.size(), kSpeechFrames * 960);
  // The chip's 1 kHz tone of amplitude 8000, at 48 kHz once the
  // interpolation filters have settled: peaks of 8000 / 32768, a period of
  // 48 samples.
  double peak = 0;
  for (std::size_t k = 960; k < speech_.size(); ++k) peak = std::max(peak, std::abs(speech_[k]));
  EXPECT_NEAR(peak, plat::vocoder::kToneAmplitude / 32768.0, 0.02);
  for (std::size_t k = 960; k + 48 < speech_.size(); k += 7) ASSERT_NEAR(speech_[k], speech_[k + 48], 1e-3) << k;
}

// Without a vocoder, or with a chip that goes away during the call, the
// receive side runs on through the whole call and the console tells why no
// speech comes.
class P25VocoderMissing : public P25Vocoder {
 protected:
  static constexpr int kPairs = 3;
  void ExpectReceiveRunsOn(const std::vector<const char*>& messages) {
    RunThroughTheCall(kPairs + 1);
    EXPECT_EQ(frames_ready_(), kPairs + 1);
    EXPECT_TRUE(speech_.empty()) << speech_.size();
    const std::string out = service_->Output();
    for (const char* message : messages) EXPECT_NE(out.find(message), std::string::npos) << message << "\n" << out;
  }
};

TEST_F(P25VocoderMissing, NoDevice) {
  if (!own_process_) return;
  StartWithPorts("", kPairs, 0.5);
  if (HasFatalFailure()) return;
  ExpectReceiveRunsOn({"Number of devices is 0\n", "Number of VOCODER devices is 0\n", "\nNo vocoder installed!"});
  const std::string out = service_->Output();
  EXPECT_EQ(out.find("No vocoder installed!"), out.rfind("No vocoder installed!")) << "once";
}

TEST_F(P25VocoderMissing, ChipGoesAwayBeforeTheCall) {
  if (!own_process_) return;
  StartChipAndService(kPairs, 1.5);
  if (HasFatalFailure()) return;
  // The chip goes away once the service has started it.
  ASSERT_TRUE(WaitUntil([&] { return service_->Output().find("VOCODER ENABLED") != std::string::npos; }, 5000))
      << service_->Output();
  chip_->Kill();
  chip_->Wait();
  ExpectReceiveRunsOn({"=FT_Write(,,,", "=FT_GetQueueStatus()"});
}

}  // namespace
