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

// The 4FSK path's shared part; null while the library is inert.
fsk4::Fsk4Shared* SharedPath() { return g_shared.attached() ? &g_shared->fsk4 : nullptr; }

// Attach in both processes: the data-file table, then the 4FSK path's
// mutexes, state and receiver reset.
void ProcessAttach() {
  opt::Opt_BuildDataFileTable(kLibraryName, kDataFileNames, g_shared->data_files);
  fsk4::Fsk4_ProcessAttach(g_process.fsk4, SharedPath(), kFrame);
}

void ProcessDetach() { fsk4::Fsk4_ProcessDetach(g_process.fsk4, SharedPath(), kFrame); }

}  // namespace

fsk4::Fsk4Path Dpmr_Path() { return fsk4::Fsk4_PathOf(SharedPath(), g_process.fsk4, kFrame); }

int Opt_DllAttach(int reason) {
  static constexpr opt::OptAttachSteps<DpmrShared> kSteps = {kLibraryName, InitShared, ProcessAttach,
                                                             ProcessDetach};
  return opt::Opt_RunAttach(g_shared, kSteps, reason);
}

}  // namespace dpmr
