#include "stacks/framework/trace_token.h"

#include <array>
#include <cstring>
#include <mutex>

#include "platform/clock.h"
#include "platform/named_mapping.h"
#include "platform/named_mutex.h"
#include "stacks/framework/byte_order.h"

namespace stk {
namespace {

using internal::Align8;
using internal::PutBe16;
using internal::PutBe32;

constexpr std::uint32_t kRingHeaderBytes = Align8(sizeof(TokenBufferRing));  // 56

// Staging thresholds: at or above them a writer flushes first, so that its
// largest record with a time stamp still fits (at most 4091 bytes in use).
constexpr std::uint32_t kThresholdId = 4082;
constexpr std::uint32_t kThresholdValue = 4078;
constexpr std::uint32_t kThresholdValues = 4056;
constexpr std::uint32_t kThresholdText = 4016;
constexpr std::uint32_t kThresholdBytesBase = 4080;

// Writers of one header in process-private memory are serialised by one of
// these, chosen by the header's address (headers that share a stripe merely
// wait for each other).
std::array<std::mutex, 64> g_header_locks;

std::mutex& LockOf(const TokenBufferHeader* header) {
  return g_header_locks[(reinterpret_cast<std::uintptr_t>(header) >> 6) % g_header_locks.size()];
}

bool Aligned(const void* p, std::size_t alignment) {
  return reinterpret_cast<std::uintptr_t>(p) % alignment == 0;
}

// Whether a stored ring handle designates ring memory inside the header's
// memory, behind the header, at a word boundary.
bool StoredRingInside(const StoredRingHandle& ring, const TokenBufferHandle& handle) {
  const std::uint64_t end = std::uint64_t{ring.ring_offset} + ring.usable;
  return ring.ring_offset >= sizeof(TokenBufferHeader) && end <= handle.usable &&
         Aligned(static_cast<std::uint8_t*>(handle.header) + ring.ring_offset,
                 alignof(TokenBufferRing));
}

// The ring of a handle, or null when there is none or its positions lie
// outside its areas (header, index table, data area, all inside the memory
// the handle gives).
TokenBufferRing* RingOf(const TokenBufferHandle* handle) {
  if (handle == nullptr || handle->header == nullptr) return nullptr;
  if (handle->usable < sizeof(TokenBufferRing) ||
      !Aligned(handle->header, alignof(TokenBufferRing))) {
    return nullptr;
  }
  auto* ring = static_cast<TokenBufferRing*>(handle->header);
  if (ring->magic != kTokenBufferMagic) return nullptr;
  const std::uint64_t end = std::uint64_t{ring->data_offset} + ring->data_size;
  if (ring->data_size == 0 || ring->data_offset < sizeof(TokenBufferRing) ||
      end > handle->usable || ring->write_pos >= ring->data_size) {
    return nullptr;
  }
  if (ring->slot_size > 0 &&
      (ring->slot_count == 0 || ring->index_offset < sizeof(TokenBufferRing) ||
       ring->index_offset % alignof(std::uint32_t) != 0 ||
       std::uint64_t{ring->index_offset} + 4ull * ring->slot_count > ring->data_offset ||
       std::uint64_t{ring->slot_size} * ring->slot_count != ring->data_size)) {
    return nullptr;
  }
  return ring;
}

// The header of a handle, or null when there is none or any of its
// positions (staging fill, stored ring handles, the rings' own positions)
// lies outside its areas: a damaged header must not steer a copy outside its
// memory, so it takes no records at all.
TokenBufferHeader* HeaderOf(const TokenBufferHandle* handle) {
  if (handle == nullptr || handle->header == nullptr) return nullptr;
  if (handle->usable < sizeof(TokenBufferHeader)) return nullptr;
  auto* header = static_cast<TokenBufferHeader*>(handle->header);
  if (header->magic != kTokenBufferHeaderMagic || header->staging_fill > kStagingBytes) {
    return nullptr;
  }
  for (const StoredRingHandle* stored : {&header->main_ring, &header->second_ring}) {
    if (stored->ring_offset == 0) continue;
    if (!StoredRingInside(*stored, *handle)) return nullptr;
    const TokenBufferHandle ring = Trace_RingHandle(*header, *stored);
    if (RingOf(&ring) == nullptr) return nullptr;
  }
  return header;
}

std::uint8_t* DataOf(TokenBufferRing* ring) {
  return reinterpret_cast<std::uint8_t*>(ring) + ring->data_offset;
}

std::uint32_t* IndexOf(TokenBufferRing* ring) {
  return reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(ring) +
                                          ring->index_offset);
}

// Runs `fn` on the handle's header with its writers kept out. A header in a
// named mapping may be written by every process that maps it (the two copies
// of a stack library share their pool), so there the lock is the mapping's
// process-shared lock for the header's place; elsewhere an in-process lock.
// The header is checked under the lock, where no other writer changes it.
template <class Fn>
void UnderHeaderLock(const TokenBufferHandle* handle, Fn&& fn) {
  if (handle == nullptr || handle->header == nullptr) return;
  if (plat::NamedMutex* shared = plat::NamedMapping::PlaceLock(handle->header)) {
    const plat::WaitStatus taken = shared->Wait();
    if (taken != plat::WaitStatus::kSignaled && taken != plat::WaitStatus::kAbandoned) return;
    if (TokenBufferHeader* h = HeaderOf(handle)) fn(*h);
    shared->Release();
    return;
  }
  std::lock_guard lock(LockOf(static_cast<const TokenBufferHeader*>(handle->header)));
  if (TokenBufferHeader* h = HeaderOf(handle)) fn(*h);
}

const TraceFormat& FormatOf(const TokenBufferHeader& h) {
  for (const TraceFormat* format : {&kTetraTraceFormat, &kCapstanTraceFormat, &kDmrTraceFormat}) {
    if (std::memcmp(h.token_id_be, format->token_id, sizeof format->token_id) == 0) return *format;
  }
  return kDmrTraceFormat;
}

void FlushLocked(TokenBufferHeader& h) {
  if (h.staging_fill == 0) return;
  const TokenBufferHandle main = Trace_RingHandle(h, h.main_ring);
  TokenBuffer_Write(h.staging, h.staging_fill, &main);
  h.staging_fill = 0;
}

void CopyToSecondLocked(TokenBufferHeader& h, std::uint32_t start, std::uint32_t length) {
  if (length == 0 || start >= kStagingBytes || length > kStagingBytes - start) return;
  const TokenBufferHandle second = Trace_RingHandle(h, h.second_ring);
  if (second.header == nullptr) return;
  TokenBuffer_Write(h.staging + start, length, &second);
}

// The format a handle's header names, read before its lock is taken (the
// token id is written once, when the header is laid out); null where the
// handle gives no header.
const TraceFormat* FormatBeforeLock(const TokenBufferHandle* handle) {
  if (handle == nullptr || handle->header == nullptr || handle->usable < sizeof(TokenBufferHeader)) {
    return nullptr;
  }
  return &FormatOf(*static_cast<const TokenBufferHeader*>(handle->header));
}

// One record: under the header's lock, unless paused: flush at the
// threshold, let `build` write id and payload at the fill (returning the new
// fill), append the time stamp when bit 31 asks for it, and for a "Now"
// writer copy the new record into the second ring. The stamp is taken
// before the lock, so that other writers of the header do not wait on the
// clock; a header laid out anew in between (another format) is stamped
// again under the lock.
template <class Build>
void WriteRecord(const TokenBufferHandle* handle, std::uint32_t threshold, bool timestamp,
                 bool now, Build&& build) {
  std::uint8_t stamp[kTimestampBytes];
  const TraceFormat* stamped = timestamp ? FormatBeforeLock(handle) : nullptr;
  if (stamped != nullptr) stamped->stamp(stamp);
  UnderHeaderLock(handle, [&](TokenBufferHeader& h) {
    if (h.pause != 0) return;
    if (h.staging_fill >= threshold) FlushLocked(h);
    const std::uint32_t start = h.staging_fill;
    const TraceFormat& format = FormatOf(h);
    std::uint32_t fill = build(h.staging + start, format) + start;
    if (timestamp) {
      if (&format != stamped) format.stamp(stamp);
      std::memcpy(h.staging + fill, stamp, kTimestampBytes);
      fill += static_cast<std::uint32_t>(kTimestampBytes);
    }
    h.staging_fill = static_cast<std::uint16_t>(fill);
    if (now) CopyToSecondLocked(h, start, fill - start);
  });
}

void WriteIdRecord(std::uint32_t id, const TokenBufferHandle* header, bool now) {
  const std::uint32_t stored = WithTokenKind(id, TokenKind::kId);
  WriteRecord(header, kThresholdId, (id & kTokenTimestampBit) != 0, now, [&](std::uint8_t* p, const TraceFormat&) {
    PutBe32(p, stored);
    return 4u;
  });
}

void WriteValueRecord(std::uint32_t id, std::uint32_t value, const TokenBufferHandle* header,
                      bool now) {
  const std::uint32_t stored = WithTokenKind(id, TokenKind::kValue);
  WriteRecord(header, kThresholdValue, (id & kTokenTimestampBit) != 0, now,
              [&](std::uint8_t* p, const TraceFormat&) {
                PutBe32(p, stored);
                PutBe32(p + 4, value);
                return 8u;
              });
}

void WriteValuesRecord(std::uint32_t id, const std::array<std::uint32_t, 4>& values,
                       const TokenBufferHandle* header, bool now) {
  const std::uint32_t stored = WithTokenKind(id, TokenKind::kValues);
  WriteRecord(header, kThresholdValues, (id & kTokenTimestampBit) != 0, now,
              [&](std::uint8_t* p, const TraceFormat&) {
                PutBe32(p, stored);
                for (std::size_t i = 0; i < values.size(); ++i) PutBe32(p + 4 + 4 * i, values[i]);
                return 20u;
              });
}

void WriteTextRecord(std::uint32_t id, const char* text, const TokenBufferHandle* header,
                     bool now) {
  if (text == nullptr) return;
  // Kind bits 1 switch a call site's text off: only the id is recorded.
  if ((id & kTokenKindMask) >> kTokenKindShift == static_cast<std::uint32_t>(TokenKind::kId)) {
    WriteIdRecord(id, header, now);
    return;
  }
  const std::uint32_t stored = WithTokenKind(id, TokenKind::kText);
  const auto length = static_cast<std::uint16_t>(::strnlen(text, kTextRecordMax));
  WriteRecord(header, kThresholdText, (id & kTokenTimestampBit) != 0, now,
              [&](std::uint8_t* p, const TraceFormat&) {
                PutBe32(p, stored);
                PutBe16(p + 4, length);
                std::memcpy(p + 6, text, length);
                return 6u + length;
              });
}

}  // namespace

void Trace_MakeTimestamp(std::int64_t counter, std::int64_t frequency, std::uint8_t out[6]) {
  std::uint32_t seconds = 0;
  std::uint16_t fraction = 0;
  if (frequency > 0 && counter >= 0) {
    seconds = static_cast<std::uint32_t>(counter / frequency);
    const std::int64_t rest = counter % frequency;
    if (frequency >= 64000) {
      fraction = static_cast<std::uint16_t>(rest / (frequency / 64000));
    } else if (frequency >= 1000) {
      fraction = static_cast<std::uint16_t>((rest / (frequency / 1000)) * 64);
    }
  }
  PutBe32(out, seconds);
  PutBe16(out + 4, fraction);
}

void Trace_MakeWallClockTimestamp(std::int64_t utc_100ns, std::uint8_t out[6]) {
  constexpr std::int64_t kUnitsPerSecond = 10000000;
  std::int64_t seconds = utc_100ns / kUnitsPerSecond;
  std::int64_t units = utc_100ns % kUnitsPerSecond;
  if (units < 0) {
    units += kUnitsPerSecond;
    --seconds;
  }
  const std::int64_t as_local = plat::UtcFieldsAsLocalSeconds(seconds);
  const auto milliseconds = static_cast<std::uint32_t>(units / 10000);
  const auto rest = static_cast<std::uint32_t>(units % 10000);
  PutBe32(out, static_cast<std::uint32_t>(as_local));
  PutBe16(out + 4, static_cast<std::uint16_t>(milliseconds * 64 + rest / 157));
}

namespace {

void DmrStamp(std::uint8_t out[6]) {
  Trace_MakeTimestamp(plat::PerfCounter(), plat::PerfFrequency(), out);
}

void TetraStamp(std::uint8_t out[6]) {
  Trace_MakeWallClockTimestamp(plat::UnixTimeMs() * 10000, out);
}

}  // namespace

const TraceFormat kDmrTraceFormat = {{0x77, 0x6E, 0x46, 0x9D}, kBytesRecordId, &DmrStamp};
const TraceFormat kTetraTraceFormat = {{0x52, 0x4E, 0x57, 0x50}, kTetraBytesRecordId, &TetraStamp};
const TraceFormat kCapstanTraceFormat = {{0x6C, 0x48, 0xFC, 0x37}, kTetraBytesRecordId, &TetraStamp};

std::uint32_t Trace_AddTimestamp(std::uint8_t* staging, std::uint32_t fill,
                                 const TraceFormat& format) {
  format.stamp(staging + fill);
  return fill + static_cast<std::uint32_t>(kTimestampBytes);
}

bool TokenBuffer_Geometry(std::uint32_t usable, std::uint32_t slot_size, RingGeometry& out) {
  if (slot_size == 0 || usable <= kRingHeaderBytes) return false;
  // Largest n whose index table and data area fit behind the header:
  // align8(56 + 4n) + n x G <= usable.
  std::uint64_t n = (usable - kRingHeaderBytes) / (std::uint64_t{slot_size} + 4);
  auto data_offset = [](std::uint64_t slots) { return (kRingHeaderBytes + 4 * slots + 7) & ~7ull; };
  while (n > 0 && data_offset(n) + n * slot_size > usable) --n;
  if (n < kTokenBufferMinSlots) return false;
  out.slot_count = static_cast<std::uint32_t>(n);
  out.data_offset = static_cast<std::uint32_t>(data_offset(n));
  return true;
}

bool TokenBuffer_Create(void* memory, std::uint32_t size, std::uint32_t slot_size,
                        TokenBufferHandle* handle) {
  if (memory == nullptr || handle == nullptr || size < kTokenBufferMinSize) return false;
  std::memset(memory, 0, size);
  *handle = TokenBufferHandle{};
  auto* bytes = static_cast<std::uint8_t*>(memory);
  const std::uint32_t pad = internal::PadTo8(reinterpret_cast<std::uintptr_t>(bytes));
  const std::uint32_t usable = size - pad;
  auto* ring = reinterpret_cast<TokenBufferRing*>(bytes + pad);

  RingGeometry geometry{0, kRingHeaderBytes};
  std::uint32_t data_size = usable - kRingHeaderBytes;
  if (slot_size > 0) {
    if (!TokenBuffer_Geometry(usable, slot_size, geometry)) return false;
    data_size = geometry.slot_count * slot_size;
  }
  ring->magic = kTokenBufferMagic;
  ring->version = kTokenBufferVersion;
  ring->data_offset = geometry.data_offset;
  ring->data_size = data_size;
  ring->slot_size = slot_size;
  ring->slot_count = geometry.slot_count;
  ring->index_offset = slot_size > 0 ? kRingHeaderBytes : 0;
  handle->header = ring;
  handle->reserved = 0;
  handle->usable = usable;
  return true;
}

bool TokenBuffer_Write(const void* data, std::uint32_t length, const TokenBufferHandle* handle) {
  if (data == nullptr || length == 0) return false;
  TokenBufferRing* ring = RingOf(handle);
  if (ring == nullptr) return false;
  const std::uint32_t g = ring->slot_size;
  // A unit never exceeds a slot (and, without an index, the ring itself).
  if ((g > 0 && length > g) || length > ring->data_size) return false;

  std::uint8_t* area = DataOf(ring);
  const auto* in = static_cast<const std::uint8_t*>(data);
  const std::uint32_t size = ring->data_size;
  if (ring->write_pos + length < size) {
    std::memcpy(area + ring->write_pos, in, length);
    ring->write_pos += length;
  } else {
    const std::uint32_t to_end = size - ring->write_pos;
    std::memcpy(area + ring->write_pos, in, to_end);
    std::memcpy(area, in + to_end, length - to_end);
    ring->write_pos = length - to_end;
    ring->wrapped = 1;
  }

  if (g > 0) {
    const std::uint32_t slot = ring->write_pos / g;
    if (slot != ring->last_slot) {
      std::uint32_t* index = IndexOf(ring);
      index[slot] = ring->write_pos;
      ring->last_slot = slot;
      if (ring->wrapped != 0) {
        // Readable from the first unit boundary in the slot after the
        // current one, which is the oldest slot still whole.
        const std::uint32_t oldest = index[(slot + 1) % ring->slot_count] % g;
        const std::uint32_t fill = (size - g) + (ring->write_pos % g) - oldest;
        ring->fill = fill < size ? fill : size;
        return true;
      }
    }
  }
  ring->fill = ring->fill + length < size ? ring->fill + length : size;
  return true;
}

bool TokenBuffer_Reset(const TokenBufferHandle* handle) {
  TokenBufferRing* ring = RingOf(handle);
  if (ring == nullptr) return false;
  ring->write_pos = 0;
  ring->fill = 0;
  ring->wrapped = 0;
  ring->last_slot = 0;
  std::memset(DataOf(ring), 0, ring->data_size);
  if (ring->slot_size > 0) std::memset(IndexOf(ring), 0, 4ull * ring->slot_count);
  return true;
}

bool TokenBuffer_Init(void* block, std::uint32_t size, const char* version_text,
                      TokenBufferHandle* handle, const TraceFormat& format) {
  if (block == nullptr || handle == nullptr) return false;
  auto* bytes = static_cast<std::uint8_t*>(block);
  const std::uint32_t pad = internal::PadTo8(reinterpret_cast<std::uintptr_t>(bytes));
  constexpr std::uint32_t kSecondStart = Align8(sizeof(TokenBufferHeader));
  constexpr std::uint32_t kMainStart = kSecondStart + kSecondRingBytes;
  if (size < pad || size - pad < kMainStart + kTokenBufferMinSize) return false;
  const std::uint32_t usable = size - pad;
  auto* h = reinterpret_cast<TokenBufferHeader*>(bytes + pad);
  std::uint8_t* base = bytes + pad;

  TokenBufferHandle second{};
  TokenBufferHandle main{};
  if (!TokenBuffer_Create(base + kSecondStart, kSecondRingBytes, kSecondRingSlotSize, &second) ||
      !TokenBuffer_Create(base + kMainStart, usable - kMainStart, kMainRingSlotSize, &main)) {
    return false;
  }

  std::memset(base + 20, 0, offsetof(TokenBufferHeader, staging) - 20);
  h->magic = kTokenBufferHeaderMagic;
  h->version = kTokenBufferVersion;
  h->main_ring_bytes = usable - kMainStart;
  h->second_ring_bytes = kSecondRingBytes;
  h->word16 = kTokenBufferHeaderWord16;
  h->one = 1;
  std::memcpy(h->token_id_be, format.token_id, sizeof h->token_id_be);
  PutBe32(h->second_usable_be, second.usable);
  if (version_text != nullptr) {
    std::strncpy(h->version_text, version_text, sizeof h->version_text - 1);
  }
  Trace_AddTimestamp(h->timestamp, 0, format);
  std::memset(h->staging, 0, sizeof h->staging);
  h->staging_fill = 0;
  h->pause = 0;
  std::memset(h->zero4273, 0, sizeof h->zero4273);
  auto stored = [base](const TokenBufferHandle& ring) {
    return StoredRingHandle{
        static_cast<std::uint32_t>(static_cast<std::uint8_t*>(ring.header) - base), 0,
        ring.usable};
  };
  h->main_ring = stored(main);
  h->second_ring = stored(second);

  handle->header = h;
  handle->reserved = 0;
  handle->usable = usable;
  return true;
}

TokenBufferHandle Trace_RingHandle(const TokenBufferHeader& header, const StoredRingHandle& ring) {
  if (ring.ring_offset == 0) return TokenBufferHandle{};
  auto* base = reinterpret_cast<std::uint8_t*>(const_cast<TokenBufferHeader*>(&header));
  return TokenBufferHandle{base + ring.ring_offset, 0, ring.usable};
}

void Trace_WriteId(std::uint32_t id, const TokenBufferHandle* header) {
  WriteIdRecord(id, header, false);
}

void Trace_WriteValue(std::uint32_t id, std::uint32_t value, const TokenBufferHandle* header) {
  WriteValueRecord(id, value, header, false);
}

void Trace_WriteValues(std::uint32_t id, std::uint32_t value1, std::uint32_t value2,
                       std::uint32_t value3, std::uint32_t value4,
                       const TokenBufferHandle* header) {
  WriteValuesRecord(id, {value1, value2, value3, value4}, header, false);
}

void Trace_WriteText(std::uint32_t id, const char* text, const TokenBufferHandle* header) {
  WriteTextRecord(id, text, header, false);
}

void Trace_WriteBytes(std::uint16_t length, const void* data, const TokenBufferHandle* header) {
  if (data == nullptr || length > kBytesRecordMax) return;
  WriteRecord(header, kThresholdBytesBase - length, true, false,
              [&](std::uint8_t* p, const TraceFormat& format) {
    PutBe32(p, format.bytes_record_id);
    PutBe16(p + 4, length);
    std::memcpy(p + 6, data, length);
    return 6u + length;
  });
}

void Trace_WriteValueNow(std::uint32_t id, std::uint32_t value, const TokenBufferHandle* header) {
  WriteValueRecord(id, value, header, true);
}

void Trace_WriteValuesNow(std::uint32_t id, std::uint32_t value1, std::uint32_t value2,
                          std::uint32_t value3, std::uint32_t value4,
                          const TokenBufferHandle* header) {
  WriteValuesRecord(id, {value1, value2, value3, value4}, header, true);
}

void Trace_WriteTextNow(std::uint32_t id, const char* text, const TokenBufferHandle* header) {
  WriteTextRecord(id, text, header, true);
}

void Trace_Flush(const TokenBufferHandle* header) {
  UnderHeaderLock(header, [](TokenBufferHeader& h) { FlushLocked(h); });
}

void Trace_FlushHeld(const TokenBufferHandle* header, void (*fn)(void* context), void* context) {
  UnderHeaderLock(header, [&](TokenBufferHeader& h) {
    FlushLocked(h);
    fn(context);
  });
}

void Trace_FlushPart(const TokenBufferHandle* header, std::uint32_t start, std::uint32_t length) {
  UnderHeaderLock(header, [&](TokenBufferHeader& h) { CopyToSecondLocked(h, start, length); });
}

}  // namespace stk
