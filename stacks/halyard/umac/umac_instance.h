// The upper MAC's instance data: one fixed 57,664-byte record inside the
// copy's instance block, so every token file holds the whole cell state.
// Every list link is a 32-bit word (index + 1 into its pool, 0 = none), so
// the record reads the same in any process and in a token file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "stacks/halyard/phy/slot_block.h"
#include "stacks/halyard/shell/records.h"
#include "stacks/halyard/umac/aie_umac.h"
#include "stacks/halyard/umac/uplink_fragment.h"
#include "stacks/halyard/umac/uplink_llc.h"

namespace halyard::umac {

inline constexpr std::size_t kInstanceBytes = 57664;
inline constexpr std::uint32_t kSlotModulo = 283115520;  // 4 x 18 x 60 x 65,536
inline constexpr std::uint32_t kSlotCounterStart = kSlotModulo - 1;
inline constexpr std::uint32_t kIqTokenPairs = 1368444;

enum UmacMode : std::uint32_t { UmacMode_Idle = 0, UmacMode_Sync = 1, UmacMode_Cell = 2, UmacMode_T1 = 3 };

enum UmacChannelKind : std::uint8_t {
  UmacChannel_Idle = 0,
  UmacChannel_Ccch = 1,
  UmacChannel_TchSpeech = 2,
  UmacChannel_TchFacch = 3,
  UmacChannel_T1 = 4,
  UmacChannel_Sync = 5,
};

// The header of a send request: bytes 4..23 of a downlink PDU request.
struct StructSendHeader {
  std::uint32_t ulHandle;
  std::uint8_t ucTimeslot;
  std::uint8_t eSendOption;
  std::uint8_t aucReserved[2];
  std::uint32_t ulFrameMask;
  std::uint8_t eChannelAlloc;
  std::uint8_t ucSwitchRequest;
  std::uint8_t ucEncryptionWish;
  std::uint8_t eAddressType;
  std::uint32_t ulAddress;
};
static_assert(sizeof(StructSendHeader) == 20);

// One grant of uplink capacity on a timeslot.
struct StructGrantedSlot {
  std::uint32_t pstMobileInstance;  // link
  std::uint8_t eSlotType;           // SlotKind_..., 0 free
  std::uint8_t aucPad[3];
  std::uint32_t ulSubslotFlags;     // bit 0 the first subslot, bit 1 the second
  std::uint32_t ulGrantedSlots;     // opportunities still to use, 1..68
  std::uint32_t ulNextSlot;
  std::uint32_t ulEndSlot;
};
enum SlotKind : std::uint8_t {
  SlotKind_FullSlot = 1,
  SlotKind_FirstSubslot = 2,
  SlotKind_SecondSubslot = 3,
  SlotKind_SacchFullSlot = 4,
  SlotKind_SacchFirstSubslot = 5,
  SlotKind_SacchSecondSubslot = 6,
};
static_assert(sizeof(StructGrantedSlot) == 24);

struct StructTrafficEntry {
  std::uint8_t ucFlags;
  std::uint8_t ucKind1;
  std::uint8_t ucKind2;
  std::uint8_t aucBits[54];
};
static_assert(sizeof(StructTrafficEntry) == 57);

struct StructUmacChannel {
  std::uint8_t ucChannelKind;
  std::uint8_t ucTimeslot;
  std::uint8_t ucTchUsageMarker;
  std::uint8_t ucTchDirection;
  std::uint8_t ucTchFlags;
  std::uint8_t ucSwitchCode;
  std::uint8_t ucTchOptions;
  std::uint8_t ucReserved;
  std::uint32_t ulLastTchActivity;
  std::uint32_t ulAssignedAddress;
  std::uint8_t bSwitchToIdlePending;
  std::uint8_t ucSysinfoVariant[2];  // [0] frames 1..17, [1] frame 18
  std::uint8_t ucDnwrkNextCell;
  StructTrafficEntry astTraffic[5];
  std::uint8_t ucTrafficIndex;
  std::uint8_t aucPad[2];
  std::uint32_t ulTrafficCounter;
  std::uint32_t pstSendQueue;  // link to the first send request
  StructGrantedSlot stGrantedSlots[8];
  std::uint32_t pstQueuedGrantList;
  std::uint32_t ulLastGrantedSlot;
  std::uint32_t pstRackList;
  std::uint32_t pstUplinkFragmentList;
  std::uint8_t aucEchoRing[6304];
};
static_assert(sizeof(StructUmacChannel) == 6828);
static_assert(offsetof(StructUmacChannel, ulLastTchActivity) == 8);
static_assert(offsetof(StructUmacChannel, astTraffic) == 20);
static_assert(offsetof(StructUmacChannel, pstSendQueue) == 312);
static_assert(offsetof(StructUmacChannel, aucEchoRing) == 524);

struct StructSendRequest {
  std::uint8_t bUsed;
  std::uint8_t ucTimeslot;
  std::uint8_t aucPad[2];
  std::uint32_t ulCreated;          // slot number when taken: the oldest goes first
  StructSendHeader stHeader;
  std::uint32_t pstMobileInstance;  // link
  std::uint32_t pstNext;            // link, the timeslot's queue
  std::uint32_t pstSduBuffer;       // link, 0 = none
  std::uint32_t ulTxCount;          // LLC transmissions so far
  std::uint32_t ulRepeatCount;
  std::uint32_t pstPrev;            // link, the timeslot's queue
  // The data sender's state.
  std::uint8_t bFrame18Only;
  std::uint8_t bFragmenting;
  std::uint8_t ucRackIncluded;   // the eRackNeeded value it took
  std::uint8_t ucBlAckIncluded;
  std::uint16_t usGrantElement;  // slot granting element + 1, 0 none
  std::uint16_t usMainCarrier;   // main carrier + 1
  std::uint32_t ulPlannedSize;
  std::int8_t eEncryptionMode;   // -1 not set, 0 clear, 1 SCK, 2 DCK
  std::uint8_t aucPad2[3];
  std::uint32_t ulEncryptedAddress;
  std::uint32_t ulPosHeaderEnd;
  std::uint32_t ulPosLlcEnd;
  std::uint32_t ulPosPduStart;
  std::uint32_t ulPosCurrent;
  std::uint8_t aucReserved[16];
};
static_assert(sizeof(StructSendRequest) == 104);

struct StructSduBuffer {
  std::uint8_t bUsed;
  std::uint8_t aucPad[3];
  std::uint32_t ulLength;  // bits, at most 2,595
  std::uint32_t ulSent;    // bits already sent
  std::uint8_t aucBits[332];
};
static_assert(sizeof(StructSduBuffer) == 344);

struct StructMobileInstance {
  std::uint8_t bUsed;
  std::uint8_t eAddressType;
  std::uint8_t ucControlTimeslot;  // home control timeslot, 0xFF none
  std::uint8_t ucReserved;
  std::uint32_t ulAddress;
  std::uint32_t ulValidity;   // slot number of the last activity
  std::uint32_t pstNextGrant; // link in a timeslot's grant list
  std::uint32_t pstNextRack;  // link in a timeslot's RACK list
  std::uint32_t pstNextBlData;  // link in the BL-DATA wait list
  StructLlcLink stLlc;          // the basic link's numbers and duplicate memory
  std::uint8_t ucBlDataQueued;  // its BL-DATA waits for the BL-ACK
  std::uint8_t ucBlAckPending;  // 0 none, 1 a BL-ACK to send in clear, 2 encrypted
  std::uint8_t eRackNeeded;     // 0 none, 1 in clear, 2 encrypted
  std::uint8_t ucRackMark;      // timeslot index + 1 of the RACK list it is in, 0 none
  std::uint32_t pstBlDataSendRequest;
  std::uint32_t ulBlAckDeadline;  // 0xFFFFFFFF none
  std::uint32_t pstPrevBlData;
  std::uint32_t pstPrevGrant;
  std::uint32_t pstPrevRack;
  std::uint32_t ulRackSlot;
  std::uint8_t ucQueuedGrantState;
  std::uint8_t ucQueuedTimeslot;
  std::uint8_t ucQueuedGrantMark;
  std::uint8_t ucGrantIndex;      // newest entry of the grant ring
  std::uint32_t ulReservationCode;
  std::uint32_t ulQueuedGrantSlot;
  std::uint8_t aucGrantBits[8];   // reservation bits: 1 first half, 2 second half
  std::uint32_t aulGrantSlot[8];  // 0xFFFFFFFF none
  std::uint32_t pstUplinkFragment;  // link
  std::uint8_t aucReserved[28];
};
static_assert(sizeof(StructMobileInstance) == 148);
static_assert(offsetof(StructMobileInstance, stLlc) == 24);
static_assert(offsetof(StructMobileInstance, pstUplinkFragment) == 116);

// One fragmented uplink TM-SDU being reassembled for a mobile.
struct StructUplinkFragment {
  std::uint8_t bUsed;
  std::uint8_t ucTimeslot;
  std::uint8_t aucPad[2];
  std::uint32_t ulActivitySlot;
  std::uint32_t pstMobileInstance;  // link
  std::uint32_t pstNext;            // links of the timeslot's fragment list
  std::uint32_t pstPrev;
  StructUplinkReassembly stReassembly;  // with the sender's key parameters
};
static_assert(sizeof(StructUplinkFragment) == 424);
static_assert(offsetof(StructUplinkFragment, stReassembly) == 20);

inline constexpr std::uint32_t kSendRequests = 32;
inline constexpr std::uint32_t kSduBuffers = 8;
inline constexpr std::uint32_t kMobiles = 64;
inline constexpr std::uint32_t kSendWalkLimit = 38;
inline constexpr std::uint32_t kMobileWalkLimit = 70;
inline constexpr std::uint32_t kFragments = 16;
inline constexpr std::uint32_t kFragmentWalkLimit = 22;

struct UmacInstanceData {
  std::uint32_t ulVersion;
  std::uint32_t ulUmacMode;
  std::uint8_t stModeParams[64];
  std::uint32_t ulModeParamsExt;
  std::uint32_t ulSlotCounter;
  StructUmacChannel astChannel[4];
  std::uint8_t aucGrantWork[44];
  StructSendHeader stPendingSwitches[4];
  std::uint8_t ucPendingSwitchCount;
  std::uint8_t stUplinkPdu[84];
  std::uint32_t pstBlDataWaitList;  // link to a mobile instance
  std::uint8_t stT1[2608];
  std::uint8_t ucSyncState;
  std::uint32_t ulSyncSkip;
  std::uint8_t bSyncRestart;
  StructSendRequest astSendRequest[kSendRequests];
  StructSduBuffer astSduBuffer[kSduBuffers];
  StructUplinkFragment astUplinkFragment[kFragments];
  StructMobileInstance astMobileInstance[kMobiles];
  std::uint8_t astEgMode[64][32];
  phy::SlotBlock astSlotBlock[4];
  StructBsTetraMsg stMsgOut;
  std::int32_t lRxSlotOffset;
  std::uint32_t ulUplinkSlotCounter;
  aie::StructKssCache stKssCache;  // one segment for both directions; the last 128 bytes
};
static_assert(sizeof(UmacInstanceData) == kInstanceBytes);
static_assert(sizeof(UmacInstanceData) == kUmacInstanceBytes);
static_assert(offsetof(UmacInstanceData, ulSlotCounter) == 76);
static_assert(offsetof(UmacInstanceData, astChannel) == 80);
static_assert(offsetof(UmacInstanceData, stPendingSwitches) == 27436);
static_assert(offsetof(UmacInstanceData, stT1) == 27608);
static_assert(offsetof(UmacInstanceData, astSendRequest) == 30228);
static_assert(offsetof(UmacInstanceData, astSlotBlock) == 54612);
static_assert(offsetof(UmacInstanceData, stMsgOut) == 54932);
static_assert(offsetof(UmacInstanceData, stKssCache) == kInstanceBytes - 128);
static_assert(std::is_trivially_copyable_v<UmacInstanceData>);

// Links are index + 1 into their pool, 0 = none.
template <typename T, std::size_t N>
T* LinkTarget(T (&pool)[N], std::uint32_t link) {
  return link == 0 || link > N ? nullptr : &pool[link - 1];
}
template <typename T, std::size_t N>
std::uint32_t LinkOf(const T (&pool)[N], const T* p) {
  return p == nullptr ? 0 : static_cast<std::uint32_t>(p - pool) + 1;
}

// TDMA time of slot number n.
struct TdmaTime {
  std::uint32_t tn, fn, mn, hn;
};
constexpr TdmaTime TdmaOf(std::uint32_t n) {
  return {n % 4 + 1, (n % 72) / 4 + 1, (n % 4320) / 72 + 1, n / 4320};
}
constexpr bool IsFrame18(std::uint32_t n) { return ((n % 72) & ~3u) == 68; }
// a - b folded into -141,557,760 .. +141,557,760.
constexpr std::int32_t SlotDifference(std::uint32_t a, std::uint32_t b) {
  std::int64_t d = (static_cast<std::int64_t>(a) - b) % kSlotModulo;
  if (d > static_cast<std::int64_t>(kSlotModulo / 2)) d -= kSlotModulo;
  if (d < -static_cast<std::int64_t>(kSlotModulo / 2)) d += kSlotModulo;
  return static_cast<std::int32_t>(d);
}

}  // namespace halyard::umac
