// The one-shot I/Q capture of the downlink: three consecutive received slots
// at 208 kS/s (8,840 pairs) from a slot whose burst was decoded, written to
// a file by a writer thread of its own.
#pragma once

#include <cstdint>
#include <mutex>
#include <thread>

#include "stacks/capstan/names.h"
#include "stacks/framework/trace_token.h"
#include "streaming/iq_stream.h"

namespace capstan {

inline constexpr std::uint32_t kIqCapturePairs = 8840;
inline constexpr std::size_t kIqCapturePathChars = 260;
inline constexpr std::uint32_t kTraceIqCaptureCopied = 0x82060401;  // pairs copied from a slot

enum IqCaptureArm : std::uint8_t { IqCapture_Idle = 0, IqCapture_Armed = 1, IqCapture_Collecting = 2 };

struct IqCaptureRecord {
  IqPair astSamples[kIqCapturePairs];
  std::uint32_t ulFill;
  std::uint8_t ucArm;  // IqCaptureArm
  char acPath[kIqCapturePathChars];
};

// IqTokenThreadProc: writes the record's 35,360 bytes to its path; 0 when
// every byte was written, -1 when the file could not be opened or the
// write was short.
int IqTokenThreadProc(const IqCaptureRecord* record);

class IqCapture {
 public:
  IqCapture() = default;
  ~IqCapture();  // waits for a writer still running
  IqCapture(const IqCapture&) = delete;
  IqCapture& operator=(const IqCapture&) = delete;

  // The shell's trigger: the path of the file, the fill cleared, armed. A
  // path that does not fit is refused (false).
  bool Arm(const char* path);
  // One received downlink slot: collecting starts at a slot with a decoded
  // burst (`decode_status` not 0); at 8,840 pairs the writer starts on a copy
  // of the record and the capture is idle again.
  void OnDownlinkSlot(const IqPair* samples, std::uint32_t count, std::uint8_t decode_status,
                      const stk::TokenBufferHandle* trace = nullptr);
  // A full reset: the record cleared (a running writer keeps its own copy).
  void Clear();
  // Waits for the writer; its result (0, -1), or 1 when none has run.
  int WaitForWriter();

  const IqCaptureRecord& record() const { return record_; }

 private:
  void StartWriter();

  IqCaptureRecord record_{};
  // The writer's own copy: the record may be re-armed, refilled or cleared
  // while the file is still being written.
  IqCaptureRecord writing_{};
  std::thread writer_;
  int writer_result_ = 1;
};

}  // namespace capstan
