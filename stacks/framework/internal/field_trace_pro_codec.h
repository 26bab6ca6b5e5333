// The record envelope and bodies of the FieldTracePro trace file: what the
// file's reader and writer share. Internal to the framework.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "stacks/framework/field_trace_pro_records.h"

namespace stk::internal {

inline constexpr std::uint32_t kFtpHeaderBytes = 2355;
inline constexpr std::uint32_t kFtpMagicBytes = 24;
inline constexpr std::uint32_t kFtpEnvelopeBytes = 10;
inline constexpr std::uint32_t kFtpRecordHeadBytes = 33;  // envelope and common header
inline constexpr std::uint32_t kFtpMinRecord = 10;
inline constexpr std::uint32_t kFtpMaxRecord = 131072;

// Formats of the record envelope.
enum FtpFormat : std::uint8_t {
  kFormatGeneric = 2,
  kFormatTetra = 3,
  kFormatInformation = 4,
  kFormatDmr = 5,
  kFormatTetra2 = 6,
  kFormatTetraExtended = 8,
  kFormatGsm = 9,
};

// The magic of `version` (1..3), NUL included.
std::span<const std::uint8_t, kFtpMagicBytes> FtpMagic(std::uint32_t version);
// The version whose magic the bytes are, 0 for none.
std::uint32_t FtpVersionOfMagic(const std::uint8_t* bytes);

// The 2355 header bytes of `info` as the writer puts them (version 3).
void EncodeFtpHeader(const FieldTraceProHeaderInfo& info, std::uint8_t* out);
void DecodeFtpHeader(const std::uint8_t* in, FieldTraceProHeaderInfo* info);

// The record CRC over bytes 10..L-1.
std::uint32_t FtpRecordCrc(const std::uint8_t* record, std::uint32_t length);

// The length of the record `desc` would be in a version 3 file, 0 when it is
// not written (a fixed kind of the wrong length).
std::uint32_t FtpRecordLength(const FieldTraceProRecordDesc& desc);
// Encodes the whole record (envelope with CRC, common header, body) into
// `out`, which holds FtpRecordLength(desc) bytes.
void EncodeFtpRecord(const FieldTraceProRecordDesc& desc, std::uint8_t* out);

// Decodes a record of `length` bytes whose envelope and CRC were checked.
// Records rebuilt into a payload go to `record_buffer`
// (kFtpRecordBufferBytes); a generic payload stays in place. kFtpDone with
// `desc` filled, kFtpSkipped, or kFtpEndOfFile-free "pass over" as
// `passed_over` set (reading goes on with the next record).
FieldTraceProResult DecodeFtpRecord(const std::uint8_t* record, std::uint32_t length, std::uint32_t version,
                                    bool information_records, std::uint8_t* record_buffer,
                                    FieldTraceProRecordDesc* desc, bool* passed_over);

// The per-byte scrambler of information texts: each byte XORed with a key
// that depends only on its position (the same both ways).
void ScrambleFtpText(std::uint8_t* text, std::size_t length);

}  // namespace stk::internal
