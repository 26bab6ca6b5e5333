// The library as the front end and the signal service see it: loaded with
// the dynamic loader and driven through its exports; the section it maps is
// mapped here too, as a third party, to set and see the waveform.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "options/avionics/avionics_frame.h"
#include "platform/named_mutex.h"
#include "streaming/iq_stream.h"
#include "testing/dynamic_symbols.h"
#include "testing/host_process.h"

namespace avionics {
namespace {

struct Exports {
  int (*write_rx)(const IqPair*, std::uint32_t);
  int (*read_tx)(IqPair*, std::uint32_t*);
  int (*configure)(unsigned, const double*, int);
  int (*config_gen)(int, int);
  int (*tx_reset)();
  int (*status_gen)(char*);
};

using q4700_test::Bind;

class AvionicsExports : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = ::dlopen(AVIONICS_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << ::dlerror();
    Bind(library_, "Ext_Write_RxIQ_Data", x.write_rx);
    Bind(library_, "Ext_Read_TxIQ_Data", x.read_tx);
    Bind(library_, "Opt_Avionics_Configure", x.configure);
    Bind(library_, "Opt_ConfigGen", x.config_gen);
    Bind(library_, "Opt_Avionics_TxReset", x.tx_reset);
    Bind(library_, "Opt_StatusGen", x.status_gen);
    ASSERT_TRUE(section_.Attach(kLibraryName, Avionics_InitShared));
    // Nothing enabled, generator off.
    const double none[kComponents] = {};
    x.configure(7, none, kComponents);
    x.config_gen(0, 0);
  }
  void TearDown() override {
    if (library_ != nullptr) ::dlclose(library_);
  }

  void Configure(unsigned group, const std::vector<double>& values) {
    ASSERT_EQ(x.configure(group, values.data(), static_cast<int>(values.size())), 1) << group;
  }
  void EnableOnly(Component c) {
    std::vector<double> enables(kComponents, 0.0);
    enables[c] = 1.0;
    Configure(7, enables);
  }
  // `n` pairs fetched in blocks of 3200, as the service does.
  std::vector<IqPair> Fetch(std::size_t n) {
    std::vector<IqPair> out(n);
    for (std::size_t at = 0; at < n; at += 3200) {
      std::uint32_t count = static_cast<std::uint32_t>(std::min<std::size_t>(3200, n - at));
      EXPECT_EQ(x.read_tx(&out[at], &count), 0);
    }
    return out;
  }

  Exports x{};
  void* library_ = nullptr;
  plat::SharedSection<AvionicsShared> section_;
};

TEST_F(AvionicsExports, ExportListIsTheLibrarysDynamicSymbols) {
  const auto listed = q4700_test::ExportedFunctionAddresses(AVIONICS_LIBRARY_PATH);
  ASSERT_TRUE(listed.has_value()) << "nm (binutils) could not list " << AVIONICS_LIBRARY_PATH;
  std::map<std::string, std::string> functions = *listed;  // name -> address
  const std::set<std::string> no_ops = {
      "Opt_ProvideEyeData", "P25_ConfigBER",        "P25_ConfigMon",  "P25_ConfigSRE",
      "P25_ConfigVoiceLoop", "P25_Configure",       "P25_ProcessBER", "P25_RFMeasurements",
      "P25_TestMeasurements", "P25_TxReset",        "P25_VoiceLoopStatus", "P25_evmConfigDVT"};
  std::set<std::string> expected = {"Ext_Write_RxIQ_Data",   "Ext_Read_TxIQ_Data", "Opt_Avionics_Configure",
                                    "Opt_Avionics_TxReset", "Opt_ConfigGen",      "Opt_StatusGen"};
  expected.insert(no_ops.begin(), no_ops.end());
  std::set<std::string> names;
  for (const auto& [name, address] : functions) names.insert(name);
  EXPECT_EQ(names, expected);
  // The entries kept for the P25 set are one entry.
  std::set<std::string> addresses;
  for (const std::string& name : no_ops) addresses.insert(functions[name]);
  EXPECT_EQ(addresses.size(), 1u);
}

TEST_F(AvionicsExports, AmplitudeModulationOfTheCarrier) {
  ASSERT_EQ(x.config_gen(0, 1), 1);
  AvionicsShared& s = section_.get();
  const struct {
    double value;
    std::int16_t i;
  } cases[] = {{1.0, 29490}, {-1.0, 0}, {0.0, 14745}, {0.5, 22118}, {1.5, 32767}, {-2.0, 0}, {NAN, 14745}};
  for (std::size_t k = 0; k < std::size(cases); ++k) s.waveform[k] = cases[k].value;
  s.length = static_cast<std::int32_t>(std::size(cases));
  const std::vector<IqPair> out = Fetch(std::size(cases));
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    EXPECT_EQ(out[k].I, cases[k].i) << cases[k].value;
    EXPECT_EQ(out[k].Q, 0);
  }
}

TEST_F(AvionicsExports, FetchRules) {
  EXPECT_EQ(x.write_rx(nullptr, 99999), 0);
  std::vector<IqPair> block(5000);
  std::uint32_t count = 5000;
  EXPECT_EQ(x.read_tx(block.data(), &count), 2);
  EXPECT_EQ(count, 3200u);
  count = 7;
  EXPECT_EQ(x.read_tx(nullptr, &count), 0);
  EXPECT_EQ(count, 3200u);
  EXPECT_EQ(x.read_tx(block.data(), nullptr), -1);
  // The mutex is free again: another process takes it at once.
  q4700_test::HostProcess other(OPTION_FRONT_HOST);
  EXPECT_EQ(other.Ask("lock Local\\Tx_data_mutex"), "locked");
  EXPECT_EQ(other.Ask("unlock"), "1");
  // Off: the bare carrier.
  count = 3200;
  EXPECT_EQ(x.read_tx(block.data(), &count), 0);
  EXPECT_EQ(block[0].I, 14745);
  EXPECT_EQ(block[3199].I, 14745);
}

// Opt_ConfigGen(0, 1), then the marker of type 2 enabled: a 1300 Hz tone of
// 48000 samples, repeated; the status byte marks each end once.
TEST_F(AvionicsExports, MarkerToneRepeatsAndMarksItsEnd) {
  ASSERT_EQ(x.config_gen(0, 1), 1);
  Configure(3, {2, 80});
  EnableOnly(kMarker);
  EXPECT_EQ(section_->length, 48000);
  const std::vector<IqPair> out = Fetch(2 * 48000 + 3200);
  for (std::size_t k : {0ul, 10ul, 47999ul, 48010ul, 96001ul}) {
    const double expected = (1.0 + 0.8 * std::sin(2 * M_PI * 1300.0 * static_cast<double>(k % 48000) / 48000)) * 14745.15;
    EXPECT_NEAR(out[k].I, expected, 0.51) << k;
  }
  char status = 0;
  EXPECT_EQ(x.status_gen(&status), 1);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(x.status_gen(&status), 1);
  EXPECT_EQ(status, 0);
  // Back to the start on reset.
  ASSERT_EQ(x.tx_reset(), 1);
  EXPECT_EQ(section_->position, 0);
}

// Once: the waveform plays to its end, then the generator is off and sends
// the bare carrier.
TEST_F(AvionicsExports, OncePlaysToTheEndThenStops) {
  ASSERT_EQ(x.config_gen(0, 2), 1);
  Configure(3, {3, 50});
  EnableOnly(kMarker);
  const std::vector<IqPair> out = Fetch(48000 + 6400);
  EXPECT_NE(out[47990].I, 14745);
  for (std::size_t k = 48000; k < out.size(); ++k) ASSERT_EQ(out[k].I, 14745) << k;
  EXPECT_EQ(section_->gen_mode, 0);
}

// Group 7's count is held to the seven switches: the settings after them in
// the section stay as they are.
TEST_F(AvionicsExports, ConfigurationRefusesWhatItCannotTake) {
  ASSERT_EQ(x.config_gen(0, 2), 1);
  const std::vector<double> ones(40, 1.0);
  EXPECT_EQ(x.configure(7, ones.data(), 40), 1);
  EXPECT_EQ(section_->gen_mode, 2);
  EXPECT_EQ(section_->level, 100.0);
  EXPECT_EQ(x.configure(8, ones.data(), 40), 0);
  EXPECT_EQ(x.configure(0, nullptr, 5), 0);
  const double short_list[3] = {1, 2, 3};
  EXPECT_EQ(x.configure(6, short_list, 3), 0);
  // Generator modes are 0 to 2: any other is refused and changes nothing.
  for (const int mode : {-1, 3, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
    EXPECT_EQ(x.config_gen(5, mode), 0) << mode;
    EXPECT_EQ(section_->gen_mode, 2) << mode;
    EXPECT_EQ(section_->mod_type, 0) << mode;
  }
}

// A parameter group is stored under "Local\Tx_data_mutex": while another
// holds it, the group waits.
TEST_F(AvionicsExports, GroupIsStoredUnderTheGeneratorsMutex) {
  const auto mutex = plat::NamedMutex::Create(opt::kTxDataMutex, false);
  ASSERT_NE(mutex, nullptr);
  ASSERT_EQ(mutex->Wait(), plat::WaitStatus::kSignaled);
  std::atomic<bool> done{false};
  std::thread front([&] {
    EnableOnly(kMarker);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done);
  EXPECT_EQ(section_->enables[kMarker], 0) << "stored while the mutex was held";
  mutex->Release();
  front.join();
  EXPECT_EQ(section_->enables[kMarker], 1);
}

// A long waveform is synthesised outside the generator's mutex: the
// transmit fetches go on, with the waveform they had, until it is put in
// place.
TEST_F(AvionicsExports, TransmitGoesOnWhileAWaveformIsSynthesised) {
  ASSERT_EQ(x.config_gen(0, 1), 1);
  Configure(4, {'0', '0', '0', '0', '0', 5, 1020});
  Configure(1, {30, 30, 9960, 30, 480, 30, 45, 0, 0, 1, 1});
  Configure(3, {3, 50});
  EnableOnly(kMarker);
  std::atomic<bool> started{false}, done{false};
  std::thread front([&] {
    started = true;
    const double enables[kComponents] = {0, 1, 0, 0, 1, 0, 0};  // VOR over the identifier's length
    x.configure(7, enables, kComponents);
    done = true;
  });
  while (!started) std::this_thread::yield();
  int fetched = 0;
  std::vector<IqPair> block(3200);
  while (!done) {
    std::uint32_t count = 3200;
    ASSERT_EQ(x.read_tx(block.data(), &count), 0);
    ++fetched;
    // Paced, as the service's transmit thread is, so that the front end's
    // thread gets the mutex when it asks.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  front.join();
  // Had the synthesis held the mutex, a fetch asked for during it would have
  // waited for all of it and the configuration would have returned at once
  // after: one fetch, two if a thread is held up between the two. The
  // synthesis lasts hundreds of fetches, so even a heavily loaded machine
  // that runs this thread seldom gets more than that.
  EXPECT_GE(fetched, 3) << "the transmit fetch waited for the synthesis";
  EXPECT_GT(section_->length, 500000);
}

// Outside check: the Morse identifier "IAD" at 1020 Hz, taken as audio from
// the I samples, converted with sox and decoded by multimon-ng.
TEST_F(AvionicsExports, MultimonReadsTheMorseIdentifier) {
  ASSERT_EQ(std::system("command -v multimon-ng >/dev/null 2>&1 && command -v sox >/dev/null 2>&1"), 0)
      << "install the Debian packages multimon-ng and sox";
  ASSERT_EQ(x.config_gen(0, 1), 1);
  Configure(4, {'I', 'A', 'D', 0, 0, 3, 1020});
  EnableOnly(kIdentifier);
  const std::size_t length = static_cast<std::size_t>(section_->length);
  const std::vector<IqPair> out = Fetch(2 * length);
  std::vector<std::int16_t> audio(out.size());
  for (std::size_t k = 0; k < out.size(); ++k) audio[k] = static_cast<std::int16_t>(out[k].I - 14745);

  char dir[] = "/tmp/avionics_morse_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string base(dir);
  {
    std::ofstream raw(base + "/am.raw", std::ios::binary);
    raw.write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size() * 2));
  }
  const std::string cmd = "cd " + base +
                          " && sox -t raw -r 48000 -e signed -b 16 -c 1 am.raw -t raw -r 22050 -e signed -b 16 -c 1 "
                          "morse.raw && multimon-ng -q -a MORSE_CW -d 100 -g 100 -t raw morse.raw > decoded.txt 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(base + "/decoded.txt");
  std::stringstream text;
  text << in.rdbuf();
  std::system(("rm -rf " + base).c_str());
  // The identifier twice, read at its speed (100 ms dots and gaps).
  EXPECT_NE(text.str().find("IAD IAD"), std::string::npos) << text.str();
}

}  // namespace
}  // namespace avionics
