// The send queues of an upper-MAC slot: 16 fixed entries each, linked into a
// free list and a queue from head (oldest) to tail, each holding words 0 to
// 22 of a Req_Pdu. The signalling queue carries control and data PDUs; the
// voice ("UPLane") queue carries a traffic slot's PDUs, taken in voice
// sequence order. Also the slot's record of uplink voice.
#pragma once

#include <cstdint>

#include "stacks/bowline/air/umac_msg.h"

namespace bowline {

inline constexpr std::uint8_t kQueueEntries = 16;
inline constexpr std::uint8_t kQueueNoEntry = 0xFF;
inline constexpr std::uint32_t kSequenceNone = 0xFFFFFFFFu;  // also "any" as a match
inline constexpr std::uint32_t kAddressAny = 0xFFFFFFFFu;

struct UMacQueueEntry {
  std::uint8_t next;      // next entry in its list; kQueueNoEntry at the end
  std::uint8_t index;     // 0..15
  std::uint8_t reserved[2];
  Req_Pdu item;
};
static_assert(sizeof(UMacQueueEntry) == 96);

struct UMacQueue {
  UMacQueueEntry entries[kQueueEntries];
  std::uint8_t free_head;  // first free entry
  std::uint8_t head;       // oldest queued entry
  std::uint8_t tail;       // newest queued entry
  std::uint8_t reserved;
};
static_assert(std::is_trivially_copyable_v<UMacQueue>);

// Which entries an operation may take.
enum class QueueClass : std::uint8_t {
  kSignalling = 0,         // kinds 1 to 4 and any kind outside 1 to 11
  kSignallingNoAnswer = 1, // as 0, but kinds 1 and 2 only without answer slots (a grant is active)
  kVoiceHeader = 2,        // kinds 5 and 7
  kLayer3Voice = 3,        // kinds 5, 6, 7 (sequence look-ups)
  kVoicePayload = 4,       // kinds 6 and 8
  kTerminator = 5,         // kind 11
  kFullLc = 6,             // kind 9
  kReverseChannel = 7,     // kind 10
};

// What the generators do with a class, from Raw_Queue_Classify.
enum QueueClassification : std::uint8_t {
  QueueClassification_TakeNext = 0,   // far away: take the next entry
  QueueClassification_Nothing = 1,    // nothing of the class, or ahead: wait
  QueueClassification_Old = 2,        // old or current entries: remove them first
  QueueClassification_InOrder = 3,    // the next sequence, or no sequence yet: take it
  QueueClassification_Layer3 = 4,     // a layer-3 PDU without sequence: give it priority
};

// The successor of a voice sequence number: 1, 2, ... 0xFFFFFFFE, 1.
constexpr std::uint32_t NextVoiceSequence(std::uint32_t s) { return s >= 0xFFFFFFFEu ? 1u : s + 1u; }

// What a queue operation reports: confirms of removed entries and trace
// texts. The upper MAC implements it.
class UMacQueueHost {
 public:
  virtual void Raw_Send_Confirm(std::uint32_t handle, std::int32_t result, std::uint32_t extra) = 0;
  virtual void Trace_Text(const char* text) = 0;

 protected:
  ~UMacQueueHost() = default;
};

// The queue operations of one slot.
class CUMacQueueOps {
 public:
  CUMacQueueOps(UMacQueueHost& host, std::uint32_t slot) : host_(host), slot_(slot) {}

  static void Raw_Queue_Init(UMacQueue& queue);
  bool Raw_Queue_Add(UMacQueue& queue, const Req_Pdu& item);
  // match: an address for signalling classes (0 and all ones: any), a
  // sequence for voice classes (all ones: any).
  bool Raw_Queue_Take(UMacQueue& queue, Req_Pdu& out, QueueClass cls, std::uint32_t match);
  std::uint32_t Raw_Queue_Get_VoiceSequence(UMacQueue& queue, QueueClass cls, bool skip_zero);
  QueueClassification Raw_Queue_Classify(UMacQueue& queue, QueueClass cls, std::uint32_t current);
  void Raw_Queue_Remove_Old(UMacQueue& queue, QueueClass cls, std::uint32_t sequence, bool outdated);
  bool Raw_Queue_Replace_QuededMsgWithPriority(UMacQueue& queue, std::uint32_t slot_sequence,
                                               Req_Pdu& out, QueueClass cls);
  void Raw_Queue_Flush(UMacQueue& queue);

 private:
  void TraceMismatch(const char* format);
  void ConfirmRemoved(const Req_Pdu& item, std::int32_t result);

  UMacQueueHost& host_;
  std::uint32_t slot_;
};

// ---- Uplink voice record ---------------------------------------------------

inline constexpr std::uint32_t kVoiceRecordFrames = 504;
inline constexpr std::uint32_t kVoiceFrameBytes = 27;  // one burst: three 72-bit vocoder frames
inline constexpr std::uint32_t kSuperframeBursts = 6;

struct VoiceRecord {
  std::uint8_t frames[kVoiceRecordFrames][32];
  std::uint32_t held;              // frame places in use
  std::uint32_t highest_sequence;  // highest voice sequence stored
};
static_assert(sizeof(VoiceRecord) == 504 * 32 + 8);

// The silence burst: the vocoder's silence frame three times.
inline constexpr std::uint8_t kSilenceVocoderFrame[9] = {0xF9, 0xDD, 0xF9, 0x53, 0x37,
                                                         0x7D, 0x19, 0x5F, 0x77};

// Records a voice header (starts a new record) or a voice burst by its
// sequence: gaps of up to 6 bursts are filled with silence, a jump of more
// than 7 starts again at a burst A.
void Raw_Voice_Record_Store(VoiceRecord& record, const Req_Pdu& item, UMacQueueHost& host);
// Stores one burst at `place`, dropping the oldest superframe while the
// place is beyond the record.
void Raw_Voice_Record_Put(VoiceRecord& record, std::uint32_t place, const std::uint8_t* frame,
                          std::uint32_t sequence, UMacQueueHost& host);

}  // namespace bowline
