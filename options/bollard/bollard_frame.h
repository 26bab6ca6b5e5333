// The DMR library's frame: its shared section, its per-process state, its
// data files and named mutexes, attach, and the work of its streaming entries.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "options/bollard/rx_state.h"
#include "options/bollard/tx_state.h"
#include "options/common/option_mutex.h"
#include "options/common/option_paths.h"
#include "platform/named_mapping.h"
#include "streaming/iq_stream.h"

namespace bollard {

inline constexpr std::string_view kLibraryName = "Bollard";

constexpr std::array<std::string_view, kPatternCount> PatternFileNames() {
  std::array<std::string_view, kPatternCount> names{};
  for (unsigned p = 0; p < kPatternCount; ++p) names[p] = kPatterns[p].file;
  return names;
}
inline constexpr std::array<std::string_view, kPatternCount> kDataFileNames = PatternFileNames();

// State both processes see. Plain data only: no pointers, no handles; the
// play position of the generator is an index into its cycle buffer.
struct BollardShared {
  BollardRxShared rx;  // under "Local\Rx_data_mutex"
  BollardTxShared tx;  // under "Local\Tx_data_mutex"
  opt::Opt_DataFileTable<kPatternCount> data_files;
};
static_assert(sizeof(BollardShared::data_files) == kPatternCount * 260);

// State of this process only: mutex handles and the receive thread's filter
// memories.
struct BollardProcess {
  opt::OptMutex rx_mutex;
  opt::OptMutex tx_mutex;
  RxProcessState rx_proc{};
};

extern plat::SharedSection<BollardShared> g_shared;
extern BollardProcess g_process;

// Writes the section's initial contents for the process that creates it.
void Bollard_InitShared(BollardShared& shared);

// Process attach (reason 1) and detach (reason 0). Always 1.
int Opt_DllAttach(int reason);

// The receiver reset with its mutexes: "Local\Rx_data_mutex" (created when
// this process has no handle yet) around the reset, "Local\Tx_data_mutex"
// inside it for the duplex measurement.
void Bollard_RxResetLocked();

// The receive entry's result when a ring overflowed and the receiver was
// reset.
inline constexpr int kRxRingOverflow = 1;

// The receive entry's work: 0, or kRxRingOverflow.
int Bollard_RxWrite(const IqPair* samples, std::uint32_t count);

// The transmit entry's work, under "Local\Tx_data_mutex".
int Bollard_TxRead(IqPair* samples, std::uint32_t* count);

}  // namespace bollard
