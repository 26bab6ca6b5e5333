// The library's one copy in this process, built at load and taken down at
// unload, with the process's SAP text log and the front end's view of the
// copy that every front-end export goes through.
#pragma once

#include <cstdint>
#include <memory>

#include "stacks/capstan/copy.h"
#include "stacks/capstan/front_end.h"
#include "stacks/capstan/layers.h"
#include "stacks/capstan/measure/burst_measurement.h"
#include "stacks/capstan/sap_log.h"
#include "stacks/framework/shell/copy_role.h"

namespace capstan {

// The layers a copy runs: made by the deliverable's layer set, or by the
// test library from stand-ins, and kept alive by `owner` (the layers'
// interfaces are not deleted through). A null layer: it is not built, and
// the copy does not start (every entry then refuses as without an instance).
struct LayerSet {
  std::shared_ptr<void> owner;
  T1Engine* engine = nullptr;
  Layer3* layer3 = nullptr;
};
LayerSet MakeLayerSet();

// The second role's lock beside the instance name: a live process holds
// each role, so a copy that reloads while the other lives never takes the
// other's role.
inline constexpr char kSecondCopyLockName[] = "Global\\{CAPSTAN_DLL__INSTANCE_2}";

// The library's one copy in this process with its layers, its downlink
// burst measurement (run by the copy's measurement thread on each capture,
// into the shared results the Opt_ queries read), its SAP log and the front
// end's entries.
class Library final {
 public:
  Library();
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  void Attach();
  void Detach();
  bool ready() const { return copy_.started(); }
  CapstanCopy& copy() { return copy_; }
  FrontEnd& front_end() { return front_end_; }
  SapLog& sap_log() { return *sap_log_; }

 private:
  std::unique_ptr<stk::shell::CopyRoleLock> role_;
  LayerSet layers_;
  CapstanCopy copy_;
  std::unique_ptr<SapLog> sap_log_;
  FrontEnd front_end_;
  BurstMeasurement measurement_;
  bool detached_ = false;
};

Library& TheLibrary();

}  // namespace capstan
