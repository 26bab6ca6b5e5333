// The two builds of the TETRA library: the current one and the legacy one,
// which analyses a shorter burst placed differently in its window, measures
// power its own way and finds its data folder by another rule. Every
// difference is a field here; the build setting picks the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tetra {

struct TetraVariant {
  std::string_view library;     // names the shared section and the data folder
  bool legacy;
  std::uint32_t burst_samples;  // analysed samples, four per symbol
  std::uint32_t window_sync;    // sync position inside the burst window
  std::uint32_t span_start;     // first analysed sample of the window
  std::uint32_t min_sync;       // analysed only with the sync at least here
  std::uint32_t min_after;      // ... and at least this many samples after it
  std::size_t path_size;        // bytes of a pattern path, NUL included
};

inline constexpr TetraVariant kCurrentVariant{"TETRA", false, 1020, 1000, 0, 250, 20, 260};
// The burst is 235 symbols with the training sequence 115 symbols in.
inline constexpr TetraVariant kLegacyVariant{"TETRA_Legacy", true, 940, 528, 528 - 460, 115, 480, 256};

// The variant this build of the library is.
#if defined(TETRA_LEGACY_BUILD)
inline constexpr const TetraVariant& kBuildVariant = kLegacyVariant;
#else
inline constexpr const TetraVariant& kBuildVariant = kCurrentVariant;
#endif

}  // namespace tetra
