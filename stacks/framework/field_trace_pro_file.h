// The FieldTracePro trace file: reader and writer of the analysis
// software's file format (a 2355-byte header, then records with a
// big-endian length, a format byte and a CRC-32). One object is either a
// writer, with optional time-ordering of DMR, TETRA or GSM records and
// optional roll-over to a new file every period, or a reader, with an
// online mode that follows a file another program is still writing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>

#include "stacks/framework/field_trace_pro_records.h"

namespace stk {

// Write flags of Open_Write.
enum FieldTraceProWriteFlag : std::uint8_t {
  kFtpTimeOrdering = 0x01,
  kFtpBuffered = 0x02,
};

// Asked for the name of the next file at a roll time (seconds since 1970,
// as two 32-bit halves); true when it has written the name.
using FieldTraceProRollOverCallback = bool (*)(void* context, char16_t* name, std::uint32_t size,
                                               std::uint32_t time_low, std::uint32_t time_high);

class CVirtualFileFormat {
 public:
  virtual ~CVirtualFileFormat() = default;
  virtual std::uint8_t Open_Read(const char16_t* path, FieldTraceProHeaderInfo* info, bool online) = 0;
  virtual std::uint8_t Read_Data(FieldTraceProRecordDesc* record) = 0;
  virtual void Close_Read() = 0;
  virtual double Get_ReadProgress() = 0;
  virtual std::uint64_t Get_Position(bool total) = 0;
  virtual bool Set_Option(std::uint8_t option, std::uint32_t value) = 0;
  virtual std::uint8_t Open_Write(const char16_t* path, const FieldTraceProHeaderInfo* info,
                                  std::uint8_t write_flags) = 0;
  virtual std::uint8_t Write_Data(const FieldTraceProRecordDesc* record) = 0;
  virtual void Close_Write() = 0;
  virtual void Flush_Write() = 0;
  virtual std::uint64_t Get_BytesWritten() = 0;
  virtual bool Set_RollOver(std::uint64_t period, FieldTraceProRollOverCallback callback, void* context) = 0;
  virtual bool Is_Supported(std::uint32_t a, std::uint32_t b) = 0;
  virtual const char16_t* Get_FileName() = 0;
  virtual bool Is_Online() = 0;
  virtual bool Get_Value(std::uint32_t value, std::uint32_t* out) = 0;
};

struct LastResult;

namespace internal {
struct FtpFileContext;
struct FtpOrderingArea;
}  // namespace internal

class CFieldTraceProFileFormatV1 final : public CVirtualFileFormat {
 public:
  // Each file context's buffer holds this many bytes: the largest record
  // (131,072 bytes) and more.
  static constexpr std::uint32_t kBufferBytes = 262144;

  // `with_ordering`: allocate the ordering area (about 3 MB), without which
  // time-ordering is not done.
  explicit CFieldTraceProFileFormatV1(bool with_ordering = true);
  ~CFieldTraceProFileFormatV1() override;
  CFieldTraceProFileFormatV1(const CFieldTraceProFileFormatV1&) = delete;
  CFieldTraceProFileFormatV1& operator=(const CFieldTraceProFileFormatV1&) = delete;

  std::uint8_t Open_Read(const char16_t* path, FieldTraceProHeaderInfo* info, bool online) override;
  std::uint8_t Read_Data(FieldTraceProRecordDesc* record) override;
  void Close_Read() override;
  double Get_ReadProgress() override;
  std::uint64_t Get_Position(bool total) override;
  bool Set_Option(std::uint8_t option, std::uint32_t value) override;
  std::uint8_t Open_Write(const char16_t* path, const FieldTraceProHeaderInfo* info,
                          std::uint8_t write_flags) override;
  std::uint8_t Write_Data(const FieldTraceProRecordDesc* record) override;
  void Close_Write() override;
  void Flush_Write() override;
  std::uint64_t Get_BytesWritten() override;
  bool Set_RollOver(std::uint64_t period, FieldTraceProRollOverCallback callback, void* context) override;
  bool Is_Supported(std::uint32_t a, std::uint32_t b) override;
  const char16_t* Get_FileName() override;
  bool Is_Online() override;
  bool Get_Value(std::uint32_t value, std::uint32_t* out) override;

 private:
  struct RollOver;

  // Reading.
  bool Refill(internal::FtpFileContext& c);
  std::uint8_t EndOfData() const;
  std::uint8_t ReadOne(FieldTraceProRecordDesc* record, bool* again);
  std::uint8_t Resynchronise();

  // Writing.
  std::uint8_t OpenFile(internal::FtpFileContext& c, const char16_t* path);
  void CloseFile(internal::FtpFileContext& c);
  std::uint8_t WriteOut(internal::FtpFileContext& c, bool forced);
  std::uint8_t WriteUnordered(const FieldTraceProRecordDesc& record);
  std::uint8_t WriteToContext(internal::FtpFileContext& c, const FieldTraceProRecordDesc& record);
  internal::FtpFileContext& RollOverStep(std::int64_t t);
  void PromoteNextFile();
  std::uint8_t WriteNote(const char* text);

  // Time-ordering rings.
  std::uint8_t WriteOrdered(const FieldTraceProRecordDesc& record);
  std::uint8_t OrderDmr(const FieldTraceProRecordDesc& record);
  std::uint8_t OrderTetra(const FieldTraceProRecordDesc& record);
  std::uint8_t OrderGsm(const FieldTraceProRecordDesc& record);
  std::uint8_t WriteOutEntry(std::uint32_t entry);
  std::uint8_t WriteOutAll();
  std::uint8_t FlushRing(const char* note);
  int TakeNextEntry(std::int64_t key, LastResult& keep);
  void ResetRing();
  int FindEntry(std::int64_t key) const;
  void AdvanceHead();
  bool SaveInEntry(std::uint32_t entry, std::uint32_t sub, std::uint32_t subs, const FieldTraceProRecordDesc& record);

  std::mutex mutex_;  // every operation holds it
  std::uint32_t version_ = 3;
  std::unique_ptr<FieldTraceProHeaderInfo> header_info_;
  bool writing_ = false;
  std::uint8_t write_flags_ = 0;
  std::unique_ptr<internal::FtpFileContext> current_;
  std::unique_ptr<internal::FtpFileContext> next_;
  bool online_ = false;
  bool information_records_ = false;
  std::uint64_t bytes_written_ = 0;
  std::unique_ptr<RollOver> roll_;
  alignas(8) std::uint8_t record_buffer_[kFtpRecordBufferBytes];
  std::unique_ptr<internal::FtpOrderingArea> ordering_;
};

}  // namespace stk
