// Halyard's layer 3 whole: the layer-3 object over its state record, in a
// working cell of the simplified interface, fed what reaches it from
// outside: uplink data indications (the sender's header and PDU as the
// upper MAC hands them up), the upper MAC's other messages and the front
// end's requests. The input is a run of records: one kind byte, one length
// byte, then that many bytes. Whatever it is given, every message layer 3
// sends down carries a PDU that fits its area, and the record stays marked.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "stacks/halyard/layer3/bs_simple_l3.h"

namespace {

using halyard::StructBsTetraMsg;
using halyard::StructTetraDllSap;
namespace l3 = halyard::l3;

bool Sent(const StructBsTetraMsg& m, void*) {
  if (m.ucType == halyard::BsTetraMsgType_DlPduRequest) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, reinterpret_cast<const std::uint8_t*>(&m) + l3::kPduLengthAt, sizeof bits);
    if (bits > 8 * l3::kPduBytes) std::abort();
  }
  return true;
}

struct Cell {
  Cell() : record(std::make_unique<l3::StructSimpleL3Instance>()) {
    l3.SetClock([this] { return now; });
    l3.SetCallBackForLlc(&Sent, nullptr);
    record->ulValid = 1;
    if (!l3.SetExternalInstanceData(record.get())) std::abort();
  }
  // A working cell of the simplified interface.
  void Start() {
    l3.Raw_SL3_InitInstance();
    l3.m_SyncState = l3::SYNC_STATE_IDLE;
    StructTetraDllSap config{};
    config.ulType = halyard::SIMPLE_L3_CONFIG_MESSAGE;
    const std::uint32_t words[] = {1, 2, 5, 262, 1001, 77, 390012500, 0, 0, 9000, 2};
    std::memcpy(config.aulWords, words, sizeof words);
    l3.HandleApiMsg(config);
    StructBsTetraMsg synced{};
    synced.ucType = halyard::BsTetraMsgType_SyncedIndication;
    l3.HandleLlcMsg(synced);
  }
  std::int64_t now = 1'800'000'000;
  std::unique_ptr<l3::StructSimpleL3Instance> record;
  l3::CBsSimpleL3 l3;
};

// A request's place in this list is (kind / 3) modulo its length; the seeds
// name places, so new types go at the end.
constexpr std::uint32_t kRequestTypes[] = {halyard::TETRA_BROADCAST_DATA_REQUEST,
                                           halyard::TETRA_ACTIVATE_DL_UL_SYNC,
                                           halyard::SIMPLE_L3_CONFIG_MESSAGE,
                                           halyard::SIMPLE_L3_DNWRK_REQUEST,
                                           halyard::SIMPLE_L3_VOICE_CALL_REQUEST,
                                           halyard::SIMPLE_L3_VOICE_CALL_TX_REQUEST,
                                           halyard::SIMPLE_L3_DTMF_REQUEST,
                                           halyard::SIMPLE_L3_COMMAND_REGISTRATION_REQUEST,
                                           halyard::SIMPLE_L3_PAGE_REQUEST,
                                           halyard::SIMPLE_L3_SDS_REQUEST,
                                           halyard::SIMPLE_L3_DGNA_REQUEST};
constexpr std::uint8_t kMessageTypes[] = {5, 7, 8, 12, 17, 20};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Cell cell;
  cell.Start();
  std::size_t at = 0;
  while (at + 2 <= size) {
    const std::uint8_t kind = data[at];
    const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
    const std::uint8_t* body = data + at + 2;
    at += 2 + length;
    cell.now += kind & 0x0F;
    switch (kind % 3) {
      case 0: {  // uplink PDU: 20 header bytes, then the PDU
        StructBsTetraMsg m{};
        m.ucType = halyard::BsTetraMsgType_DataIndication;
        auto* b = reinterpret_cast<std::uint8_t*>(&m);
        const std::size_t header = std::min<std::size_t>(length, 20);
        std::memcpy(b + l3::kL2HeaderAt, body, header);
        const std::size_t pdu = length - header;
        std::memcpy(b + l3::kPduAt, body + header, pdu);
        const auto bits = static_cast<std::uint16_t>(pdu * 8);
        std::memcpy(b + l3::kPduLengthAt, &bits, sizeof bits);
        cell.l3.HandleLlcMsg(m);
        break;
      }
      case 1: {  // a front-end request
        StructTetraDllSap r{};
        r.ulType = kRequestTypes[(kind / 3) % std::size(kRequestTypes)];
        std::memcpy(r.aulWords, body, std::min(length, sizeof r.aulWords));
        cell.l3.HandleApiMsg(r);
        break;
      }
      default: {  // another message of the upper MAC
        StructBsTetraMsg m{};
        std::memcpy(&m, body, std::min(length, sizeof m));
        m.ucType = kMessageTypes[(kind / 3) % std::size(kMessageTypes)];
        cell.l3.HandleLlcMsg(m);
        break;
      }
    }
    if (cell.record->ulValid != 1) std::abort();
  }
  return 0;
}
