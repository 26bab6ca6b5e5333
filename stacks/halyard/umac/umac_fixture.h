// A test fixture: one upper MAC on its own instance data, the messages it
// sends to layer 3 collected, and layer 3's requests built by byte position.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "stacks/halyard/umac/bs_umac_llc.h"

namespace halyard::umac::testing {

struct CellConfig {
  std::uint16_t mcc = 262, mnc = 1001;
  std::uint8_t colour_code = 17;
  std::uint16_t main_carrier = 3600;
  std::uint8_t band = 3, offset = 1, duplex = 0;
  std::uint8_t highest_control = 0;
  std::uint16_t location_area = 0x1234;
  std::uint16_t bs_service_details = 0xF00;
};

inline StructBsTetraMsg ModeRequest(std::uint8_t type, std::uint8_t token = 2) {
  StructBsTetraMsg m{};
  m.ucType = type;
  m.aucBody[0] = token;
  return m;
}

inline StructBsTetraMsg CellModeRequest(const CellConfig& c) {
  StructBsTetraMsg m = ModeRequest(BsTetraMsgType_CellModeRequest);
  std::uint8_t* b = reinterpret_cast<std::uint8_t*>(&m);
  b[2] = 1;  // system code
  b[3] = c.colour_code;
  b[5] = 1;  // TS reserved frames
  std::memcpy(b + 8, &c.mcc, 2);
  std::memcpy(b + 10, &c.mnc, 2);
  std::memcpy(b + 16, &c.main_carrier, 2);
  b[18] = c.band;
  b[19] = c.offset;
  b[20] = c.duplex;
  b[22] = c.highest_control;
  b[23] = 1, b[24] = 15, b[25] = 15, b[26] = 1;
  std::memcpy(b + 28, &c.location_area, 2);
  std::memcpy(b + 32, &c.bs_service_details, 2);
  b[34] = 15, b[35] = 1, b[39] = 7;
  std::memset(b + 56, 0xFF, 12);  // no key overrides
  return m;
}

struct DlPdu {
  std::uint32_t handle = 7;
  std::uint8_t timeslot = 0, option = 2;
  std::uint32_t frame_mask = 0;
  std::uint8_t alloc = 0, switch_request = 0, encryption = 0, address_type = 0;
  std::uint32_t address = 1001, length = 40;
};
inline StructBsTetraMsg DlPduRequest(const DlPdu& p) {
  StructBsTetraMsg m{};
  std::uint8_t* b = reinterpret_cast<std::uint8_t*>(&m);
  b[0] = BsTetraMsgType_DlPduRequest;
  std::memcpy(b + 4, &p.handle, 4);
  b[8] = p.timeslot, b[9] = p.option;
  std::memcpy(b + 12, &p.frame_mask, 4);
  b[16] = p.alloc, b[17] = p.switch_request, b[18] = p.encryption, b[19] = p.address_type;
  std::memcpy(b + 20, &p.address, 4);
  std::memcpy(b + 24, &p.length, 4);
  for (int i = 28; i < 60; ++i) b[i] = static_cast<std::uint8_t>(0xA5 ^ i);
  return m;
}

struct UmacFixture {
  UmacFixture() {
    std::memset(static_cast<void*>(data.get()), 0, sizeof *data);
    data->ulVersion = 1;
    umac.SetExternalInstanceData(data.get());
    umac.SetCallBackForMsgStatusIndication(
        [](const StructBsTetraMsg& m, void* self) { static_cast<UmacFixture*>(self)->to_l3.push_back(m); },
        this);
  }
  std::uint8_t Byte(const StructBsTetraMsg& m, unsigned at) const {
    return reinterpret_cast<const std::uint8_t*>(&m)[at];
  }
  std::uint32_t Word(const StructBsTetraMsg& m, unsigned at) const {
    std::uint32_t v;
    std::memcpy(&v, reinterpret_cast<const std::uint8_t*>(&m) + at, 4);
    return v;
  }
  // `slots` slots of I/Q, one after another.
  std::vector<IqPair> Generate(std::uint32_t slots, std::vector<std::uint32_t>* numbers = nullptr) {
    std::vector<IqPair> iq;
    IqPair buffer[681];
    for (std::uint32_t s = 0; s < slots; ++s) {
      if (before_slot) before_slot((data->ulSlotCounter + 1) % kSlotModulo);
      std::uint32_t count = 0;
      const std::uint32_t n = umac.GenerateNextDownlinkSlot(buffer, count);
      if (numbers != nullptr) numbers->push_back(n);
      iq.insert(iq.end(), buffer, buffer + count);
    }
    return iq;
  }

  // Called with each slot's number before it is generated (a test playing
  // a key-stream generator fills the segment cache there).
  std::function<void(std::uint32_t)> before_slot;
  std::unique_ptr<UmacInstanceData> data = std::make_unique<UmacInstanceData>();
  CBsUmacLlc umac;
  std::vector<StructBsTetraMsg> to_l3;
};

}  // namespace halyard::umac::testing
