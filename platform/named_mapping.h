// Named page-file mapping shared between processes, and the shared data
// section of a library image built on it.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace plat {

class NamedMutex;

class NamedMapping {
 public:
  // Creates a mapping of `size` bytes, zero-filled, or opens the existing one
  // of that name. Opening one of another size fails (null): the two sides
  // would disagree on the layout.
  static std::unique_ptr<NamedMapping> Create(std::string_view name, std::size_t size,
                                              bool* already_existed = nullptr);
  // Opens an existing mapping at its own size; null when none exists.
  static std::unique_ptr<NamedMapping> Open(std::string_view name);

  // Creates the mapping; when this call created it, copies `size` bytes of
  // `initial` in before any other process can see it.
  static std::unique_ptr<NamedMapping> CreateWithImage(std::string_view name, const void* initial,
                                                       std::size_t size,
                                                       bool* already_existed = nullptr);

  // Fills a new mapping's memory (already zero) for its creator.
  using Initialiser = std::function<void(void* data, std::size_t size)>;

  // Creates the mapping; when this call created it, runs `init` over its
  // memory before any other process can see it. An opener of an existing
  // mapping never runs it.
  static std::unique_ptr<NamedMapping> CreateInitialised(std::string_view name, std::size_t size,
                                                         const Initialiser& init,
                                                         bool* already_existed = nullptr);

  ~NamedMapping();
  NamedMapping(const NamedMapping&) = delete;
  NamedMapping& operator=(const NamedMapping&) = delete;

  void* data() const;
  std::size_t size() const;

  // The lock that every process mapping the same named mapping shares for
  // the place `address` in it: a named mutex tied to the mapping's name and
  // the place's offset, so the place gets the same lock whatever address the
  // mapping has in each process. Opened on first use, closed with the
  // mapping. Null when `address` lies in no named mapping of this process
  // (private memory, an unnamed mapping).
  static NamedMutex* PlaceLock(const void* address);

  struct Impl;

 private:
  explicit NamedMapping(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Name of the mapping behind a library's shared data section: "<library>.shared".
std::string SharedSectionName(std::string_view library);

// The shared data section of a library: one per library for all processes,
// initialised by the first process that maps it.
template <class T>
class SharedSection {
  static_assert(std::is_trivially_copyable_v<T>, "a shared section holds plain data only");

 public:
  // Maps the section; when this call created it, `init` writes the section's
  // initial values in place over zeroed memory before any other process can
  // see it (so a large section needs no image of itself in the library).
  // False when it cannot be mapped (or exists with another size).
  template <std::invocable<T&> Init>
  bool Attach(std::string_view library, Init&& init, bool* created = nullptr) {
    bool existed = false;
    mapping_ = NamedMapping::CreateInitialised(
        SharedSectionName(library), sizeof(T),
        [&init](void* data, std::size_t) { init(*static_cast<T*>(data)); }, &existed);
    if (created != nullptr) *created = mapping_ != nullptr && !existed;
    return mapping_ != nullptr;
  }
  // Same, with the initial values copied from an image.
  bool Attach(std::string_view library, const T& initial, bool* created = nullptr) {
    return Attach(library, [&initial](T& section) { section = initial; }, created);
  }
  void Detach() { mapping_.reset(); }
  bool attached() const { return mapping_ != nullptr; }
  T& get() const { return *static_cast<T*>(mapping_->data()); }
  T* operator->() const { return &get(); }

 private:
  std::unique_ptr<NamedMapping> mapping_;
};

}  // namespace plat
