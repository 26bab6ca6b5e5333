#include "options/p25/p25_frame.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "options/common/option_host.h"

namespace p25 {

// Both are constant-initialised, so they are ready whatever order the
// library's static initialisers run in.
constinit plat::SharedSection<P25Shared> g_shared;
constinit P25Process g_process;

namespace {

void OpenQueue(opt::Shm_Queue& queue, const QueueSpec& spec) {
  opt::Shm_QueueCreate(&queue, spec.name, spec.max_message, spec.messages);
}

void ProcessAttach() {
  if (!g_shared.Attach(kLibraryName, P25_InitShared)) {
    // The library stays loaded but inert: its exports refuse their work.
    std::fprintf(stderr, "P25: shared section could not be mapped\n");
    return;
  }
  g_process.rxtx_mutex.Create(opt::kRxTxDataMutex);
  opt::Opt_BuildDataFileTable(kLibraryName, kDataFileNames, g_shared->data_files);

  g_process.tx_mutex.CreateOwned(opt::kTxDataMutex);
  // At every attach in every process: a front end that loads the library
  // while the signal service runs resets the live parameters.
  g_shared->params = g_shared->param_defaults;
  g_process.tx_mutex.Release();

  P25_RxInit();
  P25Trk_Init();
}

void ProcessDetach() { Tx_FreeBuffers(); }

}  // namespace

void P25_InitShared(P25Shared& shared) {
  shared.params = MakeParamTable(kParamDefaults);
  shared.param_defaults = shared.params;
  std::copy(kFrameBitsByDuid.begin(), kFrameBitsByDuid.end(), shared.duid_frame_bits);
}

int Opt_DllAttach(int reason) {
  if (reason == opt::kProcessAttach) {
    ProcessAttach();
  } else if (reason == opt::kProcessDetach) {
    ProcessDetach();
  }
  return 1;
}

void P25Trk_Init() {
  g_process.trunk_mutex.CreateOwned(kTrunkMutex);
  g_process.trunk_mutex.Release();
  OpenQueue(g_process.request_queue, kRequestQueue);
  OpenQueue(g_process.trunk_status_queue, kTrunkStatusQueue);
}

bool Tx_AllocBuffers() {
  g_process.tx_buffers.reset(new (std::nothrow) TxBuffers{});
  g_process.write_mod_data =
      opt::Opt_BindSharedDataEntry<opt::ExtWriteModDataFn>(opt::kExtWriteModData);
  return g_process.tx_buffers != nullptr;
}

void Tx_FreeBuffers() { g_process.tx_buffers.reset(); }

}  // namespace p25
