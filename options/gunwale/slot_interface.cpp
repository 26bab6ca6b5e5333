/*
 * Runs the UDP side of the ACSES slot interface: a thread bound to the configured local port waits
 * for datagrams from the configured peer, answers slot polls with a radio reply or a status
 * datagram, and turns report datagrams into per-slot packet, bit-error and loss statistics.
 * Outgoing datagrams go through UDP_Transmit, and a status round for six slots goes out at most
 * once a second, when a receive comes back empty. udp_lock is held while settings are read,
 * datagrams are built and reports are handled, and it is released before UDP_Transmit, which takes
 * it itself. Acses_UdpThreadControl starts and stops the thread, and Acses_SlotMap reads or resets
 * the statistics.
 */
#include "options/gunwale/slot_interface.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "options/gunwale/logs.h"
#include "options/gunwale/receiver.h"
#include "platform/clock.h"
#include "platform/program_request.h"
#include "platform/socket.h"

namespace gunwale {

namespace {

// The receive timeout bounds how long the thread waits before it rechecks the stop flag, the
// configured port and the status timer.
constexpr std::uint32_t kReceiveTimeoutMs = 250;
constexpr std::uint32_t kRetryBindMs = 250;
constexpr std::int64_t kStatusPeriodMs = 1000;
// Slots that get a status datagram in each periodic round, one every eight.
constexpr int kStatusSlots[] = {0, 8, 16, 24, 32, 40};
// Byte offsets in a report: the length field at 28, the radio packet from 32, and its CRC16 at
// 147. The CRC covers 115 bytes, the same span the reply's radio CRC covers, and bit errors are
// counted from 57 to the end of the buffer.
constexpr std::size_t kReportBerFirst = 57;
constexpr std::size_t kReportLengthField = 28;
constexpr std::size_t kReportPacket = 32;
constexpr std::size_t kReportCrc = 147;

struct WsaText {
  int code;
  const char* name;
  const char* text;
};

constexpr WsaText kWsaTexts[] = {
    {10004, "WSAEINTR", "A blocking call was interrupted."},
    {10013, "WSAEACCES", "Permission to the address or port was denied."},
    {10014, "WSAEFAULT", "A pointer argument is not valid."},
    {10022, "WSAEINVAL", "An argument is not valid."},
    {10035, "WSAEWOULDBLOCK", "The operation would block."},
    {10036, "WSAEINPROGRESS", "A blocking operation is in progress."},
    {10038, "WSAENOTSOCK", "The descriptor is not a socket."},
    {10039, "WSAEDESTADDRREQ", "A destination address is required."},
    {10040, "WSAEMSGSIZE", "The datagram is larger than the buffer."},
    {10045, "WSAEOPNOTSUPP", "The operation is not supported on this socket."},
    {10047, "WSAEAFNOSUPPORT", "The address family is not supported."},
    {10049, "WSAEADDRNOTAVAIL", "The address is not available on this machine."},
    {10050, "WSAENETDOWN", "The network is down."},
    {10051, "WSAENETUNREACH", "The network cannot be reached."},
    {10052, "WSAENETRESET", "The network dropped the connection."},
    {10053, "WSAECONNABORTED", "The connection was aborted on this side."},
    {10054, "WSAECONNRESET", "The peer reset the connection."},
    {10055, "WSAENOBUFS", "No buffer space is available."},
    {10057, "WSAENOTCONN", "The socket is not connected."},
    {10058, "WSAESHUTDOWN", "The socket has been shut down."},
    {10060, "WSAETIMEDOUT", "The operation timed out."},
    {10065, "WSAEHOSTUNREACH", "The host cannot be reached."},
    {10093, "WSANOTINITIALISED", "The socket library is not initialised."},
};

// "<what>: <code>", then the error's name and description when it has one.
void PrintSocketError(const char* what) {
  // The code is looked up in the Winsock-numbered table; codes not in it print only the number.
  const int code = plat::LastSocketError();
  std::fprintf(stderr, "%s: %d\n", what, code);
  for (const WsaText& t : kWsaTexts) {
    if (t.code == code) std::fprintf(stderr, "\n %-18s%s", t.name, t.text);
  }
}

// Sequence modulus of the report loss count (24, or 48 once larger numbers come).
int g_report_modulus = 24;

// Fills bytes 1 to 28 from the UDP settings; byte 0 and everything from 29 on are left to the
// caller.
void Header(std::uint8_t* out, int slot_byte) {
  const UdpSettings& u = g_process.udp;
  out[1] = u.h1;
  std::memcpy(out + 2, u.identifier, 4);
  out[6] = u.h6;
  out[7] = static_cast<std::uint8_t>(slot_byte);
  std::memcpy(out + 8, u.text_b, 10);
  std::memcpy(out + 18, u.text_a, 10);
  out[28] = u.h28;
}

bool PeerAddress(sockaddr_in& to) {
  const UdpSettings& u = g_process.udp;
  to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(u.peer_port);
  // Returns false when peer_address does not parse as a dotted IPv4 address, and then nothing is
  // sent.
  return ::inet_pton(AF_INET, u.peer_address, &to.sin_addr) == 1;
}

// One datagram to the peer from a socket of its own.
int UDP_Transmit(const void* data, std::size_t length) {
  // The lock is held for the whole send, so transmits never overlap and the settings stay stable.
  // Callers must not already hold udp_lock.
  std::lock_guard lock(g_process.udp_lock);
  sockaddr_in to{};
  if (!PeerAddress(to)) return -1;
  const plat::SocketHandle s = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (s == plat::kInvalidSocket) {
    std::fputs("\nUDP_Transmit() error at socket()", stderr);
    return -1;
  }
  // Port 0 lets the system pick an ephemeral source port, so outgoing datagrams do not come from
  // the receive port.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (::bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    std::fputs("\nUDP_Transmit() error at bind()", stderr);
    plat::CloseSocket(s);
    return -1;
  }
  const int sent = plat::SocketSendTo(s, data, static_cast<int>(length), reinterpret_cast<const sockaddr*>(&to),
                                      sizeof to);
  plat::CloseSocket(s);
  // The byte count from the send, or a negative value on failure.
  return sent;
}

plat::SocketHandle UDP_Open_Rx(std::uint16_t port) {
  const plat::SocketHandle s = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (s == plat::kInvalidSocket) {
    PrintSocketError("socket() failed");
    return s;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    PrintSocketError("bind() failed");
    plat::CloseSocket(s);
    return plat::kInvalidSocket;
  }
  // Without the timeout, the receive would block, and the loop could not stop, rebind or send
  // status.
  plat::SetReceiveTimeout(s, kReceiveTimeoutMs);
  return s;
}

void SendStatus(int slot) {
  std::uint8_t status[kStatusBytes];
  {
    std::lock_guard lock(g_process.udp_lock);
    Acses_BuildStatus(slot, status);
  }
  UDP_Transmit(status, sizeof status);
}

void StatusTimer() {
  const std::int64_t now = Gunwale_NowMs();
  // The first deadline is set just in the past, so the first timeout sends a status round at once.
  if (!g_process.status_deadline_set) {
    g_process.status_deadline = now - 1;
    g_process.status_deadline_set = true;
  }
  // Runs only when a receive returns nothing, so datagrams arriving faster than the receive
  // timeout hold status rounds back.
  if (now <= g_process.status_deadline) return;
  for (int slot : kStatusSlots) SendStatus(slot);
  g_process.status_deadline = now + kStatusPeriodMs;
}

void HandleDatagram(const std::uint8_t* d, int length) {
  // A poll must be exactly kPollBytes long; byte 6 names the slot.
  if (length == static_cast<int>(kPollBytes) && d[0] == kPollMark) {
    const int slot = d[6];
    std::uint8_t reply[kReplyBytes];
    bool answer = false;
    {
      std::lock_guard lock(g_process.udp_lock);
      answer = Acses_Answers(slot);
      if (answer) Acses_BuildSlotReply(slot, reply);
    }
    if (answer) {
      // Sends outside the lock, then bumps reply_sequence, so each reply carries the value it had
      // before the increment.
      UDP_Transmit(reply, sizeof reply);
      std::lock_guard lock(g_process.udp_lock);
      ++g_process.udp.reply_sequence;
    } else {
      // Slots this side does not answer get a status datagram instead.
      SendStatus(slot);
    }
  } else if (d[0] == kReportMark) {
    std::lock_guard lock(g_process.udp_lock);
    Acses_HandleReport(d);
  }
}

void UdpThread() {
  {
    std::lock_guard lock(g_process.udp_lock);
    UdpSettings& u = g_process.udp;
    // The header defaults are set only once, so values changed later survive a thread restart.
    if (!u.defaults_set) {
      u.h0 = 0;
      u.h1 = 9;
      u.h6 = 0;
      u.defaults_set = true;
    }
  }
  plat::SocketHandle s = plat::kInvalidSocket;
  // -1 matches no port, so the first turn always binds.
  int bound_port = -1;
  while (!g_process.udp_stop.load()) {
    std::uint16_t port;
    in_addr peer{};
    {
      std::lock_guard lock(g_process.udp_lock);
      port = g_process.udp.local_port;
      if (::inet_pton(AF_INET, g_process.udp.peer_address, &peer) != 1) peer.s_addr = INADDR_NONE;
    }
    // A change to local_port takes effect on the next turn: the old socket is closed and a new one
    // is bound.
    if (port != bound_port) {
      if (s != plat::kInvalidSocket) plat::CloseSocket(s);
      s = UDP_Open_Rx(port);
      if (s == plat::kInvalidSocket) {
        // A refused port is tried again at the next turn, not at once.
        plat::SleepMs(kRetryBindMs);
        continue;
      }
      bound_port = port;
    }
    std::uint8_t d[kReplyBytes] = {};
    sockaddr_in from{};
    unsigned from_length = sizeof from;
    const int n = plat::SocketRecvFrom(s, d, sizeof d, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n <= 0) {
      StatusTimer();
      continue;
    }
    // Only the configured peer is served.
    if (from.sin_family != AF_INET || from.sin_addr.s_addr != peer.s_addr) continue;
    HandleDatagram(d, n);
  }
  if (s != plat::kInvalidSocket) plat::CloseSocket(s);
  g_process.udp_running.store(false);
}

void ReportLoss(AcsesSlotStats& st, int sequence, int nearer_type, std::uint32_t& lost, unsigned& err) {
  // previous_sequence is -1 after a reset and after any report whose sequence vote failed, so the
  // next report counts no loss and restarts the modulus at 24.
  if (st.previous_sequence == -1) {
    g_report_modulus = 24;
    return;
  }
  if (sequence == -1) return;
  if (sequence >= 24) g_report_modulus = 48;
  const int diff = sequence - st.previous_sequence;
  // For example, previous 5 and now 9 give diff 4, so 3 packets are counted lost.
  if (diff > 1) {
    lost = static_cast<std::uint32_t>(diff - 1);
    return;
  }
  if (diff == 1) return;
  // A type-2 step from the top back to 0 is a wrap: with modulus 24, 23 then 0 gives diff -23,
  // which equals 1 - 24. That counts no loss and sets no error.
  const bool wrap = nearer_type == 2 && diff == 1 - g_report_modulus;
  // Other backward steps count the packets skipped around the wrap. For example, with modulus 24,
  // 20 then 2 gives 24 - 18 - 1 = 5. A repeat (diff 0) counts 23. A type-5 packet sets only the
  // 0x04 flag.
  if (nearer_type == 2 && !wrap) lost = static_cast<std::uint32_t>(g_report_modulus + diff - 1);
  if (!wrap) err |= 0x04;
}

// The total lost packets with one report's loss added. The loss counts as
// signed (a type-2 sequence that steps back further than the modulus gives a
// negative one); the total stops at the ends of its 32 bits instead of
// wrapping, however far a peer's sequence numbers swing.
std::int32_t AddLost(std::int32_t total, std::uint32_t lost) {
  using Limits = std::numeric_limits<std::int32_t>;
  // lost is read as signed, so 0xFFFFFFFF subtracts one instead of adding four billion.
  const std::int64_t sum = std::int64_t{total} + static_cast<std::int32_t>(lost);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, Limits::min(), Limits::max()));
}

// Returns the byte at least two of the three offsets agree on, or -1 when all three differ; -1 can
// never be a byte value.
int Vote8(const std::uint8_t* r, std::size_t a, std::size_t b, std::size_t c) {
  if (r[a] == r[b]) return r[a];
  if (r[b] == r[c]) return r[b];
  if (r[c] == r[a]) return r[c];
  return -1;
}

int Vote16(const std::uint8_t* r, std::size_t a, std::size_t b, std::size_t c) {
  const int x = ReadBe16(r + a), y = ReadBe16(r + b), z = ReadBe16(r + c);
  if (x == y) return x;
  if (y == z) return y;
  if (z == x) return z;
  return -1;
}

// -1 marks a slot with no data, distinct from a real 0 %.
float Percent(double a, double b) { return a + b == 0.0 ? -1.0f : static_cast<float>(100.0 * a / (a + b)); }

}  // namespace

int Acses_UdpThreadControl(bool on) {
  if (on) {
    // Returns 0 when the thread is already running; a finished thread object from an earlier stop
    // is joined before the new one starts.
    if (g_process.udp_running.load()) return 0;
    if (g_process.udp_thread != nullptr) g_process.udp_thread->join();
    g_process.udp_stop.store(false);
    // udp_running is set before the thread starts, so a second call cannot start another. The
    // thread clears it itself on exit.
    g_process.udp_running.store(true);
    g_process.udp_thread = std::make_unique<std::thread>(UdpThread);
    return 1;
  }
  if (g_process.udp_thread == nullptr) return 0;
  g_process.udp_stop.store(true);
  g_process.udp_thread->join();
  g_process.udp_thread.reset();
  return 1;
}

int Acses_OpenFirewallPort(std::uint16_t port, int which) {
  // Two remembered ports, chosen by which; other is the one kept for the other slot. For example,
  // kept 5000, other 6000 and port 5001 delete 5000 and add 5001. With port 6000, 5000 is deleted
  // and nothing is added, since 6000 is already open.
  std::uint16_t& kept = g_process.firewall_ports[which != 0];
  const std::uint16_t other = g_process.firewall_ports[which == 0];
  int result = 0;
  if (kept != 0 && kept != port && kept != other) {
    const std::string old = std::to_string(kept);
    const std::string_view args[] = {"netsh.exe", "firewall", "delete", "portopening", "UDP", old};
    result = plat::RequestDetachedProgram("netsh.exe", args);
    kept = 0;
  }
  if (port != 0 && port != kept && port != other) {
    const std::string text = std::to_string(port);
    const std::string_view args[] = {"netsh.exe", "firewall", "add", "portopening", "UDP", text,
                                     "\"Q4700 PTC-ACSES\""};
    result = plat::RequestDetachedProgram("netsh.exe", args);
  }
  kept = port;
  // The result of the last program request, or 0 when none was needed.
  return result;
}

bool Acses_Answers(int slot) {
  const UdpSettings& u = g_process.udp;
  if (!u.replies_on || slot >= kSlots) return false;
  const bool even_odd = std::atomic_ref<std::uint8_t>(g_shared->tx.even_odd).load(std::memory_order_relaxed) != 0;
  // For example, with answered_parity 0 and slot_share 50, only odd slots are answered. A share of
  // 25 or less also drops slots with bit 1 set, leaving 1, 5, 9 and so on. Over 50, with even_odd
  // clear, every slot is answered. even_odd sits in the shared tx block and is read through
  // atomic_ref.
  if ((u.slot_share <= 50 || even_odd) && (slot & 1) != 1 - u.answered_parity) return false;
  if (u.slot_share <= 25 && (slot & 2) != 0) return false;
  return true;
}

void Acses_BuildSlotReply(int slot, std::uint8_t (&out)[kReplyBytes]) {
  std::memset(out, 0, sizeof out);
  const UdpSettings& u = g_process.udp;
  out[0] = u.h0;
  Header(out, slot);
  WriteBe32(out + 29, kRadioBytes);
  std::uint8_t* radio = out + 33;
  const GunwaleTxShared& tx = g_shared->tx;
  const std::int32_t rows = tx.columns > 0 ? tx.rows : 0;
  for (std::size_t k = 0; k < kRadioBytes; ++k) {
    const std::size_t at = kPayloadFirst + k;
    // Radio bytes come from the canned rows starting at kPayloadFirst; positions past the last
    // row, or every position when columns is not positive, stay zero.
    radio[k] = static_cast<std::int32_t>(at) < rows ? tx.canned[at] : 0;
  }
  // Type 5, then the slot and the sequence three times each, so the far end can vote. These are
  // the offsets Vote8 and Vote16 read in reports.
  radio[3] = 5;
  for (std::size_t at : {4, 7, 10}) radio[at] = static_cast<std::uint8_t>(slot);
  for (std::size_t at : {5, 8, 11}) WriteBe16(radio + at, u.reply_sequence);
  // CRC16 over the first 115 radio bytes is stored after them; CRC32 over the first 150 datagram
  // bytes closes the datagram.
  WriteBe16(radio + 115, Acses_Crc16(radio, 115));
  WriteBe32(out + 150, Acses_Crc32(out, 150));
}

void Acses_BuildStatus(int slot, std::uint8_t (&out)[kStatusBytes]) {
  std::memset(out, 0, sizeof out);
  out[0] = 2;
  // Slot byte mapping: 0 becomes 48, a slot of kSlots or more becomes 0, and the rest drop by one,
  // so slot 8 is sent as 7.
  Header(out, slot == 0 ? 48 : (slot >= kSlots ? 0 : slot - 1));
  WriteBe32(out + 33, Acses_Crc32(out, 33));
}

void Acses_HandleReport(const std::uint8_t* r) {
  AcsesSlotStats& st = g_shared->stats;
  const int h = std::min<int>(r[6], kSlots - 1);
  // A report whose slot does not move forward (47 then 0, or a repeat of the same slot) closes the
  // window. The current counts are added to the totals, copied to last, and cleared. No window
  // closes before the first report, when previous_hslot is 255.
  if (st.previous_hslot != 255 && static_cast<std::int8_t>(h - st.previous_hslot) <= 0) {
    for (int i = 0; i < kSlots; ++i) {
      st.bit_errors_tot[i] += st.bit_errors_cur[i];
      st.correct_tot[i] += st.correct_cur[i];
      st.bad_tot[i] += st.bad_cur[i];
      st.good_tot[i] += st.good_cur[i];
    }
    std::memcpy(st.bit_errors_last, st.bit_errors_cur, sizeof st.bit_errors_cur);
    std::memcpy(st.correct_last, st.correct_cur, sizeof st.correct_cur);
    std::memcpy(st.bad_last, st.bad_cur, sizeof st.bad_cur);
    std::memcpy(st.good_last, st.good_cur, sizeof st.good_cur);
    std::memset(st.bit_errors_cur, 0, sizeof st.bit_errors_cur);
    std::memset(st.correct_cur, 0, sizeof st.correct_cur);
    std::memset(st.bad_cur, 0, sizeof st.bad_cur);
    std::memset(st.good_cur, 0, sizeof st.good_cur);
    ++st.windows;
    st.lost_at_close = st.total_lost;
  }
  std::uint32_t lost = 0;
  int pslot = -1, ptype = -1, sequence = -1, crc = 0;
  double ber = -1.0;
  unsigned err = 0;
  if (ReadBe32(r + kReportLengthField) != kRadioBytes) {
    // A wrong length sets only 0x40 and leaves the slot, type, sequence and CRC at their defaults,
    // with a BER of -1.
    err = 0x40;
  } else {
    pslot = Vote8(r, 36, 39, 42);
    if (pslot != h) err |= 0x10;
    ptype = r[35];
    if (ptype != 2 && ptype != 5) err |= 0x20;
    // The low three bits of 2 and 5 are complements, so the two distances add to 3 and never tie.
    // For example, type 3 is 1 bit from 2 and 2 bits from 5, so it counts as type 2.
    const int near2 = std::popcount(static_cast<unsigned>((ptype ^ 2) & 7));
    const int near5 = std::popcount(static_cast<unsigned>((ptype ^ 5) & 7));
    const int nearer = near2 < near5 ? 2 : 5;
    sequence = Vote16(r, 37, 40, 43);
    if (sequence == -1) err |= 0x08;
    ReportLoss(st, sequence, nearer, lost, err);
    st.total_lost = AddLost(st.total_lost, lost);
    std::uint32_t errors = 0, correct = 0;
    ber = Acses_PacketBer(r + kReportBerFirst, kReplyBytes - kReportBerFirst, &errors, &correct);
    // The bit counts replace earlier ones for this slot within the window rather than adding to
    // them.
    st.bit_errors_cur[h] = errors;
    st.correct_cur[h] = correct;
    if (errors > 0) err |= 0x02;
    crc = Acses_Crc16(r + kReportPacket, kReportCrc - kReportPacket) == ReadBe16(r + kReportCrc);
    if (!crc) err |= 0x01;
  }
  if (err != 0) {
    ++st.bad_cur[h];
  } else {
    ++st.good_cur[h];
  }
  st.previous_hslot = static_cast<std::uint8_t>(h);
  // A failed vote stores -1 here, so the next report counts no loss.
  st.previous_sequence = sequence;
  const EthRecord record = {lost, h, pslot, ptype, sequence, ber * 100.0, crc, err, static_cast<std::int8_t>(r[27])};
  Acses_EthLogRecord(g_shared->eth_log, g_process.eth_previous_ms, record);
}

void Acses_SlotMap(char mode, float* pct48, char sel, std::uint32_t* tot_bad, std::uint32_t* tot_good, int* lost,
                   std::uint32_t* windows, float* pct_bad, float* pct_bit_err) {
  std::lock_guard lock(g_process.udp_lock);
  AcsesSlotStats& st = g_shared->stats;
  // Mode -1 clears every counter and restores the "no previous report" markers, so the next report
  // neither closes a window nor counts loss.
  if (mode == -1) {
    std::memset(&st, 0, sizeof st);
    st.previous_sequence = -1;
    st.previous_hslot = 255;
    return;
  }
  if (sel != kSlots) return;
  std::uint64_t bad = 0, good = 0, bad_last = 0, good_last = 0, err_last = 0, cor_last = 0;
  for (int i = 0; i < kSlots; ++i) {
    if (pct48 != nullptr) {
      // Per-slot percentages over closed windows: bit errors in mode 1, bad packets otherwise.
      pct48[i] = mode == 1 ? Percent(st.bit_errors_tot[i], st.correct_tot[i]) : Percent(st.bad_tot[i], st.good_tot[i]);
    }
    bad += st.bad_tot[i];
    good += st.good_tot[i];
    bad_last += st.bad_last[i];
    good_last += st.good_last[i];
    err_last += st.bit_errors_last[i];
    cor_last += st.correct_last[i];
  }
  if (tot_bad != nullptr) *tot_bad = static_cast<std::uint32_t>(bad);
  if (tot_good != nullptr) *tot_good = static_cast<std::uint32_t>(good);
  if (lost != nullptr) *lost = st.lost_at_close;
  if (windows != nullptr) *windows = st.windows;
  // Unlike Percent, an empty last window gives 0 here, not -1.
  auto pct = [](double a, double b) { return a + b == 0.0 ? 0.0f : static_cast<float>(100.0 * a / (a + b)); };
  if (pct_bad != nullptr) *pct_bad = pct(static_cast<double>(bad_last), static_cast<double>(good_last));
  if (pct_bit_err != nullptr) *pct_bit_err = pct(static_cast<double>(err_last), static_cast<double>(cor_last));
}

}  // namespace gunwale
