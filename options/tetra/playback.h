// The TETRA pattern generator: complex patterns at 18000 samples per second
// from MAT files, interpolated by 8/3 through a root-raised-cosine filter (in
// the front end's process) into the shared output, which the signal
// service's transmit thread plays in a loop.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "options/tetra/tetra_frame.h"
#include "options/tetra/tetra_variant.h"
#include "streaming/iq_stream.h"

namespace tetra {

inline constexpr char kPatternVariable[] = "tetra_dbl_iq";
inline constexpr const char* kPatternNames[kPatternCount] = {"tetra_tone.mat", "tetra_silence.mat"};
// The idle carrier sent while no pattern plays.
inline constexpr IqPair kIdlePair{14745, 0};

// Closes a pattern file at the end of its reader's scope.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

using PatternFile = std::unique_ptr<std::FILE, FileCloser>;

// Empties the pattern record and opens the file at `path` for reading; null
// for a missing path or file.
PatternFile Mat_OpenPattern(const char* path, TetraPatternSection& pattern);

// Loads the complex double matrix "tetra_dbl_iq" of the file at `path` into
// the pattern record (at most 18360 samples). A missing file or variable, a
// real or non-double matrix leaves a count of 0; false then.
bool Mat_LoadIqPattern(const char* path, TetraPatternSection& pattern);

// The data folder of the legacy build from its module's path: the module's
// folder, whose last component "UnitTest", "Debug" or "Release" (exact) is
// dropped for "data/", else "data/tetra/" appended. Empty when it does not fit
// in `size` bytes.
std::string Tetra_LegacyDataFolder(const std::string& module_path, std::size_t size);

// Builds the two pattern paths of `variant` into the record (each within the
// variant's path size; a path that does not fit stays empty, so its load
// fails) and sets the built flag.
void Tetra_BuildPatternPaths(const TetraVariant& variant, const std::string& module_path,
                             TetraPatternSection& pattern);

// Sets up both interpolator records again (8 phases, 161 taps, step 3).
void Tetra_ResetInterpolator(TetraProcess& process);

// Opt_ConfigGen's work under the transmit mutex.
void Tetra_ConfigGen(TetraProcess& process, TetraPatternSection& pattern, int number, int play);

// Rounds half away from zero and holds the value to the int16 range.
std::int16_t Tetra_ToInt16(double v);

// The transmit fetch's work under the transmit mutex: the entry's result.
int Tetra_ReadTx(TetraPatternSection& pattern, IqPair* samples, std::uint32_t* count);

}  // namespace tetra
