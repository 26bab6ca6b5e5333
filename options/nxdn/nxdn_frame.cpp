#include "options/nxdn/nxdn_frame.h"

#include "options/common/option_frame.h"

namespace nxdn {

// Constant-initialised, so they are ready whatever order the library's
// static initialisers run in.
constinit plat::SharedSection<NxdnShared> g_shared;
constinit NxdnProcess g_process;

namespace {

bool Rate9600() { return false; }

void InitShared(NxdnShared& shared) { NxdnTrk_ResetParameters(shared.trunk.params); }

// Attach in both processes: the data mutexes, the data-file table, the
// trunk status queue (its header written only by the process that makes
// it, so a second loader keeps its texts) and "NXDNTrunk_Mutex".
void ProcessAttach() {
  g_process.rx_mutex.Create(opt::kRxDataMutex);
  g_process.rxtx_mutex.Create(opt::kRxTxDataMutex);
  opt::Opt_BuildDataFileTable(kLibraryName, kDataFileNames, g_shared->data_files);
  opt::Shm_QueueOpen(g_process.status_queue, kTrunkStatusQueue);
  g_process.trunk_mutex.CreateOwned(kTrunkMutexName);
  g_process.trunk_mutex.Release();
}

void ProcessDetach() {
  g_process.rx_mutex.Close();
  g_process.rxtx_mutex.Close();
}

}  // namespace

TrunkSite Nxdn_Site() {
  return TrunkSite{&g_shared->trunk, &g_process.trunk_mutex, &g_process.status_queue, Rate9600};
}

int Opt_DllAttach(int reason) {
  static constexpr opt::OptAttachSteps<NxdnShared> kSteps = {kLibraryName, InitShared,
                                                             ProcessAttach, ProcessDetach};
  return opt::Opt_RunAttach(g_shared, kSteps, reason);
}

}  // namespace nxdn
