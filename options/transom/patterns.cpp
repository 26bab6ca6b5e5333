/*
 * Reads a pattern set's four symbol files and turns each row into bits, noting each file that
 * fails so its name can be printed later. The output set is zeroed first, so a packet whose file
 * fails keeps length 0.
 */
#include "options/transom/patterns.h"

#include <cstdio>
#include <cstring>

#include "options/common/mat_file.h"
#include "options/transom/transom_frame.h"

namespace transom {

const std::array<std::string_view, 8> kPatternFileNames = {
    "standardPatternPacket1.mat",       "standardPatternPacket2.mat",       "standardPatternPacket3.mat",
    "standardPatternPacket4.mat",       "fivePercentBERPatternPacket1.mat", "fivePercentBERPatternPacket2.mat",
    "fivePercentBERPatternPacket3.mat", "fivePercentBERPatternPacket4.mat"};

bool Mat_LoadSymbolsFixed(const char* path, std::int8_t* symbols, std::int32_t* columns) {
  return opt::Mat_LoadSymbols(path, symbols, kMaxPatternSymbols, columns);
}

int PatternBitsOf(const std::int8_t* symbols, int count, std::uint8_t* bits) {
  for (int k = 0; k < count; ++k) {
    // Each symbol gives two bits: -3 gives 1,1; -1 gives 1,0; +3 gives 0,1; +1 gives 0,0.
    bits[2 * k] = symbols[k] < 0 ? 1 : 0;
    bits[2 * k + 1] = (symbols[k] == 3 || symbols[k] == -3) ? 1 : 0;
  }
  return 2 * count;
}

PatternReadResult PTC_ReadPatternFiles(int set, std::span<const opt::DataFilePath> paths, PatternSet& out) {
  std::memset(&out, 0, sizeof out);
  PatternReadResult r{};
  // An unknown set leaves the result with count 0 and ok false.
  if (set < 0 || set >= kPatternSets) return r;
  r.count = kPackets;
  r.ok = true;
  for (int p = 0; p < kPackets; ++p) {
    // Paths are numbered by set and packet; with four packets a set, set 1 packet 2 is path 6.
    const char* path = opt::Opt_DataFilePath(paths, set * kPackets + p);
    std::int8_t symbols[kMaxPatternSymbols];
    std::int32_t columns = 0;
    if (path == nullptr || !Mat_LoadSymbolsFixed(path, symbols, &columns)) {
      r.ok = false;
      r.failed |= 1u << p;
      // A missing path is recorded as an empty name.
      std::snprintf(r.names[p], sizeof r.names[p], "%s", path == nullptr ? "" : path);
      continue;
    }
    // Held to what was loaded: at most 1000 symbols, 2000 bits.
    const int kept = columns < 0 ? 0 : (columns > kMaxPatternSymbols ? kMaxPatternSymbols : columns);
    out.lengths[p] = PatternBitsOf(symbols, kept, out.bits[p]);
  }
  return r;
}

void PTC_ReportPatternFailures(const PatternReadResult& result) {
  for (int p = 0; p < kPackets; ++p) {
    if ((result.failed & (1u << p)) == 0) continue;
    std::fprintf(stderr, "PTC_ReadPatternFiles: failed to read! %s\n", result.names[p]);
  }
}

}  // namespace transom
