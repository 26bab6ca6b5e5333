// Layer 3 of the emulated cell as the shell reaches it: the entry points of
// the one layer-3 object of a copy. Layer 3 and the upper MAC never call each
// other: each hands its StructBsTetraMsg messages to the callback the shell
// registered, which queues them for the stack thread; front-end requests
// reach layer 3 from the shared request ring, its indications go back
// through the API callback.
#pragma once

#include <cstdint>

#include "stacks/halyard/shell/records.h"

namespace plat {
class NamedSemaphore;
}

namespace halyard {

// The air-interface encryption support shared by layer 3 and the upper MAC
// (the key store); a missing object means no key data.
class AieSupport;

using LlcCallback = void (*)(const StructBsTetraMsg& message, void* context);
// Layer 3's two callbacks answer whether the message was queued: false when
// its ring's wait timed out or the ring was full (nothing was written).
using L3LlcCallback = bool (*)(const StructBsTetraMsg& message, void* context);
using ApiCallback = bool (*)(const StructTetraDllSap& message, void* context);

// A key of layer 3's key table.
struct AieKeyRecord {
  std::uint8_t ucKind;
  std::uint8_t ucPad;
  std::uint16_t usNumber;
  std::uint16_t usVersion;  // key version or CCK identifier
  std::uint8_t aucValue[10];
  std::uint32_t ulMark;
};
static_assert(sizeof(AieKeyRecord) == 20);

// A mobile of layer 3's key table (the first 24 bytes are what a caller gives).
struct AieMobileRecord {
  std::uint32_t ulAddress;
  std::uint16_t usIdentity1;
  std::uint16_t usIdentity2;
  std::uint8_t aucKeyMaterial[16];
  std::uint8_t ucFlags;
  std::uint8_t aucKept[11];
};
static_assert(sizeof(AieMobileRecord) == 36);

class IBsSimpleL3 {
 public:
  virtual ~IBsSimpleL3() = default;

  // Attaches the copy's configuration record.
  virtual void SetCfgData(StructCfgData* cfg) = 0;
  // Attaches the layer-3 part of the instance block (its first word set to 1
  // by the caller); false when refused. Requests are handled only while it
  // is attached.
  virtual bool SetExternalInstanceData(void* instance_data) = 0;
  virtual bool IsAttached() const = 0;
  virtual void SetBsAieSupport(AieSupport* aie) = 0;
  virtual void SetCallBackForLlc(L3LlcCallback callback, void* context) = 0;
  virtual void SetCallBackForApi(ApiCallback callback, void* context) = 0;

  // One message of the upper MAC, on the stack thread.
  virtual void HandleLlcMsg(const StructBsTetraMsg& message) = 0;
  // One front-end request, on the running stack thread; then the status
  // record is brought up to date.
  virtual void Raw_SL3_Handle_ApiMsg(const StructTetraDllSap& request) = 0;
  virtual void Raw_SL3_GenerateStatus() = 0;
  // Applies the configuration attached with SetCfgData after a take-over.
  virtual void TriggerNewCfg() = 0;

  // The status record in the shared mapping, guarded by `semaphore`.
  virtual void SetSharedL3Status(StructStatusMessage* status, plat::NamedSemaphore* semaphore) = 0;
  // Copies the status for the front end (`size` bytes at `destination`,
  // at least 796); true in every case.
  virtual bool GetSharedL3Status(void* destination, std::uint32_t size) = 0;

  // Layer 3's own lock, taken by a settings load before the upper MAC's.
  virtual void LockCfg() = 0;
  virtual void UnlockCfg() = 0;

  // The key table of the calling process's copy.
  virtual bool Aie_SetKeyData(const AieKeyRecord* key) = 0;
  virtual bool Aie_SetMobileData(const AieMobileRecord* mobile) = 0;
  // The key table itself (2,208 bytes: key count, 20 keys, mobile count, 50
  // mobiles), which the key-store exports work on; null while the layer has
  // no instance data or no table.
  virtual void* AieKeyTable() { return nullptr; }
};

}  // namespace halyard
