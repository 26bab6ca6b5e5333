// The NXDN library's exports. The trunked site's take "NXDNTrunk_Mutex"
// (re-entrant for its owner) and answer the success of its release.
#include "options/common/option_exports.h"
#include "options/nxdn/nxdn_frame.h"
#include "platform/export.h"

using nxdn::g_process;
using nxdn::g_shared;

namespace {

// Runs fn(site) under "NXDNTrunk_Mutex"; 0 for an inert library.
template <class Fn>
int UnderTrunkMutex(Fn&& fn) {
  return opt::Opt_UnderMutex(g_shared, g_process.trunk_mutex,
                             [&](nxdn::NxdnShared&) { fn(nxdn::Nxdn_Site()); });
}

}  // namespace

// Type 0: "NXDN Trunk" switches the site on (with a reset), any other text
// off; types 1 to 9 set a site parameter from its decimal text.
Q4700_EXPORT int Opt_Configure(int type, const char* text) noexcept {
  if (!g_shared.attached()) return 0;
  if (type == 0) {
    nxdn::NxdnTrk_Configure(nxdn::Nxdn_Site(), type, text);
    return 1;
  }
  return UnderTrunkMutex([&](const nxdn::TrunkSite& site) { nxdn::NxdnTrk_Configure(site, type, text); });
}

Q4700_EXPORT int Opt_ResetTrunkingModule() noexcept {
  return UnderTrunkMutex([](const nxdn::TrunkSite& site) { nxdn::NxdnTrk_Reset(site); });
}

Q4700_EXPORT int Opt_ResetTrunkingParameters() noexcept {
  return UnderTrunkMutex([](const nxdn::TrunkSite& site) { nxdn::NxdnTrk_ResetParameters(site.sh->params); });
}

Q4700_EXPORT int Opt_TrunkingStatusInquiryRequested() noexcept {
  return UnderTrunkMutex([](const nxdn::TrunkSite& site) { nxdn::NxdnTrk_RequestStatusInquiry(site); });
}

Q4700_EXPORT int Opt_TrunkingVoiceCallRequested() noexcept {
  return UnderTrunkMutex([](const nxdn::TrunkSite& site) { nxdn::NxdnTrk_RequestVoiceCall(site); });
}

Q4700_EXPORT int Opt_TrunkingVoiceCallEndRequested() noexcept {
  return UnderTrunkMutex([](const nxdn::TrunkSite& site) { nxdn::NxdnTrk_RequestCallEnd(site); });
}

// The next status text with its suffix, at most 55 bytes with the NUL. A
// null buffer takes nothing (0).
Q4700_EXPORT int Opt_TrunkingQueryStatus(char* text) noexcept {
  if (text == nullptr) return 0;
  return UnderTrunkMutex([&](const nxdn::TrunkSite& site) { nxdn::NxdnTrk_QueryStatus(site, text); });
}

// The frequency pair the site wants (0 control, 1 traffic); a change since
// the last poll moves the site.
Q4700_EXPORT void Opt_TrunkingQueryFrequencyPair(int* pair) noexcept {
  if (!g_shared.attached()) return;
  nxdn::NxdnTrk_QueryFrequencyPair(nxdn::Nxdn_Site(), pair);
}
