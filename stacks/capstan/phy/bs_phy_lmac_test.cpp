#include "stacks/capstan/phy/bs_phy_lmac.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "testing/tetra_radio/base_station.h"
#include "testing/tetra_radio/tetra_radio.h"

namespace capstan {
namespace {

using tetra_radio::Bits;

Bits RandomBits(std::size_t n, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bits b(n);
  for (auto& v : b) v = static_cast<std::uint8_t>(random() & 1u);
  return b;
}

void PutBlock(LMacBurst& block, std::size_t at, const Bits& bits) {
  for (std::size_t i = 0; i < bits.size(); ++i) PutBits(block, at + i, 1, bits[i]);
}

Bits GetBlock(const LMacBurst& block, std::size_t at, std::size_t n) {
  Bits b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(GetBits(block, at + i, 1));
  return b;
}

Bits Frame(const BsPhyLmac& phy, std::size_t at, std::size_t n) {
  return Bits(phy.tx_frame() + at, phy.tx_frame() + at + n);
}

struct PhyFixture {
  PhyFixture() : phy(BsPhyLmac::PhyCreate()) {
    phy->SetScramblingCode(cell.mcc, cell.mnc, cell.colour_code);
  }
  tetra_radio::T1Cell cell;
  std::unique_ptr<BsPhyLmac> phy;
};

// The uplink bursts' bits equal the tests' radio's, coded independently from
// the standard: every channel coding step and the burst layouts.
TEST(CapstanPhy, UplinkBurstBitsMatchTheStandardsLayout) {
  PhyFixture f;
  const Bits scrambling = f.cell.Scrambling(432);
  const Bits sch_f = RandomBits(268, 1);
  const Bits stch1 = RandomBits(124, 2);
  const Bits stch2 = RandomBits(124, 3);
  const Bits hu1 = RandomBits(92, 4);
  const Bits hu2 = RandomBits(92, 5);
  const Bits tch = RandomBits(432, 6);
  Bits tch_burst = {1, 1, 0, 0};
  Bits scrambled(432);
  for (std::size_t i = 0; i < 432; ++i) scrambled[i] = tch[i] ^ scrambling[i];
  {
    const Bits nts1 = {1, 1, 0, 1, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0, 1, 0, 0};
    tch_burst.insert(tch_burst.end(), scrambled.begin(), scrambled.begin() + 216);
    tch_burst.insert(tch_burst.end(), nts1.begin(), nts1.end());
    tch_burst.insert(tch_burst.end(), scrambled.begin() + 216, scrambled.end());
    tch_burst.insert(tch_burst.end(), {1, 1, 0, 0});
  }
  Bits control = tetra_radio::ControlUplinkBurst(hu1, scrambling);
  const Bits control2 = tetra_radio::ControlUplinkBurst(hu2, scrambling);
  control.insert(control.end(), 50, 0);  // bits 240..289 between the two subslots
  control.insert(control.end(), control2.begin(), control2.end());

  struct Case {
    const char* name;
    std::uint8_t kind;
    std::vector<std::pair<std::size_t, Bits>> blocks;
    Bits expected;  // frame bits from 34
  };
  const Case cases[] = {
      {"SCH/F", LMacBurst_SchF, {{0, sch_f}}, tetra_radio::NormalUplinkBurstSchF(sch_f, scrambling)},
      {"STCH + SCH/HD", LMacBurst_StchSchHd, {{0, stch1}, {216, stch2}},
       tetra_radio::NormalUplinkBurstStch(stch1, stch2, scrambling)},
      {"TCH/7.2", LMacBurst_Tch72, {{0, tch}}, tch_burst},
      {"two control bursts", LMacBurst_ControlBoth, {{0, hu1}, {216, hu2}}, control},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LMacBurst block{};
    block.ucKind = c.kind;
    for (const auto& [at, bits] : c.blocks) PutBlock(block, at, bits);
    IqPair out[680];
    std::uint32_t count = 680;
    f.phy->BuildTxBurst(block, out, &count);
    EXPECT_EQ(count, 680u);
    EXPECT_EQ(Frame(*f.phy, 34, c.expected.size()), c.expected);
    EXPECT_EQ(Frame(*f.phy, 0, 34), Bits(34, 0));
  }
}

// The self-sync burst is the synchronisation continuous downlink burst of
// the standard, phase adjustment bits included.
TEST(CapstanPhy, SyncBurstBitsMatchTheStandardsLayout) {
  PhyFixture f;
  f.cell.bnch_t.main_carrier = 4095;
  const Bits bsch = tetra_radio::SyncPduBits({1, 0, 2, 7, 33, 0, 0});
  const Bits sb2 = tetra_radio::BnchTBits(f.cell.bnch_t);
  LMacBurst block{};
  block.ucKind = LMacBurst_Sync;
  PutBlock(block, 0, bsch);
  PutBlock(block, 216, sb2);
  block.aucAccessAssign[0] = 0x3000 >> 6;  // 14 bits 0x3000, left-aligned
  block.aucAccessAssign[1] = static_cast<std::uint8_t>(0x3000 << 2);
  IqPair out[680];
  std::uint32_t count = 680;
  f.phy->BuildTxBurst(block, out, &count);
  const Bits expected = tetra_radio::SyncDownlinkBurst(
      tetra_radio::EncodeChannel(tetra_radio::Channel::kBsch, bsch, tetra_radio::ScramblingSequence(0, 0, 0, 120)),
      tetra_radio::EncodeAach(0x3000, f.cell.Scrambling(30)),
      tetra_radio::EncodeChannel(tetra_radio::Channel::kSchHd, sb2, f.cell.Scrambling(216)));
  EXPECT_EQ(Frame(*f.phy, 0, 510), expected);
}

// Renders a downlink burst as the receiver's filter gives it at 72 kS/s with
// symbol 6 (the demodulation window's first) at sample `start`.
std::vector<stk::ComplexSample> Render72k(const Bits& burst, std::uint32_t start, double hz = 0.0) {
  std::vector<std::complex<double>> signal(1100, 0.0);
  tetra_radio::RenderSpec spec;
  spec.rate = 72000.0;
  spec.first_symbol_at = static_cast<double>(start) - 24.0;
  spec.amplitude = 9000.0;
  spec.frequency_hz = hz;
  spec.phase = 1.1;
  spec.matched = true;
  tetra_radio::Render(tetra_radio::DqpskSymbols(burst, 0.4), spec, signal);
  std::vector<stk::ComplexSample> out(signal.size());
  for (std::size_t n = 0; n < signal.size(); ++n) {
    out[n] = {static_cast<float>(signal[n].real()), static_cast<float>(signal[n].imag())};
  }
  return out;
}

LMacBurst Receive(BsPhyLmac& phy, const Bits& burst, RxBurst kind, std::uint8_t expected_class) {
  const auto samples = Render72k(burst, 40);
  EXPECT_TRUE(phy.DemodDqpskSoftBits(samples.data(), static_cast<std::uint32_t>(samples.size()), 40, kind));
  LMacBurst block{};
  block.ucKind = expected_class;
  phy.Raw_DecodeBurst(kind, block);
  return block;
}

// The base station's bursts decode to what it sent: the BSCH and its BNCH/T,
// SCH/F, two half-slot blocks and the access assignment of each.
TEST(CapstanPhy, DownlinkBurstsOfTheTestBaseStationDecode) {
  PhyFixture f;
  {
    SCOPED_TRACE("synchronisation burst");
    const LMacBurst b = Receive(*f.phy, f.cell.SyncBurst(1, 60, 0x2A5B), RxBurst::kSync, LMacBurst_None);
    EXPECT_EQ(b.ucKind, LMacBurst_Sync);
    EXPECT_EQ(b.ucStatus, kLMacBlock1 | kLMacBlock2 | kLMacAccessAssign);
    EXPECT_EQ(GetBlock(b, 0, 60), tetra_radio::SyncPduBits({1, f.cell.colour_code, 0, 18, 60, f.cell.mcc, f.cell.mnc}));
    EXPECT_EQ(GetBlock(b, 216, 124), tetra_radio::BnchTBits(f.cell.bnch_t));
    EXPECT_EQ(((b.aucAccessAssign[0] << 8) | b.aucAccessAssign[1]) >> 2, 0x2A5B);
  }
  {
    SCOPED_TRACE("SCH/F");
    const Bits payload = RandomBits(268, 9);
    const LMacBurst b = Receive(*f.phy, f.cell.SchFBurst(payload, 0x0123), RxBurst::kFullSlot, LMacBurst_SchF);
    EXPECT_EQ(b.ucKind, LMacBurst_SchF);
    EXPECT_EQ(b.ucStatus, kLMacBlock1 | kLMacAccessAssign);
    EXPECT_EQ(GetBlock(b, 0, 268), payload);
  }
  {
    SCOPED_TRACE("two half-slot blocks");
    const Bits b1 = RandomBits(124, 10);
    const Bits b2 = RandomBits(124, 11);
    const LMacBurst b = Receive(*f.phy, f.cell.HalfSlotBurst(b1, b2), RxBurst::kHalfSlots, LMacBurst_SchF);
    EXPECT_EQ(b.ucKind, LMacBurst_StchSchHd);
    EXPECT_EQ(b.ucStatus, kLMacBlock1 | kLMacBlock2 | kLMacAccessAssign);
    EXPECT_EQ(GetBlock(b, 0, 124), b1);
    EXPECT_EQ(GetBlock(b, 216, 124), b2);
  }
  {
    SCOPED_TRACE("a cell of another identity: CRCs fail");
    tetra_radio::T1Cell other = f.cell;
    other.colour_code = 6;
    const LMacBurst b = Receive(*f.phy, other.SchFBurst(RandomBits(268, 12)), RxBurst::kFullSlot, LMacBurst_SchF);
    EXPECT_EQ(b.ucStatus & kLMacBlock1, 0);
  }
}

// TCH/7.2 bits come through uncoded: each bit flipped at the base station is
// exactly one wrong bit here, wherever it lies.
TEST(CapstanPhy, Tch72CarriesExactlyTheInjectedBitErrors) {
  PhyFixture f;
  const Bits payload = RandomBits(432, 13);
  const std::vector<std::vector<std::size_t>> flips = {{}, {215}, {0, 100, 216, 300, 431}};
  for (const auto& positions : flips) {
    SCOPED_TRACE(positions.size());
    Bits burst = f.cell.Tch72Burst(payload);
    tetra_radio::FlipPayloadBits(burst, positions);
    const LMacBurst b = Receive(*f.phy, burst, RxBurst::kFullSlot, LMacBurst_Tch72);
    EXPECT_EQ(b.ucKind, LMacBurst_Tch72);
    EXPECT_TRUE(b.ucStatus & kLMacBlock1);
    const Bits got = GetBlock(b, 0, 432);
    std::vector<std::size_t> wrong;
    for (std::size_t i = 0; i < 432; ++i) {
      if (got[i] != payload[i]) wrong.push_back(i);
    }
    EXPECT_EQ(wrong, positions);
  }
}

// A phase step of twice the normalising amplitude gives soft bits of ±127,
// never a value wrapped in 8 bits.
TEST(CapstanPhy, SoftBitsSaturateAt127) {
  PhyFixture f;
  std::vector<stk::ComplexSample> samples(980, {0.0f, 0.0f});
  for (std::uint32_t m = 0; m < kRxSymbols; ++m) {
    samples[4 * m] = (m % 2 == 0) ? stk::ComplexSample{500.0f, -500.0f} : stk::ComplexSample{500.0f, 500.0f};
  }
  ASSERT_TRUE(f.phy->DemodDqpskSoftBits(samples.data(), 980, 0, RxBurst::kFullSlot));
  for (std::uint32_t m = 1; m < kRxSymbols; ++m) {
    SCOPED_TRACE(m);
    // odd m: z = (1 + j)(1 + j) = 2j; even m: (1 - j)(1 - j) = -2j.
    EXPECT_EQ(f.phy->soft_bits()[2 * m], m % 2 == 1 ? -127 : 127);
    EXPECT_EQ(f.phy->hard_bits()[2 * m], m % 2 == 1 ? 0 : 1);
  }
  EXPECT_FALSE(f.phy->DemodDqpskSoftBits(samples.data(), 972, 0, RxBurst::kFullSlot));
}

// An uplink slot: 680 zero pairs when there is nothing to send; otherwise
// the burst between its ramps, silent outside them.
TEST(CapstanPhy, UplinkSlotsAre680PairsWithRamps) {
  PhyFixture f;
  LMacBurst block{};
  IqPair out[680];
  std::uint32_t count = 680;
  for (auto& p : out) p = {7, 7};
  f.phy->BuildTxBurst(block, out, &count);
  for (const IqPair& p : out) ASSERT_TRUE(p.I == 0 && p.Q == 0);

  block.ucKind = LMacBurst_SchF;
  PutBlock(block, 0, RandomBits(268, 14));
  f.phy->BuildTxBurst(block, out, &count);
  EXPECT_EQ(count, 680u);
  const stk::ComplexSample* s = f.phy->tx_symbols();
  const auto mag = [&](std::uint32_t k) { return std::hypot(s[k].i, s[k].q); };
  EXPECT_EQ(mag(0), 0.0f);
  for (std::uint32_t k = 1; k <= 16; ++k) EXPECT_NEAR(mag(k), kTxSymbolAmplitude * k / 17.0f, 0.5f) << k;
  for (std::uint32_t k = 17; k <= 247; ++k) ASSERT_NEAR(mag(k), kTxSymbolAmplitude, 0.5f) << k;
  for (std::uint32_t k = 248; k <= 254; ++k) EXPECT_NEAR(mag(k), kTxSymbolAmplitude * (254 - k) / 7.0f, 0.5f) << k;
  // The shaped slot: full power in the burst's middle, silence at its ends.
  double middle = 0.0;
  for (std::uint32_t i = 300; i < 380; ++i) middle += std::hypot(out[i].I, out[i].Q);
  EXPECT_NEAR(middle / 80.0, kTxSymbolAmplitude, kTxSymbolAmplitude * 0.3);
}

}  // namespace
}  // namespace capstan

namespace capstan {
namespace {

// A carrier 5 kHz off at 208 kS/s, cut into slots of 2,947, 2,947 and 2,946
// pairs, comes out at 72 kS/s as the same carrier: each slot's 1,020 samples
// join the next without a sample lost or repeated, the carry stays 0 or 1.
TEST(CapstanPhy, ReceiveFrontEndJoinsSlotsWithoutAGap) {
  auto phy = BsPhyLmac::PhyCreate();
  constexpr double kHz = 5000.0;
  constexpr double kAmplitude = 10000.0;
  std::vector<std::complex<double>> joined;
  std::uint64_t n = 0;
  for (int slot = 0; slot < 30; ++slot) {
    const std::uint32_t count = slot % 3 == 2 ? 2946 : 2947;
    std::vector<IqPair> pairs(count);
    for (auto& p : pairs) {
      const std::complex<double> v = std::polar(kAmplitude, 2.0 * 3.14159265358979323846 * kHz * static_cast<double>(n++) / 208000.0);
      p = {static_cast<std::int16_t>(std::lround(v.real())), static_cast<std::int16_t>(std::lround(v.imag()))};
    }
    const std::uint32_t fill = phy->ReceiveFrontEnd(pairs.data(), count, slot == 0, false);
    ASSERT_GE(fill, kRxSlotSamples) << slot;
    ASSERT_LE(phy->carry(), 1u);
    for (std::uint32_t i = 0; i < kRxSlotSamples; ++i) joined.emplace_back(phy->window()[i].i, phy->window()[i].q);
  }
  const double step = 2.0 * 3.14159265358979323846 * kHz / 72000.0;
  for (std::size_t i = 200; i + 1 < joined.size(); ++i) {
    ASSERT_NEAR(std::abs(joined[i]), kAmplitude, kAmplitude * 0.01) << i;
    ASSERT_NEAR(std::arg(joined[i + 1] / joined[i]), step, 0.01) << i;
  }
  // Too much input is cut to one slot's worth; a reset starts afresh.
  std::vector<IqPair> many(4000, IqPair{100, 0});
  EXPECT_LE(phy->ReceiveFrontEnd(many.data(), 4000, true, false), 1021u);
}

}  // namespace
}  // namespace capstan

namespace capstan {
namespace {

// A T1 base station's continuous downlink at 208 kS/s: SCH/F bursts with
// their own payloads, the slot boundary `offset` samples into the stream.
struct Downlink {
  tetra_radio::T1Cell cell;
  std::vector<Bits> payloads;
  std::vector<IqPair> iq;
  Downlink(std::size_t slots, double offset, double hz = 0.0) {
    Bits bits;
    for (std::size_t s = 0; s < slots; ++s) {
      payloads.push_back(RandomBits(268, 100 + static_cast<std::uint32_t>(s)));
      const Bits b = cell.SchFBurst(payloads.back());
      bits.insert(bits.end(), b.begin(), b.end());
    }
    std::vector<std::complex<double>> signal(static_cast<std::size_t>(slots * 2946.67 + offset + 3000), 0.0);
    tetra_radio::RenderSpec spec;
    spec.rate = 208000.0;
    spec.first_symbol_at = offset;
    spec.amplitude = 6000.0;
    spec.frequency_hz = hz;
    tetra_radio::Render(tetra_radio::DqpskSymbols(bits, 0.0), spec, signal);
    iq = tetra_radio::ToPairs(signal);
  }
};

// The slot boundary where a tracking receiver expects it: burst symbol 6 of
// each slot at the first sample of the receiver's window.
constexpr double kNominalOffset = 2870.3;

std::vector<LMacBurst> ReceiveSlots(const std::vector<IqPair>& iq, const tetra_radio::T1Cell& cell, int slots,
                                    bool searching, std::uint8_t expected,
                                    std::vector<BsPhyLmac::RxDownlinkOutput>* outs = nullptr,
                                    std::vector<bool>* found = nullptr) {
  auto phy = BsPhyLmac::PhyCreate();
  phy->SetScramblingCode(cell.mcc, cell.mnc, cell.colour_code);
  std::vector<LMacBurst> blocks;
  std::size_t at = 0;
  for (int s = 0; s < slots; ++s) {
    const std::uint32_t count = s % 3 == 2 ? 2946 : 2947;
    LMacBurst block{};
    block.ucKind = expected;
    BsPhyLmac::RxDownlinkOutput out;
    const bool f = phy->ProcessRxDownlink(iq.data() + at, count, searching, block, nullptr, out);
    blocks.push_back(block);
    if (outs != nullptr) outs->push_back(out);
    if (found != nullptr) found->push_back(f);
    at += count;
  }
  return blocks;
}

// The whole receive chain at 208 kS/s: a tracking receiver finds each slot's
// training sequence near its nominal place, cuts the burst out with its
// sub-sample phase and decodes the SCH/F it carries, with a carrier offset
// and noise; its corrections are those of the formulas (10 and 679 for a
// burst at or a little behind the nominal place).
TEST(CapstanPhy, TrackingReceiverDecodesTheBaseStationsSlots) {
  for (const double late : {0.0, 10.3, 27.0}) {
    SCOPED_TRACE(late);
    Downlink d(9, kNominalOffset + late, 100.0);
    std::mt19937 random(5);
    std::vector<std::complex<double>> noise(d.iq.size(), 0.0);
    tetra_radio::AddNoise(noise, 6000.0 * 6000.0 * 0.001, random);
    for (std::size_t n = 0; n < d.iq.size(); ++n) {
      d.iq[n].I = static_cast<std::int16_t>(d.iq[n].I + std::lround(noise[n].real()));
      d.iq[n].Q = static_cast<std::int16_t>(d.iq[n].Q + std::lround(noise[n].imag()));
    }
    std::vector<BsPhyLmac::RxDownlinkOutput> outs;
    const auto blocks = ReceiveSlots(d.iq, d.cell, 8, false, LMacBurst_SchF, &outs);
    for (int s = 1; s < 8; ++s) {
      SCOPED_TRACE(s);
      EXPECT_EQ(blocks[s].ucKind, LMacBurst_SchF);
      EXPECT_EQ(blocks[s].ucStatus, kLMacBlock1 | kLMacAccessAssign);
      EXPECT_EQ(GetBlock(blocks[s], 0, 268), d.payloads[static_cast<std::size_t>(s - 1)]);
      EXPECT_EQ(outs[s].downlink_shift, 10);
      EXPECT_EQ(outs[s].uplink_shift, 679);
    }
  }
}

// TCH/7.2 through the whole receive chain: exactly the bits flipped at the
// base station come out wrong, 0, 1 and 5 a burst.
TEST(CapstanPhy, ReceiverReportsExactlyTheInjectedBitErrors) {
  tetra_radio::T1Cell cell;
  const std::vector<std::vector<std::size_t>> flips = {{}, {17}, {0, 99, 215, 216, 431}, {}, {300}};
  std::vector<Bits> payloads;
  Bits bits;
  for (std::size_t s = 0; s < flips.size(); ++s) {
    payloads.push_back(RandomBits(432, 40 + static_cast<std::uint32_t>(s)));
    Bits b = cell.Tch72Burst(payloads.back());
    tetra_radio::FlipPayloadBits(b, flips[s]);
    bits.insert(bits.end(), b.begin(), b.end());
  }
  std::vector<std::complex<double>> signal(static_cast<std::size_t>((flips.size() + 2) * 2947), 0.0);
  tetra_radio::RenderSpec spec;
  spec.first_symbol_at = kNominalOffset + 4.0;
  spec.amplitude = 6000.0;
  tetra_radio::Render(tetra_radio::DqpskSymbols(bits, 0.0), spec, signal);
  const auto blocks = ReceiveSlots(tetra_radio::ToPairs(signal), cell, static_cast<int>(flips.size()) + 1, false,
                                   LMacBurst_Tch72);
  for (std::size_t s = 0; s < flips.size(); ++s) {
    SCOPED_TRACE(s);
    const LMacBurst& b = blocks[s + 1];
    ASSERT_EQ(b.ucKind, LMacBurst_Tch72);
    const Bits got = GetBlock(b, 0, 432);
    std::vector<std::size_t> wrong;
    for (std::size_t i = 0; i < 432; ++i) {
      if (got[i] != payloads[s][i]) wrong.push_back(i);
    }
    EXPECT_EQ(wrong, flips[s]);
  }
}

// A searching receiver finds the slot boundary between two bursts and
// decodes nothing; its corrections follow from where the slot starts.
TEST(CapstanPhy, SearchingReceiverFindsTheSlotBoundary) {
  Downlink d(6, 1000.0);
  std::vector<BsPhyLmac::RxDownlinkOutput> outs;
  std::vector<bool> found;
  const auto blocks = ReceiveSlots(d.iq, d.cell, 4, true, LMacBurst_SchF, &outs, &found);
  for (int s = 0; s < 4; ++s) {
    SCOPED_TRACE(s);
    EXPECT_TRUE(found[s]);
    EXPECT_EQ(blocks[s].ucStatus, 0);
    // The slot starts 1,000 samples (208 kS/s) into each window, plus the
    // receive filter's delay: x is about 348.6 samples at 72 kS/s.
    const double x = outs[s].burst_position / 32.0 - 24.0;
    EXPECT_NEAR(x, 348.6, 1.0);
    EXPECT_NEAR(outs[s].downlink_shift, 8840.0 / 3.0 - x * 208.0 / 72.0, 1.5);
    EXPECT_NEAR(outs[s].uplink_shift, x * 48.0 / 72.0, 1.0);
  }
}

// The set's own self-sync burst in its receiver decodes but is refused; the
// same burst with a base station's carrier is taken.
TEST(CapstanPhy, OwnSelfSyncBurstIsRefusedByTheReceiver) {
  for (const unsigned carrier : {4095u, 1000u}) {
    SCOPED_TRACE(carrier);
    auto tx = BsPhyLmac::PhyCreate();
    tetra_radio::T1Cell cell;
    tx->SetScramblingCode(cell.mcc, cell.mnc, cell.colour_code);
    LMacBurst sb{};
    sb.ucKind = LMacBurst_Sync;
    PutBlock(sb, 0, tetra_radio::SyncPduBits({1, 0, 0, 18, 60, 0, 0}));
    tetra_radio::BnchT t;
    t.main_carrier = carrier;
    t.band = 0;
    PutBlock(sb, 216, tetra_radio::BnchTBits(t));
    Bits bits;
    for (int s = 0; s < 4; ++s) {
      IqPair out[680];
      std::uint32_t count = 680;
      tx->BuildTxBurst(sb, out, &count);
      bits.insert(bits.end(), tx->tx_frame(), tx->tx_frame() + kTxFrameBits);
    }
    std::vector<std::complex<double>> signal(6 * 2947, 0.0);
    tetra_radio::RenderSpec spec;
    spec.first_symbol_at = kNominalOffset;
    spec.amplitude = 6000.0;
    tetra_radio::Render(tetra_radio::DqpskSymbols(bits, 0.0), spec, signal);
    std::vector<bool> found;
    std::vector<BsPhyLmac::RxDownlinkOutput> outs;
    const auto blocks = ReceiveSlots(tetra_radio::ToPairs(signal), cell, 3, false, LMacBurst_SchF, &outs, &found);
    for (int s = 1; s < 3; ++s) {
      EXPECT_EQ(found[s], carrier != 4095u);
      EXPECT_EQ(blocks[s].ucKind, carrier == 4095u ? LMacBurst_None : LMacBurst_Sync);
      if (carrier == 4095u) {
        EXPECT_EQ(outs[s].uplink_shift, 0);
      }
    }
  }
}

}  // namespace
}  // namespace capstan

namespace capstan {
namespace {

// The speech blocks as EN 300 392-2 sends them: the class-0 bits of both
// frames uncoded and alternating, in the places the interleaver gives them;
// classes 1 and 2 with their check bits decode from the punctured rate-1/3
// code; the uplink slot of a TCH/S block is a normal burst with training
// sequence 1.
TEST(CapstanSpeechCoding, TwoFramesCodedByClass) {
  namespace tc = plat::tetra;
  std::mt19937 random(5);
  std::uint8_t packed[35] = {};
  for (std::size_t i = 0; i < 34; ++i) packed[i] = static_cast<std::uint8_t>(random());
  packed[34] = 0x80;
  std::uint8_t bits[274];
  UnpackBits(packed, 274, bits);
  std::uint8_t sequence[432];
  tc::ScramblingSequence(tc::ExtendedColourCode(262, 1, 5), sequence, 432);
  std::uint8_t out[432];
  CodingWork work{};
  ASSERT_TRUE(EncodeSpeechBlock(packed, kCodingTchS2, sequence, out, work));
  EXPECT_FALSE(EncodeSpeechBlock(packed, kCodingSchF, sequence, out, work));
  // Descrambled and deinterleaved: block bit i.
  std::uint8_t block[432];
  for (std::uint32_t i = 0; i < 432; ++i) block[i] = out[tc::MatrixInterleavedPosition(i)] ^ sequence[tc::MatrixInterleavedPosition(i)];
  for (std::uint32_t m = 0; m < 51; ++m) {
    ASSERT_EQ(block[2 * m], bits[tc::kSpeechClass0[m]]) << m;
    ASSERT_EQ(block[2 * m + 1], bits[137 + tc::kSpeechClass0[m]]) << m;
  }
  std::int8_t mother[3 * 184] = {};
  for (std::uint32_t j = 0; j < 168; ++j) mother[tc::PuncturedPosition(tc::kSpeechClass1, j)] = block[102 + j] ? 100 : -100;
  for (std::uint32_t j = 0; j < 162; ++j) {
    mother[3 * 112 + tc::PuncturedPosition(tc::kSpeechClass2Full, j)] = block[270 + j] ? 100 : -100;
  }
  std::uint16_t decisions[184];
  std::uint8_t decoded[184];
  tc::ViterbiDecode(tc::kMotherCode13, mother, 184, {decisions}, decoded);
  for (std::uint32_t m = 0; m < 86; ++m) {
    ASSERT_EQ(decoded[2 * m], bits[tc::kSpeechClass12[m]]) << m;
    ASSERT_EQ(decoded[2 * m + 1], bits[137 + tc::kSpeechClass12[m]]) << m;
  }
  std::uint8_t check[8];
  tc::SpeechClass2Check(decoded + 112, 60, true, check);
  for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(decoded[172 + i], check[i]) << i;

  auto phy = BsPhyLmac::PhyCreate();
  phy->SetScramblingCode(262, 1, 5);
  LMacBurst tchs{};
  tchs.ucKind = LMacBurst_TchS;
  tchs.ucUplink = 1;
  tchs.ucStatus = kLMacBlock1;
  std::memcpy(tchs.aucBits, packed, sizeof packed);
  IqPair slot[kTxSlotPairs];
  std::uint32_t count = kTxSlotPairs;
  phy->BuildTxBurst(tchs, slot, &count);
  ASSERT_EQ(count, kTxSlotPairs);
  const std::optional<tetra_radio::Bits> frame = tetra_radio::ReadUplinkBurst(std::vector<IqPair>(slot, slot + count));
  ASSERT_TRUE(frame.has_value());
  for (std::uint32_t i = 0; i < 216; ++i) {
    ASSERT_EQ((*frame)[38 + i], out[i]) << i;
    ASSERT_EQ((*frame)[276 + i], out[216 + i]) << i;
  }
}

}  // namespace
}  // namespace capstan

namespace capstan {
namespace {

// The symbol-PRBS receiver: nothing before a reference was found; a slot
// with the first reference sets the timing, and its 216 symbols from symbol
// 5 are read as the transmitted phase steps; without a reference the last
// timing serves ten slots, and the eleventh gives up.
TEST(CapstanSymbolPrbs, TimingFromTheReferenceKeptForTenSlots) {
  constexpr double kPi = 3.14159265358979323846;
  constexpr std::size_t kSlots = 14;
  constexpr std::size_t kSymbols = kSlots * 255;
  constexpr int kReference[20] = {-135, 90, -45, 180, 135, 180, -135, 90, -45, 90,
                                  -45, -135, -90, 45, 180, 45, 90, -45, 0, -45};
  // Phases in eighths of a turn: pi/4-DQPSK steps of a pseudo-random stream,
  // the reference (absolute phases) at symbols 100..119 of slot 1.
  std::vector<int> eighths(kSymbols);
  std::mt19937 random(11);
  constexpr int kSteps[4] = {1, 3, -1, -3};
  for (std::size_t s = 1; s < kSymbols; ++s) eighths[s] = eighths[s - 1] + kSteps[random() % 4];
  constexpr std::size_t kRefAt = 255 + 100;
  for (std::size_t k = 0; k < 20; ++k) eighths[kRefAt + k] = kReference[k] / 45;
  for (std::size_t s = kRefAt + 20; s < kSymbols; ++s) eighths[s] = eighths[s - 1] + kSteps[random() % 4];
  std::vector<std::complex<double>> symbols(kSymbols);
  for (std::size_t s = 0; s < kSymbols; ++s) symbols[s] = std::polar(1.0, eighths[s] * kPi / 4);
  // The bits the receiver reads from the step into symbol s (s > 0), and
  // whether the step is one of the stream's (not the reference's).
  const auto step_bits = [&](std::size_t s, std::uint8_t& b1, std::uint8_t& b2) {
    const double d = (eighths[s] - eighths[s - 1]) * kPi / 4;
    b1 = std::sin(d) <= 1e-9 ? 1 : 0;
    b2 = std::cos(d) <= 1e-9 ? 1 : 0;
    return !(s >= kRefAt && s <= kRefAt + 20);
  };
  std::vector<std::complex<double>> signal(static_cast<std::size_t>(kSlots * 8840 / 3 + 100), 0.0);
  tetra_radio::RenderSpec spec;
  spec.first_symbol_at = 31.0;
  spec.amplitude = 7000.0;
  spec.frequency_hz = 40.0;
  tetra_radio::Render(symbols, spec, signal);
  const std::vector<IqPair> iq = tetra_radio::ToPairs(signal);

  auto phy = BsPhyLmac::PhyCreate();
  phy->SetSymbolPrbs(true);
  std::size_t at = 0;
  long offset = -1;  // stream symbol of the first bit pair read from the slot before
  for (std::size_t slot = 0; slot < 13; ++slot) {
    SCOPED_TRACE(slot);
    const std::uint32_t count = slot % 3 == 2 ? 2946 : 2947;
    LMacBurst block{};
    block.ucKind = LMacBurst_Raw;
    BsPhyLmac::RxDownlinkOutput out;
    const bool found = phy->ProcessRxDownlink(iq.data() + at, count, false, block, nullptr, out);
    at += count;
    if (slot == 0 || slot == 12) {  // before the reference; the eleventh slot without one
      EXPECT_FALSE(found);
      EXPECT_EQ(block.ucKind, LMacBurst_None);
      continue;
    }
    ASSERT_TRUE(found);
    ASSERT_EQ(block.ucKind, LMacBurst_Raw);
    ASSERT_EQ(block.ucStatus, kLMacBlock1);
    // The stream's place of the slot's bits: the best match near where the
    // last slot's were, one slot (255 symbols) on.
    const long from = offset < 0 ? static_cast<long>(255 * slot) - 40 : offset + 255 - 2;
    const long to = offset < 0 ? static_cast<long>(255 * slot) + 40 : offset + 255 + 2;
    long best = -1;
    std::size_t best_wrong = SIZE_MAX;
    for (long o = std::max(1L, from); o <= to; ++o) {
      std::size_t wrong = 0;
      for (std::size_t j = 0; j < 216; ++j) {
        std::uint8_t b1 = 0, b2 = 0;
        if (!step_bits(static_cast<std::size_t>(o) + j, b1, b2)) continue;
        wrong += (GetBits(block, 2 * j, 1) != b1) + (GetBits(block, 2 * j + 1, 1) != b2);
      }
      if (wrong < best_wrong) {
        best_wrong = wrong;
        best = o;
      }
    }
    EXPECT_EQ(best_wrong, 0u);
    if (offset >= 0) {
      EXPECT_EQ(best, offset + 255);
    }
    offset = best;
  }
}

}  // namespace
}  // namespace capstan
