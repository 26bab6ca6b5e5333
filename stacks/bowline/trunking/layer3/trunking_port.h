// What the trunking layers use of the shell: its message queues and its
// request handles. The shell's system object gives them; tests record them.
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
};

}  // namespace bowline
