// The frame every option library stands on: the library side of the two
// streaming entries, the first-call bindings into the signal service's
// shared-data library, process attach and detach, and the generator status
// byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "options/common/option_mutex.h"
#include "options/common/option_status.h"
#include "platform/module.h"
#include "platform/named_mapping.h"
#include "platform/names.h"
#include "streaming/iq_stream.h"

namespace opt {

// Receive entry's argument rule: a null block or a count of 0 gives
// OPT_DONE, more than `max_pairs` gives OPT_BAD_ARGUMENT, both with nothing
// done; nullopt when the block is to be processed.
std::optional<int> Opt_RxBlockRule(const IqPair* samples, std::uint32_t count,
                                   std::uint32_t max_pairs = kRxBlockPairs);

// What a transmit fetch does after its argument rule.
struct TxFetchRule {
  bool fill;   // fill exactly *count pairs
  int result;  // the entry's result
};

// Transmit fetch's argument rule: a null count pointer gives
// OPT_BAD_ARGUMENT; a null block sets the count to a full block and gives
// OPT_DONE; a count above a full block is cut to it, then cut down to a
// multiple of `samples_per_symbol`, written back, OPT_COUNT_CUT; otherwise
// OPT_DONE. Only the last two fill.
TxFetchRule Opt_TxFetchRule(const IqPair* samples, std::uint32_t* count,
                            std::uint32_t samples_per_symbol = 1,
                            std::uint32_t block_pairs = kTxBlockPairs);

// Entries of the shared-data library the option libraries push into.
using ExtWriteModDataFn = int (*)(const double* samples, unsigned* count);
using ExtWriteDemodDataFn = int (*)(const double* samples, int count);
inline constexpr const char* kExtWriteModData = "Ext_Write_Mod_Data";
inline constexpr const char* kExtWriteDemodData = "Ext_Write_Demod_Data";

// Binds an entry of the shared-data library when that library is already
// loaded in this process (only the signal service loads it); never loads it.
// Null when the module or the entry is missing: the push then stops.
template <class Fn>
Fn Opt_BindSharedDataEntry(const char* entry) {
  plat::ModuleHandle module = plat::FindLoadedModule(plat::kSharedDataLibrary);
  return module == nullptr ? nullptr : plat::BindEntryAs<Fn>(module, entry);
}

// Reasons handed to a library's attach function.
inline constexpr int kProcessDetach = 0;
inline constexpr int kProcessAttach = 1;

// Runs a library's attach function with kProcessAttach when the library is
// loaded and with kProcessDetach when it is unloaded (or the process ends).
// One object per library, defined at namespace scope in the library's last
// source file, so that its other state is set up before attach runs.
class OptAttachHook {
 public:
  using AttachFn = int (*)(int reason);
  explicit OptAttachHook(AttachFn attach) : attach_(attach) { attach_(kProcessAttach); }
  ~OptAttachHook() { attach_(kProcessDetach); }
  OptAttachHook(const OptAttachHook&) = delete;
  OptAttachHook& operator=(const OptAttachHook&) = delete;

 private:
  AttachFn attach_;
};

// What one library's attach and detach do around its shared section, each
// in the library's own order.
template <class Shared>
struct OptAttachSteps {
  std::string_view library;      // the library's name ("P25"): names its section
  void (*init_shared)(Shared&);  // initial contents, written by the process that creates it
  void (*attach)();              // the library's attach steps, once the section is mapped
  void (*detach)();              // its detach steps; null for none
};

// Says on the console that `library`'s shared section could not be mapped.
void Opt_ReportInert(std::string_view library);

// The body of a library's Opt_DllAttach. Process attach maps the shared
// section, then runs the attach steps; a section that cannot be mapped is
// reported and leaves the library loaded but inert (its exports refuse their
// work, as they test `shared.attached()`). Process detach runs the detach
// steps. Other reasons do nothing. Always 1.
template <class Shared>
int Opt_RunAttach(plat::SharedSection<Shared>& shared, const OptAttachSteps<Shared>& steps,
                  int reason) {
  if (reason == kProcessAttach) {
    if (!shared.Attach(steps.library, steps.init_shared)) {
      Opt_ReportInert(steps.library);
    } else if (steps.attach != nullptr) {
      steps.attach();
    }
  } else if (reason == kProcessDetach && steps.detach != nullptr) {
    steps.detach();
  }
  return 1;
}

// Opt_StatusGen's work: under the generator's mutex, copy the generator
// status byte to *out (when out is not null) and clear it. Returns the
// success of the release.
bool Opt_TakeGenStatus(OptMutex& tx_mutex, std::uint8_t& status, char* out);

}  // namespace opt
