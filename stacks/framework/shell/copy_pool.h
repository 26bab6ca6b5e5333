// A copy's memory pool laid over its token mapping's view: the "Tokenbuffer"
// block with the stack's trace header and both trace rings, then the
// "Instance" block with the copy's zero-filled instance record. Every stack
// lays its pool by these steps; the stack gives its sizes, block ids, the
// version text and trace format of its header, and its instance record.
#pragma once

#include <cstdint>

#include "stacks/framework/mem_pool.h"
#include "stacks/framework/trace_token.h"

namespace stk::shell {

// A stack's pool: the mapping's size, both blocks and the trace header's
// version text and format.
struct PoolLayout {
  std::uint32_t mapping_bytes;        // zero-filled and laid over
  std::uint32_t token_block_id;
  const char* token_block_name;       // "Tokenbuffer"
  std::uint32_t token_block_asked;
  std::uint32_t token_block_least;    // smaller is refused
  std::uint32_t instance_block_id;
  const char* instance_block_name;    // "Instance"
  std::uint32_t instance_block_asked;
  std::uint32_t instance_bytes;       // the instance record's size
  const char* version_text;           // the trace header's version text
  const TraceFormat* trace_format;
};

enum class PoolStep : std::uint8_t {
  kLaid = 0,
  kNoView,         // no view, or smaller than the token mapping
  kTokenBlock,     // "Tokenbuffer" missing or too small
  kTraceHeader,    // header and rings could not be set up or do not read back
  kInstanceBlock,  // "Instance" missing or too small
};

// What was laid: the pool, the trace header and the instance block.
struct LaidPool {
  MemPool pool{};
  TokenBufferHandle trace{};
  void* instance = nullptr;
};

// Zero-fills the view (layout.mapping_bytes), lays the pool over it, creates
// the token block with the trace header and both rings, and the instance
// block with a zero-filled record. The first step that fails is returned;
// `out` holds what was laid until then.
PoolStep LayPool(std::uint8_t* view, std::uint32_t view_bytes, const PoolLayout& layout, LaidPool& out);

// A stack's copy pool with its own instance record.
template <class Instance>
struct CopyPool {
  MemPool pool{};
  TokenBufferHandle trace{};  // the trace header in the "Tokenbuffer" block
  Instance* instance = nullptr;
};

template <class Instance>
PoolStep LayCopyPool(std::uint8_t* view, std::uint32_t view_bytes, const PoolLayout& layout,
                     CopyPool<Instance>& out) {
  LaidPool laid;
  const PoolStep step = LayPool(view, view_bytes, layout, laid);
  out.pool = laid.pool;
  out.trace = laid.trace;
  out.instance = static_cast<Instance*>(laid.instance);
  return step;
}

// The view of a pool as MemPool_Save writes it.
template <class Instance>
MemPoolView PoolView(const CopyPool<Instance>& pool) {
  return MemPoolView{pool.pool.base, pool.pool.size, pool.trace.header != nullptr ? &pool.trace : nullptr};
}

}  // namespace stk::shell
