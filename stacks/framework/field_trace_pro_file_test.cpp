// The trace file: writer and reader round trips of DMR, TETRA and GSM
// records, the DMR ordering ring, roll-over with its grace, the online
// reader on a growing file, and crafted files the reader must skip.
#include "stacks/framework/field_trace_pro_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/crc.h"
#include "platform/text.h"
#include "stacks/framework/byte_order.h"
#include "stacks/framework/dmr_burst_record.h"
#include "stacks/framework/test_folder.h"

namespace stk {
namespace {

using testing::TestFolder;

std::u16string Wide(const std::string& s) { return plat::Utf8ToUtf16(s); }

FieldTraceProHeaderInfo Header() {
  FieldTraceProHeaderInfo h{};
  h.version = 1;
  h.file_id = 0x0102030405060708ull;
  h.creation_time = 1798761599;
  h.time_zone = 60;
  std::strcpy(h.description, "bench run");
  std::strcpy(h.producer, "Q4700 0.1");
  std::strcpy(h.token, "token");
  h.area_b[0] = 0x42;
  return h;
}

DmrBurstRecord Dmr(std::uint8_t direction, std::int64_t seconds, std::uint16_t ms, std::uint16_t tag) {
  DmrBurstRecord b{};
  b.direction = direction;
  b.burst_code = 3;
  b.time = seconds;
  b.milliseconds = ms;
  b.W0 = tag;
  b.B0 = 0xB0;
  b.B1 = 0xB1;
  b.option_bits = 0x3F;
  b.O2 = 2;
  b.O4 = 4;
  b.O8 = 8;
  b.O16 = 16;
  b.O32 = 0x3232;
  b.frequency_hz = 0x1234'5678'9ABCull;
  return b;
}

FieldTraceProRecordDesc Desc(std::uint32_t kind, const void* payload, std::uint32_t length) {
  FieldTraceProRecordDesc d{};
  d.version = 2;
  d.channel = 1;
  d.frequency_hz = 450'000'000;
  d.symbol_rate = 4800;
  d.value16 = 7;
  d.kind = kind;
  d.length = length;
  d.payload = payload;
  return d;
}

std::uint8_t WriteDmr(CFieldTraceProFileFormatV1& w, const DmrBurstRecord& b) {
  const FieldTraceProRecordDesc d = Desc(kFtpKindDmrBurst, &b, sizeof b);
  return w.Write_Data(&d);
}

struct Read {
  std::uint32_t kind;
  std::vector<std::uint8_t> payload;
  DmrBurstRecord dmr() const {
    DmrBurstRecord b{};
    std::memcpy(&b, payload.data(), std::min(payload.size(), sizeof b));
    return b;
  }
};

// Every record of a finished file.
std::vector<Read> ReadAll(const std::string& path, bool information = false, std::uint8_t* last = nullptr) {
  CFieldTraceProFileFormatV1 r(false);
  FieldTraceProHeaderInfo info{};
  EXPECT_EQ(r.Open_Read(Wide(path).c_str(), &info, false), kFtpDone);
  r.Set_Option(0, information);
  std::vector<Read> out;
  for (;;) {
    FieldTraceProRecordDesc d{};
    const std::uint8_t result = r.Read_Data(&d);
    if (result == kFtpDone) {
      const auto* p = static_cast<const std::uint8_t*>(d.payload);
      out.push_back({d.kind, {p, p + d.length}});
    } else if (result != kFtpSkipped) {
      if (last != nullptr) *last = result;
      break;
    }
  }
  return out;
}

std::vector<std::uint16_t> Tags(const std::vector<Read>& records) {
  std::vector<std::uint16_t> tags;
  for (const Read& r : records) tags.push_back(r.kind == kFtpKindDmrBurst ? r.dmr().W0 : 0xFFFF);
  return tags;
}

TEST(FieldTraceProFile, RecordCrcIsJamcrcOverTheRecordBody) {
  const std::string check = "123456789";
  EXPECT_EQ(plat::kCrc32Jamcrc(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0x340BC6D9u);
  EXPECT_EQ(plat::kCrc32Jamcrc(nullptr, 0), 0xFFFFFFFFu);
}

TEST(FieldTraceProFile, DmrBurstsRoundTripWithHeaderItemsAndLength) {
  TestFolder folder;
  const std::string path = (folder.path / "dmr.ftx").string();
  DmrBurstRecord up = Dmr(1, 1798761599, 999, 1);
  // Every slot of an uplink burst; slot 6 as a kind-39 item counted in bytes.
  const std::uint16_t bits[kDmrItemSlots] = {224, 32, 31, 96, 1, 160, 72 * 8};
  for (std::size_t s = 0; s < kDmrItemSlots; ++s) {
    ItemHeader(up, s) = {static_cast<std::uint32_t>(s == 6 ? 39 : 10 + s), bits[s], 1, static_cast<std::uint8_t>(0x20 + s)};
    for (std::uint32_t i = 0; i < kDmrItemArea[s]; ++i) ItemData(up, s)[i] = static_cast<std::uint8_t>(s * 16 + i);
  }
  ItemData(up, 2)[3] &= 0xFE;  // 31 bits: the last bit is not carried
  const DmrBurstRecord empty_down = Dmr(0, 1798761600, 0, 2);
  // A bit count beyond slot 4's 4 bytes: the item is cut to its area.
  DmrBurstRecord over = Dmr(0, 1798761600, 20, 3);
  over.item4 = {12, 200, 0, 0};
  std::memset(over.data4, 0xC3, sizeof over.data4);
  {
    CFieldTraceProFileFormatV1 w;
    const FieldTraceProHeaderInfo h = Header();
    ASSERT_EQ(w.Open_Write(Wide(path).c_str(), &h, 0), kFtpDone);
    ASSERT_EQ(WriteDmr(w, empty_down), kFtpDone);
    // A downlink burst without items is 66 bytes in version 3.
    EXPECT_EQ(w.Get_BytesWritten(), 2355u + 66u);
    ASSERT_EQ(WriteDmr(w, up), kFtpDone);
    ASSERT_EQ(WriteDmr(w, over), kFtpDone);
    DmrBurstRecord wrong[2] = {};
    FieldTraceProRecordDesc d = Desc(kFtpKindDmrBurst, wrong, sizeof(DmrBurstRecord) + 1);
    EXPECT_EQ(w.Write_Data(&d), kFtpSkipped);
    w.Close_Write();
  }
  CFieldTraceProFileFormatV1 r(false);
  FieldTraceProHeaderInfo info{};
  ASSERT_EQ(r.Open_Read(Wide(path).c_str(), &info, false), kFtpDone);
  EXPECT_EQ(info.file_id, 0x0102030405060708ull);
  EXPECT_EQ(info.creation_time, 1798761599);
  EXPECT_EQ(info.time_zone, 60);
  EXPECT_STREQ(info.producer, "Q4700 0.1");
  EXPECT_EQ(info.area_b[0], 0x42);
  FieldTraceProRecordDesc d{};
  ASSERT_EQ(r.Read_Data(&d), kFtpDone);
  EXPECT_EQ(d.kind, kFtpKindDmrBurst);
  EXPECT_EQ(d.length, 296u);
  EXPECT_EQ(d.symbol_rate, 4800u);
  EXPECT_EQ(d.frequency_hz, 450'000'000u);
  ASSERT_EQ(r.Read_Data(&d), kFtpDone);
  DmrBurstRecord got{};
  std::memcpy(&got, d.payload, sizeof got);
  EXPECT_EQ(got.direction, 1);
  EXPECT_EQ(got.time, 1798761599);
  EXPECT_EQ(got.milliseconds, 999);
  EXPECT_EQ(got.frequency_hz, 0x1234'5678'9ABCull);
  EXPECT_EQ(got.O32, 0x3232u);
  EXPECT_EQ(got.B0, 0xB0);
  EXPECT_EQ(got.B1, 0xB1);
  for (std::size_t s = 0; s < kDmrItemSlots; ++s) {
    SCOPED_TRACE(s);
    EXPECT_EQ(ItemHeader(got, s).kind, ItemHeader(up, s).kind);
    EXPECT_EQ(ItemHeader(got, s).bit_count, bits[s]);
    EXPECT_EQ(ItemHeader(got, s).flag_a, 1);
    EXPECT_EQ(ItemHeader(got, s).flags_b, 0x20 + s);
    EXPECT_EQ(std::memcmp(ItemData(got, s), ItemData(up, s), (bits[s] + 7) / 8), 0);
  }
  ASSERT_EQ(r.Read_Data(&d), kFtpDone);
  std::memcpy(&got, d.payload, sizeof got);
  EXPECT_EQ(got.W0, 3);
  EXPECT_EQ(got.item4.kind, 12u);
  EXPECT_EQ(got.item4.bit_count, 32);
  EXPECT_EQ(got.data4[3], 0xC3);
  EXPECT_EQ(r.Read_Data(&d), kFtpEndOfFile);
  EXPECT_DOUBLE_EQ(r.Get_ReadProgress(), 100.0);
}

TEST(FieldTraceProFile, DmrRingPutsUplinkAndDownlinkOfOneSlotTogetherInOrder) {
  TestFolder folder;
  const std::string path = (folder.path / "ordered.ftx").string();
  {
    CFieldTraceProFileFormatV1 w;
    const FieldTraceProHeaderInfo h = Header();
    ASSERT_EQ(w.Open_Write(Wide(path).c_str(), &h, kFtpTimeOrdering | kFtpBuffered), kFtpDone);
    // Tags: 1x for the slot at 100.000 s, 2x for the slot at 100.060 s.
    WriteDmr(w, Dmr(1, 100, 0, 11));   // uplink first
    WriteDmr(w, Dmr(0, 100, 60, 20));  // the next slot's downlink
    WriteDmr(w, Dmr(0, 100, 0, 10));   // the first slot's downlink, late
    DmrBurstRecord second_time = Dmr(1, 5, 0, 21);
    second_time.time2 = 100;  // keyed by its second time
    second_time.milliseconds2 = 60;
    WriteDmr(w, second_time);
    w.Close_Write();
  }
  EXPECT_EQ(Tags(ReadAll(path)), (std::vector<std::uint16_t>{10, 11, 20, 21}));
}

TEST(FieldTraceProFile, DmrRingFlushesWithANoteAndDropsAThirdRecordOfAnEntry) {
  TestFolder folder;
  const std::string path = (folder.path / "flush.ftx").string();
  ::testing::internal::CaptureStdout();
  {
    CFieldTraceProFileFormatV1 w;
    const FieldTraceProHeaderInfo h = Header();
    ASSERT_EQ(w.Open_Write(Wide(path).c_str(), &h, kFtpTimeOrdering), kFtpDone);
    WriteDmr(w, Dmr(0, 200, 0, 1));
    WriteDmr(w, Dmr(0, 200, 0, 2));
    WriteDmr(w, Dmr(0, 200, 0, 3));  // both sub-entries taken: dropped
    WriteDmr(w, Dmr(0, 202, 40, 4));  // 2040 ms on: note, then the ring
    w.Close_Write();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "CFieldTraceProFileFormatV1::Raw_WriteData_OrderDmrVur_SaveSlot(): No free space for saving data!\n");
  const auto records = ReadAll(path, true);
  EXPECT_EQ(Tags(records), (std::vector<std::uint16_t>{0xFFFF, 1, 2, 4}));
  ASSERT_EQ(records[0].kind, kFtpKindInformation);
  FieldTraceProInfoRecord note{};
  std::memcpy(&note, records[0].payload.data(), sizeof note);
  EXPECT_EQ(note.code, kFtpInfoCodeFlushNote);
  EXPECT_STREQ(note.text, "DMR Flush buffer: 2040");
  // Without the information option the note is passed over.
  EXPECT_EQ(Tags(ReadAll(path)), (std::vector<std::uint16_t>{1, 2, 4}));
}

struct RollNames {
  std::string folder;
  std::vector<std::uint64_t> roll_times;
};

bool NameNext(void* context, char16_t* name, std::uint32_t size, std::uint32_t low, std::uint32_t high) {
  auto* names = static_cast<RollNames*>(context);
  const std::uint64_t t = (std::uint64_t{high} << 32) | low;
  names->roll_times.push_back(t);
  const std::u16string text = Wide(names->folder + "/roll_" + std::to_string(t) + ".ftx");
  if (text.size() >= size) return false;
  std::copy(text.begin(), text.end(), name);
  name[text.size()] = 0;
  return true;
}

// Period 10 s: the roll at 100 s opens a new file; records up to 99 s still
// go to the old one, which closes when a record of 103 s arrives.
TEST(FieldTraceProFile, RollOverKeepsThreeSecondsOfGraceForTheOldFile) {
  TestFolder folder;
  const std::string first = (folder.path / "first.ftx").string();
  RollNames names{folder.path.string(), {}};
  CFieldTraceProFileFormatV1 w;
  const FieldTraceProHeaderInfo h = Header();
  ASSERT_EQ(w.Open_Write(Wide(first).c_str(), &h, 0), kFtpDone);
  ASSERT_TRUE(w.Set_RollOver(10, &NameNext, &names));
  const std::pair<std::int64_t, std::uint16_t> times[] = {{95, 1}, {100, 2}, {99, 3}, {102, 4}, {103, 5}, {98, 6}};
  for (const auto& [t, tag] : times) ASSERT_EQ(WriteDmr(w, Dmr(1, t, 0, tag)), kFtpDone);
  EXPECT_EQ(names.roll_times, (std::vector<std::uint64_t>{100}));
  // The old file is complete and closed before the writer is.
  EXPECT_EQ(Tags(ReadAll(first)), (std::vector<std::uint16_t>{1, 3}));
  w.Close_Write();
  EXPECT_EQ(Tags(ReadAll(folder.path.string() + "/roll_100.ftx")), (std::vector<std::uint16_t>{2, 4, 5, 6}));
}

TEST(FieldTraceProFile, TetraAndGsmRecordsRoundTrip) {
  TestFolder folder;
  const std::string path = (folder.path / "other.ftx").string();
  TetraSlotRecord plain{};
  plain.time = 1000;
  plain.hyperframe = 7;
  plain.multiframe = 3;
  plain.frame = 5;
  plain.timeslot = 2;
  plain.V1 = 0x1111;
  plain.logical_channel = 19;
  plain.G4 = 0x44;
  plain.H = 0x01;
  plain.bit_count = 30;
  plain.data[0] = 0xDE;
  plain.data[3] = 0xAC;
  TetraSlotRecord extended = plain;
  extended.extension_flag = 1;
  extended.Z2 = 0xCAFEBABE;
  extended.W[8] = 0x9999;
  GsmBurstRecord gsm{};
  gsm.time = 133'000'000'000'000'000ull;
  gsm.F = 0x0102030405060708ull;
  gsm.M = 0x4D;
  gsm.S[0] = 0x5151;
  gsm.bit_count = 148;
  gsm.data[18] = 0xF0;
  {
    CFieldTraceProFileFormatV1 w;
    const FieldTraceProHeaderInfo h = Header();
    ASSERT_EQ(w.Open_Write(Wide(path).c_str(), &h, 0), kFtpDone);
    for (const auto& d : {Desc(kFtpKindTetraSlot, &plain, sizeof plain), Desc(kFtpKindTetraSlot, &extended, sizeof extended),
                          Desc(kFtpKindTetraSlot2, &plain, sizeof plain), Desc(kFtpKindGsmBurst, &gsm, sizeof gsm),
                          Desc(77, "generic", 7)}) {
      ASSERT_EQ(w.Write_Data(&d), kFtpDone);
    }
    w.Close_Write();
  }
  const auto records = ReadAll(path);
  ASSERT_EQ(records.size(), 5u);
  const std::uint32_t kinds[] = {kFtpKindTetraSlot, kFtpKindTetraSlot, kFtpKindTetraSlot2, kFtpKindGsmBurst, kFtpKindGeneric};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(records[i].kind, kinds[i]);
  TetraSlotRecord t{};
  for (int i : {0, 2}) {
    std::memcpy(&t, records[i].payload.data(), sizeof t);
    EXPECT_EQ(std::memcmp(&t, &plain, offsetof(TetraSlotRecord, R)), 0);
    EXPECT_EQ(t.logical_channel, 19);
    EXPECT_EQ(t.H, 0x01);
    EXPECT_EQ(t.data[3], 0xAC);
  }
  std::memcpy(&t, records[1].payload.data(), sizeof t);
  EXPECT_EQ(t.extension_flag, 1);
  EXPECT_EQ(t.Z2, 0xCAFEBABEu);
  EXPECT_EQ(t.W[8], 0x9999);
  GsmBurstRecord g{};
  std::memcpy(&g, records[3].payload.data(), sizeof g);
  EXPECT_EQ(g.time, gsm.time);
  EXPECT_EQ(g.F, gsm.F);
  EXPECT_EQ(g.M, 0x4D);
  EXPECT_EQ(g.S[0], 0x5151);
  EXPECT_EQ(g.data[18], 0xF0);
  EXPECT_EQ(std::string(records[4].payload.begin(), records[4].payload.end()), "generic");
}

TetraSlotRecord Tetra(std::uint16_t hyperframe, std::uint8_t multiframe, std::uint8_t frame, std::uint8_t timeslot,
                      std::uint16_t tag, std::uint8_t flag = 0, std::uint8_t channel = 0) {
  TetraSlotRecord t{};
  t.time = 100;
  t.hyperframe = hyperframe;
  t.multiframe = multiframe;
  t.frame = frame;
  t.timeslot = timeslot;
  t.A = tag;
  t.direction_flag = flag;
  t.logical_channel = channel;
  return t;
}

// Records of the ordered kind, in the order written; the tags (TETRA word A,
// GSM value A) and note texts in the order read back.
template <class Record>
std::vector<std::string> OrderedTags(const std::vector<Record>& records, std::uint32_t kind, std::string* out = nullptr) {
  TestFolder folder;
  const std::string path = (folder.path / "ring.ftx").string();
  {
    CFieldTraceProFileFormatV1 w;
    const FieldTraceProHeaderInfo h = Header();
    EXPECT_EQ(w.Open_Write(Wide(path).c_str(), &h, kFtpTimeOrdering), kFtpDone);
    ::testing::internal::CaptureStdout();
    for (const Record& r : records) {
      const FieldTraceProRecordDesc d = Desc(kind, &r, sizeof r);
      w.Write_Data(&d);
    }
    w.Close_Write();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    if (out != nullptr) *out = printed;
  }
  std::vector<std::string> tags;
  for (const Read& r : ReadAll(path, true)) {
    if (r.kind == kFtpKindInformation) {
      FieldTraceProInfoRecord info{};
      std::memcpy(&info, r.payload.data(), sizeof info);
      tags.emplace_back(info.text);
    } else {
      Record got{};
      std::memcpy(&got, r.payload.data(), sizeof got);
      tags.push_back(std::to_string(got.A));
    }
  }
  return tags;
}

TEST(FieldTraceProFile, TetraRingOrdersBySlotAndFlushesFarSlots) {
  // A flagged record is keyed two slots on and joins that slot's entry, in
  // the sub-entry of its logical channel; 144 slots on flushes the ring.
  const std::vector<TetraSlotRecord> records = {
      Tetra(1, 1, 1, 3, 1), Tetra(1, 1, 1, 4, 2), Tetra(1, 1, 1, 1, 3, 1, 18), Tetra(1, 1, 1, 2, 4, 1, 32),
      Tetra(1, 3, 1, 4, 5),
  };
  EXPECT_EQ(OrderedTags(records, kFtpKindTetraSlot),
            (std::vector<std::string>{"TETRA Flush buffer: 144", "1", "3", "2", "4", "5"}));
}

TEST(FieldTraceProFile, GsmRingSharesAnEntryOfTwoAndFlushesAfterATenthOfASecond) {
  std::vector<GsmBurstRecord> records(4);
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i].time = 133'000'000'000'000'000ull;
    records[i].direction_flag = 1;
    records[i].A = static_cast<std::uint32_t>(i + 1);
  }
  records[3].time += 1'199'952;
  std::string printed;
  EXPECT_EQ(OrderedTags(records, kFtpKindGsmBurst, &printed),
            (std::vector<std::string>{"GSM Flush buffer: 1199952", "1", "2", "4"}));
  EXPECT_EQ(printed,
            "CFieldTraceProFileFormatV1::Raw_WriteData_OrderGsmVur_SaveSlot(): No free space for saving data!\n");
}

// ---- Files made by hand ----------------------------------------------------------

std::string Magic(int version) {
  std::string m = "FIELDTRACEPRO_V1_______";
  m[15] = static_cast<char>('0' + version);
  return m + '\0';
}

std::string HeaderBytes(int version) { return Magic(version) + std::string(2355 - 24, '\0'); }

// One record: envelope with its CRC, common header, body.
std::string Record(std::uint8_t format, const std::string& body) {
  std::string r(33, '\0');
  r += body;
  internal::PutBe32(reinterpret_cast<std::uint8_t*>(r.data()), static_cast<std::uint32_t>(r.size()));
  r[4] = static_cast<char>(format);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(r.data());
  internal::PutBe32(reinterpret_cast<std::uint8_t*>(r.data() + 6), plat::kCrc32Jamcrc(bytes + 10, r.size() - 10));
  return r;
}

std::string Generic(const std::string& text) { return Record(2, text); }

// A version 3 DMR body with the given items (kind, flags, size, data bytes).
std::string DmrBody(std::uint8_t direction, const std::vector<std::string>& items) {
  std::string body(33, '\0');
  body[0] = static_cast<char>(direction);
  body[32] = static_cast<char>(items.size());
  for (const std::string& item : items) body += item;
  return body;
}

std::string Item(std::uint8_t kind, std::uint8_t flags, std::uint8_t size, std::size_t data_bytes) {
  return std::string{static_cast<char>(kind), static_cast<char>(flags), static_cast<char>(size)} +
         std::string(data_bytes, '\x5A');
}

std::vector<std::string> ReadTexts(const std::string& path) {
  std::vector<std::string> texts;
  for (const Read& r : ReadAll(path)) texts.emplace_back(r.payload.begin(), r.payload.end());
  return texts;
}

// Every crafted record is skipped without touching memory it does not own
// (the suite runs under AddressSanitizer); the good record after it is read.
TEST(FieldTraceProFile, RecordsWhoseItemsDoNotFitAreSkipped) {
  struct Case {
    const char* name;
    std::string record;
  };
  std::string tetra_body(32, '\0');
  tetra_body[24] = '\xFF';  // bit count 65535: 8192 bytes for a 1070-byte area
  tetra_body[25] = '\xFF';
  std::string gsm_body(64, '\0');
  gsm_body[30] = '\x2A';  // bit count 0x2A00: 1344 bytes for a 1274-byte area
  gsm_body += std::string(1400, '\x11');
  const Case cases[] = {
      {"byte-counted item beyond slot 2's 4 bytes", Record(5, DmrBody(1, {Item(39, 0x40, 200, 200)}))},
      {"bit-counted item beyond slot 4's 4 bytes", Record(5, DmrBody(0, {Item(12, 0, 255, 32)}))},
      {"eight items for seven slots", Record(5, DmrBody(1, std::vector<std::string>(8, Item(1, 0, 8, 1))))},
      {"six items for a downlink burst's five slots", Record(5, DmrBody(0, std::vector<std::string>(6, Item(1, 0, 8, 1))))},
      {"item data past the record's end", Record(5, DmrBody(1, {Item(1, 0, 32, 2)}))},
      {"DMR body shorter than its fixed part", Record(5, std::string(20, '\0'))},
      {"TETRA data beyond its area", Record(3, tetra_body + std::string(100, '\0'))},
      {"GSM data beyond its area", Record(9, gsm_body)},
      {"information body cut short", Record(4, std::string(100, '\0'))},
      {"format 0", Record(0, "x")},
      {"non-zero byte 5", [] {
         std::string r = Generic("bad");
         r[5] = 1;
         const auto* b = reinterpret_cast<const std::uint8_t*>(r.data());
         internal::PutBe32(reinterpret_cast<std::uint8_t*>(r.data() + 6), plat::kCrc32Jamcrc(b + 10, r.size() - 10));
         return r;
       }()},
  };
  TestFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.Write("crafted.ftx", HeaderBytes(3) + c.record + Generic("good"));
    std::uint8_t last = 0;
    EXPECT_EQ(ReadTexts(path), std::vector<std::string>{"good"});
    (void)ReadAll(path, false, &last);
    EXPECT_EQ(last, kFtpEndOfFile);
  }
}

TEST(FieldTraceProFile, BadCrcGarbageAndStrayFormatsAreSkippedUpToTheNextGoodRecord) {
  TestFolder folder;
  std::string bad_crc = Generic("damaged");
  bad_crc.back() ^= 1;
  std::string wrong_length = Generic("x");
  internal::PutBe32(reinterpret_cast<std::uint8_t*>(wrong_length.data()), 5);  // below 10
  const std::string file = HeaderBytes(3) + Generic("one") + bad_crc + Generic("two") +
                           std::string("\x00\x00\x00\x0B garbage \xFF\x01", 15) + Generic("three") +
                           Record(7, "passed over") + wrong_length + Generic("four") + std::string(7, '\x01');
  EXPECT_EQ(ReadTexts(folder.Write("noisy.ftx", file)), (std::vector<std::string>{"one", "two", "three", "four"}));
  // A 10-byte record (an empty body's CRC is all ones) has no common header: skipped.
  std::string tiny = "\x00\x00\x00\x0A\x02\x00\xFF\xFF\xFF\xFF";
  tiny.resize(10);
  tiny[0] = tiny[1] = tiny[2] = 0;
  EXPECT_EQ(ReadTexts(folder.Write("tiny.ftx", HeaderBytes(3) + tiny + Generic("after"))),
            std::vector<std::string>{"after"});
}

TEST(FieldTraceProFile, HeaderMagicsAreTakenExactly) {
  TestFolder folder;
  CFieldTraceProFileFormatV1 r(false);
  FieldTraceProHeaderInfo info{};
  for (int v : {1, 2, 3}) {
    SCOPED_TRACE(v);
    const std::string path = folder.Write("v.ftx", HeaderBytes(v) + Generic("x"));
    ASSERT_EQ(r.Open_Read(Wide(path).c_str(), &info, false), kFtpDone);
    EXPECT_EQ(r.Open_Read(Wide(path).c_str(), &info, false), kFtpNotOpen);  // already open
    r.Close_Read();
  }
  for (std::size_t i = 0; i < 24; ++i) {
    SCOPED_TRACE(i);
    std::string header = HeaderBytes(3);
    header[i] ^= 0x20;
    const std::string path = folder.Write("bad.ftx", header);
    EXPECT_EQ(r.Open_Read(Wide(path).c_str(), &info, false), kFtpBadHeader);
    FieldTraceProRecordDesc d{};
    EXPECT_EQ(r.Read_Data(&d), kFtpNotOpen);  // left closed
  }
  const std::string short_file = folder.Write("short.ftx", HeaderBytes(3).substr(0, 2000));
  EXPECT_EQ(r.Open_Read(Wide(short_file).c_str(), &info, false), kFtpBadHeader);
}

// A file another program is still writing: the reader answers 8 at the end
// of the data, also inside a record, and goes on once more is there.
TEST(FieldTraceProFile, OnlineReaderFollowsAGrowingFile) {
  TestFolder folder;
  const std::string first = Generic("first");
  const std::string second = Generic("second");
  const std::string path = folder.Write("live.ftx", HeaderBytes(3));
  CFieldTraceProFileFormatV1 r(false);
  FieldTraceProHeaderInfo info{};
  ASSERT_EQ(r.Open_Read(Wide("online:" + path).c_str(), &info, false), kFtpDone);
  EXPECT_TRUE(r.Is_Online());
  FieldTraceProRecordDesc d{};
  EXPECT_EQ(r.Read_Data(&d), kFtpNotYet);
  const auto append = [&](const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
  };
  append(first.substr(0, 20));
  EXPECT_EQ(r.Read_Data(&d), kFtpNotYet);
  append(first.substr(20) + second.substr(0, 5));
  ASSERT_EQ(r.Read_Data(&d), kFtpDone);
  EXPECT_EQ(std::string(static_cast<const char*>(d.payload), d.length), "first");
  EXPECT_EQ(r.Read_Data(&d), kFtpNotYet);
  append(second.substr(5));
  ASSERT_EQ(r.Read_Data(&d), kFtpDone);
  EXPECT_EQ(std::string(static_cast<const char*>(d.payload), d.length), "second");
  EXPECT_EQ(r.Read_Data(&d), kFtpNotYet);
  EXPECT_EQ(r.Get_Position(false), r.Get_Position(true));
}

TEST(FieldTraceProFile, OperationsOutOfModeAnswerTheirCodes) {
  TestFolder folder;
  const std::string path = (folder.path / "mode.ftx").string();
  CFieldTraceProFileFormatV1 w;
  const FieldTraceProHeaderInfo h = Header();
  const DmrBurstRecord b = Dmr(0, 1, 0, 1);
  const FieldTraceProRecordDesc d = Desc(kFtpKindDmrBurst, &b, sizeof b);
  EXPECT_EQ(w.Write_Data(&d), kFtpNotOpen);
  EXPECT_FALSE(w.Set_RollOver(10, &NameNext, nullptr));
  ASSERT_EQ(w.Open_Write(Wide(path).c_str(), &h, 0), kFtpDone);
  EXPECT_EQ(w.Open_Write(Wide(path).c_str(), &h, 0), kFtpNotOpen);
  FieldTraceProRecordDesc out{};
  EXPECT_EQ(w.Read_Data(&out), kFtpWrongMode);
  EXPECT_EQ(std::u16string(w.Get_FileName()), Wide(path));
  w.Close_Write();
  EXPECT_EQ(w.Open_Write(Wide(folder.path.string() + "/missing/x.ftx").c_str(), &h, 0), kFtpNotOpen);
}

}  // namespace
}  // namespace stk
