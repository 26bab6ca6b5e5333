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

// The argument rules of the two streaming entries: what an entry answers
// before it takes a block or fills one. Every option library runs its
// entries through these; a library whose own rule differs from the common
// one says how with the rule's fields.

// No upper limit on a block's pairs.
inline constexpr std::uint32_t kNoPairLimit = 0xFFFFFFFFu;

// Receive entry: a null block gives `null_result`, a count of 0 gives
// OPT_DONE (or is taken, as an empty block, where `takes_empty_block`), a
// count below `min_pairs` or above `max_pairs` gives `refused_result`, each
// with nothing done; otherwise the block is taken.
struct RxRule {
  int null_result = OPT_DONE;
  bool takes_empty_block = false;
  std::uint32_t min_pairs = 1;
  std::uint32_t max_pairs = kRxBlockPairs;
  int refused_result = OPT_BAD_ARGUMENT;
};
// Null or 0: OPT_DONE; above a full block: OPT_BAD_ARGUMENT.
inline constexpr RxRule kRxCommonRule{};
// Null or 0: OPT_DONE; any other count is taken.
inline constexpr RxRule kRxAnyCountRule{.max_pairs = kNoPairLimit};

// The answer of the receive rule; nullopt when the block is to be taken.
std::optional<int> Opt_RxBlockRule(const IqPair* samples, std::uint32_t count,
                                   const RxRule& rule = kRxCommonRule);

// Transmit fetch asked for more than a full block.
enum class TxOverBlock {
  kCut,     // the count is cut to the block (then to whole symbols), written
            // back, OPT_COUNT_CUT, and the cut count is filled
  kRefuse,  // OPT_COUNT_CUT, the count unchanged, nothing filled
  kNoLimit  // any count is filled
};

// The count a transmit fetch with a null block writes back (result OPT_DONE).
enum class TxNullBlockCount {
  kFullBlock,  // a full block
  kUpToBlock,  // the count asked, at most a full block
  kUnbounded,  // kNoPairLimit: no limit on what the library fills
  kNothing     // 0: nothing to fill
};

// Transmit fetch: a null count pointer gives `null_count_result`; a null
// block writes back the count `null_block` says and gives OPT_DONE; a count
// above a full block is handled as `over_block` says; a count that is not a
// multiple of `samples_per_symbol` is cut down to one, written back and
// gives OPT_COUNT_CUT; otherwise OPT_DONE. The library fills exactly the
// (written-back) count.
struct TxRule {
  std::uint32_t samples_per_symbol = 1;
  TxOverBlock over_block = TxOverBlock::kCut;
  TxNullBlockCount null_block = TxNullBlockCount::kFullBlock;
  int null_count_result = OPT_BAD_ARGUMENT;
};
inline constexpr TxRule kTxCommonRule{};
// More than a full block is refused (OPT_COUNT_CUT, count unchanged); a null
// block writes back the count asked, at most a full block.
inline constexpr TxRule kTxRefuseOverBlockRule{.over_block = TxOverBlock::kRefuse,
                                               .null_block = TxNullBlockCount::kUpToBlock};

// The common transmit rule for a signal of whole symbols.
constexpr TxRule TxWholeSymbols(std::uint32_t samples_per_symbol) {
  TxRule rule;
  rule.samples_per_symbol = samples_per_symbol;
  return rule;
}

// What a transmit fetch does after its argument rule.
struct TxFetchRule {
  bool fill;   // fill exactly *count pairs
  int result;  // the entry's result
};

// The answer of the transmit rule; the written-back count is in *count.
TxFetchRule Opt_TxFetchRule(const IqPair* samples, std::uint32_t* count, const TxRule& rule = kTxCommonRule);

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
