// The upper MAC's slots on the stream: every generated downlink slot but a
// synchronisation slot, and every uplink burst that passed a check, reach a
// listener on the loopback as datagrams with their direction and slot time.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "stacks/halyard/trace_stream/field_trace_stream.h"
#include "stacks/halyard/umac/umac_fixture.h"
#include "testing/loopback_udp.h"

namespace halyard::trace_stream {
namespace {

using umac::testing::UmacFixture;

struct Streamed : UmacFixture {
  Streamed() {
    umac.SetSlotObserver(
        [](void* self, const phy::SlotBlock& block, std::uint8_t code) {
          auto& me = *static_cast<Streamed*>(self);
          me.codes.push_back(code);
          me.stream.Stream_SendBurst(block, code);
        },
        this);
    EXPECT_EQ(stream.StreamSocket_Open("127.0.0.1", static_cast<std::uint16_t>(listener.port())),
              stk::StreamSocket::OpenResult::kOpen);
  }
  q4700_test::LoopbackListener listener;
  FieldTraceStream stream;
  std::vector<std::uint8_t> codes;
};

TEST(HalyardSlotStream, DownlinkSlotsAndCheckedUplinkBurstsAreStreamed) {
  Streamed s;
  umac::testing::CellConfig cell;
  s.umac.HandleMsg(umac::testing::CellModeRequest(cell));
  std::vector<std::uint32_t> numbers;
  s.Generate(8, &numbers);
  ASSERT_EQ(s.codes, std::vector<std::uint8_t>(8, 1));
  for (std::size_t k = 0; k < 8; ++k) {
    const std::vector<std::uint8_t> d = s.listener.Next();
    ASSERT_EQ(d.size(), kStreamPacketBytes);
    EXPECT_EQ(d[0], 0x21);
    EXPECT_EQ(d[3], 222);
    EXPECT_EQ((d[4] << 8) | d[5], static_cast<int>(k));  // packet number
    EXPECT_EQ(d[9], 1);                                   // downlink
    EXPECT_EQ(d[92], 0x0D);
  }
  // An uplink burst that passed its check goes out; one that failed it not.
  phy::SlotBlock up{};
  up.slot_counter = numbers.back() + 4;
  up.burst_kind = phy::kBurstSchF;
  up.handled = 1;
  up.check_flags = phy::kCheckBlock1;
  s.umac.HandleDecodedUplink(up);
  up.check_flags = 0;
  s.umac.HandleDecodedUplink(up);
  EXPECT_EQ(s.codes.size(), 9u);
  const std::vector<std::uint8_t> d = s.listener.Next();
  ASSERT_EQ(d.size(), kStreamPacketBytes);
  EXPECT_EQ(d[9], 2);  // uplink
  EXPECT_TRUE(s.listener.Next(200).empty());
}

TEST(HalyardSlotStream, SynchronisationSlotsAreNotStreamed) {
  Streamed s;
  s.umac.HandleMsg(umac::testing::ModeRequest(BsTetraMsgType_SyncModeRequest));
  s.Generate(8);
  EXPECT_TRUE(s.codes.empty());
  EXPECT_TRUE(s.listener.Next(200).empty());
}

}  // namespace
}  // namespace halyard::trace_stream
