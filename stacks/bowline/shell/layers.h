// What the shell needs of the protocol layers: the DMR air interface (lower
// MAC, upper MAC, measurement) and the Tier III trunking control (layer 3,
// application layer). The shell creates them through MakeLayerSet, reaches
// them only through these interfaces, and calls them on its system thread
// and, in the direct sample exchange, on the streaming threads, always under
// the copy's instance lock. Each layer keeps its state in its area of the
// copy's Instance block.
#pragma once

#include <cstdint>
#include <memory>

#include "stacks/bowline/frontend/burst_stream.h"
#include "stacks/bowline/shell/records.h"

namespace bowline {

class CBowline_System;

class LowerMac {
 public:
  virtual ~LowerMac() = default;
  // Resets the lower MAC's area (slot records and sample area).
  virtual void Raw_Init_LMac(bool reinit) = 0;
};

class UpperMac {
 public:
  virtual ~UpperMac() = default;
  // Initialises the upper MAC's area: keep = false at start-up; true keeps
  // the physical mode, the slot-mask block and the slot counter.
  virtual void Raw_Init_Instance(bool keep) = 0;
  // Words: version, physical mode 0..3, a word for the physical layer.
  // Fills the physical sample area; true for modes 0 to 3 once the
  // physical-layer objects are made.
  virtual bool Set_Physical_Option(const std::uint32_t words[3]) = 0;
  // Writes at most *count samples in the sample area's format, writes back
  // how many; *burst points at the record of a generated slot, else null.
  virtual bool Raw_Generate_Slots(void* out, std::uint32_t* count, const SlotBurstRecord** burst) = 0;
  // Takes samples into the receiver; true, with *burst set, when a burst completed.
  virtual bool Raw_Receive_Samples(const void* samples, std::uint32_t count, const SlotBurstRecord** burst) = 0;
  // In the queued exchange, before received samples are handed over while
  // the service transmits: transmit pairs queued and not yet read by the
  // service, received pairs queued behind those handed over.
  virtual void Set_Air_Queues(std::uint32_t tx_queued, std::uint32_t rx_queued) = 0;
  // One message of the upper-MAC queue: disable, configuration, channel or
  // PDU request; other types are dropped.
  virtual void UMac_HandleMsg(const UMacMsg& msg) = 0;
  // The current uplink and downlink carrier frequencies kept in the upper
  // MAC's area (0 when not set); the burst stream takes them for a burst
  // that carries no frequency of its own.
  virtual CurrentFrequencies Current_Frequencies() = 0;
};

class Layer3 {
 public:
  virtual ~Layer3() = default;
  virtual void Raw_Init_L3(bool keep_tick) = 0;
  // A message of the layer-3 request queue (the application layer's).
  virtual void L3_HandleMsg_API(const BowlineL3Msg& msg) = 0;
  // A message of the layer-3 indication queue: confirm, PDU indication
  // (dispatched by its PDU kind) or slot tick; layer 3 resets its
  // per-message context first.
  virtual void L3_HandleMsg_UMac(const UMacMsg& msg) = 0;
};

class ApplicationLayer {
 public:
  virtual ~ApplicationLayer() = default;
  virtual void Raw_Init_Api(bool keep_tick) = 0;
  virtual void L3_HandleMsg_L3(const BowlineL3Msg& msg) = 0;
  virtual void Raw_L3_Handle_DLL_ConfigReq(const DllRequestMsg& msg) = 0;
  virtual void Raw_L3_Handle_DLL_CommandReg(const DllRequestMsg& msg) = 0;
  virtual void Raw_L3_Handle_DLL_PagingReq(const DllRequestMsg& msg) = 0;
  virtual void Raw_L3_Handle_DLL_SdsSendReq(const DllRequestMsg& msg) = 0;
  virtual void Raw_L3_Handle_DLL_DgnaReq(const DllRequestMsg& msg) = 0;
  virtual void Raw_L3_Handle_DLL_VoiceCallReq(const DllRequestMsg& msg) = 0;
  virtual void Raw_L3_Handle_DLL_VoiceCallTxReq(const DllRequestMsg& msg, std::uint32_t flags) = 0;
  // A DTMF request: the digit (word 3 of the message) is stored and the
  // DTMF request state set to 4.
  virtual void Raw_L3_Handle_DLL_DtmfReq(const DllRequestMsg& msg) = 0;
  // Writes the current 201 status words into `status`.
  virtual void API_Poll_Status(std::uint32_t status[kStatusWords]) = 0;
  // Takes the copy's new settings over.
  virtual void NewSettingsLoaded() = 0;
  // The stack side this copy configured has ended: the status no longer
  // says the site works.
  virtual void StackSideLost() = 0;
  // A new stack side runs in place of the one this copy configured: it is
  // handed the configuration in force again.
  virtual void StackSideStarted() = 0;
};

class Measurement {
 public:
  virtual ~Measurement() = default;
  // Points the engine at the results record it writes.
  virtual void AttachResults(DmrMeasurementResults* results) = 0;
  // Measures the captured burst data into the results; gives the validity bits.
  virtual void MeasureDmr(std::uint32_t* validity) = 0;
};

// The layer objects of one copy; a missing one leaves its messages unhandled.
struct LayerSet {
  std::unique_ptr<LowerMac> lmac;
  std::unique_ptr<UpperMac> umac;
  std::unique_ptr<Layer3> l3;
  std::unique_ptr<ApplicationLayer> api;
  std::unique_ptr<Measurement> meas;
};

// Creates the layers of `system`'s copy over its Instance block; defined by
// the library that links the shell.
LayerSet MakeLayerSet(CBowline_System& system);

}  // namespace bowline
