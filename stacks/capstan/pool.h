// A Capstan copy's memory pool laid over its token mapping, and the token
// files that save it: the "Tokenbuffer" block with the trace header and both
// trace rings, the "Instance" block with the copy's StructBsTestInstance,
// the names of the files, and the file the T1 engine's continuous downlink
// recording is saved as instead of the pool while it runs.
#pragma once

#include <cstdint>

#include "stacks/capstan/records.h"
#include "stacks/framework/mem_pool.h"
#include "stacks/framework/trace_token.h"
#include "stacks/framework/shell/copy_pool.h"

namespace capstan {

inline constexpr std::uint32_t kTokenMappingBytes = 21037872;
inline constexpr std::uint32_t kTokenBlockId = 0x41D82E23;
inline constexpr char kTokenBlockName[] = "Tokenbuffer";
inline constexpr std::uint32_t kTokenBlockAsked = 0x1400000;
inline constexpr std::uint32_t kTokenBlockLeast = 0xFFFF + 0x80000;
inline constexpr std::uint32_t kInstanceBlockId = 0x99EC3398;
inline constexpr char kInstanceBlockName[] = "Instance";
inline constexpr char kLibraryVersionText[] = "Capstan V1.0";
inline constexpr char kTokenFolderFile[] = "Capstan.token";

// A copy's memory pool laid over its token mapping's view.
using CopyPool = stk::shell::CopyPool<StructBsTestInstance>;
using stk::shell::PoolStep;

inline constexpr stk::shell::PoolLayout kPoolLayout{
    kTokenMappingBytes, kTokenBlockId,       kTokenBlockName,      kTokenBlockAsked,
    kTokenBlockLeast,   kInstanceBlockId,    kInstanceBlockName,   kInstanceBlockAsked,
    kInstanceBytes,     kLibraryVersionText, &stk::kCapstanTraceFormat};

// Zero-fills the view (kTokenMappingBytes), lays the pool over it, creates
// the "Tokenbuffer" block with Capstan's trace header (token id 0x6C48FC37,
// "Capstan V1.0") and both rings, and the "Instance" block with a zero-filled
// StructBsTestInstance. The first step that fails is returned; `out` holds
// what was laid until then.
inline PoolStep LayCopyPool(std::uint8_t* view, std::uint32_t view_bytes, CopyPool& out) {
  return stk::shell::LayCopyPool(view, view_bytes, kPoolLayout, out);
}

// The view of a pool as MemPool_Save writes it.
using stk::shell::PoolView;

// A token file asked for by name: "<base>_First.<ext>" from the copy that
// streams, "<base>_Second.<ext>" from the other; a folder gets
// "Capstan.token" first, and an existing _First or _Second ending (in any
// case) is replaced.
void TokenFilePath(const char* name, bool streaming, char (&out)[stk::kTokenPathBytes]);

// The continuous downlink recording as its token file: the ring's words in
// the order they were recorded (from the write position on once it has
// wrapped), without the pool magic. 0, or -1 when the file cannot be made
// or a write falls short.
int SaveRecordingRing(const char* path, const std::uint32_t* ring, std::uint32_t words,
                      std::uint32_t write_position, bool wrapped);

}  // namespace capstan
