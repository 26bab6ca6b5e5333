// Bit-field codec of the protocol stacks: reads and writes the fields of a
// PDU most significant bit first at any bit position, with a cursor per
// direction that advances itself and refuses to run past its buffer. Bit p
// of a buffer is bit 7 - (p mod 8) of byte p / 8. Throwing operations throw a
// copy of the failure record; the peeks return false instead; the object
// keeps the last failure in `LastError`.
#pragma once

#include <cstdint>
#include <exception>

namespace stk {

enum AnalyseDataExceptionKind : std::int32_t {
  AnalyseDataException_Unknown = 0,         // never raised by the codec
  AnalyseDataException_NotInit = 1,         // the buffer of the direction used is null
  AnalyseDataException_PduAssociation = 2,  // raised by a PDU formatter, not the codec
  AnalyseDataException_BitError = 3,        // width above the maximum, or value wider than its field
  AnalyseDataException_OutOfData = 4,       // position + width beyond the buffer's size
  AnalyseDataException_UnAnalyzedData = 5,  // bits left inside an element (element readers)
};

class CAnalyseDataException : public std::exception {
 public:
  AnalyseDataExceptionKind Kind = AnalyseDataException_Unknown;
  const void* Data = nullptr;   // buffer at the failure
  std::uint16_t Size = 0;       // buffer size, bits
  std::uint16_t Pos = 0;        // cursor of the direction at the failure (ReadPos for a peek)
  std::uint16_t Requested = 0;  // bits asked for
  std::uint32_t Limit = 0;      // the operation's maximum width (8, 16, 32) for a too-wide field, else 0
};

class CAnalyseData {
 public:
  // Reading: 0 <= width <= 8 / 16 / 32.
  bool Peek_Bits8(std::uint8_t& out, std::uint8_t width, std::uint16_t pos);
  bool Peek_Bits32(std::uint32_t& out, std::uint8_t width, std::uint16_t pos);
  // The read of Peek_Bits8 without any test.
  void Extract_Bits8(std::uint8_t& out, std::uint8_t width, std::uint16_t pos) const;
  void Get_Bits8(std::uint8_t& out, std::uint8_t width);
  void Get_Bits16(std::uint16_t& out, std::uint8_t width);
  void Get_Bits32(std::uint32_t& out, std::uint8_t width);
  // n bits into consecutive bytes; a final partial byte holds its bits at the top.
  void Get_Bytes(std::uint8_t* out, std::uint16_t width);
  void Get_Skip(std::uint16_t width);

  // Writing ORs the field into a buffer that is clear from WritePos on.
  void Put_Bits8(std::uint8_t value, std::uint8_t width);
  void Put_Bits16(std::uint16_t value, std::uint8_t width);
  void Put_Bits32(std::uint32_t value, std::uint8_t width);
  // n bits from consecutive bytes; of a final partial byte its top n mod 8 bits.
  void Put_Bytes(const std::uint8_t* source, std::uint16_t width);
  void Put_Skip(std::uint16_t width);
  // The n low bits of value into a buffer of one byte per bit (0 or 1); here
  // WritePos and WriteSize count bytes.
  void Put_BitArray(std::uint32_t value, std::uint8_t width);

  const std::uint8_t* ReadData = nullptr;
  std::uint16_t ReadSize = 0;  // valid bits in ReadData
  std::uint16_t ReadPos = 0;   // next bit to read
  std::uint8_t* WriteData = nullptr;
  std::uint16_t WriteSize = 0;  // capacity of WriteData, bits
  std::uint16_t WritePos = 0;   // next bit to write
  CAnalyseDataException LastError;

 private:
  bool CheckRead(std::uint32_t pos, std::uint32_t width, std::uint32_t max_width);
  void CheckWrite(std::uint32_t width, std::uint32_t max_width);
  void CheckValue(std::uint32_t value, std::uint32_t width);
  void Fail(AnalyseDataExceptionKind kind, const void* data, std::uint16_t size, std::uint16_t pos,
            std::uint32_t width, std::uint32_t limit);
  void WriteField(std::uint32_t value, std::uint32_t width);
};

}  // namespace stk
