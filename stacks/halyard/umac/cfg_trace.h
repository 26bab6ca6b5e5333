// The configuration as the upper MAC writes it to the trace when it takes a
// new one over: one value record per key, in the keys' trace-id order, and
// the two texts converted to the ANSI code page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "stacks/framework/trace_token.h"
#include "stacks/halyard/shell/cfg_data.h"

namespace halyard::umac {

// How a key's value is read from the record.
enum class CfgKeyKind : std::uint8_t { kInt, kBool, kText };

struct CfgTraceKey {
  std::uint16_t trace_id;  // the record number; the id is 0x02080000 plus it (texts: 0x04080000)
  std::uint16_t offset;    // in StructCfgData
  CfgKeyKind kind;
  std::uint8_t text_max;   // ANSI bytes a text keeps
};

// The 113 keys in ascending trace id (5 to 117).
std::span<const CfgTraceKey> CfgTraceKeys();

inline constexpr std::uint32_t kCfgValueRecord = 0x02080000;
inline constexpr std::uint32_t kCfgTextRecord = 0x04080000;

// A UTF-16 text in the ANSI code page (Windows-1252): its Latin-1 letters
// kept, every other character '?'; at most `max` bytes, ending at the first
// NUL or the field's end (`units` code units).
std::size_t CfgTextToAnsi(const char16_t* text, std::size_t units, std::size_t max, char* out);

// Writes the records of every key of `cfg` (nothing without a trace); a text
// that is empty writes nothing.
void TraceCfgKeys(const StructCfgData& cfg, const stk::TokenBufferHandle* trace);

}  // namespace halyard::umac
