/*
 * Builds an L3ReqCfg message for layer 3 from a DMR configuration record and optional settings,
 * and reports as a bit mask which parts differ from the configuration in force. LoadConfig works
 * in a fixed order: cell identity and frequencies, timer tokens from the time-out table row, fixed
 * protocol values, then setting overrides. SettingsChanges and MessageChanges then compare the
 * results against the in-force copies. ConfigCallTimer answers per-index timer queries in seconds,
 * preferring a setting that was read from file and is in range, otherwise deriving the value from
 * the record. The CBowline_ApiSimple entries take the in-force copies and the stored request from
 * d_.
 */
#include "stacks/bowline/trunking/application/config_load.h"

#include <algorithm>
#include <cstring>

#include "stacks/bowline/trunking/application/api_data.h"

namespace bowline {

using stk::stBowlineSettings;

// The tokens of each time-out row (ETSI TS 102 361-4 Annex A). T_PACKET_TIMER
// has no token for 720 s: row 11 carries the 900 s token.
const CallTimerTokens kTimeOutTable[kTimeOutRows] = {
    {0, 511, 4095, 4095, 31},    {30, 14, 30, 30, 10},        {45, 17, 45, 45, 11},
    {60, 20, 60, 60, 12},        {120, 24, 72, 72, 14},       {180, 28, 84, 84, 16},
    {240, 30, 96, 96, 18},       {300, 32, 108, 108, 20},     {360, 34, 110, 110, 21},
    {480, 38, 114, 114, 23},     {600, 41, 118, 118, 25},     {720, 43, 122, 122, 26},
    {900, 46, 128, 128, 26},     {1200, 51, 138, 138, 27},    {1800, 53, 148, 148, 29},
};

namespace {

// One segment of a token coding: tokens below `below` give (v - base) x step + add.
struct TokenSegment {
  std::uint32_t below;
  std::uint32_t base;
  std::uint32_t step;
  std::uint32_t add;
};

// Emergency timer coding. Token 14 falls in {21, 8, 5, 0} and gives (14 − 8) × 5 = 30 s. Token 38
// gives (38 − 29) × 30 + 210 = 480 s, matching rows 1 and 9 of the time-out table.
constexpr TokenSegment kEmergSegments[] = {
    {11, 0, 1, 0}, {21, 8, 5, 0}, {29, 16, 15, 0}, {41, 29, 30, 210}, {52, 31, 60, 0}, {510, 47, 300, 0},
};
// MS–MS coding, also used for the MS–line timer; token 72 gives (72 − 48) × 5 = 120 s.
constexpr TokenSegment kMsMsSegments[] = {
    {60, 0, 1, 0}, {108, 48, 5, 0}, {138, 98, 30, 0}, {4095, 118, 60, 0},
};
// Packet timer coding; token 10 gives (10 − 4) × 5 = 30 s, and token 31, past the last bound,
// gives 0.
constexpr TokenSegment kPacketSegments[] = {
    {6, 0, 1, 0}, {11, 4, 5, 0}, {13, 8, 15, 0}, {21, 10, 30, 0}, {26, 15, 60, 0}, {31, 23, 300, 0},
};

// Tokens past the last segment stand for an unlimited time (0).
template <std::size_t N>
std::uint32_t TokenSeconds(const TokenSegment (&segments)[N], std::uint32_t v) {
  // The first segment whose bound exceeds v wins, so bounds must rise from segment to segment; the
  // earlier bounds keep v − base from going below zero.
  for (const TokenSegment& s : segments) {
    if (v < s.below) return (v - s.base) * s.step + s.add;
  }
  return 0;
}

constexpr std::uint32_t kTimeOutFallbackSeconds = 1800;  // an index above 14
constexpr std::uint32_t kFrequencyMinHz = 50'000'000;
constexpr std::uint32_t kFrequencyMaxHz = 1'000'000'000;
// All-ones marks a frequency slot with no channel; MessageChanges ignores such slots of the
// in-force message.
constexpr std::uint32_t kUnusedFrequency = 0xFFFFFFFFu;
constexpr std::uint16_t kChannelMin = 1;
constexpr std::uint16_t kChannelMax = 4094;
constexpr std::uint8_t kMaxColourCode = 15;

// Net and site widths of each system identity model (ETSI TS 102 361-4).
struct SystemModel {
  std::uint32_t max_net;
  std::uint32_t max_site;
  // Left shift of the net field; net and site together fill the low 12 bits in every model, e.g. 9
  // + 3 bits for model 0 and 2 + 10 for model 3.
  unsigned net_shift;
};
constexpr SystemModel kModels[] = {{511, 7, 3}, {127, 31, 5}, {15, 255, 8}, {3, 1023, 10}};

// Whether the setting at `field` was read from the settings file; the reader
// only points its table into the record.
bool LoadedFromFile(const stBowlineSettings& s, const void* field) {
  stk::CLoadBowlineSettings reader;
  return reader.IsLoaded_Settings(const_cast<stBowlineSettings*>(&s), field);
}

// A setting counts only when loaded from the file and inside its range.
bool SettingSet(const stBowlineSettings* s, const std::int32_t& field, std::int32_t lo, std::int32_t hi) {
  // Null settings count as unset, and the range test runs before the file lookup. field must be a
  // member of *s, since its address is what the lookup matches.
  return s != nullptr && field >= lo && field <= hi && LoadedFromFile(*s, &field);
}

template <class T>
bool Differs(const T& a, const T& b) {
  // Byte-wise comparison of the whole object; for built-in arrays such as nonzero, != would only
  // compare addresses.
  return std::memcmp(&a, &b, sizeof a) != 0;
}

bool BuildCell(const DmrConfigRecord& r, L3ReqCfg& m) {
  // Both refusals happen before anything is written to m.
  if (r.ulModel >= std::size(kModels)) return false;
  const SystemModel& model = kModels[r.ulModel];
  if (r.ulNet > model.max_net || r.ulSite > model.max_site) return false;
  // Example: model 1, net 100, site 20 gives 1<<12 | 100<<5 | 20 = 4096 + 3200 + 20 = 7316.
  m.system_code = static_cast<std::uint16_t>(r.ulModel << 12 | r.ulNet << model.net_shift | r.ulSite);
  // Out-of-range values are capped rather than refused: colour code 20 becomes 15, channel 0
  // becomes 1, and 30 MHz becomes 50 MHz.
  m.colour_code = static_cast<std::uint8_t>(std::min<std::uint32_t>(r.ulColourCode, kMaxColourCode));
  m.flags = 1;  // slot 1 carries the control channel
  m.control_lcn = static_cast<std::uint16_t>(std::clamp<std::uint32_t>(r.ulChannelNumber, kChannelMin, kChannelMax));
  m.downlink_hz[0] = std::clamp(r.ulDownlinkFrequency, kFrequencyMinHz, kFrequencyMaxHz);
  m.uplink_hz[0] = std::clamp(r.ulUplinkFrequency, kFrequencyMinHz, kFrequencyMaxHz);
  // Only entry 0 carries the cell's own channel; every other slot is marked unused.
  std::fill(std::begin(m.downlink_hz) + 1, std::end(m.downlink_hz), kUnusedFrequency);
  std::fill(std::begin(m.uplink_hz) + 1, std::end(m.uplink_hz), kUnusedFrequency);
  return true;
}

void BuildFixed(const DmrConfigRecord& r, L3ReqCfg& m) {
  // self_sync is 1 only in resync mode, and ALOHA counts as active when bit 0 of ulBsMode is
  // clear.
  m.self_sync = r.ulMode == kConfigModeResync ? 1 : 0;
  m.aloha_ts_sync = 1;
  // aloha_version, reg_window and bcast_flag are defaults that ApplySettings overwrites when
  // settings are present.
  m.aloha_version = 4;
  m.aloha_active = (r.ulBsMode & 1) == 0 ? 1 : 0;
  m.nonzero[0] = 0x10010001u;
  m.nonzero[1] = 0xF0000000u;
  m.nonzero[2] = 0x0FFF0000u;
  m.nonzero[3] = 0x0000FFFFu;
  m.nrand_wait = 0x0F;
  m.backoff = 0x07;
  m.aloha_offset = 0;
  m.flag227 = 0;
  m.reg = 1;
  m.reg_window = 9;
  m.bcast_flag = 0;  // talkgroup subscription
  m.byte238 = 0;
  m.word240 = 0;
  m.word244 = 0;
}

// Version, registration window and subscription are taken as they stand, while each timer token
// must pass SettingSet within its coding's range. The function must run after BuildCell, whose
// flags it extends, and after the table row was copied, since it overrides those tokens.
void ApplySettings(const stBowlineSettings& s, L3ReqCfg& m) {
  m.aloha_version = static_cast<std::uint8_t>(s.ALOHA.Version);
  if (s.ALOHA.TSCCAS != 0) m.flags |= 0x10;
  m.reg_window = static_cast<std::uint8_t>(s.Mass_Req.Reg_Window);
  m.bcast_flag = s.Gen_Site_Params.Reg_Tg_Subscription;
  const auto& t = s.CallTimer_Parms;
  if (SettingSet(&s, t.T_EMERG_TIMER, 0, 511)) m.t_emerg_timer = static_cast<std::uint16_t>(t.T_EMERG_TIMER);
  if (SettingSet(&s, t.T_MS_MS_TIMER, 0, 4095)) m.t_ms_ms_timer = static_cast<std::uint16_t>(t.T_MS_MS_TIMER);
  if (SettingSet(&s, t.T_MS_LINE_TIMER, 0, 4095)) m.t_ms_line_timer = static_cast<std::uint16_t>(t.T_MS_LINE_TIMER);
  if (SettingSet(&s, t.T_PACKET_TIMER, 0, 31)) m.t_packet_timer = static_cast<std::uint8_t>(t.T_PACKET_TIMER);
}

// Sets the broadcast bit when any send option or period, the ALOHA mask, service function or Par,
// or any manufacturer-specific entry differs. Sets the call-timing bit when a voice timer or call
// PDU count differs.
std::uint8_t SettingsChanges(const stBowlineSettings& s, const stBowlineSettings& was) {
  std::uint8_t bits = 0;
  const bool broadcast =
      s.ALOHA.Mask != was.ALOHA.Mask || s.ALOHA.ServiceFunction != was.ALOHA.ServiceFunction ||
      s.ALOHA.Par != was.ALOHA.Par || s.CallTimer_Parms.Send_Option != was.CallTimer_Parms.Send_Option ||
      s.CallTimer_Parms.Send_Periode != was.CallTimer_Parms.Send_Periode ||
      s.Mass_Req.Send_Option != was.Mass_Req.Send_Option || s.Mass_Req.Send_Periode != was.Mass_Req.Send_Periode ||
      s.Chan_Freq.Send_Option != was.Chan_Freq.Send_Option || s.Chan_Freq.Send_Periode != was.Chan_Freq.Send_Periode ||
      s.Gen_Site_Params.Send_Option != was.Gen_Site_Params.Send_Option ||
      s.Gen_Site_Params.Send_Periode != was.Gen_Site_Params.Send_Periode ||
      s.Local_Time.Send_Option != was.Local_Time.Send_Option ||
      s.Local_Time.Send_Periode != was.Local_Time.Send_Periode ||
      std::any_of(std::begin(s.Manufacturer_Specific), std::end(s.Manufacturer_Specific), [&](const auto& m) {
        // The element's offset within s's array picks the entry at the same index in was.
        const auto& w = was.Manufacturer_Specific[&m - s.Manufacturer_Specific];
        return m.Send_Option != w.Send_Option || m.Send_Periode != w.Send_Periode || Differs(m.Data, w.Data);
      });
  if (broadcast) bits |= ConfigChange_Broadcast;
  const auto& t = s.Timer;
  const auto& tw = was.Timer;
  const auto& c = s.Constants;
  const auto& cw = was.Constants;
  if (t.TV_Item != tw.TV_Item || t.TV_Inactive != tw.TV_Inactive || t.TV_Hangtime != tw.TV_Hangtime ||
      t.T_Call_Late_Entry != tw.T_Call_Late_Entry || c.Call_Header_Nr != cw.Call_Header_Nr ||
      c.Call_Terminator_Nr != cw.Call_Terminator_Nr || c.Call_Clear_Nr != cw.Call_Clear_Nr) {
    bits |= ConfigChange_CallTiming;
  }
  return bits;
}

std::uint8_t MessageChanges(const L3ReqCfg& m, const L3ReqCfg& was) {
  std::uint8_t bits = 0;
  const bool layer3 = m.t_emerg_timer != was.t_emerg_timer || m.t_ms_ms_timer != was.t_ms_ms_timer ||
                      m.t_ms_line_timer != was.t_ms_line_timer || m.t_packet_timer != was.t_packet_timer ||
                      Differs(m.nonzero, was.nonzero) || m.nrand_wait != was.nrand_wait ||
                      m.backoff != was.backoff || m.reg != was.reg || m.reg_window != was.reg_window ||
                      m.bcast_flag != was.bcast_flag || m.byte238 != was.byte238 || m.word240 != was.word240 ||
                      m.word244 != was.word244 || m.aloha_active != was.aloha_active ||
                      m.aloha_ts_sync != was.aloha_ts_sync;
  if (layer3) bits |= ConfigChange_Layer3;
  bool frequency = m.self_sync != was.self_sync || m.aloha_offset != was.aloha_offset || m.flag227 != was.flag227;
  // Entry 0 belongs to the cell group, so the loop starts at 1. A slot counts only if the in-force
  // message held both of its frequencies, so filling a previously unused slot raises no bit.
  for (std::size_t k = 1; k < std::size(m.downlink_hz); ++k) {
    const bool stored = was.downlink_hz[k] != kUnusedFrequency && was.uplink_hz[k] != kUnusedFrequency;
    if (stored && (m.downlink_hz[k] != was.downlink_hz[k] || m.uplink_hz[k] != was.uplink_hz[k])) frequency = true;
  }
  if (frequency) bits |= ConfigChange_Frequency;
  if (m.aloha_version != was.aloha_version || m.downlink_hz[0] != was.downlink_hz[0] ||
      m.uplink_hz[0] != was.uplink_hz[0] || m.flags != was.flags || m.control_lcn != was.control_lcn ||
      m.colour_code != was.colour_code || m.system_code != was.system_code) {
    bits |= ConfigChange_Cell;
  }
  return bits;
}

// Seconds of the time-out choice for call timers 0 to 6.
std::uint32_t TimeOutSeconds(const DmrConfigRecord& r) {
  // Indexes past the table fall back to 1800 s; row 0 yields 0, meaning unlimited.
  return r.ulVoiceCallTimeOut < kTimeOutRows ? kTimeOutTable[r.ulVoiceCallTimeOut].seconds : kTimeOutFallbackSeconds;
}

// Seconds of the hang-time choice for call timers 7 to 9.
std::uint32_t HangSeconds(const DmrConfigRecord& r) { return std::clamp<std::uint32_t>(r.ulVoiceCallHangTime, 1, 60); }

}  // namespace

// Each wrapper turns a timer token into seconds with its matching coding.
std::uint32_t EmergTimerSeconds(std::uint32_t token) { return TokenSeconds(kEmergSegments, token); }
std::uint32_t MsMsTimerSeconds(std::uint32_t token) { return TokenSeconds(kMsMsSegments, token); }
std::uint32_t PacketTimerSeconds(std::uint32_t token) { return TokenSeconds(kPacketSegments, token); }

// Returns kConfigRefused for an invalid cell or time-out index, otherwise the OR of the change
// bits. Without settings, only the message comparison contributes.
std::uint8_t LoadConfig(const ConfigSources& from, L3ReqCfg& msg) {
  const DmrConfigRecord& r = from.record;
  if (!BuildCell(r, msg)) return kConfigRefused;
  // Checked after BuildCell, so on this refusal msg already holds the cell fields.
  if (r.ulVoiceCallTimeOut >= kTimeOutRows) return kConfigRefused;
  const CallTimerTokens& row = kTimeOutTable[r.ulVoiceCallTimeOut];
  msg.t_emerg_timer = row.t_emerg_timer;
  msg.t_ms_ms_timer = row.t_ms_ms_timer;
  msg.t_ms_line_timer = row.t_ms_line_timer;
  msg.t_packet_timer = row.t_packet_timer;
  // BuildFixed must come after the cell and table steps and before ApplySettings, which overwrites
  // some of its defaults.
  BuildFixed(r, msg);
  std::uint8_t bits = 0;
  if (from.settings != nullptr) {
    ApplySettings(*from.settings, msg);
    bits |= SettingsChanges(*from.settings, from.settings_in_force);
  }
  return bits | MessageChanges(msg, from.in_force);
}

std::uint32_t ConfigCallTimer(unsigned index, const DmrConfigRecord& r, const stBowlineSettings* s) {
  // Indices 1 to 4 convert a token to seconds, while 5 and 6 take seconds directly. In every case
  // the fallback is the time-out row's seconds.
  const auto timeout = [&](const std::int32_t* field, std::int32_t hi, std::uint32_t (*convert)(std::uint32_t)) {
    if (field != nullptr && SettingSet(s, *field, 0, hi)) {
      const auto v = static_cast<std::uint32_t>(*field);
      return convert != nullptr ? convert(v) : v;
    }
    return TimeOutSeconds(r);
  };
  const auto hang = [&](const std::int32_t* field) {
    return field != nullptr && SettingSet(s, *field, 0, 60) ? static_cast<std::uint32_t>(*field) : HangSeconds(r);
  };
  switch (index) {
    case 0: {
      // Example without a TV_Item setting: time-out row 2 gives 45 s, row 8 (360 s) is cut to 60,
      // and row 0 (unlimited) becomes 60.
      if (s != nullptr && SettingSet(s, s->Timer.TV_Item, 0, 60)) return static_cast<std::uint32_t>(s->Timer.TV_Item);
      const std::uint32_t seconds = TimeOutSeconds(r);
      return std::clamp<std::uint32_t>(seconds == 0 ? 60 : seconds, 10, 60);
    }
    case 1: return timeout(s ? &s->CallTimer_Parms.T_EMERG_TIMER : nullptr, 511, EmergTimerSeconds);
    case 2: return timeout(s ? &s->CallTimer_Parms.T_MS_MS_TIMER : nullptr, 4095, MsMsTimerSeconds);
    // The MS–line token shares the MS–MS coding.
    case 3: return timeout(s ? &s->CallTimer_Parms.T_MS_LINE_TIMER : nullptr, 4095, MsMsTimerSeconds);
    case 4: return timeout(s ? &s->CallTimer_Parms.T_PACKET_TIMER : nullptr, 31, PacketTimerSeconds);
    case 5: return timeout(s ? &s->Timer.T_ALS : nullptr, 300, nullptr);
    case 6: return timeout(s ? &s->Timer.T_ALS_E : nullptr, 14400, nullptr);
    case 7: return hang(s ? &s->Timer.TV_Hangtime : nullptr);
    case 8: return hang(s ? &s->Timer.PV_Hangtime : nullptr);
    case 9: return hang(s ? &s->Timer.TV_Item : nullptr);
    case 10: return s != nullptr ? static_cast<std::uint32_t>(s->Timer.T_Call_Device_Ring_Time) : 3;
    case 11: return s != nullptr ? static_cast<std::uint32_t>(s->Constants.Page_Request_Retries) + 1 : 4;
    case 12: return 4;
    default: return 30;
  }
}

// ---- The application layer's entries ----

std::uint8_t CBowline_ApiSimple::Raw_Load_Config(const DmrConfigRecord& record, L3ReqCfg& msg) {
  // Without d_ there are no in-force copies to compare against, so the load is refused.
  if (d_ == nullptr) return kConfigRefused;
  stBowlineSettings in_force;
  // The raw copy relies on the stored settings being exactly the struct's size.
  static_assert(sizeof in_force == sizeof d_->settings_copy);
  std::memcpy(&in_force, d_->settings_copy, sizeof in_force);
  L3ReqCfg cfg;
  std::memcpy(&cfg, d_->saved_cfg, sizeof cfg);
  Trace("Reading Configuration: Start");
  // settings_ may be null, in which case only message differences are reported.
  const std::uint8_t changes = LoadConfig({record, settings_, in_force, cfg}, msg);
  if (changes == kConfigRefused) {
    Trace("### Raw_Load_Config(): model %u, net %u, site %u, time-out index %u", record.ulModel, record.ulNet,
          record.ulSite, record.ulVoiceCallTimeOut);
    // This extra trace separates a model or time-out index failure from a net or site width
    // failure.
    if (record.ulModel >= std::size(kModels) || record.ulVoiceCallTimeOut >= kTimeOutRows) {
      Trace("CBowline_ApiSimple::Raw_Load_Config");
    }
  } else {
    Trace("Raw_Load_Config(): changes 0x%02X", changes);
  }
  return changes;
}

std::uint32_t CBowline_ApiSimple::Raw_Config_CallTimer(unsigned index) {
  DmrConfigRecord record{};
  // The stored request holds the record from element 2 on. Without d_ a zeroed record is used, so
  // index 0 with no TV_Item setting yields 60 s from row 0.
  if (d_ != nullptr) std::memcpy(&record, d_->cfg_request + 2, sizeof record);
  return ConfigCallTimer(index, record, settings_);
}

// Decides only whether layer 3 needs a reset. It sets force_reset_ when the new settings, read as
// ApplySettings would apply them, differ from the saved message, no loop is running, and the
// stored mode is MS testing.
void CBowline_ApiSimple::NewSettingsLoaded(std::uint8_t pool_mode) {
  if (d_ == nullptr) return;
  Trace("~#rCBowline_ApiSimple::NewSettingsLoaded( )~#+");
  Trace("%s", pool_mode == 1 ? "Server DLL" : pool_mode == 2 ? "Client DLL" : "Standalone DLL");
  L3ReqCfg cfg;
  std::memcpy(&cfg, d_->saved_cfg, sizeof cfg);
  // A value only a new configuration of layer 3 takes over, compared as the
  // configuration would load it.
  bool differs = false;
  if (settings_ != nullptr) {
    const stBowlineSettings& s = *settings_;
    const auto& t = s.CallTimer_Parms;
    Trace("Settings: Reg_Tg_Subscription %u, Reg_Window %d, ALOHA Version %d, T_EMERG_TIMER %d, T_MS_MS_TIMER %d, "
          "T_MS_LINE_TIMER %d, T_PACKET_TIMER %d",
          s.Gen_Site_Params.Reg_Tg_Subscription, s.Mass_Req.Reg_Window, s.ALOHA.Version, t.T_EMERG_TIMER,
          t.T_MS_MS_TIMER, t.T_MS_LINE_TIMER, t.T_PACKET_TIMER);
    const auto token_differs = [&s](const std::int32_t& field, std::int32_t limit, std::uint32_t running) {
      // limit is exclusive, matching ApplySettings' ranges; an unloaded or out-of-range token
      // never counts as a change.
      return SettingSet(&s, field, 0, limit - 1) && static_cast<std::uint32_t>(field) != running;
    };
    differs = cfg.bcast_flag != s.Gen_Site_Params.Reg_Tg_Subscription ||
              cfg.reg_window != static_cast<std::uint8_t>(s.Mass_Req.Reg_Window) ||
              cfg.aloha_version != static_cast<std::uint8_t>(s.ALOHA.Version) ||
              token_differs(t.T_EMERG_TIMER, 512, cfg.t_emerg_timer) ||
              token_differs(t.T_MS_MS_TIMER, 4096, cfg.t_ms_ms_timer) ||
              token_differs(t.T_MS_LINE_TIMER, 4096, cfg.t_ms_line_timer) ||
              token_differs(t.T_PACKET_TIMER, 32, cfg.t_packet_timer);
  }
  // The request is indexed in 32-bit words with the record starting at word 2, so ulMode's byte
  // offset is divided by 4.
  const std::uint32_t stored_mode = d_->cfg_request[2 + offsetof(DmrConfigRecord, ulMode) / 4];
  if (differs && d_->in_loop == 0 && stored_mode == kConfigModeMsTesting) {
    force_reset_ = true;
    Trace("Reset is needed...");
  }
  Trace("~#-CBowline_ApiSimple::NewSettingsLoaded(): End");
}

}  // namespace bowline
