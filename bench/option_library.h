// Benchmarks of an option library through its exports: the library loaded
// with the dynamic loader, its named objects apart from any other process's.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <string>
#include <vector>

#include "streaming/iq_stream.h"

// Loads the library at `path`, its kernel objects in a namespace named by
// `tag` and this process; null (and the benchmark marked skipped) when it
// cannot be loaded.
inline void* BenchLoadOptionLibrary(benchmark::State& state, const char* path, const char* tag) {
  const std::string ns = std::string(tag) + std::to_string(::getpid());
  ::setenv("Q4700_IPC_NAMESPACE", ns.c_str(), 1);
  void* library = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) state.SkipWithError(::dlerror());
  return library;
}

// An export of a loaded library as a function of type Fn.
template <class Fn>
Fn BenchEntry(void* library, const char* name) {
  return reinterpret_cast<Fn>(::dlsym(library, name));
}

// The entries of the library at `path` in a Library, loaded once for the
// whole program (as BenchLoadOptionLibrary loads it) and `setup(handle, lib)`
// run then; null when the library cannot be loaded.
template <class Library, class Setup>
Library* BenchLoadOnce(benchmark::State& state, const char* path, const char* tag, Setup setup) {
  static Library lib;
  static bool loaded = false;
  if (!loaded) {
    void* handle = BenchLoadOptionLibrary(state, path, tag);
    if (handle == nullptr) return nullptr;
    setup(handle, lib);
    loaded = true;
  }
  return &lib;
}

// `pairs` of the generator's stream, fetched block after block as the
// signal service's transmit thread fetches them.
inline std::vector<IqPair> BenchTransmitted(iq_stream::TxIqEntry read_tx, std::size_t pairs) {
  std::vector<IqPair> tx(pairs);
  for (std::size_t at = 0; at < pairs; at += iq_stream::kTxBlockPairs) {
    std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(iq_stream::kTxBlockPairs, pairs - at));
    read_tx(tx.data() + at, &n);
  }
  return tx;
}

// The body of a transmit benchmark: one full block fetched per iteration.
inline void BenchTransmitFetch(benchmark::State& state, iq_stream::TxIqEntry read_tx) {
  std::vector<IqPair> block(iq_stream::kTxBlockPairs);
  for (auto _ : state) {
    std::uint32_t n = iq_stream::kTxBlockPairs;
    benchmark::DoNotOptimize(read_tx(block.data(), &n));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * iq_stream::kTxBlockPairs);
}

// Reports the CPU time since `cpu_start` of each receive block the benchmark
// ran (one an iteration) as a percentage of the block's 24.6 ms of signal
// (pct_of_block).
inline void BenchReportPctOfBlock(benchmark::State& state, std::clock_t cpu_start) {
  const double cpu_per_block = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC /
                               static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  const double block_s = iq_stream::kRxBlockPairs / 208000.0;  // pairs / (pairs per second)
  state.counters["pct_of_block"] = 100.0 * cpu_per_block / block_s;
  state.SetItemsProcessed(state.iterations() * iq_stream::kRxBlockPairs);
}

// The body of a receive benchmark: one full block of `signal` per iteration,
// block after block round the signal, reported as BenchReportPctOfBlock.
inline void BenchReceiveBlocks(benchmark::State& state, iq_stream::RxIqEntry write_rx,
                               const std::vector<IqPair>& signal) {
  const std::size_t blocks = signal.size() / iq_stream::kRxBlockPairs;
  std::size_t block = 0;
  const std::clock_t cpu_start = std::clock();
  for (auto _ : state) {
    benchmark::DoNotOptimize(write_rx(signal.data() + iq_stream::kRxBlockPairs * block, iq_stream::kRxBlockPairs));
    block = (block + 1) % blocks;
  }
  BenchReportPctOfBlock(state, cpu_start);
}
