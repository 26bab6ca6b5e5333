/*
 * Supplies the transmitter's symbol stream, either from a loaded pattern or from the trunked-site
 * emulation's buffer, and modulates it into blocks of I/Q samples on request. P25_ConfigGenerator
 * stores the generator's settings, loads the pattern file and rebuilds its frames. In trunk feed
 * it forces pattern 0, loads the trunk pattern and asks the caller to post a request once the
 * mutex is released. P25_TxRead and every export take the transmit mutex before the rx/tx mutex,
 * in that order. tx.position carries the play position from one read to the next.
 */
#include "options/p25/tx_generator.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "options/common/mat_file.h"
#include "options/common/measurements.h"
#include "options/common/option_exports.h"
#include "options/common/option_paths.h"
#include "options/p25/tx_frame_builder.h"
#include "options/p25/voice_loop.h"

namespace p25 {

namespace {

std::uint32_t Flags(const P25Shared& shared) {
  return std::atomic_ref<const std::uint32_t>(shared.flags).load();
}

// The trunk feed runs only with trunk mode on and BER off; with BER on, the pattern feed plays
// even in trunk mode.
bool TrunkFeed(const P25Shared& shared) {
  const std::uint32_t flags = Flags(shared);
  return (flags & kFlagTrunkMode) != 0 && (flags & kFlagBerOn) == 0;
}

// Loads data file `file` into `dest` (at most `limit` symbols); the length on
// success, -1 (dest untouched) when the file does not load.
std::int32_t LoadPattern(const P25Shared& shared, std::int32_t file, std::int8_t* dest, unsigned limit) {
  const char* path = opt::Opt_DataFilePath(shared.data_files, file);
  if (path == nullptr) return -1;
  // Loading into a temporary buffer leaves `dest` unchanged when the load fails; only `count`
  // symbols are copied over.
  std::vector<std::int8_t> loaded(limit);
  std::int32_t count = 0;
  if (!opt::Mat_LoadSymbols(path, loaded.data(), limit, &count)) return -1;
  std::copy(loaded.begin(), loaded.begin() + count, dest);
  return count;
}

void TrunkFeedSymbols(P25Shared& shared, std::uint32_t s, std::int8_t* out) {
  P25TxShared& tx = shared.tx;
  for (std::uint32_t k = 0; k < s; ++k) {
    // At the end of the trunk pattern the trunked-site emulation refills it
    // with the control channel's next output (or the call's).
    if (tx.position >= tx.trunk_length) {
      P25Trk_Refill(shared);
      tx.position = 0;
    }
    out[k] = tx.trunk_length == 0 ? 0 : tx.trunk_symbols[tx.position++];
  }
}

void PatternFeedSymbols(P25Shared& shared, std::uint32_t s, std::int8_t* out) {
  P25TxShared& tx = shared.tx;
  // A shorter pattern loaded since the last block starts from its beginning.
  if (tx.position >= tx.length) tx.position = 0;
  for (std::uint32_t k = 0; k < s; ++k) {
    if (tx.play == kPlayOff || tx.length == 0) {
      out[k] = 0;
      continue;
    }
    out[k] = tx.symbols[tx.position++];
    if (tx.position >= tx.length) {
      // gen_status is set each time the whole pattern has played. With play-once, the play turns
      // off here, so the rest of the block is zeros.
      shared.gen_status = 1;
      tx.position = 0;
      if (tx.play == kPlayOnce) tx.play = kPlayOff;
    }
  }
  // When the play is off, the position is reset so that the next play starts from the first
  // symbol.
  if (tx.play == kPlayOff) tx.position = 0;
  if (tx.mode == kGenModeVoiceLoop) shared.voice.progress = VoiceLoop_PlayProgress(shared, tx.position);
}

}  // namespace

GenConfigResult P25_ConfigGenerator(P25Shared& shared, std::int32_t mode, std::int32_t pattern,
                                    std::int32_t modulation, std::int32_t play) {
  GenConfigResult result;
  P25TxShared& tx = shared.tx;
  tx.mode = mode;
  tx.pattern = pattern;
  tx.modulation = modulation;
  tx.play = play;
  // config_count increments on every configuration, whether or not a file loads.
  ++tx.config_count;
  if (TrunkFeed(shared)) {
    tx.mode = kGenModePattern;
    tx.pattern = 0;
    const std::int32_t n = LoadPattern(shared, 0, tx.trunk_symbols, kTrunkPatternSymbols);
    // When the load fails, the earlier trunk_length is kept.
    if (n >= 0) tx.trunk_length = static_cast<std::uint32_t>(n);
    result.post_trunk_request = true;
  }
  if (tx.mode == kGenModeVoiceLoop) {
    shared.voice.progress = VoiceLoop_Fraction(shared, shared.voice.last_recorded);
  } else if (tx.mode == kGenModePattern && tx.play != kPlayOff && tx.pattern >= 0 &&
             tx.pattern < kPatternCount) {
    // The pattern with index kPatternToneModified plays file 0. P25_GenRebuild then rebuilds its
    // frames from the live table even with BER on.
    const std::int32_t file = tx.pattern == kPatternToneModified ? 0 : tx.pattern;
    const std::int32_t n = LoadPattern(shared, file, tx.symbols, kPatternSymbols);
    if (n >= 0) {
      tx.length = static_cast<std::uint32_t>(n);
      // The rebuild needs both LDUs to be present, so a file shorter than 1728 symbols is played
      // as loaded.
      if (kPatternHasFrames[tx.pattern] && tx.length >= kFramedPatternSymbols) P25_GenRebuild(shared, tx.pattern);
    }
  }
  return result;
}

void P25_ResetGenerator(P25Shared& shared) {
  shared.tx.position = 0;
  shared.voice.progress = VoiceLoop_Fraction(shared, shared.voice.last_recorded);
}

void P25_TxFeed(P25Shared& shared, std::uint32_t s, std::int8_t* out) {
  if (TrunkFeed(shared)) {
    TrunkFeedSymbols(shared, s, out);
  } else {
    PatternFeedSymbols(shared, s, out);
  }
}

void P25_TxFill(P25Shared& shared, TxModulator& m, IqPair* samples, std::uint32_t pairs) {
  P25TxShared& tx = shared.tx;
  // Whole symbols only, capped at one block; sample pairs left over from the division are not
  // filled.
  const std::uint32_t s = std::min(pairs / kTxSamplesPerSymbol, kTxBlockSymbols);
  // An armed voice loop is loaded into the pattern buffer once, on the next fill, and plays from
  // its start.
  if (tx.mode == kGenModeVoiceLoop && shared.voice.armed != 0) {
    shared.voice.armed = 0;
    std::int32_t length = 0;
    P25_RecordedSymbols(shared, &length, tx.symbols, kPatternSymbols);
    tx.length = static_cast<std::uint32_t>(length);
    tx.position = 0;
  }
  // The block that plays a pattern's last symbols is modulated with them,
  // even when playing once turns the play off within it.
  const std::int32_t play = tx.play;
  P25_TxFeed(shared, s, m.symbols);
  const std::int32_t impairment = std::atomic_ref<std::int32_t>(shared.tx_impairment_mode).load();
  // The play value captured before the feed is used here, so a play-once pattern's final block is
  // modulated even though the feed just turned the play off.
  P25_TxModulate(m, tx.modulation, play, impairment, s);
  opt::Tx_ToInt16(samples, m.out_i, m.out_q, s * kTxSamplesPerSymbol);
}

int P25_TxRead(IqPair* samples, std::uint32_t* count) {
  const opt::TxFetchRule rule = opt::Opt_TxFetchRule(samples, count, opt::TxWholeSymbols(kTxSamplesPerSymbol));
  if (!rule.fill) return rule.result;
  // An inert library delivers nothing: the service sends its carrier.
  if (!g_shared.attached()) return opt::OPT_BAD_ARGUMENT;
  opt::OptLock tx_lock(g_process.tx_mutex);
  // The buffers are allocated lazily on the first read. If no modulator results, the read delivers
  // zero pairs.
  if (!g_process.tx_started) {
    g_process.tx_started = true;
    Tx_AllocBuffers();
  }
  if (g_process.tx_modulator == nullptr) {
    *count = 0;
    return opt::OPT_COUNT_CUT;
  }
  // The rx/tx mutex is taken after the transmit mutex, in the same order as the exports, so the
  // two paths cannot wait on each other in reverse.
  opt::OptLock rxtx_lock(g_process.rxtx_mutex);
  TxModulator& m = *g_process.tx_modulator;
  P25_TxFill(g_shared.get(), m, samples, *count);
  if (g_process.write_mod_data != nullptr) {
    unsigned pushed = *count;
    // Every requested pair's modulating signal is handed to the write callback when one is set.
    g_process.write_mod_data(m.modulating, &pushed);
  }
  return rule.result;
}

int P25_ConfigGen(std::int32_t mode, std::int32_t pattern, std::int32_t modulation, std::int32_t play) {
  if (!g_shared.attached()) return 0;
  GenConfigResult result;
  const int released = opt::Opt_UnderMutex(g_shared, g_process.tx_mutex, [&](P25Shared& shared) {
    opt::OptLock rxtx_lock(g_process.rxtx_mutex);
    result = P25_ConfigGenerator(shared, mode, pattern, modulation, play);
  });
  // The trunk-pattern request is posted only after Opt_UnderMutex has returned, outside both
  // mutexes.
  if (result.post_trunk_request) {
    const std::int32_t request = kRequestTrunkPattern;
    opt::Shm_QueuePut(g_process.request_queue, reinterpret_cast<const char*>(&request), sizeof request);
  }
  return released;
}

int P25_TxResetExport() {
  return opt::Opt_UnderMutex(g_shared, g_process.tx_mutex, [](P25Shared& shared) {
    opt::OptLock rxtx_lock(g_process.rxtx_mutex);
    P25_ResetGenerator(shared);
  });
}

int P25_ConfigVoiceLoopExport(std::int32_t seconds) {
  // Seconds outside 0 through kVoiceLoopMaxSeconds return 0 without taking any mutex.
  if (seconds < 0 || seconds > kVoiceLoopMaxSeconds) return 0;
  return opt::Opt_UnderMutex(g_shared, g_process.tx_mutex, [&](P25Shared& shared) {
    opt::OptLock rxtx_lock(g_process.rxtx_mutex);
    P25_ArmVoiceLoop(shared, seconds);
  });
}

int P25_VoiceLoopStatusExport(double* progress) {
  // Only the rx/tx mutex is taken here; the progress is copied out only when the pointer is not
  // null.
  return opt::Opt_UnderMutex(g_shared, g_process.rxtx_mutex, [&](P25Shared& shared) {
    if (progress != nullptr) *progress = shared.voice.progress;
  });
}

}  // namespace p25
