// The front end's SAP exports on a copy laid in this process: what each
// array export queues or refuses (with its SAP log line), the raw request
// check and its ring, the indications, and the status record's one-shot
// groups.
#include "stacks/halyard/shell/front_requests.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/named_event.h"
#include "stacks/halyard/shell/names.h"
#include "stacks/halyard/shell/test_doubles/layers.h"
#include "stacks/halyard/shell/trace.h"

namespace halyard {
namespace {

namespace fs = std::filesystem;

class FrontLocks : public RingLocks {
 public:
  bool Take(RingId ring) override {
    if (on_take) on_take();
    if (fail) return false;
    ++held[static_cast<int>(ring)];
    return true;
  }
  void Release(RingId ring) override { --held[static_cast<int>(ring)]; }
  bool fail = false;
  int held[4] = {};
  std::function<void()> on_take;
};

// A copy's pool with its trace, the shared mapping, the ring locks, the
// request event and a SAP log in a file of its own, switched on.
class HalyardFront : public ::testing::Test {
 protected:
  HalyardFront()
      : view_(kTokenMappingBytes / 8 + 1),
        path_(fs::temp_directory_path() /
              ("halyard_front_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt")),
        log_(stk::shell::SapLogTexts{"prepared\n", nullptr, "unload "}, path_.string(), [this] { return tick_; }) {
    LayCopyPool(reinterpret_cast<std::uint8_t*>(view_.data()), kTokenMappingBytes, pool_);
    shared_ = std::make_unique<StructSharedMemory>();
    std::memset(shared_.get(), 0, sizeof *shared_);
    event_ = plat::NamedEvent::Create("", true, false);
    log_.WriteDllSapLog(1, 0);
    context_ = {&log_, &pool_.trace, shared_.get(), &locks_, event_.get(), false};
  }
  ~HalyardFront() override { fs::remove(path_); }

  // The log's text since the last call of Taken().
  std::string Taken() {
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    std::string fresh = text.substr(std::min(seen_, text.size()));
    seen_ = text.size();
    return fresh;
  }
  int Queued() const {
    int n = 0;
    for (const auto& e : shared_->FromApiQueue.astEntry) n += e.ulType != 0 ? 1 : 0;
    return n;
  }
  bool EventSet() { return event_->Wait(0) == plat::WaitStatus::kSignaled; }
  // The value of the first value record `id` in the trace's staging area.
  std::optional<std::uint32_t> Record(std::uint32_t id) const {
    const auto& h = *static_cast<const stk::TokenBufferHeader*>(pool_.trace.header);
    for (std::uint32_t at = 0; at + 8 <= h.staging_fill; ++at) {
      const std::uint8_t* p = h.staging + at;
      const std::uint32_t v = (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
      if (v == id) return (std::uint32_t{p[4]} << 24) | (p[5] << 16) | (p[6] << 8) | p[7];
    }
    return std::nullopt;
  }

  std::vector<std::uint64_t> view_;
  CopyPool pool_;
  std::unique_ptr<StructSharedMemory> shared_;
  std::unique_ptr<plat::NamedEvent> event_;
  FrontLocks locks_;
  fs::path path_;
  std::uint32_t tick_ = 1000;
  stk::shell::SapLog log_;
  FrontContext context_;
  std::size_t seen_ = 0;
};

std::vector<std::uint32_t> GoodConfig() {
  std::vector<std::uint32_t> w(67, 0);
  w[0] = 1;
  w[1] = 2;
  w[2] = 63;
  w[3] = 1023;
  w[4] = 16383;
  w[5] = 1;
  w[6] = 390000000;
  w[7] = 4;
  w[9] = 1001;
  w[10] = 2;
  w[11] = 0xDEADBEEF;  // unchecked, passed on
  w[14] = 120;
  w[15] = w[16] = w[17] = 16777215;
  w[42] = 1;
  w[43] = 9;  // not checked outside mode 1
  w[44] = 99;
  w[45] = 7;
  w[66] = 0xFFFFFFFF;
  return w;
}

std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(HalyardFront, ConfigurationIsLoggedAndQueuedWordForWord) {
  const auto w = GoodConfig();
  ASSERT_EQ(WriteArrayRequest(context_, ArrayExport::kConfig, w.data()), 0);
  const StructTetraDllSap& entry = shared_->FromApiQueue.astEntry[0];
  EXPECT_EQ(entry.ulType, SIMPLE_L3_CONFIG_MESSAGE);
  EXPECT_EQ(std::memcmp(entry.aulWords, w.data(), 67 * 4), 0);
  EXPECT_EQ(shared_->FromApiQueue.ucWriteIndex, 1);
  EXPECT_TRUE(EventSet());
  EXPECT_EQ(locks_.held[static_cast<int>(RingId::kFromApi)], 0);
  const std::string log = Taken();
  EXPECT_NE(log.find("Ext_Write_Config_To_TetraDll() called at tick count = 1000;"), std::string::npos);
  EXPECT_EQ(Occurrences(log, "  read out on array index "), 67u);
  EXPECT_NE(log.find("  read out on array index 18 (ulPhoneCallNumber[00])         value = 0 \n"), std::string::npos);
  EXPECT_NE(log.find("  read out on array index 66 (ulReserved[19])                value = 4294967295 \n"),
            std::string::npos);
  EXPECT_NE(log.find("Ext_Write_Config_To_TetraDll() End returning: 0\n\n"), std::string::npos);
  EXPECT_EQ(Record(0x020C00AB), 1023u);  // ulMcc
  EXPECT_EQ(Record(0x820C00A5), 0u);     // the entry used
}

// Every check refuses the array whole with its line; none clamps.
TEST_F(HalyardFront, ConfigurationChecksRefuseWholeWithTheirLine) {
  struct Case {
    std::size_t index;
    std::uint32_t value;
    const char* line;  // empty: accepted
    std::uint32_t mode = 2;
  };
  const Case cases[] = {
      {0, 2, "  array index 0 received = 2; expected = 1 \n"},
      {1, 4, "  array index 1 received = 4; expected = 0,1,2,3,16, 17 or 100 \n"},
      {1, 100, ""},
      {2, 64, "  array index 2 received = 64; expected = 0...63 \n"},
      {3, 1024, "  array index 3 received = 1024; expected = 0...1023 \n"},
      {4, 16384, "  array index 4 received = 16384; expected = 0...16383 \n"},
      {5, 0, "  array index 5 received = 0; expected = 1...16383 \n"},
      {6, 29999999, "  array index 6 received = 29999999; expected = 30000000...1000000000 \n"},
      {6, 1000000001, "  array index 6 received = 1000000001; expected = 30000000...1000000000 \n"},
      {6, 30000000, ""},
      {8, 2, "  array index 8 received = 2; expected = 0...1 \n"},
      {9, 0, "  array index 9 received = 0; expected = 1...16777214 \n"},
      {9, 16777215, "  array index 9 received = 16777215; expected = 1...16777214 \n"},
      {10, 1, "  array index 10 received = 1; expected = 2,3 or 4 \n"},
      {10, 5, "  array index 10 received = 5; expected = 2,3 or 4 \n"},
      {13, 15, "  array index 13 received = 15; expected = 0...14 \n"},
      {14, 121, "  array index 14 received = 121; expected = 0...120 \n"},
      {16, 0, "  array index 16 received = 0; expected = 1...16777215 \n"},
      {20, 65, "  array index 20 received = 65; expected = 0,48,49,...,57,42,35,43 \n"},
      {42, 2, "  array index 42 received = 2; expected = 1,8,9,10,11,12 or 13 \n"},
      {43, 3, "  array index 43 received = 3; expected = 0, 1 or 2 \n", 1},
      {44, 5, "  array index 43 received = 9; expected = 0, 1 or 2 \n", 1},  // 43 is checked first
      {45, 8, "  array index 45 received = 8; expected = 0,1,2,3,4,5,6 or 7\n"},
      {46, 2, "  array index 46 received = 2; expected = 0 or 1\n"},
      {43, 3, "", 16},  // the T1 words are checked only in mode 1
  };
  for (const Case& c : cases) {
    auto w = GoodConfig();
    w[1] = c.mode;
    w[18] = 43;  // "+49" then the end of the number
    w[19] = 52;
    w[20] = 57;
    w[c.index] = c.value;
    const auto before = w;
    const std::int32_t result = WriteArrayRequest(context_, ArrayExport::kConfig, w.data());
    const std::string log = Taken();
    SCOPED_TRACE("index " + std::to_string(c.index) + " value " + std::to_string(c.value));
    EXPECT_EQ(w, before);
    if (*c.line == '\0') {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(Queued(), 1);
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(Queued(), 0);
      EXPECT_NE(log.find(c.line), std::string::npos) << log;
      EXPECT_NE(log.find("Ext_Write_Config_To_TetraDll() End returning: -1\n\n"), std::string::npos);
    }
    std::memset(&shared_->FromApiQueue, 0, sizeof shared_->FromApiQueue);
  }
}

TEST_F(HalyardFront, ConfigurationModeZeroIsQueuedAfterTheDisabledTrace) {
  auto w = GoodConfig();
  w[1] = 0;
  w[18] = 0;
  w[19] = 65;  // behind the number's end: not looked at
  EXPECT_EQ(WriteArrayRequest(context_, ArrayExport::kConfig, w.data()), 0);
  EXPECT_EQ(Record(0x820C00A9), 0u);           // ulMode, to the second ring
  EXPECT_EQ(Record(0x820C00BF), 0xFFFFFFFFu);  // the array's end
}

struct RequestCase {
  ArrayExport which;
  std::vector<std::pair<std::size_t, std::uint32_t>> words;  // over the export's base array
  const char* line;  // empty: queued
};

std::vector<std::uint32_t> BaseRequest(ArrayExport which) {
  std::vector<std::uint32_t> w(ArrayExportInfoOf(which).words, 0);
  w[0] = 1;
  w[1] = 77;
  switch (which) {
    case ArrayExport::kSds: w[2] = 4, w[3] = 2001, w[7] = 1, w[8] = 5; break;
    case ArrayExport::kDgna: w[2] = 1, w[3] = 3001, w[5] = 4; break;
    case ArrayExport::kVoiceCall: w[2] = 1, w[4] = 3001, w[5] = 1; break;
    case ArrayExport::kVoiceCallTx: w[2] = 8; break;
    case ArrayExport::kDtmf: w[2] = '5'; break;
    default: break;
  }
  return w;
}

TEST_F(HalyardFront, RequestChecksQueueOrRefuse) {
  using A = ArrayExport;
  const RequestCase cases[] = {
      {A::kCommandRegistration, {}, ""},
      {A::kCommandRegistration, {{1, 0}}, "array index 1 received 0; expected = all except 0 \n"},
      {A::kPaging, {{0, 3}}, "array index 0 received = 3; expected = 1 \n"},
      {A::kPaging, {{1, 0xFFFFFFFF}}, ""},
      {A::kSds, {{2, 2}, {5, 0x10000}, {7, 999}, {8, 200}}, ""},
      {A::kSds, {{2, 1000}, {8, 0}}, ""},
      {A::kSds, {{2, 6}}, "  array index 2 received = 6;"},
      {A::kSds, {{2, 999}}, "  array index 2 received = 999;"},
      {A::kSds, {{2, 0}, {5, 0x10000}}, "  array index 5 received = 65536; expected = 16-bit value on LS-Bits \n"},
      {A::kSds, {{8, 0}}, "  array index 8 received = 0; expected = 1...128 \n"},
      {A::kSds, {{8, 129}}, "  array index 8 received = 129; expected = 1...128 \n"},
      {A::kSds, {{7, 128}}, "  array index 7 received = 128; expected = 0...127 \n"},
      {A::kSds, {{3, 0}}, "  array index 3 received = 0; expected = 1...16777215 \n"},
      {A::kSds, {{4, 4}}, "  array index 4 received = 4; expected = 0...3 \n"},
      {A::kDgna, {{2, 2}, {5, 99}, {9, 0x10000}}, ""},
      {A::kDgna, {{5, 0}, {4, 500}}, ""},
      {A::kDgna, {{9, 0x10000}}, "  array index 9 received = 65536; expected = 7,8 or 16 bit \n"},
      {A::kDgna, {{2, 0}}, "  array index 2 received = 0; expected = 1 or 2 \n"},
      {A::kDgna, {{5, 17}}, "  array index 5 received = 17; expected = 0...16 \n"},
      {A::kDgna, {{4, 128}}, "  array index 4 received = 128; expected = 0...127 \n"},
      {A::kDgna, {{3, 16777215}}, "  array index 3 received = 16777215; expected = 1...16777214 \n"},
      {A::kVoiceCall, {{6, 7}, {7, 9}}, ""},
      {A::kVoiceCall, {{2, 2}, {6, 7}, {7, 9}}, "  array index 6 received = 7; expected = 0 or 1 \n"},
      {A::kVoiceCall, {{2, 3}, {6, 7}}, "  array index 6 received = 7; expected = 0 or 1 \n"},
      {A::kVoiceCall, {{2, 2}, {7, 9}}, ""},
      {A::kVoiceCall, {{2, 3}, {7, 9}}, "  array index 7 received = 9; expected = 0...3 \n"},
      {A::kVoiceCall, {{5, 0}}, "  array index 5 received = 0; expected = 1,2,3,8,9,10,11,12 or 13 \n"},
      {A::kVoiceCall, {{2, 5}}, "  array index 2 received = 5; expected = 1, 2, 3 or 4 \n"},
      {A::kVoiceCall, {{3, 16}}, "  array index 3 received = 16; expected = 0...15 \n"},
      {A::kVoiceCall, {{0, 0}}, "  array index 0 received = 0; expected = 1 \n"},
      {A::kVoiceCallTx, {{2, 0}}, ""},
      {A::kVoiceCallTx, {{2, 7}}, "  array index 2 received = 7; expected = 0,1,2,3,8,9,10,11,12 or 13 \n"},
      {A::kDtmf, {{2, '+'}}, "  array index 2 received = 43;"},
      {A::kDtmf, {{2, 'a'}}, "  array index 2 received = 97;"},
  };
  for (const RequestCase& c : cases) {
    auto w = BaseRequest(c.which);
    for (const auto& [index, value] : c.words) w[index] = value;
    const auto& info = ArrayExportInfoOf(c.which);
    SCOPED_TRACE(std::string(info.name) + " expecting \"" + c.line + "\"");
    const std::int32_t result = WriteArrayRequest(context_, c.which, w.data());
    const std::string log = Taken();
    if (*c.line == '\0') {
      ASSERT_EQ(result, 0) << log;
      const StructTetraDllSap& entry = shared_->FromApiQueue.astEntry[0];
      EXPECT_EQ(entry.ulType, info.type);
      EXPECT_EQ(std::memcmp(entry.aulWords, w.data(), w.size() * 4), 0);
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(Queued(), 0);
      EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }
    EXPECT_NE(log.find(std::string(info.name) + "() End returning: " + std::to_string(result) + "\n\n"),
              std::string::npos);
    std::memset(&shared_->FromApiQueue, 0, sizeof shared_->FromApiQueue);
  }
}

TEST_F(HalyardFront, EveryDtmfDigitIsQueued) {
  for (const char digit : std::string("#*0123456789ABCD")) {
    auto w = BaseRequest(ArrayExport::kDtmf);
    w[2] = static_cast<std::uint8_t>(digit);
    EXPECT_EQ(WriteArrayRequest(context_, ArrayExport::kDtmf, w.data()), 0) << digit;
    std::memset(&shared_->FromApiQueue, 0, sizeof shared_->FromApiQueue);
  }
}

TEST_F(HalyardFront, TextAndNameGroupsAreLoggedUpToTheirLength) {
  auto sds = BaseRequest(ArrayExport::kSds);  // text of five words
  ASSERT_EQ(WriteArrayRequest(context_, ArrayExport::kSds, sds.data()), 0);
  std::string log = Taken();
  EXPECT_EQ(Occurrences(log, "(ulSdsText["), 5u);
  EXPECT_NE(log.find("  read out on array index 09 (ulSdsText[000])         value = 0 \n"), std::string::npos);
  EXPECT_NE(log.find("  read out on array index 13 (ulSdsText[004])"), std::string::npos);
  sds[2] = 2;
  sds[8] = 200;  // a status SDS: its length is not checked, and caps at 128
  ASSERT_EQ(WriteArrayRequest(context_, ArrayExport::kSds, sds.data()), 0);
  EXPECT_EQ(Occurrences(Taken(), "(ulSdsText["), 128u);
  const auto dgna = BaseRequest(ArrayExport::kDgna);
  ASSERT_EQ(WriteArrayRequest(context_, ArrayExport::kDgna, dgna.data()), 0);
  EXPECT_EQ(Occurrences(Taken(), "(ulGroupName["), 4u);
}

TEST_F(HalyardFront, NullArrayMissingInstanceAndTheLogOff) {
  EXPECT_EQ(WriteArrayRequest(context_, ArrayExport::kPaging, nullptr), -1);
  EXPECT_NE(Taken().find("Ext_Write_PagingRequest_To_TetraDll() NULL message\n"), std::string::npos);

  FrontContext no_instance{&log_, &pool_.trace};
  const auto config = GoodConfig();
  EXPECT_EQ(WriteArrayRequest(no_instance, ArrayExport::kConfig, config.data()), -1);
  EXPECT_NE(Taken().find("Ext_Write_Config_To_TetraDll() End returning DLL_FAILURE because of g_pstInstance set to "
                         "NULL\n"),
            std::string::npos);
  const auto dtmf = BaseRequest(ArrayExport::kDtmf);
  EXPECT_EQ(WriteArrayRequest(no_instance, ArrayExport::kDtmf, dtmf.data()), -1);
  const std::string log = Taken();
  EXPECT_NE(log.find("Ext_Write_DtmfRequest_To_TetraDll() called\n"), std::string::npos);
  EXPECT_NE(log.find("Ext_Write_DtmfRequest_To_TetraDll() End returning REPORT_PARAMETER_FAILURE"), std::string::npos);

  // Off: the same refusals and records, no line.
  log_.WriteDllSapLog(0, 0);
  auto bad = BaseRequest(ArrayExport::kDtmf);
  bad[2] = 'a';
  EXPECT_EQ(WriteArrayRequest(context_, ArrayExport::kDtmf, bad.data()), -1);
  EXPECT_EQ(Taken(), "");
  EXPECT_EQ(Record(0x820C00F1), 0xFFFFFFFFu);  // the exit record holds -1
}

TEST_F(HalyardFront, FullRingFailedWaitAndAVersionChangedDuringTheWait) {
  const auto w = BaseRequest(ArrayExport::kCommandRegistration);
  for (int k = 0; k < 8; ++k) ASSERT_EQ(WriteArrayRequest(context_, ArrayExport::kCommandRegistration, w.data()), 0);
  EXPECT_EQ(WriteArrayRequest(context_, ArrayExport::kCommandRegistration, w.data()), -1);
  EXPECT_EQ(locks_.held[static_cast<int>(RingId::kFromApi)], 0);
  // Drained by the stack thread (entry 3 first): the next goes there and
  // the write index moves on by one from where it stood.
  shared_->FromApiQueue.astEntry[3].ulType = 0;
  EXPECT_EQ(WriteArrayRequest(context_, ArrayExport::kCommandRegistration, w.data()), 0);
  EXPECT_EQ(Record(0x820C00A5), 0u);
  EXPECT_EQ(shared_->FromApiQueue.ucWriteIndex, 1);
  std::memset(&shared_->FromApiQueue, 0, sizeof shared_->FromApiQueue);

  // A wait that fails touches and releases nothing.
  event_->Reset();
  locks_.fail = true;
  EXPECT_EQ(WriteArrayRequest(context_, ArrayExport::kCommandRegistration, w.data()), -1);
  EXPECT_EQ(Queued(), 0);
  EXPECT_EQ(locks_.held[static_cast<int>(RingId::kFromApi)], 0);
  EXPECT_FALSE(EventSet());
  locks_.fail = false;

  auto changing = w;
  locks_.on_take = [&] { changing[0] = 2; };
  EXPECT_EQ(WriteArrayRequest(context_, ArrayExport::kCommandRegistration, changing.data()), -1);
  EXPECT_EQ(Queued(), 0);
  EXPECT_EQ(locks_.held[static_cast<int>(RingId::kFromApi)], 0);
}

StructTetraDllSap Broadcast() {
  StructTetraDllSap s{};
  s.ulType = TETRA_BROADCAST_DATA_REQUEST;
  auto put = [&](std::size_t offset, std::uint32_t value, int bytes) {
    std::memcpy(reinterpret_cast<std::uint8_t*>(&s) + offset, &value, bytes);
  };
  put(4, 63, 1);     // ColourCode
  put(6, 1023, 2);   // Mcc
  put(8, 16383, 2);  // Mnc
  put(10, 1, 2);     // MainCarrierNumber
  put(48, 1, 2);     // LocationArea
  put(36, 0xFFFFFFFF, 4);
  return s;
}

TEST_F(HalyardFront, RawRequestsAreCheckedThenQueued) {
  struct Case {
    std::size_t offset;
    std::uint32_t value;
    int bytes;
    const char* end;
  };
  const Case cases[] = {
      {0, 0, 0, "ApiSapWatch() End with SUCCESS\n"},
      {10, 0, 2, "ApiSapWatch() End with MainCarrierNumber failed\n"},
      {48, 0, 2, "ApiSapWatch() End with LocationArea failed\n"},
      {4, 64, 1, "ApiSapWatch() End with ColourCode failed\n"},
      {84, 1, 4, "ApiSapWatch() End with SndcpService failed\n"},
      {92, 1, 4, "ApiSapWatch() End with AdvancedLinkSupported failed\n"},
      {100, 3, 4, "ApiSapWatch() End with DllModeOption failed\n"},
      {88, 1, 4, "ApiSapWatch() End with KSG not supported\n"},
      {88, 2, 4, "ApiSapWatch() End with AirInterfaceEncryptionService failed\n"},
  };
  for (const Case& c : cases) {
    StructTetraDllSap s = Broadcast();
    std::memcpy(reinterpret_cast<std::uint8_t*>(&s) + c.offset, &c.value, c.bytes);
    const bool ok = std::string(c.end).find("SUCCESS") != std::string::npos;
    EXPECT_EQ(WriteTetraDllRequest(context_, &s), ok ? 0 : REPORT_PARAMETER_FAILURE) << c.end;
    const std::string log = Taken();
    EXPECT_NE(log.find(c.end), std::string::npos) << log;
    EXPECT_NE(log.find("\t  RxlevAccessMin = 4294967295\n"), std::string::npos);
    EXPECT_EQ(Queued(), ok ? 1 : 0);
    std::memset(&shared_->FromApiQueue, 0, sizeof shared_->FromApiQueue);
  }
  // A store with a key-stream generator: the class and the SCK number.
  context_.ksg_supported = true;
  StructTetraDllSap s = Broadcast();
  const std::uint32_t one = 1, sck = 32;
  std::memcpy(reinterpret_cast<std::uint8_t*>(&s) + 88, &one, 4);
  std::memcpy(reinterpret_cast<std::uint8_t*>(&s) + 112, &sck, 4);
  EXPECT_TRUE(ApiSapWatch(&s, nullptr, context_));
  std::memcpy(reinterpret_cast<std::uint8_t*>(&s) + 104, &one, 4);  // class 1: no SCK number
  EXPECT_FALSE(ApiSapWatch(&s, nullptr, context_));
}

TEST_F(HalyardFront, RawRequestsOfOtherTypesAreDumpedAndTypeZeroIsLost) {
  StructTetraDllSap sync{};
  sync.ulType = TETRA_ACTIVATE_DL_UL_SYNC;
  sync.aulWords[14] = 0xABCD0123;
  EXPECT_EQ(WriteTetraDllRequest(context_, &sync), REPORT_PARAMETER_FAILURE);
  const std::string log = Taken();
  EXPECT_NE(log.find("\t  0x0000002b 0x00000000 0x00000000 0x00000000 \n"), std::string::npos) << log;
  EXPECT_NE(log.find("\t  0x00000000 0x00000000 0x00000000 0xabcd0123 \n"), std::string::npos) << log;
  EXPECT_NE(log.find("ApiSapWatch() End with TetraDataType unknown\n"), std::string::npos);
  EXPECT_EQ(Record(0x820C007A), std::nullopt);  // refused before the ring

  // Type 0 passes and is "queued" into an entry that still reads as free.
  StructTetraDllSap none{};
  EXPECT_EQ(WriteTetraDllRequest(context_, &none), 0);
  EXPECT_EQ(Queued(), 0);
  EXPECT_EQ(shared_->FromApiQueue.ucWriteIndex, 1);
  EXPECT_EQ(WriteTetraDllRequest(context_, nullptr), REPORT_PARAMETER_FAILURE);
  FrontContext no_instance{&log_, &pool_.trace};
  StructTetraDllSap ok = Broadcast();
  EXPECT_EQ(WriteTetraDllRequest(no_instance, &ok), REPORT_PARAMETER_FAILURE);
}

TEST_F(HalyardFront, IndicationsComeOutOldestFirstAndOnce) {
  StructApiQueue& ring = shared_->ToApiQueue;
  // Entries 7 and 0 written last, in that order; the write index at 1.
  ring.astEntry[7].ulType = 12;
  ring.astEntry[0].ulType = 13;
  ring.ucWriteIndex = 1;
  StructTetraDllSap out{};
  out.ulType = 5;
  std::vector<std::uint32_t> got;
  for (int k = 0; k < 3; ++k) {
    ReadTetraDllIndication(context_, &out);
    got.push_back(out.ulType);
  }
  EXPECT_EQ(got, (std::vector<std::uint32_t>{12, 13, 0}));
  ReadTetraDllIndication(context_, nullptr);  // left alone
  locks_.fail = true;
  ring.astEntry[2].ulType = 14;
  ReadTetraDllIndication(context_, &out);
  EXPECT_EQ(out.ulType, TETRA_NONE);
  EXPECT_EQ(ring.astEntry[2].ulType, 14u);  // a failed wait takes nothing
  EXPECT_EQ(locks_.held[static_cast<int>(RingId::kToApi)], 0);
}

TEST_F(HalyardFront, StatusHandsOneShotGroupsOutOnce) {
  StructStatusMessage& s = shared_->stStatusMessage;
  s.ulVersion = 1;
  s.ulWorkState = 3;
  s.ulMobile_DataPresent = 0;
  s.ulMobile_Ssi = 1234;  // not present: not copied
  s.ulResult_Present = 1;
  s.ulResult_Handle = 77;
  s.ulResult = 5;
  s.ulVoiceCall_Present = 1;
  s.ulVoiceCall_Handle = 9;
  s.ulVoiceCall_PhoneCallType = 0;
  s.ulVoiceCall_PhoneCallNumber[0] = '1';  // no phone call: not copied
  s.ulDtmf_Present = 1;
  s.ulDtmf_Digit = '#';
  s.ulSdsIndication_Present = 1;
  s.ulSds_TextLength = 100;
  for (std::uint32_t k = 0; k < 128; ++k) s.ulSds_Text[k] = k + 1;
  s.ulT1MsTest_Present = 1;
  s.ulT1MsTest_BitErrorRate = 42;

  testing::Layer3Double l3;
  auto semaphore = plat::NamedSemaphore::Create("", 1, 1);
  l3.SetSharedL3Status(&s, semaphore.get());

  // A null array consumes nothing.
  ReadStatusMsg(context_, &l3, nullptr);
  EXPECT_NE(Taken().find("Ext_Read_StatusMsg_from_TetraDll() start with pointer set to NULL at tick 1000 \n"),
            std::string::npos);
  EXPECT_EQ(s.ulDtmf_Present, 1u);

  std::uint32_t a[kStatusWords];
  std::memset(a, 0xEE, sizeof a);
  ReadStatusMsg(context_, &l3, a);
  EXPECT_EQ(a[1], 3u);
  EXPECT_EQ(a[3], 0u);
  EXPECT_EQ(a[13], 77u);
  EXPECT_EQ(a[14], 5u);
  EXPECT_EQ(a[25], 9u);
  EXPECT_EQ(a[33], 0u);
  EXPECT_EQ(a[58], static_cast<std::uint32_t>('#'));
  EXPECT_EQ(a[66 + 99], 100u);   // the whole text
  EXPECT_EQ(a[66 + 100], 101u);  // the text group is copied whole
  EXPECT_EQ(a[196], 42u);
  const std::string log = Taken();
  EXPECT_NE(log.find(" with RC = 1"), std::string::npos);
  EXPECT_EQ(Occurrences(log, "(ulSds_Text["), 10u);
  EXPECT_NE(log.find("  write to array index 198 (ulT1MsTest_LoopbackUlFailRate)value = 0 \n"), std::string::npos);

  std::uint32_t b[kStatusWords];
  ReadStatusMsg(context_, &l3, b);
  EXPECT_EQ(b[12], 0u);
  EXPECT_EQ(b[13], 0u);
  EXPECT_EQ(b[57], 0u);
  EXPECT_EQ(b[59], 0u);
  EXPECT_EQ(b[66], 0u);
  EXPECT_EQ(b[24], 1u);   // a call stays
  EXPECT_EQ(b[194], 1u);  // and the T1 result
  EXPECT_EQ(semaphore->Wait(0), plat::WaitStatus::kSignaled);  // released after each copy

  semaphore->Release();

  // A stack side that no longer runs (its mark names no live process)
  // works no cell, whatever its record says; one that runs shows its own.
  stk::shell::StackSideMark mark{};
  FrontContext watched = context_;
  watched.stack_side = &mark;
  std::uint32_t d[kStatusWords];
  ReadStatusMsg(watched, &l3, d);
  EXPECT_EQ(d[1], 0u);
  stk::shell::MarkStackSideRunning(mark);
  ReadStatusMsg(watched, &l3, d);
  EXPECT_EQ(d[1], 3u);

  // No layer-3 record: all 0 but the version.
  std::uint32_t c[kStatusWords];
  std::memset(c, 0xEE, sizeof c);
  ReadStatusMsg(context_, nullptr, c);
  EXPECT_EQ(c[0], 1u);
  for (std::uint32_t k = 1; k < kStatusWords; ++k) ASSERT_EQ(c[k], 0u) << k;
}

}  // namespace
}  // namespace halyard
