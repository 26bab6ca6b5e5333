// What the trunking layers use of the shell: its message queues, its request
// handles and its trace. The shell's system object gives them; tests record
// them.
#pragma once

#include <cstdint>

#include "stacks/bowline/air/umac_msg.h"
#include "stacks/bowline/trunking/layer3/l3_msg.h"

namespace bowline {

class TrunkingPort {
 public:
  virtual ~TrunkingPort() = default;
  // Layer 3 to the upper MAC.
  virtual bool AddToMsgQueue_UMac(const UMacMsg& msg) = 0;
  // The application layer to layer 3.
  virtual bool AddToMsgQueue_L3(const BowlineL3Msg& msg) = 0;
  // Layer 3 to the application layer.
  virtual bool AddToMsgQueue_Api(const BowlineL3Msg& msg) = 0;
  // A request handle, never 0 or all ones.
  virtual std::uint32_t Next_Handle() = 0;
  // One trace text of a layer: the application layer writes module 0,
  // layer 3 module 2 of the copy's trace tokens.
  virtual void TraceText(std::uint32_t module, const char* text) = 0;
};

}  // namespace bowline
