// The P25 Phase 2 library's frame: its shared section, its per-process
// state, its data files and named mutexes, attach, and the work of its two
// streaming entries.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "options/common/option_mutex.h"
#include "options/common/option_paths.h"
#include "options/ratline/bursts.h"
#include "options/ratline/generator.h"
#include "options/ratline/measure.h"
#include "options/ratline/ratline_state.h"
#include "options/ratline/rx_front.h"
#include "platform/named_mapping.h"
#include "streaming/iq_stream.h"

namespace ratline {

inline constexpr std::string_view kLibraryName = "Ratline";

inline constexpr std::array<std::string_view, kDataFiles> kDataFileNames = {
    "Ratline_OB_STTP_1031.MAT",  "Ratline_OB_STTP_CAL.MAT",       "Ratline_OB_STP.MAT",
    "Ratline_IB_STTP_1031.MAT",  "Ratline_IB_SYMM_STTP_1031.MAT", "Ratline_IB_STTP_CAL.MAT",
    "Ratline_IB_STP.MAT",        "Ratline_HI_DEVIATION.MAT",      "Ratline_LO_DEVIATION.MAT",
    "Ratline_INTERFERENCE.MAT"};

// State both processes see: plain data only.
struct RatlineShared {
  RatlineRxShared rx;  // under "Local\Rx_data_mutex"
  RatlineTxShared tx;  // under "Local\Tx_data_mutex"; ring positions under "Local\Tx_buf_mutex"
  opt::Opt_DataFileTable<kDataFiles> data_files;
};
static_assert(sizeof(RatlineShared::data_files) == kDataFiles * 260);
static_assert(sizeof(RatlineShared) == 5976360);

// State of this process only.
struct RatlineProcess {
  opt::OptMutex rx_mutex;
  opt::OptMutex tx_mutex;
  opt::OptMutex buf_mutex;
  RxFront rx;
  BurstTiming timing;
  TxProcess tx;
  QueryState queries;
};

extern plat::SharedSection<RatlineShared> g_shared;
extern RatlineProcess g_process;

void Ratline_InitShared(RatlineShared& shared);

// Process attach (reason 1); other reasons do nothing. Always 1.
int Opt_DllAttach(int reason);

// Loads data file `file` (0..9) into dest (at most 8640 symbols); count 0
// when it is missing or unreadable.
void Ratline_LoadSymbols(int file, std::int8_t* dest, std::int32_t* count);

// The receive entry's work.
int Ratline_RxWrite(const IqPair* samples, std::uint32_t count);

// The transmit entry's work, under "Local\Tx_data_mutex".
int Ratline_TxRead(IqPair* samples, std::uint32_t* count);

}  // namespace ratline
