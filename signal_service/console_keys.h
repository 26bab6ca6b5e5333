// The service's console: the once-a-second loop of main and its key table.
#pragma once

#include <string>

namespace sheave {

// Runs until the stop flag is set: once a second, polls the FPGA status
// register (outside simulation, when the poll is due) and handles every key
// waiting on the console.
void RunConsoleLoop();

// Handles one key: `code` is the key, or the second byte of an extended key
// when `extended` is set. An unknown key rings the bell.
void HandleConsoleKey(int code, bool extended);

// Handles every key waiting on the console.
void HandleWaitingKeys();

// The option library the console's test-mode key loads when the shared-data
// library names none: libTETRA.so beside the program.
std::string DefaultTestLibraryPath();

// The playback file after `current` among the "*.bin" files of `folder`, in
// name order, wrapping to the first; `current` itself when it is not there
// or there is none.
std::string NextPlaybackFile(const std::string& folder, const std::string& current);

}  // namespace sheave
