// The authentication exchanges with the mobiles (EN 300 392-7 4.4): each
// stops where the algorithm step would run, as the system has no TETRA
// authentication algorithm, and ends in the failure handling.
#include "stacks/halyard/layer3/aie_layer3.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "platform/random.h"
#include "stacks/halyard/keystore/key_table.h"
#include "stacks/halyard/layer3/bs_simple_l3.h"
#include "stacks/halyard/layer3/l3_handlers.h"

namespace halyard::l3 {

namespace {

constexpr std::uint8_t kAuthenticationFailed = 6;

StructAuthInstance* Instances(StructSimpleL3Instance& r) {
  static_assert(sizeof(r.stAie.aucAuthentication) == 4 * sizeof(StructAuthInstance));
  return reinterpret_cast<StructAuthInstance*>(r.stAie.aucAuthentication);
}

}  // namespace

StructAuthInstance* CL3Handlers::Aie_FindAuthInstance(const stSsi& a, bool create) {
  StructAuthInstance* all = Instances(R());
  const bool in_cell = a.ItsiMcc == l3_.CellMcc() && a.ItsiMnc == l3_.CellMnc();
  for (std::size_t k = 0; k < 4; ++k) {
    StructAuthInstance& i = all[k];
    if (i.Kind == Authentication_None) continue;
    if ((i.Address.Ssi == a.Ssi && in_cell) ||
        (i.Address.ItsiSsi == a.ItsiSsi && i.Address.ItsiMcc == a.ItsiMcc && i.Address.ItsiMnc == a.ItsiMnc)) {
      return &i;
    }
  }
  if (!create) return nullptr;
  for (std::size_t k = 0; k < 4; ++k) {
    if (all[k].Kind == Authentication_None) return &all[k];
  }
  return nullptr;
}

// Bytes of the project's generator, shifted by a rotating amount taken from
// the tick count.
void CL3Handlers::Aie_RandomBytes(std::uint8_t* out, std::size_t count, bool seed) {
  const std::uint32_t tick = plat::TickCount32();
  if (seed) plat::SeedRand15(tick);
  unsigned shift = (tick >> 16) & 7;
  for (std::size_t k = 0; k < count; ++k) {
    out[k] = static_cast<std::uint8_t>(plat::Rand15() >> shift);
    shift = (shift + 1) % 8;
  }
}

bool CL3Handlers::Aie_AuthenticateMs(StructAuthInstance& a) {
  a.Kind = Authentication_SwmiAuthenticatesMs;
  Aie_RandomBytes(a.Rand1, sizeof a.Rand1, true);
  Aie_RandomBytes(a.Rs, sizeof a.Rs, false);
  a.Flags |= kAuthRand1Generated | kAuthRsGenerated;
  l3_.TraceValues(a.Rand1[0], a.Rand1[9], a.Rs[0], a.Rs[9]);
  l3_.TraceText("ta11_21_41_algorithm(): not supported");
  l3_.TraceText("TA11 not supported!");
  return false;
}

bool CL3Handlers::Aie_AuthenticateMsInitiated(StructAuthInstance& a, bool mutual) {
  l3_.TraceText(mutual ? "Authentication initiated by MS (Registration), make mutual"
                       : "Authentication initiated by MS (Registration)");
  a.Kind = mutual ? Authentication_MutualByMs : Authentication_MsAuthenticatesSwmi;
  Aie_RandomBytes(a.Rs, sizeof a.Rs, true);
  Aie_RandomBytes(a.Rand1, sizeof a.Rand1, false);
  a.Flags |= kAuthRand1Generated | kAuthRsGenerated;
  l3_.TraceValues(a.Rand1[0], a.Rand1[9], a.Rs[0], a.Rs[9]);
  l3_.TraceText("ta11_21_41_algorithm(): not supported");
  l3_.TraceText("TA11 not supported!");
  return false;
}

// Class-of-MS bits 5 to 7 tell the air-interface encryption the mobile
// supports, bit 9 that it supports authentication.
int CL3Handlers::Raw_Aie_NeedAuthentication(const StructMsInstance& ms, std::uint8_t& cause) {
  constexpr std::uint8_t kCauseCipheringNotSupported = 14;
  constexpr std::uint8_t kCauseNoCipherKsg = 18;
  if (((ms.ClassOfMs >> 5) & 7u) == 0) {
    l3_.TraceText("Raw_Aie_NeedAuthentication(): Mobile does not support AIE");
    return -1;
  }
  if (ms.CipherMode == 1) {
    // The mobile's key-stream generator: none is supported.
    l3_.TraceValue(ms.CipheringParameters[0]);
    cause = kCauseCipheringNotSupported;
    return -1;
  }
  if (ms.CipherMode == 0) {
    l3_.TraceText("Raw_Aie_NeedAuthentication(): No ITSI attach, and unknown ciphering (in clear)!");
    cause = kCauseNoCipherKsg;
    return -1;
  }
  if (ms.AuthenticationFlag != 0) {
    l3_.TraceText("Raw_Aie_NeedAuthentication(): Mobile already successfully authenticated (in clear).");
    return 0;
  }
  if ((ms.ClassOfMs & (1u << 9)) != 0) {
    l3_.TraceText("Raw_Aie_NeedAuthentication(): Start authentication (in clear)");
    return 1;
  }
  l3_.TraceText("Raw_Aie_NeedAuthentication(): No o authentication is supported (in clear)");
  return 0;
}

bool CL3Handlers::Aie_HandleRegistrationAuthentication(StructMsInstance& ms, const StructL2Header& h,
                                                       const StructTetraDllSap& registration, bool group_flag) {
  // Words of the registration indication: the authentication uplink element
  // with RAND2 (w54 set, its bytes from w55).
  constexpr std::size_t kRand2Present = 54, kRand2 = 55;
  StructAuthInstance* a = Aie_FindAuthInstance(ms.Address, true);
  if (a == nullptr) {
    l3_.TraceText("No free instances!");
    return false;
  }
  std::memset(a, 0, sizeof *a);
  a->Address = ms.Address;
  std::memcpy(a->Context, &h, sizeof h);
  std::memcpy(a->Registration, registration.aulWords, sizeof a->Registration);
  a->Origin = 1;
  a->RegistrationFailure = group_flag ? 1 : 0;
  auto* table = static_cast<keystore::StructAieKeyTable*>(l3_.AieKeyTable());
  if (table == nullptr ||
      keystore::Aie_FindMobileData(*table, ms.Address.ItsiSsi, ms.Address.ItsiMcc, ms.Address.ItsiMnc) == nullptr) {
    l3_.TraceText("No K data!");
  } else if (W(registration, kRand2Present) == 1) {
    std::memcpy(a->Rand2, reinterpret_cast<const std::uint8_t*>(&registration) + 4 * kRand2, sizeof a->Rand2);
    a->Flags |= kAuthRand2Received;
    l3_.TraceValues(a->Rand2[0], a->Rand2[9], 0, 0);
    // The mobile's own challenge waits for a later indication of the mobile.
    return Aie_AuthenticateMsInitiated(*a, true);
  } else if (Aie_AuthenticateMs(*a)) {
    return true;
  }
  Aie_AuthenticationFailed(*a, kAuthenticationFailed);
  return false;
}

void CL3Handlers::Aie_AuthenticationFailed(StructAuthInstance& a, std::uint8_t cause) {
  l3_.TraceText("Authentication: Failed");
  StructMsInstance* ms = l3_.Mobiles().Raw_Instance_Get(a.Address.ItsiSsi, a.Address.ItsiMcc, a.Address.ItsiMnc, false);
  if (ms != nullptr) {
    if (ms->LastRequestType >= TETRA_D_AUTHENTICATION_DEMAND_REQUEST &&
        ms->LastRequestType <= TETRA_D_AUTHENTICATION_RESULT_REQUEST) {
      ms->LastRequestType = 0;
      ms->LastRequestHandle = 0;
    }
    ms->SecurityState = -1;
    l3_.TraceValue(static_cast<std::uint32_t>(static_cast<std::int32_t>(ms->SecurityState)));
    if (a.Origin == 1) {
      StructTetraDllSap registration{};
      registration.ulType = TETRA_REGISTRATION_INDICATION;
      std::memcpy(registration.aulWords, a.Registration, sizeof a.Registration);
      StructL2Header h{};
      std::memcpy(&h, a.Context, sizeof h);
      l3_.Raw_Registration_Reject(ms, registration, h, cause);
    }
  }
  std::memset(&a, 0, sizeof a);
}

void CL3Handlers::Aie_HandleAuthenticationIndication() {
  StructSimpleL3Instance& r = R();
  const StructTetraDllSap& ind = r.stIndication;
  const StructL2Header h = l3_.ReceivedHeader();
  StructMsInstance* ms = l3_.Mobiles().Raw_Instance_Get(h.ulAddress, l3_.CellMcc(), l3_.CellMnc(), false);
  if (ms == nullptr) return;  // the intake commanded a registration already
  auto* table = static_cast<keystore::StructAieKeyTable*>(l3_.AieKeyTable());
  auto k_data = [&]() {
    const bool found = table != nullptr && keystore::Aie_FindMobileData(*table, ms->Address.ItsiSsi,
                                                                        ms->Address.ItsiMcc, ms->Address.ItsiMnc) != nullptr;
    if (!found) l3_.TraceText("No K data!");
    return found;
  };
  auto take = [&]() {
    StructAuthInstance* a = Aie_FindAuthInstance(ms->Address, true);
    if (a != nullptr && a->Kind == Authentication_None) {
      std::memset(a, 0, sizeof *a);
      a->Address = ms->Address;
      std::memcpy(a->Context, &h, sizeof h);
    }
    return a;
  };
  StructAuthInstance* a = nullptr;
  bool answer_with_fail = false;
  switch (ind.ulType) {
    case TETRA_U_AUTHENTICATION_DEMAND_INDICATION:
      l3_.TraceText("Authentication initiated by MS (Demand)");
      a = take();
      if (a == nullptr) {
        l3_.TraceText("No free instances!");
        return;
      }
      std::memcpy(a->Rand2, reinterpret_cast<const std::uint8_t*>(&ind) + 4 * 4, sizeof a->Rand2);
      a->Flags |= kAuthRand2Received;
      if (k_data()) Aie_AuthenticateMs(*a);
      break;
    case TETRA_U_AUTHENTICATION_REJECT_INDICATION:
      l3_.TraceText("Authentication rejected by MS");
      a = Aie_FindAuthInstance(ms->Address, false);
      if (a == nullptr) {
        l3_.TraceText("No running authentication!");
        return;
      }
      break;
    case TETRA_U_AUTHENTICATION_RESPONSE_INDICATION:
    case TETRA_U_AUTHENTICATION_RESULT_INDICATION: {
      const bool response = ind.ulType == TETRA_U_AUTHENTICATION_RESPONSE_INDICATION;
      l3_.TraceText(response ? "Authentication respnse" : "Authentication result");
      l3_.TraceValues(W(ind, response ? 4 : 1), W(ind, 2), W(ind, 3), 0);
      answer_with_fail = response || W(ind, 2) == 1;
      a = take();
      if (a == nullptr) {
        l3_.TraceText("No running authentication!");
      } else {
        std::memcpy(a->Context, &h, sizeof h);
        k_data();
      }
      // No algorithm step awaits the answer: the procedure fails.
      break;
    }
    default:
      return;
  }
  if (answer_with_fail) {
    l3_.TraceText("Build TETRA_D_AUTHENTICATION_RESULT_REQUEST: With fail!");
    StructTetraDllSap& request = l3_.NewRequest(TETRA_D_AUTHENTICATION_RESULT_REQUEST);
    W(request, 1) = 0;
    if (!l3_.Raw_BuildL2Msg(h, 0, 0, 0, 0)) {
      l3_.TraceText("Can not send!");
      return;
    }
  }
  if (a != nullptr) Aie_AuthenticationFailed(*a, kAuthenticationFailed);
}

}  // namespace halyard::l3

namespace halyard::l3 {

namespace {

constexpr std::uint8_t kAieStateNone = 0;
constexpr std::uint8_t kAieStateRunning = 3;
constexpr std::uint32_t kKeyTimeoutTicks = 5;
constexpr std::size_t kKeyConfirmRecordBytes = 20;

// The cell's main key: class 0 an SCK of the broadcast number and version,
// class 1 the CCK of the broadcast version.
AieKeyRecord* MainKey(keystore::StructAieKeyTable& table, const StructCellBroadcast& cell) {
  if (cell.SecurityClass == 0) {
    return keystore::Aie_FindKeyData(table, 1, static_cast<std::uint16_t>(cell.SckNumber),
                                     static_cast<std::uint16_t>(cell.KeyVersion));
  }
  return keystore::Aie_FindKeyData(table, 2, 255, static_cast<std::uint16_t>(cell.KeyVersion));
}

}  // namespace

bool CL3Handlers::Raw_Aie_Cfg() {
  StructSimpleL3Instance& r = R();
  l3_.TraceText("Raw_Aie_Cfg()");
  std::memset(&r.stAie, 0, sizeof r.stAie);
  if (auto* table = static_cast<keystore::StructAieKeyTable*>(l3_.AieKeyTable())) {
    for (std::uint32_t k = 0; k < table->ulKeyCount && k < keystore::kMaxKeys; ++k) {
      table->astKey[k].ulMark = keystore::kKeyMarkNew;
    }
  }
  l3_.TraceText("Send AIE reset (BsTetraMsgType_AieSignalRequest)");
  std::memset(&r.stToUmac, 0, 8);
  r.stToUmac.ucType = BsTetraMsgType_AieSignalRequest;
  if (!l3_.Raw_SL3_SendLlcMsg()) l3_.TraceText("Can not reset UMacLlc AIE support library");
  l3_.TraceText("No AIE service wanted!");
  r.stAie.AieServiceState = kAieStateNone;
  l3_.TraceValue(r.stAie.AieServiceState);
  return true;
}

// Records of 20 bytes from byte 4: kind (the upper MAC's numbering), number,
// version, address and the key store's entry number.
void CL3Handlers::Aie_HandleKeyConfirm(const StructBsTetraMsg& message) {
  StructSimpleL3Instance& r = R();
  auto* table = static_cast<keystore::StructAieKeyTable*>(l3_.AieKeyTable());
  if (table == nullptr) return;
  const auto* b = reinterpret_cast<const std::uint8_t*>(&message);
  const std::size_t count = std::min<std::size_t>(b[1], (sizeof message - 4) / kKeyConfirmRecordBytes);
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint8_t* rec = b + 4 + k * kKeyConfirmRecordBytes;
    std::uint16_t number = 0;
    std::uint16_t version = 0;
    std::uint32_t address = 0;
    std::uint32_t entry = 0;
    std::memcpy(&number, rec + 2, 2);
    std::memcpy(&version, rec + 4, 2);
    std::memcpy(&address, rec + 8, 4);
    std::memcpy(&entry, rec + 12, 4);
    l3_.TraceValues(rec[0], number, version, entry);
    std::uint8_t kind = 0;
    switch (rec[0]) {
      case 1: kind = 1; break;
      case 3: kind = 2; break;
      case 4: kind = 3; break;
      default: continue;
    }
    AieKeyRecord* key = keystore::Aie_FindKeyData(*table, kind, number, version);
    if (key == nullptr) {
      l3_.TraceText("Unknown key!");
      return;
    }
    key->ulMark = entry;
    if (r.stAie.AieServiceState != kAieStateNone && key == MainKey(*table, r.stBroadcast)) {
      l3_.TraceText("New main key reference: Send BsTetraMsgType_AieSetCurrentKeyRequest");
      r.stAie.AieServiceState = kAieStateRunning;
      const bool class1 = r.stBroadcast.SecurityClass == 1;
      r.stAie.IndividualSelector = class1 ? 2 : 1;
      r.stAie.GroupSelector = class1 ? 3 : 1;
      std::memset(&r.stToUmac, 0, 8);
      r.stToUmac.ucType = BsTetraMsgType_AieSetCurrentKeyRequest;
      std::memcpy(reinterpret_cast<std::uint8_t*>(&r.stToUmac) + 4, &entry, 4);
      l3_.Raw_SL3_SendLlcMsg();
    }
  }
}

void CL3Handlers::Aie_LogAieReport(const StructBsTetraMsg& message) {
  std::uint32_t words[3] = {};
  std::memcpy(words, reinterpret_cast<const std::uint8_t*>(&message) + 4, sizeof words);
  l3_.TraceValues(words[0], words[1], words[2], 0);
}

void CL3Handlers::Raw_Aie_CheckState() {
  StructSimpleL3Instance& r = R();
  StructAieState& aie = r.stAie;
  switch (aie.AieServiceState) {
    case 1:
    case 2: {
      if (++aie.Tick <= kKeyTimeoutTicks) return;
      l3_.TraceText("Raw_Aie_CheckState(): BsAieState_NoKey: Timeout()");
      aie.Tick = 0;
      auto* table = static_cast<keystore::StructAieKeyTable*>(l3_.AieKeyTable());
      if (table != nullptr && MainKey(*table, r.stBroadcast) != nullptr) Raw_Aie_Cfg();
      return;
    }
    case kAieStateRunning: {
      StructAuthInstance* all = reinterpret_cast<StructAuthInstance*>(aie.aucAuthentication);
      for (std::size_t k = 0; k < 4; ++k) {
        StructAuthInstance& a = all[k];
        if (a.Kind == Authentication_None) continue;
        l3_.TraceValues(a.Address.Ssi, a.Countdown, 0, 0);
        if (a.Countdown != 0) --a.Countdown;
        if (a.Countdown == 0) Aie_AuthenticationFailed(a, kAuthenticationFailed);
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace halyard::l3

namespace halyard::l3 {

namespace {

// Lays a message to the upper MAC of the given type with one DCK record for
// an address (kind 2, every key number and version) into `message` and
// returns the record, for the caller's key fields.
std::uint8_t* DckRecordMessage(std::uint8_t* message, std::uint8_t type, std::uint32_t ssi) {
  std::memset(message, 0, 4 + 28);
  message[0] = type;
  std::uint8_t* rec = message + 4;
  rec[0] = 2;
  const std::uint16_t all = 0xFFFF;
  std::memcpy(rec + 2, &all, 2);
  std::memcpy(rec + 4, &all, 2);
  std::memcpy(rec + 8, &ssi, 4);
  return rec;
}

}  // namespace

void CL3Handlers::Aie_SendCckLink(std::uint32_t ssi) {
  StructSimpleL3Instance& r = R();
  auto* b = reinterpret_cast<std::uint8_t*>(&r.stToUmac);
  std::memset(b, 0, 8);
  b[0] = BsTetraMsgType_AieAddCckRequest;
  b[2] = 1;
  std::memcpy(b + 4, &ssi, 4);
  l3_.Raw_SL3_SendLlcMsg();
}

void CL3Handlers::Aie_SendMobileKey(const StructMsInstance& ms, const AieMobileRecord* entry) {
  StructSimpleL3Instance& r = R();
  const StructCellBroadcast& cell = r.stBroadcast;
  if (r.stAie.AieServiceState != 3 && cell.SecurityClass != 1) return;
  if (cell.SecurityClass == 0) {
    Aie_SendCckLink(ms.Address.Ssi);
    return;
  }
  if (entry == nullptr) {
    if (auto* table = static_cast<keystore::StructAieKeyTable*>(l3_.AieKeyTable())) {
      entry = keystore::Aie_FindMobileData(*table, ms.Address.ItsiSsi, ms.Address.ItsiMcc, ms.Address.ItsiMnc);
    }
  }
  if (entry == nullptr || entry->ucFlags == 0) return;
  const std::uint8_t* derived = entry->aucKept;
  std::uint32_t words[3] = {};
  std::memcpy(words, derived, 10);
  l3_.TraceValues(words[0], words[1], words[2], 0);
  // One DCK record for the mobile's address (the upper MAC's numbering).
  auto* b = reinterpret_cast<std::uint8_t*>(&r.stToUmac);
  std::uint8_t* rec = DckRecordMessage(b, BsTetraMsgType_AieResetRequest, ms.Address.Ssi);
  b[2] = 1;
  rec[12] = static_cast<std::uint8_t>(cell.KeyAttribute);
  std::memcpy(rec + 13, derived, 10);
  l3_.Raw_SL3_SendLlcMsg();
}

void CL3Handlers::Aie_DeleteMobileLinks(const StructMsInstance& ms) {
  StructSimpleL3Instance& r = R();
  if (r.stBroadcast.SecurityClass != 1) return;
  auto* table = static_cast<keystore::StructAieKeyTable*>(l3_.AieKeyTable());
  if (table == nullptr) return;
  const AieMobileRecord* entry =
      keystore::Aie_FindMobileData(*table, ms.Address.ItsiSsi, ms.Address.ItsiMcc, ms.Address.ItsiMnc);
  if (entry == nullptr || entry->ucFlags == 0) return;
  // One DCK record naming the mobile's address: the upper MAC deletes the
  // key its address is linked to.
  auto* b = reinterpret_cast<std::uint8_t*>(&r.stToUmac);
  std::uint8_t* rec = DckRecordMessage(b, BsTetraMsgType_AieDeleteKeyRequest, ms.Address.Ssi);
  b[1] = 1;
  rec[12] = 255;
  l3_.Raw_SL3_SendLlcMsg();
}

void CL3Handlers::Aie_ProvideKeyForAddress(std::uint32_t ssi, bool group) {
  StructSimpleL3Instance& r = R();
  if (r.stAie.AieServiceState != 3) return;
  if (r.stBroadcast.SecurityClass == 0 || group) {
    Aie_SendCckLink(ssi);
    return;
  }
  StructMsInstance* ms = l3_.Mobiles().Raw_Instance_Get(ssi, l3_.CellMcc(), l3_.CellMnc(), false);
  auto* table = static_cast<keystore::StructAieKeyTable*>(l3_.AieKeyTable());
  if (ms == nullptr || table == nullptr) return;
  const AieMobileRecord* entry =
      keystore::Aie_FindMobileData(*table, ms->Address.ItsiSsi, ms->Address.ItsiMcc, ms->Address.ItsiMnc);
  if (entry != nullptr && entry->ucFlags != 0) Aie_SendMobileKey(*ms, entry);
}

}  // namespace halyard::l3
