// The frame builder's fields as the receive side's frame decoder reads them
// back, and the parameter texts that P25_Configure takes or refuses.
#include "options/p25/tx_frame_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "options/common/measurements.h"
#include "options/p25/frame_lines_test_helper.h"
#include "options/p25/frame_sync.h"

namespace p25 {
namespace {

// Each test starts from the shared state that P25_InitShared gives and a framed pattern in which
// only the two syncs are real.
class FrameBuilder : public ::testing::Test {
 protected:
  void SetUp() override {
    P25_InitShared(*shared_);
    // A framed pattern as its file holds it: the syncs of the LDU1 and LDU2,
    // every other symbol +1 until the builder writes it.
    std::memset(shared_->tx.symbols, 1, kFramedPatternSymbols);
    for (std::uint32_t ldu : {0u, kLduSymbols}) {
      std::copy(kSyncReference.begin(), kSyncReference.end(), shared_->tx.symbols + ldu);
    }
    shared_->tx.length = kFramedPatternSymbols;
    shared_->tx.pattern = 0;
    // The receive side's decoder queues its text lines here, and DecodedLines reads them back.
    opt::Shm_QueueCreate(&queue_, "Global\\P25_frame_decode", 255, 16);
    ASSERT_NE(queue_.view, nullptr);
  }

  // The pattern's superframe half through the receive side's frame decoder:
  // the lines it queues.
  std::vector<std::string> Decode() {
    // Two bits per symbol, so 1728 symbols become 3456 bits.
    std::vector<std::uint8_t> bits(2 * kFramedPatternSymbols);
    opt::Bits_FromSymbols(shared_->tx.symbols, kFramedPatternSymbols, bits.data(),
                     static_cast<std::uint32_t>(bits.size()));
    return p25_test::DecodedLines(bits, queue_);
  }

  std::vector<std::int8_t> Pattern() const {
    return {shared_->tx.symbols, shared_->tx.symbols + kFramedPatternSymbols};
  }

  std::unique_ptr<P25Shared> shared_ = std::make_unique<P25Shared>();
  opt::Shm_Queue queue_;
};

TEST_F(FrameBuilder, EveryFieldDecodesAsTheParametersSetIt) {
  const std::pair<unsigned, const char*> settings[] = {
      {kSlotNac, "2a5"},          {kSlotLinkControl, "0123456789ABCDEF01"}, {kSlotStatus, "2"},
      {kSlotLowSpeedData, "12ab34CD"}, {kSlotKeyId, "BEEF"},           {kSlotAlgorithm, "81"},
      {kSlotMessageIndicator, "A1B2C3D4E5F6071829"},
  };
  for (const auto& [slot, text] : settings) ASSERT_TRUE(P25_ConfigureSlot(*shared_, slot, text)) << slot;
  // The status text "2" becomes dibit 2 at each of the LDU's 24 status positions, which decode as
  // 24 '2' characters.
  const std::string status(24, '2');
  // The LDU1 and its LDU2 make one line: NAC, the LDU2's DUID, link control,
  // status, low-speed data of both, status, key, algorithm, message indicator.
  EXPECT_EQ(Decode(), std::vector<std::string>{"         0,2A5,A,0123456789ABCDEF01," + status +
                                               ",12AB34CD," + status + ",BEEF,81,A1B2C3D4E5F6071829,,,"});
}

TEST_F(FrameBuilder, DefaultsBuildTheDefaultFrames) {
  // This builds from whatever tables and flags P25_InitShared leaves, with no slot configured
  // first.
  P25_GenRebuild(*shared_, 0);
  const std::string status(24, '0');
  EXPECT_EQ(Decode(), std::vector<std::string>{"         0,293,A,000000000001000001," + status +
                                               ",00000000," + status + ",0000,80,000000000000000000,,,"});
}

TEST_F(FrameBuilder, BerOnKeepsTheStoredFramesExceptOfPatternSeven) {
  shared_->flags |= kFlagBerOn;
  for (const auto& [pattern, rebuilt] : {std::pair{3, false}, std::pair{7, true}}) {
    SCOPED_TRACE(pattern);
    // SetUp runs again for each case so that every pattern starts from the same symbols and flags.
    // That is also why the BER flag is set again on the next lines.
    SetUp();
    shared_->flags |= kFlagBerOn;
    shared_->tx.pattern = pattern;
    const auto before = Pattern();
    ASSERT_TRUE(P25_ConfigureSlot(*shared_, kSlotLinkControl, "FFFFFFFFFFFFFFFFFF"));
    // A different pattern after setting link control means the slot change rebuilt the frames.
    EXPECT_EQ(Pattern() != before, rebuilt);
  }
  // A pattern without frames is never touched.
  SetUp();
  // The slot change must not touch the pattern with index 2, which is shown here as a pattern
  // without frames.
  shared_->tx.pattern = 2;
  const auto before = Pattern();
  ASSERT_TRUE(P25_ConfigureSlot(*shared_, kSlotNac, "2A5"));
  EXPECT_EQ(Pattern(), before);
}

TEST_F(FrameBuilder, TextsThatDoNotFitOrAreNoHexAreRefusedAndChangeNothing) {
  // Twenty characters leave no room for the NUL within kParamChars, so the text is refused in any
  // slot, including slot 4, which otherwise takes any text.
  const std::string twenty(20, '0');
  const struct {
    unsigned slot;
    const char* text;
    bool accepted;
  } cases[] = {
      {kSlotNac, "2A5", true},        {kSlotNac, "2G5", false},     {kSlotNac, "2A", false},
      {kSlotNac, "2A5 ", false},      {kSlotNac, twenty.c_str(), false}, {kSlotStatus, "3", true},
      {kSlotStatus, "4", false},      {kSlotKeyId, "beef", true},   {kSlotLowSpeedData, "0000000", false},
      {4, "any text at all", true},   {4, twenty.c_str(), false},   {28, "UHF//VHF", true},
      {35, "0", false},               {kSlotNac, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.slot) + " " + (c.text != nullptr ? c.text : "(null)"));
    SetUp();
    // The whole shared block is copied so that a refused text can be shown to change no byte at
    // all.
    const P25Shared before = *shared_;
    EXPECT_EQ(P25_ConfigureSlot(*shared_, c.slot, c.text), c.accepted);
    if (c.accepted) {
      // Accepted texts are stored as given, so "beef" stays lowercase in the table.
      EXPECT_STREQ(shared_->params[c.slot].data(), c.text);
    } else {
      EXPECT_EQ(std::memcmp(&before, shared_.get(), sizeof before), 0);
    }
  }
}

TEST_F(FrameBuilder, TrunkModeTextSwitchesTheFlagsAndTalkgroupGivesTheTrunkLinkControl) {
  shared_->flags = kFlagVoiceCall | kFlagBerOn;
  ASSERT_TRUE(P25_ConfigureSlot(*shared_, kSlotTrunkMode, "P25 Trunk"));
  EXPECT_EQ(shared_->flags, kFlagTrunkMode | kFlagControlSlicing | kFlagBerOn);
  ASSERT_TRUE(P25_ConfigureSlot(*shared_, kSlotTrunkMode, "P25"));
  EXPECT_EQ(shared_->flags, kFlagBerOn);

  ASSERT_TRUE(P25_ConfigureSlot(*shared_, kSlotTrunkTalkgroup, "12AB"));
  // The talkgroup writes only the default link control; the live link control still holds its
  // initial text on the next line.
  EXPECT_STREQ(shared_->param_defaults[kSlotLinkControl].data(), "0000000012" "00FFAB" "FD");
  EXPECT_STREQ(shared_->params[kSlotLinkControl].data(), "000000000001000001");

  ASSERT_TRUE(P25_ConfigureSlot(*shared_, kSlotVocoder, "1"));
  EXPECT_EQ(shared_->tx.vocoder_option, 1);
  ASSERT_TRUE(P25_ConfigureSlot(*shared_, kSlotVocoder, "0"));
  EXPECT_EQ(shared_->tx.vocoder_option, 0);
}

TEST_F(FrameBuilder, TrunkModeBuildsFromTheDefaultsWithTheLiveNac) {
  ASSERT_TRUE(P25_ConfigureSlot(*shared_, kSlotTrunkMode, "P25 Trunk"));
  ASSERT_TRUE(P25_ConfigureSlot(*shared_, kSlotTrunkTalkgroup, "12AB"));
  ASSERT_TRUE(P25_ConfigureSlot(*shared_, kSlotLinkControl, "FFFFFFFFFFFFFFFFFF"));
  ASSERT_TRUE(P25_ConfigureSlot(*shared_, kSlotNac, "3C7"));
  const auto lines = Decode();
  ASSERT_EQ(lines.size(), 1u);
  // Skipping the first 10 characters (the padded counter) leaves NAC, DUID and link control. The
  // live NAC 3C7 appears together with the default link control, not the live FFFF... text.
  EXPECT_EQ(lines[0].substr(10, 26), ",3C7,A,000000001200FFABFD,");
}

}  // namespace
}  // namespace p25
