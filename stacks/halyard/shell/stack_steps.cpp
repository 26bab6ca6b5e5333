#include "stacks/halyard/shell/stack_steps.h"

#include <atomic>
#include <cstring>
#include <string_view>

#include "platform/text.h"
#include "stacks/halyard/shell/names.h"
#include "stacks/halyard/shell/trace.h"

namespace halyard {
namespace {

template <class Ring, class Entry>
bool QueueUnderLock(RingLocks& locks, RingId id, Ring& ring, const Entry& message,
                    std::uint32_t type, const stk::TokenBufferHandle* trace) {
  if (!locks.Take(id)) {
    stk::Trace_WriteValue(kTraceRingWaitFailed, static_cast<std::uint32_t>(id), trace);
    return false;
  }
  const bool written = RingWrite(ring, message);
  locks.Release(id);
  if (!written) {
    stk::Trace_WriteValues(kTraceRingFull, static_cast<std::uint32_t>(id), type, 0, 0, trace);
  }
  return written;
}

// One walk of one ring under its semaphore; the number of used entries met.
template <class Ring, class Handle>
std::uint32_t DrainUnderLock(RingLocks& locks, RingId id, Ring& ring, Handle&& handle,
                             const stk::TokenBufferHandle* trace) {
  if (!locks.Take(id)) {
    stk::Trace_WriteValue(kTraceRingWaitFailed, static_cast<std::uint32_t>(id), trace);
    return 0;
  }
  const std::uint32_t met = RingDrain(ring, handle);
  locks.Release(id);
  return met;
}

}  // namespace

bool QueueMessage(RingLocks& locks, RingId id, StructLayerQueue& ring,
                  const StructBsTetraMsg& message, const stk::TokenBufferHandle* trace) {
  return QueueUnderLock(locks, id, ring, message, message.ucType, trace);
}

bool QueueMessage(RingLocks& locks, RingId id, StructApiQueue& ring,
                  const StructTetraDllSap& message, const stk::TokenBufferHandle* trace) {
  return QueueUnderLock(locks, id, ring, message, message.ulType, trace);
}

std::uint32_t MessageStep(StructInstance& instance, StructSharedMemory* shared, IBsSimpleL3& l3,
                          IBsUmacLlc& umac, RingLocks& locks,
                          const stk::TokenBufferHandle* trace) {
  stk::Trace_WriteId(kTraceHandleMsg, trace);
  std::uint32_t passes = 0;
  for (;;) {
    ++passes;
    std::uint32_t met = 0;
    met += DrainUnderLock(
        locks, RingId::kL3ToUmac, instance.L3ToUmacQueue,
        [&](const StructBsTetraMsg& message) { umac.HandleMsg(message); }, trace);
    met += DrainUnderLock(
        locks, RingId::kUmacToL3, instance.UmacToL3Queue,
        [&](const StructBsTetraMsg& message) { l3.HandleLlcMsg(message); }, trace);
    if (shared != nullptr) {
      met += DrainUnderLock(
          locks, RingId::kFromApi, shared->FromApiQueue,
          [&](const StructTetraDllSap& request) {
            if (!l3.IsAttached()) return;  // discarded unhandled
            stk::Trace_WriteValue(kTraceApiType, request.ulType, trace);
            l3.Raw_SL3_Handle_ApiMsg(request);
            l3.Raw_SL3_GenerateStatus();
            stk::Trace_WriteId(kTraceApiDone, trace);
          },
          trace);
    }
    if (met == 0) return passes;
  }
}

bool ReceiveStep(StructIqRings& rings, StructUplinkCapture& capture, IBsUmacLlc& umac,
                 const stk::TokenBufferHandle* trace) {
  bool cut = false;
  for (std::size_t k = 0; k < kSlotBuffers; ++k) {
    // Fill counts, indices, slot numbers and the correction cross threads:
    // acquire and release, so a completed buffer's pairs are seen whole.
    const std::size_t i = std::atomic_ref<std::uint8_t>(rings.ucRxRead).load(std::memory_order_acquire) % kSlotBuffers;
    const std::uint32_t fill = std::atomic_ref<std::uint32_t>(rings.aulUplinkFill[i]).load(std::memory_order_acquire);
    // The buffer being filled ends the walk: buffers are taken in order.
    if (fill < UplinkSlotFull(i)) break;
    stk::Trace_WriteValues(kTraceRxBuffer, static_cast<std::uint32_t>(i),
                           static_cast<std::uint32_t>(i), 0, 0, trace);
    UplinkSlotResult result;
    const std::int32_t correction =
        umac.AddUplinkData(std::atomic_ref<std::uint32_t>(rings.aulDownlinkSlotNumber[i]).load(std::memory_order_acquire),
                           rings.UplinkSlot[i], fill, result, rings.ProcessedWork);
    if (correction != 0) std::atomic_ref<std::int32_t>(rings.lRxTimingCorrection).store(correction, std::memory_order_release);
    // Taken, unless the receive side came round the ring meanwhile (this
    // thread twelve slots behind) and is filling the buffer again: its fill
    // count stays, or the slots would leave their places in the stream.
    std::uint32_t taken = fill;
    std::atomic_ref<std::uint32_t>(rings.aulUplinkFill[i])
        .compare_exchange_strong(taken, 0, std::memory_order_acq_rel, std::memory_order_acquire);
    std::atomic_ref<std::uint8_t>(rings.ucRxRead).store(static_cast<std::uint8_t>((i + 1) % kSlotBuffers), std::memory_order_release);

    const std::uint32_t r = result.ulSlotNumber % kProcessedRing;
    std::memcpy(rings.ProcessedUplink[r], rings.ProcessedWork, sizeof(ProcessedSlot));
    if (result.ucCheckFlags != 0) {
      rings.ulFlaggedSlot = r + 1;
      rings.ulUplinkBurstStart = result.ulBurstStart;
      rings.ulUplinkBurstFinePosition = result.ulBurstFinePosition;
    }
    if (rings.ulFlaggedSlot != 0) {
      const std::uint32_t f = rings.ulFlaggedSlot - 1;
      if (r == (f + 2) % kProcessedRing) {
        for (std::uint32_t n = 0; n < 4; ++n) {
          std::memcpy(capture.aSlot[n], rings.ProcessedUplink[(f + kProcessedRing - 1 + n) % kProcessedRing],
                      sizeof(ProcessedSlot));
        }
        capture.ulUplinkBurstStart = rings.ulUplinkBurstStart;
        capture.ulUplinkBurstFinePosition = rings.ulUplinkBurstFinePosition;
        rings.ulFlaggedSlot = 0;
        rings.ulUplinkBurstStart = 0;
        rings.ulUplinkBurstFinePosition = 0;
        cut = true;
      }
    }
  }
  return cut;
}

void CleanStreamAddress(char text[kStreamAddressBytes]) {
  text[kStreamAddressBytes - 1] = 0;
  std::size_t length = std::strlen(text);
  bool part_start = true;
  for (std::size_t i = 0; i < length && i < kStreamAddressBytes - 1;) {
    const char c = text[i];
    if (c == '.') {
      part_start = true;
      ++i;
      continue;
    }
    if (part_start && (c < '1' || c > '9')) {
      const char next = text[i + 1];
      if (next != '.' && next != 0) {
        std::memmove(text + i, text + i + 1, length - i);  // the NUL moves too
        --length;
        continue;
      }
    }
    part_start = false;
    ++i;
  }
}

void ApplySharedCfg(StructCfgData& own, const StructCfgData& shared, IBsSimpleL3& l3,
                    IBsUmacLlc& umac) {
  std::memcpy(&own, &shared, sizeof own);
  l3.TriggerNewCfg();
  umac.TriggerNewCfg();
}

void TakeOverCfg(StructCfgData& own, const StructCfgData& shared, bool idle, IBsSimpleL3& l3,
                 IBsUmacLlc& umac, StreamControl& stream) {
  const auto& own_ip = own.FieldTracePro.Vur_stream_Ip;
  const auto& new_ip = shared.FieldTracePro.Vur_stream_Ip;
  const bool changed = own.FieldTracePro.Vur_stream_Port != shared.FieldTracePro.Vur_stream_Port ||
                       std::memcmp(own_ip, new_ip, sizeof own_ip) != 0;
  std::memcpy(&own, &shared, sizeof own);
  if (changed) {
    stream.Close();
    const std::u16string_view wide(own.FieldTracePro.Vur_stream_Ip,
                                   std::u16string_view(own.FieldTracePro.Vur_stream_Ip).size());
    const std::int32_t port = own.FieldTracePro.Vur_stream_Port;
    if (port != 0 && !wide.empty()) {
      char address[kStreamAddressBytes] = {};
      std::string narrow = plat::Utf16ToUtf8(wide);
      std::size_t keep = std::min(narrow.size(), kStreamAddressBytes - 1);
      while (keep > 0 && keep < narrow.size() &&
             (static_cast<unsigned char>(narrow[keep]) & 0xC0) == 0x80) {
        --keep;  // cut at a character boundary
      }
      std::memcpy(address, narrow.data(), keep);
      if (idle) CleanStreamAddress(address);
      stream.Open(address, static_cast<std::uint16_t>(port & 0xFFFF));
    }
  }
  l3.TriggerNewCfg();
  umac.TriggerNewCfg();
}

std::string TakeTokenName(StructSharedMemory* shared) {
  if (shared == nullptr || shared->acTokenName[0] == 0) return {};
  const std::size_t length = ::strnlen(shared->acTokenName, kTokenNameBytes - 1);
  std::string name(shared->acTokenName, length);
  shared->acTokenName[0] = 0;
  return name;
}

bool LeaveTokenName(StructSharedMemory* shared, const char* name) {
  if (shared == nullptr) return false;
  const std::size_t length = name != nullptr ? ::strnlen(name, kTokenNameBytes) : 0;
  std::memset(shared->acTokenName, 0, kTokenNameBytes);
  if (length >= kTokenNameBytes) return false;
  std::memcpy(shared->acTokenName, name, length);
  return true;
}

const char* OtherCopysSaveTrigger(bool running) {
  return running ? kSaveTokenExtTrigger2Name : kSaveTokenExtTrigger1Name;
}

}  // namespace halyard
