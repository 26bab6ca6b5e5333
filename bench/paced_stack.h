// A stack library driven at the air's pace, as the signal service streams
// it: every period the harness hands the library its received pairs and
// takes its transmitted pairs (the streaming entries), then sleeps out the
// rest of the period. Over a run the CPU time of every thread of the process
// is read, per period, as a share of the period:
//   pct_of_slot        all threads, the harness's own sleeps included (raw)
//   pct_pacing         the harness's sleeps alone (its wake-up each period:
//                      the floor any paced caller pays, dear on a loaded or
//                      virtual machine)
//   pct_above_pacing   pct_of_slot less pct_pacing and less the harness's own
//                      work: the library's threads and its streaming entries
//                      on the caller's thread
//   pct_harness_work   the harness's own work between periods, where it has
//                      any (rendering the next reception)
//   pct_streaming      the streaming entries on the caller's thread
//   pct_<thread>, wakes_<thread>  each thread's share and its wake-ups
//                      (voluntary context switches) a period, by its name;
//                      the harness's own thread is named "harness"
// All are plain numbers (not rates).
#pragma once

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <pthread.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <thread>

namespace bench {

// The process's CPU time (every thread's) in seconds.
inline double ProcessCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The calling thread's CPU time in seconds.
inline double CallerCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One thread's CPU time in seconds and its voluntary context switches.
struct ThreadUse {
  double cpu_s = 0;
  double wakes = 0;
};

// Every thread of the process by its name (threads of one name summed). A
// thread's CPU clock is named from its id as the kernel defines it for the
// threads of the calling process.
inline std::map<std::string, ThreadUse> ThreadsUse() {
  std::map<std::string, ThreadUse> use;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return use;
  while (const dirent* e = ::readdir(tasks)) {
    const int tid = std::atoi(e->d_name);
    if (tid <= 0) continue;
    const std::string folder = "/proc/self/task/" + std::string(e->d_name);
    std::string name;
    std::getline(std::ifstream(folder + "/comm"), name);
    const auto clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6u);
    timespec t{};
    if (::clock_gettime(clock, &t) != 0) continue;
    ThreadUse& u = use[name];
    u.cpu_s += static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    std::ifstream status(folder + "/status");
    constexpr std::string_view kSwitches = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with(kSwitches)) u.wakes += std::atof(line.c_str() + kSwitches.size());
    }
  }
  ::closedir(tasks);
  return use;
}

class PacedStack {
 public:
  explicit PacedStack(std::chrono::nanoseconds period) : period_(period) {
    ::pthread_setname_np(::pthread_self(), "harness");
  }

  // One period: `entries` (the library's streaming calls) at once, then
  // `between` (the harness's own work for the next period, such as
  // rendering its reception), then the rest of the period waited. Usable
  // outside a measured run (setting up).
  template <class Entries, class Between>
  void Period(Entries&& entries, Between&& between) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_0 = CallerCpuSeconds();
    entries();
    const double cpu_1 = CallerCpuSeconds();
    between();
    const double cpu_2 = CallerCpuSeconds();
    std::this_thread::sleep_until(start + period_);
    const double cpu_3 = CallerCpuSeconds();
    streaming_s_ += cpu_1 - cpu_0;
    work_s_ += cpu_2 - cpu_1;
    pacing_s_ += cpu_3 - cpu_2;
  }
  template <class Entries>
  void Period(Entries&& entries) {
    Period(entries, [] {});
  }

  // A measured run: one period per iteration, `entries(k)` for the k-th,
  // `between()` after each.
  template <class Entries, class Between>
  void Run(benchmark::State& state, Entries&& entries, Between&& between) {
    std::int64_t periods = 0;
    streaming_s_ = work_s_ = pacing_s_ = 0;
    const std::map<std::string, ThreadUse> at_start = ThreadsUse();
    const double cpu_start = ProcessCpuSeconds();
    for (auto _ : state) {
      Period([&] { entries(periods); }, between);
      ++periods;
    }
    const double cpu = ProcessCpuSeconds() - cpu_start;
    const std::map<std::string, ThreadUse> at_end = ThreadsUse();
    const double run_s = std::chrono::duration<double>(period_).count() * static_cast<double>(periods);
    if (periods == 0) return;
    const auto pct = [run_s](double seconds) { return 100.0 * seconds / run_s; };
    state.counters["pct_of_slot"] = pct(cpu);
    state.counters["pct_pacing"] = pct(pacing_s_);
    state.counters["pct_above_pacing"] = pct(cpu - pacing_s_ - work_s_);
    state.counters["pct_streaming"] = pct(streaming_s_);
    if (work_s_ > 0) state.counters["pct_harness_work"] = pct(work_s_);
    for (const auto& [name, use] : at_end) {
      const auto before = at_start.find(name);
      const ThreadUse start = before == at_start.end() ? ThreadUse{} : before->second;
      state.counters["pct_" + name] = pct(use.cpu_s - start.cpu_s);
      state.counters["wakes_" + name] = (use.wakes - start.wakes) / static_cast<double>(periods);
    }
  }
  template <class Entries>
  void Run(benchmark::State& state, Entries&& entries) {
    Run(state, entries, [] {});
  }

 private:
  std::chrono::nanoseconds period_;
  double streaming_s_ = 0;
  double work_s_ = 0;
  double pacing_s_ = 0;
};

// The pacing alone, without a library: the CPU a period's sleep costs the
// harness (its wake-up), read beside a stack's run as a cross-check of its
// `pct_pacing`.
inline void PacingAlone(benchmark::State& state, std::chrono::nanoseconds period) {
  PacedStack paced(period);
  paced.Run(state, [](std::int64_t) {});
}

}  // namespace bench
