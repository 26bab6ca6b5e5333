// Capstan against Halyard on the air: Halyard's cell in the T1 test mode
// (EN 300 394-1) transmits its test signal, an RF loop with delay, carrier
// offset and noise carries it to Capstan's T1 engine, which measures the
// base station's transmission; the other way, Capstan's PN9 uplink reaches
// the cell's loop-back test. Clean, every test block arrives without
// errors; a loop that flips bits of each block gives exactly that count.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "stacks/capstan/t1/bs_test_t1.h"
#include "stacks/capstan/t1/t1_uplink.h"
#include "stacks/halyard/phy/phy_object.h"
#include "stacks/halyard/phy/rx_burst.h"
#include "stacks/halyard/phy/t1_mode.h"
#include "stacks/halyard/phy/tx_burst.h"
#include "testing/tetra_radio/base_station.h"

namespace {

constexpr double kRate = 208000.0;

// Halyard's downlink in the T1 test mode, slot after slot at 48,000 pairs a
// second: timeslot 1 carries the TCH/7.2 test channel in frames 1 to 17 and
// the T1 BSCH and BNCH in frame 18; the other timeslots null PDUs.
class HalyardT1Cell final : public halyard::phy::T1Host {
 public:
  explicit HalyardT1Cell(bool loop_back = false) : phy_(halyard::phy::PhyCreate()) {
    params_.colour_code = 5;
    params_.mcc = 262;
    params_.mnc = 1;
    params_.main_carrier = 1000;
    params_.band = 4;
    params_.ms_txpwr_max_cell = 1;
    params_.rxlev_access_min = 15;
    params_.access_parameter = 15;
    params_.tx_on = loop_back ? 0 : 1;
    params_.loopback_flag = loop_back ? 1 : 0;
    params_.loopback_type = 1;  // TCH/7.2
    halyard::phy::PhySetScramblingCode(*phy_, 262, 1, 5);
  }
  ~HalyardT1Cell() {
    halyard::phy::PhyDestroy(phy_);
    if (rx_ != nullptr) halyard::phy::PhyDestroy(rx_);
  }
  HalyardT1Cell(const HalyardT1Cell&) = delete;
  HalyardT1Cell& operator=(const HalyardT1Cell&) = delete;

  // The next slot's 680 pairs; `flips` bits of a test block flipped on the way.
  std::vector<IqPair> NextSlot(std::size_t flips) {
    halyard::phy::SlotBlock block{};
    block.slot_counter = slot_++;
    halyard::phy::Raw_GenerateSlot_T1(block, state_, params_, *this);
    halyard::phy::BuildTxBurst(*phy_, block, phy_->tx_bits.data());
    if (block.burst_kind == halyard::phy::kBurstTch72) {
      static constexpr std::size_t kAt[] = {20, 101, 229, 300, 470};  // burst bits of both blocks
      for (std::size_t i = 0; i < flips; ++i) phy_->tx_bits[kAt[i]] ^= 1u;
    }
    std::vector<IqPair> out(681);
    std::uint32_t count = 0;
    halyard::phy::ModulateBurst(*phy_, out.data(), count);
    out.resize(count);
    return out;
  }

  void NullPdu(halyard::phy::SlotBlock& block) override {
    block.burst_kind = halyard::phy::kBurstStchStch;
    std::memset(block.payload, 0, sizeof block.payload);
  }
  void BuildAach(halyard::phy::SlotBlock& block) override { std::memset(block.aach, 0, sizeof block.aach); }
  bool SendIndication(const halyard::phy::StructT1Indication& indication) override {
    indications.push_back(indication);
    return true;
  }

  // The cell's receiver: one uplink slot at 208 kS/s (the burst searched
  // for) evaluated as the T1 timeslot's slot `slot`.
  void ReceiveUplink(const std::vector<IqPair>& samples, std::uint32_t slot) {
    if (rx_ == nullptr) {
      rx_ = halyard::phy::PhyCreate();
      halyard::phy::PhySetScramblingCode(*rx_, 262, 1, 5);
      rx_->search_mode = 1;
      halyard::phy::T1_StartTimeslot(rx_state_, slot);
    }
    halyard::phy::SlotBlock block{};
    block.burst_kind = halyard::phy::kBurstTch72;
    std::int32_t timing = 0;
    halyard::phy::ProcessRxUplink(*rx_, samples.data(), static_cast<std::uint32_t>(samples.size()), block, nullptr,
                                  timing, nullptr);
    block.slot_counter = slot;
    halyard::phy::Raw_Handle_Uplink_T1(block, rx_state_, params_, *this);
  }

  std::vector<halyard::phy::StructT1Indication> indications;

 private:
  halyard::phy::PhyObject* phy_;
  halyard::phy::T1Params params_{};
  halyard::phy::StructT1State state_{};
  halyard::phy::PhyObject* rx_ = nullptr;
  halyard::phy::StructT1State rx_state_{};
  std::uint32_t slot_ = 4320 * 3 + 72 * 20 + 9;
};

TEST(T1OnTheAir, CapstanMeasuresHalyardsTestSignal) {
  for (const std::size_t flips : {0u, 3u}) {
    SCOPED_TRACE(flips);
    HalyardT1Cell cell;
    tetra_radio::RfLoop loop(kRate, 777.3, 120.0);
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0.0, 40.0);

    alignas(8) std::uint8_t record[capstan::kT1InstanceBytes] = {1};
    capstan::CBsTestT1 engine;
    ASSERT_TRUE(engine.SetExternalInstanceData(record));
    std::vector<capstan::StructBsTestMsg> messages;
    engine.SetCallBackForMsgStatusIndication(
        [](const capstan::StructBsTestMsg* m, void* c) { static_cast<std::vector<capstan::StructBsTestMsg>*>(c)->push_back(*m); },
        &messages);
    capstan::StructBsTestMsg start{};
    start.ucType = capstan::BsTestMsgType_T1Config;
    engine.HandleMsg(&start);

    std::vector<capstan::BsTestT1Result> results;
    std::size_t position = 0;
    stk::ComplexSample burst[capstan::kRxSlotSamples + 1];
    for (std::uint32_t slot = 0; slot < 72 * 9 && results.size() < 2; ++slot) {
      const std::uint32_t count = slot % 3 == 2 ? 2946 : 2947;
      while (loop.complete() < position + count) {
        const std::vector<IqPair> tx = cell.NextSlot(flips);
        loop.AddUplink(tx.data(), tx.size());
      }
      std::vector<IqPair> rx = loop.Take(position, count);
      for (IqPair& p : rx) {
        p.I = static_cast<std::int16_t>(p.I + std::lround(noise(random)));
        p.Q = static_cast<std::int16_t>(p.Q + std::lround(noise(random)));
      }
      capstan::DownlinkSlotReport report;
      const std::int32_t shift = engine.AddDownlinkData(slot, rx.data(), count, burst, report);
      position = static_cast<std::size_t>(static_cast<std::int64_t>(position) + count - shift);
      for (const capstan::StructBsTestMsg& m : messages) {
        if (m.ucType != capstan::BsTestMsgType_T1Result) continue;
        capstan::BsTestT1Result r{};
        std::memcpy(&r, &m, sizeof r);
        results.push_back(r);
      }
      messages.clear();
    }
    ASSERT_EQ(results.size(), 2u);
    for (const capstan::BsTestT1Result& r : results) {
      EXPECT_EQ(r.stSummary.usMcc, 262);
      EXPECT_EQ(r.stSummary.usMnc, 1);
      EXPECT_EQ(r.stSummary.ucBaseColourCode, 5);
      EXPECT_EQ(r.stSummary.ucWorkMode, 1);  // the base station's transmission measured
      for (std::size_t f = 0; f < 17; ++f) {
        SCOPED_TRACE(f);
        const capstan::BsT1SlotResult& s = r.astSlot[4 * f];
        EXPECT_EQ(s.ucKind, 2);
        EXPECT_EQ(s.ulBits1, 432u);
        EXPECT_EQ(s.ulErrors1, flips);
      }
      EXPECT_EQ(r.astSlot[68].ucKind, 4);  // frame 18: the T1 synchronisation burst
    }
  }
}

// The other way: Halyard's cell in its loop-back test mode compares what
// reaches its receiver in the T1 timeslot with PN9. Capstan, started with
// the burst type forced to TCH/7.2, proves the cell's BNCH/T and sends its
// PN9 blocks; every block reaches the cell without errors, or with exactly
// the bits the loop flipped. The loop flips a bit by turning the carrier a
// quarter turn between two symbols of Capstan's burst: the differential
// receiver reads that one symbol step a quarter turn off, one bit wrong, and
// every step after it as sent.
TEST(T1OnTheAir, HalyardMeasuresCapstansUplink) {
  struct Case {
    std::vector<std::size_t> turns;  // uplink pairs (of 680) where the loop turns a quarter
    std::uint32_t errors;            // bits wrong in each test block
  };
  const Case cases[] = {{{}, 0}, {{250}, 1}, {{120, 250, 400}, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errors);
    HalyardT1Cell cell(true);
    tetra_radio::RfLoop down(kRate, 1500.0, -90.0);
    alignas(8) std::uint8_t record[capstan::kT1InstanceBytes] = {1};
    capstan::CBsTestT1 engine;
    ASSERT_TRUE(engine.SetExternalInstanceData(record));
    const auto& in = *reinterpret_cast<const capstan::StructBsT1Instance*>(record);
    capstan::BsTestT1Config start{};
    start.ucType = capstan::BsTestMsgType_T1Config;
    start.ucForceBurstType = 7;
    capstan::StructBsTestMsg message{};
    std::memcpy(&message, &start, sizeof start);
    engine.HandleMsg(&message);

    std::size_t position = 0;
    std::uint32_t uplink_slot = 0;
    stk::ComplexSample burst[capstan::kRxSlotSamples + 1];
    std::size_t received = 0;
    for (std::uint32_t slot = 0; slot < 72 * 10 && cell.indications.size() < 3; ++slot) {
      const std::uint32_t count = slot % 3 == 2 ? 2946 : 2947;
      while (down.complete() < position + count) {
        const std::vector<IqPair> tx = cell.NextSlot(0);
        down.AddUplink(tx.data(), tx.size());
      }
      // The uplink slots ahead; each of timeslot 1 in the test goes over the
      // air to the cell's receiver (the slot cut around its burst).
      while (uplink_slot < slot + 2) {
        IqPair out[capstan::kTxSlotPairs];
        engine.GenerateNextUplinkSlot(out, uplink_slot);
        const std::uint32_t numbered = static_cast<std::uint32_t>(
            (std::int64_t{uplink_slot} + in.stBroadcast.lOffset - 2 + capstan::kSlotNumberModulus) %
            capstan::kSlotNumberModulus);
        if (in.eState == capstan::BS_T1_WORK && numbered % 4 == 0 && (numbered % 72) / 4 < 17) {
          for (const std::size_t at : c.turns) {
            for (std::size_t n = at; n < capstan::kTxSlotPairs; ++n) {
              out[n] = IqPair{static_cast<std::int16_t>(-out[n].Q), out[n].I};
            }
          }
          // The cell's receive slot cut so that the burst lies where the
          // cell looks for it (its uplink slot begins 150 samples late).
          tetra_radio::RfLoop up(kRate, -150.0, 70.0);
          up.AddUplink(out, capstan::kTxSlotPairs);
          cell.ReceiveUplink(up.Take(0, 2947), numbered);
          ++received;
        }
        ++uplink_slot;
      }
      const std::vector<IqPair> rx = down.Take(position, count);
      capstan::DownlinkSlotReport report;
      const std::int32_t shift = engine.AddDownlinkData(slot, rx.data(), count, burst, report);
      position = static_cast<std::size_t>(static_cast<std::int64_t>(position) + count - shift);
    }
    EXPECT_EQ(in.eState, capstan::BS_T1_WORK);
    EXPECT_EQ(in.eBsTestWorkMode, capstan::BsTestWorkMode_TestReceiveMode_LoopBack);
    EXPECT_GT(received, 30u);
    ASSERT_GE(cell.indications.size(), 2u);
    const halyard::phy::StructT1Indication& last = cell.indications.back();
    EXPECT_EQ(last.ucMode, 4);  // loop-back
    for (std::size_t f = 0; f < 17; ++f) {
      SCOPED_TRACE(f);
      const halyard::phy::T1Entry& e = last.astEntry[f];  // timeslot 1, frame f + 1
      EXPECT_EQ(e.ucBurstCode, 2);
      EXPECT_EQ(e.ulBlock1Bits, 432u);
      EXPECT_EQ(e.ulBlock1Errors, c.errors);
    }
  }
}

}  // namespace
