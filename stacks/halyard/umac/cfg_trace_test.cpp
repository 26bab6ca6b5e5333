// A new configuration as the upper MAC traces it: one record per key in
// trace-id order, read back from the copy's trace ring by the record format.
#include "stacks/halyard/umac/cfg_trace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "stacks/halyard/shell/names.h"
#include "stacks/halyard/shell/test_doubles/trace_records.h"
#include "stacks/halyard/shell/trace.h"
#include "stacks/halyard/umac/umac_fixture.h"

namespace {
namespace cfg_trace_test {

using namespace halyard;
using namespace halyard::umac;

using Record = halyard::testing::TraceRecord;

std::vector<Record> MainRing(const stk::TokenBufferHandle& trace) {
  stk::Trace_Flush(&trace);
  return halyard::testing::MainRingRecords(*static_cast<const stk::TokenBufferHeader*>(trace.header));
}

// The records of the upper MAC's configuration, values and texts, after
// the take-over's first marker.
std::vector<Record> CfgRecords(const std::vector<Record>& all) {
  std::vector<Record> out;
  bool begun = false;
  for (const Record& r : all) {
    begun = begun || r.id == 0x01080004u;
    if (!begun) continue;
    if ((r.id & 0xFFFF0000u) == kCfgValueRecord || (r.id & 0xFFFF0000u) == kCfgTextRecord) out.push_back(r);
  }
  return out;
}

struct Trace {
  Trace() : view(kTokenMappingBytes / 8 + 1) {
    EXPECT_EQ(LayCopyPool(reinterpret_cast<std::uint8_t*>(view.data()), kTokenMappingBytes, pool), PoolStep::kLaid);
  }
  std::vector<std::uint64_t> view;
  CopyPool pool;
};

// Every word of the record holds its own index: the values traced name the
// words they came from, so a key traced from the wrong field shows.
TEST(HalyardUmacCfgTrace, EveryKeyInTraceIdOrderWithItsValue) {
  Trace trace;
  umac::testing::UmacFixture f;
  f.umac.SetTrace(&trace.pool.trace, nullptr, nullptr);
  StructCfgData cfg;
  auto* words = reinterpret_cast<std::uint32_t*>(&cfg);
  for (std::uint32_t w = 0; w < kCfgWords; ++w) words[w] = w;
  f.umac.SetCfgData(&cfg);
  f.umac.TriggerNewCfg();
  const std::vector<Record> all = MainRing(trace.pool.trace);

  // The words in the record's order, each section's mask left out; then the
  // two keys traced out of that order.
  std::vector<std::uint32_t> expected;
  const auto add = [&](std::uint32_t first, std::uint32_t last) {
    for (std::uint32_t w = first; w <= last; ++w) expected.push_back(w);
  };
  add(1, 11), add(13, 21), add(23, 28), add(30, 39), add(41, 44);
  add(46, 69), expected.push_back(73), add(70, 72);  // SignallingFlags first
  expected.push_back(1), add(76, 79);                // AllowAdata is a BOOL: 75 gives 1
  add(81, 87), add(89, 98), add(100, 105);
  add(107, 110), expected.push_back(113), add(111, 112), add(114, 116);  // VoiceCallHangTime first
  expected.push_back(0);  // the phone number's text record, below
  expected.push_back(129);
  expected.push_back(1), expected.push_back(0);  // the two SDS BOOLs: bytes 131 and 0 of word 131
  expected.push_back(0);                         // the stream address's text record
  expected.push_back(165), expected.push_back(167);

  const std::vector<Record> keys = CfgRecords(all);
  ASSERT_EQ(keys.size(), 113u);
  ASSERT_EQ(expected.size(), 113u);
  for (std::uint32_t k = 0; k < keys.size(); ++k) {
    const std::uint32_t number = 5 + k;
    SCOPED_TRACE(number);
    if (number == 111 || number == 115) {
      EXPECT_EQ(keys[k].id, kCfgTextRecord + number);
      continue;
    }
    EXPECT_EQ(keys[k].id, kCfgValueRecord + number);
    EXPECT_EQ(keys[k].values.at(0), expected[k]);
  }
  // The texts: code unit 117 ('u') then NUL; code unit 133 (not a
  // Windows-1252 letter at that code) becomes '?'.
  EXPECT_EQ(keys[111 - 5].text, "u");
  EXPECT_EQ(keys[115 - 5].text, "?");

  // Between the take-over's two markers, after the keys the PHY's search flag
  // (bit 0 of PhyFlags, 167).
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[0].id, 0x02080003u);  // the record attached
  EXPECT_EQ(all[1].id, 0x01080004u);
  EXPECT_EQ(all.back().id, 0x01080076u);
  EXPECT_EQ(all[all.size() - 2].id, 0x02020001u);  // a value record, kind 2
  EXPECT_EQ(all[all.size() - 2].values.at(0), 1u);
}

TEST(HalyardUmacCfgTrace, EmptyTextsWriteNothingAndNoRecordMeansOnlyTheMarkers) {
  {
    Trace trace;
    umac::testing::UmacFixture f;
    f.umac.SetTrace(&trace.pool.trace, nullptr, nullptr);
    f.umac.TriggerNewCfg();
    const std::vector<Record> all = MainRing(trace.pool.trace);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, 0x01080004u);
    EXPECT_EQ(all[1].id, 0x01080076u);
  }
  Trace trace;
  umac::testing::UmacFixture f;
  f.umac.SetTrace(&trace.pool.trace, nullptr, nullptr);
  StructCfgData cfg{};
  std::memcpy(cfg.VoiceCfg.DevicePhoneCallNumber, u"0049\u00e4\u20ac", 7 * sizeof(char16_t));
  f.umac.SetCfgData(&cfg);
  f.umac.TriggerNewCfg();
  const std::vector<Record> keys = CfgRecords(MainRing(trace.pool.trace));
  ASSERT_EQ(keys.size(), 112u);  // no stream address
  EXPECT_EQ(keys[111 - 5].text, "0049\xe4?");
  EXPECT_EQ(keys[111 - 5 + 1].id, kCfgValueRecord + 112);
  for (const Record& r : keys) EXPECT_NE(r.id, kCfgTextRecord + 115);
}

// A text fills at most its field's bytes less one, however long the field.
TEST(HalyardUmacCfgTrace, TextsAreCutToTheirAnsiLength) {
  char16_t field[64];
  for (char16_t& c : field) c = u'7';
  char out[64];
  EXPECT_EQ(CfgTextToAnsi(field, 24, 23, out), 23u);
  EXPECT_EQ(std::string(out), std::string(23, '7'));
  EXPECT_EQ(CfgTextToAnsi(field, 64, 63, out), 63u);
}

}  // namespace cfg_trace_test
}  // namespace
