#include "options/common/shm_queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/named_mapping.h"
#include "testing/host_process.h"

namespace opt {
namespace {

std::string Get(const Shm_Queue& q, unsigned* length = nullptr) {
  char message[256];
  unsigned got = 999;
  Shm_QueueGet(q, message, &got);
  if (length != nullptr) *length = got;
  return std::string(message, got);
}

bool Put(const Shm_Queue& q, const std::string& message) {
  return Shm_QueuePut(q, message.data(), static_cast<unsigned>(message.size()));
}

std::string Line(char fill, std::size_t length) { return std::string(length, fill); }

TEST(ShmQueue, CreatesTheMappingNamedAfterTheQueueWithItsHeader) {
  struct Case {
    const char* name;
    unsigned m;
    unsigned c;
    std::uint32_t size;
  };
  const Case cases[] = {
      {"Global\\P25_frame_decode", 255, 16, 4116},
      {"Global\\P25_APP_Req_Msg_Q", 4, 200, 1020},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shm_Queue q;
    ASSERT_EQ(Shm_QueueCreate(&q, c.name, c.m, c.c), &q);
    ASSERT_NE(q.view, nullptr);
    EXPECT_EQ(q.size, c.size);
    auto mapping = plat::NamedMapping::Open(std::string(c.name) + "_file_map");
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(mapping->size(), c.size);
    Shm_QueueHeader header;
    std::memcpy(&header, mapping->data(), sizeof header);
    EXPECT_EQ(header.count, 0u);
    EXPECT_EQ(header.size, c.size);
    EXPECT_EQ(header.read_offset, 20u);
    EXPECT_EQ(header.write_offset, 20u);
    EXPECT_EQ(header.free_bytes, c.size - 20);
  }
}

TEST(ShmQueue, ASecondOpenerKeepsTheQueueAsItIs) {
  Shm_Queue first;
  Shm_QueueCreate(&first, "Global\\q_reopen", 8, 4);
  ASSERT_TRUE(Put(first, "held"));
  Shm_Queue second;
  Shm_QueueCreate(&second, "Global\\q_reopen", 8, 4);
  EXPECT_EQ(Shm_QueueCount(second), 1u);
  EXPECT_EQ(Get(second), "held");
  EXPECT_EQ(Shm_QueueCount(first), 0u);
}

TEST(ShmQueue, AFullQueueDropsItsOldestMessages) {
  Shm_Queue q;
  Shm_QueueCreate(&q, "Global\\P25_frame_decode", 255, 16);
  for (int k = 0; k < 17; ++k) ASSERT_TRUE(Put(q, Line(static_cast<char>('A' + k), 255)));
  EXPECT_EQ(Shm_QueueCount(q), 16u);
  for (int k = 1; k < 17; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(Get(q), Line(static_cast<char>('A' + k), 255));
  }
  EXPECT_EQ(Shm_QueueCount(q), 0u);
  EXPECT_EQ(q.view->free_bytes, 4096u);
}

TEST(ShmQueue, AMessageEndingAtTheEndWrapsTheNextLengthByteToTheRingStart) {
  // Ring of 12 bytes (offsets 20..31): "12345" and "abcde" fill it exactly.
  Shm_Queue q;
  Shm_QueueCreate(&q, "Global\\q_wrap", 5, 2);
  ASSERT_EQ(q.size, 32u);
  ASSERT_TRUE(Put(q, "12345"));
  EXPECT_EQ(Get(q), "12345");
  ASSERT_TRUE(Put(q, "abcde"));
  EXPECT_EQ(q.view->write_offset, 20u);
  ASSERT_TRUE(Put(q, "xy"));  // length byte at 20: the ring start
  const auto* bytes = reinterpret_cast<const unsigned char*>(q.view);
  EXPECT_EQ(bytes[20], 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes) + 21, 2), "xy");
  EXPECT_EQ(Get(q), "abcde");
  EXPECT_EQ(Get(q), "xy");
}

TEST(ShmQueue, MessagesSplitAcrossTheWrapComeBackWhole) {
  Shm_Queue q;
  Shm_QueueCreate(&q, "Global\\q_split", 6, 2);  // ring of 14 bytes
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const std::string message = Line(static_cast<char>('a' + round), 1 + round % 6);
    ASSERT_TRUE(Put(q, message));
    EXPECT_EQ(Get(q), message);
  }
}

TEST(ShmQueue, EmptyAndZeroLengthMessages) {
  Shm_Queue q;
  Shm_QueueCreate(&q, "Global\\q_empty", 4, 4);
  char dst[256] = "old";
  unsigned length = 7;
  Shm_QueueGet(q, dst, &length);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(dst[0], '\0');

  ASSERT_TRUE(Shm_QueuePut(q, nullptr, 0));
  EXPECT_EQ(q.view->free_bytes, 20u - 1u);
  EXPECT_EQ(Shm_QueueCount(q), 1u);
  Shm_QueueGet(q, dst, &length);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(Shm_QueueCount(q), 0u);
  EXPECT_EQ(q.view->free_bytes, 20u);
}

TEST(ShmQueue, AMessageLongerThanTheRingIsRefusedAndNothingIsDropped) {
  Shm_Queue q;
  Shm_QueueCreate(&q, "Global\\q_small", 4, 2);  // ring of 10 bytes
  ASSERT_TRUE(Put(q, "ab"));
  ASSERT_TRUE(Put(q, "cd"));
  EXPECT_FALSE(Put(q, Line('z', 10)));  // 11 bytes with its length byte
  EXPECT_TRUE(Put(q, Line('y', 9)));    // exactly the ring: drops both
  EXPECT_EQ(Get(q), Line('y', 9));

  ASSERT_TRUE(Put(q, "ab"));
  EXPECT_FALSE(Put(q, Line('z', 200)));
  EXPECT_EQ(Shm_QueueCount(q), 1u);
  EXPECT_EQ(Get(q), "ab");
}

TEST(ShmQueue, WithoutAViewPutAndGetDoNothing) {
  Shm_Queue first;
  Shm_QueueCreate(&first, "Global\\q_sized", 4, 4);
  // The same name with another size cannot be mapped.
  Shm_Queue other;
  Shm_QueueCreate(&other, "Global\\q_sized", 8, 8);
  EXPECT_EQ(other.view, nullptr);
  EXPECT_FALSE(Put(other, "x"));
  unsigned length = 5;
  char dst[4] = "abc";
  Shm_QueueGet(other, dst, &length);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(dst[0], '\0');
  EXPECT_EQ(Shm_QueueCount(other), 0u);
}

TEST(ShmQueue, MessagesPutInOneProcessAreGotInOrderInTheOther) {
  // Ring of 21 bytes: the messages wrap past offset 40 back to 20 many times.
  q4700_test::HostProcess writer(OPTION_FRONT_HOST);
  ASSERT_EQ(writer.Ask("qopen Global\\P25_test_q 6 3"), "ok");
  Shm_Queue reader;
  Shm_QueueCreate(&reader, "Global\\P25_test_q", 6, 3);
  ASSERT_NE(reader.view, nullptr);
  const char* hex_messages[] = {"0102", "a1a2a3a4a5a6", "00", "ff", "", "313233", "7778797a7b"};
  const std::size_t total = sizeof hex_messages / sizeof hex_messages[0];
  std::size_t got = 0;
  for (int round = 0; round < 4; ++round) {
    for (std::size_t k = 0; k < total; ++k) {
      ASSERT_EQ(writer.Ask(std::string("qput ") + hex_messages[k]), "1");
      if (k % 2 == 1) {
        // Keep at most two in the ring so none is dropped.
        for (int take = 0; take < 2; ++take, ++got) {
          SCOPED_TRACE(got);
          unsigned length = 0;
          const std::string message = Get(reader, &length);
          std::string hex;
          for (unsigned char byte : message) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", byte);
            hex += two;
          }
          EXPECT_EQ(hex, hex_messages[got % total]);
        }
      }
    }
  }
  // And the other way round, with the reader in the other process.
  ASSERT_TRUE(Put(reader, "back"));
  EXPECT_EQ(writer.Ask("qcount"), std::to_string(Shm_QueueCount(reader)));
  while (Shm_QueueCount(reader) > 1) Get(reader);
  EXPECT_EQ(writer.Ask("qget"), "4 6261636b");
}

TEST(ShmQueue, AFullQueueRefusesAMessageItCanNeverHoldAcrossProcesses) {
  q4700_test::HostProcess writer(OPTION_FRONT_HOST);
  ASSERT_EQ(writer.Ask("qopen Global\\q_tiny 4 2"), "ok");  // ring of 10 bytes
  Shm_Queue reader;
  Shm_QueueCreate(&reader, "Global\\q_tiny", 4, 2);
  ASSERT_EQ(writer.Ask("qput 01020304"), "1");
  EXPECT_EQ(writer.Ask("qput " + std::string(20, 'e')), "0");
  EXPECT_EQ(Shm_QueueCount(reader), 1u);
  EXPECT_EQ(Get(reader), std::string("\x01\x02\x03\x04", 4));
}

}  // namespace
}  // namespace opt
