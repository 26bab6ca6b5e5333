// A recording stand-in of the shell's queues and handles, for the tests.
#pragma once

#include <vector>

#include "stacks/bowline/trunking/layer3/trunking_port.h"

namespace bowline::test {

class FakePort : public TrunkingPort {
 public:
  bool AddToMsgQueue_UMac(const UMacMsg& msg) override {
    umac.push_back(msg);
    return true;
  }
  bool AddToMsgQueue_L3(const BowlineL3Msg& msg) override {
    l3.push_back(msg);
    return true;
  }
  bool AddToMsgQueue_Api(const BowlineL3Msg& msg) override {
    api.push_back(msg);
    return true;
  }
  std::uint32_t Next_Handle() override { return ++handle; }

  std::vector<UMacMsg> umac;
  std::vector<BowlineL3Msg> l3;
  std::vector<BowlineL3Msg> api;
  std::uint32_t handle = 1000;
};

}  // namespace bowline::test
