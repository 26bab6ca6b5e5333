#include "platform/process_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/names.h"

namespace plat {

namespace {

// Backing file of a lock: beside the named objects, '#' keeping it apart
// from every object name.
std::string LockPath(std::string_view name) { return "/dev/shm/" + KernelObjectName(name) + "#lock"; }

}  // namespace

std::unique_ptr<ProcessLock> ProcessLock::TryAcquire(std::string_view name) {
  const std::string path = LockPath(name);
  // A holder that releases unlinks the file while still locked; a taker that
  // locked such an unlinked file tries again on the current one.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    int locked;
    while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
      ::close(fd);
      return nullptr;
    }
    struct stat held {};
    struct stat current {};
    if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &current) == 0 && held.st_ino == current.st_ino &&
        held.st_dev == current.st_dev) {
      return std::unique_ptr<ProcessLock>(new ProcessLock(fd, path));
    }
    ::close(fd);
  }
  return nullptr;
}

ProcessLock::ProcessLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

ProcessLock::~ProcessLock() {
  ::unlink(path_.c_str());
  ::close(fd_);
}

}  // namespace plat
