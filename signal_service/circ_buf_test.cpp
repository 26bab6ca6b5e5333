#include "signal_service/circ_buf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "platform/shared_data/sheave_data.h"

namespace sheave {
namespace {

struct Ring {
  CircBuf rec{};
  explicit Ring(std::uint32_t capacity, const char* name = "Test Ring", std::uint32_t timeout_ms = kCircNoTimeout,
                std::uint32_t element_size = 4) {
    EXPECT_EQ(CircBufOpen(&rec, capacity, element_size, timeout_ms, name), kCircOk);
  }
  ~Ring() { CircBufFree(&rec); }
};

std::vector<std::int32_t> Counting(std::int32_t from, std::uint32_t n) {
  std::vector<std::int32_t> v(n);
  std::iota(v.begin(), v.end(), from);
  return v;
}

TEST(CircBuf, OverflowMovesTheOldestAndTheLostReadPlace) {
  Ring ring(8);
  struct Step {
    bool write;
    std::uint32_t n;
    int result;
    std::uint32_t oldest, read_index, write_index, written, consumed;
  };
  const Step steps[] = {
      {true, 6, kCircOk, 0, 0, 6, 6, 0},
      {false, 4, kCircOk, 0, 4, 6, 6, 4},
      // 4 overwritten, all already read: the reader keeps its place.
      {true, 6, kCircOverflow, 4, 4, 4, 8, 0},
      // 6 overwritten with none read: the reader restarts at the oldest.
      {true, 6, kCircOverflow, 2, 2, 2, 8, 0},
      {false, 5, kCircOk, 2, 7, 2, 8, 5},
      // 3 available: asking 4 reads nothing.
      {false, 4, kCircNotEnough, 2, 7, 2, 8, 5},
  };
  std::int32_t next = 0;
  std::vector<std::int32_t> out(8);
  for (std::size_t k = 0; k < std::size(steps); ++k) {
    SCOPED_TRACE(k);
    const Step& s = steps[k];
    if (s.write) {
      const auto data = Counting(next, s.n);
      next += static_cast<std::int32_t>(s.n);
      EXPECT_EQ(CircBufWrite(s.n, &ring.rec, data.data()), s.result);
    } else {
      EXPECT_EQ(CircBufRead(nullptr, &ring.rec, out.data(), s.n), s.result);
    }
    EXPECT_EQ(ring.rec.Oldest, s.oldest);
    EXPECT_EQ(ring.rec.ReadIndex, s.read_index);
    EXPECT_EQ(ring.rec.WriteIndex, s.write_index);
    EXPECT_EQ(ring.rec.Written, s.written);
    EXPECT_EQ(ring.rec.Consumed, s.consumed);
  }
  // The five read after the last overflow are the oldest held: 10..14.
  EXPECT_EQ(std::vector<std::int32_t>(out.begin(), out.begin() + 5), Counting(10, 5));
}

TEST(CircBuf, ReadAtAnOffsetFromTheOldest) {
  Ring ring(8);
  const auto data = Counting(100, 8);
  ASSERT_EQ(CircBufWrite(8, &ring.rec, data.data()), kCircOk);
  std::vector<std::int32_t> out(8);
  ASSERT_EQ(CircBufRead(nullptr, &ring.rec, out.data(), 6), kCircOk);

  std::uint32_t offset = 0;
  ASSERT_EQ(CircBufRead(&offset, &ring.rec, out.data(), 3), kCircOk);
  EXPECT_EQ(std::vector<std::int32_t>(out.begin(), out.begin() + 3), Counting(100, 3));
  EXPECT_EQ(ring.rec.Consumed, 3u);

  std::uint32_t consumed = 99;
  EXPECT_EQ(CircBufRead(&consumed, &ring.rec, nullptr, 0), kCircOk);
  EXPECT_EQ(consumed, 3u);

  // An offset beyond what is held reads nothing (and must not wrap around).
  offset = 9;
  EXPECT_EQ(CircBufRead(&offset, &ring.rec, out.data(), 1), kCircNotEnough);
  EXPECT_EQ(ring.rec.Consumed, 3u);
}

TEST(CircBuf, ArgumentsAndClosedBuffers) {
  CircBuf closed{};
  std::int32_t value = 0;
  std::uint32_t count = 0;
  EXPECT_EQ(CircBufOpen(nullptr, 8, 4, kCircNoTimeout, "X"), kCircNotOpen);
  EXPECT_EQ(CircBufOpen(&closed, 8, 4, kCircNoTimeout, ""), kCircBadArgument);
  EXPECT_EQ(CircBufWrite(1, &closed, &value), kCircNotOpen);
  EXPECT_EQ(CircBufRead(nullptr, &closed, &value, 1), kCircNotOpen);
  EXPECT_EQ(CircBufCount(&closed, &count), kCircNotOpen);

  Ring ring(8);
  EXPECT_EQ(CircBufOpen(&ring.rec, 8, 4, kCircNoTimeout, "Test Ring"), kCircBadArgument);
  EXPECT_EQ(CircBufWrite(1, &ring.rec, nullptr), kCircBadArgument);
  EXPECT_EQ(CircBufRead(nullptr, &ring.rec, nullptr, 1), kCircBadArgument);
  // More than the ring holds is refused rather than overwriting itself.
  const auto data = Counting(0, 9);
  EXPECT_EQ(CircBufWrite(9, &ring.rec, data.data()), kCircBadArgument);
  EXPECT_EQ(ring.rec.Written, 0u);
  // A name longer than 29 characters is cut to 29 and still locks.
  Ring long_name(4, "A name that is longer than twenty-nine characters");
  EXPECT_EQ(std::string(long_name.rec.Name).size(), kCircNameMax);
  EXPECT_EQ(CircBufWrite(1, &long_name.rec, &value), kCircOk);
}

// The "VLB IQ Stream" record lives in the shared-data library's mapping: a
// service process that died with it open leaves a storage number behind,
// which in the next service process may belong to another buffer.
TEST(CircBuf, RecordLeftOpenByAnotherProcessIsOpenedAnew) {
  Ring fft(8, "Small Ring");
  CircBuf* vlb = VLB_Get_Stream_Ptr();
  ASSERT_NE(vlb, nullptr);
  // What the dead process left: the same storage number, a larger capacity,
  // and a name whose mutex exists here.
  *vlb = fft.rec;
  vlb->Capacity = 64;

  const auto block = Counting(100, 64);
  EXPECT_EQ(CircBufWrite(64, vlb, block.data()), kCircNotOpen);
  EXPECT_EQ(fft.rec.Written, 0u);

  testing::internal::CaptureStdout();
  ASSERT_EQ(CircBufOpen(vlb, 64, 4, kCircNoTimeout, "Left Ring"), kCircOk);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Left Ring allocated at address 0x"), std::string::npos) << out;
  EXPECT_EQ(out.find("0x0x"), std::string::npos) << out;
  EXPECT_EQ(CircBufWrite(64, vlb, block.data()), kCircOk);
  std::vector<std::int32_t> out_block(64);
  EXPECT_EQ(CircBufRead(nullptr, vlb, out_block.data(), 64), kCircOk);
  EXPECT_EQ(out_block, block);
  std::int32_t first = 0;
  EXPECT_EQ(CircBufWrite(1, &fft.rec, &first), kCircOk);
  EXPECT_EQ(fft.rec.Written, 1u);
  EXPECT_EQ(CircBufFree(vlb), kCircOk);
}

TEST(CircBuf, CfBlockRemovesTheOldest256) {
  Ring ring(kCfBufferCapacity, kCfBufferName, kCfBufferTimeoutMs, sizeof(double));
  std::vector<double> values(300);
  std::iota(values.begin(), values.end(), 0.0);
  ASSERT_EQ(CircBufWrite(300, &ring.rec, values.data()), kCircOk);
  std::vector<double> block(kCfBlockElements);
  ASSERT_EQ(CircBufReadCfBlock(&ring.rec, block.data()), kCircOk);
  EXPECT_EQ(block.front(), 0.0);
  EXPECT_EQ(block.back(), 255.0);
  std::uint32_t held = 0;
  ASSERT_EQ(CircBufCount(&ring.rec, &held), kCircOk);
  EXPECT_EQ(held, 44u);
  EXPECT_EQ(CircBufReadCfBlock(&ring.rec, block.data()), kCircNotEnough);
}

TEST(CircBuf, ReadUpToTakesWhatIsHeld) {
  Ring ring(16);
  const auto data = Counting(0, 5);
  ASSERT_EQ(CircBufWrite(5, &ring.rec, data.data()), kCircOk);
  std::vector<std::int32_t> out(16);
  std::uint32_t got = 0;
  EXPECT_EQ(CircBufReadUpTo(&ring.rec, out.data(), 12, &got), kCircOk);
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(CircBufReadUpTo(&ring.rec, out.data(), 12, &got), kCircOk);
  EXPECT_EQ(got, 0u);
}

// The stream codes as a writer and a reader on two threads see them.
TEST(CircBuf, StreamCodesWithWriterAndReaderThreads) {
  Ring ring(16, "Two Thread Ring");
  std::vector<int> writer_codes;
  std::vector<int> reader_codes;
  std::atomic<int> phase{0};

  std::thread writer([&] {
    const auto block = Counting(0, 4);
    for (int k = 0; k < 5; ++k) writer_codes.push_back(StreamStatusOf(CircBufWrite(4, &ring.rec, block.data())));
    phase = 1;
    while (phase != 2) std::this_thread::yield();
    writer_codes.push_back(StreamStatusOf(CircBufWrite(4, &ring.rec, block.data())));
  });
  std::thread reader([&] {
    while (phase != 1) std::this_thread::yield();
    std::vector<std::int32_t> out(16);
    reader_codes.push_back(StreamStatusOf(CircBufRead(nullptr, &ring.rec, out.data(), 16)));
    reader_codes.push_back(StreamStatusOf(CircBufRead(nullptr, &ring.rec, out.data(), 1)));
    CircBufFree(&ring.rec);
    phase = 2;
  });
  writer.join();
  reader.join();
  EXPECT_EQ(writer_codes, (std::vector<int>{0, 0, 0, 0, STREAM_OVERWRITTEN, STREAM_NOT_OPEN}));
  EXPECT_EQ(reader_codes, (std::vector<int>{0, STREAM_NOT_ENOUGH}));
}

TEST(CircBuf, WaitTimesOutWhileAnotherThreadHoldsTheBuffer) {
  Ring ring(8, "Held Ring", 10);
  ASSERT_EQ(CircBufLock(&ring.rec), kCircOk);
  int result = -100;
  std::thread other([&] {
    std::int32_t value = 1;
    result = CircBufWrite(1, &ring.rec, &value);
  });
  other.join();
  EXPECT_EQ(result, kCircTimedOut);
  EXPECT_EQ(StreamStatusOf(result), STREAM_OTHER_ERROR);
  EXPECT_EQ(CircBufUnlock(&ring.rec), kCircOk);
}

// Elements come out whole and in order while both sides run at once.
TEST(CircBuf, ConcurrentWriterAndReaderKeepOrder) {
  Ring ring(64, "Busy Ring");
  constexpr std::int32_t kTotal = 20000;
  std::thread writer([&] {
    for (std::int32_t next = 0; next < kTotal; next += 8) {
      const auto block = Counting(next, 8);
      CircBufWrite(8, &ring.rec, block.data());
    }
  });
  std::int32_t last = -1;
  bool ordered = true;
  std::vector<std::int32_t> out(64);
  while (last < kTotal - 1) {
    std::uint32_t got = 0;
    ASSERT_EQ(CircBufReadUpTo(&ring.rec, out.data(), 16, &got), kCircOk);
    for (std::uint32_t k = 0; k < got; ++k) {
      ordered = ordered && out[k] > last;
      last = out[k];
    }
  }
  writer.join();
  EXPECT_TRUE(ordered);
}

TEST(CircBuf, ReporterPrintsAChangedStatusOnce) {
  StreamStatusReporter reporter;
  testing::internal::CaptureStdout();
  reporter.Report("VLB IQ Stream", kCircOverflow);
  reporter.Report("VLB IQ Stream", kCircOverflow);
  reporter.Report("VLB IQ Stream", kCircNotOpen);
  reporter.Report("VLB IQ Stream", kCircOk);
  reporter.Report("VLB IQ Stream", kCircNotOpen);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "VLB IQ Stream write error!  6201\nVLB IQ Stream write error!  6203\n"
            "VLB IQ Stream write error!  6203\n");
}

}  // namespace
}  // namespace sheave
