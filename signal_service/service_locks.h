// The service-wide locks and the SetFrequency mutex.
#pragma once

#include <mutex>

namespace sheave {

// Service-wide locks (recursive, as a critical section is). When more than one
// is held they are always taken in this order: MainLock, then DmaLock, then
// RegLock.
//   MainLock: register sequences, parameter set and get, synthesizer writes,
//             the transmit DMA of each block, the register-81 poll.
//   DmaLock:  the kit's DMA commands and each access of the DMA handshake,
//             parameter set (inside MainLock), the firmware download.
//   RegLock:  each single card register access.
extern std::recursive_mutex MainLock;
extern std::recursive_mutex DmaLock;
extern std::recursive_mutex RegLock;

// The SetFrequency mutex: held by the spectrum sweeps and the synthesizer
// re-application, tried without waiting by a receive re-tune. Null when it
// was not created (start-up step) or has been closed at shutdown.
std::recursive_mutex* SetFrequencyMutex();
// Creates (true) or closes (false) the SetFrequency mutex. Closing only hides
// it, so a thread that still holds the pointer never sees freed memory.
void OpenSetFrequencyMutex(bool open);

}  // namespace sheave
