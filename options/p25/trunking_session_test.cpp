// A trunking session across the two processes: a host named as the signal
// service loads libP25.so and streams through it, this test as the front
// end loads the same library, switches trunk mode on and follows the status
// texts and the call state. The test plays the radio: it demodulates the
// control channel the generator sends (an FM discriminator at the symbol
// centres) and decodes its blocks, and it sends its own inbound packets,
// coded as a radio codes them, as C4FM into the receive entry.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "options/p25/osp_codes.h"
#include "options/p25/p25_frame.h"
#include "options/p25/rx_state.h"
#include "options/p25/rx_test_signal.h"
#include "testing/dynamic_symbols.h"
#include "testing/host_process.h"
#include "testing/own_process.h"

namespace {

using p25::TsbkBlock;

constexpr unsigned kNac = 0x293;  // the library's default NAC
constexpr std::size_t kTxPairsPerSymbol = 10;
constexpr std::size_t kTxPairsPerSecond = 48000;

struct FrontEnd {
  void (*configure)(unsigned, const char*);
  int (*send_call_alert)();
  int (*query_status)(char*);
  int* (*query_freq_pair)(int*);
};

// A block as sent on air: 10 bytes, the last-block bit (unless more blocks
// follow in its frame), the CRC-16.
TsbkBlock Isp(std::initializer_list<std::uint8_t> bytes, bool last = true) {
  TsbkBlock block{};
  std::copy(bytes.begin(), bytes.end(), block.begin());
  if (last) block[0] |= 0x80;
  p25::P25Trk_SealBlock(block);
  return block;
}

// The FM discriminator: the frequency between successive pairs, Hz.
std::vector<double> Frequencies(const std::vector<IqPair>& pairs) {
  std::vector<double> hz(pairs.size(), 0.0);
  for (std::size_t k = 1; k < pairs.size(); ++k) {
    const std::complex<double> now(pairs[k].I, pairs[k].Q), before(pairs[k - 1].I, pairs[k - 1].Q);
    hz[k] = std::arg(now * std::conj(before)) * kTxPairsPerSecond / (2 * std::numbers::pi);
  }
  return hz;
}

// Symbols of a received control channel: the frequency at the symbol
// centres of the phase that finds the most frame syncs.
std::vector<std::int8_t> Demodulate(const std::vector<IqPair>& pairs) {
  const std::vector<double> hz = Frequencies(pairs);
  std::vector<std::int8_t> best;
  std::size_t best_syncs = 0;
  for (std::size_t phase = 0; phase < kTxPairsPerSymbol; ++phase) {
    std::vector<std::int8_t> symbols;
    for (std::size_t k = phase; k < hz.size(); k += kTxPairsPerSymbol) {
      const double f = hz[k];
      symbols.push_back(static_cast<std::int8_t>(f > 1200 ? 3 : f > 0 ? 1 : f > -1200 ? -1 : -3));
    }
    std::size_t syncs = 0;
    for (std::size_t k = 0; k + 24 <= symbols.size(); ++k) {
      syncs += std::equal(p25::kSyncReference.begin(), p25::kSyncReference.end(), symbols.begin() + k) ? 1 : 0;
    }
    if (syncs > best_syncs) {
      best_syncs = syncs;
      best = std::move(symbols);
    }
  }
  return best;
}

// Every block with a good CRC-16 of every frame found, in order: a frame's
// blocks up to the one with the last-block bit; a multi-block header's data
// block (which has a CRC-32 instead) is left out.
std::vector<TsbkBlock> DecodeBlocks(const std::vector<std::int8_t>& symbols) {
  std::vector<TsbkBlock> blocks;
  for (std::size_t k = 0; k + 360 <= symbols.size(); ++k) {
    if (!std::equal(p25::kSyncReference.begin(), p25::kSyncReference.end(), symbols.begin() + k)) continue;
    for (unsigned b = 0; b < 3; ++b) {
      const TsbkBlock block = p25::P25Trk_ReadFrameBlock(symbols.data() + k, b);
      if (!p25::P25Trk_BlockCrcOk(block)) break;
      blocks.push_back(block);
      if ((block[0] & 0x80) != 0 || block[0] == p25::kMultiBlockHeader) break;
    }
  }
  return blocks;
}

bool Contains(const std::vector<TsbkBlock>& blocks, const TsbkBlock& wanted) {
  return std::find(blocks.begin(), blocks.end(), wanted) != blocks.end();
}

std::size_t CountFirstByte(const std::vector<TsbkBlock>& blocks, std::uint8_t first) {
  return static_cast<std::size_t>(
      std::count_if(blocks.begin(), blocks.end(), [first](const TsbkBlock& b) { return b[0] == first; }));
}

class TrunkingSession : public ::testing::Test {
 protected:
  void SetUp() override {
    own_ = q4700_test::InOwnProcess();
    if (!own_) return;
    ASSERT_TRUE(service_.started());
    ASSERT_EQ(service_.Ask(std::string("load ") + P25_LIBRARY_PATH), "ok");
    library_ = ::dlopen(P25_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << ::dlerror();
    q4700_test::Bind(library_, "P25_Configure", fe_.configure);
    q4700_test::Bind(library_, "P25_SendCallAlert", fe_.send_call_alert);
    q4700_test::Bind(library_, "P25_TrkQueryStatus", fe_.query_status);
    q4700_test::Bind(library_, "P25_QueryFreqPair", fe_.query_freq_pair);
    opt::Shm_QueueOpen(status_queue_, p25::kTrunkStatusQueue);
    ASSERT_NE(status_queue_.view, nullptr);
    dir_ = std::filesystem::temp_directory_path() / ("p25_trunking_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }

  void TearDown() override {
    if (!own_) return;
    std::filesystem::remove_all(dir_);
  }

  // The generator's next `seconds` of control channel, decoded.
  std::vector<TsbkBlock> Transmit(double seconds, std::vector<IqPair>* iq = nullptr) {
    const auto pairs = static_cast<std::size_t>(seconds * kTxPairsPerSecond);
    const std::string path = (dir_ / "tx.iq").string();
    EXPECT_EQ(service_.Ask("txfile " + std::to_string(pairs) + " " + path).substr(0, 2), "0 ");
    std::ifstream file(path, std::ios::binary);
    std::vector<IqPair> got(pairs);
    file.read(reinterpret_cast<char*>(got.data()), static_cast<std::streamsize>(pairs * sizeof(IqPair)));
    if (iq != nullptr) *iq = got;
    return DecodeBlocks(Demodulate(got));
  }

  // The radio's `frame` after half a second of random symbols for the
  // receiver to settle, into the service's receive entry.
  void Receive(const std::vector<std::int8_t>& frame, unsigned seed) {
    std::vector<std::int8_t> symbols = p25_test::RandomSymbols(2400, seed);
    symbols.insert(symbols.end(), frame.begin(), frame.end());
    const auto tail = p25_test::RandomSymbols(480, seed + 1);
    symbols.insert(symbols.end(), tail.begin(), tail.end());
    const auto iq = p25_test::C4fmSignal(symbols, 0.0, 8000.0);
    const std::string path = (dir_ / "rx.iq").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(iq.data()), static_cast<std::streamsize>(iq.size() * sizeof(IqPair)));
    EXPECT_EQ(service_.Ask("rxfile " + path), "0");
  }

  void ReceiveIsp(const TsbkBlock& isp, unsigned seed) {
    std::vector<std::int8_t> frame(180);
    const char nac[] = "293";
    p25::P25Trk_MakeTsbkFrame(frame.data(), nac, '7', &isp, 1);
    Receive(frame, seed);
  }

  // The status texts queued, each read as the front end reads it, with the
  // suffix length of the last read; then one read more of the empty queue,
  // which gives the last text again.
  std::vector<std::string> Statuses(int* suffix_length = nullptr) {
    std::vector<std::string> texts;
    char text[512] = {};
    while (opt::Shm_QueueCount(status_queue_) > 0) {
      const int length = fe_.query_status(text);
      if (suffix_length != nullptr) *suffix_length = length;
      texts.emplace_back(text);
    }
    char again[512] = {};
    fe_.query_status(again);
    EXPECT_STREQ(again, text) << "an empty queue gives the last text again";
    return texts;
  }

  static bool Has(const std::vector<std::string>& texts, const std::string& wanted) {
    return std::find(texts.begin(), texts.end(), wanted) != texts.end();
  }

  bool own_ = false;
  q4700_test::HostProcess service_{OPTION_SERVICE_HOST};
  void* library_ = nullptr;
  FrontEnd fe_{};
  opt::Shm_Queue status_queue_;
  std::filesystem::path dir_;
};

TEST_F(TrunkingSession, RegistrationAndARadioCallFromGrantToTerminator) {
  if (!own_) return;
  fe_.configure(0, "P25 Trunk");

  // Idle: the network and RFSS status broadcast with the default site.
  auto sent = Transmit(0.5);
  EXPECT_TRUE(Contains(sent, Isp({0x3A, 0, 0, 0x10, 0x01, 0x01, 0x01, 0x00, 0x00, 0x60}, false))) << sent.size();
  EXPECT_TRUE(Contains(sent, Isp({0x3B, 0, 0, 0x00, 0x00, 0x10, 0x01, 0x00, 0x00, 0x60})));
  int suffix_length = 0;
  EXPECT_EQ(Statuses(&suffix_length).front(), "Idle Control Channel,,,,,,");
  EXPECT_EQ(suffix_length, 6);

  // A call alert from the front end goes out in three frames.
  EXPECT_EQ(fe_.send_call_alert(), 1);
  sent = Transmit(0.5);
  EXPECT_EQ(CountFirstByte(sent, 0x9F), 3u);
  EXPECT_TRUE(Contains(sent, Isp({0x1F, 0, 0, 0, 0x00, 0x00, 0x01, 0x00, 0x00, 0x02})));
  EXPECT_TRUE(Has(Statuses(), "Call Alert Sent,,,,,,"));

  // The radio registers: W 0ABCD, S 012, source 00C0DE.
  ReceiveIsp(Isp({0x2C, 0, 0, 0x0A, 0xBC, 0xD0, 0x12, 0x00, 0xC0, 0xDE}), 11);
  const std::string suffix = ",0ABCD,012,00C0DE,0000,000000,0001";
  auto texts = Statuses(&suffix_length);
  EXPECT_TRUE(Has(texts, "Registration Request Received" + suffix)) << ::testing::PrintToString(texts);
  EXPECT_EQ(suffix_length, static_cast<int>(suffix.size()));
  sent = Transmit(1.0);
  EXPECT_EQ(CountFirstByte(sent, 0xA0), 4u) << "the acknowledge, 3 + 1 times";
  EXPECT_TRUE(Contains(sent, Isp({0x20, 0, 0xEC, 0x0A, 0xBC, 0xD0, 0x12, 0x00, 0xC0, 0xDE})));
  EXPECT_TRUE(Contains(sent, Isp({0x2C, 0, 0x00, 0x01, 0x00, 0xC0, 0xDE, 0x00, 0x00, 0x01})));
  texts = Statuses();
  EXPECT_TRUE(Has(texts, "Unit Registration Response Sent" + suffix)) << ::testing::PrintToString(texts);

  // A group voice request: granted (twice, C1 and C2 differ), then the front
  // end sees the grant and the call is on.
  int state = -1;
  EXPECT_EQ(fe_.query_freq_pair(&state), &state);
  EXPECT_EQ(state, 0);
  ReceiveIsp(Isp({0x00, 0, 0, 0, 0, 0x00, 0x01, 0x00, 0xC0, 0xDE}), 21);
  sent = Transmit(0.5);
  EXPECT_EQ(CountFirstByte(sent, 0x80), 2u);
  EXPECT_TRUE(Contains(sent, Isp({0x00, 0, 0x04, 0x00, 0x01, 0x00, 0x01, 0x00, 0xC0, 0xDE})));
  EXPECT_EQ(fe_.query_freq_pair(&state), &state);
  EXPECT_EQ(state, 1);
  texts = Statuses();
  EXPECT_TRUE(Has(texts, "Group Voice Request Received" + suffix)) << ::testing::PrintToString(texts);
  EXPECT_EQ(texts.back(), "Voice Call In Progress" + suffix);

  // During the radio's call the generator sends an unmodulated carrier.
  std::vector<IqPair> iq;
  EXPECT_TRUE(Transmit(0.2, &iq).empty());
  const auto hz = Frequencies(iq);
  EXPECT_LT(*std::max_element(hz.begin() + 3200, hz.end(), [](double a, double b) { return std::fabs(a) < std::fabs(b); }),
            50.0);

  // The radio's terminator releases the channel.
  Receive(p25_test::SymbolsOfBits(p25_test::FrameBits(kNac, 3, 144)), 31);
  EXPECT_EQ(fe_.query_freq_pair(&state), &state);
  EXPECT_EQ(state, 0);
  sent = Transmit(0.5);
  EXPECT_GE(CountFirstByte(sent, 0xBA), 10u) << "the release: the network status alone, 28 times";
}

// The front end's call-state read changes the call flags under
// "P25Trk_mutex": while the service side holds it, the read waits.
TEST_F(TrunkingSession, CallStateReadWaitsForTheTrunkingMutex) {
  if (!own_) return;
  fe_.configure(0, "P25 Trunk");
  ASSERT_EQ(service_.Ask("lock P25Trk_mutex"), "locked");
  std::atomic<bool> done{false};
  int state = -1;
  std::thread front([&] {
    fe_.query_freq_pair(&state);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done) << "read the call state without the mutex";
  EXPECT_EQ(service_.Ask("unlock"), "1");
  front.join();
  EXPECT_EQ(state, 0);
}

}  // namespace
