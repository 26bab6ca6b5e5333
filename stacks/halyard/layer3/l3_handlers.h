// Layer 3's handling beyond the object's spine, on the units it owns: the
// group attachment and MM status indications of registered mobiles, the
// delivery confirms of downlink messages (traffic channels, mobiles and
// their front-end requests, call set-ups), the T1 indications, the status
// indication's channel supervision and the once-per-multiframe timer pass,
// and the release of a call on a traffic channel. Installed into the
// layer-3 object at its construction; stack thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "stacks/halyard/layer3/aie_layer3.h"
#include "stacks/halyard/layer3/group_list.h"
#include "stacks/halyard/layer3/l3_log.h"
#include "stacks/halyard/layer3/l3_records.h"
#include "stacks/halyard/layer3/pending_calls.h"
#include "stacks/halyard/layer3/pending_user_requests.h"
#include "stacks/halyard/shell/layer3.h"

namespace halyard::l3 {

class CBsSimpleL3;

class CL3Handlers : private PendingCallActions {
 public:
  explicit CL3Handlers(CBsSimpleL3& l3);
  ~CL3Handlers() override;
  CL3Handlers(const CL3Handlers&) = delete;
  CL3Handlers& operator=(const CL3Handlers&) = delete;

  // The units over the attached record (valid while it is attached).
  CPendingUserRequests& Requests();
  CPendingCalls& Calls();

  // ---- Indications and upper-MAC messages --------------------------------
  void Raw_Handle_GroupAttachDetachIndication();
  void Raw_Handle_MmStatusUplink();
  void Raw_Handle_DlMsgConfirm(const StructBsTetraMsg& message);
  void Raw_Instance_DlMsgConfirm(const DeliveryConfirm& confirm, StructMsInstance& instance);
  void Raw_Handle_StatusIndication(const StructBsTetraMsg& message);
  void Raw_Handle_T1Indication(const StructBsTetraMsg& message);
  void Raw_Timer_Care();

  // ---- Authentication -----------------------------------------------------------
  void Aie_HandleAuthenticationIndication();
  StructAuthInstance* Aie_FindAuthInstance(const stSsi& address, bool create);
  void Aie_AuthenticationFailed(StructAuthInstance& instance, std::uint8_t cause);
  bool Aie_AuthenticateMs(StructAuthInstance& instance);
  bool Aie_AuthenticateMsInitiated(StructAuthInstance& instance, bool mutual);
  // Whether a registering mobile must authenticate while the encryption
  // service runs: -1 reject (with `cause`), 0 accept, 1 authenticate.
  int Raw_Aie_NeedAuthentication(const StructMsInstance& instance, std::uint8_t& cause);
  // The authentication a registration starts; false when it has ended
  // already (failed: the registration was rejected).
  bool Aie_HandleRegistrationAuthentication(StructMsInstance& instance, const StructL2Header& received,
                                            const StructTetraDllSap& registration, bool group_flag);
  void Aie_RandomBytes(std::uint8_t* out, std::size_t count, bool seed);
  // The cell's encryption service: reset (the upper MAC's store cleared),
  // the upper MAC's key confirmation (type 12) and report (type 17), and
  // the check of each timer pass.
  bool Raw_Aie_Cfg();
  void Aie_HandleKeyConfirm(const StructBsTetraMsg& message);
  void Aie_LogAieReport(const StructBsTetraMsg& message);
  void Raw_Aie_CheckState();
  // Keys handed to the upper MAC for an address (running service only).
  void Aie_SendCckLink(std::uint32_t ssi);
  void Aie_SendMobileKey(const StructMsInstance& instance, const AieMobileRecord* entry);
  // A mobile leaving a class-3 cell whose key record holds key data: the
  // upper MAC deletes the key links of its SSI.
  void Aie_DeleteMobileLinks(const StructMsInstance& instance);
  void Aie_ProvideKeyForAddress(std::uint32_t ssi, bool group);

  // ---- Call set-up ---------------------------------------------------------
  void Raw_Handle_SetupInitIndication();
  void Raw_Handle_AlertIndication();
  void Raw_Handle_ConnectIndication();
  StructPendingCall* Raw_Call_NewPending(const StructL2Header& received, const StructTetraDllSap& setup);
  void Raw_Call_P2MP_SendLateEntry(StructSimpleL3Channel& channel);

  // ---- Call-control indications and transmission control -------------------
  void Raw_Handle_TxDemandIndication();
  void Raw_Handle_TxCeasedIndication();
  void Raw_Handle_InfoIndication();
  void Raw_Handle_DisconnectIndication();
  void Raw_Handle_ReleaseIndication();
  // Gives the floor to `demander` (its address with the channel's key kind).
  void Raw_Call_Grant(StructSimpleL3Channel& channel, const StructCallParty& demander, std::uint32_t encryption,
                      std::uint32_t priority, bool after_interrupt, std::uint32_t* out1 = nullptr,
                      std::uint32_t* out2 = nullptr);
  void Raw_Call_Cease(StructSimpleL3Channel& channel, std::uint32_t* out1 = nullptr, std::uint32_t* out2 = nullptr);
  void Raw_Call_Interrupt(StructSimpleL3Channel& channel, std::uint32_t* out1 = nullptr,
                          std::uint32_t* out2 = nullptr);
  // Takes a mobile out of the calls it has left.
  void Raw_Call_CleanupInstance(const StructMsInstance& instance, std::uint32_t indication_type);

  // ---- Traffic channels -------------------------------------------------------
  // Ends the call on the channel with D-RELEASE to its parties.
  void Raw_Call_Release(StructSimpleL3Channel& channel, std::uint8_t cause, std::uint32_t* out1 = nullptr,
                        std::uint32_t* out2 = nullptr);
  void Raw_Channel_Clear(StructSimpleL3Channel& channel);

  // A mobile instance is being removed: its front-end request fails.
  // A mobile record about to be cleared: its calls cleaned at once (the
  // owner of a group call ends it, another talker is interrupted; an
  // individual call ends), then its pending front-end request answered.
  void OnRemoving(const StructMsInstance& instance);
  // The group-list rules of the settings attached now (none without).
  CGroupList GroupList();

  // The steps the front end's call request drives as a mobile's set-up does.
  bool Raw_Call_Pending_StartP2P(StructPendingCall& call) override;
  bool Raw_Call_SetSpeaking(std::uint8_t channel, StructPendingCall& call) override;
  void Raw_Call_FreePending(StructPendingCall& call, std::uint8_t outcome) override;

 private:
  // PendingCallActions.
  std::uint32_t SendReleaseToCaller(const StructPendingCall& call, std::uint8_t cause) override;
  std::uint32_t SendReleaseToCalled(const StructPendingCall& call, std::uint8_t timeslot, std::uint8_t send_option,
                                    std::uint8_t cause) override;
  bool ChannelIdle(std::uint8_t channel) override;
  void TraceChannel(std::uint8_t channel) override;
  bool Raw_Call_Pending_Connect(StructPendingCall& call) override;
  bool Raw_Call_Pending_Alert(StructPendingCall& call) override;
  void CallerUserRequestResult(const StructPendingCall& call, std::uint8_t ucResult) override;
  void Checkpoint(const char* function) override;
  void Assertion(const char* text) override;

  StructSimpleL3Instance& R();
  void Bind();
  bool SendRelease(StructSimpleL3Channel& channel, bool to_source, std::uint8_t cause, std::uint8_t allocation);
  void TimerRegistration(std::int64_t now);
  void TimerChannel(StructSimpleL3Channel& channel, std::int64_t now);
  void TimerDnwrk();
  // Transmission control's helpers.
  StructSimpleL3Channel& ChannelOfMessage();
  bool EncryptionConsistent(const StructSimpleL3Channel& channel) const;
  void ReplyRelease(std::uint16_t call_identifier, std::uint8_t cause, std::uint8_t send_option,
                    std::uint8_t allocation);
  void PutPartyAddress(StructTetraDllSap& request, std::size_t flag_word, const StructCallParty& party);
  std::uint8_t SpeechUsage(StructSimpleL3Channel& channel, std::uint8_t usage);
  bool IsParty(const StructSimpleL3Channel& channel, std::uint32_t ssi) const;
  bool RefusedOffCall(const StructSimpleL3Channel& channel, std::uint16_t call_identifier,
                      std::uint8_t idle_allocation = 1);
  bool RefusedForEncryption(const StructSimpleL3Channel& channel, std::uint16_t call_identifier);
  bool GroupOwner(const StructSimpleL3Channel& channel, std::uint32_t ssi);
  std::int64_t CallDeadlineFromNow() const;
  std::int64_t HangDeadlineFromNow() const;
  // Call set-up's helpers.
  std::uint32_t CallTimeOutCode() const;
  std::uint32_t SetupPhaseCode() const;
  std::uint8_t BasicServiceByte(const StructPendingCall& call, const StructSimpleL3Channel& channel) const;
  void PutBasicService(StructTetraDllSap& request, std::size_t at, std::uint8_t byte) const;
  void PutPendingBasicService(StructTetraDllSap& request, std::size_t at, const StructPendingCall& call) const;
  static StructCallParty EmulatedPartyOf(const StructPendingCall& call);
  void Refuse(StructPendingCall* call, std::uint8_t cause);
  void PreEmpt(StructPendingCall& call);
  bool CompareBasicService(StructPendingCall& call, const StructTetraDllSap& ind, std::size_t simplex_word,
                           std::size_t flag_word, std::size_t service_at);
  bool ConnectChannel(StructPendingCall& call, std::uint8_t position);
  bool SetSpeaking(std::uint8_t channel, StructPendingCall& call, bool new_call);

  CBsSimpleL3& l3_;
  L3Log log_;
  GroupSettings groups_{};
  StructSimpleL3Instance* bound_ = nullptr;
  std::unique_ptr<CPendingUserRequests> requests_;
  std::unique_ptr<CPendingCalls> calls_;
};

}  // namespace halyard::l3
