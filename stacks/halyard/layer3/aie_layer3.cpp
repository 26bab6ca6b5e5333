// The authentication exchanges with the mobiles (EN 300 392-7 4.4): each
// stops where the algorithm step would run, as the system has no TETRA
// authentication algorithm, and ends in the failure handling.
#include "stacks/halyard/layer3/aie_layer3.h"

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
