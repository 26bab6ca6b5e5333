#include "platform/named_mapping.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/ipc_peer/peer_process.h"
#include "platform/named_event.h"
#include "platform/named_mutex.h"
#include "platform/named_semaphore.h"

namespace {

using plat::NamedMapping;
using plat::testing::PeerProcess;

std::uint32_t FirstWord(const NamedMapping& mapping) {
  return *static_cast<const std::uint32_t*>(mapping.data());
}

bool AllZero(const NamedMapping& mapping) {
  const auto* bytes = static_cast<const unsigned char*>(mapping.data());
  for (std::size_t i = 0; i < mapping.size(); ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// With every holder gone the name is free, and the next creator starts from
// zeros.
void ExpectGoneThenFresh(const char* name, std::uint32_t size) {
  EXPECT_EQ(NamedMapping::Open(name), nullptr);
  bool existed = true;
  auto mapping = NamedMapping::Create(name, size, &existed);
  ASSERT_NE(mapping, nullptr);
  EXPECT_FALSE(existed);
  EXPECT_TRUE(AllZero(*mapping));
}

TEST(NamedMapping, SecondOpenerSeesItExistAndTheDataAndLastCloseEndsIt) {
  bool existed = true;
  auto mapping = NamedMapping::Create("Local\\life_map", 5000, &existed);
  ASSERT_NE(mapping, nullptr);
  EXPECT_FALSE(existed);
  EXPECT_EQ(mapping->size(), 5000u);
  EXPECT_TRUE(AllZero(*mapping));
  *static_cast<std::uint32_t*>(mapping->data()) = 41;

  PeerProcess peer({"map", "Local\\life_map", "5000"});
  EXPECT_EQ(peer.ReadLine(), "existed=1 word=41");
  EXPECT_EQ(peer.Wait(), 0);
  EXPECT_EQ(FirstWord(*mapping), 42u);  // the peer's store, through the mapping

  // Both holders gone: the next first opener starts fresh.
  mapping.reset();
  ExpectGoneThenFresh("Local\\life_map", 5000);
}

TEST(NamedMapping, HolderThatDiesReleasesItsHold) {
  {
    PeerProcess peer({"map", "Local\\dead_holder_map", "64", "hold"});
    EXPECT_EQ(peer.ReadLine(), "existed=0 word=0");
    bool existed = false;
    auto while_alive = NamedMapping::Create("Local\\dead_holder_map", 64, &existed);
    ASSERT_NE(while_alive, nullptr);
    EXPECT_TRUE(existed);
    EXPECT_EQ(FirstWord(*while_alive), 1u);
    while_alive.reset();
    peer.Kill();
    peer.Wait();
  }
  // The only holder was killed: its object went with it.
  ExpectGoneThenFresh("Local\\dead_holder_map", 64);
}

TEST(NamedMapping, SizeMismatchOrZeroSizeIsRefused) {
  auto mapping = NamedMapping::Create("Local\\sized_map", 64);
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(NamedMapping::Create("Local\\sized_map", 128), nullptr);
  EXPECT_EQ(NamedMapping::Create("Local\\sized_map", 32), nullptr);
  EXPECT_EQ(NamedMapping::Create("Local\\zero_map", 0), nullptr);
  PeerProcess peer({"map", "Local\\sized_map", "128"});
  EXPECT_EQ(peer.ReadLine(), "failed");
  peer.Wait();
  auto opened = NamedMapping::Open("Local\\sized_map");
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->size(), 64u);
}

TEST(NamedMapping, OneNameHoldsOneKindOfObject) {
  auto mutex = plat::NamedMutex::Create("Local\\taken_name", false);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(NamedMapping::Create("Local\\taken_name", 64), nullptr);
  EXPECT_EQ(plat::NamedEvent::Create("Local\\taken_name", true, false), nullptr);
  EXPECT_EQ(plat::NamedSemaphore::Create("Local\\taken_name", 1, 1), nullptr);
  EXPECT_EQ(plat::NamedEvent::Open("Local\\taken_name"), nullptr);
}

TEST(NamedMapping, UnnamedMappingsArePrivateAndZeroFilled) {
  bool existed = true;
  auto a = NamedMapping::Create("", 4096, &existed);
  auto b = NamedMapping::Create("", 4096);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(existed);
  EXPECT_TRUE(AllZero(*a));
  *static_cast<std::uint32_t*>(a->data()) = 7;
  EXPECT_EQ(FirstWord(*b), 0u);
}

struct Section {
  std::uint32_t counter;
  std::array<char, 12> label;
};

TEST(SharedSection, FirstAttachCopiesTheImageAndLaterOnesSeeTheSharedData) {
  const Section initial{5, {"initial"}};
  plat::SharedSection<Section> first;
  bool created = false;
  ASSERT_TRUE(first.Attach("libP25.so", initial, &created));
  EXPECT_TRUE(created);
  EXPECT_EQ(first->counter, 5u);
  EXPECT_STREQ(first->label.data(), "initial");
  first->counter = 6;

  // A second attach (another library copy, or the other process) keeps the
  // shared values rather than the image.
  plat::SharedSection<Section> second;
  const Section other_image{99, {"other"}};
  ASSERT_TRUE(second.Attach("libP25.so", other_image, &created));
  EXPECT_FALSE(created);
  EXPECT_EQ(second->counter, 6u);
  EXPECT_STREQ(second->label.data(), "initial");
  EXPECT_NE(NamedMapping::Open(plat::SharedSectionName("libP25.so")), nullptr);
  EXPECT_EQ(plat::SharedSectionName("libP25.so"), "libP25.so.shared");
}

TEST(SharedSection, TheCreatorBuildsTheSectionInPlaceAndOpenersSeeIt) {
  const std::string name = plat::SharedSectionName("libBuilt.so");
  const std::string size = std::to_string(sizeof(Section));
  int runs = 0;
  auto build = [&runs](Section& s) {
    ++runs;
    EXPECT_EQ(s.counter, 0u) << "built over zeroed memory";
    s.counter = 5;
    std::strcpy(s.label.data(), "built");
  };
  {
    plat::SharedSection<Section> section;
    bool created = false;
    ASSERT_TRUE(section.Attach("libBuilt.so", build, &created));
    EXPECT_TRUE(created);
    EXPECT_EQ(runs, 1);
    EXPECT_STREQ(section->label.data(), "built");

    // Another process opens the section as the creator left it.
    PeerProcess peer({"map", name, size});
    EXPECT_EQ(peer.ReadLine(), "existed=1 word=5");
    EXPECT_EQ(peer.Wait(), 0);
    EXPECT_EQ(section->counter, 6u);
  }

  // Another process created it: this process opens it, and its function does
  // not run.
  PeerProcess creator({"map", name, size, "hold"});
  ASSERT_EQ(creator.ReadLine(), "existed=0 word=0");
  plat::SharedSection<Section> opener;
  bool created = true;
  ASSERT_TRUE(opener.Attach("libBuilt.so", build, &created));
  EXPECT_FALSE(created);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(opener->counter, 1u);  // the creator's store
  EXPECT_STREQ(opener->label.data(), "");
  creator.Kill();
  creator.Wait();
}

}  // namespace

// A place in a named mapping has one lock, the same on every call; another
// place has its own; memory outside named mappings has none.
TEST(NamedMapping, PlaceLockBelongsToAPlaceInANamedMapping) {
  auto named = NamedMapping::Create("Local\\place_lock_test", 4096);
  auto unnamed = NamedMapping::Create("", 4096);
  ASSERT_NE(named, nullptr);
  ASSERT_NE(unnamed, nullptr);
  const auto* base = static_cast<const std::uint8_t*>(named->data());
  plat::NamedMutex* lock = NamedMapping::PlaceLock(base + 64);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(NamedMapping::PlaceLock(base + 64), lock);
  EXPECT_NE(NamedMapping::PlaceLock(base + 128), lock);
  EXPECT_EQ(lock->Wait(0), plat::WaitStatus::kSignaled);
  EXPECT_TRUE(lock->Release());

  const std::uint32_t local = 0;
  EXPECT_EQ(NamedMapping::PlaceLock(&local), nullptr);
  EXPECT_EQ(NamedMapping::PlaceLock(unnamed->data()), nullptr);
  EXPECT_EQ(NamedMapping::PlaceLock(base + 4096), nullptr);
  named.reset();
  EXPECT_EQ(NamedMapping::PlaceLock(base + 64), nullptr);
}
