// What an operator reads in COMMAND_PORT.md holds for the real program: the
// command table there is the code's, the start-up sequence it gives brings
// an option library's measurement back to the front end, and a library that
// cannot be loaded or a playback file that is missing shows on the console.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "platform/shared_data/sheave_data.h"
#include "signal_service/cmd_table.h"
#include "signal_service/params.h"
#include "streaming/iq_stream.h"
#include "testing/cmd_client.h"
#include "testing/own_process.h"
#include "testing/sheave_process.h"

namespace sheave {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = SHEAVE_SOURCE_DIR;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The part of a Markdown document under the heading `heading` (any level),
// up to the next heading of that level or above.
std::string Section(const std::string& text, const std::string& heading) {
  const std::size_t at = text.find(" " + heading + "\n");
  if (at == std::string::npos) return "";
  const std::size_t line = text.rfind('\n', at) + 1;
  const std::string marks = text.substr(line, at - line);
  const std::size_t end = text.find("\n" + marks + " ", at);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The cells of each Markdown table row of `text` whose first cell is a
// number, by that number.
std::map<int, std::vector<std::string>> NumberedRows(const std::string& text) {
  std::map<int, std::vector<std::string>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] != '|') continue;
    std::vector<std::string> cells;
    std::size_t at = 1;
    while (at < line.size()) {
      const std::size_t end = line.find('|', at);
      if (end == std::string::npos) break;
      std::string cell = line.substr(at, end - at);
      cell.erase(0, cell.find_first_not_of(' '));
      cell.erase(cell.find_last_not_of(' ') + 1);
      cells.push_back(cell);
      at = end + 1;
    }
    if (cells.empty() || cells[0].empty() || cells[0].find_first_not_of("0123456789") != std::string::npos) continue;
    rows[std::stoi(cells[0])] = cells;
  }
  return rows;
}

// The identifiers starting with `prefix` in `text`, in order.
std::vector<std::string> Identifiers(const std::string& text, const std::string& prefix) {
  std::vector<std::string> names;
  for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at)) {
    std::size_t end = at;
    while (end < text.size() && (std::isupper(static_cast<unsigned char>(text[end])) ||
                                 std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '_')) {
      ++end;
    }
    names.push_back(text.substr(at, end - at));
    at = end;
  }
  return names;
}

// The enumerators of CmdId in order.
std::vector<std::string> CommandNames() {
  const std::string header = ReadText(kSource / "cmd_table.h");
  const std::size_t from = header.find("enum CmdId");
  return Identifiers(header.substr(from, header.find("};", from) - from), "CMD_");
}

// The parameter ids by value ("inline constexpr int PARAM_X = n;").
std::map<int, std::string> ParameterNames() {
  std::istringstream lines(ReadText(kSource / "param_ids.h"));
  std::map<int, std::string> names;
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t eq = line.find(" = ");
    const std::vector<std::string> ids = Identifiers(line, "PARAM_");
    if (eq != std::string::npos && ids.size() == 1) names[std::stoi(line.substr(eq + 3))] = ids[0];
  }
  return names;
}

// A table value as the document writes it: whole numbers without a point.
std::string Number(double v) {
  char text[32];
  if (v == std::floor(v) && std::fabs(v) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", v);
  } else {
    std::snprintf(text, sizeof text, "%.15g", v);
  }
  return text;
}

// Each command row of the document against the code's row: number, bank
// and bit, name, values in, reply values, and for the rows that set or get
// a parameter its name and its range with units.
TEST(CommandPortDocument, CommandTableIsTheCodes) {
  const auto rows = NumberedRows(Section(ReadText(kSource / "COMMAND_PORT.md"), "Commands"));
  const std::vector<std::string> names = CommandNames();
  const std::map<int, std::string> params = ParameterNames();
  ASSERT_EQ(names.size(), static_cast<std::size_t>(kCmdCount));
  for (int cmd = 0; cmd < kCmdCount; ++cmd) {
    SCOPED_TRACE(names[cmd]);
    const auto found = rows.find(cmd);
    ASSERT_NE(found, rows.end()) << "no row for command " << cmd;
    const std::vector<std::string>& cells = found->second;
    ASSERT_EQ(cells.size(), 7u);
    const CmdTableEntry& row = Commands()[cmd];
    EXPECT_EQ(cells[1], std::to_string(cmd / kCmdsPerBank) + ":" + std::to_string(cmd % kCmdsPerBank));
    EXPECT_EQ(cells[2], "`" + names[cmd] + "`");
    EXPECT_EQ(cells[3], std::to_string(row.ValuesIn));
    EXPECT_EQ(cells[4], std::to_string(row.ReplyCount));
    if (row.handler == Cmd_SetParameter || row.handler == Cmd_GetParameter) {
      const ParamEntry& p = Params()[row.ParamId];
      std::string range = Number(p.Min) + ".." + Number(p.Max);
      if (p.Units[0] != '\0') range += std::string(" ") + p.Units;
      EXPECT_EQ(cells[5], std::string(row.handler == Cmd_SetParameter ? "set" : "get") + " `" +
                              params.at(row.ParamId) + "`");
      EXPECT_EQ(cells[6], range);
    } else {
      EXPECT_EQ(cells[5].rfind("run ", 0), 0u) << cells[5];
    }
  }
}

// The document names every reply code the service's table of codes holds.
TEST(CommandPortDocument, ReplyCodesAreTheCodes) {
  const auto rows = NumberedRows(Section(ReadText(kSource / "COMMAND_PORT.md"), "Reply codes"));
  for (int code : {0, 6099, 6100, 6102, 6249, 6150, 6153, 6160, 6161, 6162, 6163, 6200, 6201, 6202, 6203}) {
    EXPECT_TRUE(rows.count(code)) << code;
  }
  EXPECT_EQ(ReplyErrorOf(-1), 6249);
  EXPECT_EQ(ReplyErrorOf(-199), 6161);
}

constexpr int kCmdSetTestModeData = 9;
constexpr int kCmdSetOperationMode = 19;
constexpr int kCmdLoadTestLibrary = 72;

// The service in simulation, in a folder of its own (also its HOME), its
// first receive block after 100 ms; `port_` is connected once it listens.
class OperatorGuide : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    service_.reset();
    fs::remove_all(folder_);
  }
  void Start() {
    service_ = std::make_unique<q4700_test::SheaveProcess>(
        folder_, q4700_test::SheaveProcess::Streams::kNoTerminal,
        std::vector<q4700_test::EnvChange>{{"HOME", folder_.string()}, {"Q4700_RX_FIRST_BLOCK_DELAY_MS", "100"}});
    ASSERT_TRUE(port_.Connect(q4700_test::CmdPort(1))) << service_->Output();
  }
  void Expect(int cmd, const std::vector<double>& values, int error) {
    const q4700_test::CmdReply reply = port_.Command(cmd, values);
    ASSERT_TRUE(reply.complete && reply.checksum_ok) << cmd << "\n" << service_->Output();
    EXPECT_EQ(reply.error, error) << cmd << "\n" << service_->Output();
  }
  // Closing the port ends the service by itself.
  void Stop() {
    port_.Close();
    EXPECT_EQ(service_->WaitExit(15000), 1) << service_->Output();
  }

  const fs::path folder_ = fs::temp_directory_path() / ("operator_guide_" + std::to_string(::getpid()));
  std::unique_ptr<q4700_test::SheaveProcess> service_;
  q4700_test::CmdClient port_;
};

// The start-up sequence of COMMAND_PORT.md for the P25 option: operation
// mode, I/Q through the library, the library's path, the load; the service
// plays "RX_IQ.bin" of its working folder into the library and this test,
// as the front end, reads the received power through its own copy.
TEST_F(OperatorGuide, DocumentedStartUpBringsAnOptionMeasurementBack) {
  if (!q4700_test::InOwnProcess()) return;
  constexpr double kAmplitude = 8000.0;
  {
    // Two seconds of a carrier 1 kHz above the tuned frequency.
    std::vector<IqPair> tone(2 * 208000);
    for (std::size_t k = 0; k < tone.size(); ++k) {
      const double a = 2 * std::numbers::pi * 1000.0 * static_cast<double>(k) / 208000.0;
      tone[k] = IqPair{static_cast<std::int16_t>(std::lround(kAmplitude * std::cos(a))),
                       static_cast<std::int16_t>(std::lround(kAmplitude * std::sin(a)))};
    }
    std::ofstream(folder_ / "RX_IQ.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(tone.data()), static_cast<std::streamsize>(tone.size() * sizeof(IqPair)));
  }
  Start();
  if (HasFatalFailure()) return;
  Expect(kCmdSetOperationMode, {0.0}, 0);
  Expect(kCmdSetTestModeData, {0.0}, 0);
  Ext_Write_Test_Lib_Path(P25_LIBRARY_PATH);
  void* p25 = ::dlopen(P25_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(p25, nullptr) << ::dlerror();
  Expect(kCmdLoadTestLibrary, {}, 0);
  EXPECT_TRUE(service_->WaitFor(std::string("Library ") + P25_LIBRARY_PATH + " bound: receive and transmit\n"))
      << service_->Output();

  using RfMeasurements = int (*)(double*, double*, double*, double*, double*, double*, double*);
  auto rf = reinterpret_cast<RfMeasurements>(::dlsym(p25, "P25_RFMeasurements"));
  ASSERT_NE(rf, nullptr);
  const double expected_db = 20 * std::log10(kAmplitude);
  double power_db = 0.0;
  for (int wait = 0; wait < 400 && std::fabs(power_db - expected_db) > 0.5; ++wait) {
    ASSERT_NE(rf(&power_db, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    usleep(20 * 1000);
  }
  EXPECT_NEAR(power_db, expected_db, 0.5) << service_->Output();
  Stop();
  ::dlclose(p25);
}

struct LoadCase {
  const char* what;
  std::string path;
  int error;
  std::string line;
};

// Command 72 answers a library that cannot be loaded with 6249 and says why
// on the console; a load that binds says which directions the library serves.
TEST_F(OperatorGuide, LoadTellsWhatIsBoundOrWhyNothingIs) {
  Start();
  if (HasFatalFailure()) return;
  const std::string missing = (folder_ / "libAbsent.so").string();
  const std::string rx_only = std::string(SHEAVE_TEST_BINARY_DIR) + "/test_lib/librx_only_option.so";
  const LoadCase cases[] = {
      {"missing file", missing, 6249, "Library " + missing + " not loaded: " + missing + ": cannot open shared object file"},
      {"receive only", rx_only, 0, "Library " + rx_only + " bound: receive only\n"},
      {"empty path", "", 0, "No library bound: the library path is empty\n"},
      {"both entries", P25_LIBRARY_PATH, 0, std::string("Library ") + P25_LIBRARY_PATH + " bound: receive and transmit\n"},
      {"not a library", (folder_ / "out.txt").string(), 6249, "Library " + (folder_ / "out.txt").string() + " not loaded: "},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.what);
    Ext_Write_Test_Lib_Path(c.path.c_str());
    Expect(kCmdLoadTestLibrary, {}, c.error);
    EXPECT_TRUE(service_->WaitFor(c.line)) << service_->Output();
  }
  Stop();
}

// Playback from a working folder without "RX_IQ.bin": zero blocks, said
// once on the console, not once a block.
TEST_F(OperatorGuide, MissingPlaybackFileIsToldOnce) {
  Start();
  if (HasFatalFailure()) return;
  Expect(kCmdSetOperationMode, {0.0}, 0);
  Expect(kCmdSetTestModeData, {0.0}, 0);
  const std::string line = "RX I/Q file RX_IQ.bin cannot be opened (No such file or directory): receiving zero samples\n";
  ASSERT_TRUE(service_->WaitFor(line)) << service_->Output();
  // About 40 more blocks go by.
  usleep(1000 * 1000);
  const std::string out = service_->Output();
  EXPECT_EQ(out.find(line), out.rfind(line)) << out;
  EXPECT_TRUE(service_->Running());
  Stop();
}


// The lines the top-level README shows for a start without a card, each
// without what differs from run to run (thread ids, addresses): the real
// program prints every one of them. Threads print some, so the order is
// not compared.
TEST_F(OperatorGuide, SimulationStartPrintsWhatTheReadmeShows) {
  const std::string readme = Section(ReadText(kSource.parent_path() / "README.md"), "The console");
  std::vector<std::string> shown;
  std::istringstream lines(readme);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    if (line.rfind("    ", 0) != 0) {
      if (!shown.empty()) break;
      continue;
    }
    line.erase(0, 4);
    for (const char* varies : {"TID=", "address "}) {
      const std::size_t at = line.find(varies);
      if (at != std::string::npos) line.erase(at + std::strlen(varies));
    }
    if (!line.empty()) shown.push_back(line);
  }
  ASSERT_GE(shown.size(), 10u) << readme;
  Start();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(service_->WaitFor("Started current meter function\n")) << service_->Output();
  usleep(500 * 1000);
  const std::string out = service_->Output();
  for (const std::string& text : shown) EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
  Stop();
}

}  // namespace
}  // namespace sheave
