#include "platform/named_mapping.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/ipc_object.h"
#include "platform/named_mutex.h"

namespace plat {

struct NamedMapping::Impl {
  std::shared_ptr<internal::Segment> segment;  // named
  void* private_view = nullptr;                // unnamed: private to the process
  void* data = nullptr;
  std::size_t size = 0;
  std::string name;                                         // named only
  std::map<std::size_t, std::unique_ptr<NamedMutex>> place_locks;  // by offset

  ~Impl();
};

namespace {

// The named mappings of this process, for finding the one that holds an
// address. Also guards each mapping's place locks.
struct MappingRegistry {
  std::mutex mutex;
  std::vector<NamedMapping::Impl*> mappings;
};

MappingRegistry& Registry() {
  static MappingRegistry* registry = new MappingRegistry;  // outlives static destructors
  return *registry;
}

void Register(NamedMapping::Impl* impl) {
  MappingRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  registry.mappings.push_back(impl);
}

}  // namespace

NamedMapping::Impl::~Impl() {
  if (segment) {
    MappingRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    std::erase(registry.mappings, this);
    place_locks.clear();
  }
  if (private_view != nullptr) ::munmap(private_view, size);
}

namespace {

// An unnamed mapping: zero-filled memory of this process only.
std::unique_ptr<NamedMapping::Impl> PrivateMapping(const NamedMapping::Initialiser& init,
                                                   std::size_t size) {
  void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (view == MAP_FAILED) return nullptr;
  auto impl = std::make_unique<NamedMapping::Impl>();
  impl->private_view = view;
  impl->data = view;
  impl->size = size;
  if (init) init(view, size);
  return impl;
}

std::unique_ptr<NamedMapping::Impl> SharedMapping(std::string_view name,
                                                  const NamedMapping::Initialiser& init,
                                                  std::size_t size, internal::SegmentOpen mode,
                                                  bool* already_existed) {
  auto impl = std::make_unique<NamedMapping::Impl>();
  internal::SegmentInit segment_init;
  if (init) {
    // Runs only for the creator, before the name is visible to anyone else.
    segment_init = [&init](void* payload, std::size_t bytes) {
      init(payload, bytes);
      return true;
    };
  }
  impl->segment = internal::AcquireSegment(name, internal::SegmentKind::kMapping, size, mode,
                                           segment_init, already_existed);
  if (!impl->segment) return nullptr;
  impl->data = impl->segment->payload();
  impl->size = impl->segment->payload_size();
  impl->name = name;
  Register(impl.get());
  return impl;
}

}  // namespace

NamedMapping::NamedMapping(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NamedMapping::~NamedMapping() = default;

std::unique_ptr<NamedMapping> NamedMapping::Create(std::string_view name, std::size_t size,
                                                   bool* already_existed) {
  return CreateInitialised(name, size, nullptr, already_existed);
}

std::unique_ptr<NamedMapping> NamedMapping::CreateWithImage(std::string_view name,
                                                            const void* initial, std::size_t size,
                                                            bool* already_existed) {
  Initialiser copy;
  if (initial != nullptr) {
    copy = [initial](void* data, std::size_t bytes) { std::memcpy(data, initial, bytes); };
  }
  return CreateInitialised(name, size, copy, already_existed);
}

std::unique_ptr<NamedMapping> NamedMapping::CreateInitialised(std::string_view name,
                                                              std::size_t size,
                                                              const Initialiser& init,
                                                              bool* already_existed) {
  // A page-file mapping needs a size.
  if (size == 0) return nullptr;
  bool existed = false;
  std::unique_ptr<Impl> impl =
      name.empty() ? PrivateMapping(init, size)
                   : SharedMapping(name, init, size, internal::SegmentOpen::kCreateOrOpen,
                                   &existed);
  if (!impl) return nullptr;
  if (already_existed != nullptr) *already_existed = existed;
  return std::unique_ptr<NamedMapping>(new NamedMapping(std::move(impl)));
}

std::unique_ptr<NamedMapping> NamedMapping::Open(std::string_view name) {
  std::unique_ptr<Impl> impl =
      SharedMapping(name, Initialiser{}, 0, internal::SegmentOpen::kOpenExisting, nullptr);
  if (!impl) return nullptr;
  return std::unique_ptr<NamedMapping>(new NamedMapping(std::move(impl)));
}

void* NamedMapping::data() const { return impl_->data; }
std::size_t NamedMapping::size() const { return impl_->size; }

NamedMutex* NamedMapping::PlaceLock(const void* address) {
  const auto* place = static_cast<const std::uint8_t*>(address);
  MappingRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  for (Impl* impl : registry.mappings) {
    const auto* begin = static_cast<const std::uint8_t*>(impl->data);
    if (place < begin || place >= begin + impl->size) continue;
    const auto offset = static_cast<std::size_t>(place - begin);
    std::unique_ptr<NamedMutex>& found = impl->place_locks[offset];
    if (!found) found = NamedMutex::Create(impl->name + "@" + std::to_string(offset), false);
    return found.get();
  }
  return nullptr;
}

std::string SharedSectionName(std::string_view library) {
  return std::string(library) + ".shared";
}

}  // namespace plat
