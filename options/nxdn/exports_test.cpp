// The NXDN library as the front end and the signal service see it: loaded
// with the dynamic loader and driven through its exports only.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <complex>
#include <numbers>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "options/nxdn/frame_search.h"
#include "options/nxdn/nxdn_frame.h"
#include "options/nxdn/nxdn_test_frames.h"
#include "options/nxdn/test_signal.h"
#include "streaming/iq_stream.h"
#include "testing/dynamic_symbols.h"
#include "testing/host_process.h"
#include "testing/own_process.h"

namespace {

using q4700_test::Bind;

struct Exports {
  int (*write_rx)(const IqPair*, std::uint32_t);
  int (*read_tx)(IqPair*, std::uint32_t*);
  int (*bit_rate)(int);
  int (*config_gen)(int, unsigned, int, int);
  int (*extract_fields)(char*);
  int (*rx_reset)();
  int (*configure)(int, const char*);
  int (*reset_module)();
  int (*query_status)(char*);
  void (*query_pair)(int*);
};

class NxdnExports : public ::testing::Test {
 protected:
  // The library stays loaded once loaded, with its section and its signal
  // path's state: each test starts it in a process of its own.
  void SetUp() override { own_ = q4700_test::InOwnProcess(); }
  // Loads the library (which stays resident once loaded, with its section)
  // and binds its exports. `fresh`: the site reset and its queue emptied,
  // as after a first load.
  void Load(bool fresh) {
    library_ = ::dlopen(NXDN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << ::dlerror();
    Bind(library_, "Ext_Write_RxIQ_Data", x.write_rx);
    Bind(library_, "Ext_Read_TxIQ_Data", x.read_tx);
    Bind(library_, "Opt_BitRateSet", x.bit_rate);
    Bind(library_, "Opt_ConfigGen", x.config_gen);
    Bind(library_, "Opt_ExtractFields", x.extract_fields);
    Bind(library_, "Opt_RxReset", x.rx_reset);
    Bind(library_, "Opt_Configure", x.configure);
    Bind(library_, "Opt_ResetTrunkingModule", x.reset_module);
    Bind(library_, "Opt_TrunkingQueryStatus", x.query_status);
    Bind(library_, "Opt_TrunkingQueryFrequencyPair", x.query_pair);
    if (!fresh) return;
    opt::Shm_Queue queue;
    opt::Shm_QueueOpen(queue, nxdn::kTrunkStatusQueue);
    char text[256];
    unsigned len = 1;
    while (len != 0) opt::Shm_QueueGet(queue, text, &len);
    ASSERT_NE(x.reset_module(), 0);
    ASSERT_EQ(x.rx_reset(), 0);
  }
  void TearDown() override {
    if (library_ != nullptr) {
      x.configure(0, "");
      x.config_gen(0, 0, 0, 0);
      ::dlclose(library_);
    }
  }
  // The status query's text; the bytes after its 55-byte buffer untouched.
  std::string Status() {
    char text[64];
    std::memset(text, 0x55, sizeof text);
    EXPECT_NE(x.query_status(text), 0);
    for (unsigned i = 55; i < sizeof text; ++i) EXPECT_EQ(text[i], 0x55);
    return text;
  }

  // Feeds a 208000-pair stream to the receive entry in blocks of 5120, as
  // the service does; `after_block` runs after each.
  template <class Fn>
  void Receive(const std::vector<IqPair>& iq, Fn&& after_block) {
    for (std::size_t at = 0; at < iq.size(); at += 5120) {
      const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(5120, iq.size() - at));
      ASSERT_EQ(x.write_rx(&iq[at], n), 0);
      after_block();
    }
  }
  void Receive(const std::vector<IqPair>& iq) {
    Receive(iq, [] {});
  }
  // `blocks` transmit fetches of 3200 pairs.
  std::vector<IqPair> Transmit(int blocks) {
    std::vector<IqPair> out;
    std::vector<IqPair> block(3200);
    for (int b = 0; b < blocks; ++b) {
      std::uint32_t n = 3200;
      EXPECT_EQ(x.read_tx(block.data(), &n), 0);
      out.insert(out.end(), block.begin(), block.begin() + n);
    }
    return out;
  }

  // A radio on the control channel sends one inbound frame among random
  // symbols.
  void RadioSendsControl(std::vector<std::uint8_t> message) {
    message.resize(17);
    // A carrier two steps up first: the receiver's slicer, whatever its
    // state, sees large errors and hunts for the frame sync.
    std::vector<std::int8_t> symbols(200, 2);
    const auto lead = nxdn_test::RandomSymbols(600, 3);
    symbols.insert(symbols.end(), lead.begin(), lead.end());
    const auto frame = nxdn_test::InboundControlFrame(message.data(), false, 3);
    symbols.insert(symbols.end(), frame.begin(), frame.end());
    const auto tail = nxdn_test::RandomSymbols(400, 4);
    symbols.insert(symbols.end(), tail.begin(), tail.end());
    Receive(nxdn_test::RadioSignal(symbols, 350.0));
  }
  // Every text the queue holds (up to 8), then the last one again.
  std::vector<std::string> StatusTexts() {
    std::vector<std::string> texts;
    for (int k = 0; k < 10; ++k) texts.push_back(Status());
    return texts;
  }

  Exports x{};
  void* library_ = nullptr;
  bool own_ = false;
};

TEST_F(NxdnExports, ExportListIsTheLibrarysDynamicSymbols) {
  if (!own_) return;
  const std::set<std::string> expected = {
      "Ext_Write_RxIQ_Data", "Ext_Read_TxIQ_Data", "Opt_BitRateSet", "Opt_ConfigGen",
      "Opt_StatusGen", "Opt_TxReset", "Opt_ConfigVoiceLoop", "Opt_VoiceLoopStatus",
      "Opt_RxReset", "Opt_RFMeasurements", "Opt_ProvideEyeData", "Opt_QueryDistribution",
      "Opt_ConfigBER", "Opt_ProcessBER", "NXDN_TestMeasurements", "NXDN_ConfigSRE",
      "Opt_ExtractFields", "Opt_Configure", "Opt_ResetTrunkingModule", "Opt_ResetTrunkingParameters",
      "Opt_TrunkingStatusInquiryRequested", "Opt_TrunkingVoiceCallRequested",
      "Opt_TrunkingVoiceCallEndRequested", "Opt_TrunkingQueryStatus", "Opt_TrunkingQueryFrequencyPair"};
  q4700_test::ExpectExportedFunctions(NXDN_LIBRARY_PATH, expected);
}

// The front end's process makes the status queue and a text lies in it;
// this process loads the library second: its attach opens the queue without
// clearing it, and the status query hands the text out once.
TEST_F(NxdnExports, SecondLoaderKeepsTheStatusTextsOfTheFirst) {
  if (!own_) return;
  q4700_test::HostProcess front(OPTION_FRONT_HOST);
  ASSERT_TRUE(front.started());
  ASSERT_EQ(front.Ask(std::string("load ") + NXDN_LIBRARY_PATH), "ok");
  ASSERT_EQ(front.Ask("qopen Global\\NXDN_APP_TrkStat_Msg_Q 36 5"), "ok");
  while (front.Ask("qcount") != "0") front.Ask("qget");  // an earlier test's, run in this process
  // "Voice Call In Progress" with its NUL.
  ASSERT_EQ(front.Ask("qput 566f6963652043616c6c20496e2050726f677265737300"), "1");

  Load(false);
  EXPECT_EQ(Status(), "Voice Call In Progress,,,");
  EXPECT_EQ(front.Ask("qcount"), "0");
  // The last text is given again while the queue is empty.
  EXPECT_EQ(Status(), "Voice Call In Progress,,,");
  int pair = -1;
  x.query_pair(&pair);
  EXPECT_EQ(pair, 0);
}

TEST_F(NxdnExports, FirstStatusAndRefusedBuffer) {
  if (!own_) return;
  Load(true);
  EXPECT_EQ(Status(), "No current status,,,");
  EXPECT_EQ(x.query_status(nullptr), 0);
  EXPECT_NE(x.configure(0, "NXDN Trunk"), 0);
  EXPECT_NE(x.configure(3, "not a number"), 0);
  EXPECT_NE(x.reset_module(), 0);
}

}  // namespace

namespace {

using nxdn::kFrameSymbols;

// Frame-sync positions in received decisions, each after the last.
std::vector<std::size_t> FrameStarts(const std::vector<std::int8_t>& d) {
  std::vector<std::size_t> starts;
  std::vector<std::int8_t> ring(65536, 0);
  const std::size_t n = std::min<std::size_t>(d.size(), 60000);
  std::copy_n(d.begin(), n, ring.begin());
  std::uint16_t from = 0;
  for (;;) {
    const std::int32_t p = nxdn::Nxdn_FindFsw(static_cast<std::uint16_t>(n), from, ring.data());
    if (p < 0) break;
    starts.push_back(static_cast<std::size_t>(p));
    from = static_cast<std::uint16_t>(p + 10);
  }
  return starts;
}

// The generator's symbols at 4800 bit/s (20 pairs a symbol, unit 350 Hz),
// read at the sampling phase of the widest eye: the least mean distance of
// the discriminator's output from the nearest level.
std::vector<std::int8_t> SentSymbols(const std::vector<IqPair>& iq) {
  unsigned best = 0;
  double least = 1e9;
  for (unsigned phase = 0; phase < 20; ++phase) {
    double spread = 0.0;
    int n = 0;
    for (std::size_t i = phase + 1; i < iq.size(); i += 20, ++n) {
      const std::complex<double> a(iq[i].I, iq[i].Q), b(iq[i - 1].I, iq[i - 1].Q);
      const double steps = std::arg(a * std::conj(b)) * 48000.0 / (2.0 * std::numbers::pi) / 350.0;
      spread += std::abs(steps - std::clamp(2.0 * std::round((steps - 1.0) / 2.0) + 1.0, -3.0, 3.0));
    }
    if (n > 0 && spread / n < least) {
      least = spread / n;
      best = phase;
    }
  }
  return nxdn_test::Discriminate(iq, 20, best, 350.0);
}

// A radio's voice frame on the traffic channel: RAN 1, the 36 bytes raw.
std::vector<std::int8_t> VoiceFrame(const std::uint8_t* voice) {
  nxdn::TrafficRecord rec{};
  rec.option = 3;
  rec.sacch[0] = rec.sacch[1] = 1;
  rec.sacch[7] = 1;  // RAN 1
  nxdn::Bits_Unpack(voice, 0, rec.raw, 288);
  std::vector<std::int8_t> frame(kFrameSymbols);
  nxdn::Nxdn_BuildTrafficFrame(rec, frame.data());
  return frame;
}

int DetectionCount(const std::string& text) {
  int count = -1;
  std::sscanf(text.c_str(), "FSW detected. Count = %d.", &count);
  return count;
}

// The generator's pattern with RAN 5 looped into the receiver: the field
// extraction reads RAN 5 from the frames found, keeping the two upper bits
// of its output byte, and the detection count grows.
TEST_F(NxdnExports, LoopbackReadsTheRanOfTheGeneratorsFrames) {
  if (!own_) return;
  Load(true);
  ASSERT_NE(x.bit_rate(4800), 0);
  ASSERT_NE(x.config_gen(0, 0, 1, 5), 0);  // the half-rate test tone, repeated
  fsk4::LoopbackChannel air;
  int with_ran = 0, other = 0;
  std::vector<int> counts;
  for (int b = 0; b < 60; ++b) {
    const auto block = Transmit(1);
    air.Push(block.data(), static_cast<std::uint32_t>(block.size()));
    Receive(nxdn_test::TakeAll(air), [&] {
      char out = static_cast<char>(0xC0);
      if (x.extract_fields(&out) == 1) {
        ((static_cast<unsigned char>(out) == 0xC5) ? with_ran : other)++;
        counts.push_back(DetectionCount(Status()));
      }
    });
  }
  // 60 blocks carry 50 frames; the receiver settles in the first few.
  EXPECT_GE(with_ran, 35);
  EXPECT_EQ(other, 0);
  ASSERT_GE(counts.size(), 2u);
  for (std::size_t k = 1; k < counts.size(); ++k) EXPECT_GT(counts[k], counts[k - 1]);
}

// The site on the control channel sends 168 CAC symbols and 24 post-field
// symbols in turn, and answers a registration sent by a radio.
TEST_F(NxdnExports, TrunkedSiteControlChannelAndRegistration) {
  if (!own_) return;
  Load(true);
  ASSERT_NE(x.bit_rate(4800), 0);
  ASSERT_NE(x.configure(0, "NXDN Trunk"), 0);
  // The last eight frames sent (a pattern loaded before may still be
  // finishing ahead of them).
  const auto sent = SentSymbols(Transmit(16));
  auto starts = FrameStarts(sent);
  ASSERT_GE(starts.size(), 9u);
  starts.erase(starts.begin(), starts.end() - 9);
  for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(starts[k + 1] - starts[k], kFrameSymbols);
    std::uint8_t m[nxdn::kCacMessageBytes];
    ASSERT_TRUE(nxdn_test::OutboundCacMessage(&sent[starts[k]], m));
    EXPECT_EQ(m[0] & 0x3F, 1);  // the default site code's RAN
    EXPECT_TRUE(m[1] == 0x18 || m[1] == 0x19) << int(m[1]);
  }

  // The radio registers unit 1 for group 1 at location code 0x020001.
  RadioSendsControl({1, 0x20, 0x02, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01});
  const auto texts = StatusTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Registration Request Received,020001, 0001, 0001"),
            texts.end())
      << ::testing::PrintToString(texts);
}

// A registered radio calls its group: the site assigns the traffic channel
// and holds its carrier until the front end moves to pair 1; there it sends
// traffic frames and listens; the radio's voice is captured, and when the
// radio falls silent the call ends after 1 s and the site asks for pair 0;
// with the echo on, the site then calls the radio back and replays the
// captured voice.
TEST_F(NxdnExports, TrunkedCallToTrafficWithTimeOutAndEcho) {
  if (!own_) return;
  Load(true);
  ASSERT_NE(x.bit_rate(4800), 0);
  ASSERT_NE(x.configure(9, "1"), 0);  // echo
  ASSERT_NE(x.configure(0, "NXDN Trunk"), 0);
  RadioSendsControl({1, 0x20, 0x02, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01});
  Transmit(12);
  RadioSendsControl({1, 0x01, 0x00, 0x20, 0x00, 0x01, 0x00, 0x01});
  Transmit(12);
  auto texts = StatusTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Voice Call Request Received,,,"), texts.end())
      << ::testing::PrintToString(texts);
  // Assigned: a steady -3 until the move.
  const auto held = nxdn_test::Discriminate(Transmit(1), 20, 10, 350.0);
  EXPECT_EQ(std::count(held.begin() + 20, held.end(), -3), static_cast<long>(held.size()) - 20);
  int pair = -1;
  x.query_pair(&pair);
  ASSERT_EQ(pair, 1);

  // Traffic frames with the site's RAN while the radio talks.
  const auto traffic = SentSymbols(Transmit(8));
  const auto starts = FrameStarts(traffic);
  ASSERT_GE(starts.size(), 4u);
  for (std::size_t k = 1; k + 1 < starts.size(); ++k) {
    EXPECT_EQ(starts[k + 1] - starts[k], kFrameSymbols);
    nxdn::TrafficRecord rec{};
    EXPECT_TRUE(nxdn::Nxdn_DecodeTrafficFrame(&traffic[starts[k]], rec)) << k;
  }
  std::uint8_t voice[36];
  for (unsigned i = 0; i < 36; ++i) voice[i] = static_cast<std::uint8_t>(0x11 * (i % 15) + 3);
  std::vector<std::int8_t> talk = nxdn_test::RandomSymbols(600, 5);
  for (int f = 0; f < 8; ++f) {
    const auto frame = VoiceFrame(voice);
    talk.insert(talk.end(), frame.begin(), frame.end());
  }
  // Then 1.5 s without frames.
  const auto quiet = nxdn_test::RandomSymbols(3600, 6);
  talk.insert(talk.end(), quiet.begin(), quiet.end());
  Receive(nxdn_test::RadioSignal(talk, 350.0));
  Transmit(8);  // the disconnect goes out
  texts = StatusTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Frame Sync Not Detected,,,"), texts.end())
      << ::testing::PrintToString(texts);
  x.query_pair(&pair);
  ASSERT_EQ(pair, 0);

  // Back on the control channel the echo call follows 24 CAC frames later.
  Transmit(40);
  x.query_pair(&pair);
  ASSERT_EQ(pair, 1);
  const auto replay = SentSymbols(Transmit(8));
  const auto replay_starts = FrameStarts(replay);
  ASSERT_GE(replay_starts.size(), 4u);
  int replayed = 0;
  for (std::size_t k = 1; k + 1 < replay_starts.size(); ++k) {
    nxdn::TrafficRecord rec{};
    ASSERT_TRUE(nxdn::Nxdn_DecodeTrafficFrame(&replay[replay_starts[k]], rec)) << k;
    std::uint8_t got[36] = {};
    nxdn::Bits_Pack(got, 0, rec.raw, 288);
    replayed += rec.option == 3 && std::equal(got, got + 36, voice);
  }
  EXPECT_GE(replayed, 2);
}

}  // namespace
