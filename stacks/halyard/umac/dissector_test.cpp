// An outside dissector reads the cell: the BSCH, BNCH and AACH blocks that
// the test radio decodes from the modulated downlink go as GSMTAP datagrams
// (UDP port 4729) into a capture file, which Debian's tshark dissects.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "stacks/framework/test_folder.h"
#include "stacks/halyard/umac/umac_fixture.h"
#include "testing/command_output.h"
#include "testing/tetra_radio/llc_pdus.h"
#include "testing/tetra_radio/tetra_radio.h"

namespace {
namespace dissector_test {

using namespace halyard;
using namespace halyard::umac;
using namespace halyard::umac::testing;
namespace radio = tetra_radio;

enum GsmtapTetra : std::uint8_t { kBsch = 1, kAach = 2, kSchF = 5, kBnch = 6, kStch = 7 };

void Be16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v >> 8));
  s.push_back(static_cast<char>(v));
}
void Be32(std::string& s, std::uint32_t v) {
  Be16(s, v >> 16);
  Be16(s, v & 0xFFFF);
}
void Le32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

// A capture file of raw IPv4 packets (link type 101), each one UDP datagram
// to port 4729 carrying a GSMTAP header and one TETRA block's packed bits.
class GsmtapCapture {
 public:
  GsmtapCapture() {
    Le32(file_, 0xA1B2C3D4);
    file_ += std::string("\x02\x00\x04\x00", 4);
    Le32(file_, 0);
    Le32(file_, 0);
    Le32(file_, 65535);
    Le32(file_, 101);
  }
  void Add(GsmtapTetra channel, std::uint32_t timeslot, std::uint32_t frame_number, const radio::Bits& bits) {
    std::string gsmtap;
    gsmtap.push_back(2);  // version
    gsmtap.push_back(4);  // header length in words
    gsmtap.push_back(5);  // TETRA air interface
    gsmtap.push_back(static_cast<char>(timeslot));
    Be16(gsmtap, 0);  // ARFCN
    gsmtap.push_back(0);
    gsmtap.push_back(0);
    Be32(gsmtap, frame_number);
    gsmtap.push_back(static_cast<char>(channel));
    gsmtap += std::string(3, '\0');
    for (std::uint8_t b : radio::BytesOfBits(bits)) gsmtap.push_back(static_cast<char>(b));
    std::string udp;
    Be16(udp, 4729);
    Be16(udp, 4729);
    Be16(udp, static_cast<std::uint32_t>(8 + gsmtap.size()));
    Be16(udp, 0);
    udp += gsmtap;
    std::string ip = std::string("\x45\x00", 2);
    Be16(ip, static_cast<std::uint32_t>(20 + udp.size()));
    ip += std::string("\x00\x00\x40\x00\x40\x11\x00\x00\x7f\x00\x00\x01\x7f\x00\x00\x01", 16);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 20; i += 2) sum += static_cast<std::uint8_t>(ip[i]) << 8 | static_cast<std::uint8_t>(ip[i + 1]);
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    ip[10] = static_cast<char>(~sum >> 8);
    ip[11] = static_cast<char>(~sum);
    ip += udp;
    Le32(file_, ++packets_);
    Le32(file_, 0);
    Le32(file_, static_cast<std::uint32_t>(ip.size()));
    Le32(file_, static_cast<std::uint32_t>(ip.size()));
    file_ += ip;
  }
  const std::string& Bytes() const { return file_; }

 private:
  std::string file_;
  std::uint32_t packets_ = 0;
};

// The value tshark shows for `field` in one packet's dissection: the number
// in parentheses at the end of its line, else the text after the colon.
std::string Shown(const std::string& packet, const std::string& field) {
  const std::size_t at = packet.find("\n" + std::string(8, ' ') + field + ": ");
  const std::size_t at_deeper = packet.find(" " + field + ": ");
  const std::size_t start = at != std::string::npos ? at : at_deeper;
  if (start == std::string::npos) return "missing";
  const std::size_t colon = packet.find(": ", start + 1) + 2;
  std::string line = packet.substr(colon, packet.find('\n', colon) - colon);
  if (!line.empty() && line.back() == ')') {
    const std::size_t open = line.rfind('(');
    return line.substr(open + 1, line.size() - open - 2);
  }
  return line;
}

// tshark's dissection (-V) of `capture`, written to the file `name`: its
// whole text and the text of each packet ("Frame N:" on); `ok` false when
// tshark failed.
struct Dissection {
  bool ok = false;
  std::string text;
  std::vector<std::string> packets;
};
Dissection Dissect(const GsmtapCapture& capture, const std::string& name) {
  stk::testing::TestFolder folder;
  const std::string file = folder.Write(name, capture.Bytes());
  int status = 0;
  Dissection d;
  d.text = q4700_test::CommandOutput(
      std::string("HOME=") + folder.path.string() + " " + TSHARK_PATH + " -n -r " + file + " -V 2>/dev/null", status);
  d.ok = status == 0;
  for (std::size_t at = d.text.find("Frame 1:"); at != std::string::npos;) {
    const std::size_t next = d.text.find("\nFrame ", at + 1);
    d.packets.push_back(d.text.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next == std::string::npos ? next : next + 1;
  }
  return d;
}

// Every SYNC slot of three frames: BSCH with the cell's code and the slot's
// time, BNCH with the configured carrier and location area, the AACH of an
// idle timeslot (function 3, both fields unallocated) or of the control
// channel (function 0, access code A with base frame-length 2 in both).
TEST(HalyardDissector, TsharkReadsTheCellsBroadcastBlocks) {
  if (std::string(TSHARK_PATH).empty()) GTEST_SKIP() << "tshark is not installed";
  UmacFixture f;
  CellConfig cell;
  f.umac.HandleMsg(CellModeRequest(cell));
  const radio::DownlinkReading reading = radio::ReadDownlink(f.Generate(12));
  ASSERT_TRUE(reading.synchronised);
  GsmtapCapture capture;
  struct Expected {
    unsigned timeslot, frame;
  };
  std::vector<Expected> sent;
  for (const radio::DownlinkSlot& s : reading.slots) {
    if (s.kind != radio::DownlinkSlot::Kind::kSync || !s.block1_ok || !s.block2_ok) continue;
    const radio::SyncPdu p = radio::ParseSync(s.block1);
    radio::Bits aach;
    radio::PutField(aach, s.aach, 14);
    capture.Add(kBsch, p.timeslot, p.frame, s.block1);
    capture.Add(kBnch, p.timeslot, p.frame, s.block2);
    capture.Add(kAach, p.timeslot, p.frame, aach);
    sent.push_back({p.timeslot, p.frame});
  }
  ASSERT_GE(sent.size(), 6u);
  const Dissection d = Dissect(capture, "cell.pcap");
  ASSERT_TRUE(d.ok) << d.text;
  const std::vector<std::string>& packets = d.packets;
  ASSERT_EQ(packets.size(), 3 * sent.size()) << d.text;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const std::string& bsch = packets[3 * i];
    const std::string& bnch = packets[3 * i + 1];
    const std::string& aach = packets[3 * i + 2];
    SCOPED_TRACE(bsch + bnch + aach);
    EXPECT_EQ(Shown(bsch, "colour-code"), std::to_string(cell.colour_code));
    EXPECT_EQ(Shown(bsch, "mcc"), std::to_string(cell.mcc));
    EXPECT_EQ(Shown(bsch, "mnc"), std::to_string(cell.mnc));
    EXPECT_EQ(Shown(bsch, "timeslot-number"), std::to_string(sent[i].timeslot));
    EXPECT_EQ(Shown(bsch, "frame-number"), std::to_string(sent[i].frame));
    EXPECT_EQ(Shown(bsch, "multiple-frame-number"), "1");
    EXPECT_EQ(Shown(bnch, "main-carrier"), std::to_string(cell.main_carrier));
    EXPECT_EQ(Shown(bnch, "frequency-band"), std::to_string(cell.band));
    EXPECT_EQ(Shown(bnch, "offset"), std::to_string(cell.offset));
    EXPECT_EQ(Shown(bnch, "la"), std::to_string(cell.location_area));
    const bool control = sent[i].timeslot == 0;
    EXPECT_EQ(Shown(aach, "function"), control ? "0" : "3");
    EXPECT_EQ(Shown(aach, "field1"), control ? "2" : "0");
    EXPECT_EQ(Shown(aach, "field2"), control ? "2" : "0");
  }
}

// The cell's answers read by tshark: a MAC-RESOURCE that carries a
// BL-UDATA to a mobile with the slot grant its capacity request asked for
// (EN 300 392-2 clauses 21.4.3.1 and 21.5.6): the mobile's SSI, the length
// indication in octets, the capacity allocation of two slots and the
// granting delay; and a MAC-RESOURCE filling the slot (length 34).
TEST(HalyardDissector, TsharkReadsTheCellsMacResource) {
  if (std::string(TSHARK_PATH).empty()) GTEST_SKIP() << "tshark is not installed";
  constexpr std::uint32_t kSsi = 0x0F4242;
  UmacFixture f;
  CellConfig cell;
  f.umac.HandleMsg(CellModeRequest(cell));
  // The mobile asks for two slots (MAC-DATA, capacity request, reservation
  // requirement 2) with a BL-UDATA of 8 bits.
  radio::Bits request;
  radio::PutField(request, 0, 2), radio::PutField(request, 0, 1), radio::PutField(request, 0, 1);
  radio::PutField(request, 0, 2), radio::PutField(request, kSsi, 24);
  radio::PutField(request, 1, 1), radio::PutField(request, 0, 1), radio::PutField(request, 2, 4), radio::PutField(request, 0, 1);
  radio::PutField(request, 2, 4), radio::PutField(request, 0xA5, 8);
  request.resize(268, 0);
  phy::SlotBlock up{};
  up.slot_counter = 0;
  up.burst_kind = phy::kBurstSchF;
  up.check_flags = phy::kCheckBlock1;
  const auto bytes = radio::BytesOfBits(request);
  std::copy(bytes.begin(), bytes.end(), up.payload);
  f.umac.HandleDecodedUplink(up);
  // Layer 3 sends it 40 bits of BL-UDATA, and a second PDU of 212 bits.
  DlPdu short_pdu;
  short_pdu.handle = 1, short_pdu.address = kSsi, short_pdu.length = 40;
  f.umac.HandleMsg(DlPduRequest(short_pdu));
  std::vector<IqPair> iq = f.Generate(8);
  DlPdu full = short_pdu;
  full.handle = 2, full.address = kSsi + 1, full.length = 268 - 43 - 4;
  f.umac.HandleMsg(DlPduRequest(full));
  const std::vector<IqPair> more = f.Generate(12);
  iq.insert(iq.end(), more.begin(), more.end());
  const radio::DownlinkReading reading = radio::ReadDownlink(iq);
  ASSERT_TRUE(reading.synchronised);
  GsmtapCapture capture;
  std::size_t blocks = 0;
  for (const radio::DownlinkSlot& s : reading.slots) {
    if (s.kind != radio::DownlinkSlot::Kind::kNormal1 || !s.block1_ok) continue;
    const radio::MacResourceHeader h = radio::ParseMacResource(s.block1);
    if (h.address != kSsi && h.address != kSsi + 1) continue;
    capture.Add(kSchF, 0, 1, s.block1);
    ++blocks;
  }
  ASSERT_EQ(blocks, 2u);
  const Dissection d = Dissect(capture, "answers.pcap");
  ASSERT_TRUE(d.ok) << d.text;
  ASSERT_GE(d.packets.size(), 2u) << d.text;
  const std::string &first_pdu = d.packets[0], &second_pdu = d.packets[1];
  SCOPED_TRACE(d.text);
  EXPECT_EQ(Shown(first_pdu, "ssi"), std::to_string(kSsi));
  EXPECT_EQ(Shown(first_pdu, "lengthIndication"), std::to_string((43 + 9 + 4 + 40 + 7) / 8));
  EXPECT_EQ(Shown(first_pdu, "capacity-allocation"), "2");
  EXPECT_EQ(Shown(first_pdu, "granting-delay"), "0");
  EXPECT_EQ(Shown(second_pdu, "ssi"), std::to_string(kSsi + 1));
  EXPECT_EQ(Shown(second_pdu, "lengthIndication"), "34");
}

// The neighbour-cell broadcast read by tshark: frame 2's full slot carries
// a MAC-RESOURCE to all mobiles whose BL-UDATA holds the MLE's
// D-NWRK-BROADCAST, its four configured cells taking 265 bits: length
// indication 34, rounded up. (tshark's reading of the PDU's own elements
// departs from EN 300 392-2 18.4.1.4.1; the test radio reads those.)
TEST(HalyardDissector, TsharkReadsTheNeighbourCellBroadcast) {
  if (std::string(TSHARK_PATH).empty()) GTEST_SKIP() << "tshark is not installed";
  struct Neighbour {
    std::uint32_t carrier, location_area;
  };
  const Neighbour cells[4] = {{1234, 0x0101}, {4000, 0x3FFF}, {7, 0x0002}, {4095, 0x2000}};
  StructCfgData cfg{};
  cfg.UmacChannelCfg.StartTetraFrame = static_cast<std::int32_t>(kSlotModulo);
  cfg.Dnwrk.SendFrame = 1 << 1;
  std::int32_t* settings[4] = {&cfg.Dnwrk.Cell_1, &cfg.Dnwrk.Cell_2, &cfg.Dnwrk.Cell_3, &cfg.Dnwrk.Cell_4};
  for (int k = 0; k < 4; ++k) *settings[k] = static_cast<std::int32_t>(cells[k].carrier << 14 | cells[k].location_area);
  UmacFixture f;
  f.umac.SetCfgData(&cfg);
  f.umac.HandleMsg(CellModeRequest(CellConfig{}));
  std::vector<std::uint32_t> numbers;
  const radio::DownlinkReading reading = radio::ReadDownlink(f.Generate(4 * 4, &numbers));
  ASSERT_TRUE(reading.synchronised);
  GsmtapCapture capture;
  for (const radio::DownlinkSlot& s : reading.slots) {
    if (s.kind != radio::DownlinkSlot::Kind::kNormal1 || !s.block1_ok) continue;
    if (radio::ParseMacResource(s.block1).address != 0xFFFFFF) continue;
    capture.Add(kSchF, 0, 2, s.block1);
  }
  const Dissection d = Dissect(capture, "nwrk.pcap");
  ASSERT_TRUE(d.ok) << d.text;
  ASSERT_EQ(d.packets.size(), 4u) << d.text;  // frame 2 of each timeslot
  for (const std::string& packet : d.packets) {
    SCOPED_TRACE(packet);
    EXPECT_EQ(Shown(packet, "ssi"), "16777215");
    EXPECT_EQ(Shown(packet, "lengthIndication"), "34");
    EXPECT_EQ(Shown(packet, "bl-udata"), "5");  // MLE
    EXPECT_EQ(Shown(packet, "mle"), "2");       // D-NWRK-BROADCAST
  }
}

// Signalling stolen from speech read by tshark: the first half slot of a
// speech timeslot (STCH) carries a MAC-RESOURCE with a BL-UDATA to the
// channel's mobile, its length in octets, then a null PDU whose length
// indication says the second half is stolen too (62).
TEST(HalyardDissector, TsharkReadsAStolenHalfSlot) {
  if (std::string(TSHARK_PATH).empty()) GTEST_SKIP() << "tshark is not installed";
  constexpr std::uint32_t kSsi = 0x0F4242;
  UmacFixture f;
  f.umac.HandleMsg(CellModeRequest(CellConfig{}));
  f.umac.Raw_Switch_Channel(2, UmacChannel_TchSpeech, 0, kSsi, 2);
  DlPdu pdu;
  pdu.handle = 1, pdu.timeslot = 2, pdu.address = kSsi, pdu.length = 40;
  f.umac.HandleMsg(DlPduRequest(pdu));
  const radio::DownlinkReading reading = radio::ReadDownlink(f.Generate(16));
  ASSERT_TRUE(reading.synchronised);
  GsmtapCapture capture;
  for (const radio::DownlinkSlot& s : reading.slots) {
    if (s.kind != radio::DownlinkSlot::Kind::kNormal2 || !s.block1_ok) continue;
    if (radio::ParseMacResource(s.block1).address != kSsi) continue;
    capture.Add(kStch, 2, 1, s.block1);
    capture.Add(kStch, 2, 1, radio::Bits(s.block1.begin() + 88, s.block1.end()));
  }
  const Dissection d = Dissect(capture, "stolen.pcap");
  ASSERT_TRUE(d.ok) << d.text;
  ASSERT_GE(d.packets.size(), 2u) << d.text;
  SCOPED_TRACE(d.text);
  EXPECT_EQ(Shown(d.packets[0], "ssi"), std::to_string(kSsi));
  EXPECT_EQ(Shown(d.packets[0], "lengthIndication"), std::to_string((43 + 4 + 40 + 7) / 8));
  EXPECT_EQ(Shown(d.packets[1], "lengthIndication"), "62");
}

}  // namespace dissector_test
}  // namespace
