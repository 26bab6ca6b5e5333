/*
 * Reads and writes FieldTracePro trace files through one object that works as either a reader or a
 * writer, with most public calls taking the mutex. Reading fills the current file context's buffer
 * with fread and checks each record's big-endian length and CRC. A bad record switches to a
 * resynchronising state that scans byte by byte for the next record whose CRC matches. Online mode
 * answers kFtpNotYet instead of end of file, so a caller can poll a growing file. Writing encodes
 * records into the current context's buffer, and a roll-over step may open a next file and route
 * records between the old and new file by record time. With time-ordering on, records of one
 * chosen kind are parked in a keyed ring and written out as the ring's head moves past them.
 */
#include "stacks/framework/field_trace_pro_file.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include "platform/text.h"
#include "stacks/framework/byte_order.h"
#include "stacks/framework/dmr_burst_record.h"
#include "stacks/framework/internal/field_trace_pro_codec.h"

namespace stk {

namespace internal {

// kResynchronising makes the next ReadOne call Resynchronise first; kEnvelopeParsed is held only
// while ReadOne checks and decodes one record.
enum class ParseState : std::uint8_t {
  kEnvelopeExpected,
  kEnvelopeParsed,
  kResynchronising,
};

// One open file and its buffer. While reading, bytes from consumed up to fill are not yet parsed;
// while writing, bytes from 0 up to fill wait for WriteOut, and consumed stays 0.
struct FtpFileContext {
  std::uint32_t capacity = 0;
  std::unique_ptr<std::uint8_t[]> buffer;
  std::uint32_t fill = 0;
  std::uint32_t consumed = 0;  // reading
  ParseState state = ParseState::kEnvelopeExpected;
  std::FILE* file = nullptr;
  char16_t name[kFtpPathChars + 1] = {};
  std::string path;  // the name as the file system takes it

  // Relies on consumed never passing fill.
  std::uint32_t available() const { return fill - consumed; }
  const std::uint8_t* at() const { return buffer.get() + consumed; }
  // Resets counters, state and names only; the caller must have closed the file, and the buffer is
  // kept.
  void Clear() {
    fill = consumed = 0;
    state = ParseState::kEnvelopeExpected;
    name[0] = 0;
    path.clear();
  }
};

// Time-ordering rings: one kind at a time.
inline constexpr std::int64_t kUnsetKey = std::numeric_limits<std::int64_t>::max();
// The largest ring has this many entries (GSM: 208).
inline constexpr std::uint32_t kMaxEntries = 208;
// The largest ring in records: TETRA needs 144 × 15 = 2160 slots, against 136 for DMR and 416 for
// GSM.
inline constexpr std::uint32_t kMaxSlots = 144 * 15;

// key is kUnsetKey while the entry is empty; the 16-bit mask allows at most 16 records per entry.
struct FtpOrderEntry {
  std::int64_t key;
  std::uint16_t occupied;  // one bit per sub-entry
};

// A parked record keeps its own copy of the payload, and desc.payload is pointed at it, so the
// caller may reuse its buffer after Write_Data returns.
struct FtpOrderedRecord {
  FieldTraceProRecordDesc desc;
  alignas(8) std::uint8_t payload[kFtpRecordBufferBytes];
};

enum class OrderMode : std::uint8_t { kNone, kTetra, kDmr, kGsm };

struct RingShape {
  std::uint32_t entries;
  std::uint32_t subs;  // records per entry
};

// The record for entry e and sub-entry s sits in slot[e * subs + s]; head is the entry taken most
// recently.
struct FtpOrderingArea {
  OrderMode mode = OrderMode::kNone;
  RingShape shape{};
  std::uint32_t head = 0;
  FtpOrderEntry entry[kMaxEntries];
  FtpOrderedRecord slot[kMaxSlots];
};

}  // namespace internal

using internal::FtpFileContext;
using internal::FtpOrderingArea;
using internal::kUnsetKey;
using internal::OrderMode;
using internal::ParseState;

namespace {

// With a 262,144-byte buffer, buffered mode writes only once fill reaches 258,049 bytes or a write
// is forced.
inline constexpr std::uint32_t kBufferedSlack = 4096;  // buffered mode writes once less is free
// In record seconds: the old file stays open until 3 seconds after the roll time.
inline constexpr std::int64_t kRollGraceSeconds = 3;
inline constexpr std::uint8_t kOptionInformationRecords = 0;

// Rings by kind: entries, records per entry.
inline constexpr internal::RingShape kTetraRing{144, 15};
// 68 × 2 and 208 × 2: one downlink and one uplink sub-entry per DMR entry, and two per GSM entry.
inline constexpr internal::RingShape kDmrRing{68, 2};
inline constexpr internal::RingShape kGsmRing{208, 2};

// DMR: milliseconds; an uplink burst 21 to 39 ms after the head's key
// brings a slot 30 ms back; a downlink 2040 ms or more away flushes.
inline constexpr std::int64_t kDmrPairLow = 21;
// Exclusive bound: the pairing window is 21 to 39 ms.
inline constexpr std::int64_t kDmrPairHigh = 40;
inline constexpr std::int64_t kDmrPairBack = 30;
inline constexpr std::int64_t kDmrFlushMs = 2040;
// Preferred sub-entries in a DMR entry; if one is taken, SaveInEntry falls back to the other.
inline constexpr std::uint32_t kDmrUplinkSub = 1;
inline constexpr std::uint32_t kDmrDownlinkSub = 0;

// TETRA: TDMA slot numbers over the hyperframe cycle.
inline constexpr std::int64_t kTetraSlotRange = 283115520;
// An unflagged TETRA record at least 144 slots from the head's key, either way round, flushes the
// ring.
inline constexpr std::int64_t kTetraFlushSlots = 144;

// GSM: 100-ns units.
inline constexpr std::int64_t kGsmFlush = 1199951;
// Uses of these GSM values: a flagged burst more than kGsmFlush from the head flushes, an
// unflagged one less than kGsmJoinHead after the head joins it, and one kGsmGap or more after
// takes an extra entry kGsmGapBack earlier.
inline constexpr std::int64_t kGsmJoinHead = 272;
inline constexpr std::int64_t kGsmGap = 11811;
inline constexpr std::int64_t kGsmGapBack = 11538;
inline constexpr std::int64_t kFiletimePerSecond = 10000000;
// Seconds between the FILETIME epoch and 1970, used to turn GSM times into seconds since 1970.
inline constexpr std::int64_t kFiletimeTo1970Seconds = 11644473600;

std::string PathText(const char16_t* path) { return plat::Utf16ToUtf8(std::u16string_view(path)); }

// name keeps at most kFtpPathChars - 1 characters, so a longer path is cut there, while path keeps
// the full UTF-8 text for file-system calls.
void KeepName(FtpFileContext& c, const char16_t* path, std::string text) {
  std::size_t n = 0;
  for (; path[n] != 0 && n < kFtpPathChars - 1; ++n) c.name[n] = path[n];
  c.name[n] = 0;
  c.path = std::move(text);
}

// memcpy avoids alignment and aliasing limits on the payload pointer. Write_Data rejects records
// whose FtpRecordLength is 0 before any ordering or roll-over step reads a payload this way.
template <class T>
T PayloadAs(const FieldTraceProRecordDesc& d) {
  T t;
  std::memcpy(&t, d.payload, sizeof t);
  return t;
}

// The same length test WriteToContext makes, run early so such a record is skipped before it
// reaches a ring.
bool IsFixedKindOfWrongLength(const FieldTraceProRecordDesc& d) {
  return internal::FtpRecordLength(d) == 0;
}

// The record's time in seconds since 1970 for roll-over, 0 for kinds that
// always go to the current file.
std::int64_t RecordSeconds(const FieldTraceProRecordDesc& d) {
  switch (d.kind) {
    case kFtpKindTetraSlot:
    case kFtpKindTetraSlot2:
      return PayloadAs<TetraSlotRecord>(d).time;
    case kFtpKindDmrBurst:
      return PayloadAs<DmrBurstRecord>(d).time;
    case kFtpKindGsmBurst: {
      // FILETIME is in 100-ns units since 1601: a value of 116444736000000000 gives 11644473600 s,
      // which is exactly 0 after the shift; earlier times clamp to 0, and RollOverStep ignores a
      // time of 0.
      const auto t = static_cast<std::int64_t>(PayloadAs<GsmBurstRecord>(d).time / kFiletimePerSecond);
      return std::max<std::int64_t>(t - kFiletimeTo1970Seconds, 0);
    }
    default:
      return 0;
  }
}

// The next multiple strictly above t: t = 3601 or 3600 with period 3600 both give 7200. Only
// called with t > 0.
std::int64_t NextMultiple(std::int64_t t, std::int64_t period) { return t + period - t % period; }

// Non-negative remainder even for negative a: Mod(-1, 10) is 9.
std::int64_t Mod(std::int64_t a, std::int64_t m) { return ((a % m) + m) % m; }

}  // namespace

// The last result of a series of writes that was not 0 (0 when all were).
struct LastResult {
  std::uint8_t value = kFtpDone;
  // Later failures overwrite earlier ones, so the last failure is reported.
  void operator()(std::uint8_t r) {
    if (r != kFtpDone) value = r;
  }
};

namespace {

}  // namespace

// Roll-over state in seconds since 1970. next_roll stays unset until the first timed record
// arrives, and close_previous and last_to_previous are set only while a next file is open.
struct CFieldTraceProFileFormatV1::RollOver {
  std::int64_t period = 0;
  std::int64_t next_roll = kUnsetKey;
  std::int64_t close_previous = kUnsetKey;   // the old file closes at this record time
  std::int64_t last_to_previous = kUnsetKey; // records up to this time still go to the old file
  FieldTraceProRollOverCallback callback = nullptr;
  void* context = nullptr;
};

// Both contexts get a kBufferBytes buffer so that reading, writing and the roll-over pair can
// share them; the ordering area is only allocated on request.
CFieldTraceProFileFormatV1::CFieldTraceProFileFormatV1(bool with_ordering)
    : header_info_(std::make_unique<FieldTraceProHeaderInfo>()),
      current_(std::make_unique<FtpFileContext>()),
      next_(std::make_unique<FtpFileContext>()),
      roll_(std::make_unique<RollOver>()) {
  for (FtpFileContext* c : {current_.get(), next_.get()}) {
    c->capacity = kBufferBytes;
    c->buffer = std::make_unique<std::uint8_t[]>(kBufferBytes);
  }
  if (with_ordering) ordering_ = std::make_unique<FtpOrderingArea>();
}

// Each close call takes the mutex itself and returns at once in the wrong mode.
CFieldTraceProFileFormatV1::~CFieldTraceProFileFormatV1() {
  if (writing_) {
    Close_Write();
  } else {
    Close_Read();
  }
}

// ---- Reading ------------------------------------------------------------------

std::uint8_t CFieldTraceProFileFormatV1::Open_Read(const char16_t* path, FieldTraceProHeaderInfo* info,
                                                   bool online) {
  std::lock_guard lock(mutex_);
  FtpFileContext& c = *current_;
  // An object reading or writing a file must be closed before another open.
  if (c.file != nullptr || writing_ || path == nullptr) return kFtpNotOpen;
  if (!c.buffer) return kFtpNoBuffer;
  std::u16string_view p(path);
  online_ = online;
  // Only these three spellings are recognised; the prefix is cut from the path before opening, and
  // it turns online mode on whatever the online argument says.
  for (std::u16string_view prefix : {u"online:", u"Online:", u"ONLINE:"}) {
    if (p.substr(0, prefix.size()) == prefix) {
      online_ = true;
      path += prefix.size();
      break;
    }
  }
  const std::string text = PathText(path);
  c.Clear();
  c.file = std::fopen(text.c_str(), "rb");
  if (c.file == nullptr) return kFtpNotOpen;
  std::uint8_t header[internal::kFtpHeaderBytes];
  // A short header read or an unrecognised magic both give version 0 and close the file again.
  const std::uint32_t version =
      std::fread(header, 1, sizeof header, c.file) == sizeof header ? internal::FtpVersionOfMagic(header) : 0;
  if (version == 0) {
    std::fclose(c.file);
    c.file = nullptr;
    return kFtpBadHeader;
  }
  version_ = version;
  // info is optional; the header is only decoded when the caller supplies one.
  if (info != nullptr) internal::DecodeFtpHeader(header, info);
  KeepName(c, path, text);
  return kFtpDone;
}

// Moves any unread tail to the front of the buffer and reads up to capacity after it. Example:
// fill 262144 and consumed 262100 move 44 bytes down, then read up to 262100 more. Returns false
// when no new bytes came.
bool CFieldTraceProFileFormatV1::Refill(FtpFileContext& c) {
  const std::uint32_t left = c.available();
  if (left != 0 && c.consumed != 0) std::memmove(c.buffer.get(), c.at(), left);
  c.fill = left;
  c.consumed = 0;
  const std::size_t n = std::fread(c.buffer.get() + c.fill, 1, c.capacity - c.fill, c.file);
  // A writer may still append: the next read tries again.
  if (n == 0) std::clearerr(c.file);
  c.fill += static_cast<std::uint32_t>(n);
  return n != 0;
}

std::uint8_t CFieldTraceProFileFormatV1::EndOfData() const { return online_ ? kFtpNotYet : kFtpEndOfFile; }

// Scans forward one byte at a time until the bytes at consumed form a record whose length is in
// range and whose CRC matches the big-endian word at offset 6. consumed is then left at that
// record so ReadOne parses it next.
std::uint8_t CFieldTraceProFileFormatV1::Resynchronise() {
  FtpFileContext& c = *current_;
  for (;;) {
    if (c.available() < internal::kFtpEnvelopeBytes) {
      Refill(c);
      if (c.available() < internal::kFtpEnvelopeBytes) {
        if (online_) return kFtpNotYet;
        // The rest is not a record: drop it, the next call sees the end.
        c.consumed = c.fill;
        c.state = ParseState::kEnvelopeExpected;
        return kFtpSkipped;
      }
    }
    const std::uint32_t length = internal::GetBe32(c.at());
    // A plausible length whose record is not fully buffered is a match online (wait for more), but
    // offline it is passed over as one byte.
    if (length >= internal::kFtpMinRecord && length <= internal::kFtpMaxRecord) {
      if (c.available() < length) Refill(c);
      if (c.available() >= length) {
        if (internal::FtpRecordCrc(c.at(), length) == internal::GetBe32(c.at() + 6)) {
          c.state = ParseState::kEnvelopeExpected;
          return kFtpDone;
        }
      } else if (online_) {
        return kFtpNotYet;
      }
    }
    ++c.consumed;
  }
}

// Parses one record at consumed. *again tells Read_Data to call once more after bytes were passed
// over; short data leaves consumed unchanged so a later call retries.
std::uint8_t CFieldTraceProFileFormatV1::ReadOne(FieldTraceProRecordDesc* record, bool* again) {
  FtpFileContext& c = *current_;
  *again = false;
  if (c.state == ParseState::kResynchronising) {
    const std::uint8_t r = Resynchronise();
    if (r != kFtpDone) return r;
  }
  if (c.available() < internal::kFtpEnvelopeBytes) {
    Refill(c);
    if (c.available() < internal::kFtpEnvelopeBytes) return EndOfData();
  }
  const std::uint32_t length = internal::GetBe32(c.at());
  // A bad length skips a single byte and hands the search to Resynchronise.
  if (length < internal::kFtpMinRecord || length > internal::kFtpMaxRecord) {
    ++c.consumed;
    c.state = ParseState::kResynchronising;
    *again = true;
    return kFtpSkipped;
  }
  if (c.available() < length) {
    Refill(c);
    if (c.available() < length) return EndOfData();
  }
  c.state = ParseState::kEnvelopeParsed;
  const std::uint8_t* const bytes = c.at();
  // A CRC failure skips the whole claimed length before resynchronising.
  if (internal::FtpRecordCrc(bytes, length) != internal::GetBe32(bytes + 6)) {
    c.consumed += length;
    c.state = ParseState::kResynchronising;
    *again = true;
    return kFtpSkipped;
  }
  bool passed_over = false;
  FieldTraceProRecordDesc desc{};
  // Decoding depends on the header version, the information-record option and the shared
  // record_buffer_.
  const FieldTraceProResult r = internal::DecodeFtpRecord(bytes, length, version_, information_records_,
                                                          record_buffer_, &desc, &passed_over);
  // consumed moves past the record before the result is checked, so a record that fails to decode
  // is not read again.
  c.consumed += length;
  c.state = ParseState::kEnvelopeExpected;
  if (passed_over) {
    *again = true;
    return kFtpSkipped;
  }
  if (r == kFtpDone) {
    // A generic payload stays in the buffer until the next read.
    *record = desc;
  }
  return r;
}

// Loops over passed-over bytes. When Resynchronise drops an offline tail it reports kFtpSkipped
// without asking for another pass, and the next call then reports the end.
std::uint8_t CFieldTraceProFileFormatV1::Read_Data(FieldTraceProRecordDesc* record) {
  std::lock_guard lock(mutex_);
  if (writing_) return kFtpWrongMode;
  if (current_->file == nullptr || record == nullptr) return kFtpNotOpen;
  if (!current_->buffer) return kFtpNoBuffer;
  for (;;) {
    bool again = false;
    const std::uint8_t r = ReadOne(record, &again);
    if (!again) return r;
  }
}

// Both contexts are closed, since a reader opens only current_ but next_ may be left open.
void CFieldTraceProFileFormatV1::Close_Read() {
  std::lock_guard lock(mutex_);
  if (writing_) return;
  for (FtpFileContext* c : {current_.get(), next_.get()}) {
    if (c->file != nullptr) std::fclose(c->file);
    c->file = nullptr;
    c->Clear();
  }
  online_ = false;
}

// A percentage from two separately locked calls, for example 50000 of 200000 bytes gives 25.0; a
// size of 0 or an unknown size gives 0.
double CFieldTraceProFileFormatV1::Get_ReadProgress() {
  const std::uint64_t size = Get_Position(true);
  if (size == 0) return 0.0;
  return static_cast<double>(Get_Position(false)) * 100.0 / static_cast<double>(size);
}

// total gives the size on disk by path. Otherwise the result is ftell minus the buffered unread
// bytes while reading, so it counts the bytes handed out; while writing, buffered bytes not yet
// written are not counted.
std::uint64_t CFieldTraceProFileFormatV1::Get_Position(bool total) {
  std::lock_guard lock(mutex_);
  const FtpFileContext& c = *current_;
  if (c.file == nullptr) return 0;
  if (total) {
    std::error_code error;
    const auto size = std::filesystem::file_size(c.path, error);
    return error ? 0 : size;
  }
  const long position = std::ftell(c.file);
  if (position < 0) return 0;
  return static_cast<std::uint64_t>(position) - (writing_ ? 0 : c.available());
}

bool CFieldTraceProFileFormatV1::Set_Option(std::uint8_t option, std::uint32_t value) {
  std::lock_guard lock(mutex_);
  // Only option 0 exists, and any non-zero value turns information records on.
  if (option != kOptionInformationRecords) return false;
  information_records_ = value != 0;
  return true;
}

// ---- Writing ------------------------------------------------------------------

std::uint8_t CFieldTraceProFileFormatV1::OpenFile(FtpFileContext& c, const char16_t* path) {
  const std::string text = PathText(path);
  c.Clear();
  c.file = std::fopen(text.c_str(), "wb");
  if (c.file == nullptr) return kFtpNotOpen;
  internal::EncodeFtpHeader(*header_info_, c.buffer.get());
  c.fill = internal::kFtpHeaderBytes;
  WriteOut(c, true);
  KeepName(c, path, text);
  return kFtpDone;
}

void CFieldTraceProFileFormatV1::CloseFile(FtpFileContext& c) {
  if (c.file == nullptr) return;
  WriteOut(c, true);
  std::fclose(c.file);
  c.file = nullptr;
  c.Clear();
}

// Writes the whole buffer unless buffered mode leaves more than kBufferedSlack free;
// bytes_written_ counts every byte written to every file, headers included.
std::uint8_t CFieldTraceProFileFormatV1::WriteOut(FtpFileContext& c, bool forced) {
  if (c.fill == 0 || c.file == nullptr) return kFtpDone;
  if (!forced && (write_flags_ & kFtpBuffered) != 0 && c.capacity - c.fill > kBufferedSlack) return kFtpDone;
  const std::size_t n = std::fwrite(c.buffer.get(), 1, c.fill, c.file);
  bytes_written_ += n;
  if (n == c.fill) {
    c.fill = 0;
    std::fflush(c.file);
    return kFtpDone;
  }
  // A partial write keeps the rest for the next write-out.
  std::memmove(c.buffer.get(), c.buffer.get() + n, c.fill - n);
  c.fill -= static_cast<std::uint32_t>(n);
  // Only a forced write reports a partial write, as kFtpNotYet.
  return forced ? kFtpNotYet : kFtpDone;
}

// Every open resets roll-over, so Set_RollOver must come after Open_Write (it fails when not
// writing). The ordering mode is also cleared so the first ordered kind picks it again.
std::uint8_t CFieldTraceProFileFormatV1::Open_Write(const char16_t* path, const FieldTraceProHeaderInfo* info,
                                                    std::uint8_t write_flags) {
  std::lock_guard lock(mutex_);
  if (writing_ || current_->file != nullptr || path == nullptr || info == nullptr) return kFtpNotOpen;
  if (!current_->buffer || !next_->buffer) return kFtpNoBuffer;
  current_->Clear();
  next_->Clear();
  *header_info_ = *info;
  version_ = 3;
  bytes_written_ = 0;
  *roll_ = RollOver{};
  write_flags_ = write_flags;
  if (ordering_) {
    ordering_->mode = OrderMode::kNone;
    ResetRing();
  }
  writing_ = true;
  if (OpenFile(*current_, path) != kFtpDone) {
    writing_ = false;
    return kFtpNotOpen;
  }
  return kFtpDone;
}

// The closed old context is cleared and becomes the spare next_, while the new file becomes
// current_.
void CFieldTraceProFileFormatV1::PromoteNextFile() {
  CloseFile(*current_);
  std::swap(current_, next_);
  roll_->close_previous = kUnsetKey;
  roll_->last_to_previous = kUnsetKey;
}

// Returns the context a record of time t goes to. Example with period 3600: the first t = 3500
// sets next_roll 3600; t = 3600 asks the callback for a name, opens it, sets last_to_previous
// 3599, close_previous 3603 and next_roll 7200, and returns the new file. A later record at 3599
// still goes to the old file, and the first record at 3603 or later closes it.
FtpFileContext& CFieldTraceProFileFormatV1::RollOverStep(std::int64_t t) {
  RollOver& r = *roll_;
  // Roll-over is off without a period and callback, and records of time 0 always go to the current
  // file.
  if (r.period <= 0 || r.callback == nullptr || t <= 0) return *current_;
  if (r.next_roll == kUnsetKey) r.next_roll = NextMultiple(t, r.period);
  if (next_->file != nullptr && t >= r.close_previous) PromoteNextFile();
  if (t >= r.next_roll) {
    // A roll before the previous file's grace ended closes it now.
    if (next_->file != nullptr) PromoteNextFile();
    char16_t name[kFtpPathChars] = {};
    const auto roll = static_cast<std::uint64_t>(r.next_roll);
    // The roll time is passed as low and high 32-bit halves.
    const bool named = r.callback(r.context, name, kFtpPathChars, static_cast<std::uint32_t>(roll),
                                  static_cast<std::uint32_t>(roll >> 32));
    name[kFtpPathChars - 1] = 0;
    // If the callback gives no name or the file will not open, this roll is skipped and records
    // keep going to the current file.
    if (!named || OpenFile(*next_, name) != kFtpDone) {
      r.next_roll += r.period;
    } else {
      r.last_to_previous = r.next_roll - 1;
      r.close_previous = r.next_roll + kRollGraceSeconds;
      r.next_roll = NextMultiple(t, r.period);
      return *next_;
    }
  }
  // During the grace time, records newer than the roll go to the new file and older ones to the
  // old file.
  if (next_->file != nullptr && t > r.last_to_previous) return *next_;
  return *current_;
}

// Records of length 0, or with a length but no payload, are skipped. When the buffer lacks room, a
// forced write must empty it first, or the record is refused with kFtpNotYet and nothing is
// written.
std::uint8_t CFieldTraceProFileFormatV1::WriteToContext(FtpFileContext& c, const FieldTraceProRecordDesc& record) {
  if (c.file == nullptr) return kFtpWrongMode;
  const std::uint32_t length = internal::FtpRecordLength(record);
  if (length == 0) return kFtpSkipped;
  if (record.length != 0 && record.payload == nullptr) return kFtpSkipped;
  // No record the reader would refuse as too long.
  if (length > c.capacity || length > internal::kFtpMaxRecord) return kFtpNoBuffer;
  if (c.capacity - c.fill < length && WriteOut(c, true) != kFtpDone) return kFtpNotYet;
  internal::EncodeFtpRecord(record, c.buffer.get() + c.fill);
  c.fill += length;
  // Not forced: in unbuffered mode this writes immediately, and in buffered mode it waits for the
  // slack.
  WriteOut(c, false);
  return kFtpDone;
}

std::uint8_t CFieldTraceProFileFormatV1::WriteUnordered(const FieldTraceProRecordDesc& record) {
  return WriteToContext(RollOverStep(RecordSeconds(record)), record);
}

// The note always goes to current_ without a roll-over step; snprintf cuts text to fit info.text.
std::uint8_t CFieldTraceProFileFormatV1::WriteNote(const char* text) {
  FieldTraceProInfoRecord info{};
  info.version = 1;
  info.code = kFtpInfoCodeFlushNote;
  std::snprintf(info.text, sizeof info.text, "%s", text);
  FieldTraceProRecordDesc d{};
  d.version = 2;
  d.kind = kFtpKindInformation;
  d.length = sizeof info;
  d.payload = &info;
  return WriteToContext(*current_, d);
}

std::uint8_t CFieldTraceProFileFormatV1::Write_Data(const FieldTraceProRecordDesc* record) {
  std::lock_guard lock(mutex_);
  if (!writing_ || record == nullptr) return kFtpNotOpen;
  if (current_->file == nullptr) return kFtpWrongMode;
  if (IsFixedKindOfWrongLength(*record)) return kFtpSkipped;
  // Ordering needs both the flag and the area. The first TETRA-slot, DMR or GSM burst fixes the
  // mode until Close_Write or a new open; records of any other kind, including the other two of
  // these kinds, are written at once. Such records can therefore land ahead of parked ones
  // received earlier.
  if ((write_flags_ & kFtpTimeOrdering) != 0 && ordering_) {
    const OrderMode wanted = record->kind == kFtpKindTetraSlot   ? OrderMode::kTetra
                             : record->kind == kFtpKindDmrBurst ? OrderMode::kDmr
                             : record->kind == kFtpKindGsmBurst ? OrderMode::kGsm
                                                                : OrderMode::kNone;
    if (wanted != OrderMode::kNone && ordering_->mode == OrderMode::kNone) {
      ordering_->mode = wanted;
      ResetRing();
    }
    if (wanted != OrderMode::kNone && wanted == ordering_->mode) return WriteOrdered(*record);
  }
  return WriteUnordered(*record);
}

// Roll-over is cleared first, so RollOverStep returns current_ and every parked record lands in
// the current file before both files close.
void CFieldTraceProFileFormatV1::Close_Write() {
  std::lock_guard lock(mutex_);
  if (!writing_) return;
  *roll_ = RollOver{};
  if (ordering_ && ordering_->mode != OrderMode::kNone) {
    WriteOutAll();
    ordering_->mode = OrderMode::kNone;
  }
  CloseFile(*current_);
  CloseFile(*next_);
  writing_ = false;
}

void CFieldTraceProFileFormatV1::Flush_Write() {
  std::lock_guard lock(mutex_);
  if (!writing_) return;
  // WriteOut flushes only after a full write, so the extra fflush also covers a partial one.
  for (FtpFileContext* c : {current_.get(), next_.get()}) {
    WriteOut(*c, true);
    if (c->file != nullptr) std::fflush(c->file);
  }
}

std::uint64_t CFieldTraceProFileFormatV1::Get_BytesWritten() {
  std::lock_guard lock(mutex_);
  return bytes_written_;
}

// Only while writing. A zero period or null callback turns roll-over off, and the period is capped
// at 2147483647 seconds.
bool CFieldTraceProFileFormatV1::Set_RollOver(std::uint64_t period, FieldTraceProRollOverCallback callback,
                                              void* context) {
  std::lock_guard lock(mutex_);
  if (!writing_) return false;
  *roll_ = RollOver{};
  if (period != 0 && callback != nullptr) {
    roll_->period = static_cast<std::int64_t>(std::min<std::uint64_t>(period, std::numeric_limits<std::int32_t>::max()));
    roll_->callback = callback;
    roll_->context = context;
  }
  return true;
}

bool CFieldTraceProFileFormatV1::Is_Supported(std::uint32_t, std::uint32_t) { return false; }

// Points into the current context's storage, whose contents change when that context is cleared or
// reused.
const char16_t* CFieldTraceProFileFormatV1::Get_FileName() {
  std::lock_guard lock(mutex_);
  return current_->name;
}

bool CFieldTraceProFileFormatV1::Is_Online() {
  std::lock_guard lock(mutex_);
  return online_;
}

bool CFieldTraceProFileFormatV1::Get_Value(std::uint32_t, std::uint32_t* out) {
  if (out != nullptr) *out = 0;
  return false;
}

// ---- Time-ordering rings ----------------------------------------------------------

void CFieldTraceProFileFormatV1::ResetRing() {
  FtpOrderingArea& a = *ordering_;
  switch (a.mode) {
    case OrderMode::kTetra:
      a.shape = kTetraRing;
      break;
    case OrderMode::kDmr:
      a.shape = kDmrRing;
      break;
    case OrderMode::kGsm:
      a.shape = kGsmRing;
      break;
    case OrderMode::kNone:
      a.shape = {1, 1};
      break;
  }
  for (auto& e : a.entry) e = {kUnsetKey, 0};
  a.head = a.shape.entries - 1;
}

// A linear search over the shape's entries; -1 when no entry has the key.
int CFieldTraceProFileFormatV1::FindEntry(std::int64_t key) const {
  const FtpOrderingArea& a = *ordering_;
  for (std::uint32_t i = 0; i < a.shape.entries; ++i) {
    if (a.entry[i].key == key) return static_cast<int>(i);
  }
  return -1;
}

void CFieldTraceProFileFormatV1::AdvanceHead() { ordering_->head = (ordering_->head + 1) % ordering_->shape.entries; }

// Writes occupied sub-entries in sub-entry order through WriteUnordered, so roll-over still
// applies, then empties the entry.
std::uint8_t CFieldTraceProFileFormatV1::WriteOutEntry(std::uint32_t e) {
  FtpOrderingArea& a = *ordering_;
  LastResult keep;
  for (std::uint32_t sub = 0; sub < a.shape.subs; ++sub) {
    if ((a.entry[e].occupied & (1u << sub)) != 0) keep(WriteUnordered(a.slot[e * a.shape.subs + sub].desc));
  }
  a.entry[e] = {kUnsetKey, 0};
  return keep.value;
}

std::uint8_t CFieldTraceProFileFormatV1::FlushRing(const char* note) {
  LastResult keep;
  keep(WriteNote(note));
  keep(WriteOutAll());
  return keep.value;
}

// Moving the head lands on the oldest entry, which is written out before it takes the new key. In
// the 68-entry DMR ring, a record stays parked until 68 more entries have been taken.
int CFieldTraceProFileFormatV1::TakeNextEntry(std::int64_t key, LastResult& keep) {
  AdvanceHead();
  keep(WriteOutEntry(ordering_->head));
  ordering_->entry[ordering_->head].key = key;
  return static_cast<int>(ordering_->head);
}

std::uint8_t CFieldTraceProFileFormatV1::WriteOutAll() {
  FtpOrderingArea& a = *ordering_;
  LastResult keep;
  // Starts just after the head and wraps around, so entries go out oldest first in the order they
  // were taken.
  for (std::uint32_t i = 1; i <= a.shape.entries; ++i) keep(WriteOutEntry((a.head + i) % a.shape.entries));
  ResetRing();
  return keep.value;
}

// Tries the preferred sub-entry first, then the following ones with wrap-around: in a 15-way entry
// with sub-entry 3 taken, 4 is tried next. Returns false when every sub-entry is taken.
bool CFieldTraceProFileFormatV1::SaveInEntry(std::uint32_t e, std::uint32_t sub, std::uint32_t subs,
                                             const FieldTraceProRecordDesc& record) {
  internal::FtpOrderEntry& entry = ordering_->entry[e];
  for (std::uint32_t tried = 0; tried < subs; ++tried, sub = (sub + 1) % subs) {
    if ((entry.occupied & (1u << sub)) != 0) continue;
    internal::FtpOrderedRecord& slot = ordering_->slot[e * subs + sub];
    std::memcpy(slot.payload, record.payload, record.length);
    slot.desc = record;
    slot.desc.payload = slot.payload;
    entry.occupied = static_cast<std::uint16_t>(entry.occupied | (1u << sub));
    return true;
  }
  return false;
}

std::uint8_t CFieldTraceProFileFormatV1::WriteOrdered(const FieldTraceProRecordDesc& record) {
  switch (ordering_->mode) {
    case OrderMode::kTetra:
      return OrderTetra(record);
    case OrderMode::kDmr:
      return OrderDmr(record);
    case OrderMode::kGsm:
      return OrderGsm(record);
    case OrderMode::kNone:
      break;
  }
  return WriteUnordered(record);
}

// Keys are milliseconds, preferring the second time when it is non-zero: 100 s and 250 ms give
// 100250. Example: with the head keyed 100000, an uplink at 100025 is 25 ms after it, so an entry
// keyed 99995 is taken first and then one keyed 100025.
std::uint8_t CFieldTraceProFileFormatV1::OrderDmr(const FieldTraceProRecordDesc& record) {
  FtpOrderingArea& a = *ordering_;
  const auto b = PayloadAs<DmrBurstRecord>(record);
  const std::int64_t k = b.time2 != 0 ? b.time2 * 1000 + b.milliseconds2 : b.time * 1000 + b.milliseconds;
  const bool uplink = b.direction == 1;
  LastResult keep;
  // Only downlink bursts can flush. A flush resets the ring, so the pairing distance below becomes
  // 0.
  if (!uplink && a.entry[a.head].key != kUnsetKey) {
    const std::int64_t difference = k - a.entry[a.head].key;
    if (difference >= kDmrFlushMs || difference <= -kDmrFlushMs) {
      char text[64];
      std::snprintf(text, sizeof text, "DMR Flush buffer: %" PRId64, difference);
      keep(FlushRing(text));
    }
  }
  int e = FindEntry(k);
  if (e < 0) {
    const std::int64_t old_key = a.entry[a.head].key;
    const std::int64_t d = old_key == kUnsetKey ? 0 : k - old_key;
    if (uplink && d >= kDmrPairLow && d < kDmrPairHigh) TakeNextEntry(k - kDmrPairBack, keep);
    e = TakeNextEntry(k, keep);
  }
  // When both sub-entries are taken, the record is not stored and a message is printed instead.
  if (!SaveInEntry(static_cast<std::uint32_t>(e), uplink ? kDmrUplinkSub : kDmrDownlinkSub, a.shape.subs, record)) {
    std::fputs("CFieldTraceProFileFormatV1::Raw_WriteData_OrderDmrVur_SaveSlot(): No free space for saving data!\n",
               stdout);
    std::fflush(stdout);
  }
  return keep.value;
}

namespace {

// TETRA sub-entry of a record with the direction flag, by logical channel.
std::uint32_t TetraSub(const TetraSlotRecord& t) {
  if (t.direction_flag == 0) return 0;
  const std::uint8_t l = t.logical_channel;
  if (l >= 18 && l <= 22) return 4u + (l - 18u);
  if (l == 32 || l == 33) return 9;
  if (l >= 34 && l <= 38) return 10u + (l - 34u);
  return 3;
}

// Counts slots linearly: four per frame, with frames counted as 1080 per hyperframe plus 18 per
// multiframe, all from 1. Hyperframe 0, multiframe 2, frame 1, timeslot 1 gives 72, and the result
// is wrapped into the cycle.
std::int64_t TetraSlotNumber(const TetraSlotRecord& t) {
  const std::int64_t n = 4 * (1080 * std::int64_t{t.hyperframe} + 18 * (std::int64_t{t.multiframe} - 1) +
                              std::int64_t{t.frame} - 1) +
                         t.timeslot - 1;
  return Mod(n, kTetraSlotRange);
}

}  // namespace

std::uint8_t CFieldTraceProFileFormatV1::OrderTetra(const FieldTraceProRecordDesc& record) {
  FtpOrderingArea& a = *ordering_;
  const auto t = PayloadAs<TetraSlotRecord>(record);
  const bool flagged = t.direction_flag != 0;
  const std::int64_t slot = TetraSlotNumber(t);
  // Flagged records are keyed two slots after their own slot number.
  const std::int64_t k = flagged ? Mod(slot + 2, kTetraSlotRange) : slot;
  LastResult keep;
  if (!flagged && a.entry[a.head].key != kUnsetKey) {
    const std::int64_t forward = Mod(k - a.entry[a.head].key, kTetraSlotRange);
    if (std::min(forward, kTetraSlotRange - forward) >= kTetraFlushSlots) {
      char text[64];
      std::snprintf(text, sizeof text, "TETRA Flush buffer: %d", static_cast<int>(forward));
      keep(FlushRing(text));
    }
  }
  int e = FindEntry(k);
  if (e < 0) {
    const std::int64_t old_key = a.entry[a.head].key;
    // Example: head keyed 1000 and a flagged record from slot 1000 gives key 1002, so entry 1001
    // is taken first and the ring keeps one entry per slot.
    if (flagged && old_key != kUnsetKey && k == Mod(old_key + 2, kTetraSlotRange)) {
      TakeNextEntry(Mod(k - 1, kTetraSlotRange), keep);
    }
    e = TakeNextEntry(k, keep);
  }
  // A record that finds all 15 taken is dropped.
  (void)SaveInEntry(static_cast<std::uint32_t>(e), TetraSub(t), a.shape.subs, record);
  return keep.value;
}

std::uint8_t CFieldTraceProFileFormatV1::OrderGsm(const FieldTraceProRecordDesc& record) {
  FtpOrderingArea& a = *ordering_;
  const auto g = PayloadAs<GsmBurstRecord>(record);
  // Keys are the raw 100-ns times, and the records prefer sub-entry 0 of their entry.
  const auto k = static_cast<std::int64_t>(g.time);
  LastResult keep;
  const std::int64_t head_key = a.entry[a.head].key;
  int e = -1;
  if (g.direction_flag != 0) {
    if (head_key != kUnsetKey && (k - head_key > kGsmFlush || head_key - k > kGsmFlush)) {
      char text[64];
      std::snprintf(text, sizeof text, "GSM Flush buffer: %" PRId64, k - head_key);
      keep(FlushRing(text));
    }
    e = FindEntry(k);
  } else if (head_key != kUnsetKey && k - head_key < kGsmJoinHead) {
    a.entry[a.head].key = k;
    e = static_cast<int>(a.head);
  } else if (head_key != kUnsetKey && k - head_key >= kGsmGap) {
    TakeNextEntry(k - kGsmGapBack, keep);
  }
  if (e < 0) e = TakeNextEntry(k, keep);
  // With two sub-entries, a third record for the same entry is not stored, and a message is
  // printed instead.
  if (!SaveInEntry(static_cast<std::uint32_t>(e), 0, a.shape.subs, record)) {
    std::fputs("CFieldTraceProFileFormatV1::Raw_WriteData_OrderGsmVur_SaveSlot(): No free space for saving data!\n",
               stdout);
    std::fflush(stdout);
  }
  return keep.value;
}

}  // namespace stk
