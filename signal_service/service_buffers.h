// The service's buffers: the card's DMA host buffers and the simulation's
// playback file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>

namespace sheave {

// The card's DMA host buffers, as MallocDMA gave them (null until then).
extern std::atomic<int*> RxDmaBuffer;
extern std::atomic<int*> TxDmaBuffer;

// Longest playback file name, in characters.
inline constexpr std::size_t kPlaybackNameMax = 260;

// Name of the simulation playback file (at most kPlaybackNameMax characters),
// guarded because the console changes it while the receive thread reads. A
// new name is reported again when it cannot be opened.
std::string PlaybackFile();
void SetPlaybackFile(const std::string& name);

// The open playback file, owned by the receive chain. Closing it makes the
// next read open the file named by PlaybackFile.
void ClosePlaybackFile();
// Runs `fn(file, name)` under the playback lock; `file` is the open stream or
// null, `name` the playback file's name. `fn` may open or close the stream
// through the reference.
template <typename Fn>
void WithPlaybackStream(Fn&& fn);

namespace internal {
std::mutex& PlaybackMutex();
std::FILE*& PlaybackStream();
const std::string& PlaybackName();
// Whether the console was told that the file named now cannot be opened;
// cleared by a new name and by a successful open.
bool& PlaybackMissingReported();
}  // namespace internal

template <typename Fn>
void WithPlaybackStream(Fn&& fn) {
  std::lock_guard lock(internal::PlaybackMutex());
  fn(internal::PlaybackStream(), internal::PlaybackName());
}

}  // namespace sheave
