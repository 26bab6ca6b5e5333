// The layers the Capstan shell hosts, as the shell reaches them: the T1
// engine (CBsTestT1), which owns the timing of both streams and the physical
// layer, and the simple layer 3 (CBsTestSimpleL3). The shell meets them only
// through these operations and the records of records.h; the tests use
// doubles of both kept in the test tree.
#pragma once

#include <cstdint>

#include "platform/named_semaphore.h"
#include "stacks/capstan/records.h"
#include "stacks/framework/dsp_types.h"
#include "stacks/framework/trace_token.h"
#include "streaming/iq_stream.h"

namespace capstan {

// What AddDownlinkData reports of one received downlink slot beside its
// result (the downlink correction in 208 kS/s samples).
struct DownlinkSlotReport {
  std::uint8_t delivered = 0;       // decode status of the receive block (0: nothing)
  std::uint32_t burst_start = 0;    // capture word 1: burst timing offset in samples
  std::uint32_t burst_position = 0; // capture word 2: traced beside it
  std::int32_t uplink_shift = 0;    // uplink correction in 48 kS/s pairs
  std::uint32_t burst_slot = 0;     // slot number in the base station's numbering
};

class T1Engine {
 public:
  using StatusCallback = void (*)(const StructBsTestMsg* msg, void* context);

  // The engine's record in the copy's instance block; false when its first
  // word is not 1.
  virtual bool SetExternalInstanceData(void* data) = 0;
  virtual void SetCallBackForMsgStatusIndication(StatusCallback callback, void* context) = 0;
  virtual void HandleMsg(const StructBsTestMsg* msg) = 0;
  // Writes one uplink slot for slot number `slot`; the pairs written (680
  // for a normal slot, never more).
  virtual std::uint32_t GenerateNextUplinkSlot(IqPair* out, std::uint32_t slot) = 0;
  // One received downlink slot; the resampled burst (up to 1,020 samples)
  // goes to `burst` when it is not null.
  virtual std::int32_t AddDownlinkData(std::uint32_t slot, const IqPair* pairs, std::uint32_t count,
                                       stk::ComplexSample* burst, DownlinkSlotReport& report) = 0;
  // The I/Q capture trigger: three received slots from the next one with a
  // decoded burst are written to `path`. False when refused (no capture
  // here, or a path that does not fit).
  virtual bool ArmIqCapture(const char* path) {
    (void)path;
    return false;
  }
  // While the continuous downlink recording runs, a token file is the
  // recording: written to `path`, 0 or -1; 1 when no recording runs (the
  // pool is saved instead).
  virtual int SaveRecording(const char* path) {
    (void)path;
    return 1;
  }
  // The copy's trace, given before the record is attached.
  virtual void SetTrace(const stk::TokenBufferHandle* trace) { (void)trace; }
  // What a failed consistency check does beside its trace text: the copy's
  // pool saved as a token file (null: nothing). Called from the stack and
  // transmit threads with the engine's lock held, so it only asks for the
  // save.
  using FaultCallback = void (*)(void* context);
  virtual void SetFaultAction(FaultCallback fault, void* context) {
    (void)fault;
    (void)context;
  }

 protected:
  ~T1Engine() = default;
};

class Layer3 {
 public:
  using LlcCallback = void (*)(const StructBsTestMsg* msg, void* context);
  using ApiCallback = void (*)(const StructTetraDllSapBs* msg, void* context);
  // What a failed consistency check does beside its trace record: the
  // copy's pool saved as a token file.
  using FaultCallback = void (*)(void* context);

  // The copy's trace and its fault action (null: none); before the
  // instance data is attached.
  virtual void SetShellServices(const stk::TokenBufferHandle* trace, FaultCallback fault, void* context) {
    (void)trace;
    (void)fault;
    (void)context;
  }

  virtual bool SetExternalInstanceData(void* data) = 0;
  virtual void SetCallBackForLlc(LlcCallback callback, void* context) = 0;
  virtual void SetCallBackForApi(ApiCallback callback, void* context) = 0;
  virtual void HandleLlcMsg(const StructBsTestMsg* msg) = 0;
  virtual void HandleApiMsg(const StructTetraDllSapBs* msg) = 0;
  // Fills `out` (at least 152 bytes) with the status; always true.
  virtual bool GetL3Status(std::uint32_t* out, std::uint32_t size_bytes) = 0;
  // The shared status record and its semaphore between the copies; null
  // for either: the object's own.
  virtual bool SetSharedL3Status(StructBsTestStatusMessage* status, plat::NamedSemaphore* semaphore) = 0;
  virtual bool HasInstanceData() const = 0;

 protected:
  ~Layer3() = default;
};

}  // namespace capstan
