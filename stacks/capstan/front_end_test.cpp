#include "stacks/capstan/front_end.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "stacks/capstan/queues.h"

namespace capstan {
namespace {

class ShellPortDouble final : public ShellPort {
 public:
  StructBsTestSharedMemory* Shared() override { return mapped ? shared.get() : nullptr; }
  bool HasRequestPath() override { return instance; }
  bool HasIndicationPath() override { return instance; }
  bool TakeFromApiQueue() override { return Take(); }
  void GiveFromApiQueue() override { --held; }
  bool TakeToApiQueue() override { return Take(); }
  void GiveToApiQueue() override { --held; }
  bool TakeMeasure() override { return Take(); }
  void GiveMeasure() override { --held; }
  void SignalApiMsg() override { ++api_msgs; }
  void ReadStatus(std::uint32_t (&out)[kStatusWords]) override {
    for (std::uint32_t i = 0; i < kStatusWords; ++i) out[i] = i < kStatusWordsUsed ? 100 + i : 0;
  }
  const stk::TokenBufferHandle* Trace() override { return trace.header != nullptr ? &trace : nullptr; }
  bool Take() {
    if (!obtainable) return false;
    ++held;
    return true;
  }
  std::unique_ptr<StructBsTestSharedMemory> shared = std::make_unique<StructBsTestSharedMemory>();
  bool mapped = true;
  bool instance = true;
  bool obtainable = true;
  int held = 0;
  int api_msgs = 0;
  stk::TokenBufferHandle trace{};
};

class FrontEndFixture {
 public:
  FrontEndFixture()
      : folder_(std::filesystem::temp_directory_path() /
                ("capstan_front_" + std::to_string(::getpid()) + "_" + std::to_string(++count_))),
        log(MakeSapLog((std::filesystem::create_directories(folder_), (folder_ / kSapLogFileName).string()),
                       [] { return 1000u; })),
        front(shell, *log) {
    log->WriteDllSapLog(1, 0);
  }
  ~FrontEndFixture() { std::filesystem::remove_all(folder_); }
  std::string LogText() const {
    std::ifstream in(folder_ / kSapLogFileName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::vector<std::uint32_t> GoodConfig() {
    std::vector<std::uint32_t> w(kConfigWords, 0);
    w[0] = 1;
    w[1] = 16;
    w[2] = 13;
    w[3] = 33;
    w[4] = 20;
    w[8] = 1023;
    w[9] = 16383;
    w[10] = 63;
    return w;
  }

 private:
  std::filesystem::path folder_;
  static inline int count_ = 0;

 public:
  ShellPortDouble shell;
  std::unique_ptr<SapLog> log;
  FrontEnd front;
};

bool LogHas(const std::string& text, const std::string& line) {
  return text.find(line) != std::string::npos;
}

// The widest configuration is queued as a configuration message in the
// first free entry; eight fill the queue, the ninth is refused; a refused
// configuration queues nothing and logs the line of its first failed check.
TEST(CapstanFrontEnd, ConfigurationIsQueuedOrRefusedWhole) {
  FrontEndFixture f;
  const std::vector<std::uint32_t> good = FrontEndFixture::GoodConfig();
  EXPECT_EQ(f.front.WriteConfig(good.data()), DLL_SUCCESS);
  const StructTetraDllSapBs& first = f.shell.shared->FromApiQueue[0];
  EXPECT_EQ(first.BsTestDataType, BSTEST_SIMPLE_L3_CONFIG_MESSAGE);
  EXPECT_EQ(std::memcmp(first.aulPayload, good.data(), kConfigWords * 4), 0);
  EXPECT_EQ(f.shell.shared->ucFromApiWriteIndex, 1u);
  EXPECT_EQ(f.shell.api_msgs, 1);
  const std::string text = f.LogText();
  EXPECT_TRUE(LogHas(text, "Ext_Write_Config_To_TetraDll() called at tick count = 1000; "));
  EXPECT_TRUE(LogHas(text, "  read out on array index  1 (ulMode)                        value = 16 \n"));
  EXPECT_TRUE(LogHas(text, "  read out on array index 84 (ulReserved[73])         value = 0 \n"));
  EXPECT_TRUE(LogHas(text, "Ext_Write_Config_To_TetraDll() End returning: 0\n\n"));

  for (int i = 1; i < 8; ++i) EXPECT_EQ(f.front.WriteConfig(good.data()), DLL_SUCCESS) << i;
  EXPECT_EQ(f.front.WriteConfig(good.data()), DLL_FAILURE);
  EXPECT_EQ(f.shell.shared->ucFromApiWriteIndex, 0u);
  EXPECT_EQ(f.shell.held, 0);

  // Drained oldest first from the write index; then a refused one.
  f.shell.shared->FromApiQueue[3].BsTestDataType = BSTEST_NONE;
  std::vector<std::uint32_t> mode2 = good;
  mode2[1] = 2;
  EXPECT_EQ(f.front.WriteConfig(mode2.data()), DLL_FAILURE);
  EXPECT_EQ(f.shell.shared->FromApiQueue[3].BsTestDataType, BSTEST_NONE);
  EXPECT_TRUE(LogHas(f.LogText(), "  array index 1 received = 2; expected = 0,1 or 100 \n"
                                  "Ext_Write_Config_To_TetraDll() End returning: -1\n\n"));
  std::vector<std::uint32_t> mcc = good;
  mcc[8] = 1024;
  EXPECT_EQ(f.front.WriteConfig(mcc.data()), DLL_FAILURE);
  EXPECT_TRUE(LogHas(f.LogText(), "  array index 8 received = 1024; expected = 0...1023 \n"));
  EXPECT_EQ(f.front.WriteConfig(nullptr), DLL_FAILURE);
  EXPECT_TRUE(LogHas(f.LogText(), "Ext_Write_Config_To_TetraDll() NULL message\n"));
  EXPECT_EQ(f.shell.api_msgs, 8);
}

// Without the copy's objects, or when the queue's semaphore is not had in
// time, nothing is queued and nothing given back.
TEST(CapstanFrontEnd, MissingObjectsAndTimedOutWaitsQueueNothing) {
  FrontEndFixture f;
  const std::vector<std::uint32_t> good = FrontEndFixture::GoodConfig();
  f.shell.instance = false;
  EXPECT_EQ(f.front.WriteConfig(good.data()), DLL_FAILURE);
  StructTetraDllSapBs request{};
  request.BsTestDataType = BSTEST_ACTIVATE_DL_UL_SYNC;
  EXPECT_EQ(f.front.WriteRequest(&request), REPORT_PARAMETER_FAILURE);
  const std::string text = f.LogText();
  EXPECT_TRUE(LogHas(text, "Ext_Write_Config_To_TetraDll() End returning DLL_FAILURE because of g_pstInstance set to NULL\n"));
  EXPECT_TRUE(LogHas(text, "Ext_Write_TetraDllRequest() End returning REPORT_PARAMETER_FAILURE because of g_pstInstance set to NULL\n"));
  f.shell.instance = true;
  f.shell.obtainable = false;
  EXPECT_EQ(f.front.WriteConfig(good.data()), DLL_FAILURE);
  EXPECT_EQ(f.front.WriteRequest(&request), REPORT_PARAMETER_FAILURE);
  EXPECT_EQ(f.shell.shared->FromApiQueue[0].BsTestDataType, BSTEST_NONE);
  EXPECT_EQ(f.shell.held, 0);
  EXPECT_EQ(f.shell.api_msgs, 0);
}

// Requests of types 0, 1 and 3 pass the watch and are queued (type 0 in an
// entry that stays free to the reader); any other type is refused with a
// dump of its first sixteen words.
TEST(CapstanFrontEnd, RequestsPassTheWatchOrAreRefused) {
  FrontEndFixture f;
  StructTetraDllSapBs request{};
  for (std::uint32_t i = 0; i < kSapWords; ++i) (&request.BsTestDataType)[i] = i;
  request.BsTestDataType = 2;
  EXPECT_EQ(f.front.WriteRequest(&request), REPORT_PARAMETER_FAILURE);
  std::string text = f.LogText();
  EXPECT_TRUE(LogHas(text, "ApiSapWatch() pstDllSap->BsTestDataType = 2\n\t  BsTestDataType unknown\n"));
  EXPECT_TRUE(LogHas(text, "\t  0x00000002 0x00000001 0x00000002 0x00000003 \n"));
  EXPECT_TRUE(LogHas(text, "\t  0x0000000c 0x0000000d 0x0000000e 0x0000000f \n"
                           "ApiSapWatch() End with BsTestDataType unknown\n"));
  request.BsTestDataType = BSTEST_SIMPLE_L3_CONFIG_MESSAGE;  // only through the configuration
  EXPECT_EQ(f.front.WriteRequest(&request), REPORT_PARAMETER_FAILURE);
  request.BsTestDataType = 0xFFFFFFFFu;
  EXPECT_EQ(f.front.WriteRequest(&request), REPORT_PARAMETER_FAILURE);
  EXPECT_EQ(f.front.WriteRequest(nullptr), REPORT_PARAMETER_FAILURE);
  EXPECT_EQ(f.shell.api_msgs, 0);

  request.BsTestDataType = BSTEST_ACTIVATE_T1_TEST_MODE_REQUEST;
  EXPECT_EQ(f.front.WriteRequest(&request), REPORT_SUCCESS);
  EXPECT_EQ(std::memcmp(&f.shell.shared->FromApiQueue[0], &request, sizeof request), 0);
  EXPECT_TRUE(LogHas(f.LogText(), "Ext_Write_TetraDllRequest() written to FromApiQueue position = 0\n"
                                  "Ext_Write_TetraDllRequest() End returning 0\n"));
  request.BsTestDataType = BSTEST_NONE;
  EXPECT_EQ(f.front.WriteRequest(&request), REPORT_SUCCESS);
  request.BsTestDataType = BSTEST_ACTIVATE_DL_UL_SYNC;
  EXPECT_EQ(f.front.WriteRequest(&request), REPORT_SUCCESS);
  std::vector<std::uint32_t> seen;
  EXPECT_TRUE(DrainFromApi(*f.shell.shared, [&](const StructTetraDllSapBs& e) { seen.push_back(e.BsTestDataType); }));
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 3}));
  EXPECT_FALSE(DrainFromApi(*f.shell.shared, [](const StructTetraDllSapBs&) {}));
}

TEST(CapstanFrontEnd, IndicationAndStatusReads) {
  FrontEndFixture f;
  StructTetraDllSapBs out{};
  out.BsTestDataType = 77;
  f.front.ReadIndication(&out);
  EXPECT_EQ(out.BsTestDataType, BSTEST_NONE);
  StructTetraDllSapBs indication{};
  indication.BsTestDataType = BSTEST_ACTIVATE_DL_UL_SYNC;
  indication.aulPayload[84] = 9;
  ASSERT_TRUE(QueueToApi(*f.shell.shared, indication));
  f.front.ReadIndication(&out);
  EXPECT_EQ(out.aulPayload[84], 9u);
  EXPECT_EQ(f.shell.shared->ToApiQueue[0].BsTestDataType, BSTEST_NONE);
  f.front.ReadIndication(nullptr);

  std::uint32_t status[kStatusWords];
  f.front.ReadStatus(status);
  EXPECT_EQ(status[21], 121u);
  EXPECT_EQ(status[22], 0u);
  const std::string text = f.LogText();
  EXPECT_TRUE(LogHas(text, "Ext_Read_StatusMsg_from_TetraDll() start at tick 1000; milliseconds elapsed since last call = 1000 with RC = 1 \n"));
  EXPECT_TRUE(LogHas(text, "  write to array index  21 (ulBs_Vov_LocationArea)         value = 121 \n"
                           "Ext_Read_StatusMsg_from_TetraDll() End on tick 1000 \n\n"));
  f.front.ReadStatus(nullptr);
  EXPECT_TRUE(LogHas(f.LogText(), "Ext_Read_StatusMsg_from_TetraDll() start with pointer set to NULL at tick 1000 \n"));
}

// The measurement queries read the shared results under their semaphore; the
// constellation gives what the caller has room for, and says how much.
TEST(CapstanFrontEnd, MeasurementQueries) {
  FrontEndFixture f;
  StructBsTestMeasurementResults& r = f.shell.shared->stMeasurementResults;
  r.dRmsVectorError = 2.5;
  r.dPeakVectorError = 7.0;
  r.dPowerLevel = -40.0;
  r.dPowerLevelCopy = -40.0;
  r.dOriginOffset = 0.5;
  r.dFrequencyError = 12.5;
  for (int k = 0; k < 1024; ++k) {
    r.afPowerProfile[k] = static_cast<float>(k);
    r.adConstellationI[k] = k;
    r.adConstellationQ[k] = -k;
  }
  std::vector<float> power(263, -1.0f);
  EXPECT_EQ(f.front.QueryPower(power.data(), 261), DLL_FAILURE);
  EXPECT_EQ(f.front.QueryPower(power.data(), 262), DLL_SUCCESS);
  EXPECT_EQ(power[261], 261.0f);
  EXPECT_EQ(power[262], -1.0f);

  std::vector<double> i(300, -9.0), q(300, -9.0);
  std::uint32_t n = 10;
  EXPECT_EQ(f.front.QueryConstellation(i.data(), q.data(), &n), DLL_SUCCESS);
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(i[9], 9.0);
  EXPECT_EQ(i[10], -9.0);
  n = 300;
  EXPECT_EQ(f.front.QueryConstellation(i.data(), q.data(), &n), DLL_SUCCESS);
  EXPECT_EQ(n, 231u);
  EXPECT_EQ(q[230], -230.0);
  EXPECT_EQ(i[231], -9.0);
  EXPECT_EQ(f.front.QueryConstellation(nullptr, q.data(), &n), DLL_FAILURE);
  EXPECT_EQ(f.front.QueryConstellation(i.data(), q.data(), nullptr), DLL_FAILURE);

  double a = 0, b = 0, c = 0, d = 0, e = 0, g = 0;
  f.front.RFMeasurements(&a, &b, &c, &d);
  EXPECT_EQ(a, -40.0);
  EXPECT_EQ(b, 12.5);
  std::uint64_t bits;
  std::memcpy(&bits, &c, sizeof bits);
  EXPECT_EQ(bits, 0x7FFFFFFFFFFFFFFFull);
  f.front.TestMeasurements(&a, &b, &c, &d, &e, &g);
  EXPECT_TRUE(std::isnan(a));
  EXPECT_EQ(b, 2.5);
  EXPECT_EQ(c, 7.0);
  EXPECT_EQ(d, -40.0);
  EXPECT_EQ(e, 50.0);
  EXPECT_EQ(g, 0.0);

  std::vector<double> spectrum(601, -3.0);
  EXPECT_EQ(f.front.QueryModulationSpectrum(spectrum.data(), 601), DLL_FAILURE);
  EXPECT_EQ(f.front.QueryModulationSpectrum(nullptr, 10), DLL_FAILURE);
  EXPECT_EQ(f.front.QueryModulationSpectrum(spectrum.data(), 600), kNoSpectrum);
  EXPECT_EQ(spectrum[0], -3.0);
  EXPECT_EQ(f.shell.held, 0);

  // Without the mapping: failures, and zeros for the values.
  f.shell.mapped = false;
  EXPECT_EQ(f.front.QueryPower(power.data(), 262), DLL_FAILURE);
  f.front.RFMeasurements(&a, &b, nullptr, nullptr);
  EXPECT_EQ(a, 0.0);
  EXPECT_EQ(b, 0.0);
}

// A layer callback keeps an entry not yet handled: the new message is
// refused, and the ring is drained oldest first.
// Each export writes its steps to the copy's trace: the entry marks, the
// configuration's words, "DLL disabled by GUI" for a disabling one, the
// rejection of a wrong version, a request refused by the watch, and the
// queries' ends.
TEST(CapstanFrontEnd, ExportsWriteTheirTraces) {
  FrontEndFixture f;
  std::vector<std::uint64_t> memory(0x200000 / 8, 0);
  ASSERT_TRUE(stk::TokenBuffer_Init(memory.data(), 0x200000, "test", &f.shell.trace));
  auto& header = *static_cast<stk::TokenBufferHeader*>(f.shell.trace.header);
  const auto staged = [&] {
    std::string text(reinterpret_cast<const char*>(header.staging), header.staging_fill);
    header.staging_fill = 0;
    return text;
  };
  std::vector<std::uint32_t> cfg = FrontEndFixture::GoodConfig();
  cfg[1] = 0;
  EXPECT_EQ(f.front.WriteConfig(cfg.data()), DLL_SUCCESS);
  std::string t = staged();
  EXPECT_NE(t.find("~#rExt_Write_Config_To_TetraDll()"), std::string::npos);
  EXPECT_NE(t.find("DLL disabled by GUI"), std::string::npos);
  const char mcc[] = {0, 0, 0x03, static_cast<char>(0xFF)};  // word 8, 1023, big-endian
  EXPECT_NE(t.find(std::string(mcc, 4)), std::string::npos);
  cfg[0] = 2;
  cfg[1] = 1;
  EXPECT_EQ(f.front.WriteConfig(cfg.data()), DLL_FAILURE);
  t = staged();
  EXPECT_NE(t.find(" array index 0 received = 2; expected = 1"), std::string::npos);
  EXPECT_EQ(t.find("DLL disabled by GUI"), std::string::npos);
  StructTetraDllSapBs bad{};
  bad.BsTestDataType = 2;
  EXPECT_EQ(f.front.WriteRequest(&bad), REPORT_PARAMETER_FAILURE);
  // A text record keeps its first 64 characters.
  EXPECT_NE(staged().find("~#-Ext_Write_TetraDllRequest() End returning REPORT_PARAMETER"), std::string::npos);
  std::uint32_t status[kStatusWords];
  f.front.ReadStatus(status);
  t = staged();
  EXPECT_NE(t.find("~#rExt_Read_StatusMsg_from_TetraDll()"), std::string::npos);
  EXPECT_NE(t.find("~#rExt_Read_StatusMsg_from_TetraDll() End"), std::string::npos);
  float power[261];
  EXPECT_EQ(f.front.QueryPower(power, 261), DLL_FAILURE);
  EXPECT_NE(staged().find("~#-API: End with DLL_FAILURE"), std::string::npos);
  EXPECT_EQ(f.front.QueryConstellation(nullptr, nullptr, nullptr), DLL_FAILURE);
  EXPECT_NE(staged().find("API: arguments not initialized"), std::string::npos);
  f.front.RxReset();
  EXPECT_NE(staged().find("~#rOpt_RxReset()"), std::string::npos);
}

TEST(CapstanFrontEnd, LayerRingsKeepUnhandledMessages) {
  auto ring = std::make_unique<StructBsTestMsgRing>();
  std::memset(ring.get(), 0, sizeof *ring);
  StructBsTestMsg msg{};
  for (std::uint8_t k = 0; k < 8; ++k) {
    msg.ucType = BsTestMsgType_StatusIndication;
    msg.aucBody[0] = k;
    EXPECT_TRUE(RingWrite(*ring, msg));
  }
  msg.aucBody[0] = 99;
  EXPECT_FALSE(RingWrite(*ring, msg));
  std::vector<int> order;
  EXPECT_TRUE(DrainRing(*ring, [&](const StructBsTestMsg& m) { order.push_back(m.aucBody[0]); }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_FALSE(DrainRing(*ring, [](const StructBsTestMsg&) {}));
  EXPECT_TRUE(RingWrite(*ring, msg));
}

}  // namespace
}  // namespace capstan
