#include "platform/named_mutex.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

#include "platform/ipc_object.h"

namespace plat {

namespace {

// A process-shared, robust, recursive mutex: recursive for its owning thread,
// and handed to the next waiter with EOWNERDEAD when its owner dies.
struct MutexRecord {
  pthread_mutex_t mutex;
};

bool InitMutex(pthread_mutex_t& mutex, bool process_shared) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  bool ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutexattr_setpshared(&attr, process_shared ? PTHREAD_PROCESS_SHARED
                                                               : PTHREAD_PROCESS_PRIVATE) == 0 &&
            pthread_mutex_init(&mutex, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok;
}

timespec MonotonicDeadline(std::uint32_t timeout_ms) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(timeout_ms / 1000);
  deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_nsec -= 1000000000L;
    ++deadline.tv_sec;
  }
  return deadline;
}

#if defined(Q4700_TSAN)
// The thread sanitizer follows no clock-lock of a mutex, so in its build a
// timed wait is a run of try-locks with short sleeps, which it does follow.
int TimedLock(pthread_mutex_t& mutex, const timespec& deadline) {
  constexpr long kPollNs = 200000;
  for (;;) {
    const int result = pthread_mutex_trylock(&mutex);
    if (result != EBUSY) return result;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > deadline.tv_sec ||
        (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) {
      return ETIMEDOUT;
    }
    const timespec pause{0, kPollNs};
    nanosleep(&pause, nullptr);
  }
}
#else
int TimedLock(pthread_mutex_t& mutex, const timespec& deadline) {
  int result = 0;
  do {
    result = pthread_mutex_clocklock(&mutex, CLOCK_MONOTONIC, &deadline);
  } while (result == EINTR);
  return result;
}
#endif

}  // namespace

struct NamedMutex::Impl {
  // Named: the shared segment; unnamed: a private record.
  std::shared_ptr<internal::Segment> segment;
  std::unique_ptr<MutexRecord> private_record;
  std::atomic<std::uint32_t> private_depth{0};
  pthread_mutex_t* mutex = nullptr;

  std::atomic<std::uint32_t>& depth() {
    return segment ? segment->mutex_depth : private_depth;
  }

  ~Impl() {
    if (private_record && private_depth.load() != 0) {
      // Still owned: the record is on the owning thread's robust list, so it
      // must outlive that thread. Keep it rather than free it under the list.
      static_cast<void>(private_record.release());
    }
  }
};

NamedMutex::NamedMutex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NamedMutex::~NamedMutex() = default;

std::unique_ptr<NamedMutex> NamedMutex::Create(std::string_view name, bool initial_owner,
                                               bool* already_existed) {
  auto impl = std::make_unique<Impl>();
  bool existed = false;
  if (name.empty()) {
    impl->private_record = std::make_unique<MutexRecord>();
    if (!InitMutex(impl->private_record->mutex, false)) return nullptr;
    impl->mutex = &impl->private_record->mutex;
  } else {
    impl->segment = internal::AcquireSegment(
        name, internal::SegmentKind::kMutex, sizeof(MutexRecord),
        internal::SegmentOpen::kCreateOrOpen,
        [](void* payload, std::size_t) {
          return InitMutex(static_cast<MutexRecord*>(payload)->mutex, true);
        },
        &existed);
    if (!impl->segment) return nullptr;
    impl->mutex = &static_cast<MutexRecord*>(impl->segment->payload())->mutex;
  }
  if (already_existed != nullptr) *already_existed = existed;
  auto created = std::unique_ptr<NamedMutex>(new NamedMutex(std::move(impl)));
  // Initial ownership goes only to the creator. Nobody else can have taken
  // a mutex just made, so this wait does not block.
  if (initial_owner && !existed) created->Wait(0);
  return created;
}

std::unique_ptr<NamedMutex> NamedMutex::Open(std::string_view name) {
  auto impl = std::make_unique<Impl>();
  impl->segment = internal::AcquireSegment(name, internal::SegmentKind::kMutex, sizeof(MutexRecord),
                                           internal::SegmentOpen::kOpenExisting, nullptr, nullptr);
  if (!impl->segment) return nullptr;
  impl->mutex = &static_cast<MutexRecord*>(impl->segment->payload())->mutex;
  return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(impl)));
}

WaitStatus NamedMutex::Wait(std::uint32_t timeout_ms) {
  int result = 0;
  if (timeout_ms == 0) {
    result = pthread_mutex_trylock(impl_->mutex);
    if (result == EBUSY) return WaitStatus::kTimedOut;
  } else if (timeout_ms == kInfinite) {
    result = pthread_mutex_lock(impl_->mutex);
  } else {
    result = TimedLock(*impl_->mutex, MonotonicDeadline(timeout_ms));
  }
  switch (result) {
    case 0:
      impl_->depth().fetch_add(1, std::memory_order_relaxed);
      return WaitStatus::kSignaled;
    case EOWNERDEAD:
      // The previous owner died holding it: the state it guarded is taken
      // over as it is, and the caller is told so. The C library restarts
      // the recursion count at one.
      pthread_mutex_consistent(impl_->mutex);
      impl_->depth().store(1, std::memory_order_relaxed);
      return WaitStatus::kAbandoned;
    case ETIMEDOUT:
      return WaitStatus::kTimedOut;
    default:
      return WaitStatus::kFailed;
  }
}

bool NamedMutex::Release() {
  // A thread that does not own it gets EPERM and nothing changes.
  if (pthread_mutex_unlock(impl_->mutex) != 0) return false;
  impl_->depth().fetch_sub(1, std::memory_order_relaxed);
  return true;
}

}  // namespace plat
