// The pieces of a copy every stack shell lays the same way: its pool over
// the token mapping, its own events and semaphores with the ending of its
// threads, and the shared objects taken by their table rows.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "stacks/framework/shell/copy_objects.h"
#include "stacks/framework/shell/copy_pool.h"
#include "stacks/framework/shell/shared_objects.h"

namespace stk::shell {
namespace {

struct SmallInstance {
  std::uint8_t copy;
  std::uint8_t rest[63];
};

// A stack's pool in miniature: a 2 MiB mapping, a token block of 1 MiB.
constexpr PoolLayout kSmall{2u << 20, 0x41D82E23u, "Tokenbuffer", 1u << 20, 0xFFFFu + 0x80000u,
                            0x99EC3398u, "Instance", 96, sizeof(SmallInstance), "Small V1",
                            &kTetraTraceFormat};

TEST(StackShellPool, BlocksHeaderAndAZeroInstanceAreLaidOverADirtyView) {
  std::vector<std::uint8_t> view(kSmall.mapping_bytes + 16, 0xA5);
  CopyPool<SmallInstance> pool;
  ASSERT_EQ(LayCopyPool(view.data(), static_cast<std::uint32_t>(view.size()), kSmall, pool), PoolStep::kLaid);
  EXPECT_EQ(pool.pool.base, view.data());
  EXPECT_EQ(pool.pool.size, kSmall.mapping_bytes);
  EXPECT_EQ(view[kSmall.mapping_bytes], 0xA5) << "nothing past the mapping is touched";
  const auto* header = static_cast<const TokenBufferHeader*>(pool.trace.header);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->magic, kTokenBufferHeaderMagic);
  EXPECT_STREQ(header->version_text, "Small V1");
  EXPECT_EQ(std::memcmp(header->token_id_be, kTetraTraceFormat.token_id, 4), 0);
  ASSERT_NE(pool.instance, nullptr);
  const auto* at = reinterpret_cast<const std::uint8_t*>(pool.instance);
  EXPECT_GT(at, static_cast<const std::uint8_t*>(pool.trace.header));
  EXPECT_LT(at + sizeof(SmallInstance), view.data() + kSmall.mapping_bytes);
  for (std::size_t i = 0; i < sizeof(SmallInstance); ++i) ASSERT_EQ(at[i], 0) << i;
  const MemPoolView saved = PoolView(pool);
  EXPECT_EQ(saved.header, &pool.trace);
}

TEST(StackShellPool, TheFirstStepThatFailsIsReported) {
  struct Case {
    const char* what;
    std::uint32_t view_bytes;
    PoolLayout layout;
    PoolStep step;
  };
  PoolLayout tight_tokens = kSmall;
  tight_tokens.token_block_least = kSmall.token_block_asked + 1;
  PoolLayout tight_instance = kSmall;
  tight_instance.instance_bytes = kSmall.instance_block_asked + 1;
  PoolLayout no_room = kSmall;
  no_room.token_block_asked = kMemPoolWholeRest;
  const Case cases[] = {
      {"view smaller than the mapping", kSmall.mapping_bytes - 1, kSmall, PoolStep::kNoView},
      {"token block below its least", kSmall.mapping_bytes, tight_tokens, PoolStep::kTokenBlock},
      {"instance block below the record", kSmall.mapping_bytes, tight_instance, PoolStep::kInstanceBlock},
      {"no room left for the instance", kSmall.mapping_bytes, no_room, PoolStep::kInstanceBlock},
  };
  std::vector<std::uint8_t> view(kSmall.mapping_bytes);
  for (const Case& c : cases) {
    CopyPool<SmallInstance> pool;
    EXPECT_EQ(LayCopyPool(view.data(), c.view_bytes, c.layout, pool), c.step) << c.what;
    EXPECT_EQ(pool.instance, nullptr) << c.what;
  }
  CopyPool<SmallInstance> pool;
  EXPECT_EQ(LayCopyPool<SmallInstance>(nullptr, kSmall.mapping_bytes, kSmall, pool), PoolStep::kNoView);
}

TEST(StackShellCopyObjects, AllAreMadeAndAThreadIsEndedByItsStopAndJoined) {
  CopyOwnObjects own;
  ASSERT_TRUE(own.Create());
  for (plat::NamedEvent* e : {own.stop.get(), own.thread_end.get(), own.msg.get(), own.rx_data.get(),
                              own.run.get(), own.measure_stop.get(), own.measure_end.get(), own.measure.get()}) {
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Wait(0), plat::WaitStatus::kTimedOut) << "made unset";
  }
  // Manual-reset events stay set for every waiter; the others wake one.
  own.run->Set();
  EXPECT_EQ(own.run->Wait(0), plat::WaitStatus::kSignaled);
  EXPECT_EQ(own.run->Wait(0), plat::WaitStatus::kSignaled);
  own.msg->Set();
  EXPECT_EQ(own.msg->Wait(0), plat::WaitStatus::kSignaled);
  EXPECT_EQ(own.msg->Wait(0), plat::WaitStatus::kTimedOut);
  // The ring locks start free, one holder at a time.
  for (plat::NamedSemaphore* s : {own.l3_to_lower.get(), own.lower_to_l3.get()}) {
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Wait(0), plat::WaitStatus::kSignaled);
    EXPECT_EQ(s->Wait(0), plat::WaitStatus::kTimedOut);
    s->Release();
  }

  std::atomic<bool> saw_stop{false};
  std::thread worker([&] {
    saw_stop = own.stop->Wait(5000) == plat::WaitStatus::kSignaled;
    own.thread_end->Set();
  });
  StopCopyThread(worker, own.stop.get(), own.thread_end.get());
  EXPECT_FALSE(worker.joinable());
  EXPECT_TRUE(saw_stop.load());
  StopCopyThread(worker, own.stop.get(), own.thread_end.get());  // not running: nothing

  own.Reset();
  EXPECT_EQ(own.stop, nullptr);
  EXPECT_EQ(own.lower_to_l3, nullptr);
  EXPECT_EQ(own.measure, nullptr);
}

TEST(StackShellSharedObjects, RowsAreCreatedByCopyOneWithTheirCountsAndOpenedByCopyTwo) {
  const std::string pid = std::to_string(::getpid());
  const std::string queue_name = "Local\\{SHELLTEST_DLL__QUEUE_" + pid + "}";
  const std::string event_name = "Local\\{SHELLTEST_DLL__EVENT_" + pid + "}";
  const SharedObject queue{queue_name.c_str(), SharedObjectKind::kSemaphore, 1, 1, 1, 2};
  const SharedObject event{event_name.c_str(), SharedObjectKind::kEvent, 0, 0, 3, 4};

  std::unique_ptr<plat::NamedSemaphore> opened_queue;
  std::unique_ptr<plat::NamedEvent> opened_event;
  EXPECT_FALSE(TakeSharedObject(opened_queue, queue, false)) << "copy 2 opens only what copy 1 made";
  EXPECT_FALSE(TakeSharedObject(opened_event, event, false));

  std::unique_ptr<plat::NamedSemaphore> created_queue;
  std::unique_ptr<plat::NamedEvent> created_event;
  ASSERT_TRUE(TakeSharedObject(created_queue, queue, true));
  ASSERT_TRUE(TakeSharedObject(created_event, event, true));
  ASSERT_TRUE(TakeSharedObject(opened_queue, queue, false));
  ASSERT_TRUE(TakeSharedObject(opened_event, event, false));

  EXPECT_EQ(opened_queue->Wait(0), plat::WaitStatus::kSignaled) << "initial count 1";
  EXPECT_EQ(created_queue->Wait(0), plat::WaitStatus::kTimedOut) << "one holder across both copies";
  opened_queue->Release();
  EXPECT_EQ(created_queue->Wait(0), plat::WaitStatus::kSignaled);
  created_queue->Release();

  EXPECT_EQ(opened_event->Wait(0), plat::WaitStatus::kTimedOut) << "made unset";
  created_event->Set();
  EXPECT_EQ(opened_event->Wait(0), plat::WaitStatus::kSignaled);
  EXPECT_EQ(opened_event->Wait(0), plat::WaitStatus::kTimedOut) << "auto reset";
}

}  // namespace
}  // namespace stk::shell
