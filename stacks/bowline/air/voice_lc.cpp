// Full link control of a voice or data call on a traffic channel (TS 102
// 361-2 clause 7.1 and TS 102 361-1 clause 9.3): decoded from the 56 content
// bits of a voice LC header, a terminator with LC or a reassembled embedded
// LC, and the voice channel user content written for a call.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "stacks/bowline/air/pdu_codec.h"

namespace bowline {

namespace {

// Voice channel user LC kinds by carrier: embedded, voice LC header, terminator.
struct VoiceUserKinds {
  std::uint8_t carrier;
  PduContent group;
  PduContent unit;
};
inline constexpr std::array<VoiceUserKinds, 3> kVoiceUserKinds = {{
    {kLcCarrierEmbedded, PduContent_LcGroupEmbedded, PduContent_LcUnitEmbedded},
    {kLcCarrierVoiceHeader, PduContent_LcGroupHeader, PduContent_LcUnitHeader},
    {kLcCarrierTerminator, PduContent_LcGroupTerminator, PduContent_LcUnitTerminator},
}};

inline constexpr std::uint16_t kAlias7BitBits = 49;  // seven 7-bit characters
inline constexpr std::uint16_t kAliasOtherBits = 48; // after one unused bit
inline constexpr std::uint16_t kAliasBlockBits = 56;

}  // namespace

bool CDmrPduCodec::AnalyseVoiceLc(DecodedPdu& pdu, std::uint8_t flco, std::uint8_t fid, const std::uint8_t* content,
                                  std::uint16_t bits, std::uint8_t carrier) {
  std::memset(&pdu.crand, 0, sizeof pdu - offsetof(DecodedPdu, crand));  // the whole content
  pdu.Opcode = flco;
  pdu.Fid = fid;
  ReadData = content;
  ReadSize = bits;
  ReadPos = 0;
  const auto remaining = [this] { return static_cast<std::uint16_t>(ReadSize > ReadPos ? ReadSize - ReadPos : 0); };
  try {
    switch (flco) {
      case kFlcoGroupVoice:
      case kFlcoUnitVoice: {
        const auto row = std::find_if(kVoiceUserKinds.begin(), kVoiceUserKinds.end(),
                                      [carrier](const VoiceUserKinds& k) { return k.carrier == carrier; });
        if (row == kVoiceUserKinds.end()) return false;
        pdu.ContentKind = flco == kFlcoGroupVoice ? row->group : row->unit;
        LcVoiceUser& v = pdu.lc_voice;
        Get_Bits8(v.service_options, 8);
        Get_Bits32(v.target, 24);
        Get_Bits32(v.source, 24);
        return true;
      }
      case kFlcoTalkerAliasHeader: {
        pdu.ContentKind = PduContent_LcTalkerAliasHeader;
        if (fid != 0) return false;
        LcTalkerAlias& a = pdu.lc_alias;
        Get_Bits8(a.format, 2);
        Get_Bits8(a.length, 5);
        std::uint16_t alias_bits = kAlias7BitBits;
        if (a.format != 0) {
          Get_Skip(1);
          alias_bits = kAliasOtherBits;
        }
        a.position = ReadPos;
        a.taken = std::min(remaining(), alias_bits);
        a.data = content;
        Get_Bytes(a.alias, alias_bits);
        return true;
      }
      case kFlcoTalkerAliasBlock1:
      case kFlcoTalkerAliasBlock1 + 1:
      case kFlcoTalkerAliasBlock3: {
        pdu.ContentKind = PduContent_LcTalkerAliasBlock;
        LcTalkerAlias& a = pdu.lc_alias;
        a.data = content;
        a.taken = std::min(remaining(), kAliasBlockBits);
        a.position = ReadPos;
        Get_Skip(kAliasBlockBits);
        return true;
      }
      case kFlcoGpsInfo: {
        pdu.ContentKind = PduContent_LcGps;
        LcGps& g = pdu.lc_gps;
        Get_Bits8(g.reserved, 4);
        Get_Bits8(g.position_error, 3);
        Get_Bits32(g.longitude, 25);
        Get_Bits32(g.latitude, 24);
        return true;
      }
      case kFlcoDataTerminator: {
        pdu.ContentKind = PduContent_LcDataTerminator;
        LcDataTerminator& t = pdu.lc_terminator;
        Get_Bits32(t.destination, 24);
        Get_Bits32(t.source, 24);
        Get_Bits8(t.group, 1);
        Get_Bits8(t.response_requested, 1);
        Get_Bits8(t.full_message, 1);
        Get_Bits8(t.reserved, 1);
        Get_Bits8(t.resynchronise, 1);
        Get_Bits8(t.send_sequence, 3);
        return true;
      }
      default:
        return false;
    }
  } catch (...) {
    return false;
  }
}

void CDmrPduCodec::Write_AddressPart(std::uint8_t service_options, std::uint32_t target, std::uint32_t source) {
  Put_Bits8(service_options, 8);
  Put_Bits32(target, 24);
  Put_Bits32(source, 24);
}

}  // namespace bowline
