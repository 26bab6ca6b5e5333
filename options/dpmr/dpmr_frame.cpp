#include "options/dpmr/dpmr_frame.h"

#include "options/common/option_frame.h"

namespace dpmr {

// Constant-initialised, so they are ready whatever order the library's
// static initialisers run in.
constinit plat::SharedSection<DpmrShared> g_shared;
constinit DpmrProcess g_process;

namespace {

const char* DataFile(unsigned index) {
  return opt::Opt_DataFilePath(g_shared->data_files, static_cast<int>(index));
}

const fsk4::Fsk4Frame kFrame = {fsk4::Fsk4Variant::kDpmr, DataFile,
                                static_cast<unsigned>(kDataFileNames.size()), nullptr, nullptr, {}};

void InitShared(DpmrShared& shared) { fsk4::Fsk4_InitShared(shared.fsk4, fsk4::Fsk4Variant::kDpmr); }

// Attach in both processes: the data mutexes, the data-file table and the
// receiver reset of the 4FSK path.
void ProcessAttach() {
  g_process.rx_mutex.Create(opt::kRxDataMutex);
  g_process.rxtx_mutex.Create(opt::kRxTxDataMutex);
  opt::Opt_BuildDataFileTable(kLibraryName, kDataFileNames, g_shared->data_files);
  g_process.fsk4_local = fsk4::Fsk4_LocalCreate();
  fsk4::Fsk4_Attach(Dpmr_Path());
}

// Detach: the transmit buffers, then this process's handles of the data
// mutexes.
void ProcessDetach() {
  fsk4::Fsk4_Detach(Dpmr_Path());
  fsk4::Fsk4_LocalDestroy(g_process.fsk4_local);
  g_process.fsk4_local = nullptr;
  g_process.rx_mutex.Close();
  g_process.rxtx_mutex.Close();
}

}  // namespace

fsk4::Fsk4Path Dpmr_Path() {
  if (!g_shared.attached()) return fsk4::Fsk4Path{};
  return fsk4::Fsk4Path{&g_shared->fsk4, g_process.fsk4_local, &g_process.rx_mutex, &g_process.rxtx_mutex,
                        &kFrame};
}

int Opt_DllAttach(int reason) {
  static constexpr opt::OptAttachSteps<DpmrShared> kSteps = {kLibraryName, InitShared, ProcessAttach,
                                                             ProcessDetach};
  return opt::Opt_RunAttach(g_shared, kSteps, reason);
}

}  // namespace dpmr
