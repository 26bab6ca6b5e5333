#include "options/tetra/tetra_frame.h"

#include <string>

#include "options/common/option_frame.h"
#include "options/tetra/analysis.h"
#include "options/tetra/playback.h"
#include "platform/module.h"

namespace tetra {

// Constant-initialised, so ready whatever order the static initialisers run.
constinit plat::SharedSection<TetraShared> g_shared;
constinit TetraProcess g_process{};

namespace {

// Attach: "Local\Tx_data_mutex" created owned, the pattern paths built once
// for all processes, the mutex released.
void ProcessAttach() {
  g_process.tx_reset_pending = true;
  g_process.tx_mutex.CreateOwned(opt::kTxDataMutex);
  TetraPatternSection& pattern = g_shared->pattern;
  if (pattern.paths_built == 0) {
    // This code is linked into the library, so this address lies in its image.
    std::string image = plat::ModulePathOf(reinterpret_cast<const void*>(&ProcessAttach));
    if (image.empty()) image = plat::ProgramPath();
    Tetra_BuildPatternPaths(kBuildVariant, image, pattern);
  }
  g_process.tx_mutex.Release();
}

// The handles close with the library (the transmit one too: an unloaded
// library would otherwise leave it behind).
void ProcessDetach() {
  g_process.rx_mutex.Close();
  g_process.app_mutex.Close();
  g_process.tx_mutex.Close();
  g_process.app_created = false;
}

}  // namespace

void Tetra_InitShared(TetraShared& s) {
  s.pattern.paths_built = 0;
  s.pattern.pattern_count = 0;
  s.pattern.playing = 0;
  s.pattern.output_length = 0;
  s.pattern.position = 0;
  s.results.depth = 1;
  s.results.mode = 0;
  Tetra_ResetRings(s.results, 1);
}

int Opt_DllAttach(int reason) {
  static constexpr opt::OptAttachSteps<TetraShared> kSteps = {kBuildVariant.library, Tetra_InitShared, ProcessAttach,
                                                              ProcessDetach};
  return opt::Opt_RunAttach(g_shared, kSteps, reason);
}

void Tetra_EnsureAppMutex() {
  if (g_process.app_created) return;
  g_process.app_mutex.Create(opt::kAppDataMutex);
  g_process.app_created = true;
}

}  // namespace tetra
