#include "testing/tetra_radio/sds_pdus.h"

#include <algorithm>
#include <array>

namespace tetra_radio {
namespace {

// Downlink CMCE PDU types (14.8.28).
constexpr unsigned kDStatus = 0b01000, kDSdsData = 0b01111;

// The 7-bit default alphabet (3GPP TS 23.038 clause 6.2.1): the character of
// each code; the escape to the extension table (0x1B) reads as a space.
constexpr std::array<char16_t, 128> kGsm7 = {
    u'@',    u'\u00A3', u'$',     u'\u00A5', u'\u00E8', u'\u00E9', u'\u00F9', u'\u00EC',
    u'\u00F2', u'\u00C7', u'\n',   u'\u00D8', u'\u00F8', u'\r',     u'\u00C5', u'\u00E5',
    u'\u0394', u'_',     u'\u03A6', u'\u0393', u'\u039B', u'\u03A9', u'\u03A0', u'\u03A8',
    u'\u03A3', u'\u0398', u'\u039E', u' ',     u'\u00C6', u'\u00E6', u'\u00DF', u'\u00C9',
    u' ',    u'!',     u'"',     u'#',     u'\u00A4', u'%',     u'&',     u'\'',
    u'(',    u')',     u'*',     u'+',     u',',     u'-',     u'.',     u'/',
    u'0',    u'1',     u'2',     u'3',     u'4',     u'5',     u'6',     u'7',
    u'8',    u'9',     u':',     u';',     u'<',     u'=',     u'>',     u'?',
    u'\u00A1', u'A',   u'B',     u'C',     u'D',     u'E',     u'F',     u'G',
    u'H',    u'I',     u'J',     u'K',     u'L',     u'M',     u'N',     u'O',
    u'P',    u'Q',     u'R',     u'S',     u'T',     u'U',     u'V',     u'W',
    u'X',    u'Y',     u'Z',     u'\u00C4', u'\u00D6', u'\u00D1', u'\u00DC', u'\u00A7',
    u'\u00BF', u'a',   u'b',     u'c',     u'd',     u'e',     u'f',     u'g',
    u'h',    u'i',     u'j',     u'k',     u'l',     u'm',     u'n',     u'o',
    u'p',    u'q',     u'r',     u's',     u't',     u'u',     u'v',     u'w',
    u'x',    u'y',     u'z',     u'\u00E4', u'\u00F6', u'\u00F1', u'\u00FC', u'\u00E0',
};

std::size_t Remaining(const Bits& b, std::size_t at) { return at < b.size() ? b.size() - at : 0; }

}  // namespace

std::optional<DownlinkShortData> ReadDownlinkShortData(const Bits& cmce) {
  if (cmce.size() < 5 + 2) return std::nullopt;
  const unsigned type = static_cast<unsigned>(Field(cmce, 0, 5));
  if (type != kDStatus && type != kDSdsData) return std::nullopt;
  DownlinkShortData d;
  std::size_t at = 5;
  d.calling_type = static_cast<unsigned>(Field(cmce, at, 2));
  at += 2;
  if (d.calling_type == 0 || d.calling_type == 3) return std::nullopt;
  if (Remaining(cmce, at) < 24) return std::nullopt;
  d.calling_ssi = static_cast<std::uint32_t>(Field(cmce, at, 24));
  at += 24;
  if (d.calling_type == 2) at += 24;  // calling party extension
  if (type == kDStatus) {
    if (Remaining(cmce, at) < 16) return std::nullopt;
    d.status = static_cast<unsigned>(Field(cmce, at, 16));
    return d;
  }
  if (Remaining(cmce, at) < 2) return std::nullopt;
  d.data_type = static_cast<unsigned>(Field(cmce, at, 2));
  at += 2;
  static constexpr unsigned kFixed[] = {16, 32, 64};
  std::size_t length = 0;
  if (d.data_type < 3) {
    length = kFixed[d.data_type];
  } else {
    if (Remaining(cmce, at) < 11) return std::nullopt;
    length = static_cast<std::size_t>(Field(cmce, at, 11));
    at += 11;
  }
  if (Remaining(cmce, at) < length) return std::nullopt;
  d.user_data.assign(cmce.begin() + static_cast<std::ptrdiff_t>(at),
                     cmce.begin() + static_cast<std::ptrdiff_t>(at + length));
  return d;
}

std::u16string Unpack7Bit(const std::vector<std::uint8_t>& octets, std::size_t bits) {
  std::u16string text;
  for (std::size_t k = 0; 7 * (k + 1) <= bits; ++k) {
    unsigned code = 0;
    for (unsigned j = 0; j < 7; ++j) {
      const std::size_t n = 7 * k + j;  // bit n of the stream: bit n % 8 of octet n / 8
      code |= static_cast<unsigned>((octets[n / 8] >> (n % 8)) & 1u) << j;
    }
    text.push_back(kGsm7[code]);
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> Pack7Bit(const std::u16string& text) {
  std::vector<std::uint8_t> octets((7 * text.size() + 7) / 8, 0);
  for (std::size_t k = 0; k < text.size(); ++k) {
    unsigned code = 128;
    for (unsigned c = 0; c < 128 && code == 128; ++c) {
      if (c != 0x1B && kGsm7[c] == text[k]) code = c;
    }
    if (code == 128) return std::nullopt;
    for (unsigned j = 0; j < 7; ++j) {
      const std::size_t n = 7 * k + j;
      octets[n / 8] = static_cast<std::uint8_t>(octets[n / 8] | ((code >> j) & 1u) << (n % 8));
    }
  }
  return octets;
}

std::optional<TextMessage> ReadTextMessage(const Bits& user_data) {
  TextMessage m;
  if (user_data.size() < 8) return std::nullopt;
  m.protocol = static_cast<unsigned>(Field(user_data, 0, 8));
  std::size_t at = 8;
  if (m.protocol == 0x02 || m.protocol == 0x09) {  // simple (immediate) text messaging
    if (Remaining(user_data, at) < 8) return std::nullopt;
    at += 1;  // fill bit
  } else if (m.protocol == 0x82 || m.protocol == 0x89) {  // text messaging over SDS-TL
    if (Remaining(user_data, at) < 16 + 8) return std::nullopt;
    m.message_type = static_cast<unsigned>(Field(user_data, at, 4));
    m.delivery_report = static_cast<unsigned>(Field(user_data, at + 4, 2));
    m.service_selection = static_cast<unsigned>(Field(user_data, at + 6, 1));
    m.storage = static_cast<unsigned>(Field(user_data, at + 7, 1));
    m.reference = static_cast<unsigned>(Field(user_data, at + 8, 8));
    at += 16;
    if (m.message_type != 0 || m.storage != 0) return std::nullopt;  // only SDS-TRANSFER, not stored
    m.time_stamp = Field(user_data, at, 1) != 0;
    at += 1;
  } else {
    return std::nullopt;
  }
  m.scheme = static_cast<unsigned>(Field(user_data, at, 7));
  at += 7;
  if (m.time_stamp) at += 24;
  const Bits text_bits(user_data.begin() + static_cast<std::ptrdiff_t>(std::min(at, user_data.size())),
                       user_data.end());
  const std::vector<std::uint8_t> octets = BytesOfBits(text_bits);
  switch (m.scheme) {
    case kScheme7Bit:
      m.text = Unpack7Bit(octets, text_bits.size());
      break;
    case kSchemeLatin1:
      for (std::size_t k = 0; k < text_bits.size() / 8; ++k) m.text.push_back(octets[k]);
      break;
    case kSchemeUcs2:
      for (std::size_t k = 0; k < text_bits.size() / 16; ++k)
        m.text.push_back(static_cast<char16_t>(octets[2 * k] << 8 | octets[2 * k + 1]));
      break;
    default:
      return std::nullopt;
  }
  return m;
}

std::optional<Bits> TextMessageBits(const TextMessage& m) {
  Bits b;
  PutField(b, m.protocol, 8);
  if (m.protocol >= 0x80) {
    PutField(b, 0, 4);  // SDS-TRANSFER
    PutField(b, m.delivery_report, 2);
    PutField(b, m.service_selection, 1);
    PutField(b, 0, 1);  // no storage
    PutField(b, m.reference, 8);
  }
  PutField(b, 0, 1);  // fill bit, or no time stamp
  PutField(b, m.scheme, 7);
  switch (m.scheme) {
    case kScheme7Bit: {
      const std::optional<std::vector<std::uint8_t>> packed = Pack7Bit(m.text);
      if (!packed) return std::nullopt;
      for (std::uint8_t o : *packed) PutField(b, o, 8);
      break;
    }
    case kSchemeLatin1:
      for (char16_t c : m.text) {
        if (c > 0xFF) return std::nullopt;
        PutField(b, c, 8);
      }
      break;
    case kSchemeUcs2:
      for (char16_t c : m.text) PutField(b, c, 16);
      break;
    default:
      return std::nullopt;
  }
  return b;
}

Bits SdsReportBits(unsigned protocol, unsigned delivery_status, unsigned reference) {
  Bits b;
  PutField(b, protocol, 8);
  PutField(b, 1, 4);  // SDS-REPORT
  PutField(b, 0, 1);  // no acknowledgement required
  PutField(b, 0, 2);  // reserved
  PutField(b, 0, 1);  // no storage
  PutField(b, delivery_status, 8);
  PutField(b, reference, 8);
  return b;
}

std::string Utf8(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | c >> 6));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | c >> 12));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace tetra_radio
