/*
 * Writes lower MAC trace texts and check values as token records under the instance's module;
 * without a token buffer both calls write nothing.
 */
#include "stacks/bowline/air/lmac_trace.h"

namespace bowline {

void LMacTokenTrace::Text(const char* text) {
  if (buffer_ == nullptr) return;
  stk::Trace_WriteText(stk::MakeTokenId(module_, kTextMessage, stk::TokenKind::kText, false), text,
                       buffer_);
}

void LMacTokenTrace::Value(std::uint32_t check, std::uint32_t value) {
  if (buffer_ == nullptr) return;
  stk::Trace_WriteValueNow(stk::MakeTokenId(module_, check, stk::TokenKind::kValue, true), value,
                           buffer_);
}

}  // namespace bowline
