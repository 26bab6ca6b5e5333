// A named lock held by one process at a time and dropped by the kernel when
// that process ends, however it ends: a role that belongs to a live process
// (a Windows mutex named by the first loader, whose existence alone would
// outlive a killed holder here).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace plat {

class ProcessLock {
 public:
  // Takes the lock named `name` (a kernel object name, namespaced as the
  // named objects are) without waiting; null when another holder has it.
  static std::unique_ptr<ProcessLock> TryAcquire(std::string_view name);

  // Releases the lock and removes its file.
  ~ProcessLock();
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;

 private:
  ProcessLock(int fd, std::string path);
  int fd_;
  std::string path_;
};

}  // namespace plat
