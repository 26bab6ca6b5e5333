/*
 * Keeps the voice-loop recording in the shared section. Frame bits go one per slot into a ring
 * whose write_index wraps under kVoiceRingMask. A recorded count, capped at the target, says how
 * many of the newest bits form the recording. P25_RecordedSymbols turns that count back into
 * symbols and clears it. Progress is recomputed on each arm, record and playback step from the
 * same target. The receive side enters through P25_OfferVoiceLoopFrame, which holds the RxTx
 * mutex.
 */
#include "options/p25/voice_loop.h"

#include <algorithm>
#include <atomic>

#include "options/common/option_mutex.h"

namespace p25 {

namespace {

bool InTrunkMode(const P25Shared& shared) {
  return (std::atomic_ref<const std::uint32_t>(shared.flags).load() & kFlagTrunkMode) != 0;
}

bool InVoiceCall(const P25Shared& shared) {
  const std::uint32_t flags = std::atomic_ref<const std::uint32_t>(shared.flags).load();
  return (flags & kFlagTrunkMode) != 0 && (flags & kFlagVoiceCall) != 0;
}

}  // namespace

// The target is the smallest of three bounds. Example: at 9600 bit/s with a 48000-symbol pattern,
// 13 s gives min(124800, 96000, ring) = 96000 rather than 124800.
std::uint32_t VoiceLoop_TargetBits(const P25Shared& shared) {
  const bool trunk = InTrunkMode(shared);
  // Outside trunk mode a stored negative value counts as 0, which gives a target of 0.
  const std::int32_t seconds = trunk ? kTrunkVoiceSeconds : std::clamp(shared.voice.seconds, 0, kVoiceLoopMaxSeconds);
  const std::uint32_t pattern = trunk ? kTrunkPatternSymbols : kPatternSymbols;
  return std::min({static_cast<std::uint32_t>(seconds) * kVoiceBitsPerSecond, 2 * pattern, kVoiceRingBits});
}

double VoiceLoop_Fraction(const P25Shared& shared, std::uint32_t count) {
  const std::uint32_t target = VoiceLoop_TargetBits(shared);
  // A zero target counts as complete instead of dividing by zero.
  if (target == 0) return 1.0;
  return std::min(1.0, static_cast<double>(count) / target);
}

bool P25_ArmVoiceLoop(P25Shared& shared, std::int32_t seconds) {
  if (seconds < 0 || seconds > kVoiceLoopMaxSeconds) return false;
  shared.voice.seconds = seconds;
  shared.voice.armed = 1;
  shared.voice.progress = VoiceLoop_Fraction(shared, shared.voice.recorded);
  return true;
}

void P25_VoiceLoopRecord(P25Shared& shared, const std::uint8_t* frame, std::uint32_t nBits) {
  P25VoiceLoopShared& v = shared.voice;
  if (frame == nullptr || (v.armed == 0 && !InVoiceCall(shared))) return;
  // More than a ring's worth would overwrite its own start, so only the first kVoiceRingBits bits
  // are written.
  nBits = std::min(nBits, kVoiceRingBits);
  for (std::uint32_t k = 0; k < nBits; ++k) {
    v.ring[v.write_index & kVoiceRingMask] = frame[k] & 1u;
    v.write_index = (v.write_index + 1) & kVoiceRingMask;
  }
  const std::uint32_t target = VoiceLoop_TargetBits(shared);
  // The target may have shrunk since the last frame, for example after fewer seconds were asked or
  // trunk mode was entered. Cutting the count first also keeps target - recorded from wrapping
  // below zero.
  v.recorded = std::min(v.recorded, target);
  // Example: with a 9600-bit target, 8000 bits recorded and a 1728-bit frame, only 1600 bits are
  // counted. The ring still takes all 1728.
  v.recorded += std::min(nBits, target - v.recorded);
  // Kept for VoiceLoop_PlayProgress, which needs it after P25_RecordedSymbols has cleared
  // recorded.
  v.last_recorded = v.recorded;
  v.progress = VoiceLoop_Fraction(shared, v.recorded);
}

int P25_RecordedSymbols(P25Shared& shared, std::int32_t* length, std::int8_t* pattern,
                        std::uint32_t capacity) {
  if (length == nullptr || pattern == nullptr) return 0;
  static constexpr std::int8_t kSymbolOfDibit[4] = {1, 3, -1, -3};
  P25VoiceLoopShared& v = shared.voice;
  const std::uint32_t recorded = std::min(v.recorded, kVoiceRingBits);
  const std::uint32_t symbols = std::min(recorded / 2, capacity);
  // Stepping back recorded bits from the write position finds the oldest recorded bit. Unsigned
  // wraparound plus the mask handle a start before slot 0.
  std::uint32_t at = (v.write_index - recorded) & kVoiceRingMask;
  for (std::uint32_t k = 0; k < symbols; ++k) {
    const unsigned hi = v.ring[at] & 1u;
    const unsigned lo = v.ring[(at + 1) & kVoiceRingMask] & 1u;
    pattern[k] = kSymbolOfDibit[(hi << 1) | lo];
    at = (at + 2) & kVoiceRingMask;
  }
  *length = static_cast<std::int32_t>(symbols);
  // Only the count is cleared; the ring and last_recorded are left as they are.
  v.recorded = 0;
  return 1;
}

double VoiceLoop_PlayProgress(const P25Shared& shared, std::uint32_t position) {
  // Each played symbol stands for two recorded bits. Example: 9600 bits recorded, 1920 symbols
  // played and a 9600 target give (9600 - 3840) / 9600 = 0.6.
  const double left = static_cast<double>(shared.voice.last_recorded) - 2.0 * position;
  const std::uint32_t target = VoiceLoop_TargetBits(shared);
  if (target == 0) return 1.0;
  return std::clamp(left / target, 0.0, 1.0);
}

void P25_OfferVoiceLoopFrame(const std::uint8_t* frame, std::uint32_t nBits) {
  if (!g_shared.attached()) return;
  opt::OptLock lock(g_process.rxtx_mutex);
  P25_VoiceLoopRecord(g_shared.get(), frame, nBits);
}

}  // namespace p25
