// A TETRA stack library (libHalyard.so, libCapstan.so) loaded standalone for
// the paced benchmarks: this process is its front end and its streaming side
// at once. Every three slots (42.5 ms) 8,840 received pairs (208,000/s) are
// handed to its receive entry and 2,040 transmitted pairs (48,000/s) taken
// from its transmit entry, as the signal service streams it, through the
// paced harness (paced_stack.h); its transmission is looped back into its
// reception 1 ms late and 20 dB down (tetra_loop.h).
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "option_library.h"
#include "paced_stack.h"
#include "tetra_loop.h"

namespace bench {

inline constexpr std::uint32_t kTetraRxPeriod = 8840, kTetraTxPeriod = 2040;
inline constexpr auto kTetraPeriod = std::chrono::microseconds(42500);

class TetraSite {
 public:
  using Write = int (*)(const IqPair*, std::uint32_t);
  using Read = int (*)(IqPair*, std::uint32_t*);
  using Words = int (*)(const std::uint32_t*);
  using Status = void (*)(std::uint32_t*);

  explicit TetraSite(std::size_t status_words) : status_words_(status_words) {}

  // Loads the library at `path` (its kernel objects named by `tag`) and
  // finds its streaming, status and configuration entries; false, with
  // `error` saying what failed, when it cannot.
  bool Load(benchmark::State& state, const char* path, const char* tag, const char* name) {
    ::setenv("Q4700_REMOVABLE_ROOTS", "", 1);
    library = BenchLoadOptionLibrary(state, path, tag);
    if (library == nullptr) {
      error = std::string(name) + " not loaded";
      return false;
    }
    write = BenchEntry<Write>(library, "Ext_Write_RxIQ_Data");
    read = BenchEntry<Read>(library, "Ext_Read_TxIQ_Data");
    status = BenchEntry<Status>(library, "Ext_Read_StatusMsg_from_TetraDll");
    config = BenchEntry<Words>(library, "Ext_Write_Config_To_TetraDll");
    if (write == nullptr || read == nullptr || status == nullptr || config == nullptr) {
      error = "an entry is missing";
      return false;
    }
    return true;
  }

  // Word `at` of the library's status record.
  std::uint32_t Word(std::size_t at) const {
    std::vector<std::uint32_t> w(status_words_, 0);
    status(w.data());
    return w[at];
  }
  std::uint32_t WorkState() const { return Word(1); }

  // One period's streaming entries.
  void Entries() {
    write(rx.data(), kTetraRxPeriod);
    std::uint32_t n = kTetraTxPeriod;
    read(tx.data(), &n);
  }

  std::string error;
  void* library = nullptr;
  Write write = nullptr;
  Read read = nullptr;
  Status status = nullptr;
  Words config = nullptr;
  PacedStack paced{kTetraPeriod};
  TetraLoop loop{1.0, 0.1};
  std::vector<IqPair> rx = std::vector<IqPair>(kTetraRxPeriod);
  std::vector<IqPair> tx = std::vector<IqPair>(kTetraTxPeriod);

 private:
  std::size_t status_words_;
};

}  // namespace bench
