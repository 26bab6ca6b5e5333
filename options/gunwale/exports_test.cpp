// The library as the front end and the signal service see it: loaded with
// the dynamic loader and driven through its exports. The generator's stream
// is interpolated to the receive rate and looped back into the receive
// entry; the UDP slot interface talks to a peer socket on the loopback
// interface; the CSV logs are written and read back.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "options/gunwale/acses.h"
#include "options/gunwale/files.h"
#include "options/gunwale/loopback_signal.h"
#include "streaming/iq_stream.h"
#include "testing/dynamic_symbols.h"

namespace {

namespace fs = std::filesystem;

// The calls go through these pointers without any check, so each signature must match its export
// exactly.
struct Exports {
  int (*write_rx)(const IqPair*, std::uint32_t);
  int (*read_tx)(IqPair*, std::uint32_t*);
  int (*configure)(unsigned, int);
  int (*config_gen)(int, int, char, char);
  int (*rf_measurements)(double*, double*, double*, double*, double*, double*, double*);
  int (*packet_counts)(int*, int*);
  int (*query_ber)(float*);
  int (*config_log)(const char*);
  int (*slot_map)(char, float*, char, std::uint32_t*, std::uint32_t*, int*, std::uint32_t*, float*, float*);
  int (*freq_constellation)(float*, unsigned*);
  int (*query_power)(float*, int*);
  int (*config_power)(float, float);
  int (*provide_eye)(double*, int*);
  int (*query_bit_sync)(int*);
};

using q4700_test::Bind;

class GunwaleExports : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves every symbol at load time, so an unresolved dependency fails here rather
    // than in the middle of a test.
    library_ = ::dlopen(GUNWALE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << ::dlerror();
    Bind(library_, "Ext_Write_RxIQ_Data", x.write_rx);
    Bind(library_, "Ext_Read_TxIQ_Data", x.read_tx);
    Bind(library_, "Opt_Configure", x.configure);
    Bind(library_, "Opt_ConfigGen", x.config_gen);
    Bind(library_, "Opt_RFMeasurements", x.rf_measurements);
    Bind(library_, "Opt_PacketCounts", x.packet_counts);
    Bind(library_, "Opt_QueryBER", x.query_ber);
    Bind(library_, "Opt_ConfigLog", x.config_log);
    Bind(library_, "Opt_ETH_SlotMap", x.slot_map);
    Bind(library_, "Opt_FreqConstellation", x.freq_constellation);
    Bind(library_, "Opt_QueryPower", x.query_power);
    Bind(library_, "Opt_ConfigPower", x.config_power);
    Bind(library_, "Opt_ProvideEyeData", x.provide_eye);
    Bind(library_, "Opt_QueryBitSync", x.query_bit_sync);
    // The pid keeps concurrent test processes apart. The folder is not created here.
    folder_ = fs::temp_directory_path() / ("gunwale_logs_" + std::to_string(::getpid()));
  }
  // Before dlclose, the library is returned to idle: configure type 0 with 0 (which the UDP test
  // uses to stop the slot interface), generator mode 0, and an empty log folder.
  void TearDown() override {
    if (library_ != nullptr) {
      x.configure(0, 0);
      x.config_gen(0, 0, 0, 0);
      x.config_log("");
      ::dlclose(library_);
    }
    fs::remove_all(folder_);
  }

  // Plays `seconds` of the generator into the receive entry: 48000 pairs/s
  // interpolated linearly to 208000 pairs/s (13 received per 3 sent).
  void Loopback(double seconds) {
    // Blocks are 3200 pairs and the block count is truncated. 0.5 s gives 24000/3200 = 7.5, so
    // only 7 blocks are played; 2.0 s gives exactly 30.
    std::vector<IqPair> tx(3200);
    std::vector<IqPair> rx;
    const auto blocks = static_cast<int>(seconds * 48000 / 3200);
    for (int b = 0; b < blocks; ++b) {
      std::uint32_t n = 3200;
      // Each block must be fetched with code 0, and only the n pairs actually returned are
      // interpolated.
      ASSERT_EQ(x.read_tx(tx.data(), &n), 0);
      rx.clear();
      // to208k_ is a member, so its interpolation state carries across blocks and across Loopback
      // calls in one test. Each 3200 pairs yields about 13867 received pairs (13/3).
      to208k_.Push(tx.data(), n, rx);
      ASSERT_EQ(x.write_rx(rx.data(), static_cast<std::uint32_t>(rx.size())), 0);
    }
  }

  // Every file whose name starts with prefix is read, in directory iteration order. That order is
  // unspecified, so line order across several matching files is not fixed.
  std::vector<std::string> ReadLog(const char* prefix) {
    std::vector<std::string> lines;
    for (const auto& e : fs::directory_iterator(folder_)) {
      if (e.path().filename().string().rfind(prefix, 0) != 0) continue;
      std::ifstream f(e.path());
      for (std::string line; std::getline(f, line);) lines.push_back(line);
    }
    return lines;
  }

  Exports x{};
  void* library_ = nullptr;
  fs::path folder_;
  gunwale::testing::To208k to208k_;
};

TEST_F(GunwaleExports, LoopbackPacketsAreCountedAndMeasured) {
  // A null block with a non-zero count must still return 0 once the library is loaded.
  ASSERT_EQ(x.write_rx(nullptr, 10), 0);
  ASSERT_NE(x.config_gen(0, 1, 0, 0), 0);
  ASSERT_EQ(x.config_power(0.0f, 0.1f), 0);
  // The receiver needs its first 27795 pairs before it can detect at all;
  // the first packet is caught late and counts bad.
  Loopback(0.5);
  x.config_log(nullptr);  // restart both logs
  // The counters are sampled after the warm-up, so the late first packet drops out of the
  // difference.
  int good0 = 0, bad0 = 0;
  x.packet_counts(&good0, &bad0);
  Loopback(2.0);
  int good = 0, bad = 0;
  x.packet_counts(&good, &bad);
  // 2.0 s spans 16 slot periods of 125 ms. At least 10 new good packets and no new bad ones are
  // required.
  EXPECT_GE(good - good0, 10);
  EXPECT_EQ(bad, bad0);
  double level, rms, peak, ratio, ferr, dev, sre;
  x.rf_measurements(&level, &rms, &peak, &ratio, &ferr, &dev, &sre);
  EXPECT_NEAR(dev, 2515.0, 60.0);
  EXPECT_NEAR(ferr, 0.0, 30.0);
  EXPECT_NEAR(sre / 1000.0, 0.0, 5.0);
  float ber = -1;
  ASSERT_EQ(x.query_ber(&ber), 0);
  // With ber5 = 0, the reference payload must match exactly.
  EXPECT_EQ(ber, 0.0f);

  float constellation[426];
  unsigned n = 426;
  EXPECT_EQ(x.freq_constellation(constellation, &n), 0);
  // Bits 8 to 11 are the preamble's 1100.
  EXPECT_GT(constellation[0], 1000.0f);
  EXPECT_GT(constellation[1], 1000.0f);
  EXPECT_LT(constellation[2], -1000.0f);
  EXPECT_LT(constellation[3], -1000.0f);
  // The first query emptied the collection, so the same request now returns 1 and zeroes n.
  EXPECT_EQ(x.freq_constellation(constellation, &n), 1);
  EXPECT_EQ(n, 0u);

  double eye[936];
  int fresh = -1;
  x.provide_eye(eye, &fresh);
  // The first call consumes the eye data, so the second sees nothing fresh.
  EXPECT_EQ(fresh, 1);
  x.provide_eye(eye, &fresh);
  EXPECT_EQ(fresh, 0);
  int sync = -1;
  x.query_bit_sync(&sync);
  // Sync is reported only while the last packet is less than 0.75 s old, which holds straight
  // after the loop.
  EXPECT_EQ(sync, 1);

  std::vector<float> power(100);
  int np = 100;
  EXPECT_EQ(x.query_power(power.data(), &np), 0);
  EXPECT_EQ(np, 100);

  // The RF log as a file: header, then one line per packet.
  ASSERT_EQ(x.config_log(folder_.c_str()), 0);
  const std::vector<std::string> rf = ReadLog("RF_Log_");
  ASSERT_GE(rf.size(), 11u);
  EXPECT_EQ(rf[0].rfind("[date],                  [time],[dtime],[Slot],[SEQ],", 0), 0u);
  // Date and time, then the two time columns of the first record: 0 and 0.
  std::istringstream fields(rf[1]);
  std::vector<std::string> cols;
  for (std::string c; std::getline(fields, c, ',');) cols.push_back(c);
  ASSERT_EQ(cols.size(), 13u);
  EXPECT_EQ(cols[1], std::string(11, ' ') + "0");
  EXPECT_EQ(cols[2], std::string(5, ' ') + "0");
  EXPECT_NEAR(std::stod(cols[7]), 2515.0, 60.0);   // Dev
  EXPECT_EQ(std::stod(cols[10]), 0.0);             // BER %
  EXPECT_EQ(cols[11], "      1");                  // payload CRC good
  EXPECT_EQ(cols[12], "      1");                  // packet CRC good
}

TEST_F(GunwaleExports, FivePercentSetReadsItsBitErrorRate) {
  // ber5 = 1 selects the set whose measured rate must land within 0.5 of 5 %.
  ASSERT_NE(x.config_gen(1, 1, 0, 0), 0);
  Loopback(1.0);
  float ber = -1;
  ASSERT_EQ(x.query_ber(&ber), 0);
  EXPECT_NEAR(ber, 5.0, 0.5);
}

TEST_F(GunwaleExports, LongLogFolderIsRefused) {
  x.config_log(nullptr);
  // The path is built to exactly 217 characters, which the library refuses with -24, leaving no RF
  // log in the folder.
  const std::string folder = folder_.string() + "/" + std::string(217 - folder_.string().size() - 1, 'f');
  ASSERT_EQ(folder.size(), 217u);
  EXPECT_EQ(x.config_log(folder.c_str()), -24);
  EXPECT_TRUE(ReadLog("RF_Log_").empty());
}

// A datagram socket on the loopback interface, bound to `address`.
int UdpSocket(const char* address, std::uint16_t* port) {
  // The address is zeroed apart from family and IP, so port 0 lets bind pick a free port, which
  // getsockname reads back. The 300 ms receive timeout makes Receive return empty rather than
  // block.
  const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &a.sin_addr);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  timeval tv{0, 300000};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return s;
}

std::uint16_t FreePort() {
  std::uint16_t port = 0;
  ::close(UdpSocket("127.0.0.1", &port));
  return port;
}

// Next datagram that is not one of the quiet line's status bursts.
std::vector<std::uint8_t> Receive(int s, int slot_byte_not = -1) {
  // Up to 20 datagrams are skipped. A 37-byte datagram counts as a burst when byte 7 is 48 or one
  // less than a multiple of 8 (7, 15, …, 47). A recv failure or timeout returns empty.
  for (int tries = 0; tries < 20; ++tries) {
    std::vector<std::uint8_t> d(512);
    const auto n = ::recv(s, d.data(), d.size(), 0);
    if (n < 0) return {};
    d.resize(static_cast<std::size_t>(n));
    const bool burst = n == 37 && (d[7] == 48 || (d[7] + 1) % 8 == 0);
    if (!burst) return d;
  }
  return {};
}

TEST_F(GunwaleExports, UdpSlotInterfaceServesOnlyItsPeer) {
  std::uint16_t peer_port = 0;
  const int peer = UdpSocket("127.0.0.1", &peer_port);
  ASSERT_GE(peer, 0);
  const std::uint16_t local = FreePort();
  x.configure(3, 0x7F000001);
  x.configure(4, peer_port);
  x.configure(5, local);
  x.configure(6, 100);
  x.configure(9, 1);
  x.configure(1, 1234);
  x.config_log(nullptr);
  x.slot_map(-1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  // Starting the slot interface with type 0, value 1 returns 1.
  ASSERT_EQ(x.configure(0, 1), 1);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(local);
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  auto send = [&](int s, const std::vector<std::uint8_t>& d) {
    ::sendto(s, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  };
  std::vector<std::uint8_t> poll(32, 0);
  // A poll is 32 bytes, with 0xFF in byte 0 and the slot asked for in byte 6.
  poll[0] = 0xFF;
  poll[6] = 3;
  std::vector<std::uint8_t> reply;
  for (int k = 0; k < 10 && reply.empty(); ++k) {  // until the thread has bound its port
    send(peer, poll);
    reply = Receive(peer);
  }
  // The reply is 154 bytes and echoes slot 3 in byte 7. Its last four bytes are a big-endian
  // CRC-32 of the first 150. A CRC-16 of the 115 bytes from offset 33 sits at 148.
  ASSERT_EQ(reply.size(), 154u);
  EXPECT_EQ(reply[7], 3);
  EXPECT_EQ(std::string(reply.begin() + 18, reply.begin() + 28), "0000001234");
  EXPECT_EQ(gunwale::ReadBe32(reply.data() + 29), 117u);
  EXPECT_EQ(gunwale::ReadBe32(reply.data() + 150), gunwale::Acses_Crc32(reply.data(), 150));
  EXPECT_EQ(gunwale::ReadBe16(reply.data() + 33 + 115), gunwale::Acses_Crc16(reply.data() + 33, 115));

  poll[6] = 50;  // no such slot: status with byte 7 = 0
  send(peer, poll);
  const std::vector<std::uint8_t> status = Receive(peer);
  // A status datagram is 37 bytes: type 2 in byte 0 and a CRC-32 of the first 33 bytes at offset
  // 33.
  ASSERT_EQ(status.size(), 37u);
  EXPECT_EQ(status[0], 2);
  EXPECT_EQ(status[7], 0);
  EXPECT_EQ(gunwale::ReadBe32(status.data() + 33), gunwale::Acses_Crc32(status.data(), 33));

  // The same poll from another address of the loopback net is ignored.
  std::uint16_t stranger_port = 0;
  const int stranger = UdpSocket("127.0.0.2", &stranger_port);
  ASSERT_GE(stranger, 0);
  send(stranger, poll);
  // Only the configured peer is answered, so the peer's receive times out and comes back empty.
  EXPECT_TRUE(Receive(peer).empty());

  // Reports for slots 5, 6, 7 and 3, the packet taken from a reply: the
  // slot going back closes a window of three good reports.
  std::uint8_t ber_sequence[128];
  std::int32_t rows = 0, cols = 0;
  gunwale::Mat_LoadVariable((std::string(GUNWALE_DATA_FOLDER) + "ACSES_BER_sequence.mat").c_str(), "ber_sequence",
                            ber_sequence, sizeof ber_sequence, &rows, &cols);
  // Ninety reference bytes are copied into each report's test payload, so every report reads 0 %
  // BER.
  ASSERT_EQ(cols, 90);
  int seq = 0;
  for (int h : {5, 6, 7, 3}) {
    // The report fields sit at the packet offsets shifted by 20. The slot copies are at 16, 19, 22
    // + 20 and the sequences at 17, 20, 23 + 20. The test payload is at 37 + 20, and the payload
    // CRC covers 12..126 + 20, stored at 147.
    std::vector<std::uint8_t> report(154, 0);
    report[0] = 0x80;
    report[6] = static_cast<std::uint8_t>(h);
    // An RSSI of -60 is stored as its two's-complement byte, and the Eth log reads it back as -60.
    report[27] = static_cast<std::uint8_t>(-60);
    gunwale::WriteBe32(report.data() + 28, 117);
    report[35] = 2;
    for (int at : {36, 39, 42}) report[at] = static_cast<std::uint8_t>(h);
    for (int at : {37, 40, 43}) gunwale::WriteBe16(report.data() + at, static_cast<std::uint16_t>(seq));
    ++seq;
    std::copy_n(ber_sequence, 90, report.begin() + 57);
    gunwale::WriteBe16(report.data() + 147, gunwale::Acses_Crc16(report.data() + 32, 115));
    send(peer, report);
  }
  std::uint32_t windows = 0, tot_good = 0, tot_bad = 0;
  // Polls for up to 50 × 20 ms = 1 s, until the interface's thread has closed a window.
  for (int k = 0; k < 50 && windows == 0; ++k) {
    ::usleep(20000);
    x.slot_map(0, nullptr, 48, &tot_bad, &tot_good, nullptr, &windows, nullptr, nullptr);
  }
  EXPECT_EQ(windows, 1u);
  EXPECT_EQ(tot_good, 3u);
  EXPECT_EQ(tot_bad, 0u);
  // Stopping the slot interface with type 0, value 0 also returns 1.
  EXPECT_EQ(x.configure(0, 0), 1);

  ASSERT_EQ(x.config_log(folder_.c_str()), 0);
  const std::vector<std::string> eth = ReadLog("Eth_Log_");
  // The log holds a header plus one line per report, so four reports give five lines.
  ASSERT_EQ(eth.size(), 5u);
  EXPECT_EQ(eth[0], "Date Time,dTime,Lost,H-Slot,P-Slot,P-Type,SEQ#,BER%,CRC?,ERR,RSSI");
  const std::string first = eth[1].substr(eth[1].find(',') + 1);
  // The fields after the date and time are dTime 0, Lost 0, H-Slot 5, P-Slot 5, P-Type 2, SEQ 0,
  // BER 0.000, CRC 1, ERR x0 and RSSI -60.
  EXPECT_EQ(first, "0,0,5,5,2,0,0.000,1,x0,-60");
  EXPECT_NE(eth[4].find(",3,3,2,3,0.000,1,x0,-60"), std::string::npos) << eth[4];
  ::close(peer);
  ::close(stranger);
}

}  // namespace
