// The upper MAC and LLC of the emulated cell as the shell reaches it: the
// entry points of the one upper-MAC object of a copy. It takes layer 3's
// messages from the stack thread, decodes each received uplink slot there,
// and builds each downlink slot on the signal service's transmit thread.
#pragma once

#include <cstdint>
#include <vector>

#include "stacks/halyard/shell/layer3.h"
#include "stacks/halyard/shell/records.h"

namespace halyard {

// What the upper MAC gives for one received slot.
struct UplinkSlotResult {
  std::uint8_t ucCheckFlags = 0;        // not 0: a burst was decoded
  std::uint32_t ulBurstStart = 0;       // whole samples, four per symbol
  std::uint32_t ulBurstFinePosition = 0;  // 1/32 sample, the decoder's signed count as its 32 bits
  std::uint32_t ulSlotNumber = 0;       // the slot's uplink slot number
};

class IBsUmacLlc {
 public:
  virtual ~IBsUmacLlc() = default;

  // Attaches the upper-MAC part of the instance block (first word 1);
  // false when refused.
  virtual bool SetExternalInstanceData(void* instance_data) = 0;
  virtual void SetCallBackForMsgStatusIndication(LlcCallback callback, void* context) = 0;
  virtual void SetCfgData(StructCfgData* cfg) = 0;
  virtual void SetBsAieSupport(AieSupport* aie) = 0;

  // One message of layer 3, on the stack thread.
  virtual void HandleMsg(const StructBsTetraMsg& message) = 0;
  virtual void TriggerNewCfg() = 0;

  // One received slot stamped with downlink slot number `stamp`; the
  // processed slot goes to `processed`. The result is a receive timing
  // correction in pairs (0: none).
  virtual std::int32_t AddUplinkData(std::uint32_t stamp, const IqPair* samples,
                                     std::uint32_t count, UplinkSlotResult& result,
                                     ComplexSample* processed) = 0;
  // Builds the next downlink slot into `pairs` (680 pairs), its count into
  // `count`; the slot's TDMA slot number.
  virtual std::uint32_t GenerateNextDownlinkSlot(IqPair* pairs, std::uint32_t& count) = 0;

  // Runs `work` with the upper MAC's lock held, so that nothing the upper
  // MAC builds (a downlink slot on the transmit thread) changes its
  // instance data meanwhile; a token file's image is taken so.
  virtual void HoldWhile(void (*work)(void* context), void* context) { work(context); }
  // While the received I/Q is being recorded for the token file: the
  // recorded pairs, oldest first, as 32-bit entries (I then Q, 16 bits
  // each), and true. Called with the upper MAC held (inside HoldWhile or
  // one of its own entries).
  virtual bool IqRecordingImage(std::vector<std::uint8_t>& image) const {
    static_cast<void>(image);
    return false;
  }
};

}  // namespace halyard
