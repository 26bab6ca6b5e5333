// The front end's broadcast data on the air: layer 3's cell configuration
// handed to the real upper MAC, its downlink read back by the test radio's
// reader, and the SYSINFO fields (EN 300 392-2 21.4.4.1 with the MLE's
// location area, subscriber class and BS service details in its TM-SDU)
// compared with what the front end asked for.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "stacks/halyard/layer3/l3_fixture.h"
#include "stacks/halyard/umac/umac_fixture.h"

namespace halyard::l3 {
namespace broadcast_air_test {

namespace radio = tetra_radio;

struct Sysinfo {
  unsigned carrier, band, offset, duplex, reverse, scch, txpwr, rxlev, access, timeout, location_area,
      subscriber_class, service_details;
  bool operator==(const Sysinfo&) const = default;
};

// Every SYSINFO of `slots` downlink slots of an upper MAC configured with `cell_mode`.
std::vector<Sysinfo> SysinfoOnAir(const StructBsTetraMsg& cell_mode, std::uint32_t slots) {
  umac::testing::UmacFixture f;
  f.umac.HandleMsg(cell_mode);
  const radio::DownlinkReading reading = radio::ReadDownlink(f.Generate(slots));
  EXPECT_TRUE(reading.synchronised);
  std::vector<Sysinfo> out;
  for (const radio::DownlinkSlot& s : reading.slots) {
    if (s.kind != radio::DownlinkSlot::Kind::kNormal2) continue;
    for (const radio::Bits* b : {&s.block1, &s.block2}) {
      const bool ok = b == &s.block1 ? s.block1_ok : s.block2_ok;
      if (!ok || radio::Field(*b, 0, 4) != 0b1000u) continue;  // broadcast, SYSINFO
      const auto f = [&](std::size_t at, unsigned width) { return static_cast<unsigned>(radio::Field(*b, at, width)); };
      out.push_back({f(4, 12), f(16, 4), f(20, 2), f(22, 3), f(25, 1), f(26, 2), f(28, 3), f(31, 4), f(35, 4),
                     f(39, 4), f(82, 14), f(96, 16), f(112, 12)});
    }
  }
  return out;
}

class BroadcastOnAir : public testing::L3Fixture {
 protected:
  // Applies the broadcast data (the first time through the cell's
  // synchronisation) and returns the cell configuration layer 3 sent last.
  StructBsTetraMsg Apply(const StructCellBroadcast& d) {
    StructTetraDllSap r{};
    r.ulType = TETRA_BROADCAST_DATA_REQUEST;
    std::memcpy(r.aulWords, &d, sizeof d);
    sent_.clear();
    l3_.HandleApiMsg(r);
    Synced();
    for (auto it = sent_.rbegin(); it != sent_.rend(); ++it) {
      if (it->ucType == BsTetraMsgType_CellModeRequest) return *it;
    }
    ADD_FAILURE() << "no cell configuration sent";
    return {};
  }
};

TEST_F(BroadcastOnAir, SysinfoCarriesTheFrontEndsBroadcastData) {
  Attach();
  struct Case {
    const char* name;
    StructCellBroadcast d;
    Sysinfo expected;
  };
  StructCellBroadcast first = testing::CellBroadcast();
  first.ColourCode = 17;
  first.SubscriberClass = 0x1234;
  first.SdsTlAddressingMethod = 0;
  first.ServiceFlags[0] = first.ServiceFlags[1] = first.ServiceFlags[6] = 1;  // registration, de-registration, voice
  StructCellBroadcast second = first;
  second.MainCarrierNumber = 3601;
  second.NumbeOfCommonControlChannels = 0;
  second.MsTxpwrMaxCell = 2;
  second.RxlevAccessMin = 12;
  second.AccessParameter = 2;
  second.RadioDownlinkTimeout = 4;
  second.LocationArea = 0;  // sent as 1
  second.SubscriberClass = 0xFFFF;
  second.ServiceFlags[1] = 0;
  second.ServiceFlags[3] = 1;  // minimum mode: never offered
  const Case cases[] = {
      {"first", first, {3600, 3, 1, 2, 0, 1, 5, 3, 6, 9, 77, 0x1234, 0xD20}},
      {"changed", second, {3601, 3, 1, 2, 0, 0, 2, 12, 2, 4, 1, 0xFFFF, 0x920}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Sysinfo> on_air = SysinfoOnAir(Apply(c.d), 40);
    ASSERT_GE(on_air.size(), 3u);
    for (const Sysinfo& s : on_air) EXPECT_EQ(s, c.expected);
  }
}

}  // namespace broadcast_air_test
}  // namespace halyard::l3
