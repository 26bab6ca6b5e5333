// A mobile's uplink that one random-access burst cannot carry, on the air
// as an operator runs the cell: the real signal service Sheave streams
// libHalyard.so, a front-end process configures it and writes its requests,
// and the test radio's mobile (EN 300 392-2, nothing of the product) sends
// the first piece of its TM-SDU in a MAC-ACCESS that asks for a subslot,
// reads the slot grant addressed to it on the downlink and sends the rest
// (MAC-END-HU) in the granted subslot. Each case starts its own cell.
//
// The mobile's file of bursts plays in a loop, 36 slots a period, so each
// place of the file keeps its uplink slot modulo 36 for as long as the cell
// runs. Which uplink slot that is, the mobile learns once with a
// registration whose last piece it sends in every later place of timeslot
// 1, each piece attaching another group: the group that the cell's
// D-LOCATION UPDATE ACCEPT names tells which place was the granted subslot.
// From then on the mobile puts its last piece only where the grant names.
//
// Held back from the suite's runs (run them with
// --gtest_also_run_disabled_tests):
// - the simulated card's transmit and receive streams each drop the time
//   they lose under load, so the cell's downlink generation falls behind its
//   uplink slot count (read on the cell's FieldTracePro stream: from 9 slots
//   ahead to 30-53 behind within seconds of the start) and a grant at the
//   next opportunity names an uplink slot the cell's receiver has passed;
//   with the transmit stream following the receive stream's time both cases
//   had the cell take every last piece at the first try;
// - the uplink slot numbers the mobile learns from the grant it reads do not
//   yet agree with the slot that carried the piece the cell took (off by one
//   to two frames), so the check that the piece went where the grant named
//   still fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <complex>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "stacks/halyard/library/test/air_cell.h"
#include "testing/private_temp.h"
#include "testing/tetra_radio/uplink_fragments.h"

namespace halyard::air {
namespace {

[[maybe_unused]] const bool kOwnTempFolder = q4700_test::UseOwnTempFolder();

constexpr std::uint32_t kMobile = 0x00BEEF;
constexpr std::uint32_t kProbe = 0x00A000;
constexpr std::uint32_t kBackgroundGroup = 0x00F123;
constexpr std::uint32_t kFirstProbeGroup = 0x5A0101;
constexpr std::uint32_t kSelectedGroup = 0x00C0DE;
constexpr std::uint32_t kAssignedGroup = 0x00F456;

// MM PDU types read here (16.10.39).
enum : unsigned { kDLocationUpdateAccept = 5 };
enum : unsigned { kDFacility = 16 };

// A control burst of the mobile's file: its slot in the file and where in
// the slot: 0 a random access, where the cell's timing was found; 1 and 2
// the first and second subslot of a grant; 3 half a slot before the
// random-access place.
struct Burst {
  std::size_t n = 0;
  unsigned subslot = 0;
  radio::Bits pdu;
};

// `first_subslot` (input pairs) moves a burst from the random-access place
// to the cell's first subslot: the place found lies in either half of the
// cell's slot (0 when in the first, minus half a slot when in the second).
std::vector<IqPair> UplinkFile(const AirCell& cell, std::size_t periods, const std::vector<Burst>& bursts,
                               double first_subslot = 0.0) {
  const radio::Bits scrambling = radio::ScramblingSequence(262, 1001, 17, 432);
  std::vector<std::complex<double>> air(periods * kPeriodPairs);
  for (const Burst& b : bursts) {
    radio::RenderSpec spec;
    spec.first_symbol_at = static_cast<double>(b.n) * kSlotInputPairs + cell.UplinkOffset() * 26.0 / 9.0 +
                           (b.subslot == 0 ? 0.0 : b.subslot == 3 ? -kSlotInputPairs / 2.0 : first_subslot) +
                           (b.subslot == 2 ? kSlotInputPairs / 2.0 : 0.0);
    spec.amplitude = 4000.0;
    radio::Render(radio::DqpskSymbols(radio::ControlUplinkBurst(b.pdu, scrambling)), spec, air);
  }
  return radio::ToPairs(air);
}

// Whether `bits` hold `value` (`width` bits) anywhere.
bool Holds(const radio::Bits& bits, std::uint64_t value, unsigned width) {
  for (std::size_t at = 0; at + width <= bits.size(); ++at) {
    if (radio::Field(bits, at, width) == value) return true;
  }
  return false;
}

// The downlink from pair `from` on as far as it is captured, read from a
// multiframe before (so that a SYNC is among what is read).
struct Read {
  radio::DownlinkReading reading;
  std::vector<radio::DownlinkSdu> sdus;
  std::uint64_t read_from = 0;
  std::size_t PairOf(const radio::DownlinkSdu& sdu) const {
    return static_cast<std::size_t>(read_from + reading.symbol_offset + sdu.slot * kSlotPairs);
  }
};
Read ReadFrom(const fs::path& capture, std::uint64_t from) {
  Read r;
  r.read_from = from > 80 * kSlotPairs ? from - 80 * kSlotPairs : 0;
  const std::uint64_t now = CapturedPairs(capture);
  if (now <= r.read_from + 90 * kSlotPairs) return r;
  r.reading = radio::ReadDownlink(ReadCapture(capture, r.read_from, now - r.read_from), 48000.0, false);
  r.sdus = radio::ReadDownlinkSdus(r.reading);
  return r;
}

// The `nth` grant sent to `ssi` after pair `from` that answers a random
// access (with the random access acknowledged in the same MAC-RESOURCE; a
// BL-DATA's grant for its BL-ACK comes without), waiting for it at most
// `ms`.
std::optional<radio::UplinkGrant> GrantOnAir(const fs::path& capture, std::uint32_t ssi, std::uint64_t from,
                                             int ms = 8000, std::size_t nth = 0) {
  std::optional<radio::UplinkGrant> found;
  std::map<std::size_t, radio::UplinkGrant> grants;  // by the pair that carried them
  std::uint64_t start = from;  // each reading takes what came since the last one
  q4700_test::WaitUntil(
      [&] {
        const std::uint64_t now = CapturedPairs(capture);
        const Read r = ReadFrom(capture, start);
        for (const radio::DownlinkSdu& sdu : r.sdus) {
          if (sdu.address != ssi || !sdu.slot_granting || !sdu.random_access_flag || r.PairOf(sdu) < from) continue;
          const std::optional<std::uint32_t> n = radio::SlotNumberOf(r.reading, sdu.slot);
          if (!n) continue;
          if (const std::optional<radio::UplinkGrant> g = radio::GrantedCapacity(*n, *sdu.slot_granting))
            grants[r.PairOf(sdu) / kSlotPairs] = *g;
        }
        if (grants.size() > nth) {
          found = std::next(grants.begin(), static_cast<long>(nth))->second;
          return true;
        }
        if (!r.sdus.empty()) start = std::max(start, now - std::min<std::uint64_t>(now, 24 * kSlotPairs));
        return false;
      },
      ms, std::chrono::milliseconds(100));
  return found;
}

// The first layer-3 PDU to `ssi` of `discriminator` and `type` after pair
// `from` for which `also` holds (at most `ms`): the PDU from its type on.
std::optional<radio::Bits> L3OnAir(
    const fs::path& capture, std::uint32_t ssi, std::uint64_t from, unsigned discriminator, unsigned type,
    const std::function<bool(const radio::Bits&)>& also = [](const radio::Bits&) { return true; }, int ms = 10000) {
  const unsigned type_bits = discriminator == kMmDiscriminator ? 4 : 5;
  std::optional<radio::Bits> found;
  std::uint64_t start = from;  // each reading takes what came since the last one
  q4700_test::WaitUntil(
      [&] {
        const std::uint64_t now = CapturedPairs(capture);
        const Read r = ReadFrom(capture, start);
        for (const radio::DownlinkSdu& sdu : r.sdus) {
          if (sdu.address != ssi || r.PairOf(sdu) < from) continue;
          const std::optional<radio::Bits> tl = radio::LlcTlSdu(sdu.tm_sdu);
          if (!tl || tl->size() < 3 + type_bits || radio::Field(*tl, 0, 3) != discriminator) continue;
          const radio::Bits pdu(tl->begin() + 3, tl->end());
          if (radio::Field(pdu, 0, type_bits) == type && also(pdu)) {
            found = pdu;
            return true;
          }
        }
        if (!r.sdus.empty()) start = std::max(start, now - std::min<std::uint64_t>(now, 24 * kSlotPairs));
        return false;
      },
      ms, std::chrono::milliseconds(100));
  return found;
}

// The status record's mobile and its groups.
struct GroupStatus {
  unsigned present = 99;
  std::uint32_t ssi = 0, selected = 0;
  std::vector<std::uint32_t> scanned;
};
GroupStatus Groups(q4700_test::HostProcess& front) {
  GroupStatus g;
  std::istringstream in(front.Ask("groupstatus"));
  in >> g.present >> g.ssi >> g.selected;
  for (std::uint32_t v = 0; in >> v;) {
    if (v != 0) g.scanned.push_back(v);
  }
  return g;
}

// U-LOCATION UPDATE DEMAND (ITSI attach) with a group identity location
// demand attaching `gssi` with class of usage `class_of_usage` (air coding),
// in a BL-DATA of N(S) `ns`.
radio::Bits RegistrationWithGroup(unsigned ns, std::uint32_t gssi, unsigned class_of_usage, unsigned mode) {
  radio::ULocationUpdateDemand d;
  d.update_type = 3;
  d.group_demand_mode = mode;
  radio::GroupIdentityUplink g;
  g.class_or_type = class_of_usage;
  g.gssi = gssi;
  d.groups.push_back(g);
  return radio::BlPdu(radio::BlKind::kData, false, 0, ns, radio::BuildULocationUpdateDemand(d));
}

// The test radio's mobile on a working cell, its uplink in the file's
// timeslot-1 places.
// The learning registration's file takes four periods, its
// acknowledgements four more; its last pieces each attach their own group.
constexpr unsigned kFilePeriods = 4;
constexpr std::uint32_t ProbeGroup(unsigned i) { return kFirstProbeGroup + i * 0x0101; }

class Mobile {
 public:
  Mobile(AirCell& cell, std::uint32_t ssi) : cell_(cell), ssi_(ssi) {}

  // The file's slot of timeslot 1 in frame `k` of the file (nine a period).
  std::size_t Place(std::size_t k) const { return 4 * k + cell_.ControlPlace(); }

  // BL-ACKs of either N(R) for what the cell sends the mobile.
  std::vector<Burst> Acks(std::size_t from_place, std::size_t to_place, std::size_t skip = SIZE_MAX) const {
    std::vector<Burst> acks;
    for (std::size_t k = from_place; k < to_place; ++k) {
      if (Place(k) == skip) continue;
      acks.push_back({Place(k), 0, BlAckAccess(ssi_, static_cast<unsigned>(k % 2))});
    }
    return acks;
  }

  // Registers with the last piece of its demand in every timeslot-1 place
  // of the next 17 frames, each attaching another group, in the half of the
  // slot that holds the cell's first subslot if the place found for random
  // access is the first half; then demands again with its last pieces half a
  // slot earlier, for the case that it is the second. The group the accept
  // names gives the place that held the granted subslot, and the grant read
  // on the air its uplink slot number.
  ::testing::AssertionResult LearnUplinkSlots() {
    constexpr unsigned kHalf = 9 * kFilePeriods / 2;  // pieces of one demand
    std::vector<radio::UplinkSend> sends;
    for (unsigned i = 0; i < 2 * kHalf; ++i) {
      sends.push_back(radio::PlanUplink(ssi_, RegistrationWithGroup(0, ProbeGroup(i), 2, 0)));
      if (sends.back().full_slots || sends.back().granted.size() != 1 || sends.back().access != sends[0].access)
        return ::testing::AssertionFailure() << "the demands differ before their last pieces";
    }
    // Slots 0 and kHalf + 1 of timeslot 1 demand; the pieces follow each.
    const auto demand_at = [&](unsigned i) { return i < kHalf ? 0u : kHalf + 1; };
    const auto piece_at = [&](unsigned i) { return i < kHalf ? i + 1 : i + 2; };
    std::vector<Burst> file{{Place(0), 0, sends[0].access}, {Place(kHalf + 1), 0, sends[0].access}};
    for (unsigned i = 0; i < 2 * kHalf; ++i)
      file.push_back({Place(piece_at(i)), i < kHalf ? 1u : 3u, sends[i].granted[0]});
    const std::vector<Burst> acks = Acks(2 * kHalf + 2, 2 * kFilePeriods * 9);
    file.insert(file.end(), acks.begin(), acks.end());
    const std::uint64_t from = cell_.Now();
    Transmit(cell_.folder, UplinkFile(cell_, 2 * kFilePeriods, file));
    std::optional<unsigned> hit;
    const std::optional<radio::Bits> accept = L3OnAir(
        cell_.capture, ssi_, from, kMmDiscriminator, kDLocationUpdateAccept, [&](const radio::Bits& pdu) {
          for (unsigned i = 0; i < 2 * kHalf && !hit; ++i)
            if (Holds(pdu, ProbeGroup(i), 24)) hit = i;
          return hit.has_value();
        }, 10000);
    if (!accept) return ::testing::AssertionFailure() << "no accept naming a probe group\n" << cell_.Output();
    // The grant to the first demand; the second's lies as far after it as
    // the demands lie apart.
    const std::optional<radio::UplinkGrant> grant = GrantOnAir(cell_.capture, ssi_, from, 3000);
    if (!grant) return ::testing::AssertionFailure() << "no grant to the demand on the air\n" << cell_.Output();
    if (grant->subslot != 1) return ::testing::AssertionFailure() << "granted subslot " << grant->subslot;
    const std::uint32_t granted = grant->first_slot + 4 * demand_at(*hit);
    phase_ = (granted + 36 * 120 - Place(piece_at(*hit)) % 36) % 36;
    answer_slots_ = 4 * (piece_at(*hit) - demand_at(*hit));  // from the demand to its grant
    first_subslot_ = *hit < kHalf ? 0.0 : -kSlotInputPairs / 2.0;
    Silence();
    return ::testing::AssertionSuccess();
  }

  // Sends `tm_sdu` as a real mobile does: its MAC-ACCESS asks for a subslot
  // and the MAC-END-HU goes in the subslot the cell grants. The file plays
  // in a loop, so the last piece waits in the file where the cell's grant
  // to the access falls: first where the learning registration's grant fell
  // after its access, then, as long as the cell has not taken the piece,
  // where the grant to the latest access read on the air names. `done` says
  // when the cell has what it was sent; the grant to the access before it
  // is then read and must name the slot that carried the piece.
  ::testing::AssertionResult SendInGrantedSubslot(const radio::Bits& tm_sdu, const std::function<bool()>& done) {
    if (!phase_) return ::testing::AssertionFailure() << "uplink slots not learnt";
    const radio::UplinkSend send = radio::PlanUplink(ssi_, tm_sdu);
    if (send.full_slots || send.granted.size() != 1)
      return ::testing::AssertionFailure() << "not a random access and one subslot";
    long after = static_cast<long>(answer_slots_);
    unsigned subslot = 1;
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (after <= 0 || after % 4 != 0 || after >= 4 * 9 * static_cast<long>(kFilePeriods))
        return ::testing::AssertionFailure() << "granted " << after << " slots after the access";
      const std::size_t n = Place(0) + static_cast<std::size_t>(after);
      std::vector<Burst> file{{Place(0), 0, send.access}, {n, subslot, send.granted[0]}};
      const std::vector<Burst> acks = Acks(n / 4 + 1, 2 * kFilePeriods * 9);
      file.insert(file.end(), acks.begin(), acks.end());
      const std::uint64_t from = cell_.Now();
      Transmit(cell_.folder, UplinkFile(cell_, 2 * kFilePeriods, file, first_subslot_));
      const bool taken = q4700_test::WaitUntil(done, 8000);
      const std::optional<radio::UplinkGrant> grant = GrantOnAir(cell_.capture, ssi_, from, 3000);
      if (!grant) return ::testing::AssertionFailure() << "no grant to the access on the air\n" << cell_.Output();
      const auto file_slot = [&](const radio::UplinkGrant& g) {
        return static_cast<long>((g.first_slot + 36 * 120 - *phase_) % 36);
      };
      const long granted = file_slot(*grant);
      const long miss = (granted - static_cast<long>(n % 36) + 54) % 36 - 18;
      if (taken) {
        Silence();
        // One of the grants that acknowledged the mobile's random accesses
        // since (its BL-ACKs' may carry the grant for a BL-ACK of the cell's)
        // names the slot that carried the piece.
        for (std::size_t k = 0; k < 8; ++k) {
          const std::optional<radio::UplinkGrant> g = GrantOnAir(cell_.capture, ssi_, from, 300, k);
          if (!g) break;
          if (file_slot(*g) == static_cast<long>(n % 36) && g->subslot == subslot) return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "taken from slot " << n << " of the file, the grant named " << granted;
      }
      // The cell answered the access later or sooner: follow its grant.
      after += miss;
      subslot = grant->subslot;
    }
    return ::testing::AssertionFailure() << "the cell did not take the granted piece\n" << cell_.Output();
  }

  // The mobile acknowledges what the cell sends it and sends nothing else.
  void Silence() { Transmit(cell_.folder, UplinkFile(cell_, 1, Acks(1, 9))); }


 private:
  AirCell& cell_;
  const std::uint32_t ssi_;
  std::optional<std::uint32_t> phase_;  // uplink slot number of the file's slot 0, modulo 36
  std::size_t answer_slots_ = 0;  // from a random access to its grant
  double first_subslot_ = 0.0;     // see UplinkFile
};

// A cell with the mobile registered, its uplink slots learnt.
void StartWithMobile(AirCell& cell, Mobile& mobile) {
  ASSERT_TRUE(cell.Start(kCellSettings));
  ASSERT_TRUE(cell.FindUplinkTiming(kProbe));
  // A play of the file whose grant the cell's streams missed (catching up
  // after a stall) is played again.
  ::testing::AssertionResult learnt = ::testing::AssertionFailure();
  for (int attempt = 0; attempt < 2 && !learnt; ++attempt) learnt = mobile.LearnUplinkSlots();
  ASSERT_TRUE(learnt);
}

// Registration with a group attachment: the demand (ITSI attach, all
// groups detached first, the group attached as the selected one) is too
// long for a random access; its last piece goes in the granted subslot.
// The cell's D-LOCATION UPDATE ACCEPT on the air accepts the group, and
// the status record shows the mobile with the group selected and the
// background group scanned.
TEST(HalyardGrantedUplinkAir, DISABLED_ARegistrationWithAGroupAttachment) {
  AirCell cell("halyard_granted_registration");
  Mobile mobile(cell, kMobile);
  StartWithMobile(cell, mobile);
  if (HasFatalFailure()) return;

  const std::uint64_t from = cell.Now();
  GroupStatus groups;
  ASSERT_TRUE(mobile.SendInGrantedSubslot(RegistrationWithGroup(1, kSelectedGroup, 4, 1), [&] {
    groups = Groups(cell.front());
    return groups.selected == kSelectedGroup;
  }));
  EXPECT_EQ(groups.present, 1u);
  EXPECT_EQ(groups.ssi, kMobile);
  EXPECT_EQ(groups.scanned, std::vector<std::uint32_t>{kBackgroundGroup});
  const std::optional<radio::Bits> accept =
      L3OnAir(cell.capture, kMobile, from, kMmDiscriminator, kDLocationUpdateAccept,
              [](const radio::Bits& pdu) { return Holds(pdu, kSelectedGroup, 24); });
  ASSERT_TRUE(accept.has_value()) << "no D-LOCATION UPDATE ACCEPT with the group on the air";
  EXPECT_EQ(radio::Field(*accept, 4, 3), 3u);  // ITSI attach
}

// A group assigned from the front end (D-FACILITY with the SS-DGNA
// assignment); the mobile's acknowledgement (U-FACILITY accepting the
// group) is too long for a random access and ends in the granted subslot;
// the request ends with result 1 in the status record and the group is
// the mobile's selected group.
TEST(HalyardGrantedUplinkAir, DISABLED_AGroupAssignmentAndItsAcknowledgement) {
  AirCell cell("halyard_granted_dgna");
  Mobile mobile(cell, kMobile);
  StartWithMobile(cell, mobile);
  if (HasFatalFailure()) return;

  std::vector<std::uint32_t> request(22, 0);
  request[0] = 1;
  request[1] = 0x41;
  request[2] = 1;  // assign
  request[3] = kAssignedGroup;
  std::string words;
  for (std::uint32_t w : request) words += " " + std::to_string(w);
  const std::uint64_t from = cell.Now();
  ASSERT_EQ(cell.front().Ask("array Ext_Write_DgnaRequest_To_TetraDll" + words), "0");
  const std::optional<radio::Bits> facility =
      L3OnAir(cell.capture, kMobile, from, kCmceDiscriminator, kDFacility, [](const radio::Bits& pdu) {
        return Holds(pdu, kAssignedGroup, 24);
      });
  ASSERT_TRUE(facility.has_value()) << "no D-FACILITY to the mobile on the air";

  const radio::Bits ack = radio::BlPdu(radio::BlKind::kUdata, false, 0, 0,
                                       radio::BuildUFacilityDgnaAck(true, {{kAssignedGroup, 1, 1}}));
  std::optional<RequestResult> assigned;
  ASSERT_TRUE(mobile.SendInGrantedSubslot(ack, [&] { return (assigned = ResultOf(cell.front(), 0x41, 100)).has_value(); }));
  EXPECT_EQ(assigned->kind, 4u);
  EXPECT_EQ(assigned->result, 1u);
  EXPECT_TRUE(q4700_test::WaitUntil([&] { return Groups(cell.front()).selected == kAssignedGroup; }, 5000));
}

}  // namespace
}  // namespace halyard::air
