// The library's one copy in this process, built at load and taken down at
// unload, with the process's SAP text log and token-saving threads.
#pragma once

#include <cstdint>
#include <functional>
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "stacks/halyard/keystore/aie_support.h"
#include "stacks/halyard/shell/copy.h"
#include "stacks/halyard/measure/uplink_measurement.h"
#include "stacks/halyard/shell/front_requests.h"
#include "stacks/halyard/shell/settings_load.h"
#include "stacks/framework/shell/copy_role.h"
#include "stacks/framework/shell/sap_log.h"
#include "stacks/framework/shell/token_files.h"
#include "stacks/framework/shell/wait_guard.h"

namespace halyard {

// The layers a copy runs: made by the deliverable's layer set, or by the
// test library from stand-ins. Null members: the layer is not built, and the
// copy does not start.
struct LayerSet {
  std::unique_ptr<IBsSimpleL3> l3;
  std::unique_ptr<IBsUmacLlc> umac;
  // The protocol analyser's stream the stack thread opens (null: none).
  std::unique_ptr<StreamControl> stream = {};
  // Called once the copy has started (its trace and pool laid).
  std::function<void(class Library&)> started = {};
  // The copy's air-interface encryption key store, shared by both layers.
  std::unique_ptr<AieSupport> aie = {};
};
LayerSet MakeLayerSet();

// The MEASURE semaphore as the measurement and its reads take it.
class MeasureLock final : public measure::MeasureSemaphore {
 public:
  explicit MeasureLock(plat::NamedSemaphore* semaphore = nullptr) : semaphore_(semaphore) {}
  bool Wait(std::uint32_t timeout_ms) override {
    return semaphore_ != nullptr && semaphore_->Wait(timeout_ms) == plat::WaitStatus::kSignaled;
  }
  void Release() override {
    if (semaphore_ != nullptr) semaphore_->Release();
  }

 private:
  plat::NamedSemaphore* semaphore_;
};

class Library final : private stk::shell::WaitReporter {
 public:
  Library();
  ~Library();

  void Attach();
  void Detach();
  bool ready() const { return copy_.started(); }
  HalyardCopy& copy() { return copy_; }
  IBsUmacLlc* umac() const { return layers_.umac.get(); }
  IBsSimpleL3* l3() const { return layers_.l3.get(); }
  // What the front end's request, indication and status exports reach of
  // this process's copy (only the SAP log when it did not start).
  FrontContext front_context();
  // The shared measurement results (null: not started) and their lock.
  measure::StructMeasurementResults* results();
  MeasureLock& measure_lock() { return measure_lock_; }
  // The key table of this process's copy (null: not started).
  void* key_table() { return copy_.started() && layers_.l3 != nullptr ? layers_.l3->AieKeyTable() : nullptr; }
  // What a settings load of this process reaches (no instance: not started).
  CfgLoadTarget cfg_target() {
    if (!copy_.started()) return {};
    return {copy_.instance(), copy_.shared(), layers_.l3.get(), copy_.objects().new_cfg_loaded_1.get(),
            copy_.objects().new_cfg_loaded_2.get(), copy_.trace()};
  }
  stk::shell::SapLog& sap_log() { return sap_log_; }

  // The exports of the token files and the SAP log.
  int WriteToken(const char* name);
  int WriteTokenAtExit(std::int32_t on);
  int WriteDllSapLog(std::int32_t on, std::uint32_t seconds);
  // The cell configuration this process's front end had queued last (its
  // 67 words), handed again to a stack side that starts anew.
  void RememberCellConfiguration(const std::uint32_t* words);
  // The token file of a failed internal check of the layers ("Halyard.token"),
  // saved by the stack thread (at once when the check ran on it, else at its
  // next message step); false when the copy has not started.
  bool SaveCheckToken();

 private:
  // What a token file holds: the pool's image behind the token file's
  // magic, or, while the upper MAC records the received I/Q, the recorded
  // pairs alone, oldest first.
  struct TokenImage {
    std::vector<std::uint8_t> bytes;
    bool recording = false;
  };
  static bool WriteTokenImage(const TokenImage& image, const std::string& path);
  bool SaveOwnToken(const std::string& name, bool running);
  // The token file's image of the copy that runs the layers: layer 3 and
  // the upper MAC's uplink change the instance block only on the stack
  // thread, and the upper MAC's downlink only under its lock, held
  // meanwhile (TakeRunningImage takes it, TakeHeldImage runs inside it).
  TokenImage TakeRunningImage();
  TokenImage TakeHeldImage();
  void TraceWaitFailure(plat::WaitStatus status, const char* operation) const override;
  void TraceReleaseFailure(int error, const char* operation) const override;

  std::unique_ptr<stk::shell::CopyRoleLock> role_;
  LayerSet layers_;
  HalyardCopy copy_;
  stk::shell::TokenSaveThreads token_threads_{"halyard token"};
  // Token saves of this copy one at a time (a save asked for by the front
  // end, one by the other copy, the one at unload).
  std::unique_ptr<plat::NamedSemaphore> save_lock_ = plat::NamedSemaphore::Create("", 1, 1);
  stk::shell::SapLog sap_log_;
  measure::UplinkMeasurement measurement_;
  MeasureLock measure_lock_;
  bool detached_ = false;
  std::mutex cell_config_lock_;
  std::array<std::uint32_t, 67> cell_config_{};
  bool has_cell_config_ = false;
};

Library& TheLibrary();

}  // namespace halyard
