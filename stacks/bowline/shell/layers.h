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
  // Initialises the upper MAC's area: false at start-up, true on a disable message.
  virtual void Raw_Init_Instance(bool reinit) = 0;
  // Words: version, physical option 0..3, a word for the physical layer.
  // Fills the PhysicalSettings record; true for options 0 to 3 once the
  // physical-layer objects are made.
  virtual bool Set_Physical_Option(const std::uint32_t words[3]) = 0;
  // Writes at most *count samples in the exchange mode's format, writes back
  // how many; *burst points at the record of a completed burst, else null.
  virtual bool Raw_Generate_Slots(void* out, std::uint32_t* count, const DmrBurstRecord** burst) = 0;
  // Takes samples into the receiver; true, with *burst set, when a burst completed.
  virtual bool Raw_Receive_Samples(const void* samples, std::uint32_t count, const DmrBurstRecord** burst) = 0;
  virtual void Raw_Handle_Req_Cfg(const UMacMsg& msg) = 0;
  virtual void Raw_Handle_Req_Channel(const UMacMsg& msg) = 0;
  virtual void Raw_Handle_Req_Pdu(const UMacMsg& msg) = 0;
  // Drops every queued send request of slot 0 or 1.
  virtual void Raw_ClearAllSendRequest(unsigned slot) = 0;
  // The current uplink and downlink carrier frequencies kept in the upper
  // MAC's area (0 when not set); the burst stream takes them for a burst
  // that carries no frequency of its own.
  virtual CurrentFrequencies Current_Frequencies() = 0;
};

class Layer3 {
 public:
  virtual ~Layer3() = default;
  virtual void Raw_Init_L3(bool reinit) = 0;
  virtual void L3_HandleMsg_API(const BowlineL3Msg& msg) = 0;
  virtual void Raw_Handle_UMac_Confirm(const UMacMsg& msg) = 0;
  virtual void Raw_Handle_CSBK(const UMacMsg& msg) = 0;
  virtual void Raw_Handle_UDT(const UMacMsg& msg) = 0;
  virtual void Raw_Slot_State_Voice_UMac_Pdu(const UMacMsg& msg) = 0;
  virtual void Raw_Handle_Timer(const UMacMsg& msg) = 0;
};

class ApplicationLayer {
 public:
  virtual ~ApplicationLayer() = default;
  virtual void Raw_Init_Api(bool reinit) = 0;
  virtual void L3_HandleMsg_L3(const BowlineL3Msg& msg) = 0;
  virtual void Raw_L3_Handle_DLL_ConfigReq(const DllRequestMsg& msg) = 0;
  virtual void Raw_L3_Handle_DLL_CommandReg(const DllRequestMsg& msg) = 0;
  virtual void Raw_L3_Handle_DLL_PagingReq(const DllRequestMsg& msg) = 0;
  virtual void Raw_L3_Handle_DLL_SdsSendReq(const DllRequestMsg& msg) = 0;
  virtual void Raw_L3_Handle_DLL_DgnaReq(const DllRequestMsg& msg) = 0;
  virtual void Raw_L3_Handle_DLL_VoiceCallReq(const DllRequestMsg& msg) = 0;
  virtual void Raw_L3_Handle_DLL_VoiceCallTxReq(const DllRequestMsg& msg, std::uint32_t flags) = 0;
  // A DTMF request: the digit is stored and the DTMF request state set to 4.
  virtual void Raw_L3_Handle_DLL_DtmfReq(std::uint32_t digit) = 0;
  // Writes the current 201 status words into `status`.
  virtual void API_Poll_Status(std::uint32_t status[kStatusWords]) = 0;
  // Takes the copy's new settings over.
  virtual void NewSettingsLoaded() = 0;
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
