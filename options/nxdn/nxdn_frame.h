// The NXDN library's frame: its shared section, its per-process handles, its
// data files and named objects, and attach and detach.
#pragma once

#include <array>
#include <string_view>

#include "options/common/option_mutex.h"
#include "options/common/option_paths.h"
#include "options/common/shm_queue.h"
#include "options/fsk4/fsk4.h"
#include "options/nxdn/trunk_site.h"
#include "platform/named_mapping.h"

namespace nxdn {

inline constexpr std::string_view kLibraryName = "NXDN";

// Data files in the order the generator's and the bit-error rate's file
// numbers use; the first three carry frames whose SACCH is rewritten with
// the configured RAN when they are loaded.
inline constexpr std::array<std::string_view, 9> kDataFileNames = {
    "NXDN_1031_HRL.mat", "NXDN_1031_HRH.mat",     "NXDN_1011_FRH.mat",
    "NXDN_CAL.mat",      "NXDN_O_153.mat",        "NXDN_O_153_Framed.mat",
    "NXDN_Interference.mat", "NXDN_Max_dev.mat", "NXDN_3rd_dev.mat"};

// The trunk status queue: 5 texts of at most 36 bytes.
inline constexpr opt::Shm_QueueSpec kTrunkStatusQueue = {kTrunkStatusQueueName, kStatusTextMax,
                                                         kStatusQueueTexts};

// State both processes see. Plain data only.
struct NxdnShared {
  fsk4::Fsk4Shared fsk4;  // the 4FSK receive chain and generator
  NxdnTrunkShared trunk;  // under "NXDNTrunk_Mutex"
  opt::Opt_DataFileTable<kDataFileNames.size()> data_files;
};
static_assert(sizeof(NxdnShared::data_files) == 9 * 260);

// This process's handles.
struct NxdnProcess {
  fsk4::Fsk4Process fsk4;     // the data mutexes and the 4FSK path's state
  opt::OptMutex trunk_mutex;  // "NXDNTrunk_Mutex"
  opt::Shm_Queue status_queue;
};

extern plat::SharedSection<NxdnShared> g_shared;
extern NxdnProcess g_process;

// The trunked site as this process reaches it.
TrunkSite Nxdn_Site();

// The 4FSK path as this process reaches it; its shared part is null while
// the library is inert.
fsk4::Fsk4Path Nxdn_Path();

// The field extraction over the newest received decisions, under
// "Local\Rx_data_mutex": a frame sync found counts and posts its text; the
// RAN of a SACCH read with a correct CRC goes into bits 5-0 of out[0] (when
// out is given). 1 when such a SACCH was read, else 0.
int Nxdn_ExtractFields(char* out);

// Process attach (reason 1) and detach (reason 0). Always 1.
int Opt_DllAttach(int reason);

}  // namespace nxdn
