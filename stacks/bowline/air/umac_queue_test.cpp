/*
 * Unit tests for the slot queue operations and the uplink voice record, plus checks of message
 * layout, payload limits, the PHY sample area and voice admission on a slot. A RecordingHost
 * stands in for the upper MAC and keeps every confirm and trace in order, so each test can compare
 * them after its calls. Objects are declared static and are reset or initialised at the start of
 * each test, since they keep their contents between runs.
 */
#include "stacks/bowline/air/umac_queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "stacks/bowline/air/umac_slot.h"

namespace bowline {
namespace {

// Keeps each confirm as a (handle, result) pair and ignores the extra word, so tests compare the
// vector directly; traces are kept in order, so back() is the latest.
struct RecordingHost final : UMacQueueHost {
  std::vector<std::pair<std::uint32_t, std::int32_t>> confirms;
  std::vector<std::string> traces;
  void Raw_Send_Confirm(std::uint32_t handle, std::int32_t result, std::uint32_t) override {
    confirms.emplace_back(handle, result);
  }
  void Trace_Text(const char* text) override { traces.emplace_back(text); }
};

// Voice kinds put the last number into voice.sequence and every other kind into address, using the
// same kind range the queue code treats as voice.
Req_Pdu Pdu(std::uint32_t handle, std::uint32_t kind, std::uint32_t address_or_sequence,
            std::uint8_t answer_slots = 0) {
  Req_Pdu p{};
  p.type = UMacMsgType_Req_Pdu;
  p.handle = handle;
  p.kind = kind;
  if (kind >= PayLoadRequest_Voice_Header && kind <= PayLoadRequest_Voice_Terminator) {
    p.voice.sequence = address_or_sequence;
  } else {
    p.address = address_or_sequence;
  }
  p.answer_slots = answer_slots;
  return p;
}

TEST(UMacMsg, PayloadBitsBeyondKindOrAreaAreRefused) {
  // Each case gives a kind, a bit count and whether it should fit; udt_blocks defaults to 3 and is
  // written to data[8] for every case. The UDT rows fit a limit of 160 bits plus 96 per further
  // block: 0 gives 160, 2 gives 352 and 3 gives 448.
  struct Case { std::uint32_t kind; std::uint16_t bits; bool fits; std::uint8_t udt_blocks = 3; };
  const Case cases[] = {
      {PayLoadRequest_Csbk, 64, true},  {PayLoadRequest_Csbk, 96, true},
      {PayLoadRequest_Csbk, 80, false}, {PayLoadRequest_Csbk, 97, false},
      {PayLoadRequest_Usbd, 76, true},  {PayLoadRequest_Usbd, 77, false},
      {PayLoadRequest_Mbc, 504, true},  {PayLoadRequest_Mbc, 505, false},
      {PayLoadRequest_Udt, 448, true},  {PayLoadRequest_Udt, 449, false},
      {PayLoadRequest_Udt, 160, true, 0}, {PayLoadRequest_Udt, 161, false, 0},  // beyond its one block
      {PayLoadRequest_Udt, 352, true, 2}, {PayLoadRequest_Udt, 353, false, 2},
      {PayLoadRequest_Udt, 79, false},
      {PayLoadRequest_Voice_Payload, 216, true}, {PayLoadRequest_Voice_Payload, 217, false},
      {PayLoadRequest_Voice_Terminator, 57, false}, {PayLoadRequest_Voice_ReverseCh, 11, true},
      {PayLoadRequest_Voice_Generated, 216, false}, {12, 8, false}, {0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " bits " << c.bits);
    Req_Pdu p = Pdu(1, c.kind, 0);
    p.bits = c.bits;
    p.data[8] = c.udt_blocks;  // UDT header bits 70-71: appended blocks less one
    EXPECT_EQ(ReqPduPayloadFits(p), c.fits);
  }
}

TEST(UMacMsg, TypedRecordsSitAtTheirWords) {
  // A voice payload is converted into the raw word array; the expectations pin the handle, the
  // value 6 and the sequence to fixed words and byte 64, and the round trip must give the sequence
  // back.
  UMacMsg msg{};
  Req_Pdu p = Pdu(0x1234, PayLoadRequest_Voice_Payload, 77);
  p.voice.letter = 6;
  ToUMacMsg(p, msg);
  EXPECT_EQ(msg.w[1], 0x1234u);
  EXPECT_EQ(msg.w[3], 6u);
  EXPECT_EQ(msg.w[7], 77u);
  EXPECT_EQ(msg.w[16] & 0xFF, 6u);  // byte 64
  EXPECT_EQ(FromUMacMsg<Req_Pdu>(msg).voice.sequence, 77u);
}

TEST(PhySampleArea, ModesByTableAndUnknownModeFallsBackToModeZero) {
  static PhySampleArea area;
  // Mode 7 is unknown: the fill reports false yet still leaves mode 0's values.
  struct Case { std::uint32_t mode; bool known; std::uint8_t format; std::uint32_t tx, rx, bytes; };
  const Case cases[] = {{0, true, 0, 1440, 6240, 8},  {1, true, 1, 7344, 7344, 8},
                        {2, true, 1, 12240, 12240, 8}, {3, true, 2, 289, 289, 1},
                        {7, false, 0, 1440, 6240, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // rx_fill is set to 99 before every fill, so the test sees the fill clear it.
    area.rx_fill = 99;
    EXPECT_EQ(FillPhySampleArea(area, c.mode), c.known);
    EXPECT_EQ(area.sample_format, c.format);
    EXPECT_EQ(area.tx_block, c.tx);
    EXPECT_EQ(area.rx_chunk, c.rx);
    EXPECT_EQ(area.bytes_per_sample, c.bytes);
    EXPECT_EQ(area.rx_fill, 0u);
  }
}

// One table of queue steps: each adds, takes, classifies, replaces, removes
// or flushes, and states what comes out and which confirms it sends.
TEST(UMacQueue, OrderReplacementDropAndConfirms) {
  enum class Op { kAdd, kTake, kClassify, kReplace, kRemoveOld, kFlush };
  // handle doubles as the expected classification for kClassify; arg is the match for takes,
  // current for classify and replace, and the removal sequence for kRemoveOld.
  struct Step {
    const char* what;
    Op op;
    Req_Pdu item;           // kAdd
    QueueClass cls;
    std::uint32_t arg;      // match, current sequence or removal sequence
    bool ok;                // result of add/take/replace
    std::uint32_t handle;   // handle taken, or classification
    std::vector<std::pair<std::uint32_t, std::int32_t>> confirms;
  };
  const auto none = kSequenceNone;
  // Key traces: a take with match 0x100 skips CSBK 1 and returns 2, and kSignallingNoAnswer skips
  // CSBK 3 with answer slots but takes UDT 4. Payload 3 against 10 is distance -7, TakeNext, while
  // payload 4 is -6, Old. Removal confirms 9 with -2 and stops at 13, distance 3. Replace with 10
  // removes terminator 11 (handle 12, confirm 1) and returns the sequence-0 terminator, handle 11.
  // Flush confirms only handle 10, since the CSBK added has handle 0.
  const std::vector<Step> steps = {
      {"two CSBKs, first to a mobile holding a grant", Op::kAdd, Pdu(1, PayLoadRequest_Csbk, 0x100), {}, 0, true, 0, {}},
      {"", Op::kAdd, Pdu(2, PayLoadRequest_Csbk, 0x200), {}, 0, true, 0, {}},
      {"the granted mobile's CSBK is passed over", Op::kTake, {}, QueueClass::kSignalling, 0x100, true, 2, {}},
      {"then taken with any address", Op::kTake, {}, QueueClass::kSignalling, 0, true, 1, {}},
      {"CSBK awaiting an answer, then a UDT", Op::kAdd, Pdu(3, PayLoadRequest_Csbk, 0x300, 2), {}, 0, true, 0, {}},
      {"", Op::kAdd, Pdu(4, PayLoadRequest_Udt, 0x300, 2), {}, 0, true, 0, {}},
      {"while a grant is active the UDT goes first", Op::kTake, {}, QueueClass::kSignallingNoAnswer, none, true, 4, {}},
      {"nothing else qualifies", Op::kTake, {}, QueueClass::kSignallingNoAnswer, none, false, 0, {}},
      {"voice classes skip signalling", Op::kTake, {}, QueueClass::kVoiceHeader, none, false, 0, {}},
      {"age order without a grant", Op::kTake, {}, QueueClass::kSignalling, none, true, 3, {}},
      {"headers 5 and 3", Op::kAdd, Pdu(5, PayLoadRequest_Voice_Header, 5), {}, 0, true, 0, {}},
      {"", Op::kAdd, Pdu(6, PayLoadRequest_Voice_Header, 3), {}, 0, true, 0, {}},
      {"3 is next to 2", Op::kClassify, {}, QueueClass::kVoiceHeader, 2, true, QueueClassification_InOrder, {}},
      {"lowest sequence first", Op::kTake, {}, QueueClass::kVoiceHeader, none, true, 6, {}},
      {"a PI header of lower sequence loses to a header", Op::kAdd, Pdu(7, PayLoadRequest_Voice_PiHeader, 1), {}, 0, true, 0, {}},
      {"", Op::kTake, {}, QueueClass::kVoiceHeader, none, true, 5, {}},
      {"", Op::kTake, {}, QueueClass::kVoiceHeader, none, true, 7, {}},
      {"payload 3 against current 10 is too old", Op::kAdd, Pdu(8, PayLoadRequest_Voice_Payload, 3), {}, 0, true, 0, {}},
      {"", Op::kClassify, {}, QueueClass::kVoicePayload, 10, true, QueueClassification_TakeNext, {}},
      {"payload 4 against 10 is old", Op::kTake, {}, QueueClass::kVoicePayload, 3, true, 8, {}},
      {"", Op::kAdd, Pdu(9, PayLoadRequest_Voice_Payload, 4), {}, 0, true, 0, {}},
      {"", Op::kClassify, {}, QueueClass::kVoicePayload, 10, true, QueueClassification_Old, {}},
      {"payload 13 against 10 waits", Op::kAdd, Pdu(10, PayLoadRequest_Voice_Payload, 13), {}, 0, true, 0, {}},
      {"old entries removed as outdated, -2", Op::kRemoveOld, {}, QueueClass::kVoicePayload, 10, true, 0, {{9, -2}}},
      {"", Op::kClassify, {}, QueueClass::kVoicePayload, 10, true, QueueClassification_Nothing, {}},
      {"a layer-3 terminator without sequence", Op::kAdd, Pdu(11, PayLoadRequest_Voice_Terminator, 0), {}, 0, true, 0, {}},
      {"", Op::kClassify, {}, QueueClass::kTerminator, 10, true, QueueClassification_Layer3, {}},
      {"terminator 11 is covered by the priority one", Op::kAdd, Pdu(12, PayLoadRequest_Voice_Terminator, 11), {}, 0, true, 0, {}},
      {"", Op::kReplace, {}, QueueClass::kTerminator, 10, true, 11, {{12, 1}}},
      {"flush confirms every queued entry with -1", Op::kAdd, Pdu(0, PayLoadRequest_Csbk, 0), {}, 0, true, 0, {}},
      {"", Op::kFlush, {}, {}, 0, true, 0, {{10, -1}}},
      {"nothing left", Op::kTake, {}, QueueClass::kLayer3Voice, none, false, 0, {}},
  };
  RecordingHost host;
  CUMacQueueOps ops(host, 0);
  // The queue carries over from step to step; only the Init below clears it.
  static UMacQueue queue;
  CUMacQueueOps::Raw_Queue_Init(queue);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(::testing::Message() << "step " << i << " " << s.what);
    // Confirms are cleared per step, so each step's expected list holds only its own.
    host.confirms.clear();
    Req_Pdu out{};
    switch (s.op) {
      case Op::kAdd: EXPECT_EQ(ops.Raw_Queue_Add(queue, s.item), s.ok); break;
      case Op::kTake:
        EXPECT_EQ(ops.Raw_Queue_Take(queue, out, s.cls, s.arg), s.ok);
        if (s.ok) {
          EXPECT_EQ(out.handle, s.handle);
        }
        break;
      case Op::kClassify: EXPECT_EQ(ops.Raw_Queue_Classify(queue, s.cls, s.arg), s.handle); break;
      case Op::kReplace:
        EXPECT_EQ(ops.Raw_Queue_Replace_QuededMsgWithPriority(queue, s.arg, out, s.cls), s.ok);
        // out.handle is checked even when the replace fails, relying on the replace zeroing out
        // first.
        EXPECT_EQ(out.handle, s.handle);
        break;
      // Always called with outdated true, so removed entries are confirmed with -2.
      case Op::kRemoveOld: ops.Raw_Queue_Remove_Old(queue, s.cls, s.arg, true); break;
      case Op::kFlush: ops.Raw_Queue_Flush(queue); break;
    }
    EXPECT_EQ(host.confirms, s.confirms);
  }
}

// Fills all 16 entries, checks that the 17th add fails, frees the oldest with a take and refills,
// then links the tail back to the head to force the walk limit.
TEST(UMacQueue, SeventeenthAddFailsUntilATakeFreesAnEntry) {
  RecordingHost host;
  CUMacQueueOps ops(host, 1);
  static UMacQueue queue;
  CUMacQueueOps::Raw_Queue_Init(queue);
  for (std::uint32_t i = 0; i < kQueueEntries; ++i) ASSERT_TRUE(ops.Raw_Queue_Add(queue, Pdu(i + 1, PayLoadRequest_Csbk, 0)));
  // No free entry is left: the add is refused with a trace and no confirm.
  EXPECT_FALSE(ops.Raw_Queue_Add(queue, Pdu(17, PayLoadRequest_Csbk, 0)));
  Req_Pdu out;
  // Match 0 means any address, so the oldest entry, handle 1, comes out and its entry returns to
  // the free list.
  ASSERT_TRUE(ops.Raw_Queue_Take(queue, out, QueueClass::kSignalling, 0));
  EXPECT_EQ(out.handle, 1u);
  EXPECT_TRUE(ops.Raw_Queue_Add(queue, Pdu(17, PayLoadRequest_Csbk, 0)));
  // A corrupted chain (a loop) is flushed with -1 confirms and traced.
  queue.entries[queue.tail].next = queue.head;
  // A voice class skips every signalling entry, so the walk goes round the loop until it passes 17
  // steps; the queue is then flushed and reset.
  EXPECT_FALSE(ops.Raw_Queue_Take(queue, out, QueueClass::kVoiceHeader, kSequenceNone));
  // rfind at position 0 checks that the latest trace starts with this text; the 1 is the slot
  // passed to the constructor.
  EXPECT_EQ(host.traces.back().rfind("#### Slot: 1, queue mismatch", 0), 0u);
  EXPECT_EQ(queue.head, kQueueNoEntry);
  // After the reset all 16 entries are free again.
  EXPECT_TRUE(ops.Raw_Queue_Add(queue, Pdu(18, PayLoadRequest_Csbk, 0)));
}

// Letter 1 is the burst A a record starts on; all 27 data bytes get the fill value, so the first
// byte of a place shows which burst it holds.
Req_Pdu Burst(std::uint32_t sequence, std::uint8_t letter, std::uint8_t fill) {
  Req_Pdu p = Pdu(0, PayLoadRequest_Voice_Generated, sequence);
  p.voice.letter = letter;
  std::memset(p.voice.data, fill, kVoiceFrameBytes);
  return p;
}

TEST(VoiceRecord, GapsFilledWithSilenceAndOldestSuperframeDropped) {
  RecordingHost host;
  static VoiceRecord record;
  record = {};
  Raw_Voice_Record_Store(record, Burst(7, 2, 0x11), host);
  EXPECT_EQ(record.held, 0u) << "a record starts at burst A only";
  Raw_Voice_Record_Store(record, Burst(7, 1, 0x11), host);
  // Distance 3 from 7 puts silence at places 1 and 2 and the burst at place 3.
  Raw_Voice_Record_Store(record, Burst(10, 4, 0x44), host);  // jump by 3
  ASSERT_EQ(record.held, 4u);
  // These are bytes of the silence burst written by SilenceBurst.
  EXPECT_EQ(record.frames[1][0], 0xF9);
  EXPECT_EQ(record.frames[2][17], 0x77);
  EXPECT_EQ(record.frames[3][0], 0x44);
  EXPECT_EQ(record.highest_sequence, 10u);
  // Sequence 9 is distance -1 from 10, so its place is 4 - 1 - 1 = 2.
  Raw_Voice_Record_Store(record, Burst(9, 3, 0x33), host);  // a repeat overwrites its place
  EXPECT_EQ(record.frames[2][0], 0x33);
  // Distance -8 clears the record; the letter is 1, so it restarts at place 0.
  Raw_Voice_Record_Store(record, Burst(2, 1, 0x22), host);  // far back: a new record
  EXPECT_EQ(record.held, 1u);
  EXPECT_EQ(record.frames[0][0], 0x22);
  // Sequences 3 onward are each distance 1, so they are appended whatever their letter; with the
  // burst of sequence 2 that makes 505 bursts.
  for (std::uint32_t i = 0; i < 504; ++i) {
    Raw_Voice_Record_Store(record, Burst(3 + i, static_cast<std::uint8_t>(i % 6 + 2), static_cast<std::uint8_t>(i)), host);
  }
  // 505 bursts: the first six went.
  EXPECT_EQ(record.held, 499u);
  // Place k held the burst of i = k - 1, so old place 6, with i = 5, moved to place 0 when the
  // places from 6 on shifted down by six.
  EXPECT_EQ(record.frames[0][0], 5);  // burst of i = 5
  EXPECT_EQ(host.traces.back(), "Remove one super frame");
  // A voice header on a non-empty record clears it.
  Raw_Voice_Record_Store(record, Pdu(0, PayLoadRequest_Voice_Header, 0), host);
  EXPECT_EQ(record.held, 0u);
}

// A repeat of a burst older than the record's first one has no place (its
// place from the held count would be negative): it is refused, the record kept.
TEST(VoiceRecord, ARepeatBeforeTheRecordsStartIsRefused) {
  RecordingHost host;
  static VoiceRecord record;
  record = {};
  Raw_Voice_Record_Store(record, Burst(20, 1, 0x11), host);
  Raw_Voice_Record_Store(record, Burst(21, 2, 0x22), host);
  Raw_Voice_Record_Store(record, Burst(16, 4, 0x66), host);  // place 2 - 1 - 5
  // The refused burst changes neither held nor highest_sequence.
  EXPECT_EQ(record.held, 2u);
  EXPECT_EQ(record.highest_sequence, 21u);
  EXPECT_EQ(record.frames[0][0], 0x11);
  EXPECT_EQ(record.frames[1][0], 0x22);
  EXPECT_EQ(host.traces.back(), "Raw_Voice_Record_Store(): place refused");
  Raw_Voice_Record_Store(record, Burst(20, 1, 0x33), host);  // the first burst again: place 0
  EXPECT_EQ(record.frames[0][0], 0x33);
  // Overwriting place 0 leaves held at 2.
  EXPECT_EQ(record.held, 2u);
}

// Raw_Receive_Slot_UPLane_AddMsg is checked only through its results: it is refused outside a
// voice channel, and then each pair of downlink and uplink sources decides whether it succeeds,
// queues and records.
TEST(UMacSlot, VoiceAdmissionByChannelStateAndSources) {
  RecordingHost host;
  static UMacSlot slot;
  static VoiceRecord record;
  slot = {};
  record = {};
  CUMacQueueOps::Raw_Queue_Init(slot.voice_queue);
  const Req_Pdu burst = Burst(1, 1, 0x5A);
  EXPECT_FALSE(Raw_Receive_Slot_UPLane_AddMsg(slot, record, burst, host)) << "not a traffic slot";
  slot.channel_state = SlotChannel_Voice;
  struct Case { std::uint8_t dl, ul; bool ok; bool queued; std::uint32_t recorded; };
  // The cases expect a record source to both queue and record, a test-pattern downlink with accept
  // to queue only, the Other uplink source to succeed without queueing, and downlink source 3 to
  // be refused.
  const Case cases[] = {{Voice_Dl_Source_Auto, Voice_Ul_Source_Record, true, true, 1},
                        {Voice_Dl_Source_TestPattern, Voice_Ul_Source_Accept, true, true, 0},
                        {Voice_Dl_Source_Auto, Voice_Ul_Source_Other, true, false, 0},
                        {3, Voice_Ul_Source_Accept, false, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "dl " << +c.dl << " ul " << +c.ul);
    // Queue and record are reset per case, so head and held reflect only this call.
    CUMacQueueOps::Raw_Queue_Init(slot.voice_queue);
    record = {};
    slot.channel_request.voice.dl_source = c.dl;
    slot.channel_request.voice.ul_source = c.ul;
    EXPECT_EQ(Raw_Receive_Slot_UPLane_AddMsg(slot, record, burst, host), c.ok);
    EXPECT_EQ(slot.voice_queue.head != kQueueNoEntry, c.queued);
    EXPECT_EQ(record.held, c.recorded);
  }
}

}  // namespace
}  // namespace bowline
