#include "stacks/bowline/air/upper_mac_fixture.h"

#include <gtest/gtest.h>

namespace bowline::upper_mac_test {

// The first bits of the ITU-T O.153 sequence 2^9 - 1 (x^9 + x^5 + 1), from
// the all-ones state, packed MSB first.
Bytes Prbs9(std::size_t bytes) {
  std::vector<std::uint8_t> bits(bytes * 8);
  for (std::size_t n = 0; n < bits.size(); ++n) bits[n] = n < 9 ? 1 : bits[n - 9] ^ bits[n - 5];
  Bytes out(bytes, 0);
  for (std::size_t n = 0; n < bits.size(); ++n) out[n / 8] = static_cast<std::uint8_t>(out[n / 8] | bits[n] << (7 - n % 8));
  return out;
}

Bytes Thrice(std::initializer_list<std::uint8_t> frame) {
  Bytes out;
  for (int k = 0; k < 3; ++k) out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

// What slot 2 sent in one burst.
struct Sent {
  std::uint32_t kind;
  unsigned opcode;        // CSBKs
  unsigned letter;        // voice bursts: 1 (A) .. 6 (F)
  bool voice_sync;        // the BS voice sync in the middle
  Bytes payload;
};

// A voice call on slot 2 with a test pattern: start delay, the header of
// layer 3 and a replacement header, superframes of the pattern until the
// terminator of layer 3 goes at a superframe's end, a second terminator,
// the hang time with P_PROTECT, the P_CLEARs, and the slot idle again; the
// notices of each change.
TEST_F(UpperMac, VoiceCallWithTestFrames) {
  struct Case {
    std::uint8_t pattern;
    Bytes frame;
  };
  const std::vector<Case> cases = {
      {9, Thrice({0x8B, 0xDE, 0xBC, 0xA6, 0xC9, 0x32, 0xF8, 0x6C, 0x08})},  // 400 Hz
      {11, Thrice({0x8E, 0xCA, 0xC8, 0x83, 0xC2, 0x00, 0x48, 0xC8, 0x8A})},  // 1000 Hz
      {15, Thrice({0xCE, 0xA8, 0xFE, 0x83, 0xAC, 0xC4, 0x58, 0x20, 0x0A})},  // 1031
      {16, Prbs9(27)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.pattern));
    lmac_->Raw_Init_LMac(false);
    umac_->Raw_Init_Instance(false);
    Send(ToUMacMsg(SiteConfig()));
    Send(ToUMacMsg(Tscc(0, 0, 8)));
    Send(ToUMacMsg(Traffic(1, Voice_Dl_Source_TestPattern, c.pattern)));
    Send(ToUMacMsg(VoiceLc(1, PayLoadRequest_Voice_Header, 0x71)));
    host_.ind.clear();
    std::vector<Sent> sent;
    bool terminator_queued = false;
    for (int n = 0; n < 200 && (sent.empty() || sent.back().kind != kBurstKindIdle); ++n) {
      const Slot s = Generate();
      if (s.request.slot_counter % 2 == 0) continue;
      Sent b{s.request.kind, Field(s.request.payload, 2, 6), s.record.voice_burst_index,
             s.record.stEmbPdu.eLogicalChannel == LogicalChannel::kSyncBsVoice,
             Bytes(s.request.payload, s.request.payload + 27)};
      sent.push_back(b);
      const auto voice = std::count_if(sent.begin(), sent.end(), [](const Sent& x) { return x.kind == kBurstKindVoice; });
      if (voice == 8 && !terminator_queued) {
        Send(ToUMacMsg(VoiceLc(1, PayLoadRequest_Voice_Terminator, 0x72)));
        terminator_queued = true;
      }
    }
    // The bursts in order, as runs of one kind.
    std::vector<std::pair<std::uint32_t, int>> runs;
    for (const Sent& b : sent) {
      const std::uint32_t key = b.kind == kBurstKindCsbk ? 100 + b.opcode : b.kind;
      if (runs.empty() || runs.back().first != key) runs.push_back({key, 0});
      ++runs.back().second;
    }
    const std::vector<std::pair<std::uint32_t, int>> expected = {
        {100 + kCsbkoPProtect, 4},  // the start delay
        {kBurstKindVoiceLcHeader, 2},
        {kBurstKindVoice, 12},      // two superframes: the terminator waits for F
        {kBurstKindTerminator, 2},
        {100 + kCsbkoPProtect, 6},  // hang time
        {100 + kCsbkoPClear, 2},
        {kBurstKindIdle, 1},
    };
    EXPECT_EQ(runs, expected);
    unsigned k = 0;
    for (const Sent& b : sent) {
      if (b.kind != kBurstKindVoice) continue;
      EXPECT_EQ(b.payload, c.frame) << "voice burst " << k;
      EXPECT_EQ(b.letter, k % 6 + 1) << k;
      EXPECT_EQ(b.voice_sync, k % 6 == 0) << k;
      ++k;
    }
    for (const Sent& b : sent) {
      if (b.kind != kBurstKindVoiceLcHeader && b.kind != kBurstKindTerminator) continue;
      const std::uint32_t mask = b.kind == kBurstKindVoiceLcHeader ? kRsMaskVoiceLcHeader : kRsMaskTerminatorLc;
      EXPECT_EQ(Field(b.payload.data(), 0, 8), 3u) << "FLCO unit to unit";
      EXPECT_EQ(Field(b.payload.data(), 24, 24), 0x000321u) << "target";
      EXPECT_EQ(Field(b.payload.data(), 48, 24), 0x000654u) << "source";
      EXPECT_EQ(ReedSolomon129(b.payload.data()) ^ mask, Field(b.payload.data(), 72, 24));
    }
    std::vector<std::array<std::int64_t, 3>> notices;
    for (const auto& cf : Confirms(host_.ind)) notices.push_back(cf);
    const std::vector<std::array<std::int64_t, 3>> expected_confirms = {
        {0, -5, 1}, {0x71, 1, 0}, {0, -5, 1}, {0x72, 1, 0}, {0, -6, 1}, {0, -7, 1}};
    EXPECT_EQ(notices, expected_confirms);
    EXPECT_EQ(umac_instance_->slot[1].channel_state, SlotChannel_Idle);
  }
}

// The mobile's voice repeated on its traffic slot, its frames handed over
// as reception takes them (each with its received count): under load the
// receive side can fall behind the transmit side, which then sends silence
// in a frame's place. A frame that comes after its place was filled is sent
// late, and so is every frame after it (the repeat's delay grows by the
// frames it waited); none is dropped, and the mobile's terminator still
// ends the transmission, also when the last frames never come; hang time
// and the P_CLEARs follow.
TEST_F(UpperMac, RepeatedVoiceThatComesLateIsSentLateNotDropped) {
  Bytes silence;
  for (int k = 0; k < 3; ++k) silence.insert(silence.end(), std::begin(kSilenceVocoderFrame), std::end(kSilenceVocoderFrame));
  const struct {
    const char* name;
    unsigned late_from;  // the first frame handed over late, and all after it
    unsigned late;       // by this many frames
    unsigned lost;       // the last frames that never come
  } kCases[] = {
      {"in time", 12, 0, 0},
      {"a frame late from the fifth", 4, 1, 0},
      {"three frames late from the second superframe", 6, 3, 0},
      {"six frames late from the fifth", 4, 6, 0},
      {"nine frames late from the second", 1, 9, 0},
      {"six frames late, the last two lost", 4, 6, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    lmac_->Raw_Init_LMac(false);
    umac_->Raw_Init_Instance(false);
    Send(ToUMacMsg(SiteConfig()));
    Send(ToUMacMsg(Tscc(0, 0, 8)));
    Req_Channel traffic = Traffic(1, 1, 1);  // the slot's own uplink
    traffic.voice.ul_source = Voice_Ul_Source_Accept;
    Send(ToUMacMsg(traffic));
    // The mobile's header (count 1), twelve frames (counts 2 to 13) and its
    // terminator (count 14), each handed over at the frame of the slot's
    // transmission given here.
    std::vector<std::pair<unsigned, Req_Pdu>> uplink;
    Req_Pdu header = VoiceLc(1, PayLoadRequest_Voice_Header, 0);
    header.voice.sequence = 1;
    uplink.push_back({0, header});
    std::vector<Bytes> frames;
    for (unsigned k = 0; k < 12; ++k) {
      Req_Pdu p{};
      p.type = UMacMsgType_Req_Pdu;
      p.slot = 1;
      p.kind = PayLoadRequest_Voice_Payload;
      p.bits = 216;
      p.voice.sequence = 2 + k;
      p.voice.letter = static_cast<std::uint8_t>(k % 6 + 1);
      for (unsigned b = 0; b < 27; ++b) p.voice.data[b] = static_cast<std::uint8_t>(0x11 * (k + 1) + b);
      if (k >= 12 - c.lost) continue;
      frames.emplace_back(p.voice.data, p.voice.data + 27);
      uplink.push_back({1 + k + (k >= c.late_from ? c.late : 0), p});
    }
    Req_Pdu terminator = VoiceLc(1, PayLoadRequest_Voice_Terminator, 0);
    terminator.voice.sequence = 14;
    uplink.push_back({13 + c.late, terminator});

    std::vector<Sent> sent;
    for (unsigned frame = 0, n = 0; n < 400 && (sent.empty() || sent.back().kind != kBurstKindIdle); ++n) {
      if (lmac_->SlotCounter() % 2 == 1) {  // the next slot generated is the traffic slot
        for (const auto& [at, pdu] : uplink) {
          if (at == frame) Send(ToUMacMsg(pdu));
        }
        ++frame;
      }
      const Slot s = Generate();
      if (s.request.slot_counter % 2 == 0) continue;
      sent.push_back({s.request.kind, Field(s.request.payload, 2, 6), s.record.voice_burst_index, false,
                      Bytes(s.request.payload, s.request.payload + 27)});
    }
    // Every frame once, in order, silence only where one was awaited.
    std::vector<Bytes> voice;
    for (const Sent& b : sent) {
      if (b.kind == kBurstKindVoice && b.payload != silence) voice.push_back(b.payload);
    }
    EXPECT_EQ(voice, frames);
    const auto silent = std::count_if(sent.begin(), sent.end(),
                                      [&](const Sent& b) { return b.kind == kBurstKindVoice && b.payload == silence; });
    EXPECT_LE(static_cast<unsigned>(silent), c.late + 6) << "silence only in place of the frames awaited";
    std::vector<std::uint32_t> runs;
    for (const Sent& b : sent) {
      const std::uint32_t key = b.kind == kBurstKindCsbk ? 100 + b.opcode : b.kind;
      if (runs.empty() || runs.back() != key) runs.push_back(key);
    }
    const std::vector<std::uint32_t> ends = {kBurstKindVoice, kBurstKindTerminator, 100 + kCsbkoPProtect,
                                             100 + kCsbkoPClear, kBurstKindIdle};
    ASSERT_GE(runs.size(), ends.size());
    EXPECT_EQ(std::vector<std::uint32_t>(runs.end() - static_cast<std::ptrdiff_t>(ends.size()), runs.end()), ends);
  }
}

// The automatic mode replays what the mobile's call recorded: after the
// replay hang time an own voice header, the recorded bursts in order, the
// 400 Hz beep up to a superframe's start, an own terminator, hang time.
TEST_F(UpperMac, AutomaticModeReplaysTheRecordedCall) {
  Send(ToUMacMsg(SiteConfig()));
  Send(ToUMacMsg(Tscc(0, 0, 8)));
  Req_Channel traffic = Traffic(1, Voice_Dl_Source_Auto, 0);
  traffic.voice.ul_source = Voice_Ul_Source_Record;
  traffic.voice.voice_headers = 0;
  traffic.voice.hang_slots = 1000;
  traffic.voice.traced26 = 1;
  Send(ToUMacMsg(traffic));
  // Two superframes as reception records them from the mobile.
  std::vector<Bytes> recorded;
  for (std::uint32_t q = 0; q < 12; ++q) {
    Bytes frame(27);
    for (std::size_t b = 0; b < frame.size(); ++b) frame[b] = static_cast<std::uint8_t>(0x10 * q + b);
    Raw_Voice_Record_Put(umac_instance_->voice_record[1], q, frame.data(), q + 1, *umac_);
    recorded.push_back(frame);
  }
  host_.ind.clear();
  std::vector<Sent> sent;
  for (int n = 0; n < 2 * 150; ++n) {
    const Slot s = Generate();
    if (s.request.slot_counter % 2 == 0) continue;
    sent.push_back({s.request.kind, Field(s.request.payload, 2, 6), s.record.voice_burst_index, false,
                    Bytes(s.request.payload, s.request.payload + 27)});
  }
  // Hang time first: T_Call_Replay_HangTime of 3 s is 50 slots of the slot.
  std::size_t at = 0;
  while (at < sent.size() && sent[at].kind == kBurstKindCsbk && sent[at].opcode == kCsbkoPProtect) ++at;
  EXPECT_GE(at, 50u);
  ASSERT_LT(at, sent.size());
  ASSERT_EQ(sent[at].kind, kBurstKindVoiceLcHeader);
  EXPECT_EQ(Field(sent[at].payload.data(), 48, 24), 0x000321u) << "the mobile is the source";
  EXPECT_EQ(Field(sent[at].payload.data(), 24, 24), 0x000654u) << "the other party the target";
  ++at;
  for (std::size_t k = 0; k < recorded.size(); ++k, ++at) {
    ASSERT_LT(at, sent.size());
    ASSERT_EQ(sent[at].kind, kBurstKindVoice) << k;
    EXPECT_EQ(sent[at].payload, recorded[k]) << k;
  }
  const Bytes beep = Thrice({0x8B, 0xDE, 0xBC, 0xA6, 0xC9, 0x32, 0xF8, 0x6C, 0x08});
  std::size_t beeps = 0;
  for (; at < sent.size() && sent[at].kind == kBurstKindVoice; ++at, ++beeps) EXPECT_EQ(sent[at].payload, beep);
  EXPECT_GE(beeps, 18u);
  EXPECT_EQ(beeps % 6, 0u) << "the terminator follows a whole superframe";
  ASSERT_LT(at, sent.size());
  EXPECT_EQ(sent[at].kind, kBurstKindTerminator);
  ASSERT_LT(at + 1, sent.size());
  EXPECT_EQ(sent[at + 1].opcode, kCsbkoPProtect) << "hang time again";
  // Layer 3 hears of the own header and terminator.
  std::vector<std::uint32_t> own;
  for (const UMacMsg& m : host_.ind) {
    if (m.w[0] == UMacMsgType_Ind_Pdu && m.w[1] == kUMacHandleOwn) own.push_back(m.w[3]);
  }
  ASSERT_GE(own.size(), 2u);
  own.resize(2);  // after the next replay hang time the record is replayed again
  EXPECT_EQ(own, (std::vector<std::uint32_t>{PayLoadRequest_Voice_Header, PayLoadRequest_Voice_Terminator}));
}

}  // namespace bowline::upper_mac_test
