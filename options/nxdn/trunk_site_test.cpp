#include "options/nxdn/trunk_site.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "options/nxdn/nxdn_test_frames.h"

namespace nxdn {
namespace {

bool g_rate_9600 = true;
bool Rate9600() { return g_rate_9600; }

// The site as the library runs it: its shared record, "NXDNTrunk_Mutex"
// and the status queue, and a ring of received decisions.
class TrunkSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_rate_9600 = true;
    mutex_.Create(kTrunkMutexName);
    opt::Shm_QueueCreate(&queue_, kTrunkStatusQueueName, kStatusTextMax, kStatusQueueTexts);
    ASSERT_NE(queue_.view, nullptr);
    ASSERT_EQ(queue_.size, 205u);
    Drain();  // texts another user of the queue left
    site_ = TrunkSite{sh_.get(), &mutex_, &queue_, Rate9600};
    NxdnTrk_ResetParameters(sh_->params);
    NxdnTrk_Configure(site_, 0, "NXDN Trunk");
  }

  std::string Status() {
    char text[kStatusQueryBytes + 8];
    std::memset(text, 0x55, sizeof text);
    NxdnTrk_QueryStatus(site_, text);
    for (unsigned i = kStatusQueryBytes; i < sizeof text; ++i) EXPECT_EQ(text[i], 0x55);
    return text;
  }
  std::vector<std::string> Drain() {
    std::vector<std::string> texts;
    while (opt::Shm_QueueCount(queue_) != 0) {
      char got[256];
      unsigned len = 0;
      opt::Shm_QueueGet(queue_, got, &len);
      texts.emplace_back(got, len ? len - 1 : 0);
    }
    return texts;
  }

  // Sends one outbound control frame pair (CAC and post field) and returns
  // the CAC message; `held` when the site held its carrier instead.
  std::vector<std::uint8_t> NextCac(bool* held = nullptr) {
    std::int8_t sym[kFrameSymbols];
    const std::uint32_t n = NxdnTrk_NextFrame(site_, sym);
    if (held) *held = n == 1;
    if (n == 1) {
      EXPECT_EQ(sym[0], -3);
      return {};
    }
    EXPECT_EQ(n, kCacSymbols);
    std::vector<std::uint8_t> m(kCacMessageBytes);
    EXPECT_TRUE(nxdn_test::OutboundCacMessage(sym, m.data()));
    EXPECT_EQ(NxdnTrk_NextFrame(site_, sym), kPostFieldSymbols);
    return m;
  }
  // The message types of the next n CAC frames.
  std::vector<int> NextTypes(unsigned n) {
    std::vector<int> types;
    for (unsigned i = 0; i < n; ++i) {
      bool held = false;
      const auto m = NextCac(&held);
      types.push_back(held ? -1 : m[1]);
    }
    return types;
  }

  // The radio's inbound frame arriving in the decisions.
  void Receive(const std::vector<std::int8_t>& frame) {
    for (auto v : frame) ring_[write_++] = v;
    NxdnTrk_Receive(site_, DecisionRingView{ring_.data(), write_});
  }
  void SendInbound(std::vector<std::uint8_t> msg, bool break_crc = false) {
    msg.resize(17);
    Receive(nxdn_test::InboundControlFrame(msg.data(), false, 3, break_crc));
  }
  void Register() {
    SendInbound({NxdnTrk_Ran(sh_->params), 0x20, 0x02, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01});
    NextTypes(5);
    Drain();
  }

  std::unique_ptr<NxdnTrunkShared> sh_ = std::make_unique<NxdnTrunkShared>();
  opt::OptMutex mutex_;
  opt::Shm_Queue queue_;
  TrunkSite site_;
  std::vector<std::int8_t> ring_ = std::vector<std::int8_t>(65536, +1);
  std::uint16_t write_ = 60000;
};

TEST(NxdnTrunkParameters, RangesByCategoryAndIdentities) {
  TrunkParameters p;
  NxdnTrk_ResetParameters(p);
  EXPECT_EQ(p.site_id, 2);
  struct Case {
    int type;
    std::uint32_t value;
    bool accepted;
  } cases[] = {
      {1, 1, true},      {3, 30, true},  {3, 31, false},  {2, 131070, true}, {2, 131071, false},
      {3, 0, false},     {1, 2, true},   {3, 254, true},  {3, 255, false},   {2, 16382, true},
      {2, 16383, false}, {1, 0, true},   {3, 4094, true}, {3, 4095, false},  {2, 1022, true},
      {2, 0, false},     {1, 3, false},  {4, 1023, true}, {5, 1024, false},  {6, 65519, true},
      {6, 65520, false}, {7, 0, true},   {8, 7, true},    {9, 1, true},      {10, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.value));
    const TrunkParameters before = p;
    EXPECT_EQ(NxdnTrk_SetParameter(p, c.type, c.value), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(std::memcmp(&before, &p, sizeof p), 0);
    }
  }
  EXPECT_EQ(p.site_id, 1);  // unit 65519

  struct Location {
    std::uint8_t category;
    std::uint32_t system;
    std::uint16_t site;
    std::uint32_t id, code;
  } locations[] = {
      {0, 1022, 4094, (0u << 22) | (1022u << 12) | 4094u, 1022},
      {1, 131070, 30, (1u << 22) | (131070u << 5) | 30u, (1u << 17) | 131070u},
      {2, 16382, 254, (2u << 22) | (16382u << 8) | 254u, 0x8000u | 16382u},
  };
  for (const auto& l : locations) {
    p.location_category = l.category;
    p.system_code = l.system;
    p.site_code = l.site;
    EXPECT_EQ(NxdnTrk_LocationId(p), l.id) << int(l.category);
    EXPECT_EQ(NxdnTrk_LocationCode(p), l.code) << int(l.category);
  }
}

TEST_F(TrunkSiteTest, ControlChannelAlternatesCacAndPostFieldThroughFivePhases) {
  NxdnTrk_Configure(site_, 3, "5");
  // Site information, then service information in the other four phases.
  EXPECT_EQ(NextTypes(10), (std::vector<int>{0x18, 0x19, 0x19, 0x19, 0x19, 0x18, 0x19, 0x19, 0x19, 0x19}));
  const auto m = NextCac();
  EXPECT_EQ(m[0], 0x80 | 5);  // RAN in bits 5-0
  EXPECT_EQ(m[16] << 6 | m[17] >> 2, 1);  // control channel 1
  EXPECT_EQ(Status(), "Idle Control Channel,,,");
}

TEST_F(TrunkSiteTest, EmptyQueueAndNoEarlierStatus) {
  EXPECT_EQ(Status(), "No current status,,,");
}

TEST_F(TrunkSiteTest, RegistrationIsAnsweredTwiceAndTheNextFiveTextsAreLeftOut) {
  NxdnTrk_Configure(site_, 2, "300");
  SendInbound({1, 0x20, 0x0A, 0x01, 0x2C, 0x00, 0x01, 0x00, 0x01});
  EXPECT_EQ(Status(), "Registration Request Received,02012C, 0001, 0001");
  std::vector<std::vector<std::uint8_t>> sent;
  for (int i = 0; i < 5; ++i) sent.push_back(NextCac());
  EXPECT_TRUE(Drain().empty());
  for (int i : {3, 4}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i][1], 0x20);
    EXPECT_EQ(sent[i][2], (0x02 | (1 << 3)));  // location code bits 18-16, option 1
    EXPECT_EQ(sent[i][3] << 8 | sent[i][4], 300);
    EXPECT_EQ(sent[i][9], 1);  // unit and group registered
  }
  NextCac();
  EXPECT_EQ(Drain(), std::vector<std::string>{"Idle Control Channel"});
  EXPECT_TRUE(sh_->unit_registered && sh_->group_registered);
}

TEST_F(TrunkSiteTest, ForeignRanBrokenCrcAndUnknownType) {
  SendInbound({9, 0x20});
  SendInbound({1, 0x20}, /*break_crc=*/true);
  SendInbound({1, 0x3F});
  SendInbound({1, 0x31});
  EXPECT_EQ(Drain(), (std::vector<std::string>{"Unknown Message Received",
                                               "Checksum failed on inbound CAC",
                                               "Unknown Message Received",
                                               "Status Inquiry Response Received"}));
}

TEST_F(TrunkSiteTest, FrameSyncTextIsHandedOutOnceThenTheQueueFollows) {
  NxdnTrk_PostFswDetection(site_);
  NxdnTrk_PostFswDetection(site_);
  NextCac();
  EXPECT_EQ(Status(), "FSW detected. Count = 2.");
  EXPECT_EQ(Status(), "Idle Control Channel,,,");
}

TEST_F(TrunkSiteTest, LongestStatusFitsItsBuffer) {
  SendInbound({1, 0x24, 0x00, 0xFF, 0xEF, 0xFF, 0xEF});
  const std::string s = Status();
  EXPECT_EQ(s, "Group Registration Request Received,000000, FFEF, FFEF");
  EXPECT_EQ(s.size() + 1, kStatusQueryBytes);
}

TEST_F(TrunkSiteTest, RadioCallIsAssignedCarriedAndClosedByTheFrameTimeout) {
  g_rate_9600 = false;
  Register();
  // Unregistered destination first: a response with cause 0x1D, twice.
  SendInbound({1, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x09});
  auto types = NextTypes(5);
  EXPECT_EQ(types, (std::vector<int>{0x18, 0x01, 0x01, 0x19, 0x19}));

  SendInbound({1, 0x01, 0x00, 0x02, 0x00, 0x01, 0x00, 0x01});
  const auto site_info = NextCac();
  const auto assignment = NextCac();
  EXPECT_EQ(assignment[1], 0x04);
  EXPECT_EQ(assignment[3], 0);  // call option 0 at 4800 bit/s
  EXPECT_EQ(assignment[4] << 8 | assignment[5], 1);
  EXPECT_EQ(assignment[6] << 8 | assignment[7], 1);
  // Phase 3 moves the call: the carrier is held on -3 until the front end polls.
  bool held = false;
  NextCac(&held);
  EXPECT_TRUE(held);
  NextCac(&held);
  EXPECT_TRUE(held);
  int pair = -1;
  NxdnTrk_QueryFrequencyPair(site_, &pair);
  EXPECT_EQ(pair, 1);
  EXPECT_EQ(sh_->state, kTrunkTraffic);
  EXPECT_EQ(Drain().back(), "Voice Call In Progress");

  // Idle traffic frames while the radio talks; its voice is captured.
  std::int8_t out[kFrameSymbols];
  ASSERT_EQ(NxdnTrk_NextFrame(site_, out), kFrameSymbols);
  TrafficRecord rec{};
  ASSERT_TRUE(Nxdn_DecodeTrafficFrame(out, rec));
  EXPECT_EQ(rec.option, 0);
  std::uint8_t facch[10];
  Bits_Pack(facch, 0, rec.facch1[0], 80);
  EXPECT_EQ(facch[0], 0x10);

  TrafficRecord voice{};
  voice.option = 3;
  for (unsigned k = 0; k < 288; ++k) voice.raw[k] = (k / 8) & 1;
  std::int8_t radio[kFrameSymbols];
  Nxdn_BuildTrafficFrame(voice, radio);
  Receive(std::vector<std::int8_t>(radio, radio + kFrameSymbols));
  EXPECT_EQ(sh_->traffic.capture_count, 36u);
  EXPECT_EQ(sh_->traffic.capture[1], 0xFF);

  // 2400 symbols (1 s) pass without a frame, then one more block.
  NxdnTrk_CheckTimeouts(site_, 2400);
  EXPECT_TRUE(Drain().empty());
  NxdnTrk_CheckTimeouts(site_, 10);
  EXPECT_EQ(Drain(), std::vector<std::string>{"Frame Sync Not Detected"});
  ASSERT_EQ(NxdnTrk_NextFrame(site_, out), kFrameSymbols);
  ASSERT_TRUE(Nxdn_DecodeTrafficFrame(out, rec));
  Bits_Pack(facch, 0, rec.facch1[0], 80);
  EXPECT_EQ(facch[0], 0x11);
  EXPECT_EQ(facch[7], 32);  // cause: time-out
  // After the closing frame the site asks for the control channel.
  NxdnTrk_NextFrame(site_, out);
  NxdnTrk_QueryFrequencyPair(site_, &pair);
  EXPECT_EQ(pair, 0);
  EXPECT_EQ(sh_->state, kTrunkControl);
  (void)site_info;
}

TEST_F(TrunkSiteTest, EchoCallsTheRadioBackAndReplaysItsVoice) {
  NxdnTrk_Configure(site_, 9, "1");
  Register();
  SendInbound({1, 0x01, 0x00, 0x02, 0x00, 0x01, 0x00, 0x01});
  NextTypes(4);
  int pair = -1;
  NxdnTrk_QueryFrequencyPair(site_, &pair);
  ASSERT_EQ(pair, 1);
  TrafficRecord voice{};
  voice.option = 3;
  for (unsigned k = 0; k < 288; ++k) voice.raw[k] = k % 3 == 0;
  std::int8_t radio[kFrameSymbols];
  Nxdn_BuildTrafficFrame(voice, radio);
  for (int i = 0; i < 2; ++i) Receive(std::vector<std::int8_t>(radio, radio + kFrameSymbols));
  ASSERT_EQ(sh_->traffic.capture_count, 72u);
  // The radio's call ends: release, then back to control.
  NxdnTrk_CheckTimeouts(site_, 4801);
  std::int8_t out[kFrameSymbols];
  NxdnTrk_NextFrame(site_, out);
  NxdnTrk_NextFrame(site_, out);
  NxdnTrk_QueryFrequencyPair(site_, &pair);
  ASSERT_EQ(pair, 0);
  // The post field of the CAC frame that moved the call comes first.
  EXPECT_EQ(NxdnTrk_NextFrame(site_, out), kPostFieldSymbols);

  // 25 CAC frames later the site calls the group and replays the capture.
  NextTypes(25);
  bool held = false;
  for (int i = 0; i < 10 && !held; ++i) NextCac(&held);
  ASSERT_TRUE(held);
  NxdnTrk_QueryFrequencyPair(site_, &pair);
  ASSERT_EQ(pair, 1);
  for (int f = 0; f < 2; ++f) {
    ASSERT_EQ(NxdnTrk_NextFrame(site_, out), kFrameSymbols);
    TrafficRecord rec{};
    ASSERT_TRUE(Nxdn_DecodeTrafficFrame(out, rec));
    EXPECT_EQ(rec.channel_flag, 1);
    EXPECT_EQ(rec.option, 3);
    EXPECT_EQ(std::memcmp(rec.raw, voice.raw, 288), 0) << f;
  }
  // Capture spent: a disconnect with cause 16.
  ASSERT_EQ(NxdnTrk_NextFrame(site_, out), kFrameSymbols);
  TrafficRecord rec{};
  ASSERT_TRUE(Nxdn_DecodeTrafficFrame(out, rec));
  std::uint8_t facch[10];
  Bits_Pack(facch, 0, rec.facch1[0], 80);
  EXPECT_EQ(facch[0], 0x11);
  EXPECT_EQ(facch[7], 16);
}

}  // namespace
}  // namespace nxdn
