#include "stacks/framework/analyse_data.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace stk {
namespace {

CAnalyseData Reader(const std::uint8_t* data, std::uint16_t bits) {
  CAnalyseData c;
  c.ReadData = data;
  c.ReadSize = bits;
  return c;
}

CAnalyseData Writer(std::uint8_t* data, std::uint16_t bits, std::uint16_t pos = 0) {
  CAnalyseData c;
  c.WriteData = data;
  c.WriteSize = bits;
  c.WritePos = pos;
  return c;
}

TEST(AnalyseData, ReadsFieldsAcrossByteBoundariesAndAdvances) {
  const std::uint8_t data[] = {0x03, 0x80, 0xAB, 0xCD, 0x12, 0x34, 0x56, 0x78, 0x9A};
  CAnalyseData c = Reader(data, sizeof data * 8);
  std::uint8_t b = 0;
  ASSERT_TRUE(c.Peek_Bits8(b, 3, 6));
  EXPECT_EQ(b, 0b111);
  EXPECT_EQ(c.ReadPos, 0);

  c.ReadPos = 6;
  c.Get_Bits8(b, 3);
  EXPECT_EQ(b, 0b111);
  std::uint16_t w = 0xFFFF;
  c.Get_Bits16(w, 15);  // bits 9..23: 0000000 10101011
  EXPECT_EQ(w, 0x00AB);
  std::uint32_t v = 0;
  c.Get_Bits32(v, 32);  // bits 24..55
  EXPECT_EQ(v, 0xCD123456u);
  EXPECT_EQ(c.ReadPos, 56);
  // The last bits of the buffer; one bit more fails.
  c.Get_Bits16(w, 16);
  EXPECT_EQ(w, 0x789A);
  try {
    c.Get_Bits8(b, 1);
    FAIL() << "read past the end";
  } catch (const CAnalyseDataException& e) {
    EXPECT_EQ(e.Kind, AnalyseDataException_OutOfData);
    EXPECT_EQ(e.Pos, 72);
    EXPECT_EQ(e.Requested, 1);
  }
  EXPECT_EQ(c.ReadPos, 72);
}

TEST(AnalyseData, ReadFailuresFillTheRecordAndKeepThePosition) {
  const std::uint8_t data[] = {0xFF, 0xFF};
  CAnalyseData c = Reader(data, 16);
  c.ReadPos = 3;
  std::uint8_t b = 0;
  EXPECT_FALSE(c.Peek_Bits8(b, 9, 0));
  EXPECT_EQ(c.LastError.Kind, AnalyseDataException_BitError);
  EXPECT_EQ(c.LastError.Limit, 8u);
  EXPECT_EQ(c.LastError.Pos, 3);  // the cursor, not the peeked position
  EXPECT_EQ(c.LastError.Data, data);
  try {
    c.Get_Bits8(b, 9);
    FAIL();
  } catch (const CAnalyseDataException& e) {
    EXPECT_EQ(e.Kind, AnalyseDataException_BitError);
    EXPECT_EQ(e.Limit, 8u);
    EXPECT_EQ(e.Requested, 9);
  }
  EXPECT_EQ(c.ReadPos, 3);
  std::uint16_t w = 0;
  EXPECT_THROW(c.Get_Bits16(w, 17), CAnalyseDataException);
  EXPECT_EQ(c.LastError.Limit, 16u);
  std::uint32_t v = 0;
  EXPECT_FALSE(c.Peek_Bits32(v, 33, 0));
  EXPECT_EQ(c.LastError.Limit, 32u);
  EXPECT_THROW(c.Get_Skip(14), CAnalyseDataException);
  EXPECT_EQ(c.LastError.Kind, AnalyseDataException_OutOfData);
  EXPECT_EQ(c.ReadPos, 3);

  CAnalyseData null_reader;
  EXPECT_FALSE(null_reader.Peek_Bits8(b, 1, 0));
  EXPECT_EQ(null_reader.LastError.Kind, AnalyseDataException_NotInit);
  EXPECT_EQ(null_reader.LastError.Data, nullptr);
  // A later success leaves the record as it was.
  c.ReadPos = 0;
  c.Get_Bits8(b, 8);
  EXPECT_EQ(c.LastError.Kind, AnalyseDataException_OutOfData);
}

TEST(AnalyseData, ReadNeverTouchesBytesBeyondTheLastBit) {
  // A field ending inside the last byte: the sanitizers see a read beyond it.
  auto* data = new std::uint8_t[2]{0x12, 0x34};
  CAnalyseData c = Reader(data, 12);
  std::uint32_t v = 0;
  ASSERT_TRUE(c.Peek_Bits32(v, 12, 0));
  EXPECT_EQ(v, 0x123u);
  c.ReadSize = 16;
  std::array<std::uint8_t, 2> out{};
  c.Get_Bytes(out.data(), 16);
  EXPECT_EQ(out[1], 0x34);
  delete[] data;
}

TEST(AnalyseData, BytesAreMovedMostSignificantFirstWithAPartialTail) {
  const std::uint8_t src[] = {0xAB, 0xCD};
  CAnalyseData r = Reader(src, 16);
  std::array<std::uint8_t, 2> got{0x55, 0x55};
  r.Get_Bytes(got.data(), 12);
  EXPECT_EQ(got[0], 0xAB);
  EXPECT_EQ(got[1], 0xC0);
  EXPECT_EQ(r.ReadPos, 12);

  std::array<std::uint8_t, 3> buf{};
  CAnalyseData w = Writer(buf.data(), 24);
  w.Put_Bytes(src, 12);
  EXPECT_EQ(buf[0], 0xAB);
  EXPECT_EQ(buf[1], 0xC0);
  // Appended behind a 3-bit field the bytes shift across the boundary.
  buf = {};
  w.WritePos = 0;
  w.Put_Bits8(0b101, 3);
  w.Put_Bytes(src, 16);
  EXPECT_EQ(buf[0], 0b10110101);
  EXPECT_EQ(buf[1], 0b01111001);
  EXPECT_EQ(buf[2], 0b10100000);
  EXPECT_EQ(w.WritePos, 19);
}

TEST(AnalyseData, WritesOrFieldsInAndRoundTripThroughTheReader) {
  std::array<std::uint8_t, 2> buf{};
  CAnalyseData w = Writer(buf.data(), 16, 4);
  w.Put_Bits16(0xABC, 12);
  EXPECT_EQ(buf[0], 0x0A);
  EXPECT_EQ(buf[1], 0xBC);

  struct Field {
    std::uint32_t value;
    std::uint8_t width;
  };
  const Field fields[] = {{1, 1}, {0x5A, 7}, {0, 0}, {0x3FF, 10}, {0xDEADBEEF, 32}, {0x2, 3}, {0x1234, 13}};
  std::array<std::uint8_t, 9> pdu{};
  CAnalyseData c = Writer(pdu.data(), 72);
  for (const Field& f : fields) c.Put_Bits32(f.value, f.width);
  EXPECT_EQ(c.WritePos, 66);
  c.ReadData = pdu.data();
  c.ReadSize = 72;
  for (const Field& f : fields) {
    std::uint32_t v = 0xFFFFFFFF;
    c.Get_Bits32(v, f.width);
    EXPECT_EQ(v, f.width == 0 ? 0u : f.value) << "width " << int(f.width);
  }
  // Skipped bits keep the buffer's content.
  pdu.fill(0xF0);
  c.WritePos = 0;
  c.Put_Skip(8);
  c.Put_Bits8(0x0F, 4);
  EXPECT_EQ(pdu[0], 0xF0);
  EXPECT_EQ(pdu[1], 0xF0);
  EXPECT_EQ(c.WritePos, 12);
}

TEST(AnalyseData, WriteFailuresThrowTheLastFailingTestAndWriteNothing) {
  std::array<std::uint8_t, 2> buf{};
  CAnalyseData w = Writer(buf.data(), 16);
  try {
    w.Put_Bits8(5, 2);
    FAIL();
  } catch (const CAnalyseDataException& e) {
    EXPECT_EQ(e.Kind, AnalyseDataException_BitError);
    EXPECT_EQ(e.Limit, 0u);
  }
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(w.WritePos, 0);
  w.WriteSize = 32;
  EXPECT_THROW(w.Put_Bits16(0, 17), CAnalyseDataException);
  EXPECT_EQ(w.LastError.Kind, AnalyseDataException_BitError);
  EXPECT_EQ(w.LastError.Limit, 16u);
  w.WriteSize = 16;
  w.WritePos = 10;
  EXPECT_THROW(w.Put_Bits8(0, 7), CAnalyseDataException);
  EXPECT_EQ(w.LastError.Kind, AnalyseDataException_OutOfData);
  EXPECT_EQ(w.WritePos, 10);
  // Too wide and beyond the end: the size test is the last and wins.
  EXPECT_THROW(w.Put_Bits8(0, 9), CAnalyseDataException);
  EXPECT_EQ(w.LastError.Kind, AnalyseDataException_OutOfData);

  CAnalyseData null_writer;
  try {
    null_writer.Put_Bits8(1, 3);
    FAIL();
  } catch (const CAnalyseDataException& e) {
    EXPECT_EQ(e.Kind, AnalyseDataException_OutOfData);
  }
  null_writer.WriteSize = 8;
  EXPECT_THROW(null_writer.Put_Bits8(1, 3), CAnalyseDataException);
  EXPECT_EQ(null_writer.LastError.Kind, AnalyseDataException_NotInit);
}

TEST(AnalyseData, BitArrayHoldsOneBytePerBit) {
  std::array<std::uint8_t, 6> bits{};
  CAnalyseData w = Writer(bits.data(), 6, 1);
  w.Put_BitArray(0xFFFFFFF5, 3);  // bits above the width are ignored
  EXPECT_EQ(bits, (std::array<std::uint8_t, 6>{0, 1, 0, 1, 0, 0}));
  EXPECT_EQ(w.WritePos, 4);
  EXPECT_THROW(w.Put_BitArray(0, 3), CAnalyseDataException);
  EXPECT_EQ(w.LastError.Kind, AnalyseDataException_OutOfData);
}

}  // namespace
}  // namespace stk
