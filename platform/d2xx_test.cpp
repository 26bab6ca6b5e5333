// The USB-serial layer: the "not present" path, bad handles, and the calls
// the vocoder makes against the simulated chip through a real
// pseudo-terminal, with the chip's faults and its disappearance.
#include "platform/d2xx.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc_peer/peer_process.h"
#include "platform/vocoder_sim/vocoder_packets.h"

namespace plat {
namespace {

namespace voc = plat::vocoder;
using Bytes = std::vector<std::uint8_t>;

// Covers an empty port list, a listed port that cannot be opened, and handles that FT_Open never
// returned.
TEST(D2xx, NoDeviceAndBadHandles) {
  {
    voc::PortsEnvironment none("");
    std::uint32_t count = 99;
    ASSERT_EQ(FT_CreateDeviceInfoList(&count), kFtOk);
    EXPECT_EQ(count, 0u);
    // h starts non-null, so the test sees FT_Open clear it even though the open fails.
    FT_HANDLE h = reinterpret_cast<FT_HANDLE>(1);
    EXPECT_EQ(FT_Open(0, &h), kFtDeviceNotFound);
    EXPECT_EQ(h, nullptr);
  }
  {
    // Listing does not open the port, so a path that does not exist is still counted, and the
    // failure shows up only at FT_Open.
    voc::PortsEnvironment missing("/nonexistent/ttyQ0");
    std::uint32_t count = 0;
    ASSERT_EQ(FT_CreateDeviceInfoList(&count), kFtOk);
    EXPECT_EQ(count, 1u);
    FT_HANDLE h = nullptr;
    EXPECT_EQ(FT_Open(0, &h), kFtDeviceNotOpened);
    // Index 1 is past the one-entry listing.
    EXPECT_EQ(FT_Open(1, &h), kFtDeviceNotFound);
  }
  int not_a_port = 0;
  std::uint32_t n = 0;
  std::uint8_t byte = 0;
  // &not_a_port was never registered, so every call must reject it through the registry look-up
  // without touching it.
  for (FT_HANDLE bad : {static_cast<FT_HANDLE>(nullptr), static_cast<FT_HANDLE>(&not_a_port)}) {
    EXPECT_EQ(FT_SetBaudRate(bad, 460800), kFtInvalidHandle);
    EXPECT_EQ(FT_SetFlowControl(bad, kFtFlowRtsCts, 0x11, 0x13), kFtInvalidHandle);
    EXPECT_EQ(FT_Read(bad, &byte, 1, &n), kFtInvalidHandle);
    EXPECT_EQ(FT_Write(bad, &byte, 1, &n), kFtInvalidHandle);
    EXPECT_EQ(FT_GetQueueStatus(bad, &n), kFtInvalidHandle);
    EXPECT_EQ(FT_Close(bad), kFtInvalidHandle);
  }
}

Bytes ChannelPacket(std::uint8_t fill) {
  // The length 0x0016 = 22 counts the bytes after the first four: 2 + 18 payload bytes + the
  // parity field + the check byte.
  Bytes p{voc::kStartByte, 0x00, 0x16, voc::kTypeChannel, 0x01, 0x90};
  for (int k = 0; k < 18; ++k) p.push_back(static_cast<std::uint8_t>(fill + k));
  p.push_back(voc::kParityField);
  // The check byte covers every byte before it, so it must be pushed last.
  p.push_back(voc::CheckByte(p.data(), p.size()));
  return p;
}

// The simulated chip in a second process, listed as the only device and
// opened with the settings the vocoder uses.
class ChipFixture {
 public:
  // chip_ is declared first and so is built first. Each early return below leaves ready() false,
  // and every test asserts on that.
  explicit ChipFixture(const std::vector<std::string>& args) : chip_(Q4700_VOCODER_SIM_PATH, args) {
    const auto path = chip_.ReadLine();
    if (!path) return;
    env_.emplace(*path);
    std::uint32_t count = 0;
    if (FT_CreateDeviceInfoList(&count) != kFtOk || count != 1) return;
    if (FT_Open(0, &handle_) != kFtOk) return;
    // A braced list evaluates its elements left to right, so the settings are applied in this
    // order.
    const FT_STATUS steps[] = {
        FT_SetFlowControl(handle_, kFtFlowRtsCts, 0x11, 0x13),
        FT_SetDataCharacteristics(handle_, kFtBits8, kFtStopBits1, kFtParityNone),
        FT_ClrRts(handle_),
        FT_SetBaudRate(handle_, 460800),
        FT_SetLatencyTimer(handle_, 4),
        FT_SetUSBParameters(handle_, 1024, 1024),
        FT_SetTimeouts(handle_, 200, 100),
    };
    // configured_ starts true, so it stays true only if every step returned kFtOk.
    for (FT_STATUS s : steps) configured_ &= s == kFtOk;
  }
  // Closes the handle. After this body runs, env_ and then chip_ are destroyed, which is reverse
  // declaration order.
  ~ChipFixture() {
    if (handle_ != nullptr) FT_Close(handle_);
  }

  bool ready() const { return handle_ != nullptr && configured_; }
  FT_HANDLE handle() const { return handle_; }
  testing::PeerProcess& chip() { return chip_; }

  void Write(const Bytes& bytes) {
    std::uint32_t written = 0;
    ASSERT_EQ(FT_Write(handle_, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written), kFtOk);
    ASSERT_EQ(written, bytes.size());
  }
  // Up to `n` bytes, as many as arrive before the read time-out.
  Bytes Read(std::uint32_t n) {
    Bytes out(n);
    std::uint32_t got = 0;
    EXPECT_EQ(FT_Read(handle_, out.data(), n, &got), kFtOk);
    out.resize(got);
    return out;
  }
  // `n` bytes, read on across time-outs for as long as a slow, loaded
  // machine may need to schedule the chip's process (bounded).
  Bytes ReadAll(std::uint32_t n) {
    Bytes out;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Each Read can take the full 200 ms read time-out. The five-second bound stops the loop and
    // returns however many bytes have arrived.
    while (out.size() < n && std::chrono::steady_clock::now() < give_up) {
      const Bytes more = Read(n - static_cast<std::uint32_t>(out.size()));
      out.insert(out.end(), more.begin(), more.end());
    }
    return out;
  }
  // One packet: its header, then the length it announces.
  Bytes ReadPacket() {
    Bytes p = ReadAll(voc::kHeaderBytes);
    if (p.size() < voc::kHeaderBytes) return p;
    // The packet length is big-endian in bytes 1 and 2.
    const Bytes rest = ReadAll(static_cast<std::uint32_t>(p[1] << 8 | p[2]));
    p.insert(p.end(), rest.begin(), rest.end());
    return p;
  }
  // Waits (bounded) until the receive queue holds `n` bytes.
  std::uint32_t WaitForQueue(std::uint32_t n) {
    std::uint32_t queued = 0;
    // The bound is 1000 polls 5 ms apart, roughly five seconds. The function returns whatever is
    // queued by then, and the callers compare that against n.
    for (int k = 0; k < 1000 && queued < n; ++k) {
      EXPECT_EQ(FT_GetQueueStatus(handle_, &queued), kFtOk);
      if (queued < n) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return queued;
  }

 private:
  testing::PeerProcess chip_;
  std::optional<voc::PortsEnvironment> env_;
  FT_HANDLE handle_ = nullptr;
  bool configured_ = true;
};

TEST(D2xx, ListsAndOpensTheChipAndAnswersControlPackets) {
  ChipFixture f({});
  ASSERT_TRUE(f.ready());
  FT_DEVICE_LIST_INFO_NODE node[2]{};
  std::uint32_t count = 2;
  ASSERT_EQ(FT_GetDeviceInfoList(node, &count), kFtOk);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(node[0].ftHandle, f.handle());
  EXPECT_EQ(node[0].Flags & 1u, 1u);

  f.Write({0x61, 0x00, 0x04, 0x00, 0x30, 0x31, 0x2F, 0x2A});  // identity query
  const Bytes identity = f.ReadPacket();
  ASSERT_GE(identity.size(), 12u);
  // Bytes 5 to 11 of the reply carry the name.
  EXPECT_EQ(std::string(identity.begin() + 5, identity.begin() + 12), "SIMCHIP");

  f.Write({0x61, 0x00, 0x0F, 0x00, 0x0A, 0x05, 0x58, 0x08, 0x6B, 0x10, 0x30, 0x00, 0x00, 0x00, 0x00, 0x01,
           0x90, 0x2F, 0xA5});  // rate setting
  EXPECT_EQ(f.ReadPacket(), (Bytes{0x61, 0x00, 0x04, 0x00, 0x0A, 0x00, 0x2F, 0x21}));

  const Bytes controls[] = {{0x61, 0x00, 0x04, 0x00, 0x0B, 0x03, 0x2F, 0x23},
                            {0x61, 0x00, 0x05, 0x00, 0x15, 0x00, 0x10, 0x2F, 0x2F},
                            {0x61, 0x00, 0x05, 0x00, 0x16, 0x00, 0x04, 0x2F, 0x38}};
  for (const Bytes& c : controls) {
    f.Write(c);
    const Bytes reply = f.ReadPacket();
    ASSERT_EQ(reply.size(), 8u);
    // Each reply echoes byte 4 of its request, and its last byte is the check over the first
    // seven.
    EXPECT_EQ(reply[4], c[4]);
    EXPECT_EQ(reply[7], voc::CheckByte(reply.data(), 7));
  }
}

TEST(D2xx, EachChannelPacketBringsOneSpeechPacketOfTheTone) {
  ChipFixture f({});
  ASSERT_TRUE(f.ready());
  f.Write(ChannelPacket(1));
  f.Write(ChannelPacket(2));
  // Both packets are queued before reading, so each Read gets a whole packet well within its
  // time-out.
  ASSERT_GE(f.WaitForQueue(2 * voc::kSpeechPacketBytes), 2 * voc::kSpeechPacketBytes);
  std::uint64_t sample = 0;
  for (int packet = 0; packet < 2; ++packet) {
    const Bytes speech = f.Read(voc::kSpeechPacketBytes);
    ASSERT_EQ(speech.size(), voc::kSpeechPacketBytes);
    EXPECT_EQ(speech[0], 0x61);
    // 324 is the announced length of a speech packet.
    EXPECT_EQ(speech[1] << 8 | speech[2], 324);
    EXPECT_EQ(speech[3], voc::kTypeSpeech);
    // The sample counter keeps running across packets, so the second packet has to continue the
    // tone where the first stopped.
    for (std::size_t k = 0; k < voc::kSpeechSamples; ++k, ++sample) {
      const std::uint8_t* at = &speech[voc::kSpeechFirstSample + 2 * k];
      ASSERT_EQ(static_cast<std::int16_t>(at[0] << 8 | at[1]), voc::ToneSample(sample)) << "sample " << sample;
    }
  }
  // queued starts non-zero, so a call that leaves it unwritten fails the check.
  std::uint32_t queued = 1;
  EXPECT_EQ(FT_GetQueueStatus(f.handle(), &queued), kFtOk);
  EXPECT_EQ(queued, 0u);
}

TEST(D2xx, ChipFaultsReachTheReaderAsShortOrMissingBytes) {
  struct Case {
    const char* fault;
    std::size_t bytes;     // what arrives of the second answer within the read time-out
    bool bad_length;
  } cases[] = {{"--fault=short", 100, false}, {"--fault=bad-length", voc::kSpeechPacketBytes, true},
               {"--fault=silence", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // --fault-after=1 lets the first answer through intact, so only the second answer shows the
    // fault.
    ChipFixture f({c.fault, "--fault-after=1"});
    ASSERT_TRUE(f.ready());
    f.Write(ChannelPacket(1));
    EXPECT_EQ(f.ReadAll(voc::kSpeechPacketBytes).size(), voc::kSpeechPacketBytes);
    f.Write(ChannelPacket(2));
    // What the faulty chip sends at all has arrived before the one read that
    // must come back short or empty at its time-out.
    f.WaitForQueue(static_cast<std::uint32_t>(c.bytes));
    const Bytes second = f.Read(voc::kSpeechPacketBytes);
    EXPECT_EQ(second.size(), c.bytes);
    if (c.bad_length && second.size() >= 3) {
      // A bad-length header carries 0xFFFF where the speech length should be.
      EXPECT_EQ(second[1] << 8 | second[2], 0xFFFF);
    }
  }
}

TEST(D2xx, ChipThatGoesAwayIsAnIoError) {
  ChipFixture f({});
  ASSERT_TRUE(f.ready());
  f.chip().Kill();
  // The test waits for the chip process to end, then expects the read to fail with kFtIoError, n
  // still 0, and the queue status to report the error too.
  f.chip().Wait();
  std::uint8_t byte = 0;
  std::uint32_t n = 0;
  EXPECT_EQ(FT_Read(f.handle(), &byte, 1, &n), kFtIoError);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(FT_GetQueueStatus(f.handle(), &n), kFtIoError);
}

}  // namespace
}  // namespace plat
