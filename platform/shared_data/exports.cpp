// The shared-data library's exports over its named mapping.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/named_mapping.h"
#include "platform/named_mutex.h"
#include "platform/shared_data/sheave_data.h"

namespace sheave_data {
namespace {

// A ring of samples; a full ring drops its oldest samples.
template <std::uint32_t N>
struct SampleRing {
  std::uint32_t read;   // index of the oldest sample
  std::uint32_t count;  // samples held
  double samples[N];

  void Clear() {
    read = 0;
    count = 0;
  }

  void Put(const double* src, std::uint64_t n) {
    if (n > N) {  // only the newest N survive
      src += n - N;
      n = N;
    }
    for (std::uint64_t k = 0; k < n; ++k) {
      if (count == N) {
        read = (read + 1) % N;
        --count;
      }
      samples[(read + count) % N] = src[k];
      ++count;
    }
  }

  std::uint32_t Take(double* dst, std::uint32_t asked) {
    const std::uint32_t given = std::min(asked, count);
    for (std::uint32_t k = 0; k < given; ++k) dst[k] = samples[(read + k) % N];
    read = (read + given) % N;
    count -= given;
    return given;
  }
};

// Everything the front end and the service share, in one mapping.
struct SharedData {
  char LibPath[kLibPathBytes];
  std::int32_t Sio[kSioChannels];
  std::uint8_t VlbConfigRx;
  std::uint8_t VlbConfigTx;
  std::uint8_t reserved[2];
  std::int32_t FftBins;
  sheave::CircBuf VlbStream;
  double MagSpectrum[kMagSpectrumBins];
  double SpectrumRbw[kSpectrumRbwValues];
  SampleRing<kDemodQueueSamples> Demod;
  SampleRing<kModQueueSamples> Mod;
  SampleRing<kMeterQueueSamples> Meter;
};
static_assert(std::is_trivially_copyable_v<SharedData>);

constexpr const char* kLibraryName = "Sheave";
constexpr const char* kMutexName = "Local\\Sheave_data_mutex";

// The library's attachment: the mapping and its named mutex. When either
// cannot be had, the library keeps working on process-local state.
class Attachment {
 public:
  Attachment() {
    mapping_ = plat::NamedMapping::Create(plat::SharedSectionName(kLibraryName),
                                          sizeof(SharedData));
    mutex_ = plat::NamedMutex::Create(kMutexName, false);
    if (mapping_ == nullptr) local_ = std::make_unique<SharedData>();
  }

  SharedData& data() {
    return mapping_ != nullptr ? *static_cast<SharedData*>(mapping_->data()) : *local_;
  }

  // Takes the named mutex, or the process-local lock when there is no usable
  // named one; returns whether the named mutex was taken.
  bool Lock() {
    if (mutex_ != nullptr) {
      const plat::WaitStatus status = mutex_->Wait(plat::kInfinite);
      if (status == plat::WaitStatus::kSignaled || status == plat::WaitStatus::kAbandoned) {
        return true;
      }
    }
    local_lock_.lock();
    return false;
  }

  void Unlock(bool named) {
    if (named) {
      mutex_->Release();
    } else {
      local_lock_.unlock();
    }
  }

 private:
  std::unique_ptr<plat::NamedMapping> mapping_;
  std::unique_ptr<plat::NamedMutex> mutex_;
  std::unique_ptr<SharedData> local_;
  std::mutex local_lock_;
};

// The state is mapped at the first call of any export rather than at load:
// a program linked against the library loads it before main runs, and the
// kernel-object namespace ($Q4700_IPC_NAMESPACE) may be set only in main.
Attachment& Attached() {
  static Attachment attachment;
  return attachment;
}

// Runs `fn(data)` under the library's mutex.
template <typename Fn>
auto Locked(Fn&& fn) {
  Attachment& attachment = Attached();
  struct Guard {
    Attachment& a;
    bool named;
    ~Guard() { a.Unlock(named); }
  } guard{attachment, attachment.Lock()};
  return fn(attachment.data());
}

template <typename Ring>
int ReadQueue(Ring SharedData::*ring, double* samples, int* count) {
  if (count == nullptr || samples == nullptr) return kReadNoData;
  if (*count < 0) return kReadBadCount;
  const auto asked = static_cast<std::uint32_t>(*count);
  const std::uint32_t given =
      Locked([&](SharedData& d) { return (d.*ring).Take(samples, asked); });
  *count = static_cast<int>(given);
  return given == asked ? kReadFull : kReadShort;
}

template <typename Ring>
int WriteQueue(Ring SharedData::*ring, const double* samples, std::uint64_t count) {
  Locked([&](SharedData& d) {
    (d.*ring).Put(samples, count);
    return 0;
  });
  return 0;
}

}  // namespace
}  // namespace sheave_data

using sheave_data::Attached;
using sheave_data::Locked;
using sheave_data::SharedData;

void Ext_Read_Test_Lib_Path(char* path) noexcept {
  if (path == nullptr) return;
  Locked([&](SharedData& d) {
    const std::size_t n = strnlen(d.LibPath, sheave_data::kLibPathBytes - 1);
    std::memcpy(path, d.LibPath, n);
    path[n] = '\0';
    return 0;
  });
}

void Ext_Write_Test_Lib_Path(const char* path) noexcept {
  Locked([&](SharedData& d) {
    std::memset(d.LibPath, 0, sizeof d.LibPath);
    if (path != nullptr) {
      std::memcpy(d.LibPath, path, strnlen(path, sheave_data::kLibPathBytes - 1));
    }
    return 0;
  });
}

int SIO_Get(int channel, int* value) noexcept {
  if (value == nullptr || channel < 0 || channel >= sheave_data::kSioChannels) return -1;
  *value = Locked([&](SharedData& d) { return d.Sio[channel]; });
  return 0;
}

int SIO_Set(int channel, std::int32_t value) noexcept {
  if (channel < 0 || channel >= sheave_data::kSioChannels) return -1;
  Locked([&](SharedData& d) { return d.Sio[channel] = value; });
  return 0;
}

int Ext_Write_Meter_Data(const double* samples, int count) noexcept {
  if (samples == nullptr || count < 0) return -1;
  return sheave_data::WriteQueue(&SharedData::Meter, samples, static_cast<std::uint64_t>(count));
}

int Ext_Write_Demod_Data(const double* samples, int count) noexcept {
  if (samples == nullptr || count < 0) return -1;
  return sheave_data::WriteQueue(&SharedData::Demod, samples, static_cast<std::uint64_t>(count));
}

int Ext_Write_Mod_Data(const double* samples, unsigned* count) noexcept {
  if (samples == nullptr || count == nullptr) return -1;
  return sheave_data::WriteQueue(&SharedData::Mod, samples, *count);
}

int Ext_Read_Mod_Data(double* samples, int* count) noexcept {
  return sheave_data::ReadQueue(&SharedData::Mod, samples, count);
}

int Ext_Read_Demod_Data(double* samples, int* count) noexcept {
  return sheave_data::ReadQueue(&SharedData::Demod, samples, count);
}

int Ext_Read_Meter_Data(double* samples, int* count) noexcept {
  return sheave_data::ReadQueue(&SharedData::Meter, samples, count);
}

void Ext_Flush_Demod_Data() noexcept {
  Locked([](SharedData& d) {
    d.Demod.Clear();
    return 0;
  });
}

void Ext_Flush_Mod_Data() noexcept {
  Locked([](SharedData& d) {
    d.Mod.Clear();
    return 0;
  });
}

void Ext_Flush_Meter_Data() noexcept {
  Locked([](SharedData& d) {
    d.Meter.Clear();
    return 0;
  });
}

std::uint8_t VLB_Get_ConfigRx() noexcept {
  return Locked([](SharedData& d) { return d.VlbConfigRx; });
}

std::uint8_t VLB_Get_ConfigTx() noexcept {
  return Locked([](SharedData& d) { return d.VlbConfigTx; });
}

void VLB_Set_ConfigRx(std::uint8_t on) noexcept {
  Locked([&](SharedData& d) { return d.VlbConfigRx = on; });
}

void VLB_Set_ConfigTx(std::uint8_t on) noexcept {
  Locked([&](SharedData& d) { return d.VlbConfigTx = on; });
}

sheave::CircBuf* VLB_Get_Stream_Ptr() noexcept { return &Attached().data().VlbStream; }

void Set_FFT_Bins(int bins) noexcept {
  Locked([&](SharedData& d) { return d.FftBins = bins; });
}

int Get_FFT_Bins() noexcept {
  return Locked([](SharedData& d) { return d.FftBins; });
}

double* Get_MagSpectrum_Ptr() noexcept { return Attached().data().MagSpectrum; }

double* Get_SpectrumRBW_Ptr() noexcept { return Attached().data().SpectrumRbw; }
