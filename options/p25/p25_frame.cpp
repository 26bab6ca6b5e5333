#include "options/p25/p25_frame.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "options/common/option_host.h"

namespace p25 {

// Both are constant-initialised, so they are ready whatever order the
// library's static initialisers run in.
constinit plat::SharedSection<P25Shared> g_shared;
constinit P25Process g_process;

namespace {

void ProcessAttach() {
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

constexpr opt::OptAttachSteps<P25Shared> kAttachSteps = {
    kLibraryName, P25_InitShared, ProcessAttach, ProcessDetach};

}  // namespace

void P25_InitShared(P25Shared& shared) {
  shared.params = opt::MakeTextParamTable<kParamChars>(kParamDefaults);
  shared.param_defaults = shared.params;
  std::copy(kFrameBitsByDuid.begin(), kFrameBitsByDuid.end(), shared.duid_frame_bits);
  P25Trk_ResetState(shared.trunk);
}

int Opt_DllAttach(int reason) { return opt::Opt_RunAttach(g_shared, kAttachSteps, reason); }

bool Tx_AllocBuffers() {
  g_process.write_mod_data =
      opt::Opt_BindSharedDataEntry<opt::ExtWriteModDataFn>(opt::kExtWriteModData);
  g_process.tx_modulator.reset(new (std::nothrow) TxModulator{});
  if (g_process.tx_modulator == nullptr) return false;
  if (Tx_ModulatorInit(*g_process.tx_modulator)) return true;
  g_process.tx_modulator.reset();
  return false;
}

void Tx_FreeBuffers() { g_process.tx_modulator.reset(); }

}  // namespace p25
