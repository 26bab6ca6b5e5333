/*
 * Implements the common argument rules of the two streaming entries and two small frame helpers.
 * The receive and transmit rules only inspect their arguments; the transmit rule may also rewrite
 * the caller's count. Neither rule touches the shared section. Opt_TakeGenStatus reads and clears
 * the generator status byte under the transmit mutex. Opt_ReportInert writes one line to standard
 * error.
 */
#include "options/common/option_frame.h"

#include <algorithm>
#include <cstdio>

namespace opt {

std::optional<int> Opt_RxBlockRule(const IqPair* samples, std::uint32_t count, const RxRule& rule) {
  if (samples == nullptr) return rule.null_result;
  // The empty-block check comes before min_pairs, so a rule that asks for whole blocks still
  // answers OPT_DONE to a count of 0.
  if (count == 0) {
    if (rule.takes_empty_block) return std::nullopt;
    return OPT_DONE;
  }
  if (count < rule.min_pairs || count > rule.max_pairs) return rule.refused_result;
  return std::nullopt;
}

namespace {

std::uint32_t NullBlockCount(TxNullBlockCount kind, std::uint32_t asked) {
  switch (kind) {
    case TxNullBlockCount::kFullBlock:
      return kTxBlockPairs;
    case TxNullBlockCount::kUpToBlock:
      return std::min(asked, kTxBlockPairs);
    case TxNullBlockCount::kUnbounded:
      return kNoPairLimit;
    case TxNullBlockCount::kNothing:
      break;
  }
  // kNothing, and any value outside the enum, gives a written-back count of 0.
  return 0;
}

}  // namespace

TxFetchRule Opt_TxFetchRule(const IqPair* samples, std::uint32_t* count, const TxRule& rule) {
  if (count == nullptr) return {false, rule.null_count_result};
  if (samples == nullptr) {
    *count = NullBlockCount(rule.null_block, *count);
    return {false, OPT_DONE};
  }
  int result = OPT_DONE;
  // kNoLimit passes through both branches, so any count reaches the symbol cut. The block cut runs
  // first: with 8 per symbol and 4000 asked, the count becomes 3200, which is already a multiple
  // of 8.
  if (*count > kTxBlockPairs) {
    if (rule.over_block == TxOverBlock::kRefuse) return {false, OPT_COUNT_CUT};
    if (rule.over_block == TxOverBlock::kCut) {
      *count = kTxBlockPairs;
      result = OPT_COUNT_CUT;
    }
  }
  // 3205 asked at 10 per symbol loses 5 and becomes 3200. 5 asked becomes 0, and fill stays true
  // with nothing to fill.
  if (rule.samples_per_symbol > 1 && *count % rule.samples_per_symbol != 0) {
    *count -= *count % rule.samples_per_symbol;
    result = OPT_COUNT_CUT;
  }
  return {true, result};
}

bool Opt_TakeGenStatus(OptMutex& tx_mutex, std::uint8_t& status, char* out) {
  OptLock lock(tx_mutex);
  if (out != nullptr) *out = static_cast<char>(status);
  // The byte is cleared even when out is null, so each status is read at most once.
  status = 0;
  return lock.Release();
}

void Opt_ReportInert(std::string_view library) {
  std::fprintf(stderr, "%.*s: shared section could not be mapped\n", static_cast<int>(library.size()),
               library.data());
}

}  // namespace opt
