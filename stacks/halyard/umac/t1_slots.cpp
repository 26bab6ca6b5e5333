// The T1 test mode in the upper MAC: each T1 timeslot's downlink slot is
// the PHY's T1 test signal (PN9 payload, T1 BSCH and BNCH in frame 18, null
// PDUs elsewhere) and each received slot is evaluated against the PN9
// sequence; each multiframe's counts go to layer 3 as one T1 indication.
#include <cstring>

#include "stacks/halyard/phy/t1_mode.h"
#include "stacks/halyard/umac/bs_umac_llc.h"
#include "stacks/halyard/umac/slot_builder.h"

namespace halyard::umac {
namespace {

static_assert(sizeof(phy::StructT1State) == sizeof(UmacInstanceData::stT1));

phy::StructT1State& T1State(UmacInstanceData& d) { return *reinterpret_cast<phy::StructT1State*>(d.stT1); }

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// The T1 mode request's parameters as the upper MAC kept them (bytes 2..20
// of the request).
phy::T1Params T1ParamsOf(const UmacInstanceData& d) {
  const std::uint8_t* m = d.stModeParams;
  phy::T1Params p{};
  p.colour_code = m[2];
  p.mcc = U16(m + 4);
  p.mnc = U16(m + 6);
  p.main_carrier = U16(m + 8);
  p.band = m[10];
  p.offset = m[11];
  p.duplex_spacing = m[12];
  p.reverse = m[13];
  p.ms_txpwr_max_cell = m[14];
  p.rxlev_access_min = m[15];
  p.access_parameter = m[16];
  p.tx_on = m[17];
  p.further_flag = m[18];
  p.loopback_type = m[19];
  p.loopback_flag = m[20];
  return p;
}

}  // namespace

// What the T1 mode needs of the upper MAC: the null PDU and AACH builders of
// the timeslot being generated, and layer 3's status callback. The T1 signal's
// idle slots carry a null PDU in each half slot (SCH/HD), not one SCH/F.
class T1Bridge final : public phy::T1Host {
 public:
  T1Bridge(CBsUmacLlc& umac, SlotBuilder* build, std::uint32_t ts) : umac_(umac), build_(build), ts_(ts) {}
  void NullPdu(phy::SlotBlock&) override {
    if (build_ != nullptr) build_->NullPdu(1, ts_);
  }
  void BuildAach(phy::SlotBlock&) override {
    if (build_ != nullptr) build_->Aach(ts_);
  }
  bool SendIndication(const phy::StructT1Indication& indication) override {
    if (umac_.status_callback_ == nullptr) return false;
    static_assert(sizeof indication == sizeof umac_.data_->stMsgOut);
    std::memcpy(&umac_.data_->stMsgOut, &indication, sizeof indication);
    umac_.SendToL3();
    return true;
  }

 private:
  CBsUmacLlc& umac_;
  SlotBuilder* build_;
  std::uint32_t ts_;
};

void CBsUmacLlc::Raw_GenerateSlot_T1(SlotBuilder& build, std::uint32_t ts) {
  UmacInstanceData& d = *data_;
  T1Bridge host(*this, &build, ts);
  phy::Raw_GenerateSlot_T1(d.astSlotBlock[ts], T1State(d), T1ParamsOf(d), host);
}

void CBsUmacLlc::Raw_Handle_Uplink_T1(const phy::SlotBlock& block) {
  UmacInstanceData& d = *data_;
  T1Bridge host(*this, nullptr, 0);
  phy::Raw_Handle_Uplink_T1(block, T1State(d), T1ParamsOf(d), host);
}

void CBsUmacLlc::T1_Start() { phy::T1_StartTimeslot(T1State(*data_), data_->ulSlotCounter); }

}  // namespace halyard::umac
