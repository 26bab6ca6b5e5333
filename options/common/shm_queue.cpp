/*
 * Implements the cross-process queue. Creation maps the named region and writes its header only
 * when the mapping is new. Put, Get and Count each hold the named mutex and work through a Ring
 * view of the mapping, which reduces every offset modulo this process's own ring size. Put drops
 * the oldest messages until the new one fits; Get copies out the oldest one.
 */
#include "options/common/shm_queue.h"

#include <string>

namespace opt {

namespace {

// The ring of one queue as this process sees it. Every position is taken
// modulo the ring from this process's own mapping size, so a header word
// spoilt by another process can never lead outside the mapping.
class Ring {
 public:
  explicit Ring(const Shm_Queue& q)
      : header_(*q.view),
        bytes_(reinterpret_cast<unsigned char*>(q.view)),
        ring_size_(q.size - kShmRingStart) {}

  std::uint32_t ring_size() const { return ring_size_; }
  bool empty() const { return header_.free_bytes >= ring_size_; }

  // Position `ahead` bytes after `offset`, wrapping to the ring start.
  std::uint32_t Step(std::uint32_t offset, std::uint32_t ahead) const {
    // Example: with S = 120 the ring is 100 bytes; offset 118 and ahead 5 give (98 % 100 + 5) %
    // 100 = 3, so position 23, wrapped past the end.
    return kShmRingStart + ((offset - kShmRingStart) % ring_size_ + ahead) % ring_size_;
  }

  void DropOldest() {
    // A message takes its length byte plus length bytes, so length + 1 ring bytes are given back.
    const std::uint32_t length = bytes_[Step(header_.read_offset, 0)];
    header_.read_offset = Step(header_.read_offset, length + 1);
    header_.count -= 1;
    header_.free_bytes += length + 1;
  }

  // Callers must first make sure free_bytes is at least length + 1. Each byte is placed through
  // Step, so a message may run across the end of the ring.
  void Append(const char* src, std::uint32_t length) {
    std::uint32_t at = Step(header_.write_offset, 0);
    bytes_[at] = static_cast<unsigned char>(length);
    for (std::uint32_t k = 0; k < length; ++k) {
      at = Step(at, 1);
      bytes_[at] = static_cast<unsigned char>(src[k]);
    }
    header_.write_offset = Step(at, 1);
    header_.free_bytes -= length + 1;
    header_.count += 1;
  }

  std::uint32_t TakeOldest(char* dst) {
    std::uint32_t at = Step(header_.read_offset, 0);
    const std::uint32_t length = bytes_[at];
    for (std::uint32_t k = 0; k < length; ++k) {
      at = Step(at, 1);
      dst[k] = static_cast<char>(bytes_[at]);
    }
    header_.read_offset = Step(at, 1);
    header_.free_bytes += length + 1;
    header_.count -= 1;
    return length;
  }

 private:
  Shm_QueueHeader& header_;
  unsigned char* bytes_;
  std::uint32_t ring_size_;
};

}  // namespace

// With no name, q is returned reset and without a mutex, so Put, Get and Count on it do nothing.
Shm_Queue* Shm_QueueCreate(Shm_Queue* q, const char* name, unsigned m, unsigned c) {
  if (q == nullptr) return nullptr;
  *q = Shm_Queue{};
  if (name == nullptr) return q;
  const std::string mapping_name = std::string(name) + "_file_map";

  q->mutex = std::make_shared<OptMutex>();
  q->mutex->CreateOwned(name);

  // Sizes are computed in 64 bits so that c x (m + 1) + 20 cannot wrap; for example, m = 255 and c
  // = 100 give a ring of 25600 bytes and a mapping of 25620. A ring of zero bytes or a size above
  // 32 bits leaves view null.
  const std::uint64_t ring_size = std::uint64_t{c} * (std::uint64_t{m} + 1);
  const std::uint64_t size = ring_size + kShmRingStart;
  if (ring_size > 0 && size <= 0xFFFFFFFFu) {
    bool existed = false;
    q->mapping = plat::NamedMapping::Create(mapping_name, static_cast<std::size_t>(size), &existed);
    if (q->mapping != nullptr) {
      q->view = static_cast<Shm_QueueHeader*>(q->mapping->data());
      q->size = static_cast<std::uint32_t>(size);
      // An existing mapping keeps its header and its messages.
      if (!existed) {
        *q->view = Shm_QueueHeader{0, q->size, kShmRingStart, kShmRingStart,
                                   static_cast<std::uint32_t>(ring_size)};
      }
    }
  }
  q->mutex->Release();
  return q;
}

bool Shm_QueuePut(const Shm_Queue& q, const char* src, unsigned len) {
  if (q.mutex == nullptr) return false;
  OptLock lock(*q.mutex);
  // A null src is accepted only for an empty message, that is, when len is a multiple of 256.
  if (q.view == nullptr || (src == nullptr && len % 256 != 0)) return false;
  Ring ring(q);
  const std::uint32_t length = len % 256;
  // A message longer than the whole ring is refused before any message is dropped.
  if (length + 1 > ring.ring_size()) return false;
  while (q.view->free_bytes < length + 1 && q.view->count > 0) ring.DropOldest();
  if (q.view->free_bytes < length + 1) return false;
  ring.Append(src, length);
  return true;
}

void Shm_QueueGet(const Shm_Queue& q, char* dst, unsigned* len) {
  std::uint32_t taken = 0;
  if (q.mutex != nullptr) {
    OptLock lock(*q.mutex);
    if (q.view != nullptr && dst != nullptr) {
      Ring ring(q);
      if (!ring.empty()) taken = ring.TakeOldest(dst);
    }
  }
  if (len != nullptr) *len = taken;
  // The NUL is also written when there is no mutex or view.
  if (taken == 0 && dst != nullptr) dst[0] = '\0';
}

unsigned Shm_QueueCount(const Shm_Queue& q) {
  if (q.mutex == nullptr) return 0;
  OptLock lock(*q.mutex);
  return q.view == nullptr ? 0 : q.view->count;
}

Shm_Queue* Shm_QueueOpen(Shm_Queue& q, const Shm_QueueSpec& spec) {
  return Shm_QueueCreate(&q, spec.name, spec.max_message, spec.messages);
}

}  // namespace opt
