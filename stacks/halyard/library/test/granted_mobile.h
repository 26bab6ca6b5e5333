// A test-radio mobile whose uplink one random-access burst cannot carry, on
// the air cell of air_cell.h (EN 300 392-2 clauses 21.4.2, 21.5.6 and
// 23.4.2, nothing of the product): it sends the first piece of its TM-SDU
// in a MAC-ACCESS that asks for a subslot, reads the slot grant addressed
// to it on the downlink and sends the rest (MAC-END-HU) in the granted
// subslot.
//
// The mobile's file of bursts plays in a loop, 36 slots a period, so each
// place of the file keeps its uplink slot modulo 36 for as long as the cell
// runs. Where the cell's slot begins the mobile learns first and apart from
// any grant: a random access may be taken in either half of a slot, a full
// slot only at the slot's own timing, so of two full-slot registrations
// half a slot apart the cell answers the one at its slot's start. Which
// uplink slot a place is, the mobile learns once with a registration whose
// last piece it sends in every later place of timeslot 1, each piece
// attaching another group, first in the first subslot and then in the
// second: the group that the cell's D-LOCATION UPDATE ACCEPT names tells
// which place and subslot took the piece, which the grant that answered
// that demand must name, and that grant the place's uplink slot number.
// From then on the mobile puts its last piece only where the grant to its
// access names: a cell that takes a piece elsewhere than it grants fails.
//
// A grant names an uplink slot by the downlink slot that carried it: the
// granting delay counts opportunities from that slot (the uplink slot of
// the same number, two timeslots later on the air). How many frames the
// cell takes to answer an access varies with its load, so the mobile reads
// the grant to each access it sends and follows it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <complex>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "stacks/halyard/library/test/air_cell.h"
#include "stacks/halyard/library/test/air_layer3.h"
#include "testing/tetra_radio/uplink_fragments.h"

namespace halyard::air {

// MM PDU type of the cell's D-LOCATION UPDATE ACCEPT (16.10.39).
inline constexpr unsigned kDLocationUpdateAcceptType = 5;

// A burst of the mobile's file: its slot in the file and where in the
// slot: 0 a random access, where the cell's timing was found; 1 and 2 the
// first and second subslot of a grant; 3 half a slot before the
// random-access place. A control burst (SCH/HU), or a normal burst of one
// SCH/F block where `full_slot`.
struct Burst {
  std::size_t n = 0;
  unsigned subslot = 0;
  radio::Bits pdu;
  bool full_slot = false;
};

// The mobile's file of `periods` periods holding `bursts`. `first_subslot`
// (input pairs) moves a burst from the random-access place to the cell's
// first subslot: the place found lies in either half of the cell's slot (0
// when in the first, minus half a slot when in the second).
inline std::vector<IqPair> UplinkFile(const AirCell& cell, std::size_t periods, const std::vector<Burst>& bursts,
                                      double first_subslot = 0.0) {
  const radio::Bits scrambling = radio::ScramblingSequence(262, 1001, 17, 432);
  std::vector<std::complex<double>> air(periods * kPeriodPairs);
  for (const Burst& b : bursts) {
    radio::RenderSpec spec;
    spec.first_symbol_at = static_cast<double>(b.n) * kSlotInputPairs + cell.UplinkOffset() * 26.0 / 9.0 +
                           (b.subslot == 0 ? 0.0 : b.subslot == 3 ? -kSlotInputPairs / 2.0 : first_subslot) +
                           (b.subslot == 2 ? kSlotInputPairs / 2.0 : 0.0);
    spec.amplitude = 4000.0;
    radio::Render(radio::DqpskSymbols(b.full_slot ? radio::NormalUplinkBurstSchF(b.pdu, scrambling)
                                                  : radio::ControlUplinkBurst(b.pdu, scrambling)),
                  spec, air);
  }
  return radio::ToPairs(air);
}

// Whether `bits` hold `value` (`width` bits) anywhere.
inline bool Holds(const radio::Bits& bits, std::uint64_t value, unsigned width) {
  for (std::size_t at = 0; at + width <= bits.size(); ++at) {
    if (radio::Field(bits, at, width) == value) return true;
  }
  return false;
}

// Reads, as the capture grows, the grants sent to `ssi` from pair `from` on
// that answer a random access (the random access acknowledged in the same
// MAC-RESOURCE; a BL-DATA's grant for its BL-ACK comes without). Each read
// takes what came since the last one (a multiframe more for its SYNC), so a
// loaded machine reading late still reads the air's last second, not all
// of it since `from`.
class AccessGrantReader {
 public:
  AccessGrantReader(const fs::path& capture, std::uint32_t ssi, std::uint64_t from)
      : capture_(capture), ssi_(ssi), from_(from), start_(from) {}

  // The grants read so far, in the order sent, after one more read.
  std::vector<radio::UplinkGrant> Read() {
    const std::uint64_t now = CapturedPairs(capture_);
    const halyard::air::Read r = ReadFrom(capture_, start_);
    for (const radio::DownlinkSdu& sdu : r.sdus) {
      if (sdu.address != ssi_ || !sdu.slot_granting || !sdu.random_access_flag || r.PairOf(sdu) < from_) continue;
      const std::optional<std::uint32_t> n = radio::SlotNumberOf(r.reading, sdu.slot);
      if (!n) continue;
      if (const std::optional<radio::UplinkGrant> g = radio::GrantedCapacity(*n, *sdu.slot_granting))
        by_slot_[(r.PairOf(sdu) + kSlotPairs / 2) / kSlotPairs] = *g;
    }
    // A PDU cut at the reading's end is read whole the next time.
    if (!r.sdus.empty()) start_ = std::max(start_, now - std::min<std::uint64_t>(now, 24 * kSlotPairs));
    std::vector<radio::UplinkGrant> grants;
    for (const auto& [slot, grant] : by_slot_) grants.push_back(grant);
    return grants;
  }

 private:
  const fs::path capture_;
  const std::uint32_t ssi_;
  const std::uint64_t from_;
  std::uint64_t start_;
  std::map<std::uint64_t, radio::UplinkGrant> by_slot_;  // by the capture's slot that carried them
};

// The grants read once in the transmission from pair `from` to pair `to`
// (captured already) that answer a random access to `ssi`, in the order
// sent, each with the capture's pair at which its slot begins.
struct TimedGrant {
  std::uint64_t at = 0;
  radio::UplinkGrant grant;
};
inline std::vector<TimedGrant> AccessGrantsBetween(const fs::path& capture, std::uint32_t ssi, std::uint64_t from,
                                                   std::uint64_t to) {
  std::vector<TimedGrant> grants;
  const Read r = ReadFrom(capture, from);
  for (const radio::DownlinkSdu& sdu : r.sdus) {
    if (sdu.address != ssi || !sdu.slot_granting || !sdu.random_access_flag) continue;
    const std::uint64_t at = r.PairOf(sdu);
    const std::optional<std::uint32_t> n = radio::SlotNumberOf(r.reading, sdu.slot);
    if (at < from || at >= to || !n) continue;
    if (const std::optional<radio::UplinkGrant> g = radio::GrantedCapacity(*n, *sdu.slot_granting))
      grants.push_back({at, *g});
  }
  return grants;
}

// U-LOCATION UPDATE DEMAND (ITSI attach) with a group identity location
// demand attaching `gssi` with class of usage `class_of_usage` (air coding)
// in group identity attach/detach mode `mode`, in a BL-DATA of N(S) `ns`.
inline radio::Bits RegistrationWithGroup(unsigned ns, std::uint32_t gssi, unsigned class_of_usage, unsigned mode) {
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
// timeslot-1 places (nine a period).
class GrantedMobile {
 public:
  // The groups that the learning registration's pieces attach.
  static constexpr std::uint32_t kFirstProbeGroup = 0x5A0101;
  static constexpr std::uint32_t ProbeGroup(unsigned i) { return kFirstProbeGroup + i * 0x0101; }

  GrantedMobile(AirCell& cell, std::uint32_t ssi) : cell_(cell), ssi_(ssi) {}

  // The file's slot of timeslot 1 in frame `k` of the file.
  std::size_t Place(std::size_t k) const { return 4 * k + cell_.ControlPlace(); }

  // BL-ACKs of either N(R) for what the cell sends the mobile, in the places
  // of frames `from_place` to `to_place`.
  std::vector<Burst> Acks(std::size_t from_place, std::size_t to_place) const {
    std::vector<Burst> acks;
    for (std::size_t k = from_place; k < to_place; ++k)
      acks.push_back({Place(k), 0, BlAckAccess(ssi_, static_cast<unsigned>(k % 2))});
    return acks;
  }

  // Where the cell's slot begins, from no grant: two registrations in full
  // slots (MAC-DATA, SCH/F) of timeslot 1, one at the random-access place,
  // attaching one group, and one half a slot earlier, attaching another;
  // the cell takes a full slot only at its slot's timing, so the group its
  // accept names tells which, and it must not name both.
  ::testing::AssertionResult LearnSlotStart() {
    constexpr std::uint32_t kAtPlace = ProbeGroup(40), kHalfEarlier = ProbeGroup(41);
    std::vector<Burst> file{
        {Place(0), 0, radio::MacData(ssi_, RegistrationWithGroup(0, kAtPlace, 2, 0), radio::kSchFBits), true},
        {Place(3), 3, radio::MacData(ssi_, RegistrationWithGroup(1, kHalfEarlier, 2, 0), radio::kSchFBits), true}};
    const std::vector<Burst> acks = Acks(6, 9);
    file.insert(file.end(), acks.begin(), acks.end());
    const std::optional<std::uint64_t> from = Play(UplinkFile(cell_, 1, file));
    if (!from) return ::testing::AssertionFailure() << "the mobile's file was not played\n" << cell_.Output();
    // Read on for two plays of the file (a second each) after the first
    // accept: an accept to the other demand would come within them.
    std::set<std::uint32_t> named;
    std::optional<std::uint64_t> first_at;
    WatchDownlink(cell_.capture, ssi_, *from, 10000, [&](const Read& r, const radio::DownlinkSdu& sdu) {
      const std::optional<radio::Bits> tl = radio::LlcTlSdu(sdu.tm_sdu);
      if (tl && tl->size() >= 7 && radio::Field(*tl, 0, 3) == kMmDiscriminator &&
          radio::Field(*tl, 3, 4) == kDLocationUpdateAcceptType) {
        for (std::uint32_t g : {kAtPlace, kHalfEarlier})
          if (Holds(*tl, g, 24)) named.insert(g);
        if (!named.empty() && !first_at) first_at = r.PairOf(sdu);
      }
      return first_at && cell_.Now() > *first_at + 2 * 48000;
    });
    const bool silent = Play(SilenceFile()).has_value();
    if (named.empty()) return ::testing::AssertionFailure() << "no accept to a full-slot demand\n" << cell_.Output();
    if (named.size() == 2)
      return ::testing::AssertionFailure() << "full slots taken at two timings half a slot apart";
    if (!silent) return ::testing::AssertionFailure() << "the mobile's file was not played\n" << cell_.Output();
    first_subslot_ = named.count(kAtPlace) != 0 ? 0.0 : -kSlotInputPairs / 2.0;
    slot_start_known_ = true;
    return ::testing::AssertionSuccess();
  }

  // Registers with the last piece of its demand in the timeslot-1 place of
  // each of the next 18 frames, each attaching another group, in the first
  // subslot of the cell's slot (as `LearnSlotStart` found it); then demands
  // again with its last pieces in the second subslot. The group the accept
  // names gives the place and subslot that took the piece: the grant that
  // answered that piece's demand must name that subslot, and gives the
  // place's uplink slot number.
  ::testing::AssertionResult LearnUplinkSlots() {
    if (!slot_start_known_) return ::testing::AssertionFailure() << "the slot's start not learnt";
    constexpr unsigned kHalf = 18;  // pieces of one demand
    std::vector<radio::UplinkSend> sends;
    for (unsigned i = 0; i < 2 * kHalf; ++i) {
      sends.push_back(radio::PlanUplink(ssi_, RegistrationWithGroup(0, ProbeGroup(i), 2, 0)));
      if (sends.back().full_slots || sends.back().granted.size() != 1 || sends.back().access != sends[0].access)
        return ::testing::AssertionFailure() << "the demands differ before their last pieces";
    }
    // Frames 0 and kHalf + 1 of timeslot 1 demand; the pieces follow each.
    const auto demand_at = [&](unsigned i) { return i < kHalf ? 0u : kHalf + 1; };
    const auto piece_at = [&](unsigned i) { return i < kHalf ? i + 1 : i + 2; };
    std::vector<Burst> file{{Place(0), 0, sends[0].access}, {Place(kHalf + 1), 0, sends[0].access}};
    for (unsigned i = 0; i < 2 * kHalf; ++i)
      file.push_back({Place(piece_at(i)), i < kHalf ? 1u : 2u, sends[i].granted[0]});
    const std::vector<Burst> acks = Acks(2 * kHalf + 2, kLearnPeriods * 9);
    file.insert(file.end(), acks.begin(), acks.end());
    const std::optional<std::uint64_t> from = Play(UplinkFile(cell_, kLearnPeriods, file, first_subslot_));
    if (!from) return ::testing::AssertionFailure() << "the mobile's file was not played\n" << cell_.Output();
    std::optional<unsigned> hit;
    std::uint64_t accept_at = 0;
    WatchDownlink(cell_.capture, ssi_, *from, 10000, [&](const Read& r, const radio::DownlinkSdu& sdu) {
      const std::optional<radio::Bits> tl = radio::LlcTlSdu(sdu.tm_sdu);
      if (!tl || tl->size() < 7 || radio::Field(*tl, 0, 3) != kMmDiscriminator ||
          radio::Field(*tl, 3, 4) != kDLocationUpdateAcceptType)
        return false;
      for (unsigned i = 0; i < 2 * kHalf && !hit; ++i)
        if (Holds(*tl, ProbeGroup(i), 24)) hit = i;
      accept_at = r.PairOf(sdu);
      return hit.has_value();
    });
    // The rest of the file's play (the other demand and its pieces) goes
    // out before the mobile falls silent: from then on it registers no more.
    const bool silent = Play(SilenceFile()).has_value();
    if (!hit) return ::testing::AssertionFailure() << "no accept naming a probe group\n" << cell_.Output();
    if (!silent) return ::testing::AssertionFailure() << "the mobile's file was not played\n" << cell_.Output();
    // The grant to the demand whose piece the cell took: the last one
    // before the accept to that demand of the file, each play of the file
    // taking its demands' grants within its first frames after each.
    const std::uint64_t play = kLearnPeriods * kPeriodSlots * kSlotPairs;
    const std::uint64_t second = (kHalf + 1) * 4 * kSlotPairs;  // the second demand in the play
    const radio::UplinkGrant* grant = nullptr;
    const std::vector<TimedGrant> grants = AccessGrantsBetween(cell_.capture, ssi_, *from, accept_at);
    for (const TimedGrant& g : grants) {
      const bool to_second = (g.at - *from) % play >= second;
      if (to_second == (*hit >= kHalf)) grant = &g.grant;
    }
    if (grant == nullptr) return ::testing::AssertionFailure() << "no grant to the demand on the air\n" << cell_.Output();
    const unsigned taken_in = *hit < kHalf ? 1 : 2;
    if (grant->subslot != taken_in)
      return ::testing::AssertionFailure() << "the cell took the piece in subslot " << taken_in << " of its slot but granted "
                                           << (grant->subslot == 0 ? std::string("full slots")
                                                                   : "subslot " + std::to_string(grant->subslot));
    phase_ = (grant->first_slot + radio::kSlotsPerHyperframeCycle - Place(piece_at(*hit)) % kPeriodSlots) %
             kPeriodSlots;
    answer_slots_ = 4 * (piece_at(*hit) - demand_at(*hit));
    granted_subslot_ = taken_in;
    return ::testing::AssertionSuccess();
  }

  // Sends `tm_sdu` as a real mobile does: its MAC-ACCESS asks for a subslot
  // and the MAC-END-HU goes in the subslot the cell grants. The file is
  // written before the grant is read, so the last piece waits in the file
  // where the cell's grant to the access may fall: how many frames the cell
  // takes to answer an access varies with its load (on a loaded machine from
  // one access to the next), so the piece waits in the granted subslot of
  // the frame where the learning registration's grant fell after its access
  // and of the frames either side (up to four frames after the access at
  // least); the cell takes a piece only in the subslot it granted. The file
  // plays once (the mobile falls silent as soon as it plays): a second
  // play, while a loaded machine reads the grant, would send the TM-SDU
  // twice, and a PDU the cell takes twice is not the one sent once (an
  // assignment acknowledged again, with no request waiting, leaves the
  // group attached but no longer selected). When the
  // grant read on the air to the access names none of the piece's places,
  // the cell has taken nothing and the mobile sends again at once, its
  // piece around the place named: a request waiting for the answer lives
  // only a few seconds. When no grant is read, it sends again as it did.
  // Once a grant names a piece's place, `done` says when the cell has what
  // it was sent; the mobile sends again only when it has not, some
  // multiframes of the air after the piece.
  ::testing::AssertionResult SendInGrantedSubslot(const radio::Bits& tm_sdu, const std::function<bool()>& done) {
    if (!phase_) return ::testing::AssertionFailure() << "uplink slots not learnt";
    const radio::UplinkSend send = radio::PlanUplink(ssi_, tm_sdu);
    if (send.full_slots || send.granted.size() != 1)
      return ::testing::AssertionFailure() << "not a random access and one subslot";
    long after = static_cast<long>(answer_slots_);
    unsigned subslot = granted_subslot_;
    ::testing::AssertionResult failed = ::testing::AssertionFailure();
    for (int attempt = 0; attempt < 6; ++attempt) {
      if (after <= 0 || after % 4 != 0 || after + 4 >= static_cast<long>(kPeriodSlots * kSendPeriods) - 8)
        return ::testing::AssertionFailure() << "granted " << after << " slots after the access";
      // The piece's places, in slots after the access: the frame expected
      // and one either side, none closer to the access than two frames, and
      // at least up to four frames after it (a cell whose learnt answer was
      // quick may answer a frame slower on a loaded machine).
      std::vector<long> places;
      for (long a = std::max(8L, after - 4); a <= std::max(16L, after + 4); a += 4) places.push_back(a);
      const std::size_t last = Place(0) + static_cast<std::size_t>(places.back());
      std::vector<Burst> file{{Place(0), 0, send.access}};
      for (long a : places) file.push_back({Place(0) + static_cast<std::size_t>(a), subslot, send.granted[0]});
      const std::vector<Burst> acks = Acks(last / 4 + 2, kSendPeriods * 9);
      file.insert(file.end(), acks.begin(), acks.end());
      const std::optional<std::uint64_t> from = Play(UplinkFile(cell_, kSendPeriods, file, first_subslot_));
      Silence();  // the access and its pieces go once
      if (!from) return ::testing::AssertionFailure() << "the mobile's file was not played\n" << cell_.Output();
      // The grant follows the access within a few frames: read until one
      // is, or the air has gone on a multiframe after the file's play (and
      // at least 1.5 s).
      const std::uint64_t granted_by = *from + (kSendPeriods * kPeriodSlots + 72) * kSlotPairs;
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
      AccessGrantReader reader(cell_.capture, ssi_, *from);
      std::vector<radio::UplinkGrant> grants;
      q4700_test::WaitUntil(
          [&] {
            grants = reader.Read();
            return !grants.empty() || (cell_.Now() >= granted_by && std::chrono::steady_clock::now() >= give_up);
          },
          15000, std::chrono::milliseconds(10));
      if (grants.empty()) {
        // The cell did not answer the access (its burst missed or its
        // answer not read): the mobile sends again, unless the cell has
        // what it was sent.
        if (done()) return ::testing::AssertionSuccess();
        failed = ::testing::AssertionFailure() << "no grant to the access on the air\n" << cell_.Output();
        continue;
      }
      const radio::UplinkGrant& grant = grants[0];
      // How far after the access the grant falls: within a period, or a
      // period later when the cell (slowed down) answered that late.
      long granted = (FileSlot(grant) + 36 - static_cast<long>(Place(0) % kPeriodSlots)) % 36;
      if (granted < 8) granted += 36;
      if (std::find(places.begin(), places.end(), granted) != places.end() && grant.subslot == subslot) {
        // The cell has taken the piece once the air has gone on for some
        // multiframes after the file's play (and at least 5 s: the stack
        // thread may lag behind the air on a loaded machine).
        const std::uint64_t taken_by = *from + (kSendPeriods * kPeriodSlots + kTakenSlots) * kSlotPairs;
        const auto earliest = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        bool taken = false;  // `done` may consume what it reads: asked again only while it has not held
        q4700_test::WaitUntil(
            [&] {
              return (taken = done()) || (cell_.Now() >= taken_by && std::chrono::steady_clock::now() >= earliest);
            },
            30000);
        if (taken || done()) return ::testing::AssertionSuccess();
        failed = ::testing::AssertionFailure() << "the piece in the granted subslot was not taken\n" << cell_.Output();
        continue;
      }
      // The cell answered the access later or sooner: follow its grant.
      failed = ::testing::AssertionFailure() << "the grant fell " << granted << " slots after the access (subslot "
                                             << grant.subslot << "), not " << places.front() << " to "
                                             << places.back() << " (subslot " << subslot << ")";
      after = granted;
      subslot = grant.subslot;
    }
    return failed;
  }

  // The mobile acknowledges what the cell sends it and sends nothing else.
  void Silence() { Transmit(cell_.folder, SilenceFile()); }

 private:
  static constexpr std::size_t kLearnPeriods = 5;  // the learning registration's file
  // A sending's file: the access and pieces, then acknowledgements; two
  // periods, so that a loaded machine has a second to put the silence in
  // its place before it plays again (a second play sends the TM-SDU twice).
  static constexpr std::size_t kSendPeriods = 2;
  static constexpr std::size_t kTakenSlots = 3 * 72;  // the air after a sending's play by which the cell has its PDU

  // Puts `file` in place of the mobile's current one; answers the pair the
  // capture had reached when it began to play.
  std::optional<std::uint64_t> Play(const std::vector<IqPair>& file) {
    const ino_t sent = Transmit(cell_.folder, file);
    if (!q4700_test::WaitUntil([&] { return HasOpen(cell_.ServicePid(), sent); }, 10000,
                               std::chrono::milliseconds(5)))
      return std::nullopt;
    return cell_.Now();
  }

  std::vector<IqPair> SilenceFile() const { return UplinkFile(cell_, 1, Acks(1, 9)); }

  // The file's slot (modulo a period) that `grant` names.
  long FileSlot(const radio::UplinkGrant& grant) const {
    return static_cast<long>((grant.first_slot + radio::kSlotsPerHyperframeCycle - *phase_) % kPeriodSlots);
  }

  AirCell& cell_;
  const std::uint32_t ssi_;
  std::optional<std::uint32_t> phase_;  // uplink slot number of the file's slot 0, modulo 36
  std::size_t answer_slots_ = 0;        // from a random access to its grant
  double first_subslot_ = 0.0;          // where the cell's slot begins (see UplinkFile)
  bool slot_start_known_ = false;
  unsigned granted_subslot_ = 1;        // the subslot the learning's grant named
};

// A cell started with the on-air cases' settings, its uplink timing found
// with probe mobiles from `probe` on, and the mobile registered, its uplink
// slots learnt.
inline void StartWithGrantedMobile(AirCell& cell, GrantedMobile& mobile, std::uint32_t probe) {
  ASSERT_TRUE(cell.Start(kCellSettings));
  ASSERT_TRUE(cell.FindUplinkTiming(probe));
  // A play of the file whose answer the cell's streams missed (catching up
  // after a stall) is played again.
  ::testing::AssertionResult start = ::testing::AssertionFailure();
  for (int attempt = 0; attempt < 3 && !start; ++attempt) start = mobile.LearnSlotStart();
  ASSERT_TRUE(start);
  ::testing::AssertionResult learnt = ::testing::AssertionFailure();
  for (int attempt = 0; attempt < 3 && !learnt; ++attempt) learnt = mobile.LearnUplinkSlots();
  ASSERT_TRUE(learnt);
}

}  // namespace halyard::air
