// The burst stream against a UDP listener of the test: one frame per
// streamed burst, each frame's CRC-8 checked with CRC-8/SMBUS, the packed
// time fields against Python's datetime for the same instants.
#include "stacks/bowline/frontend/burst_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/crc.h"
#include "testing/loopback_udp.h"

namespace bowline {
namespace {

using Listener = q4700_test::LoopbackListener;

SlotBurstRecord Burst(std::int64_t seconds, std::uint16_t ms) {
  SlotBurstRecord b{};
  b.source0 = 1;
  b.source1 = 2;
  b.time_s = static_cast<std::uint64_t>(seconds);
  b.time_ms = ms;
  b.common_slot_counter = 0x1234;
  b.voice_burst_index = 0xB0;
  b.time_slot = 0xB1;
  b.stPayLoad.eLogicalChannel = LogicalChannel::kVoice;
  b.stPayLoad.bits = 27 * 8;
  b.stPayLoad.ucLogicalChannelCrc = 1;
  b.stPayLoad.reserved = 0x15;
  for (int i = 0; i < 28; ++i) b.stPayLoad.data[i] = static_cast<std::uint8_t>(0x40 + i);
  return b;
}

template <std::size_t Bytes>
void SetPart(BurstPart<Bytes>& part, std::uint32_t kind, std::uint16_t bits) {
  part.eLogicalChannel = static_cast<LogicalChannel>(kind);
  part.bits = bits;
}

std::uint64_t FrameTime(const std::vector<std::uint8_t>& f) {
  std::uint64_t t = 0;
  for (int i = 5; i < 13; ++i) t = (t << 8) | f[i];
  return t;
}

// The packed time stamps Python's datetime gives for the instants.
std::vector<std::uint64_t> PythonPackedTimes(const std::vector<std::pair<std::int64_t, int>>& instants) {
  std::string list;
  for (const auto& [s, ms] : instants) list += "(" + std::to_string(s) + "," + std::to_string(ms) + "),";
  const std::string script =
      "import datetime\n"
      "for s, ms in [" + list + "]:\n"
      "    d = datetime.datetime.fromtimestamp(s, tz=datetime.timezone.utc)\n"
      "    v = d.year\n"
      "    for value, bits in ((d.month, 4), (d.day, 5), (d.hour, 5), (d.minute, 6), (d.second, 6), (ms, 10)):\n"
      "        v = (v << bits) | value\n"
      "    print(v)\n";
  const std::string command = std::string(PYTHON3_PATH) + " -c '" + script + "'";
  std::vector<std::uint64_t> out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  unsigned long long v = 0;
  while (std::fscanf(p, "%llu", &v) == 1) out.push_back(v);
  ::pclose(p);
  return out;
}

TEST(BurstStream, EachBurstArrivesAsOneFrameWithItsCrcAndPythonsCalendarTime) {
  Listener listener;
  BurstStream stream;
  // The address written with leading zeros reaches the same listener.
  ASSERT_TRUE(stream.Reconnect(u"127.000.000.001", listener.port()));
  const std::vector<std::pair<std::int64_t, int>> instants = {
      {0, 0}, {951782400, 1}, {1798761599, 999}, {2147483648, 500}, {4102444800, 123}, {1234567890, 42}};
  const auto expected = PythonPackedTimes(instants);
  ASSERT_EQ(expected.size(), instants.size());
  for (std::size_t i = 0; i < instants.size(); ++i) {
    SCOPED_TRACE(instants[i].first);
    const SlotBurstRecord b = Burst(instants[i].first, static_cast<std::uint16_t>(instants[i].second));
    stream.SendBurstTrace(&b, {400'000'000, 410'000'000});
    const auto f = listener.Next();
    ASSERT_GE(f.size(), 21u);
    EXPECT_EQ(f[0], 0x7F);
    EXPECT_EQ((f[1] << 8) | f[2], static_cast<int>(f.size()));
    EXPECT_EQ(f.back(), 0xFE);
    const auto crc = static_cast<std::uint8_t>(plat::kCrc8Smbus(f.data() + 4, f.size() - 5));
    EXPECT_EQ(f[3], crc == 0 ? 0xFF : crc);
    EXPECT_EQ(FrameTime(f), expected[i]);
    EXPECT_EQ(f[13], 1);  // burst code 2
    EXPECT_EQ((f[14] << 8) | f[15], 0x1234);  // W0: the common slot counter
    EXPECT_EQ(f[16], 0xB1);
    EXPECT_EQ(f[17], 0xB0);
    // No frequency of its own: the uplink frequency, 400 MHz in 5 bytes.
    EXPECT_EQ(f[18], 0x01);
    EXPECT_EQ(f[19] * 0x1'0000'0000ull + ((f[20] << 24u) | (f[21] << 16) | (f[22] << 8) | f[23]), 400'000'000u);
    // One item: slot 0 cut to the stream's 27 bytes, flag A in bit 0, flags B above.
    EXPECT_EQ(f[24], 1);
    EXPECT_EQ((f[25] << 8) | f[26], 27 * 8);
    EXPECT_EQ(f[27], 9);
    EXPECT_EQ(f[28], 0x40);
    EXPECT_EQ(f[28 + 26], 0x40 + 26);
    EXPECT_EQ(f[28 + 27], 0x2B);
  }
  EXPECT_TRUE(listener.Next(100).empty());
}

TEST(BurstStream, BurstsWithoutAFirstItemGoOnlyWithKind26InTheSixth) {
  Listener listener;
  BurstStream stream;
  ASSERT_TRUE(stream.Reconnect(u"127.0.0.1", listener.port()));
  SlotBurstRecord b = Burst(1798761599, 0);
  SetPart(b.stPayLoad, 0, 0);
  SetPart(b.stEmbRevData, 26, 32);
  stream.SendBurstTrace(&b, {});
  const auto f = listener.Next();
  ASSERT_FALSE(f.empty());
  EXPECT_EQ(f[18], 0x00);  // no frequency anywhere
  EXPECT_EQ(f[19], 1);
  EXPECT_EQ(f[22], 26);
  SetPart(b.stEmbRevData, 21, 32);
  stream.SendBurstTrace(&b, {});
  stream.SendBurstTrace(nullptr, {});
  EXPECT_TRUE(listener.Next(200).empty());
}

TEST(BurstStream, EmptyAddressOrPortZeroLeavesTheStreamClosed) {
  BurstStream stream;
  EXPECT_FALSE(stream.Reconnect(u"", 40555));
  EXPECT_FALSE(stream.Reconnect(u"127.0.0.1", 0));
  EXPECT_FALSE(stream.IsOpen());
  EXPECT_TRUE(stream.Reconnect(u"127.0.0.1", 40555));
  EXPECT_TRUE(stream.IsOpen());
}

TEST(BurstStream, StreamAddressLosesLeadingZerosOfEachPart) {
  EXPECT_EQ(StreamAddressText(u"010.000.001.005"), "10.0.1.5");
  EXPECT_EQ(StreamAddressText(u"192.168.0.1"), "192.168.0.1");
  EXPECT_EQ(StreamAddressText(std::u16string_view(u"10.0.0.7\0junk", 13)), "10.0.0.7");
}

TEST(BurstStream, SourceItemsSkipEmptyAndUnstreamedKinds) {
  SlotBurstRecord b = Burst(0, 0);
  SetPart(b.stSlotType, 30, 8);  // 27 to 35 are not streamed
  SetPart(b.cach, 3, 200);       // cut to the 3-byte area
  SetPart(b.error_map, 39, 576);  // the error map is not streamed
  // Each flag names the value it validates; the others stay out of the frame.
  b.flags = kBurstFlagCarrierValid | kBurstFlagFrequencyErrorValid | kBurstFlagDecoded | kBurstFlagTimingValid | 0x06;
  b.carrier_hz = 123;
  b.frequency_error = -2;
  b.bit_errors = 9;
  b.timing_offset_us = 7;
  stk::StreamFrameSource s{};
  ASSERT_TRUE(Raw_FillStreamSource(b, {1, 2}, &s));
  EXPECT_EQ(s.item_count, 2);
  EXPECT_EQ(s.items[1].kind, 3);
  EXPECT_EQ(s.items[1].bit_count, 24);
  EXPECT_EQ(s.option_bits, 0x39);
  EXPECT_EQ(s.frequency_hz, 123u);
  EXPECT_EQ(s.O8, 0xFFFEu);
  EXPECT_EQ(s.O16, 9u);
  EXPECT_EQ(s.O32, 7u);
  SetPart(b.stPayLoad, 0, 0);
  SetPart(b.cach, 0, 0);
  EXPECT_FALSE(Raw_FillStreamSource(b, {}, &s));
  EXPECT_EQ(PackStreamTime(-1, 0), 0u);
}

}  // namespace
}  // namespace bowline
