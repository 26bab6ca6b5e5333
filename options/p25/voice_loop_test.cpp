// The voice loop: recording bounds, the recording as symbols, and a radio's
// frames recorded from the receive side's frame decoder and played back
// through the generator into the same frames.
#include "options/p25/voice_loop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "options/common/measurements.h"
#include "options/p25/frame_lines_test_helper.h"
#include "options/p25/frame_sync.h"
#include "options/p25/rx_test_signal.h"
#include "options/p25/tx_test_fixture.h"

namespace p25 {
namespace {

using p25_test::Generator;

class VoiceLoop : public Generator {
 protected:
  void Record(std::uint32_t bits) {
    std::vector<std::uint8_t> frame(bits);
    for (std::uint32_t k = 0; k < bits; ++k) frame[k] = (k * 7 / 3) & 1;
    P25_VoiceLoopRecord(*shared_, frame.data(), bits);
  }
};

TEST_F(VoiceLoop, RecordingIsBoundedByWhatPlaybackHolds) {
  const struct {
    std::int32_t seconds;
    bool trunk_call;
    std::uint32_t kept;
  } cases[] = {
      {2, false, 19200},
      {10, false, 96000},
      {13, false, 96000},   // twice the 48000-symbol pattern, not 13 x 9600
      {3600, false, 96000},
      {1, true, 9600},      // trunk mode: twice the 4800-symbol trunk pattern
      {0, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    std::memset(&shared_->voice, 0, sizeof shared_->voice);
    shared_->flags = c.trunk_call ? kFlagTrunkMode | kFlagVoiceCall : 0;
    ASSERT_TRUE(P25_ArmVoiceLoop(*shared_, c.seconds));
    for (int k = 0; k < 80; ++k) Record(1728);  // 138240 bits, beyond the ring
    EXPECT_EQ(shared_->voice.recorded, c.kept);
    EXPECT_EQ(shared_->voice.progress, 1.0);
    std::int32_t length = -1;
    ASSERT_EQ(P25_RecordedSymbols(*shared_, &length, shared_->tx.symbols,
                                  c.trunk_call ? kTrunkPatternSymbols : kPatternSymbols), 1);
    EXPECT_EQ(length, static_cast<std::int32_t>(c.kept / 2));
    EXPECT_EQ(shared_->voice.recorded, 0u);
  }
}

TEST_F(VoiceLoop, NegativeOrAbsurdTimesAreRefused) {
  ASSERT_TRUE(P25_ArmVoiceLoop(*shared_, 2));
  shared_->voice.armed = 0;
  for (std::int32_t seconds : {-1, -2147483647 - 1, kVoiceLoopMaxSeconds + 1, 2147483647}) {
    SCOPED_TRACE(seconds);
    EXPECT_FALSE(P25_ArmVoiceLoop(*shared_, seconds));
    EXPECT_EQ(shared_->voice.seconds, 2);
    EXPECT_EQ(shared_->voice.armed, 0);
  }
  Record(1728);
  EXPECT_EQ(shared_->voice.recorded, 0u) << "not armed, not in a call: nothing kept";
  EXPECT_EQ(P25_RecordedSymbols(*shared_, nullptr, shared_->tx.symbols, 10), 0);
}

TEST_F(VoiceLoop, ProgressRisesWhileRecordingAndFallsWhilePlaying) {
  ASSERT_TRUE(P25_ArmVoiceLoop(*shared_, 1));
  EXPECT_EQ(shared_->voice.progress, 0.0);
  Record(4800);
  EXPECT_DOUBLE_EQ(shared_->voice.progress, 0.5);
  Record(4800);
  EXPECT_DOUBLE_EQ(shared_->voice.progress, 1.0);
  shared_->tx.play = kPlayRepeat;
  P25_ConfigGenerator(*shared_, kGenModeVoiceLoop, 0, kModC4fm, kPlayRepeat);
  Fetch(3200 * 6);  // 1920 of the 4800 symbols
  EXPECT_EQ(shared_->voice.armed, 0);
  EXPECT_EQ(shared_->tx.length, 4800u);
  EXPECT_NEAR(shared_->voice.progress, (9600.0 - 2 * 1920) / 9600, 1e-12);
  P25_ResetGenerator(*shared_);
  EXPECT_EQ(shared_->tx.position, 0u);
  EXPECT_DOUBLE_EQ(shared_->voice.progress, 1.0);
}

TEST_F(VoiceLoop, NoRecordingPlaysSymbolZero) {
  SetPattern({3, 3, 3});
  ASSERT_TRUE(P25_ArmVoiceLoop(*shared_, 2));
  P25_ConfigGenerator(*shared_, kGenModeVoiceLoop, 0, kModC4fm, kPlayRepeat);
  std::vector<IqPair> pairs = Fetch(3200);
  EXPECT_EQ(shared_->tx.length, 0u);
  EXPECT_EQ(pairs[0].I, pairs[3199].I) << "an unmodulated carrier";
  EXPECT_EQ(pairs[0].Q, pairs[3199].Q);
}

// The frame decoder's offers go to the section of the test running.
P25Shared* g_recording = nullptr;
void OfferToRecording(const std::uint8_t* frame, std::uint32_t bits) {
  P25_VoiceLoopRecord(*g_recording, frame, bits);
}

TEST_F(VoiceLoop, RecordedFramesPlayBackIntoTheSameFrames) {
  opt::Shm_Queue queue;
  opt::Shm_QueueCreate(&queue, "Global\\P25_frame_decode", 255, 16);
  ASSERT_NE(queue.view, nullptr);
  const auto decode = [&](const std::vector<std::uint8_t>& bits) {
    std::vector<std::string> lines;
    for (const std::string& line : p25_test::DecodedLines(bits, queue, OfferToRecording)) {
      lines.push_back(line.substr(10));  // without the frame counter
    }
    return lines;
  };
  // A radio's call: a header, six LDU1/LDU2 pairs with their own payloads, a
  // terminator; 792 + 12 x 1728 + 144 bits with random bits around.
  std::vector<std::uint8_t> call(500, 1);
  const auto add = [&](std::vector<std::uint8_t> frame) { call.insert(call.end(), frame.begin(), frame.end()); };
  add(p25_test::FrameBits(0x2A5, 0, 792));
  for (unsigned k = 0; k < 6; ++k) {
    std::vector<std::uint8_t> payload(1600);
    for (std::size_t b = 0; b < payload.size(); ++b) payload[b] = ((b * (k + 3)) >> 2) & 1;
    add(p25_test::FrameBits(0x2A5, 5, 1728, payload));
    add(p25_test::FrameBits(0x2A5, 10, 1728, payload));
  }
  add(p25_test::FrameBits(0x2A5, 3, 144));
  call.insert(call.end(), 500, 0);

  g_recording = shared_.get();
  ASSERT_TRUE(P25_ArmVoiceLoop(*shared_, 3));
  const auto sent = decode(call);
  ASSERT_EQ(sent.size(), 8u);
  EXPECT_EQ(shared_->voice.recorded, 21672u);  // 792 + 12 x 1728 + 144
  // Of the 28800 bits that 3 s hold at 9600 bit/s.
  EXPECT_DOUBLE_EQ(shared_->voice.progress, 0.7525);
  shared_->voice.armed = 1;  // still armed: the generator takes the recording
  shared_->voice.seconds = 3;

  // Mode 2, once: the recording plays as symbols, then the generator stops.
  P25_ConfigGenerator(*shared_, kGenModeVoiceLoop, 0, kModC4fm, kPlayOnce);
  std::vector<std::int8_t> played(320 * 40);
  std::int8_t* at = played.data();
  for (int block = 0; block < 40; ++block, at += 320) {
    if (block == 0) {
      IqPair none[1];
      P25_TxFill(*shared_, *mod_, none, 0);  // the fetch turns the recording into the pattern
    }
    P25_TxFeed(*shared_, 320, at);
  }
  EXPECT_EQ(shared_->gen_status, 1);
  std::vector<std::uint8_t> bits(2 * played.size());
  opt::Bits_FromSymbols(played.data(), static_cast<std::uint32_t>(played.size()), bits.data(),
                        static_cast<std::uint32_t>(bits.size()));
  shared_->voice.armed = 0;
  EXPECT_EQ(decode(bits), sent);
}

}  // namespace
}  // namespace p25
