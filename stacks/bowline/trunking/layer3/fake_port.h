// A recording stand-in of the shell's queues and handles, for the tests.
#pragma once

#include <string>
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
  void TraceText(std::uint32_t module, const char* text) override { traces.push_back({module, text}); }
  // True when some trace text of `module` contains `part`.
  bool Traced(std::uint32_t module, const std::string& part) const {
    for (const auto& t : traces)
      if (t.module == module && t.text.find(part) != std::string::npos) return true;
    return false;
  }

  struct TraceLine {
    std::uint32_t module;
    std::string text;
  };
  std::vector<TraceLine> traces;

  std::vector<UMacMsg> umac;
  std::vector<BowlineL3Msg> l3;
  std::vector<BowlineL3Msg> api;
  std::uint32_t handle = 1000;
};

}  // namespace bowline::test
