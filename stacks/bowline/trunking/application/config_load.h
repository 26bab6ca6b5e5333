// The site configuration message to layer 3, built from the front end's
// configuration record and the settings, with the parts that changed against
// the configuration in force; and the call timers of the application layer,
// from the front end's time-out and hang-time choices or from the timer
// tokens of the C_BCAST call timer parameters (ETSI TS 102 361-4 Annex A).
#pragma once

#include <cstdint>

#include "stacks/bowline/trunking/application/config_record.h"
#include "stacks/bowline/trunking/layer3/l3_msg.h"
#include "stacks/framework/bowline_settings.h"

namespace bowline {

// ---- Timer tokens of the C_BCAST call timer parameters ----

inline constexpr std::size_t kTimeOutRows = 15;  // ulVoiceCallTimeOut 0 to 14

struct CallTimerTokens {
  std::uint32_t seconds;  // 0 unlimited
  std::uint16_t t_emerg_timer;
  std::uint16_t t_ms_ms_timer;
  std::uint16_t t_ms_line_timer;
  std::uint8_t t_packet_timer;
};
// Row k: the tokens that encode the time of ulVoiceCallTimeOut k.
extern const CallTimerTokens kTimeOutTable[kTimeOutRows];

// Seconds of a token, 0 for unlimited.
std::uint32_t EmergTimerSeconds(std::uint32_t token);   // T_EMERG_TIMER, 9 bits
std::uint32_t MsMsTimerSeconds(std::uint32_t token);    // T_MS_MS_TIMER and T_MS_LINE_TIMER, 12 bits
std::uint32_t PacketTimerSeconds(std::uint32_t token);  // T_PACKET_TIMER, 5 bits

// ---- The configuration message ----

// Raw_Load_Config's result: 0xFF refused, else a set of these bits.
inline constexpr std::uint8_t kConfigRefused = 0xFF;
enum ConfigChange : std::uint8_t {
  ConfigChange_Layer3 = 0x01,      // layer-3 and registration parameters
  ConfigChange_Frequency = 0x02,   // frequency assignment or self synchronisation
  ConfigChange_Cell = 0x04,        // system code, colour code, channel, flags, C_ALOHA version
  ConfigChange_Broadcast = 0x08,   // broadcast settings
  ConfigChange_CallTiming = 0x10,  // call timing settings
};

// What the configuration is built from and compared with. `settings` may be
// absent (then the defaults apply and bits 0x08 and 0x10 are never set);
// `settings_in_force` is the copy taken at the last configuration.
struct ConfigSources {
  const DmrConfigRecord& record;
  const stk::stBowlineSettings* settings;
  const stk::stBowlineSettings& settings_in_force;
  const L3ReqCfg& in_force;
};

// Fills words 2 to 62 of `msg` (up to the point of a refusal) and returns the
// change bits or kConfigRefused; type and handle are the caller's.
std::uint8_t LoadConfig(const ConfigSources& from, L3ReqCfg& msg);

// Call timer `index` in seconds (a count for indexes 11 and 12) from the
// configuration record in force and the settings.
std::uint32_t ConfigCallTimer(unsigned index, const DmrConfigRecord& record, const stk::stBowlineSettings* settings);

}  // namespace bowline
