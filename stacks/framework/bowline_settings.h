// Bowline's settings record and its settings table: 15 sections of
// control-channel broadcasts, timers, retry counts, behaviour switches, the
// time service and the FieldTracePro live stream. The record is shared by
// both copies of the library and compared word by word, so its layout is
// fixed. Each section starts with its loaded word: bit k - 1 is set when the
// k-th key of the section (in table order) was read from a file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stacks/framework/manufacturer_settings.h"

namespace stk {

struct stBowlineSettings {
  struct {
    std::uint32_t loaded;
    std::int32_t Version, Mask, MsAdress, ServiceFunction, Par;
    std::uint8_t TSCCAS;
  } ALOHA;
  struct {
    std::uint32_t loaded;
    std::uint8_t Send_Option;
    std::int32_t Send_Periode, T_EMERG_TIMER, T_MS_MS_TIMER, T_MS_LINE_TIMER, T_PACKET_TIMER;
  } CallTimer_Parms;
  struct {
    std::uint32_t loaded;
    std::uint8_t Send_Option;
    std::int32_t Send_Periode, Reg_Window;
  } Mass_Req;
  struct {
    std::uint32_t loaded;
    std::int32_t Send_Option, Send_Periode;
  } Chan_Freq;
  struct {
    std::uint32_t loaded;
    std::uint8_t Send_Option;
    std::int32_t Send_Periode;
    std::uint8_t Reg_Tg_Subscription;
  } Gen_Site_Params;
  struct {
    std::uint32_t loaded;
    std::uint8_t Send_Option;
    std::int32_t Send_Periode, Ntp_Periode;
    char16_t Ntp_Server[48];
    char16_t TZ[24];
  } Local_Time;
  struct ManufacturerSpecific {
    std::uint32_t loaded;
    std::int32_t Send_Option, Send_Periode;
    std::uint8_t Data[2 + 24];  // 16-bit big-endian bit count, then the data
  } Manufacturer_Specific[4];
  struct {
    std::uint32_t loaded;
    std::int32_t TV_Item, TV_Inactive, TV_Hangtime, PV_Hangtime, T_AnswerCall, T_Pending,
        T_ALS_REQUEST_LIFE_SPAN, TP_Timer, TNP_Timer, T_ALS, T_ALS_E, T_CALL_SETUP_PHASE,
        T_Call_Device_Ring_Time, T_Call_Late_Entry, T_Call_Replay_HangTime, T_CmdReg_MassReq;
  } Timer;
  struct {
    std::uint32_t loaded;
    std::int32_t Call_Ahoy_Retry, Call_Udt_Retry, Call_Header_Nr, Call_Terminator_Nr,
        Call_Clear_Nr, Call_PTT_DeKey_Extra, Call_PTT_DeKey_Retry, Sds_Ahoy_Retry, Sds_Udt_Retry,
        Sds_Group_Repeat, Page_Request_Retries, CmdReg_Retries, Dgna_Udt_Retry;
  } Constants;
  struct {
    std::uint32_t loaded;
    std::int32_t VoiceNumber;
    std::uint8_t VoiceData[2 + 27];  // 16-bit big-endian bit count, then the data
  } VoicePattern_1;
  struct {
    std::uint32_t loaded;
    std::int32_t Call_Grant_Type, Call_Bcd_Request, Call_HangTime_Type, Call_ReverseCh_Crc,
        Call_ReverseCh_SF_Repeat, Tscc_Delayed_Ms_Sending, Tscc_CmdReq_Sending;
  } BehaviouralPatterns;
  struct {
    std::uint32_t loaded;
    char16_t Vur_stream_Ip[64];
    std::int32_t Vur_stream_Port;
  } FIELDTRACEPRO;
};
static_assert(sizeof(stBowlineSettings) == 752);
static_assert(offsetof(stBowlineSettings, CallTimer_Parms) == 28);
static_assert(offsetof(stBowlineSettings, Mass_Req) == 56);
static_assert(offsetof(stBowlineSettings, Chan_Freq) == 72);
static_assert(offsetof(stBowlineSettings, Gen_Site_Params) == 84);
static_assert(offsetof(stBowlineSettings, Local_Time) == 100);
static_assert(offsetof(stBowlineSettings, Local_Time.Ntp_Server) == 116);
static_assert(offsetof(stBowlineSettings, Local_Time.TZ) == 212);
static_assert(offsetof(stBowlineSettings, Manufacturer_Specific) == 260);
static_assert(sizeof(stBowlineSettings::ManufacturerSpecific) == 40);
static_assert(offsetof(stBowlineSettings, Timer) == 420);
static_assert(offsetof(stBowlineSettings, Constants) == 488);
static_assert(offsetof(stBowlineSettings, VoicePattern_1) == 544);
static_assert(offsetof(stBowlineSettings, VoicePattern_1.VoiceData) == 552);
static_assert(offsetof(stBowlineSettings, BehaviouralPatterns) == 584);
static_assert(offsetof(stBowlineSettings, FIELDTRACEPRO) == 616);
static_assert(offsetof(stBowlineSettings, FIELDTRACEPRO.Vur_stream_Port) == 748);

inline constexpr std::size_t kBowlineSettingEntries = 92;

// The settings table of Bowline's settings file "%sBowline_CFG.csv".
extern const SettingsLibrary kBowlineSettingsLibrary;

// The settings files of Bowline, on its record.
class CLoadBowlineSettings : public CLoadManufacturerSettings {
 public:
  CLoadBowlineSettings() : CLoadManufacturerSettings(kBowlineSettingsLibrary) {}
};

}  // namespace stk
