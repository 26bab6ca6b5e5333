#include "stacks/capstan/stack_step.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "stacks/capstan/queues.h"
#include "stacks/capstan/test_doubles/layer_doubles.h"

namespace capstan {
namespace {

class LockDouble final : public BoundedLock {
 public:
  bool Take() override {
    if (!obtainable || held) return false;  // a second take would wait: a fault here
    held = true;
    return true;
  }
  void Give() override { held = false; }
  bool obtainable = true;
  bool held = false;
};

// Layer 3 that answers each message from the engine with one for the engine,
// through its callback, as the real one sends from inside its handler.
class AnsweringLayer3 final : public Layer3 {
 public:
  bool SetExternalInstanceData(void*) override { return true; }
  void SetCallBackForLlc(LlcCallback, void*) override {}
  void SetCallBackForApi(ApiCallback, void*) override {}
  void HandleLlcMsg(const StructBsTestMsg* msg) override {
    llc.push_back(msg->ucType);
    StructBsTestMsg answer{};
    answer.ucType = BsTestMsgType_Idle;
    sent_ok.push_back(send(answer));
  }
  void HandleApiMsg(const StructTetraDllSapBs* msg) override { api.push_back(msg->BsTestDataType); }
  bool GetL3Status(std::uint32_t*, std::uint32_t) override { return true; }
  bool SetSharedL3Status(StructBsTestStatusMessage*, plat::NamedSemaphore*) override { return true; }
  bool HasInstanceData() const override { return attached; }
  std::function<bool(const StructBsTestMsg&)> send;
  bool attached = true;
  std::vector<int> llc;
  std::vector<std::uint32_t> api;
  std::vector<bool> sent_ok;
};

struct StackFixture {
  StackFixture() {
    std::memset(instance.get(), 0, sizeof *instance);
    std::memset(shared.get(), 0, sizeof *shared);
    layer3.send = [this](const StructBsTestMsg& m) {
      return QueueLayerMessage(instance->L3ToT1Ring, l3_to_t1_lock, &m);
    };
  }
  StackRings Rings() {
    return StackRings{instance->L3ToT1Ring, l3_to_t1_lock, instance->T1ToL3Ring, t1_to_l3_lock,
                      shared.get(), from_api_lock};
  }
  std::unique_ptr<StructBsTestInstance> instance = std::make_unique<StructBsTestInstance>();
  std::unique_ptr<StructBsTestSharedMemory> shared = std::make_unique<StructBsTestSharedMemory>();
  LockDouble l3_to_t1_lock, t1_to_l3_lock, from_api_lock;
  testing::T1EngineDouble engine;
  AnsweringLayer3 layer3;
};

// Messages of both rings and the front end's requests reach their handlers
// oldest first; what a handler sends from inside its handling is taken by
// the next pass, with no ring held while it sends.
TEST(CapstanStackStep, DrainsEveryRingUntilNothingIsLeft) {
  StackFixture f;
  StructBsTestMsg msg{};
  msg.ucType = BsTestMsgType_StatusIndication;
  ASSERT_TRUE(QueueLayerMessage(f.instance->T1ToL3Ring, f.t1_to_l3_lock, &msg));
  msg.ucType = BsTestMsgType_TriggerSynced;
  ASSERT_TRUE(QueueLayerMessage(f.instance->T1ToL3Ring, f.t1_to_l3_lock, &msg));
  StructTetraDllSapBs request{};
  request.BsTestDataType = BSTEST_ACTIVATE_DL_UL_SYNC;
  ASSERT_TRUE(QueueFromApi(*f.shared, request).has_value());
  StackRings rings = f.Rings();
  EXPECT_EQ(HandleMessages(rings, f.engine, f.layer3), 2u);
  EXPECT_EQ(f.layer3.llc, (std::vector<int>{3, 7}));
  EXPECT_EQ(f.layer3.sent_ok, (std::vector<bool>{true, true}));
  EXPECT_EQ(f.layer3.api, (std::vector<std::uint32_t>{3}));
  ASSERT_EQ(f.engine.handled.size(), 2u);  // layer 3's two answers, in the second pass
  EXPECT_EQ(f.engine.handled[0].ucType, BsTestMsgType_Idle);
  EXPECT_EQ(HandleMessages(rings, f.engine, f.layer3), 0u);
  EXPECT_EQ(f.shared->FromApiQueue[0].BsTestDataType, BSTEST_NONE);
}

// Without its instance data layer 3 is given nothing, and the entries are
// freed all the same; a ring whose lock is not had is left as it is.
TEST(CapstanStackStep, UnattachedLayerAndUnobtainedLocks) {
  StackFixture f;
  f.layer3.attached = false;
  StructBsTestMsg msg{};
  msg.ucType = BsTestMsgType_T1Result;
  ASSERT_TRUE(QueueLayerMessage(f.instance->T1ToL3Ring, f.t1_to_l3_lock, &msg));
  StackRings rings = f.Rings();
  EXPECT_EQ(HandleMessages(rings, f.engine, f.layer3), 1u);
  EXPECT_TRUE(f.layer3.llc.empty());
  EXPECT_EQ(f.instance->T1ToL3Ring.astEntry[0].ucType, BsTestMsgType_None);

  msg.ucType = BsTestMsgType_Disable;
  ASSERT_TRUE(QueueLayerMessage(f.instance->L3ToT1Ring, f.l3_to_t1_lock, &msg));
  f.l3_to_t1_lock.obtainable = false;
  EXPECT_FALSE(QueueLayerMessage(f.instance->L3ToT1Ring, f.l3_to_t1_lock, &msg));
  EXPECT_EQ(HandleMessages(rings, f.engine, f.layer3), 0u);
  EXPECT_EQ(f.instance->L3ToT1Ring.astEntry[0].ucType, BsTestMsgType_Disable);
  EXPECT_TRUE(f.engine.handled.empty());
}

}  // namespace
}  // namespace capstan
