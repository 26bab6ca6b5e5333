// The lower MAC's trace records in the copy's token buffer, module 4 (the
// burst measurement, which traces the same way, writes module 6): texts,
// and refused arguments or failed checks as immediate values (also copied
// into the second ring). Nothing is written without a token buffer.
#pragma once

#include <cstdint>

#include "stacks/bowline/air/lower_mac.h"
#include "stacks/framework/trace_token.h"

namespace bowline {

class LMacTokenTrace final : public LMacTrace {
 public:
  // Message number of the lower MAC's text records.
  static constexpr std::uint32_t kTextMessage = 1;

  explicit LMacTokenTrace(const stk::TokenBufferHandle* buffer, stk::TokenModule module = stk::TokenModule::kLMac)
      : buffer_(buffer), module_(module) {}
  void Text(const char* text) override;
  void Value(std::uint32_t check, std::uint32_t value) override;

 private:
  const stk::TokenBufferHandle* buffer_;
  stk::TokenModule module_;
};

}  // namespace bowline
