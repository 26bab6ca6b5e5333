/*
 * Turns a stored complex pattern into the transmitter's looping output. Tetra_BuildPatternPaths
 * fills the record's two paths for the build. Tetra_ConfigGen loads the chosen one with the
 * build's reader (the common MAT reader, or the legacy one when kBuildVariant.legacy is set),
 * resamples it through the two interpolator records, and stores out_i/out_q and their length.
 * Tetra_ReadTx then hands that output out as int16 pairs, wrapping its position, or the idle
 * carrier while nothing plays. A set tx_reset_pending makes the next Tetra_ConfigGen rebuild the
 * interpolators before anything is resampled.
 */
#include "options/tetra/playback.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "options/common/mat_file.h"
#include "options/common/option_paths.h"
#include "options/tetra/legacy_mat.h"
#include "options/tetra/receiver.h"

namespace tetra {

namespace {

// Copies `text` into buf when it fits (NUL included) in `size` bytes.
bool CopyBounded(char* buf, std::size_t size, const std::string& text) {
  // The size counts the terminator, so a 12-character text needs 13 bytes. Text that is too long
  // leaves an empty string, which Mat_OpenPattern then refuses.
  if (text.size() + 1 > size) {
    buf[0] = '\0';
    return false;
  }
  std::memcpy(buf, text.c_str(), text.size() + 1);
  return true;
}

// Defers to the common option folder rule; a null answer becomes an empty folder, and
// Tetra_BuildPatternPaths turns that into empty paths.
std::string CurrentDataFolder(const std::string& module_path, std::string_view library) {
  char folder[opt::kPathBufferSize];
  return opt::Opt_DataFolderOf(module_path, library, folder) == nullptr ? std::string() : std::string(folder);
}

}  // namespace

PatternFile Mat_OpenPattern(const char* path, TetraPatternSection& pattern) {
  // Zeroed first, so both loaders leave a count of 0 on any failure after this point.
  pattern.pattern_count = 0;
  if (path == nullptr || path[0] == '\0') return nullptr;
  return PatternFile(std::fopen(path, "rb"));
}

bool Mat_LoadIqPattern(const char* path, TetraPatternSection& pattern) {
  const PatternFile file = Mat_OpenPattern(path, pattern);
  if (!file) return false;
  const opt::Mat_MatrixPtr m = opt::Mat_Open(file.get(), kPatternVariable);
  // Only a complex matrix of doubles is a pattern.
  if (!m || m->complex != 1 || m->type != opt::kMatDouble) return false;
  const std::size_t elements = m->Elements();
  // Each part must hold at least Elements() doubles' worth of bytes before it is copied from.
  if (m->real.size() < elements * sizeof(double) || m->imag.size() < elements * sizeof(double)) return false;
  const std::int32_t count = static_cast<std::int32_t>(std::min<std::size_t>(elements, kMaxPatternSamples));
  // An empty matrix is no pattern (and has no data to copy from).
  if (count == 0) return false;
  std::memcpy(pattern.pattern_re, m->real.data(), static_cast<std::size_t>(count) * sizeof(double));
  std::memcpy(pattern.pattern_im, m->imag.data(), static_cast<std::size_t>(count) * sizeof(double));
  pattern.pattern_count = count;
  return true;
}

// For example, "/opt/q4700/Debug/libtetra.so" gives folder "/opt/q4700/Debug" and component
// "Debug", so the result is "/opt/q4700/data/". "/opt/q4700/lib/libtetra.so" gives
// "/opt/q4700/lib/data/tetra/", and a path with no slash gives "/data/tetra/".
std::string Tetra_LegacyDataFolder(const std::string& module_path, std::size_t size) {
  const std::size_t slash = module_path.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : module_path.substr(0, slash);
  const std::size_t last = folder.rfind('/');
  const std::string component = last == std::string::npos ? folder : folder.substr(last + 1);
  if (component == "UnitTest" || component == "Debug" || component == "Release") {
    folder = (last == std::string::npos ? std::string() : folder.substr(0, last)) + "/data/";
  } else {
    folder += "/data/tetra/";
  }
  return folder.size() + 1 > size ? std::string() : folder;
}

void Tetra_BuildPatternPaths(const TetraVariant& variant, const std::string& module_path,
                             TetraPatternSection& pattern) {
  // The record's buffers are kPathBytes long, so the variant's size is capped to them.
  const std::size_t size = std::min(variant.path_size, kPathBytes);
  const std::string folder = variant.legacy ? Tetra_LegacyDataFolder(module_path, size)
                                            : CurrentDataFolder(module_path, variant.library);
  for (std::uint32_t k = 0; k < kPatternCount; ++k) {
    // A folder that fits can still give an empty path. With 256 bytes, a 243-character folder plus
    // "tetra_tone.mat" needs 258.
    if (folder.empty() || !CopyBounded(pattern.paths[k], size, folder + kPatternNames[k])) pattern.paths[k][0] = '\0';
  }
  // Set even when the paths end up empty.
  pattern.paths_built = 1;
}

void Tetra_ResetInterpolator(TetraProcess& process) {
  const std::vector<double>& h = Tetra_InterpolatorPrototype();
  opt::Dsp_FirInit(process.interp_i.Ref(), kInterpPhases, h.data(), kInterpTaps, kInterpStep);
  opt::Dsp_FirInit(process.interp_q.Ref(), kInterpPhases, h.data(), kInterpTaps, kInterpStep);
}

void Tetra_ConfigGen(TetraProcess& process, TetraPatternSection& pattern, int number, int play) {
  // The interpolator records are rebuilt on the first call after a transmit reset, before any
  // resampling uses their state.
  if (process.tx_reset_pending) {
    process.tx_reset_pending = false;
    Tetra_ResetInterpolator(process);
  }
  // Stored before the range check, so a stop or an out-of-range number still updates playing.
  pattern.playing = play;
  // Negative numbers are no pattern: they keep the previous output, as
  // numbers of 2 and above do.
  if (play == 0 || number < 0 || number >= static_cast<int>(kPatternCount)) return;
  if (kBuildVariant.legacy) {
    // The result is unchecked. A failed load leaves pattern_count at 0, so the resampling below
    // runs on no samples.
    Mat_LoadIqPatternLegacy(pattern.paths[number], pattern);
  } else {
    Mat_LoadIqPattern(pattern.paths[number], pattern);
  }
  // The play position restarts even when the guard below keeps the previous output.
  pattern.position = 0;
  const std::uint32_t count = static_cast<std::uint32_t>(std::clamp(pattern.pattern_count, 0, kMaxPatternSamples));
  // When the interpolated length would exceed kMaxOutputSamples + kInterpPhases, nothing is
  // resampled and output_length keeps its previous value.
  if (opt::Dsp_OutputCount(*process.interp_i.Ref().record, count) > kMaxOutputSamples + kInterpPhases) return;
  // Each interpolator record carries its own filter state; 3000 input samples give about 8000
  // output samples at 8/3.
  pattern.output_length = static_cast<std::int32_t>(opt::Dsp_Resample(
      process.interp_i.Ref(), process.interp_q.Ref(), pattern.pattern_re, pattern.pattern_im, count, pattern.out_i,
      pattern.out_q));
}

std::int16_t Tetra_ToInt16(double v) {
  // NaN has no rounding and maps to 0; large or infinite values clamp, e.g. 40000.0 → 32767.
  if (std::isnan(v)) return 0;
  return static_cast<std::int16_t>(std::clamp(std::round(v), -32768.0, 32767.0));
}

int Tetra_ReadTx(TetraPatternSection& pattern, IqPair* samples, std::uint32_t* count) {
  // The common rule settles null arguments first. As the tests show, null samples set the count to
  // 0xFFFFFFFF and return 0, and nothing is filled.
  const opt::TxFetchRule rule = opt::Opt_TxFetchRule(samples, count, kTetraTxRule);
  if (!rule.fill) return rule.result;
  if (pattern.playing == 0) {
    std::fill(samples, samples + *count, kIdlePair);
    return iq_stream::IQ_DONE;
  }
  // The length is clamped to the buffers. Zero means nothing was produced, so the fetch answers
  // IQ_COUNT_CUT with a count of 0 instead of the idle carrier.
  const std::int32_t length = std::clamp<std::int32_t>(pattern.output_length, 0, kMaxOutputSamples);
  if (length == 0) {
    *count = 0;
    return iq_stream::IQ_COUNT_CUT;
  }
  std::int32_t position = pattern.position;
  // A stored position outside the current output, e.g. after a shorter pattern was loaded,
  // restarts at 0.
  if (position < 0 || position >= length) position = 0;
  for (std::uint32_t k = 0; k < *count; ++k) {
    samples[k] = IqPair{Tetra_ToInt16(pattern.out_i[position]), Tetra_ToInt16(pattern.out_q[position])};
    // Wraps within one fetch, so a request longer than the output repeats it: pair length + 500
    // equals pair 500.
    if (++position == length) position = 0;
  }
  pattern.position = position;
  return iq_stream::IQ_DONE;
}

}  // namespace tetra
