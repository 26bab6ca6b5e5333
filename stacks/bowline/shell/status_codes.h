// Results of Bowline's exports.
#pragma once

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

}  // namespace bowline
