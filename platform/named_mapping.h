// Named page-file mapping shared between processes, and the shared data
// section of a library image built on it.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace plat {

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

  ~NamedMapping();
  NamedMapping(const NamedMapping&) = delete;
  NamedMapping& operator=(const NamedMapping&) = delete;

  void* data() const;
  std::size_t size() const;

  struct Impl;

 private:
  explicit NamedMapping(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Name of the mapping behind a library's shared data section: "<library>.shared".
std::string SharedSectionName(std::string_view library);

// The shared data section of a library: one per library for all processes,
// initialised from `initial` by the first process that maps it.
template <class T>
class SharedSection {
  static_assert(std::is_trivially_copyable_v<T>, "a shared section holds plain data only");

 public:
  // Maps the section; false when it cannot be mapped (or exists with another size).
  bool Attach(std::string_view library, const T& initial, bool* created = nullptr) {
    bool existed = false;
    mapping_ = NamedMapping::CreateWithImage(SharedSectionName(library), &initial, sizeof(T),
                                             &existed);
    if (created != nullptr) *created = mapping_ != nullptr && !existed;
    return mapping_ != nullptr;
  }
  void Detach() { mapping_.reset(); }
  bool attached() const { return mapping_ != nullptr; }
  T& get() const { return *static_cast<T*>(mapping_->data()); }
  T* operator->() const { return &get(); }

 private:
  std::unique_ptr<NamedMapping> mapping_;
};

}  // namespace plat
