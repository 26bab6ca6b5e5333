/*
 * Decodes and builds DMR control PDUs: CSBKs and UDTs. Each analyser points ReadData, ReadSize and
 * ReadPos at the input, pulls fixed-width fields most significant first with the Get_Bits readers,
 * and turns any exception into false. The UDT analyser reads the shared header, then picks a
 * content reader through the format table. Builders push fields with the Put_Bits writers in wire
 * order, so their order must match the readers' order. UdtLayoutFor gives the block count and
 * padding that both the data and DGNA builders use.
 */
#include "stacks/bowline/air/pdu_codec.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace bowline {

using stk::CAnalyseDataException;

namespace {

// Selects the branch of AnalyseUdtContent that reads a format's payload.
enum class UdtReader : std::uint8_t { kRawCopy, kAddresses, kBcd, kChar7, kChar8, kIp, kChar16, kMixed, kLip };

// One row per 4-bit format value, indexed directly by the header's format field.
struct UdtFormatRow {
  PduContent kind;
  UdtReader reader;
};

// TS 102 361-4, UDT formats 0 to 15.
inline constexpr std::array<UdtFormatRow, 16> kUdtFormats = {{
    {PduContent_UdtBinary, UdtReader::kRawCopy},
    {PduContent_UdtAddress, UdtReader::kAddresses},
    {PduContent_UdtBcd, UdtReader::kBcd},
    {PduContent_UdtIso7, UdtReader::kChar7},
    {PduContent_UdtIso8, UdtReader::kChar8},
    {PduContent_UdtNmea, UdtReader::kRawCopy},
    {PduContent_UdtIp, UdtReader::kIp},
    {PduContent_UdtUnicode, UdtReader::kChar16},
    {PduContent_UdtManufacturer, UdtReader::kRawCopy},
    {PduContent_UdtManufacturer, UdtReader::kRawCopy},
    {PduContent_UdtMixed, UdtReader::kMixed},
    {PduContent_UdtLip, UdtReader::kLip},
    {PduContent_UdtRaw, UdtReader::kRawCopy},
    {PduContent_UdtRaw, UdtReader::kRawCopy},
    {PduContent_UdtRaw, UdtReader::kRawCopy},
    {PduContent_UdtRaw, UdtReader::kRawCopy},
}};

// Addresses a format-1 UDT carries by its appended-blocks field.
inline constexpr std::array<std::uint8_t, 4> kAddressesPerBlocks = {3, 7, 11, 15};

// Limits on the padding and extra blocks that BuildDgnaMessage accepts from UdtLayoutFor.
inline constexpr std::uint8_t kMaxPadNibbles = 22;
inline constexpr std::uint8_t kMaxExtraBlocks = 3;
inline constexpr std::uint8_t kDgnaAddressBits = 32;  // 7-bit field, flag, 24-bit group address

// Widths of an announcement's own fields, most significant first.
struct BroadcastLayout {
  // Widths are padded with zeros at the end. Combine stops at the first zero, and a zero first
  // width in params1 makes the builder fall back to the raw parameters.
  std::array<std::uint8_t, 4> params1;
  std::array<std::uint8_t, 6> params2;
};

// TS 102 361-4 C_BCAST announcement types 0 to 7; a type without widths
// takes the raw parameters.
inline constexpr std::array<BroadcastLayout, 8> kBroadcastLayouts = {{
    {{}, {}},                                  // 0: announce or withdraw a TSCC, never built
    {{9, 5}, {12, 12}},                        // 1: call timer parameters
    {{14}, {1, 1, 3, 3, 4, 12}},               // 2: vote now
    {{5, 4, 4, 1}, {5, 6, 6, 3, 2, 2}},        // 3: local time
    {{5, 4, 5}, {24}},                         // 4: mass registration
    {{}, {}},                                  // 5: channel/frequency announcement
    {{14}, {1, 1, 3, 3, 4, 12}},               // 6: adjacent site
    {{14}, {1, 1, 6, 8, 1, 7}},                // 7: general site parameters
}};

// Fields placed most significant first without masking: a field wider than
// its place spills over, and the writer refuses a parameter too wide.
template <std::size_t N>
std::uint32_t Combine(const std::array<std::uint8_t, N>& widths, const std::uint32_t* fields) {
  // Each field's shift is the total width of the fields after it. For widths {9, 5} the total is
  // 14, so fields[0] goes left by 5 and fields[1] by 0.
  std::uint32_t value = 0;
  std::uint32_t total = 0;
  for (std::uint8_t w : widths) total += w;
  // Stopping at a zero width leaves the unused entries of fields unread.
  for (std::size_t i = 0; i < N && widths[i] != 0; ++i) {
    total -= widths[i];
    value |= fields[i] << total;
  }
  return value;
}

}  // namespace

// Finds how many blocks beyond the first the data needs and how many bits pad it out. The first
// block holds kUdtFirstBlockDataBits and each extra block holds kUdtBlockDataBits. It returns
// false when the data is too long or needs more than three extra blocks.
bool UdtLayoutFor(std::uint32_t data_bits, UdtLayout& out) {
  if (data_bits > kUdtMaxDataBits) return false;
  std::uint32_t e = data_bits / kUdtBlockDataBits;
  // A remainder that still fits in the first block's share needs no further block. A larger
  // remainder takes one more block.
  if (data_bits % kUdtBlockDataBits > kUdtFirstBlockDataBits) ++e;
  // When the remainder fits, the padding is the first block's share minus that remainder.
  // Otherwise the padding is a whole block plus that share, minus the remainder. The result is
  // never negative.
  const std::uint32_t p = kUdtFirstBlockDataBits + kUdtBlockDataBits * e - data_bits;
  if (e > kMaxExtraBlocks || p > kUdtBlockDataBits) return false;
  out.extra_blocks = static_cast<std::uint8_t>(e);
  out.pad_bits = static_cast<std::uint8_t>(p);
  return true;
}

// ---- CSBK ------------------------------------------------------------------

bool CDmrPduCodec::AnalyseCsbk(DecodedPdu& pdu, std::uint8_t opcode, std::uint8_t fid, const std::uint8_t* content,
                               std::uint16_t bits) {
  // Opcode is a 6-bit field, so a value above 63 cannot come from the air.
  if (opcode > 63 || content == nullptr || bits == 0) return false;
  pdu.Opcode = opcode;
  pdu.Fid = fid;
  // The kind stays None unless a case completes its reads. A failed or unknown CSBK therefore
  // leaves no kind set, though Opcode and Fid are already filled in.
  pdu.ContentKind = PduContent_None;
  ReadData = content;
  ReadSize = bits;
  ReadPos = 0;
  try {
    switch (opcode) {
      case kCsbkoCRand: {
        CsbkCRand& c = pdu.crand;
        c = {};
        Get_Bits8(c.service_options, 7);
        Get_Bits8(c.proxy, 1);
        Get_Bits8(c.reserved4, 4);
        Get_Bits8(c.service_kind, 4);
        Get_Bits32(c.target, 24);
        Get_Bits32(c.source, 24);
        pdu.ContentKind = PduContent_CRand;
        return true;
      }
      case kCsbkoCAckU: {
        CsbkCAckU& c = pdu.cacku;
        c = {};
        Get_Bits8(c.response_info, 7);
        // Splits the 7-bit field into its top bit and its low six bits.
        c.response_info_top = c.response_info >> 6 & 1;
        c.response_info_low = c.response_info & 0x3F;
        Get_Bits8(c.reason_code, 8);
        // For a reason code of 0x65, the type is 1, the source is 1 and the reason is 5.
        c.reason_type = c.reason_code >> 6;
        c.reason_source = c.reason_code >> 5 & 1;
        c.reason = c.reason_code & 0x1F;
        Get_Bits8(c.reserved, 1);
        Get_Bits32(c.target, 24);
        Get_Bits32(c.source, 24);
        pdu.ContentKind = PduContent_CAckU;
        return true;
      }
      case kCsbkoPMaint: {
        CsbkPMaint& c = pdu.pmaint;
        c = {};
        Get_Bits16(c.leading, 12);
        Get_Bits8(c.kind, 3);
        Get_Bits8(c.trailing, 1);
        Get_Bits32(c.target, 24);
        Get_Bits32(c.source, 24);
        pdu.ContentKind = PduContent_PMaint;
        return true;
      }
      default: return false;
    }
  } catch (...) {
    // An exception thrown by any read ends the analysis as false.
    return false;
  }
}

// ---- UDT -------------------------------------------------------------------

void CDmrPduCodec::Read_UdtHeader(UdtHeader& h) {
  // Reads 80 bits in a fixed order. BuildUdtHeader writes the same fields in the same order and
  // widths, and both must change together.
  h = {};
  Get_Bits8(h.group, 1);
  Get_Bits8(h.response_requested, 1);
  Get_Bits8(h.emergency, 1);
  Get_Bits8(h.flag4, 1);
  Get_Bits8(h.dpf, 4);
  Get_Bits8(h.sap, 4);
  Get_Bits8(h.format, 4);
  Get_Bits32(h.destination, 24);
  Get_Bits32(h.source, 24);
  Get_Bits8(h.pad_nibbles, 5);
  Get_Bits8(h.reserved, 1);
  Get_Bits8(h.appended_blocks, 2);
  Get_Bits8(h.sf, 1);
  Get_Bits8(h.pf, 1);
  Get_Bits8(h.opcode, 6);
}

void CDmrPduCodec::BuildUdtHeader(const UdtHeader& h) {
  Put_Bits8(h.group, 1);
  Put_Bits8(h.response_requested, 1);
  Put_Bits8(h.emergency, 1);
  Put_Bits8(h.flag4, 1);
  Put_Bits8(h.dpf, 4);
  Put_Bits8(h.sap, 4);
  Put_Bits8(h.format, 4);
  Put_Bits32(h.destination, 24);
  Put_Bits32(h.source, 24);
  Put_Bits8(h.pad_nibbles, 5);
  Put_Bits8(h.reserved, 1);
  Put_Bits8(h.appended_blocks, 2);
  Put_Bits8(h.sf, 1);
  Put_Bits8(h.pf, 1);
  Put_Bits8(h.opcode, 6);
}

// With raw set, the whole UDT is copied as it stands. Otherwise the content is decoded according
// to the header's format.
bool CDmrPduCodec::AnalyseUdt(DecodedPdu& pdu, const std::uint8_t* bytes, std::uint16_t bits, bool raw) {
  ReadData = bytes;
  ReadSize = bits;
  ReadPos = 0;
  try {
    UdtDecoded& udt = pdu.udt;
    Read_UdtHeader(udt.header);
    // Only a header with zero DPF and SAP is accepted. The header builder leaves both at zero.
    if (udt.header.dpf != 0 || udt.header.sap != 0) return false;
    if (raw) {
      // The kind is set before the size check, so an oversized raw UDT still reports UdtRaw while
      // returning false.
      pdu.ContentKind = PduContent_UdtRaw;
      if (bits > kUdtMaxBits) return false;
      CopyRaw(udt);
      return true;
    }
    const bool ok = AnalyseUdtContent(udt);
    // The kind comes from the format even when the content reader failed.
    pdu.ContentKind = kUdtFormats[udt.header.format & 0x0F].kind;
    return ok;
  } catch (...) {
    return false;
  }
}

void CDmrPduCodec::CopyRaw(UdtDecoded& udt) {
  std::memset(udt.raw, 0, sizeof udt.raw);
  // Rewinding to the start makes the copy include the header bits as well as the content.
  ReadPos = 0;
  Get_Bytes(udt.raw, ReadSize);
}

// Bits left after the read position, less four per pad nibble, never going below zero. With 96
// bits left and 3 pad nibbles, the result is 84.
std::uint16_t CDmrPduCodec::UsableBits(std::uint8_t pad_nibbles) const {
  const std::uint32_t available = ReadSize > ReadPos ? ReadSize - ReadPos : 0;
  return static_cast<std::uint16_t>(available - std::min<std::uint32_t>(available, 4u * pad_nibbles));
}

bool CDmrPduCodec::ReadText(UdtText& text, std::uint8_t coding, std::uint8_t width, std::uint8_t pad_nibbles) {
  const std::uint16_t usable = UsableBits(pad_nibbles);
  text.coding = coding;
  // For example, 84 usable bits at width 7 give 12 characters with 0 bits left over.
  text.count = usable / width;
  text.leftover = static_cast<std::uint8_t>(usable % width);
  // The count is checked before any reads so that the character arrays cannot overrun.
  if (text.count == 0 || text.count > kUdtMaxCharacters) return false;
  for (std::uint16_t i = 0; i < text.count; ++i) {
    if (width > 8) Get_Bits16(text.wide[i], width);
    else Get_Bits8(text.narrow[i], width);
  }
  return true;
}

bool CDmrPduCodec::AnalyseUdtContent(UdtDecoded& udt) {
  const UdtHeader& h = udt.header;
  switch (kUdtFormats[h.format & 0x0F].reader) {
    case UdtReader::kRawCopy:
      if (ReadSize > kUdtMaxBits) return false;
      CopyRaw(udt);
      return true;
    case UdtReader::kAddresses: {
      UdtAddresses& a = udt.addresses;
      a = {};
      // The appended-blocks field picks 3, 7, 11 or 15 addresses. The pad nibbles play no part
      // here.
      const std::uint8_t n = kAddressesPerBlocks[h.appended_blocks & 3];
      Get_Bits8(a.field7, 7);
      Get_Bits8(a.flag, 1);
      for (; a.count < n; ++a.count) Get_Bits32(a.address[a.count], 24);
      return true;
    }
    case UdtReader::kBcd: return ReadText(udt.text, kTextCodingBcd, 4, h.pad_nibbles);
    case UdtReader::kChar7: return ReadText(udt.text, kTextCoding7Bit, 7, h.pad_nibbles);
    case UdtReader::kChar8: return ReadText(udt.text, kTextCoding8Bit, 8, h.pad_nibbles);
    case UdtReader::kChar16: return ReadText(udt.text, kTextCoding16Bit, 16, h.pad_nibbles);
    case UdtReader::kIp: {
      UdtIp& ip = udt.ip;
      ip = {};
      // Zero appended blocks carry an IPv4 address, one carries IPv6, and any other count fails.
      if (h.appended_blocks == 0) {
        ip.version = 1;
        Get_Bits32(ip.v4, 32);
      } else if (h.appended_blocks == 1) {
        ip.version = 2;
        for (std::uint32_t i = 0; i < 4; ++i) {
          std::uint32_t word = 0;
          Get_Bits32(word, 32);
          // Words 0 and 1 fill v6[0], and words 2 and 3 fill v6[1], with the first word of each
          // pair in the high half.
          ip.v6[i / 2] = ip.v6[i / 2] << 32 | word;
        }
      } else {
        return false;
      }
      // The 48 bits after the address are passed over unread.
      Get_Skip(48);
      return true;
    }
    case UdtReader::kMixed: {
      UdtMixed& m = udt.mixed;
      m = {};
      Get_Bits8(m.field7, 7);
      Get_Bits8(m.flag, 1);
      Get_Bits32(m.address, 24);
      // After the 32 bits of field7, flag and address, the characters take all usable bits at 16
      // each. Any odd remainder is ignored.
      const std::uint16_t count = UsableBits(h.pad_nibbles) / 16;
      if (count == 0 || count > kUdtMaxMixedCharacters) return false;
      m.count = static_cast<std::uint8_t>(count);
      for (std::uint8_t i = 0; i < m.count; ++i) Get_Bits16(m.characters[i], 16);
      return true;
    }
    case UdtReader::kLip: return ReadLip(udt.lip);
  }
  // Reached only for a reader value outside the enumeration.
  return false;
}

// Writes the padding as one bits. For 13 bits, it writes 0xFF in 8 bits and then 0x1F in 5 bits.
void CDmrPduCodec::WritePadding(std::uint8_t bits) {
  for (; bits >= 8; bits -= 8) Put_Bits8(0xFF, 8);
  if (bits > 0) Put_Bits8(static_cast<std::uint8_t>((1u << bits) - 1u), bits);
}

// Writes only the characters and their padding. The header, with matching pad and block fields,
// must already be written by the caller. This overload takes widths 1 to 8.
bool CDmrPduCodec::BuildUdtData(std::uint8_t width, const std::uint8_t* characters, std::uint8_t count) {
  UdtLayout layout{};
  if (width == 0 || width > 8 || !UdtLayoutFor(static_cast<std::uint32_t>(width) * count, layout)) return false;
  for (std::uint8_t i = 0; i < count; ++i) Put_Bits8(characters[i], width);
  WritePadding(layout.pad_bits);
  return true;
}

// Overload for widths 9 to 16, such as 16-bit characters.
bool CDmrPduCodec::BuildUdtData(std::uint8_t width, const std::uint16_t* characters, std::uint8_t count) {
  UdtLayout layout{};
  if (width <= 8 || width > 16 || !UdtLayoutFor(static_cast<std::uint32_t>(width) * count, layout)) return false;
  for (std::uint8_t i = 0; i < count; ++i) Put_Bits16(characters[i], width);
  WritePadding(layout.pad_bits);
  return true;
}

// ---- Builders --------------------------------------------------------------

void CDmrPduCodec::BuildBroadcastCsbk(const BroadcastRecord& r) {
  // Types 0 and 5, and any type from 8 upward, send the raw parameters unchanged.
  std::uint32_t params1 = r.raw_params1;
  std::uint32_t params2 = r.raw_params2;
  if (r.type < kBroadcastLayouts.size() && kBroadcastLayouts[r.type].params1[0] != 0) {
    params1 = Combine(kBroadcastLayouts[r.type].params1, r.fields1);
    params2 = Combine(kBroadcastLayouts[r.type].params2, r.fields2);
  }
  // The CSBK body is 5 + 14 + 1 + 4 + 16 + 24 = 64 bits. Each layout's params1 widths sum to 14
  // and its params2 widths sum to 24.
  Put_Bits8(r.type, 5);
  Put_Bits32(params1, 14);
  Put_Bits8(r.reg, 1);
  Put_Bits8(r.backoff, 4);
  Put_Bits16(r.system_code, 16);
  Put_Bits32(params2, 24);
}

void CDmrPduCodec::Write_ChannelDefinition(const ChannelDefinition& d) {
  Put_Bits8(0, 4);
  Put_Bits8(d.field4, 4);
  Put_Bits8(d.type, 4);
  Put_Bits8(d.field2, 2);
  // Only type 0 carries the channel and frequency fields, a further 58 bits. Any other type ends
  // after the first 14 bits.
  if (d.type != 0) return;
  Put_Bits16(d.channel, 12);
  Put_Bits16(d.tx_mhz, 10);
  Put_Bits16(d.tx_steps, 13);
  Put_Bits16(d.rx_mhz, 10);
  Put_Bits16(d.rx_steps, 13);
}

namespace {

// Fields not set here stay zero, including DPF and SAP, which AnalyseUdt requires to be zero.
UdtHeader DgnaHeader(const DgnaRequest& request, std::uint8_t format) {
  UdtHeader h{};
  h.group = request.group;
  h.response_requested = request.response_requested;
  h.format = format;
  h.destination = request.destination;
  h.source = request.source;
  h.opcode = kUdtOpcodeDgna;
  return h;
}

}  // namespace

bool CDmrPduCodec::BuildDgnaMessage(const DgnaRequest& request, std::uint32_t group_address,
                                    const std::uint16_t* name, std::uint8_t name_length, bool with_name,
                                    std::uint8_t flag) {
  // Without a name no characters go out, so the one block carries only the
  // address part and its padding.
  const std::uint32_t characters = with_name ? name_length : 0;
  UdtLayout layout{};
  if (!UdtLayoutFor(kDgnaAddressBits + 16u * characters, layout)) return false;
  // Padding is counted in nibbles, so any bits left over after dividing by four are dropped.
  const std::uint8_t pad_nibbles = layout.pad_bits / 4;
  if (pad_nibbles > kMaxPadNibbles || layout.extra_blocks > kMaxExtraBlocks) return false;
  // Format 10 is read back by the mixed reader: 7 bits, a flag, a 24-bit address, then 16-bit
  // characters.
  UdtHeader h = DgnaHeader(request, 10);
  // Without a name the header declares no extra blocks and no pad nibbles. The computed pad
  // nibbles are still written, as zeros.
  if (with_name) {
    h.appended_blocks = layout.extra_blocks;
    h.pad_nibbles = pad_nibbles;
  }
  BuildUdtHeader(h);
  Put_Bits8(0, 7);
  Put_Bits8(flag, 1);
  Put_Bits32(group_address, 24);
  for (std::uint32_t i = 0; i < characters; ++i) Put_Bits16(name[i], 16);
  const std::uint8_t nibble = with_name ? 0xF : 0x0;
  for (std::uint8_t i = 0; i < pad_nibbles; ++i) Put_Bits8(nibble, 4);
  return true;
}

bool CDmrPduCodec::BuildDgnaUdt(const DgnaRequest& request, const std::uint32_t* addresses, std::uint8_t count,
                                bool at_least_one, std::uint8_t flag) {
  // An empty list still builds a message with three zero addresses unless at_least_one forbids it.
  if (count == 0 && at_least_one) return false;
  // Four blocks hold 15 addresses; more would run past the declared blocks.
  if (count > kUdtMaxAddresses) return false;
  // The smallest block count whose slot count holds count. For example, 5 addresses need 1 block,
  // which has 7 slots.
  const std::uint8_t blocks = count >= 12 ? 3 : count >= 8 ? 2 : count >= 4 ? 1 : 0;
  UdtHeader h = DgnaHeader(request, 1);
  h.appended_blocks = blocks;
  BuildUdtHeader(h);
  Put_Bits8(0, 7);
  Put_Bits8(flag, 1);
  const std::uint32_t slots = kAddressesPerBlocks[blocks];
  // Slots beyond count are filled with zero addresses, so 5 addresses are followed by 2 zeros.
  for (std::uint32_t i = 0; i < slots; ++i) Put_Bits32(i < count ? addresses[i] : 0, 24);
  return true;
}

}  // namespace bowline
