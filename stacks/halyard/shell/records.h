// The records of a Halyard copy: the message between layer 3 and the upper
// MAC, the front end's service-access-point message and status record, the
// copy's instance block (part of its token file), the mapping both copies
// share, and the process's I/Q rings and uplink capture. Records that cross
// a process or a file keep their byte layout; where a handle or a pointer
// stood, a 32-bit word is kept (the live objects are the process's own).
#pragma once

#include <cstddef>
#include <cstdint>

#include "stacks/halyard/shell/cfg_data.h"
#include "streaming/iq_stream.h"

namespace halyard {

// ---- Layer 3 <-> upper MAC --------------------------------------------------

enum BsTetraMsgType : std::uint8_t {
  BsTetraMsgType_None = 0,  // a free queue entry
  BsTetraMsgType_IdleRequest = 1,
  BsTetraMsgType_CellModeRequest = 2,
  BsTetraMsgType_T1ModeRequest = 3,
  BsTetraMsgType_DlPduRequest = 4,
  BsTetraMsgType_DlPduConfirm = 5,
  BsTetraMsgType_DataIndication = 6,
  BsTetraMsgType_StatusIndication = 7,
  BsTetraMsgType_T1Indication = 8,
  BsTetraMsgType_EgModeRequest = 9,
  BsTetraMsgType_EgModeConfirm = 10,
  BsTetraMsgType_AieResetRequest = 11,
  BsTetraMsgType_AieResetConfirm = 12,
  BsTetraMsgType_AieDeleteKeyRequest = 13,
  BsTetraMsgType_AieAddCckRequest = 14,
  BsTetraMsgType_AieSetCurrentKeyRequest = 15,
  BsTetraMsgType_AieSignalRequest = 16,
  BsTetraMsgType_AieIndication = 17,
  BsTetraMsgType_SyncModeRequest = 18,
  BsTetraMsgType_DisableRequest = 19,
  BsTetraMsgType_SyncedIndication = 20,
};

// Byte 1 of a status indication.
enum StatusIndication : std::uint8_t {
  StatusIndication_ChannelState = 0,          // the slot number and the four channel kinds
  StatusIndication_TchInactivityTimeOut = 1,  // a speech channel without uplink activity
};

// Byte 0 the type; the rest by type, multi-byte fields in host order.
struct StructBsTetraMsg {
  std::uint8_t ucType;
  std::uint8_t aucBody[2595];
};
inline constexpr std::size_t kBsTetraMsgBytes = 2596;
static_assert(sizeof(StructBsTetraMsg) == kBsTetraMsgBytes);

// ---- Front end <-> layer 3 --------------------------------------------------

// Type codes of word 0: requests of the front end, the downlink requests and
// uplink indications of layer 3 (the formatter's records), the simplified
// requests from 1000 on.
enum TetraDllSapType : std::uint32_t {
  TETRA_NONE = 0,  // a free queue entry
  TETRA_BROADCAST_DATA_REQUEST = 1,
  TETRA_BROADCAST_DATA_CONFIRM = 2,
  TETRA_REGISTRATION_INDICATION = 3,
  TETRA_D_LOCATION_UPDATE_ACCEPT_REQUEST = 4,
  TETRA_D_LOCATION_UPDATE_REJECT_REQUEST = 5,
  TETRA_D_LOCATION_UPDATE_COMMAND_REQUEST = 6,
  TETRA_DEREGISTRATION_INDICATION = 7,
  TETRA_GROUP_ATTACH_DETACH_INDICATION = 8,
  TETRA_D_ATTACH_DETACH_GROUP_IDENTITY_ACK_REQUEST = 9,
  TETRA_D_ATTACH_DETACH_GROUP_IDENTITY_REQUEST = 10,
  TETRA_D_SDS_DATA_REQUEST = 11,
  TETRA_SDS_DATA_INDICATION = 12,
  TETRA_D_STATUS_REQUEST = 13,
  TETRA_STATUS_SDS_INDICATION = 14,
  TETRA_D_SETUP_REQUEST = 15,
  TETRA_D_ALERT_REQUEST = 16,
  TETRA_D_CALL_PROCEEDING_REQUEST = 17,
  TETRA_D_CONNECT_REQUEST = 18,
  TETRA_D_CONNECT_ACK_REQUEST = 19,
  TETRA_D_DISCONNECT_REQUEST = 20,
  TETRA_D_INFO_REQUEST = 21,
  TETRA_D_RELEASE_REQUEST = 22,
  TETRA_D_TX_CEASED_REQUEST = 23,
  TETRA_D_TX_CONTINUE_REQUEST = 24,
  TETRA_D_TX_GRANTED_REQUEST = 25,
  TETRA_D_TX_INTERRUPT_REQUEST = 26,
  TETRA_D_TX_WAIT_REQUEST = 27,
  TETRA_CALL_SETUP_ALERT_CONFIRM = 28,
  TETRA_CALL_SETUP_CONNECT_INDICATION = 29,
  TETRA_CALL_SETUP_INITIATION_INDICATION = 30,
  TETRA_CALL_DISCONNECT_INDICATION = 31,
  TETRA_CALL_INFO_INDICATION = 32,
  TETRA_CALL_RELEASE_INDICATION = 33,
  TETRA_CALL_TX_DEMAND_INDICATION = 34,
  TETRA_CALL_TX_CEASED_INDICATION = 35,
  TETRA_DGNA_ASSIGN_REQUEST = 36,
  TETRA_DGNA_ASSIGN_CONFIRM = 37,
  TETRA_DGNA_DEASSIGN_REQUEST = 38,
  TETRA_DGNA_DEASSIGN_CONFIRM = 39,
  TETRA_ACTIVATE_T1_TEST_MODE_REQUEST = 42,
  TETRA_ACTIVATE_DL_UL_SYNC = 43,
  TETRA_D_MM_STATUS_REQUEST = 44,
  TETRA_MM_STATUS_UPLINK = 45,
  TETRA_D_AUTHENTICATION_DEMAND_REQUEST = 100,
  TETRA_D_AUTHENTICATION_REJECT_REQUEST = 101,
  TETRA_D_AUTHENTICATION_RESPONSE_REQUEST = 102,
  TETRA_D_AUTHENTICATION_RESULT_REQUEST = 103,
  TETRA_U_AUTHENTICATION_DEMAND_INDICATION = 104,
  TETRA_U_AUTHENTICATION_REJECT_INDICATION = 105,
  TETRA_U_AUTHENTICATION_RESPONSE_INDICATION = 106,
  TETRA_U_AUTHENTICATION_RESULT_INDICATION = 107,
  TETRA_D_NWRK_BROADCAST_REQUEST = 108,
  SIMPLE_L3_CONFIG_MESSAGE = 1000,
  SIMPLE_L3_COMMAND_REGISTRATION_REQUEST = 1001,
  SIMPLE_L3_PAGE_REQUEST = 1002,
  SIMPLE_L3_SDS_REQUEST = 1003,
  SIMPLE_L3_DGNA_REQUEST = 1004,
  SIMPLE_L3_VOICE_CALL_REQUEST = 1005,
  SIMPLE_L3_VOICE_CALL_TX_REQUEST = 1006,
  SIMPLE_L3_DTMF_REQUEST = 1007,
  SIMPLE_L3_DNWRK_REQUEST = 1008,
};

// 809 little-endian words; word 0 the type, words 1 onward the front end's
// array word for word.
struct StructTetraDllSap {
  std::uint32_t ulType;
  std::uint32_t aulWords[808];
};
inline constexpr std::size_t kTetraDllSapBytes = 3236;
static_assert(sizeof(StructTetraDllSap) == kTetraDllSapBytes);

// The layer-3 status for the front end, 199 words.
struct StructStatusMessage {
  std::uint32_t ulVersion;
  std::uint32_t ulWorkState;
  std::uint32_t ulMobile_DataPresent;
  std::uint32_t ulMobile_Ssi;
  std::uint32_t ulMobile_SelectedGroup;
  std::uint32_t ulMobile_ScannedGroups[7];
  std::uint32_t ulResult_Present;
  std::uint32_t ulResult_Handle;
  std::uint32_t ulResult;
  std::uint32_t ulResult_Reserved_ForFuture[9];
  std::uint32_t ulVoiceCall_Present;
  std::uint32_t ulVoiceCall_Handle;
  std::uint32_t ulVoiceCall_Type;
  std::uint32_t ulVoiceCall_P2P_Hook;
  std::uint32_t ulVoiceCall_Priority;
  std::uint32_t ulVoiceCall_DestinationSsi;
  std::uint32_t ulVoiceCall_SpeechTxStatus;
  std::uint32_t ulVoiceCall_End2EndEncrypted;
  std::uint32_t ulVoiceCall_PhoneCallType;
  std::uint32_t ulVoiceCall_PhoneCallNumber[24];
  std::uint32_t ulDtmf_Present;
  std::uint32_t ulDtmf_Digit;
  std::uint32_t ulSdsIndication_Present;
  std::uint32_t ulSds_Type;
  std::uint32_t ulSds_PhoneType;
  std::uint32_t ulSds_Number;
  std::uint32_t ulSds_Number2;
  std::uint32_t ulSds_TextCodingScheme;
  std::uint32_t ulSds_TextLength;
  std::uint32_t ulSds_Text[128];
  std::uint32_t ulT1MsTest_Present;
  std::uint32_t ulT1MsTest_SequenceNumber;
  std::uint32_t ulT1MsTest_BitErrorRate;
  std::uint32_t ulT1MsTest_MessageErrorRate;
  std::uint32_t ulT1MsTest_LoopbackUlFailRate;
};
static_assert(sizeof(StructStatusMessage) == 796);
static_assert(offsetof(StructStatusMessage, ulResult_Present) == 12 * 4);
static_assert(offsetof(StructStatusMessage, ulVoiceCall_Present) == 24 * 4);
static_assert(offsetof(StructStatusMessage, ulVoiceCall_PhoneCallNumber) == 33 * 4);
static_assert(offsetof(StructStatusMessage, ulDtmf_Present) == 57 * 4);
static_assert(offsetof(StructStatusMessage, ulSds_Text) == 66 * 4);
static_assert(offsetof(StructStatusMessage, ulT1MsTest_Present) == 194 * 4);

// ---- Measurement results ---------------------------------------------------

// The shared measurement results (25,376 bytes). Until the measurement
// queries are built, only the two levels of the default record are named:
// the third and the sixth double.
struct StructMeasurementResults {
  double adLeading[6];
  std::uint8_t aucRest[25376 - 6 * sizeof(double)];
};
static_assert(sizeof(StructMeasurementResults) == 25376);
inline constexpr double kDefaultLevel = -95.0;
inline constexpr std::size_t kDefaultLevelIndexes[] = {2, 5};

// ---- The copy's instance block ----------------------------------------------

// A ring of eight layer messages, then its write index (used modulo 8).
struct StructLayerQueue {
  StructBsTetraMsg astEntry[8];
  std::uint8_t ucWriteIndex;
  std::uint8_t aucPad[3];
};
static_assert(sizeof(StructLayerQueue) == 8 * kBsTetraMsgBytes + 4);

inline constexpr std::size_t kUmacInstanceBytes = 57664;
inline constexpr std::size_t kL3InstanceBytes = 43040;
inline constexpr std::size_t kInstanceBytes = 222192;

// One per copy, in the copy's token mapping, so its token file holds it.
// Handle words identify the copy's own objects (0 = none); 8-bit fields are
// followed by three bytes of padding.
struct StructInstance {
  std::uint32_t hThreadBsUMacLcc;
  std::uint32_t hStopEvent;
  std::uint32_t hThreadEndEvent;
  std::uint32_t hMsgEvent;
  std::uint32_t hApiMsgEvent;
  std::uint32_t hRxDataEvent;
  std::uint32_t hRunEvent;
  std::uint8_t bThreadRunning;
  std::uint8_t aucPad1[3];
  std::uint32_t hMeasureThread;
  std::uint32_t hMeasureStopEvent;
  std::uint32_t hMeasureEndEvent;
  std::uint32_t hMeasureEvent;
  std::uint32_t hToApiQueueSem;
  std::uint32_t hFromApiQueueSem;
  std::uint32_t hL3ToUmacSem;
  std::uint32_t hUmacToL3Sem;
  std::uint8_t ucCopy;
  std::uint8_t aucPad2[3];
  std::uint32_t hSharedMemory;
  std::uint32_t hNewCfgLoaded1;
  std::uint32_t hNewCfgLoaded2;
  std::uint32_t hSaveToken;
  std::uint32_t hSaveTokenAtExit;
  std::uint32_t hSaveTokenExtTrigger1;
  std::uint32_t hSaveTokenExtTrigger2;
  std::uint8_t aucReserved1[264];
  std::uint32_t pstIqRings;
  std::uint32_t pstUplinkCapture;
  std::uint8_t aucUmacInstance[kUmacInstanceBytes];  // first word set to 1 before handing over
  std::uint8_t aucL3Instance[kL3InstanceBytes];      // likewise
  StructCfgData stCfgData;
  StructLayerQueue UmacToL3Queue;
  StructLayerQueue L3ToUmacQueue;
  std::uint32_t pstSharedMemory;
  std::uint8_t aucReserved2[kInstanceBytes - 143292];
};
static_assert(sizeof(StructInstance) == kInstanceBytes);
static_assert(offsetof(StructInstance, bThreadRunning) == 28);
static_assert(offsetof(StructInstance, ucCopy) == 64);
static_assert(offsetof(StructInstance, hSaveTokenExtTrigger2) == 92);
static_assert(offsetof(StructInstance, pstIqRings) == 360);
static_assert(offsetof(StructInstance, aucUmacInstance) == 368);
static_assert(offsetof(StructInstance, aucL3Instance) == 58032);
static_assert(offsetof(StructInstance, stCfgData) == 101072);
static_assert(offsetof(StructInstance, UmacToL3Queue) == 101744);
static_assert(offsetof(StructInstance, L3ToUmacQueue) == 122516);
static_assert(offsetof(StructInstance, pstSharedMemory) == 143288);

// ---- The shared mapping -----------------------------------------------------

// A ring of eight front-end messages, then its write index.
struct StructApiQueue {
  StructTetraDllSap astEntry[8];
  std::uint8_t ucWriteIndex;
  std::uint8_t aucPad[3];
};

inline constexpr std::size_t kTokenNameBytes = 260;
inline constexpr std::size_t kSharedMemoryBytes = 78896;   // what each copy maps
inline constexpr std::size_t kSharedMappingBytes = 0x20000;  // what copy 1 creates

struct StructSharedMemory {
  StructApiQueue ToApiQueue;
  StructApiQueue FromApiQueue;
  StructMeasurementResults stMeasurementResults;
  StructCfgData stCfgData;  // the configuration last loaded by either copy
  std::uint32_t hL3StatusSem;  // as the copy that wrote it last sees it
  StructStatusMessage stStatusMessage;
  std::uint8_t ucTokenAtExit;
  char acTokenName[kTokenNameBytes];  // left by one copy for the other; "" = none
  std::uint8_t aucPad[3];
};
static_assert(sizeof(StructSharedMemory) == kSharedMemoryBytes);
static_assert(offsetof(StructSharedMemory, ToApiQueue.ucWriteIndex) == 25888);
static_assert(offsetof(StructSharedMemory, FromApiQueue) == 25892);
static_assert(offsetof(StructSharedMemory, FromApiQueue.ucWriteIndex) == 51780);
static_assert(offsetof(StructSharedMemory, stMeasurementResults) == 51784);
static_assert(offsetof(StructSharedMemory, stCfgData) == 77160);
static_assert(offsetof(StructSharedMemory, hL3StatusSem) == 77832);
static_assert(offsetof(StructSharedMemory, stStatusMessage) == 77836);
static_assert(offsetof(StructSharedMemory, ucTokenAtExit) == 78632);
static_assert(offsetof(StructSharedMemory, acTokenName) == 78633);

// ---- The process's streaming records ----------------------------------------

inline constexpr std::size_t kSlotBuffers = 12;
inline constexpr std::uint32_t kDownlinkSlotPairs = 680;
inline constexpr std::uint32_t kUplinkSlotPairs = 2947;  // 2,946 when index mod 3 = 2
inline constexpr std::uint32_t kProcessedSamples = 1021;
inline constexpr std::size_t kProcessedRing = 8;
inline constexpr std::uint8_t kTxReadNoCall = 0xFF;
inline constexpr std::uint8_t kTxReadStarted = 0xFE;

// Pairs that complete uplink buffer `index`: three slots make 8,840 pairs.
constexpr std::uint32_t UplinkSlotFull(std::size_t index) {
  return index % 3 == 2 ? kUplinkSlotPairs - 1 : kUplinkSlotPairs;
}

struct ComplexSample {
  float fI;
  float fQ;
};
using ProcessedSlot = ComplexSample[kProcessedSamples];

// Per process, not in the pool.
struct StructIqRings {
  std::uint8_t ucTxLastGenerated;
  std::uint8_t ucTxRead;
  IqPair DownlinkSlot[kSlotBuffers][kDownlinkSlotPairs];
  std::uint32_t aulDownlinkCount[kSlotBuffers];
  std::uint32_t aulDownlinkRead[kSlotBuffers];
  std::int32_t lRxTimingCorrection;
  std::uint8_t ucRxWrite;
  std::uint8_t ucRxRead;
  IqPair UplinkSlot[kSlotBuffers][kUplinkSlotPairs];
  std::uint32_t aulUplinkFill[kSlotBuffers];
  std::uint32_t aulDownlinkSlotNumber[kSlotBuffers];
  ProcessedSlot ProcessedUplink[kProcessedRing];
  ProcessedSlot ProcessedWork;
  std::uint32_t ulFlaggedSlot;  // ring index + 1 of a flagged slot; 0 = none pending
  std::uint32_t ulUplinkBurstStart;
  std::uint32_t ulUplinkBurstFinePosition;
};
static_assert(sizeof(ProcessedSlot) == 8168);

// Four consecutive processed slots around a flagged one, for the
// measurement thread.
struct StructUplinkCapture {
  ProcessedSlot aSlot[4];
  std::uint32_t ulUplinkBurstStart;
  std::uint32_t ulUplinkBurstFinePosition;
};

}  // namespace halyard
