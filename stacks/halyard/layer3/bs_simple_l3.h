// The layer 3 of the emulated TETRA cell: mobility management, call control,
// short data and the front end's requests as methods of one object per
// library copy. The object holds pointers, the downlink/uplink
// synchronisation gate (its formatter base) and the status lock; everything
// it knows of the cell and its mobiles lives in the state record the shell
// attaches. It meets the upper MAC only through StructBsTetraMsg copies
// handed to the LLC callback, and the front end through StructTetraDllSap
// records and the status record.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/named_semaphore.h"
#include "stacks/framework/trace_token.h"
#include "stacks/halyard/layer3/formatter.h"
#include "stacks/halyard/keystore/key_table.h"
#include "stacks/halyard/layer3/l3_records.h"
#include "stacks/halyard/shell/layer3.h"

namespace halyard::l3 {

// Trace ids of layer 3 (module 4).
inline constexpr std::uint32_t kL3TraceText = 0x84040001;
inline constexpr std::uint32_t kL3TraceValue = 0x82040002;
inline constexpr std::uint32_t kL3TraceValues = 0x83040003;
inline constexpr std::uint32_t kL3TraceCheckpoint = 0x0404000B;

// Reject causes of D-LOCATION UPDATE REJECT (EN 300 392-2 16.10.42).
inline constexpr std::uint8_t kRejectCongestion = 6;
inline constexpr std::uint8_t kRejectForwardRegistrationFailure = 7;
inline constexpr std::uint8_t kRejectMessageConsistency = 10;
inline constexpr std::uint8_t kRejectMigrationNotSupported = 12;

// The last word of the status record's shown-mobile copy: SSI -1 = none.
inline constexpr std::uint32_t kNoMobile = 0xFFFFFFFF;

class CL3Handlers;
struct StructPendingUserRequest;

class CBsSimpleL3 : public CTetraFormatter, public IBsSimpleL3, private MsTableEvents {
 public:
  CBsSimpleL3();
  ~CBsSimpleL3() override;
  CBsSimpleL3(const CBsSimpleL3&) = delete;
  CBsSimpleL3& operator=(const CBsSimpleL3&) = delete;

  // ---- The shell's calls ----------------------------------------------------
  void SetCfgData(StructCfgData* cfg) override;
  bool SetExternalInstanceData(void* instance_data) override;
  bool IsAttached() const override { return m_pstInstance != nullptr; }
  void SetBsAieSupport(AieSupport* aie) override;
  void SetCallBackForLlc(L3LlcCallback callback, void* context) override;
  void SetCallBackForApi(ApiCallback callback, void* context) override;
  void HandleLlcMsg(const StructBsTetraMsg& message) override;
  void Raw_SL3_Handle_ApiMsg(const StructTetraDllSap& request) override;
  void Raw_SL3_GenerateStatus() override;
  void TriggerNewCfg() override;
  void SetSharedL3Status(StructStatusMessage* status, plat::NamedSemaphore* semaphore) override;
  bool GetSharedL3Status(void* destination, std::uint32_t size) override;
  void LockCfg() override;
  void UnlockCfg() override;
  bool Aie_SetKeyData(const AieKeyRecord* key) override;
  bool Aie_SetMobileData(const AieMobileRecord* mobile) override;
  void* AieKeyTable() override { return m_pstInstance != nullptr ? m_pKeyTables.get() : nullptr; }

  // One front-end request with its status refresh, as the shell's message
  // step does it.
  void HandleApiMsg(const StructTetraDllSap& request);

  // Where trace records go (null: none), and what saves the copy's token
  // file when an internal check fails (null: nothing).
  void SetTrace(const stk::TokenBufferHandle* trace, void (*save_token)(void* context) = nullptr,
                void* context = nullptr) {
    trace_ = trace;
    save_token_ = save_token;
    save_context_ = context;
  }
  // The wall clock of every deadline and activity time, seconds since 1970.
  void SetClock(std::function<std::int64_t()> now_s) { now_s_ = std::move(now_s); }
  // Tests and tools: each trace text as it is written.
  void SetTextObserver(std::function<void(std::string_view)> observer) { text_observer_ = std::move(observer); }

  // ---- Inside layer 3 ---------------------------------------------------------
  StructSimpleL3Instance* Instance() const { return m_pstInstance; }
  const StructCfgData* Cfg() const { return m_pstCfgData; }
  std::int64_t Now() const { return now_s_(); }
  std::uint8_t RandomSeedByte() const { return m_ucRandomSeed; }
  // The key and mobile tables the key-store exports of this process work on.
  keystore::StructAieKeyTable* KeyTable() const { return m_pKeyTables.get(); }

  bool Raw_SL3_SendLlcMsg();
  bool Raw_SL3_SendApiMsg();
  void Raw_SL3_InitInstance();
  void Raw_TraceCheckpoint(const char* function, std::uint32_t line) const;
  void TraceText(const char* text) const;
  // A failed internal check: its text traced at once, the token file saved;
  // layer 3 goes on.
  void Assertion(const char* text);
  std::uint32_t AssertionCount() const { return assertions_; }
  void TraceValue(std::uint32_t value) const;
  void TraceValues(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) const;

  // The mobile table over the attached record, with the cell's codes.
  CMsTable& Mobiles();
  std::uint16_t CellMcc() const { return m_pstInstance->stBroadcast.Mcc; }
  std::uint16_t CellMnc() const { return m_pstInstance->stBroadcast.Mnc; }
  std::uint32_t ScchCount() const;
  // A simplified configuration is in use (its working copy holds version 1).
  bool SimplifiedConfiguration() const { return m_pstInstance->stConfig.ulVersion == 1; }
  // Whether the settings' [MOBILE_CFG] options select the mobile.
  bool MatchesMobileCfg(std::uint32_t ssi) const;

  // Downlink messages to the upper MAC. The outgoing request of the record
  // holds the PDU to format; each returns true when the message was handed
  // to the LLC callback. The message number sent is in the outgoing
  // message's header afterwards (LastMessageNumber).
  bool Raw_BuildL2Msg(const StructSimpleL3Channel& channel, bool to_source, std::uint8_t send_option,
                      std::uint8_t allocation, std::uint8_t usage);
  bool Raw_BuildL2Msg(const StructL2Header& received, std::uint8_t send_option, std::uint32_t value,
                      std::uint8_t allocation, std::uint8_t usage);
  bool Raw_BuildL2Msg(const StructMsInstance& instance, std::uint8_t timeslot);
  bool Raw_BuildL2Msg(const StructCallParty& party, std::uint8_t timeslot, std::uint8_t send_option,
                      std::uint32_t value, std::uint8_t allocation, std::uint8_t usage);
  bool Raw_BuildL2ChannelMsg(std::uint8_t timeslot, std::uint8_t usage);
  std::uint32_t LastMessageNumber() const;
  // The outgoing request, cleared, with its type.
  StructTetraDllSap& NewRequest(TetraDataType type);

  // The received header of the last analysed uplink message.
  StructL2Header ReceivedHeader() const;

  // ---- Hooks: the emulated network's answers ------------------------------
  virtual bool CheckRegistration(const StructL2Header& received, const StructTetraDllSap& indication,
                                 std::uint8_t& cause);
  virtual bool CheckCallSetup(const StructL2Header& received, const StructTetraDllSap& indication,
                              const StructPendingCall& call, std::uint8_t& cause);
  virtual bool CheckTxDemand(const StructBsTetraMsg& received, const StructSimpleL3Channel& channel,
                             const StructTetraDllSap& indication);
  virtual void OnCallEvent(const StructSimpleL3Channel& channel, std::uint32_t event);
  // 2 the device's own SSI (accept, not sent over the air), 0 accept and
  // send, 1 refuse.
  virtual std::uint32_t CheckSdsDestination(const StructBsTetraMsg& message, std::uint32_t destination);
  virtual void OnPendingActionConfirm(const StructBsTetraMsg& confirm);
  virtual bool SendSapMessage(const StructTetraDllSap& request, std::uint32_t destination, std::uint8_t send_option,
                              std::uint32_t value, std::uint8_t allocation, std::uint8_t usage);

  // ---- Configuration and operating modes ------------------------------------
  void Raw_SL3_Handle_ConfigMessage(const StructSimpleL3Config& config, bool store);
  void Raw_SL3_SendCellConfig(const StructSimpleL3Config& config);
  void Raw_SL3_Handle_ConfigMessage_AddDeviceInstance(const StructSimpleL3Config& config);
  virtual bool Raw_SL3_ConvertDigits(std::uint8_t& count, std::uint8_t* digits, std::uint8_t max_digits,
                                     const std::uint32_t* codes, std::uint8_t max_codes);
  void Raw_SL3_Handle_ApiMsg_DnwrkReq(const std::uint32_t* words);
  // The cell's synchronisation came to its end (upper MAC message 20).
  void Raw_TriggerSynced();

  // ---- Uplink intake and registration ---------------------------------------
  void Raw_Handle_DataIndication(const StructBsTetraMsg& message);
  // True when the PDU is to be dropped (the sender unknown, or its security
  // state forbids it); `security` false for call-control indications.
  bool Raw_Instance_Care(std::uint32_t indication_type, bool security);
  void Raw_Handle_RegistrationIndication();
  bool Raw_Registration_Accept(StructMsInstance& instance, const StructTetraDllSap& indication,
                               const StructL2Header& received, bool group_flag, bool after_authentication);
  bool Raw_Registration_Reject(StructMsInstance* instance, const StructTetraDllSap& indication,
                               const StructL2Header& received, std::uint8_t cause);
  bool Raw_Ssi_CommandRegistrationRequest(std::uint32_t ssi, std::uint8_t timeslot);
  bool Raw_Instance_CommandRegistrationRequest(StructMsInstance& instance, std::uint8_t timeslot);
  bool Raw_Instance_GroupIdentityReportRequest(StructMsInstance& instance, const StructL2Header& received);
  std::uint8_t Raw_GetBalancedScch(const StructMsInstance& instance);
  void Raw_Handle_StatusIndication(const StructBsTetraMsg& message);

  // ---- Status record ----------------------------------------------------------
  void Raw_SL3_GenerateStatus_AddDtmf(const StructSimpleL3Channel& channel, std::uint8_t digit);
  void Raw_SL3_GenerateStatus_AddResult(std::uint8_t kind, std::uint32_t handle, std::uint32_t result);
  void Raw_SL3_GenerateStatus_AddT1Results(float ber, float mer, float fail);
  StructStatusMessage* StatusRecord() const { return m_pstStatusMessage; }

  // ---- Received status and short data for the front end (sds_readout.cpp) ----
  // 0 not shown, 1 shown, 2 a report was sent to the mobile (or, for a
  // status, it was an SDS-TL short report, which is not shown).
  std::uint32_t Raw_SL3_GenerateStatus_AddStatus(const StructTetraDllSap& indication);
  std::uint32_t Raw_SL3_GenerateStatus_AddSds(const StructTetraDllSap& indication);
  // The text from `pos` to `end` of the user data into the status record;
  // true when it holds a character.
  bool Raw_SL3_GenerateStatus_AddSds_ReadText(std::uint32_t& pos, std::uint32_t scheme, const std::uint8_t* data,
                                              std::size_t size, std::uint32_t end);
  // Addressed to the instrument's own subscriber or a group the shown mobile scans.
  bool Raw_SL3_IsForDevice(const StructTetraDllSap& indication, std::uint8_t digit_count, const std::uint8_t* digits);
  // Replies to the sender of a received status or SDS (`received` its header).
  bool Raw_SL3_SendShortReport(const StructL2Header& received, const StructTetraDllSap& indication,
                               std::uint8_t reference, std::uint8_t type);
  bool Raw_SL3_SendSdsReport(const StructL2Header& received, const StructTetraDllSap& indication, std::uint8_t pid,
                             std::uint8_t reference, std::uint8_t delivery_status);
  bool Raw_SL3_SendStatus(const StructL2Header& received, const StructTetraDllSap& indication, std::uint32_t value);
  bool Raw_SL3_SendStatusIfIndividual(const StructL2Header& received, const StructTetraDllSap& indication,
                                      std::uint32_t value);
  // Status and SDS from a mobile (sds_uplink.cpp): shown, forwarded or kept,
  // and answered with delivery reports; the indication is the record's.
  void Raw_Handle_SdsDataIndication();
  void Raw_Handle_SdsStatusIndication();
  // The outcome of a forwarded status to its originator (pre-coded status).
  bool Raw_Instance_SendStatusResult(StructMsInstance& instance, std::uint32_t status);
  // The front end's status or SDS (request 1003, sds_send.cpp), and the
  // sender and timeslot mask of a front-end request to `ssi` (0: the mobile
  // the status record shows).
  void Raw_SL3_Handle_ApiMsg_SdsReq(const std::uint32_t* words);
  StructMsInstance* Raw_SL3_Handle_ApiMsg_GetDest(std::uint8_t& mask, std::uint8_t& key, std::uint32_t ssi);
  // The front end's command registration (1001), paging (1002) and group
  // assignment (1004) of the mobile the status record shows
  // (mobile_requests.cpp), and the mobile's acknowledgements of a group
  // assignment (dgna_acknowledgements.cpp).
  void Raw_SL3_Handle_ApiMsg_CmdRegReq(const std::uint32_t* words);
  void Raw_SL3_Handle_ApiMsg_PageReq(const std::uint32_t* words);
  void Raw_SL3_Handle_ApiMsg_DgnaReq(const std::uint32_t* words);
  void Raw_Handle_DgnaAssignConfirm();
  void Raw_Handle_DgnaDeassignConfirm();
  // The front end's cell broadcast data (broadcast_data.cpp): kept, turned
  // into the upper MAC's cell configuration, the channels restarted and
  // confirmed; true when the confirm was handed to the API callback.
  bool Raw_SL3_Handle_BroadcastData(const std::uint32_t* body);
  // A cell configuration without the settings' BS service details offers no
  // air-interface encryption.
  void Aie_AdjustBroadcastCfg(StructBsTetraMsg& message) const;
  // The message reference of the next SDS-TL transfer sent.
  std::uint8_t SdsTlReference() const { return m_ucSdsTlReference; }
  // The calling party of a service the device originates as an external
  // number behind its PSTN, ISDN or PABX gateway (`phone_type` 1 to 3).
  void Raw_SL3_GatewayCallingParty(stSsi& party, std::uint32_t phone_type) const;

  // ---- The front end's calls (call_requests.cpp, call_tx_requests.cpp) ------
  // Request 1005: a voice call of the device to a group or a mobile, set up
  // through an emulated U-SETUP; its steps (1 done, 0 wait, -1 failed).
  void Raw_SL3_Handle_ApiMsg_CallReq(const std::uint32_t* words);
  std::int8_t Raw_SL3_Handle_ApiMsg_CallReq_Continue(StructPendingUserRequest& record);
  // Call ownership of a group call for the mobile the status record shows:
  // armed on the D-SETUP, given with D-INFO at its delivery confirm.
  void Raw_SL3_Handle_ApiMsg_CallReq_AssignOwnerShip_Step1(const StructPendingUserRequest& record);
  void Raw_SL3_Handle_ApiMsg_CallReq_OwnerShipConfirm(StructSimpleL3Channel& channel, std::uint8_t result);
  void Raw_SL3_Handle_ApiMsg_CallReq_AssignOwnerShip_Step2(StructSimpleL3Channel& channel);
  void Raw_SL3_Call_AddOwner(StructSimpleL3Channel& channel, const StructCallParty& party);
  // Request 1006: the device's floor, the traffic the cell sends, stopping the call.
  void Raw_SL3_Handle_ApiMsg_CallTxReq(const std::uint32_t* words);
  // Request 1007: one DTMF digit to the other party, tone start then tone end.
  void Raw_SL3_Handle_ApiMsg_DtmfReq(const std::uint32_t* words);
  std::int8_t Raw_SL3_Handle_ApiMsg_DtmfReq_Continue(StructPendingUserRequest& record);
  // The last transmit request repeated after a mobile ended its
  // transmission: `numbers` (two, or null) those of the D-TX CEASED sent.
  void Raw_SL3_Handle_AutoTxSpeechItem(StructMsInstance* instance, const std::uint32_t* numbers);

  // Handlers of other parts of layer 3: a row whose handler is empty is
  // traced and dropped after its check.
  using IndicationHandler = std::function<void(CBsSimpleL3&)>;
  using RequestHandler = std::function<void(CBsSimpleL3&, const std::uint32_t* body)>;
  void SetIndicationHandler(TetraDataType type, IndicationHandler handler);
  void SetRequestHandler(TetraDataType type, RequestHandler handler);
  using LlcHandler = std::function<void(CBsSimpleL3&, const StructBsTetraMsg&)>;
  void SetLlcHandler(BsTetraMsgType type, LlcHandler handler);
  // Takes a mobile out of the calls it has left (the indication type that
  // showed it on the control channel, 0 at registration and removal).
  using CallCleanup = std::function<void(CBsSimpleL3&, StructMsInstance&, std::uint32_t)>;
  void SetCallCleanup(CallCleanup cleanup) { call_cleanup_ = std::move(cleanup); }
  // The handling of groups, MM status, delivery confirms, T1 indications and
  // the timer pass, and the tables of front-end requests and call set-ups.
  CL3Handlers& Handlers() { return *handlers_; }

 private:
  // The steps of one transmit request of the front end (call_tx_requests.cpp).
  class CallTxRequest;
  // The steps of one configuration message of the front end (l3_config.cpp).
  class ConfigMessage;

  // MsTableEvents: a reused record, a record being removed.
  void Replaced(std::uint32_t old_ssi) override;
  void Removing(const StructMsInstance& instance) override;

  void TraceCfgData(const StructCfgData& cfg) const;
  void TakeStatusLock() const;
  void ReleaseStatusLock() const;
  bool FormatRequest();
  bool FinishL2Msg(const StructL2Header& header);
  void Dispatch(const StructTetraDllSap& request);
  void ApplyLaTimer(StructMsInstance& instance);
  void EnergySaving(StructMsInstance& instance, const StructTetraDllSap& indication, StructTetraDllSap& accept);
  void SendEnergySavingSetup(std::uint32_t ssi, std::uint8_t mode, std::uint8_t scch, std::uint32_t start);
  void ReRegisterChangedMobiles();
  std::uint32_t SdsPhoneType(const StructTetraDllSap& indication, bool external) const;
  void ShowSdsText(std::uint32_t type, std::uint32_t scheme, std::u16string_view text, std::uint32_t phone_type);
  StructTetraDllSap& NewReply(TetraDataType type, const StructTetraDllSap& indication, std::size_t external_from,
                              std::size_t external_to);
  const stSsi& SdsDestination(const StructTetraDllSap& indication, std::size_t external_at);
  void FillForwardParties(StructTetraDllSap& request, const stSsi& destination, const StructMsInstance& from,
                          std::size_t external_at);
  std::uint32_t SendOnSlots(const stSsi& destination, const DestinationSlots& slots);
  DestinationSlots SlotsOf(const stSsi& destination) const;

  StructSimpleL3Instance* m_pstInstance = nullptr;
  AieSupport* m_pAieSupport = nullptr;
  StructCfgData* m_pstCfgData = nullptr;
  L3LlcCallback m_pLlcCallback = nullptr;
  void* m_pLlcContext = nullptr;
  ApiCallback m_pApiCallback = nullptr;
  void* m_pApiContext = nullptr;
  std::int64_t m_StartTime = 0;
  std::unique_ptr<plat::NamedSemaphore> m_CfgLock;
  std::unique_ptr<plat::NamedSemaphore> m_StatusLock;
  StructStatusMessage m_stOwnStatus{};
  StructStatusMessage* m_pstStatusMessage = &m_stOwnStatus;
  plat::NamedSemaphore* m_pSharedStatusSem = nullptr;
  std::uint8_t m_ucRandomSeed = 0;
  std::unique_ptr<keystore::StructAieKeyTable> m_pKeyTables;  // the key and mobile tables of this process
  std::uint32_t m_aulSavedDnwrk[kDnwrkWords]{};
  std::optional<CMsTable> mobiles_;
  const stk::TokenBufferHandle* trace_ = nullptr;
  void (*save_token_)(void*) = nullptr;
  void* save_context_ = nullptr;
  std::uint32_t assertions_ = 0;
  // The group identity downlink entry (eight words) that answers the group
  // entry of the last registration's group identity location demand, for
  // its accept (also when the accept waits for an authentication).
  struct RegistrationGroup {
    bool present = false;
    std::uint32_t ssi = 0;
    std::uint32_t entry[8] = {};
  } registration_group_;
  std::function<std::int64_t()> now_s_;
  std::function<void(std::string_view)> text_observer_;
  std::array<IndicationHandler, 128> indication_handlers_{};
  std::array<RequestHandler, 16> request_handlers_{};  // 1000 + n
  std::array<LlcHandler, 32> llc_handlers_{};
  CallCleanup call_cleanup_;
  std::unique_ptr<CL3Handlers> handlers_;
  stSsi sds_destination_{};
  std::uint8_t m_ucSdsTlReference = 0;
};

}  // namespace halyard::l3
