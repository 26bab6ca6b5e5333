// A layer-3 object over its own state record, with the upper MAC's side
// recorded: every message layer 3 sends down, and helpers that hand it the
// upper MAC's messages (an uplink PDU of the test radio, the end of the
// synchronisation) and the front end's requests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "stacks/halyard/layer3/bs_simple_l3.h"
#include "stacks/halyard/shell/settings.h"
#include "testing/tetra_radio/tetra_radio.h"

namespace halyard::l3::testing {

inline StructCfgData DefaultSettings() {
  StructCfgData cfg{};
  CLoadHalyardSettings settings;
  EXPECT_TRUE(settings.Default_Settings(&cfg));
  return cfg;
}

// A configuration message of the simplified interface on 390,012,500 Hz.
inline StructSimpleL3Config SimplifiedConfig() {
  StructSimpleL3Config c{};
  c.ulVersion = 1;
  c.ulMode = kConfigModeSimplified;
  c.ulColourCode = 5;
  c.ulMcc = 262;
  c.ulMnc = 1001;
  c.ulLocationArea = 77;
  c.ulDownlinkFrequency = 390012500;
  c.ulUplinkDuplex = 2;
  c.ulDeviceSsi = 9000;
  c.ulVoiceCallTimeSlot = 2;
  c.ulVoiceCallHangTime = 5;
  c.ulSpeechTxStatus = 1;
  c.ulMsPowerClass = 4;
  return c;
}

inline StructTetraDllSap ConfigRequest(const StructSimpleL3Config& c) {
  StructTetraDllSap r{};
  r.ulType = SIMPLE_L3_CONFIG_MESSAGE;
  std::memcpy(r.aulWords, &c, sizeof c);
  return r;
}

class L3Fixture : public ::testing::Test {
 protected:
  L3Fixture() : record_(std::make_unique<StructSimpleL3Instance>()) {
    l3_.SetClock([this] { return now_; });
    l3_.SetTextObserver([this](std::string_view text) { texts_.emplace_back(text); });
    l3_.SetCallBackForLlc(
        [](const StructBsTetraMsg& m, void* self) {
          auto* fixture = static_cast<L3Fixture*>(self);
          if (!fixture->ring_takes_) return false;
          fixture->sent_.push_back(m);
          return true;
        },
        this);
  }

  void Attach() {
    record_->ulValid = 1;
    ASSERT_TRUE(l3_.SetExternalInstanceData(record_.get()));
  }

  // Attached and configured for the simplified interface through the
  // synchronisation; the messages of the start forgotten.
  void StartCell(const StructSimpleL3Config& c = SimplifiedConfig()) {
    Attach();
    l3_.HandleApiMsg(ConfigRequest(c));
    Synced();
    sent_.clear();
    texts_.clear();
  }

  void Synced() {
    StructBsTetraMsg m{};
    m.ucType = BsTetraMsgType_SyncedIndication;
    l3_.HandleLlcMsg(m);
  }

  // An uplink PDU from `ssi` on `timeslot` (0..3), as the upper MAC hands it up.
  void Uplink(const tetra_radio::Bits& pdu, std::uint32_t ssi, std::uint8_t timeslot = 0,
              std::uint8_t encryption = 0) {
    StructBsTetraMsg m{};
    m.ucType = BsTetraMsgType_DataIndication;
    StructL2Header h{};
    h.ulHandle = 77;
    h.ucTimeslot = timeslot;
    h.ucEncryption = encryption;
    h.ulAddress = ssi;
    auto* b = reinterpret_cast<std::uint8_t*>(&m);
    std::memcpy(b + kL2HeaderAt, &h, sizeof h);
    const auto bits = static_cast<std::uint16_t>(pdu.size());
    std::memcpy(b + kPduLengthAt, &bits, sizeof bits);
    const std::vector<std::uint8_t> bytes = tetra_radio::BytesOfBits(pdu);
    std::memcpy(b + kPduAt, bytes.data(), bytes.size());
    l3_.HandleLlcMsg(m);
  }

  static StructL2Header Header(const StructBsTetraMsg& m) {
    StructL2Header h{};
    std::memcpy(&h, reinterpret_cast<const std::uint8_t*>(&m) + kL2HeaderAt, sizeof h);
    return h;
  }
  // The PDU bits of a downlink message.
  static tetra_radio::Bits Pdu(const StructBsTetraMsg& m) {
    std::uint32_t bits = 0;
    const auto* b = reinterpret_cast<const std::uint8_t*>(&m);
    std::memcpy(&bits, b + kPduLengthAt, sizeof bits);
    tetra_radio::Bits all = tetra_radio::BitsOfBytes(b + kPduAt, kPduBytes);
    all.resize(bits);
    return all;
  }
  static std::uint8_t Byte(const StructBsTetraMsg& m, std::size_t at) {
    return reinterpret_cast<const std::uint8_t*>(&m)[at];
  }
  static std::uint16_t Half(const StructBsTetraMsg& m, std::size_t at) {
    return static_cast<std::uint16_t>(Byte(m, at) | Byte(m, at + 1) << 8);
  }
  std::vector<std::uint8_t> SentTypes() const {
    std::vector<std::uint8_t> types;
    for (const StructBsTetraMsg& m : sent_) types.push_back(m.ucType);
    return types;
  }
  bool Traced(std::string_view text) const {
    for (const std::string& t : texts_) {
      if (t == text) return true;
    }
    return false;
  }
  bool TracedPart(std::string_view part) const {
    for (const std::string& t : texts_) {
      if (t.find(part) != std::string::npos) return true;
    }
    return false;
  }
  StructStatusMessage ReadStatus() {
    StructStatusMessage s{};
    l3_.GetSharedL3Status(&s, sizeof s);
    return s;
  }

  std::int64_t now_ = 1'800'000'000;
  std::unique_ptr<StructSimpleL3Instance> record_;
  CBsSimpleL3 l3_;
  std::vector<StructBsTetraMsg> sent_;
  bool ring_takes_ = true;  // false: the ring to the upper MAC is full
  std::vector<std::string> texts_;
};

}  // namespace halyard::l3::testing
