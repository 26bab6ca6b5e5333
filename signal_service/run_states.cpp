/*
 * Holds the worker threads' atomic run states and one process-wide stop flag that RequestStop sets
 * and ClearStop resets.
 */
#include "signal_service/run_states.h"

namespace sheave {

std::array<std::atomic<std::int8_t>, kThreadCount> ThdRun{};

namespace {
std::atomic<bool> g_stop{false};
}  // namespace

void RequestStop() { g_stop.store(true); }
bool StopRequested() { return g_stop.load(); }
void ClearStop() { g_stop.store(false); }

}  // namespace sheave
