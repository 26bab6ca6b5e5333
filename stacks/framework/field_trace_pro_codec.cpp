/*
 * Converts between in-memory trace records and the big-endian bytes of the trace file: a fixed
 * header, then records. Each record holds a length, a format byte, a zero byte, a CRC, a common
 * head and a body that depends on the format. The encoder always writes the version 3 magic and
 * layouts. FtpRecordLength sizes a record before EncodeFtpRecord fills it and patches in the CRC
 * last. The decoder accepts versions 1 to 3 and unpacks fixed-layout bodies into a caller-supplied
 * record buffer, which the returned descriptor then points to. Out trusts its caller's sizing; In
 * checks every read and records failure in ok.
 */
#include "stacks/framework/internal/field_trace_pro_codec.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/crc.h"
#include "stacks/framework/dmr_burst_record.h"

namespace stk::internal {

namespace {

// Builds one magic per version from the same text and overwrites byte 15, the digit after V, with
// '1', '2' or '3'. The three magics therefore differ only in that byte, which FtpVersionOfMagic
// compares.
constexpr std::array<std::array<std::uint8_t, kFtpMagicBytes>, 3> MakeMagics() {
  std::array<std::array<std::uint8_t, kFtpMagicBytes>, 3> m{};
  constexpr char kText[] = "FIELDTRACEPRO_V1_______";  // 23 characters and the NUL
  for (std::size_t v = 0; v < 3; ++v) {
    for (std::size_t i = 0; i < kFtpMagicBytes; ++i) m[v][i] = static_cast<std::uint8_t>(kText[i]);
    m[v][15] = static_cast<std::uint8_t>('1' + v);
  }
  return m;
}
inline constexpr auto kMagics = MakeMagics();

// Header offsets.
inline constexpr std::size_t kHeaderLengthAt = 24;
inline constexpr std::size_t kHeaderOneAt = 32;
inline constexpr std::size_t kFileIdAt = 33;
inline constexpr std::size_t kCreationTimeAt = 41;
inline constexpr std::size_t kTimeZoneAt = 49;
inline constexpr std::size_t kDescriptionAt = 51;
inline constexpr std::size_t kProducerAt = 179;
inline constexpr std::size_t kTokenAt = 243;
inline constexpr std::size_t kAreaAAt = 307;
inline constexpr std::size_t kAreaBAt = 1331;

// Fixed body bytes by format (version 3).
inline constexpr std::uint32_t kTetraFixed = 32;
// Version 1 TETRA bodies are one byte shorter because they lack the H byte, which DecodeTetra
// reads only from version 2 on.
inline constexpr std::uint32_t kTetraV1Fixed = 31;
// kTetraFixed plus the extension fields that EncodeTetraExtension writes after the fixed part.
inline constexpr std::uint32_t kTetraExtendedFixed = 62;
inline constexpr std::uint32_t kGsmFixed = 64;
inline constexpr std::uint32_t kInformationBody = 136;
// Equals the bytes EncodeDmr writes before its items, 32 bytes of fields plus the item count byte.
// Bodies before version 3 lack the direction byte, so DecodeFtpRecord requires kDmrFixed - 1 for
// them.
inline constexpr std::uint32_t kDmrFixed = 33;
// Each item is preceded by its kind, flags and size, one byte each.
inline constexpr std::uint32_t kDmrItemHead = 3;
// Items of this kind store their size as a byte count instead of a bit count, marked by bit 6 of
// the item flags.
inline constexpr std::uint32_t kItemKind39 = 39;

// Item slots of a DMR burst in file order: uplink bursts carry slots 2 and 3.
inline constexpr std::uint8_t kUplinkSlotOrder[] = {2, 3, 4, 5, 1, 0, 6};
// The downlink order leaves out slots 2 and 3, so those items of a downlink burst are never
// written.
inline constexpr std::uint8_t kDownlinkSlotOrder[] = {4, 5, 1, 0, 6};

// Any direction other than 1 takes the downlink order.
std::span<const std::uint8_t> SlotOrder(std::uint8_t direction) {
  if (direction == 1) return kUplinkSlotOrder;
  return kDownlinkSlotOrder;
}

// Big-endian cursor over a buffer whose size the caller has checked.
struct Out {
  std::uint8_t* p;
  // Writes the low `bytes` bytes of v, most significant first, so Be(0x0102, 2) gives 01 02.
  // Higher bits are dropped, as for the 6-byte frequency.
  void Be(std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) *p++ = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void U8(std::uint8_t v) { *p++ = v; }
  void Bytes(const void* data, std::size_t n) {
    if (n != 0) std::memcpy(p, data, n);
    p += n;
  }
};

// Big-endian cursor that checks every read against the end.
struct In {
  const std::uint8_t* p;
  const std::uint8_t* end;
  bool ok = true;
  // A short read clears ok and returns 0 without moving p. Later, smaller reads may still succeed,
  // but ok stays false, so callers check it once after a run of reads.
  std::uint64_t Be(int bytes) {
    if (end - p < bytes) {
      ok = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | *p++;
    return v;
  }
  std::uint8_t U8() { return static_cast<std::uint8_t>(Be(1)); }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Be(2)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Be(4)); }
  void Bytes(void* to, std::size_t n) {
    if (static_cast<std::size_t>(end - p) < n) {
      ok = false;
      return;
    }
    if (n != 0) std::memcpy(to, p, n);
    p += n;
  }
  std::size_t left() const { return static_cast<std::size_t>(end - p); }
};

// Rounds up to whole bytes: 0 bits give 0 bytes, 1 to 8 bits give 1, 9 bits give 2.
std::uint32_t DataBytes(std::uint32_t bits) { return (bits + 7u) / 8u; }

// ---- DMR burst (format 5) -----------------------------------------------------

// Bits of an item as written: never more than the slot's area holds.
std::uint32_t DmrItemBits(const DmrBurstItemHeader& h, std::size_t slot) {
  // Example: slot 1 has a 4-byte area, so the cap is 32 bits and a bit_count of 40 is written as
  // 32.
  return std::min<std::uint32_t>(h.bit_count, kDmrItemArea[slot] * 8);
}
std::uint32_t DmrItemBytes(const DmrBurstItemHeader& h, std::size_t slot) {
  // The mask keeps the value inside the one-byte size field. The largest area is 72 bytes, so the
  // capped count never reaches it.
  return DataBytes(DmrItemBits(h, slot)) & 0xFFu;
}

// Must agree byte for byte with EncodeDmr, because EncodeFtpRecord takes the record length and the
// CRC range from this value. Both skip items of kind 0 and walk the same slot order.
std::uint32_t DmrLength(const DmrBurstRecord& b) {
  std::uint32_t length = kFtpRecordHeadBytes + kDmrFixed;
  for (std::uint8_t slot : SlotOrder(b.direction)) {
    const DmrBurstItemHeader& h = ItemHeader(b, slot);
    if (h.kind != 0) length += kDmrItemHead + DmrItemBytes(h, slot);
  }
  return length;
}

void EncodeDmr(const DmrBurstRecord& b, Out& o) {
  o.U8(b.direction);
  o.U8(b.burst_code);
  o.Be(static_cast<std::uint64_t>(b.time), 8);
  o.Be(b.milliseconds, 2);
  o.Be(b.W0, 2);
  o.U8(b.B0);
  o.U8(b.B1);
  o.U8(b.option_bits);
  o.Be(b.frequency_hz, 6);
  o.U8(b.O2);
  o.Be(b.O4, 2);
  o.Be(b.O8, 2);
  o.Be(b.O16, 2);
  // Only the low 16 bits of O32 go into the file, and DecodeDmr reads those two bytes back as O32.
  o.Be(b.O32 & 0xFFFFu, 2);
  // Keeps the count byte's position so it can be raised after each written item. Seven slots at
  // most keep it small.
  std::uint8_t* const count = o.p;
  o.U8(0);
  for (std::uint8_t slot : SlotOrder(b.direction)) {
    const DmrBurstItemHeader& h = ItemHeader(b, slot);
    if (h.kind == 0) continue;
    const std::uint32_t bits = DmrItemBits(h, slot);
    const std::uint32_t bytes = DmrItemBytes(h, slot);
    const bool kind39 = h.kind == kItemKind39;
    // Bits 0 to 5 carry flags_b, bit 7 carries flag_a only when the item has bits, and bit 6 marks
    // kind 39.
    std::uint8_t flags = h.flags_b & 0x3Fu;
    if (h.flag_a != 0 && bits != 0) flags |= 0x80u;
    if (kind39) flags |= 0x40u;
    o.U8(static_cast<std::uint8_t>(h.kind));
    o.U8(flags);
    // Kind 39 stores its byte count in the size byte and every other kind its bit count, matching
    // the byte_count choice in DecodeDmr.
    o.U8(static_cast<std::uint8_t>(kind39 ? bytes : bits));
    o.Bytes(ItemData(b, slot), bytes);
    ++*count;
  }
}

FieldTraceProResult DecodeDmr(In& in, std::uint32_t version, DmrBurstRecord* b) {
  std::memset(b, 0, sizeof *b);
  // Files before version 3 have no direction byte, so direction stays 0 from the memset.
  b->direction = version >= 3 ? in.U8() : 0;
  b->burst_code = in.U8();
  b->time = static_cast<std::int64_t>(in.Be(8));
  b->milliseconds = in.U16();
  b->W0 = in.U16();
  b->B0 = in.U8();
  b->B1 = in.U8();
  b->option_bits = in.U8();
  b->frequency_hz = in.Be(6);
  b->O2 = in.U8();
  b->O4 = in.U16();
  b->O8 = in.U16();
  b->O16 = in.U16();
  b->O32 = in.U16();
  const std::uint8_t count = in.U8();
  if (!in.ok) return kFtpSkipped;
  // Files before version 3 carry no direction; their items fill the uplink order.
  const auto order = version >= 3 ? SlotOrder(b->direction) : std::span<const std::uint8_t>(kUplinkSlotOrder);
  // More items than the order has slots could not be placed, so the record is skipped.
  if (count > order.size()) return kFtpSkipped;
  for (std::uint8_t i = 0; i < count; ++i) {
    const std::size_t slot = order[i];
    const std::uint8_t kind = in.U8();
    const std::uint8_t flags = in.U8();
    const std::uint8_t size = in.U8();
    // Bit 6 means a byte count only from version 3 on; in earlier files the size is always in
    // bits.
    const bool byte_count = version >= 3 && (flags & 0x40u) != 0;
    const std::uint32_t bytes = byte_count ? size : DataBytes(size);
    // An item larger than its slot's area does not fit the record.
    if (!in.ok || bytes > kDmrItemArea[slot] || bytes > in.left()) return kFtpSkipped;
    DmrBurstItemHeader& h = ItemHeader(*b, slot);
    h.kind = kind;
    // For byte-count items the bit count is rebuilt from whole bytes, so a size of 20 gives 160
    // bits.
    h.bit_count = static_cast<std::uint16_t>(byte_count ? bytes * 8 : size);
    h.flag_a = (flags & 0x80u) != 0 ? 1 : 0;
    h.flags_b = flags & 0x3Fu;
    in.Bytes(ItemData(*b, slot), bytes);
  }
  return in.ok ? kFtpDone : kFtpSkipped;
}

// ---- TETRA slot (formats 3, 6, 8) -----------------------------------------------

std::uint32_t TetraDataBytes(const TetraSlotRecord& t) {
  // Caps at the data array, matching the capped bit count that EncodeTetraFixed writes.
  return std::min<std::uint32_t>(DataBytes(t.bit_count), sizeof t.data);
}

// Format 3 from version 2 on: with H bit 2 set, the replacement value R is
// written in place of one of V1, V2, V3 as F's bits 7, 6, 5 and the frame
// select.
void ApplyReplacement(const TetraSlotRecord& t, std::uint8_t* F, std::uint16_t v[3]) {
  if ((t.H & 0x04u) == 0) return;
  const bool b7 = (t.F & 0x80u) != 0, b6 = (t.F & 0x40u) != 0, b5 = (t.F & 0x20u) != 0;
  if (!b7) {
    v[0] = t.R;
  } else if (!b6) {
    v[1] = t.R;
  } else if (!b5) {
    v[2] = t.R;
  } else if ((t.frame & 1u) != 0) {
    v[1] = t.R;
    *F = static_cast<std::uint8_t>(t.F & ~0x40u);
  } else {
    v[2] = t.R;
    *F = static_cast<std::uint8_t>(t.F & ~0x20u);
  }
}

void EncodeTetraFixed(const TetraSlotRecord& t, bool replace, Out& o) {
  std::uint8_t F = t.F;
  std::uint16_t v[3] = {t.V1, t.V2, t.V3};
  if (replace) ApplyReplacement(t, &F, v);
  o.Be(static_cast<std::uint64_t>(t.time), 8);
  o.Be(t.A, 2);
  o.Be(t.hyperframe, 2);
  o.U8(t.multiframe);
  o.U8(t.frame);
  o.U8(t.timeslot);
  o.U8(F);
  for (std::uint16_t x : v) o.Be(x, 2);
  o.U8(t.direction_flag);
  o.U8(t.E);
  // The bit count is capped at the data array's capacity so that it agrees with the TetraDataBytes
  // bytes that follow.
  o.Be(std::min<std::uint32_t>(t.bit_count, sizeof t.data * 8), 2);
  o.U8(t.G4);
  o.U8(t.logical_channel);
  o.U8(t.G1);
  o.U8(t.G2);
  o.U8(t.G3);
  o.U8(t.H);
}

void EncodeTetraExtension(const TetraSlotRecord& t, Out& o) {
  o.U8(t.extension_flag);
  o.Be(t.Y, 2);
  o.Be(t.Z1, 4);
  o.Be(t.Z2, 4);
  o.U8(t.X);
  for (std::uint16_t w : t.W) o.Be(w, 2);
}

// with_h is false only for version 1 files, whose fixed part has no H. extended adds the extension
// fields between the fixed part and the data.
FieldTraceProResult DecodeTetra(In& in, bool with_h, bool extended, TetraSlotRecord* t) {
  std::memset(t, 0, sizeof *t);
  t->time = static_cast<std::int64_t>(in.Be(8));
  t->A = in.U16();
  t->hyperframe = in.U16();
  t->multiframe = in.U8();
  t->frame = in.U8();
  t->timeslot = in.U8();
  t->F = in.U8();
  t->V1 = in.U16();
  t->V2 = in.U16();
  t->V3 = in.U16();
  t->direction_flag = in.U8();
  t->E = in.U8();
  t->bit_count = in.U16();
  t->G4 = in.U8();
  t->logical_channel = in.U8();
  t->G1 = in.U8();
  t->G2 = in.U8();
  t->G3 = in.U8();
  if (with_h) t->H = in.U8();
  if (extended) {
    t->extension_flag = in.U8();
    t->Y = in.U16();
    t->Z1 = in.U32();
    t->Z2 = in.U32();
    t->X = in.U8();
    for (std::uint16_t& w : t->W) w = in.U16();
  }
  const std::uint32_t bytes = DataBytes(t->bit_count);
  // A bit count needing more bytes than the data array holds skips the record instead of cutting
  // the data short.
  if (!in.ok || bytes > sizeof t->data || bytes > in.left()) return kFtpSkipped;
  in.Bytes(t->data, bytes);
  return kFtpDone;
}

// ---- GSM burst (format 9) ---------------------------------------------------------

std::uint32_t GsmDataBytes(const GsmBurstRecord& g) {
  return std::min<std::uint32_t>(DataBytes(g.bit_count), sizeof g.data);
}

void EncodeGsm(const GsmBurstRecord& g, Out& o) {
  o.Be(g.time, 8);
  o.Be(g.A, 4);
  o.U8(g.B);
  o.Be(g.C, 2);
  o.Be(g.D, 2);
  o.Be(g.E, 2);
  o.Be(g.F, 8);
  o.U8(g.G);
  o.U8(g.direction_flag);
  o.U8(g.I);
  // Capped like the TETRA count, so it matches the GsmDataBytes bytes written at the end.
  o.Be(std::min<std::uint32_t>(g.bit_count, sizeof g.data * 8), 2);
  o.U8(g.J);
  o.U8(g.K);
  o.U8(g.L);
  o.U8(g.O);
  o.U8(g.N);
  o.Be(g.P, 4);
  o.Be(g.Q, 4);
  o.U8(g.M);
  for (std::uint16_t s : g.S) o.Be(s, 2);
  o.Bytes(g.data, GsmDataBytes(g));
}

FieldTraceProResult DecodeGsm(In& in, GsmBurstRecord* g) {
  std::memset(g, 0, sizeof *g);
  g->time = in.Be(8);
  g->A = in.U32();
  g->B = in.U8();
  g->C = in.U16();
  g->D = in.U16();
  g->E = in.U16();
  g->F = in.Be(8);
  g->G = in.U8();
  g->direction_flag = in.U8();
  g->I = in.U8();
  g->bit_count = in.U16();
  g->J = in.U8();
  g->K = in.U8();
  g->L = in.U8();
  g->O = in.U8();
  g->N = in.U8();
  g->P = in.U32();
  g->Q = in.U32();
  g->M = in.U8();
  for (std::uint16_t& s : g->S) s = in.U16();
  const std::uint32_t bytes = DataBytes(g->bit_count);
  // The same refusal as for TETRA: oversized or truncated data skips the record.
  if (!in.ok || bytes > sizeof g->data || bytes > in.left()) return kFtpSkipped;
  in.Bytes(g->data, bytes);
  return kFtpDone;
}

// ---- Kinds ------------------------------------------------------------------------

struct KindRow {
  std::uint32_t kind;
  std::uint32_t payload_bytes;
};
// Kinds with a fixed payload; any other kind is generic bytes.
inline constexpr KindRow kFixedKinds[] = {
    {kFtpKindTetraSlot, sizeof(TetraSlotRecord)},   {kFtpKindDmrBurst, sizeof(DmrBurstRecord)},
    {kFtpKindTetraSlot2, sizeof(TetraSlotRecord)},  {kFtpKindGsmBurst, sizeof(GsmBurstRecord)},
    {kFtpKindInformation, sizeof(FieldTraceProInfoRecord)},
};

// Linear search over the five fixed kinds. Null means the payload is copied as generic bytes.
const KindRow* FixedKind(std::uint32_t kind) {
  for (const KindRow& row : kFixedKinds) {
    if (row.kind == kind) return &row;
  }
  return nullptr;
}

template <class T>
T PayloadAs(const FieldTraceProRecordDesc& d) {
  T t;
  std::memcpy(&t, d.payload, sizeof t);
  return t;
}

}  // namespace

std::span<const std::uint8_t, kFtpMagicBytes> FtpMagic(std::uint32_t version) {
  // Versions outside 1 to 3 are clamped, so 0 gives the version 1 magic and 9 gives the version 3
  // one.
  return kMagics[std::clamp<std::uint32_t>(version, 1, 3) - 1];
}

// Returns 0 when no magic matches. It reads kFtpMagicBytes bytes whatever the buffer holds.
std::uint32_t FtpVersionOfMagic(const std::uint8_t* bytes) {
  for (std::uint32_t v = 1; v <= 3; ++v) {
    if (std::memcmp(bytes, kMagics[v - 1].data(), kFtpMagicBytes) == 0) return v;
  }
  return 0;
}

void EncodeFtpHeader(const FieldTraceProHeaderInfo& info, std::uint8_t* out) {
  std::memset(out, 0, kFtpHeaderBytes);
  // Always the version 3 magic, whatever info.version holds.
  std::memcpy(out, kMagics[2].data(), kFtpMagicBytes);
  Out o{out + kHeaderLengthAt};
  o.Be(kFtpHeaderBytes, 4);
  // Area A is left zero when encoding, though DecodeFtpHeader copies it back.
  out[kHeaderOneAt] = 1;
  o.p = out + kFileIdAt;
  o.Be(info.file_id, 8);
  o.Be(static_cast<std::uint64_t>(info.creation_time), 8);
  o.Be(static_cast<std::uint16_t>(info.time_zone), 2);
  std::memcpy(out + kDescriptionAt, info.description, sizeof info.description);
  std::memcpy(out + kProducerAt, info.producer, sizeof info.producer);
  std::memcpy(out + kTokenAt, info.token, sizeof info.token);
  std::memcpy(out + kAreaBAt, info.area_b, sizeof info.area_b);
}

void DecodeFtpHeader(const std::uint8_t* in, FieldTraceProHeaderInfo* info) {
  std::memset(info, 0, sizeof *info);
  // The cursor starts at the file id. The magic, the header length and byte 32 are not read here,
  // and version is always set to 1.
  In i{in + kFileIdAt, in + kFtpHeaderBytes};
  info->version = 1;
  info->file_id = i.Be(8);
  info->creation_time = static_cast<std::int64_t>(i.Be(8));
  info->time_zone = static_cast<std::int16_t>(i.U16());
  std::memcpy(info->description, in + kDescriptionAt, sizeof info->description);
  std::memcpy(info->producer, in + kProducerAt, sizeof info->producer);
  std::memcpy(info->token, in + kTokenAt, sizeof info->token);
  std::memcpy(info->area_a, in + kAreaAAt, sizeof info->area_a);
  std::memcpy(info->area_b, in + kAreaBAt, sizeof info->area_b);
  // Terminates the three text fields even when the file filled them completely.
  info->description[sizeof info->description - 1] = 0;
  info->producer[sizeof info->producer - 1] = 0;
  info->token[sizeof info->token - 1] = 0;
}

std::uint32_t FtpRecordCrc(const std::uint8_t* record, std::uint32_t length) {
  // The CRC covers everything after the envelope, so the length and CRC bytes are outside it.
  return plat::kCrc32Jamcrc(record + kFtpEnvelopeBytes, length - kFtpEnvelopeBytes);
}

// Key bytes run 0xA5, 0xE0, 0x1B and so on. XOR with the same key undoes itself, so the same call
// scrambles on encode and unscrambles on decode.
void ScrambleFtpText(std::uint8_t* text, std::size_t length) {
  // Key byte i: 0xA5 plus 0x3B times i, modulo 256.
  for (std::size_t i = 0; i < length; ++i) text[i] ^= static_cast<std::uint8_t>(0xA5u + 0x3Bu * i);
}

std::uint32_t FtpRecordLength(const FieldTraceProRecordDesc& d) {
  const KindRow* fixed = FixedKind(d.kind);
  // Generic kinds are the head plus d.length bytes, and a null payload is not checked here.
  if (fixed == nullptr) return kFtpRecordHeadBytes + d.length;
  // Returns 0 for a fixed kind whose length is not the record size or whose payload is null.
  if (d.length != fixed->payload_bytes || d.payload == nullptr) return 0;
  switch (d.kind) {
    case kFtpKindTetraSlot: {
      const auto t = PayloadAs<TetraSlotRecord>(d);
      return kFtpRecordHeadBytes + (t.extension_flag != 0 ? kTetraExtendedFixed : kTetraFixed) + TetraDataBytes(t);
    }
    case kFtpKindTetraSlot2:
      return kFtpRecordHeadBytes + kTetraFixed + TetraDataBytes(PayloadAs<TetraSlotRecord>(d));
    case kFtpKindDmrBurst:
      return DmrLength(PayloadAs<DmrBurstRecord>(d));
    case kFtpKindGsmBurst:
      return kFtpRecordHeadBytes + kGsmFixed + GsmDataBytes(PayloadAs<GsmBurstRecord>(d));
    default:
      // Only the information kind reaches here, because FixedKind has already filtered out all
      // other kinds.
      return kFtpRecordHeadBytes + kInformationBody;
  }
}

void EncodeFtpRecord(const FieldTraceProRecordDesc& d, std::uint8_t* out) {
  // Out does no bounds checks, so `out` must hold at least this many bytes.
  const std::uint32_t length = FtpRecordLength(d);
  Out o{out};
  o.Be(length, 4);
  std::uint8_t* const format = o.p;
  // Starts as generic; each kind's case below overwrites it through `format`.
  o.U8(kFormatGeneric);
  o.U8(0);
  o.Be(0, 4);  // CRC, below
  o.U8(d.channel);
  o.Be(d.frequency_hz, 8);
  o.Be(d.symbol_rate & 0xFFFFFFFFu, 4);
  o.Be(d.value16, 2);
  // Eight zero bytes end the head. The decoder reads none of them and starts the body at
  // kFtpRecordHeadBytes.
  o.Be(0, 8);
  switch (d.kind) {
    case kFtpKindTetraSlot: {
      const auto t = PayloadAs<TetraSlotRecord>(d);
      const bool extended = t.extension_flag != 0;
      *format = extended ? kFormatTetraExtended : kFormatTetra;
      // R replaces a V value only in the plain format 3 layout; the extended layout and format 6
      // never do this.
      EncodeTetraFixed(t, !extended, o);
      if (extended) EncodeTetraExtension(t, o);
      o.Bytes(t.data, TetraDataBytes(t));
      break;
    }
    case kFtpKindTetraSlot2: {
      const auto t = PayloadAs<TetraSlotRecord>(d);
      *format = kFormatTetra2;
      EncodeTetraFixed(t, false, o);
      o.Bytes(t.data, TetraDataBytes(t));
      break;
    }
    case kFtpKindDmrBurst:
      *format = kFormatDmr;
      EncodeDmr(PayloadAs<DmrBurstRecord>(d), o);
      break;
    case kFtpKindGsmBurst:
      *format = kFormatGsm;
      EncodeGsm(PayloadAs<GsmBurstRecord>(d), o);
      break;
    case kFtpKindInformation: {
      auto info = PayloadAs<FieldTraceProInfoRecord>(d);
      *format = kFormatInformation;
      o.Be(info.code, 4);
      o.Be(info.value, 4);
      // Scrambles the local copy, so the caller's payload is left as it was.
      ScrambleFtpText(reinterpret_cast<std::uint8_t*>(info.text), sizeof info.text);
      o.Bytes(info.text, sizeof info.text);
      break;
    }
    default:
      o.Bytes(d.payload, d.length);
      break;
  }
  // The CRC is written last because it covers every byte written above.
  Out crc{out + 6};
  crc.Be(FtpRecordCrc(out, length), 4);
}

FieldTraceProResult DecodeFtpRecord(const std::uint8_t* record, std::uint32_t length, std::uint32_t version,
                                    bool information_records, std::uint8_t* record_buffer,
                                    FieldTraceProRecordDesc* desc, bool* passed_over) {
  *passed_over = false;
  // The length must cover the whole head and byte 5 must be zero, otherwise the record is skipped.
  if (length < kFtpRecordHeadBytes || record[5] != 0) return kFtpSkipped;
  const std::uint8_t format = record[4];
  In head{record + kFtpEnvelopeBytes, record + length};
  FieldTraceProRecordDesc d{};
  d.version = 2;
  d.channel = head.U8();
  d.frequency_hz = head.Be(8);
  d.symbol_rate = head.U32();
  d.value16 = head.U16();
  In body{record + kFtpRecordHeadBytes, record + length};
  FieldTraceProResult result = kFtpDone;
  switch (format) {
    case kFormatGeneric:
      d.kind = kFtpKindGeneric;
      d.length = length - kFtpRecordHeadBytes;
      d.payload = record + kFtpRecordHeadBytes;
      break;
    case kFormatTetra:
    case kFormatTetra2:
    case kFormatTetraExtended: {
      if (format == kFormatTetra2 && version < 2) return kFtpSkipped;
      // Format 6 and the extended format exist only from version 2 on.
      if (format == kFormatTetraExtended && version < 2) return kFtpSkipped;
      const bool extended = format == kFormatTetraExtended;
      // Version 1 plain bodies use kTetraV1Fixed because they have no H byte.
      const std::uint32_t fixed = extended ? kTetraExtendedFixed : (version < 2 ? kTetraV1Fixed : kTetraFixed);
      if (body.left() < fixed) return kFtpSkipped;
      auto* t = reinterpret_cast<TetraSlotRecord*>(record_buffer);
      result = DecodeTetra(body, version >= 2, extended, t);
      d.kind = format == kFormatTetra2 ? kFtpKindTetraSlot2 : kFtpKindTetraSlot;
      d.length = sizeof(TetraSlotRecord);
      d.payload = record_buffer;
      break;
    }
    case kFormatInformation: {
      if (body.left() < kInformationBody) return kFtpSkipped;
      // Unwanted information records are passed over, but only after their size has been checked.
      if (!information_records) {
        *passed_over = true;
        return kFtpDone;
      }
      auto* info = reinterpret_cast<FieldTraceProInfoRecord*>(record_buffer);
      std::memset(info, 0, sizeof *info);
      info->version = 1;
      info->code = body.U32();
      info->value = body.U32();
      body.Bytes(info->text, sizeof info->text);
      // Undoes the scrambling that EncodeFtpRecord applied.
      ScrambleFtpText(reinterpret_cast<std::uint8_t*>(info->text), sizeof info->text);
      d.kind = kFtpKindInformation;
      d.length = sizeof(FieldTraceProInfoRecord);
      d.payload = record_buffer;
      break;
    }
    case kFormatDmr: {
      // Bodies before version 3 need one byte less because they have no direction byte.
      if (body.left() < (version >= 3 ? kDmrFixed : kDmrFixed - 1)) return kFtpSkipped;
      result = DecodeDmr(body, version, reinterpret_cast<DmrBurstRecord*>(record_buffer));
      d.kind = kFtpKindDmrBurst;
      d.length = sizeof(DmrBurstRecord);
      d.payload = record_buffer;
      break;
    }
    case kFormatGsm: {
      // GSM bodies are accepted only from version 3 files.
      if (version < 3 || body.left() < kGsmFixed) return kFtpSkipped;
      result = DecodeGsm(body, reinterpret_cast<GsmBurstRecord*>(record_buffer));
      d.kind = kFtpKindGsmBurst;
      d.length = sizeof(GsmBurstRecord);
      d.payload = record_buffer;
      break;
    }
    case 0:
      // Format 0 is refused, whereas an unknown nonzero format below is passed over as done
      // without filling desc.
      return kFtpSkipped;
    default:
      *passed_over = true;
      return kFtpDone;
  }
  // desc is written only on success. A failed body decode leaves the caller's desc as it was,
  // though record_buffer may already be partly filled.
  if (result != kFtpDone) return result;
  *desc = d;
  return kFtpDone;
}

}  // namespace stk::internal
