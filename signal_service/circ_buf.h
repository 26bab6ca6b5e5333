// Named circular buffers of fixed-size elements. Each buffer is guarded by a
// named mutex taken around every access; a writer never waits for a reader,
// it overwrites the oldest elements and says so.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/shared_data/circ_buf_record.h"
#include "signal_service/status_codes.h"

namespace sheave {

// Longest buffer name kept in the record.
inline constexpr std::size_t kCircNameMax = 29;

// Operation results.
inline constexpr int kCircOk = 0;
inline constexpr int kCircOverflow = 1;      // written; the oldest held elements were overwritten
inline constexpr int kCircNotEnough = 2;     // fewer elements available than asked; nothing read
inline constexpr int kCircNotOpen = 3;       // no element storage
inline constexpr int kCircTimedOut = 4;      // the mutex wait timed out
inline constexpr int kCircBadArgument = -1;  // bad argument, mutex missing, or already open

// The service's buffers.
inline constexpr const char* kRxFftStreamName = "Rx FFT IQ Stream";
inline constexpr std::uint32_t kRxFftStreamCapacity = 16384;
inline constexpr const char* kVlbStreamName = "VLB IQ Stream";
inline constexpr std::uint32_t kVlbStreamCapacity = 480000;
inline constexpr const char* kCfBufferName = "CF Data Buffer";
inline constexpr std::uint32_t kCfBufferCapacity = 512;
inline constexpr std::uint32_t kCfBufferTimeoutMs = 10;
inline constexpr std::uint32_t kCfBlockElements = 256;

inline constexpr std::uint32_t kCircNoTimeout = 0xFFFFFFFFu;

int CircBufOpen(CircBuf* rec, std::uint32_t capacity, std::uint32_t element_size,
                std::uint32_t timeout_ms, const char* name);
int CircBufLock(CircBuf* rec);
int CircBufUnlock(CircBuf* rec);
// Appends n elements (n at most Capacity).
int CircBufWrite(std::uint32_t n, CircBuf* rec, const void* src);
// Reads n elements at the read position, or `*offset` elements after the
// oldest when `offset` is given. With dst null and `offset` given, answers
// Consumed through `offset`.
int CircBufRead(std::uint32_t* offset, CircBuf* rec, void* dst, std::uint32_t n);
// `*out` = Written.
int CircBufCount(CircBuf* rec, std::uint32_t* out);
// Removes the 256 oldest elements of the "CF Data Buffer" into dst.
int CircBufReadCfBlock(CircBuf* rec, double* dst);
// Reads min(asked, available) elements at the read position: a read of all
// `asked` first, and when not enough are held, a read of what is. `*got` is
// the number read (0 when the buffer is empty).
int CircBufReadUpTo(CircBuf* rec, void* dst, std::uint32_t asked, std::uint32_t* got);
// Frees the element storage under the mutex and clears Data; the named mutex
// stays until CircBufCloseMutexes.
int CircBufFree(CircBuf* rec);
// Closes every named mutex this process created or opened for its buffers,
// so that their names go once no other process holds them. For the end of
// the service, when no thread uses a buffer any more.
void CircBufCloseMutexes();

// Element storage of an open record; null when not open in this process.
std::byte* CircBufStorage(const CircBuf* rec);

// The streams' status codes for a buffer result.
int StreamStatusOf(int circ_result);

// Prints a stream's write status once when it changes ("%s write error!  %d\n");
// a success clears it so that the next failure prints again.
class StreamStatusReporter {
 public:
  // Returns the stream status of `circ_result` (0 for success).
  int Report(const char* buffer_name, int circ_result);

 private:
  int last_ = 0;
};

}  // namespace sheave
