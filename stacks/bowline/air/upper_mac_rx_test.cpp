// The upper MAC's reception: mobile bursts from the test's own builder, as
// soft bits (physical mode 3) and through the air (mode 0), handed to
// Raw_Receive_Samples and judged by what reaches layer 3's queue; the
// uplink grant and the traffic rules; self-synchronisation on the site's
// own transmitted samples fed back into its receiver.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/dmr_fec.h"
#include "stacks/bowline/air/burst_coding.h"
#include "stacks/bowline/air/dmr_checks.h"
#include "stacks/bowline/air/test_bursts/air_channel.h"
#include "stacks/bowline/air/test_bursts/ms_burst.h"
#include "stacks/bowline/air/upper_mac.h"
#include "testing/dmr_reference.h"

namespace bowline {
namespace {
// Kept apart from the other test sources compiled in the same unit.
namespace upper_mac_rx_test {

using test::SlotBits;
using Bytes = std::vector<std::uint8_t>;

// The shell's side: layer 3's queue, texts, a token buffer, a fixed clock,
// and a measurement record with its event.
class RxHost final : public UMacHost {
 public:
  RxHost() : memory_(kBlockBytes / 8, 0) { stk::TokenBuffer_Init(memory_.data(), kBlockBytes, "umac", &trace_); }
  bool AddToMsgQueue_L3Ind(const UMacMsg& msg) override {
    ind.push_back(msg);
    return true;
  }
  void Text(const char* text) override { texts.emplace_back(text); }
  const stk::TokenBufferHandle* TokenTrace() override { return &trace_; }
  std::time_t Now() override { return 1700000000; }
  bool SntpState(std::int64_t& offset_s) override {
    offset_s = 0;
    return true;
  }
  DmrMeasResults* MeasurementRecord() override { return with_measurement ? measurement.get() : nullptr; }
  bool SignalMeasurement() override {
    ++signals;
    return event;
  }
  std::size_t Count(const std::string& text) const {
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
  }
  // The PDU indications received so far.
  std::vector<Req_Pdu> Pdus() const {
    std::vector<Req_Pdu> out;
    for (const UMacMsg& m : ind) {
      if (m.w[0] == UMacMsgType_Ind_Pdu) out.push_back(FromUMacMsg<Req_Pdu>(m));
    }
    return out;
  }
  // The confirms: {handle, result}.
  std::vector<std::array<std::int64_t, 2>> Confirms() const {
    std::vector<std::array<std::int64_t, 2>> out;
    for (const UMacMsg& m : ind) {
      if (m.w[0] == UMacMsgType_Confirm) out.push_back({m.w[1], static_cast<std::int32_t>(m.w[2])});
    }
    return out;
  }

  std::vector<UMacMsg> ind;
  std::vector<std::string> texts;
  bool with_measurement = false;
  bool event = true;
  int signals = 0;
  std::unique_ptr<DmrMeasResults> measurement = std::make_unique<DmrMeasResults>();

 private:
  static constexpr std::uint32_t kBlockBytes = 0x100000;
  std::vector<std::uint64_t> memory_;
  stk::TokenBufferHandle trace_{};
};

constexpr std::uint8_t kColour = 1;
constexpr std::uint32_t kCfgHandle = 0x11;

Req_Cfg SiteConfig() {
  Req_Cfg c{};
  c.type = UMacMsgType_Req_Cfg;
  c.handle = kCfgHandle;
  c.channel = 0x123;
  c.colour_code = kColour;
  c.net = 0x1A5;
  c.site = 6;
  c.uplink_hz = 441012500;
  return c;
}

Req_Channel Channel(std::uint8_t slot, std::uint32_t kind) {
  Req_Channel r{};
  r.type = UMacMsgType_Req_Channel;
  r.handle = 0x20 + slot;
  r.slot = slot;
  r.kind = kind;
  if (kind == ChannelKind_Tscc) r.tscc.broadcast_period[0] = 8;
  return r;
}

Req_Channel Traffic(std::uint8_t slot, std::uint8_t ul_source) {
  Req_Channel r = Channel(slot, ChannelKind_Voice);
  r.voice.ul_source = ul_source;
  r.voice.hang_slots = 1000;
  r.voice.lc_target = 0x000B0B;
  r.voice.lc_source = 0x000C0C;
  return r;
}

// ---- Mobile PDUs: 96-bit blocks with their checks (ETSI TS 102 361-1 9.3) ----

// Data types of the slot type.
constexpr unsigned kDtPiHeader = 0, kDtVoiceLcHeader = 1, kDtTerminator = 2, kDtCsbk = 3, kDtMbcHeader = 4,
                   kDtMbcContinuation = 5, kDtDataHeader = 6, kDtRateHalf = 7, kDtUsbd = 11;

std::array<std::uint8_t, 12> Block(const Bytes& first80, std::uint16_t mask) {
  std::array<std::uint8_t, 12> b{};
  std::copy(first80.begin(), first80.begin() + 10, b.begin());
  return test::BlockWithCrc(b, mask);
}

// `n` pseudo-random bytes, the same for the same seed.
Bytes RandomBytes(unsigned seed, std::size_t n) {
  std::mt19937 random(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(random());
  return out;
}

Bytes Payload64(unsigned seed) { return RandomBytes(seed, 8); }

// LB, PF, opcode, FID, 64 data bits and the masked CRC.
std::array<std::uint8_t, 12> Csbk(std::uint8_t opcode, const Bytes& data, bool lb = true, bool pf = false,
                                  std::uint16_t mask = q4700_test::dmr::kMaskCsbk) {
  Bytes first{static_cast<std::uint8_t>((lb ? 0x80 : 0) | (pf ? 0x40 : 0) | (opcode & 0x3F)), 0};
  first.insert(first.end(), data.begin(), data.end());
  return Block(first, mask);
}

SlotBits DataBurst(unsigned data_type, const std::array<std::uint8_t, 12>& block) {
  return test::MsDataBurst(kColour, data_type, block.data());
}

// A received soft-bit slot of physical mode 3: the sync type, 288 soft bits.
struct Air {
  SlotBits bits{};
  std::uint8_t sync = kNoSync;
};
Air Data(unsigned data_type, const std::array<std::uint8_t, 12>& block) {
  return {DataBurst(data_type, block), kSyncTypeMsData};
}
Air Voice(const Bytes& frames) { return {test::MsVoiceBurst(frames.data()), kSyncTypeMsVoice}; }
const Air kQuiet{};

// A UDT: the 80-bit header (DPF 0, UAB blocks to follow less one) and its
// rate 1/2 blocks, the last closing with the CRC over the blocks' data.
struct Udt {
  std::array<std::uint8_t, 12> header;
  std::vector<std::array<std::uint8_t, 12>> blocks;
  Bytes data;  // the header's 80 bits and the blocks' data bits, as indicated
};
Udt MakeUdt(unsigned uab, unsigned seed, bool good_crc = true) {
  Udt u;
  Bytes head = Payload64(seed);
  head.insert(head.begin(), {0x40, 0x00});  // DPF 0 in bits 4-7
  head[8] = static_cast<std::uint8_t>((head[8] & 0xFC) | uab);
  u.header = Block(head, q4700_test::dmr::kMaskDataHeader);
  u.data.assign(u.header.begin(), u.header.begin() + 10);
  Bytes all;
  for (unsigned k = 0; k <= uab; ++k) {
    std::array<std::uint8_t, 12> b{};
    const Bytes r = Payload64(seed + 1 + k);
    std::copy(r.begin(), r.end(), b.begin());
    b[8] = static_cast<std::uint8_t>(seed + k);
    b[9] = 0x5A;
    b[10] = static_cast<std::uint8_t>(k);
    b[11] = 0xC3;
    const bool last = k == uab;
    all.insert(all.end(), b.begin(), b.begin() + (last ? 10 : 12));
    if (last) {
      const std::uint16_t crc = static_cast<std::uint16_t>(q4700_test::dmr::CrcCcitt(all.data(), all.size() * 8) ^
                                                           (good_crc ? 0 : 1));
      b[10] = static_cast<std::uint8_t>(crc >> 8);
      b[11] = static_cast<std::uint8_t>(crc);
    }
    u.blocks.push_back(b);
  }
  u.data.insert(u.data.end(), all.begin(), all.end());
  return u;
}

// An MBC of a header and continuation blocks, the chained CRC in the last.
std::vector<std::array<std::uint8_t, 12>> MakeMbc(unsigned continuations, std::uint8_t opcode) {
  std::vector<std::array<std::uint8_t, 12>> out{Csbk(opcode, Payload64(70), false, false, q4700_test::dmr::kMaskMbcHeader)};
  Bytes covered;  // the continuation blocks' bits the last block's CRC covers
  for (unsigned k = 0; k < continuations; ++k) {
    std::array<std::uint8_t, 12> b{};
    const Bytes r = Payload64(71 + k);
    std::copy(r.begin(), r.end(), b.begin() + 1);
    b[0] = static_cast<std::uint8_t>(0x21 + k);
    b[11] = static_cast<std::uint8_t>(0x40 + k);
    if (k + 1 == continuations) {
      b[0] |= 0x80;
      covered.insert(covered.end(), b.begin(), b.begin() + 10);
      const std::uint16_t crc = q4700_test::dmr::CrcCcitt(covered.data(), covered.size() * 8);
      b[10] = static_cast<std::uint8_t>(crc >> 8);
      b[11] = static_cast<std::uint8_t>(crc);
    } else {
      covered.insert(covered.end(), b.begin(), b.end());
    }
    out.push_back(b);
  }
  return out;
}

// A voice LC header or terminator: PF, reserved, FLCO, FID, 56 LC bits and
// the RS (12,9) parity under its mask.
std::array<std::uint8_t, 12> LcBlock(std::uint8_t flco, const Bytes& lc56, std::uint32_t mask) {
  std::array<std::uint8_t, 12> b{};
  b[0] = flco & 0x3F;
  b[1] = 0x10;
  std::copy(lc56.begin(), lc56.begin() + 7, b.begin() + 2);
  std::array<std::uint8_t, 9> lc{};
  std::copy(b.begin(), b.begin() + 9, lc.begin());
  return q4700_test::dmr::FullLcBlock(lc, mask);
}

Bytes Frames(unsigned seed) { return RandomBytes(seed, 27); }

Bytes DataOf(const Req_Pdu& p, std::size_t from, std::size_t n) {
  const auto* base = reinterpret_cast<const std::uint8_t*>(&p);
  return {base + from, base + from + n};
}

// ---- The fixture: physical mode 3, soft bits in, soft bits out ------------------

class UpperMacRx : public ::testing::Test {
 protected:
  void SetUp() override { Build(3); }

  void Build(std::uint32_t mode) {
    lmac_instance_ = std::make_unique<LMacInstance>();
    umac_instance_ = std::make_unique<UMacInstance>();
    area_ = std::make_unique<PhySampleArea>();
    lmac_ = std::make_unique<CBowline_LMac>(lmac_instance_.get());
    lmac_->Raw_Init_LMac(false);
    umac_ = std::make_unique<CBowline_UMac>(umac_instance_.get(), area_.get(), lmac_.get(), nullptr, &host_);
    umac_->Raw_Init_Instance(false);
    const std::uint32_t option[24] = {1, mode, 0};
    ASSERT_TRUE(umac_->Set_Physical_Option(option));
  }
  void Send(const UMacMsg& m) { umac_->UMac_HandleMsg(m); }
  void ControlSite() {
    Send(ToUMacMsg(SiteConfig()));
    Send(ToUMacMsg(Channel(0, ChannelKind_Tscc)));
    Send(ToUMacMsg(Channel(1, ChannelKind_Idle)));
  }

  // One slot of mode 3: the site's own slot is generated first (the clock
  // moves once both sides are done), then the received slot is handed over.
  std::optional<SlotBurstRecord> Step(const Air& air) {
    std::vector<std::uint8_t> out(area_->tx_block);
    std::uint32_t n = area_->tx_block;
    const SlotBurstRecord* sent = nullptr;
    EXPECT_TRUE(umac_->Raw_Generate_Slots(out.data(), n, &sent));
    std::array<std::uint8_t, 289> in{};
    in[0] = air.sync;
    for (unsigned k = 0; k < 288; ++k) in[1 + k] = air.bits[k] != 0 ? 0x40 : 0xC0;
    const SlotBurstRecord* r = nullptr;
    EXPECT_TRUE(umac_->Raw_Receive_Samples(in.data(), static_cast<std::uint32_t>(in.size()), &r));
    if (r == nullptr) return std::nullopt;
    return *r;
  }
  // The received slot alone, the site's own slot taken as generated (the
  // transmit side would move a traffic slot's voice state on by itself).
  const SlotBurstRecord* ReceiveOnly(const Air& air) {
    umac_instance_->tx_done = 1;
    std::array<std::uint8_t, 289> in{};
    in[0] = air.sync;
    for (unsigned k = 0; k < 288; ++k) in[1 + k] = air.bits[k] != 0 ? 0x40 : 0xC0;
    const SlotBurstRecord* r = nullptr;
    EXPECT_TRUE(umac_->Raw_Receive_Samples(in.data(), static_cast<std::uint32_t>(in.size()), &r));
    EXPECT_NE(r, nullptr);
    return r;
  }
  // Slot 1 (even counter) carries `air`, slot 2 stays quiet.
  void Frame(const Air& air) {
    ASSERT_EQ(lmac_->SlotCounter() % 2, 0u);
    Step(air);
    Step(kQuiet);
  }

  std::unique_ptr<LMacInstance> lmac_instance_;
  std::unique_ptr<UMacInstance> umac_instance_;
  std::unique_ptr<PhySampleArea> area_;
  std::unique_ptr<CBowline_LMac> lmac_;
  std::unique_ptr<CBowline_UMac> umac_;
  RxHost host_;
};

// Mode 3 takes a sync-type byte and 288 soft bits a slot: 288 bytes wait,
// the 289th completes the chunk; each slot is stamped and 30 ms on; a sync
// type beyond 9 is refused by the lower MAC and the slot stays blank.
TEST_F(UpperMacRx, SoftBitSlotsAreChunkedStampedAndTimed) {
  ControlSite();
  std::array<std::uint8_t, 289> in{};
  in[0] = kSyncTypeMsData;
  const SlotBits bits = DataBurst(kDtCsbk, Csbk(31, Payload64(1)));
  for (unsigned k = 0; k < 288; ++k) in[1 + k] = bits[k] != 0 ? 0x40 : 0xC0;
  const SlotBurstRecord* r = nullptr;
  EXPECT_TRUE(umac_->Raw_Receive_Samples(in.data(), 288, &r));
  EXPECT_EQ(r, nullptr) << "no chunk yet";
  EXPECT_EQ(area_->rx_fill, 288u);
  EXPECT_TRUE(umac_->Raw_Receive_Samples(in.data() + 288, 1, &r));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(area_->rx_fill, 0u);
  EXPECT_EQ(r->stPayLoad.eLogicalChannel, LogicalChannel::kCsbk);
  EXPECT_EQ(r->source0, 1);
  EXPECT_EQ(r->source1, 2);
  EXPECT_EQ(r->time_slot, 1);
  EXPECT_TRUE(r->flags & kBurstFlagCarrierValid);
  EXPECT_EQ(r->carrier_hz, 441012500u);
  const std::uint64_t first_ms = r->time_s * 1000 + r->time_ms;
  EXPECT_EQ(umac_instance_->rx_done, 1u) << "the clock waits for the transmit side";

  std::vector<std::uint64_t> times;
  for (unsigned k = 0; k < 3; ++k) {
    const auto rec = Step(k == 1 ? Air{bits, 0xFF} : kQuiet);
    ASSERT_TRUE(rec.has_value());
    times.push_back(rec->time_s * 1000 + rec->time_ms);
    if (k == 1) {
      EXPECT_EQ(rec->stPayLoad.eLogicalChannel, LogicalChannel::kNothing) << "sync type -1 refused";
    }
  }
  EXPECT_EQ(times, (std::vector<std::uint64_t>{first_ms + 30, 0, first_ms + 90}))
      << "the refused slot is not stamped, the receive time moves on all the same";
  EXPECT_EQ(lmac_->SlotCounter(), 3u) << "each slot with both sides done moves the clock";
  EXPECT_EQ(umac_instance_->slot_counter, 3u);

  // Beyond the buffer: what does not fit is dropped.
  std::vector<std::uint8_t> lots(700, 0);
  EXPECT_TRUE(umac_->Raw_Receive_Samples(lots.data(), 700, &r));
  EXPECT_EQ(area_->rx_fill, 578u - 289u);
  EXPECT_EQ(host_.Count("Raw_Receive_Samples(): 700 samples offered, 122 dropped"), 1u);
  // An unknown sample format is refused.
  area_->sample_format = 3;
  EXPECT_FALSE(umac_->Raw_Receive_Samples(lots.data(), 1, &r));
}

// A control slot without a grant: single-burst PDUs are indicated with
// handle 0 when their checks hold; MBC parts are dropped. An idle slot takes
// USBD only when the configuration allows it.
TEST_F(UpperMacRx, ControlSlotIndicatesCheckedPdusOnly) {
  const Bytes data = Payload64(5);
  std::array<std::uint8_t, 12> usbd{};
  usbd[0] = 0xA7;
  std::copy(data.begin(), data.end(), usbd.begin() + 1);
  usbd[9] = 0x6B;
  usbd = Block(Bytes(usbd.begin(), usbd.begin() + 10), q4700_test::dmr::kMaskUsbd);
  auto bad_crc = Csbk(31, data);
  bad_crc[11] ^= 1;
  enum Site { kControl, kIdleWithUsbd, kIdle };
  const struct {
    const char* name;
    Air air;
    std::uint32_t kind;  // 0: nothing indicated
    const char* trace;
    Site site = kControl;
  } kCases[] = {
      {"C_RAND", Data(kDtCsbk, Csbk(31, data)), PayLoadRequest_Csbk, nullptr},
      {"CSBK, wrong CRC", Data(kDtCsbk, bad_crc), 0, nullptr},
      {"CSBK with LB 0", Data(kDtCsbk, Csbk(31, data, false)), 0,
       "CSBK failed because Last Block (LB) is not 'Last Block'"},
      {"CSBK with PF 1", Data(kDtCsbk, Csbk(31, data, true, true)), 0,
       "CSBK failed because Protect Flag(PF) is not 'Not protected'"},
      {"CSBK under the MBC header's mask", Data(kDtCsbk, Csbk(31, data, true, false, q4700_test::dmr::kMaskMbcHeader)), 0, nullptr},
      {"USBD", Data(kDtUsbd, usbd), PayLoadRequest_Usbd, nullptr},
      {"MBC header without a grant", Data(kDtMbcHeader, MakeMbc(1, 0x38)[0]), 0, "No grant but MBC/UDT, clean..."},
      {"MBC continuation without a header", Data(kDtMbcContinuation, MakeMbc(1, 0x38)[1]), 0,
       "Raw_Receive_Slot_Burst_AddPayload(MBC-Continuation): No fragmentation is running!"},
      {"UDT header without a grant", Data(kDtDataHeader, MakeUdt(0, 3).header), 0, "No grant but MBC/UDT, clean..."},
      {"voice LC header on a control slot", Data(kDtVoiceLcHeader, LcBlock(0, Payload64(6), q4700_test::dmr::MaskOf(q4700_test::dmr::kDtVoiceLcHeader))), 0,
       nullptr},
      {"blank", kQuiet, 0, "Raw_Receive_Slot_Burst_TierIII_Tscc(): Blank-Burst"},
      {"USBD on an idle slot that allows it", Data(kDtUsbd, usbd), PayLoadRequest_Usbd, nullptr, kIdleWithUsbd},
      {"USBD on an idle slot", Data(kDtUsbd, usbd), 0, nullptr, kIdle},
      {"C_RAND on an idle slot", Data(kDtCsbk, Csbk(31, data)), 0, nullptr, kIdleWithUsbd},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    host_ = RxHost{};
    Build(3);
    if (c.site == kControl) {
      ControlSite();
    } else {
      Req_Cfg cfg = SiteConfig();
      cfg.aloha_reserved2 = c.site == kIdleWithUsbd ? 1 : 0;
      Send(ToUMacMsg(cfg));
      Send(ToUMacMsg(Channel(0, ChannelKind_Idle)));
    }
    host_.ind.clear();
    host_.texts.clear();
    Frame(c.air);
    const auto pdus = host_.Pdus();
    if (c.trace != nullptr) {
      EXPECT_EQ(host_.Count(c.trace), 1u);
    }
    if (c.kind == 0) {
      EXPECT_TRUE(pdus.empty());
      EXPECT_EQ(umac_instance_->slot[0].indication_pending, 0);
      continue;
    }
    ASSERT_EQ(pdus.size(), 1u);
    const Req_Pdu& p = pdus[0];
    EXPECT_EQ(p.type, UMacMsgType_Ind_Pdu);
    EXPECT_EQ(p.handle, 0u);
    EXPECT_EQ(p.slot, 0);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.address, 0xFFFFFFFFu);
    EXPECT_EQ(p.answer_slots, 0xFF);
    if (c.kind == PayLoadRequest_Csbk) {
      EXPECT_EQ(p.opcode, 31);
      EXPECT_EQ(p.fid, 0);
      EXPECT_EQ(p.bits, 64);
      EXPECT_EQ(DataOf(p, 28, 8), data);
    } else {
      EXPECT_EQ(p.opcode, 0xFF);
      EXPECT_EQ(p.bits, 76);
      EXPECT_EQ(p.data[0], 0x0A) << "the 4-bit format";
      // 76 bits from byte 29: the block's bits 4 to 79.
      for (unsigned k = 0; k < 76; ++k) {
        const unsigned from = 4 + k;
        EXPECT_EQ((p.data[1 + k / 8] >> (7 - k % 8)) & 1, (usbd[from / 8] >> (7 - from % 8)) & 1) << k;
      }
    }
  }
}

// ---- Uplink grant ----------------------------------------------------------------

// An answer-awaiting CSBK goes out on slot 1; the grant starts with the AT
// bit and the answers are fed from its first granted slot on (`late`
// slots later). The answer is indicated with the request's handle once
// complete; a grant that ends without one is confirmed -3, with a failed
// check -4.
TEST_F(UpperMacRx, GrantMatchesAnswersTable) {
  constexpr std::uint32_t kHandle = 0x88;
  constexpr std::uint32_t kAddress = 0x00ABCD;
  const Udt udt = MakeUdt(1, 40);
  const Udt udt_bad = MakeUdt(1, 41, false);
  const auto mbc = MakeMbc(3, 0x3C);
  const auto mbc_long = MakeMbc(4, 0x3C);
  auto bad_csbk = Csbk(0x20, Payload64(9));
  bad_csbk[5] ^= 0x10;
  std::vector<Air> udt_air{Data(kDtDataHeader, udt.header)};
  for (const auto& b : udt.blocks) udt_air.push_back(Data(kDtRateHalf, b));
  std::vector<Air> udt_bad_air{Data(kDtDataHeader, udt_bad.header)};
  for (const auto& b : udt_bad.blocks) udt_bad_air.push_back(Data(kDtRateHalf, b));
  std::vector<Air> mbc_air{Data(kDtMbcHeader, mbc[0])};
  for (std::size_t k = 1; k < mbc.size(); ++k) mbc_air.push_back(Data(kDtMbcContinuation, mbc[k]));
  std::vector<Air> mbc_long_air{Data(kDtMbcHeader, mbc_long[0])};
  for (std::size_t k = 1; k < mbc_long.size(); ++k) mbc_long_air.push_back(Data(kDtMbcContinuation, mbc_long[k]));

  const struct {
    const char* name;
    std::uint8_t answer_slots;
    unsigned late;  // granted slots of slot 1 passed before the answer starts
    std::vector<Air> answer;
    std::uint32_t kind;     // the indication expected; 0: a confirm instead
    std::int32_t confirm;   // with kind 0
    std::uint16_t bits;
  } kCases[] = {
      {"CSBK in the first granted slot", 1, 0, {Data(kDtCsbk, Csbk(0x20, Payload64(9)))}, PayLoadRequest_Csbk, 0, 64},
      {"CSBK one slot late", 1, 1, {Data(kDtCsbk, Csbk(0x20, Payload64(9)))}, PayLoadRequest_Csbk, 0, 64},
      {"CSBK two slots late", 1, 2, {Data(kDtCsbk, Csbk(0x20, Payload64(9)))}, 0, UMacConfirm_NoAnswer, 0},
      {"no answer", 1, 0, {}, 0, UMacConfirm_NoAnswer, 0},
      {"CSBK with a wrong CRC", 1, 0, {Data(kDtCsbk, bad_csbk)}, 0, UMacConfirm_AnswerFailed, 0},
      {"UDT of two blocks", 1, 0, udt_air, PayLoadRequest_Udt, 0, 80 + 96 + 80},
      {"UDT of two blocks, one slot late", 1, 1, udt_air, PayLoadRequest_Udt, 0, 80 + 96 + 80},
      {"UDT with a wrong CRC", 1, 0, udt_bad_air, 0, UMacConfirm_AnswerFailed, 0},
      {"MBC of 333 bits", 4, 0, mbc_air, PayLoadRequest_Mbc, 0, 64 + 95 + 95 + 79},
      {"MBC beyond 336 bits", 5, 0, mbc_long_air, 0, UMacConfirm_NoAnswer, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    host_ = RxHost{};
    Build(3);
    ControlSite();
    Req_Pdu ask{};
    ask.type = UMacMsgType_Req_Pdu;
    ask.handle = kHandle;
    ask.slot = 0;
    ask.kind = PayLoadRequest_Csbk;
    ask.opcode = 0x38;
    ask.bits = 64;
    ask.address = kAddress;
    ask.answer_slots = c.answer_slots;
    Send(ToUMacMsg(ask));
    host_.ind.clear();
    // Until the grant has started: its first granted slot is the next of slot 1.
    const UMacGrant& g = umac_instance_->slot[0].grant;
    for (unsigned k = 0; k < 20 && g.first_slot == 0xFFFFFFFFu; ++k) Step(kQuiet);
    ASSERT_NE(g.first_slot, 0xFFFFFFFFu);
    ASSERT_EQ(lmac_->SlotCounter(), g.first_slot);
    for (unsigned k = 0; k < c.late; ++k) Frame(kQuiet);
    for (const Air& a : c.answer) Frame(a);
    for (unsigned k = 0; k < 8; ++k) Frame(kQuiet);

    const auto pdus = host_.Pdus();
    std::vector<std::array<std::int64_t, 2>> grant_confirms;
    for (const auto& cf : host_.Confirms()) {
      if (cf[0] == kHandle && cf[1] != UMacConfirm_SentGrantStarted) grant_confirms.push_back(cf);
    }
    EXPECT_EQ(umac_instance_->slot[0].grant.handle, 0u) << "the grant is over";
    if (c.kind == 0) {
      for (const Req_Pdu& p : pdus) EXPECT_NE(p.handle, kHandle) << "a late answer is no answer to the grant";
      EXPECT_EQ(grant_confirms, (std::vector<std::array<std::int64_t, 2>>{{kHandle, c.confirm}}));
      continue;
    }
    EXPECT_TRUE(grant_confirms.empty());
    ASSERT_EQ(pdus.size(), 1u);
    const Req_Pdu& p = pdus[0];
    EXPECT_EQ(p.handle, kHandle);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.bits, c.bits);
    EXPECT_EQ(p.answer_slots, 0xFF);
    if (c.kind == PayLoadRequest_Udt) {
      EXPECT_EQ(p.address, kAddress) << "the grant's expected address";
      EXPECT_EQ(DataOf(p, 28, 32), udt.data);
    } else if (c.kind == PayLoadRequest_Mbc) {
      EXPECT_EQ(p.opcode, 0x3C);
      EXPECT_EQ(p.data[0], 0);
      EXPECT_EQ(DataOf(p, 29, 8), Payload64(70));
    }
  }
}

// ---- Traffic slot --------------------------------------------------------------------

// A traffic slot's rules, by voice payload state and uplink source, each
// burst fed to a fresh slot 1 in mode 3 (transmission does not drive the
// clock).
TEST_F(UpperMacRx, TrafficRulesTable) {
  const Bytes frames = Frames(3);
  const Bytes lc = Payload64(12);
  const auto header = LcBlock(3, lc, q4700_test::dmr::MaskOf(q4700_test::dmr::kDtVoiceLcHeader));
  auto header_one_error = header;
  header_one_error[4] ^= 0x5A;
  auto header_two_errors = header_one_error;
  header_two_errors[7] ^= 0x01;
  const auto terminator = LcBlock(0, lc, q4700_test::dmr::MaskOf(q4700_test::dmr::kDtTerminatorWithLc));
  Bytes pi_first(10, 0x3C);
  const auto pi = Block(pi_first, q4700_test::dmr::kMaskPiHeader);
  const std::uint8_t none = Voice_Source_None;
  const struct {
    const char* name;
    std::uint8_t state;
    std::uint8_t ul_source;
    Air air;
    std::uint32_t kind;  // 0: nothing indicated
    std::uint8_t opcode;
  } kCases[] = {
      {"hang time, voice with sync, uplink accepted", VoicePayloadState_Protected, Voice_Ul_Source_Accept,
       Voice(frames), PayLoadRequest_Voice_Payload, 0xFF},
      {"hang time, voice with sync, no uplink source", VoicePayloadState_Protected, none, Voice(frames), 0, 0},
      {"hang time, voice LC header", VoicePayloadState_Protected, Voice_Ul_Source_Record,
       Data(kDtVoiceLcHeader, header), PayLoadRequest_Voice_Header, 3},
      {"hang time, voice LC header with a byte corrected", VoicePayloadState_Protected, Voice_Ul_Source_Accept,
       Data(kDtVoiceLcHeader, header_one_error), PayLoadRequest_Voice_Header, 3},
      {"hang time, voice LC header beyond RS (12,9)", VoicePayloadState_Protected, Voice_Ul_Source_Accept,
       Data(kDtVoiceLcHeader, header_two_errors), 0, 0},
      {"hang time, PI header", VoicePayloadState_Protected, Voice_Ul_Source_Accept, Data(kDtPiHeader, pi),
       PayLoadRequest_Voice_PiHeader, 0xFF},
      {"hang time, C_RAND", VoicePayloadState_Protected, none, Data(kDtCsbk, Csbk(31, lc)), PayLoadRequest_Csbk, 31},
      {"voice header state, P_CLEAR dropped", VoicePayloadState_Header, Voice_Ul_Source_Accept,
       Data(kDtCsbk, Csbk(kCsbkoPClear, lc)), 0, 0},
      {"voice header state, P_MAINT kept", VoicePayloadState_Header, Voice_Ul_Source_Accept,
       Data(kDtCsbk, Csbk(0x2A, lc)), PayLoadRequest_Csbk, 0x2A},
      {"voice header state, P_MAINT without uplink source", VoicePayloadState_Header, none,
       Data(kDtCsbk, Csbk(0x2A, lc)), 0, 0},
      {"payload state, voice recorded, not indicated", VoicePayloadState_Payload, Voice_Ul_Source_Record,
       Voice(frames), 0, 0},
      {"payload state, terminator", VoicePayloadState_Payload, Voice_Ul_Source_Accept,
       Data(kDtTerminator, terminator), PayLoadRequest_Voice_Terminator, 0},
      {"terminator state, terminator", VoicePayloadState_Terminator, Voice_Ul_Source_Accept,
       Data(kDtTerminator, terminator), PayLoadRequest_Voice_Terminator, 0},
      {"terminator state, voice LC header ignored", VoicePayloadState_Terminator, Voice_Ul_Source_Accept,
       Data(kDtVoiceLcHeader, header), 0, 0},
      {"no voice state", VoicePayloadState_None, Voice_Ul_Source_Accept, Voice(frames), 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    host_ = RxHost{};
    Build(3);
    Send(ToUMacMsg(SiteConfig()));
    Send(ToUMacMsg(Traffic(0, c.ul_source)));
    Send(ToUMacMsg(Channel(1, ChannelKind_Idle)));
    UMacSlot& slot = umac_instance_->slot[0];
    slot.voice_payload_state = c.state;
    slot.voice_bursts_received = 7;
    host_.ind.clear();
    ReceiveOnly(c.air);
    const auto pdus = host_.Pdus();
    if (c.kind == 0) {
      EXPECT_TRUE(pdus.empty());
      continue;
    }
    ASSERT_EQ(pdus.size(), 1u);
    const Req_Pdu& p = pdus[0];
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.opcode, c.opcode);
    EXPECT_EQ(p.handle, 0u);
    EXPECT_EQ(p.slot, 0);
    switch (c.kind) {
      case PayLoadRequest_Voice_Payload:
        EXPECT_EQ(p.bits, 216);
        EXPECT_EQ(p.address, 0x000B0Bu) << "the LC target";
        EXPECT_EQ(p.voice.sequence, 1u) << "the sync starts the count";
        EXPECT_EQ(p.voice.letter, 1);
        EXPECT_EQ(DataOf(p, 32, 27), frames);
        break;
      case PayLoadRequest_Voice_Header:
      case PayLoadRequest_Voice_Terminator:
        EXPECT_EQ(p.bits, 56);
        EXPECT_EQ(p.fid, 0x10);
        EXPECT_EQ(DataOf(p, 32, 7), Bytes(lc.begin(), lc.begin() + 7));
        EXPECT_EQ(p.voice.sequence, c.state == VoicePayloadState_Protected ? 1u : 8u);
        break;
      case PayLoadRequest_Voice_PiHeader:
        EXPECT_EQ(p.bits, 80);
        EXPECT_EQ(DataOf(p, 32, 10), pi_first);
        break;
      default: EXPECT_EQ(DataOf(p, 28, 8), lc); break;
    }
  }
}

// In the payload state the superframe's embedded full LC (burst E) and
// reverse channel (burst F) are indicated as they arrive; the reverse
// channel's 7 check bits are its command's CRC-7, plain or under 0x7A.
TEST_F(UpperMacRx, EmbeddedFullLcAndReverseChannelInPayloadState) {
  const std::uint8_t lc[9] = {0x03, 0x00, 0x20, 0x00, 0x12, 0x34, 0x00, 0x56, 0x78};
  const auto fragments = test::EmbeddedLcSignalling(lc, q4700_test::dmr::EmbeddedLcChecksum(lc));
  const struct {
    const char* name;
    std::uint32_t message11;  // command and its 7 check bits
    bool accepted;
  } kReverse[] = {
      {"command 4, CRC-7 0x3B", 4u << 7 | 0x3B, true},
      {"command 4, CRC-7 under 0x7A", 4u << 7 | 0x41, true},
      {"command 4, other check bits", 4u << 7 | 0x3A, false},
  };
  for (const auto& c : kReverse) {
    SCOPED_TRACE(c.name);
    host_ = RxHost{};
    Build(3);
    Send(ToUMacMsg(SiteConfig()));
    Send(ToUMacMsg(Traffic(0, Voice_Ul_Source_Accept)));
    Send(ToUMacMsg(Channel(1, ChannelKind_Idle)));
    umac_instance_->slot[0].voice_payload_state = VoicePayloadState_Payload;
    host_.ind.clear();
    const unsigned kLcss[4] = {1, 3, 3, 2};
    for (unsigned k = 0; k < 6; ++k) {
      const Bytes frames = Frames(20 + k);
      SlotBits bits = k == 0  ? test::MsVoiceBurst(frames.data())
                      : k < 5 ? test::MsEmbeddedVoiceBurst(frames.data(), kColour, 0, kLcss[k - 1], fragments[k - 1])
                              : test::MsEmbeddedVoiceBurst(frames.data(), kColour, 0, 0,
                                                           ReverseChannelInterleave(ReverseChannelRows(c.message11, true)));
      ReceiveOnly({bits, static_cast<std::uint8_t>(k == 0 ? kSyncTypeMsVoice : kNoSync)});
      ReceiveOnly(kQuiet);
    }
    const auto pdus = host_.Pdus();
    ASSERT_EQ(pdus.size(), c.accepted ? 2u : 1u);
    EXPECT_EQ(pdus[0].kind, PayLoadRequest_Voice_FullLc);
    EXPECT_EQ(pdus[0].opcode, 3);
    EXPECT_EQ(pdus[0].fid, 0);
    EXPECT_EQ(pdus[0].bits, 56);
    EXPECT_EQ(DataOf(pdus[0], 32, 7), Bytes(lc + 2, lc + 9));
    EXPECT_EQ(pdus[0].voice.sequence, 5u) << "bursts counted from the superframe's start";
    if (c.accepted) {
      EXPECT_EQ(pdus[1].kind, PayLoadRequest_Voice_ReverseCh);
      EXPECT_EQ(pdus[1].bits, 4);
      EXPECT_EQ(pdus[1].voice.data[0], 0x40);
      EXPECT_EQ(pdus[1].address, 0x000C0Cu) << "the LC source";
    }
    EXPECT_EQ(host_.Count("Raw_Receive_Slot_Burst_AddEmbRev(ReverseCh): PDU received"), c.accepted ? 1u : 0u);
  }
}

// In hang time a voice burst with the MS voice sync starts the received
// count, unless it comes in the frame right after a header: then it opens the
// transmission that header announced and counts on from the header, though
// the transmit side (not run here) has not left hang time in between.
TEST_F(UpperMacRx, HangTimeVoiceRightAfterAHeaderCountsOnFromIt) {
  const Air header = Data(kDtVoiceLcHeader, LcBlock(3, Payload64(12), q4700_test::dmr::MaskOf(kDtVoiceLcHeader)));
  const struct {
    const char* name;
    unsigned quiet_frames;  // between the header and the voice burst
    std::uint32_t sequence;
  } kCases[] = {
      {"the voice in the next frame", 0, 2},
      {"a quiet frame between", 1, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    host_ = RxHost{};
    Build(3);
    Send(ToUMacMsg(SiteConfig()));
    Send(ToUMacMsg(Traffic(0, Voice_Ul_Source_Accept)));
    Send(ToUMacMsg(Channel(1, ChannelKind_Idle)));
    umac_instance_->slot[0].voice_payload_state = VoicePayloadState_Protected;
    host_.ind.clear();
    ReceiveOnly(header);
    ReceiveOnly(kQuiet);
    for (unsigned k = 0; k < 2 * c.quiet_frames; ++k) ReceiveOnly(kQuiet);
    ReceiveOnly(Voice(Frames(3)));
    const auto pdus = host_.Pdus();
    ASSERT_EQ(pdus.size(), 2u);
    EXPECT_EQ(pdus[0].kind, PayLoadRequest_Voice_Header);
    EXPECT_EQ(pdus[0].voice.sequence, 1u);
    EXPECT_EQ(pdus[1].kind, PayLoadRequest_Voice_Payload);
    EXPECT_EQ(pdus[1].voice.sequence, c.sequence);
    EXPECT_EQ(DataOf(pdus[1], 32, 27), Frames(3));
  }
}

// In hang time a voice burst without the MS voice sync is taken only while
// transmission drives the clock (modes 0 and 1, shown through the air
// below); in mode 3 only the burst with the sync is indicated.
TEST_F(UpperMacRx, HangTimeWithoutTransmitClockTakesOnlySyncedVoice) {
  Send(ToUMacMsg(SiteConfig()));
  Send(ToUMacMsg(Traffic(0, Voice_Ul_Source_Accept)));
  Send(ToUMacMsg(Channel(1, ChannelKind_Idle)));
  host_.ind.clear();
  for (unsigned k = 0; k < 4; ++k) {
    const Bytes frames = Frames(30 + k);
    const SlotBurstRecord* r =
        ReceiveOnly(k == 0 ? Voice(frames) : Air{test::MsEmbeddedVoiceBurst(frames.data(), kColour, 0, 0, 0), kNoSync});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->stPayLoad.eLogicalChannel, LogicalChannel::kVoice) << "decoded as voice all the same";
    ReceiveOnly(kQuiet);
  }
  const auto pdus = host_.Pdus();
  ASSERT_EQ(pdus.size(), 1u);
  EXPECT_EQ(DataOf(pdus[0], 32, 27), Frames(30));
}

// ---- Through the air, physical mode 0 --------------------------------------------------------

// Mode 0 takes int16 pairs: each value is held as a float in its place and
// the pairs' I and Q ranges are traced. 13 pairs run over whole steps of
// four pairs and a tail; each extreme sits in another place of a step.
TEST_F(UpperMacRx, IntegerPairsAreHeldAsFloatsWithTheirRanges) {
  Build(0);
  ControlSite();
  std::vector<std::int16_t> in(26);
  for (unsigned k = 0; k < 13; ++k) {
    in[2 * k] = static_cast<std::int16_t>(100 + k);
    in[2 * k + 1] = static_cast<std::int16_t>(-50 - static_cast<int>(k));
  }
  in[2 * 1] = 7000;     // I's largest, second place of the first step
  in[2 * 12] = -32768;  // I's smallest, in the tail
  in[2 * 6 + 1] = -5000;  // Q's smallest, third place of the second step
  in[2 * 3 + 1] = 32767;  // Q's largest, last place of the first step
  const SlotBurstRecord* r = nullptr;
  ASSERT_TRUE(umac_->Raw_Receive_Samples(in.data(), 13, &r));
  ASSERT_EQ(area_->rx_fill, 13u) << "less than a slot is held";
  for (unsigned k = 0; k < 13; ++k) {
    EXPECT_EQ(area_->rx_buffer[k][0], static_cast<float>(in[2 * k])) << k;
    EXPECT_EQ(area_->rx_buffer[k][1], static_cast<float>(in[2 * k + 1])) << k;
  }
  EXPECT_EQ(host_.Count("Raw_Receive_Samples(): I -32768..7000, Q -5000..32767"), 1u);
  ASSERT_TRUE(umac_->Raw_Receive_Samples(in.data() + 2, 3, &r));
  EXPECT_EQ(area_->rx_buffer[13][0], 7000.0f) << "a second piece lands behind the first";
  EXPECT_EQ(host_.Count("Raw_Receive_Samples(): I 102..7000, Q -52..32767"), 1u);
}

// Mobile bursts with noise and a carrier offset, interpolated to 208000
// pairs a second and handed over as int16 I/Q in pieces: a C_RAND on the
// control slot, voice on the traffic slot and a UDT answering a grant reach
// layer 3; the measurement capture of each expected burst is signalled.
TEST_F(UpperMacRx, MobileBurstsThroughTheAirReachLayerThree) {
  host_ = RxHost{};
  host_.with_measurement = true;
  Build(0);
  Send(ToUMacMsg(SiteConfig()));
  Send(ToUMacMsg(Channel(0, ChannelKind_Tscc)));
  Send(ToUMacMsg(Traffic(1, Voice_Ul_Source_Accept)));
  // A grant of slot 1 that starts with the UDT header at counter 2.
  UMacGrant& g = umac_instance_->slot[0].grant;
  g.handle = 0x99;
  g.address = 0x00FEED;
  g.slots_left = 1;
  g.first_slot = 2;
  g.deadline = 4;
  host_.ind.clear();

  const Bytes csbk_data = Payload64(50);
  const Udt udt = MakeUdt(1, 60);
  // Voice burst A with the sync, B to D with their EMB.
  const auto embedded = [](unsigned seed) { return test::MsEmbeddedVoiceBurst(Frames(seed).data(), kColour, 0, 0, 0); };
  std::vector<SlotBits> slots = {
      DataBurst(kDtCsbk, Csbk(31, csbk_data)),
      test::MsVoiceBurst(Frames(1).data()),
      DataBurst(kDtDataHeader, udt.header),
      embedded(2),
      DataBurst(kDtRateHalf, udt.blocks[0]),
      embedded(3),
      DataBurst(kDtRateHalf, udt.blocks[1]),
      embedded(4),
      SlotBits{},
      embedded(5),
      SlotBits{},
      embedded(6),
      SlotBits{},
      SlotBits{},
      SlotBits{},
  };
  const auto fast = test::InterpolateTo208k(test::Transmit(slots, {300, 0.05, 0}));
  std::vector<std::int16_t> iq(2 * fast.size());
  for (std::size_t k = 0; k < fast.size(); ++k) {
    iq[2 * k] = static_cast<std::int16_t>(std::lround(fast[k].i * 8000));
    iq[2 * k + 1] = static_cast<std::int16_t>(std::lround(fast[k].q * 8000));
  }
  std::vector<SlotBurstRecord> records;
  const std::uint32_t piece = 1000;  // the shell's FIFO hands over any size
  for (std::size_t at = 0; at + piece <= slots.size() * test::kMode0Slot; at += piece) {
    const SlotBurstRecord* r = nullptr;
    // At most one chunk a call: a piece that completes one is followed by
    // an empty call while a further chunk is held.
    ASSERT_TRUE(umac_->Raw_Receive_Samples(iq.data() + 2 * at, piece, &r));
    if (r != nullptr) {
      records.push_back(*r);
      if (host_.measurement->ready != 0) host_.measurement->ready = 0;  // the measurement thread
    }
  }
  ASSERT_GE(records.size(), 12u);
  for (std::size_t k = 0; k < 12; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(records[k].slot_counter, k);
    if ((k % 2 == 0 && k < 8) || k == 1) {
      EXPECT_TRUE(records[k].flags & kBurstFlagFrequencyErrorValid);
      EXPECT_NEAR(records[k].frequency_error, 300, 30) << "bursts with a sync word";
    }
  }
  EXPECT_EQ(host_.signals, 10) << "every burst expected on its channel measured";

  // Voice E is the fifth burst counted (at 4, still young), F is not taken.
  const auto pdus = host_.Pdus();
  ASSERT_EQ(pdus.size(), 7u);
  EXPECT_EQ(pdus[0].kind, PayLoadRequest_Csbk);
  EXPECT_EQ(pdus[0].opcode, 31);
  EXPECT_EQ(DataOf(pdus[0], 28, 8), csbk_data);
  const std::size_t voice_at[5] = {1, 2, 3, 5, 6};
  for (unsigned k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    const Req_Pdu& v = pdus[voice_at[k]];
    EXPECT_EQ(v.kind, PayLoadRequest_Voice_Payload);
    EXPECT_EQ(v.slot, 1);
    EXPECT_EQ(v.voice.sequence, k + 1) << "counted up from the sync while the count is young";
    EXPECT_EQ(v.voice.letter, k + 1);
    EXPECT_EQ(DataOf(v, 32, 27), Frames(1 + k));
  }
  const Req_Pdu& u = pdus[4];
  EXPECT_EQ(u.kind, PayLoadRequest_Udt);
  EXPECT_EQ(u.handle, 0x99u);
  EXPECT_EQ(u.address, 0x00FEEDu);
  EXPECT_EQ(u.bits, 256);
  EXPECT_EQ(DataOf(u, 28, 32), udt.data);
}

// Through the air in hang time, a mobile's header with its voice right
// behind it (the transmit side, loaded, not yet out of hang time): A and B to
// E after the header are indicated, counted on from the header, F is not.
TEST_F(UpperMacRx, HangTimeTakesVoiceAToEAfterAHeader) {
  Build(0);
  Send(ToUMacMsg(SiteConfig()));
  Send(ToUMacMsg(Channel(0, ChannelKind_Idle)));
  Send(ToUMacMsg(Traffic(1, Voice_Ul_Source_Accept)));
  umac_instance_->slot[1].voice_payload_state = VoicePayloadState_Protected;
  host_.ind.clear();
  const auto embedded = [](unsigned seed) { return test::MsEmbeddedVoiceBurst(Frames(seed).data(), kColour, 0, 0, 0); };
  std::vector<SlotBits> slots = {
      SlotBits{}, DataBurst(kDtVoiceLcHeader, LcBlock(3, Payload64(12), q4700_test::dmr::MaskOf(kDtVoiceLcHeader))),
      SlotBits{}, test::MsVoiceBurst(Frames(1).data()),
      SlotBits{}, embedded(2),
      SlotBits{}, embedded(3),
      SlotBits{}, embedded(4),
      SlotBits{}, embedded(5),
      SlotBits{}, embedded(6),
      SlotBits{}, SlotBits{},
  };
  const auto fast = test::InterpolateTo208k(test::Transmit(slots, {}));
  std::vector<std::int16_t> iq(2 * fast.size());
  for (std::size_t k = 0; k < fast.size(); ++k) {
    iq[2 * k] = static_cast<std::int16_t>(std::lround(fast[k].i * 8000));
    iq[2 * k + 1] = static_cast<std::int16_t>(std::lround(fast[k].q * 8000));
  }
  const std::uint32_t piece = 1000;
  for (std::size_t at = 0; at + piece <= slots.size() * test::kMode0Slot; at += piece) {
    const SlotBurstRecord* r = nullptr;
    ASSERT_TRUE(umac_->Raw_Receive_Samples(iq.data() + 2 * at, piece, &r));
  }
  const auto pdus = host_.Pdus();
  ASSERT_EQ(pdus.size(), 6u);
  EXPECT_EQ(pdus[0].kind, PayLoadRequest_Voice_Header);
  for (unsigned k = 1; k < 6; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(pdus[k].kind, PayLoadRequest_Voice_Payload);
    EXPECT_EQ(pdus[k].voice.sequence, k + 1) << "counted on from the header";
    EXPECT_EQ(DataOf(pdus[k], 32, 27), Frames(k));
  }
}

// A kept capture needs the event; a burst on a slot that expects none is
// not measured.
TEST_F(UpperMacRx, MeasurementCaptureIsKeptOnlyWhereExpected) {
  const struct {
    const char* name;
    std::uint32_t slot0_kind;
    bool event;
    const char* trace;
    std::uint8_t ready;
  } kCases[] = {
      {"control slot", ChannelKind_Tscc, true, "Send measurement signal!", 1},
      {"control slot, no event", ChannelKind_Tscc, false, "Send measurement signal!", 0},
      {"idle slot", ChannelKind_Idle, true, "No measurement by not expected in channel!", 0},
  };
  const SlotBits csbk = DataBurst(kDtCsbk, Csbk(31, Payload64(2)));
  const auto fast = test::InterpolateTo208k(test::Transmit({csbk, csbk, csbk, csbk}, {}));
  std::vector<std::int16_t> iq(2 * fast.size());
  for (std::size_t k = 0; k < fast.size(); ++k) {
    iq[2 * k] = static_cast<std::int16_t>(std::lround(fast[k].i * 8000));
    iq[2 * k + 1] = static_cast<std::int16_t>(std::lround(fast[k].q * 8000));
  }
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    host_ = RxHost{};
    host_.with_measurement = true;
    host_.event = c.event;
    Build(0);
    Send(ToUMacMsg(SiteConfig()));
    Send(ToUMacMsg(Channel(0, c.slot0_kind)));
    const SlotBurstRecord* r = nullptr;
    for (unsigned k = 0; k < 3; ++k) {
      ASSERT_TRUE(umac_->Raw_Receive_Samples(iq.data() + 2 * k * test::kMode0Slot, test::kMode0Slot, &r));
    }
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->slot_counter, 0u);
    EXPECT_EQ(host_.Count(c.trace), 1u);
    EXPECT_EQ(host_.measurement->ready, c.ready);
  }
}

// Mode 0, the queued exchange: the transmission drives the slot clock, and
// with the queues around the air given, a received slot is counted as the
// transmit slot on the air: the transmit counter less the slots queued for
// the service (a part slot counts whole) and the one going out, less the
// received slots queued behind it. The first received slot moves the
// receive counter by the nearest whole number of frames towards that when it
// is a slot and a half or more off (its timeslots stay in turn); without the
// queues, and under self-synchronisation, it counts on alone.
TEST_F(UpperMacRx, QueuedExchangeCountsAReceivedSlotAsTheTransmitSlotOnTheAir) {
  constexpr std::uint32_t kTxSlot = 1440, kRxSlot = test::kMode0Slot;
  constexpr std::uint32_t kSent = 10;  // transmit slots generated: the transmit counter
  const struct {
    const char* name;
    bool queues_given, self_sync;
    std::uint32_t tx_queued, rx_queued, rx_counter, stamped;
  } kCases[] = {
      {"seven behind: four frames on", true, false, 2 * kTxSlot, 0, 0, 8},
      {"a part slot queued counts whole", true, false, kTxSlot + 1, 0, 0, 8},
      {"received slots queued behind", true, false, 2 * kTxSlot, 2 * kRxSlot, 1, 5},
      {"two behind: a frame on", true, false, 2 * kTxSlot, 0, 5, 7},
      {"one behind: counts on", true, false, 2 * kTxSlot, 0, 6, 6},
      {"one ahead: counts on", true, false, 2 * kTxSlot, 0, 8, 8},
      {"three ahead: two frames back", true, false, 2 * kTxSlot, 0, 10, 6},
      {"four ahead: two frames back", true, false, 2 * kTxSlot, 0, 11, 7},
      {"no queues given", false, false, 2 * kTxSlot, 0, 0, 0},
      {"self-synchronisation", true, true, 2 * kTxSlot, 0, 0, 0},
  };
  const std::vector<std::int16_t> quiet(2 * kRxSlot, 0);
  std::vector<std::int16_t> out(2 * kTxSlot);
  const auto send_slots = [&](std::uint32_t slots) {
    for (std::uint32_t k = 0; k < slots; ++k) {
      std::uint32_t n = kTxSlot;
      const SlotBurstRecord* sent = nullptr;
      ASSERT_TRUE(umac_->Raw_Generate_Slots(out.data(), n, &sent));
      ASSERT_EQ(n, kTxSlot);
    }
  };
  // Received slots until the receiver gives one out: its stamp.
  const auto receive = [&]() -> std::uint32_t {
    for (unsigned k = 0; k < 4; ++k) {
      const SlotBurstRecord* r = nullptr;
      EXPECT_TRUE(umac_->Raw_Receive_Samples(quiet.data(), kRxSlot, &r));
      if (r != nullptr) return r->slot_counter;
    }
    ADD_FAILURE() << "no received slot";
    return kSlotCounterModulo;
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    host_ = RxHost{};
    Build(0);
    Req_Cfg cfg = SiteConfig();
    if (c.self_sync) {
      cfg.channel = 0xFFFF;
      cfg.colour_code = 0xFF;
    }
    Send(ToUMacMsg(cfg));
    send_slots(kSent);
    ASSERT_EQ(lmac_->SlotCounter(), kSent);
    umac_instance_->slot_counter = c.rx_counter;
    if (c.queues_given) umac_->Set_Air_Queues(c.tx_queued, c.rx_queued);
    EXPECT_EQ(receive(), c.stamped);
  }
}

// Once aligned, the receive counter follows the air's slots by their
// average: one received slot whose estimate is off (a transmit read just
// taken) does not move it; a transmit side that stood still for two slots
// (reads answered with silence) moves it back by one frame, once, after
// which it is within a slot of the slot on the air again.
TEST_F(UpperMacRx, QueuedExchangeFollowsTheAirsSlotsByTheirAverage) {
  constexpr std::uint32_t kTxSlot = 1440, kRxSlot = test::kMode0Slot;
  Build(0);
  Send(ToUMacMsg(SiteConfig()));
  const std::vector<std::int16_t> quiet(2 * kRxSlot, 0);
  std::vector<std::int16_t> out(2 * kTxSlot);
  std::vector<std::int32_t> steps, offsets;  // stamp to stamp; stamp less the slot on the air
  std::optional<std::uint32_t> last;
  // One received slot with `sent` transmit slots generated before it and
  // `queued` transmit slots queued for the service.
  const auto slot = [&](std::uint32_t sent, std::uint32_t queued) {
    for (std::uint32_t k = 0; k < sent; ++k) {
      std::uint32_t n = kTxSlot;
      const SlotBurstRecord* r = nullptr;
      ASSERT_TRUE(umac_->Raw_Generate_Slots(out.data(), n, &r));
    }
    umac_->Set_Air_Queues(queued * kTxSlot, 0);
    const SlotBurstRecord* r = nullptr;
    for (unsigned k = 0; k < 4 && r == nullptr; ++k) {
      ASSERT_TRUE(umac_->Raw_Receive_Samples(quiet.data(), kRxSlot, &r));
    }
    ASSERT_NE(r, nullptr);
    if (last) steps.push_back(static_cast<std::int32_t>(r->slot_counter) - static_cast<std::int32_t>(*last));
    last = r->slot_counter;
    offsets.push_back(static_cast<std::int32_t>(r->slot_counter) -
                      static_cast<std::int32_t>(lmac_->SlotCounter() - queued - 1));
  };
  slot(10, 2);
  for (int k = 0; k < 10; ++k) slot(1, 2);
  slot(1, 5);  // a read just taken: the estimate three slots behind for one slot
  for (int k = 0; k < 10; ++k) slot(1, 2);
  ASSERT_EQ(steps, std::vector<std::int32_t>(21, 1)) << "counted on through the one slot off";
  steps.clear();
  for (int k = 0; k < 2; ++k) slot(0, 2);  // the service read silence
  for (int k = 0; k < 60; ++k) slot(1, 2);
  EXPECT_EQ(std::count(steps.begin(), steps.end(), -1), 1) << "one frame back";
  EXPECT_EQ(std::count(steps.begin(), steps.end(), 1), static_cast<long>(steps.size()) - 1);
  EXPECT_LE(std::abs(offsets.back()), 1);

  // The same drift while an uplink grant is open (a C_AHOY's answer awaited
  // in the slots it grants): the counter counts on, so that the mobile's
  // answer is read in the granted slots; it moves once the grant has ended.
  steps.clear();
  UMacGrant& grant = umac_instance_->slot[0].grant;
  grant.handle = 0x77;
  for (int k = 0; k < 2; ++k) slot(0, 2);
  for (int k = 0; k < 60; ++k) slot(1, 2);
  EXPECT_EQ(steps, std::vector<std::int32_t>(62, 1)) << "counted on while the grant was open";
  steps.clear();
  grant.handle = 0;
  for (int k = 0; k < 10; ++k) slot(1, 2);
  EXPECT_EQ(std::count(steps.begin(), steps.end(), -1), 1) << "one frame back once the grant ended";
  EXPECT_LE(std::abs(offsets.back()), 1);
}

// ---- Self synchronisation ------------------------------------------------------------------

// The site's own transmitted slots (physical mode 1: 7344 float pairs a
// slot each way) fed straight back: the first counter burst aligns the
// clock, thirteen more matching ones reach Synced with confirm 3.
TEST_F(UpperMacRx, SelfSynchronisationOnTheOwnLoopBack) {
  Build(1);
  Req_Cfg self_sync = SiteConfig();
  self_sync.handle = 0x5E;
  self_sync.channel = 0xFFFF;
  self_sync.colour_code = 0xFF;
  Send(ToUMacMsg(self_sync));
  ASSERT_EQ(area_->sync_sub_state, SyncChannelSubState_UnSync);
  umac_instance_->slot_counter = 5000;  // the receive clock starts out of step
  host_.ind.clear();
  std::vector<float> samples(2 * area_->tx_block);
  std::vector<std::uint8_t> states;
  std::optional<std::size_t> aligned_at, synced_at;
  std::uint32_t stamped_at_alignment = 0;
  for (std::size_t k = 0; k < 30 && !synced_at; ++k) {
    std::uint32_t n = area_->tx_block;
    const SlotBurstRecord* sent = nullptr;
    ASSERT_TRUE(umac_->Raw_Generate_Slots(samples.data(), n, &sent));
    ASSERT_EQ(n, area_->tx_block);
    const SlotBurstRecord* r = nullptr;
    ASSERT_TRUE(umac_->Raw_Receive_Samples(samples.data(), n, &r));
    if (area_->sync_sub_state == SyncChannelSubState_Align && !aligned_at) {
      aligned_at = k;
      ASSERT_NE(r, nullptr);
      stamped_at_alignment = r->slot_counter;
      const std::uint32_t received = (r->stPayLoad.data[0] << 24 | r->stPayLoad.data[1] << 16 |
                                      r->stPayLoad.data[2] << 8 | r->stPayLoad.data[3]);
      EXPECT_EQ(stamped_at_alignment, received) << "the slot stamped again from the counter taken";
      EXPECT_EQ(umac_instance_->slot_counter, (received + 1) % kSlotCounterModulo)
          << "the counter received, then one slot on";
      EXPECT_EQ(area_->align_count, 4);
    }
    if (area_->sync_sub_state == SyncChannelSubState_Synced) synced_at = k;
  }
  ASSERT_TRUE(aligned_at.has_value());
  ASSERT_TRUE(synced_at.has_value());
  EXPECT_EQ(*synced_at - *aligned_at, 13u);
  EXPECT_EQ(area_->align_count, 17);
  EXPECT_EQ(host_.Count("eSyncState: SyncChannelSubState_UnSync -> SyncChannelSubState_Align"), 1u);
  EXPECT_EQ(host_.Count("eSyncState: SyncChannelSubState_Align -> SyncChannelSubState_Synced"), 1u);
  EXPECT_EQ(host_.Confirms(), (std::vector<std::array<std::int64_t, 2>>{{0x5E, UMacConfirm_SelfSynced}}));
  EXPECT_GE(lmac_->Phy().receiver->search_position(), 0) << "the receiver searches at the averaged position";

  // A counter that does not match loses the sync.
  umac_instance_->slot_counter = (umac_instance_->slot_counter + 5) % kSlotCounterModulo;
  std::uint32_t n = area_->tx_block;
  const SlotBurstRecord* r = nullptr;
  ASSERT_TRUE(umac_->Raw_Generate_Slots(samples.data(), n, &r));
  ASSERT_TRUE(umac_->Raw_Receive_Samples(samples.data(), n, &r));
  EXPECT_EQ(area_->sync_sub_state, SyncChannelSubState_UnSync);
  EXPECT_EQ(host_.Count("eSyncState: SyncChannelSubState_Synced -> SyncChannelSubState_UnSync"), 1u);
  EXPECT_NE(r, nullptr);
}

// Alignment counts down by two for every burst that carries no counter:
// two blank slots right after alignment bring it from 4 to 0 and back to
// UnSync; with the offset bit the counter is taken one less.
TEST_F(UpperMacRx, SelfSynchronisationAlignmentDecaysOnBlankSlots) {
  for (const std::uint8_t offset : {0, 1}) {
    SCOPED_TRACE(offset);
    host_ = RxHost{};
    Build(3);
    Req_Cfg self_sync = SiteConfig();
    self_sync.channel = 0xFFFF;
    self_sync.colour_code = 0xFF;
    self_sync.aloha_offset = offset;
    Send(ToUMacMsg(self_sync));
    // The site's own self-synchronisation burst, counter 1234, as soft bits.
    CBowline_LMac& own = *lmac_;
    lmac_instance_->slot_counter = 1234;
    std::array<std::uint8_t, 289> burst{};
    std::uint32_t n = 288;
    own.Raw_Modulate_Burst(0, burst.data() + 1, n, nullptr);
    burst[0] = kSyncTypeBsData;
    const SlotBurstRecord* r = nullptr;
    ASSERT_TRUE(umac_->Raw_Receive_Samples(burst.data(), 289, &r));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(area_->sync_sub_state, SyncChannelSubState_Align);
    EXPECT_EQ(umac_instance_->slot_counter, 1234u - offset);
    for (unsigned k = 0; k < 2; ++k) {
      std::array<std::uint8_t, 289> quiet{};
      ASSERT_TRUE(umac_->Raw_Receive_Samples(quiet.data(), 289, &r));
      EXPECT_EQ(area_->align_count, 2 - 2 * k);
    }
    // While the site synchronises itself its receive side is locked to a
    // base station's bursts, and the lower MAC does not report a slot without
    // sync as blank; it counts against the alignment all the same.
    EXPECT_EQ(area_->sync_sub_state, SyncChannelSubState_UnSync);
    EXPECT_EQ(host_.Count("eSyncState: SyncChannelSubState_Align -> SyncChannelSubState_UnSync"), 1u);
  }
}

}  // namespace upper_mac_rx_test
}  // namespace
}  // namespace bowline
