// Results of Bowline's exports.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace bowline {

// Done.
inline constexpr int DLL_SUCCESS = 0;
// Refused: the library is not initialised, an argument is missing, or the
// shell answered no.
inline constexpr int DLL_FAILURE = -1;
// The version word of the caller's array is not 1.
inline constexpr int DLL_WRONG_VERSION = -2;
// Not available in the current layer mode, or the message was not queued.
inline constexpr int DLL_NOT_AVAILABLE = -3;
// Nothing to take, or the message was refused.
inline constexpr int DLL_NOTHING = -4;

// The text a settings operation gives while the library is not initialised.
inline constexpr char kNotInitializedText[] = "DLL is not initialized";

// Copies `text` into a caller's error-text buffer, cut to size - 1
// characters; a buffer of size 0 gets nothing.
inline void CopyErrorText(const char* text, char* buffer, std::uint32_t size) {
  if (buffer == nullptr || size == 0) return;
  const std::size_t n = std::min<std::size_t>(std::strlen(text), size - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
}

}  // namespace bowline
