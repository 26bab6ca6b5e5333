#include "signal_service/circ_buf.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "platform/named_mutex.h"

namespace sheave {

namespace {

// Element storage of the buffers opened in this process, by storage number
// (the record's Data field minus one), with the record that opened it. A
// record in the shared-data library's mapping outlives a service process
// that died with the buffer open: its Data then names a number this process
// may have given to another buffer, and only the owner check keeps a write
// out of that buffer's smaller storage.
constexpr std::size_t kStorageSlots = 64;
struct StorageSlot {
  std::atomic<std::byte*> data{nullptr};
  std::atomic<const CircBuf*> owner{nullptr};
};
std::array<StorageSlot, kStorageSlots> g_storage{};

// Named mutexes this process created or opened, by name. A created mutex is
// kept until the service's end so that the name exists between accesses.
// Looked up by a view of the record's name, so a lock or unlock of a known
// buffer allocates nothing.
using MutexMap = std::map<std::string, std::unique_ptr<plat::NamedMutex>, std::less<>>;
std::mutex g_mutexes_lock;
MutexMap& Mutexes() {
  static auto* mutexes = new MutexMap;
  return *mutexes;
}

std::uint32_t LoadData(const CircBuf* rec) {
  return std::atomic_ref<const std::uint32_t>(rec->Data).load(std::memory_order_acquire);
}

void StoreData(CircBuf* rec, std::uint32_t data) {
  std::atomic_ref<std::uint32_t>(rec->Data).store(data, std::memory_order_release);
}

std::string_view NameOf(const CircBuf* rec) {
  return std::string_view(rec->Name, strnlen(rec->Name, sizeof rec->Name));
}

plat::NamedMutex* CreatedMutex(const std::string& name) {
  std::lock_guard lock(g_mutexes_lock);
  auto& slot = Mutexes()[name];
  if (!slot) slot = plat::NamedMutex::Create(name, false);
  return slot.get();
}

plat::NamedMutex* MutexByName(std::string_view name) {
  std::lock_guard lock(g_mutexes_lock);
  auto found = Mutexes().find(name);
  if (found != Mutexes().end()) return found->second.get();
  auto opened = plat::NamedMutex::Open(name);
  if (!opened) return nullptr;
  return (Mutexes()[std::string(name)] = std::move(opened)).get();
}

// The mutex named in the record; null, with the error printed, when no
// mutex of that name exists.
plat::NamedMutex* RecordMutex(const CircBuf* rec) {
  const std::string_view name = NameOf(rec);
  plat::NamedMutex* mutex = MutexByName(name);
  if (mutex == nullptr) {
    std::printf("ERROR_FILE_NOT_FOUND: Mutex for %.*s\n", static_cast<int>(name.size()), name.data());
  }
  return mutex;
}

std::uint32_t AllocateStorage(const CircBuf* owner, std::size_t bytes) {
  std::byte* data = new (std::nothrow) std::byte[bytes];
  if (data == nullptr) return 0;
  for (std::size_t i = 0; i < kStorageSlots; ++i) {
    std::byte* expected = nullptr;
    if (g_storage[i].data.compare_exchange_strong(expected, data)) {
      g_storage[i].owner.store(owner, std::memory_order_release);
      return static_cast<std::uint32_t>(i + 1);
    }
  }
  delete[] data;
  return 0;
}

// Copies n elements out of the ring from index `start`, wrapping to 0.
void CopyOut(const CircBuf& rec, const std::byte* data, std::uint32_t start, std::uint32_t n, void* dst) {
  const std::size_t size = rec.ElementSize;
  const std::uint32_t first = std::min(n, rec.Capacity - start);
  std::memcpy(dst, data + start * size, first * size);
  std::memcpy(static_cast<std::byte*>(dst) + first * size, data, (n - first) * size);
}

// Copies n elements into the ring from index `start`, wrapping to 0.
void CopyIn(const CircBuf& rec, std::byte* data, std::uint32_t start, std::uint32_t n, const void* src) {
  const std::size_t size = rec.ElementSize;
  const std::uint32_t first = std::min(n, rec.Capacity - start);
  std::memcpy(data + start * size, src, first * size);
  std::memcpy(data, static_cast<const std::byte*>(src) + first * size, (n - first) * size);
}

// Takes the buffer's mutex and answers its storage. A non-zero result is
// returned unchanged by the operations (the lock is not held then).
int LockStorage(CircBuf* rec, std::byte** data) {
  if (rec == nullptr || CircBufStorage(rec) == nullptr) return kCircNotOpen;
  const int locked = CircBufLock(rec);
  if (locked != kCircOk) return locked;
  // The storage may have been freed while this thread waited.
  *data = CircBufStorage(rec);
  if (*data == nullptr) {
    CircBufUnlock(rec);
    return kCircNotOpen;
  }
  return kCircOk;
}

int ReadUpToLocked(CircBuf* rec, void* dst, std::uint32_t asked, std::uint32_t* got);

}  // namespace

std::byte* CircBufStorage(const CircBuf* rec) {
  const std::uint32_t data = rec == nullptr ? 0 : LoadData(rec);
  if (data == 0 || data > kStorageSlots) return nullptr;
  const StorageSlot& slot = g_storage[data - 1];
  if (slot.owner.load(std::memory_order_acquire) != rec) return nullptr;
  return slot.data.load(std::memory_order_acquire);
}

int CircBufOpen(CircBuf* rec, std::uint32_t capacity, std::uint32_t element_size,
                std::uint32_t timeout_ms, const char* name) {
  if (rec == nullptr) return kCircNotOpen;
  // Data left by another process names no storage here: the buffer opens anew.
  if (CircBufStorage(rec) != nullptr) return kCircBadArgument;
  if (name == nullptr || name[0] == '\0') {
    std::printf("Error: CircBufOpen, All buffers should be named!\n");
    return kCircBadArgument;
  }
  const std::string mutex_name(name, strnlen(name, kCircNameMax));
  plat::NamedMutex* mutex = CreatedMutex(mutex_name);
  if (mutex == nullptr) return kCircBadArgument;
  std::printf("Created Mutex: %s\n", mutex_name.c_str());
  mutex->Wait(plat::kInfinite);
  rec->Open = 1;

  const std::uint32_t storage = AllocateStorage(rec, static_cast<std::size_t>(capacity) * element_size);
  if (storage == 0) {
    std::printf("Circular buffer malloc() failed\n");
    mutex->Release();
    return kCircBadArgument;
  }
  // The address as sixteen hex digits behind the "0x" (glibc's %p would add
  // a second "0x").
  std::printf("%s allocated at address 0x%016" PRIXPTR "\n", mutex_name.c_str(),
              reinterpret_cast<std::uintptr_t>(g_storage[storage - 1].data.load()));

  rec->Capacity = capacity;
  rec->ElementSize = element_size;
  rec->TimeoutMs = timeout_ms;
  std::memset(rec->Name, 0, sizeof rec->Name);
  std::memcpy(rec->Name, mutex_name.data(), mutex_name.size());
  rec->Oldest = 0;
  rec->ReadIndex = 0;
  rec->WriteIndex = 0;
  rec->Written = 0;
  rec->Consumed = 0;
  StoreData(rec, storage);
  mutex->Release();
  return kCircOk;
}

int CircBufLock(CircBuf* rec) {
  if (rec == nullptr) return kCircBadArgument;
  plat::NamedMutex* mutex = RecordMutex(rec);
  if (mutex == nullptr) return kCircBadArgument;
  const std::string_view name = NameOf(rec);
  const int name_length = static_cast<int>(name.size());
  switch (mutex->Wait(rec->TimeoutMs)) {
    case plat::WaitStatus::kSignaled:
    case plat::WaitStatus::kAbandoned:
      return kCircOk;
    case plat::WaitStatus::kTimedOut:
      std::printf("%.*s timed out\n", name_length, name.data());
      return kCircTimedOut;
    case plat::WaitStatus::kFailed:
      std::printf("Error accessing circ buffer mutex: %.*s\n", name_length, name.data());
      return kCircBadArgument;
  }
  return kCircBadArgument;
}

int CircBufUnlock(CircBuf* rec) {
  if (rec == nullptr) return kCircBadArgument;
  plat::NamedMutex* mutex = RecordMutex(rec);
  if (mutex == nullptr) return kCircBadArgument;
  if (!mutex->Release()) {
    const std::string_view name = NameOf(rec);
    std::printf("Mutex Release failed, %.*s\n", static_cast<int>(name.size()), name.data());
    return kCircBadArgument;
  }
  return kCircOk;
}

int CircBufWrite(std::uint32_t n, CircBuf* rec, const void* src) {
  if (rec == nullptr || CircBufStorage(rec) == nullptr) return kCircNotOpen;
  if (src == nullptr) return kCircBadArgument;
  std::byte* data = nullptr;
  const int locked = LockStorage(rec, &data);
  if (locked != kCircOk) return locked;
  // More than the ring holds would overwrite its own elements.
  if (n > rec->Capacity) {
    CircBufUnlock(rec);
    return kCircBadArgument;
  }
  CopyIn(*rec, data, rec->WriteIndex, n, src);
  rec->WriteIndex = static_cast<std::uint32_t>((static_cast<std::uint64_t>(rec->WriteIndex) + n) % rec->Capacity);
  int result = kCircOk;
  if (rec->Capacity - rec->Written >= n) {
    rec->Written += n;
  } else {
    const std::uint32_t overflow = n + rec->Written - rec->Capacity;
    rec->Oldest = rec->WriteIndex;
    rec->Written = rec->Capacity;
    if (rec->Consumed < overflow) {
      // The reader's place was overwritten: it goes on from the oldest element.
      rec->ReadIndex = rec->WriteIndex;
      rec->Consumed = 0;
    } else {
      rec->Consumed -= overflow;
    }
    result = kCircOverflow;
  }
  CircBufUnlock(rec);
  return result;
}

int CircBufRead(std::uint32_t* offset, CircBuf* rec, void* dst, std::uint32_t n) {
  if (rec == nullptr || CircBufStorage(rec) == nullptr) return kCircNotOpen;
  if (dst == nullptr && offset == nullptr) return kCircBadArgument;
  std::byte* data = nullptr;
  const int locked = LockStorage(rec, &data);
  if (locked != kCircOk) return locked;
  if (dst == nullptr) {
    *offset = rec->Consumed;
    CircBufUnlock(rec);
    return kCircOk;
  }
  std::uint32_t start = rec->ReadIndex;
  std::uint32_t already_read = rec->Consumed;
  if (offset != nullptr) {
    already_read = *offset;
    start = static_cast<std::uint32_t>((static_cast<std::uint64_t>(*offset) + rec->Oldest) % rec->Capacity);
  }
  // An offset past the held elements has nothing to read.
  if (already_read > rec->Written || rec->Written - already_read < n) {
    CircBufUnlock(rec);
    return kCircNotEnough;
  }
  CopyOut(*rec, data, start, n, dst);
  rec->ReadIndex = static_cast<std::uint32_t>((static_cast<std::uint64_t>(start) + n) % rec->Capacity);
  rec->Consumed = already_read + n;
  CircBufUnlock(rec);
  return kCircOk;
}

int CircBufCount(CircBuf* rec, std::uint32_t* out) {
  if (rec == nullptr || CircBufStorage(rec) == nullptr) return kCircNotOpen;
  if (out == nullptr) return kCircBadArgument;
  std::byte* data = nullptr;
  const int locked = LockStorage(rec, &data);
  if (locked != kCircOk) return locked;
  *out = rec->Written;
  CircBufUnlock(rec);
  return kCircOk;
}

int CircBufReadCfBlock(CircBuf* rec, double* dst) {
  if (rec == nullptr || CircBufStorage(rec) == nullptr) return kCircNotOpen;
  if (dst == nullptr) return kCircBadArgument;
  std::byte* data = nullptr;
  const int locked = LockStorage(rec, &data);
  if (locked != kCircOk) return locked;
  if (rec->Written < kCfBlockElements) {
    CircBufUnlock(rec);
    return kCircNotEnough;
  }
  CopyOut(*rec, data, rec->Oldest, kCfBlockElements, dst);
  rec->Written -= kCfBlockElements;
  rec->Oldest = (rec->Oldest + kCfBlockElements) % rec->Capacity;
  if (rec->Consumed >= kCfBlockElements) {
    rec->Consumed -= kCfBlockElements;
  } else {
    rec->ReadIndex = rec->Oldest;
    rec->Consumed = 0;
  }
  CircBufUnlock(rec);
  return kCircOk;
}

int CircBufReadUpTo(CircBuf* rec, void* dst, std::uint32_t asked, std::uint32_t* got) {
  if (got == nullptr) return kCircBadArgument;
  *got = 0;
  // One hold of the (recursive) mutex keeps the count and the read together.
  std::byte* data = nullptr;
  const int locked = LockStorage(rec, &data);
  if (locked != kCircOk) return locked;
  const int result = ReadUpToLocked(rec, dst, asked, got);
  CircBufUnlock(rec);
  return result;
}

namespace {

int ReadUpToLocked(CircBuf* rec, void* dst, std::uint32_t asked, std::uint32_t* got) {
  int result = CircBufRead(nullptr, rec, dst, asked);
  if (result == kCircOk) {
    *got = asked;
    return result;
  }
  if (result != kCircNotEnough) return result;
  std::uint32_t written = 0;
  std::uint32_t consumed = 0;
  result = CircBufCount(rec, &written);
  if (result == kCircOk) result = CircBufRead(&consumed, rec, nullptr, 0);
  if (result != kCircOk) return result;
  const std::uint32_t available = written - consumed;
  result = CircBufRead(nullptr, rec, dst, available);
  if (result == kCircOk) *got = available;
  return result;
}

}  // namespace

int CircBufFree(CircBuf* rec) {
  std::byte* data = nullptr;
  const int locked = LockStorage(rec, &data);
  if (locked != kCircOk) return locked;
  const std::uint32_t storage = LoadData(rec);
  g_storage[storage - 1].owner.store(nullptr, std::memory_order_release);
  g_storage[storage - 1].data.store(nullptr, std::memory_order_release);
  StoreData(rec, 0);
  delete[] data;
  CircBufUnlock(rec);
  return kCircOk;
}

void CircBufCloseMutexes() {
  std::lock_guard lock(g_mutexes_lock);
  Mutexes().clear();
}

int StreamStatusOf(int circ_result) {
  switch (circ_result) {
    case kCircOk:
      return 0;
    case kCircOverflow:
      return STREAM_OVERWRITTEN;
    case kCircNotEnough:
      return STREAM_NOT_ENOUGH;
    case kCircNotOpen:
      return STREAM_NOT_OPEN;
    default:
      return STREAM_OTHER_ERROR;
  }
}

int StreamStatusReporter::Report(const char* buffer_name, int circ_result) {
  const int status = StreamStatusOf(circ_result);
  if (status != last_ && status != 0) std::printf("%s write error!  %d\n", buffer_name, status);
  last_ = status;
  return status;
}

}  // namespace sheave
