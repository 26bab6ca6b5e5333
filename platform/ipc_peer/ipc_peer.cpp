// The other process of the named objects' tests. It opens the objects named
// on its command line, plays one role, and reports on standard output, one
// line per step, so the test can follow it.
//
//   ipc_peer count <mutex> <mapping> <n>     say "ready", meet the test at
//                                            the mapping's second word, then
//                                            n locked increments of its
//                                            first word, then "done"
//   ipc_peer hold <mutex>                    take the mutex, say "held", wait
//                                            to be killed
//   ipc_peer map <mapping> <size> [hold]     create-or-open, say
//                                            "existed=<0|1> word=<first word>",
//                                            store word + 1; with "hold" wait
//                                            to be killed
//   ipc_peer wait <timeout_ms> <kind:name>...  wait for any (kind e: event,
//                                            s: semaphore), say "ready" first,
//                                            then "index=<i>"
//   ipc_peer signal <kind:name>...           set each event, release each
//                                            semaphore once
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/named_event.h"
#include "platform/named_mapping.h"
#include "platform/named_mutex.h"
#include "platform/named_semaphore.h"
#include "platform/wait_any.h"

namespace {

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

[[noreturn]] void WaitToBeKilled() {
  for (;;) ::pause();
}

// The events and semaphores named "e:<name>" and "s:<name>", opened in order.
struct OpenedObjects {
  std::vector<std::unique_ptr<plat::NamedEvent>> events;
  std::vector<std::unique_ptr<plat::NamedSemaphore>> semaphores;
  std::vector<plat::Waitable> waitables;

  bool Open(int count, char** specs) {
    for (int i = 0; i < count; ++i) {
      const std::string_view spec = specs[i];
      if (spec.size() < 3 || spec[1] != ':') return false;
      const std::string_view name = spec.substr(2);
      if (spec[0] == 'e') {
        events.push_back(plat::NamedEvent::Open(name));
        if (!events.back()) return false;
        waitables.emplace_back(events.back().get());
      } else if (spec[0] == 's') {
        semaphores.push_back(plat::NamedSemaphore::Open(name));
        if (!semaphores.back()) return false;
        waitables.emplace_back(semaphores.back().get());
      } else {
        return false;
      }
    }
    return true;
  }
};

// Spins until both processes have arrived at `arrivals`, so that their
// loops run at the same time.
void StartTogether(std::uint32_t& arrivals) {
  std::atomic_ref<std::uint32_t> count(arrivals);
  count.fetch_add(1);
  while (count.load() < 2) {
  }
}

int Count(char** args) {
  auto mutex = plat::NamedMutex::Open(args[0]);
  auto mapping = plat::NamedMapping::Open(args[1]);
  const long n = std::atol(args[2]);
  if (!mutex || !mapping) return 2;
  auto* word = static_cast<volatile std::uint32_t*>(mapping->data());
  Say("ready");
  StartTogether(static_cast<std::uint32_t*>(mapping->data())[1]);
  for (long i = 0; i < n; ++i) {
    if (mutex->Wait() != plat::WaitStatus::kSignaled) return 3;
    // A plain read-modify-write: only the mutex keeps it whole.
    const std::uint32_t value = *word;
    sched_yield();
    *word = value + 1;
    mutex->Release();
  }
  Say("done");
  return 0;
}

int Hold(char** args) {
  auto mutex = plat::NamedMutex::Create(args[0], false);
  if (!mutex || mutex->Wait() != plat::WaitStatus::kSignaled) return 2;
  Say("held");
  WaitToBeKilled();
}

int Map(int argc, char** args) {
  bool existed = false;
  auto mapping = plat::NamedMapping::Create(args[0], std::strtoul(args[1], nullptr, 10), &existed);
  if (!mapping) {
    Say("failed");
    return 2;
  }
  auto* word = static_cast<std::uint32_t*>(mapping->data());
  const std::uint32_t found = *word;
  *word = found + 1;  // before the report, so the test sees the store after it
  Say("existed=" + std::to_string(existed ? 1 : 0) + " word=" + std::to_string(found));
  if (argc > 2 && std::string_view(args[2]) == "hold") WaitToBeKilled();
  return 0;
}

int WaitAny(int argc, char** args) {
  OpenedObjects objects;
  if (!objects.Open(argc - 1, args + 1)) return 2;
  const auto timeout_ms = static_cast<std::uint32_t>(std::strtoul(args[0], nullptr, 10));
  Say("ready");
  const plat::WaitAnyResult result = plat::WaitForAny(objects.waitables, timeout_ms);
  Say("index=" + std::to_string(result.index));
  return 0;
}

int Signal(int argc, char** args) {
  OpenedObjects objects;
  if (!objects.Open(argc, args)) return 2;
  for (const plat::Waitable& object : objects.waitables) {
    if (auto* event = std::get_if<plat::NamedEvent*>(&object)) (*event)->Set();
    if (auto* semaphore = std::get_if<plat::NamedSemaphore*>(&object)) (*semaphore)->Release();
  }
  Say("signalled");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 1;
  const std::string_view role = argv[1];
  char** args = argv + 2;
  const int count = argc - 2;
  if (role == "count" && count == 3) return Count(args);
  if (role == "hold" && count == 1) return Hold(args);
  if (role == "map" && count >= 2) return Map(count, args);
  if (role == "wait" && count >= 2) return WaitAny(count, args);
  if (role == "signal") return Signal(count, args);
  return 1;
}
