// The front end's service-access-point exports as the shell carries them
// out: the check of a raw SAP request (ApiSapWatch), its queueing into the
// shared request ring and the read of layer 3's indications; the eight array
// exports (the cell configuration and the seven layer-3 requests) with their
// SAP log lines, trace records, checks and queueing; and the status export
// with its one-shot groups. They run in the caller's process on its copy;
// the running copy's stack thread hands what they queue to layer 3.
#pragma once

#include <cstdint>

#include "stacks/framework/shell/copy_role.h"
#include "stacks/framework/shell/sap_log.h"
#include "stacks/framework/trace_token.h"
#include "stacks/halyard/shell/layer3.h"
#include "stacks/halyard/shell/records.h"
#include "stacks/halyard/shell/stack_steps.h"

namespace plat {
class NamedEvent;
}

namespace halyard {

// What an export reaches of the calling process's copy. `shared` null: the
// library did not start here (the instance is missing); `locks` and
// `api_msg` null: the ring's semaphore or the request event is missing.
struct FrontContext {
  stk::shell::SapLog* log = nullptr;
  const stk::TokenBufferHandle* trace = nullptr;
  StructSharedMemory* shared = nullptr;
  RingLocks* locks = nullptr;
  plat::NamedEvent* api_msg = nullptr;
  // Whether the key store has a key-stream generator: none has.
  bool ksg_supported = false;
  // The stack side's mark (null: no shared mapping): while no stack side
  // runs, the status shows no working cell.
  const stk::shell::StackSideMark* stack_side = nullptr;
};

// ---- Raw SAP requests and indications ------------------------------------

inline constexpr std::uint8_t REPORT_PARAMETER_FAILURE = 1;

// Checks a request field by field: true when it is rejected (a null request
// too). Its lines go to `log` (null: none).
bool ApiSapWatch(const StructTetraDllSap* request, stk::shell::SapLog::Call* log, const FrontContext& context);

// Queues a checked request: 0, or REPORT_PARAMETER_FAILURE when the library
// did not start, the check rejected it, the ring's wait failed or the ring
// was full.
std::uint8_t WriteTetraDllRequest(const FrontContext& context, const StructTetraDllSap* request);

// The oldest queued indication, its entry freed; word 0 TETRA_NONE when
// there is none. A null buffer is left alone.
void ReadTetraDllIndication(const FrontContext& context, StructTetraDllSap* indication);

// ---- The array exports ----------------------------------------------------

enum class ArrayExport : std::uint8_t {
  kConfig,               // Ext_Write_Config_To_TetraDll, 67 words
  kCommandRegistration,  // 2 words
  kPaging,               // 2 words
  kSds,                  // 137 words
  kDgna,                 // 22 words
  kVoiceCall,            // 8 words
  kVoiceCallTx,          // 3 words
  kDtmf,                 // 3 words
};
inline constexpr std::uint32_t kArrayExportCount = 8;

// The export's name, message type and word count.
struct ArrayExportInfo {
  const char* name;
  std::uint32_t type;
  std::uint32_t words;
};
const ArrayExportInfo& ArrayExportInfoOf(ArrayExport which);

// The whole call of an array export: 0 when its array was queued unchanged
// as one request of its type, -1 otherwise (null array, a failed check, no
// instance, the ring's wait failed, the ring full, the version changed
// during the wait).
std::int32_t WriteArrayRequest(const FrontContext& context, ArrayExport which, const std::uint32_t* words);

// The lowest downlink frequency the configuration accepts (the refusal's
// text names it).
inline constexpr std::uint32_t kLowestDownlinkFrequency = 30000000;

// ---- Status -----------------------------------------------------------------

inline constexpr std::uint32_t kStatusWords = 199;

// Layer 3's copy of the shared status for the front end (the caller holds
// the status semaphore): words 1..198 of `destination` cleared and word 0
// set to 1; with a shared record, words 0..2 copied and then each group by
// its present word, the one-shot groups (a request result, a DTMF digit, a
// received SDS) cleared in the shared record as they are handed out.
void CopySharedStatus(StructStatusMessage* shared, std::uint32_t* destination);

// The status export: the copy through layer 3 (`l3` null: no layer-3
// object, the array reads as no shared record), its log lines and records.
void ReadStatusMsg(const FrontContext& context, IBsSimpleL3* l3, std::uint32_t* status);

}  // namespace halyard
