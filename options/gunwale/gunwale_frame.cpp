/*
 * Holds the library's shared section and per-process state, runs process attach and detach, and
 * applies Opt_Configure's settings. Attach fills the reference table and seeds the random
 * generator. It then loads the default canned packets under the transmit mutex and starts the
 * receiver; detach stops the UDP thread. Gunwale_Configure starts or stops the UDP thread outside
 * the UDP lock and changes every other setting under it. The two settings kept in the shared
 * section also take the transmit or receive mutex.
 */
#include "options/gunwale/gunwale_frame.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>

#include "options/common/option_frame.h"
#include "options/common/option_host.h"
#include "options/common/option_paths.h"
#include "options/gunwale/generator.h"
#include "options/gunwale/slot_interface.h"
#include "platform/clock.h"
#include "platform/random.h"

namespace gunwale {

constinit plat::SharedSection<GunwaleShared> g_shared;
constinit GunwaleProcess g_process;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kMaxDeviation = 999999;
constexpr float kMaxLevelOffset = 1000.0f;

enum Setting : unsigned {
  kUdpThread = 0,
  kHeaderTextA = 1,
  kHeaderTextB = 2,
  kPeerAddress = 3,
  kPeerPort = 4,
  kLocalPort = 5,
  kSlotShare = 6,
  kHeaderIdentifier = 7,
  kHeaderByte28 = 8,
  kRepliesOn = 9,
  kAnsweredParity = 10,
  kDeviation = 11,
  kLevelOffset = 12,
};

// Entry k = e^{j 2 pi k / P}, P the preamble tone's period in samples.
void BuildReferenceTable(GunwaleRxShared& rx) {
  for (std::uint32_t k = 0; k < kReferenceEntries; ++k) {
    const double a = 2.0 * std::numbers::pi * k / kPreamblePeriod;
    rx.reference[k] = Complex(std::cos(a), std::sin(a));
  }
}

void ProcessAttach() {
  GunwaleShared& shared = g_shared.get();
  BuildReferenceTable(shared.rx);
  // Seeds, from the tick count, the 15-bit generator that InjectBitErrors draws from.
  plat::SeedRand15(plat::TickCount32());
  // The mutex may exist already (the other process): wait for it before
  // writing the canned packets both share.
  g_process.tx_mutex.CreateOwned(opt::kTxDataMutex);
  Acses_LoadCannedPackets(shared.tx, kPacketsFile);
  g_process.tx_mutex.Release();
  Gunwale_RxInit();
}

void ProcessDetach() { Acses_UdpThreadControl(false); }

void WriteHeaderText(char (&text)[11], int value) {
  // Writes ten zero-padded digits of the value read as unsigned: 42 gives "0000000042" and -1
  // gives "4294967295", with the eleventh byte holding the NUL.
  std::snprintf(text, sizeof text, "%010u", static_cast<unsigned>(value));
}

}  // namespace

void Gunwale_InitShared(GunwaleShared& shared) {
  shared.tx.deviation = 2515.0;
  shared.tx.tracked_offset = 0.0;
  shared.tx.probe_time = -1.0;
  // 255 and -1 mark no previous slot and no previous sequence.
  shared.stats.previous_hslot = 255;
  shared.stats.previous_sequence = -1;
  shared.rx.results.ber_percent = kNaN;
  shared.rx.results.deviation = kNaN;
  shared.rx.results.sre = kNaN;
}

int Opt_DllAttach(int reason) {
  static constexpr opt::OptAttachSteps<GunwaleShared> kSteps = {kLibraryName, Gunwale_InitShared,
                                                                 ProcessAttach, ProcessDetach};
  return opt::Opt_RunAttach(g_shared, kSteps, reason);
}

ptc::PowerProfile Gunwale_Power(GunwaleShared& shared) {
  return ptc::PowerProfile::Of(ptc::kGunwalePower, shared.rx.power);
}

void Gunwale_RxInit() {
  g_process.rx_mutex.CreateOwned(opt::kRxDataMutex);
  // Only the streaming host resets results, power profile and slot statistics, but every caller
  // takes and releases the receive mutex.
  if (opt::Opt_IsStreamingHost()) {
    GunwaleShared& shared = g_shared.get();
    AcsesRfResults& r = shared.rx.results;
    // Zeroing the whole results leaves ber_percent at 0, so it is set back to NaN.
    std::memset(&r, 0, sizeof r);
    r.ber_percent = kNaN;
    ptc::PowerProfileReset(Gunwale_Power(shared));
    std::memset(&shared.stats, 0, sizeof shared.stats);
    shared.stats.previous_hslot = 255;
    shared.stats.previous_sequence = -1;
  }
  g_process.rx_mutex.Release();
}

std::int64_t Gunwale_NowMs() {
  static const std::int64_t frequency = plat::PerfFrequency();
  // Divides by whole ticks per millisecond, with the fraction of frequency / 1000 dropped by
  // integer division.
  return plat::PerfCounter() / (frequency / 1000);
}

bool Gunwale_DataPath(std::string_view name, char (&path)[kDataPathSize]) {
  char folder[opt::kPathBufferSize];
  path[0] = '\0';
  if (opt::Opt_GetDataFolder(kLibraryName, folder) == nullptr) return false;
  const int n = std::snprintf(path, kDataPathSize, "%s%.*s", folder, static_cast<int>(name.size()),
                              name.data());
  // A negative result, or one of kDataPathSize or more, means the path was cut, so it is emptied
  // and refused.
  if (n < 0 || static_cast<std::size_t>(n) >= kDataPathSize) {
    path[0] = '\0';
    return false;
  }
  return true;
}

int Gunwale_Configure(unsigned type, int value) {
  UdpSettings& udp = g_process.udp;
  const auto low = static_cast<std::uint8_t>(value);
  const auto u = static_cast<std::uint32_t>(value);
  // The thread takes the UDP lock itself: start and stop it without holding it.
  if (type == kUdpThread) return Acses_UdpThreadControl(low != 0);
  std::lock_guard lock(g_process.udp_lock);
  switch (type) {
    case kHeaderTextA:
      WriteHeaderText(udp.text_a, value);
      return 1;
    case kHeaderTextB:
      WriteHeaderText(udp.text_b, value);
      return 1;
    case kPeerAddress:
      // Dotted form of the value, most significant byte first.
      std::snprintf(udp.peer_address, sizeof udp.peer_address, "%u.%u.%u.%u", u >> 24,
                    (u >> 16) & 0xFF, (u >> 8) & 0xFF, u & 0xFF);
      return 1;
    case kPeerPort:
      udp.peer_port = static_cast<std::uint16_t>(value);
      return Acses_OpenFirewallPort(udp.peer_port, 0);
    case kLocalPort:
      udp.local_port = static_cast<std::uint16_t>(value);
      return Acses_OpenFirewallPort(udp.local_port, 1);
    case kSlotShare:
      udp.slot_share = low;
      // Returns the setting's number rather than 1, as kRepliesOn does.
      return kSlotShare;
    case kHeaderIdentifier:
      WriteBe32(udp.identifier, u);
      return 1;
    case kHeaderByte28:
      udp.h28 = low;
      return 1;
    case kRepliesOn:
      udp.replies_on = low;
      return kRepliesOn;
    case kAnsweredParity:
      // Only 0 and 1 are taken; any other value returns -1 and leaves the setting as it was.
      if (value != 0 && value != 1) return -1;
      udp.answered_parity = value;
      return 1;
    case kDeviation: {
      // Refused: the result is value - 1, which stops at the smallest int.
      if (value < 1 || value > kMaxDeviation) {
        constexpr int kSmallest = std::numeric_limits<int>::min();
        return value == kSmallest ? kSmallest : value - 1;
      }
      // A new deviation rebuilds every slot under the transmit mutex, so the next cycle reading
      // uses it.
      opt::OptLock tx(g_process.tx_mutex);
      g_shared->tx.deviation = value;
      Acses_MarkAllSlots(g_shared->tx);
      return tx.Release() ? 1 : 0;
    }
    case kLevelOffset: {
      // The int's bits are read as a float; NaN fails both comparisons and so is refused with 0.
      const float offset = std::bit_cast<float>(value);
      if (!(offset >= -kMaxLevelOffset && offset <= kMaxLevelOffset)) return 0;
      opt::OptLock rx(g_process.rx_mutex);
      g_shared->rx.level_offset = offset;
      return rx.Release() ? 1 : 0;
    }
    default:
      // Unknown types return the type itself.
      return static_cast<int>(type);
  }
}

}  // namespace gunwale
