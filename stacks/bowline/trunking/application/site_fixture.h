// Test fixture: the application layer of a configured site (dispatcher device
// 9000 with talkgroup 100) over a recording port whose layer-3 queue can be
// made unreachable, with helpers that queue front-end requests as the shell's
// DLL request queue hands them over and that send layer 3's indications.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "stacks/bowline/shell/records.h"
#include "stacks/bowline/trunking/application/api_data.h"
#include "stacks/bowline/trunking/application/api_services.h"
#include "stacks/bowline/trunking/application/site_record.h"
#include "stacks/bowline/trunking/layer3/dmr_address.h"
#include "stacks/bowline/trunking/layer3/fake_port.h"

namespace bowline::test {

// A port whose layer-3 queue refuses messages while `l3_reachable` is false.
class GatedPort : public FakePort {
 public:
  bool l3_reachable = true;
  bool AddToMsgQueue_L3(const BowlineL3Msg& msg) override {
    return l3_reachable && FakePort::AddToMsgQueue_L3(msg);
  }
};

template <class T>
T Field(const BowlineL3Msg& m, std::size_t offset) {
  T v;
  std::memcpy(&v, reinterpret_cast<const std::byte*>(m.w) + offset, sizeof v);
  return v;
}
template <class T>
void SetField(BowlineL3Msg& m, std::size_t offset, const T& v) {
  std::memcpy(reinterpret_cast<std::byte*>(m.w) + offset, &v, sizeof v);
}

// Hands the application layer `frames` slot ticks of layer 3, two ticks a
// frame, advancing `tick` as layer 3's timer indication does.
inline void SendTicks(CBowline_ApiSimple& api, std::uint32_t& tick, std::uint32_t frames) {
  for (std::uint32_t k = 0; k < frames; ++k) {
    BowlineL3Msg m{};
    m.w[0] = BowlineL3MsgType_Ind_Timer;
    tick = (tick + 2) % kTickModulo;
    m.w[2] = tick;
    api.L3_HandleMsg_L3(m);
  }
}

struct SiteFixture : ::testing::Test {
  static constexpr std::uint32_t kDevice = 9000;
  static constexpr std::uint32_t kDeviceGroup = 100;
  static constexpr std::uint32_t kMobile = 1234;
  static constexpr std::uint32_t kOther = 1235;

  std::unique_ptr<ApiData> data = std::make_unique<ApiData>();
  GatedPort port;
  CBowline_ApiSimple api{port, data.get()};
  std::uint32_t queue_handle = 500;
  std::uint32_t tick = 0;

  SiteFixture() { api.Raw_Init_Api(false); }

  template <class R>
  void Request(std::uint32_t type, const R& record) {
    DllRequestMsg m{};
    m.w[0] = type;
    m.w[1] = ++queue_handle;
    std::memcpy(m.w + 2, &record, sizeof record);
    api.L3_HandleMsg_Dll(m.w);
  }
  // Configures the site and confirms nothing: the saved configuration is in force.
  void Configure(const DmrConfigRecord& r = SiteRecord()) { Request(DllRequest_Config, r); }
  std::uint16_t Site() const { return SystemCodeOf(data->saved_cfg); }
  DmrAddress Addr(std::uint8_t kind, std::uint32_t id) const {
    DmrAddress a{};
    a.kind = kind;
    a.network = Site();
    a.id = id;
    return a;
  }
  // An instance indication of layer 3 for mobile `id`.
  BowlineL3Msg Instance(std::uint32_t id, std::uint64_t services, std::initializer_list<std::uint32_t> groups = {}) {
    L3IndInstance ind{};
    ind.type = BowlineL3MsgType_Ind_Instance;
    ind.handle = 7000 + id;
    const DmrAddress a = Addr(DmrAddressKind_Mobile, id);
    std::memcpy(ind.address_head, &a, sizeof ind.address_head);
    std::size_t k = 0;
    for (std::uint32_t g : groups) ind.group_words[k++] = g;
    ind.requested = ToServiceSet(services);
    BowlineL3Msg m{};
    L3MsgFrom(m, ind);
    return m;
  }
  // Registers mobile `id` over layer 3's instance indication.
  ApiMobileRecord* Register(std::uint32_t id, std::initializer_list<std::uint32_t> groups = {}) {
    const std::uint64_t services = BowlineService1_Reg | (groups.size() != 0 ? std::uint64_t{BowlineService1_GroupA} : 0u);
    api.L3_HandleMsg_L3(Instance(id, services, groups));
    return api.Raw_Mobile_Search(Addr(DmrAddressKind_Mobile, id));
  }
  ApiMobileRecord* Device() { return api.Raw_Mobile_Search(data->dispatcher); }
  void Tick(std::uint32_t frames) { SendTicks(api, tick, frames); }
  std::uint32_t W(DmrStatusWord word) const { return data->status.w[word]; }
  std::vector<std::uint32_t> Result() const { return {W(ulResult_Present), W(ulResult_Handle), W(ulResult)}; }
  const BowlineL3Msg& Last() const { return port.l3.back(); }
  bool Pending(std::uint32_t handle, std::uint8_t kind, std::uint32_t value) const {
    PendingEntry e{};
    const PendingEntry* p = Raw_Pending_Lookup(data->pending, handle, e);
    return p != nullptr && p->kind == kind && p->value == value;
  }
  bool Running(const SoftTimer& t) { return api.Timers().Running(t); }
  // Frames until `t` expires.
  std::uint32_t FramesLeft(const SoftTimer& t) const { return ((t.expiry + kTickModulo - tick) % kTickModulo) / 2; }
};

}  // namespace bowline::test
