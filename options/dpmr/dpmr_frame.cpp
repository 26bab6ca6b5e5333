#include "options/dpmr/dpmr_frame.h"

#include "options/common/option_frame.h"

namespace dpmr {

// Constant-initialised, so they are ready whatever order the library's
// static initialisers run in.
constinit plat::SharedSection<DpmrShared> g_shared;
constinit DpmrProcess g_process;

namespace {

void InitShared(DpmrShared&) {}

// Attach in both processes: the data mutexes and the data-file table.
void ProcessAttach() {
  g_process.rx_mutex.Create(opt::kRxDataMutex);
  g_process.rxtx_mutex.Create(opt::kRxTxDataMutex);
  opt::Opt_BuildDataFileTable(kLibraryName, kDataFileNames, g_shared->data_files);
}

void ProcessDetach() {
  g_process.rx_mutex.Close();
  g_process.rxtx_mutex.Close();
}

}  // namespace

int Opt_DllAttach(int reason) {
  static constexpr opt::OptAttachSteps<DpmrShared> kSteps = {kLibraryName, InitShared, ProcessAttach,
                                                             ProcessDetach};
  return opt::Opt_RunAttach(g_shared, kSteps, reason);
}

}  // namespace dpmr
