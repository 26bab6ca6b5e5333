// The trunked-site emulation on a section of its own: parameters, the
// answers to the radio's packets as they go out on the control channel, the
// queue's limit, calls and their end from the receive side.
#include "options/p25/trunking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "options/common/option_mutex.h"
#include "options/p25/frame_sync.h"
#include "options/p25/p25_frame.h"
#include "options/p25/rx_test_signal.h"
#include "options/p25/tx_codes.h"
#include "options/p25/tx_frame_builder.h"
#include "options/p25/tx_test_fixture.h"
#include "options/p25/voice_loop.h"
#include "testing/own_process.h"

namespace p25 {
namespace {

constexpr char kNac[] = "293";

// A radio's inbound packet: 10 bytes, the last-block bit, sealed unless
// told otherwise.
TsbkBlock Isp(std::initializer_list<std::uint8_t> bytes, bool seal = true) {
  TsbkBlock block{};
  std::copy(bytes.begin(), bytes.end(), block.begin());
  block[0] |= 0x80;
  if (seal) P25Trk_SealBlock(block);
  return block;
}

// The packet as the receive side's frame buffer holds it: one bit a byte.
std::vector<std::uint8_t> FrameBitsOf(const TsbkBlock& block) {
  std::int8_t symbols[180];
  P25Trk_MakeTsbkFrame(symbols, kNac, '7', &block, 1);
  std::vector<std::uint8_t> bits;
  for (std::int8_t s : symbols) {
    const unsigned dibit = s == 1 ? 0 : s == 3 ? 1 : s == -1 ? 2 : 3;
    bits.push_back(static_cast<std::uint8_t>(dibit >> 1));
    bits.push_back(static_cast<std::uint8_t>(dibit & 1));
  }
  return bits;
}

std::vector<std::string> Drain(const opt::Shm_Queue& q) {
  std::vector<std::string> texts;
  while (opt::Shm_QueueCount(q) > 0) {
    char text[256] = {};
    unsigned length = 0;
    opt::Shm_QueueGet(q, text, &length);
    texts.emplace_back(text);
  }
  return texts;
}

// Opcodes and repeats of the queued records, oldest first.
std::vector<std::pair<int, int>> Queued(const P25TrunkShared& t) {
  std::vector<std::pair<int, int>> out;
  for (std::uint32_t k = 0; k < t.queue_count; ++k) {
    const OspRecord& r = t.queue[(t.queue_read + k) % kOspQueueSize];
    out.emplace_back(r.bytes[0] & 0x3F, r.repeat);
  }
  return out;
}

class TrunkSite : public p25_test::Generator {
 protected:
  void SetUp() override {
    Generator::SetUp();
    opt::Shm_QueueCreate(&status_, "Global\\P25_trunking_test_status", 4, 200);
    opt::Shm_QueueCreate(&requests_, "Global\\P25_trunking_test_requests", 4, 200);
    ASSERT_NE(status_.view, nullptr);
    Drain(status_);
    Drain(requests_);
    std::atomic_ref<std::uint32_t>(shared_->flags).store(kFlagTrunkMode | kFlagControlSlicing);
  }

  // One service step; its output and length.
  std::vector<std::int8_t> Step(std::int32_t play = kPlayOff) {
    std::vector<std::int8_t> out(kTrunkPatternSymbols);
    std::int32_t length = 0;
    P25Trk_Service(*shared_, requests_, status_, &length, out.data(), play);
    out.resize(static_cast<std::size_t>(length));
    return out;
  }

  // Every block of a control-channel output: one frame of one to three
  // blocks, or the multi-block form's idle run of three frames.
  static std::vector<TsbkBlock> Blocks(const std::vector<std::int8_t>& out) {
    std::vector<std::pair<std::size_t, unsigned>> frames;  // start, blocks
    switch (out.size()) {
      case 180: frames = {{0, 1}}; break;
      case 288: frames = {{0, 2}}; break;
      case 360: frames = {{0, 3}}; break;
      case 756: frames = {{0, 2}, {288, 2}, {576, 1}}; break;
      default: break;
    }
    std::vector<TsbkBlock> blocks;
    for (const auto& [start, count] : frames) {
      for (unsigned b = 0; b < count; ++b) blocks.push_back(P25Trk_ReadFrameBlock(out.data() + start, b));
    }
    return blocks;
  }

  void Receive(const TsbkBlock& isp) {
    const auto bits = FrameBitsOf(isp);
    P25Trk_HandleIsp(shared_->trunk, bits.data(), status_);
  }

  opt::Shm_Queue status_;
  opt::Shm_Queue requests_;
};

TEST_F(TrunkSite, SlotTextsSetTheSiteAndItsFrequencyPlan) {
  const TrunkParams defaults = P25Trk_DefaultParams();
  EXPECT_EQ(defaults.bandwidth_word, 100);
  EXPECT_EQ(defaults.offset_word, 180);

  struct Case {
    std::vector<std::pair<unsigned, const char*>> slots;
    bool changed;
    TrunkParams (*expect)();
  };
  const Case cases[] = {
      {{{14, "ABCDE"}, {15, "C0FFEE"}, {16, "1234"}, {17, "9AB"}, {18, "5"}, {19, "7F"}},
       true,
       [] {
         TrunkParams p = P25Trk_DefaultParams();
         p.w = 0xABCDE, p.u = 0xC0FFEE, p.g = 0x1234, p.s = 0x9AB, p.r1 = 5, p.r2 = 0x7F;
         return p;
       }},
      {{{23, "6.25"}}, false, P25Trk_DefaultParams},  // the default spacing word 50
      {{{25, "3"}, {29, "100"}, {33, "2"}, {26, "7"}, {32, "16"}, {30, "4095"}, {34, "1"}, {27, "9"}},
       true,
       [] {
         TrunkParams p = P25Trk_DefaultParams();
         p.c[0] = 0x2064, p.c[1] = 0x1007, p.c[2] = 0xFFFF, p.c[3] = 0x0009;
         return p;
       }},
      // The other plan: 9-bit bandwidth word, offset in 250 kHz with a sign bit.
      {{{20, "1"}, {22, "25"}, {24, "3"}, {21, "851012500"}},
       true,
       [] {
         TrunkParams p = P25Trk_DefaultParams();
         p.plan = PlanForm::kOther, p.bandwidth_hz = 25000, p.bandwidth_word = 200;
         p.offset_hz = 3e6, p.offset_word = 12 + 256, p.base_word = 170202500;
         return p;
       }},
      // The VHF/UHF plan: bandwidth word 5 for 12.5 kHz, offset in spacing steps.
      {{{28, "UHF/VHF"}, {20, "1"}, {24, "5"}, {23, "12.5"}},
       true,
       [] {
         TrunkParams p = P25Trk_DefaultParams();
         p.band_vhf_uhf = 1, p.plan = PlanForm::kVhfUhf, p.bandwidth_word = 5, p.spacing_word = 100;
         p.offset_hz = 5e6, p.offset_word = 400 + 8192;
         return p;
       }},
      {{{31, "1"}},
       true,
       [] {
         TrunkParams p = P25Trk_DefaultParams();
         p.multi_block = 1, p.plan = PlanForm::kVhfUhf, p.bandwidth_word = 5, p.offset_word = 8192;
         return p;
       }},
      // Texts that do not read as their format change nothing.
      {{{14, "xyz"}, {22, ""}, {13, "1"}}, false, P25Trk_DefaultParams},
      // A bandwidth or a spacing is no negative size: refused, nothing changes.
      {{{22, "-12.5"}, {23, "-6.25"}, {22, "-inf"}, {22, "nan"}}, false, P25Trk_DefaultParams},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slots.front().first);
    TrunkParams p = P25Trk_DefaultParams();
    bool changed = false;
    for (const auto& [slot, text] : c.slots) changed |= P25Trk_ParseConfig(p, slot, text);
    EXPECT_EQ(changed, c.changed);
    EXPECT_TRUE(p == c.expect());
  }
}

TEST_F(TrunkSite, ConfigurationTakesEffectAtTheNextControlChannelStep) {
  ASSERT_TRUE(P25_ConfigureSlot(*shared_, 17, "ABC"));
  EXPECT_EQ(shared_->trunk.config_changed, 1);
  const auto blocks = Blocks(Step());
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0][0], kOpNetworkStatus);
  EXPECT_EQ(blocks[0][3], 0x1A);
  EXPECT_EQ(blocks[0][4], 0xBC);
  EXPECT_EQ(shared_->trunk.config_changed, 0);
}

TEST_F(TrunkSite, RadioPacketsAreAnsweredAndReported) {
  struct Case {
    TsbkBlock isp;
    const char* text;
    std::vector<std::pair<int, int>> queued;  // opcode, repeat
  };
  const Case cases[] = {
      {Isp({0x2C, 0, 0, 0x0A, 0xBC, 0xD0, 0x12, 0x00, 0xC0, 0xDE}), "Registration Request Received",
       {{0x20, 3}, {0x20, 1}, {0x2C, 2}}},
      {Isp({0x28, 0, 0, 0, 0, 0x04, 0x56, 0x00, 0x00, 0x77}), "Group Affiliation Request Received",
       {{0x20, 3}, {0x20, 1}, {0x28, 2}}},
      {Isp({0x2B, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x77}), "Deregistration Request Received",
       {{0x20, 3}, {0x20, 1}, {0x2F, 2}}},
      {Isp({0x20, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x77}), "Acknowledge Response Received",
       {{0x20, 3}, {0x20, 1}, {0x20, 3}, {0x20, 1}}},
      {Isp({0x00, 0, 0x40, 0, 0, 0x00, 0x01, 0x00, 0x00, 0x77}), "Group Voice Request Received", {{0x00, 2}}},
      {Isp({0x2C, 0, 0, 0x0A, 0xBC, 0xD0, 0x12, 0x00, 0xC0, 0xDE}, false), "Checksum fail on ISP", {}},
      {Isp({0x15, 0, 0, 0, 0, 0, 0, 0, 0, 1}), nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "unknown opcode" : c.text);
    P25Trk_ResetState(shared_->trunk);
    Receive(c.isp);
    const auto texts = Drain(status_);
    EXPECT_EQ(texts, c.text == nullptr ? std::vector<std::string>{} : std::vector<std::string>{c.text});
    EXPECT_EQ(Queued(shared_->trunk), c.queued);
  }
}

TEST_F(TrunkSite, RegistrationFillsTheSuffixAndIsAnsweredOnAir) {
  P25TrunkShared& t = shared_->trunk;
  P25Trk_RefreshSuffix(t);
  EXPECT_STREQ(t.suffix, ",,,,,,");
  Step();  // the configuration applied
  Drain(status_);
  Receive(Isp({0x2C, 0, 0, 0x0A, 0xBC, 0xD0, 0x12, 0x00, 0xC0, 0xDE}));
  Receive(Isp({0x28, 0, 0, 0, 0, 0x04, 0x56, 0x00, 0x00, 0x77}));
  P25Trk_RefreshSuffix(t);
  EXPECT_STREQ(t.suffix, ",0ABCD,012,00C0DE,0456,000077,0001");

  // Out on the control channel in queue order, each as often as it repeats:
  // the registration acknowledge (3 + 1) carrying W, S and the source, the
  // response, then the affiliation's answers.
  std::vector<TsbkBlock> sent;
  for (int k = 0; k < 12; ++k) {
    const auto blocks = Blocks(Step());
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_TRUE(P25Trk_BlockCrcOk(blocks[0]));
    sent.push_back(blocks[0]);
  }
  const TsbkBlock ack = Isp({0x20, 0, 0xEC, 0x0A, 0xBC, 0xD0, 0x12, 0x00, 0xC0, 0xDE});
  for (int k = 0; k < 4; ++k) EXPECT_EQ(sent[k], ack) << k;
  EXPECT_EQ(sent[4], Isp({0x2C, 0, 0x00, 0x01, 0x00, 0xC0, 0xDE, 0x00, 0x00, 0x01}));
  EXPECT_EQ(sent[5], sent[4]);
  EXPECT_EQ(sent[6][0], 0xA0);
  EXPECT_EQ(sent[10], Isp({0x28, 0, 0, 0, 0, 0x00, 0x01, 0x00, 0x00, 0x01}));
  EXPECT_EQ(Drain(status_), (std::vector<std::string>{
                                "Registration Request Received", "Group Affiliation Request Received",
                                "Acknowledge Sent", "Acknowledge Sent", "Acknowledge Sent", "Acknowledge Sent",
                                "Unit Registration Response Sent", "Unit Registration Response Sent",
                                "Acknowledge Sent", "Acknowledge Sent", "Acknowledge Sent", "Acknowledge Sent",
                                "Group Affiliation Response Sent", "Group Affiliation Response Sent"}));
  // Then the idle broadcast again, reported each time it goes out.
  EXPECT_EQ(Blocks(Step())[0][0], kOpNetworkStatus);
  Step();
  Step();
  EXPECT_EQ(Drain(status_), std::vector<std::string>(3, "Idle Control Channel"));
}

TEST_F(TrunkSite, IdleOutputIsTheBroadcastSetInEitherForm) {
  struct Case {
    std::vector<std::pair<unsigned, const char*>> slots;
    std::size_t symbols;
    std::vector<std::uint8_t> opcodes;
  };
  const Case cases[] = {
      {{}, 288, {0x3A, 0xBB}},
      {{{20, "1"}}, 360, {0x3A, 0x3B, 0xBD}},
      // Two multi-block frames (header and data block each) and the plan block.
      {{{31, "1"}}, 756, {0x37, 0x01, 0x37, 0x00, 0xB4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbols);
    P25Trk_ResetState(shared_->trunk);
    for (const auto& [slot, text] : c.slots) P25Trk_ParseConfig(shared_->trunk.params, slot, text);
    const auto out = Step();
    ASSERT_EQ(out.size(), c.symbols);
    const auto blocks = Blocks(out);
    std::vector<std::uint8_t> opcodes;
    for (const auto& b : blocks) opcodes.push_back(b[0]);
    EXPECT_EQ(opcodes, c.opcodes);
    for (std::size_t k = 0; k < blocks.size(); ++k) {
      // A multi-block header's data block carries the CRC-32 instead.
      if (k > 0 && blocks[k - 1][0] == kMultiBlockHeader) continue;
      EXPECT_TRUE(P25Trk_BlockCrcOk(blocks[k])) << k;
    }
  }
}

TEST_F(TrunkSite, QueueKeepsFifteenRecordsAndCallAlertGoesOutThreeTimes) {
  Step();
  for (int k = 0; k < 16; ++k) {
    const std::int32_t request = kReqCallAlert;
    opt::Shm_QueuePut(requests_, reinterpret_cast<const char*>(&request), sizeof request);
  }
  std::vector<std::uint8_t> first_bytes;
  for (int k = 0; k < 15 * 3 + 1; ++k) first_bytes.push_back(Blocks(Step())[0][0]);
  EXPECT_EQ(std::count(first_bytes.begin(), first_bytes.end(), 0x9F), 45);
  EXPECT_EQ(first_bytes.back(), kOpNetworkStatus);
}

TEST_F(TrunkSite, RadioCallIsGrantedRunsSilentAndEndsWithItsTerminator) {
  Step();
  Receive(Isp({0x00, 0, 0, 0, 0, 0x00, 0x01, 0x00, 0x00, 0x77}));
  P25TrunkShared& t = shared_->trunk;
  // C1 and C2 differ: the grant goes out twice before it counts.
  const auto grant = Blocks(Step());
  EXPECT_EQ(grant[0], Isp({0x00, 0, 0x04, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x77}));
  EXPECT_EQ(t.voice_granted, 0);
  Step();
  EXPECT_EQ(t.voice_granted, 1);

  P25Trk_VoiceStart(*shared_, status_);
  EXPECT_EQ(shared_->flags, kFlagTrunkMode | kFlagVoiceCall);
  EXPECT_TRUE(P25Trk_InVoiceCall(*shared_));
  const auto silent = Step();
  EXPECT_FALSE(silent.empty());
  EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](std::int8_t s) { return s == 0; }));

  // Trunk mode set again during the call starts without one.
  const P25TrunkShared during = t;
  ASSERT_TRUE(P25_ConfigureSlot(*shared_, kSlotTrunkMode, kTrunkModeText));
  EXPECT_EQ(shared_->flags, kFlagTrunkMode | kFlagControlSlicing);
  EXPECT_EQ(t.voice_active, 0);
  t = during;
  shared_->flags = kFlagTrunkMode | kFlagVoiceCall;

  // The terminator: a channel release, the first broadcast block 28 times,
  // then a grant to the source plus 1.
  P25Trk_ChannelRelease(t);
  EXPECT_EQ(t.voice_granted, 0);
  EXPECT_EQ(Queued(t), (std::vector<std::pair<int, int>>{{0x3A, 28}, {0x00, 2}}));
  P25Trk_VoiceEnd(*shared_);
  EXPECT_EQ(shared_->flags, kFlagTrunkMode | kFlagControlSlicing);
  for (int k = 0; k < 28; ++k) ASSERT_EQ(Blocks(Step())[0][0], 0xBA) << k;
  EXPECT_EQ(Blocks(Step())[0][9], 0x78);
}

// The front end follows the grant flag by what its process saw last; the
// trunking reset clears that too, so a grant after it starts the call anew.
TEST_F(TrunkSite, FrontEndSeesEachGrantOnceAndAgainAfterAReset) {
  P25TrunkLocal local{};
  shared_->trunk.voice_granted = 1;
  EXPECT_EQ(P25Trk_FollowGrant(*shared_, local, status_), 1);
  EXPECT_EQ(Drain(status_), std::vector<std::string>{"Voice Call In Progress"});
  EXPECT_EQ(shared_->trunk.voice_active, 1);
  EXPECT_EQ(P25Trk_FollowGrant(*shared_, local, status_), 1);
  EXPECT_TRUE(Drain(status_).empty()) << "the same grant starts no second call";

  P25Trk_ResetState(shared_->trunk, local);
  EXPECT_EQ(shared_->trunk.voice_active, 0);
  shared_->trunk.voice_granted = 1;
  EXPECT_EQ(P25Trk_FollowGrant(*shared_, local, status_), 1);
  EXPECT_EQ(Drain(status_), std::vector<std::string>{"Voice Call In Progress"});
  EXPECT_EQ(shared_->trunk.voice_active, 1);
}

TEST_F(TrunkSite, FrontEndCallPlaysTheRecordingOnceThenEnds) {
  Step();
  // Some bits recorded by the voice loop.
  const auto frame = p25_test::FrameBits(0x293, 3, 144);
  P25_ArmVoiceLoop(*shared_, 1);
  P25_VoiceLoopRecord(*shared_, frame.data(), 144);
  const std::int32_t request = kReqGroupVoiceGrantNext;
  opt::Shm_QueuePut(requests_, reinterpret_cast<const char*>(&request), sizeof request);
  Step();
  Step();
  ASSERT_EQ(shared_->trunk.voice_granted, 1);
  P25Trk_VoiceStart(*shared_, status_);
  EXPECT_EQ(shared_->flags, kFlagTrunkMode) << "no voice call flag: the front end started it";
  const auto played = Step();
  EXPECT_EQ(played, p25_test::SymbolsOfBits(frame));
  EXPECT_EQ(Blocks(Step())[0][0], kOpNetworkStatus);
  EXPECT_EQ(shared_->trunk.voice_granted, 0);
}

// The receive side's decoder hands the emulation its trunking blocks, the
// terminator that ends a call and a call gone quiet.
struct HookLog {
  bool in_call = false;
  int tsbk = 0, release = 0, lost = 0;
};
HookLog g_hooks;
constexpr TrunkHooks kTestHooks = {[](const std::uint8_t*) { ++g_hooks.tsbk; }, [] { return g_hooks.in_call; },
                                   [] { ++g_hooks.release; }, [] { ++g_hooks.lost; }};

TEST_F(TrunkSite, DecoderEndsACallOnItsTerminatorOrAfterTwoSecondsWithoutFrames) {
  opt::Shm_Queue lines;
  opt::Shm_QueueCreate(&lines, "Global\\P25_trunking_test_lines", 255, 16);
  auto decoder = std::make_unique<FrameDecoderState>();
  const auto tsbk = FrameBitsOf(Isp({0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  const auto tdu = p25_test::FrameBits(0x293, 3, 144);
  const std::vector<std::uint8_t> quiet(kCallLostBits, 0);
  struct Case {
    bool in_call;
    std::vector<std::vector<std::uint8_t>> blocks;
    int tsbk, release, lost;
  };
  const Case cases[] = {
      {false, {tsbk, tdu, quiet, quiet}, 1, 0, 0},
      {true, {tdu}, 0, 1, 0},
      {true, {quiet}, 0, 0, 0},
      {true, {quiet, {0}}, 0, 0, 1},
      {true, {quiet, tdu, {0, 1, 0, 1}}, 0, 1, 0},
  };
  for (const Case& c : cases) {
    g_hooks = HookLog{c.in_call};
    Frame_DecoderReset(*decoder);
    for (const auto& block : c.blocks) {
      Frame_Decode(*decoder, kFrameBitsByDuid.data(), block.data(), static_cast<std::uint32_t>(block.size()),
                   lines, nullptr, &kTestHooks);
    }
    EXPECT_EQ(g_hooks.tsbk, c.tsbk);
    EXPECT_EQ(g_hooks.release, c.release);
    EXPECT_EQ(g_hooks.lost, c.lost);
  }
  Drain(lines);
}

// The trunk-mode voice pattern during a call the front end started, on the
// transmit thread that holds the generator's mutex already: taken again, so
// each output refreshes the frames from the default table (a new talkgroup
// shows); from a thread without it while another holds it, later outputs go
// on with the pattern as it is instead of waiting.
TEST_F(TrunkSite, VoicePatternRefreshesUnderTheGeneratorsMutexWithoutDeadlock) {
  if (!q4700_test::InOwnProcess()) return;
  g_process.tx_mutex.Create(opt::kTxDataMutex);
  P25_ConfigGenerator(*shared_, kGenModePattern, 0, kModC4fm, kPlayRepeat);
  Step(kPlayRepeat);
  shared_->trunk.voice_active = 1;
  std::vector<std::int8_t> first, refreshed;
  {
    opt::OptLock fetch(g_process.tx_mutex);
    first = Step(kPlayRepeat);
    ASSERT_EQ(first.size(), kFramedPatternSymbols);
    ASSERT_TRUE(P25_ConfigureSlot(*shared_, kSlotTrunkTalkgroup, "ABCD"));
    refreshed = Step(kPlayRepeat);
    EXPECT_NE(refreshed, first);
  }
  ASSERT_TRUE(P25_ConfigureSlot(*shared_, kSlotTrunkTalkgroup, "1234"));
  std::atomic<bool> held{false};
  std::thread holder([&held] {
    opt::OptLock front(g_process.tx_mutex);
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });
  while (!held) std::this_thread::yield();
  EXPECT_EQ(Step(kPlayRepeat), refreshed) << "played unrefreshed while the front end holds the mutex";
  holder.join();
  const auto later = Step(kPlayRepeat);
  EXPECT_NE(later, refreshed);
  EXPECT_EQ(later.size(), kFramedPatternSymbols);
  g_process.tx_mutex.Close();
}

}  // namespace
}  // namespace p25
