// The front end's cell broadcast data (TETRA_BROADCAST_DATA_REQUEST): kept
// as the cell's data, turned into the upper MAC's cell configuration (the
// SYNC and SYSINFO it broadcasts), the four channel records restarted, the
// encryption service reset and the front end answered with its confirm.
#include <algorithm>
#include <cstring>

#include "stacks/halyard/layer3/bs_simple_l3.h"
#include "stacks/halyard/layer3/l3_handlers.h"
#include "stacks/halyard/layer3/tetra_sap.h"

namespace halyard::l3 {
namespace {

constexpr std::size_t kBroadcastWords = 29;
static_assert(sizeof(StructCellBroadcast) == 4 * kBroadcastWords);

// BS service details (EN 300 392-2 18.5.2): the bit of each service flag
// the cell may offer, by its index in the broadcast data; 0 = never offered.
constexpr std::uint16_t kOfferedServiceBits[11] = {
    0x800,  // registration
    0x400,  // de-registration
    0x200,  // priority cell
    0,      // minimum mode service
    0x080,  // migration
    0x040,  // system-wide services
    0x020,  // TETRA voice service
    0,      // circuit mode data service
    0,      // SNDCP service
    0x002,  // air interface encryption service
    0,      // advanced link
};
constexpr std::uint16_t kAlwaysOffered = 0x100;
constexpr std::uint16_t kAirEncryptionBit = 0x002;
constexpr std::size_t kServiceDetailsAt = 32;
constexpr std::size_t kSecurityFieldsAt = 41;
constexpr std::uint8_t kNoSecurity[7] = {0, 0, 1, 0, 0, 0, 0};

std::uint16_t OneTo(std::uint32_t value, std::uint32_t most) {
  return static_cast<std::uint16_t>(value == 0 ? 1 : std::min(value, most));
}
// Word fields are limited as signed values (a negative one is kept as it is).
std::uint8_t AtMostSigned(std::uint32_t word, std::int32_t most) {
  return static_cast<std::uint8_t>(std::min(static_cast<std::int32_t>(word), most));
}

}  // namespace

void CBsSimpleL3::Aie_AdjustBroadcastCfg(StructBsTetraMsg& message) const {
  if (m_pstCfgData != nullptr && m_pstCfgData->SysInfo.BsServiceDetails < 4096) return;
  auto* b = reinterpret_cast<std::uint8_t*>(&message);
  std::uint16_t details = 0;
  std::memcpy(&details, b + kServiceDetailsAt, sizeof details);
  details = static_cast<std::uint16_t>(details & ~kAirEncryptionBit);
  std::memcpy(b + kServiceDetailsAt, &details, sizeof details);
  std::memcpy(b + kSecurityFieldsAt, kNoSecurity, sizeof kNoSecurity);
}

bool CBsSimpleL3::Raw_SL3_Handle_BroadcastData(const std::uint32_t* body) {
  if (m_pstInstance == nullptr || body == nullptr) return false;
  StructSimpleL3Instance& r = *m_pstInstance;
  std::memmove(&r.stBroadcast, body, sizeof r.stBroadcast);
  std::uint32_t words[kBroadcastWords];
  std::memcpy(words, &r.stBroadcast, sizeof words);
  for (const std::uint32_t w : words) TraceValue(w);

  const StructCellBroadcast& d = r.stBroadcast;
  StructBsTetraMsg& m = r.stToUmac;
  auto* b = reinterpret_cast<std::uint8_t*>(&m);
  const auto u16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(b + at, &v, sizeof v); };
  const std::uint8_t* dnwrk = reinterpret_cast<const std::uint8_t*>(r.aulDnwrk);
  constexpr std::size_t kDnwrkNeighbourCount = 9;  // of the D-NWRK body: its neighbour cell count

  b[0] = BsTetraMsgType_CellModeRequest;
  b[2] = 1;
  b[3] = static_cast<std::uint8_t>(OneTo(d.ColourCode, 63));
  std::memset(b + 4, 0, 4);
  u16(8, OneTo(d.Mcc, 1023));
  u16(10, OneTo(d.Mnc, 16383));
  b[12] = dnwrk[kDnwrkNeighbourCount] != 0 ? 2 : 0;
  b[13] = 0;
  b[14] = m_pstCfgData != nullptr && m_pstCfgData->VoiceCfg.P2mpLateEntryPeriod != 0 ? 1 : 0;
  u16(16, std::min<std::uint16_t>(d.MainCarrierNumber, 3999));
  b[18] = AtMostSigned(d.FrequencyBand, 15);
  b[19] = AtMostSigned(d.Offset, 3);
  b[20] = AtMostSigned(d.DuplexSpacing, 7);
  b[21] = AtMostSigned(d.ReverseOperation, 1);
  b[22] = AtMostSigned(d.NumbeOfCommonControlChannels, 3);
  b[23] = AtMostSigned(d.MsTxpwrMaxCell, 7);
  b[24] = AtMostSigned(d.RxlevAccessMin, 15);
  b[25] = AtMostSigned(d.AccessParameter, 15);
  b[26] = AtMostSigned(d.RadioDownlinkTimeout, 15);
  u16(28, OneTo(d.LocationArea, 16383));
  u16(30, OneTo(d.SubscriberClass, 0xFFFF));
  std::uint16_t details = kAlwaysOffered;
  for (std::size_t k = 0; k < std::size(kOfferedServiceBits); ++k) {
    if (kOfferedServiceBits[k] != 0 && AtMostSigned(d.ServiceFlags[k], 1) == 1) details |= kOfferedServiceBits[k];
  }
  u16(kServiceDetailsAt, details);
  b[34] = 15;
  b[35] = 8;
  b[36] = 5;
  std::memset(b + 37, 0, 3);
  b[40] = AtMostSigned(d.SdsTlAddressingMethod, 3);
  b[41] = b[42] = 0;
  b[43] = 1;
  std::memset(b + 44, 0, 9);
  // No key numbers are given: the upper MAC must not read a former
  // message's bytes as them.
  std::memset(b + 56, 0xFF, 12);
  Aie_AdjustBroadcastCfg(m);
  Raw_SL3_SendLlcMsg();

  // Every application restarts the cell's channels: timeslot 1 the main
  // control channel, as many following ones secondary control channels as
  // the configuration names, the rest idle.
  const std::uint8_t control = b[22];
  for (std::uint8_t i = 0; i < 4; ++i) {
    std::memset(&r.astChannel[i], 0, sizeof r.astChannel[i]);
    r.astChannel[i].ChannelNumber = i;
    r.astChannel[i].eStatus = i <= control ? ChannelState_Control : ChannelState_Idle;
  }
  Handlers().Raw_Aie_Cfg();

  StructTetraDllSap& confirm = r.stRequest;
  confirm.ulType = TETRA_BROADCAST_DATA_CONFIRM;
  W(confirm, 1) = 1;
  W(confirm, 2) = 0;
  return Raw_SL3_SendApiMsg();
}

}  // namespace halyard::l3
