// Uncontended costs of the named locks the option and stack libraries take
// around every export and queue operation.
#include <benchmark/benchmark.h>

#include "platform/named_mutex.h"
#include "platform/named_semaphore.h"

namespace {

void BM_NamedMutexLockRelease(benchmark::State& state) {
  auto mutex = plat::NamedMutex::Create("Local\\bench_mutex", false);
  if (!mutex) {
    state.SkipWithError("mutex not created");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(mutex->Wait());
    mutex->Release();
  }
}
BENCHMARK(BM_NamedMutexLockRelease);

void BM_NamedSemaphoreWaitRelease(benchmark::State& state) {
  // The stack libraries' lock: initial 1, maximum 100, bounded waits.
  auto sem = plat::NamedSemaphore::Create("Local\\bench_sem", 1, 100);
  if (!sem) {
    state.SkipWithError("semaphore not created");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(sem->Wait(100));
    sem->Release();
  }
}
BENCHMARK(BM_NamedSemaphoreWaitRelease);

}  // namespace
