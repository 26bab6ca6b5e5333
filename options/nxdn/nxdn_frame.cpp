#include "options/nxdn/nxdn_frame.h"

#include <atomic>

#include "options/common/option_frame.h"
#include "options/nxdn/frame_search.h"

namespace nxdn {

// Constant-initialised, so they are ready whatever order the library's
// static initialisers run in.
constinit plat::SharedSection<NxdnShared> g_shared;
constinit NxdnProcess g_process;

namespace {

// The trunk state word is read and written without "NXDNTrunk_Mutex" by the
// receive chain, the generator and the frequency-pair poll.
std::atomic_ref<std::int32_t> TrunkState() { return std::atomic_ref<std::int32_t>(g_shared->trunk.state); }

bool Rate9600() { return g_shared->fsk4.rate_9600 != 0; }

// The 4FSK path's shared part; null while the library is inert.
fsk4::Fsk4Shared* SharedPath() { return g_shared.attached() ? &g_shared->fsk4 : nullptr; }

// ---- The trunked site as the 4FSK path drives it ----

std::int32_t HookState() { return TrunkState().load(std::memory_order_relaxed); }
void HookSetState(std::int32_t state) { TrunkState().store(state, std::memory_order_relaxed); }
void HookReset() { NxdnTrk_Reset(Nxdn_Site()); }

// The site's receive step takes "Local\Rx_data_mutex" inside the receive
// chain's "Local\RxTx_data_mutex", then the site's own mutex.
void HookReceiveStep(const std::int8_t* decisions, std::uint16_t write, std::uint32_t m) {
  const TrunkSite site = Nxdn_Site();
  {
    opt::OptLock rx_lock(g_process.fsk4.rx_mutex);
    NxdnTrk_Receive(site, DecisionRingView{decisions, write});
  }
  NxdnTrk_CheckTimeouts(site, m);
}

std::uint32_t HookNextFrame(std::int8_t* symbols) { return NxdnTrk_NextFrame(Nxdn_Site(), symbols); }
std::uint8_t HookSiteRan() { return NxdnTrk_Ran(g_shared->trunk.params); }

const char* DataFile(unsigned index) {
  return opt::Opt_DataFilePath(g_shared->data_files, static_cast<int>(index));
}

// The voice patterns carry SACCHs that are rewritten with the chosen RAN.
constexpr std::uint8_t kReencodeFlags[kDataFileNames.size()] = {1, 1, 1, 0, 0, 0, 0, 0, 0};

const fsk4::Fsk4Frame kFrame = {
    fsk4::Fsk4Variant::kNxdn,
    DataFile,
    static_cast<unsigned>(kDataFileNames.size()),
    kReencodeFlags,
    Nxdn_ReencodeSacch,
    fsk4::Fsk4TrunkHooks{HookState, HookSetState, HookReset, HookReceiveStep, HookNextFrame, HookSiteRan},
};

void InitShared(NxdnShared& shared) {
  fsk4::Fsk4_InitShared(shared.fsk4, fsk4::Fsk4Variant::kNxdn);
  NxdnTrk_ResetParameters(shared.trunk.params);
}

// Attach in both processes: the data mutexes, the data-file table, the
// receiver reset of the 4FSK path, the trunk status queue (its header
// written only by the process that makes it, so a second loader keeps its
// texts) and "NXDNTrunk_Mutex".
void ProcessAttach() {
  opt::Opt_BuildDataFileTable(kLibraryName, kDataFileNames, g_shared->data_files);
  fsk4::Fsk4_ProcessAttach(g_process.fsk4, SharedPath(), kFrame);
  opt::Shm_QueueOpen(g_process.status_queue, kTrunkStatusQueue);
  g_process.trunk_mutex.CreateOwned(kTrunkMutexName);
  g_process.trunk_mutex.Release();
}

void ProcessDetach() { fsk4::Fsk4_ProcessDetach(g_process.fsk4, SharedPath(), kFrame); }

}  // namespace

TrunkSite Nxdn_Site() {
  return TrunkSite{&g_shared->trunk, &g_process.trunk_mutex, &g_process.status_queue, Rate9600};
}

fsk4::Fsk4Path Nxdn_Path() { return fsk4::Fsk4_PathOf(SharedPath(), g_process.fsk4, kFrame); }

int Nxdn_ExtractFields(char* out) {
  opt::OptLock rx_lock(g_process.fsk4.rx_mutex);
  fsk4::SymbolRing& ring = g_shared->fsk4.symbols;
  // The receive chain appends under "Local\RxTx_data_mutex": its write
  // position is read once.
  const std::uint16_t write = std::atomic_ref<std::uint16_t>(ring.write).load(std::memory_order_acquire);
  const FieldsResult r = Fields_Extract(ring.decisions, write, ring.search);
  if (r.found) NxdnTrk_PostFswDetection(Nxdn_Site());
  if (r.sacch_ok && out != nullptr) out[0] = static_cast<char>((out[0] & 0xC0) | r.ran);
  return r.sacch_ok ? 1 : 0;
}

int Opt_DllAttach(int reason) {
  static constexpr opt::OptAttachSteps<NxdnShared> kSteps = {kLibraryName, InitShared,
                                                             ProcessAttach, ProcessDetach};
  return opt::Opt_RunAttach(g_shared, kSteps, reason);
}

}  // namespace nxdn
