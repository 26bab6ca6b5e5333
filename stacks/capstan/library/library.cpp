#include "stacks/capstan/library/library.h"

#include "stacks/capstan/names.h"
#include "stacks/framework/shell/temp_folder.h"

namespace capstan {
namespace {

// The log's path: the library's private temp folder and the file name,
// within the path buffer of the file system's limit.
constexpr std::size_t kSapLogPathBytes = 260;

std::string SapPath() {
  const std::string folder = stk::shell::StackTempFolder("capstan");
  if (folder.empty()) return {};
  return stk::shell::BoundedLogPath(folder, kSapLogFileName, kSapLogPathBytes);
}

// The copy's MEASURE semaphore as the measurement takes it (the shell's
// bounded wait of 200 ms).
class PortMeasureSemaphore final : public MeasureSemaphore {
 public:
  explicit PortMeasureSemaphore(ShellPort& port) : port_(port) {}
  bool Wait(std::uint32_t) override { return port_.TakeMeasure(); }
  void Release() override { port_.GiveMeasure(); }

 private:
  ShellPort& port_;
};

}  // namespace

Library::Library() : sap_log_(MakeSapLog(SapPath())), front_end_(copy_.port(), *sap_log_) {
  measurement_.Init_MeasureGlobals();
  // On the measurement thread, over this copy's shared results: the copy
  // and its objects live while that thread runs.
  copy_.on_capture = [this](CapstanCopy& copy, const BsTestBurstCapture& capture) {
    if (copy.shared() == nullptr) return;
    PortMeasureSemaphore semaphore(copy.port());
    measurement_.Attach(&copy.shared()->stMeasurementResults, &semaphore, copy.trace());
    measurement_.MeasureVovDouble(&capture);
    measurement_.Attach(nullptr, nullptr, nullptr);
  };
  // On the idle copy's stack thread: a signal service started again is
  // handed the test this front end configured last, without the front end
  // asking again.
  copy_.on_stack_side_started = [this](CapstanCopy&) { front_end_.RequeueLastConfig(); };
}

Library::~Library() { Detach(); }

void Library::Attach() {
  if (copy_.started()) return;
  role_ = stk::shell::CopyRoleLock::Take(kInstanceName, kSecondCopyLockName);
  if (role_ == nullptr) return;  // a third loader: no copy, every entry refuses
  layers_ = MakeLayerSet();
  if (layers_.engine == nullptr || layers_.layer3 == nullptr) {
    layers_ = LayerSet{};
    role_.reset();
    return;
  }
  const auto copy_number = static_cast<std::uint8_t>(role_->role());
  if (copy_.Init(copy_number, {layers_.engine, layers_.layer3}) != InitStep::kReady) {
    layers_ = LayerSet{};
    role_.reset();
  }
}

void Library::Detach() {
  if (detached_) return;  // the unload hook, then the destructor
  detached_ = true;
  copy_.DeInit();
  measurement_.Exit_MeasureGlobals();
  layers_ = LayerSet{};
  role_.reset();
  sap_log_->Unload();
}

Library& TheLibrary() {
  static Library library;
  return library;
}

}  // namespace capstan
