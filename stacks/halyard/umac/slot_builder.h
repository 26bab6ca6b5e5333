// The content builders of a downlink timeslot: SYNC, SYSINFO in its two
// variants, D-NWRK-BROADCAST, null PDUs, the broadcast selection by the
// frame bitmaps and the ACCESS-ASSIGN of the AACH. They run inside the slot
// scheduler under the upper MAC's lock.
#pragma once

#include <cstdint>

#include "stacks/halyard/shell/cfg_data.h"
#include "stacks/halyard/umac/bs_umac_llc.h"

namespace halyard::umac {

// Cell-parameter byte positions of the cell-mode request.
namespace cell {
inline constexpr unsigned kSystemCode = 2, kColourCode = 3, kSharingMode = 4, kTsReservedFrames = 5,
                          kUPlaneDtx = 6, kFrame18Extension = 7, kMcc = 8, kMnc = 10,
                          kNeighbourCellBroadcast = 12, kCellServiceLevel = 13, kLateEntry = 14,
                          kMainCarrier = 16, kBand = 18, kOffset = 19, kDuplexSpacing = 20,
                          kReverse = 21, kCommonScch = 22, kMsTxPwrMaxCell = 23, kRxLevAccessMin = 24,
                          kAccessParameter = 25, kRadioDownlinkTimeout = 26, kLocationArea = 28,
                          kSubscriberClass = 30, kBsServiceDetails = 32, kImm = 34, kWt = 35, kNu = 36,
                          kFrameLengthFactor = 37, kTimeslotPointer = 38, kMinimumPduPriority = 39,
                          kSdsTlAddressing = 40, kGckSupported = 41, kAuthentication = 42,
                          kSecurityClass1 = 43, kSecurityClass23 = 44, kDckInitial = 45,
                          kDckReselection = 46, kLinkedGck = 47, kDataPriority = 48, kExtAdvancedLinks = 49,
                          kQosNegotiation = 50, kD8psk = 51, kSections = 52, kSckOverride = 56,
                          kCipherKeyOverride = 60;
}  // namespace cell

inline constexpr std::uint32_t kSchFEnd = 268;
inline constexpr std::uint32_t kHalf1End = 124;
inline constexpr std::uint32_t kHalf2End = 216 + 124;

struct SlotBuilder {
  CBsUmacLlc& umac;
  UmacInstanceData& d;
  const StructCfgData* cfg;  // the configuration taken over between slots; null: none
  std::uint32_t n;

  CellParams Cell() const { return CellParams{d.stModeParams}; }
  StructUmacChannel& Channel(std::uint32_t ts) { return d.astChannel[ts]; }
  phy::SlotBlock& Block(std::uint32_t ts) { return d.astSlotBlock[ts]; }
  bool Frame18() const { return IsFrame18(n); }
  // (MN + TN) mod 4 of the current slot: 1 BNCH, 3 BSCH in frame 18.
  std::uint32_t BcchPosition() const {
    const TdmaTime t = TdmaOf(n);
    return (t.mn + t.tn) % 4;
  }

  void Sync(std::uint32_t ts, bool null_in_block2);
  void Nts2Sysinfo(std::uint32_t ts, bool null_in_block1);
  void BuildSysinfo(std::uint8_t variant, phy::SlotBlock& block, std::uint32_t& pos);
  std::uint8_t NextVariant(StructUmacChannel& channel);
  void DNwrk(StructUmacChannel& channel, phy::SlotBlock& block);
  void NullPdu(std::uint32_t type, std::uint32_t ts);
  bool BuildNullPdu(phy::SlotBlock& block, std::uint32_t pos, std::uint32_t block_end, bool second_half_stolen);
  void Broadcast(std::uint32_t ts);
  void Aach(std::uint32_t ts);
  void FixedSync(std::uint32_t ts);
  void SendData(std::uint32_t ts);
  // A speech timeslot's slot in frames 1 to 17: queued signalling steals
  // half slots where it may; speech and the traffic ring's stolen halves
  // fill what it leaves.
  void StealFromSpeech(std::uint32_t ts);
  // The traffic of a speech slot into the halves left free (bit 0 first,
  // bit 1 second): the oldest traffic block of the ring (speech, stolen
  // signalling) or STCH null PDUs. `traffic` is taken (cleared).
  void Tch(std::uint32_t ts, std::uint8_t* traffic, std::uint8_t free);
  // A slot with both halves free whose traffic is one kind (or none): the
  // full-slot traffic, both STCH of a stolen slot, or STCH null PDUs.
  void FullSlotTraffic(std::uint32_t ts, std::uint8_t kind, bool present, bool valid1, bool valid2,
                       const std::uint8_t* bits);
  // The next entry of the channel's end-to-end record as traffic
  // information, when the replay may deliver into the free halves.
  void EchoReplay(StructUmacChannel& channel, std::uint8_t* traffic, std::uint8_t free);

  // What the cell broadcasts of its main key: the key store's main key (an
  // SCK in security class 2, a CCK in class 3), each value replaced by the
  // cell parameters' override unless that is -1. Nothing when the cell offers
  // no encryption.
  struct BroadcastKey {
    bool ck_known = false;
    std::uint32_t ck = 0;   // cipher key identifier: SCK version or CCK identifier
    std::uint32_t sck = 0;  // SCK number (class 2)
  };
  BroadcastKey MainKey() const;
  // The GCK version the class-3 cell broadcasts when GCK is supported: the
  // key store's current one, replaced by the override unless that is -1.
  bool GckVersion(std::uint32_t& gck) const;
  std::uint8_t NullEncryptionMode() const;
};

}  // namespace halyard::umac
