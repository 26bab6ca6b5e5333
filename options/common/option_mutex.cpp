#include "options/common/option_mutex.h"

namespace opt {

void OptMutex::Create(std::string_view name) {
  mutex_ = plat::NamedMutex::Create(name, /*initial_owner=*/false);
}

void OptMutex::CreateOwned(std::string_view name) {
  bool existed = false;
  mutex_ = plat::NamedMutex::Create(name, /*initial_owner=*/true, &existed);
  // Initial ownership is granted only to the creator; an opener waits.
  if (mutex_ != nullptr && existed) Wait();
}

bool OptMutex::Wait() {
  if (mutex_ == nullptr) return false;
  const plat::WaitStatus status = mutex_->Wait(plat::kInfinite);
  return status == plat::WaitStatus::kSignaled || status == plat::WaitStatus::kAbandoned;
}

bool OptMutex::TryWait() {
  if (mutex_ == nullptr) return false;
  const plat::WaitStatus status = mutex_->Wait(0);
  return status == plat::WaitStatus::kSignaled || status == plat::WaitStatus::kAbandoned;
}

bool OptMutex::Release() { return mutex_ != nullptr && mutex_->Release(); }

}  // namespace opt
