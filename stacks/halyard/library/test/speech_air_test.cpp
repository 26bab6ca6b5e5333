// Speech on the air through the delivered library: the real signal service
// Sheave streams libHalyard.so with its transmitter looped back, a front-end
// process configures the cell (no voice of its own), a test-radio mobile
// (EN 300 392-2 and EN 300 395-2, nothing of the product) registers and
// calls its group, and talks on the traffic slot the cell allocates: full
// slots of TCH/S, each carrying two ACELP frames of its own. The cell
// relays the talker's speech to the group on the downlink of that traffic
// slot unchanged, records it when the front end asks and replays the
// recording; the test radio reads the slot's downlink and compares its
// speech bit for bit with what the mobile sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "stacks/halyard/library/test/air_cell.h"
#include "testing/private_temp.h"

namespace halyard::air {
namespace {

[[maybe_unused]] const bool kOwnTempFolder = q4700_test::UseOwnTempFolder();

constexpr std::uint32_t kMobile = 0x00ABCD;
constexpr std::uint32_t kProbe = 0x00A000;
constexpr std::uint32_t kGroup = 0x00F123;

// What the downlink of `timeslot` (1..4) carried in frames 1 to 17 between
// pairs `from` and `to` of the capture: the full slots (normal training
// sequence 1) read as TCH/S, each with its 274 bits when its class-2 check
// passed. Empty until the capture reaches `to`.
struct TrafficSlots {
  std::size_t read = 0, signalling = 0, full = 0;
  std::vector<radio::Bits> speech;  // full slots whose check passed
};
TrafficSlots SpeechOnAir(const fs::path& capture, std::uint64_t from, std::uint64_t to, unsigned timeslot) {
  TrafficSlots t;
  // Two frames before: the idle timeslots' SYNC is among what is read.
  const std::uint64_t read_from = from > 8 * kSlotPairs ? from - 8 * kSlotPairs : 0;
  if (CapturedPairs(capture) < to || to <= read_from + 16 * kSlotPairs) return t;
  const radio::DownlinkReading reading =
      radio::ReadDownlink(ReadCapture(capture, read_from, to - read_from), 48000.0, false);
  const std::optional<std::size_t> origin = SlotOrigin(reading);
  if (!origin) return t;
  const radio::Bits cell = radio::ScramblingSequence(262, 1001, 17, 432);
  for (std::size_t i = 0; i < reading.slots.size(); ++i) {
    const std::size_t n = (*origin + i) % 72;
    if (n % 4 + 1 != timeslot || n / 4 == 17) continue;  // another timeslot, or frame 18
    if (read_from + reading.symbol_offset + static_cast<double>(i * kSlotPairs) < static_cast<double>(from)) continue;
    const radio::DownlinkSlot& s = reading.slots[i];
    ++t.read;
    if (s.kind != radio::DownlinkSlot::Kind::kNormal1) continue;
    if (s.block1_ok) {  // a full slot of signalling (its SCH/F check passes)
      ++t.signalling;
      continue;
    }
    ++t.full;
    bool ok = false;
    const std::optional<radio::Bits> speech = radio::DownlinkSpeech(s, cell, ok);
    if (speech && ok) t.speech.push_back(*speech);
  }
  return t;
}


// Where each speech slot read is among those the mobile sent (their
// index), or -1 for one it never sent.
std::vector<int> Sources(const std::vector<radio::Bits>& read, const std::vector<radio::Bits>& sent) {
  std::vector<int> at;
  for (const radio::Bits& s : read) {
    const auto it = std::find(sent.begin(), sent.end(), s);
    at.push_back(it == sent.end() ? -1 : static_cast<int>(it - sent.begin()));
  }
  return at;
}

// For a failure's message: how far each slot read that the mobile never
// sent lies from the nearest it did (bits differing).
std::string Distances(const std::vector<radio::Bits>& read, const std::vector<radio::Bits>& sent) {
  std::string text;
  for (const radio::Bits& r : read) {
    if (std::find(sent.begin(), sent.end(), r) != sent.end()) continue;
    std::size_t nearest = r.size();
    for (const radio::Bits& s : sent) {
      std::size_t d = 0;
      for (std::size_t i = 0; i < r.size() && i < s.size(); ++i) d += r[i] != s[i] ? 1 : 0;
      nearest = std::min(nearest, d);
    }
    text += " " + std::to_string(nearest);
  }
  return text.empty() ? text : "; bits from the nearest sent:" + text;
}

std::string Listed(const std::vector<int>& v) {
  std::string text;
  for (int i : v) text += " " + std::to_string(i);
  return text;
}

// Whether the speech slots read follow one another as the mobile's file
// sent them (36 in a loop), a few lost between two at most.
bool InOrder(const std::vector<int>& at) {
  for (std::size_t i = 1; i < at.size(); ++i) {
    const int step = (at[i] - at[i - 1] + 36) % 36;
    if (step < 1 || step > 4) return false;
  }
  return true;
}

// The replay plays the recording in a loop: its passes, the speech slots
// read split where the replay went back to the recording's start (a step
// that is not forward in the file's loop, as `InOrder` takes it).
std::vector<std::vector<int>> Passes(const std::vector<int>& at) {
  std::vector<std::vector<int>> passes;
  for (std::size_t i = 0; i < at.size(); ++i) {
    if (i == 0 || !InOrder({at[i - 1], at[i]})) passes.emplace_back();
    passes.back().push_back(at[i]);
  }
  return passes;
}

// The traffic slot's downlink through `pairs` from `from` (waited for at
// most 15 s).
TrafficSlots ReadTrafficSlot(AirCell& cell, std::uint64_t from, std::uint64_t pairs) {
  TrafficSlots t;
  q4700_test::WaitUntil([&] { return (t = SpeechOnAir(cell.capture, from, from + pairs, 2)).read > 0; }, 15000);
  return t;
}

// A mobile calls its group, gets the traffic slot with the floor and talks
// (the cell configured to send no voice of its own); its speech bursts
// first alternate between two timings half a slot apart, to find the one
// of the slot (the control bursts' may be either):
// - relayed: every full slot that the downlink of the traffic slot carries
//   while it talks is one of the mobile's speech slots, bit for bit (all 274
//   bits, the uncoded class 0 too: the cell sends on what it decoded), in
//   the order sent, on nearly every slot; the floor stays with the talker
//   (no D-TX INTERRUPT, its uplink not being silent);
// - recorded: the front end asks for the talker's speech to be recorded
//   (transmission 2): the slot's downlink carries no speech any more;
// - replayed: the talker ceases (D-TX CEASED), the front end has the
//   recording replayed (transmission 8): the instrument's subscriber takes
//   the floor and the slot's downlink carries the recorded speech, bit for
//   bit, in the order it was spoken, from its first slot to its last and
//   then from its first again (the replay loops).
TEST(HalyardSpeechAir, TheTalkersSpeechIsRelayedRecordedAndReplayedBitForBit) {
  AirCell cell("halyard_speech");
  ASSERT_TRUE(cell.Start(kCellSettings));
  ASSERT_TRUE(cell.FindUplinkTiming(kProbe));
  ASSERT_TRUE(cell.Register({kMobile}));

  // U-SETUP: a simplex group call, asking to transmit.
  radio::USetup setup;
  setup.service.communication = 1;  // point to multipoint
  setup.request_to_transmit = 1;
  setup.called = radio::CalledParty{1, kGroup};
  const std::uint64_t setup_from = cell.Now();
  cell.Send({CmceAccess(kMobile, radio::BuildUSetup(setup))}, {}, 2, 1);
  ASSERT_TRUE(q4700_test::WaitUntil([&] { return Call(cell.front()).present == 1; }, 10000)) << cell.Output();
  const unsigned handle = Call(cell.front()).handle;

  // The mobile talks at once: speech slots of random ACELP frames, one in
  // each traffic-slot place of the file, which loops. First to find its
  // timing: the odd places half a slot earlier than the even ones; the
  // cell relays the speech of those at the slot's timing only.
  std::mt19937 random(54);
  const auto talk = [&](std::size_t slots) {
    std::vector<radio::Bits> frames(slots, radio::Bits(2 * radio::kSpeechFrameBits));
    for (radio::Bits& s : frames)
      for (auto& b : s) b = static_cast<std::uint8_t>(random() & 1u);
    return frames;
  };
  const std::vector<radio::Bits> probe_speech = talk(9), speech = talk(36);
  cell.SendSpeech(probe_speech, [](std::size_t k) { return k % 2 == 1; }, 2, 1);
  // Counted from where the air stood when the service began to play the
  // file (making it takes a while on a loaded machine).
  const std::optional<std::uint64_t> probe_from = cell.PlayingFrom();
  ASSERT_TRUE(probe_from.has_value()) << "the probe's speech was not played\n" << cell.Output();
  const std::optional<DownlinkCmce> connect = CmceOnAir(cell.capture, kMobile, setup_from, kDConnect);
  ASSERT_TRUE(connect.has_value()) << "no D-CONNECT to the caller on the air";
  EXPECT_EQ(connect->allocated_timeslots, 0b0100u);  // timeslot 2
  EXPECT_EQ(radio::Field(connect->pdu, 25, 2), 0u);  // transmission granted
  const std::optional<DownlinkCmce> group_setup = CmceOnAir(cell.capture, kGroup, setup_from, kDSetup);
  ASSERT_TRUE(group_setup.has_value()) << "no D-SETUP to the group on the air";
  EXPECT_EQ(group_setup->allocated_timeslots, 0b0100u);

  const TrafficSlots probe = ReadTrafficSlot(cell, *probe_from + 12000, 48000);
  const std::vector<int> probed = Sources(probe.speech, probe_speech);
  ASSERT_FALSE(probed.empty()) << "no speech relayed\n" << cell.Output();
  ASSERT_EQ(std::count(probed.begin(), probed.end(), -1), 0) << "speech the mobile never sent:" << Listed(probed)
                                                             << Distances(probe.speech, probe_speech);
  const bool early = probed.front() % 2 == 1;
  for (int i : probed) ASSERT_EQ(i % 2 == 1, early) << "speech at both timings relayed:" << Listed(probed);

  // Relayed: the mobile talks at the slot's timing, 36 slots in the loop.
  cell.SendSpeech(speech, [&](std::size_t) { return early; });
  const std::optional<std::uint64_t> talk_from = cell.PlayingFrom();
  ASSERT_TRUE(talk_from.has_value()) << "the talker's speech was not played\n" << cell.Output();

  // Read from a quarter of a second after the speech file began to play,
  // leaving out the probe's speech that may still lead.
  TrafficSlots relay = ReadTrafficSlot(cell, *talk_from + 12000, 3 * 48000 / 2);
  EXPECT_EQ(relay.speech.size(), relay.full) << "full slots whose speech did not decode";
  std::size_t lead = 0;
  while (lead < relay.speech.size() && Sources({relay.speech[lead]}, probe_speech).front() >= 0) ++lead;
  relay.speech.erase(relay.speech.begin(), relay.speech.begin() + static_cast<long>(lead));
  const std::vector<int> relayed = Sources(relay.speech, speech);
  EXPECT_GE(relay.read, 22u);
  EXPECT_GE(relay.speech.size(), (relay.read - lead) * 2 / 3) << relay.full << " full slots of " << relay.read;
  EXPECT_EQ(std::count(relayed.begin(), relayed.end(), -1), 0) << "speech the mobile never sent:" << Listed(relayed)
                                                      << Distances(relay.speech, speech);
  // In the order sent: each the next of the file's loop, or a later one
  // where bursts were lost (the uplink's frame 18 carries no traffic).
  EXPECT_TRUE(InOrder(relayed)) << "not in the order sent:" << Listed(relayed);
  for (const DownlinkCmce& c : CmceTo(cell.capture, kMobile, connect->at_pair))
    EXPECT_NE(c.type, kDTxInterrupt) << "the talking mobile lost the floor";

  // Recorded: the slot turns uplink-only, its downlink carries signalling only.
  const std::uint64_t record_asked = cell.Now();
  ASSERT_EQ(Request(cell, "Ext_Write_VoiceCallTxRequest_To_TetraDll", {1, 0x21, 2}), "0");
  const std::optional<RequestResult> recording = ResultOf(cell.front(), 0x21);
  ASSERT_TRUE(recording.has_value()) << cell.Output();
  EXPECT_EQ(recording->kind, 6u);
  EXPECT_EQ(recording->result, 1u);
  const std::uint64_t recorded_from = cell.Now();
  const TrafficSlots quiet = ReadTrafficSlot(cell, recorded_from, 48000);
  EXPECT_GE(quiet.read, 15u);
  EXPECT_EQ(quiet.full, 0u) << "full slots of anything but signalling on the uplink-only channel";
  EXPECT_GE(quiet.signalling, quiet.read / 2);
  EXPECT_TRUE(quiet.speech.empty()) << quiet.speech.size() << " speech slots while recording:"
                                    << Listed(Sources(quiet.speech, speech));

  // The talker ceases; the recording is replayed.
  const std::uint64_t ceased_from = cell.Now();
  cell.Send({}, {CmceAccess(kMobile, radio::BuildUTxCeased(handle))});
  const std::optional<DownlinkCmce> ceased = CmceOnAir(cell.capture, kMobile, ceased_from, kDTxCeased);
  ASSERT_TRUE(ceased.has_value()) << "no D-TX CEASED to the caller on the air";
  const std::uint64_t replay_from = cell.Now();
  ASSERT_EQ(Request(cell, "Ext_Write_VoiceCallTxRequest_To_TetraDll", {1, 0x22, 8}), "0");
  const std::optional<RequestResult> replay_result = ResultOf(cell.front(), 0x22);
  ASSERT_TRUE(replay_result.has_value()) << cell.Output();
  EXPECT_EQ(replay_result->result, 1u);
  const std::optional<DownlinkCmce> granted = CmceOnAir(cell.capture, kGroup, replay_from, kDTxGranted);
  ASSERT_TRUE(granted.has_value()) << "no D-TX GRANTED to the group on the air";
  EXPECT_EQ(radio::Field(granted->pdu, 19, 2), 3u);  // granted to another user: the instrument's subscriber
  // Read for as long as the recording lasted and half a second more, so
  // that the replay comes back to its start within what is read.
  const std::uint64_t recorded_for = ceased->at_pair > record_asked ? ceased->at_pair - record_asked : 0;
  const TrafficSlots replay = ReadTrafficSlot(cell, granted->at_pair + 8 * kSlotPairs,
                                              std::clamp<std::uint64_t>(recorded_for + 24000, 72000, 504000));
  const std::vector<int> replayed = Sources(replay.speech, speech);
  EXPECT_EQ(replay.speech.size(), replay.full) << "full slots whose speech did not decode";
  EXPECT_GE(replay.speech.size(), 15u) << replay.full << " full slots of " << replay.read;
  EXPECT_EQ(std::count(replayed.begin(), replayed.end(), -1), 0) << "speech the mobile never sent:" << Listed(replayed)
                                                        << Distances(replay.speech, speech);
  // One pass of the recording, in the order spoken. The replay loops: a
  // pass ends with the talker's last speech before it ceased (the end of
  // its file: slot 35, or one a little before where the last were lost),
  // and the next begins again with the recording's first. The read began
  // a few of the recording's slots after that one (the slots before it,
  // one that the repeated D-TX GRANTED stole, one that the uplink's frame
  // 18 never carried). Where the recording began within a few slots of
  // the file's start, its return there reads as a forward step.
  const std::vector<std::vector<int>> passes = Passes(replayed);
  for (std::size_t p = 0; p + 1 < passes.size(); ++p) {
    EXPECT_GE(passes[p].back(), 32) << "a pass of the replay ended before the recording did:" << Listed(replayed);
    const int back_to = passes[p + 1].front();
    EXPECT_LE((passes.front().front() - back_to + 36) % 36, 4)
        << "the replay went back to " << back_to << ", not to the recording's start:" << Listed(replayed);
  }
}

// What the front end reads of the last uplink burst measured.
struct Measured {
  double power = 0, frequency = 0, evm_rms = 0, evm_peak = 0;
};
Measured Measurement(AirCell& cell) {
  Measured m;
  std::istringstream in(cell.front().Ask("rfmeas"));
  in >> m.power >> m.frequency >> m.evm_rms >> m.evm_peak;
  return m;
}

// The uplink measurement end to end: a mobile in a call talks with a
// transmitter of known faults, a carrier offset and a vector error on every
// symbol; the cell measures its speech bursts and the front end reads the
// frequency error (Opt_RFMeasurements) and the RMS vector error
// (Opt_TestMeasurements) as the mobile made them, for two transmitters in
// turn (each reading waited for until it follows the new transmitter).
TEST(HalyardSpeechAir, TheTalkersTransmitterIsMeasured) {
  AirCell cell("halyard_measure");
  // The cell's own downlink 40 dB down in its receiver, so that it adds
  // well under 1 % to the vector error measured.
  cell.loop_back = "1,40,0";
  ASSERT_TRUE(cell.Start(kCellSettings));
  ASSERT_TRUE(cell.FindUplinkTiming(kProbe));
  ASSERT_TRUE(cell.Register({kMobile}));
  radio::USetup setup;
  setup.service.communication = 1;
  setup.request_to_transmit = 1;
  setup.called = radio::CalledParty{1, kGroup};
  cell.Send({CmceAccess(kMobile, radio::BuildUSetup(setup))}, {}, 2, 1);
  ASSERT_TRUE(q4700_test::WaitUntil([&] { return Call(cell.front()).present == 1; }, 10000)) << cell.Output();

  // The slot's timing, as the relay shows it (see above).
  std::mt19937 random(77);
  std::vector<radio::Bits> speech(36, radio::Bits(2 * radio::kSpeechFrameBits));
  for (radio::Bits& f : speech)
    for (auto& b : f) b = static_cast<std::uint8_t>(random() & 1u);
  cell.SendSpeech(speech, [](std::size_t k) { return k % 2 == 1; }, 2, 1);
  const std::optional<std::uint64_t> probe_from = cell.PlayingFrom();
  ASSERT_TRUE(probe_from.has_value()) << cell.Output();
  const TrafficSlots probe = ReadTrafficSlot(cell, *probe_from + 12000, 48000);
  const std::vector<int> probed = Sources(probe.speech, speech);
  ASSERT_FALSE(probed.empty()) << "no speech relayed\n" << cell.Output();
  const bool early = probed.front() % 2 == 1;

  struct Transmitter {
    double frequency_hz, vector_error;
  };
  for (const Transmitter t : {Transmitter{250.0, 0.04}, Transmitter{-400.0, 0.08}}) {
    SCOPED_TRACE(t.frequency_hz);
    cell.SendSpeech(speech, [&](std::size_t) { return early; }, 2, 4, TransmitterFaults{t.frequency_hz, t.vector_error});
    Measured m;
    const bool following = q4700_test::WaitUntil(
        [&] {
          m = Measurement(cell);
          return std::abs(m.frequency - t.frequency_hz) < 50.0;
        },
        15000);
    ASSERT_TRUE(following) << "frequency error " << m.frequency << " Hz, vector error " << m.evm_rms << " %\n"
                           << cell.Output();
    // Nine readings of later bursts, their medians: the frequency error as
    // sent; the vector error at least as sent and at most what the
    // receiver's own error adds to it in quadrature (whole samples at four a
    // symbol: 2 to 7 % on a faultless burst, by where the burst falls
    // between two samples).
    std::vector<double> frequency, evm;
    for (int reading = 0; reading < 9; ++reading) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      m = Measurement(cell);
      frequency.push_back(m.frequency);
      evm.push_back(m.evm_rms);
      EXPECT_GE(m.evm_peak, m.evm_rms);
    }
    std::sort(frequency.begin(), frequency.end());
    std::sort(evm.begin(), evm.end());
    const double sent = 100.0 * t.vector_error;
    EXPECT_NEAR(frequency[4], t.frequency_hz, 5.0);
    EXPECT_GE(evm[4], sent - 0.5);
    EXPECT_LE(evm[4], std::hypot(sent, 7.0));
  }
}

}  // namespace
}  // namespace halyard::air
