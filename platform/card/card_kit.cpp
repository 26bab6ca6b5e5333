// The device kit stand-in and its simulated card.
//
// The simulated card's FPGA has one register file in BAR 0, laid out in runs
// of registers two words apart; host writes to read-only words have no
// effect. A transfer is started by the kit's DMA registers; when it is done
// the card sets bit 0 of the direction's status word, and the host clears it
// again by writing 1 to the direction's start word.
#include "platform/card/card_kit.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/card/card_sim.h"

namespace cardkit {
namespace {

constexpr std::uint32_t kWords = 1024;  // register file of BAR 0, in words
constexpr std::uint32_t kDmaRegisters = 32;

// The FPGA's address runs: first word, number of registers, host-writable.
struct RegisterRun {
  std::uint32_t first_word;
  std::uint32_t count;
  bool writable;
};
constexpr std::array<RegisterRun, 9> kRuns{{
    {0x000, 1, false},
    {0x080, 9, true},
    {0x092, 11, false},
    {0x140, 16, true},
    {0x160, 4, false},
    {0x200, 11, true},
    {0x216, 2, false},
    {0x2C0, 23, true},
    {0x2EE, 12, false},
}};

enum class WordKind { kNone, kReadOnly, kReadWrite };

WordKind KindOf(std::uint32_t word) {
  for (const RegisterRun& run : kRuns) {
    if (word < run.first_word) continue;
    const std::uint32_t delta = word - run.first_word;
    if (delta % 2 == 0 && delta / 2 < run.count) {
      return run.writable ? WordKind::kReadWrite : WordKind::kReadOnly;
    }
  }
  return WordKind::kNone;
}

// Start and status words of the two directions (registers 1, 2, 10, 11).
constexpr std::uint32_t kTxStartWord = 0x080;
constexpr std::uint32_t kRxStartWord = 0x082;
constexpr std::uint32_t kTxStatusWord = 0x092;
constexpr std::uint32_t kRxStatusWord = 0x094;

// Kit DMA registers.
constexpr std::uint32_t kTxAddrFirst = 7, kTxAddrSecond = 8, kTxLength = 9, kTxGo = 10;
constexpr std::uint32_t kRxAddrFirst = 13, kRxAddrSecond = 14, kRxLength = 15, kRxGo = 16;
constexpr std::uint32_t kGoValue = 20;

constexpr std::uint32_t kFirmwareBlockWords = 16000;

// Sample rates at which the card's FIFOs fill and drain.
constexpr double kRxIqRate = 208000.0;
constexpr double kRxMeterRate = 100000.0;
constexpr double kTxRate = 240000.0;
constexpr std::uint32_t kRxSampleModeWord = 0x084;  // register 3: 1 = meter samples

using Clock = std::chrono::steady_clock;

// A finished transfer's status bit: it rises when the transfer's samples
// would have passed at the stream's rate, or after a number of host reads of
// its word when a test asks for that.
struct PendingStatus {
  bool pending = false;
  int reads_left = 0;          // read-counted rise; < 0: never rises
  Clock::time_point ready_at;  // timed rise
  Clock::time_point stream_end;  // where the direction's sample clock stands
};

struct Card {
  std::mutex lock;
  KitSettings settings{0, 34, 2048, 0x100000, 1, 1000};
  bool software = false;
  bool board = false;
  std::uint32_t boards_found = 0;
  std::FILE* log = nullptr;

  std::array<std::uint32_t, kWords> words{};
  std::array<std::uint32_t, kWords> read_counts{};
  std::array<std::uint32_t, kDmaRegisters> dma{};
  std::map<std::uintptr_t, std::uint32_t> locked;  // host address -> bytes

  std::vector<std::uint32_t> fail_reads;
  std::vector<std::uint32_t> fail_writes;
  bool fail_dma_registers = false;
  bool fail_lock = false;
  int rise_after_reads = 0;
  bool pacing = true;
  PendingStatus tx_status;
  PendingStatus rx_status;

  bool firmware_started = false;
  std::uint32_t firmware_expected = 0;
  std::vector<std::uint32_t> firmware;
  std::uint32_t tx_transfers = 0;
  std::vector<std::uint32_t> last_tx;
  std::vector<std::uint32_t> rx_words;
  std::uint32_t rx_transfers = 0;
  std::uint32_t rx_counter = 0;

  void Log(const char* line) {
    if (log != nullptr) {
      std::fputs(line, log);
      std::fflush(log);
    }
  }
};

Card& TheCard() {
  static Card card;
  return card;
}

// Runs f on the card under its lock and returns what f returns.
template <class F>
auto WithCard(F f) {
  Card& card = TheCard();
  std::lock_guard guard(card.lock);
  return f(card);
}

bool Contains(const std::vector<std::uint32_t>& list, std::uint32_t value) {
  for (std::uint32_t v : list) {
    if (v == value) return true;
  }
  return false;
}

// Only a build with the tests carries the simulated card; elsewhere the
// driver is never found, as on a machine without the card.
bool SimRequested() {
#if Q4700_CARD_SIMULATION
  const char* value = std::getenv("Q4700_SIM_CARD");
  return value != nullptr && std::strcmp(value, "1") == 0;
#else
  return false;
#endif
}

// Host memory of a transfer, when it lies inside one locked buffer.
std::uint8_t* TransferMemory(Card& card, std::uint32_t first, std::uint32_t second,
                             std::uint32_t bytes) {
  const std::uintptr_t address =
      static_cast<std::uintptr_t>((static_cast<std::uint64_t>(second) << 32) | first);
  for (const auto& [start, size] : card.locked) {
    if (address >= start && bytes <= size && address - start <= size - bytes) {
      return reinterpret_cast<std::uint8_t*>(address);
    }
  }
  return nullptr;
}

// Ends a transfer of `samples` samples at `rate` per second (0: at once).
void Finish(Card& card, PendingStatus& status, std::uint32_t status_word, std::uint32_t samples,
            double rate) {
  status.pending = true;
  status.reads_left = card.rise_after_reads;
  if (card.rise_after_reads != 0) return;
  const Clock::time_point now = Clock::now();
  if (!card.pacing || rate <= 0.0) {
    status.ready_at = now;
  } else {
    // The direction's sample clock runs on from the end of the last
    // transfer, so that back-to-back transfers keep the exact rate.
    const auto duration = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(samples / rate));
    status.stream_end = std::max(now, status.stream_end) + duration;
    status.ready_at = status.stream_end;
  }
  if (status.ready_at <= now) {
    card.words[status_word] |= 1u;
    status.pending = false;
  }
}

// Raises a pending status bit whose time or read count has come.
void UpdateStatus(Card& card, PendingStatus& status, std::uint32_t status_word) {
  if (!status.pending) return;
  const bool rises = status.reads_left != 0 ? (status.reads_left > 0 && --status.reads_left == 0)
                                            : Clock::now() >= status.ready_at;
  if (rises) {
    card.words[status_word] |= 1u;
    status.pending = false;
  }
}

std::uint32_t SlotLow(const std::uint8_t* memory, std::uint32_t slot) {
  std::uint32_t word;
  std::memcpy(&word, memory + 8 * static_cast<std::size_t>(slot), sizeof word);
  return word;
}

void TakeTransmit(Card& card, const std::uint8_t* memory, std::uint32_t slots) {
  ++card.tx_transfers;
  std::uint32_t slot = 0;
  if (!card.firmware_started && slots > 0) {
    const std::uint32_t header = SlotLow(memory, 0);
    // The FPGA loader takes a transfer whose first word counts whole blocks
    // as the start of a download.
    if (header != 0 && header % kFirmwareBlockWords == 0) {
      card.firmware_started = true;
      card.firmware_expected = header;
    }
  }
  while (card.firmware_started && card.firmware.size() < card.firmware_expected &&
         slot < slots) {
    card.firmware.push_back(SlotLow(memory, slot++));
  }
  const bool samples = slot == 0;
  if (samples) {
    card.last_tx.clear();
    for (; slot < slots; ++slot) card.last_tx.push_back(SlotLow(memory, slot));
  }
  // The configuration loader takes firmware as fast as it comes.
  Finish(card, card.tx_status, kTxStatusWord, slots, samples ? kTxRate : 0.0);
}

void FillReceive(Card& card, std::uint8_t* memory, std::uint32_t slots) {
  ++card.rx_transfers;
  for (std::uint32_t slot = 0; slot < slots; ++slot) {
    std::uint32_t low;
    if (card.rx_words.empty()) {
      const std::uint16_t i = static_cast<std::uint16_t>(card.rx_counter);
      const std::uint16_t q = static_cast<std::uint16_t>(-static_cast<std::int32_t>(i));
      low = static_cast<std::uint32_t>(i) | (static_cast<std::uint32_t>(q) << 16);
    } else {
      low = card.rx_words[card.rx_counter % card.rx_words.size()];
    }
    ++card.rx_counter;
    const std::uint64_t value = low;
    std::memcpy(memory + 8 * static_cast<std::size_t>(slot), &value, sizeof value);
  }
  const double rate = card.words[kRxSampleModeWord] == 1 ? kRxMeterRate : kRxIqRate;
  Finish(card, card.rx_status, kRxStatusWord, slots, rate);
}

void StartTransfer(Card& card, std::uint32_t go_register) {
  if (go_register == kTxGo) {
    std::uint8_t* memory =
        TransferMemory(card, card.dma[kTxAddrFirst], card.dma[kTxAddrSecond], card.dma[kTxLength]);
    // A transfer outside the locked memory never completes.
    if (memory != nullptr) TakeTransmit(card, memory, card.dma[kTxLength] / 8);
  } else {
    std::uint8_t* memory =
        TransferMemory(card, card.dma[kRxAddrFirst], card.dma[kRxAddrSecond], card.dma[kRxLength]);
    if (memory != nullptr) FillReceive(card, memory, card.dma[kRxLength] / 8);
  }
}

void ResetCard(Card& card) {
  card.words.fill(0);
  card.read_counts.fill(0);
  card.fail_reads.clear();
  card.fail_writes.clear();
  card.fail_dma_registers = false;
  card.fail_lock = false;
  card.rise_after_reads = 0;
  card.pacing = true;
  card.tx_status = {};
  card.rx_status = {};
  card.firmware_started = false;
  card.firmware_expected = 0;
  card.firmware.clear();
  card.tx_transfers = 0;
  card.last_tx.clear();
  card.rx_words.clear();
  card.rx_transfers = 0;
  card.rx_counter = 0;
}

}  // namespace

void SetSettings(const KitSettings& settings) {
  WithCard([&](Card& card) { card.settings = settings; });
}

KitSettings Settings() {
  return WithCard([&](Card& card) { return card.settings; });
}

int InitSoftware(const std::string& log_path) {
  Card& card = TheCard();
  std::lock_guard guard(card.lock);
  if (!SimRequested()) return KIT_NO_DRIVER;
  if (card.software) return KIT_OK;
  card.log = std::fopen(log_path.c_str(), "a");
  card.software = true;
  card.Log("Kit software layer initialised (simulated card)\n");
  return KIT_OK;
}

int ReleaseSoftware() {
  Card& card = TheCard();
  std::lock_guard guard(card.lock);
  if (!card.software) return KIT_NOT_INITIALISED;
  card.Log("Kit software layer released\n");
  if (card.log != nullptr) std::fclose(card.log);
  card.log = nullptr;
  card.software = false;
  card.board = false;
  card.boards_found = 0;
  card.locked.clear();
  return KIT_OK;
}

int ScanBus(std::uint32_t* boards) {
  Card& card = TheCard();
  std::lock_guard guard(card.lock);
  if (!card.software) return KIT_NOT_INITIALISED;
  card.boards_found = 1;
  if (boards != nullptr) *boards = card.boards_found;
  card.Log("Bus scan: 1 board\n");
  return KIT_OK;
}

int InitBoard(std::uint32_t index) {
  Card& card = TheCard();
  std::lock_guard guard(card.lock);
  if (!card.software) return KIT_NOT_INITIALISED;
  if (index >= card.boards_found) {
    card.Log("Board index out of range\n");
    return KIT_FAILED;
  }
  card.board = true;
  return KIT_OK;
}

bool BarsAllocated() {
  Card& card = TheCard();
  std::lock_guard guard(card.lock);
  return card.software && card.board;
}

bool ReadWord(std::uint32_t bar, std::uint32_t word_offset, std::uint32_t* value) {
  Card& card = TheCard();
  std::lock_guard guard(card.lock);
  if (!card.board || bar != 0 || word_offset >= kWords || value == nullptr) return false;
  ++card.read_counts[word_offset];
  if (Contains(card.fail_reads, word_offset)) {
    card.Log("Register read failed\n");
    return false;
  }
  if (word_offset == kTxStatusWord) UpdateStatus(card, card.tx_status, word_offset);
  if (word_offset == kRxStatusWord) UpdateStatus(card, card.rx_status, word_offset);
  *value = KindOf(word_offset) == WordKind::kNone ? 0 : card.words[word_offset];
  return true;
}

bool WriteWord(std::uint32_t bar, std::uint32_t word_offset, std::uint32_t value) {
  Card& card = TheCard();
  std::lock_guard guard(card.lock);
  if (!card.board || bar != 0 || word_offset >= kWords) return false;
  if (Contains(card.fail_writes, word_offset)) {
    card.Log("Register write failed\n");
    return false;
  }
  if (KindOf(word_offset) != WordKind::kReadWrite) return true;  // the FPGA ignores it
  card.words[word_offset] = value;
  if (value == 1 && word_offset == kTxStartWord) card.words[kTxStatusWord] &= ~1u;
  if (value == 1 && word_offset == kRxStartWord) card.words[kRxStatusWord] &= ~1u;
  return true;
}

bool WriteDmaRegister(std::uint32_t reg, std::uint32_t value) {
  Card& card = TheCard();
  std::lock_guard guard(card.lock);
  if (!card.board || reg >= kDmaRegisters || card.fail_dma_registers) return false;
  card.dma[reg] = value;
  if ((reg == kTxGo || reg == kRxGo) && value == kGoValue) StartTransfer(card, reg);
  return true;
}

int LockDmaBuffer(DmaBuffer* buffer, void* host, std::uint32_t bytes) {
  Card& card = TheCard();
  std::lock_guard guard(card.lock);
  if (!card.software) return KIT_NOT_INITIALISED;
  if (buffer == nullptr || host == nullptr || bytes == 0 || !card.board || card.fail_lock) {
    return KIT_FAILED;
  }
  const auto address = reinterpret_cast<std::uintptr_t>(host);
  const auto wide = static_cast<std::uint64_t>(address);
  buffer->host = host;
  buffer->bytes = bytes;
  buffer->phys_first = static_cast<std::uint32_t>(wide);
  buffer->phys_second = static_cast<std::uint32_t>(wide >> 32);
  buffer->locked = 1;
  card.locked[address] = bytes;
  return KIT_OK;
}

int UnlockDmaBuffer(DmaBuffer* buffer) {
  Card& card = TheCard();
  std::lock_guard guard(card.lock);
  if (!card.software) return KIT_NOT_INITIALISED;
  if (buffer == nullptr || buffer->locked != 1) return KIT_FAILED;
  card.locked.erase(reinterpret_cast<std::uintptr_t>(buffer->host));
  buffer->locked = 0;
  return KIT_OK;
}

namespace sim {

bool Enabled() { return SimRequested(); }

void Reset() {
  WithCard([&](Card& card) { ResetCard(card); });
}

std::uint32_t PeekWord(std::uint32_t word_offset) {
  return WithCard([&](Card& card) { return word_offset < kWords ? card.words[word_offset] : 0; });
}

void PokeWord(std::uint32_t word_offset, std::uint32_t value) {
  WithCard([&](Card& card) {
    if (word_offset < kWords) card.words[word_offset] = value;
  });
}

std::uint32_t ReadCount(std::uint32_t word_offset) {
  return WithCard([&](Card& card) {
    return word_offset < kWords ? card.read_counts[word_offset] : 0;
  });
}

void FailReadsOf(std::uint32_t word_offset) {
  WithCard([&](Card& card) { card.fail_reads.push_back(word_offset); });
}

void FailWritesOf(std::uint32_t word_offset) {
  WithCard([&](Card& card) { card.fail_writes.push_back(word_offset); });
}

void FailDmaRegisters(bool fail) {
  WithCard([&](Card& card) { card.fail_dma_registers = fail; });
}

void FailBufferLock(bool fail) {
  WithCard([&](Card& card) { card.fail_lock = fail; });
}

void SetStatusRiseAfterReads(int reads) {
  WithCard([&](Card& card) { card.rise_after_reads = reads; });
}

void SetPacing(bool paced) {
  WithCard([&](Card& card) { card.pacing = paced; });
}

std::vector<std::uint32_t> FirmwareWords() {
  return WithCard([&](Card& card) { return card.firmware; });
}

std::uint32_t TransmitTransfers() {
  return WithCard([&](Card& card) { return card.tx_transfers; });
}

std::vector<std::uint32_t> LastTransmitWords() {
  return WithCard([&](Card& card) { return card.last_tx; });
}

void SetReceiveWords(const std::vector<std::uint32_t>& words) {
  WithCard([&](Card& card) {
    card.rx_words = words;
    card.rx_counter = 0;
  });
}

std::uint32_t ReceiveTransfers() {
  return WithCard([&](Card& card) { return card.rx_transfers; });
}

}  // namespace sim
}  // namespace cardkit
