#include "stacks/framework/analyse_data.h"

namespace stk {
namespace {

constexpr std::uint32_t kNoMaximum = 0;

constexpr std::uint32_t LowMask(std::uint32_t width) {
  return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
}

// The n bits (n <= 32) at bit position pos, touching only the bytes that hold them.
std::uint32_t ReadField(const std::uint8_t* data, std::uint32_t pos, std::uint32_t width) {
  if (width == 0) return 0;
  const std::uint32_t first = pos / 8;
  const std::uint32_t last = (pos + width - 1) / 8;
  std::uint64_t window = 0;
  for (std::uint32_t b = first; b <= last; ++b) window = (window << 8) | data[b];
  const std::uint32_t tail = 7 - (pos + width - 1) % 8;
  return static_cast<std::uint32_t>(window >> tail) & LowMask(width);
}

}  // namespace

void CAnalyseData::Fail(AnalyseDataExceptionKind kind, const void* data, std::uint16_t size,
                        std::uint16_t pos, std::uint32_t width, std::uint32_t limit) {
  LastError.Kind = kind;
  LastError.Data = data;
  LastError.Size = size;
  LastError.Pos = pos;
  LastError.Requested = static_cast<std::uint16_t>(width);
  LastError.Limit = limit;
}

// The first failing test decides.
bool CAnalyseData::CheckRead(std::uint32_t pos, std::uint32_t width, std::uint32_t max_width) {
  if (ReadData == nullptr) {
    Fail(AnalyseDataException_NotInit, nullptr, ReadSize, ReadPos, width, 0);
    return false;
  }
  if (max_width != kNoMaximum && width > max_width) {
    Fail(AnalyseDataException_BitError, ReadData, ReadSize, ReadPos, width, max_width);
    return false;
  }
  if (pos + width > ReadSize) {
    Fail(AnalyseDataException_OutOfData, ReadData, ReadSize, ReadPos, width, 0);
    return false;
  }
  return true;
}

// Every test runs; the last failing one is the one recorded.
void CAnalyseData::CheckWrite(std::uint32_t width, std::uint32_t max_width) {
  bool failed = false;
  if (WriteData == nullptr) {
    Fail(AnalyseDataException_NotInit, nullptr, WriteSize, WritePos, width, 0);
    failed = true;
  }
  if (max_width != kNoMaximum && width > max_width) {
    Fail(AnalyseDataException_BitError, WriteData, WriteSize, WritePos, width, max_width);
    failed = true;
  }
  if (static_cast<std::uint32_t>(WritePos) + width > WriteSize) {
    Fail(AnalyseDataException_OutOfData, WriteData, WriteSize, WritePos, width, 0);
    failed = true;
  }
  if (failed) throw LastError;
}

void CAnalyseData::CheckValue(std::uint32_t value, std::uint32_t width) {
  if ((value & LowMask(width)) != value) {
    Fail(AnalyseDataException_BitError, WriteData, WriteSize, WritePos, width, 0);
    throw LastError;
  }
}

void CAnalyseData::WriteField(std::uint32_t value, std::uint32_t width) {
  if (width != 0) {
    const std::uint32_t pos = WritePos;
    const std::uint32_t first = pos / 8;
    const std::uint32_t last = (pos + width - 1) / 8;
    std::uint64_t window = static_cast<std::uint64_t>(value & LowMask(width)) << (7 - (pos + width - 1) % 8);
    for (std::uint32_t b = last + 1; b-- > first;) {
      WriteData[b] = static_cast<std::uint8_t>(WriteData[b] | (window & 0xFFu));
      window >>= 8;
    }
  }
  WritePos = static_cast<std::uint16_t>(WritePos + width);
}

void CAnalyseData::Extract_Bits8(std::uint8_t& out, std::uint8_t width, std::uint16_t pos) const {
  out = static_cast<std::uint8_t>(ReadField(ReadData, pos, width));
}

bool CAnalyseData::Peek_Bits8(std::uint8_t& out, std::uint8_t width, std::uint16_t pos) {
  if (!CheckRead(pos, width, 8)) return false;
  Extract_Bits8(out, width, pos);
  return true;
}

bool CAnalyseData::Peek_Bits32(std::uint32_t& out, std::uint8_t width, std::uint16_t pos) {
  if (!CheckRead(pos, width, 32)) return false;
  out = ReadField(ReadData, pos, width);
  return true;
}

void CAnalyseData::Get_Bits8(std::uint8_t& out, std::uint8_t width) {
  if (!Peek_Bits8(out, width, ReadPos)) throw LastError;
  ReadPos = static_cast<std::uint16_t>(ReadPos + width);
}

void CAnalyseData::Get_Bits16(std::uint16_t& out, std::uint8_t width) {
  out = 0;
  if (!CheckRead(ReadPos, width, 16)) throw LastError;
  out = static_cast<std::uint16_t>(ReadField(ReadData, ReadPos, width));
  ReadPos = static_cast<std::uint16_t>(ReadPos + width);
}

void CAnalyseData::Get_Bits32(std::uint32_t& out, std::uint8_t width) {
  if (!Peek_Bits32(out, width, ReadPos)) throw LastError;
  ReadPos = static_cast<std::uint16_t>(ReadPos + width);
}

void CAnalyseData::Get_Bytes(std::uint8_t* out, std::uint16_t width) {
  out[0] = 0;
  if (!CheckRead(ReadPos, width, kNoMaximum)) throw LastError;
  std::uint32_t pos = ReadPos;
  for (std::uint32_t left = width, k = 0; left > 0; ++k) {
    const std::uint32_t n = left < 8 ? left : 8;
    out[k] = static_cast<std::uint8_t>(ReadField(ReadData, pos, n) << (8 - n));
    pos += n;
    left -= n;
  }
  ReadPos = static_cast<std::uint16_t>(pos);
}

void CAnalyseData::Get_Skip(std::uint16_t width) {
  if (!CheckRead(ReadPos, width, kNoMaximum)) throw LastError;
  ReadPos = static_cast<std::uint16_t>(ReadPos + width);
}

void CAnalyseData::Put_Bits8(std::uint8_t value, std::uint8_t width) {
  CheckWrite(width, 8);
  CheckValue(value, width);
  WriteField(value, width);
}

void CAnalyseData::Put_Bits16(std::uint16_t value, std::uint8_t width) {
  CheckWrite(width, 16);
  CheckValue(value, width);
  WriteField(value, width);
}

void CAnalyseData::Put_Bits32(std::uint32_t value, std::uint8_t width) {
  CheckWrite(width, 32);
  CheckValue(value, width);
  WriteField(value, width);
}

void CAnalyseData::Put_Bytes(const std::uint8_t* source, std::uint16_t width) {
  CheckWrite(width, kNoMaximum);
  for (std::uint32_t left = width, k = 0; left > 0; ++k) {
    const std::uint32_t n = left < 8 ? left : 8;
    WriteField(static_cast<std::uint32_t>(source[k]) >> (8 - n), n);
    left -= n;
  }
}

void CAnalyseData::Put_Skip(std::uint16_t width) {
  CheckWrite(width, kNoMaximum);
  WritePos = static_cast<std::uint16_t>(WritePos + width);
}

void CAnalyseData::Put_BitArray(std::uint32_t value, std::uint8_t width) {
  CheckWrite(width, 32);
  for (std::uint32_t k = 0; k < width; ++k) {
    WriteData[WritePos + k] = static_cast<std::uint8_t>((value >> (width - 1 - k)) & 1u);
  }
  WritePos = static_cast<std::uint16_t>(WritePos + width);
}

}  // namespace stk
