// Cross-process message queue of the option libraries: a named mutex and a
// named page-file mapping of the same name + "_file_map", holding a header
// of five words and a byte ring of messages (one length byte, then that
// many bytes), which wraps to the first byte after the header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "options/common/option_mutex.h"
#include "platform/named_mapping.h"

namespace opt {

// Head of the mapping, in the machine's byte order; the ring follows it.
struct Shm_QueueHeader {
  std::uint32_t count;         // messages held
  std::uint32_t size;          // mapping size S in bytes
  std::uint32_t read_offset;   // oldest message's length byte, 20 .. S-1
  std::uint32_t write_offset;  // where the next message goes, 20 .. S-1
  std::uint32_t free_bytes;    // unused ring bytes; S - 20 when empty
};
static_assert(sizeof(Shm_QueueHeader) == 20);
static_assert(offsetof(Shm_QueueHeader, count) == 0);
static_assert(offsetof(Shm_QueueHeader, size) == 4);
static_assert(offsetof(Shm_QueueHeader, read_offset) == 8);
static_assert(offsetof(Shm_QueueHeader, write_offset) == 12);
static_assert(offsetof(Shm_QueueHeader, free_bytes) == 16);

// First ring byte: messages wrap from S-1 back to here.
inline constexpr std::uint32_t kShmRingStart = sizeof(Shm_QueueHeader);
// Longest message: its length is one byte.
inline constexpr unsigned kShmMaxMessage = 255;

// One process's handles on a queue. Copies share the handles, which stay
// open while any copy lives (the library keeps its queues for the life of
// the process).
struct Shm_Queue {
  std::shared_ptr<OptMutex> mutex;
  std::shared_ptr<plat::NamedMapping> mapping;
  Shm_QueueHeader* view = nullptr;  // null when the mapping could not be made
  std::uint32_t size = 0;           // mapping size S
};

// Creates or opens the queue `name` for messages of at most `m` bytes, room
// for `c` of them: ring c x (m + 1) bytes, mapping 20 bytes more. The process
// that creates the mapping writes its header. Failures leave q->view null.
Shm_Queue* Shm_QueueCreate(Shm_Queue* q, const char* name, unsigned m, unsigned c);

// A queue as an option tables it: its name, message limit m and message
// count c.
struct Shm_QueueSpec {
  const char* name;
  unsigned max_message;
  unsigned messages;
};

// Creates or opens the queue of `spec` (Shm_QueueCreate).
Shm_Queue* Shm_QueueOpen(Shm_Queue& q, const Shm_QueueSpec& spec);

// Appends one message of (len mod 256) bytes, dropping the oldest messages
// until it fits. A message longer than the whole ring can never fit and is
// refused, leaving the queue as it was. False when refused or without a view.
bool Shm_QueuePut(const Shm_Queue& q, const char* src, unsigned len);

// Takes the oldest message into dst (room for 255 bytes; copied as stored,
// no terminator added) and writes its length through len (when not null).
// Nothing taken: length 0 and, when dst is not null, a NUL at dst[0].
void Shm_QueueGet(const Shm_Queue& q, char* dst, unsigned* len);

// Messages held (the header's first word); 0 without a view.
unsigned Shm_QueueCount(const Shm_Queue& q);

}  // namespace opt
