// Halyard's upper MAC on decoded uplink slots: the first byte sets the cell
// up (highest control timeslot, a speech timeslot and its options); then
// each slot is a slot number step, a burst kind, check flags and 64 payload
// bytes, read by the uplink dispatcher, its header readers, the mobile and
// fragment pools, reassembly and the basic link. Every few slots the BL-ACK
// time-out pass runs, a downlink request for the slot's mobile is queued and
// a downlink slot is generated (the data sender, slot granting and channel
// switches at work).
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_input.h"
#include "stacks/halyard/umac/bs_umac_llc.h"

using namespace halyard;
using namespace halyard::umac;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static CBsUmacLlc* umac = new CBsUmacLlc();
  static auto* instance = new UmacInstanceData();
  std::memset(static_cast<void*>(instance), 0, sizeof *instance);
  instance->ulVersion = 1;
  umac->SetExternalInstanceData(instance);
  umac->SetCallBackForMsgStatusIndication([](const StructBsTetraMsg&, void*) {}, nullptr);
  fuzz::Cursor in(data, size);
  const std::uint8_t setup = in.Byte();
  StructBsTetraMsg cell{};
  auto* c = reinterpret_cast<std::uint8_t*>(&cell);
  c[0] = BsTetraMsgType_CellModeRequest;
  c[22] = setup & 3;
  c[32] = (setup & 4) != 0 ? 2 : 0;  // air-interface encryption offered
  umac->HandleMsg(cell);
  if ((setup & 8) != 0) {
    umac->Raw_Switch_Channel(3, UmacChannel_TchSpeech);
    instance->astChannel[3].ucTchOptions = static_cast<std::uint8_t>(setup & 0x10);
    instance->astChannel[3].ucTchFlags = static_cast<std::uint8_t>(setup >> 5);
  }
  std::uint32_t slot = 0;
  for (unsigned k = 0; in.RestSize() > 0 && k < 64; ++k) {
    slot = (slot + in.Byte()) % kSlotModulo;
    phy::SlotBlock block{};
    block.slot_counter = slot;
    block.burst_kind = static_cast<std::uint8_t>(in.Byte() % 13);
    block.check_flags = static_cast<std::uint8_t>(in.Byte() & 3);
    for (std::uint8_t& b : block.payload) b = in.Byte();
    instance->ulSlotCounter = slot;
    umac->HandleDecodedUplink(block);
    if (k % 4 == 3) {
      umac->LlcServerTimeOut();
      StructBsTetraMsg pdu{};
      auto* p = reinterpret_cast<std::uint8_t*>(&pdu);
      p[0] = BsTetraMsgType_DlPduRequest;
      p[4] = static_cast<std::uint8_t>(k);  // handle
      p[9] = static_cast<std::uint8_t>(block.payload[0] % 4);
      std::memcpy(p + 20, block.payload + 1, 3);
      const std::uint32_t length = block.payload[4] * 8u;
      std::memcpy(p + 24, &length, 4);
      p[17] = static_cast<std::uint8_t>(block.payload[5] & 0xDF);  // a switch instruction
      p[16] = static_cast<std::uint8_t>(block.payload[6] % 9);       // channel allocation
      umac->HandleMsg(pdu);
      static IqPair out[681];
      std::uint32_t count = 0;
      instance->ulSlotCounter = (slot + kSlotModulo - 1) % kSlotModulo;
      umac->GenerateNextDownlinkSlot(out, count);
    }
  }
  return 0;
}
