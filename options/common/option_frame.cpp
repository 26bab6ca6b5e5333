#include "options/common/option_frame.h"

#include <cstdio>

namespace opt {

std::optional<int> Opt_RxBlockRule(const IqPair* samples, std::uint32_t count,
                                   std::uint32_t max_pairs) {
  if (samples == nullptr || count == 0) return OPT_DONE;
  if (count > max_pairs) return OPT_BAD_ARGUMENT;
  return std::nullopt;
}

TxFetchRule Opt_TxFetchRule(const IqPair* samples, std::uint32_t* count,
                            std::uint32_t samples_per_symbol, std::uint32_t block_pairs) {
  if (count == nullptr) return {false, OPT_BAD_ARGUMENT};
  if (samples == nullptr) {
    *count = block_pairs;
    return {false, OPT_DONE};
  }
  if (*count > block_pairs) {
    std::uint32_t cut = block_pairs;
    if (samples_per_symbol > 1) cut -= cut % samples_per_symbol;
    *count = cut;
    return {true, OPT_COUNT_CUT};
  }
  if (samples_per_symbol > 1 && *count % samples_per_symbol != 0) {
    *count -= *count % samples_per_symbol;
    return {true, OPT_COUNT_CUT};
  }
  return {true, OPT_DONE};
}

bool Opt_TakeGenStatus(OptMutex& tx_mutex, std::uint8_t& status, char* out) {
  OptLock lock(tx_mutex);
  if (out != nullptr) *out = static_cast<char>(status);
  status = 0;
  return lock.Release();
}

void Opt_ReportInert(std::string_view library) {
  std::fprintf(stderr, "%.*s: shared section could not be mapped\n", static_cast<int>(library.size()),
               library.data());
}

}  // namespace opt
