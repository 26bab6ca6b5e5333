// Every option library answers the signal service's two streaming entries by
// its rule: one table of counts, run against each library loaded in a fresh
// host process that plays the signal service (the libraries recognise their
// host by the program name Sheave), in the state a library has after it is
// loaded (generator off, no pattern loaded).
//
// Receive counts: 0, 5119, 5120, 5121 and a null block (count 5120).
// Transmit counts: 0, 3199, 3200, 3201, a null block (count 3199) and a null
// count pointer; each gives the result and the count written back.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>

#include "testing/host_process.h"

namespace {

constexpr int kDone = 0;
constexpr int kCut = 2;
constexpr int kRefused = -1;
constexpr std::uint32_t kNoLimit = 0xFFFFFFFFu;

struct TxAnswer {
  int result;
  std::uint32_t count;
};

struct LibraryRules {
  const char* library;  // the option library's target name
  const char* rx_rule;  // its receive rule, in words
  const char* tx_rule;  // its transmit rule, in words
  int rx[5];            // 0, 5119, 5120, 5121 pairs; null block
  TxAnswer tx[5];       // 0, 3199, 3200, 3201 pairs; null block asking 3199
  int tx_null_count;    // null count pointer
};

// A failed case names its library.
void PrintTo(const LibraryRules& rules, std::ostream* out) { *out << rules.library; }

// The receive counts and the transmit counts of the columns above.
constexpr std::uint32_t kRxCounts[] = {0, 5119, 5120, 5121};
constexpr std::uint32_t kTxCounts[] = {0, 3199, 3200, 3201};

const LibraryRules kRules[] = {
    {"P25", "common: null or 0 done, above 5120 refused",
     "common, whole symbols of 10: cut to 3200 and to whole symbols; null block: 3200",
     {kDone, kDone, kDone, kRefused, kDone},
     {{kDone, 0}, {kCut, 3190}, {kDone, 3200}, {kCut, 3200}, {kDone, 3200}},
     kRefused},
    {"NXDN", "common", "common, whole symbols of 20 (4800 bit/s, its rate when loaded); nothing to send refused",
     {kDone, kDone, kDone, kRefused, kDone},
     {{kRefused, 0}, {kRefused, 3180}, {kRefused, 3200}, {kRefused, 3200}, {kDone, 3200}},
     kRefused},
    {"DPMR", "common", "common, whole symbols of 20 (2400 symbols/s); nothing to send refused",
     {kDone, kDone, kDone, kRefused, kDone},
     {{kRefused, 0}, {kRefused, 3180}, {kRefused, 3200}, {kRefused, 3200}, {kDone, 3200}},
     kRefused},
    {"Avionics", "no receiver: any count done", "common: cut to 3200; null block: 3200",
     {kDone, kDone, kDone, kDone, kDone},
     {{kDone, 0}, {kDone, 3199}, {kDone, 3200}, {kCut, 3200}, {kDone, 3200}},
     kRefused},
    {"Ratline", "whole blocks only: any count but 5120 refused",
     "common, whole symbols of 8",
     {kDone, kRefused, kDone, kRefused, kDone},
     {{kDone, 0}, {kCut, 3192}, {kDone, 3200}, {kCut, 3200}, {kDone, 3200}},
     kRefused},
    {"Bollard", "any count taken",
     "no block limit; null block: what the generator fills (off: 0); generator off: count 0, cut",
     {kDone, kDone, kDone, kDone, kDone},
     {{kCut, 0}, {kCut, 0}, {kCut, 0}, {kCut, 0}, {kDone, 0}},
     kRefused},
    {"Gunwale", "any count taken",
     "above 3200 refused as cut, count unchanged; null block: count up to 3200",
     {kDone, kDone, kDone, kDone, kDone},
     {{kDone, 0}, {kDone, 3199}, {kDone, 3200}, {kCut, 3201}, {kDone, 3199}},
     kRefused},
    {"Transom", "common",
     "above 3200 refused as cut, count unchanged; null block: count up to 3200; no pattern: count 0, refused",
     {kDone, kDone, kDone, kRefused, kDone},
     {{kRefused, 0}, {kRefused, 0}, {kRefused, 0}, {kCut, 3201}, {kDone, 3199}},
     kRefused},
    {"TETRA", "null refused; above 5120 answers 1; an empty block is taken",
     "no limit; null block: no limit (all ones); null count done",
     {kDone, kDone, kDone, 1, kRefused},
     {{kDone, 0}, {kDone, 3199}, {kDone, 3200}, {kDone, 3201}, {kDone, kNoLimit}},
     kDone},
    {"TETRA_Legacy", "as TETRA", "as TETRA",
     {kDone, kDone, kDone, 1, kRefused},
     {{kDone, 0}, {kDone, 3199}, {kDone, 3200}, {kDone, 3201}, {kDone, kNoLimit}},
     kDone},
};

// The option libraries of this build: target name to file.
std::map<std::string, std::string> BuiltLibraries() {
  std::map<std::string, std::string> libraries;
  std::istringstream list(Q4700_OPTION_LIBRARIES);
  std::string entry;
  while (std::getline(list, entry, ',')) {
    const std::size_t equals = entry.find('=');
    libraries[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  return libraries;
}

TEST(StreamingRulesTest, EveryOptionLibraryHasItsRow) {
  std::set<std::string> rows;
  for (const LibraryRules& rules : kRules) rows.insert(rules.library);
  std::set<std::string> built;
  for (const auto& [name, path] : BuiltLibraries()) built.insert(name);
  EXPECT_EQ(rows, built);
}

class StreamingRulesTest : public ::testing::TestWithParam<LibraryRules> {};

TEST_P(StreamingRulesTest, EntriesAnswerByTheLibrarysRule) {
  const LibraryRules& rules = GetParam();
  SCOPED_TRACE(::testing::Message() << rules.library << " (receive: " << rules.rx_rule
                                    << "; transmit: " << rules.tx_rule << ")");
  const auto libraries = BuiltLibraries();
  const auto found = libraries.find(rules.library);
  ASSERT_NE(found, libraries.end()) << "not built";
  q4700_test::HostProcess host(OPTION_SERVICE_HOST);
  ASSERT_TRUE(host.started());
  ASSERT_EQ(host.Ask("load " + found->second), "ok");
  ASSERT_EQ(host.Ask("is-host"), "1");

  for (std::size_t k = 0; k < std::size(kRxCounts); ++k) {
    EXPECT_EQ(host.Ask("rx " + std::to_string(kRxCounts[k])), std::to_string(rules.rx[k]))
        << "receive, " << kRxCounts[k] << " pairs";
  }
  EXPECT_EQ(host.Ask("rx-null 5120"), std::to_string(rules.rx[4])) << "receive, null block";

  const auto answer = [](const TxAnswer& a) { return std::to_string(a.result) + " " + std::to_string(a.count); };
  for (std::size_t k = 0; k < std::size(kTxCounts); ++k) {
    EXPECT_EQ(host.Ask("tx " + std::to_string(kTxCounts[k])), answer(rules.tx[k]))
        << "transmit, " << kTxCounts[k] << " pairs";
  }
  EXPECT_EQ(host.Ask("tx-null 3199"), answer(rules.tx[4])) << "transmit, null block";
  EXPECT_EQ(host.Ask("tx-nocount"), std::to_string(rules.tx_null_count)) << "transmit, null count";
}

INSTANTIATE_TEST_SUITE_P(OptionLibraries, StreamingRulesTest, ::testing::ValuesIn(kRules),
                         [](const ::testing::TestParamInfo<LibraryRules>& info) {
                           return std::string(info.param.library);
                         });

}  // namespace
