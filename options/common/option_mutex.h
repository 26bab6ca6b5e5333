// The named mutexes of the option libraries. All options draw their names
// from one set, so every library loaded in the two processes shares one
// kernel mutex per name. Every wait is without a time-out, and a mutex is
// released before the export that took it returns.
//
// Order where two are held: "Local\Tx_data_mutex" before
// "Local\RxTx_data_mutex" before the option's trunking mutex (transmit
// fetch); "Local\Rx_data_mutex" before "Local\RxTx_data_mutex", before the
// trunking mutex and before the queue mutexes (receive entry).
#pragma once

#include <memory>
#include <string_view>

#include "platform/named_mutex.h"

namespace opt {

// Receiver state, rings, results, BER state and monitor mode.
inline constexpr std::string_view kRxDataMutex = "Local\\Rx_data_mutex";
// Parameter table, generator settings and position, loaded pattern,
// voice-loop arming, generator status byte, transmit fetch.
inline constexpr std::string_view kTxDataMutex = "Local\\Tx_data_mutex";
// State shared by the receive and transmit paths (the voice-loop capture
// ring; in NXDN and DPMR the generator and the symbol rings).
inline constexpr std::string_view kRxTxDataMutex = "Local\\RxTx_data_mutex";
// A transmit ring's shared read and write positions and its samples; taken
// after "Local\Tx_data_mutex", and inside "Local\Rx_data_mutex" where the
// receive path moves the read position.
inline constexpr std::string_view kTxBufMutex = "Local\\Tx_buf_mutex";
// TETRA's query exports.
inline constexpr std::string_view kAppDataMutex = "Local\\App_data_mutex";

// One process's handle on a named mutex. A mutex that could not be created
// is not reported: waits on it return at once and releases fail, as on the
// instrument.
class OptMutex {
 public:
  // Creates or opens the mutex without taking it.
  void Create(std::string_view name);
  // Creates the mutex owned by the caller, or opens the existing one and
  // waits for it: either way the caller owns it on return (when it could be
  // created at all).
  void CreateOwned(std::string_view name);

  // Waits without a time-out; true once taken (also from an owner that died).
  bool Wait();
  // Takes the mutex only when it is free (or already this thread's): one
  // try, no waiting.
  bool TryWait();
  // True when this thread held the mutex and has released it.
  bool Release();

  // Closes this process's handle (the library's detach).
  void Close() { mutex_.reset(); }

  bool valid() const { return mutex_ != nullptr; }

 private:
  std::unique_ptr<plat::NamedMutex> mutex_;
};

// Holds an OptMutex for a scope: waits on construction, releases at the end
// of the scope unless released earlier.
class OptLock {
 public:
  explicit OptLock(OptMutex& mutex) : mutex_(mutex), held_(mutex.Wait()) {}
  ~OptLock() { Release(); }
  OptLock(const OptLock&) = delete;
  OptLock& operator=(const OptLock&) = delete;

  // Releases now. Its success is what configuration exports return.
  bool Release() {
    if (!held_) return false;
    held_ = false;
    return mutex_.Release();
  }

 private:
  OptMutex& mutex_;
  bool held_;
};

}  // namespace opt
