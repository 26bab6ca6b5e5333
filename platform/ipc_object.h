// Common backing of the named kernel objects: a small file in /dev/shm that
// holds a header (kind, payload size, the processes that hold it) and the
// object's payload, with Windows lifetime: the object lives while any process
// holds it and its file goes with the last holder, closed or dead.
//
// Internal to the platform layer; no other folder includes this header.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace plat::internal {

// What a segment holds; a name holds one kind of object, as on Windows.
enum class SegmentKind : std::uint32_t {
  kMutex = 1,
  kSemaphore = 2,
  kEvent = 3,
  kMapping = 4,
  kWake = 5,  // the namespace's wake counter (see sync_state.h)
};

enum class SegmentOpen {
  kCreateOrOpen,  // create when absent, else open
  kOpenExisting,  // fail when absent
};

// One process's view of a named segment; every handle of the process to the
// same name shares it. The file is released when the last handle goes.
class Segment {
 public:
  ~Segment();
  Segment(const Segment&) = delete;
  Segment& operator=(const Segment&) = delete;

  void* payload() const { return payload_; }
  std::size_t payload_size() const { return payload_size_; }
  SegmentKind kind() const { return kind_; }
  // The backing file's path, the same in every process of the namespace.
  const std::string& path() const { return path_; }

  // Ownership depth of a robust mutex in this segment held by a thread of this
  // process. While it is not 0 the mapping stays mapped after the last handle
  // closes: the mutex is on the owning thread's robust list, which the C
  // library and the kernel walk.
  std::atomic<std::uint32_t> mutex_depth{0};

  struct Opened;
  explicit Segment(const Opened& opened);

 private:
  std::string path_;
  int fd_;
  void* base_;
  std::size_t mapped_size_;
  void* payload_;
  std::size_t payload_size_;
  SegmentKind kind_;
};

// Fills a new segment's payload (already zero) before any other process can
// see it.
using SegmentInit = std::function<bool(void* payload, std::size_t size)>;

// Creates or opens the segment behind kernel object `name` (mapped through
// plat::KernelObjectName). `payload_size` 0 with kOpenExisting takes the
// existing size. Null on failure: no such object (kOpenExisting), an object of
// another kind or size, a bad name, or a system error.
std::shared_ptr<Segment> AcquireSegment(std::string_view name, SegmentKind kind,
                                        std::size_t payload_size, SegmentOpen mode,
                                        const SegmentInit& init, bool* already_existed);

// Same, with the backing name already formed (the namespace's own objects).
std::shared_ptr<Segment> AcquireSegmentByBackingName(const std::string& backing, SegmentKind kind,
                                                     std::size_t payload_size, SegmentOpen mode,
                                                     const SegmentInit& init,
                                                     bool* already_existed);

// Start time of process `pid` in clock ticks since boot (field 22 of
// /proc/<pid>/stat); 0 when the process is gone or a zombie.
std::uint64_t ProcessStartTime(pid_t pid);

// Directory that holds the backing files.
inline constexpr std::string_view kBackingDirectory = "/dev/shm/";

}  // namespace plat::internal
