#include "stacks/halyard/umac/aie_umac.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "stacks/halyard/keystore/key_table.h"
#include "stacks/halyard/umac/bs_umac_llc.h"

namespace halyard::umac::aie {
namespace {

constexpr std::uint8_t kBsServiceAirEncryption = 2;
constexpr std::size_t kEntriesAt = 4;
constexpr std::size_t kConfirmClearedBytes = 644;
constexpr std::size_t kConfirmEntryBytes = 20;

const std::uint8_t* Bytes(const StructBsTetraMsg& m) { return reinterpret_cast<const std::uint8_t*>(&m); }

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

AieKeyRequest EntryAt(const StructBsTetraMsg& m, std::size_t k) {
  AieKeyRequest r;
  std::memcpy(&r, Bytes(m) + kEntriesAt + k * sizeof r, sizeof r);
  return r;
}

void Text(std::uint32_t id, const char* text, const stk::TokenBufferHandle* trace) {
  stk::Trace_WriteText(id, text, trace);
}

// The trace of one key entry by its kind (ids for kinds 1, 2, 3, 4, other).
void TraceEntry(const AieKeyRequest& e, const std::uint32_t (&ids)[5], const stk::TokenBufferHandle* trace) {
  switch (e.ucKind) {
    case AieKey_Sck: stk::Trace_WriteValues(ids[0], e.usNumber, e.usVersion, 0, 0, trace); break;
    case AieKey_Dck: stk::Trace_WriteValue(ids[1], e.ulAddress, trace); break;
    case AieKey_Cck: stk::Trace_WriteValue(ids[2], e.usVersion, trace); break;
    case AieKey_Gck: stk::Trace_WriteValues(ids[3], e.usNumber, e.usVersion, e.ulAddress, 0, trace); break;
    default: stk::Trace_WriteValues(ids[4], e.ucKind, e.usNumber, e.usVersion, e.ulAddress, trace); break;
  }
}

// A request whose entries do not fit in the message is refused.
int CheckedCount(const StructBsTetraMsg& request, const stk::TokenBufferHandle* trace) {
  const int count = keystore::AieRequestEntryCount(Bytes(request), sizeof request);
  if (count < 0) Text(0x010802B2, "AIE request: more entries than the message holds!", trace);
  return count;
}

}  // namespace

AieCell AieCellOf(std::uint32_t mode, const std::uint8_t (&m)[64]) {
  AieCell c;
  c.cell_mode = mode == 2;
  c.encryption_offered = (U16(m + 32) & kBsServiceAirEncryption) != 0;
  c.gck_supported = m[41];
  c.security_class = m[44];
  c.main_carrier = U16(m + 16);
  c.location_area = U16(m + 28);
  c.colour_code = m[3];
  return c;
}

bool Raw_Aie_ResetAll(AieSupport* aie, const AieCell& cell, const StructBsTetraMsg& request,
                      StructBsTetraMsg& confirm, const stk::TokenBufferHandle* trace) {
  const std::uint8_t reset = Bytes(request)[1];
  stk::Trace_WriteValue(0x02080287, reset, trace);
  const int count = CheckedCount(request, trace);
  if (count < 0) return false;
  if (reset != 0) {
    Text(0x01080288, "Reset all AIE data", trace);
    if (aie != nullptr) aie->AieInstance_Clear();
  }
  auto* out = reinterpret_cast<std::uint8_t*>(&confirm);
  std::memset(out, 0, kConfirmClearedBytes);
  out[0] = BsTetraMsgType_AieResetConfirm;
  static constexpr std::uint32_t kIds[5] = {0x00080289, 0x0208028A, 0x0208028B, 0x0008028C, 0x0008028D};
  for (int k = 0; k < count; ++k) {
    const AieKeyRequest e = EntryAt(request, static_cast<std::size_t>(k));
    TraceEntry(e, kIds, trace);
    std::int32_t result = -1;
    if (!cell.cell_mode) {
      Text(0x0108028E, "Not in DodOd mode!", trace);
    } else if (aie == nullptr) {
      Text(0x0108028F, "No AIE support class assigned!", trace);
    } else {
      result = aie->AieInstance_Add(e);
    }
    // 32 results fit the cleared part; more go on into the message.
    std::uint8_t* r = out + 4 + static_cast<std::size_t>(out[1]) * kConfirmEntryBytes;
    if (r + kConfirmEntryBytes <= out + sizeof confirm) {
      r[0] = e.ucKind;
      std::memcpy(r + 2, &e.usNumber, 2);
      std::memcpy(r + 4, &e.usVersion, 2);
      std::memcpy(r + 8, &e.ulAddress, 4);
      std::memcpy(r + 12, &result, 4);
      ++out[1];
    }
    stk::Trace_WriteValue(0x02080290, static_cast<std::uint32_t>(result), trace);
  }
  return true;
}

void Raw_Aie_DelKey(AieSupport* aie, const AieCell& cell, const StructBsTetraMsg& request,
                    const stk::TokenBufferHandle* trace) {
  Text(0x01080291, "Raw_Aie_DelKey()", trace);
  const int count = CheckedCount(request, trace);
  static constexpr std::uint32_t kIds[5] = {0x00080292, 0x02080293, 0x02080294, 0x00080295, 0x00080296};
  for (int k = 0; k < count; ++k) {
    AieKeyRequest e = EntryAt(request, static_cast<std::size_t>(k));
    TraceEntry(e, kIds, trace);
    if (!cell.cell_mode) {
      Text(0x01080297, "Not in DodOd mode!", trace);
    } else if (aie == nullptr) {
      Text(0x01080298, "No AIE support class assigned!", trace);
    } else {
      AieKeyRequest only{};
      only.ucKind = e.ucKind;
      only.usNumber = e.usNumber;
      only.usVersion = e.usVersion;
      only.ulAddress = e.ulAddress;
      aie->AieInstance_Del(only);
    }
  }
}

void AieInstance_AddCck(AieSupport* aie, const AieCell& cell, const StructBsTetraMsg& request,
                        const stk::TokenBufferHandle* trace) {
  const std::uint8_t* m = Bytes(request);
  const std::uint32_t n = m[2];
  stk::Trace_WriteValue(0x02080299, n, trace);
  if (!cell.cell_mode) return Text(0x0108029A, "Not in DodOd mode!", trace);
  if (aie == nullptr) return Text(0x0108029B, "No AIE support class assigned!", trace);
  if (m[1] != 0) {
    Text(0x0108029C, "Clean all old CCK/GCK links", trace);
    aie->AieInstance_ClearCckLinks();
  }
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint32_t ssi = U32(m + kEntriesAt + 4 * k);
    stk::Trace_WriteValue(0x0208029D, ssi, trace);
    const auto main = aie->AieInstance_GetMainKey();
    const bool linked = main && main->ucKind == AieKey_Cck && aie->Raw_AieInstance_LinkAddress(0, ssi);
    Text(0x8100000E, "~#-AieInstance_AddCck: End", trace);
    if (!linked) Text(0x0108029E, "Can not assign SSI to CCK!", trace);
  }
}

void Raw_Aie_SetMainKey(AieSupport* aie, const AieCell& cell, const StructBsTetraMsg& request,
                        const stk::TokenBufferHandle* trace) {
  const std::uint32_t r = U32(Bytes(request) + 4);
  stk::Trace_WriteValue(0x0208029F, r, trace);
  if (!cell.cell_mode) return Text(0x010802A0, "Not in DodOd mode!", trace);
  if (aie == nullptr) return Text(0x010802A1, "No AIE support class assigned!", trace);
  bool failed = false;
  {
  const AieSupport::StoreLock lock(*aie);
  stk::Trace_WriteValues(0x00000015, r, cell.main_carrier, cell.location_area, cell.colour_code, trace);
  AieKeyStore* s = lock.store();
  if (s == nullptr || r >= kAieKeyEntries) return;
  const AieKeyEntry e = s->astEntry[r];
  if ((e.ucFlags & kAieKeyValueStored) == 0 || (e.ucKind != AieKey_Sck && e.ucKind != AieKey_Cck)) return;
  s->stCurrent.alReference[0] = e.usVersion;
  s->stCurrent.usField1 = cell.main_carrier;
  s->stCurrent.usField2 = cell.location_area;
  s->stCurrent.ucField3 = cell.colour_code;
  const std::uint32_t own = s->astEntry[0].ulEntry;
  s->astEntry[0] = e;
  s->astEntry[0].ulEntry = own;
  std::fill(std::begin(s->aulFourth), std::end(s->aulFourth), kAieNone);
  const std::uint32_t links = std::min(s->ulLinkCount, kAieLinkRows);
  for (std::uint32_t k = 0; k < links; ++k) {
    if (s->aulThird[k] == kAieNone) continue;
    // Encrypted short identities are not supported.
    s->aulThird[k] = kAieNone;
    Text(0x0100001D, "Raw_AieInstance_SetEsi(): not supported", trace);
    failed = true;
  }
  if (!aie->AieInstance_ClearKeyFlags()) failed = true;
  }
  if (failed) Text(0x010802A2, "Can not set main key!", trace);
}

bool Raw_Aie_GetData(AieSupport* aie, const AieCell& cell, std::uint32_t ssi, AieParams& p,
                     const stk::TokenBufferHandle* trace) {
  if (!cell.encryption_offered) {
    Text(0x010802A5, "Raw_Aie_GetData: Encryption not enabled in MLE broadcast!", trace);
    return false;
  }
  if (aie == nullptr) {
    Text(0x010802A6, "Raw_Aie_GetData: No support class!", trace);
    return false;
  }
  std::uint32_t link = kAieNone;
  const auto linked = aie->AieInstance_FindLink(ssi, &link);
  if (!linked || *linked >= kAieKeyEntries) {
    stk::Trace_WriteValue(0x020802A7, ssi, trace);
    return false;
  }
  p.ulLinkValue = link;
  AieKeyEntry key;
  {
    const AieSupport::StoreLock lock(*aie);
    key = lock.store()->astEntry[*linked];
  }
  p.ucKsg = key.ucFlags % 16;
  if (cell.security_class == 0) {
    const auto main = aie->AieInstance_GetMainKey();
    if (!main) {
      Text(0x010802A8, "Raw_Aie_GetData: Can not get SCK!", trace);
      return false;
    }
    key = *main;
  }
  p.ucKind = key.ucKind;
  p.ulKeyReference = key.ulEntry;
  if ((key.ucFlags & kAieKeyEckGenerated) == 0) {
    Text(0x010802A9, "Raw_Aie_GetData: No generated ECK!", trace);
    return false;
  }
  std::memcpy(p.aucCipherKey, key.aucValue, sizeof p.aucCipherKey);
  stk::Trace_WriteValues(0x000802AA, p.ucKind, p.ulLinkValue, p.ulKeyReference, p.ucKsg, trace);
  const bool class2 = cell.security_class == 0;
  if (p.ucKind == AieKey_Sck && !class2) {
    Text(0x010802AB, "Raw_Aie_GetData: SCK can not used for broadcasted class 3!", trace);
    return false;
  }
  if (p.ucKind == AieKey_Gck && cell.gck_supported == 0) {
    Text(0x010802AC, "Raw_Aie_GetData: GCK is not enabled in broadcast!", trace);
    return false;
  }
  if (class2 && (p.ucKind == AieKey_Dck || p.ucKind == AieKey_Cck || p.ucKind == AieKey_Gck)) {
    Text(0x010802AD, "Raw_Aie_GetData: CCK/DCK/GCK can not used for for broadcasted class 2!", trace);
    return false;
  }
  return true;
}

void InitKssCache(StructKssCache& c) {
  std::memset(&c, 0, sizeof c);
  c.ucKind = 255;
  c.ulKeyReference = kAieNone;
  c.ulTimeTag = kAieNone;
  c.ucKsg = 255;
}

std::uint32_t AieTimeTag(std::uint32_t n, bool uplink) {
  const std::uint32_t tn = n % 4 + 1, fn = (n % 72) / 4 + 1, mn = (n % 4320) / 72 + 1, hn = n / 4320;
  return (tn - 1) | fn << 2 | mn << 7 | (hn % 32768) << 13 | (uplink ? 1u : 0u) << 28;
}

bool Raw_Aie_GenerateKss(AieSupport* aie, const AieParams& p, bool uplink, std::uint32_t n,
                         const StructKssCache& cache, const stk::TokenBufferHandle* trace) {
  if (p.ucKind < 1 || p.ucKind > 4 || p.ucKsg > 15) {
    Text(0x010802AF, "Raw_Aie_GenerateKss: No AIE settings!", trace);
    return false;
  }
  const std::uint32_t tag = AieTimeTag(n, uplink);
  if (cache.ulTimeTag == tag && cache.ulKeyReference == p.ulKeyReference && cache.ucKind == p.ucKind &&
      cache.ucKsg == p.ucKsg) {
    return true;
  }
  if (aie == nullptr) return false;
  // No key-stream generator is supported.
  const AieSupport::StoreLock lock(*aie);
  if (lock.store() != nullptr) stk::Trace_WriteValue(0x02000016, p.ucKsg, trace);
  return false;
}

void Raw_Aie_ApplyKss(const StructKssCache& cache, std::uint32_t first, std::uint32_t end, std::uint32_t offset,
                      std::uint8_t* pdu) {
  const auto bit = [](const std::uint8_t* bytes, std::uint32_t at) { return (bytes[at / 8] >> (7 - at % 8)) & 1u; };
  std::uint32_t k = offset;
  for (std::uint32_t p = first; p < end;) {
    const std::uint32_t c = std::min<std::uint32_t>(end - p, 32);
    for (std::uint32_t i = 0; i < c; ++i, ++p, ++k) {
      if (k >= sizeof cache.aucSegment * 8) return;  // past the segment
      if (bit(cache.aucSegment, k) != 0) pdu[p / 8] ^= static_cast<std::uint8_t>(0x80u >> (p % 8));
    }
  }
}

std::uint32_t Raw_Aie_GetAddressOfEsi(AieSupport* aie, const AieCell& cell, std::uint32_t identity,
                                      const stk::TokenBufferHandle* trace) {
  if (!cell.encryption_offered) {
    Text(0x010802B0, "Raw_Aie_GetData: Encryption not enabled in MLE broadcast!", trace);
    return kAieNone;
  }
  if (aie == nullptr) {
    Text(0x010802B1, "Raw_Aie_GetData: No support class!", trace);
    return kAieNone;
  }
  const AieSupport::StoreLock lock(*aie);
  const AieKeyStore* s = lock.store();
  if (s == nullptr) return kAieNone;
  const std::uint32_t links = std::min(s->ulLinkCount, kAieLinkRows);
  for (std::uint32_t k = 0; k < links; ++k) {
    if (s->aulThird[k] == identity) return s->aulAddress[k];
  }
  return kAieNone;
}

}  // namespace halyard::umac::aie

namespace halyard::umac {

bool CBsUmacLlc::Raw_Uplink_Decrypt(const aie::AieParams& params, const std::uint8_t* bits, std::uint32_t start,
                                    std::uint32_t length, std::uint32_t slot, bool second_half) {
  aie::StructKssCache& cache = data_->stKssCache;
  if (start + length > sizeof cache.aucPdu * 8) return false;  // beyond a slot's bits
  if (!aie::Raw_Aie_GenerateKss(aie_, params, true, slot, cache, trace_)) return false;
  std::memcpy(cache.aucPdu, bits, sizeof cache.aucPdu);
  aie::Raw_Aie_ApplyKss(cache, start, start + length, second_half ? 216 : 0, cache.aucPdu);
  return true;
}

std::uint8_t CBsUmacLlc::Raw_Build_EncryptionModeField(std::int8_t mode) {
  if (mode <= 0) return 0;
  std::optional<AieKeyEntry> main;
  if (aie_ != nullptr) main = aie_->AieInstance_GetMainKey();
  if (!main) {
    TraceText(0x010801F2, "Raw_Build_Part_MacResource_Header(): Minimum encryption info not present");
    return 1;
  }
  return (main->usVersion & 1u) != 0 ? 3 : 2;
}

bool CBsUmacLlc::Raw_Downlink_KeyStream(std::uint32_t address) {
  aie::AieParams params;
  return aie::Raw_Aie_GetData(aie_, aie::AieCellOf(data_->ulUmacMode, data_->stModeParams), address, params, trace_) &&
         aie::Raw_Aie_GenerateKss(aie_, params, false, data_->ulSlotCounter, data_->stKssCache, trace_);
}

std::uint32_t CBsUmacLlc::Raw_Downlink_KssOffset(std::uint32_t first) const {
  // Two half-slot blocks: the second block takes the segment from its bit 216.
  const bool halves = send_burst_kind_ == phy::kBurstSync || send_burst_kind_ == phy::kBurstStchStch;
  return halves && first >= 216 ? 216 : 0;
}

}  // namespace halyard::umac
