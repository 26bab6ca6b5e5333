#include "options/p25/frame_sync.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <span>

#include "options/p25/p25_frame.h"
#include "options/p25/vocoder.h"
#include "options/p25/voice_loop.h"

namespace p25 {
namespace {

constexpr std::uint64_t kWindowMask = (1ull << kFrameSyncBits) - 1;
// A window with fewer wrong bits than this is the sync.
constexpr int kSyncWrongBitsLimit = 3;

// A run of frame-buffer bits, both ends included.
struct Run {
  std::uint16_t first;
  std::uint16_t last;
};

// One text field: its runs of bits, written 4 bits a hex digit (status
// symbols 2 bits a digit, 0 to 3), followed by its separator.
struct Field {
  std::span<const Run> runs;
  std::uint8_t digit_bits;
  const char* after;
};

// Status symbols sit at 70-71 and every 72 bits after.
template <std::size_t kCount>
constexpr std::array<Run, kCount> StatusRuns() {
  std::array<Run, kCount> runs{};
  for (std::size_t k = 0; k < kCount; ++k) {
    runs[k] = {static_cast<std::uint16_t>(70 + 72 * k), static_cast<std::uint16_t>(71 + 72 * k)};
  }
  return runs;
}

constexpr Run kNac[] = {{48, 59}};
constexpr Run kDuid[] = {{60, 63}};
constexpr auto kStatus2 = StatusRuns<2>();
constexpr auto kStatus6 = StatusRuns<6>();
constexpr auto kStatus11 = StatusRuns<11>();
constexpr auto kStatus24 = StatusRuns<24>();

// Header.
constexpr Run kHeaderA[] = {{378, 379}, {392, 397}, {410, 415}, {428, 429}};
constexpr Run kHeaderB[] = {{356, 357}, {360, 361}, {374, 377}};
constexpr Run kHeaderC[] = {{114, 119}, {132, 137}, {152, 157}, {170, 175}, {188, 193}, {206, 211},
                            {226, 231}, {244, 249}, {262, 267}, {280, 285}, {300, 305}, {318, 323}};
constexpr Run kHeaderD[] = {{432, 435}, {448, 453}, {466, 471}};
constexpr Run kHeaderE[] = {{336, 341}, {354, 355}};
constexpr Field kHeaderLine[] = {
    {kNac, 4, ","},      {kDuid, 4, ","},     {{}, 4, ","},        {kStatus11, 2, ","},
    {{}, 4, ",,"},       {kHeaderA, 4, ","},  {kHeaderB, 4, ","},  {kHeaderC, 4, ","},
    {kHeaderD, 4, ","},  {kHeaderE, 4, ","},
};

// LDU1, up to the end of its low-speed data (the pending part).
constexpr Run kLdu1First[] = {{410, 415}, {420, 421}};
constexpr Run kLdu1Second[] = {{422, 425}, {432, 435}};
constexpr Run kLdu1Rest[] = {{436, 437}, {442, 447}, {600, 605}, {610, 615}, {620, 625}, {630, 635},
                             {788, 789}, {792, 795}, {800, 805}, {810, 815}, {820, 825}};
constexpr Run kLowSpeed0[] = {{1546, 1553}};
constexpr Run kLowSpeed1[] = {{1562, 1569}};
constexpr Field kLdu1Line[] = {
    {kNac, 4, ","},        {kDuid, 4, ","},      {kLdu1First, 4, ""}, {kLdu1Second, 4, ""},
    {kLdu1Rest, 4, ","},   {kStatus24, 2, ","},  {kLowSpeed0, 4, ""}, {kLowSpeed1, 4, ""},
};
// The LDU1 columns left empty when an LDU2 arrives without its LDU1.
constexpr Field kMissingLdu1Line[] = {
    {kNac, 4, ","}, {kDuid, 4, ","}, {{}, 4, ","}, {{}, 4, ","},
};

// LDU2, appended to the pending LDU1 text.
constexpr Run kLdu2KeyId[] = {{990, 993}, {998, 1003}, {1010, 1015}};
constexpr Run kLdu2Algorithm[] = {{978, 983}, {988, 989}};
constexpr Run kLdu2Indicator[] = {{410, 415}, {420, 425}, {432, 437}, {442, 447}, {600, 605},
                                  {610, 615}, {620, 625}, {630, 635}, {788, 789}, {792, 795},
                                  {800, 805}, {810, 815}, {820, 825}};
constexpr Field kLdu2Part[] = {
    {kLowSpeed0, 4, ""},     {kLowSpeed1, 4, ","},      {kStatus24, 2, ","},
    {kLdu2KeyId, 4, ","},    {kLdu2Algorithm, 4, ","},  {kLdu2Indicator, 4, ",,,"},
};

// Terminators.
constexpr Field kTerminatorLine[] = {
    {kNac, 4, ","}, {kDuid, 4, ","}, {{}, 4, ","}, {kStatus2, 2, ",,,,,,,,"},
};
constexpr Run kTdulcFirst[] = {{114, 121}};
constexpr Run kTdulcSecond[] = {{122, 125}, {138, 141}};
constexpr Run kTdulcRest[] = {{144, 151}, {164, 175}, {188, 199}, {212, 213}, {216, 225}, {238, 249}};
constexpr Field kTdulcLine[] = {
    {kNac, 4, ""},          {kDuid, 4, ""},        {kTdulcFirst, 4, ""},
    {kTdulcSecond, 4, ""},  {kTdulcRest, 4, ","},  {kStatus6, 2, ",,,,,,,,"},
};

// Character of the DUID digit in a line ("%10i," and three NAC digits and a comma before it).
constexpr std::size_t kDuidColumn = 15;

class LineWriter {
 public:
  explicit LineWriter(FrameDecoderState& st, std::size_t start = 0) : st_(st), length_(start) {}

  void Counter(std::int32_t counter) {
    const int written = std::snprintf(st_.text + length_, Room(), "%10i,", counter);
    if (written > 0) length_ = std::min(length_ + static_cast<std::size_t>(written), Limit());
  }

  void Fields(std::span<const Field> fields) {
    for (const Field& field : fields) {
      unsigned value = 0, bits = 0;
      for (const Run& run : field.runs) {
        for (unsigned b = run.first; b <= run.last; ++b) {
          value = (value << 1) | (st_.frame[b] & 1u);
          if (++bits == field.digit_bits) {
            Put("0123456789ABCDEF"[value]);
            value = bits = 0;
          }
        }
      }
      for (const char* c = field.after; *c != '\0'; ++c) Put(*c);
    }
  }

  std::size_t length() const { return length_; }

 private:
  // A line and its terminating NUL fit one queue message (at most 255 bytes).
  static constexpr std::size_t Limit() { return opt::kShmMaxMessage - 1; }
  std::size_t Room() const { return Limit() + 1 - length_; }
  void Put(char c) {
    if (length_ < Limit()) st_.text[length_++] = c;
  }

  FrameDecoderState& st_;
  std::size_t length_;
};

// Every line goes on the queue with its terminating NUL.
void QueueText(FrameDecoderState& st, std::size_t length, const opt::Shm_Queue& q) {
  st.text[length] = '\0';
  opt::Shm_QueuePut(q, st.text, static_cast<unsigned>(length + 1));
}

// A trunking block or packet frame carries no line: an empty text (a lone
// NUL), so the front end never takes a stale line for it.
void QueueEmpty(const opt::Shm_Queue& q) { opt::Shm_QueuePut(q, "", 1); }

void QueuePendingLdu1(FrameDecoderState& st, const opt::Shm_Queue& q) {
  if (st.pending_ldu1 != 0) QueueText(st, st.pending_ldu1, q);
  st.pending_ldu1 = 0;
}

void WriteLine(FrameDecoderState& st, std::span<const Field> fields, const opt::Shm_Queue& q) {
  LineWriter line(st);
  line.Counter(st.frame_counter);
  line.Fields(fields);
  QueueText(st, line.length(), q);
}

void CompleteLdu2(FrameDecoderState& st, const opt::Shm_Queue& q) {
  std::size_t start = st.pending_ldu1;
  if (start == 0) {
    LineWriter prefix(st);
    prefix.Counter(st.frame_counter);
    prefix.Fields(kMissingLdu1Line);
    start = prefix.length();
  } else {
    LineWriter duid(st, kDuidColumn);
    duid.Fields(std::span<const Field>(kLdu1Line).subspan(1, 1));
  }
  LineWriter line(st, start);
  line.Fields(kLdu2Part);
  QueueText(st, line.length(), q);
  st.pending_ldu1 = 0;
}

// A whole frame is in the buffer: its line goes on the queue.
void CompleteFrame(FrameDecoderState& st, const opt::Shm_Queue& q) {
  st.bits_since_frame = 0;
  switch (static_cast<Duid>(st.duid)) {
    case Duid::kHeader:
      st.pending_ldu1 = 0;
      WriteLine(st, kHeaderLine, q);
      break;
    case Duid::kTerminator:
      QueuePendingLdu1(st, q);
      WriteLine(st, kTerminatorLine, q);
      break;
    case Duid::kTerminatorWithLc:
      QueuePendingLdu1(st, q);
      WriteLine(st, kTdulcLine, q);
      break;
    case Duid::kLdu1: {
      LineWriter line(st);
      line.Counter(st.frame_counter);
      line.Fields(kLdu1Line);
      st.pending_ldu1 = static_cast<std::uint32_t>(line.length());
      break;
    }
    case Duid::kLdu2:
      CompleteLdu2(st, q);
      break;
    case Duid::kTrunkingBlock:
    case Duid::kPacketData:
      st.pending_ldu1 = 0;
      QueueEmpty(q);
      break;
  }
  if (static_cast<Duid>(st.duid) != Duid::kLdu2) ++st.frame_counter;
}

bool IsValidDuid(std::int32_t duid) {
  switch (static_cast<Duid>(duid)) {
    case Duid::kHeader:
    case Duid::kTerminator:
    case Duid::kLdu1:
    case Duid::kTrunkingBlock:
    case Duid::kLdu2:
    case Duid::kPacketData:
    case Duid::kTerminatorWithLc:
      return true;
  }
  return false;
}

// Header, voice and terminator frames go to the voice loop.
bool OffersToVoiceLoop(std::int32_t duid) {
  switch (static_cast<Duid>(duid)) {
    case Duid::kHeader:
    case Duid::kTerminator:
    case Duid::kLdu1:
    case Duid::kLdu2:
    case Duid::kTerminatorWithLc:
      return true;
    default:
      return false;
  }
}

std::uint32_t FieldValue(const FrameDecoderState& st, std::uint32_t first, std::uint32_t count) {
  std::uint32_t value = 0;
  for (std::uint32_t b = first; b < first + count; ++b) value = (value << 1) | st.frame[b];
  return value;
}

void LeaveSync(FrameDecoderState& st) {
  st.in_sync = false;
  st.duid = -2;
  st.window = 0;
  st.window_bits = 0;
}

// Sync search, one bit: true when the window now holds the sync.
bool SearchBit(FrameDecoderState& st, std::uint8_t bit) {
  st.window = ((st.window << 1) | bit) & kWindowMask;
  if (st.window_bits < kFrameSyncBits) ++st.window_bits;
  if (st.window_bits < kFrameSyncBits) return false;
  if (std::popcount(st.window ^ kFrameSync) >= kSyncWrongBitsLimit) return false;
  for (std::uint32_t b = 0; b < kFrameSyncBits; ++b) {
    st.frame[b] = static_cast<std::uint8_t>((st.window >> (kFrameSyncBits - 1 - b)) & 1);
  }
  st.in_sync = true;
  st.duid = -2;
  st.fill = kFrameSyncBits;
  return true;
}

// Frame length of a DUID, kept within the frame buffer.
std::uint32_t FrameLength(const std::int32_t* frame_bits, std::int32_t duid) {
  const std::int32_t bits = frame_bits[duid];
  return static_cast<std::uint32_t>(std::clamp<std::int32_t>(bits, kNidEnd, kMaxFrameBits));
}

}  // namespace

void Frame_DecoderReset(FrameDecoderState& st) {
  LeaveSync(st);
  st.length = st.fill = 0;
  st.frame_counter = 0;
  st.pending_ldu1 = 0;
  st.bits_since_frame = 0;
}

namespace {

bool IsTerminator(std::int32_t duid) {
  return duid == static_cast<std::int32_t>(Duid::kTerminator) ||
         duid == static_cast<std::int32_t>(Duid::kTerminatorWithLc);
}

// A complete frame for the trunked-site emulation: its trunking blocks, and
// the terminator that ends a call.
void OfferToTrunking(FrameDecoderState& st, const TrunkHooks* trunk) {
  if (trunk == nullptr) return;
  if (st.duid == static_cast<std::int32_t>(Duid::kTrunkingBlock)) trunk->tsbk(st.frame);
  if (IsTerminator(st.duid) && trunk->in_call()) {
    trunk->release();
    st.bits_since_frame = 0;
  }
}

void DecodeBits(FrameDecoderState& st, const std::int32_t* frame_bits, const std::uint8_t* bits,
                std::uint32_t n, const opt::Shm_Queue& q, FrameOffer offer, const TrunkHooks* trunk) {
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint8_t bit = bits[k] & 1u;
    if (!st.in_sync) {
      SearchBit(st, bit);
      continue;
    }
    st.frame[st.fill++] = bit;
    if (st.duid == -2) {
      if (st.fill < kNidEnd) continue;
      st.duid = static_cast<std::int32_t>(FieldValue(st, 60, 4));
      if (!IsValidDuid(st.duid)) {
        std::fputs("Invalid DUID\n\n", stdout);
        LeaveSync(st);
        return;  // the search starts again with the next block
      }
      st.length = FrameLength(frame_bits, st.duid);
    }
    if (st.fill < st.length) continue;
    CompleteFrame(st, q);
    if (offer != nullptr && OffersToVoiceLoop(st.duid)) offer(st.frame, st.length);
    OfferToTrunking(st, trunk);
    LeaveSync(st);
  }
}

}  // namespace

void Frame_Decode(FrameDecoderState& st, const std::int32_t* frame_bits, const std::uint8_t* bits,
                  std::uint32_t n, const opt::Shm_Queue& q, FrameOffer offer, const TrunkHooks* trunk) {
  st.bits_since_frame += n;
  DecodeBits(st, frame_bits, bits, n, q, offer, trunk);
  if (trunk != nullptr && st.bits_since_frame > kCallLostBits && trunk->in_call()) {
    trunk->lost();
    st.bits_since_frame = 0;
  }
}

namespace {
constinit FrameDecoderState g_decoder{};

// A complete header, voice or terminator frame: to the voice loop, and an
// LDU's voice bits to the vocoder.
void OfferFrame(const std::uint8_t* frame, std::uint32_t nBits) {
  P25_OfferVoiceLoopFrame(frame, nBits);
  P25_VocOfferFrame(frame, nBits);
}
}  // namespace

void P25_FrameDecodeInit() {
  Frame_DecoderReset(g_decoder);
  opt::Shm_QueueOpen(g_process.frame_queue, kFrameDecodeQueue);
}

void P25_DecodeFrames(const std::uint8_t* bits, std::uint32_t n) {
  static constexpr TrunkHooks kTrunkHooks = {P25Trk_ReceiveTsbk, P25Trk_InCall, P25Trk_ReceiveTerminator,
                                              P25Trk_ReceiveSilence};
  Frame_Decode(g_decoder, g_shared->duid_frame_bits, bits, n, g_process.frame_queue,
               OfferFrame, &kTrunkHooks);
}

int P25_FramesReadyCount() { return static_cast<int>(opt::Shm_QueueCount(g_process.frame_queue)); }

void P25_TakeFrame(char* line) {
  if (line == nullptr) return;
  // Each call takes the line into a buffer of its own: front-end threads may
  // read the queue at the same time.
  char taken[256];
  unsigned length = 0;
  opt::Shm_QueueGet(g_process.frame_queue, taken, &length);
  if (length == 0) return;
  // A line queued without its NUL (by an older writer) is terminated here.
  if (taken[length - 1] != '\0') taken[length++] = '\0';
  std::memcpy(line, taken, length);
}

}  // namespace p25
