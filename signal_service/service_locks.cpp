/*
 * Defines the three service-wide recursive locks and the SetFrequency mutex, a global that lives
 * for the whole process; only the flag decides whether SetFrequencyMutex hands it out.
 */
#include "signal_service/service_locks.h"

#include <atomic>

namespace sheave {

std::recursive_mutex MainLock;
std::recursive_mutex DmaLock;
std::recursive_mutex RegLock;

namespace {
std::recursive_mutex g_set_frequency;
std::atomic<bool> g_set_frequency_open{false};
}  // namespace

std::recursive_mutex* SetFrequencyMutex() {
  return g_set_frequency_open.load() ? &g_set_frequency : nullptr;
}

void OpenSetFrequencyMutex(bool open) { g_set_frequency_open = open; }

}  // namespace sheave
