#include "options/p25/frame_sync.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "options/p25/rx_test_signal.h"

namespace p25 {
namespace {

using p25_test::FrameBits;

std::vector<std::uint8_t> Join(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> bits;
  for (const auto& p : parts) bits.insert(bits.end(), p.begin(), p.end());
  return bits;
}

// Writes `value` into the frame at the bit run first..last, most significant first.
void Put(std::vector<std::uint8_t>& frame, unsigned first, unsigned last, unsigned value) {
  for (unsigned b = first; b <= last; ++b) frame[b] = (value >> (last - b)) & 1;
}

// The decoder with the frame text queue, as the signal service runs it.
class FrameDecoder : public ::testing::Test {
 protected:
  void SetUp() override {
    opt::Shm_QueueCreate(&queue_, "Global\\P25_frame_decode", 255, 16);
    ASSERT_NE(queue_.view, nullptr);
  }

  void Decode(const std::vector<std::uint8_t>& bits) {
    Frame_Decode(*st_, kFrameBitsByDuid.data(), bits.data(), static_cast<std::uint32_t>(bits.size()),
                 queue_);
  }

  // The queued messages, each with its length (which counts the NUL).
  std::vector<std::string> Take() {
    std::vector<std::string> lines;
    while (opt::Shm_QueueCount(queue_) > 0) {
      char message[256];
      unsigned length = 0;
      opt::Shm_QueueGet(queue_, message, &length);
      lines.emplace_back(message, length);
    }
    return lines;
  }

  std::unique_ptr<FrameDecoderState> st_ = std::make_unique<FrameDecoderState>();
  opt::Shm_Queue queue_;
};

TEST_F(FrameDecoder, SyncWithTwoWrongBitsIsFoundWithThreeIsNot) {
  const struct {
    std::vector<unsigned> wrong;
    std::size_t lines;
  } cases[] = {{{}, 1}, {{0, 47}, 1}, {{5, 20}, 1}, {{1, 2, 3}, 0}, {{0, 24, 47}, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wrong.size());
    Frame_DecoderReset(*st_);
    auto frame = FrameBits(0x293, 3, 144);
    for (unsigned b : c.wrong) frame[b] ^= 1;
    Decode(Join({std::vector<std::uint8_t>(37, 0), frame}));
    EXPECT_EQ(Take().size(), c.lines);
  }
}

TEST_F(FrameDecoder, SyncSplitAcrossBlocksIsFound) {
  const auto frame = FrameBits(0x293, 3, 144);
  const auto bits = Join({std::vector<std::uint8_t>(100, 1), frame});
  for (std::size_t cut : {101u, 120u, 147u, 150u}) {
    SCOPED_TRACE(cut);
    Frame_DecoderReset(*st_);
    Decode({bits.begin(), bits.begin() + cut});
    Decode({bits.begin() + cut, bits.end()});
    const auto lines = Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string("         0,293,3,,11,,,,,,,,") + '\0');
  }
}

TEST_F(FrameDecoder, Ldu1AndLdu2ShareOneLineTerminatorsFlushAPendingLdu1) {
  auto ldu1 = FrameBits(0x2A5, 5, 1728);
  auto ldu2 = FrameBits(0x2A5, 10, 1728);
  // Clear the payload so that only the fields set below show.
  for (auto* f : {&ldu1, &ldu2}) std::fill(f->begin() + 64, f->end(), 0);
  Put(ldu1, 1546, 1553, 0xAB);
  Put(ldu1, 1562, 1569, 0x12);
  Put(ldu1, 70, 71, 3);
  Put(ldu2, 1546, 1553, 0xCD);
  Put(ldu2, 1562, 1569, 0xEF);
  Put(ldu2, 978, 983, 0x20);  // algorithm 0x80 in 978-983 988-989
  Put(ldu2, 820, 825, 0x3F);  // last digit bits of the message indicator
  const std::string ldu1_part = "         0,2A5,5," + std::string(18, '0') + ",3" + std::string(23, '0') +
                                ",AB12";
  const std::string line = "         0,2A5,A," + ldu1_part.substr(17) + "CDEF," + std::string(24, '0') +
                           ",0000,80," + std::string(16, '0') + "3F,,," + '\0';

  Decode(Join({ldu1, ldu2}));
  EXPECT_EQ(Take(), std::vector<std::string>{line});

  const auto tdu = FrameBits(0x2A5, 3, 144);
  Decode(Join({ldu1, tdu}));
  const auto lines = Take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "         1," + ldu1_part.substr(11) + '\0') << "the LDU1 alone, terminated";
  EXPECT_EQ(lines[1], std::string("         2,2A5,3,,11,,,,,,,,") + '\0');
}

TEST_F(FrameDecoder, Ldu2WithoutItsLdu1GetsALineOfItsOwn) {
  auto ldu2 = FrameBits(0x2A5, 10, 1728);
  std::fill(ldu2.begin() + 64, ldu2.end(), 0);
  Decode(ldu2);
  const auto lines = Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "         0,2A5,A,,,0000," + std::string(24, '0') + ",0000,00," +
                          std::string(18, '0') + ",,," + '\0');
}

TEST_F(FrameDecoder, HeaderAndTerminatorWithLinkControlLines) {
  auto header = FrameBits(0x293, 0, 792);
  std::fill(header.begin() + 64, header.end(), 0);
  Put(header, 432, 435, 0xF);  // first digit of field D
  auto tdulc = FrameBits(0x293, 15, 432);
  std::fill(tdulc.begin() + 64, tdulc.end(), 0);
  Put(tdulc, 114, 121, 0x5A);
  Decode(Join({header, tdulc}));
  const auto lines = Take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "         0,293,0,," + std::string(11, '0') + ",,,0000,00," + std::string(18, '0') +
                          ",F000,00," + '\0');
  EXPECT_EQ(lines[1], "         1,293F5A00" + std::string(14, '0') + "," + std::string(6, '0') +
                          ",,,,,,,," + '\0');
}

TEST_F(FrameDecoder, TrunkingAndPacketFramesQueueAnEmptyTerminatedText) {
  Decode(Join({FrameBits(0x293, 7, 316), FrameBits(0x293, 12, 64)}));
  EXPECT_EQ(Take(), (std::vector<std::string>{std::string(1, '\0'), std::string(1, '\0')}));
  EXPECT_EQ(st_->frame_counter, 2);
}

TEST_F(FrameDecoder, InvalidDuidDropsTheRestOfTheBlock) {
  const auto bad = FrameBits(0x293, 9, 144);
  const auto good = FrameBits(0x293, 3, 144);
  testing::internal::CaptureStdout();
  Decode(Join({bad, good}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid DUID\n\n");
  EXPECT_TRUE(Take().empty());
  Decode(good);
  EXPECT_EQ(Take().size(), 1u) << "the search starts again with the next block";
}

// The front end's read of the queue through the library: whatever a writer
// queued, the caller gets a terminated text.
TEST(P25ReadyFrame, HandsOutOnlyTerminatedTexts) {
  void* library = ::dlopen(P25_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  auto ready_frame = reinterpret_cast<int (*)(char*)>(::dlsym(library, "P25_ReadyFrame"));
  auto frames_ready = reinterpret_cast<int (*)()>(::dlsym(library, "P25_FramesReady"));
  ASSERT_TRUE(ready_frame && frames_ready);
  opt::Shm_Queue queue;
  opt::Shm_QueueCreate(&queue, "Global\\P25_frame_decode", 255, 16);
  const std::string longest(255, 'x');
  opt::Shm_QueuePut(queue, longest.data(), 255);  // no room left for a NUL
  opt::Shm_QueuePut(queue, "ab", 2);
  opt::Shm_QueuePut(queue, "line", 5);
  ASSERT_EQ(frames_ready(), 3);

  const struct {
    std::string text;
  } expected[] = {{longest}, {"ab"}, {"line"}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.text.size());
    char line[256];
    std::fill(std::begin(line), std::end(line), '#');
    EXPECT_EQ(ready_frame(line), 0);
    ASSERT_NE(std::find(std::begin(line), std::end(line), '\0'), std::end(line));
    EXPECT_EQ(std::string(line), e.text);
  }
  char line[8] = "kept";
  EXPECT_EQ(ready_frame(line), 0);
  EXPECT_STREQ(line, "kept") << "an empty queue leaves the caller's text";
  ::dlclose(library);
}

// Two front-end threads read the queue at once while lines keep arriving:
// each line reaches exactly one of them, whole.
TEST(P25ReadyFrame, ConcurrentReadersEachGetWholeLines) {
  void* library = ::dlopen(P25_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  auto ready_frame = reinterpret_cast<int (*)(char*)>(::dlsym(library, "P25_ReadyFrame"));
  ASSERT_NE(ready_frame, nullptr);
  opt::Shm_Queue queue;
  opt::Shm_QueueCreate(&queue, "Global\\P25_frame_decode", 255, 16);

  // Line n: its number and a colon, then a run of one letter, 0 to 199 long.
  auto line_of = [](int n) {
    return std::to_string(n) + ":" +
           std::string(static_cast<std::size_t>(n % 200), static_cast<char>('a' + n % 26));
  };
  constexpr int kLines = 4000;
  std::vector<std::string> taken[2];
  std::atomic<bool> writing{true};
  auto reader = [&](std::vector<std::string>& out) {
    for (;;) {
      const bool last_round = !writing;
      char line[256] = "";
      ready_frame(line);
      if (line[0] != '\0') {
        out.emplace_back(line);
      } else if (last_round) {
        return;
      }
    }
  };
  std::thread first(reader, std::ref(taken[0]));
  std::thread second(reader, std::ref(taken[1]));
  for (int n = 0; n < kLines; ++n) {
    const std::string line = line_of(n);
    // Waits for room: a full queue would drop its oldest line.
    while (opt::Shm_QueueCount(queue) >= 12) std::this_thread::yield();
    opt::Shm_QueuePut(queue, line.c_str(), static_cast<unsigned>(line.size() + 1));
  }
  writing = false;
  first.join();
  second.join();

  std::set<std::string> seen;
  for (const auto& lines : taken) {
    for (const std::string& line : lines) {
      const int n = std::atoi(line.c_str());
      EXPECT_EQ(line, line_of(n)) << "a line mixed with another";
      EXPECT_TRUE(seen.insert(line).second) << "handed out twice: " << line;
    }
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kLines));
  ::dlclose(library);
}

}  // namespace
}  // namespace p25
