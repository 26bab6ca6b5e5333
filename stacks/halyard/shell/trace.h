// Halyard's trace records and its copy's pool. Record ids: bit 31 adds a
// time stamp, bits 24..27 the record kind (set by the writer), bits 16..23
// the writing module, bits 0..15 the number. The writers are the stack
// framework's; a header set up here carries Halyard's token id, so its time
// stamps are wall-clock stamps and its raw-bytes records 0x85009901.
#pragma once

#include <cstdint>

#include "stacks/framework/mem_pool.h"
#include "stacks/framework/trace_token.h"
#include "stacks/halyard/shell/records.h"
#include "stacks/framework/shell/copy_pool.h"

namespace halyard {

enum class Module : std::uint32_t { kPhy = 0x02, kL3 = 0x04, kUmac = 0x08, kShell = 0x0C };

constexpr std::uint32_t TraceId(Module module, std::uint32_t number, stk::TokenKind kind,
                                bool timestamp = false) {
  return stk::MakeTokenId(static_cast<stk::TokenModule>(module), number, kind, timestamp);
}

// The shell's own records.
inline constexpr std::uint32_t kTraceInit = 0x810C0001;            // text, to the second ring
inline constexpr std::uint32_t kTraceCopyNumber = 0x020C0003;      // value, to the second ring
inline constexpr std::uint32_t kTraceHandlesFailed = 0x010C0023;   // text
inline constexpr std::uint32_t kTraceUmacRefused = 0x810C0025;     // text
inline constexpr std::uint32_t kTraceL3Refused = 0x810C0026;       // text
inline constexpr std::uint32_t kTraceStatusAddress = 0x020C0027;   // value
inline constexpr std::uint32_t kTraceStackThreadFailed = 0x010C0028;
inline constexpr std::uint32_t kTraceMeasureThreadFailed = 0x010C0029;
inline constexpr std::uint32_t kTraceSlotAhead = 0x030C002B;       // values
inline constexpr std::uint32_t kTraceDefaultCfgLoaded = 0x810C002C;
inline constexpr std::uint32_t kTraceDeInitSave = 0x810C002D;      // text, to the second ring
inline constexpr std::uint32_t kTraceHandleMsg = 0x810C004D;
inline constexpr std::uint32_t kTraceThreadCopy = 0x820C0057;      // value, to the second ring
inline constexpr std::uint32_t kTraceThreadRunning = 0x820C0058;   // value, to the second ring
inline constexpr std::uint32_t kTraceRxBuffer = 0x030C0059;        // values
inline constexpr std::uint32_t kTraceRunningWaitFailed = 0x010C005A;
inline constexpr std::uint32_t kTraceSaveWaitFailed = 0x020C0062;     // value: the wait's status
inline constexpr std::uint32_t kTraceSaveWaitText = 0x040C0063;       // text: the operation
inline constexpr std::uint32_t kTraceSaveReleaseFailed = 0x020C0064;  // value: the error
inline constexpr std::uint32_t kTraceSaveReleaseText = 0x040C0065;    // text: the operation
// The front end's copy saw the stack side it knew end (value: the start
// count seen), or a new one start (value: its start count), and handed it
// the configuration in force.
inline constexpr std::uint32_t kTraceStackSideLost = 0x820C0080;
inline constexpr std::uint32_t kTraceStackSideStarted = 0x820C0081;
inline constexpr std::uint32_t kTraceApiType = 0x82040090;         // layer 3's, with time stamp
inline constexpr std::uint32_t kTraceApiDone = 0x81040091;

// A copy's memory pool laid over its token mapping's view.
using CopyPool = stk::shell::CopyPool<StructInstance>;
using stk::shell::PoolStep;

// Halyard's pool: its mapping's size, its blocks and its header's version
// text, with the TETRA trace format.
extern const stk::shell::PoolLayout kPoolLayout;

// Zero-fills the view (kTokenMappingBytes), lays the pool over it, creates
// the "Tokenbuffer" block with Halyard's trace header and both rings, and
// the "Instance" block with a zero-filled StructInstance. The first step
// that fails is returned; `out` holds what was laid until then.
inline PoolStep LayCopyPool(std::uint8_t* view, std::uint32_t view_bytes, CopyPool& out) {
  return stk::shell::LayCopyPool(view, view_bytes, kPoolLayout, out);
}

// The view of a pool as MemPool_Save writes it.
using stk::shell::PoolView;

}  // namespace halyard
