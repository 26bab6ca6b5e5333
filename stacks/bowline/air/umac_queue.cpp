/*
 * Keeps the fixed 16-entry send queues of an upper-MAC slot and chooses what goes out next. Add
 * appends at the tail from a free list. Take walks from the oldest entry and returns either the
 * first signalling entry its class accepts or the voice entry with the lowest sequence. The
 * sequence look-up, classify, remove-old and replace operations build on those two. Each walk
 * counts its steps and treats more than 17 as a broken chain, and entries removed with a non-zero
 * handle are confirmed to the host. The second half stores uplink voice bursts into a record by
 * sequence and fills gaps with silence.
 */
#include "stacks/bowline/air/umac_queue.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace bowline {

namespace {

// A walk of more entries than this means a corrupted link chain.
inline constexpr std::uint32_t kWalkLimit = 17;

// Voice kinds form one contiguous range; Take handles every other kind as signalling.
constexpr bool IsVoiceKind(std::uint32_t kind) {
  return kind >= PayLoadRequest_Voice_Header && kind <= PayLoadRequest_Voice_Terminator;
}

// Voice kinds of each voice class (bit = kind).
constexpr std::uint32_t VoiceKindsOf(QueueClass cls) {
  // kTerminator's mask holds only bit 11, so only kind 11 matches it. The two signalling classes
  // get 0, so no voice kind matches them, and the final return 0 covers any value outside the
  // listed enumerators.
  switch (cls) {
    case QueueClass::kSignalling:
    case QueueClass::kSignallingNoAnswer: return 0;
    case QueueClass::kVoiceHeader: return 1u << 5 | 1u << 7;
    case QueueClass::kLayer3Voice: return 1u << 5 | 1u << 6 | 1u << 7;
    case QueueClass::kVoicePayload: return 1u << 6 | 1u << 8;
    case QueueClass::kTerminator: return 1u << 11;
    case QueueClass::kFullLc: return 1u << 9;
    case QueueClass::kReverseChannel: return 1u << 10;
  }
  return 0;
}

// The voice-range test runs first, so the shift amount is only ever a voice kind, and non-voice
// kinds never match a voice class.
constexpr bool InVoiceClass(QueueClass cls, std::uint32_t kind) {
  return IsVoiceKind(kind) && (VoiceKindsOf(cls) >> kind & 1u) != 0;
}

constexpr bool IsValidAddress(std::uint32_t a) { return a != 0 && a != kAddressAny; }

// Whether a signalling class takes this (signalling) entry.
bool SignallingTakes(QueueClass cls, const Req_Pdu& item) {
  // kSignalling accepts every signalling entry. kSignallingNoAnswer refuses only a Csbk or Usbd
  // that reserves answer slots; every other kind passes whatever its answer_slots, so a UDT with
  // answer slots is still taken. Voice classes accept nothing here.
  if (cls == QueueClass::kSignalling) return true;
  if (cls != QueueClass::kSignallingNoAnswer) return false;
  const bool awaits_answer_kind = item.kind == PayLoadRequest_Csbk || item.kind == PayLoadRequest_Usbd;
  return !awaits_answer_kind || item.answer_slots == 0;
}

// Removes entry at from the chain given its predecessor prev, which is kQueueNoEntry when at is
// the head, and moves head and tail as needed; removing the only entry leaves both kQueueNoEntry.
// The freed entry's handle, type and kind are cleared and it is pushed on the head of the free
// list, so the next Add reuses it first.
void Unlink(UMacQueue& q, std::uint8_t prev, std::uint8_t at) {
  UMacQueueEntry& e = q.entries[at];
  if (prev == kQueueNoEntry) q.head = e.next; else q.entries[prev].next = e.next;
  if (q.tail == at) q.tail = prev;
  e.item.handle = 0;
  e.item.type = 0;
  e.item.kind = 0;
  e.next = q.free_head;
  q.free_head = at;
}

}  // namespace

// format must hold exactly one %u, which is filled with this object's slot number; the text is cut
// to 63 characters.
void CUMacQueueOps::TraceMismatch(const char* format) {
  char text[64];
  std::snprintf(text, sizeof text, format, static_cast<unsigned>(slot_));
  host_.Trace_Text(text);
}

void CUMacQueueOps::ConfirmRemoved(const Req_Pdu& item, std::int32_t result) {
  // A zero handle marks an entry nobody waits for, so it gets no confirm.
  if (item.handle != 0) host_.Raw_Send_Confirm(item.handle, result, 0);
}

void CUMacQueueOps::Raw_Queue_Init(UMacQueue& queue) {
  // After zeroing, the free list runs 0, 1, ... 15 and ends in kQueueNoEntry. kQueueNoEntry is
  // above every index, so the at < kQueueEntries test in every walk stops on it.
  std::memset(&queue, 0, sizeof queue);
  for (std::uint8_t i = 0; i < kQueueEntries; ++i) {
    queue.entries[i].index = i;
    queue.entries[i].next = i + 1 < kQueueEntries ? static_cast<std::uint8_t>(i + 1) : kQueueNoEntry;
  }
  queue.free_head = 0;
  queue.head = kQueueNoEntry;
  queue.tail = kQueueNoEntry;
}

bool CUMacQueueOps::Raw_Queue_Add(UMacQueue& queue, const Req_Pdu& item) {
  // A free_head of 16 or more, normally kQueueNoEntry, means all 16 entries are queued; the item
  // is traced and refused without a confirm.
  const std::uint8_t at = queue.free_head;
  if (at >= kQueueEntries) {
    char text[64];
    std::snprintf(text, sizeof text, "Raw_Queue_Add(): queue full, handle 0x%08X",
                  static_cast<unsigned>(item.handle));
    host_.Trace_Text(text);
    return false;
  }
  UMacQueueEntry& e = queue.entries[at];
  queue.free_head = e.next;
  e.item = item;
  e.next = kQueueNoEntry;
  // An empty queue has tail kQueueNoEntry, so the first entry also becomes head; otherwise it is
  // linked after the old tail, which keeps oldest-first order.
  if (queue.tail < kQueueEntries) queue.entries[queue.tail].next = at; else queue.head = at;
  queue.tail = at;
  return true;
}

// Walks from the oldest entry in one pass. In a signalling class the first signalling entry the
// class accepts wins at once; in a voice class the in-class entry with the lowest sequence wins.
// For signalling match is an address, where 0 or kAddressAny means any. For voice it is a
// sequence, where only kSequenceNone means any, so 0 matches sequence 0 alone.
bool CUMacQueueOps::Raw_Queue_Take(UMacQueue& queue, Req_Pdu& out, QueueClass cls, std::uint32_t match) {
  std::uint8_t prev = kQueueNoEntry;
  std::uint8_t best = kQueueNoEntry;
  std::uint8_t best_prev = kQueueNoEntry;
  std::uint32_t walked = 0;
  for (std::uint8_t at = queue.head; at < kQueueEntries; prev = at, at = queue.entries[at].next) {
    // More than 17 steps through at most 16 entries can only come from a loop; the queue is
    // flushed with refused confirms and nothing is returned.
    if (++walked > kWalkLimit) {
      TraceMismatch("#### Slot: %u, queue mismatch, RESET!");
      Raw_Queue_Flush(queue);
      return false;
    }
    const Req_Pdu& item = queue.entries[at].item;
    // Every class examines signalling entries; a voice class passes over them because
    // SignallingTakes refuses it.
    if (!IsVoiceKind(item.kind)) {
      // A mobile about to answer in its granted slot is not sent another PDU.
      if (IsValidAddress(match) && IsValidAddress(item.address) && item.address == match) continue;
      if (SignallingTakes(cls, item)) {
        best = at;
        best_prev = prev;
        break;
      }
      continue;
    }
    if (!InVoiceClass(cls, item.kind)) continue;
    if (match != kSequenceNone && item.voice.sequence != match) continue;
    if (best == kQueueNoEntry) {
      best = at;
      best_prev = prev;
      continue;
    }
    const Req_Pdu& held = queue.entries[best].item;
    // Among headers a voice LC header goes before a PI header whatever their sequences.
    const bool headers = cls == QueueClass::kVoiceHeader;
    const bool header_over_pi = headers && item.kind == PayLoadRequest_Voice_Header &&
                                held.kind == PayLoadRequest_Voice_PiHeader;
    const bool pi_under_header = headers && item.kind == PayLoadRequest_Voice_PiHeader &&
                                 held.kind == PayLoadRequest_Voice_Header;
    // Example: a Voice_Header of sequence 5 is held and a PI header of sequence 1 is seen;
    // pi_under_header blocks the swap, so the header is taken first. Otherwise only a strictly
    // lower sequence takes over, so on equal sequences the older entry stays.
    if (header_over_pi || (!pi_under_header && item.voice.sequence < held.voice.sequence)) {
      best = at;
      best_prev = prev;
    }
  }
  // out is written only when an entry is found; on false it is left as the caller passed it.
  if (best == kQueueNoEntry) return false;
  // The item is copied before Unlink, which clears the entry's handle, type and kind.
  out = queue.entries[best].item;
  Unlink(queue, best_prev, best);
  return true;
}

std::uint32_t CUMacQueueOps::Raw_Queue_Get_VoiceSequence(UMacQueue& queue, QueueClass cls, bool skip_zero) {
  std::uint32_t lowest = kSequenceNone;
  std::uint32_t highest = 0;
  bool any = false;
  std::uint32_t walked = 0;
  for (std::uint8_t at = queue.head; at < kQueueEntries; at = queue.entries[at].next) {
    // On a loop this look-up returns kSequenceNone but, unlike Take, leaves the queue as it is.
    if (++walked > kWalkLimit) {
      TraceMismatch("#### Slot: %u, queue mismatch, RESET!");
      return kSequenceNone;
    }
    const Req_Pdu& item = queue.entries[at].item;
    if (!InVoiceClass(cls, item.kind)) continue;
    const std::uint32_t s = item.voice.sequence;
    if (skip_zero && s == 0) continue;
    any = true;
    lowest = std::min(lowest, s);
    highest = std::max(highest, s);
  }
  if (!any) return kSequenceNone;
  // A span under 2^31 means no wrap, so the smallest value is the oldest.
  if (highest - lowest < 0x80000000u) return lowest;
  // The set has wrapped: the oldest entries are the smallest above the gap.
  host_.Trace_Text("Raw_Queue_Get_VoiceSequence(): sequence wrap");
  std::uint32_t wrapped = kSequenceNone;
  for (std::uint8_t at = queue.head, n = 0; at < kQueueEntries && n < kWalkLimit; at = queue.entries[at].next, ++n) {
    const Req_Pdu& item = queue.entries[at].item;
    if (!InVoiceClass(cls, item.kind) || (skip_zero && item.voice.sequence == 0)) continue;
    // Example: sequences 0xFFFFFFFD, 0xFFFFFFFE, 1 and 2 give lowest 1 and a span above 2^31. Only
    // the first two exceed 1 + 0x7FFFFFFF, and the smaller one, 0xFFFFFFFD, is returned as the
    // oldest.
    if (item.voice.sequence > lowest + 0x7FFFFFFFu) wrapped = std::min(wrapped, item.voice.sequence);
  }
  return wrapped;
}

QueueClassification CUMacQueueOps::Raw_Queue_Classify(UMacQueue& queue, QueueClass cls, std::uint32_t current) {
  // Zero sequences count here, so the lowest can be 0, which is reported as Layer3.
  const std::uint32_t s = Raw_Queue_Get_VoiceSequence(queue, cls, false);
  if (s == kSequenceNone) return QueueClassification_Nothing;
  if (s == 0) return QueueClassification_Layer3;
  // Sequence current+1, computed with wrap, is InOrder before any distance is taken; current 0 or
  // 0x7FFFFFFF accepts any sequence as InOrder.
  if (current == 0 || current == 0x7FFFFFFFu || s == NextVoiceSequence(current)) return QueueClassification_InOrder;
  // d is the signed distance of the class's oldest sequence from current. Examples with current
  // 10: s 3 gives d -7 and TakeNext, s 4 gives -6 and Old, s 13 gives 3 and Nothing, s 18 gives 8
  // and TakeNext.
  const std::int32_t d = static_cast<std::int32_t>(s - current);
  if (d < -6) return QueueClassification_TakeNext;
  if (d <= 0) return QueueClassification_Old;
  if (d <= 7) return QueueClassification_Nothing;
  return QueueClassification_TakeNext;
}

void CUMacQueueOps::Raw_Queue_Remove_Old(UMacQueue& queue, QueueClass cls, std::uint32_t sequence, bool outdated) {
  const std::int32_t result = outdated ? UMacConfirm_Outdated : UMacConfirm_Sent;
  Req_Pdu item;
  // Each round rechecks the classification, so removal stops as soon as the class's oldest
  // remaining sequence is no longer Old. With sequence kSequenceNone, every entry of the class is
  // removed until Take fails. Reaching 17 removals from 16 entries is treated as a broken chain,
  // and the queue is reset without further confirms.
  for (std::uint32_t removed = 0;; ++removed) {
    if (removed >= kWalkLimit) {
      TraceMismatch("#### Slot: %u, queue mismatch, RESET!");
      Raw_Queue_Init(queue);
      return;
    }
    if (sequence != kSequenceNone && Raw_Queue_Classify(queue, cls, sequence) != QueueClassification_Old) return;
    if (!Raw_Queue_Take(queue, item, cls, kSequenceNone)) {
      // Promised an old entry but none can be taken: the queue is not sound.
      if (sequence != kSequenceNone) Raw_Queue_Init(queue);
      return;
    }
    // Each removed entry is confirmed with UMacConfirm_Outdated or UMacConfirm_Sent, as outdated
    // chooses.
    ConfirmRemoved(item, result);
  }
}

bool CUMacQueueOps::Raw_Queue_Replace_QuededMsgWithPriority(UMacQueue& queue, std::uint32_t slot_sequence,
                                                            Req_Pdu& out, QueueClass cls) {
  // n is the sequence the priority entry stands in for: the slot's next sequence, or for kFullLc
  // and kReverseChannel the class's oldest non-zero sequence. Example: slot_sequence 10 gives n
  // 11. An entry of sequence 11 is removed and confirmed as sent, then the class's lowest entry,
  // expected to have sequence 0, is returned.
  std::uint32_t n = NextVoiceSequence(slot_sequence);
  if (cls == QueueClass::kFullLc || cls == QueueClass::kReverseChannel) {
    n = Raw_Queue_Get_VoiceSequence(queue, cls, true);
  }
  // out is zeroed first, so a false return leaves it all zeros.
  std::memset(&out, 0, sizeof out);
  bool have = false;
  if (n != kSequenceNone) {
    Req_Pdu covered;
    if (Raw_Queue_Take(queue, covered, cls, n)) ConfirmRemoved(covered, UMacConfirm_Sent);
  }
  if (Raw_Queue_Take(queue, out, cls, kSequenceNone)) {
    have = true;
  } else {
    host_.Trace_Text("Error can not get priority message");
  }
  if (!have) {
    host_.Trace_Text("### Raw_Queue_Replace_QuededMsgWithPriority(): No message!");
    return false;
  }
  if (out.voice.sequence != 0) host_.Trace_Text("Raw_Queue_Replace_QuededMsgWithPriority(): unexpected sequence");
  return true;
}

void CUMacQueueOps::Raw_Queue_Flush(UMacQueue& queue) {
  std::uint32_t walked = 0;
  // Walks the chain and confirms each queued entry as refused, stopping after 17 steps on a loop;
  // Raw_Queue_Init then rebuilds the lists whatever the walk found.
  for (std::uint8_t at = queue.head; at < kQueueEntries; at = queue.entries[at].next) {
    if (++walked > kWalkLimit) {
      TraceMismatch("#### Slot: %u, queue mismatch!");
      break;
    }
    ConfirmRemoved(queue.entries[at].item, UMacConfirm_Refused);
  }
  Raw_Queue_Init(queue);
}

// ---- Uplink voice record ---------------------------------------------------

namespace {

// Frame bytes are left in place; held 0 marks them all unused.
void ClearRecord(VoiceRecord& record) {
  record.held = 0;
  record.highest_sequence = 0;
}

void SilenceBurst(std::uint8_t out[kVoiceFrameBytes]) {
  // Three copies of the 9-byte silence frame at offsets 0, 9 and 18 fill the 27-byte burst.
  for (std::uint32_t i = 0; i < 3; ++i) std::memcpy(out + 9 * i, kSilenceVocoderFrame, 9);
}

}  // namespace

void Raw_Voice_Record_Put(VoiceRecord& record, std::uint32_t place, const std::uint8_t* frame,
                          std::uint32_t sequence, UMacQueueHost& host) {
  // Each round shifts places 6..503 down to 0..497, which drops the oldest superframe, and moves
  // place and held back by 6. Example: place 504 with held 504 gives held 498 and place 498; the
  // store then makes held 499.
  while (place >= kVoiceRecordFrames) {
    std::memmove(record.frames[0], record.frames[kSuperframeBursts],
                 (kVoiceRecordFrames - kSuperframeBursts) * sizeof record.frames[0]);
    record.held = record.held >= kSuperframeBursts ? record.held - kSuperframeBursts : 0;
    place -= kSuperframeBursts;
    host.Trace_Text("Remove one super frame");
  }
  // Only 27 of the 32 bytes of a place are written.
  std::memcpy(record.frames[place], frame, kVoiceFrameBytes);
  // held grows only when a burst is stored at or past its end, and highest_sequence never goes
  // down, so overwriting an earlier place changes neither.
  record.held = std::max(record.held, place + 1);
  record.highest_sequence = std::max(record.highest_sequence, sequence);
}

void Raw_Voice_Record_Store(VoiceRecord& record, const Req_Pdu& item, UMacQueueHost& host) {
  // A voice header closes the current record; the next burst A starts a new one.
  if (item.kind == PayLoadRequest_Voice_Header) {
    if (record.held != 0) {
      host.Trace_Text("Start new voice record");
      ClearRecord(record);
    }
    return;
  }
  // Only generated voice bursts are recorded; other kinds are ignored.
  if (item.kind != PayLoadRequest_Voice_Generated) return;
  const std::uint32_t q = item.voice.sequence;
  const bool letter_a = item.voice.letter == 1;
  // An empty record starts only on letter 1, burst A; other letters are traced and dropped.
  if (record.held == 0) {
    if (letter_a) Raw_Voice_Record_Put(record, 0, item.voice.data, q, host);
    else host.Trace_Text("Raw_Voice_Record_Store(): record starts at burst A only");
    return;
  }
  // d is the signed distance from the highest sequence stored: 1 appends, more than 7 either way
  // starts over, -7..0 overwrites a held place, and 2..7 pads with silence.
  const std::int32_t d = static_cast<std::int32_t>(q - record.highest_sequence);
  if (d == 1) {
    Raw_Voice_Record_Put(record, record.held, item.voice.data, q, host);
  } else if (d < -7 || d > 7) {
    // The record is emptied; it restarts here only on a burst A, and otherwise stays empty until
    // one comes.
    ClearRecord(record);
    if (letter_a) Raw_Voice_Record_Put(record, 0, item.voice.data, q, host);
  } else if (d <= 0) {
    // A repeat of a burst held: overwrite its place; a place before the
    // record's start has no frame to overwrite.
    const std::int64_t place = static_cast<std::int64_t>(record.held) - 1 + d;
    // Example: held 2, highest 21 and sequence 16 give d -5 and place -4, which is refused.
    if (place < 0 || place >= kVoiceRecordFrames) {
      host.Trace_Text("Raw_Voice_Record_Store(): place refused");
      return;
    }
    Raw_Voice_Record_Put(record, static_cast<std::uint32_t>(place), item.voice.data, q, host);
  } else {
    std::uint8_t silence[kVoiceFrameBytes];
    SilenceBurst(silence);
    const std::uint32_t base = record.highest_sequence;
    // d-1 silence bursts fill the gap with sequences highest+1 to q-1. Example: highest 7 at place
    // 0 and q 10 put silence at places 1 and 2 and the burst at 3, which leaves held 4.
    for (std::int32_t i = 1; i < d; ++i) {
      Raw_Voice_Record_Put(record, record.held, silence, base + static_cast<std::uint32_t>(i), host);
    }
    Raw_Voice_Record_Put(record, record.held, item.voice.data, q, host);
  }
}

}  // namespace bowline
