// The FieldTracePro trace-file reader: the first byte picks online reading
// and whether information records are given out; the rest is the file. Every
// record read must lie inside the reader's record buffer.
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "platform/text.h"
#include "stacks/framework/field_trace_pro_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static fuzz::InputFile file;
  file.Write(data + 1, size - 1);
  const bool online = (data[0] & 1) != 0;
  const std::u16string path = plat::Utf8ToUtf16((online ? "online:" : "") + file.Path());

  // The readers are kept from input to input (as a program reads one file
  // after another): their buffers are large.
  static stk::CFieldTraceProFileFormatV1 ordered(true), plain(false);
  stk::CFieldTraceProFileFormatV1& reader = (data[0] & 4) != 0 ? ordered : plain;
  stk::FieldTraceProHeaderInfo info{};
  if (reader.Open_Read(path.c_str(), &info, online) != stk::kFtpDone) return 0;
  reader.Set_Option(0, (data[0] & 2) != 0);
  // Each call reads one record or skips at least one byte, so the file's
  // size bounds the calls.
  std::size_t calls = 0;
  for (; calls <= size + 2; ++calls) {
    stk::FieldTraceProRecordDesc record{};
    const std::uint8_t result = reader.Read_Data(&record);
    if (result == stk::kFtpDone) {
      if (record.length > stk::kFtpRecordBufferBytes || (record.length > 0 && record.payload == nullptr)) std::abort();
      // The payload must be readable whole.
      std::uint8_t sum = 0;
      for (std::uint32_t k = 0; k < record.length; ++k) sum ^= static_cast<const std::uint8_t*>(record.payload)[k];
      asm volatile("" : : "r"(sum));
      (void)reader.Get_ReadProgress();
    } else if (result != stk::kFtpSkipped) {
      break;
    }
  }
  if (calls > size + 2) std::abort();  // the reader never came to the file's end
  reader.Close_Read();
  return 0;
}
