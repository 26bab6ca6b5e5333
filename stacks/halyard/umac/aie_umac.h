// Air-interface encryption in the upper MAC: the handlers of layer 3's key
// requests (reset with its confirm, delete, CCK links, main key), the key a
// PDU is encrypted with by what the cell broadcasts (security class 2 or 3,
// GCK support), the time tag of a key-stream segment, the one-entry segment
// cache and the XOR of its bits into a PDU. No key-stream generator is part
// of this system: a segment is used only when the cache holds it, and the
// upper MAC never fills the cache.
#pragma once

#include <cstdint>

#include "stacks/framework/trace_token.h"
#include "stacks/halyard/keystore/aie_support.h"
#include "stacks/halyard/shell/records.h"

namespace halyard::umac::aie {

// What the handlers read of the cell (the cell-mode parameters).
struct AieCell {
  bool cell_mode = false;           // working mode 2
  bool encryption_offered = false;  // BS service details
  std::uint8_t security_class = 0;  // 0: class 2 (static cipher key), else class 3
  std::uint8_t gck_supported = 0;
  std::uint16_t main_carrier = 0;
  std::uint16_t location_area = 0;
  std::uint8_t colour_code = 0;
};
AieCell AieCellOf(std::uint32_t mode, const std::uint8_t (&mode_params)[64]);

// The requests of layer 3. A reset or delete request whose entry count does
// not fit in the message is refused (traced, nothing done, no confirm).
// The reset's confirm (type 12) goes to `confirm`; true when one was built.
bool Raw_Aie_ResetAll(AieSupport* aie, const AieCell& cell, const StructBsTetraMsg& request,
                      StructBsTetraMsg& confirm, const stk::TokenBufferHandle* trace);
void Raw_Aie_DelKey(AieSupport* aie, const AieCell& cell, const StructBsTetraMsg& request,
                    const stk::TokenBufferHandle* trace);
void AieInstance_AddCck(AieSupport* aie, const AieCell& cell, const StructBsTetraMsg& request,
                        const stk::TokenBufferHandle* trace);
void Raw_Aie_SetMainKey(AieSupport* aie, const AieCell& cell, const StructBsTetraMsg& request,
                        const stk::TokenBufferHandle* trace);

// The encryption parameters of a PDU.
struct AieParams {
  std::uint8_t ucKind = 0;
  std::uint32_t ulKeyReference = 0;
  std::uint32_t ulLinkValue = 0;
  std::uint8_t aucCipherKey[10] = {};
  std::uint8_t ucKsg = 0;
};
// True when a PDU for `ssi` can be encrypted; `params` filled.
bool Raw_Aie_GetData(AieSupport* aie, const AieCell& cell, std::uint32_t ssi, AieParams& params,
                     const stk::TokenBufferHandle* trace);

// The key-stream segment cache (128 bytes of the instance data).
struct StructKssCache {
  std::uint8_t ucKind;
  std::uint8_t aucPad1[3];
  std::uint32_t ulKeyReference;
  std::uint32_t ulTimeTag;
  std::uint32_t ulUnused;
  std::uint8_t ucKsg;
  std::uint8_t aucPdu[54];
  std::uint8_t aucSegment[57];  // 456 bits, most significant first
};
static_assert(sizeof(StructKssCache) == 128);
// Kind 255, reference and time tag -1, generator 255: nothing matches.
void InitKssCache(StructKssCache& cache);

// The time tag of slot `n`: TN - 1, FN, MN, HN mod 32,768 and the direction
// (bit 28: uplink).
std::uint32_t AieTimeTag(std::uint32_t n, bool uplink);
// True when the cache holds the segment of this key, generator and slot.
bool Raw_Aie_GenerateKss(AieSupport* aie, const AieParams& params, bool uplink, std::uint32_t n,
                         const StructKssCache& cache, const stk::TokenBufferHandle* trace);
// XORs segment bits from `offset` into PDU bits first .. end - 1.
void Raw_Aie_ApplyKss(const StructKssCache& cache, std::uint32_t first, std::uint32_t end, std::uint32_t offset,
                      std::uint8_t* pdu);
// The address linked to an encrypted short identity, or -1.
std::uint32_t Raw_Aie_GetAddressOfEsi(AieSupport* aie, const AieCell& cell, std::uint32_t identity,
                                      const stk::TokenBufferHandle* trace);

}  // namespace halyard::umac::aie
