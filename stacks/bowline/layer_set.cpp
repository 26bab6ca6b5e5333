// The layers the delivered library runs. The lower MAC's transmit side is
// built; the upper MAC, layer 3, the application layer and the measurement
// are not part of this build yet: without an upper MAC the copy's start-up
// refuses, and every entry answers that the library is not initialised.
#include <memory>
#include <new>

#include "stacks/bowline/air/lmac_trace.h"
#include "stacks/bowline/air/lower_mac.h"
#include "stacks/bowline/shell/bowline_system.h"
#include "stacks/bowline/shell/layers.h"

namespace bowline {
namespace {

static_assert(sizeof(LMacInstance) <= kLMacAreaBytes, "the lower MAC's record fits its area of the Instance block");
static_assert(alignof(LMacInstance) <= 8);

// The lower MAC over its area of the copy's Instance block, tracing into the
// copy's token buffer.
class LowerMacLayer final : public LowerMac {
 public:
  LowerMacLayer(BowlineInstance* instance, const stk::TokenBufferHandle* trace)
      : trace_(trace), mac_(Area(instance), &trace_) {}
  void Raw_Init_LMac(bool reinit) override { mac_.Raw_Init_LMac(reinit); }

 private:
  // The area holds the record's bytes (kept in the token file); its lifetime
  // as a record starts here, the bytes unchanged.
  static LMacInstance* Area(BowlineInstance* instance) {
    return instance == nullptr ? nullptr : ::new (static_cast<void*>(instance->lmac_area)) LMacInstance;
  }

  LMacTokenTrace trace_;
  CBowline_LMac mac_;
};

}  // namespace

LayerSet MakeLayerSet(CBowline_System& system) {
  LayerSet set;
  set.lmac = std::make_unique<LowerMacLayer>(system.Instance(), system.Trace());
  return set;
}

}  // namespace bowline
