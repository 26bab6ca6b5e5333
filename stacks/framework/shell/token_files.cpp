#include "stacks/framework/shell/token_files.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/thread.h"
#include "stacks/framework/shell/temp_folder.h"

namespace stk::shell {

void TokenSaveThreads::Start(std::function<void()> save) {
  std::lock_guard lock(mutex_);
  // Threads that have ended are joined here, so the list stays short.
  std::erase_if(threads_, [](Saving& t) {
    if (!t.ended->load()) return false;
    t.thread.join();
    return true;
  });
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread thread = plat::StartNamedThread(thread_name_.c_str(), [save = std::move(save), ended] {
    save();
    ended->store(true);
  });
  threads_.push_back({std::move(thread), std::move(ended)});
}

void TokenSaveThreads::JoinAll() {
  std::vector<Saving> started;
  {
    std::lock_guard lock(mutex_);
    started.swap(threads_);
  }
  for (Saving& t : started) {
    if (t.thread.joinable()) t.thread.join();
  }
}

std::string TokenFilePath(const StackNames& names, const char* name, bool first) {
  std::string base = name != nullptr ? name : "";
  if (base.empty()) {
    base = StackTempFolder(names.folder_base);
    if (base.empty()) return {};
  }
  char path[kTokenPathBytes];
  GetTokenFilePath(base.c_str(), path, first, FileName(names, ".token").c_str());
  return path;
}

namespace {

// Copies `bytes` of a pool into `to`. Some of the pool's fields are stored
// atomically by threads that do not take the lock the copy holds (a thread's
// running flag, a stream ring's positions): each aligned word is read with a
// relaxed atomic load, so those stores do not race with the copy and each
// such field is copied whole, as it was before or after its store. The rest
// of the pool holds still under the lock.
void CopyPoolBytes(std::uint8_t* from, std::size_t bytes, std::uint8_t* to) {
  using Word = std::uint64_t;
  const auto byte = [&](std::size_t i) { to[i] = std::atomic_ref<std::uint8_t>(from[i]).load(std::memory_order_relaxed); };
  std::size_t i = 0;
  for (; i < bytes && reinterpret_cast<std::uintptr_t>(from + i) % alignof(Word) != 0; ++i) byte(i);
  for (; bytes - i >= sizeof(Word); i += sizeof(Word)) {
    const Word word = std::atomic_ref<Word>(*reinterpret_cast<Word*>(from + i)).load(std::memory_order_relaxed);
    std::memcpy(to + i, &word, sizeof word);
  }
  for (; i < bytes; ++i) byte(i);
}

}  // namespace

std::vector<std::uint8_t> TakePoolImage(const MemPool& pool, const TokenBufferHandle* trace,
                                        const WaitReporter& reporter, plat::NamedSemaphore* lock,
                                        const char* operation) {
  if (pool.base == nullptr) return {};
  struct Copy {
    std::vector<std::uint8_t> image;
    const MemPool* pool;
  } copy{{}, &pool};
  const auto take = [](void* context) {
    auto* c = static_cast<Copy*>(context);
    c->image.resize(c->pool->size);
    CopyPoolBytes(c->pool->base, c->pool->size, c->image.data());
  };
  WaitGuard<plat::NamedSemaphore> guard(reporter, lock, operation);
  if (!guard.taken()) return {};
  if (trace == nullptr || trace->header == nullptr) {
    take(&copy);
    return std::move(copy.image);
  }
  // Tracing is paused for the copy: the staged records are moved into the
  // main ring and the pause set under the trace lock, which is free again
  // while the pool is copied. A writer meanwhile (a streaming thread among
  // them) writes nothing and goes on, instead of waiting out a copy of
  // many megabytes.
  struct Pause {
    TokenBufferHeader* header;
    std::uint8_t before;
  } pause{static_cast<TokenBufferHeader*>(trace->header), 0};
  Trace_FlushHeld(
      trace,
      [](void* context) {
        auto* p = static_cast<Pause*>(context);
        p->before = p->header->pause;
        p->header->pause = 1;
      },
      &pause);
  take(&copy);
  Trace_FlushHeld(
      trace, [](void* context) { static_cast<Pause*>(context)->header->pause = static_cast<Pause*>(context)->before; },
      &pause);
  // The image shows the pause as it was before this save.
  const auto flag = reinterpret_cast<std::uintptr_t>(&pause.header->pause);
  const auto base = reinterpret_cast<std::uintptr_t>(pool.base);
  if (flag >= base && flag - base < copy.image.size()) copy.image[flag - base] = pause.before;
  return std::move(copy.image);
}

bool WritePoolImage(const std::vector<std::uint8_t>& image, const std::string& path) {
  if (image.empty() || !DropLink(path)) return false;
  const MemPoolView view{image.data(), static_cast<std::uint32_t>(image.size()), nullptr};
  return MemPool_Save(view, path.c_str());
}

bool SavePoolImage(const MemPool& pool, const TokenBufferHandle* trace, const WaitReporter& reporter,
                   plat::NamedSemaphore* lock, const char* operation, const std::string& path) {
  if (pool.base == nullptr || !DropLink(path)) return false;
  return WritePoolImage(TakePoolImage(pool, trace, reporter, lock, operation), path);
}

}  // namespace stk::shell
