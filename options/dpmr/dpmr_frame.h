// The dPMR library's frame: its shared section, its per-process handles, its
// data files and named mutexes, and attach and detach.
#pragma once

#include <array>
#include <string_view>

#include "options/common/option_mutex.h"
#include "options/common/option_paths.h"
#include "options/fsk4/fsk4.h"
#include "platform/named_mapping.h"

namespace dpmr {

inline constexpr std::string_view kLibraryName = "DPMR";

// Data files in the order the generator's and the bit-error rate's file
// numbers use.
inline constexpr std::array<std::string_view, 5> kDataFileNames = {
    "DPMR_CAL.mat", "DPMR_O_153.mat", "DPMR_Interference.mat", "DPMR_Max_dev.mat", "DPMR_3rd_dev.mat"};

// State both processes see. Plain data only.
struct DpmrShared {
  fsk4::Fsk4Shared fsk4;  // the 4FSK receive chain and generator
  opt::Opt_DataFileTable<kDataFileNames.size()> data_files;
};
static_assert(sizeof(DpmrShared::data_files) == 5 * 260);

// This process's handles.
struct DpmrProcess {
  fsk4::Fsk4Process fsk4;  // the data mutexes and the 4FSK path's state
};

extern plat::SharedSection<DpmrShared> g_shared;
extern DpmrProcess g_process;

// The 4FSK path as this process reaches it; its shared part is null while
// the library is inert.
fsk4::Fsk4Path Dpmr_Path();

// Process attach (reason 1) and detach (reason 0). Always 1.
int Opt_DllAttach(int reason);

}  // namespace dpmr
