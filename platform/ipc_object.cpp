#include "platform/ipc_object.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "platform/names.h"

namespace plat::internal {

namespace {

// The header fills the first page, so a mapping's payload is page-aligned.
inline constexpr std::size_t kHeaderSize = 4096;
inline constexpr std::uint32_t kMagic = 0x51344F42;  // "BO4Q"
inline constexpr std::size_t kMaxHolders = 250;
// Opening gives up after this many races with creators and last closers.
inline constexpr int kOpenAttempts = 64;

// A process that holds the object: identified by pid and start time, so a
// reused pid is not taken for the holder; `handles` counts its opens.
struct Holder {
  std::int32_t pid;
  std::uint32_t handles;
  std::uint64_t start_time;
};
static_assert(sizeof(Holder) == 16);

struct SegmentHeader {
  std::uint32_t magic;  // kMagic once the segment is complete
  std::uint32_t kind;   // SegmentKind
  std::uint64_t payload_size;
  std::uint32_t holder_count;
  std::uint32_t reserved;
  Holder holders[kMaxHolders];
};
static_assert(sizeof(SegmentHeader) <= kHeaderSize);
static_assert(offsetof(SegmentHeader, holders) == 24);

enum class Outcome { kDone, kRetry, kFail };

// Start time of this process, read once per pid (a forked child reads its own).
std::uint64_t SelfStartTime() {
  static std::atomic<pid_t> cached_pid{0};
  static std::atomic<std::uint64_t> cached_start{0};
  const pid_t self = ::getpid();
  if (cached_pid.load(std::memory_order_acquire) != self) {
    cached_start.store(ProcessStartTime(self), std::memory_order_relaxed);
    cached_pid.store(self, std::memory_order_release);
  }
  return cached_start.load(std::memory_order_relaxed);
}

bool HolderAlive(const Holder& holder) {
  const std::uint64_t start = ProcessStartTime(holder.pid);
  return start != 0 && start == holder.start_time;
}

void SweepDeadHolders(SegmentHeader& header) {
  std::uint32_t kept = 0;
  for (std::uint32_t i = 0; i < header.holder_count && i < kMaxHolders; ++i) {
    if (HolderAlive(header.holders[i])) header.holders[kept++] = header.holders[i];
  }
  header.holder_count = kept;
}

bool AddSelfAsHolder(SegmentHeader& header) {
  const auto pid = static_cast<std::int32_t>(::getpid());
  const std::uint64_t start = SelfStartTime();
  for (std::uint32_t i = 0; i < header.holder_count; ++i) {
    Holder& holder = header.holders[i];
    if (holder.pid == pid && holder.start_time == start) {
      ++holder.handles;
      return true;
    }
  }
  if (header.holder_count >= kMaxHolders) return false;
  header.holders[header.holder_count++] = Holder{pid, 1, start};
  return true;
}

void RemoveSelfAsHolder(SegmentHeader& header) {
  const auto pid = static_cast<std::int32_t>(::getpid());
  const std::uint64_t start = SelfStartTime();
  for (std::uint32_t i = 0; i < header.holder_count; ++i) {
    Holder& holder = header.holders[i];
    if (holder.pid == pid && holder.start_time == start) {
      if (--holder.handles == 0) header.holders[i] = header.holders[--header.holder_count];
      return;
    }
  }
}

void LockFile(int fd, int operation) {
  while (::flock(fd, operation) != 0 && errno == EINTR) {
  }
}

// Unlinks `path` only while it still names the file open as `fd`.
void UnlinkIfSame(const std::string& path, int fd) {
  struct stat by_fd {};
  struct stat by_path {};
  if (::fstat(fd, &by_fd) == 0 && ::stat(path.c_str(), &by_path) == 0 &&
      by_fd.st_ino == by_path.st_ino && by_fd.st_dev == by_path.st_dev) {
    ::unlink(path.c_str());
  }
}

}  // namespace

struct Segment::Opened {
  std::string path;
  int fd;
  void* base;
  std::size_t mapped_size;
  std::size_t payload_size;
  SegmentKind kind;
};

namespace {

// Joins the existing segment open as `fd`, under its file lock.
Outcome JoinExisting(int fd, const std::string& path, SegmentKind kind, std::size_t payload_size,
                     std::optional<Segment::Opened>& out) {
  LockFile(fd, LOCK_EX);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return Outcome::kFail;
  }
  if (st.st_nlink == 0) {
    // The last holder closed it while we waited for the lock: start again.
    ::close(fd);
    return Outcome::kRetry;
  }
  const auto file_size = static_cast<std::size_t>(st.st_size);
  if (file_size < kHeaderSize) {
    ::close(fd);  // not one of ours
    return Outcome::kFail;
  }
  void* base = ::mmap(nullptr, file_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) {
    ::close(fd);
    return Outcome::kFail;
  }
  auto& header = *static_cast<SegmentHeader*>(base);
  Outcome outcome = Outcome::kFail;
  if (header.magic == kMagic && header.payload_size == file_size - kHeaderSize) {
    SweepDeadHolders(header);
    if (header.holder_count == 0) {
      // Every holder died: the object is gone, as on Windows; the caller
      // creates a fresh one.
      UnlinkIfSame(path, fd);
      outcome = Outcome::kRetry;
    } else if (header.kind == static_cast<std::uint32_t>(kind) &&
               (payload_size == 0 || header.payload_size == payload_size) &&
               AddSelfAsHolder(header)) {
      outcome = Outcome::kDone;
    }
  }
  if (outcome != Outcome::kDone) {
    ::munmap(base, file_size);
    ::close(fd);
    return outcome;
  }
  LockFile(fd, LOCK_UN);
  out = Segment::Opened{path, fd, base, file_size, file_size - kHeaderSize, kind};
  return Outcome::kDone;
}

// Builds a complete segment under a private name and links it in place, so
// no other process sees it before its payload is initialised.
Outcome CreateFresh(const std::string& path, SegmentKind kind, std::size_t payload_size,
                    const SegmentInit& init, std::optional<Segment::Opened>& out) {
  std::string temp = std::string(kBackingDirectory) + ".q4700.XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Outcome::kFail;
  const std::size_t file_size = kHeaderSize + payload_size;
  void* base = MAP_FAILED;
  auto fail = [&](Outcome outcome) {
    if (base != MAP_FAILED) ::munmap(base, file_size);
    ::unlink(temp.c_str());
    ::close(fd);
    return outcome;
  };
  if (::ftruncate(fd, static_cast<off_t>(file_size)) != 0) return fail(Outcome::kFail);
  base = ::mmap(nullptr, file_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) return fail(Outcome::kFail);
  auto& header = *static_cast<SegmentHeader*>(base);
  header.kind = static_cast<std::uint32_t>(kind);
  header.payload_size = payload_size;
  header.holder_count = 0;
  void* payload = static_cast<char*>(base) + kHeaderSize;
  if ((init && !init(payload, payload_size)) || !AddSelfAsHolder(header)) {
    return fail(Outcome::kFail);
  }
  header.magic = kMagic;
  if (::link(temp.c_str(), path.c_str()) != 0) {
    // Another process created it first: open that one instead.
    return fail(errno == EEXIST ? Outcome::kRetry : Outcome::kFail);
  }
  ::unlink(temp.c_str());
  out = Segment::Opened{path, fd, base, file_size, payload_size, kind};
  return Outcome::kDone;
}

std::optional<Segment::Opened> OpenBacking(const std::string& backing, SegmentKind kind,
                                           std::size_t payload_size, SegmentOpen mode,
                                           const SegmentInit& init, bool& existed) {
  if (backing.empty() || backing.find('/') != std::string::npos || backing[0] == '.') {
    return std::nullopt;
  }
  const std::string path = std::string(kBackingDirectory) + backing;
  std::optional<Segment::Opened> opened;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    Outcome outcome = Outcome::kFail;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      outcome = JoinExisting(fd, path, kind, payload_size, opened);
      existed = true;
    } else if (errno == ENOENT && mode == SegmentOpen::kCreateOrOpen && payload_size != 0) {
      outcome = CreateFresh(path, kind, payload_size, init, opened);
      existed = false;
    }
    if (outcome == Outcome::kDone) return opened;
    if (outcome == Outcome::kFail) return std::nullopt;
  }
  return std::nullopt;
}

// Each process maps a named segment once; its handles share that view.
struct SegmentCache {
  std::recursive_mutex mutex;
  std::map<std::string, std::weak_ptr<Segment>, std::less<>> segments;
};

SegmentCache& Cache() {
  // Never destroyed: handles in other static objects may close after it.
  static auto* cache = new SegmentCache;
  return *cache;
}

}  // namespace

Segment::Segment(const Opened& opened)
    : path_(opened.path),
      fd_(opened.fd),
      base_(opened.base),
      mapped_size_(opened.mapped_size),
      payload_(static_cast<char*>(opened.base) + kHeaderSize),
      payload_size_(opened.payload_size),
      kind_(opened.kind) {}

Segment::~Segment() {
  LockFile(fd_, LOCK_EX);
  auto& header = *static_cast<SegmentHeader*>(base_);
  RemoveSelfAsHolder(header);
  SweepDeadHolders(header);
  if (header.holder_count == 0) UnlinkIfSame(path_, fd_);
  LockFile(fd_, LOCK_UN);
  if (mutex_depth.load(std::memory_order_acquire) == 0) ::munmap(base_, mapped_size_);
  ::close(fd_);
}

std::shared_ptr<Segment> AcquireSegmentByBackingName(const std::string& backing, SegmentKind kind,
                                                     std::size_t payload_size, SegmentOpen mode,
                                                     const SegmentInit& init,
                                                     bool* already_existed) {
  SegmentCache& cache = Cache();
  std::lock_guard lock(cache.mutex);
  if (auto it = cache.segments.find(backing); it != cache.segments.end()) {
    if (std::shared_ptr<Segment> segment = it->second.lock()) {
      if (segment->kind() != kind || (payload_size != 0 && segment->payload_size() != payload_size)) {
        return nullptr;
      }
      if (already_existed != nullptr) *already_existed = true;
      return segment;
    }
  }
  bool existed = false;
  std::optional<Segment::Opened> opened =
      OpenBacking(backing, kind, payload_size, mode, init, existed);
  if (!opened) return nullptr;
  std::shared_ptr<Segment> segment(new Segment(*opened), [key = backing](Segment* closing) {
    SegmentCache& owner = Cache();
    std::lock_guard relock(owner.mutex);
    if (auto it = owner.segments.find(key); it != owner.segments.end() && it->second.expired()) {
      owner.segments.erase(it);
    }
    delete closing;
  });
  cache.segments[backing] = segment;
  if (already_existed != nullptr) *already_existed = existed;
  return segment;
}

std::shared_ptr<Segment> AcquireSegment(std::string_view name, SegmentKind kind,
                                        std::size_t payload_size, SegmentOpen mode,
                                        const SegmentInit& init, bool* already_existed) {
  if (name.empty()) return nullptr;
  return AcquireSegmentByBackingName(KernelObjectName(name), kind, payload_size, mode, init,
                                     already_existed);
}

std::uint64_t ProcessStartTime(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::array<char, 1024> text{};
  const ssize_t length = ::read(fd, text.data(), text.size() - 1);
  ::close(fd);
  if (length <= 0) return 0;
  // "pid (comm) state ppid ...": the command may hold ')' itself, so parse
  // from the last one. The state is field 3, the start time field 22.
  const char* cursor = std::strrchr(text.data(), ')');
  if (cursor == nullptr) return 0;
  ++cursor;
  while (*cursor == ' ') ++cursor;
  if (*cursor == 'Z' || *cursor == 'X' || *cursor == 'x') return 0;  // dead, not yet reaped
  for (int field = 3; field < 22; ++field) {
    cursor = std::strchr(cursor, ' ');
    if (cursor == nullptr) return 0;
    ++cursor;
  }
  return std::strtoull(cursor, nullptr, 10);
}

}  // namespace plat::internal
