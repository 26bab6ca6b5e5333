// Start-up and shutdown of a copy.
#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "platform/paths.h"
#include "platform/thread.h"
#include "stacks/bowline/shell/bowline_system.h"
#include "stacks/bowline/shell/temp_folder.h"
#include "stacks/bowline/shell/trace_ids.h"
#include "stacks/framework/bowline_settings.h"
#include "stacks/framework/shell/removable_drives.h"

namespace bowline {

namespace {

constexpr std::uint32_t kPhysicalOptionAtStart[3] = {1, 0, 1};

void PrintInitFailure(const char* what) { std::printf("CBowline_System::Raw_InitPool(): %s Failed\n", what); }

std::uint32_t Exists(const void* object) { return object != nullptr ? 1u : 0u; }

}  // namespace

CBowline_System::CBowline_System()
    : tx_fifo_(std::make_unique<IqFifo>(kTxFifoBlock)),
      rx_fifo_(std::make_unique<IqFifo>(kRxFifoBlock)),
      stream_(std::make_unique<BurstStream>()),
      msg_scratch_(std::make_unique<BowlineL3Msg>()),
      shared_scratch_(std::make_unique<BowlineL3Msg[]>(kQueueSlots)),
      rx_piece_(std::make_unique<IqPair[]>(kFifoMaxBlock)),
      tx_block_(std::make_unique<IqPair[]>(kFifoMaxBlock)) {}

CBowline_System::~CBowline_System() { System_DeInit(); }

bool CBowline_System::Raw_InitPool() {
  // The role: the server lock, else the client lock; a third copy has none.
  role_lock_ = stk::shell::CopyRoleLock::Take(kInstanceLockName, kClientLockName);
  if (role_lock_ == nullptr) {
    std::printf("CBowline_System::Raw_InitPool(): a server and a client copy are running already\n");
    init_failure_ = "a server and a client copy of the library are running already";
    return false;
  }
  const PoolMode mode = role_lock_->role() == stk::shell::CopyRole::kFirst ? PoolMode::kServer : PoolMode::kClient;
  pool_mapping_ = plat::NamedMapping::Create(mode == PoolMode::kServer ? kServerPoolName : kClientPoolName, kPoolBytes);
  if (pool_mapping_ == nullptr) {
    PrintInitFailure("Shared buffer");
    return false;
  }
  auto* base = static_cast<std::uint8_t*>(pool_mapping_->data());
  std::memset(base, 0, kPoolBytes);
  pool_ = stk::MemPool{base, kPoolBytes, 0};
  std::uint32_t size = 0;
  void* token_block = stk::MemPool_Create_Block(kTokenbufferBlockId, "Tokenbuffer", kTokenbufferBlockBytes, &size, &pool_);
  if (token_block == nullptr) {
    PrintInitFailure("MemPool_Create_Block(Tokenbuffer)");
    return false;
  }
  if (!stk::TokenBuffer_Init(token_block, size, kLibraryVersionText, &trace_)) {
    PrintInitFailure("TokenBuffer_Init");
    return false;
  }
  void* instance = stk::MemPool_Create_Block(kInstanceBlockId, "Instance", kInstanceBlockBytes, &size, &pool_);
  if (instance == nullptr || size < kInstanceBlockMinimum ||
      reinterpret_cast<std::uintptr_t>(instance) % alignof(BowlineInstance) != 0) {
    PrintInitFailure("MemPool_Create_Block(Instance)");
    return false;
  }
  inst_ = static_cast<BowlineInstance*>(instance);
  inst_->pool_mode = mode;
  return true;
}

bool CBowline_System::OpenSharedObjects(bool server) {
  const auto failed = [this](std::uint32_t step) {
    stk::Trace_WriteValue(ShellValue(kTraceSharedObjectFailed), (step << 16) | static_cast<std::uint32_t>(errno),
                          &trace_);
    return false;
  };
  bool existed = false;
  if (server) {
    shared_mapping_ = plat::NamedMapping::Create(kSharedMemoryName, kSharedMappingBytes, &existed);
  } else {
    shared_mapping_ = plat::NamedMapping::Open(kSharedMemoryName);
  }
  if (shared_mapping_ == nullptr || shared_mapping_->size() < kSharedMemoryBytes) return failed(1);
  shared_ = static_cast<BowlineSharedMemory*>(shared_mapping_->data());
  // A server started again beside a running client (the former server was
  // killed) finds the mapping in use and keeps what the client left there.
  if (server && !existed) {
    std::memset(shared_, 0, kSharedMemoryBytes);
    stk::CLoadBowlineSettings().Default_Settings(&shared_->settings);
    shared_->results.block_marker = kTokenID;
  }
  const auto mutex = [server](const char* name) {
    return server ? plat::NamedMutex::Create(name, false) : plat::NamedMutex::Open(name);
  };
  const auto event = [server](const char* name) {
    return server ? plat::NamedEvent::Create(name, false, false) : plat::NamedEvent::Open(name);
  };
  if ((ext_api_queue_ = mutex(kExtApiQueueName)) == nullptr) return failed(2);
  if ((ext_l3_queue_ = mutex(kExtL3QueueName)) == nullptr) return failed(3);
  if ((meas_results_ = mutex(kMeasResultsName)) == nullptr) return failed(10);
  if ((ext_api_msg_ = event(kExtApiMsgName)) == nullptr) return failed(4);
  if ((ext_l3_msg_ = event(kExtL3MsgName)) == nullptr) return failed(5);
  if ((change_cfg_1_ = event(kChangeCfg1Name)) == nullptr) return failed(6);
  if ((change_cfg_2_ = event(kChangeCfg2Name)) == nullptr) return failed(7);
  if ((save_token_trigger_1_ = event(kSaveTokenTrigger1Name)) == nullptr) return failed(8);
  if ((save_token_trigger_2_ = event(kSaveTokenTrigger2Name)) == nullptr) return failed(9);
  inst_->shared_memory = inst_->shared_view = 1;
  inst_->ext_api_queue = inst_->ext_l3_queue = inst_->ext_api_msg = inst_->ext_l3_msg = 1;
  inst_->change_cfg_1 = inst_->change_cfg_2 = 1;
  inst_->save_token_ext_trigger_1 = inst_->save_token_ext_trigger_2 = 1;
  return true;
}

bool CBowline_System::Raw_InitThreads() {
  // The private image of the shared layout, with the default settings.
  std::memset(inst_->shared_image, 0, sizeof inst_->shared_image);
  {
    stk::stBowlineSettings defaults{};
    stk::CLoadBowlineSettings().Default_Settings(&defaults);
    std::memcpy(inst_->shared_image + offsetof(BowlineSharedMemory, settings), &defaults, sizeof defaults);
  }
  if (!OpenSharedObjects(pool_mode() == PoolMode::kServer)) return false;

  instance_lock_ = plat::NamedSemaphore::Create("", 1, 100);
  system_stop_ = plat::NamedEvent::Create("", true, false);
  system_ended_ = plat::NamedEvent::Create("", true, false);
  meas_stop_ = plat::NamedEvent::Create("", true, false);
  meas_ended_ = plat::NamedEvent::Create("", true, false);
  local_msg_ = plat::NamedEvent::Create("", false, false);
  rx_fifo_event_ = plat::NamedEvent::Create("", false, false);
  tx_fifo_event_ = plat::NamedEvent::Create("", false, false);
  meas_trigger_ = plat::NamedEvent::Create("", false, false);
  start_event_ = plat::NamedEvent::Create("", true, false);
  timer_ = std::make_unique<plat::PeriodicTimer>();
  inst_->instance_lock = Exists(instance_lock_.get());
  inst_->system_stop = Exists(system_stop_.get());
  inst_->system_ended = Exists(system_ended_.get());
  inst_->meas_stop = Exists(meas_stop_.get());
  inst_->meas_ended = Exists(meas_ended_.get());
  inst_->local_msg_event = Exists(local_msg_.get());
  inst_->rx_fifo_event = Exists(rx_fifo_event_.get());
  inst_->tx_fifo_event = Exists(tx_fifo_event_.get());
  inst_->meas_trigger = Exists(meas_trigger_.get());
  inst_->start_event = Exists(start_event_.get());
  inst_->waitable_timer = 1;
  if (instance_lock_ == nullptr || system_stop_ == nullptr || system_ended_ == nullptr || meas_stop_ == nullptr ||
      meas_ended_ == nullptr || local_msg_ == nullptr || rx_fifo_event_ == nullptr || tx_fifo_event_ == nullptr ||
      meas_trigger_ == nullptr || start_event_ == nullptr) {
    stk::Trace_WriteId(ShellId(kTraceObjectMissing), &trace_);
    return false;
  }
  save_token_ = plat::NamedEvent::Create(kSaveTokenName, false, false);
  inst_->save_token = Exists(save_token_.get());

  system_thread_ = plat::StartNamedThread("BowlineSystem", [this] {
    plat::SetCurrentThreadPriority(plat::ThreadPriority::kHighest);
    Raw_Thread_System();
  });
  inst_->system_thread = Exists(&system_thread_);
  meas_thread_ = plat::StartNamedThread("BowlineMeasure", [this] {
    plat::SetCurrentThreadPriority(plat::ThreadPriority::kBelowNormal);
    Raw_Thread_Measurement();
  });
  inst_->meas_thread = 1;
  return true;
}

bool CBowline_System::System_Init() {
  if (!Raw_InitPool()) {
    System_DeInit();
    return false;
  }
  std::atomic_ref<std::uint32_t>(inst_->mode_word).store(0);
  inst_->handle_counter = 0;
  for (std::uint8_t* area : {inst_->lmac_area, inst_->umac_area, inst_->l3_area}) {
    std::memcpy(area, &kTokenID, sizeof kTokenID);
  }
  inst_->results.block_marker = kTokenID;

  layers_ = MakeLayerSet(*this);
  if (layers_.lmac != nullptr) layers_.lmac->Raw_Init_LMac(false);
  if (layers_.umac != nullptr) layers_.umac->Raw_Init_Instance(false);
  if (layers_.l3 != nullptr) layers_.l3->Raw_Init_L3(false);
  if (layers_.api != nullptr) layers_.api->Raw_Init_Api(false);
  meas_work_ = std::make_unique<DmrMeasurementResults>();
  if (layers_.meas != nullptr) layers_.meas->AttachResults(meas_work_.get());
  sntp_ = SntpClient::Create();
  if (sntp_ == nullptr) {
    System_DeInit();
    return false;
  }
  stk::CLoadBowlineSettings().Default_Settings(&inst_->settings);

  if (!Raw_InitThreads()) {
    System_DeInit();
    return false;
  }
  bool ok = false;
  if (layers_.umac != nullptr) {
    std::uint32_t words[3];
    std::memcpy(words, kPhysicalOptionAtStart, sizeof words);
    ok = layers_.umac->Set_Physical_Option(words);
  }
  if (!ok) {
    System_DeInit();
    return false;
  }
  LoadFromRemovableDrives();
  return true;
}

void CBowline_System::LoadFromRemovableDrives() {
  stk::shell::LoadFromRemovableDrives(stk::shell::FileName(kBowlineNames, "_CFG.csv"), [this](const std::string& file) {
    // A drive without the file is no error: the search goes on.
    std::error_code missing;
    if (!std::filesystem::exists(file, missing)) return false;
    char error[stk::kSettingErrorBytes] = {};
    bool loaded = false;
    try {
      loaded = Load_Advanced_Cfg(file.c_str(), error, sizeof error);
    } catch (const std::exception& e) {
      std::snprintf(error, sizeof error, "%s", e.what());
    }
    // What the operator must hear of: a file refused (the search goes on) or
    // applied with a faulty line; in the trace and on the loading program's
    // console.
    if (!loaded || error[0] != '\0') {
      const char* reason = error[0] != '\0' ? error : "no setting found";
      stk::Trace_WriteText(ShellText(loaded ? kTraceSettingsFileFaulty : kTraceSettingsFileRefused), reason, &trace_);
      std::printf("Bowline: settings file %s %s: %s\n", file.c_str(), loaded ? "applied with an error" : "not applied",
                  reason);
      std::fflush(stdout);
    }
    return loaded;
  });
}

void CBowline_System::StopThread(std::thread& thread, plat::NamedEvent* stop) {
  if (!thread.joinable()) return;
  // Every wait of the shell's threads includes its stop event or is bounded,
  // so the thread ends by itself.
  if (stop != nullptr) stop->Set();
  thread.join();
}

void CBowline_System::SaveTokenFile() {
  // A name the other copy left in the shared mapping is taken (and the field
  // emptied): that copy was asked for a token file of this name.
  if (shared_ != nullptr && shared_->token_name[0] != '\0') {
    char name[kTokenPathChars];
    std::memcpy(name, shared_->token_name, kTokenPathChars);
    name[kTokenPathChars - 1] = '\0';
    std::memset(shared_->token_name, 0, kTokenPathChars);
    SaveTokenAs(name);
    return;
  }
  // A copy of the pair is named by its side ("_First" the stack side,
  // "_Second" the other), as a named save is; a copy on its own by itself.
  if (pool_mode() != PoolMode::kStandalone) {
    SaveTokenAs("");
    return;
  }
  const std::string folder = BowlineTempFolder();
  if (folder.empty()) return;
  SavePoolImage(folder + "Bowline.token");
}

void CBowline_System::StartSaveTokenThread() {
  save_threads_.Start([this] { SaveTokenFile(); });
}

void CBowline_System::Raw_DeInitThreads() {
  StopThread(meas_thread_, meas_stop_.get());
  StopThread(system_thread_, system_stop_.get());
  // Only the system thread starts token saves and SNTP queries. A save in
  // flight reads the pool, the shared mapping and the instance lock: it
  // ends before any of them goes.
  save_threads_.JoinAll();
  sntp_.reset();
  if (inst_ != nullptr) inst_->meas_thread = inst_->system_thread = 0;
  if (save_at_exit_ && inst_ != nullptr) {
    stk::Trace_WriteId(ShellId(kTraceSaveAtExit, true), &trace_);
    if (save_token_ != nullptr) save_token_->Set();
    SaveTokenFile();
  }
  if (inst_ != nullptr) stk::Trace_Flush(&trace_);
  if (timer_ != nullptr) timer_->Stop();
  for (auto* object : {&system_stop_, &system_ended_, &local_msg_, &rx_fifo_event_, &tx_fifo_event_, &start_event_,
                       &save_token_, &meas_stop_, &meas_ended_, &meas_trigger_, &poll_event_}) {
    object->reset();
  }
  timer_.reset();
  instance_lock_.reset();
}

void CBowline_System::System_DeInit() {
  Raw_DeInitThreads();
  layers_ = LayerSet{};
  // The objects shared with the other copy; each goes with its last holder.
  ext_api_queue_.reset();
  ext_l3_queue_.reset();
  meas_results_.reset();
  for (auto* object : {&ext_api_msg_, &ext_l3_msg_, &change_cfg_1_, &change_cfg_2_, &save_token_trigger_1_,
                       &save_token_trigger_2_}) {
    object->reset();
  }
  shared_ = nullptr;
  shared_mapping_.reset();
  if (inst_ != nullptr) stk::Trace_Flush(&trace_);
  inst_ = nullptr;
  trace_ = stk::TokenBufferHandle{};
  if (pool_mapping_ != nullptr) std::memset(pool_mapping_->data(), 0, kPoolBytes);
  pool_ = stk::MemPool{};
  pool_mapping_.reset();
  stream_->Close();
  role_lock_.reset();
}

// ---- What other parts read ----

PoolMode CBowline_System::pool_mode() const {
  return inst_ == nullptr ? PoolMode::kStandalone
                          : static_cast<PoolMode>(std::atomic_ref<std::uint8_t>(
                                reinterpret_cast<std::uint8_t&>(inst_->pool_mode)).load());
}

Side CBowline_System::side() const {
  return inst_ == nullptr ? Side::kUndecided
                          : static_cast<Side>(
                                std::atomic_ref<std::uint8_t>(reinterpret_cast<std::uint8_t&>(inst_->side)).load());
}

LayerMode CBowline_System::layer_mode() const {
  return inst_ == nullptr ? LayerMode::kAllInside
                          : static_cast<LayerMode>(std::atomic_ref<std::uint32_t>(inst_->mode_word).load() & 3u);
}

void CBowline_System::SetModeWord(std::uint32_t mode_word) {
  if (inst_ != nullptr) std::atomic_ref<std::uint32_t>(inst_->mode_word).store(mode_word);
}

DmrMeasurementResults* CBowline_System::Results() const {
  if (inst_ == nullptr) return nullptr;
  return shared_ != nullptr ? &shared_->results : &inst_->results;
}

bool CBowline_System::SignalMeasurement() {
  if (meas_trigger_ == nullptr) return false;
  meas_trigger_->Set();
  return true;
}

void CBowline_System::DecideSide(Side new_side) {
  if (inst_ == nullptr || pool_mode() == PoolMode::kStandalone || side() != Side::kUndecided) return;
  std::atomic_ref<std::uint8_t>(reinterpret_cast<std::uint8_t&>(inst_->side)).store(static_cast<std::uint8_t>(new_side));
  if (start_event_ != nullptr) start_event_->Set();
  ::sched_yield();
}

bool CBowline_System::system_thread_running() const { return system_running_.load(); }

void CBowline_System::TraceReleaseFailure(int error, const char* operation) const {
  if (inst_ == nullptr) return;
  stk::Trace_WriteValue(ShellValue(kTraceReleaseFailed), static_cast<std::uint32_t>(error), &trace_);
  stk::Trace_WriteText(ShellText(kTraceReleaseFailed + 1), operation, &trace_);
}

void CBowline_System::TraceWaitFailure(plat::WaitStatus status, const char* operation) const {
  if (inst_ == nullptr) return;
  switch (status) {
    case plat::WaitStatus::kTimedOut:
      stk::Trace_WriteId(ShellId(kTraceLockTimeout), &trace_);
      stk::Trace_WriteText(ShellText(kTraceLockTimeout + 1), operation, &trace_);
      break;
    case plat::WaitStatus::kAbandoned:
      stk::Trace_WriteId(ShellId(kTraceLockAbandoned), &trace_);
      stk::Trace_WriteText(ShellText(kTraceLockAbandoned + 1), operation, &trace_);
      break;
    case plat::WaitStatus::kFailed:
      stk::Trace_WriteValue(ShellValue(kTraceLockFailed), static_cast<std::uint32_t>(errno), &trace_);
      stk::Trace_WriteText(ShellText(kTraceLockFailed + 1), operation, &trace_);
      break;
    case plat::WaitStatus::kSignaled:
      break;
  }
}

}  // namespace bowline
