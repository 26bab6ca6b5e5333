// The ACSES UDP slot interface: outside equipment polls slots and sends
// reports of the packets it received; the instrument answers polls with slot
// replies or status datagrams and counts the reports per slot.
#pragma once

#include <cstddef>
#include <cstdint>

#include "options/gunwale/gunwale_frame.h"

namespace gunwale {

inline constexpr std::size_t kPollBytes = 32;
inline constexpr std::size_t kReplyBytes = 154;
inline constexpr std::size_t kStatusBytes = 37;
inline constexpr std::size_t kRadioBytes = 117;
inline constexpr std::uint8_t kPollMark = 0xFF;
inline constexpr std::uint8_t kReportMark = 0x80;

// Starts the interface thread (1; 0 when it runs already) or stops and
// joins it (1; 0 when none ran).
int Acses_UdpThreadControl(bool on);

// Firewall opening for the peer (which 0) or local (which 1) port: the
// request is logged, not run.
int Acses_OpenFirewallPort(std::uint16_t port, int which);

// The datagrams, from this process's settings (the caller holds the UDP lock).
void Acses_BuildSlotReply(int slot, std::uint8_t (&out)[kReplyBytes]);
void Acses_BuildStatus(int slot, std::uint8_t (&out)[kStatusBytes]);

// Checks and counts one report (the caller holds the UDP lock).
void Acses_HandleReport(const std::uint8_t* report);

// True when a poll of `slot` gets a slot reply.
bool Acses_Answers(int slot);

// Opt_ETH_SlotMap's work.
void Acses_SlotMap(char mode, float* pct48, char sel, std::uint32_t* tot_bad, std::uint32_t* tot_good,
                   int* lost, std::uint32_t* windows, float* pct_bad, float* pct_bit_err);

}  // namespace gunwale
