// The records a FieldTracePro trace file carries, in memory: the header
// information, the record descriptor, and the payloads of the TETRA slot,
// GSM burst and information kinds (the DMR burst is dmr_burst_record.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace stk {

// Record kinds of FieldTraceProRecordDesc::kind.
enum FieldTraceProKind : std::uint32_t {
  kFtpKindTetraSlot = 0,
  kFtpKindDmrBurst = 1,
  kFtpKindGeneric = 2,  // and any kind not listed
  kFtpKindTetraSlot2 = 3,
  kFtpKindGsmBurst = 4,
  kFtpKindInformation = 20,
};

// Results of the trace file's byte-valued operations.
enum FieldTraceProResult : std::uint8_t {
  kFtpDone = 0,
  kFtpNotOpen = 1,       // no file (reading); already open or not creatable (opening); not writing
  kFtpWrongMode = 2,     // writing object asked to read; nothing open to write to
  kFtpEndOfFile = 3,
  kFtpSkipped = 4,       // record skipped or not supported
  kFtpBadHeader = 6,     // header missing, short, or none of the three magics
  kFtpNoBuffer = 7,      // buffer absent or record larger than the buffer
  kFtpNotYet = 8,        // online: no complete record yet; writing: buffer could not be written out
};

inline constexpr std::uint32_t kFtpPathChars = 260;
inline constexpr std::uint32_t kFtpInfoCodeFlushNote = 10045;

struct FieldTraceProHeaderInfo {
  std::uint32_t version;  // 1
  std::uint64_t file_id;
  std::int64_t creation_time;  // seconds since 1970-01-01 UTC
  std::int16_t time_zone;      // minutes
  char description[128];       // zero-terminated
  char producer[64];           // program and version, zero-terminated
  char token[64];              // zero-terminated
  std::uint8_t area_a[1024];   // written as zeros
  std::uint8_t area_b[1024];
};

struct FieldTraceProRecordDesc {
  std::uint32_t version;  // 2
  std::uint8_t channel;
  std::uint64_t frequency_hz;
  std::uint64_t symbol_rate;  // 4800 for DMR
  std::uint16_t value16;
  std::uint32_t kind;    // FieldTraceProKind
  std::uint32_t length;  // payload bytes
  const void* payload;
  std::uint64_t extra1;  // travel with the record through the ordering rings
  std::uint64_t extra2;
};

// Information record (kind 20).
struct FieldTraceProInfoRecord {
  std::uint32_t version;  // 1
  std::uint32_t code;     // kFtpInfoCodeFlushNote for the ordering rings' notes
  std::uint32_t value;    // 0
  char text[128];
};
static_assert(sizeof(FieldTraceProInfoRecord) == 140);

// TETRA slot record (kinds 0 and 3). Fields named by letter are the
// producing stack's own.
struct TetraSlotRecord {
  std::int64_t time;  // seconds since 1970
  std::uint16_t A;
  std::uint16_t hyperframe;
  std::uint8_t multiframe;  // 1..18
  std::uint8_t frame;       // 1..18
  std::uint8_t timeslot;    // 1..4
  std::uint8_t F;
  std::uint16_t V1, V2, V3;
  std::uint8_t direction_flag;
  std::uint8_t E;
  std::uint16_t bit_count;
  std::uint16_t R;  // replacement value
  std::uint8_t logical_channel;
  std::uint8_t G1, G2, G3, G4;
  std::uint8_t H;
  std::uint8_t extension_flag;
  std::uint8_t X;
  std::uint16_t Y;
  std::uint32_t Z1, Z2;
  std::uint16_t W[9];
  std::uint8_t data[1070];
};
static_assert(sizeof(TetraSlotRecord) == 1136);
static_assert(std::is_trivially_copyable_v<TetraSlotRecord>);

// GSM burst record (kind 4).
struct GsmBurstRecord {
  std::uint64_t time;  // 100-ns units since 1601-01-01
  std::uint32_t A;
  std::uint8_t B;
  std::uint16_t C, D, E;
  std::uint64_t F;
  std::uint8_t G;
  std::uint8_t direction_flag;
  std::uint8_t I;
  std::uint16_t bit_count;
  std::uint8_t J, K, L, M, N, O;
  std::uint32_t P, Q;
  std::uint16_t S[9];
  std::uint8_t data[1274];
};
static_assert(sizeof(GsmBurstRecord) == 1344);
static_assert(std::is_trivially_copyable_v<GsmBurstRecord>);

// Largest payload the reader rebuilds into its record buffer.
inline constexpr std::size_t kFtpRecordBufferBytes = 1344;

}  // namespace stk
