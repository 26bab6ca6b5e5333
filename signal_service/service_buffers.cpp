/*
 * Defines the DMA buffer pointers and the playback file's name, stream and missing-report flag,
 * which share one mutex. The internal accessors return the raw globals so WithPlaybackStream can
 * run its callback under that mutex, and the setters below take the same lock.
 */
#include "signal_service/service_buffers.h"

namespace sheave {

std::atomic<int*> RxDmaBuffer{nullptr};
std::atomic<int*> TxDmaBuffer{nullptr};

namespace {
std::mutex g_playback_mutex;
std::string g_playback_name;
std::FILE* g_playback_stream = nullptr;
bool g_playback_missing_reported = false;
}  // namespace

namespace internal {
std::mutex& PlaybackMutex() { return g_playback_mutex; }
std::FILE*& PlaybackStream() { return g_playback_stream; }
const std::string& PlaybackName() { return g_playback_name; }
bool& PlaybackMissingReported() { return g_playback_missing_reported; }
}  // namespace internal

std::string PlaybackFile() {
  std::lock_guard lock(g_playback_mutex);
  return g_playback_name;
}

void SetPlaybackFile(const std::string& name) {
  std::lock_guard lock(g_playback_mutex);
  // A longer name is cut, so a 300-character name keeps its first 260 characters.
  g_playback_name = name.substr(0, kPlaybackNameMax);
  // A new name may open where the old one failed, so its failure is reported again.
  g_playback_missing_reported = false;
}

void ClosePlaybackFile() {
  std::lock_guard lock(g_playback_mutex);
  if (g_playback_stream != nullptr) {
    std::fclose(g_playback_stream);
    // Nulling the stream makes the next read reopen the file by name.
    g_playback_stream = nullptr;
  }
}

}  // namespace sheave
