#include "stacks/halyard/library/library.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "stacks/halyard/shell/names.h"
#include "stacks/halyard/shell/startup.h"
#include "stacks/halyard/shell/trace.h"
#include "stacks/framework/shell/temp_folder.h"

namespace halyard {
namespace {

constexpr stk::shell::SapLogTexts kSapTexts = {
    kSapLogPreparedLine, nullptr, "Tetra-DeInit():  HalyardSapDataOut.txt written on tick = "};

std::string SapPath() {
  return stk::shell::BoundedLogPath(stk::shell::StackTempFolder(kHalyardNames.folder_base), kSapLogFileName,
                                    kSapLogPathBytes);
}

}  // namespace

Library::Library() : sap_log_(kSapTexts, SapPath()) {}

Library::~Library() { Detach(); }

void Library::Attach() {
  if (copy_.started()) return;
  role_ = stk::shell::CopyRoleLock::Take(kInstanceMutexName, kSecondCopyLockName);
  if (role_ == nullptr) return;  // a third loader: no copy, every entry refuses
  layers_ = MakeLayerSet();
  if (layers_.l3 == nullptr || layers_.umac == nullptr) {
    role_.reset();
    return;
  }
  copy_.on_token_request = [this](HalyardCopy& copy) {
    // The name the other copy left, taken here on the stack thread; the
    // save on a thread of its own.
    const std::string name = TakeTokenName(copy.shared());
    const bool running = copy.runs();
    if (!copy.thread_running()) {
      token_threads_.Start([this, name, running] { SaveOwnToken(name, running); });
      return;
    }
    auto image = std::make_shared<TokenImage>(TakeRunningImage());
    token_threads_.Start([name, running, image] {
      WriteTokenImage(*image, stk::shell::TokenFilePath(kHalyardNames, name.c_str(), running));
    });
  };
  copy_.on_check_token = [this](HalyardCopy& copy, bool deferred) {
    // On the stack thread: at once inside the check's own hold of the upper
    // MAC's lock, or, for a check of the transmit thread, taking it here.
    // The file is written on a thread of its own, keeping the stack
    // thread's pace.
    static_cast<void>(copy);
    auto image = std::make_shared<TokenImage>(deferred ? TakeRunningImage() : TakeHeldImage());
    token_threads_.Start([image] { WriteTokenImage(*image, CheckTokenPath()); });
  };
  copy_.on_threads_stopped = [this] { token_threads_.JoinAll(); };
  copy_.on_stack_side_started = [this](HalyardCopy& copy) {
    // The cell configuration this front end queued last, queued again as it
    // did, for the new stack side's layer 3.
    StructTetraDllSap request{};
    {
      std::lock_guard<std::mutex> hold(cell_config_lock_);
      if (!has_cell_config_) return;
      request.ulType = SIMPLE_L3_CONFIG_MESSAGE;
      std::copy(cell_config_.begin(), cell_config_.end(), request.aulWords);
    }
    if (QueueMessage(copy.locks(), RingId::kFromApi, copy.shared()->FromApiQueue, request, copy.trace()) &&
        copy.api_msg_event() != nullptr) {
      copy.api_msg_event()->Set();
    }
  };
  copy_.on_unload_save = [this](HalyardCopy& copy) { SaveOwnToken("", copy.runs()); };
  // The measurement thread measures each capture the stack thread cut.
  copy_.on_capture = [this](HalyardCopy&, const StructUplinkCapture& capture) {
    static_assert(sizeof(capture.aSlot) == measure::kCaptureSamples * sizeof(stk::ComplexSample));
    measurement_.MeasureVovDouble({reinterpret_cast<const stk::ComplexSample*>(capture.aSlot[0]),
                                   capture.ulUplinkBurstStart, capture.ulUplinkBurstFinePosition});
  };
  const auto copy_number = static_cast<std::uint8_t>(role_->role());
  if (copy_.Init(copy_number, {layers_.l3.get(), layers_.umac.get(), layers_.aie.get(), layers_.stream.get()}) !=
      InitStep::kReady) {
    layers_ = LayerSet{};
    role_.reset();
    return;
  }
  measure_lock_ = MeasureLock(copy_.objects().measure.get());
  measurement_.Attach(results(), &measure_lock_, copy_.trace());
  if (layers_.started) layers_.started(*this);
  // The first "Vov_CFG.csv" at the root of a removable drive.
  if (LoadCfgFromRemovableDrives(cfg_target())) stk::Trace_WriteId(kTraceDefaultCfgLoaded, copy_.trace());
}

void Library::Detach() {
  if (detached_) return;  // the unload hook, then the destructor
  detached_ = true;
  token_threads_.JoinAll();
  copy_.DeInit();
  token_threads_.JoinAll();
  layers_ = LayerSet{};
  role_.reset();
  sap_log_.Unload();
}

FrontContext Library::front_context() {
  FrontContext context;
  context.log = &sap_log_;
  if (!copy_.started()) return context;
  context.trace = copy_.trace();
  context.shared = copy_.shared();
  const SharedObjects& objects = copy_.objects();
  if (objects.from_api_queue != nullptr && objects.to_api_queue != nullptr) context.locks = &copy_.locks();
  context.api_msg = copy_.api_msg_event();
  context.stack_side = objects.stack_side_mark();
  return context;
}

measure::StructMeasurementResults* Library::results() {
  static_assert(sizeof(measure::StructMeasurementResults) == sizeof(StructMeasurementResults));
  if (!copy_.started() || copy_.shared() == nullptr) return nullptr;
  return reinterpret_cast<measure::StructMeasurementResults*>(&copy_.shared()->stMeasurementResults);
}

void Library::RememberCellConfiguration(const std::uint32_t* words) {
  std::lock_guard<std::mutex> hold(cell_config_lock_);
  std::copy(words, words + cell_config_.size(), cell_config_.begin());
  has_cell_config_ = true;
}

bool Library::SaveCheckToken() {
  if (!copy_.started()) return false;
  copy_.RequestCheckToken();
  return true;
}

Library::TokenImage Library::TakeHeldImage() {
  TokenImage image;
  image.recording = layers_.umac->IqRecordingImage(image.bytes);
  if (!image.recording) {
    image.bytes = stk::shell::TakePoolImage(copy_.pool().pool, copy_.trace(), *this, save_lock_.get(),
                                            "Halyard token save");
  }
  return image;
}

Library::TokenImage Library::TakeRunningImage() {
  struct Take {
    Library* library;
    TokenImage image;
  } take{this, {}};
  layers_.umac->HoldWhile([](void* context) {
    auto* t = static_cast<Take*>(context);
    t->image = t->library->TakeHeldImage();
  }, &take);
  return std::move(take.image);
}

bool Library::WriteTokenImage(const TokenImage& image, const std::string& path) {
  if (!image.recording) return stk::shell::WritePoolImage(image.bytes, path);
  // The recorded pairs alone, without the token file's magic; never
  // through a link.
  if (path.empty() || !stk::shell::DropLink(path)) return false;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(image.bytes.data(), 1, image.bytes.size(), file) == image.bytes.size();
  return std::fclose(file) == 0 && written;
}

bool Library::SaveOwnToken(const std::string& name, bool running) {
  const std::string path = stk::shell::TokenFilePath(kHalyardNames, name.c_str(), running);
  if (path.empty() || !copy_.started()) return false;
  // The copy that runs the layers saves what its upper MAC holds (the I/Q
  // recording while one runs); the image is copied with the trace writers
  // kept out (the staging area flushed first) and written afterwards.
  if (copy_.runs()) return WriteTokenImage(TakeRunningImage(), path);
  return stk::shell::SavePoolImage(copy_.pool().pool, copy_.trace(), *this, save_lock_.get(), "Halyard token save",
                                   path);
}

void Library::TraceWaitFailure(plat::WaitStatus status, const char* operation) const {
  stk::Trace_WriteValue(kTraceSaveWaitFailed, static_cast<std::uint32_t>(status), copy_.trace());
  stk::Trace_WriteText(kTraceSaveWaitText, operation, copy_.trace());
}

void Library::TraceReleaseFailure(int error, const char* operation) const {
  stk::Trace_WriteValue(kTraceSaveReleaseFailed, static_cast<std::uint32_t>(error), copy_.trace());
  stk::Trace_WriteText(kTraceSaveReleaseText, operation, copy_.trace());
}

int Library::WriteToken(const char* name) {
  if (!copy_.started()) return -1;
  const bool running = copy_.runs();
  const int result = SaveOwnToken(name != nullptr ? name : "", running) ? 0 : -1;
  StructSharedMemory* shared = copy_.shared();
  if (shared != nullptr) {
    LeaveTokenName(shared, name);
    // The other copy saves the same name under the other ending.
    const SharedObjects& objects = copy_.objects();
    plat::NamedEvent* other =
        running ? objects.save_token_trigger_2.get() : objects.save_token_trigger_1.get();
    if (other != nullptr) other->Set();
  }
  return result;
}

int Library::WriteTokenAtExit(std::int32_t on) {
  copy_.set_token_at_exit(on != 0);
  if (copy_.started() && copy_.shared() != nullptr && copy_.objects().save_token_at_exit != nullptr) {
    copy_.shared()->ucTokenAtExit = on != 0 ? 1 : 0;
    copy_.objects().save_token_at_exit->Set();
  }
  return 0;
}

int Library::WriteDllSapLog(std::int32_t on, std::uint32_t seconds) {
  return sap_log_.WriteDllSapLog(on != 0 ? 1 : 0, seconds);
}

Library& TheLibrary() {
  static Library library;
  return library;
}

}  // namespace halyard
