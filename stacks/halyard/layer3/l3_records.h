// The state record of Halyard's layer 3 (43,040 bytes inside the copy's
// instance block, so the token files carry it) and the front end's
// configuration message. Layer 3 keeps all protocol state in the record; the
// layer-3 object holds only pointers, the synchronisation gate and the
// status lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "stacks/halyard/layer3/call_records.h"
#include "stacks/halyard/layer3/ms_instance.h"
#include "stacks/halyard/shell/records.h"

namespace halyard::l3 {

// The configuration message of the front end (SIMPLE_L3_CONFIG_MESSAGE), 67
// words, as the front end lays it out.
struct StructSimpleL3Config {
  std::uint32_t ulVersion;
  std::uint32_t ulMode;  // 0 disabled, 1/16 T1 test, 2/17 simplified, 3 normal; 100 keep
  std::uint32_t ulColourCode;
  std::uint32_t ulMcc;
  std::uint32_t ulMnc;
  std::uint32_t ulLocationArea;
  std::uint32_t ulDownlinkFrequency;  // Hz
  std::uint32_t ulUplinkDuplex;
  std::uint32_t ulReverseOperation;
  std::uint32_t ulDeviceSsi;
  std::uint32_t ulVoiceCallTimeSlot;
  std::uint32_t ulVoiceCallReserved;
  std::uint32_t ulVoiceCallTimeOutSetupPhase;
  std::uint32_t ulVoiceCallTimeOut;
  std::uint32_t ulVoiceCallHangTime;  // seconds
  std::uint32_t ulPhoneCallGatewayAddress[3];  // PSTN, ISDN, PABX
  std::uint32_t ulPhoneCallNumber[24];         // character codes, 0 ends
  std::uint32_t ulSpeechTxStatus;
  std::uint32_t ulT1_MsTestMode;
  std::uint32_t ulT1_BurstType;
  std::uint32_t ulMsPowerClass;
  std::uint32_t ulBsMode;
  std::uint32_t ulReserved[20];
};
static_assert(sizeof(StructSimpleL3Config) == 67 * 4);
static_assert(offsetof(StructSimpleL3Config, ulPhoneCallNumber) == 18 * 4);
static_assert(offsetof(StructSimpleL3Config, ulSpeechTxStatus) == 42 * 4);
static_assert(offsetof(StructSimpleL3Config, ulBsMode) == 46 * 4);

inline constexpr std::uint32_t kConfigModeDisabled = 0;
inline constexpr std::uint32_t kConfigModeT1 = 1;
inline constexpr std::uint32_t kConfigModeSimplified = 2;
inline constexpr std::uint32_t kConfigModeNormal = 3;
inline constexpr std::uint32_t kConfigModeT1Recording = 16;
inline constexpr std::uint32_t kConfigModeSimplifiedRecording = 17;

// The cell broadcast data: the first 29 words of a broadcast-data request's
// body (or their equivalent built from the configuration message).
struct StructCellBroadcast {
  std::uint8_t ColourCode;
  std::uint8_t Spare0;
  std::uint16_t Mcc;
  std::uint16_t Mnc;
  std::uint16_t MainCarrierNumber;
  std::uint32_t FrequencyBand;  // words 3 on, one value each
  std::uint32_t Offset;
  std::uint32_t DuplexSpacing;
  std::uint32_t ReverseOperation;
  std::uint32_t NumbeOfCommonControlChannels;
  std::uint32_t MsTxpwrMaxCell;
  std::uint32_t RxlevAccessMin;
  std::uint32_t AccessParameter;
  std::uint32_t RadioDownlinkTimeout;
  std::uint16_t LocationArea;
  std::uint16_t SubscriberClass;
  std::uint32_t ServiceFlags[11];  // registration ... advanced link, one word each
  std::uint32_t SdsTlAddressingMethod;
  std::uint32_t Zero;
  std::uint32_t SecurityClass;  // security words
  std::uint32_t KeyAttribute;
  std::uint32_t SckNumber;
  std::uint32_t KeyVersion;
};
static_assert(sizeof(StructCellBroadcast) == 116);
static_assert(offsetof(StructCellBroadcast, Mcc) == 2 && offsetof(StructCellBroadcast, Mnc) == 4);
static_assert(offsetof(StructCellBroadcast, LocationArea) == 44);
static_assert(offsetof(StructCellBroadcast, ServiceFlags) == 48);
static_assert(offsetof(StructCellBroadcast, SecurityClass) == 100);
inline constexpr std::size_t kAirEncryptionFlag = 9;  // ServiceFlags index of the AIE service

// The air-interface encryption block of the cell (cleared when AIE is set
// up again): the service state, a tick counter, the current key as the
// message builders use it, and four authentication instances.
struct StructAieState {
  std::uint8_t AieServiceState;  // 0 none, 1 and 2 being set up, 3 running
  std::uint8_t Spare0[3];
  std::uint32_t Tick;
  std::uint8_t IndividualSelector;  // encryption of individually addressed messages
  std::uint8_t GroupSelector;       // and of group-addressed ones
  std::uint8_t Spare1[2];
  std::uint8_t aucAuthentication[4][364];
};
static_assert(sizeof(StructAieState) == 1468);

inline constexpr std::size_t kDnwrkWords = 103;

struct StructSimpleL3Instance {
  std::uint32_t ulValid;  // 1 while in use
  std::uint32_t ulMessageNumber;  // of the messages sent to the upper MAC; never 0 when used
  std::uint16_t usCallIdentifier;
  std::uint16_t usReserved0;
  StructCellBroadcast stBroadcast;
  std::uint32_t aulDnwrk[kDnwrkWords];
  std::int32_t lSlotNumber;  // current slot number, -1 after reset
  std::array<StructSimpleL3Channel, 4> astChannel;  // timeslots 1 to 4
  std::uint8_t aucSpeechState[4];
  std::uint8_t aucReserved1[4];
  std::array<StructPendingCall, 4> stPendingCall;
  MsInstanceTable astMsInstance;
  std::uint32_t ulT1ResultCounter;
  std::uint32_t ulLastSpeechTxStatus;
  StructSimpleL3Config stConfig;          // the working copy
  StructSimpleL3Config stConfigReceived;  // as the front end sent it
  std::uint8_t aucPendingUserRequest[4][72];
  stSsi stShownMobile;  // the mobile of the status record; Ssi -1 when none
  StructAieState stAie;
  std::uint8_t ucT1State;  // 255 after reset
  std::uint8_t aucReserved2[3];
  StructTetraDllSap stIndication;  // the last uplink indication
  StructTetraDllSap stRequest;     // the outgoing request being built
  StructBsTetraMsg stReceived;     // the last message from the upper MAC that was analysed
  StructBsTetraMsg stToUmac;       // the outgoing message to the upper MAC
  std::uint8_t aucWork[92];        // address and group work areas
  std::uint8_t aucReserved3[1984];
};
static_assert(sizeof(StructSimpleL3Instance) == halyard::kL3InstanceBytes);
static_assert(std::is_trivially_copyable_v<StructSimpleL3Instance>);
static_assert(offsetof(StructSimpleL3Instance, stBroadcast) == 12);
static_assert(offsetof(StructSimpleL3Instance, aulDnwrk) == 128);
static_assert(offsetof(StructSimpleL3Instance, lSlotNumber) == 540);
static_assert(offsetof(StructSimpleL3Instance, astChannel) == 544);
static_assert(offsetof(StructSimpleL3Instance, stPendingCall) == 2504);
static_assert(offsetof(StructSimpleL3Instance, astMsInstance) == 3400);
static_assert(offsetof(StructSimpleL3Instance, stConfig) == 26960);
static_assert(offsetof(StructSimpleL3Instance, aucPendingUserRequest) == 27496);
static_assert(offsetof(StructSimpleL3Instance, stShownMobile) == 27784);
static_assert(offsetof(StructSimpleL3Instance, stAie) == 27828);
static_assert(offsetof(StructSimpleL3Instance, ucT1State) == 29296);
static_assert(offsetof(StructSimpleL3Instance, stIndication) == 29300);
static_assert(offsetof(StructSimpleL3Instance, stRequest) == 32536);
static_assert(offsetof(StructSimpleL3Instance, stReceived) == 35772);
static_assert(offsetof(StructSimpleL3Instance, stToUmac) == 38368);
static_assert(offsetof(StructSimpleL3Instance, aucWork) == 40964);

// The layer-2 header of a downlink PDU message (type 4) and of an uplink
// data indication (type 6), message bytes 4 to 23.
struct StructL2Header {
  std::uint32_t ulHandle;  // message number
  std::uint8_t ucTimeslot;
  std::uint8_t ucSendOption;
  std::uint8_t aucSpare[2];
  std::uint32_t ulValue;  // TDMA frame mask
  std::uint8_t ucChannelAllocation;
  std::uint8_t ucChannelUsage;
  std::uint8_t ucEncryption;
  std::uint8_t ucAddressKind;  // 0 SSI
  std::uint32_t ulAddress;
};
static_assert(sizeof(StructL2Header) == 20);
inline constexpr std::size_t kL2HeaderAt = 4;
inline constexpr std::size_t kPduLengthAt = 24;
inline constexpr std::size_t kPduAt = 28;
inline constexpr std::size_t kPduBytes = 325;

}  // namespace halyard::l3
