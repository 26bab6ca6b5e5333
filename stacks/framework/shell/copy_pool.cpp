#include "stacks/framework/shell/copy_pool.h"

#include <cstring>

namespace stk::shell {

PoolStep LayPool(std::uint8_t* view, std::uint32_t view_bytes, const PoolLayout& layout, LaidPool& out) {
  out = LaidPool{};
  if (view == nullptr || view_bytes < layout.mapping_bytes) return PoolStep::kNoView;
  std::memset(view, 0, layout.mapping_bytes);
  out.pool = MemPool{view, layout.mapping_bytes, 0};

  std::uint32_t size = 0;
  void* tokens = MemPool_Create_Block(layout.token_block_id, layout.token_block_name, layout.token_block_asked,
                                      &size, &out.pool);
  if (tokens == nullptr || size < layout.token_block_least) return PoolStep::kTokenBlock;
  std::memset(tokens, 0, size);
  TokenBufferHandle trace{};
  if (!TokenBuffer_Init(tokens, size, layout.version_text, &trace, *layout.trace_format) ||
      static_cast<const TokenBufferHeader*>(trace.header)->magic != kTokenBufferHeaderMagic) {
    return PoolStep::kTraceHeader;
  }
  out.trace = trace;

  void* instance = MemPool_Create_Block(layout.instance_block_id, layout.instance_block_name,
                                        layout.instance_block_asked, &size, &out.pool);
  if (instance == nullptr || size < layout.instance_bytes) return PoolStep::kInstanceBlock;
  std::memset(instance, 0, layout.instance_bytes);
  out.instance = instance;
  return PoolStep::kLaid;
}

}  // namespace stk::shell
