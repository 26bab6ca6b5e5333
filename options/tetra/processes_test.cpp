// The library in two real processes: the front end (this test) and the real
// signal service, which loads the library on the front end's command.
// Playback: the front end interpolates the tone pattern into the shared
// section and the service's transmit thread plays the output, which it only
// copies. Receive: the service streams a recording of direct-mode bursts
// through the receiver and the front end reads the results and spectrum.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <complex>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "options/tetra/analysis.h"
#include "options/tetra/direct_mode_signal.h"
#include "options/tetra/tetra_frame.h"
#include "testing/cmd_client.h"
#include "testing/service_front.h"
#include "testing/sheave_process.h"

namespace tetra {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using q4700_test::Entry;

// The spectrum of 1024 samples of the output at 48000 per second from
// `start`, Blackman-Harris windowed: the bin of its peak.
std::size_t PeakBin(const TetraPatternSection& p, std::int32_t start) {
  std::vector<double> window(kSpectrumSize);
  Tetra_BlackmanHarris(window);
  std::array<std::complex<double>, kSpectrumSize> x{};
  for (std::uint32_t k = 0; k < kSpectrumSize; ++k) {
    const std::int32_t at = (start + static_cast<std::int32_t>(k)) % p.output_length;
    x[k] = std::complex<double>(p.out_i[at], p.out_q[at]) * window[k];
  }
  Dsp_FftRadix2(x);
  std::size_t peak = 0;
  for (std::size_t k = 1; k < kSpectrumSize; ++k)
    if (std::norm(x[k]) > std::norm(x[peak])) peak = k;
  return peak;
}

TEST(TetraProcesses, ServicePlaysTheToneTheFrontEndInterpolated) {
  void* library = ::dlopen(TETRA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  ASSERT_NE(library, nullptr) << ::dlerror();
  auto config_gen = Entry<int (*)(int, int)>(library, "Opt_ConfigGen");
  ASSERT_NE(config_gen, nullptr);
  plat::SharedSection<TetraShared> section;
  ASSERT_TRUE(section.Attach(kCurrentVariant.library, Tetra_InitShared));

  // The interpolation runs here, before any service exists.
  ASSERT_NE(config_gen(0, 1), 0);
  const TetraPatternSection& p = section->pattern;
  ASSERT_EQ(p.pattern_count, kMaxPatternSamples);
  ASSERT_NEAR(p.output_length, static_cast<std::int32_t>(kMaxOutputSamples), 1);
  // 2250 Hz at 48000 per second: bin 2250 / 48000 x 1024 = 48.
  EXPECT_EQ(PeakBin(p, 2000), 48u);
  const std::vector<double> made(p.out_i, p.out_i + p.output_length);

  const fs::path folder = fs::temp_directory_path() / ("tetra_service_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  {
    q4700_test::SheaveProcess service(folder, q4700_test::SheaveProcess::Streams::kNoTerminal,
                                      q4700_test::ServiceHome(folder, false));
    q4700_test::CmdClient port;
    ASSERT_TRUE(q4700_test::StartStreaming(service, port, TETRA_LIBRARY_PATH, q4700_test::kDuplexMode));

    // The service's transmit thread moves the playback position round the
    // output (48960 samples, about 1 s) block after block.
    const std::int32_t first = section->pattern.position;
    std::int32_t seen = first;
    int moves = 0;
    const auto give_up = Clock::now() + std::chrono::seconds(10);
    while (moves < 5 && Clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      const std::int32_t now = section->pattern.position;
      if (now != seen) {
        ++moves;
        seen = now;
      }
    }
    EXPECT_GE(moves, 5) << service.Output();
    EXPECT_EQ(section->pattern.playing, 1);
    EXPECT_EQ(std::vector<double>(p.out_i, p.out_i + p.output_length), made) << "the service only copies";
    EXPECT_EQ(port.Command(q4700_test::kCmdSetTestModeData, {q4700_test::kAnalogue}).error, 0);
    q4700_test::ExpectStopsOnClose(service, port);
  }
  ASSERT_NE(config_gen(0, 0), 0);
  fs::remove_all(folder);
}

TEST(TetraProcesses, ServiceReceivesBurstsAndTheFrontEndReadsThem) {
  const fs::path folder = fs::temp_directory_path() / ("tetra_receive_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  {
    tetra_test::SignalSpec spec;
    spec.frames = 20;
    spec.freq_hz = 300.0;
    spec.snr_db = 30.0;
    const std::vector<IqPair> recording = tetra_test::MakeDirectModeSignal(spec);
    std::FILE* f = std::fopen((folder / "RX_IQ.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(recording.data(), sizeof(IqPair), recording.size(), f), recording.size());
    std::fclose(f);
  }
  void* library = ::dlopen(TETRA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  ASSERT_NE(library, nullptr) << ::dlerror();
  auto config_mon = Entry<int (*)(int, unsigned, int)>(library, "Opt_ConfigMon");
  auto rf = Entry<int (*)(double*, double*, double*, double*)>(library, "Opt_RFMeasurements");
  auto test = Entry<int (*)(double*, double*, double*, double*, double*)>(library, "Opt_TestMeasurements");
  auto spectrum = Entry<int (*)(double*, unsigned)>(library, "Opt_QueryModulationSpectrum");
  ASSERT_TRUE(config_mon && rf && test && spectrum);
  ASSERT_EQ(config_mon(0, 1, 0), 0);

  q4700_test::SheaveProcess service(folder, q4700_test::SheaveProcess::Streams::kNoTerminal,
                                    q4700_test::ServiceHome(folder));
  q4700_test::CmdClient port;
  ASSERT_TRUE(q4700_test::StartStreaming(service, port, TETRA_LIBRARY_PATH, q4700_test::kReceiverMode));

  // The front end's spectrum query sees the bursts the service analysed.
  std::vector<double> out(600);
  int fresh = 1;
  const auto give_up = Clock::now() + std::chrono::seconds(20);
  while (fresh != 0 && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fresh = spectrum(out.data(), 600);
  }
  ASSERT_EQ(fresh, 0) << service.Output();
  const double centre = *std::max_element(out.begin() + 280, out.begin() + 320);
  EXPECT_GT(centre, out[10] + 40.0) << "the burst's band around 0 Hz";
  double power = 0, freq_error = 0, x3 = 0, x4 = 0;
  EXPECT_NE(rf(&power, &freq_error, &x3, &x4), 0);
  EXPECT_TRUE(std::isfinite(power));
  EXPECT_GT(freq_error, 0.0) << "the service's NCO has not overshot";
  EXPECT_LT(freq_error, 310.0);
  double x1 = 0, rms = 0, peak = 0, burst = 0, origin = 0;
  EXPECT_NE(test(&x1, &rms, &peak, &burst, &origin), 0);
  EXPECT_GT(rms, 0.5);
  EXPECT_LT(rms, 12.0);
  EXPECT_EQ(port.Command(q4700_test::kCmdSetTestModeData, {q4700_test::kAnalogue}).error, 0);

  q4700_test::ExpectStopsOnClose(service, port);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace tetra
