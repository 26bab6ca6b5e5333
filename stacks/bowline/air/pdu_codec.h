// Codecs of the DMR Tier III PDUs that the site's layers read and write
// through the bit-field codec (ETSI TS 102 361-2 and -4): the uplink CSBKs the
// site acts on, unified data transport (UDT) headers and appended data, the
// C_BCAST content, the channel-definition block of a grant and the dynamic
// group number assignment (DGNA) UDTs. Decoders return true or false and let
// no exception escape; builders throw CAnalyseDataException.
#pragma once

#include <cstdint>

#include "stacks/bowline/air/lip_content.h"
#include "stacks/framework/analyse_data.h"

namespace bowline {

// Which content a DecodedPdu holds.
enum PduContent : std::uint32_t {
  PduContent_None = 0,
  PduContent_CRand = 9055,
  PduContent_CAckU = 9503,
  PduContent_PMaint = 9519,
  PduContent_UdtBinary = 9728,
  PduContent_UdtAddress = 9729,
  PduContent_UdtBcd = 9730,
  PduContent_UdtIso7 = 9731,
  PduContent_UdtIso8 = 9732,
  PduContent_UdtNmea = 9733,
  PduContent_UdtIp = 9734,
  PduContent_UdtUnicode = 9735,
  PduContent_UdtManufacturer = 9736,
  PduContent_UdtMixed = 9737,
  PduContent_UdtLip = 9738,
  PduContent_UdtRaw = 9855,
  PduContent_LcGroupEmbedded = 8272,
  PduContent_LcUnitEmbedded = 8273,
  PduContent_LcGps = 8274,
  PduContent_LcTalkerAliasHeader = 8275,
  PduContent_LcTalkerAliasBlock = 8276,
  PduContent_LcGroupHeader = 8277,
  PduContent_LcUnitHeader = 8278,
  PduContent_LcGroupTerminator = 8279,
  PduContent_LcUnitTerminator = 8280,
  PduContent_LcDataTerminator = 8284,
};

// CSBK opcodes of TS 102 361-4 that the site decodes.
inline constexpr std::uint8_t kCsbkoCRand = 31;
inline constexpr std::uint8_t kCsbkoCAckU = 33;
inline constexpr std::uint8_t kCsbkoPMaint = 42;

// C_RAND, random access request.
struct CsbkCRand {
  std::uint8_t service_options;  // Service_Options, 7 bits
  std::uint8_t proxy;            // 0 or 1
  std::uint8_t reserved4;        // the 4 bits before the service kind, as received
  std::uint8_t service_kind;     // Service_Kind; 15 cancels a call
  std::uint32_t target;          // 24 bits
  std::uint32_t source;          // 24 bits
};

// C_ACKU, acknowledgement from a mobile station.
struct CsbkCAckU {
  std::uint8_t response_info;      // Response_Info, 7 bits
  std::uint8_t response_info_top;  // its bit 6
  std::uint8_t response_info_low;  // its bits 5..0
  std::uint8_t reason_code;        // Reason_Code, 8 bits
  std::uint8_t reason_type;        // bits 7..6 of the reason code
  std::uint8_t reason_source;      // bit 5
  std::uint8_t reason;             // bits 4..0
  std::uint8_t reserved;           // 1 bit as received
  std::uint32_t target;
  std::uint32_t source;
};

// P_MAINT, maintenance during a call.
struct CsbkPMaint {
  std::uint16_t leading;   // 12 bits as received
  std::uint8_t kind;       // Maint_Kind, 3 bits; 0 disconnect
  std::uint8_t trailing;   // 1 bit as received
  std::uint32_t target;
  std::uint32_t source;
};

// The 80-bit UDT header, a member per field.
struct UdtHeader {
  std::uint8_t group;               // 1: the destination is a talkgroup
  std::uint8_t response_requested;  // A
  std::uint8_t emergency;           // E
  std::uint8_t flag4;
  std::uint8_t dpf;                 // data packet format, 4 bits; 0 for UDT
  std::uint8_t sap;                 // service access point, 4 bits; 0
  std::uint8_t format;              // UDT format, 4 bits
  std::uint32_t destination;        // 24 bits
  std::uint32_t source;             // 24 bits
  std::uint8_t pad_nibbles;         // 5 bits
  std::uint8_t reserved;            // 1 bit
  std::uint8_t appended_blocks;     // blocks - 1, 2 bits
  std::uint8_t sf;                  // supplementary flag
  std::uint8_t pf;                  // protect flag
  std::uint8_t opcode;              // UDT opcode, 6 bits
};

inline constexpr std::uint16_t kUdtHeaderBits = 80;
inline constexpr std::uint16_t kUdtFirstBlockDataBits = 80;  // a block's 96 bits less its CRC
inline constexpr std::uint16_t kUdtBlockDataBits = 96;       // each further block's
inline constexpr std::uint16_t kUdtMaxDataBits = 368;        // 80 + 3 x 96
inline constexpr std::uint16_t kUdtMaxBits = 448;
inline constexpr std::uint8_t kUdtMaxAddresses = 15;
inline constexpr std::uint8_t kUdtMaxCharacters = 92;
inline constexpr std::uint8_t kUdtMaxMixedCharacters = 21;
inline constexpr std::uint8_t kUdtOpcodeShortData = 26;
inline constexpr std::uint8_t kUdtOpcodeDgna = 36;

// Text codings of decoded digits and characters.
inline constexpr std::uint8_t kTextCodingBcd = 1;
inline constexpr std::uint8_t kTextCoding7Bit = 2;
inline constexpr std::uint8_t kTextCoding8Bit = 3;
inline constexpr std::uint8_t kTextCoding16Bit = 20;

struct UdtAddresses {
  std::uint8_t count;       // addresses read
  std::uint8_t field7;      // the 7-bit field before the flag
  std::uint8_t flag;
  std::uint32_t address[kUdtMaxAddresses];
};

struct UdtText {
  std::uint8_t coding;      // kTextCoding...
  std::uint16_t count;
  std::uint8_t leftover;    // bits that made no whole character
  union {
    std::uint8_t narrow[kUdtMaxCharacters];   // BCD digits, 7- and 8-bit characters
    std::uint16_t wide[kUdtMaxCharacters];    // 16-bit characters
  };
};

struct UdtIp {
  std::uint8_t version;     // 1 IPv4, 2 IPv6
  std::uint32_t v4;
  std::uint64_t v6[2];      // first 64 bits, then the last
};

struct UdtMixed {
  std::uint8_t count;       // 1..21 characters
  std::uint8_t field7;
  std::uint8_t flag;
  std::uint32_t address;
  std::uint16_t characters[kUdtMaxMixedCharacters];
};

struct UdtDecoded {
  UdtHeader header;
  union {
    std::uint8_t raw[kUdtMaxBits / 8];  // whole input from bit 0; a last partial byte left-aligned
    UdtAddresses addresses;
    UdtText text;
    UdtIp ip;
    UdtMixed mixed;
    LipContent lip;
  };
};

// Full link control opcodes (FLCO) the site decodes, TS 102 361-2 and -1.
inline constexpr std::uint8_t kFlcoGroupVoice = 0;
inline constexpr std::uint8_t kFlcoUnitVoice = 3;
inline constexpr std::uint8_t kFlcoTalkerAliasHeader = 4;
inline constexpr std::uint8_t kFlcoTalkerAliasBlock1 = 5;
inline constexpr std::uint8_t kFlcoTalkerAliasBlock3 = 7;
inline constexpr std::uint8_t kFlcoGpsInfo = 8;
inline constexpr std::uint8_t kFlcoDataTerminator = 48;

// Where a full LC was received.
inline constexpr std::uint8_t kLcCarrierEmbedded = 7;
inline constexpr std::uint8_t kLcCarrierVoiceHeader = 11;
inline constexpr std::uint8_t kLcCarrierTerminator = 12;

// Voice channel user LC (group or unit to unit).
struct LcVoiceUser {
  std::uint8_t service_options;
  std::uint32_t target;  // 24 bits
  std::uint32_t source;  // 24 bits
};

// GPS info LC, fields as received.
struct LcGps {
  std::uint8_t reserved;        // 4 bits
  std::uint8_t position_error;  // 3 bits
  std::uint32_t longitude;      // 25 bits
  std::uint32_t latitude;       // 24 bits
};

// Talker alias header and blocks. `data` points into the caller's buffer
// and is valid only while that buffer is; `position` is the bit position of
// the alias bits in it, `taken` how many alias bits it holds.
inline constexpr std::uint8_t kTalkerAliasHeaderBytes = 7;
struct LcTalkerAlias {
  std::uint16_t position;
  std::uint16_t taken;
  const std::uint8_t* data;
  std::uint8_t format;  // 2 bits (header only)
  std::uint8_t length;  // 5 bits (header only)
  std::uint8_t alias[kTalkerAliasHeaderBytes];  // header only: 49 or 48 bits, MSB first
};

// Data terminator LC.
struct LcDataTerminator {
  std::uint32_t destination;  // 24 bits
  std::uint32_t source;       // 24 bits
  std::uint8_t group;
  std::uint8_t response_requested;
  std::uint8_t full_message;
  std::uint8_t reserved;
  std::uint8_t resynchronise;
  std::uint8_t send_sequence;  // N(S), 3 bits
};

// What a CSBK, a UDT, a location report or a voice link control decodes to.
struct DecodedPdu {
  std::uint8_t Opcode;
  std::uint8_t Fid;
  std::uint32_t ContentKind;  // PduContent
  union {
    CsbkCRand crand;
    CsbkCAckU cacku;
    CsbkPMaint pmaint;
    UdtDecoded udt;
    LcVoiceUser lc_voice;
    LcGps lc_gps;
    LcTalkerAlias lc_alias;
    LcDataTerminator lc_terminator;
  };
};

// Input of BuildBroadcastCsbk. The announcement's own fields are taken by
// type, most significant first: parameters 1 from fields1, parameters 2 from
// fields2; types 5 and 8 to 31 take the raw parameters.
struct BroadcastRecord {
  std::uint8_t type;          // announcement type, 5 bits
  std::uint8_t reg;           // 1 bit
  std::uint8_t backoff;       // 4 bits
  std::uint16_t system_code;  // system identity code
  std::uint16_t raw_params1;  // 14 bits
  std::uint32_t raw_params2;  // 24 bits
  std::uint32_t fields1[4];
  std::uint32_t fields2[6];
};

inline constexpr std::uint8_t kBcastCallTimer = 1;
inline constexpr std::uint8_t kBcastVoteNow = 2;
inline constexpr std::uint8_t kBcastLocalTime = 3;
inline constexpr std::uint8_t kBcastMassRegistration = 4;
inline constexpr std::uint8_t kBcastChannelFrequency = 5;
inline constexpr std::uint8_t kBcastAdjacentSite = 6;
inline constexpr std::uint8_t kBcastSiteParameters = 7;

// Input of Write_ChannelDefinition.
struct ChannelDefinition {
  std::uint8_t field4;       // 4 bits, the caller's
  std::uint8_t type;         // 4 bits; 0 carries the channel and frequencies
  std::uint8_t field2;       // 2 bits, the caller's
  std::uint16_t channel;     // logical physical channel number, 12 bits
  std::uint16_t tx_mhz;      // 10 bits
  std::uint16_t tx_steps;    // 125 Hz steps, 13 bits
  std::uint16_t rx_mhz;
  std::uint16_t rx_steps;
};

// The header fields of a DGNA UDT that the caller chooses.
struct DgnaRequest {
  std::uint8_t group;
  std::uint8_t response_requested;
  std::uint32_t destination;
  std::uint32_t source;
};

// Blocks and padding of w x count bits of UDT appended data.
struct UdtLayout {
  std::uint8_t extra_blocks;  // appended blocks - 1
  std::uint8_t pad_bits;      // 0..95
};
// False when the data does not fit four blocks.
bool UdtLayoutFor(std::uint32_t data_bits, UdtLayout& out);

class CDmrPduCodec : public stk::CAnalyseData {
 public:
  // content: the bits after the FID, without the CRC.
  bool AnalyseCsbk(DecodedPdu& pdu, std::uint8_t opcode, std::uint8_t fid, const std::uint8_t* content,
                   std::uint16_t bits);
  // bytes: the 80 header bits, then the appended data, without CRCs.
  bool AnalyseUdt(DecodedPdu& pdu, const std::uint8_t* bytes, std::uint16_t bits, bool raw);
  void Read_UdtHeader(UdtHeader& header);
  // A LIP PDU from ReadPos (the first bit after the UDT header) into the
  // record's LIP content.
  bool Analyse_Lip(DecodedPdu& pdu);
  // Type-5 elements from ReadPos, at most `max`; their flags also into `flags`.
  void Read_LipElements(LipElement* elements, std::uint8_t max, std::uint8_t& count, std::uint32_t& flags);
  // A full LC's 56 content bits (after PF, the reserved bit, FLCO and FID);
  // carrier: kLcCarrier... .
  bool AnalyseVoiceLc(DecodedPdu& pdu, std::uint8_t flco, std::uint8_t fid, const std::uint8_t* content,
                      std::uint16_t bits, std::uint8_t carrier);
  // The 56 content bits of a voice channel user LC at WritePos.
  void Write_AddressPart(std::uint8_t service_options, std::uint32_t target, std::uint32_t source);
  void BuildUdtHeader(const UdtHeader& header);
  // w bits per character (1..16): bytes for w up to 8, 16-bit words above.
  // Writes nothing and returns false for data beyond four blocks or a
  // character array of the wrong width.
  bool BuildUdtData(std::uint8_t width, const std::uint8_t* characters, std::uint8_t count);
  bool BuildUdtData(std::uint8_t width, const std::uint16_t* characters, std::uint8_t count);

  void BuildBroadcastCsbk(const BroadcastRecord& record);
  void Write_ChannelDefinition(const ChannelDefinition& definition);
  bool BuildDgnaMessage(const DgnaRequest& request, std::uint32_t group_address, const std::uint16_t* name,
                        std::uint8_t name_length, bool with_name, std::uint8_t flag);
  bool BuildDgnaUdt(const DgnaRequest& request, const std::uint32_t* addresses, std::uint8_t count,
                    bool at_least_one, std::uint8_t flag);

 private:
  bool AnalyseUdtContent(UdtDecoded& udt);
  bool ReadLip(LipContent& lip);
  void ReadLipFields(LipContent& lip, const std::uint8_t* widths, std::uint8_t count);
  void ReadShortReport(LipReport& report);
  void ReadLongReport(LipReport& report);
  void ReadPosition(LipReport& report);
  void ReadBacklog0Request(LipContent& lip);
  void ReadBacklog0Response(LipContent& lip);
  std::uint16_t RemainingBits() const;
  void CopyRaw(UdtDecoded& udt);
  bool ReadText(UdtText& text, std::uint8_t coding, std::uint8_t width, std::uint8_t pad_nibbles);
  std::uint16_t UsableBits(std::uint8_t pad_nibbles) const;
  void WritePadding(std::uint8_t bits);
};

}  // namespace bowline
