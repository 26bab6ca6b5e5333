// TETRA's legacy reader of the complex pattern files: the input is the file.
// A pattern it takes never exceeds the record.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "fuzz/fuzz_input.h"
#include "options/tetra/legacy_mat.h"
#include "options/tetra/playback.h"

// The reader opens its file through the playback's opener; this target
// links the reader alone, so the opener is given here as the playback has it.
namespace tetra {
PatternFile Mat_OpenPattern(const char* path, TetraPatternSection& pattern) {
  pattern.pattern_count = 0;
  if (path == nullptr || path[0] == '\0') return nullptr;
  return PatternFile(std::fopen(path, "rb"));
}
}  // namespace tetra

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::InputFile file;
  static const auto pattern = std::make_unique<tetra::TetraPatternSection>();
  file.Write(data, size);
  const bool loaded = tetra::Mat_LoadIqPatternLegacy(file.Path().c_str(), *pattern);
  if (pattern->pattern_count < 0 || pattern->pattern_count > tetra::kMaxPatternSamples) std::abort();
  if (loaded != (pattern->pattern_count > 0)) std::abort();
  return 0;
}
