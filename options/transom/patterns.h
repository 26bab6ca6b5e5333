// The ITCR pattern files: four packets a set, each a row of pi/4-DQPSK phase
// steps (+1, +3, -1, -3) in the "Opt_Symbol" matrix, turned into bits.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "options/common/option_paths.h"

namespace transom {

struct PatternSet;

// File names by number: set s has files 4s .. 4s + 3.
extern const std::array<std::string_view, 8> kPatternFileNames;

// Reads "Opt_Symbol" of `path` into `symbols` (at most 1000 kept) and sets
// *columns to the symbols kept; false with 0 when the file cannot be read.
bool Mat_LoadSymbolsFixed(const char* path, std::int8_t* symbols, std::int32_t* columns);

// Bits of a symbol row: bit 2k set for a negative symbol, bit 2k + 1 for a
// magnitude of 3. Returns the bit count.
int PatternBitsOf(const std::int8_t* symbols, int count, std::uint8_t* bits);

// What a pattern-set read found.
struct PatternReadResult {
  bool ok;                 // all four files read
  std::int32_t count;      // 4 for a known set, 0 otherwise
  std::uint32_t failed;    // bit k: file k of the set could not be read
  char names[4][opt::kPathBufferSize];  // the paths that failed
};

// Clears `set` and reads the four files of set 0 or 1 from `paths`; another
// set number gives count 0 and failure.
PatternReadResult PTC_ReadPatternFiles(int set, std::span<const opt::DataFilePath> paths, PatternSet& out);

// The report of a failed read, one line per missing file on standard error.
// Called after the caller's mutex is released.
void PTC_ReportPatternFailures(const PatternReadResult& result);

}  // namespace transom
