// One copy of the Bowline library in a process: its memory pool with the
// Instance block, the layer objects, the mapping and named objects shared
// with the other copy, the queues between the layers, the I/Q hand-over to
// the signal service, and the system and measurement threads.
//
// The first copy on the machine is the server copy, the second the client
// copy; each role is a lock that the kernel drops when its holder dies, so a
// killed copy never leaves a role taken, and a third copy is refused.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/named_event.h"
#include "platform/named_mutex.h"
#include "platform/named_mapping.h"
#include "platform/named_semaphore.h"
#include "platform/process_lock.h"
#include "platform/wait.h"
#include "platform/wait_any.h"
#include "stacks/framework/shell/wait_loop.h"
#include "stacks/bowline/frontend/burst_stream.h"
#include "stacks/bowline/frontend/sntp_client.h"
#include "stacks/bowline/shell/iq_fifo.h"
#include "stacks/bowline/shell/layers.h"
#include "stacks/bowline/shell/records.h"
#include "stacks/framework/mem_pool.h"
#include "stacks/framework/trace_token.h"
#include "stacks/framework/shell/copy_role.h"
#include "stacks/framework/shell/names.h"
#include "stacks/framework/shell/token_files.h"
#include "stacks/framework/shell/wait_guard.h"

namespace bowline {

inline constexpr std::uint32_t kPoolBytes = 9457840;
inline constexpr std::uint32_t kTokenbufferBlockId = 0x41D82E23u;
inline constexpr std::uint32_t kTokenbufferBlockBytes = 8388608;
inline constexpr char kLibraryVersionText[] = "1.1.17.0";
inline constexpr std::uint32_t kLockWaitMs = stk::shell::kBoundedWaitMs;

// Bowline's words in the stack shell's names.
inline constexpr stk::shell::StackNames kBowlineNames{"BOWLINE", "Bowline", "bowline"};

// Names of the kernel objects. The server role is the instance lock the
// first loader takes; the client role is a second lock of the same kind.
inline constexpr char kInstanceLockName[] = "Global\\{BOWLINE_DLL_INSTANCE}";
inline constexpr char kClientLockName[] = "Global\\{BOWLINE_DLL_INSTANCE_CLIENT}";
inline constexpr char kServerPoolName[] = "Local\\{BOWLINE_DLL__TOKEN_1}";
inline constexpr char kClientPoolName[] = "Local\\{BOWLINE_DLL__TOKEN_2}";
inline constexpr char kSharedMemoryName[] = "Local\\{BOWLINE_DLL__MEMORY}";
inline constexpr char kExtApiQueueName[] = "Local\\{BOWLINE_DLL__EXT_API_QUEUE}";
inline constexpr char kExtL3QueueName[] = "Local\\{BOWLINE_DLL__EXT_L3_QUEUE}";
inline constexpr char kExtApiMsgName[] = "Local\\{BOWLINE_DLL__EXT_API_MSG}";
inline constexpr char kExtL3MsgName[] = "Local\\{BOWLINE_DLL__EXT_L3_MSG}";
// Guards the measurement results both copies see in the shared mapping.
inline constexpr char kMeasResultsName[] = "Local\\{BOWLINE_DLL__MEAS_RESULTS}";
inline constexpr char kSaveTokenName[] = "Local\\{BOWLINE_DLL__SAVE_TOKEN}";
inline constexpr char kChangeCfg1Name[] = "Local\\{BOWLINE_DLL__CHANGE_CFG_1}";
inline constexpr char kChangeCfg2Name[] = "Local\\{BOWLINE_DLL__CHANGE_CFG_2}";
inline constexpr char kSaveTokenTrigger1Name[] = "Local\\{BOWLINE_DLL__SAVE_TOKEN_EXT_TRIGGER_1}";
inline constexpr char kSaveTokenTrigger2Name[] = "Local\\{BOWLINE_DLL__SAVE_TOKEN_EXT_TRIGGER_2}";

// DllRequestMsg types and the words each copies from the caller's array.
inline constexpr std::uint32_t kDllRequestWords[10] = {0, 67, 0, 2, 2, 137, 23, 8, 3, 3};

// Layer mode: bits 0 and 1 of the mode word.
enum class LayerMode : std::uint32_t {
  kAllInside = 0,      // every layer inside the library
  kFrontIsApi = 1,     // the front end takes the application layer's place
  kFrontIsL3 = 2,      // the front end takes layer 3's place towards the upper MAC
  kRequestsHeld = 3,   // requests to layer 3 are queued but not served
};

class CBowline_System final : public stk::shell::WaitReporter {
 public:
  CBowline_System();
  ~CBowline_System();
  CBowline_System(const CBowline_System&) = delete;
  CBowline_System& operator=(const CBowline_System&) = delete;

  // ---- Start-up and shutdown ----
  bool System_Init();
  void System_DeInit();
  bool Raw_InitPool();
  bool Raw_InitThreads();
  void Raw_DeInitThreads();
  // Why the last System_Init failed where it knows a reason the operator can
  // act on; null otherwise.
  const char* init_failure() const { return init_failure_; }

  // ---- What the layers and the exports read ----
  BowlineInstance* Instance() const { return inst_; }
  const stk::TokenBufferHandle* Trace() const { return inst_ != nullptr ? &trace_ : nullptr; }
  BowlineSharedMemory* Shared() const { return shared_; }
  PoolMode pool_mode() const;
  Side side() const;
  LayerMode layer_mode() const;
  void SetModeWord(std::uint32_t mode_word);
  // The results the measurement queries read: shared when mapped, else own.
  DmrMeasurementResults* Results() const;
  LayerSet& layers() { return layers_; }
  // Wakes the measurement thread (the receive path, after new data); false
  // when the copy has no measurement thread to wake.
  bool SignalMeasurement();
  // Whether the copy runs a measurement thread the receive path can feed.
  bool MeasurementRunning() const { return meas_trigger_ != nullptr; }
  IqFifo& tx_fifo() { return *tx_fifo_; }
  IqFifo& rx_fifo() { return *rx_fifo_; }

  // Makes a copy with a pool role and no side yet the `side`.
  void DecideSide(Side side);

  // ---- Queues ----
  bool AddToMsgQueue_UMac(const UMacMsg& msg);
  bool AddToMsgQueue_L3Ind(const UMacMsg& msg);
  bool AddToMsgQueue_L3(const BowlineL3Msg& msg);
  bool AddToMsgQueue_Api(const BowlineL3Msg& msg);
  // A front-end request of `type` (1, 3..9) from the caller's array.
  bool AddToMsgQueue_Api(const std::uint32_t* request, std::uint32_t type);
  bool Protect_AddToMsgQueue_UMac(const UMacMsg& msg);
  bool Protect_AddToMsgQueue_L3(const UMacMsg& msg);
  bool Protect_AddToMsgQueue_L3(const BowlineL3Msg& msg);
  // AddToMsgQueue_Api under the instance lock, for the front end's entry.
  bool Protect_AddToMsgQueue_Api(const BowlineL3Msg& msg);
  bool Protect_RecFromMsgQueue_UMac(UMacMsg& out);
  bool Protect_RecFromMsgQueue_L3(UMacMsg& out);
  bool Protect_RecFromMsgQueue_L3(BowlineL3Msg& out);
  bool RecFromSimpelApi_StatusMsg(std::uint32_t status[kStatusWords]);
  std::uint32_t Next_Handle();

  // ---- I/Q hand-over ----
  bool Protect_NewIqData(const void* samples, std::uint32_t count);
  bool Protect_GetIqData(void* samples, std::uint32_t* count);
  void Raw_Thread_System_RxData();
  void Raw_Thread_System_TxData();

  // ---- System thread ----
  void Raw_Thread_System_HandleMsg();
  bool system_thread_running() const;

  // ---- Measurement queries ----
  int Measurement_RFMeasurements(float* rf1, float* rf2);
  int Measurement_QueryPower(float* out, std::uint16_t n);
  int Measurement_ProvideEyeData(double* out, std::uint32_t* fresh);
  int Measurement_QueryDistribution(float* out, std::uint32_t* count);
  int Measurement_QuerySymbols(SymbolStatistics* s1, SymbolStatistics* s2, SymbolStatistics* s3,
                               SymbolStatistics* s4, SymbolStatistics* s5);
  int Measurement_ProcessQuality(float* q1, float* q2, float* q3, double* profile, float* q5);
  int Measurement_ResetMeasurementData();

  // ---- Settings ----
  bool Load_Advanced_Cfg(const char* file_name, char* error_text, std::uint32_t error_size);
  // Whether the burst stream to the trace analysis software is connected.
  bool stream_open() const { return stream_->IsOpen(); }

  // ---- Clock work ----
  // The SNTP client's result (run on its worker thread): a usable answer
  // sets the clock offset and the answer counter to 3, anything else lowers
  // the counter.
  void Raw_Sntp_Result(int status, const std::uint8_t* reply);

  // ---- Front-end configuration ----
  // Stores the mode word; `standalone` makes a copy that is not the client
  // copy run every layer itself (pool mode standalone, no side).
  void Init_ModeWord(std::uint32_t mode_word, bool standalone);
  // The upper MAC's physical option, under the instance lock.
  bool Set_Physical_Option(const std::uint32_t words[3]);
  // Closes the poll event; opens the named one (name cut to 91 characters)
  // unless `name` is null or empty. False when it cannot be opened.
  bool SetPollEvent(const char* name);
  // Saves the pool under `name` and, with a side and the shared mapping,
  // has the other copy save its pool under the same name.
  bool WriteToken(const char* name);
  void WriteToken_AtExit(bool enable);
  bool save_at_exit() const { return save_at_exit_.load(); }

  // Writes the trace records of a bounded wait that did not succeed, and of
  // a lock that could not be released.
  void TraceWaitFailure(plat::WaitStatus status, const char* operation) const override;
  void TraceReleaseFailure(int error, const char* operation) const override;
  plat::NamedSemaphore* instance_lock() const { return instance_lock_.get(); }

 private:
  template <class Slots, class Handler>
  bool ServeQueue(Slots& slots, std::uint8_t& write_index, Handler&& handler);
  bool AddToLocalQueue(LocalQueue queue, const void* msg, std::size_t words);
  bool AddToSharedQueue(bool l3, const BowlineL3Msg& msg, const char* operation);
  // Whether the shared queue to the stack side (`l3`) or to the API side has
  // a free slot at its write index; true for a copy without a side or mapping.
  bool SharedQueueHasRoom(bool l3);
  bool TakeFromLocalQueue(LocalQueue queue, void* out, std::size_t words);
  bool ServeSharedQueue(bool l3);
  void SetQueueEvent(LocalQueue queue);
  void HandleUMac(const UMacMsg& msg);
  void HandleL3Ind(const UMacMsg& msg);
  void HandleDllRequest(const DllRequestMsg& msg);
  bool GenerateIntoFifo();
  SampleExchange exchange_mode() const;
  bool DirectNewIqData(const std::uint8_t* samples, std::uint32_t count);
  bool DirectGetIqData(std::uint8_t* samples, std::uint32_t* count);
  void SendBurstTrace(const SlotBurstRecord* burst);
  bool OpenSharedObjects(bool server);
  // The stream socket to the settings' address and port; under the lock.
  void ReconnectStream();
  // The process's TZ from the settings' time zone.
  void ApplyTimeZone();
  // The once-a-second clock work on the system thread.
  void Raw_Thread_System_Timer();
  void Raw_Sntp_Ask(std::u16string_view server);
  // A one-shot thread that saves the token file (Raw_Thread_SaveToken);
  // started by the system thread only, joined at unload.
  void StartSaveTokenThread();
  void SaveTokenFile();
  void SaveTokenAs(const char* name);
  void SavePoolImage(const std::string& path);
  // On the side's change event: the save-at-exit flag and the settings the
  // other copy left in the shared mapping; true when the settings changed.
  bool Raw_Thread_System_SaveNewValues();
  void LoadFromRemovableDrives();
  int Raw_Thread_System();
  // The running loop's step for the wait list's object `index`.
  stk::shell::LoopStep RunningStep(int index);
  void SetRunningFlag(std::uint8_t value);
  // The stack side's mark in the shared mapping: written when this copy
  // starts running as the stack side, emptied when it stops.
  StackSideMark& Mark() const;
  void MarkStackSide(bool running);
  // On the API side: tells the application layer when the stack side it
  // configured has ended or a new one has started (WatchStackSideLocked
  // under the instance lock).
  void WatchStackSide();
  void WatchStackSideLocked();
  int Raw_Thread_Measurement();
  template <class Query>
  int UnderResultsLock(const char* operation, Query&& query);
  // One run of the measurement engine on the results' capture.
  void MeasureCapture(DmrMeasurementResults& results);
  void StopThread(std::thread& thread, plat::NamedEvent* stop);

  std::unique_ptr<stk::shell::CopyRoleLock> role_lock_;
  const char* init_failure_ = nullptr;
  std::unique_ptr<plat::NamedMapping> pool_mapping_;
  stk::MemPool pool_{};
  stk::TokenBufferHandle trace_{};
  BowlineInstance* inst_ = nullptr;
  std::atomic<bool> save_at_exit_{false};
  LayerSet layers_;
  std::unique_ptr<IqFifo> tx_fifo_;
  std::unique_ptr<IqFifo> rx_fifo_;
  // The burst stream: its socket and work record, shared by every thread
  // that runs the upper MAC.
  std::unique_ptr<BurstStream> stream_;
  std::unique_ptr<SntpClient> sntp_;
  // Under the instance lock: the server asked once because no period is set
  // (asked again only when the setting names another), the server of the
  // query that runs, and the SNTP state last reported.
  std::u16string sntp_once_server_;
  std::string sntp_query_server_;
  std::string sntp_state_;
  // Token-saving threads still to be joined.
  stk::shell::TokenSaveThreads save_threads_{"BowlineToken"};

  // Objects of the copy.
  std::unique_ptr<plat::NamedSemaphore> instance_lock_;
  std::unique_ptr<plat::NamedEvent> system_stop_, system_ended_, local_msg_, rx_fifo_event_, tx_fifo_event_,
      start_event_, meas_stop_, meas_ended_, meas_trigger_, poll_event_;
  std::unique_ptr<plat::PeriodicTimer> timer_;
  std::thread system_thread_;
  std::thread meas_thread_;
  std::atomic<bool> system_running_{false};
  // Set by the first transmit read of the queued exchange: from then on a
  // received block's wake-up also tops up the transmit FIFO.
  std::atomic<bool> tx_streaming_{false};

  // Objects shared with the other copy.
  std::unique_ptr<plat::NamedMapping> shared_mapping_;
  BowlineSharedMemory* shared_ = nullptr;
  // The shared queues' locks: mutexes, so that a copy killed while holding
  // one hands it on instead of leaving the queue locked for good.
  std::unique_ptr<plat::NamedMutex> ext_api_queue_, ext_l3_queue_;
  // The lock of the shared measurement results, held by the stack side's
  // measurement thread while it writes them and by either copy's queries
  // while they read them.
  std::unique_ptr<plat::NamedMutex> meas_results_;
  // The record the measurement engine works on: the capture is copied in,
  // the engine measures there without a lock, and its values are copied
  // into the results under their lock.
  std::unique_ptr<DmrMeasurementResults> meas_work_;
  // The stack side as the API side last saw it; under the instance lock.
  stk::shell::StackSideWatch stack_watch_;
  std::unique_ptr<plat::NamedEvent> ext_api_msg_, ext_l3_msg_, save_token_, change_cfg_1_, change_cfg_2_,
      save_token_trigger_1_, save_token_trigger_2_;

  // Work buffers, made once: a message being handed to a layer, the messages
  // copied out of a shared queue, a receive piece and a generated block.
  std::unique_ptr<BowlineL3Msg> msg_scratch_;
  std::unique_ptr<BowlineL3Msg[]> shared_scratch_;
  std::unique_ptr<IqPair[]> rx_piece_;
  std::unique_ptr<IqPair[]> tx_block_;
};

}  // namespace bowline
